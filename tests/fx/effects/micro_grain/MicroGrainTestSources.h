#pragma once

#include "fx/HoldAudioSnapshot.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

namespace marlume::test
{
/** Writes `count` frames of (f (frame), -f (frame)) after what is there. */
inline void writeHistory (fx::StereoHistoryBuffer& history, std::uint64_t count, const std::function<float (std::uint64_t)>& f)
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto frame = history.getWrittenFrames();
        const auto v = f (frame);
        history.write (v, -v);
    }
}

inline std::function<float (std::uint64_t)> sine (double hz, double rate, float amplitude = 0.5f)
{
    return [=] (std::uint64_t frame)
    { return amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (frame) / rate)); };
}

/** A held-audio snapshot of n frames at the rate: left = f (i), right = -f (i). */
inline fx::HoldAudioSnapshot makeSnapshot (double rate, std::uint32_t n, const std::function<float (std::uint64_t)>& f)
{
    fx::HoldAudioSnapshot s;
    s.sampleRate = rate;
    s.sourceKind = 1;
    s.frameCount = n;
    s.startFrame = 0;
    s.endFrame = n;
    s.captureSerial = 7;
    s.seed = 99;
    s.ready = true;
    s.left.resize (n);
    s.right.resize (n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        s.left[i] = f (i);
        s.right[i] = -f (i);
    }
    return s;
}
} // namespace marlume::test

#pragma once

#include "MicroGrainTestSources.h"

#include "fx/effects/micro_grain/MicroGrainScheduledEvent.h"
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace marlume::test
{
/** A 48 kHz history filled with a signal and a context that begins a new
    sample on it for every voice step. */
struct VoiceHistory
{
    fx::StereoHistoryBuffer history;
    fx::SampleVoiceReadBatchContext context;

    explicit VoiceHistory (std::uint64_t frames, const std::function<float (std::uint64_t)>& f, double rate = 48000.0)
    {
        history.prepare (rate);
        writeHistory (history, frames, f);
    }

    fx::SampleVoiceSourceSet sources() const { return {&history, nullptr}; }

    fx::SampleVoiceReadBatchContext& next()
    {
        context.beginSample (sources());
        return context;
    }
};

/** An event of a family on [start, end). */
inline fx::MicroGrainScheduledEvent voiceEvent (fx::MicroGrainFamily family, std::uint64_t start, std::uint64_t end, std::uint32_t duration)
{
    fx::MicroGrainScheduledEvent e;
    e.family = family;
    e.sourceStartFrame = start;
    e.sourceEndFrame = end;
    e.durationSamples = duration;
    e.eventId = 1;
    e.gain = 1.0f;
    return e;
}

/** Magnitude of one frequency in a signal (Goertzel). */
inline double magnitudeAt (const std::vector<float>& x, double hz, double rate)
{
    const auto w = 2.0 * std::numbers::pi * hz / rate;
    const auto k = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (auto v : x)
    {
        const auto s = static_cast<double> (v) + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt (s1 * s1 + s2 * s2 - k * s1 * s2);
}

/** The frequency with the largest magnitude on a grid. */
inline double spectrumPeak (const std::vector<float>& x, double from, double to, double step, double rate)
{
    double best = from, bestMagnitude = -1.0;
    for (auto hz = from; hz <= to; hz += step)
        if (const auto m = magnitudeAt (x, hz, rate); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = hz;
        }
    return best;
}
} // namespace marlume::test

#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    A value copy of one held bank of the micro-grain effect, made on the
    message thread: the audio it froze and the counters that describe it.
    Frame numbers are absolute history frames of the capture (0 and
    `frameCount` for audio that came back from a saved state).
*/
struct HoldAudioSnapshot
{
    double sampleRate = 0.0;        ///< Hz the audio was held at
    std::uint8_t sourceKind = 3;    ///< 0 recent slice, 1 preferred window, 2 fallback window, 3 nothing
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;     ///< endFrame - startFrame == frameCount
    std::uint64_t sliceId = 0;      ///< 0 for the two windows
    std::uint64_t seed = 0;         ///< slot seed at capture time
    std::uint64_t contentHash = 0;  ///< FNV-1a of the stored frames; recomputed on restore, never stored
    std::uint64_t captureSerial = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t edgeFadeFrames = 0;
    float peak = 0.0f;              ///< largest absolute sample
    float rms = 0.0f;               ///< over both channels
    bool ready = false;
    std::vector<float> left, right; ///< frameCount values each

    /** A positive finite rate, ready, at least one frame and both channels exactly that long. */
    bool isValid() const noexcept
    {
        return std::isfinite (sampleRate) && sampleRate > 0.0 && ready && frameCount > 0
            && left.size() == frameCount && right.size() == frameCount;
    }
};
} // namespace marlume::fx

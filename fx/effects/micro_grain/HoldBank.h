#pragma once

#include <cstdint>
#include <vector>

namespace marlume::fx
{
/** One of the hold engine's two stores of frozen input. The sample vectors
    are sized once at prepare; the fields describe the capture that filled
    the first `frameCount` frames. */
struct HoldBank
{
    std::vector<float> left, right;
    std::uint8_t sourceKind = 3;   ///< 0 recent slice, 1 preferred window, 2 fallback window, 3 nothing
    std::uint64_t startFrame = 0;  ///< source region in absolute history frames (0 after a restore)
    std::uint64_t endFrame = 0;    ///< endFrame - startFrame == frameCount
    std::uint64_t sliceId = 0;     ///< 0 for the two windows
    std::uint64_t seed = 0;        ///< slot seed at capture time
    std::uint64_t contentHash = 0; ///< FNV-1a of the stored frames
    std::uint64_t captureSerial = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t edgeFadeFrames = 0;
    float peak = 0.0f;
    float rms = 0.0f;
    bool ready = false; ///< holds a complete capture

    /** Every field back to empty; the samples stay as they are. */
    void clearFields() noexcept
    {
        sourceKind = 3;
        startFrame = endFrame = sliceId = seed = contentHash = captureSerial = 0;
        frameCount = edgeFadeFrames = 0;
        peak = rms = 0.0f;
        ready = false;
    }
};
} // namespace marlume::fx

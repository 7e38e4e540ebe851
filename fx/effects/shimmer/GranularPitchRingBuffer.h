#pragma once

#include <vector>

namespace marlume::fx
{
/** The pitch shifter's stereo ring: half a second plus interpolation
    headroom. Read at wrapped fractional positions, with the four-point
    Lagrange interpolation of the delay lines or linearly (for the
    correlation search).

    Threads: prepare on the message thread; the rest on the audio thread. */
struct GranularPitchRingBuffer
{
    std::vector<float> left, right;
    double sampleRate = 48000.0;
    int size = 0;
    int writeIndex = 0;
    /** Written all the way round since the last reset; until then only the
        indices below writeIndex hold signal and the rest reads as silence. */
    bool wrapped = true;

    /** Message thread. N = 64 when ceil (0.5 * rate) < 57, else ceil (0.5 * rate) + 8. */
    void prepare (double sampleRate);

    /** Constant time: write position 0, and the ring reads as silence until
        written again (the storage is not zeroed). */
    void reset() noexcept;

    /** Stores a frame (non-finite -> 0) and advances the write position. */
    void write (float l, float r) noexcept;

    /** Lagrange read; 0 for an empty ring or a non-finite result. */
    void fractionalReadStereo (float position, float& l, float& r) const noexcept;

    /** Linear read at a wrapped position. */
    void linearReadStereo (float position, float& l, float& r) const noexcept;

    float wrap (float position) const noexcept;
};
} // namespace marlume::fx

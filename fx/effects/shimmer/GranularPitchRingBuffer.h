#pragma once

#include <emmintrin.h>

#include <vector>

namespace marlume::fx
{
/** The pitch shifter's stereo ring: half a second plus interpolation
    headroom. Read at wrapped fractional positions, with the four-point
    Lagrange interpolation of the delay lines or linearly (for the
    correlation search).

    The two channels are stored frame by frame (left, right), with a copy of
    the last frame before the first and of the first two after the last, so
    the four frames around any read position lie side by side in memory.

    Threads: prepare on the message thread; the rest on the audio thread. */
struct GranularPitchRingBuffer
{
    /** Frame k of the ring at frames[2 (k + 1)] (left) and the next float
        (right); frames[0, 1] repeat frame size - 1, and the two frames after
        frame size - 1 repeat frames 0 and 1. */
    std::vector<float> frames;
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

    /** fractionalReadStereo at two positions, as {left a, right a, left b,
        right b}: the same operations lane for lane, so the same values. */
    __m128 fractionalReadStereoPair (float positionA, float positionB) const noexcept;

    /** Linear read at a wrapped position. */
    void linearReadStereo (float position, float& l, float& r) const noexcept;

    float wrap (float position) const noexcept;

    float leftAt (int index) const noexcept { return frames[(size_t)(2 * index + 2)]; }
    float rightAt (int index) const noexcept { return frames[(size_t)(2 * index + 3)]; }
};
} // namespace marlume::fx

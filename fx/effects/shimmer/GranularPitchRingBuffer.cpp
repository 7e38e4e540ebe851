/*
 * Sizes and clears the ring and holds the slower reads, which the header's inline ones fall back
 * to for an empty ring or one not yet written round. These reads test frames against writeIndex
 * and give silence for unwritten ones, which lets reset leave old samples in storage.
 */
#include "fx/effects/shimmer/GranularPitchRingBuffer.h"

#include "fx/effects/shared/ModulatedDelayLine.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void GranularPitchRingBuffer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto half = (int)std::ceil (0.5 * sampleRate);
    size = half < 57 ? 64 : half + 8;
    frames.assign (2 * ((size_t)size + 3), 0.0f);
    writeIndex = 0;
    // The fast reads apply at once; reset keeps old samples, so it has to clear this flag instead.
    wrapped = true; // all zeros
}

void GranularPitchRingBuffer::reset() noexcept
{
    writeIndex = 0;
    wrapped = false;
}

void GranularPitchRingBuffer::fractionalReadStereo (float position, float& l, float& r) const noexcept
{
    fractionalReadStereo (positionAt (position), l, r);
}

void GranularPitchRingBuffer::fractionalReadStereo (ReadPosition position, float& l, float& r) const noexcept
{
    l = r = 0.0f;
    if (size < 1 || position.index < 0 || position.index >= size)
        return;

    const auto i = position.index;
    const auto w = FractionalDelayLine::lagrangeWeights (position.fraction);
    const auto a = i == 0 ? size - 1 : i - 1;
    const auto b = i + 1 >= size ? 0 : i + 1;
    auto c = i + 2;
    if (c >= size)
        c -= size;

    float v[4]{w[0], w[1], w[2], w[3]};
    // Taps are wrapped indices, not the edge copies, so each can be compared with writeIndex. With
    // writeIndex 2 and i = 1 the taps are 0, 1, 2, 3 and the last two weights become 0; write
    // stores only finite values, so a zero weight fully mutes an old frame.
    if (!wrapped)
    {
        const int taps[4]{a, i, b, c};
        for (int t = 0; t < 4; ++t)
            if (taps[t] >= writeIndex)
                v[t] = 0.0f;
    }
    l = leftAt (a) * v[0] + leftAt (i) * v[1] + leftAt (b) * v[2] + leftAt (c) * v[3];
    r = rightAt (a) * v[0] + rightAt (i) * v[1] + rightAt (b) * v[2] + rightAt (c) * v[3];
    if (!std::isfinite (l))
        l = 0.0f;
    if (!std::isfinite (r))
        r = 0.0f;
}

__m128 GranularPitchRingBuffer::fractionalReadStereoPairGeneral (ReadPosition a, ReadPosition b) const noexcept
{
    alignas (16) float out[4];
    fractionalReadStereo (a, out[0], out[1]);
    fractionalReadStereo (b, out[2], out[3]);
    return _mm_load_ps (out);
}

void GranularPitchRingBuffer::linearReadStereoGeneral (float position, float& l, float& r) const noexcept
{
    l = r = 0.0f;
    if (size < 1 || !std::isfinite (position))
        return;

    const auto p = wrap (position);
    auto i = (int)p;
    if (i >= size)
        i = size - 1;
    const auto f = p - (float)i;
    const auto j = i + 1 >= size ? 0 : i + 1;
    // At the edge of the written part the read fades towards silence: with writeIndex 5, position
    // 4.25 gives 0.75 of frame 4.
    const auto valid = [this] (int index) { return wrapped || index < writeIndex; };
    const auto li = valid (i) ? leftAt (i) : 0.0f, ri = valid (i) ? rightAt (i) : 0.0f;
    const auto lj = valid (j) ? leftAt (j) : 0.0f, rj = valid (j) ? rightAt (j) : 0.0f;
    l = li + (lj - li) * f;
    r = ri + (rj - ri) * f;
}
} // namespace marlume::fx

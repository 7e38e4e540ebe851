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
    left.assign ((size_t)size, 0.0f);
    right.assign ((size_t)size, 0.0f);
    writeIndex = 0;
    wrapped = true; // all zeros
}

void GranularPitchRingBuffer::reset() noexcept
{
    writeIndex = 0;
    wrapped = false;
}

void GranularPitchRingBuffer::write (float l, float r) noexcept
{
    if (size < 1)
        return;
    left[(size_t)writeIndex] = std::isfinite (l) ? l : 0.0f;
    right[(size_t)writeIndex] = std::isfinite (r) ? r : 0.0f;
    if (++writeIndex >= size)
    {
        writeIndex = 0;
        wrapped = true;
    }
}

float GranularPitchRingBuffer::wrap (float position) const noexcept
{
    const auto n = (float)size;
    if (position < -n || position >= 2.0f * n)
        position = std::fmod (position, n);
    if (position < 0.0f)
        position += n;
    if (position >= n)
        position -= n;
    return position < 0.0f ? 0.0f : position;
}

void GranularPitchRingBuffer::fractionalReadStereo (float position, float& l, float& r) const noexcept
{
    l = r = 0.0f;
    if (size < 1 || !std::isfinite (position))
        return;

    const auto p = wrap (position);
    auto i = (int)p;
    if (i >= size)
        i = size - 1;
    const auto w = ModulatedDelayLine::weightsFor (p - (float)i);
    const auto a = i == 0 ? size - 1 : i - 1;
    const auto b = i + 1 >= size ? 0 : i + 1;
    auto c = i + 2;
    if (c >= size)
        c -= size;

    const auto* x = left.data();
    const auto* y = right.data();
    if (wrapped)
    {
        l = x[a] * w[0] + x[i] * w[1] + x[b] * w[2] + x[c] * w[3];
        r = y[a] * w[0] + y[i] * w[1] + y[b] * w[2] + y[c] * w[3];
    }
    else
    {
        const auto g = [this] (int index, float weight) { return index < writeIndex ? weight : 0.0f; };
        const float v[4]{g (a, w[0]), g (i, w[1]), g (b, w[2]), g (c, w[3])};
        l = x[a] * v[0] + x[i] * v[1] + x[b] * v[2] + x[c] * v[3];
        r = y[a] * v[0] + y[i] * v[1] + y[b] * v[2] + y[c] * v[3];
    }
    if (!std::isfinite (l))
        l = 0.0f;
    if (!std::isfinite (r))
        r = 0.0f;
}

void GranularPitchRingBuffer::linearReadStereo (float position, float& l, float& r) const noexcept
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
    const auto valid = [this] (int index) { return wrapped || index < writeIndex; };
    const auto li = valid (i) ? left[(size_t)i] : 0.0f, ri = valid (i) ? right[(size_t)i] : 0.0f;
    const auto lj = valid (j) ? left[(size_t)j] : 0.0f, rj = valid (j) ? right[(size_t)j] : 0.0f;
    l = li + (lj - li) * f;
    r = ri + (rj - ri) * f;
}
} // namespace marlume::fx

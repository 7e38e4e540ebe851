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
    l = std::isfinite (l) ? l : 0.0f;
    r = std::isfinite (r) ? r : 0.0f;
    auto* f = frames.data();
    const auto k = writeIndex;
    f[2 * k + 2] = l;
    f[2 * k + 3] = r;
    if (k == size - 1)
    {
        f[0] = l;
        f[1] = r;
    }
    if (k < 2)
    {
        f[2 * (size + k) + 2] = l;
        f[2 * (size + k) + 3] = r;
    }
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

    float v[4]{w[0], w[1], w[2], w[3]};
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

__m128 GranularPitchRingBuffer::fractionalReadStereoPair (float positionA, float positionB) const noexcept
{
    if (size < 1 || !wrapped || !std::isfinite (positionA) || !std::isfinite (positionB))
    {
        alignas (16) float out[4];
        fractionalReadStereo (positionA, out[0], out[1]);
        fractionalReadStereo (positionB, out[2], out[3]);
        return _mm_load_ps (out);
    }

    const auto pa = wrap (positionA), pb = wrap (positionB);
    const auto ia = std::min ((int)pa, size - 1), ib = std::min ((int)pb, size - 1);
    const auto fa = pa - (float)ia, fb = pb - (float)ib;

    // Frames i - 1 .. i + 2 start at frames[2 i]: {L R L R} twice per grain,
    // regrouped so that tap t of both grains shares a vector.
    const auto* f = frames.data();
    const auto a01 = _mm_loadu_ps (f + 2 * ia), a23 = _mm_loadu_ps (f + 2 * ia + 4);
    const auto b01 = _mm_loadu_ps (f + 2 * ib), b23 = _mm_loadu_ps (f + 2 * ib + 4);
    const auto x0 = _mm_movelh_ps (a01, b01), x1 = _mm_movehl_ps (b01, a01);
    const auto x2 = _mm_movelh_ps (a23, b23), x3 = _mm_movehl_ps (b23, a23);

    // The Lagrange weights of lagrangeWeights, lane for lane (× 0.5 is ÷ 2 exactly).
    const auto fr = _mm_setr_ps (fa, fa, fb, fb);
    const auto fp1 = _mm_add_ps (fr, _mm_set1_ps (1.0f));
    const auto fm1 = _mm_sub_ps (fr, _mm_set1_ps (1.0f));
    const auto fm2 = _mm_sub_ps (fr, _mm_set1_ps (2.0f));
    const auto negate = _mm_set1_ps (-0.0f), six = _mm_set1_ps (6.0f), half = _mm_set1_ps (0.5f);
    const auto w0 = _mm_div_ps (_mm_xor_ps (_mm_mul_ps (_mm_mul_ps (fr, fm1), fm2), negate), six);
    const auto w1 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (fp1, fm1), fm2), half);
    const auto w2 = _mm_mul_ps (_mm_xor_ps (_mm_mul_ps (_mm_mul_ps (fp1, fr), fm2), negate), half);
    const auto w3 = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (fp1, fr), fm1), six);

    auto y = _mm_add_ps (_mm_mul_ps (x0, w0), _mm_mul_ps (x1, w1));
    y = _mm_add_ps (y, _mm_mul_ps (x2, w2));
    y = _mm_add_ps (y, _mm_mul_ps (x3, w3));
    // x − x is 0 only for a finite x.
    return _mm_and_ps (y, _mm_cmpeq_ps (_mm_sub_ps (y, y), _mm_setzero_ps()));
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
    const auto li = valid (i) ? leftAt (i) : 0.0f, ri = valid (i) ? rightAt (i) : 0.0f;
    const auto lj = valid (j) ? leftAt (j) : 0.0f, rj = valid (j) ? rightAt (j) : 0.0f;
    l = li + (lj - li) * f;
    r = ri + (rj - ri) * f;
}
} // namespace marlume::fx

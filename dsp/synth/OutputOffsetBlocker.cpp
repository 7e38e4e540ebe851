/*
 * Removes a constant offset from one or two channels in place with a one-pole high-pass, y[n] =
 * x[n] − x[n−1] + R·y[n−1]. The block is cut into stretches that fit fixed stack buffers, and each
 * stretch starts from the last input and output kept per channel, so the cuts leave no seam.
 * Within a stretch the differences are computed four samples at a time, while the recursion, which
 * needs its own previous result, steps sample by sample with both channels in one register. reset
 * must come first, since it sets the pole.
 */
#include "dsp/synth/OutputOffsetBlocker.h"

#include "common/SampleSanitiser.h"
#include "synth/filter/AnalogDcBlocker.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>

namespace marlume::dsp
{
void OutputOffsetBlocker::reset (double sampleRate) noexcept
{
    synth::analog::AnalogDcBlocker reference;
    reference.reset (sampleRate);
    pole = reference.getPole();
    previousInput[0] = previousInput[1] = 0.0f;
    previousOutput[0] = previousOutput[1] = 0.0f;
}

void OutputOffsetBlocker::process (float* left, float* right, int n) noexcept
{
    for (int start = 0; start < n; start += stretch)
        processStretch (left + start, right != nullptr ? right + start : nullptr, std::min (stretch, n - start));
}

void OutputOffsetBlocker::processStretch (float* left, float* right, int n) noexcept
{
    // Each channel's input, non-finite samples as 0, behind the last input
    // of the stretch before; then the differences x[n] − x[n−1] as
    // (left, right) pairs.
    alignas (16) float inputs[2][stretch + 4];
    alignas (16) float differences[2 * stretch];
    alignas (16) float outputs[2 * stretch];

    const auto signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (FLT_MAX);
    const auto magnitude = [signBit] (__m128 x) { return _mm_andnot_ps (signBit, x); };
    // The comparison is false for NaN and for either infinity, so the mask turns them into 0
    // before they can lodge in the recursion.
    const auto finiteOrZero = [&] (__m128 x) { return _mm_and_ps (_mm_cmple_ps (magnitude (x), largest), x); };

    const auto channels = right != nullptr ? 2 : 1;
    float* sides[2]{left, right};
    for (int c = 0; c < 2; ++c)
    {
        auto* in = inputs[c];
        in[0] = previousInput[c];
        if (c >= channels)
        {
            // Repeating the carried input makes every difference of the absent channel 0.
            std::fill_n (in + 1, n, previousInput[c]);
            continue;
        }
        const auto* x = sides[c];
        auto i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (in + 1 + i, finiteOrZero (_mm_loadu_ps (x + i)));
        for (; i < n; ++i)
            in[1 + i] = SampleSanitiser::finiteOrZero (x[i]);
    }
    {
        auto i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const auto dL = _mm_sub_ps (_mm_loadu_ps (inputs[0] + 1 + i), _mm_loadu_ps (inputs[0] + i));
            const auto dR = _mm_sub_ps (_mm_loadu_ps (inputs[1] + 1 + i), _mm_loadu_ps (inputs[1] + i));
            // Interleaves to L0 R0 L1 R1, then L2 R2 L3 R3; i is a multiple of 4, so both aligned
            // stores land on 16-byte bounds.
            _mm_store_ps (differences + 2 * i, _mm_unpacklo_ps (dL, dR));
            _mm_store_ps (differences + 2 * i + 4, _mm_unpackhi_ps (dL, dR));
        }
        for (; i < n; ++i)
        {
            differences[2 * i] = inputs[0][1 + i] - inputs[0][i];
            differences[2 * i + 1] = inputs[1][1 + i] - inputs[1][i];
        }
    }

    // y = d + R·y, both channels in one register: first without the flush.
    const auto poleLanes = _mm_set1_ps (pole), floor = _mm_set1_ps (1.0e-25f);
    const auto loadPair = [] (const float* p) { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); };
    const auto start = _mm_setr_ps (previousOutput[0], previousOutput[1], 0.0f, 0.0f);
    auto y = start;
    auto below = _mm_setzero_ps();
    for (int i = 0; i < n; ++i)
    {
        // An input stepping from 0 to a steady 1 gives d = 1, 0, 0 and so y = 1, R, R².
        y = _mm_add_ps (loadPair (differences + 2 * i), _mm_mul_ps (poleLanes, y));
        below = _mm_or_ps (below, _mm_cmplt_ps (magnitude (y), floor));
        _mm_storel_pi (reinterpret_cast<__m64*> (outputs + 2 * i), y);
    }
    // The upper two lanes stay 0 and would always count as below the floor, so the mask leaves
    // them out.
    const auto lanesInUse = channels == 2 ? 3 : 1;
    if ((_mm_movemask_ps (below) & lanesInUse) != 0)
    {
        // A flushed value feeds every later output, so the stretch is rerun from its starting
        // state. Exact zeros count too, so silence takes this path.
        y = start;
        for (int i = 0; i < n; ++i)
        {
            y = _mm_add_ps (loadPair (differences + 2 * i), _mm_mul_ps (poleLanes, y));
            y = _mm_andnot_ps (_mm_cmplt_ps (magnitude (y), floor), y);
            _mm_storel_pi (reinterpret_cast<__m64*> (outputs + 2 * i), y);
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        auto* x = sides[c];
        for (int i = 0; i < n; ++i)
            x[i] = outputs[2 * i + c];
        // Needs n of at least 1, which the loop in process guarantees.
        previousInput[c] = inputs[c][n];
        previousOutput[c] = outputs[2 * (n - 1) + c];
    }
}
} // namespace marlume::dsp

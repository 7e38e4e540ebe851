#include "fx/effects/shimmer/ShimmerInputConditioner.h"

#include <emmintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void ShimmerInputConditioner::prepare (double newSampleRate) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    sampleRate = newSampleRate;
    const auto r = std::max (1.0, sampleRate);
    highPassHz = std::min (0.2 * r, 90.0);
    lowPassHz = std::min (0.45 * r, 19000.0);
    dcPole = (float)std::exp (-twoPi * 8.0 / r);

    const auto design = [r] (double hz, bool high)
    {
        const auto w = twoPi * hz / r;
        const auto cosW = std::cos (w);
        const auto alpha = std::sin (w) / std::sqrt (2.0);
        const auto a0 = 1.0 + alpha;
        Biquad b;
        const auto edge = high ? (1.0 + cosW) * 0.5 : (1.0 - cosW) * 0.5;
        b.b0 = (float)(edge / a0);
        b.b1 = (float)((high ? -2.0 : 2.0) * edge / a0);
        b.b2 = (float)(edge / a0);
        b.a1 = (float)(-2.0 * cosW / a0);
        b.a2 = (float)((1.0 - alpha) / a0);
        return b;
    };
    for (auto& channel : channels)
    {
        channel.highPass = design (highPassHz, true);
        channel.lowPass = design (lowPassHz, false);
    }
    reset();
    useAvx = juce::SystemStats::hasAVX();
    prepared = true;
}

void ShimmerInputConditioner::reset() noexcept
{
    for (auto& channel : channels)
    {
        channel.highPass.s1 = channel.highPass.s2 = 0.0f;
        channel.lowPass.s1 = channel.lowPass.s2 = 0.0f;
        channel.dcPreviousInput = channel.dcPreviousOutput = 0.0f;
    }
}

void ShimmerInputConditioner::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;
    if (useAvx)
        processStereoAvx (left, right, numSamples);
    else
        processStereoSteps (left, right, numSamples);
}

void ShimmerInputConditioner::processStereoAvx (float* left, float* right, int numSamples) noexcept
{
    processStereoSteps (left, right, numSamples);
}

void ShimmerInputConditioner::processStereoSteps (float* left, float* right, int numSamples) noexcept
{

    // Left in lane 0 and right in lane 1, each lane the scalar steps in
    // their order (the channels share nothing, so side by side equals one
    // after the other). From the second frame on, the high-pass of frame i
    // (lanes 0-1) and the low-pass of frame i - 1 (lanes 2-3) share one
    // vector: the same steps lane for lane, one filter's work a frame.
    auto& l = channels[0];
    auto& r = channels[1];
    // {a, b, 0, 0} from two loads (each clears its upper lanes) and an unpack.
    const auto pair = [] (const float& a, const float& b) noexcept { return _mm_unpacklo_ps (_mm_load_ss (&a), _mm_load_ss (&b)); };
    const auto quad = [] (float a, float b, float c, float d) noexcept { return _mm_setr_ps (a, b, c, d); };
    struct Lanes
    {
        __m128 b0, b1, b2, a1, a2, s1, s2;

        __m128 process (__m128 x) noexcept
        {
            const auto y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
            s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
            s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
            return y;
        }
    };
    const auto lanesOf = [&pair] (const Biquad& a, const Biquad& b) noexcept
    { return Lanes{pair (a.b0, b.b0), pair (a.b1, b.b1), pair (a.b2, b.b2), pair (a.a1, b.a1), pair (a.a2, b.a2), pair (a.s1, b.s1), pair (a.s2, b.s2)}; };
    auto dcInput = pair (l.dcPreviousInput, r.dcPreviousInput), dcOutput = pair (l.dcPreviousOutput, r.dcPreviousOutput);
    const auto pole = _mm_set1_ps (dcPole), gain = _mm_set1_ps (0.84f), tiny = _mm_set1_ps (1.0e-30f), signBit = _mm_set1_ps (-0.0f);
    // The DC blocker on a frame's pair in lanes 0-1 (what lanes 2-3 carry
    // stays there: only lanes 0-1 go on into the filters).
    const auto dcBlockedPair = [&] (__m128 input) noexcept
    {
        const auto x = _mm_mul_ps (input, gain);
        const auto y = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (pole, dcOutput), x), dcInput);
        dcInput = x;
        dcOutput = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (signBit, y), tiny), y);
        return dcOutput;
    };
    const auto dcBlocked = [&] (int i) noexcept { return dcBlockedPair (pair (left[i], right[i])); };

    // Frame 0's high-pass alone, then both filters in one vector.
    auto highPass = lanesOf (l.highPass, r.highPass);
    auto highPassed = highPass.process (dcBlocked (0));
    Lanes both{quad (l.highPass.b0, r.highPass.b0, l.lowPass.b0, r.lowPass.b0),
               quad (l.highPass.b1, r.highPass.b1, l.lowPass.b1, r.lowPass.b1),
               quad (l.highPass.b2, r.highPass.b2, l.lowPass.b2, r.lowPass.b2),
               quad (l.highPass.a1, r.highPass.a1, l.lowPass.a1, r.lowPass.a1),
               quad (l.highPass.a2, r.highPass.a2, l.lowPass.a2, r.lowPass.a2),
               _mm_movelh_ps (highPass.s1, pair (l.lowPass.s1, r.lowPass.s1)),
               _mm_movelh_ps (highPass.s2, pair (l.lowPass.s2, r.lowPass.s2))};
    // Four frames at a time: their inputs loaded as two vectors and paired,
    // and the four low-passes of the frames before stored the same way. All
    // four frames are read before the first is written (frame i's output
    // goes to frame i - 1's place).
    auto i = 1;
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto lefts = _mm_loadu_ps (left + i), rights = _mm_loadu_ps (right + i);
        const auto firstPairs = _mm_unpacklo_ps (lefts, rights), lastPairs = _mm_unpackhi_ps (lefts, rights);
        const __m128 inputs[4]{firstPairs, _mm_movehl_ps (firstPairs, firstPairs), lastPairs, _mm_movehl_ps (lastPairs, lastPairs)};
        __m128 outs[4];
        for (int k = 0; k < 4; ++k)
        {
            outs[k] = both.process (_mm_movelh_ps (dcBlockedPair (inputs[k]), highPassed));
            highPassed = outs[k];
        }
        const auto first = _mm_shuffle_ps (outs[0], outs[1], _MM_SHUFFLE (3, 2, 3, 2)), last = _mm_shuffle_ps (outs[2], outs[3], _MM_SHUFFLE (3, 2, 3, 2));
        _mm_storeu_ps (left + i - 1, _mm_shuffle_ps (first, last, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i - 1, _mm_shuffle_ps (first, last, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    for (; i < numSamples; ++i)
    {
        const auto out = both.process (_mm_movelh_ps (dcBlocked (i), highPassed));
        highPassed = out;
        const auto lowPassed = _mm_movehl_ps (out, out);
        left[i - 1] = _mm_cvtss_f32 (lowPassed);
        right[i - 1] = _mm_cvtss_f32 (_mm_shuffle_ps (lowPassed, lowPassed, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // The last frame's low-pass alone; the states back to their filters.
    auto lowPass = lanesOf (l.lowPass, r.lowPass);
    lowPass.s1 = _mm_movehl_ps (lowPass.s1, both.s1);
    lowPass.s2 = _mm_movehl_ps (lowPass.s2, both.s2);
    highPass.s1 = _mm_movelh_ps (both.s1, highPass.s1);
    highPass.s2 = _mm_movelh_ps (both.s2, highPass.s2);
    const auto out = lowPass.process (highPassed);
    left[numSamples - 1] = _mm_cvtss_f32 (out);
    right[numSamples - 1] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));

    alignas (16) float lanes[4];
    const auto unpack = [&lanes] (__m128 v, float& a, float& b) noexcept
    {
        _mm_store_ps (lanes, v);
        a = lanes[0];
        b = lanes[1];
    };
    unpack (highPass.s1, l.highPass.s1, r.highPass.s1);
    unpack (highPass.s2, l.highPass.s2, r.highPass.s2);
    unpack (lowPass.s1, l.lowPass.s1, r.lowPass.s1);
    unpack (lowPass.s2, l.lowPass.s2, r.lowPass.s2);
    unpack (dcInput, l.dcPreviousInput, r.dcPreviousInput);
    unpack (dcOutput, l.dcPreviousOutput, r.dcPreviousOutput);
}
} // namespace marlume::fx

#pragma once

#include "common/LinearRamp.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>

namespace marlume::fx
{
/**
    The tone shaping around one pitch shifter of the shimmer's feedback path.
    Before the shift: an 8 Hz DC blocker, a 70 Hz high-pass and a low-pass
    that opens with the tone and closes with the pitch ratio, so the shifted
    signal stays below 0.45 x the rate. After the shift: a soft clipper that
    bounds the signal towards ±4 and a second tone low-pass.

    Coefficients follow the ramped tone and ratio, refreshed at most every 64
    samples and only on change.

    The path's two ladders take the same settings at the same moments, so one
    filter serves both: four lanes, the entry ladder's left and right, then
    the feedback ladder's, each lane the steps of one channel.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class ShimmerFeedbackFilter
{
public:
    /** Message thread. Ratio clamped to 0.125-8, tone to 0-1. */
    void prepare (double sampleRate, float tone, float ratio);

    /** Audio thread. Filter states, countdown and coefficient validity cleared. */
    void resetState() noexcept;

    /** Audio thread. Each value that moves by more than 1e-6 is ramped (tone 60 ms, ratio 100 ms). */
    void setParameters (float tone, float ratio) noexcept;

    /** Lanes: entry left, entry right, feedback left, feedback right.
        Inline: the path runs both once a frame. */
    __m128 processPrePitch (__m128 lanes) noexcept;
    __m128 processPostPitch (__m128 lanes) noexcept;

    /** processPrePitch of numFrames frames in turn (inputs[i] frame i's
        lanes), the states held in registers, while both ramps hold their
        values and no coefficient can change; false, with nothing done,
        otherwise. A reset afterwards leaves what it would have left after
        fewer of these frames. */
    bool processPrePitchSpan (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept;
    /** processPostPitch of numFrames frames in turn (inputs[i] frame i's
        lanes, outputs[i] its four results), the states held in registers. */
    void processPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept;
    void updateCoefficients (float tone, float ratio) noexcept;

    float getPreCutoffHz() const noexcept { return preCutoffHz; }
    float getPostCutoffHz() const noexcept { return postCutoffHz; }

    /** The span the feedback path runs most (its whole span): the AVX spans
        take it with the frame count fixed. */
    static constexpr int wholeSpan = 8;

private:
    using Biquad = std::array<float, 5>; // b0, b1, b2, a1, a2

    /** processPrePitchSpan's steps on four lanes. */
    bool processPrePitchSpanSteps (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept;
    /** processPrePitchSpanSteps on a processor with AVX (chosen at prepare):
        the high-pass and the low-pass side by side in eight lanes
        (BiquadCascade), the same values. */
    __attribute__ ((target ("avx"))) bool processPrePitchSpanAvx (const float (*inputs)[4], __m128* outputs, int numFrames) noexcept;
    /** Whether a pre-pitch span may run (the ramps held and no coefficient
        change due in it); if so, the refresh countdown moved past it. */
    bool takePrePitchSpan (int numFrames) noexcept;

    /** The pre-pitch filter states in registers for a span. */
    struct PrePitchStates
    {
        __m128 dcInput, dcOutput, highPass[2], lowPass[2];
    };
    PrePitchStates loadPrePitchStates() const noexcept;
    void storePrePitchStates (const PrePitchStates& states) noexcept;
    /** The DC blocker's step on each lane (states: its last input and
        output; pole: dcPole in every lane, taken once by a span). */
    [[gnu::always_inline]] static inline __m128 blockDcLanes (__m128 x, __m128& previousInput, __m128& previousOutput, __m128 pole) noexcept
    {
        const auto y = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (pole, previousOutput), x), previousInput);
        previousInput = x;
        previousOutput = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), y), _mm_set1_ps (1.0e-30f)), y);
        return y;
    }
    /** processPostPitchSpan's steps, and the same compiled for AVX (chosen at prepare). */
    [[gnu::always_inline]] inline void processPostPitchSpanSteps (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept;
    __attribute__ ((target ("avx"))) void processPostPitchSpanAvx (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept;
    /** The post-pitch steps over a span of a prepared filter, the states in
        registers. Without the clipper: false, the states left as they
        were, where a lane above 2 asks for it. With it: always true. */
    template <bool clip>
    [[gnu::always_inline]] inline bool runPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept;
    /** runPostPitchSpan without the clipper over a whole span, for callers
        compiled for AVX: each pair of frames' finiteness checks, largest
        magnitude and output checks in one eight-lane vector, the biquad's
        steps frame after frame between them. The same values and states. */
    __attribute__ ((target ("avx"), always_inline)) inline bool runPostPitchWholeSpanEight (const __m128* inputs, float (*outputs)[4]) noexcept;
    /** runPostPitchSpan with the clipper, out of line: rare, and its calls
        would otherwise cost every span a frame on the stack. */
    [[gnu::noinline]] void runClippedPostPitchSpan (const __m128* inputs, float (*outputs)[4], int numFrames) noexcept;

    /** The soft clipper on each lane whose magnitude is above 2 (towards ±4). */
    static __m128 clipLanes (__m128 x) noexcept;

    /** The filter states of the four channels, one per lane: the DC
        blocker's last input and output, and the two transposed-direct-form
        states of each biquad. */
    struct Lanes
    {
        alignas (16) std::array<float, 4> dcPreviousInput{}, dcPreviousOutput{};
        alignas (16) std::array<float, 4> highPass0{}, highPass1{}, preLowPass0{}, preLowPass1{}, postLowPass0{}, postLowPass1{};
    };

    /** A biquad's coefficients, each in every lane of a vector. */
    struct BiquadLanes
    {
        __m128 c[5];
        const __m128& operator[] (std::size_t k) const noexcept { return c[k]; }
    };
    static BiquadLanes lanesOf (const Biquad& c) noexcept { return {{_mm_set1_ps (c[0]), _mm_set1_ps (c[1]), _mm_set1_ps (c[2]), _mm_set1_ps (c[3]), _mm_set1_ps (c[4])}}; }

    /** The biquad on each lane, in the scalar order of its steps. */
    static __m128 runBiquad (const BiquadLanes& c, std::array<float, 4>& s0, std::array<float, 4>& s1, __m128 x) noexcept;

    /** Lanes that are not finite become 0 (x − x is 0 only for a finite x). */
    static __m128 finiteOrZeroLanes (__m128 x) noexcept { return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps())); }

    Biquad lowPassAt (double hz) const noexcept;

    Lanes lanes{};
    Biquad highPass{}, preLowPass{}, postLowPass{};
    BiquadLanes highPassLanes{}, preLowPassLanes{}, postLowPassLanes{};
    // The high-pass's and the pre-pitch low-pass's coefficients side by
    // side (lanes 0-3 and 4-7), as the AVX pre-pitch spans run them.
    float prePitchCascade[5][8]{};
    dsp::LinearRamp toneRamp, ratioRamp;
    float storedTone = 0.0f, storedRatio = 1.0f;
    double sampleRate = 48000.0;
    float dcPole = 0.0f, preCutoffHz = 0.0f, postCutoffHz = 0.0f, cachedTone = 0.0f, cachedRatio = 0.0f;
    int coefficientCountdown = 0;
    bool coefficientsValid = false;
    bool prepared = false, useAvx = false;
};

inline __m128 ShimmerFeedbackFilter::runBiquad (const BiquadLanes& c, std::array<float, 4>& s0, std::array<float, 4>& s1, __m128 x) noexcept
{
    // y = b0 x + s0; s0 = b1 x − a1 y + s1; s1 = b2 x − a2 y.
    const auto y = _mm_add_ps (_mm_mul_ps (c[0], x), _mm_load_ps (s0.data()));
    _mm_store_ps (s0.data(), _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), _mm_load_ps (s1.data())));
    _mm_store_ps (s1.data(), _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y)));
    return y;
}

inline __m128 ShimmerFeedbackFilter::processPrePitch (__m128 x) noexcept
{
    if (!prepared)
        return _mm_setzero_ps();

    const auto tone = toneRamp.getNextValue();
    const auto ratio = ratioRamp.getNextValue();
    if (--coefficientCountdown < 0)
    {
        updateCoefficients (tone, std::max (storedRatio, ratio));
        coefficientCountdown = 63;
    }

    // Every channel at once, lane for lane the scalar steps.
    auto dcInput = _mm_load_ps (lanes.dcPreviousInput.data()), dcOutput = _mm_load_ps (lanes.dcPreviousOutput.data());
    const auto y = blockDcLanes (x, dcInput, dcOutput, _mm_set1_ps (dcPole));
    _mm_store_ps (lanes.dcPreviousInput.data(), dcInput);
    _mm_store_ps (lanes.dcPreviousOutput.data(), dcOutput);
    const auto high = runBiquad (highPassLanes, lanes.highPass0, lanes.highPass1, y);
    return finiteOrZeroLanes (runBiquad (preLowPassLanes, lanes.preLowPass0, lanes.preLowPass1, high));
}

inline __m128 ShimmerFeedbackFilter::processPostPitch (__m128 x) noexcept
{
    if (!prepared)
        return _mm_setzero_ps();

    x = clipLanes (finiteOrZeroLanes (x));
    return finiteOrZeroLanes (runBiquad (postLowPassLanes, lanes.postLowPass0, lanes.postLowPass1, x));
}

inline __m128 ShimmerFeedbackFilter::clipLanes (__m128 x) noexcept
{
    // Above 2 the soft clipper bends towards ±4 (rare; channel by channel).
    if (_mm_movemask_ps (_mm_cmpgt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (2.0f))) == 0)
        return x;
    alignas (16) float values[4];
    _mm_store_ps (values, x);
    for (auto& value : values)
    {
        const auto magnitude = std::abs (value);
        if (magnitude > 2.0f)
            value = std::copysign (2.0f + 2.0f * std::tanh ((magnitude - 2.0f) * 0.5f), value);
    }
    return _mm_load_ps (values);
}
} // namespace marlume::fx

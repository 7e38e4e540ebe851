#pragma once

#include "common/LinearRamp.h"

#include <emmintrin.h>

#include <array>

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

    /** Lanes: entry left, entry right, feedback left, feedback right. */
    __m128 processPrePitch (__m128 lanes) noexcept;
    __m128 processPostPitch (__m128 lanes) noexcept;
    void updateCoefficients (float tone, float ratio) noexcept;

    float getPreCutoffHz() const noexcept { return preCutoffHz; }
    float getPostCutoffHz() const noexcept { return postCutoffHz; }

private:
    using Biquad = std::array<float, 5>; // b0, b1, b2, a1, a2

    /** The filter states of the four channels, one per lane: the DC
        blocker's last input and output, and the two transposed-direct-form
        states of each biquad. */
    struct Lanes
    {
        alignas (16) std::array<float, 4> dcPreviousInput{}, dcPreviousOutput{};
        alignas (16) std::array<float, 4> highPass0{}, highPass1{}, preLowPass0{}, preLowPass1{}, postLowPass0{}, postLowPass1{};
    };

    /** The biquad on each lane, in the scalar order of its steps. */
    static __m128 runBiquad (const Biquad& c, std::array<float, 4>& s0, std::array<float, 4>& s1, __m128 x) noexcept;
    Biquad lowPassAt (double hz) const noexcept;

    Lanes lanes{};
    Biquad highPass{}, preLowPass{}, postLowPass{};
    dsp::LinearRamp toneRamp, ratioRamp;
    float storedTone = 0.0f, storedRatio = 1.0f;
    double sampleRate = 48000.0;
    float dcPole = 0.0f, preCutoffHz = 0.0f, postCutoffHz = 0.0f, cachedTone = 0.0f, cachedRatio = 0.0f;
    int coefficientCountdown = 0;
    bool coefficientsValid = false;
    bool prepared = false;
};
} // namespace marlume::fx

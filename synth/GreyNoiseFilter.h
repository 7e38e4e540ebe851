#pragma once

#include "synth/NoiseBiquad.h"

#include <array>

namespace marlume::synth
{
/**
    Shapes white noise into grey noise: a five-band equaliser that follows an
    inverted equal-loudness contour (a lifted low end, a dip around 3.9 kHz
    where the ear is most sensitive, lifted highs), then a 5 Hz DC blocker and
    a gain that brings the result to an RMS of 0.2.

    The equaliser is designed for the sample rate clamped to 44.1..192 kHz and
    runs at the host rate, so outside that range the curve moves with the rate
    (an octave down at 22.05 kHz) while its loudness stays the same.

    processSpan gives what processSample gives sample by sample, bit for bit,
    with the first four sections run as a wavefront: each section in a vector
    lane, section k working on sample t - k at step t, so one step does the
    same float operations, in the same order, for four samples of four
    sections at once. The fifth section and the DC blocker take each sample
    as the wavefront gives it, in the same loop, their state in registers:
    the two chains wait on themselves alone and run side by side.

    prepare: off the audio thread (allocates nothing, but sums 4,096 points).
    processSample, processSpan, reset: audio thread.
*/
class GreyNoiseFilter
{
public:
    static constexpr int numSections = 5;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    float processSample (float x) noexcept;
    /** n samples of processSample: output[i] = processSample (input[i]).
        input and output may be the same array. */
    void processSpan (const float* input, float* output, int n) noexcept;

    /** |H (f)|² of the equaliser and the DC blocker, and with includeSmoothing
        of a one-pole low-pass at 20 kHz as well. f is clamped to 0..0.499 × rate;
        a factor that is infinite makes the result infinite. */
    double responseMagnitudeSquared (double frequencyHz, bool includeSmoothing) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getOutputGain() const noexcept { return outputGain; }

private:
    double sampleRate = 44100.0;
    std::array<NoiseBiquad, numSections> sections{};
    // Sections 0..3's float coefficients lane by lane, as their processSample runs them.
    struct WavefrontCoefficients
    {
        alignas (16) float b0[4], b1[4], b2[4], a1[4], a2[4];
    };
    WavefrontCoefficients wavefront{};
    float dcCoefficient = 0.0f;
    float dcPreviousInput = 0.0f;
    float dcPreviousOutput = 0.0f;
    float outputGain = 1.0f;
};
} // namespace marlume::synth

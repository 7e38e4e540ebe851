/*
 * Filters each channel through a chain of N saturating one-pole stages with a feedback path around
 * them. Coefficient updates turn cutoff and resonance into per-channel gains, which the sample
 * loop combines with the integrator states. A reset clears the states but leaves the old gains in
 * place, so each channel needs a coefficient update before its next sample.
 */
#include "synth/filter/AnalogLadderCore.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth::analog
{
using namespace filtercore;

namespace
{
constexpr float outputLimit = 6.0f;
constexpr float outputTiny = 1.0e-24f;

double analogCoreRate (double voiceFilterSampleRate) noexcept
{
    const auto rate = sanitiseSampleRate (voiceFilterSampleRate);
    return rate > 8000.0 ? rate : 96000.0;
}
} // namespace

template <int N>
void AnalogLadderCore<N>::reset (double voiceFilterSampleRate) noexcept
{
    sampleRate = analogCoreRate (voiceFilterSampleRate);
    for (auto& channelStages : stage)
        channelStages.fill (0.0f);
    lastOutput.fill (0.0f);
    // Clamped cutoffs are at least 8 and feedback is at least 0, so -1 can match neither.
    cutoffHz.fill (-1.0f);
    feedbackKey.fill (-1.0f);
    noiseState = {0x51ED270Bu, 0x7F4A7C15u};

    driveScale = 1.0f;
    bias = 0.1f;
    tanhBias = std::tanh (0.1f);
    // The inverse of tanh's slope at the bias point, about 1.01 here, so small signals pass the
    // curve at nearly unit gain.
    slopeNorm = 1.0f / (1.0f - tanhBias * tanhBias);
    noiseAmplitude = 3.0e-6f;
}

template <int N>
void AnalogLadderCore<N>::updateCoefficients (int channel, float effectiveCutoffHz, float resonance,
                                              double voiceFilterSampleRate) noexcept
{
    const auto c = channelIndex (channel);
    const auto B = clampUnit (resonance);
    // Stopping at 0.45 of the rate keeps the tangent's argument below pi/2, where it would blow
    // up.
    const auto ceiling = static_cast<float> (0.45 * sampleRate);
    const auto t = std::isnan (effectiveCutoffHz) ? 8.0f : effectiveCutoffHz;
    const auto rate = sanitiseSampleRate (voiceFilterSampleRate);

    float cutoff;
    float k;
    if constexpr (N == 4)
    {
        cutoff = t < 8.0f ? 8.0f : std::min (ceiling, t);
        // The square leaves fine control at low settings: resonance 0.5 gives 1.2, and the
        // threshold of 4 is reached near 0.91.
        k = laneClamp (4.8f * (B * B), 0.0f, 6.0f);
    }
    else if constexpr (N == 3)
    {
        const auto pole = SynthLowPass18::poleCutoffForProductCutoff (t, B, rate, nullptr);
        cutoff = static_cast<float> (std::clamp (pole, 8.0, 0.45 * sampleRate));
        k = laneClamp (9.6f * (B * B), 0.0f, 12.0f);
    }
    else
    {
        const auto pole = static_cast<float> (SynthLowPass36::poleCutoffForProductCutoff (t, B, rate, nullptr));
        cutoff = laneClamp (pole, 8.0f, ceiling);
        k = laneClamp (2.8444445f * (B * B), 0.0f, 3.5555556f);
    }

    // The core rate is not part of the comparison; that works because only reset changes it, and
    // reset invalidates both keys.
    if (cutoff != cutoffHz[c] || k != feedbackKey[c])
        writeCoefficients (c, cutoff, k);
}

template <int N>
void AnalogLadderCore<N>::writeCoefficients (std::size_t c, float cutoff, float k) noexcept
{
    cutoffHz[c] = cutoff;
    feedbackKey[c] = k;

    const auto gains = ladderGains<N> (static_cast<float> (filterTangent (mathCache, pi * cutoff / sampleRate)));
    g[c] = gains.g;
    oneMinusG[c] = gains.oneMinusG;
    gPowerN[c] = gains.gPowerN;
    feedback[c] = k;
    inverseLoopGain[c] = 1.0f / (gains.gPowerN * k + 1.0f);
}

template <int N>
float AnalogLadderCore<N>::stageCurve (float x) const noexcept
{
    // Subtracting tanhBias removes the offset the bias adds, so zero input gives practically zero
    // output.
    return (rationalTanh (driveScale * x + bias) - tanhBias) * slopeNorm;
}

template <int N>
float AnalogLadderCore<N>::processSample (int channel, float input) noexcept
{
    const auto c = channelIndex (channel);
    auto& s = stage[c];
    const auto G = g[c];

    // Horner's scheme for what the states alone add to the output; for N = 3 it yields (1 - G)(s0
    // G² + s1 G + s2).
    auto sum = 0.0f;
    for (const auto integrator : s)
        sum = sum * G + oneMinusG[c] * integrator;

    const auto x = analogInputGuard (input) + analogNoise (noiseState[c], noiseAmplitude);
    // Solves the loop y = G^N (x - k y) + sum for y without a sample of delay, treating the stages
    // as linear. With empty states, G^N = 0.25, k = 4 and x = 1, y is 0.125 and the first stage
    // receives 0.5.
    auto in = x - ((gPowerN[c] * x + sum) * inverseLoopGain[c]) * feedback[c];

    for (auto& integrator : s)
    {
        // Trapezoidal step: the output is the state plus v and the new state is the old one plus
        // 2v. Only the stage input is saturated, not the integrator.
        const auto v = (stageCurve (in) - integrator) * G;
        const auto out = integrator + v;
        integrator = out + v;
        in = out;
    }

    const auto output = flush (in, outputLimit, outputTiny);
    lastOutput[c] = output;
    return output;
}

template <int N>
void AnalogLadderCore<N>::copyLeftStateToRight() noexcept
{
    // Coefficients and noise state are not copied, so channel 1 still needs its own coefficient
    // update.
    stage[1] = stage[0];
    lastOutput[1] = lastOutput[0];
}

// The member bodies exist only here, so another pole count needs a line here, one in the header
// and a wider static_assert.
template class AnalogLadderCore<3>;
template class AnalogLadderCore<4>;
template class AnalogLadderCore<6>;
} // namespace marlume::synth::analog

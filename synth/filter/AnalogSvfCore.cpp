/*
 * Runs a two-integrator state-variable filter per channel, with a saturating curve in front of
 * each integrator, and picks one of four responses from the same step. Resonance sets both the
 * damping and a gain for the band output. Reset keeps the old coefficients, so each channel must
 * be updated before it processes again.
 */
#include "synth/filter/AnalogSvfCore.h"

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth::analog
{
using namespace filtercore;

namespace
{
constexpr float outputLimit = 6.0f;
constexpr float outputTiny = 1.0e-24f;
} // namespace

void AnalogSvfCore::reset (double voiceFilterSampleRate) noexcept
{
    const auto rate = sanitiseSampleRate (voiceFilterSampleRate);
    sampleRate = rate > 8000.0 ? rate : 96000.0;
    bandState.fill (0.0f);
    lowState.fill (0.0f);
    cutoffHz.fill (-1.0f);
    // Damping may be negative, so its key starts far below the -0.5 clamp.
    dampingKey.fill (-1.0e9f);
    bandGainKey.fill (-1.0f);
    noiseState = {0x1B873593u, 0xCC9E2D51u};

    driveScale = 0.25f;
    bias = 0.08f;
    tanhBias = std::tanh (0.08f);
    // The curve's slope at zero includes the 0.25 drive, so dividing by it as well brings small
    // signals back to about unit gain.
    slopeNorm = 1.0f / ((1.0f - tanhBias * tanhBias) * 0.25f);
    noiseAmplitude = 3.0e-6f;
    energyDamping = 0.06f;
}

void AnalogSvfCore::updateCoefficients (int channel, float passedCutoffHz, float resonance) noexcept
{
    const auto c = channelIndex (channel);
    const auto u = std::isnan (resonance) ? 0.0f : resonance;
    const auto B = clampUnit (u);

    // Falls from about 1.82 at resonance 0 to 1/36 at resonance 1.
    const auto G = 1.0f / (35.45f * (B * B) + 0.55f);
    // A ramp that is 0 up to resonance 0.88 and 1 at full resonance; it steers the two blends
    // below.
    const auto h = u < 0.0f ? 0.0f : laneClamp ((std::min (u, 1.0f) - 0.88f) / 0.120000005f, 0.0f, 1.0f);
    const auto J = G + h * (1.0f - G);
    // Near the top the damping slides towards -0.018, and negative values are scaled down: full
    // resonance ends at -0.004, enough for the filter to oscillate by itself.
    auto K = G + h * (-0.018f - G);
    if (K < 0.0f)
        K = K * 0.22222224f;

    const auto newBandGain = laneClamp (J, 0.0f, 1.0f);
    const auto newDamping = laneClamp (K, -0.5f, 4.0f);
    const auto o = std::isnan (passedCutoffHz) ? 8.0f : passedCutoffHz;
    const auto cutoff = o < 8.0f ? 8.0f : std::min (static_cast<float> (0.45 * sampleRate), o);

    if (cutoff == cutoffHz[c] && newDamping == dampingKey[c] && newBandGain == bandGainKey[c])
        return;

    cutoffHz[c] = cutoff;
    dampingKey[c] = newDamping;
    bandGainKey[c] = newBandGain;
    g[c] = static_cast<float> (filterTangent (mathCache, pi * cutoff / sampleRate));
    damping[c] = newDamping;
    bandGain[c] = newBandGain;
}

float AnalogSvfCore::stageCurve (float x) const noexcept
{
    return (rationalTanh (driveScale * x + bias) - tanhBias) * slopeNorm;
}

float AnalogSvfCore::processSample (int channel, float input, Output output) noexcept
{
    const auto c = channelIndex (channel);
    const auto s1 = bandState[c];
    const auto s2 = lowState[c];
    const auto G = g[c];

    // Damping grows with the square of the band state, which holds the oscillation in check: the
    // extra term offsets -0.004 once s1 reaches about 0.26. It is capped at 2.
    const auto damp = std::min (energyDamping * s1 * s1, 2.0f) + damping[c];
    const auto x = analogNoise (noiseState[c], noiseAmplitude) + analogInputGuard (input);
    // Solves hp = x - damp bp - lp within the same sample, with bp = s1 + G hp and lp = s2 + G bp
    // taken as linear.
    const auto hp = (x - (G + damp) * s1 - s2) / (G * G + (damp * G + 1.0f));

    const auto dBand = stageCurve (hp) * G;
    const auto bp = s1 + dBand;
    bandState[c] = dBand + bp;

    const auto dLow = stageCurve (bp) * G;
    const auto lp = s2 + dLow;
    lowState[c] = dLow + lp;

    // Taken again from the saturated bp and lp, since hp was only the linear estimate.
    const auto hpOut = x - damp * bp - lp;

    switch (output)
    {
        case lowPass:
            return flush (lp, outputLimit, outputTiny);
        case highPass:
            return flush (hpOut, outputLimit, outputTiny);
        case bandPass:
            // Up to the ramp the gain equals the damping, capped at 1, and so offsets the resonant
            // peak of about 1/damping.
            return flush (bp * bandGain[c], outputLimit, outputTiny);
        case notch:
            return flush (lp + hpOut, outputLimit, outputTiny);
        // The states have already advanced by now, whichever output is chosen, so the response can
        // change between samples without a restart.
        default:
            return 0.0f;
    }
}

void AnalogSvfCore::copyLeftStateToRight() noexcept
{
    // Noise state and coefficients stay channel 1's own.
    bandState[1] = bandState[0];
    lowState[1] = lowState[0];
}
} // namespace marlume::synth::analog

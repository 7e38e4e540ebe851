/*
 * Turns five mixer settings into smoothed per-sample gains and shapes two stereo buses with a
 * tanh-like curve. New settings are cleaned, compared with the stored ones and handed to the ramps
 * as targets; each control frame then takes one step of every ramp. The processing itself keeps no
 * state: it takes drive and output gain from the frame it is given, so a frame can be reused while
 * no ramp moves.
 */
#include "synth/OscillatorMixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace marlume::synth
{
namespace
{
// The finite test comes first because std::clamp would let a NaN through.
float clampOr (float value, float low, float high, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

OscillatorMixerParameters sanitise (const OscillatorMixerParameters& p) noexcept
{
    const OscillatorMixerParameters defaults;
    OscillatorMixerParameters s;
    s.vco1Level = clampOr (p.vco1Level, 0.0f, 1.0f, defaults.vco1Level);
    s.vco2Level = clampOr (p.vco2Level, 0.0f, 1.0f, defaults.vco2Level);
    s.balance = clampOr (p.balance, -1.0f, 1.0f, defaults.balance);
    s.driveDb = clampOr (p.driveDb, 0.0f, 24.0f, defaults.driveDb);
    s.outputLevel = clampOr (p.outputLevel, 0.0f, 1.0f, defaults.outputLevel);
    return s;
}

float driveGainFor (float driveDb) noexcept
{
    return static_cast<float> (std::pow (10.0, (double)driveDb / 20.0));
}

// Exact comparison works because both sides are finite; a NaN would differ from itself and
// retarget the ramps on every call.
bool sameParameters (const OscillatorMixerParameters& a, const OscillatorMixerParameters& b) noexcept
{
    return a.vco1Level == b.vco1Level && a.vco2Level == b.vco2Level && a.balance == b.balance && a.driveDb == b.driveDb && a.outputLevel == b.outputLevel;
}
} // namespace

// NaN equals nothing, so the first control frame is certain to compute the balance gains.
OscillatorMixer::OscillatorMixer() noexcept
    : cachedBalance (std::numeric_limits<float>::quiet_NaN())
{
    parameters = OscillatorMixerParameters{1.0f, 0.0f, 0.0f, 0.0f, 0.85f};
    prepare (44100.0);
}

void OscillatorMixer::prepare (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;

    // Ramp lengths depend on the rate, so they are set before the values. The cached balance gains
    // depend on the balance alone and stay valid across a rate change.
    vco1LevelRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.005));
    vco2LevelRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.005));
    outputRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.005));
    balanceRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.01));
    driveGainRamp.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.02));

    vco1LevelRamp.setCurrentAndTargetValue (parameters.vco1Level);
    vco2LevelRamp.setCurrentAndTargetValue (parameters.vco2Level);
    balanceRamp.setCurrentAndTargetValue (parameters.balance);
    driveGainRamp.setCurrentAndTargetValue (driveGainFor (parameters.driveDb));
    outputRamp.setCurrentAndTargetValue (parameters.outputLevel);
}

void OscillatorMixer::setParameters (const OscillatorMixerParameters& newParameters) noexcept
{
    const auto p = sanitise (newParameters);
    if (sameParameters (p, parameters))
        return;

    parameters = p;
    vco1LevelRamp.setTargetValue (p.vco1Level);
    vco2LevelRamp.setTargetValue (p.vco2Level);
    balanceRamp.setTargetValue (p.balance);
    driveGainRamp.setTargetValue (driveGainFor (p.driveDb));
    outputRamp.setTargetValue (p.outputLevel);
}

bool OscillatorMixer::isRamping() const noexcept
{
    return vco1LevelRamp.isSmoothing() || vco2LevelRamp.isSmoothing() || balanceRamp.isSmoothing() || driveGainRamp.isSmoothing() || outputRamp.isSmoothing();
}

OscillatorMixerFrame OscillatorMixer::getNextControlFrame() noexcept
{
    // Every ramp is read exactly once per call, so all of them stay in step with the sample count.
    const auto balance = balanceRamp.getNextValue();

    // Sine and cosine run only when the balance has changed. Balance −1 gives angle 0 and gains 1
    // and 0; balance 0 gives π/4 and 0.7071 for both, so the squares of the two gains always sum
    // to 1.
    if (!(balance == cachedBalance))
    {
        const auto theta = ((double)balance + 1.0) * std::numbers::pi * 0.25;
        vco1BalanceGain = static_cast<float> (std::cos (theta));
        vco2BalanceGain = static_cast<float> (std::sin (theta));
        cachedBalance = balance;
    }

    OscillatorMixerFrame frame;
    frame.vco1Gain = vco1BalanceGain * vco1LevelRamp.getNextValue();
    frame.vco2Gain = vco2BalanceGain * vco2LevelRamp.getNextValue();
    frame.driveGain = driveGainRamp.getNextValue();
    frame.outputGain = outputRamp.getNextValue();
    return frame;
}

// At u = 1 the quotient is 152,839 / 200,683 = 0.76159, which is tanh 1. Far out it would grow
// like u / 28, hence the cut at ±5, which also catches the infinities. NaN fails both comparisons
// and is caught by the self-comparison.
float OscillatorMixer::saturate (float u) noexcept
{
    if (u >= 5.0f)
        return 1.0f;
    if (u <= -5.0f)
        return -1.0f;
    if (!(u == u))
        return 0.0f;

    const auto u2 = u * u;
    const auto u4 = u2 * u2;
    const auto u6 = u4 * u2;
    return u * (135135.0f + 17325.0f * u2 + 378.0f * u4 + u6) / (135135.0f + 62370.0f * u2 + 3150.0f * u4 + 28.0f * u6);
}

OscillatorStereoSample OscillatorMixer::processBus (OscillatorStereoSample bus, float drive, float output) const noexcept
{
    if (bus.left == 0.0f && bus.right == 0.0f)
        return {};

    if (bus.left == bus.right)
    {
        const auto v = saturate (bus.left * drive) * output;
        return {v, v};
    }

    return {saturate (bus.left * drive) * output, saturate (bus.right * drive) * output};
}

// Only the drive and output gains of the frame are used here; the oscillator and routing gains are
// for the caller to apply while it builds the buses.
std::pair<OscillatorStereoSample, OscillatorStereoSample> OscillatorMixer::processBusPair (
    OscillatorStereoSample busA, OscillatorStereoSample busB, const OscillatorMixerFrame& frame) const noexcept
{
    return {processBus (busA, frame.driveGain, frame.outputGain), processBus (busB, frame.driveGain, frame.outputGain)};
}
} // namespace marlume::synth

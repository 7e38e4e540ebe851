/*
 * Produces one sample of metallic noise per call by summing detuned pulse waves and shaping the
 * sum. The rate-dependent values are set first, and that step ends in the fixed-phase reset, so a
 * random start has to be requested after it. Each sample then runs through the pulses, high-pass,
 * band-pass mix, DC blocker and limiter, leaving phases and filter states for the next call.
 */
#include "synth/MetallicNoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::synth
{
namespace
{
// ln 2 / 1200: one cent as a frequency ratio, to first order.
constexpr double ratioPerCent = 0.0005776226504666211;

std::uint32_t nextLcg (std::uint32_t x) noexcept
{
    return x * 1664525u + 1013904223u;
}

/** The polyBLEP residual of a rising unit step at phase 0, for a phase t in
    [0, 1) advancing by dt per sample. */
float stepCorrection (float t, float dt) noexcept
{
    // Just after the edge the residual climbs from -1 to 0, and just before it from 0 to 1. With
    // dt 0.01, t 0.005 gives -0.25 and t 0.995 gives 0.25.
    if (t < dt)
    {
        const auto u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        const auto u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }

    return 0.0f;
}
} // namespace

void MetallicNoiseGenerator::prepare (double rate) noexcept
{
    // The negated comparison also catches NaN.
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 44100.0;

    sampleRate = std::clamp (rate, 44100.0, 192000.0);

    for (int i = 0; i < numPulses; ++i)
    {
        pulses[(size_t)i].increment = NoiseExpansionConfig::metallicFrequenciesHz[(size_t)i] / sampleRate;
        pulses[(size_t)i].driftIncrement = NoiseExpansionConfig::metallicDriftRatesHz[(size_t)i] / sampleRate;
    }

    {
        // Butterworth high-pass at 320 Hz.
        const auto w = 2010.6192982974676 / sampleRate;
        // Alpha is sin(w) / 2Q; a Butterworth Q of 1/sqrt 2 makes the divisor sqrt 2.
        const auto alpha = std::sin (w) / std::numbers::sqrt2;
        const auto cosW = std::cos (w);
        highPass.setCoefficients ((1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0,
                                  1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
    }

    {
        // Band-pass at 2,850 Hz, Q 0.72 (constant 0 dB peak gain).
        const auto w = 17907.07812546182 / sampleRate;
        const auto alpha = std::sin (w) / 1.44;
        const auto cosW = std::cos (w);
        bandPass.setCoefficients (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
    }

    dcCoefficient = static_cast<float> (std::exp (-2.0 * std::numbers::pi * 12.0 / sampleRate));
    reset();
}

void MetallicNoiseGenerator::resetFilters() noexcept
{
    highPass.reset();
    bandPass.reset();
    dcPreviousInput = dcPreviousOutput = 0.0f;
}

void MetallicNoiseGenerator::reset() noexcept
{
    resetFilters();

    // Drift phases spread over the triangle so that the pulses never drift together.
    for (int i = 0; i < numPulses; ++i)
    {
        pulses[(size_t)i].phase = 0.0;
        // Gives 1/12, 3/12 up to 11/12 for six pulses; the divisor must follow the pulse count to
        // keep phases below 1.
        pulses[(size_t)i].driftPhase = (2.0 * i + 1.0) / 12.0;
    }
}

void MetallicNoiseGenerator::resetWithRandomPhases (std::uint32_t generatorState) noexcept
{
    resetFilters();

    // The same state gives the same phases. A state equal to the constant XORs to 0 and takes the
    // fixed seed instead.
    const auto x = generatorState ^ 0x9E3779B9u;
    auto r = x == 0 ? 0x02DF20ACu : nextLcg (x);

    for (auto& pulse : pulses)
    {
        // The top 24 bits scaled by 2^-24 stay below 1; an LCG's low bits repeat with short
        // periods.
        pulse.phase = static_cast<double> (r >> 8) * 0x1p-24;
        r = nextLcg (r);
        pulse.driftPhase = static_cast<double> (r >> 8) * 0x1p-24;
        r = nextLcg (r);
    }
}

float MetallicNoiseGenerator::processSample() noexcept
{
    float sum = 0.0f;

    for (int i = 0; i < numPulses; ++i)
    {
        auto& p = pulses[(size_t)i];
        const auto width = std::clamp (NoiseExpansionConfig::metallicPulseWidths[(size_t)i], 0.05f, 0.95f);
        // Triangle from -1 at phase 0 to 1 at phase 0.5 and back.
        const auto drift = 1.0 - 4.0 * std::abs (p.driftPhase - 0.5);
        const auto inc = (1.0 + NoiseExpansionConfig::metallicDriftDepthCents[(size_t)i] * drift * ratioPerCent) * p.increment;
        // The floor avoids dividing by zero in stepCorrection, and the ceiling below 0.5 keeps its
        // two edge regions apart.
        const auto dt = std::clamp (static_cast<float> (inc), 0.0000001f, 0.45f);
        const auto t = static_cast<float> (p.phase);

        // Shifts the falling edge to phase 0: t 0.1 with width 0.25 becomes 0.85.
        auto fallingPhase = t - width;
        if (fallingPhase < 0.0f)
            fallingPhase += 1.0f;

        const auto pulse = t < width ? 1.0f : -1.0f;
        sum += (pulse + stepCorrection (t, dt) - stepCorrection (fallingPhase, dt)) * NoiseExpansionConfig::metallicOscillatorWeights[(size_t)i];

        p.phase += inc;
        // One subtraction is enough while the increment stays below one cycle.
        if (p.phase >= 1.0)
            p.phase -= 1.0;

        p.driftPhase += p.driftIncrement;
        if (p.driftPhase >= 1.0)
            p.driftPhase -= 1.0;
    }

    const auto h = highPass.processSample (sum);
    const auto b = bandPass.processSample (h);
    const auto m = 0.52f * h + 0.85f * b;
    // A constant input cancels in the difference, so the output decays to 0.
    const auto out = dcCoefficient * dcPreviousOutput + (m - dcPreviousInput);
    dcPreviousInput = m;
    dcPreviousOutput = out;

    const auto z = 0.48f * out;
    // The curve reaches 0.92 at z of about 1.153; beyond that the clamp holds it.
    return std::clamp (z / (1.0f + 0.22f * std::abs (z)), -outputLimit, outputLimit);
}
} // namespace marlume::synth

/*
 * Gives the delay a tape sound, one stereo sample per call. processWrite sends the signal through
 * a magnetic hysteresis model, processRead through head filters, and advanceReadModulationSamples
 * produces the wandering of the read position. The two audio stages keep separate fields in the
 * same per-channel state. prepare must come first, as it sets the rate-dependent coefficients, and
 * ends in the reset that starts all of it.
 */
#include "fx/effects/stereo_delay/TapeDelayCharacter.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/shared/SplitMix64.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;

float cleanState (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

// Jiles-Atherton constants: saturation, shape, coupling, pinning, reversibility.
constexpr double saturationMs = 350000.0;
constexpr double shapeA = 22000.0;
constexpr double couplingAlpha = 0.0016;
constexpr double pinningK = 27000.0;
constexpr double reversibilityC = 0.17;
} // namespace

void TapeDelayCharacter::prepare (double rate, std::uint64_t seedToUse) noexcept
{
    sampleRate = rate;
    seed = seedToUse != 0 ? seedToUse : 0x4D41524C554D45ull; // "MARLUME"
    // The cap keeps the corner below half the rate: 19404 Hz at 44.1 kHz, while from about 55 kHz
    // upwards the fixed frequency applies.
    headLowPassCoefficient = (float)(1.0 - std::exp (-twoPi * std::min (0.44 * rate, 24255.21332720485) / rate));
    headBumpCoefficient = (float)(1.0 - std::exp (-twoPi * 72.0 / rate));
    // A new drift target every 4 ms, 176 samples at 44.1 kHz, and at least every sample.
    driftInterval = (int)std::lround (0.004 * rate);
    if (driftInterval < 2)
        driftInterval = 1;
    driftSmoothing = (float)(1.0 - std::exp (-1.0 / (0.08 * rate)));
    reset();
}

void TapeDelayCharacter::reset() noexcept
{
    channels = {};
    wowPhase = {initialPhase[0], initialPhase[1]};
    flutterPhase = {initialPhase[2], initialPhase[3]};
    drift = {};
    driftTarget = {};
    // Going back to the seed makes the drift repeat exactly after each reset.
    randomState = seed;
    driftCounter = 0;
}

std::array<float, 2> TapeDelayCharacter::processRead (const std::array<float, 2>& x) noexcept
{
    std::array<float, 2> out{};
    const auto a = headLowPassCoefficient;
    for (size_t c = 0; c < 2; ++c)
    {
        auto& s = channels[c];
        const auto in = cleanState (x[c]);
        s.headLowPass1 = cleanState (s.headLowPass1 + a * (in - s.headLowPass1));
        s.headLowPass2 = cleanState (s.headLowPass2 + a * (s.headLowPass1 - s.headLowPass2));
        const auto h = s.headLowPass2;
        s.headBump = cleanState (s.headBump + headBumpCoefficient * (h - s.headBump));
        // Adds 7.5% of the part below roughly 72 Hz, a gentle lift of the lows.
        const auto y = h + 0.075f * s.headBump;
        // Passes changes and lets a constant level decay to 0, so an offset from the hysteresis
        // doesn't stay in the signal.
        s.dcBlocked = cleanState (0.995f * s.dcBlocked + (y - s.previousBumped));
        s.previousBumped = y;
        out[c] = s.dcBlocked;
    }
    return out;
}

std::array<float, 2> TapeDelayCharacter::processWrite (const std::array<float, 2>& x) noexcept
{
    return {processHysteresis (channels[0], x[0]), processHysteresis (channels[1], x[1])};
}

float TapeDelayCharacter::processHysteresis (ChannelState& state, float x) noexcept
{
    const auto input = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
    const auto h1 = 165000.0 * input;
    const auto h0 = std::isfinite (state.fieldH) ? state.fieldH : 0.0;
    // The field moves from the last sample's value to the new one in four equal steps, with the
    // slope taken at the start of each. An unchanged input gives a step of 0 and leaves m alone.
    const auto step = (h1 - h0) / 4.0;
    const auto direction = step >= 0.0 ? 1.0 : -1.0;
    auto m = std::isfinite (state.magnetisation) ? state.magnetisation : 0.0;

    for (int i = 0; i < 4; ++i)
    {
        const auto h = h0 + step * i;
        auto z = (h + couplingAlpha * m) / shapeA;

        double langevin, slope; // L(z) and L'(z)
        // Near 0, coth z and 1 / z are both huge and their difference loses its digits, so the
        // series z / 3 takes over.
        if (std::abs (z) < 1.0e-4)
        {
            langevin = z / 3.0;
            slope = 1.0 / 3.0;
        }
        else
        {
            // coth z and 1 / sinh² z from one exponential: with e = exp(2z) - 1,
            // coth z = (e + 2) / e and 1 / sinh² z = 4 (e + 1) / e².
            z = std::clamp (z, -20.0, 20.0);
            const auto e = std::expm1 (2.0 * z);
            langevin = (e + 2.0) / e - 1.0 / z;
            slope = 1.0 / (z * z) - 4.0 * (e + 1.0) / (e * e);
        }

        const auto dMan = saturationMs * slope / shapeA;
        const auto gap = saturationMs * langevin - m; // Man - M
        const auto reversible = reversibilityC * dMan / std::max (0.05, 1.0 - couplingAlpha * dMan);

        auto d = direction * (1.0 - reversibilityC) * pinningK - couplingAlpha * gap;
        // Keeps the divisor at least 250 away from 0, with its sign, so the quotient below stays
        // bounded.
        if (std::abs (d) < 250.0)
            d = d < 0.0 ? -250.0 : 250.0;
        // Counts only while the magnetisation lags in the direction the field is moving; otherwise
        // just the reversible part acts.
        const auto irreversible = direction * gap >= 0.0 ? (1.0 - reversibilityC) * gap / d : 0.0;

        const auto dMdH = std::clamp (reversible + irreversible, -12.0, 12.0);
        m += dMdH * step;
        if (!std::isfinite (m))
            m = 0.0;
        m = std::clamp (m, -saturationMs, saturationMs);
    }

    state.fieldH = h1;
    state.magnetisation = m;
    // Full saturation gives ±2.05.
    const auto out = (float)(2.05 * m / saturationMs);
    return cleanState (out);
}

std::array<double, 2> TapeDelayCharacter::advanceReadModulationSamples() noexcept
{
    if (++driftCounter >= driftInterval)
    {
        driftCounter = 0;
        // Two successive draws, one per channel, so left and right drift independently; the state
        // then moves past both.
        const auto left = SplitMix64::mix (randomState + SplitMix64::increment);
        const auto right = SplitMix64::mix (randomState + 2 * SplitMix64::increment);
        randomState += 2 * SplitMix64::increment;
        // Maps the unit draw to ±0.012 ms: 0.75 gives +0.006.
        driftTarget[0] = (float)((2.0 * SplitMix64::toUnit (left) - 1.0) * 0.012);
        driftTarget[1] = (float)((2.0 * SplitMix64::toUnit (right) - 1.0) * 0.012);
    }

    for (size_t c = 0; c < 2; ++c)
        dsp::OnePoleSmoother::approach (drift[c], driftTarget[c], driftSmoothing);

    const auto a = wowPhase[0], b = wowPhase[1], c = flutterPhase[0], d = flutterPhase[1];
    const auto leftMs = 0.14 * (std::sin (a) + 0.31 * std::sin (b)) + 0.022 * (std::sin (c) + 0.23 * std::sin (d)) + drift[0];
    // The same oscillators with small phase offsets, so the right channel wobbles almost, but not
    // quite, with the left.
    const auto rightMs = 0.14 * (std::sin (a + 0.11) + 0.31 * std::sin (b - 0.11)) + 0.022 * (std::sin (c + 0.055) + 0.23 * std::sin (d - 0.11)) + drift[1];

    const auto advance = [this] (double& phase, double hz)
    {
        phase += twoPi * hz / sampleRate;
        if (phase >= twoPi)
            phase -= twoPi;
    };
    advance (wowPhase[0], 0.37);
    advance (wowPhase[1], 0.73);
    advance (flutterPhase[0], 5.1);
    advance (flutterPhase[1], 7.3);

    // From milliseconds to samples: 0.14 ms is about 6.2 samples at 44.1 kHz. The result can be
    // negative.
    const auto scale = 0.001 * sampleRate;
    return {leftMs * scale, rightMs * scale};
}
} // namespace marlume::fx

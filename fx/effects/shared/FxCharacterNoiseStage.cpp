/*
 * Adds gated, coloured pseudo-random noise to a stereo pair, with the reference pair deciding when
 * it is heard. prepare derives the coefficients and the seed, and reset returns to the same
 * starting state without recomputing them. For each sample, processWetSample follows the reference
 * level, moves a gate from it, then draws, filters and scales the noise. The random state, filters
 * and gate carry over between calls, so samples must arrive in order.
 */
#include "fx/effects/shared/FxCharacterNoiseStage.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/shared/SplitMix64.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// The top 53 bits fill a double's mantissa exactly, giving a range of -1 to 1: z = 2^63 becomes
// 0.5, then 0.
float unitFromDraw (std::uint64_t z) noexcept
{
    return (float)(2.0 * (double)(z >> 11) * 0x1.0p-53 - 1.0);
}

float cleanSample (double x) noexcept
{
    return dsp::SampleSanitiser::clamped ((float)x, FxCharacterNoiseStage::limit);
}
} // namespace

// An unknown type has level 0, so its gain is 0 and no noise is added.
float FxCharacterNoiseStage::levelOf (std::int32_t type) noexcept
{
    switch (type)
    {
        case 0:
            return 0.0008f;
        case 1:
            return 0.0018f;
        case 2:
            return 0.0012f;
        case 3:
            return 0.0010f;
        default:
            return 0.0f;
    }
}

void FxCharacterNoiseStage::prepare (double rate, std::uint64_t slotSeed, std::uint64_t salt, std::int32_t type,
                                     double amountSeconds, double releaseSeconds, double lowPassHz) noexcept
{
    sampleRate = std::isfinite (rate) ? std::clamp (rate, 8000.0, 384000.0) : 48000.0;
    seed = slotSeed ^ salt;
    // Equal slotSeed and salt cancel to 0 in the xor.
    if (seed == 0)
        seed = zeroSeedReplacement;
    rngState = seed;
    noiseType = type;

    const auto sr = sampleRate;
    amountCoefficient = (float)(1.0 - std::exp (-1.0 / (amountSeconds * sr)));
    // One-pole step for a 3 ms time constant: at 48 kHz that is 144 samples, so about 0.0069 of
    // the remaining distance per sample.
    attackCoefficient = (float)(1.0 - std::exp (-1.0 / (0.003 * sr)));
    releaseCoefficient = (float)(1.0 - std::exp (-1.0 / (releaseSeconds * sr)));
    lowPassCoefficient = (float)(1.0 - std::exp (-twoPi * std::min (0.45 * sr, lowPassHz) / sr));
    humIncrement = twoPi * 60.0 / sr;
    humPhase = 0.37;
    // Starts at the target, so the first samples have no ramp.
    amountCurrent = amountTarget;
    lowPassLeft = lowPassRight = previousWhiteLeft = previousWhiteRight = differenceLeft = differenceRight = 0.0f;
    envelope = gate = 0.0f;
}

void FxCharacterNoiseStage::reset() noexcept
{
    rngState = seed;
    amountCurrent = amountTarget;
    envelope = gate = 0.0f;
    lowPassLeft = lowPassRight = previousWhiteLeft = previousWhiteRight = differenceLeft = differenceRight = 0.0f;
    humPhase = 0.37;
}

void FxCharacterNoiseStage::processWetSample (float& left, float& right, float referenceLeft, float referenceRight, bool active) noexcept
{
    // Mode 0 leaves the samples untouched and closes the gate, so noise fades in from silence when
    // the mode changes.
    if (mode == 0)
    {
        amountCurrent = amountTarget;
        envelope = gate = 0.0f;
        return;
    }

    dsp::OnePoleSmoother::approach (amountCurrent, amountTarget, amountCoefficient);

    const auto magnitude = [] (float x)
    { return std::isfinite (x) ? std::min (std::abs (x), 32.0f) : 0.0f; };
    // The louder channel drives both sides; a non-finite reference counts as silence.
    const auto r = std::max (magnitude (referenceLeft), magnitude (referenceRight));

    envelope += (r - envelope) * (r > envelope ? attackCoefficient : releaseCoefficient);
    envelope = std::isfinite (envelope) ? std::clamp (envelope, 0.0f, 8.0f) : 0.0f;

    auto target = 1.0f;
    // Mode 2 while active holds the gate's target open whatever the reference does.
    if (!(mode == 2 && active))
    {
        // Smoothstep between envelopes 0.00025 and 0.025: 0.012625 gives w = 0.5 and target 0.5.
        const auto w = std::clamp ((envelope - 0.00025f) / 0.02475f, 0.0f, 1.0f);
        target = w * w * (3.0f - 2.0f * w);
    }

    dsp::OnePoleSmoother::approach (gate, target, target > gate ? attackCoefficient : releaseCoefficient);
    gate = std::isfinite (gate) ? std::clamp (gate, 0.0f, 1.0f) : 0.0f;
    // While the gate is shut, the random state, filters and hum phase stand still.
    if (gate <= 1.0e-7f)
        return;

    const auto uCommon = unitFromDraw (SplitMix64::mix (rngState + SplitMix64::increment));
    const auto uLeft = unitFromDraw (SplitMix64::mix (rngState + 2 * SplitMix64::increment));
    const auto uRight = unitFromDraw (SplitMix64::mix (rngState + 3 * SplitMix64::increment));
    // Advances past all three draws, so the next sample reuses none.
    rngState += 3 * SplitMix64::increment;

    const auto colour = [this] (float white, float& lowPass, float& previousWhite, float& difference)
    {
        lowPass += (white - lowPass) * lowPassCoefficient;
        difference = 0.92f * difference + (white - previousWhite);
        difference = std::isfinite (difference) ? std::clamp (difference, -32.0f, 32.0f) : 0.0f;
        previousWhite = white;
        switch (noiseType)
        {
            case 0:
                return 0.56f * white + 0.44f * lowPass;
            case 1:
                return 0.18f * white + 0.82f * lowPass;
            case 2:
                return 0.42f * white + 0.58f * lowPass;
            case 3:
                return 0.72f * difference + 0.28f * lowPass;
            default:
                return white;
        }
    };

    // The shared tenth correlates the sides slightly; the weights sum to 1, keeping the input
    // within ±1.
    const auto noiseLeft = colour (0.9f * uLeft + 0.1f * uCommon, lowPassLeft, previousWhiteLeft, differenceLeft);
    const auto noiseRight = colour (0.9f * uRight + 0.1f * uCommon, lowPassRight, previousWhiteRight, differenceRight);

    const auto hum = noiseType == 2 ? 0.12 * std::sin (humPhase) : 0.0;
    humPhase += humIncrement;
    if (humPhase >= twoPi)
        humPhase -= twoPi;

    // Amount 0 still leaves 35% of the type's level: type 0 then peaks at a gain of 0.00028.
    const auto gain = (0.35f + 0.65f * amountCurrent) * levelOf (noiseType) * gate;
    left = cleanSample ((double)left + ((double)noiseLeft + hum) * (double)gain);
    right = cleanSample ((double)right + ((double)noiseRight + hum) * (double)gain);
}
} // namespace marlume::fx

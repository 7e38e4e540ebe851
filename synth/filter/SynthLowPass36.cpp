/*
 * Tunes a six-pole ladder by the cutoff of the whole cascade and runs audio through it, in stereo
 * or for four filters at once. A control change is clamped and stored by update, then
 * applyChannelParameters finds the resonance's ratio and limit, converts the cutoff to a pole
 * cutoff and passes it to the ladder. Both results are remembered per channel so that matching
 * channels share the trigonometry. Those memos depend on the sample rate and the math cache, so a
 * change of either empties them.
 */
#include "synth/filter/SynthLowPass36.h"

#include "synth/filter/FilterCoreMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
constexpr float criticalFeedback = 2.3703704f; // 64/27

// Smoothstep of the feedback from 0.8046 (none) to 1/sqrt(3) (full).
double poleRatio (float resonance) noexcept
{
    const auto h = shapedLadderResonance (resonance);
    // The factor and the divisor cancel up to rounding, so f is h held to 0..1. At h = 0.5 the
    // smoothstep is 0.5 and the ratio becomes 0.8046 - 0.1136 = 0.691.
    const auto f = std::clamp (static_cast<double> (h * criticalFeedback) / 2.3703703703703702, 0.0, 1.0);
    return (3.0 - 2.0 * f) * f * f * -0.22724973081037425 + 0.8046;
}
} // namespace

void SynthLowPass36::setMathCache (FilterMathCache* cache) noexcept
{
    mathCache = cache;
    poleLimits = {};
    poles = {};
    ladder.setMathCache (cache);
}

void SynthLowPass36::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    ladder.setSampleRate (sampleRate);
    // Neither memo has the rate in its key, though both hold results in Hz that depend on it. They
    // must be empty before reset applies the channels, or values for the old rate would be taken
    // over.
    poleLimits = {};
    poles = {};
    reset();
}

void SynthLowPass36::reset() noexcept
{
    ladder.reset();
    applyChannelParameters (0);
    applyChannelParameters (1);
}

void SynthLowPass36::update (int channel, float cutoffHz, float newResonance) noexcept
{
    const auto ceiling = sampleRate > 0.0 ? static_cast<float> (0.455 * sampleRate) : 20065.5f;
    auto cutoff = std::isfinite (cutoffHz) ? cutoffHz : 8.0f;
    cutoff = cutoff < 8.0f ? 8.0f : std::min (ceiling, cutoff);
    const auto r = clampUnit (newResonance);
    const auto c = static_cast<std::size_t> (channel > 0 ? 1 : 0);

    if (productCutoffHz[c] == cutoff && resonance[c] == r)
        return;

    productCutoffHz[c] = cutoff;
    resonance[c] = r;
    applyChannelParameters (channel);
}

void SynthLowPass36::applyChannelParameters (int channel) noexcept
{
    const auto c = static_cast<std::size_t> (channel > 0 ? 1 : 0);
    // The limit depends on the resonance alone: a moving cutoff reuses it, and
    // so does a channel that shares the other's resonance.
    auto& memo = poleLimits[c];
    const auto& other = poleLimits[1 - c];
    const auto bits = std::bit_cast<std::uint32_t> (resonance[c]);
    if (!(memo.valid && memo.resonanceBits == bits))
        memo = (other.valid && other.resonanceBits == bits) ? other : RememberedPoleLimit{bits, poleLimitFor (resonance[c], sampleRate, mathCache), true};
    const auto cutoffBits = std::bit_cast<std::uint32_t> (productCutoffHz[c]);
    const auto& otherPole = poles[1 - c];
    // The channel's own entry is not tested, since update already returns early on an unchanged
    // pair. Each entry carries its own key bits, so controls replaced through setControlState
    // cannot match a pole found for other values.
    const auto pole = otherPole.valid && otherPole.cutoffBits == cutoffBits && otherPole.resonanceBits == bits
                          ? otherPole.pole
                          : poleCutoffWithin (productCutoffHz[c], memo.limit, sampleRate, mathCache);
    poles[c] = {cutoffBits, bits, pole, true};
    ladder.update ((int)c, static_cast<float> (pole), shapedLadderResonance (resonance[c]) * criticalFeedback, 0.27f);
}

SynthLowPass36::PoleLimit SynthLowPass36::poleLimitFor (float resonance, double rate, FilterMathCache* cache) noexcept
{
    // tan (0.455 pi): the pole cutoff never goes above 0.455 × rate.
    const auto tMax = filterTangent (cache, 1.429424657383356);
    rate = sanitiseSampleRate (rate);
    const auto ratio = poleRatio (resonance);
    // Inverts the pole mapping at the highest pole. At 48 kHz the product may reach about 21.3 kHz
    // with ratio 0.8046, but only about 20.3 kHz with ratio 0.577.
    return {ratio, std::atan (tMax * ratio) * rate / pi};
}

double SynthLowPass36::poleCutoffWithin (double productCutoffHz, const PoleLimit& limit, double rate, FilterMathCache* cache) noexcept
{
    const auto product = std::isfinite (productCutoffHz) ? productCutoffHz : 8.0;
    rate = sanitiseSampleRate (rate);

    const auto angle = product < 8.0 ? 8.0 * pi / rate : std::min (limit.highestProduct, product) * pi / rate;
    const auto T = filterTangent (cache, angle);

    // Dividing the tangent, not the frequency, keeps the mapping exact near the top of the band.
    // At 48 kHz a product of 1000 Hz gives a pole near 1242 Hz at ratio 0.8046 and near 1727 Hz at
    // 1/sqrt(3).
    const auto pole = std::atan (T / limit.ratio) * rate / pi;
    return std::clamp (pole, 8.0, 0.455 * rate);
}

double SynthLowPass36::poleCutoffForProductCutoff (double productCutoffHz, float resonance, double rate,
                                                   FilterMathCache* cache) noexcept
{
    return poleCutoffWithin (productCutoffHz, poleLimitFor (resonance, rate, cache), rate, cache);
}

FilterStereoSample SynthLowPass36::processStereo (float left, float right) noexcept
{
    return ladder.processStereo (left, right);
}

// All four pointers must be non-null and name different filters: each lane steps its own copy of
// the state, so a filter listed twice would keep just the later lane's result.
void SynthLowPass36::processBatch (const std::array<SynthLowPass36*, 4>& filters,
                                   const std::array<float, 4>& inputs,
                                   std::array<float, 4>& outputs,
                                   int channel) noexcept
{
    VariablePoleTptLadder<6>::processBatch ({&filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder},
                                            inputs, outputs, channel);
}
} // namespace marlume::synth

/*
 * Runs the delay's signal through up to two coloured paths next to the clean one and mixes them by
 * gliding weights. advance comes first for each sample: it steps the weights and the amount,
 * passes the line lengths on and works out the read offsets; the read and write sides then use
 * those values. Each side cleans its input, runs the characters that are chosen or still fading,
 * blends them and hands clean and blended pairs to its own level matcher.
 */
#include "fx/effects/stereo_delay/DelayCharacterProcessor.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/stereo_delay/StereoDelayConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// At or below this weight a character that is not the chosen type is no longer run, and choosing
// it again resets it.
constexpr float weightFloor = 1.0e-5f;

std::array<float, 3> oneHot (int type) noexcept
{
    std::array<float, 3> w{};
    w[(size_t)(type >= 0 && type < 3 ? type : 0)] = 1.0f;
    return w;
}

void prepareMatcher (CharacterLevelMatcher& matcher, double rate) noexcept
{
    const auto r = std::clamp (rate, 8000.0, 768000.0);
    matcher.sampleRate = r;
    // Each coefficient covers about 63 % of a step in its time constant: 20 ms at 48 kHz is 960
    // samples, so about 0.00104 per sample.
    matcher.powerCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * r)));
    matcher.fallCoefficient = (float)(1.0 - std::exp (-1.0 / (0.003 * r)));
    matcher.riseCoefficient = (float)(1.0 - std::exp (-1.0 / (0.3 * r)));
    matcher.reset();
}
} // namespace

void DelayCharacterProcessor::prepare (double rate, std::uint64_t seed) noexcept
{
    // The real rate (up to the delay's maximum), so wow and flutter keep their speed and depth.
    const auto q = std::clamp (std::isfinite (rate) ? rate : 48000.0, 8000.0, StereoDelayConfig::maximumSampleRate);
    sampleRate = q;
    weightCoefficient = (float)(1.0 - std::exp (-1.0 / (0.05 * q)));
    amountCoefficient = (float)(1.0 - std::exp (-1.0 / (0.025 * q)));
    bbd.prepare (q);
    tape.prepare (q, seed);
    prepareMatcher (writeMatcher, q);
    prepareMatcher (readMatcher, q);
    prepared = true;
    // Weights and amount jump to their targets, so a type or amount set before prepare applies
    // without a fade.
    blendWeights = oneHot (type);
    amount = amountTarget;
    modulationOffsetSamples = {};
}

void DelayCharacterProcessor::reset() noexcept
{
    bbd.reset();
    tape.reset();
    writeMatcher.reset();
    readMatcher.reset();
    blendWeights = oneHot (type);
    amount = amountTarget;
    modulationOffsetSamples = {};
}

void DelayCharacterProcessor::setType (int newType) noexcept
{
    newType = (newType >= 0 && newType < 3) ? newType : 0;
    // Only a faded-out character is reset. One chosen again in mid-fade is still being heard, and
    // clearing its filters then would make a jump in the output.
    if (newType != type && blendWeights[(size_t)newType] <= weightFloor)
    {
        if (newType == 1)
            bbd.reset();
        else if (newType == 2)
            tape.reset();
    }
    type = newType;
    if (!prepared)
        blendWeights = oneHot (type);
}

void DelayCharacterProcessor::setAmountTarget (float target) noexcept
{
    amountTarget = std::isfinite (target) ? std::clamp (target, 0.0f, 1.0f) : 1.0f;
    if (!prepared)
        amount = amountTarget;
}

void DelayCharacterProcessor::advance (const std::array<double, 2>& lengthSamples) noexcept
{
    // isPureClean compares the weights with exactly 1 and 0, so this shortcut is taken only once
    // all the glides have landed.
    if (isPureClean() && amount == amountTarget)
    {
        modulationOffsetSamples = {};
        return;
    }

    // Each glide lands within the weight floor of its target.
    const auto approach = [] (float& value, float target, float coefficient)
    { dsp::OnePoleSmoother::approach (value, target, coefficient, {weightFloor}); };
    approach (blendWeights[2], type == 2 ? 1.0f : 0.0f, weightCoefficient);
    approach (amount, amountTarget, amountCoefficient);
    approach (blendWeights[0], type == 0 ? 1.0f : 0.0f, weightCoefficient);
    approach (blendWeights[1], type == 1 ? 1.0f : 0.0f, weightCoefficient);

    // A character that is fading out still gets the lengths, so its cutoff keeps following the
    // delay until it is silent.
    if (type == 1 || blendWeights[1] > weightFloor)
        bbd.setLengths (lengthSamples);

    std::array<double, 2> m{};
    if (type == 2 || blendWeights[2] > weightFloor)
        m = tape.advanceReadModulationSamples();

    // The offsets fade with the tape's audible share: a weight of 0.5 at an amount of 0.5 moves
    // the read positions by a quarter of the tape's own modulation.
    const auto scale = (double)blendWeights[2] * (double)amount;
    modulationOffsetSamples = {scale * m[0], scale * m[1]};
}

std::array<float, 2> DelayCharacterProcessor::blend (const std::array<float, 2>& x, const std::array<float, 2>& b, const std::array<float, 2>& t) const noexcept
{
    const auto c = blendWeights[0], k = blendWeights[1], p = blendWeights[2], a = amount;
    std::array<float, 2> y{};
    // The part of a coloured weight that the amount holds back goes to the clean signal, so the
    // factors add up to the sum of the weights. With weights 0.2, 0.8, 0 and an amount of 0.5,
    // clean gets 0.2 + 0.5 * 0.8 = 0.6 and the bucket-brigade 0.4.
    for (size_t ch = 0; ch < 2; ++ch)
        y[ch] = clean16 ((c + (1.0f - a) * (k + p)) * x[ch] + a * k * b[ch] + a * p * t[ch]);
    return y;
}

std::array<float, 2> DelayCharacterProcessor::processReadColoured (const std::array<float, 2>& input) noexcept
{
    const std::array<float, 2> x{clean16 (input[0]), clean16 (input[1])};
    // A character that is not run stands in as the clean input, so whatever tiny weight it has
    // left adds clean signal instead of a gap.
    std::array<float, 2> b = x;
    if (type == 1)
        b = bbd.processRead (x);
    else if (isPureClean())
    {
        const auto [l, r] = readMatcher.processUncoloured (x[0], x[1]);
        return {l, r};
    }
    else if (blendWeights[1] > weightFloor)
        b = bbd.processRead (x);

    const auto t = (type == 2 || blendWeights[2] > weightFloor) ? tape.processRead (x) : x;
    const auto y = blend (x, b, t);
    // The matcher takes the cleaned input as its reference, next to the blend made from that same
    // pair.
    const auto [l, r] = readMatcher.process (x[0], x[1], y[0], y[1]);
    return {l, r};
}

std::array<float, 2> DelayCharacterProcessor::processWriteColoured (const std::array<float, 2>& input) noexcept
{
    const std::array<float, 2> x{clean16 (input[0]), clean16 (input[1])};
    std::array<float, 2> b = x;
    // The chosen type runs from its first sample, even while its weight is still tiny, so its
    // envelopes and filters settle during the fade-in.
    if (type == 1)
        b = bbd.processWrite (x);
    else if (isPureClean())
    {
        const auto [l, r] = writeMatcher.processUncoloured (x[0], x[1]);
        return {l, r};
    }
    else if (blendWeights[1] > weightFloor)
        b = bbd.processWrite (x);

    const auto t = (type == 2 || blendWeights[2] > weightFloor) ? tape.processWrite (x) : x;
    const auto y = blend (x, b, t);
    const auto [l, r] = writeMatcher.process (x[0], x[1], y[0], y[1]);
    return {l, r};
}
} // namespace marlume::fx

/*
 * Turns the activity, repeats and shape settings into concrete numbers for one multi-delay
 * trigger. The constant table holds four Tap Grid rows followed by four Time Bend rows, and
 * `resolve` picks a row by its place in that order. It then bends the clamped settings with
 * exponents, uses the results to interpolate the ranges of the row, and copies the fixed fields
 * across. Nothing here is written after initialisation, so the outcome depends on the arguments
 * alone.
 */
#include "fx/effects/micro_grain/MultiDelayProfileTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
// clang-format off
const std::array<MultiDelayProfile, 8> MultiDelayProfileTable::profiles{{
    // name          alg var pat warp filt wgt  rateWeights (0.5, 1, 2, 4)      tapCount exp    sliceSpan exp    tapRepeatGain   exp    tapDecay        lengthFraction  warpAmount      timingJitter     panJitter       cutLo   cutHi     resonance       filterAmount    halfRateWeight  level
    {"Tap Grid A",   9, 0, 9,  0, 0, 0, {0.0f, 1.0f, 0.0f, 0.0f},     {4, 8},  0.92f, {1, 3},  1.0f,  {0.08f, 0.7f},  0.88f, {0.74f, 0.94f}, {0.58f, 1.12f}, {0.0f, 0.0f},   {0.0f, 0.0f},    {0.01f, 0.1f},  2400.0f, 18000.0f, {0.02f, 0.18f}, {0.06f, 0.34f}, {0.0f, 0.0f},  0.98f},
    {"Tap Grid B",   9, 1, 10, 0, 0, 0, {0.0f, 1.0f, 0.0f, 0.0f},     {4, 10}, 0.82f, {1, 5},  0.88f, {0.1f, 0.76f},  0.82f, {0.72f, 0.95f}, {0.5f, 1.08f},  {0.0f, 0.0f},   {0.0f, 0.002f},  {0.04f, 0.16f}, 1800.0f, 16800.0f, {0.04f, 0.24f}, {0.08f, 0.42f}, {0.0f, 0.0f},  0.92f},
    {"Tap Grid C",   9, 2, 11, 0, 0, 0, {0.0f, 1.0f, 0.0f, 0.0f},     {4, 12}, 0.72f, {2, 8},  0.76f, {0.08f, 0.8f},  0.76f, {0.7f, 0.96f},  {0.62f, 1.24f}, {0.0f, 0.0f},   {0.0f, 0.003f},  {0.08f, 0.22f}, 1100.0f, 15000.0f, {0.05f, 0.28f}, {0.12f, 0.52f}, {0.0f, 0.0f},  0.86f},
    {"Tap Grid D",   9, 3, 12, 0, 0, 0, {0.0f, 1.0f, 0.0f, 0.0f},     {6, 16}, 0.62f, {2, 12}, 0.68f, {0.1f, 0.84f},  0.7f,  {0.68f, 0.97f}, {0.46f, 1.18f}, {0.0f, 0.0f},   {0.0f, 0.004f},  {0.12f, 0.28f}, 700.0f,  14200.0f, {0.06f, 0.34f}, {0.16f, 0.6f},  {0.0f, 0.0f},  0.78f},
    {"Time Bend A",  10, 0, 9,  1, 1, 0, {0.0f, 1.0f, 0.0f, 0.0f},    {4, 9},  0.86f, {1, 5},  0.88f, {0.08f, 0.72f}, 0.86f, {0.72f, 0.95f}, {0.56f, 1.26f}, {0.08f, 0.78f}, {0.0f, 0.008f},  {0.05f, 0.18f}, 620.0f,  15000.0f, {0.04f, 0.34f}, {0.22f, 0.86f}, {0.0f, 0.0f},  0.9f},
    {"Time Bend B",  10, 1, 10, 2, 2, 0, {0.0f, 1.0f, 0.0f, 0.0f},    {4, 11}, 0.78f, {2, 7},  0.8f,  {0.1f, 0.77f},  0.8f,  {0.7f, 0.96f},  {0.48f, 1.12f}, {0.12f, 0.88f}, {0.002f, 0.014f}, {0.08f, 0.22f}, 280.0f,  9200.0f,  {0.3f, 0.76f},  {0.38f, 0.94f}, {0.0f, 0.0f},  0.82f},
    {"Time Bend C",  10, 2, 11, 3, 3, 1, {0.16f, 0.46f, 0.33f, 0.05f}, {4, 14}, 0.7f,  {3, 12}, 0.72f, {0.09f, 0.81f}, 0.74f, {0.68f, 0.96f}, {0.42f, 1.02f}, {0.18f, 0.94f}, {0.004f, 0.018f}, {0.12f, 0.26f}, 520.0f,  15400.0f, {0.08f, 0.4f},  {0.24f, 0.78f}, {0.0f, 0.0f},  0.76f},
    {"Time Bend D",  10, 3, 12, 4, 4, 2, {0.0f, 0.5f, 0.5f, 0.0f},    {6, 16}, 0.6f,  {4, 16}, 0.62f, {0.11f, 0.85f}, 0.68f, {0.66f, 0.97f}, {0.36f, 0.96f}, {0.24f, 1.0f},  {0.006f, 0.024f}, {0.16f, 0.32f}, 380.0f,  13200.0f, {0.1f, 0.46f},  {0.36f, 0.9f},  {0.08f, 0.88f}, 0.7f},
}};
// clang-format on

namespace
{
float clamp01 (float x) noexcept
{
    // The finite test has to come first, because `std::clamp` would hand a NaN straight back. Both
    // infinities give 0, so positive infinity does not become 1.
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

float lerp (MultiDelayProfile::Range r, float x) noexcept
{
    return r.low + (r.high - r.low) * x;
}

/** nearest (lerp (low, high, x)), halves away from zero, kept inside the pair. */
std::int64_t countLerp (MultiDelayProfile::CountRange r, float x) noexcept
{
    // The two bytes are promoted to int before the subtraction. The range {1, 3} at x = 0.25 gives
    // 1.5, which rounds to 2.
    const auto v = static_cast<std::int64_t> (std::round (static_cast<float> (r.low) + static_cast<float> (r.high - r.low) * x));
    return std::clamp<std::int64_t> (v, r.low, r.high);
}

/** clamp01 (x ^ exponent) in single precision. */
float curved (float x, float exponent) noexcept
{
    // Exponents below 1 lift the middle of a control while 0 and 1 stay put: 0.5 with exponent
    // 0.72 becomes about 0.61.
    return clamp01 (std::pow (x, exponent));
}

// Scales the weights to a sum of 1. Negative and non-finite entries count as 0, and a set with
// nothing left falls back to playback rate 1 alone.
std::array<float, 4> normalisedWeights (std::array<float, 4> w) noexcept
{
    float sum = 0.0f;
    for (auto& v : w)
    {
        if (!std::isfinite (v) || v < 0.0f)
            v = 0.0f;
        sum += v;
    }
    // An infinite sum is refused too, since dividing by it would turn the finite weights into
    // zeros.
    if (!(sum > 0.0f) || !std::isfinite (sum))
        return {0.0f, 1.0f, 0.0f, 0.0f};
    for (auto& v : w)
        v /= sum;
    return w;
}
} // namespace

MultiDelayResolvedProfile MultiDelayProfileTable::resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept
{
    // An out-of-range variation must become 0 before it is added to the row offset, or the index
    // would leave the table.
    const auto v = static_cast<std::size_t> (variation) <= 3 ? static_cast<std::size_t> (variation) : 0;
    const auto& p = profiles[(algorithm == MicroGrainAlgorithm::timeBend ? 4 : 0) + v];
    const auto a = clamp01 (activity);
    const auto b = clamp01 (repeats);
    const auto c = clamp01 (shape);

    MultiDelayResolvedProfile r;
    // Points into the static table, so the result owns nothing and may outlive the call.
    r.profile = &p;
    r.name = p.name;
    r.patternIndex = p.patternIndex;
    r.warpMode = p.warpMode;
    r.filterKind = p.filterKind;
    r.weightMode = p.weightMode;

    const auto& w = p.rateWeights;
    switch (p.weightMode)
    {
        case 1:
        {
            // Blends from rate 1 alone at activity 0 to the full weights of the row at activity 1.
            // For Time Bend C a spread of 0.5 gives {0.08, 0.73, 0.165, 0.025}.
            const auto spread = std::pow (a, 0.72f);
            r.rateWeights = normalisedWeights ({spread * w[0], 1.0f - spread + spread * w[1], spread * w[2], spread * w[3]});
            break;
        }
        case 2:
        {
            // Splits the taps between rates 0.5 and 1 only. With the range {0.08, 0.88} the
            // half-rate share grows from 8 % at activity 0 to 88 % at activity 1.
            const auto half = lerp (p.halfRateWeight, curved (a, 0.78f));
            r.rateWeights = normalisedWeights ({half, 1.0f - half, 0.0f, 0.0f});
            break;
        }
        default:
            r.rateWeights = normalisedWeights (w);
            break;
    }

    // For Tap Grid A at activity 0.5 the curve gives about 0.53, so 4 + 4 × 0.53 rounds to 6 taps.
    r.tapCount = countLerp (p.tapCount, curved (a, p.tapCountExponent));
    r.sliceSpan = countLerp (p.sliceSpan, curved (a, p.sliceSpanExponent));
    r.tapRepeatGain = lerp (p.tapRepeatGain, curved (b, p.tapRepeatGainExponent));
    r.tapDecay = lerp (p.tapDecay, curved (b, 0.72f));
    r.lengthFraction = lerp (p.lengthFraction, curved (b, 0.82f));
    r.warpAmount = lerp (p.warpAmount, curved (c, 0.86f));
    // The product keeps the jitter at its low end as long as either activity or shape is 0.
    r.timingJitter = lerp (p.timingJitter, clamp01 (a * c));
    r.panJitter = lerp (p.panJitter, curved (a, 0.7f));
    r.resonance = lerp (p.resonance, c);
    r.filterAmount = lerp (p.filterAmount, curved (c, 0.78f));
    r.cutoffLowHz = p.cutoffLowHz;
    r.cutoffHighHz = p.cutoffHighHz;
    r.level = p.level;
    return r;
}
} // namespace marlume::fx

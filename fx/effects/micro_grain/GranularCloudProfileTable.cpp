/*
 * Turns an algorithm, a variation and three control values into concrete grain settings, using
 * twelve fixed rows of ranges. The rows stand in blocks of four, one block for each algorithm from
 * 3 to 5, so a row is found by arithmetic and its place in the table matters. A call first forces
 * its inputs into range, then interpolates inside the chosen row. It changes no shared state, so
 * calls do not affect one another.
 */
#include "fx/effects/micro_grain/GranularCloudProfileTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
// clang-format off
const std::array<GranularCloudProfile, 12> GranularCloudProfileTable::profiles{{
    //  name              alg var pos onset pitch  length ms         exp    overlap          count    span          slices  spread          jitter          pan             resonance       filterAmount    onsetJitter     rev    curveExp level  retrig win filt
    {"Cloud Veil A",      3, 0, 0, 0, 0, {80.0f, 300.0f},  1.15f, {0.68f, 0.85f}, {8, 48},  {2.5f, 10.0f}, {1, 1},  {0.28f, 0.95f}, {0.01f, 0.16f}, {0.2f, 0.82f},  {0.02f, 0.22f}, {0.1f, 0.32f},  {0.01f, 0.06f}, 0.0f,  1.0f,  0.92f, 18.0f, 0, 1},
    {"Cloud Veil B",      3, 1, 1, 1, 0, {20.0f, 120.0f},  1.3f,  {0.5f, 0.72f},  {12, 64}, {3.0f, 14.0f}, {1, 2},  {0.18f, 0.72f}, {0.18f, 0.72f}, {0.38f, 1.0f},  {0.02f, 0.28f}, {0.08f, 0.34f}, {0.08f, 0.28f}, 0.14f, 1.0f,  0.82f, 12.0f, 2, 1},
    {"Cloud Veil C",      3, 2, 0, 0, 1, {45.0f, 170.0f},  1.05f, {0.58f, 0.8f},  {10, 56}, {2.5f, 12.0f}, {1, 2},  {0.22f, 0.88f}, {0.05f, 0.3f},  {0.32f, 0.94f}, {0.02f, 0.25f}, {0.14f, 0.44f}, {0.02f, 0.1f},  0.02f, 0.92f, 0.78f, 14.0f, 1, 1},
    {"Cloud Veil D",      3, 3, 0, 0, 2, {70.0f, 220.0f},  1.1f,  {0.66f, 0.85f}, {8, 48},  {3.0f, 13.0f}, {1, 2},  {0.2f, 0.82f},  {0.04f, 0.26f}, {0.42f, 1.0f},  {0.01f, 0.2f},  {0.18f, 0.48f}, {0.02f, 0.09f}, 0.01f, 1.08f, 0.74f, 16.0f, 0, 1},
    {"Depth Stream A",    4, 0, 2, 2, 0, {90.0f, 260.0f},  1.0f,  {0.68f, 0.82f}, {6, 32},  {4.0f, 16.0f}, {1, 2},  {0.35f, 0.95f}, {0.01f, 0.12f}, {0.18f, 0.72f}, {0.08f, 0.36f}, {0.18f, 0.48f}, {0.01f, 0.05f}, 0.0f,  1.0f,  0.86f, 26.0f, 3, 2},
    {"Depth Stream B",    4, 1, 2, 2, 3, {110.0f, 280.0f}, 1.0f,  {0.7f, 0.84f},  {6, 36},  {5.0f, 18.0f}, {1, 3},  {0.32f, 0.92f}, {0.02f, 0.16f}, {0.26f, 0.82f}, {0.22f, 0.58f}, {0.34f, 0.68f}, {0.01f, 0.06f}, 0.0f,  1.04f, 0.74f, 28.0f, 0, 2},
    {"Depth Stream C",    4, 2, 2, 1, 0, {55.0f, 180.0f},  0.92f, {0.56f, 0.76f}, {10, 48}, {5.0f, 20.0f}, {1, 4},  {0.28f, 0.86f}, {0.08f, 0.34f}, {0.36f, 1.0f},  {0.46f, 0.92f}, {0.62f, 0.9f},  {0.05f, 0.16f}, 0.04f, 0.86f, 0.66f, 20.0f, 2, 2},
    {"Depth Stream D",    4, 3, 3, 2, 0, {60.0f, 240.0f},  0.8f,  {0.62f, 0.82f}, {8, 40},  {4.0f, 18.0f}, {1, 3},  {0.18f, 0.98f}, {0.02f, 0.2f},  {0.24f, 0.88f}, {0.24f, 0.72f}, {0.44f, 0.78f}, {0.01f, 0.08f}, 0.0f,  1.18f, 0.72f, 16.0f, 1, 2},
    {"Onset Cascade A",   5, 0, 4, 3, 0, {35.0f, 140.0f},  1.0f,  {0.28f, 0.52f}, {3, 18},  {2.0f, 10.0f}, {1, 1},  {0.05f, 0.3f},  {0.0f, 0.06f},  {0.1f, 0.52f},  {0.0f, 0.18f},  {0.06f, 0.22f}, {0.0f, 0.02f},  0.0f,  1.0f,  0.96f, 32.0f, 3, 1},
    {"Onset Cascade B",   5, 1, 5, 4, 0, {20.0f, 95.0f},   1.15f, {0.42f, 0.7f},  {6, 32},  {2.0f, 12.0f}, {1, 1},  {0.08f, 0.42f}, {0.08f, 0.34f}, {0.28f, 0.88f}, {0.02f, 0.28f}, {0.1f, 0.38f},  {0.04f, 0.15f}, 0.04f, 0.82f, 0.84f, 20.0f, 2, 1},
    {"Onset Cascade C",   5, 2, 6, 5, 0, {35.0f, 130.0f},  1.0f,  {0.3f, 0.58f},  {6, 28},  {3.0f, 14.0f}, {3, 12}, {0.06f, 0.38f}, {0.01f, 0.12f}, {0.22f, 0.82f}, {0.0f, 0.24f},  {0.08f, 0.34f}, {0.01f, 0.05f}, 0.0f,  0.62f, 0.88f, 14.0f, 0, 1},
    {"Onset Cascade D",   5, 3, 7, 6, 4, {28.0f, 110.0f},  0.92f, {0.34f, 0.62f}, {8, 32},  {3.0f, 16.0f}, {4, 16}, {0.08f, 0.46f}, {0.02f, 0.18f}, {0.3f, 0.94f},  {0.02f, 0.3f},  {0.12f, 0.42f}, {0.02f, 0.08f}, 0.0f,  1.48f, 0.78f, 12.0f, 1, 1},
}};
// clang-format on

namespace
{
// NaN and both infinities give 0, so positive infinity lands at the bottom of a range, not the
// top. The finite test is needed because std::clamp would hand a NaN back unchanged.
float clamp01 (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

// Expects x already in 0..1 and does not limit it. For {80, 300}, x = 0.25 gives 80 + 220 * 0.25 =
// 135.
float lerp (GranularCloudProfile::Range r, float x) noexcept
{
    return r.low + (r.high - r.low) * x;
}

// Rounds to the nearest whole count, with halves going up: {1, 2} at 0.5 gives 1.5 and so 2, while
// {8, 48} at 0.5 gives 28.
std::int64_t countLerp (GranularCloudProfile::CountRange r, float x) noexcept
{
    const auto v = static_cast<std::int64_t> (std::round (static_cast<float> (r.low) + static_cast<float> (r.high - r.low) * x));
    return std::clamp<std::int64_t> (v, r.low, r.high);
}
} // namespace

GranularCloudResolvedProfile GranularCloudProfileTable::resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept
{
    auto a = static_cast<std::size_t> (algorithm);
    if (a < 3 || a > 5)
        a = 3;
    auto v = static_cast<std::size_t> (variation);
    if (v > 3)
        v = 0;
    // Algorithm 5 with variation 2 gives (5 - 3) * 4 + 2 = 10, the row "Onset Cascade C". The
    // algorithm and variation columns are not consulted, so moving a row changes what is selected
    // even if its columns stay right.
    const auto& p = profiles[(a - 3) * 4 + v];
    activity = clamp01 (activity);
    repeats = clamp01 (repeats);
    shape = clamp01 (shape);

    GranularCloudResolvedProfile r;
    // Points into the static table, so the result owns nothing and the pointer stays good after
    // the call.
    r.profile = &p;
    r.name = p.name;
    r.positionMode = p.positionMode;
    r.onsetCurve = p.onsetCurve;
    r.pitchMode = p.pitchMode;
    // An exponent above 1 favours short grains, one below 1 long grains. With {20, 120} and 1.3,
    // shape 0.5 becomes about 0.406 and gives about 60.6 ms. The floor of 0.05 keeps the exponent
    // positive, since an exponent of 0 would turn shape 0 into the longest grain.
    r.grainLengthMs = lerp (p.grainLengthMs, clamp01 (std::pow (shape, std::max (p.lengthShapeExponent, 0.05f))));
    r.overlap = lerp (p.overlap, activity);
    r.grainCount = countLerp (p.grainCount, activity);
    r.cloudSpanGrains = lerp (p.cloudSpanGrains, repeats);
    r.sliceSpan = countLerp (p.sliceSpan, activity);
    r.positionSpread = lerp (p.positionSpread, activity);
    r.positionJitter = lerp (p.positionJitter, activity);
    r.panSpread = lerp (p.panSpread, activity);
    r.resonance = lerp (p.resonance, activity);
    r.filterAmount = lerp (p.filterAmount, shape);
    r.onsetJitter = lerp (p.onsetJitter, activity);
    // Scales from zero instead of between two ends, so activity 0 rules out reversal: 0.14 at
    // activity 0.5 gives 0.07.
    r.reverseChance = activity * p.reverseChance;
    r.onsetCurveExponent = p.onsetCurveExponent;
    r.level = p.level;
    r.retriggerIntervalMs = p.retriggerIntervalMs;
    r.windowShape = p.windowShape;
    r.filterMode = p.filterMode;
    return r;
}
} // namespace marlume::fx

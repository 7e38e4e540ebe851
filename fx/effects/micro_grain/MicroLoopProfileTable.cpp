/*
 * Turns a table row of ranges and three user amounts into the concrete numbers a trigger needs.
 * Each range is interpolated along its own curve, then rounded or clamped to the limits of its
 * field, so callers get bounded values even from unusual rows. It keeps no state, and the result
 * points into the shared table instead of copying the row.
 */
#include "fx/effects/micro_grain/MicroLoopProfileTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
// The order must stay algorithm × 4 + variation, as `resolve` indexes it that way: algorithm 1
// with variation 2 gives entry 6, "Slice Chain C".
const std::array<const char*, 12> MicroLoopProfileTable::names{
    "Layer Weave A",
    "Layer Weave B",
    "Layer Weave C",
    "Layer Weave D",
    "Slice Chain A",
    "Slice Chain B",
    "Slice Chain C",
    "Slice Chain D",
    "Rate Glide A",
    "Rate Glide B",
    "Rate Glide C",
    "Rate Glide D",
};

namespace
{
float clamp01 (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

float curved (const MicroGrainProfileRange& r, float setting) noexcept
{
    // The exponent floor keeps setting 0 at `low`, since an exponent of 0 would give 1 and jump to
    // `high`. For a range of 2 to 6 with curve 2, setting 0.5 gives 2 + 4 × 0.25 = 3.
    const auto p = std::pow (setting, std::max (r.curve, 0.05f));
    return r.low + (r.high - r.low) * p;
}

std::int64_t count (float value, std::int64_t highest) noexcept
{
    // Checked before the cast, because converting a non-finite float to an integer is undefined.
    if (!std::isfinite (value))
        return 1;
    return std::clamp<std::int64_t> (static_cast<std::int64_t> (std::round (value)), 1, highest);
}

float clampedOr (float v, float lo, float hi) noexcept
{
    return std::isfinite (v) ? std::clamp (v, lo, hi) : lo;
}
} // namespace

MicroLoopResolvedProfile MicroLoopProfileTable::resolve (MicroGrainAlgorithm algorithm, MicroGrainVariation variation, float activity, float repeats, float shape) noexcept
{
    auto a = static_cast<std::uint8_t> (algorithm);
    if (a > 2)
        a = 0;
    auto v = static_cast<std::uint8_t> (variation);
    if (v > 3)
        v = 0;
    const auto& row = microGrainVariationProfile (a, v);
    activity = clamp01 (activity);
    repeats = clamp01 (repeats);
    shape = clamp01 (shape);

    MicroLoopResolvedProfile r;
    r.name = names[static_cast<std::size_t> (a * 4 + v)];
    r.profile = &row;
    r.voiceCount = count (curved (row.voiceCount, activity), a == 2 ? 8 : 10);
    r.sliceSpan = count (curved (row.sliceSpan, activity), 16);
    // The cap of 16 is applied before narrowing, so the 8-bit value loses nothing.
    r.cycleCount = static_cast<std::uint8_t> (count (curved (row.cycleCount, repeats), 16));
    r.attackShare = clampedOr (curved (row.attackShare, shape), 0.0f, 0.48f);
    r.releaseShare = clampedOr (curved (row.releaseShare, 1.0f - shape), 0.01f, 0.98f);
    r.spread = clampedOr (curved (row.spread, activity), 0.0f, 1.0f);
    r.toneDepth = clampedOr (curved (row.toneDepth, activity), 0.0f, 1.0f);
    r.level = clampedOr (row.level, 0.25f, 1.25f);
    return r;
}
} // namespace marlume::fx

/*
 * Turns glitch settings into a resolved profile: algorithm and variation pick one of twelve
 * constant rows, then activity, repeats and shape blend or scale values from that row. Modes,
 * ratio weights, the filter range and the reverse and crush scales pass through unchanged. Nothing
 * is kept between calls, so equal settings give equal profiles and changed settings need a new
 * `resolve`.
 */
#include "fx/effects/micro_grain/GlitchVariationProfileTable.h"

#include <algorithm>

namespace marlume::fx
{
namespace
{
constexpr float lerp (float low, float high, float t) noexcept
{
    // `t` is not limited here: a value outside 0..1 runs past `low` or `high`, so the amounts must
    // arrive already clamped.
    return low + (high - low) * t;
}
} // namespace

// clang-format off
const std::array<GlitchVariationProfile, 12> GlitchVariationProfileTable::profiles{ {
    // name             alg var  reorder pick aux sweep  ratio weights 0.5 / 1 / 2 / 4    overlap        drop   repeat shorten attack          release        gate ms      filter amount  filter Hz           reverse crush
    {"Block Shift A",    6, 0,   0, 0, 0, 0,  {0.0f,  1.0f,  0.0f,  0.0f},   0.02f, 0.12f,  0.0f,  0.0f,  0.02f,  0.006f, 0.014f,  0.06f, 0.14f,  2.5f, 14.0f,  0.0f,  0.0f,   900.0f, 18000.0f,  0.25f, 0.0f},
    {"Block Shift B",    6, 1,   1, 1, 2, 1,  {0.08f, 0.58f, 0.31f, 0.03f},  0.1f,  0.3f,   0.05f, 0.32f, 0.18f,  0.008f, 0.022f,  0.1f,  0.24f,  4.0f, 28.0f,  0.12f, 0.44f, 1200.0f, 15000.0f,  0.7f,  0.0f},
    {"Block Shift C",    6, 2,   2, 2, 1, 2,  {0.34f, 0.52f, 0.14f, 0.0f},   0.18f, 0.42f,  0.16f, 0.12f, 0.34f,  0.012f, 0.032f,  0.16f, 0.34f,  6.0f, 46.0f,  0.24f, 0.72f,  420.0f, 11000.0f,  1.15f, 0.2f},
    {"Block Shift D",    6, 3,   3, 3, 3, 3,  {0.22f, 0.34f, 0.31f, 0.13f},  0.24f, 0.56f,  0.32f, 0.48f, 0.52f,  0.004f, 0.024f,  0.22f, 0.48f,  2.0f, 70.0f,  0.32f, 0.88f,  260.0f, 14500.0f,  1.35f, 1.0f},
    {"Signal Break A",   7, 0,   0, 0, 0, 0,  {0.0f,  1.0f,  0.0f,  0.0f},   0.06f, 0.16f,  0.0f,  0.08f, 0.04f,  0.004f, 0.012f,  0.08f, 0.18f,  1.5f, 12.0f,  0.0f,  0.0f,   900.0f, 18000.0f,  0.0f,  0.0f},
    {"Signal Break B",   7, 1,   1, 1, 1, 1,  {0.26f, 0.64f, 0.1f,  0.0f},   0.12f, 0.28f,  0.06f, 0.18f, 0.18f,  0.01f,  0.026f,  0.16f, 0.32f,  4.0f, 36.0f,  0.14f, 0.5f,   700.0f, 12000.0f,  0.65f, 0.0f},
    {"Signal Break C",   7, 2,   2, 2, 2, 2,  {0.08f, 0.5f,  0.37f, 0.05f},  0.2f,  0.4f,   0.12f, 0.2f,  0.26f,  0.016f, 0.04f,   0.24f, 0.46f,  8.0f, 74.0f,  0.3f,  0.82f,  360.0f, 12500.0f,  1.1f,  0.18f},
    {"Signal Break D",   7, 3,   3, 3, 3, 3,  {0.22f, 0.34f, 0.31f, 0.13f},  0.26f, 0.54f,  0.28f, 0.42f, 0.46f,  0.006f, 0.03f,   0.3f,  0.62f,  2.5f, 120.0f, 0.38f, 0.92f,  220.0f, 15000.0f,  1.4f,  1.0f},
    {"Step Slice A",     8, 0,   0, 0, 0, 0,  {0.0f,  1.0f,  0.0f,  0.0f},   0.0f,  0.06f,  0.0f,  0.0f,  0.0f,   0.006f, 0.014f,  0.08f, 0.18f,  2.0f, 16.0f,  0.0f,  0.0f,   900.0f, 18000.0f,  0.0f,  0.0f},
    {"Step Slice B",     8, 1,   1, 1, 1, 1,  {0.3f,  0.58f, 0.12f, 0.0f},   0.02f, 0.12f,  0.0f,  0.08f, 0.1f,   0.01f,  0.024f,  0.12f, 0.26f,  3.0f, 30.0f,  0.12f, 0.46f,  620.0f, 13500.0f,  0.55f, 0.0f},
    {"Step Slice C",     8, 2,   2, 2, 2, 2,  {0.06f, 0.48f, 0.41f, 0.05f},  0.04f, 0.18f,  0.06f, 0.1f,  0.18f,  0.014f, 0.034f,  0.18f, 0.36f,  5.0f, 52.0f,  0.24f, 0.76f,  320.0f, 11800.0f,  0.95f, 0.12f},
    {"Step Slice D",     8, 3,   3, 3, 3, 3,  {0.2f,  0.34f, 0.32f, 0.14f},  0.08f, 0.28f,  0.18f, 0.24f, 0.34f,  0.006f, 0.026f,  0.24f, 0.52f,  2.0f, 88.0f,  0.34f, 0.9f,   220.0f, 15000.0f,  1.3f,  1.0f},
} };
// clang-format on

GlitchResolvedProfile GlitchVariationProfileTable::resolve (const GlitchReconstructionSettings& settings) noexcept
{
    // The two clamps keep the row index within 0..11 whatever the enumerations hold; an
    // out-of-range value lands on the nearest algorithm or variation.
    const auto algorithm = std::clamp<int> (static_cast<int> (settings.algorithm), 6, 8);
    const auto variation = std::clamp<int> (static_cast<int> (settings.variation), 0, 3);
    // Depends on the rows being grouped by algorithm, four variations each: Signal Break C (7, 2)
    // gives 2 + 4 × 1 = 6. Reordering the table breaks this lookup.
    const auto& row = profiles[static_cast<std::size_t> (variation + 4 * (algorithm - 6))];
    const auto a = settings.activity, r = settings.repeats, s = settings.shape;

    GlitchResolvedProfile p;
    // Points into the static table, so the pointer stays valid for the whole run and nobody frees
    // it.
    p.profile = &row;
    p.reorderMode = row.reorderMode;
    p.slicePickMode = row.slicePickMode;
    p.auxiliaryMode = row.auxiliaryMode;
    p.filterSweepMode = row.filterSweepMode;
    p.ratioWeights = row.ratioWeights;
    // Block Shift B at shape 0.5 gives 0.1 + 0.2 × 0.5 = 0.2.
    p.overlap = lerp (row.overlapLow, row.overlapHigh, s);
    // The three chances start from zero, so activity 0 switches drops, repeats and shortening off
    // in every row.
    p.dropChance = row.drop * a;
    p.repeatChance = row.repeat * a;
    p.shortenChance = row.shorten * a;
    p.attackFraction = lerp (row.attackLow, row.attackHigh, s);
    p.releaseFraction = lerp (row.releaseLow, row.releaseHigh, s);
    // The factor runs from 0.82 to 1.18 and is 1 at shape 0.5: the 4 ms of Signal Break B become
    // 3.28 to 4.72 ms.
    p.gateAttackMs = row.gateAttackMs * (0.82f + 0.36f * s);
    // The factor runs from 0.72 to 1.32, so the row's time is not the midpoint: 12 ms at repeats
    // 0.5 become 12 × 1.02 = 12.24 ms.
    p.gateReleaseMs = row.gateReleaseMs * (0.72f + 0.6f * r);
    p.filterAmount = lerp (row.filterAmountLow, row.filterAmountHigh, a);
    p.filterLowHz = row.filterLowHz;
    p.filterHighHz = row.filterHighHz;
    p.reverseScale = row.reverseScale;
    p.crushScale = row.crushScale;
    return p;
}
} // namespace marlume::fx

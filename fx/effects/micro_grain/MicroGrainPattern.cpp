/*
 * Holds the table of rhythmic patterns that microGrainPattern looks up by index. Each entry lists
 * its used steps alone, and row pads them to the fixed array and takes the step count from the
 * list. Entries stand in the order of their ids, so a new one placed in the middle would change
 * what the later indices select. Timing comes from positions and unit together: Alternating has
 * its last step at 1 and a unit of 0.5, so it repeats every (1 + 1) * 0.5 = 1 time step.
 */
#include "fx/effects/micro_grain/MicroGrainPattern.h"

#include <initializer_list>

namespace marlume::fx
{
namespace
{
/** A row from its used steps; the rest hold the unused step. */
constexpr MicroGrainPattern row (int id, const char* name, float unit, std::initializer_list<MicroGrainPatternStep> used)
{
    // The list must hold 1 to 16 steps with rising positions: the array has 16 places, and the
    // repeat length is taken from the last used step.
    MicroGrainPattern p{id, name, {}, static_cast<std::uint8_t> (used.size()), unit};
    // Fills all 16 places before the used steps overwrite the first ones; Alternating keeps 14 of
    // these. The position of -1 sets them apart from real steps, which start at 0 or later.
    p.steps.fill ({-1.0f, 1.0f, 1.0f, 0.0f});
    std::size_t i = 0;
    for (const auto& s : used)
        p.steps[i++] = s;
    return p;
}
} // namespace

// Steps as {position, gain, stepFactor, pan}.
// clang-format off
const std::array<MicroGrainPattern, microGrainPatternCount> microGrainPatterns{{
    row (0, "Steady", 1.0f, {
        {0.0f, 1.0f, 1.0f, 0.0f}
    }),
    row (1, "Alternating", 0.5f, {
        {0.0f, 1.0f, 1.0f, -0.45f}, {1.0f, 0.88f, 1.0f, 0.45f}
    }),
    row (2, "Ascending", 0.25f, {
        {0.0f, 1.0f, 1.0f, -0.55f}, {1.0f, 0.92f, 1.0f, -0.15f}, {2.0f, 0.84f, 1.0f, 0.2f},
        {3.0f, 0.76f, 1.0f, 0.55f}
    }),
    row (3, "Cascade", 0.25f, {
        {0.0f, 1.0f, 1.0f, -0.6f}, {1.0f, 0.9f, 1.0f, -0.25f}, {2.0f, 0.82f, 0.95f, 0.1f},
        {3.0f, 0.74f, 0.9f, 0.42f}, {4.0f, 0.66f, 0.82f, 0.65f}
    }),
    row (4, "Cloud", 0.125f, {
        {0.0f, 0.86f, 1.0f, -0.7f}, {0.35f, 0.82f, 0.94f, 0.52f}, {0.9f, 0.78f, 0.88f, -0.18f},
        {1.5f, 0.73f, 0.82f, 0.7f}, {2.25f, 0.68f, 0.76f, -0.48f}, {3.1f, 0.62f, 0.7f, 0.25f}
    }),
    row (5, "Tunnel", 0.5f, {
        {0.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.86f, 1.0f, 0.0f}, {2.0f, 0.74f, 1.0f, 0.0f},
        {3.0f, 0.63f, 1.0f, 0.0f}
    }),
    row (6, "Fractured", 0.125f, {
        {0.0f, 1.0f, 1.0f, -0.5f}, {1.0f, 0.8f, 0.9f, 0.55f}, {1.5f, 0.72f, 0.78f, -0.2f},
        {3.0f, 0.65f, 0.72f, 0.35f}, {5.0f, 0.58f, 0.64f, -0.65f}
    }),
    row (7, "Stutter", 0.125f, {
        {0.0f, 1.0f, 1.0f, 0.0f}, {1.0f, 0.92f, 1.0f, 0.0f}, {2.0f, 0.84f, 1.0f, 0.0f},
        {3.0f, 0.76f, 1.0f, 0.0f}, {4.0f, 0.68f, 1.0f, 0.0f}, {5.0f, 0.61f, 1.0f, 0.0f}
    }),
    row (8, "Sample Arp", 0.25f, {
        {0.0f, 1.0f, 1.0f, -0.55f}, {1.0f, 0.94f, 1.0f, 0.15f}, {2.0f, 0.88f, 1.0f, 0.55f},
        {3.0f, 0.82f, 0.92f, -0.15f}, {4.0f, 0.76f, 0.86f, 0.4f}, {5.0f, 0.7f, 0.8f, -0.45f}
    }),
    row (9, "Tap Linear", 1.0f, {
        {1.0f, 1.0f, 1.0f, 0.0f}, {2.0f, 0.86f, 1.0f, 0.0f}, {3.0f, 0.74f, 1.0f, 0.0f},
        {4.0f, 0.64f, 1.0f, 0.0f}
    }),
    row (10, "Tap Syncopated", 1.0f, {
        {1.0f, 1.0f, 1.0f, -0.45f}, {3.0f, 0.84f, 1.0f, 0.45f}, {4.0f, 0.72f, 0.94f, -0.2f},
        {7.0f, 0.6f, 0.86f, 0.25f}
    }),
    row (11, "Tap Sparse", 1.0f, {
        {2.0f, 1.0f, 1.0f, -0.6f}, {5.0f, 0.8f, 1.0f, 0.55f}, {8.0f, 0.65f, 0.9f, -0.15f},
        {12.0f, 0.52f, 0.8f, 0.2f}
    }),
    row (12, "Tap Interlocking", 1.0f, {
        {1.0f, 1.0f, 1.0f, -0.65f}, {2.0f, 0.91f, 1.0f, 0.55f}, {5.0f, 0.82f, 1.0f, -0.3f},
        {9.0f, 0.72f, 0.94f, 0.35f}, {14.0f, 0.62f, 0.86f, -0.48f}, {20.0f, 0.52f, 0.76f, 0.62f}
    }),
}};
// clang-format on
} // namespace marlume::fx

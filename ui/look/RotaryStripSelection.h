#pragma once

#include <cstdint>

namespace marlume::ui
{
/**
    Which knob strips the process-wide rotary look leaves out, chosen by an
    edition's shell before the look is first used (one bit per
    MarlumeRotaryLookAndFeel::Strip). Kept apart from the look so that a
    shell can choose without linking the look's drawing code.

    Message thread.
*/
struct RotaryStripSelection
{
    /** Returns false, changing nothing, once the look exists. */
    static bool omitBeforeFirstUse (std::uint32_t omittedStrips);

    /** For the look's construction: the chosen strips; later choices fail. */
    static std::uint32_t takeForFirstUse();
};
} // namespace marlume::ui

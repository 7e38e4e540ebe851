/*
 * Keeps one process-wide mask behind a one-way latch: the mask can be replaced until
 * takeForFirstUse reads it, and it is zero if nothing was chosen by then.
 */
#include "ui/look/RotaryStripSelection.h"

namespace marlume::ui
{
namespace
{
struct Selection
{
    std::uint32_t omittedStrips = 0;
    bool taken = false;
};

Selection& selection()
{
    static Selection state;
    return state;
}
} // namespace

bool RotaryStripSelection::omitBeforeFirstUse (std::uint32_t omittedStrips)
{
    auto& state = selection();
    if (state.taken)
        return false;
    state.omittedStrips = omittedStrips;
    return true;
}

std::uint32_t RotaryStripSelection::takeForFirstUse()
{
    auto& state = selection();
    state.taken = true;
    return state.omittedStrips;
}
} // namespace marlume::ui

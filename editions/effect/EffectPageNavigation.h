#pragma once

namespace marlume::product
{
/**
    The page rules of the effect edition's editor: it has only FX RACK (2) and
    MATRIX (3). The processor keeps the navigation int page x 2 + filter flag
    as the synthesiser edition does; the effect edition stores the page it
    actually shows, so any request other than 3 stores FX RACK.

    Plain functions, any thread.
*/
struct EffectPageNavigation
{
    static constexpr int fxRack = 2;
    static constexpr int matrix = 3;
    /** The last index of the modulation target table. */
    static constexpr int lastTarget = 1725;

    static constexpr int shownPage (int requested) noexcept { return requested == matrix ? matrix : fxRack; }

    /** What the processor stores for a request: the filter flag (any value
        above 0 counts as 1) plus twice the shown page. */
    static constexpr int stored (int filterFlag, int requested) noexcept
    {
        return (filterFlag > 0 ? 1 : 0) + 2 * shownPage (requested);
    }

    /** Route rows come unchecked from presets and states: only a target
        inside the table may be shown. */
    static constexpr bool isShowableTarget (int target) noexcept { return target >= 0 && target <= lastTarget; }
};
} // namespace marlume::product

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The four choice lists of the micro-grain card's menus: the algorithms
    (the effect's own table, in four families), the trigger sources, the
    time modes and the space modes. A stored value is rounded (ties to even)
    and clamped into the list, so an out-of-range value shows the first or
    the last name. Pure functions; the menus are built on the message
    thread.
*/
class MicroGrainChoices
{
public:
    enum class Kind
    {
        algorithm,
        triggerSource,
        timeMode,
        spaceMode
    };

    static int count (Kind) noexcept;
    static int highestIndex (Kind kind) noexcept { return count (kind) - 1; }

    /** The index a raw parameter value shows. */
    static int indexOf (Kind, float raw) noexcept;
    static juce::String name (Kind, int index);

    /** The index one step (-1 or +1) from a raw value, wrapping around. */
    static int step (Kind, float raw, int delta) noexcept;

    /** "Choose MICRO GRAIN algorithm", "Choose trigger source", ... */
    static juce::String buttonTooltip (Kind);
    /** "Algorithm: ", "Trigger source: ", ... (the name follows). */
    static juce::String namePrefix (Kind);

    /** The menu of a list: items id = index + 1, the current one ticked; the
        algorithms in their four family sections, the others under one
        header. */
    static juce::PopupMenu buildMenu (Kind, int currentIndex);
    /** 188 pixels for the algorithms, 124 for the others. */
    static int minimumMenuWidth (Kind kind) noexcept { return kind == Kind::algorithm ? 188 : 124; }
};
} // namespace marlume::ui

/*
 * Answers questions about four choice lists from the effect's specification table and keeps no
 * state of its own. List lengths come from the table through count, which the index conversion,
 * name lookup, stepping and menus all build on. The tooltips, prefixes and section headings are
 * written out here.
 */
#include "ui/fx/MicroGrainChoices.h"

#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"
#include "ui/fx/FxChoiceBinding.h"

namespace marlume::ui
{
namespace
{
const auto& specifications = fx::microGrainAlgorithmSpecifications;
} // namespace

int MicroGrainChoices::count (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::algorithm: return (int) specifications.algorithms.size();
        case Kind::triggerSource: return (int) specifications.triggerSourceLabels.size();
        case Kind::timeMode: return (int) specifications.timeModeLabels.size();
        case Kind::spaceMode: return (int) specifications.spaceModeLabels.size();
    }
    // Reached only by a value outside the enum; 1 gives a highest index of 0 and keeps the
    // remainder in step from dividing by zero.
    return 1;
}

int MicroGrainChoices::indexOf (Kind kind, float raw) noexcept
{
    return FxChoiceBinding::indexFor (raw, count (kind));
}

juce::String MicroGrainChoices::name (Kind kind, int index)
{
    // Clamped while still signed, because a negative index cast to size_t would become huge. An
    // index of -1 gives the first name.
    const auto i = (size_t) juce::jlimit (0, highestIndex (kind), index);
    switch (kind)
    {
        case Kind::algorithm: return specifications.algorithms[i].displayName;
        case Kind::triggerSource: return specifications.triggerSourceLabels[i];
        case Kind::timeMode: return specifications.timeModeLabels[i];
        case Kind::spaceMode: return specifications.spaceModeLabels[i];
    }
    return {};
}

int MicroGrainChoices::step (Kind kind, float raw, int delta) noexcept
{
    const auto n = count (kind);
    // The inner remainder brings a delta of any size within one lap, and adding n then makes it
    // positive. With n = 4 and index 0, a delta of -9 becomes -1 + 4 + 0 = 3.
    return (delta % n + n + indexOf (kind, raw)) % n;
}

juce::String MicroGrainChoices::buttonTooltip (Kind kind)
{
    switch (kind)
    {
        case Kind::algorithm: return "Choose MICRO GRAIN algorithm";
        case Kind::triggerSource: return "Choose trigger source";
        case Kind::timeMode: return "Choose time mode";
        case Kind::spaceMode: return "Choose space mode";
    }
    return {};
}

juce::String MicroGrainChoices::namePrefix (Kind kind)
{
    switch (kind)
    {
        case Kind::algorithm: return "Algorithm: ";
        case Kind::triggerSource: return "Trigger source: ";
        case Kind::timeMode: return "Time mode: ";
        case Kind::spaceMode: return "Space mode: ";
    }
    return {};
}

juce::PopupMenu MicroGrainChoices::buildMenu (Kind kind, int currentIndex)
{
    juce::PopupMenu menu;
    // Ids follow the table index and not the place within a section, so one id - 1 rule decodes
    // the answer of every menu.
    const auto addItems = [&] (int first, int last) {
        for (int i = first; i <= last; ++i)
            menu.addItem (i + 1, name (kind, i), true, i == currentIndex);
    };

    if (kind == Kind::algorithm)
    {
        static const char* const families[] { "MICRO LOOP", "GRANULAR", "GLITCH", "MULTI DELAY" };
        int first = 0;
        for (int family = 0; family < 4; ++family)
        {
            int last = first;
            // Extends the section while the next entry belongs to the same family. This relies on
            // the table being grouped in family order with at least one entry each, as the entry
            // at first is taken untested. Families 0, 0, 1 give a first section of 0 to 1, and the
            // next starts at 2.
            while (last + 1 < count (kind) && (int) specifications.algorithms[(size_t) last + 1].family == family)
                ++last;
            if (family > 0)
                menu.addSeparator();
            menu.addSectionHeader (families[family]);
            addItems (first, last);
            first = last + 1;
        }
        return menu;
    }

    menu.addSectionHeader (kind == Kind::triggerSource ? "TRIGGER SOURCE" : kind == Kind::timeMode ? "TIME MODE" : "SPACE MODE");
    addItems (0, highestIndex (kind));
    return menu;
}
} // namespace marlume::ui

#pragma once

#include "modulation/ModulationTypes.h"
#include "plugin/ModulationRouteOperations.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/KnobControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
class MacroControl;
class RateControlCore;

/**
    The editor's view of the rows of "mod_assignments": the routes a source
    or a target has, the source handles' destinations menu and the rebuild
    of every control's badges.

    A route counts as one of a source's or a target's destinations while its
    row is enabled and its amount is above 0.0001: bypassed rows and removed
    ones (amount 0) are free rows, neither listed nor drawn. The badge
    rebuild keeps one exception: a tiny amount on a coarse pitch knob whose
    route lands on whole semitones still moves the pitch, so it keeps its
    badge.

    Menus copy the routes they list; a choice names each row with the source
    and target it showed, so a row that holds another route by then is left
    alone. While a host save or restore holds the state the lists are empty
    and the rebuild leaves the badges shown. Message thread.
*/
class ModulationAssignments
{
public:
    using RowKey = product::ModulationRouteOperations::RowKey;
    using Badge = KnobControl::ModulationBadge;

    /** One listed route, in row order. */
    struct Info
    {
        int row = -1;
        int source = 0;      // 0..29
        int targetIndex = 0; // position in the target table, 0..1725
        modulation::TargetID target;
        float amount = 0.0f;
        int polarity = 0; // 1 bipolar, 0 unipolar
        bool enabled = true;

        RowKey key() const noexcept { return { row, source, targetIndex }; }
    };

    /** Item ids of the destinations menu. */
    enum MenuItem
    {
        noDestinationsItem = 1,
        midiLearnItem = 20000,
        clearMidiLearnItem = 20001,
        bypassAllItem = 90000,
        removeAllItem = 90001,
        bypassRowBase = 100000,
        removeRowBase = 200000,
        unipolarRowBase = 300000,
        bipolarRowBase = 400000
    };

    /** The controls whose badges a rebuild sets, as the editor keeps them. */
    struct BadgeControls
    {
        const std::vector<KnobControl*>& knobs;
        const std::vector<RateControlCore*>& rateControls;
        const std::vector<std::unique_ptr<MacroControl>>& macros;
    };

    /** routesChanged runs after an edit made here that the host's row
        operations do not cover (removing every destination). */
    ModulationAssignments (product::ModulationRouteOperations& routes, ControlHost& host, std::function<void()> routesChanged);

    /** The source's destinations (source clamped to 0..29). */
    std::vector<Info> getAssignmentsForSource (int source) const;
    /** The routes that modulate a target. */
    std::vector<Info> getAssignmentsForTarget (modulation::TargetID target) const;

    static juce::String getSourceDisplayName (int source);
    static juce::String getTargetDisplayName (int targetIndex);
    static juce::String getTargetDisplayName (modulation::TargetID target);
    /** 1 when the source's new routes are bipolar (the LFOs), else 0. */
    static int getSourceDefaultPolarityIndex (int source);
    /** The position of the target in the target table; 0 when it is not there. */
    static int getTargetChoiceIndex (modulation::TargetID target);

    /** The menu a source handle's right-click opens: one sub-menu per
        destination titled with the target and its depth, or "No
        destinations"; then the learn items of the handle's parameter when
        it has one. */
    juce::PopupMenu createSourceMenu (const std::vector<Info>& entries, const juce::String& midiParameterId) const;
    /** Carries out a choice of that menu on the routes it listed. */
    void handleSourceMenuResult (int result, const std::vector<Info>& shown, const juce::String& midiParameterId);

    /** Gives every knob and rate control the badges of its target and
        repaints the macro handles. False, changing nothing, while busy. */
    bool rebuildBadges (const BadgeControls& controls) const;

private:
    template <typename Keep>
    std::vector<Info> listRoutes (Keep&& keep) const;

    product::ModulationRouteOperations& routes;
    ControlHost& host;
    std::function<void()> routesChanged;
};
} // namespace marlume::ui

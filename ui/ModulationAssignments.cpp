/*
 * Turns the enabled modulation routes into what the editor shows and carries out the choices made
 * in a source's destinations menu. readEnabledRoutes() feeds two paths: listRoutes() filters the
 * routes into Info lists for the menus, and rebuildBadges() sorts them by target and hands each
 * control its badges. A menu choice comes back as one number, from which handleSourceMenuResult()
 * recovers the action and the row before passing the edit to the host. The same Info list must
 * serve for building a menu and for handling its result, since the row keys are taken from it.
 */
#include "ui/ModulationAssignments.h"

#include "modulation/ModulationMatrix.h"
#include "ui/controls/MacroControl.h"
#include "ui/sections/RateControlCore.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
using Outcome = product::ModulationRouteOperations::Outcome;

// Below this a stored amount is a removed route's leftover, not a route.
constexpr float negligibleAmount = 0.0001f;
// Below this a route moves its target by nothing the ear or a step can take.
constexpr float negligibleScaledAmount = 0.000001f;
// The row bases of the menu lie this far apart, so a row number below it can be added to a base
// without running into the ids of the next action.
constexpr int rowRange = 100000;

// Tells whether a menu result belongs to the block of ids that starts at base. For example 200005
// with base 200000 leaves 5 and is accepted, while with base 100000 it leaves 100005 and is
// refused.
bool inRowRange (int result, int base) noexcept
{
    return result - base >= 0 && result - base < rowRange;
}

int clampSource (int source) noexcept
{
    return juce::jlimit (0, modulation::numSources - 1, source);
}

int clampTarget (int target) noexcept
{
    return juce::jlimit (0, modulation::numTargets - 1, target);
}

// "master_coarse", "osc1_coarse" and "osc2_coarse": their routes may land on whole semitones.
bool isCoarsePitchTarget (int target) noexcept
{
    // These are positions in the target table, the form in which a route stores its target.
    return target == 1 || target == 5 || target == 8;
}
} // namespace

ModulationAssignments::ModulationAssignments (product::ModulationRouteOperations& routeOperations, ControlHost& owner,
                                              std::function<void()> onRoutesChanged)
    : routes (routeOperations), host (owner), routesChanged (std::move (onRoutesChanged))
{
}

// Shared filter behind both public lists: keep decides by source or target, while the amount test
// here applies to both. The amount is compared without its sign, so a route of -0.5 is listed. An
// unreadable state gives an empty list, which callers cannot tell from having no routes.
template <typename Keep>
std::vector<ModulationAssignments::Info> ModulationAssignments::listRoutes (Keep&& keep) const
{
    std::vector<Info> list;
    const auto enabled = routes.readEnabledRoutes();
    if (! enabled.has_value())
        return list;
    for (const auto& route : *enabled)
    {
        if (std::abs (route.amount) <= negligibleAmount || ! keep (route))
            continue;
        list.push_back ({ route.row, route.source, route.target, modulation::TargetID (route.target), route.amount,
                          route.polarity, true });
    }
    return list;
}

std::vector<ModulationAssignments::Info> ModulationAssignments::getAssignmentsForSource (int source) const
{
    const auto wanted = clampSource (source);
    return listRoutes ([wanted] (const auto& route) { return route.source == wanted; });
}

std::vector<ModulationAssignments::Info> ModulationAssignments::getAssignmentsForTarget (modulation::TargetID target) const
{
    // The id is turned into a table position because routes hold positions. An id missing from the
    // table becomes position 0, so the list is then that of the first target.
    const auto wanted = getTargetChoiceIndex (target);
    return listRoutes ([wanted] (const auto& route) { return route.target == wanted; });
}

juce::String ModulationAssignments::getSourceDisplayName (int source)
{
    return modulation::ModulationMatrix::getSources()[clampSource (source)].label;
}

juce::String ModulationAssignments::getTargetDisplayName (int targetIndex)
{
    return modulation::ModulationMatrix::getTargets()[clampTarget (targetIndex)].label;
}

juce::String ModulationAssignments::getTargetDisplayName (modulation::TargetID target)
{
    return getTargetDisplayName (getTargetChoiceIndex (target));
}

int ModulationAssignments::getSourceDefaultPolarityIndex (int source)
{
    return modulation::ModulationMatrix::getSources()[clampSource (source)].defaultPolarity > 0 ? 1 : 0;
}

int ModulationAssignments::getTargetChoiceIndex (modulation::TargetID target)
{
    const auto* table = modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < modulation::numTargets; ++i)
        if ((std::int32_t) table[i].id == target.value)
            return i;
    return 0;
}

juce::PopupMenu ModulationAssignments::createSourceMenu (const std::vector<Info>& entries,
                                                         const juce::String& midiParameterId) const
{
    juce::PopupMenu menu;
    if (entries.empty())
    {
        menu.addItem (noDestinationsItem, "No destinations", false);
    }
    else
    {
        for (const auto& entry : entries)
        {
            juce::PopupMenu destination;
            // Each id carries the action and the row in one number: bypassing row 5 is 100005,
            // removing it is 200005.
            destination.addItem (bypassRowBase + entry.row, "Bypass");
            destination.addItem (removeRowBase + entry.row, "Remove");
            destination.addSeparator();
            destination.addItem (unipolarRowBase + entry.row, "Unipolar", true, entry.polarity == 0);
            destination.addItem (bipolarRowBase + entry.row, "Bipolar", true, entry.polarity == 1);
            menu.addSubMenu (getTargetDisplayName (entry.targetIndex) + "  "
                                 + host.getModulationDepthText (entry.targetIndex, entry.polarity > 0, entry.amount),
                             destination);
        }
        menu.addSeparator();
        menu.addItem (bypassAllItem, "Bypass All Destinations");
        menu.addItem (removeAllItem, "Remove All Destinations");
    }
    if (midiParameterId.isNotEmpty())
    {
        menu.addSeparator();
        host.addMidiLearnMenuItems (menu, midiParameterId, midiLearnItem, clearMidiLearnItem);
    }
    return menu;
}

void ModulationAssignments::handleSourceMenuResult (int result, const std::vector<Info>& shown,
                                                    const juce::String& midiParameterId)
{
    // Rebuilds the key from the list the menu was made of, not from the present state, so the row
    // operation can compare the source and target shown with what the row holds now.
    const auto keyOf = [&shown] (int row) {
        for (const auto& entry : shown)
            if (entry.row == row)
                return entry.key();
        return RowKey { row, -1, -1 }; // not listed: matches no row
    };

    // The learn and bypass-all ids all lie below 100000, so they never fall in a row range. A
    // dismissed menu gives 0, which matches no branch and changes nothing.
    if (result == clearMidiLearnItem || result == midiLearnItem)
    {
        host.handleMidiLearnMenuResult (result, midiParameterId, midiLearnItem, clearMidiLearnItem);
    }
    else if (inRowRange (result, bypassRowBase))
    {
        host.setModulationAssignmentEnabledByRow (keyOf (result - bypassRowBase), false, true);
    }
    else if (inRowRange (result, removeRowBase))
    {
        host.clearModulationAssignmentByRow (keyOf (result - removeRowBase), true, true);
    }
    else if (inRowRange (result, unipolarRowBase))
    {
        host.setModulationAssignmentPolarityByRow (keyOf (result - unipolarRowBase), 0);
    }
    else if (inRowRange (result, bipolarRowBase))
    {
        host.setModulationAssignmentPolarityByRow (keyOf (result - bipolarRowBase), 1);
    }
    else if (result == bypassAllItem || result == removeAllItem)
    {
        std::vector<RowKey> keys;
        for (const auto& entry : shown)
            keys.push_back (entry.key());
        if (result == bypassAllItem)
        {
            host.bypassModulationAssignments (std::move (keys));
            return;
        }
        // The keys are captured by value because the edit may run again on a later frame, after
        // the menu's list has gone. Returning false asks for that retry; routesChanged runs just
        // once the removal was not refused as busy.
        host.runOrRetry ([this, keys] {
            if (routes.removeAll (keys) == Outcome::busy)
                return false;
            if (routesChanged != nullptr)
                routesChanged();
            return true;
        });
    }
}

bool ModulationAssignments::rebuildBadges (const BadgeControls& controls) const
{
    const auto enabled = routes.readEnabledRoutes();
    // Leaving before a control is touched keeps the old badges on screen. The editor takes the
    // false as a request to try again.
    if (! enabled.has_value())
        return false;

    // One list per target position, in row order.
    std::vector<std::vector<Badge>> byTarget ((size_t) modulation::numTargets);
    // The route is copied because its semitone flag may be cleared below for display; the stored
    // route keeps its own flag.
    for (auto route : *enabled)
    {
        if (route.amount == 0.0f)
            continue;
        const auto& descriptor = modulation::ModulationMatrix::getTargets()[route.target];
        const auto scaled = modulation::ModulationMatrix::scaleAssignmentAmount (route.amount, descriptor, route.polarity > 0);
        // A route too small to move its target steps nothing either.
        if (std::abs (scaled) <= negligibleScaledAmount)
            route.expression.semitoneStep = false;
        // Lets a tiny amount through on the coarse pitch targets. An amount of 0.00005 normally
        // fails the next test, but it keeps its badge when the route steps in semitones, its
        // target is coarse pitch and the scaled amount is above 0.000001.
        const auto stepRoute = route.expression.semitoneStep && isCoarsePitchTarget (route.target);
        if (std::abs (route.amount) <= negligibleAmount && ! stepRoute)
            continue;

        Badge badge;
        badge.row = route.row;
        badge.source = route.source;
        badge.amount = route.amount;
        badge.polarity = route.polarity;
        badge.route = ModulationRouteDisplay (route.expression, modulation::TargetID (route.target));
        badge.scaledAmount = scaled;
        byTarget[(size_t) route.target].push_back (std::move (badge));
    }

    const auto badgesOf = [&byTarget] (modulation::TargetID target) {
        // A target outside the table gets an empty list instead of an index out of bounds.
        // Controls whose target has no routes get an empty list too, which clears the badges of
        // routes removed since.
        return target.value >= 0 && target.value < modulation::numTargets ? byTarget[(size_t) target.value]
                                                                          : std::vector<Badge>();
    };
    // Knobs that currently select a sample are passed over, so this rebuild leaves their badges as
    // they were.
    for (auto* knob : controls.knobs)
        if (knob != nullptr && knob->isModulatable() && ! knob->isSampleSelected())
            knob->setModulationBadges (badgesOf (knob->getTarget()));
    for (auto* rate : controls.rateControls)
        if (rate != nullptr)
            rate->setModulationBadges (badgesOf (rate->getTarget()));
    for (const auto& macro : controls.macros)
        if (macro != nullptr)
            macro->repaintSourceHandle();
    return true;
}
} // namespace marlume::ui

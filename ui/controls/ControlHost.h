#pragma once

#include "modulation/CustomLfoShape.h"
#include "modulation/ModulationOffer.h"
#include "modulation/ModulationTypes.h"
#include "plugin/CompoundEditGate.h"
#include "plugin/ModulationRouteOperations.h"
#include "wavetable/authoring/Document.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::ui
{
/**
    What a parameter control asks of the window that holds it: the menus and
    route edits that act on the processor's state, and the sources' display
    values. The editor implements it; controls never see the editor itself.
    Route edits name their rows with the source and target they showed, so a
    row that holds another route by the time a menu answers is left alone.
    Message thread.
*/
class ControlHost
{
public:
    using RowKey = product::ModulationRouteOperations::RowKey;
    using Outcome = product::ModulationRouteOperations::Outcome;

    virtual ~ControlHost() = default;

    /** Shows a menu next to the component; the callback gets the chosen
        item's id, 0 when the menu is dismissed. The editor opens it inside
        its canvas, as it does its own menus; by default it opens as a window
        of its own. */
    virtual void showPopupMenu (juce::PopupMenu menu, juce::Component* target, std::function<void (int)> callback)
    {
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target), std::move (callback));
    }

    /** The MIDI-learn menu of a parameter, next to the component. */
    virtual void showMidiLearnMenu (const juce::String& parameterId, juce::Component* component) = 0;

    /** The destinations menu of a modulation source (0 to 29), with the
        MIDI-learn items of the control's parameter. */
    virtual void showSourceAssignmentsMenu (int source, juce::Component* component, const juce::String& parameterId) = 0;

    /** The XY pad's menu, next to the pad: the sub-menus "X Axis" and "Y Axis"
        with the learn and clear items of "xy_pad_x" and "xy_pad_y". */
    virtual void showXyPadMidiMenu (juce::Component* pad) = 0;

    /** Appends the learn and clear items of a parameter to a menu. */
    virtual void addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String& parameterId, int learnItemId,
                                        int clearItemId) const = 0;

    /** Learns or clears for the item chosen; false for any other item. */
    virtual bool handleMidiLearnMenuResult (int itemId, const juce::String& parameterId, int learnItemId, int clearItemId) = 0;

    /** The sources and targets this edition's editors offer; everything by default. */
    virtual modulation::ModulationOffer getModulationOffer() const { return {}; }

    /** Makes or revives the route source -> target ("Assign modulation"). */
    virtual void assignModulationFromDrag (int source, modulation::TargetID target) = 0;

    /** The connections editor of a knob's target. */
    virtual void showKnobConnections (modulation::TargetID target, juce::Component& anchor) = 0;

    /** A source's value as the engine last published it for display, 0..1. */
    virtual float getModulationSourceDisplayValue (int source) const = 0;

    /** A route's depth in its target's units, for menu titles. */
    virtual juce::String getModulationDepthText (int targetIndex, bool bipolar, float amount) const = 0;

    virtual void setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo) = 0;
    virtual void clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool ownUndo) = 0;
    virtual void setModulationAssignmentPolarityByRow (RowKey row, int polarity) = 0;

    /** Bypasses the rows given as one step "Bypass modulators". */
    virtual void bypassModulationAssignments (std::vector<RowKey> rows) = 0;

    /** Removes every enabled route of the target (of one source when
        `source` is not negative) as one step "Clear modulation". */
    virtual void clearModulationAssignment (modulation::TargetID target, int source) = 0;

    /** Whether the source has an enabled route with an amount above 0.0001. */
    virtual bool hasModulationDestinations (int source) const = 0;

    /** Opens a named undo transaction on the processor; false while the
        state is busy (nothing opened, the caller tries again). */
    virtual bool beginUndoTransaction (const juce::String& name) = 0;

    /** Writes a row's amount inside the caller's open transaction, while the
        row still holds the key's source and target (`skipped` otherwise,
        `busy` while a host save or restore holds the state). */
    virtual Outcome setModulationAssignmentAmountByRow (RowKey row, float amount) = 0;

    /** LFO 0..3's custom shape as stored (the default when missing or malformed). */
    virtual modulation::CustomLfoShape getCustomLfoShape (int lfo) const = 0;

    /** The user wavetable compiled for oscillator 0 or 1; null for none. */
    virtual std::shared_ptr<const wavetable::UserWavetable> getUserWavetable (int oscillator) const = 0;

    /** The stored name of macro 0..7 (empty when unset). */
    virtual juce::String getMacroName (int index) const = 0;

    /** Renames macro 0..7 as the undo step "Rename Macro n"; false while the
        state is busy (nothing written, the caller tries again). */
    virtual bool setMacroName (int index, const juce::String& name) = 0;

    /** Runs an edit now, or keeps it and tries it again every frame until it
        returns true (in order with the editor's other waiting edits). */
    virtual void runOrRetry (std::function<bool()> edit) = 0;

    /** Stores the shape of LFO 0..3 inside the caller's undo step and
        refreshes that LFO's wave knob; false (nothing written) while the
        state is busy or the shape is refused. */
    virtual bool setCustomLfoShape (int lfo, const modulation::CustomLfoShape& shape) = 0;

    /** Shows the custom LFO editor on LFO 0..3; nothing without one. */
    virtual void editCustomLfo (int lfo) = 0;

    /** What an oscillator wave knob's wavetable browser is built from: the
        oscillator's source, a copy of the user bank, and the knob's answers
        to each choice (which hold a weak reference to the knob). */
    struct WavetableBrowserRequest
    {
        int table = 0, discrete = 0, sample = 0;
        std::function<void (int)> onSelectEntry;
        std::vector<wavetable::authoring::Document> userTables;
        juce::String selectedUserId;
        std::function<void (const juce::String&)> onSelectUserTable;
        std::function<void()> onEdit;
        std::array<juce::String, 2> oscillatorUserIds;
        std::function<void (const juce::String&, const juce::String&)> onRemoveUserTable;
        bool showUserTab = false;
    };

    /** Shows the wavetable browser in a call-out box pointing at the anchor;
        nothing in a host without one. */
    virtual void showWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor)
    {
        juce::ignoreUnused (request, anchor);
    }

    /** The stored user wavetables, in bank order. */
    virtual std::vector<wavetable::authoring::Document> getUserWavetableDocuments() const { return {}; }

    /** Selects a stored table (empty: none) for oscillator 0 or 1 as one undo
        step; a sentence saying why it failed (the state busy, say). */
    virtual juce::Result selectUserWavetable (int oscillator, const juce::String& id)
    {
        juce::ignoreUnused (oscillator, id);
        return juce::Result::fail ("User wavetables are not available here.");
    }

    /** The state tree a later removal checks against (see below). */
    virtual juce::ValueTree getStateTree() const { return {}; }

    /** Removes an unused stored table as one undo step, while the state tree
        is still `expectedState`; fails, removing nothing, when a preset or a
        saved state replaced it meanwhile or the state is busy. */
    virtual juce::Result removeUserWavetable (const juce::ValueTree& expectedState, const juce::String& id)
    {
        juce::ignoreUnused (expectedState, id);
        return juce::Result::fail ("User wavetables are not available here.");
    }

    /** Opens the wavetable editor on oscillator 0 or 1. */
    virtual void showWavetableAuthoringEditor (int oscillator) { juce::ignoreUnused (oscillator); }

    /** The window's one confirmation panel: a question with a confirm text,
        answered later (true confirms), or with an empty confirm text a notice
        with a single "Done" button. */
    virtual void showConfirmation (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                                   std::function<void (bool)> onResult)
    {
        juce::ignoreUnused (title, message, confirmText, onResult);
    }

    /** A named undo step held open while it lives (see beginCompoundEdit). */
    class CompoundEditScope
    {
    public:
        CompoundEditScope() = default;
        explicit CompoundEditScope (product::CompoundEditGate::CompoundEdit edit) { held.emplace (std::move (edit)); }
        /** The scope of a host without an undo history: it holds nothing, and
            `stateFree` tells whether the state takes edits now. */
        explicit CompoundEditScope (bool stateFree) : free (stateFree) {}

        /** Whether the named step is open now. While a host save or restore
            holds the state it opens with the first gesture instead: parameter
            writes may go on, but a state-tree edit must wait (and try again).
            False inside another compound edit, whose step this one joins. */
        bool hasOpenedStep() const noexcept { return held.has_value() ? held->hasOpenedStep() : free; }

    private:
        std::optional<product::CompoundEditGate::CompoundEdit> held;
        bool free = true;
    };

    /** Opens the named undo step that every parameter gesture made while the
        result lives joins: one command or drag, one step. A host without an
        undo history opens nothing. */
    [[nodiscard]] virtual CompoundEditScope beginCompoundEdit (const juce::String& name)
    {
        juce::ignoreUnused (name);
        return {};
    }
};
} // namespace marlume::ui

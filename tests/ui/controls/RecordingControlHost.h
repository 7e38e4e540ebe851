/*
 * Stands in for the editor when controls are tested on their own. Calls from a control are stored
 * in public fields for the test to read, and answers come from other public fields that the test
 * fills beforehand. The busy flag makes several editing calls fail as if the editor could not take
 * them, and optional function hooks replace the fixed answers for undo steps and amount writes.
 * Edits that fail through runOrRetry are kept until the test calls retryEdits.
 */
#pragma once

#include "ui/controls/ControlHost.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::test
{
/** A control host that records what the controls ask of the editor. */
class RecordingControlHost : public ui::ControlHost
{
public:
    // One log for several row edits. The text in what names the edit and decides how value is
    // read: 1 or 0 for enable and clear, the polarity itself for polarity.
    struct RowCall
    {
        juce::String what;
        RowKey row;
        int value = 0;
    };

    std::vector<std::pair<int, int>> assigned; // source, target
    std::vector<RowCall> rowCalls;
    // The order is the reverse of assigned, following the arguments of the call that fills it.
    std::vector<std::pair<int, int>> clearedTargets; // target, source
    std::vector<std::vector<RowKey>> bypassed;
    std::vector<std::pair<juce::String, bool>> midiLearn; // id, learn (false: clear)
    int connectionsShown = 0;
    int midiMenusShown = 0;
    juce::StringArray midiMenuIds;
    std::vector<int> sourceMenus;
    int xyPadMenusShown = 0;
    // Indexed by source, 0 to 29. The test writes the values that the controls then read.
    std::array<float, 30> sourceValues {};

    void showMidiLearnMenu (const juce::String& id, juce::Component*) override
    {
        ++midiMenusShown;
        midiMenuIds.add (id);
    }
    void showSourceAssignmentsMenu (int source, juce::Component*, const juce::String&) override { sourceMenus.push_back (source); }
    void showXyPadMidiMenu (juce::Component*) override { ++xyPadMenusShown; }
    void addMidiLearnMenuItems (juce::PopupMenu& menu, const juce::String&, int learn, int clear) const override
    {
        menu.addItem (learn, "MIDI Learn");
        // The false adds the clear item greyed out.
        menu.addItem (clear, "Clear MIDI Learn", false);
    }
    bool handleMidiLearnMenuResult (int itemId, const juce::String& id, int learn, int clear) override
    {
        // Returning false for a foreign item id, without a record, lets the caller go on to handle
        // its own menu items.
        if (itemId != learn && itemId != clear)
            return false;
        midiLearn.emplace_back (id, itemId == learn);
        return true;
    }
    void assignModulationFromDrag (int source, modulation::TargetID target) override { assigned.emplace_back (source, target.value); }
    void showKnobConnections (modulation::TargetID, juce::Component&) override { ++connectionsShown; }
    float getModulationSourceDisplayValue (int source) const override
    {
        return source >= 0 && source < 30 ? sourceValues[(size_t) source] : 0.0f;
    }
    juce::String getModulationDepthText (int, bool, float amount) const override { return juce::String (amount, 2); }
    void setModulationAssignmentEnabledByRow (RowKey row, bool enabled, bool ownUndo) override
    {
        // An edit that opens its own undo step and one that joins a running step get different
        // names, so tests can tell them apart.
        rowCalls.push_back ({ ownUndo ? "enable" : "enable-in-step", row, enabled ? 1 : 0 });
    }
    void clearModulationAssignmentByRow (RowKey row, bool zeroAmount, bool) override
    {
        rowCalls.push_back ({ "clear", row, zeroAmount ? 1 : 0 });
    }
    void setModulationAssignmentPolarityByRow (RowKey row, int polarity) override { rowCalls.push_back ({ "polarity", row, polarity }); }
    void bypassModulationAssignments (std::vector<RowKey> rows) override { bypassed.push_back (std::move (rows)); }
    void clearModulationAssignment (modulation::TargetID target, int source) override { clearedTargets.emplace_back (target.value, source); }
    bool hasModulationDestinations (int source) const override { return source >= 0 && source < 30 && destinations[(size_t) source]; }
    juce::String getMacroName (int index) const override { return index >= 0 && index < 8 ? macroNames[(size_t) index] : juce::String(); }
    // The attempt is counted before the busy check, so refused calls count too. False means busy
    // and nothing else: an index outside 0 to 7 returns true and stores nothing. Trimming comes
    // before the cut to 24 characters, so leading blanks do not use up length.
    bool setMacroName (int index, const juce::String& name) override
    {
        ++renameAttempts;
        if (busy)
            return false;
        if (index >= 0 && index < 8)
            macroNames[(size_t) index] = name.trim().substring (0, 24);
        return true;
    }

    // Records the name even if the step is refused. Busy wins over the hook, which is not called
    // then.
    bool beginUndoTransaction (const juce::String& name) override
    {
        transactionAttempts.push_back (name);
        if (busy)
            return false;
        return openTransaction ? openTransaction (name) : true;
    }
    // The answers have a fixed order: the write is recorded, then busy refuses it, then
    // writeAmount decides if it is set, and only without that hook is rowHolds asked. With no hook
    // set the result is applied, though the amount is kept nowhere but in the record.
    Outcome setModulationAssignmentAmountByRow (RowKey row, float amount) override
    {
        amountWrites.push_back ({ row, amount });
        if (busy)
            return Outcome::busy;
        if (writeAmount)
            return writeAmount (row, amount);
        if (rowHolds && ! rowHolds (row))
            return Outcome::skipped;
        return Outcome::applied;
    }
    // Reading clamps the index to 0 to 3, while setCustomLfoShape refuses one outside that range.
    modulation::CustomLfoShape getCustomLfoShape (int lfo) const override { return customShapes[(size_t) juce::jlimit (0, 3, lfo)]; }
    std::shared_ptr<const wavetable::UserWavetable> getUserWavetable (int oscillator) const override
    {
        return oscillator == 0 || oscillator == 1 ? userTables[(size_t) oscillator] : nullptr;
    }

    struct AmountWrite
    {
        RowKey row;
        float amount = 0.0f;
    };
    std::vector<juce::String> transactionAttempts;
    std::vector<AmountWrite> amountWrites; // busy attempts included
    // Has no effect while writeAmount is set.
    std::function<bool (RowKey)> rowHolds;  // unset: every row holds its route
    std::function<bool (const juce::String&)> openTransaction; // set: the real processor's
    std::function<Outcome (RowKey, float)> writeAmount;         // set: the real route operations
    std::array<modulation::CustomLfoShape, 4> customShapes {};
    // Filled by the test. selectUserWavetable does not change it.
    std::array<std::shared_ptr<const wavetable::UserWavetable>, 2> userTables {};

    // Wavetable browser and its actions.
    struct Confirmation
    {
        juce::String title, message, confirmText;
        std::function<void (bool)> answer;
    };
    // The request and its anchor go into two lists at the same index. The anchors are plain
    // pointers that this class does not own, valid only while the component lives.
    void showWavetableBrowser (WavetableBrowserRequest request, juce::Component& anchor) override
    {
        browserRequests.push_back (std::move (request));
        browserAnchors.push_back (&anchor);
    }
    std::vector<wavetable::authoring::Document> getUserWavetableDocuments() const override { return userDocuments; }
    juce::Result selectUserWavetable (int oscillator, const juce::String& id) override
    {
        selections.emplace_back (oscillator, id);
        return selectAnswer;
    }
    juce::ValueTree getStateTree() const override { return stateTree; }
    juce::Result removeUserWavetable (const juce::ValueTree& expectedState, const juce::String& id) override
    {
        removals.push_back (id);
        // ValueTree comparison asks whether both handles refer to the same tree, not whether the
        // contents match. A test imitates a preset change by assigning a new tree to stateTree.
        // The id was recorded above, so removals also lists refused attempts.
        if (expectedState != stateTree)
            return juce::Result::fail ("The preset changed while confirmation was open. No table was removed.");
        return removeAnswer;
    }
    void showWavetableAuthoringEditor (int oscillator) override { authoringEditors.push_back (oscillator); }
    void showConfirmation (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                           std::function<void (bool)> onResult) override
    {
        confirmations.push_back ({ title, message, confirmText, std::move (onResult) });
    }
    std::vector<WavetableBrowserRequest> browserRequests;
    std::vector<juce::Component*> browserAnchors;
    std::vector<wavetable::authoring::Document> userDocuments;
    std::vector<std::pair<int, juce::String>> selections;
    juce::Result selectAnswer = juce::Result::ok(), removeAnswer = juce::Result::ok();
    juce::ValueTree stateTree { "STATE" };
    std::vector<juce::String> removals;
    std::vector<int> authoringEditors;
    std::vector<Confirmation> confirmations;
    // The name is kept even when busy makes the scope report failure.
    CompoundEditScope beginCompoundEdit (const juce::String& name) override
    {
        compoundEdits.add (name);
        return CompoundEditScope (! busy);
    }
    // Runs the edit at once and keeps it only if it returns false, so an edit that succeeds runs a
    // single time.
    void runOrRetry (std::function<bool()> edit) override
    {
        if (! edit())
            retries.push_back (std::move (edit));
    }
    /** Tries the kept edits once, as a frame does. */
    void retryEdits()
    {
        // The list is moved out first because runOrRetry appends to retries when an edit fails
        // again. Looping over the member itself would change it during the loop, and an edit that
        // keeps failing would be tried more than once.
        auto kept = std::move (retries);
        retries.clear();
        for (auto& edit : kept)
            runOrRetry (std::move (edit));
    }
    // Nothing is stored or counted on a refusal, so shapeWrites counts successful writes only.
    bool setCustomLfoShape (int lfo, const modulation::CustomLfoShape& shape) override
    {
        if (busy || lfo < 0 || lfo > 3)
            return false;
        lfoShapes[(size_t) lfo] = shape;
        ++shapeWrites;
        return true;
    }
    void editCustomLfo (int lfo) override { editedLfos.push_back (lfo); }

    juce::StringArray compoundEdits;
    std::vector<std::function<bool()>> retries;
    // An alias and not a copy: a shape stored by setCustomLfoShape is what getCustomLfoShape
    // returns next. It must stay declared after the array it refers to.
    std::array<modulation::CustomLfoShape, 4>& lfoShapes = customShapes; // the LFO panel's tests name them so
    int shapeWrites = 0;
    std::vector<int> editedLfos;

    std::array<bool, 30> destinations {};
    std::array<juce::String, 8> macroNames;
    // Makes renames, undo steps, amount writes, compound edits and LFO shape writes fail. The
    // other calls ignore it.
    bool busy = false;
    int renameAttempts = 0;
};
} // namespace marlume::test

/*
 * Tests applying an authoring proposal to the live processor as one undoable step. A proposal
 * pairs a baseline, captured from the live state, with an edited copy; Apply accepts it only while
 * the live state still matches that baseline. Two kinds are built here: a macro capture, which
 * adds a modulation route, and a variation, which is also saved as a new preset file. The tests
 * then follow undo and redo and provoke the refusals: stale, malformed, badly named, off-thread,
 * unwritable folder and busy state. After a refusal they check that no undo step was left behind
 * or lost.
 */
#include "modulation/AssignmentState.h"
#include "presets/UnprivilegedRun.h"
#include "presets/authoring/AuthoringRules.h"
#include "support/ProcessorFixture.h"
#include "support/ScopedPresetFolders.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace
{
namespace authoring = marlume::presets::authoring;
namespace rows = marlume::modulation::assignment_state;
using authoring::Proposal;

const juce::String busyText{"MARLUME is busy saving or restoring its state for the host. Nothing was changed; try again in a moment."};

class PresetAuthoringApply : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::ScopedPresetFolders folders;

    juce::AudioProcessorValueTreeState& parameters() { return processor->getValueTreeState(); }
    juce::UndoManager& undoManager() { return processor->getUndoManager(); }

    // Reads the live parameter in real units. The id must exist, as the lookup result is used
    // unchecked.
    float plain (const juce::String& id)
    {
        auto* parameter = parameters().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // Edits a state tree directly, with no undo manager, so preparing a proposal adds nothing to
    // the history under test. The value is in real units, not normalised.
    static void setPlain (juce::ValueTree& state, const juce::String& id, double value)
    {
        authoring::parameterNode (state, id).setProperty ("value", value, nullptr);
    }

    /** Macro 1 captures master_volume: base `base`, a new route of `amount`. */
    Proposal captureProposal (double base = 0.25, float amount = 0.5f)
    {
        Proposal proposal;
        // The baseline is taken at the time of the call. A live change between building a proposal
        // and applying it makes it stale.
        proposal.baseline = authoring::capture (parameters()).state;
        // A ValueTree is a handle to shared data, so without a deep copy the edits below would
        // change the baseline as well.
        proposal.proposed = proposal.baseline.createCopy();
        proposal.undoName = "Capture Macro 1 endpoints";
        proposal.parameterIds = {"master_volume"};
        proposal.macroNumber = 1;
        setPlain (proposal.proposed, "master_volume", base);
        auto matrix = rows::getOrCreateRoot (proposal.proposed, nullptr);
        // Asking for the row at index getNumChildren(), one past the last, appends a new one and
        // leaves existing routes alone.
        auto row = rows::ensureRow (matrix, matrix.getNumChildren(), nullptr);
        rows::setRowProperties (row, authoring::sourceIndexForMacro (1), authoring::targetForParameter ("master_volume"),
                                amount, 0, true, nullptr);
        return proposal;
    }

    Proposal variationProposal()
    {
        // Changes two parameters and adds no route. The values carry more digits than a display
        // would show, so the checks use a tolerance.
        Proposal proposal;
        proposal.baseline = authoring::capture (parameters()).state;
        proposal.proposed = proposal.baseline.createCopy();
        proposal.undoName = "Create preset variation";
        proposal.parameterIds = {"filter_cutoff", "env2_attack"};
        proposal.kind = Proposal::variationKind;
        setPlain (proposal.proposed, "filter_cutoff", 1234.5678);
        setPlain (proposal.proposed, "env2_attack", 0.123456789);
        return proposal;
    }

    // Compares whole trees, including routes and preset metadata, so it is a stricter test than
    // comparing parameter values.
    bool liveEquals (const juce::ValueTree& tree) { return authoring::capture (parameters()).state.isEquivalentTo (tree); }

    juce::StringArray history() { return undoManager().getUndoDescriptions(); }

    // Searches subfolders too, so the count holds wherever below the user folder a preset is
    // stored.
    int presetFileCount() { return folders.user().findChildFiles (juce::File::findFiles, true, "*.marlumepreset").size(); }
};

TEST_F (PresetAuthoringApply, ACaptureIsOneNamedUndoStepThatTheAudioThreadHears)
{
    const auto proposal = captureProposal();
    // Read before Apply, so the later comparison shows that Apply itself advanced the generation.
    const auto loads = processor->getStateLoadGeneration();

    const auto applied = processor->applyPresetAuthoringProposal (proposal, {});
    ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();

    EXPECT_NEAR (plain ("master_volume"), 0.25f, 1.0e-6f);
    EXPECT_EQ (history(), juce::StringArray ("Capture Macro 1 endpoints"));
    EXPECT_GT (processor->getStateLoadGeneration(), loads);

    {
        // Looks at the resolved routes the audio side works with, not the tree, so a route that
        // was stored but never published would fail. The braces end the hold on the block state
        // before the next call into the processor.
        const auto block = processor->acquireBlockState();
        ASSERT_NE (block.guard.get(), nullptr);
        const auto& routes = block.guard.get()->resolved;
        EXPECT_TRUE (std::any_of (routes.begin(), routes.end(), [] (const marlume::modulation::Assignment& route)
                                  { return !route.builtIn && route.enabled && route.source.value == authoring::sourceIndexForMacro (1) && route.target.value == authoring::targetForParameter ("master_volume"); }));
    }

    // The first Apply moved the live state away from the proposal's baseline, so the same proposal
    // can't be applied twice.
    EXPECT_EQ (processor->applyPresetAuthoringProposal (proposal, {}).getErrorMessage(),
               "Preset changed since capture; capture again before Apply");

    // The next edit's flush of the parameter values records nothing of its own.
    processor->commitPendingParameterSyncs();
    // Still one entry: the parameter flush must not add a second step that the user would have to
    // undo separately.
    EXPECT_EQ (history().size(), 1);

    bool replayed = false;
    // The first argument picks the direction: true undoes, false redoes. The flag reports whether
    // a step was really replayed, separately from the success of the call.
    ASSERT_TRUE (processor->performUndoRedo (true, &replayed).wasOk());
    EXPECT_TRUE (replayed);
    EXPECT_TRUE (liveEquals (proposal.baseline));
    EXPECT_FALSE (undoManager().canUndo());

    ASSERT_TRUE (processor->performUndoRedo (false, &replayed).wasOk());
    EXPECT_TRUE (replayed);
    EXPECT_NEAR (plain ("master_volume"), 0.25f, 1.0e-6f);
    EXPECT_TRUE (undoManager().canUndo());
}

TEST_F (PresetAuthoringApply, EntryRefusalsChangeNothing)
{
    // The same proposal is wrong in two ways when a name is given. The named-capture refusal comes
    // first, and the empty parameter list is reported only once the name is gone.
    auto emptyCapture = captureProposal();
    emptyCapture.parameterIds.clear();
    EXPECT_EQ (processor->applyPresetAuthoringProposal (emptyCapture, "Named").getErrorMessage(),
               "Macro capture cannot save a named variation");
    EXPECT_EQ (processor->applyPresetAuthoringProposal (emptyCapture, {}).getErrorMessage(),
               "Empty or invalid authoring proposal");

    auto tampered = captureProposal();
    // A property outside the listed parameters and the new route, so Apply must refuse it instead
    // of carrying it along.
    tampered.proposed.setProperty ("marlume_preset_name", "Hijacked", nullptr);
    EXPECT_EQ (processor->applyPresetAuthoringProposal (tampered, {}).getErrorMessage(),
               "Proposal changes protected state, metadata, or route expressions");

    auto stale = captureProposal();
    // noise_level is not part of the proposal, yet changing it is enough: the whole state must
    // match the baseline, not just the listed parameters.
    parameters().getParameter ("noise_level")->setValueNotifyingHost (0.77f);
    EXPECT_EQ (processor->applyPresetAuthoringProposal (stale, {}).getErrorMessage(),
               "Preset changed since capture; capture again before Apply");

    juce::String offThread;
    // The proposal is built afresh inside the thread, so the earlier noise_level change can't be
    // the cause of this refusal. The join comes before the message is read, which keeps the two
    // threads from touching the string at once.
    std::thread other ([&]
                       { offThread = processor->applyPresetAuthoringProposal (captureProposal(), {}).getErrorMessage(); });
    other.join();
    EXPECT_EQ (offThread, "Preset authoring Apply requires the message thread");

    EXPECT_FALSE (undoManager().canUndo());
    EXPECT_NE (plain ("master_volume"), 0.25f);
}

TEST_F (PresetAuthoringApply, MatrixRowsKeepTheirIdentityAcrossUndoAndRedo)
{
    // Two existing rows, then a capture that appends a third.
    auto live = parameters().state;
    // This handle refers to the live tree itself, so the rows added below exist before Apply, and
    // without undo steps of their own.
    auto matrix = rows::getOrCreateRoot (live, nullptr);
    for (const auto* id : {"noise_level", "filter_cutoff"})
    {
        auto row = rows::ensureRow (matrix, matrix.getNumChildren(), nullptr);
        rows::setRowProperties (row, 4, authoring::targetForParameter (id), 0.2f, 0, true, nullptr);
    }
    // ValueTree equality compares the underlying node, not its contents. Keeping these handles
    // lets the checks below notice a row that was replaced by an identical copy.
    const auto existing = std::vector<juce::ValueTree>{matrix.getChild (0), matrix.getChild (1)};

    ASSERT_TRUE (processor->applyPresetAuthoringProposal (captureProposal(), {}).wasOk());
    // Uses the handle taken before Apply, so it also shows that Apply edits the matrix in place
    // rather than swapping the tree.
    ASSERT_EQ (matrix.getNumChildren(), 3);
    const auto appended = matrix.getChild (2);

    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    EXPECT_EQ (matrix.getNumChildren(), 2);
    // Undo detaches the appended row, but the handle keeps the node alive so that redo can be
    // checked to put back the same node.
    EXPECT_FALSE (appended.getParent().isValid());
    EXPECT_EQ (parameters().state.getChildWithName ("mod_assignments"), matrix);

    ASSERT_TRUE (processor->performUndoRedo (false).wasOk());
    ASSERT_EQ (matrix.getNumChildren(), 3);
    EXPECT_EQ (matrix.getChild (2), appended);
    EXPECT_EQ (matrix.getChild (0), existing[0]);
    EXPECT_EQ (matrix.getChild (1), existing[1]);
    EXPECT_EQ (rows::getTargetIndex (appended, -1), authoring::targetForParameter ("master_volume"));
}

TEST_F (PresetAuthoringApply, AVariationIsSavedOnceAndItsIdentityFollowsUndoAndRedo)
{
    const auto proposal = variationProposal();
    // Starts without a preset identity, so undo has to remove the properties again rather than
    // restore older ones.
    ASSERT_FALSE (proposal.baseline.hasProperty ("marlume_preset_uuid"));

    const auto applied = processor->applyPresetAuthoringProposal (proposal, "Bright Keys");
    ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();
    EXPECT_EQ (history(), juce::StringArray ("Create preset variation"));
    EXPECT_EQ (presetFileCount(), 1);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Bright Keys");
    const auto newId = processor->getPresetOperations().getCurrentPresetInfo().id;
    EXPECT_TRUE (newId.isNotEmpty());
    EXPECT_NEAR (plain ("env2_attack"), 0.123456789f, 1.0e-4f);

    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    EXPECT_TRUE (liveEquals (proposal.baseline));
    EXPECT_FALSE (parameters().state.hasProperty ("marlume_preset_uuid"));
    EXPECT_FALSE (parameters().state.hasProperty ("marlume_preset_name"));

    // The time is noted after undo and compared after redo: redo brings back the preset's identity
    // but must not write its file again.
    const auto file = folders.user().findChildFiles (juce::File::findFiles, true, "*.marlumepreset")[0];
    const auto written = file.getLastModificationTime();
    ASSERT_TRUE (processor->performUndoRedo (false).wasOk());
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().id, newId);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Bright Keys");
    EXPECT_EQ (presetFileCount(), 1);
    EXPECT_EQ (file.getLastModificationTime(), written);
}

TEST_F (PresetAuthoringApply, VariationNamesAreCheckedBeforeAnythingIsWritten)
{
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Warm Pad", "Pads", {"soft"}).wasOk());
    const auto proposal = variationProposal();

    // The name differs from the source only in case, which still counts as the same name.
    EXPECT_EQ (processor->applyPresetAuthoringProposal (proposal, "WARM PAD").getErrorMessage(),
               "Variation must have a different name from the source preset");
    // A name made only of spaces is treated as empty.
    EXPECT_EQ (processor->applyPresetAuthoringProposal (proposal, "  ").getErrorMessage(), "Enter a new preset name");
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Taken", "Pads", {}).wasOk());
    // Goes back to "Warm Pad" so that "taken" clashes with another preset and not with the source,
    // which has its own message.
    ASSERT_TRUE (processor->getPresetOperations().loadUserPreset ("Warm Pad").wasOk());
    // Loading a preset changed the live state, so the earlier proposal would now be refused as
    // stale.
    const auto again = variationProposal();
    EXPECT_EQ (processor->applyPresetAuthoringProposal (again, "taken").getErrorMessage(),
               "A preset already uses that name; choose a new name");
    EXPECT_FALSE (undoManager().canUndo());
    EXPECT_TRUE (liveEquals (again.baseline));

    // The variation inherits the source's category and tags.
    const auto source = processor->getPresetOperations().getCurrentPresetInfo();
    ASSERT_TRUE (processor->applyPresetAuthoringProposal (again, "Warm Pad 2").wasOk());
    const auto presets = processor->getPresetOperations().getUserPresets();
    const auto saved = std::find_if (presets.begin(), presets.end(), [] (const auto& p)
                                     { return p.name == "Warm Pad 2"; });
    // Must stop here if the preset is missing, because the iterator is dereferenced next.
    ASSERT_NE (saved, presets.end());
    EXPECT_EQ (saved->category, "Pads");
    EXPECT_EQ (saved->tags, juce::StringArray ("soft"));

    // Undo gives the source preset its identity back.
    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().id, source.id);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Warm Pad");
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().category, "Pads");
}

TEST_F (PresetAuthoringApply, AFailedVariationSaveLeavesTheBaselineAndNoUndoStep)
{
    // The user folder belongs to someone else: the save is refused.
    using namespace marlume::test;
    const auto user = folders.user();
    ASSERT_TRUE (user.createDirectory().wasOk());
    // The parent stays open for reading and traversal, so the refusal comes from the user folder
    // itself.
    ASSERT_EQ (::chmod (user.getParentDirectory().getFullPathName().toRawUTF8(), 0755), 0);
    // As root, mode 0755 is enough, because only the owner may write and the run happens under
    // another user. Otherwise the process owns the folder, so the write bit has to be cleared.
    ASSERT_EQ (::chmod (user.getFullPathName().toRawUTF8(), ::geteuid() == 0 ? 0755 : 0555), 0);

    const auto proposal = variationProposal();
    // The outcome travels back as one string with four parts, and the checks are made on it after
    // the unprivileged run.
    const auto report = runUnprivileged ([&]
                                         {
        const auto applied = processor->applyPresetAuthoringProposal (proposal, "Locked Out");
        // A direct save in the same folder supplies the reference error, so the test need not
        // spell out a message that depends on the system.
        const auto direct = processor->getPresetManager().saveUserPreset ("Locked Out 2");
        return applied.getErrorMessage().toStdString() + "|" + direct.getErrorMessage().toStdString() + "|"
               + (liveEquals (proposal.baseline) ? "baseline" : "changed") + "|"
               + (undoManager().canUndo() ? "step" : "no step"); });
    ::chmod (user.getFullPathName().toRawUTF8(), 0755);
    // Checked only after the folder is writable again, so a skipped run restores it too.
    if (isSkipReport (report))
        GTEST_SKIP() << report;

    const auto parts = juce::StringArray::fromTokens (juce::String (report), "|", {});
    ASSERT_EQ (parts.size(), 4) << report;
    EXPECT_TRUE (parts[0].isNotEmpty()) << report;
    // The messages may contain the preset name, so the second name is turned into the first before
    // comparing.
    EXPECT_EQ (parts[0], parts[1].replace ("Locked Out 2", "Locked Out")) << report;
    EXPECT_EQ (parts[2], "baseline");
    EXPECT_EQ (parts[3], "no step");
}

TEST_F (PresetAuthoringApply, ABusyStateRefusesApplyUndoAndRedoAndKeepsTheHistory)
{
    // Gives undo something to replay, so its refusal below can't be explained by an empty history.
    ASSERT_TRUE (processor->applyPresetAuthoringProposal (captureProposal (0.3), {}).wasOk());
    // Built after that Apply, so its baseline matches the live state and only the held lock can
    // cause the refusal.
    const auto proposal = captureProposal (0.6, 0.3f);
    const auto before = authoring::capture (parameters()).state;

    std::atomic<bool> holding{false}, release{false};
    // The lock has to be held by another thread: a JUCE critical section is re-entrant, so the
    // test's own thread would simply acquire it again.
    std::thread host ([&]
                      {
        const juce::ScopedLock lock (processor->getStateLock());
        holding = true;
        while (! release)
            std::this_thread::yield(); });
    // Waits until the lock is really taken; otherwise the calls below could run before the other
    // thread gets there.
    while (!holding)
        std::this_thread::yield();

    // These calls must give up rather than wait. The lock is released only after them, so a
    // blocking call would hang the test.
    EXPECT_EQ (processor->applyPresetAuthoringProposal (proposal, {}).getErrorMessage(), busyText);
    bool replayed = true;
    EXPECT_EQ (processor->performUndoRedo (true, &replayed).getErrorMessage(), busyText);
    EXPECT_EQ (processor->performUndoRedo (false).getErrorMessage(), busyText);
    release = true;
    host.join();

    EXPECT_EQ (history(), juce::StringArray ("Capture Macro 1 endpoints"));
    EXPECT_TRUE (liveEquals (before));

    // With the lock released, the same undo succeeds, which shows that the refusals did not use up
    // the step.
    ASSERT_TRUE (processor->performUndoRedo (true, &replayed).wasOk());
    EXPECT_TRUE (replayed);
    EXPECT_FALSE (undoManager().canUndo());
    EXPECT_TRUE (undoManager().canRedo());
}
} // namespace

/*
 * Takes proposals from the preset authoring code and applies them to a real processor, then checks
 * the undo history, the preset folder and the parameters. A snapshot feeds a variation or a macro
 * proposal, and applyPresetAuthoringProposal puts that into the live state. A snapshot holds the
 * state at the moment of capture, so it has to be taken after the parameter moves it is meant to
 * contain. The last test holds the state lock on a second thread to see a capture turned away.
 */
#include "modulation/AssignmentState.h"
#include "presets/authoring/AuthoringRules.h"
#include "presets/authoring/MacroEndpointCapture.h"
#include "presets/authoring/PresetVariation.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <thread>

namespace
{
namespace authoring = marlume::presets::authoring;
namespace rows = marlume::modulation::assignment_state;

/** The producers' proposals through the real processor, on scratch preset folders. */
class PresetAuthoringFlow : public marlume::test::ProcessorFixture
{
protected:
    juce::AudioProcessorValueTreeState& parameters() { return processor->getValueTreeState(); }
    juce::StringArray history() { return processor->getUndoManager().getUndoDescriptions(); }
    // The search is recursive, so presets in category subfolders are counted too.
    int presetFileCount() { return folders.user().findChildFiles (juce::File::findFiles, true, "*.marlumepreset").size(); }

    authoring::Snapshot snap()
    {
        // EXPECT does not stop the test, so after a failed capture the caller goes on with a
        // default snapshot.
        authoring::Snapshot snapshot;
        EXPECT_TRUE (processor->capturePresetAuthoringSnapshot (snapshot).wasOk());
        return snapshot;
    }

    void move (const char* id, float normalised) { parameters().getParameter (id)->setValueNotifyingHost (normalised); }

    marlume::test::ScopedPresetFolders folders;
};

TEST_F (PresetAuthoringFlow, AVariationIsOneStepSavedWithTheSourcesTags)
{
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("Glass", "Keys", {"bright", "soft"}).wasOk());
    const auto original = snap();

    authoring::VariationOptions options;
    // With every section switched on the proposal has parameters to change; the later read of
    // parameterIds[0] needs that list to be non-empty.
    options.sections.fill (true);
    const auto proposal = authoring::makeVariation (parameters(), original.state, options);
    ASSERT_TRUE (proposal.result.wasOk());
    ASSERT_FALSE (proposal.parameterIds.isEmpty());

    const auto applied = processor->applyPresetAuthoringProposal (proposal, "Glass 2");
    ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();
    // The whole history is compared, so neither the first save nor the one made by the apply may
    // add an entry.
    EXPECT_EQ (history(), juce::StringArray ("Create preset variation"));
    const auto presets = processor->getPresetOperations().getUserPresets();
    const auto saved = std::find_if (presets.begin(), presets.end(), [] (const auto& p) { return p.name == "Glass 2"; });
    ASSERT_NE (saved, presets.end());
    EXPECT_EQ (saved->category, "Keys");
    EXPECT_EQ (saved->tags, juce::StringArray ({"bright", "soft"}));
    const auto& id = proposal.parameterIds[0];
    EXPECT_FLOAT_EQ (authoring::plainValue (snap().state, id), authoring::plainValue (proposal.proposed, id));

    // The argument picks the direction: true undoes, false redoes.
    ASSERT_TRUE (processor->performUndoRedo (true).wasOk());
    EXPECT_TRUE (snap().state.isEquivalentTo (original.state));
    // Counted after the undo, so that the redo is measured against the files present at that
    // moment.
    const auto files = presetFileCount();
    ASSERT_TRUE (processor->performUndoRedo (false).wasOk());
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Glass 2");
    EXPECT_EQ (presetFileCount(), files) << "redo saves nothing";
}

TEST_F (PresetAuthoringFlow, ACaptureIsOneStepAndASecondApplyOfItIsRefused)
{
    // Start 0.2 and end 0.7: the capture should put the parameter back at 0.2 and give the macro
    // an amount of 0.7 - 0.2 = 0.5.
    move ("filter_resonance", 0.2f);
    const auto start = snap();
    move ("filter_resonance", 0.7f);
    const auto end = snap();

    auto targets = authoring::compareEndpoints (parameters(), start, end, 3);
    // One parameter differs between the snapshots, so exactly one target is expected.
    ASSERT_EQ (targets.size(), 1u);
    targets[0].included = true;
    const auto proposal = authoring::makeMacroProposal (parameters(), end, 3, targets, true);
    ASSERT_TRUE (proposal.result.wasOk()) << proposal.result.getErrorMessage();
    parameters().copyState(); // commits the two moves above
    // Cleared after the commit, since moves still pending would otherwise enter the history later
    // and sit beside the capture's step.
    processor->getUndoManager().clearUndoHistory();

    const auto applied = processor->applyPresetAuthoringProposal (proposal, {});
    ASSERT_TRUE (applied.wasOk()) << applied.getErrorMessage();
    EXPECT_EQ (history(), juce::StringArray ("Capture Macro 3 endpoints")) << history().joinIntoString ("/");
    EXPECT_NEAR (parameters().getParameter ("filter_resonance")->getValue(), 0.2f, 1.0e-5f);
    const auto matrix = rows::getRoot (parameters().state);
    const auto row = matrix.getChild (rows::findAssignmentRow (matrix, authoring::sourceIndexForMacro (3),
                                                               authoring::targetForParameter ("filter_resonance")));
    EXPECT_NEAR (rows::getAmount (row, 0.0f), 0.5f, 1.0e-5f);

    // The proposal was built on the state before the first apply, which has changed since. The
    // refusal must also leave the history at one step.
    EXPECT_TRUE (processor->applyPresetAuthoringProposal (proposal, {}).failed());
    EXPECT_EQ (history().size(), 1);
}

TEST_F (PresetAuthoringFlow, ACaptureWhileTheHostHoldsTheStateIsRefused)
{
    authoring::Snapshot kept;
    // One flag tells the test that the lock is taken, the other tells the thread to let go. The
    // lock has to be held on another thread because a juce::CriticalSection can be entered again
    // by its owner.
    std::atomic<bool> holding{false}, release{false};
    std::thread host ([&]
                      {
        const juce::ScopedLock lock (processor->getStateLock());
        holding = true;
        while (! release)
            std::this_thread::yield(); });
    while (!holding)
        std::this_thread::yield();

    const auto result = processor->capturePresetAuthoringSnapshot (kept);
    // Released and joined before the checks, as destroying a thread that is still joinable ends
    // the program.
    release = true;
    host.join();

    EXPECT_TRUE (result.getErrorMessage().startsWith ("MARLUME is busy"));
    // A refused capture leaves the caller's snapshot as it was, here empty.
    EXPECT_FALSE (kept.state.isValid());
    EXPECT_TRUE (kept.normalisedValues.empty());
}
} // namespace

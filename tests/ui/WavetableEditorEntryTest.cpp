/*
 * Opens the wavetable editor through the plugin editor and checks the draft it starts from, where
 * its host places it, and what a save, a refused save and a refused removal leave behind. Tests
 * first use setRaw() to choose the oscillator's source, because the draft depends on it when
 * open() is called. Oscillators are counted from 0 in calls and from 1 in labels, so open (1)
 * shows "OSC 2".
 */
#include "support/ProcessorFixture.h"
#include "support/HostHoldsState.h"
#include "ui/PluginEditor.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"
#include "wavetable/UserWavetable.h"

#include <future>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::wavetable::authoring::Document;

class WavetableEditorEntry : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()) };

    // Takes the value in the parameter's own units and converts it, since setValueNotifyingHost
    // expects the range 0 to 1. An unknown id changes nothing.
    void setRaw (const juce::String& id, float plain)
    {
        if (auto* parameter = processor->getParameterState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    marlume::ui::WavetableAuthoringEditor& open (int oscillator)
    {
        editor->showWavetableAuthoringEditor (oscillator);
        auto* opened = editor->getWavetableAuthoringEditor();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns a reference.
        EXPECT_NE (opened, nullptr);
        return *opened;
    }
};
} // namespace

TEST_F (WavetableEditorEntry, ABankOrSampleStartsFromASineAndTheHostIsPlaced)
{
    setRaw ("osc2_discrete_source", 2.0f);
    auto& wavetableEditor = open (1);
    EXPECT_EQ (wavetableEditor.getDraft().name, "Untitled");
    EXPECT_EQ (wavetableEditor.getDraft().getFrameCount(), 1);
    EXPECT_EQ (wavetableEditor.getDraft().frameSize, 2048);
    // Sample 512 is a quarter of the 2048-sample frame, where a sine peaks, so this reads the
    // amplitude of the starting wave.
    EXPECT_NEAR (wavetableEditor.getDraft().samples[512], 0.94f, 1e-6f);
    EXPECT_FALSE (wavetableEditor.hasSourceTable());
    EXPECT_EQ (wavetableEditor.oscillatorLabel, "OSC 2");

    auto* host = editor->getExpansionEditorHost();
    ASSERT_NE (host, nullptr);
    EXPECT_TRUE (host->isVisible());
    EXPECT_TRUE (host->shows (wavetableEditor));
    EXPECT_TRUE (host->isAnchored());
    EXPECT_FALSE (host->dimsBackground());
    // The editor fills the panel from its top left corner: a size of 968 by 559, moved to the
    // panel's position.
    EXPECT_EQ (wavetableEditor.getBounds(), juce::Rectangle<int> (968, 559) + host->getPanelBounds().getPosition());
    EXPECT_EQ (host->getPanelBounds().getPosition(), juce::Point<int> (96, 96));

    // A second opening replaces the first.
    setRaw ("osc1_sample_source", 1.0f);
    auto& second = open (0);
    EXPECT_EQ (second.oscillatorLabel, "OSC 1");
    EXPECT_TRUE (host->shows (second));
}

TEST_F (WavetableEditorEntry, PositionCutsTheBuiltInCopyAndSavingSelectsTheNewTable)
{
    Document builtIn;
    // Whether a built-in table can be copied decides which branch runs, so the test holds with and
    // without the factory bank.
    if (processor->createWavetableAuthoringDocument (0, builtIn).failed())
    {
        // Without the factory bank (as in this suite) the notice says why.
        editor->showWavetableAuthoringEditor (0);
        EXPECT_EQ (editor->getWavetableAuthoringEditor(), nullptr);
        EXPECT_TRUE (editor->getExpansionConfirmation()->isVisible());
        EXPECT_EQ (editor->getExpansionConfirmation()->getTitle(), "Wavetable editor");
    }
    else
    {
        setRaw ("osc1_wave_position", 0.5f);
        auto& cut = open (0);
        ASSERT_EQ (cut.getDraft().getFrameCount(), 1);
        EXPECT_EQ (cut.getDraft().sourceLabel, "Current oscillator waveform");
        // Position 0.5 falls midway between frames 127 and 128, so each expected sample is the
        // mean of the two. Frames lie end to end, 2048 samples each: sample 300 of frame 127 is at
        // 127 * 2048 + 300 = 260396.
        for (const auto n : { 0, 300, 1500 })
            EXPECT_NEAR (cut.getDraft().samples[(std::size_t) n],
                         0.5f * (builtIn.samples[(std::size_t) (127 * 2048 + n)] + builtIn.samples[(std::size_t) (128 * 2048 + n)]), 1e-5f);
        EXPECT_TRUE (cut.hasSourceTable());
    }

    // Save: the host hides, the oscillator plays the table, one undo step.
    setRaw ("osc1_sample_source", 1.0f);
    // With a sample as the source the draft starts from a sine, so this half of the test needs no
    // factory bank.
    auto& wavetableEditor = open (0);
    auto* name = dynamic_cast<juce::TextEditor*> (wavetableEditor.findControl ("New table name"));
    ASSERT_NE (name, nullptr);
    name->setText ("Half way", false);
    wavetableEditor.apply();
    // The status is still read from the same editor object: a save hides the host but does not
    // delete the editor.
    EXPECT_EQ (wavetableEditor.getStatusText(), "Created Half way");
    EXPECT_FALSE (editor->getExpansionEditorHost()->isVisible());
    const auto table = processor->getUserWavetable (0);
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->document.name, "Half way");
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Create user wavetable");

    // Reopened, the draft is the user table itself, without a source table.
    auto& again = open (0);
    EXPECT_EQ (again.getDraft().name, "Half way");
    EXPECT_FALSE (again.hasSourceTable());
}

TEST_F (WavetableEditorEntry, ABusySaveKeepsTheDraftAndSaysWhy)
{
    setRaw ("osc1_sample_source", 1.0f);
    auto& wavetableEditor = open (0);
    // A copy, not a reference, so that the later comparison would reveal a change made by the
    // failed save.
    const auto draft = wavetableEditor.getDraft();

    marlume::test::HostHoldsState holder (processor->getStateLock());
    wavetableEditor.apply();
    // Read between taking and releasing the lock, as this is the moment at which the editor must
    // decline to hand out the tree.
    const auto kept = editor->getStateTree();
    holder.release();

    EXPECT_TRUE (wavetableEditor.getStatusText().startsWith ("MARLUME is busy")) << wavetableEditor.getStatusText();
    EXPECT_TRUE (wavetableEditor.getDraft() == draft);
    EXPECT_TRUE (editor->getExpansionEditorHost()->isVisible());
    EXPECT_EQ (processor->getUserWavetable (0), nullptr);
    EXPECT_FALSE (kept.isValid()) << "the tree is not read while a host holds the state";
}

TEST_F (WavetableEditorEntry, RemovalChecksTheStateTreeUnderTheLock)
{
    const auto kept = editor->getStateTree();
    ASSERT_TRUE (kept.isValid());
    // The replacement has equal content but is another tree object, and ValueTree compares by
    // object. The removal must therefore be refused although no value differs.
    processor->getParameterState().replaceState (kept.createCopy());
    // No table was saved under this id, yet the answer speaks of the changed preset, so the check
    // of the tree takes precedence over a missing table.
    EXPECT_EQ (editor->removeUserWavetable (kept, "user:0123456789abcdef0123456789abcdef").getErrorMessage(),
               "The preset changed while confirmation was open. No table was removed.");
}

/*
 * Drives the loop editor against an in-memory store of four loops instead of a processor. The
 * editor reads, writes, names transactions, closes and asks for envelope parameters through
 * callbacks, so tests can change the store, make it refuse writes and see what arrived. They
 * operate the editor's own buttons, boxes and slider, then compare its shown settings and
 * histories with the stored loop.
 */
#include "ui/sections/EnvelopeLoopEditor.h"
#include "ui/sections/SectionTestSupport.h"

namespace
{
using marlume::modulation::EnvelopeLoopSettings;
using marlume::ui::EnvelopeLoopEditor;

struct FakeLoops
{
    std::array<EnvelopeLoopSettings, 4> loops {};
    std::vector<juce::String> transactions;
    float sustain = 0.5f;
    // While set, the write callback returns false and leaves the stored loop as it was.
    bool busy = false;
    int closes = 0;

    EnvelopeLoopEditor::Callbacks callbacks()
    {
        return { [this] (int e) { return loops[(size_t) e]; },
                 [this] (int e, EnvelopeLoopSettings s)
                 {
                     if (busy)
                         return false;
                     loops[(size_t) e] = s;
                     return true;
                 },
                 [this] (const juce::String& name) { transactions.push_back (name); },
                 [this] { ++closes; },
                 [this] (int e)
                 {
                     auto p = EnvelopeLoopEditor::fallbackParameters (e);
                     p.sustain = sustain;
                     return p;
                 } };
    }
};

class EnvelopeLoopEditorTest : public ::testing::Test
{
protected:
    // The order of these members matters: JUCE's GUI has to be up before the fonts and the editor
    // are made, and `state` must outlive the editor, whose callbacks point into it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    FakeLoops state;
    EnvelopeLoopEditor editor { juce::Font (12.5f), juce::Font (12.5f), state.callbacks() };

    void click (int mode)
    {
        // triggerClick() posts a message rather than clicking at once, so the queue has to run
        // before a result can be checked.
        editor.modeButtons[(size_t) mode].triggerClick();
        marlume::test::dispatchPendingMessages();
    }

    const EnvelopeLoopSettings& stored() { return state.loops[2]; }
};
} // namespace

TEST_F (EnvelopeLoopEditorTest, OpensClampedAndEditsItsEnvelope)
{
    EXPECT_FALSE (editor.open (4));
    EXPECT_FALSE (editor.isVisible());

    // Direction 7 falls back to 0 and repeats 99 stop at 64.
    state.loops[2] = { true, 2, 0, 7, 99 }; // out of range as stored
    ASSERT_TRUE (editor.open (2));
    EXPECT_TRUE (editor.isVisible());
    EXPECT_EQ ((int) editor.getProperties()["editingEnvelopeIndex"], 2);
    EXPECT_EQ (editor.getWidth(), 425);
    EXPECT_EQ (editor.getHeight(), 188);
    EXPECT_EQ (editor.startBox.getText(), "Decay");
    EXPECT_EQ (editor.endBox.getText(), "Decay") << "an end below the start becomes the start";
    EXPECT_EQ (editor.currentSettings.repeats, 64);
    EXPECT_EQ (editor.currentSettings.direction, 0);

    // Off keeps the direction; Loop sets forward again.
    click (2);
    EXPECT_EQ (stored().direction, 1);
    click (0);
    EXPECT_FALSE (stored().enabled);
    EXPECT_EQ (stored().direction, 1);
    EXPECT_FALSE (editor.startBox.isEnabled());
    click (1);
    EXPECT_TRUE (stored().enabled);
    EXPECT_EQ (stored().direction, 0);
    EXPECT_TRUE (editor.modeButtons[1].getToggleState());
}

TEST_F (EnvelopeLoopEditorTest, StagesPushEachOtherAndRepeatsRemember)
{
    state.loops[2] = { true, 2, 2, 0, 0 };
    editor.open (2);
    // Box ids are the stage plus 1. Choosing end 0 pulls the start down from 2 to 0; choosing
    // start 2 afterwards pushes the end up from 0 to 2.
    editor.endBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (stored().start, 0);
    EXPECT_EQ (stored().end, 0);
    editor.startBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (stored().end, 2);

    editor.repetitionsBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (stored().repeats, 1) << "1 before any count was used";
    EXPECT_TRUE (editor.repeatsSlider.isVisible());

    // A drag 1 -> 10 is one step and one transaction; Cmd-Z restores 1.
    const auto steps = editor.undoHistory.size();
    const auto transactions = state.transactions.size();
    editor.repeatsSlider.onDragStart();
    for (int v = 2; v <= 10; ++v)
        editor.repeatsSlider.setValue (v, juce::sendNotificationSync);
    editor.repeatsSlider.onDragEnd();
    EXPECT_EQ (stored().repeats, 10);
    EXPECT_EQ (editor.undoHistory.size(), steps + 1);
    EXPECT_EQ (state.transactions.size(), transactions + 1);
    EXPECT_EQ (state.transactions.back(), "Edit envelope loop");
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (stored().repeats, 1);
    EXPECT_TRUE (editor.redoButton.isEnabled());

    editor.repetitionsBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (stored().repeats, 0);
    editor.repetitionsBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (stored().repeats, 1) << "the last count used";
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('q')));
}

TEST_F (EnvelopeLoopEditorTest, HistoryIsBoundedAndFollowsTheState)
{
    state.loops[2].enabled = true;
    editor.open (2);
    // The clicks alternate between modes 1 and 2, so each one after the first changes the
    // direction. The last, at i = 64, picks mode 1 and leaves direction 0, where the busy case
    // below starts.
    for (int i = 0; i < 65; ++i)
        click (1 + i % 2);
    EXPECT_EQ (editor.undoHistory.size(), 64u);

    // An outside change (preset load, host undo) empties both histories.
    state.loops[2].start = 1;
    editor.refreshFromState();
    EXPECT_TRUE (editor.undoHistory.empty());
    EXPECT_FALSE (editor.undoButton.isVisible());

    // Busy: the edit stays shown with its step, and lands on a later frame.
    state.busy = true;
    click (2);
    // The stored direction 0 now differs from the shown 1. That mismatch must not be taken for an
    // outside change, or the waiting edit and its step would be lost.
    editor.refreshFromState();
    EXPECT_EQ (editor.currentSettings.direction, 1);
    EXPECT_EQ (editor.undoHistory.size(), 1u);
    EXPECT_EQ (stored().direction, 0);
    state.busy = false;
    editor.refreshFromState();
    EXPECT_EQ (stored().direction, 1);
    EXPECT_EQ (editor.undoHistory.size(), 1u);

    // Sustain 1 explains the flat stages.
    state.sustain = 1.0f;
    editor.refreshControls();
    EXPECT_TRUE (editor.modeButtons[0].getTooltip().startsWith ("Sustain is 100%"));

    // Another envelope starts afresh; Escape closes.
    editor.open (1);
    EXPECT_TRUE (editor.undoHistory.empty());
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor.isVisible());
    EXPECT_EQ (state.closes, 1);
}

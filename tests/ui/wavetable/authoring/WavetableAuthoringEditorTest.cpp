/*
 * Drives a WavetableAuthoringEditor as a user would and checks its draft, history, selection and
 * status text. A test builds a Document with tableOf or sines and hands it to open, which makes a
 * fresh editor; control then finds children by name and sample reads the draft. Button clicks
 * travel through the message queue, so click pumps it before returning, while sliders and mouse or
 * key handlers are called directly and act at once. References taken from an editor last only
 * until the next open.
 */
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"

#include "wavetable/authoring/WavTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace juce
{
// Declared by hand so that pump can call it; return type, parameter and namespace must match the
// definition in JUCE, or the link fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace marlume::ui
{
namespace
{
using wavetable::authoring::Document;
constexpr double twoPi = 6.283185307179586476925;

// Delivers all waiting messages, including those posted by handlers during the loop. Passing true
// makes the call return false on an empty queue instead of waiting, which ends the loop.
void pump()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Builds a table from a function of frame and sample number. Frames lie one after another, so
// sample n of frame f is at f * frameSize + n: with 64 samples a frame, sample 16 of frame 1 is
// element 80.
Document tableOf (int frameSize, int frames, const std::function<double (int, int)>& sample, const juce::String& name = "Draft")
{
    std::vector<float> samples ((std::size_t) (frameSize * frames));
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < frameSize; ++n)
            samples[(std::size_t) (f * frameSize + n)] = (float) sample (f, n);
    Document document;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
    // must return a Document.
    EXPECT_TRUE (Document::fromFrames (name, frameSize, samples, wavetable::authoring::SourceKind::newTable, {}, document).wasOk());
    return document;
}

// One sine cycle per frame, each frame louder than the last, so that frames can be told apart: 4
// frames peak at 0.225, 0.45, 0.675 and 0.9. The product starts with a double, so dividing by
// frames is not an integer division.
Document sines (int frames, int frameSize = 2048)
{
    return tableOf (frameSize, frames,
                    [frameSize, frames] (int f, int n) { return 0.9 * (f + 1) / frames * std::sin (twoPi * n / frameSize); });
}

// Builds an event to pass straight to a component's handler, in that component's coordinates. The
// press position equals the current one and the dragged flag is false, so even an event given to
// mouseDrag reports no distance from its start.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false };
}

class WavetableEditorTest : public ::testing::Test
{
protected:
    // Must stay above editor: members are destroyed in reverse order, so the editor goes while
    // JUCE is still initialised.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<WavetableAuthoringEditor> editor;

    // Replaces the editor of an earlier call. The new one is built before the old one is
    // destroyed, and references into the old one end here.
    WavetableAuthoringEditor& open (const Document& document)
    {
        editor = std::make_unique<WavetableAuthoringEditor> (document, WavetableAuthoringEditor::inter (false, 12.5f),
                                                             WavetableAuthoringEditor::inter (true, 12.5f));
        return *editor;
    }

    // The cast gives null both for an unknown name and for a control of another type, so either
    // one fails the check under that name.
    template <typename Type = juce::Component>
    Type& control (const juce::String& name)
    {
        auto* found = dynamic_cast<Type*> (editor->findControl (name));
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    // triggerClick only posts a message; without the pump the click would still be pending when
    // the test looks at its result. A disabled button ignores the click.
    void click (const juce::String& name)
    {
        control<juce::Button> (name).triggerClick();
        pump();
    }

    float sample (int frame, int n) const
    {
        const auto& draft = editor->getDraft();
        return draft.samples[(std::size_t) (frame * draft.frameSize + n)];
    }
};
} // namespace

TEST_F (WavetableEditorTest, UndoRestoresTheTypedNameAndFailuresAddNothing)
{
    open (sines (4));
    EXPECT_EQ (editor->getStatusText(), "USER");
    auto& name = control<juce::TextEditor> ("New table name");
    EXPECT_EQ (name.getText(), "Draft");

    // No change message is sent, so the editor can learn the text only by reading the field when
    // it records the edit.
    name.setText ("typed", false);
    click ("Add");
    EXPECT_EQ (editor->getDraft().getFrameCount(), 5);
    EXPECT_EQ (editor->getSelectedFrame(), 1);
    EXPECT_EQ (editor->getStatusText(), "Edited draft");
    name.setText ("later", false);

    // Undo brings back the name as it stood when Add was clicked, and the redo below the name as
    // it stood at this undo: "typed", then "later".
    editor->undo();
    EXPECT_EQ (editor->getDraft().getFrameCount(), 4);
    EXPECT_EQ (editor->getSelectedFrame(), 0);
    EXPECT_EQ (name.getText(), "typed");
    EXPECT_EQ (editor->getStatusText(), "Restored draft");
    EXPECT_TRUE (control<juce::Button> ("Redo").isEnabled());

    editor->redo();
    EXPECT_EQ (editor->getDraft().getFrameCount(), 5);
    EXPECT_EQ (name.getText(), "later");

    editor->undo();
    click ("Delete frame"); // an edit empties redo
    EXPECT_FALSE (editor->getHistory().canRedo());
    EXPECT_EQ (editor->getDraft().getFrameCount(), 3);

    // Deleting down to one frame, then a refusal: no entry, message shown.
    click ("Delete frame");
    click ("Delete frame");
    // Counted after the last delete that worked, from 3 frames down to 1, so the refused one can
    // be shown to add nothing.
    const auto entries = editor->getHistory().getUndoStack().size();
    EXPECT_FALSE (control<juce::Button> ("Delete frame").isEnabled());
    // Enabled by force, since a disabled button would swallow the click and the editor's own
    // refusal would not be reached.
    editor->findControl ("Delete frame")->setEnabled (true);
    click ("Delete frame");
    EXPECT_EQ (editor->getStatusText(), "A table must retain at least one frame.");
    EXPECT_EQ (editor->getHistory().getUndoStack().size(), entries);

    // Escape and both close controls call onClose.
    int closes = 0;
    editor->onClose = [&closes] { ++closes; };
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    click ("Close");
    click ("Cancel");
    EXPECT_EQ (closes, 3);
}

TEST_F (WavetableEditorTest, SaveBakesUnappliedShapeAndLeavesTheDraft)
{
    // Both frames are sines of amplitude 0.5; frame 1 also carries an offset of 0.2 for "Remove
    // DC" to take out.
    open (tableOf (64, 2, [] (int f, int n) { return 0.5 * std::sin (twoPi * n / 64) + (f == 1 ? 0.2 : 0.0); }));
    click ("Save as new table");
    EXPECT_EQ (editor->getStatusText(), "No user-bank destination connected.");

    std::vector<Document> saved;
    juce::Result answer = juce::Result::ok();
    // Captures by reference, so changing answer later changes what the next save returns. The
    // document is recorded even when the answer is a failure.
    editor->onSave = [&] (const Document& document) {
        saved.push_back (document);
        return answer;
    };
    // Set without notification: the editor isn't told of these values, so apply has to read them
    // from the controls itself.
    control<juce::Slider> ("Phase").setValue (90.0, juce::dontSendNotification);
    control<juce::ToggleButton> ("Normalize").setToggleState (true, juce::dontSendNotification);
    control<juce::ToggleButton> ("Remove DC").setToggleState (true, juce::dontSendNotification);
    control<juce::TextEditor> ("New table name").setText ("Bright", false);
    const auto draft = editor->getDraft();

    editor->apply();
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (editor->getStatusText(), "Created Bright");
    EXPECT_TRUE (editor->getDraft() == draft);
    EXPECT_EQ (control<juce::Slider> ("Phase").getValue(), 90.0);
    EXPECT_FALSE (editor->getHistory().canUndo());
    // A sine moved on by 90 degrees starts at its peak, and normalising puts that peak at 0.94.
    EXPECT_NEAR (saved[0].samples[0], 0.94f, 1e-5f);               // frame 0 shaped into a cosine
    // Sample 16 of 64 is a quarter cycle, where an unmoved sine peaks. Had the phase been applied
    // to this frame too, it would read about 0 here.
    EXPECT_NEAR (saved[0].samples[64 + 16], 0.94f, 1e-5f);         // frame 1 only conditioned

    answer = juce::Result::fail ("MARLUME is busy saving or restoring its state for the host. Nothing was changed; try again in a moment.");
    editor->apply();
    EXPECT_EQ (editor->getStatusText(), answer.getErrorMessage());
    EXPECT_TRUE (editor->getDraft() == draft);

    control<juce::TextEditor> ("New table name").setText ("   ", false);
    editor->apply();
    EXPECT_EQ (editor->getStatusText(), "Enter a table name of 1-64 characters.");
    // One call that succeeded and one that was answered with a failure; the blank name was refused
    // before onSave.
    EXPECT_EQ (saved.size(), 2u);
}

TEST_F (WavetableEditorTest, FrameCommandsKeepTheSelectionInPlace)
{
    open (sines (4));
    // The slider counts frames from 1 and getSelectedFrame from 0. The synchronous notification
    // lets the editor react before setValue returns.
    control<juce::Slider> ("Frame").setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (editor->getSelectedFrame(), 3);
    control<juce::Slider> ("Target frame count").setValue (8.0, juce::sendNotificationSync);
    EXPECT_TRUE (control<juce::Button> ("Interpolate").isEnabled());
    click ("Interpolate");
    EXPECT_EQ (editor->getDraft().getFrameCount(), 8);
    // The last of 4 frames was selected, and the last of 8 is selected now.
    EXPECT_EQ (editor->getSelectedFrame(), 7);
    EXPECT_EQ (control<juce::Slider> ("Last frame").getValue(), 8.0);

    // First above Last drags Last along.
    control<juce::Slider> ("Last frame").setValue (5.0, juce::sendNotificationSync);
    control<juce::Slider> ("First frame").setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (control<juce::Slider> ("Last frame").getValue(), 6.0);

    // Counts from 0 and includes both ends, so 2 to 4 keeps three frames. The selection lands on
    // the last of them.
    editor->keepRange (2, 4);
    EXPECT_EQ (editor->getDraft().getFrameCount(), 3);
    EXPECT_EQ (editor->getSelectedFrame(), 2);
    EXPECT_FALSE (control<juce::Button> ("Keep range").isEnabled());

    // "Copy current table" replaces the draft in one step.
    EXPECT_FALSE (editor->hasSourceTable());
    editor->setSourceTable (sines (256));
    control<juce::Button> ("Tools").setToggleState (true, juce::sendNotificationSync);
    control<juce::ComboBox> ("Tools section").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (control ("Copy current table").isVisible());
    const auto entries = editor->getHistory().getUndoStack().size();
    click ("Copy current table");
    EXPECT_EQ (editor->getDraft().getFrameCount(), 256);
    EXPECT_EQ (editor->getHistory().getUndoStack().size(), entries + 1);
}

TEST_F (WavetableEditorTest, LayoutFollowsModeAndTools)
{
    open (sines (2));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 968, 559));
    EXPECT_EQ (editor->getGraph().getBounds(), juce::Rectangle<int> (19, 142, 928, 235));
    EXPECT_EQ (editor->getStripViewport().getBounds(), juce::Rectangle<int> (19, 423, 928, 79));
    EXPECT_FALSE (control ("Harmonic").isVisible());

    editor->setMode (1);
    EXPECT_EQ (editor->getGraph().getHeight(), 179);
    EXPECT_TRUE (control ("Harmonic phase").isVisible());
    // Taken while the tools are closed, to compare with the narrower width once they are open.
    const auto phaseWidth = control ("Harmonic phase").getWidth();

    control<juce::Button> ("Tools").setToggleState (true, juce::sendNotificationSync);
    // The tools take 284 from the right: the graph and the strip shrink from 928 to 644, and Undo
    // moves left by the same amount.
    EXPECT_EQ (editor->getGraph().getWidth(), 928 - 284);
    EXPECT_EQ (editor->getStripViewport().getWidth(), 928 - 284);
    EXPECT_EQ (control ("Undo").getX(), 968 - 284 - 95);
    EXPECT_LT (control ("Harmonic phase").getWidth(), phaseWidth);
    EXPECT_TRUE (control ("Bend").isVisible());
    EXPECT_FALSE (control ("Keep range").isVisible());

    // A narrow, low editor scrolls a body of at least 900 x 559.
    editor->setSize (700, 400);
    EXPECT_EQ (editor->getBody().getWidth(), 900);
    EXPECT_EQ (editor->getBody().getHeight(), 559);
}

TEST_F (WavetableEditorTest, EverySliderValueReadsDarkOnItsField)
{
    open (sines (2));
    // The harmonic sliders show only in this mode and the shape sliders only with the tools open,
    // so both are needed before the loop.
    click ("Harmonics");
    control<juce::Button> ("Tools").setToggleState (true, juce::sendNotificationSync);
    for (const auto* name : { "Harmonic", "Harmonic amplitude", "Harmonic phase", "Phase", "Bend", "Fold" })
    {
        auto& slider = control<juce::Slider> (name);
        ASSERT_TRUE (slider.isVisible()) << name;
        juce::Label* box = nullptr;
        // The slider draws its value in a child Label, which has no name to look up, so it is
        // found by type.
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        ASSERT_NE (box, nullptr) << name;
        EXPECT_LT (box->findColour (juce::Label::textColourId).getPerceivedBrightness(), 0.3f) << name;

        // Drawn: the digits are the darkest pixels, well below the field.
        const auto picture = box->createComponentSnapshot (box->getLocalBounds());
        // Start at the opposite extremes, so the first counted pixel sets both. If no pixel
        // counts, darkest stays at 1 and the check below fails instead of passing on an empty
        // picture.
        float darkest = 1.0f, lightest = 0.0f;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto pixel = picture.getPixelAt (x, y);
                // Brightness ignores alpha, so a transparent pixel would read as black and pass
                // for a digit.
                if (pixel.getAlpha() < 200)
                    continue;
                darkest = juce::jmin (darkest, pixel.getPerceivedBrightness());
                lightest = juce::jmax (lightest, pixel.getPerceivedBrightness());
            }
        EXPECT_LT (darkest, 0.35f) << name << ": " << box->getText();
        EXPECT_GT (lightest - darkest, 0.4f) << name;
    }
}

TEST_F (WavetableEditorTest, GraphStrokesAndStripClicks)
{
    open (sines (3, 64));
    auto& graph = editor->getGraph();
    const auto plot = graph.plotArea();

    graph.mouseDown (mouseAt (graph, { 2.0f, 2.0f })); // outside the plot: nothing
    EXPECT_FALSE (editor->getHistory().canUndo());

    graph.mouseDown (mouseAt (graph, plot.getTopLeft()));
    EXPECT_FLOAT_EQ (sample (0, 0), 1.0f); // the plot's top edge is +1
    // Ends 40 pixels beyond the corner, so both sample and level must be clamped, to 63 and +1.
    // The samples between the two events are filled in as well, as sample 20 shows.
    graph.mouseDrag (mouseAt (graph, { plot.getRight() + 40.0f, plot.getY() - 40.0f }));
    graph.mouseUp (mouseAt (graph, plot.getTopRight()));
    for (const auto n : { 0, 20, 63 })
        EXPECT_FLOAT_EQ (sample (0, n), 1.0f) << n;
    EXPECT_EQ (editor->getHistory().getUndoStack().size(), 1u); // one stroke, one entry
    EXPECT_EQ (editor->getStatusText(), "Edited draft");

    auto& strip = editor->getFrameStrip();
    // Two points that miss every frame: one too far right for frame 1, one too low. The point
    // (104, 10) after the loop hits frame 1.
    for (const auto at : { juce::Point<float> (94.0f + 85.0f, 10.0f), juce::Point<float> (104.0f, 66.0f) })
    {
        strip.mouseDown (mouseAt (strip, at));
        EXPECT_EQ (editor->getSelectedFrame(), 0);
    }
    strip.mouseDown (mouseAt (strip, { 104.0f, 10.0f }));
    EXPECT_EQ (editor->getSelectedFrame(), 1);
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::endKey)));
    EXPECT_EQ (editor->getSelectedFrame(), 2);

    // commandModifier is Cmd on macOS and Ctrl elsewhere.
    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoKey ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    EXPECT_TRUE (editor->keyPressed (undoKey));
    // Frame 0 of three has amplitude 0.9 / 3 = 0.3. One undo reaches the stroke, so selecting
    // frames in between added no entry.
    EXPECT_NEAR (sample (0, 20), 0.3f * std::sin (twoPi * 20 / 64), 1e-6f);
    EXPECT_TRUE (editor->keyPressed (redoKey));
    EXPECT_FLOAT_EQ (sample (0, 20), 1.0f);
}

TEST_F (WavetableEditorTest, HarmonicEditsKeepTheUntouchedValue)
{
    // -0.9 cos: the analysed phase of the fundamental lies just above pi.
    open (tableOf (2048, 1, [] (int, int n) { return -0.9 * std::cos (twoPi * n / 2048); }));
    editor->setMode (1);
    auto& graph = editor->getGraph();
    const auto plot = graph.plotArea();
    // The left edge is the fundamental and mid-height is amplitude 0.5. Only the amplitude may
    // change: -0.9 cos becomes -0.5 cos, so sample 0 reads -0.5. A phase cut off at pi or reset
    // would show up here.
    graph.mouseDown (mouseAt (graph, { plot.getX() + 1.0f, plot.getCentreY() }));
    graph.mouseUp (mouseAt (graph, { plot.getX() + 1.0f, plot.getCentreY() }));
    EXPECT_EQ (editor->getStatusText(), "Edited draft");
    EXPECT_NEAR (sample (0, 0), -0.5f, 1e-3f);

    graph.mouseDown (mouseAt (graph, { plot.getRight() - 0.5f, plot.getCentreY() }));
    EXPECT_EQ (editor->getSelectedHarmonic(), 64);

    // A phase-only edit of a full-scale square's fundamental (4 / pi).
    open (tableOf (2048, 1, [] (int, int n) { return n < 1024 ? 1.0 : -1.0; }));
    // This is a new editor, so the mode has to be set again and graph above must no longer be
    // used.
    editor->setMode (1);
    // Only the phase is set, but the harmonic is written back whole: its amplitude of about 1.27
    // exceeds 1 and is limited, which the status reports.
    control<juce::Slider> ("Harmonic phase").setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (editor->getStatusText(), "Edited draft; the harmonic's amplitude was limited to 100 %.");
    EXPECT_EQ (editor->getHistory().getUndoStack().size(), 1u);
}

TEST_F (WavetableEditorTest, ImportsReplaceTheDraftInOneStep)
{
    open (sines (1));
    // Chosen above what the imported frames can hold, so the import has to lower it.
    control<juce::Slider> ("Harmonic").setValue (50.0, juce::sendNotificationSync);
    EXPECT_EQ (editor->getSelectedHarmonic(), 50);

    const juce::TemporaryFile temp ("cello.wav");
    // 750 Hz at 48000 Hz is 64 samples a cycle, so 192 samples cut at a cycle size of 64 give 3
    // frames.
    const auto bytes = wavetable::authoring::test::monoFile (wavetable::authoring::test::sineSamples (750.0, 48000.0, 192));
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.data(), bytes.size()));
    wavetable::authoring::ImportOptions options;
    options.cycleSize = 64;
    options.removeDc = options.normalise = false;

    ASSERT_TRUE (editor->importFile (temp.getFile(), options).wasOk());
    // Read back from the file, because TemporaryFile makes up the name and uses the given text
    // only as its ending.
    const auto name = temp.getFile().getFileNameWithoutExtension();
    EXPECT_EQ (editor->getStatusText(), "Imported " + name + " / 3 frames");
    EXPECT_EQ (editor->getDraft().frameSize, 64);
    // A 64-sample frame has 64 / 2 - 1 = 31 harmonics below half the sample rate, and the
    // selection of 50 drops to the last of them.
    EXPECT_EQ (editor->getHarmonicCache().size(), 31u);
    EXPECT_EQ (editor->getSelectedHarmonic(), 31);
    EXPECT_EQ (control<juce::TextEditor> ("New table name").getText(), name);
    EXPECT_EQ (editor->getHistory().getUndoStack().size(), 1u);

    const auto before = editor->getDraft();
    // A failed import sets the status but leaves the draft as it was.
    EXPECT_TRUE (editor->importFile (juce::File ("/nonexistent/missing.wav"), options).failed());
    EXPECT_EQ (editor->getStatusText(), "Choose a WAV file no larger than 16 MiB.");
    EXPECT_TRUE (editor->getDraft() == before);
}
} // namespace marlume::ui

// The classic arpeggiator's step editor: mouse bands, presets and reset in
// their order, one named undo step per command or drag, the preset box, the
// groove import's alerts and drops, and the playing step.

#include "arp/ClassicArpAccents.h"
#include "dsp/synth/DspEngine.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/synth/ClassicArpStepEditor.h"

#include <vector>

namespace
{
using marlume::ui::ClassicArpStepEditor;
namespace ids = marlume::parameters::ids::classicArp;

/** A host whose compound edits are the processor's, as the editor's are. */
class ForwardingHost final : public marlume::test::RecordingControlHost
{
public:
    explicit ForwardingHost (MARLUMEAudioProcessor& p) : processor (p) {}

    // Names of the compound edits in the order they were begun; a test reads the last one to see
    // which command ran.
    std::vector<juce::String> edits;

    // Records the name, then hands out the processor's own scope, so that the edit reaches the
    // real undo manager and can be undone in the tests.
    CompoundEditScope beginCompoundEdit (const juce::String& name) override
    {
        edits.push_back (name);
        return CompoundEditScope (processor.beginCompoundEdit (name));
    }

private:
    MARLUMEAudioProcessor& processor;
};

/** The ids of the parameters whose gestures begin, in order. */
struct GestureOrder final : juce::AudioProcessorListener
{
    // The listener is registered for exactly this object's lifetime, so the processor must outlive
    // it; a local in a test body meets that, since the fixture owns the processor.
    explicit GestureOrder (MARLUMEAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureOrder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // The callback gives only an index. A parameter without an id fails the cast and is left
        // out of the list.
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            ids.add (p->paramID);
    }

    MARLUMEAudioProcessor& processor;
    juce::StringArray ids;
};

class ClassicArpStepEditorTest : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // The processor is used here without calling a base SetUp, so it has to exist once the
        // fixture is constructed.
        host = std::make_unique<ForwardingHost> (*processor);
        editor = std::make_unique<ClassicArpStepEditor> (*processor, *host);
        editor->setSize (678, 168);
        // Messages are collected in place of a dialog, so a failing import can be checked without
        // anyone closing a window.
        editor->showAlert = [this] (const juce::String& message) { alerts.add (message); };
    }

    // Reads the value in the parameter's own units, such as 1 to 127 for a velocity. The pointer
    // is used unchecked, so the id must exist.
    float plain (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }
    // Takes the parameter's own units and converts them, because the host call expects 0 to 1. It
    // begins no gesture, so GestureOrder does not see it.
    void setPlain (const char* id, float value)
    {
        auto* p = processor->getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // The centre of a zero-based step, counted from a left margin of 8, so that rounding at a
    // step's edge cannot pick its neighbour.
    float stepX (int step) const { return 8.0f + ((float) step + 0.5f) * editor->stepWidth(); }

    // The press position is set equal to the current position, even for drags. An editor that
    // needs the step where a drag began has to remember it from mouseDown, as it cannot read it
    // from these events.
    juce::MouseEvent mouse (float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), now, { x, y }, now, 1, false);
    }

    // Wraps the track bytes in a format 0 header with one track and 96 ticks per quarter note.
    // Only the lowest length byte is filled in, so a track may have at most 255 bytes and must
    // bring its own end-of-track event.
    juce::File midiFile (const std::vector<std::uint8_t>& track)
    {
        std::vector<std::uint8_t> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                                          (std::uint8_t) track.size() };
        bytes.insert (bytes.end(), track.begin(), track.end());
        auto file = juce::File::createTempFile (".mid");
        file.replaceWithData (bytes.data(), bytes.size());
        files.push_back (file);
        return file;
    }

    void TearDown() override
    {
        // Files are registered as they are made, so they are removed even when an assertion ends a
        // test early.
        for (auto& f : files)
            f.deleteFile();
    }

    // Declared before the editor, which was given a reference to it: members are destroyed in
    // reverse order, so the editor goes first.
    std::unique_ptr<ForwardingHost> host;
    std::unique_ptr<ClassicArpStepEditor> editor;
    juce::StringArray alerts;
    std::vector<juce::File> files;
};
} // namespace

TEST_F (ClassicArpStepEditorTest, MouseBandsPaintToggleGateAndLength)
{
    // Velocity lane: above it 127, at its floor 1.
    const struct { float y; float velocity; } lane[] { { 27.0f, 127.0f }, { 43.0f, 127.0f }, { 84.0f, 64.0f }, { 124.9f, 1.0f } };
    for (const auto& c : lane)
    {
        editor->mouseDown (mouse (stepX (3), c.y));
        editor->mouseUp (mouse (stepX (3), c.y));
        EXPECT_NEAR (plain (ids::velocities[3]), c.velocity, 0.5f) << c.y;
    }

    // A sideways drag paints every step it crosses.
    editor->mouseDown (mouse (stepX (4), 60.0f));
    for (int step = 5; step <= 8; ++step)
        editor->mouseDrag (mouse (stepX (step), 60.0f));
    editor->mouseUp (mouse (stepX (8), 60.0f));
    for (int step = 4; step <= 8; ++step)
        EXPECT_NEAR (plain (ids::velocities[(size_t) step]), 101.0f, 0.5f) << step; // (125 - 60) * 127 / 82

    // The strip toggles once per click and never drags.
    ASSERT_GE (plain (ids::enabled[10]), 0.5f);
    editor->mouseDown (mouse (stepX (10), 140.0f));
    editor->mouseDrag (mouse (stepX (11), 140.0f));
    editor->mouseUp (mouse (stepX (11), 140.0f));
    EXPECT_LT (plain (ids::enabled[10]), 0.5f);
    EXPECT_GE (plain (ids::enabled[11]), 0.5f);

    // Shift: the gate of the step where the drag began, never below 0.05.
    editor->mouseDown (mouse (stepX (12), 80.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)));
    editor->mouseDrag (mouse (stepX (0), 80.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)));
    editor->mouseUp (mouse (stepX (0), 80.0f));
    EXPECT_NEAR (plain (ids::gates[12]), 0.05f, 1.0e-6f);
    EXPECT_NEAR (plain (ids::gates[0]), 0.82f, 1.0e-6f);
    EXPECT_NEAR (plain (ids::velocities[0]), (float) marlume::arp::classic::accents[0], 0.5f);

    // The length lane ends the pattern at the step under the mouse.
    editor->mouseDown (mouse (stepX (20), 160.0f));
    editor->mouseDrag (mouse (stepX (9), 160.0f));
    editor->mouseUp (mouse (stepX (9), 160.0f));
    // The raw value equals the zero-based index of the step, and the last position of the drag
    // decides, not the press at step 20.
    EXPECT_FLOAT_EQ (plain ("classic_arp_steps"), 9.0f);

    // The header band belongs to the children; drags after it paint nothing.
    const auto before = plain (ids::velocities[30]);
    editor->mouseDown (mouse (stepX (30), 22.0f));
    // At y 40 a velocity drag would write 127. The band is therefore chosen by the press and not
    // looked up again while dragging.
    editor->mouseDrag (mouse (stepX (30), 40.0f));
    EXPECT_FLOAT_EQ (plain (ids::velocities[30]), before);

    // Keys: Space toggles, Up and Down step the velocity, Left and Right select.
    editor->mouseDown (mouse (stepX (2), 140.0f)); // selects step 2 and toggles it off
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_GE (plain (ids::enabled[2]), 0.5f);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // Step 3 was left at velocity 1 by the last lane case, so one key press takes it to 2, well
    // clear of the upper limit.
    const auto v3 = plain (ids::velocities[3]);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_FLOAT_EQ (plain (ids::velocities[3]), v3 + 1.0f);
    // An unknown key is reported as unused, so it can travel on to other components.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('x')));
}

TEST_F (ClassicArpStepEditorTest, EachCommandAndDragIsOneNamedUndoStep)
{
    auto& undo = processor->getUndoManager();
    const auto before = plain (ids::velocities[5]);

    // The edit is open from this press to mouseUp. All eight painted steps, 2 to 9, therefore
    // share one undo entry.
    editor->mouseDown (mouse (stepX (2), 40.0f));
    for (int step = 3; step <= 9; ++step)
        editor->mouseDrag (mouse (stepX (step), 40.0f));
    editor->mouseUp (mouse (stepX (9), 40.0f));
    EXPECT_EQ (undo.getUndoDescription(), "Paint step velocities");
    ASSERT_TRUE (undo.undo());
    // The default velocities repeat the accents every eight steps, so step 9 goes back to
    // accents[1]. Step 5 is compared with the value read before the drag.
    for (int step = 2; step <= 9; ++step)
        EXPECT_NEAR (plain (ids::velocities[(size_t) step]), step == 5 ? before : (float) marlume::arp::classic::accents[(size_t) step % 8], 0.5f);

    // These two values are written before the reset begins its own edit. Undoing the reset must
    // bring back 40 and 0.3 rather than go past them to the defaults.
    setPlain ("classic_arp_swing", 40.0f);
    setPlain (ids::grooves[7], 0.3f);
    editor->resetPattern();
    EXPECT_EQ (undo.getUndoDescription(), "Reset classic pattern");
    EXPECT_FLOAT_EQ (plain ("classic_arp_swing"), 0.0f);
    ASSERT_TRUE (undo.undo());
    EXPECT_FLOAT_EQ (plain ("classic_arp_swing"), 40.0f) << "the whole reset undoes in one step";
    EXPECT_NEAR (plain (ids::grooves[7]), 0.3f, 1.0e-4f);
}

TEST_F (ClassicArpStepEditorTest, PresetsAndResetWriteInTheirOrder)
{
    // Registered before the reset, so the list starts with the reset's first write.
    GestureOrder order (*processor);
    editor->resetPattern();
    const char* const globals[] { "classic_arp_rate", "classic_arp_rate_hz", "classic_arp_rate_sync", "classic_arp_order",
                                  "classic_arp_steps", "classic_arp_start", "classic_arp_play", "classic_arp_latch",
                                  "classic_arp_length", "classic_arp_swing", "classic_arp_octave", "classic_arp_humanity",
                                  "classic_arp_humanity_mode", "classic_arp_life", "classic_arp_key_velocity", "classic_arp_groove" };
    // The order is globals first, then velocity, gate, tie and enabled step by step, then all
    // grooves: 16 + 32 * 4 + 32 = 176 gestures. Comparing the whole list also catches a parameter
    // written twice or left out.
    juce::StringArray expected (globals, 16);
    for (size_t j = 0; j < 32; ++j)
        expected.addArray (juce::StringArray { ids::velocities[j], ids::gates[j], ids::ties[j], ids::enabled[j] });
    for (size_t j = 0; j < 32; ++j)
        expected.add (ids::grooves[j]);
    EXPECT_EQ (order.ids, expected);
    for (const auto* id : globals)
    {
        auto* p = processor->getParameterState().getParameter (id);
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }

    order.ids.clear();
    editor->applyPreset (2); // Offbeat
    // A preset writes four values for each of 32 steps and nothing else, which leaves the grooves
    // and the global settings as they were.
    ASSERT_EQ (order.ids.size(), 128);
    EXPECT_EQ (order.ids[0], ids::velocities[0]);
    EXPECT_EQ (order.ids[3], ids::enabled[0]);
    EXPECT_LT (plain (ids::enabled[0]), 0.5f);
    EXPECT_GE (plain (ids::enabled[1]), 0.5f);
    // Box ids are the preset index plus one, because a ComboBox uses id 0 for no selection.
    EXPECT_EQ (editor->getPresetBox().getSelectedId(), 3);

    editor->applyPreset (1); // Straight
    EXPECT_FLOAT_EQ (plain (ids::velocities[17]), 96.0f);
    editor->applyPreset (3); // Sparse
    EXPECT_GE (plain (ids::enabled[4]), 0.5f);
    EXPECT_LT (plain (ids::enabled[5]), 0.5f);
    EXPECT_EQ (editor->getPresetBox().getSelectedId(), 4);
}

TEST_F (ClassicArpStepEditorTest, PresetBoxIgnoresGroovesAndShowsCustomForAnyOtherChange)
{
    editor->applyPreset (0);
    EXPECT_EQ (editor->getPresetBox().getSelectedId(), 1);
    setPlain (ids::grooves[3], -0.2f);
    // The box is brought up to date by the frame refresh, so a change made from outside needs this
    // call before the selection is read.
    editor->refreshUiFrame (0.04);
    EXPECT_EQ (editor->getPresetBox().getSelectedId(), 1) << "grooves take no part";

    setPlain (ids::velocities[9], 61.0f);
    editor->refreshUiFrame (0.04);
    EXPECT_EQ (editor->getPresetBox().getSelectedId(), 0);
    EXPECT_EQ (editor->getPresetBox().getTextWhenNothingSelected(), "Custom");

    // The synchronous notification runs the box's change handler before the call returns, so the
    // velocities can be checked right away. Id 2 stands for preset index 1, which sets every
    // velocity it is checked for to 96.
    editor->getPresetBox().setSelectedId (2, juce::sendNotificationSync); // the user picks Straight
    EXPECT_FLOAT_EQ (plain (ids::velocities[9]), 96.0f);
    EXPECT_EQ (host->edits.back(), "Apply rhythm preset");
}

TEST_F (ClassicArpStepEditorTest, GrooveImportAlertsChangeNothingAndDropsTakeOneMidiFile)
{
    // A groove that differs from zero is needed to tell an import that changes nothing from one
    // that clears the steps.
    setPlain (ids::grooves[4], 0.2f);

    auto big = juce::File::createTempFile (".mid");
    files.push_back (big);
    {
        // One byte more than 4 * 1024 * 1024. The content is all zeros and no MIDI either, so the
        // expected size message shows that the size is tested before the data is parsed.
        juce::MemoryBlock block (4194305, true);
        big.replaceWithData (block.getData(), block.getSize());
    }
    const juce::File notMidi = juce::File::createTempFile (".mid");
    files.push_back (notMidi);
    notMidi.replaceWithText ("not a MIDI file at all");
    // A note-on with velocity 0 counts as a note-off in MIDI, so this well-formed file holds no
    // notes.
    const auto silent = midiFile ({ 0x00, 0x90, 60, 0, 0x00, 0xff, 0x2f, 0x00 });

    const struct { juce::File file; const char* alert; } cases[] {
        { big, "Choose a MIDI file smaller than 4 MB." },
        { notMidi, "This file needs a musical PPQ time base." },
        { silent, "The MIDI file contains no notes." },
    };
    const auto undoSteps = processor->getUndoManager().getNumActionsInCurrentTransaction();
    for (const auto& c : cases)
    {
        // The message is both returned and passed to showAlert; the two must agree, and an empty
        // result means success.
        EXPECT_EQ (editor->importGroove (c.file), c.alert);
        EXPECT_EQ (alerts.strings.getLast(), c.alert);
        EXPECT_NEAR (plain (ids::grooves[4]), 0.2f, 1.0e-4f);
        EXPECT_NEAR (plain (ids::grooves[0]), 0.0f, 1.0e-6f);
    }
    EXPECT_EQ (processor->getUndoManager().getNumActionsInCurrentTransaction(), undoSteps);
    EXPECT_EQ (editor->getSettingsButton().getTooltip(), "Groove and performance settings");

    // Note-ons at ticks 0 and 27 (96 PPQ, 1/16 steps of 24 ticks): step 2 late by 1/8.
    const auto groove = midiFile ({ 0x00, 0x90, 60, 100, 0x1b, 0x90, 62, 100, 0x00, 0xff, 0x2f, 0x00 });
    EXPECT_EQ (editor->importGroove (groove), "");
    EXPECT_NEAR (plain (ids::grooves[1]), 0.125f, 1.0e-4f);
    // The import replaces the whole groove: step 4 had 0.2 and no note falls on it, so it goes
    // back to 0.
    EXPECT_NEAR (plain (ids::grooves[4]), 0.0f, 1.0e-6f);
    EXPECT_EQ (processor->getUndoManager().getUndoDescription(), "Import MIDI groove");
    EXPECT_EQ (editor->getSettingsButton().getTooltip(), "MIDI groove: " + groove.getFileName());

    editor->applySettingsResult (2); // Clear MIDI groove
    EXPECT_NEAR (plain (ids::grooves[1]), 0.0f, 1.0e-6f);
    EXPECT_EQ (editor->getSettingsButton().getTooltip(), "Groove and performance settings");
    editor->applySettingsResult (12);
    EXPECT_FLOAT_EQ (plain ("classic_arp_humanity_mode"), 2.0f);

    // Just one file is taken, judged by its last extension without regard to case. The paths need
    // not exist, as only their names are looked at.
    const struct { juce::StringArray files; bool taken; } drops[] {
        { { "/tmp/a.mid" }, true },
        { { "/tmp/a.MIDI" }, true },
        { { "/tmp/a.mid", "/tmp/b.mid" }, false },
        { { "/tmp/a.wav" }, false },
        { { "/tmp/a.mid.txt" }, false },
    };
    for (const auto& d : drops)
        EXPECT_EQ (editor->isInterestedInFileDrag (d.files), d.taken) << d.files.joinIntoString (",");
}

TEST_F (ClassicArpStepEditorTest, StepMenuItemsToggleTieAndSetTheGate)
{
    // Result 2 toggles the tie and 1 the step itself, while 150 sets the gate to 50 percent.
    // Result 0 is what a popup menu gives when it is closed without a choice, so it must leave the
    // step alone.
    editor->applyStepMenuResult (6, 2);
    EXPECT_GE (plain (ids::ties[6]), 0.5f);
    editor->applyStepMenuResult (6, 1);
    EXPECT_LT (plain (ids::enabled[6]), 0.5f);
    editor->applyStepMenuResult (6, 150);
    EXPECT_NEAR (plain (ids::gates[6]), 0.5f, 1.0e-6f);
    const auto gate = plain (ids::gates[7]);
    editor->applyStepMenuResult (7, 0); // dismissed
    EXPECT_FLOAT_EQ (plain (ids::gates[7]), gate);
}

TEST_F (ClassicArpStepEditorTest, ThePlayingStepFollowsTheEngine)
{
    setPlain ("nuvra_arp_power", 1.0f);
    setPlain ("arp_mode", 1.0f);
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    auto& engine = processor->getEngine();
    // The step is negative until the arpeggiator has started. The limit of 40 blocks, about 0.43
    // seconds at 48 kHz, keeps the loop from running forever if it does not.
    for (int block = 0; block < 40 && engine.getClassicArpDisplayStep() < 0; ++block)
    {
        juce::MidiBuffer midi;
        // The note is sent once and never released, so it stays held for as long as the loop
        // needs.
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        processor->processBlock (buffer, midi);
    }
    const auto step = engine.getClassicArpDisplayStep();
    ASSERT_GE (step, 0);
    ASSERT_LT (step, 32);
    // The engine's step reaches the editor only through this refresh, and no further block runs in
    // between that could move it on.
    editor->refreshUiFrame (0.04);
    EXPECT_EQ (editor->getPlayStep(), step);

    // No audio block follows the switch, so the refresh has to clear the step even though the
    // engine is not run again.
    setPlain ("nuvra_arp_power", 0.0f);
    editor->refreshUiFrame (0.04);
    EXPECT_EQ (editor->getPlayStep(), -1);
    processor->releaseResources();
}

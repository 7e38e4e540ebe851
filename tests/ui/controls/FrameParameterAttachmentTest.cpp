/*
 * Checks when a parameter change becomes visible in knobs, toggles, choices and readouts, and what
 * it costs the thread that made it. A write from another thread waits until a frame walk over the
 * window's visible children, while a write on the message thread shows at once. The tests
 * therefore go through the same steps: write, run any posted messages, compare, walk a frame,
 * compare again. The rest covers slider gestures and undo, controls destroyed while a thread keeps
 * writing, and values that are not finite.
 */
#include "support/HostThreadWrite.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ParameterReadoutLabel.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/controls/ToggleControl.h"
#include "ui/controls/UiFrameClient.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

// The parameter controls bound to the host's parameters: a host thread's
// write reaches them at the next frame walk (the editor's timer walks the
// same way), costs the writing thread nothing beyond JUCE's own parameter
// plumbing (no message posted, no allocation, no further lock), and the
// user's drags stay one gesture and one undo step.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::ChoiceControl;
using marlume::ui::KnobControl;
using marlume::ui::ParameterReadoutLabel;
using marlume::ui::ToggleControl;

using marlume::test::WriterCost;
using marlume::test::writeOnHostThread;

// Stops at the first empty queue, and after 50 messages at the latest, so that a message which
// keeps posting itself cannot hang the test.
void runPostedMessages()
{
    for (int i = 0; i < 50 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

class FrameParameterAttachmentTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    // Initialised together with the fixture, so the base class must have created the processor in
    // its constructor; SetUp() would be too late.
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::Component window; // stands for the editor's canvas

    // ASSERT cannot be used in a function that returns a value, so a wrong id is reported by
    // EXPECT and the id must exist for the reference to be valid.
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = state.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Reaches only controls that are visible children of the window; one that was never added is
    // not refreshed.
    void frame() { marlume::ui::refreshVisibleUiChildren (window, 1.0 / 24.0); }

    // The event counts as dragged as soon as its position differs from that of the press.
    static juce::MouseEvent eventOn (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, 1,
                 at != downAt };
    }
};
} // namespace

TEST_F (FrameParameterAttachmentTest, AHostThreadsWriteShowsAtTheNextFrameAndCostsTheWriterNothing)
{
    // The values are normalised and have to differ from the defaults, as the test expects the
    // shown text to change.
    const std::pair<const char*, float> writes[] { { "filter_cutoff", 0.25f }, { "sub_enabled", 1.0f }, { "lfo1_mode", 1.0f },
                                                   { "master_volume", 0.75f } };

    // What the same write costs its writer with no control attached: JUCE's
    // parameter takes its own listener lock, which the controls must not add to.
    std::vector<WriterCost> bare;
    // Measured before any control exists, as the baseline for the lock counts below. Each
    // parameter then goes back to its default, so the second round makes the same change.
    for (const auto& [id, value] : writes)
    {
        bare.push_back (writeOnHostThread (parameter (id), value));
        parameter (id).setValueNotifyingHost (parameter (id).getDefaultValue());
    }

    KnobControl knob (state, "filter_cutoff", "Cutoff", host, true, marlume::modulation::TargetID (0));
    ToggleControl toggle (state, "sub_enabled", "Sub", host);
    auto* modeChoices = dynamic_cast<juce::AudioParameterChoice*> (&parameter ("lfo1_mode"));
    ASSERT_NE (modeChoices, nullptr);
    ChoiceControl choice (state, "lfo1_mode", "Mode", modeChoices->choices, host);
    ParameterReadoutLabel readout (&parameter ("master_volume"), [] (float v) { return juce::String (v, 2); });
    for (auto* c : std::initializer_list<juce::Component*> { &knob, &toggle, &choice, &readout })
    {
        c->setSize (80, 80);
        window.addAndMakeVisible (c);
    }

    // In the same order as the writes above, because one index is used for both.
    const std::function<juce::String()> shown[] {
        [&] { return juce::String (knob.getSlider().getValue(), 1); },
        [&] { return juce::String (toggle.getButton().getToggleState() ? "on" : "off"); },
        [&] { return choice.getComboBox().getText(); },
        [&] { return readout.getText(); },
    };

    for (size_t i = 0; i < std::size (writes); ++i)
    {
        const auto& [id, value] = writes[i];
        SCOPED_TRACE (id);
        auto& p = parameter (id);
        const auto before = shown[i]();

        const auto cost = writeOnHostThread (p, value);
        EXPECT_EQ (cost.allocations, 0u);
        EXPECT_EQ (cost.locks, bare[i].locks) << "the control adds no lock to the writer";

        // Had the control posted an update instead of waiting for the frame, it would be delivered
        // here and change the text too early.
        runPostedMessages();
        EXPECT_EQ (shown[i](), before) << "nothing was posted: the change waits for the frame";
        frame();
        const auto after = shown[i]();
        EXPECT_NE (after, before);

        // The same values written on the message thread show at once.
        p.setValueNotifyingHost (p.getDefaultValue());
        // This shows without a frame because the notification runs on the message thread, where
        // the control may touch its widgets directly.
        EXPECT_EQ (shown[i](), before);
        p.setValueNotifyingHost (value);
        EXPECT_EQ (shown[i](), after);
    }

    // A hidden control catches up at the first frame after it shows again.
    toggle.setVisible (false);
    // The loop left this parameter at 1, so the button is on. The frame walk passes over hidden
    // children, which is why it is still on after the first frame.
    writeOnHostThread (parameter ("sub_enabled"), 0.0f);
    frame();
    EXPECT_TRUE (toggle.getButton().getToggleState());
    toggle.setVisible (true);
    frame();
    EXPECT_FALSE (toggle.getButton().getToggleState());
}

TEST_F (FrameParameterAttachmentTest, ADragIsOneGestureAndOneUndoStep)
{
    KnobControl knob (state, "filter_resonance", "Resonance", host, false, marlume::modulation::TargetID (0));
    knob.setSize (80, 100);
    window.addAndMakeVisible (knob);
    auto& p = parameter ("filter_resonance");

    // Counts the begin and end calls that a host would use to group automation into one gesture.
    struct Gestures final : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    } gestures;
    p.addListener (&gestures);

    auto& undo = processor->getUndoManager();
    // Pending changes are committed before the history is cleared; otherwise they could arrive
    // later as a step that does not belong to the drag.
    processor->commitPendingParameterSyncs();
    undo.clearUndoHistory();
    const auto start = p.getValue();

    auto& slider = knob.getSlider();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (eventOn (slider, centre, centre));
    // Six moves of 8 pixels, 48 upwards in all, give the control several chances to open a second
    // gesture or undo step by mistake.
    for (int step = 1; step <= 6; ++step)
        slider.mouseDrag (eventOn (slider, centre.translated (0.0f, -8.0f * (float) step), centre));
    slider.mouseUp (eventOn (slider, centre.translated (0.0f, -48.0f), centre));
    // The listener lives on the stack and must be removed before it goes. Removing it here also
    // keeps the undo below out of the counts.
    p.removeListener (&gestures);

    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    const auto dragged = p.getValue();
    EXPECT_GT (dragged, start) << "the drag moved the parameter";
    EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), dragged, 1.0e-5);

    // The drag has to be committed to the state first, or undo would find no step to take back.
    processor->commitPendingParameterSyncs();
    ASSERT_TRUE (undo.undo());
    EXPECT_NEAR (p.getValue(), start, 1.0e-5);
    EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), start, 1.0e-5) << "undo runs on the message thread: at once";
    EXPECT_FALSE (undo.canUndo()) << "the whole drag was one step";
}

TEST_F (FrameParameterAttachmentTest, ControlsGoneWithChangesPendingLeaveNothingBehind)
{
    auto& p = parameter ("filter_cutoff");
    {
        // The knob is destroyed at the end of this block with two writes that no frame has
        // applied.
        auto knob = std::make_unique<KnobControl> (state, "filter_cutoff", "Cutoff", host, true, marlume::modulation::TargetID (0));
        window.addAndMakeVisible (*knob);
        writeOnHostThread (p, 0.2f);
        writeOnHostThread (p, 0.3f);
    }
    // Later writes reach no control, and the next frame finds nothing to apply.
    std::atomic<bool> stop { false };
    // Writes without a pause while controls on the same parameter are built and destroyed below,
    // so attaching and detaching have to hold up against notifications that are under way.
    std::thread writer ([&] {
        for (int i = 0; ! stop.load(); ++i)
            p.setValueNotifyingHost ((float) (i % 10) / 10.0f);
    });
    for (int i = 0; i < 20; ++i)
    {
        ToggleControl toggle (state, "sub_enabled", "Sub", host);
        KnobControl knob (state, "filter_cutoff", "Cutoff", host, true, marlume::modulation::TargetID (0));
        window.addAndMakeVisible (knob);
        frame();
    }
    stop = true;
    // The thread uses locals of this test by reference, so it has to end before they do.
    writer.join();
    frame();
    runPostedMessages();
    // A JUCE component leaves its parent when it is destroyed, so none of the knobs may remain in
    // the window.
    EXPECT_EQ (window.getNumChildComponents(), 0);
}

TEST_F (FrameParameterAttachmentTest, ANonFiniteHostValueShowsWhatTheParameterKeptAndWritesNothingBack)
{
    KnobControl knob (state, "filter_cutoff", "Cutoff", host, true, marlume::modulation::TargetID (0));
    window.addAndMakeVisible (knob);
    auto& p = parameter ("filter_cutoff");
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        // A finite value is shown first, so the knob starts each round from a known position.
        writeOnHostThread (p, 0.4f);
        frame();
        writeOnHostThread (p, bad);
        // Read back because the parameter decides what becomes of such a value. If it kept a
        // finite one, the knob has to show that; if not, the knob falls back to the default.
        const auto kept = p.getValue();
        frame();
        const auto shown = knob.getSlider().valueToProportionOfLength (knob.getSlider().getValue());
        EXPECT_NEAR (shown, std::isfinite (kept) ? kept : p.getDefaultValue(), 1.0e-5);
        // NaN is not equal to itself, so a kept NaN needs its own test; a comparison alone would
        // fail even if nothing had been written.
        EXPECT_TRUE (std::isnan (kept) ? std::isnan (p.getValue()) : p.getValue() == kept) << "the knob wrote nothing back";
    }
}

/*
 * Checks the performance strip against a real processor: what its wheels, range dials and mod
 * handle write, show and open. Mouse events are handed straight to the child controls, and the
 * result is read from the processor, the control or the recording host. MIDI goes the other way:
 * it runs through processBlock, and a wheel shows it only after refreshUiFrame. The layout is
 * checked both through the static layoutFor and on the live strip.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/PerformanceStripControl.h"
#include "ui/sections/PitchRangeLookAndFeel.h"
#include "ui/sections/SectionTestSupport.h"

namespace
{
using marlume::ui::PerformanceStripControl;
using Rect = juce::Rectangle<int>;
using namespace marlume::test;

class Strip : public ProcessorFixture
{
protected:
    // The strip is built from the host and the processor, so the host is declared first and the
    // processor must exist before SetUp runs.
    RecordingControlHost host;
    PerformanceStripControl strip { *processor, host };

    void SetUp() override
    {
        strip.setBounds (0, 695, 1160, 47);
        strip.setVisible (true);
    }

    /** Blocks that carry a MIDI wheel message, as a keyboard sends it (the
        first block also plays the editor's pending wheel value). */
    void playMidi (const juce::MidiMessage& message)
    {
        processor->prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> buffer (2, 128);
        // The message goes into both blocks, so the second one plays it without the editor's
        // pending value and the MIDI value is what remains.
        for (int block = 0; block < 2; ++block)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (message, 0);
            processor->processBlock (buffer, midi);
        }
    }
};
} // namespace

TEST_F (Strip, ThePitchWheelPlaysItsHeightAndSpringsBack)
{
    auto& wheel = strip.getPitchWheel();
    ASSERT_EQ (wheel.getBounds(), Rect (56, 15, 34, 27));
    // With a height of 100, the value is (1 - y / 100) * 16383, rounded: y = 50 gives 8191.5 and
    // so 8192, y = 25 gives 12287.25 and so 12287. A y outside the wheel is held at its ends.
    wheel.setSize (34, 100);
    const struct { float y; int value; } cases[] = {
        { 0.0f, 16383 }, { 100.0f, 0 }, { 50.0f, 8192 }, { -20.0f, 16383 }, { 250.0f, 0 }, { 25.0f, 12287 },
    };
    for (const auto& c : cases)
    {
        wheel.mouseDown (mouseOn (wheel, { 10.0f, c.y }, leftButton));
        EXPECT_EQ (processor->getDisplayedPitchWheelValue(), c.value) << c.y;
        EXPECT_EQ (wheel.getShownValue(), c.value) << c.y;
        wheel.mouseUp (mouseOn (wheel, { 10.0f, c.y }, leftButton));
        EXPECT_EQ (processor->getDisplayedPitchWheelValue(), 8192) << c.y;
    }
}

TEST_F (Strip, TheModWheelKeepsItsValueAndADraggedWheelIgnoresMidi)
{
    auto& wheel = strip.getModWheel();
    wheel.setSize (34, 100);
    wheel.mouseDown (mouseOn (wheel, { 10.0f, 0.0f }, leftButton));
    EXPECT_EQ (processor->getDisplayedModWheelValue(), 127);
    // 60 of 100 pixels down leaves 0.4 * 127 = 50.8, which rounds to 51.
    wheel.mouseDrag (mouseOn (wheel, { 10.0f, 60.0f }, leftButton));
    EXPECT_EQ (processor->getDisplayedModWheelValue(), 51);

    playMidi (juce::MidiMessage::controllerEvent (1, 1, 20));
    ASSERT_EQ (processor->getDisplayedModWheelValue(), 20);
    // The processor already holds 20; this frame would bring it to the wheel if the mouse did not
    // hold it.
    wheel.refreshUiFrame (0.04);
    EXPECT_EQ (wheel.getShownValue(), 51) << "held by the mouse";

    wheel.mouseUp (mouseOn (wheel, { 10.0f, 60.0f }, leftButton));
    wheel.refreshUiFrame (0.04);
    EXPECT_EQ (wheel.getShownValue(), 20) << "free again: follows MIDI";

    auto& pitch = strip.getPitchWheel();
    playMidi (juce::MidiMessage::pitchWheel (1, 300));
    pitch.refreshUiFrame (0.04);
    EXPECT_EQ (pitch.getShownValue(), 300);
}

TEST_F (Strip, APitchWheelDestroyedWhileHeldSpringsBack)
{
    {
        // The scope ends without a mouseUp, so the return to the centre can only come from
        // destroying the strip.
        PerformanceStripControl other (*processor, host);
        other.setBounds (0, 0, 200, 60);
        auto& wheel = other.getPitchWheel();
        wheel.mouseDown (mouseOn (wheel, { 5.0f, 0.0f }, leftButton));
        ASSERT_EQ (processor->getDisplayedPitchWheelValue(), 16383);
    }
    EXPECT_EQ (processor->getDisplayedPitchWheelValue(), 8192);
}

TEST_F (Strip, RangeDialsResetToTwoAndOpenTheirOwnLearnMenus)
{
    auto& up = strip.getUpRangeDial();
    auto& down = strip.getDownRangeDial();
    auto* upParameter = processor->getParameterState().getParameter ("pitch_bend_range");
    upParameter->setValueNotifyingHost (upParameter->convertTo0to1 (12.0f));
    EXPECT_EQ (marlume::ui::PitchRangeLookAndFeel::textOf (up), "+12");
    up.mouseDoubleClick (mouseOn (up, { 5.0f, 5.0f }, leftButton));
    EXPECT_FLOAT_EQ (upParameter->convertFrom0to1 (upParameter->getValue()), 2.0f);
    EXPECT_EQ (marlume::ui::PitchRangeLookAndFeel::textOf (up), "+2");
    EXPECT_EQ (marlume::ui::PitchRangeLookAndFeel::textOf (down), "-2");
    EXPECT_EQ (up.getMouseDragSensitivity(), 90);

    // The log watches the down range only: a right press on its dial must open the menu without
    // writing a value.
    GestureLog log (processor->getParameterState().getParameter ("pitch_bend_down_range"));
    rightPressOn (down);
    rightPressOn (up);
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ({ "pitch_bend_down_range", "pitch_bend_range" }));
    EXPECT_TRUE (log.values.empty());

    strip.getModHandle().mouseDown (mouseOn (strip.getModHandle(), { 3.0f, 3.0f }, rightButton));
    EXPECT_EQ (host.sourceMenus, std::vector<int> { 18 });
}

TEST_F (Strip, TheCompactLookHidesTheWheels)
{
    // The third row is lower than the wheels' top edge at 15: 10 - 15 - 5 would be a negative
    // height and is held at 1, while the handle stays centred at (10 - 16) / 2 = -3.
    const struct { int w, h; bool compact; Rect up, down, pitch, mod, handle; } cases[] = {
        { 132, 47, true, { 14, 19, 29, 20 }, { 43, 19, 29, 20 }, {}, {}, { 84, 19, 34, 20 } },
        { 1160, 47, false, { 7, 16, 42, 17 }, { 7, 36, 42, 17 }, { 56, 15, 34, 27 }, { 108, 15, 34, 27 }, { 146, 15, 16, 16 } },
        { 200, 10, false, { 7, 16, 42, 17 }, { 7, 36, 42, 17 }, { 56, 15, 34, 1 }, { 108, 15, 34, 1 }, { 146, -3, 16, 16 } },
    };
    for (const auto& c : cases)
    {
        const auto l = PerformanceStripControl::layoutFor (c.w, c.h, c.compact);
        EXPECT_EQ (l.upDial, c.up) << c.w;
        EXPECT_EQ (l.downDial, c.down) << c.w;
        EXPECT_EQ (l.pitchWheel, c.pitch) << c.w;
        EXPECT_EQ (l.modWheel, c.mod) << c.w;
        EXPECT_EQ (l.modHandle, c.handle) << c.w;
    }

    strip.setCompact (true);
    // Child bounds are relative to the strip, so its position (11, 491) does not show in them and
    // they equal the first row of the table.
    strip.setBounds (11, 491, 132, 47);
    EXPECT_FALSE (strip.getPitchWheel().isVisible());
    EXPECT_FALSE (strip.getModWheel().isVisible());
    EXPECT_EQ (strip.getDownRangeDial().getBounds(), Rect (43, 19, 29, 20));
    EXPECT_EQ (strip.getModHandle().getBounds(), Rect (84, 19, 34, 20));
}

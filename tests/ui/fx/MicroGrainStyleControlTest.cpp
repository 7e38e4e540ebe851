/*
 * Tests a row of four style buttons that share one variation parameter. A click has to reach the
 * parameter as a single gesture, and the lit button follows from the parameter's answer. Right
 * presses go to the host instead, which records both the parameter id and the button the menu is
 * anchored on.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/MicroGrainStyleControl.h"
#include "ui/sections/SectionTestSupport.h"

#include <thread>

using marlume::ui::MicroGrainStyleControl;
using namespace marlume::test;

namespace
{
/** Keeps the component each MIDI-learn menu is anchored on. */
struct AnchoredHost final : RecordingControlHost
{
    void showMidiLearnMenu (const juce::String& parameterId, juce::Component* anchor) override
    {
        // The base class still records the id, so ids and anchors grow together, one entry each
        // per request.
        RecordingControlHost::showMidiLearnMenu (parameterId, anchor);
        anchors.push_back (anchor);
    }
    std::vector<juce::Component*> anchors;
};
} // namespace

class MicroGrainStyle : public ProcessorFixture
{
protected:
    MicroGrainStyle() { control.setBounds (0, 0, 128, 32); }

    // Gives the index of the lit button when exactly one is lit. Several lit buttons give a
    // negative count, such as -2 for two, which matches no index.
    int lit()
    {
        int index = -1, count = 0;
        for (int i = 0; i < 4; ++i)
            if (control.getButton (i).getToggleState())
                index = i, ++count;
        return count == 1 ? index : -count;
    }
    juce::RangedAudioParameter& variation() { return *processor->getParameterState().getParameter (id); }

    // The order of these members matters: control is built from id and host, so both come before
    // it, and it is destroyed before host. The processor must already exist by then, made by the
    // base class constructor.
    const char* id = "fx_slot_01_micro_grain_variation";
    AnchoredHost host;
    MicroGrainStyleControl control { processor->getParameterState(), id, host };
};

TEST_F (MicroGrainStyle, AClickWritesOneGestureAndAutomationLightsExactlyOne)
{
    setPlainValue (processor->getParameterState(), id, 0.0f);
    ASSERT_EQ (lit(), 0);
    GestureLog log (&variation());

    clickOn (control.getButton (2), { 10.0f, 10.0f });
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ (log.writesOutsideGesture, 0);
    EXPECT_FLOAT_EQ (variation().convertFrom0to1 (variation().getValue()), 2.0f);
    EXPECT_EQ (lit(), 2) << "lit by the parameter's answer on the message thread";

    // Automation from the audio thread: stored there, shown by the editor's next frame.
    std::thread audio ([this] { variation().setValueNotifyingHost (variation().convertTo0to1 (3.0f)); });
    audio.join();
    EXPECT_EQ (lit(), 2);
    EXPECT_EQ (control.getCurrentIndex(), 3);

    // Four buttons share the width of 128 equally, so each is 32 wide and button 1 starts at x =
    // 32.
    EXPECT_EQ (control.getButton (1).getBounds(), juce::Rectangle<int> (32, 0, 32, 32));
    EXPECT_EQ (control.getButton (3).getTooltip(), "Style D");
}

TEST_F (MicroGrainStyle, ARightClickLearnsOnThatButtonAndWritesNothing)
{
    GestureLog log (&variation());
    rightPressOn (control.getButton (1));
    // Delivering the queued messages first lets a late write or a second menu request show up in
    // the checks below.
    dispatchPendingMessages();
    EXPECT_EQ (host.midiMenuIds, juce::StringArray (id));
    EXPECT_EQ (host.anchors, std::vector<juce::Component*> { &control.getButton (1) });
    EXPECT_TRUE (log.values.empty());
    EXPECT_EQ (log.begins, 0);
}

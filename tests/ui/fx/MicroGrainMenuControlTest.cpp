/*
 * Drives a menu control bound to one parameter of a real processor and checks what it writes,
 * shows and asks of its host. Input arrives by three routes: the previous and next arrows, a menu
 * result, and mouse events heard as a listener. Writes are counted through a GestureLog on the
 * parameter, while a recording host collects the requests for a MIDI menu. Parameter changes
 * travel the other way, to the control's index and the button's text.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/MicroGrainMenuControl.h"
#include "ui/sections/SectionTestSupport.h"

#include <thread>

using marlume::ui::MicroGrainMenuControl;
using Kind = MicroGrainMenuControl::Kind;
using namespace marlume::test;

class MicroGrainMenu : public ProcessorFixture
{
protected:
    // The control is given the fixture's host, so it must not outlive the fixture; the tests keep
    // it in a local, which is destroyed first.
    std::unique_ptr<MicroGrainMenuControl> menu (const char* id, Kind kind)
    {
        auto control = std::make_unique<MicroGrainMenuControl> (processor->getParameterState(), id, kind, host);
        control->setBounds (0, 0, 96, 26);
        return control;
    }
    void set (const char* id, float plain) { setPlainValue (processor->getParameterState(), id, plain); }
    // Reads the plain value, not the normalised 0 to 1 one. The id must exist, because
    // getRawParameterValue returns null for an unknown id and the result is dereferenced here.
    float plain (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }
    juce::RangedAudioParameter* parameter (const char* id) { return processor->getParameterState().getParameter (id); }

    static void press (juce::Button& arrow) { clickOn (arrow, arrow.getLocalBounds().getCentre().toFloat()); }

    RecordingControlHost host;
};

TEST_F (MicroGrainMenu, ArrowsWrapAroundTheListInOneGestureEach)
{
    const struct
    {
        const char* id;
        Kind kind;
        float from;
        bool next;
        float expected;
    } cases[] {
        { "fx_slot_01_micro_grain_algorithm", Kind::algorithm, 10.0f, true, 0.0f },       // "Time Bend" -> "Layer Weave"
        { "fx_slot_01_micro_grain_trigger_source", Kind::triggerSource, 0.0f, false, 2.0f }, // "Hybrid" -> "Audio"
        { "fx_slot_01_micro_grain_time_mode", Kind::timeMode, 0.0f, true, 1.0f },
        { "fx_slot_01_micro_grain_time_mode", Kind::timeMode, 1.0f, true, 0.0f },
        { "fx_slot_01_micro_grain_time_mode", Kind::timeMode, 1.0f, false, 0.0f },
        { "fx_slot_01_micro_grain_space_mode", Kind::spaceMode, 3.0f, true, 0.0f },
    };
    for (const auto& c : cases)
    {
        set (c.id, c.from);
        auto control = menu (c.id, c.kind);
        // The log is created after the starting value is set, so that the counts below cover the
        // arrow press alone.
        GestureLog log (parameter (c.id));
        auto& button = control->getButton();
        // The cast gives the conditional one common type, juce::Button, so it yields a reference
        // to the arrow itself.
        press (c.next ? static_cast<juce::Button&> (button.getNextButton()) : button.getPreviousButton());
        EXPECT_FLOAT_EQ (plain (c.id), c.expected) << c.id << " from " << c.from;
        EXPECT_EQ (log.begins, 1);
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.writesOutsideGesture, 0);
        EXPECT_EQ (control->getCurrentIndex(), (int) c.expected) << "follows the parameter's answer";
    }
}

TEST_F (MicroGrainMenu, ShowsTheChoiceAndFollowsAutomationFromAnyThread)
{
    set ("fx_slot_01_micro_grain_algorithm", 10.0f);
    auto control = menu ("fx_slot_01_micro_grain_algorithm", Kind::algorithm);
    auto& button = control->getButton();
    EXPECT_EQ (button.getName(), "fx_slot_01_micro_grain_algorithm");
    EXPECT_EQ (button.getButtonText(), "Time Bend");
    EXPECT_EQ (button.getTooltip(), "Algorithm: Time Bend");

    auto* algorithm = parameter ("fx_slot_01_micro_grain_algorithm");
    // The parameter takes normalised values, hence the conversion of index 3. Joining makes the
    // write complete before the checks, and no messages are dispatched in between, so the text
    // still shows the old choice while the index is already 3.
    std::thread audio ([algorithm] { algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (3.0f)); });
    audio.join();
    EXPECT_EQ (button.getButtonText(), "Time Bend") << "not from the audio thread itself; the editor's next frame shows it";
    EXPECT_EQ (control->getCurrentIndex(), 3);
}

TEST_F (MicroGrainMenu, MenuAnswersWriteOnlyAChoiceAndARightClickOnlyLearns)
{
    set ("fx_slot_01_micro_grain_space_mode", 2.0f);
    auto control = menu ("fx_slot_01_micro_grain_space_mode", Kind::spaceMode);
    GestureLog log (parameter ("fx_slot_01_micro_grain_space_mode"));

    // Menu results are item ids, one above the index: 0 means nothing was picked, 3 is index 2,
    // the current choice, and 4 is index 3, which the last check reads back as 3.0.
    control->handleMenuResult (0);
    EXPECT_TRUE (log.values.empty()) << "dismissed";
    control->handleMenuResult (3);
    EXPECT_EQ (log.values.size(), 1u) << "the ticked item again is written again";
    EXPECT_EQ (log.begins, 1);
    control->handleMenuResult (4);
    EXPECT_FLOAT_EQ (plain ("fx_slot_01_micro_grain_space_mode"), 3.0f);

    // The two menu choices above have filled the log, so it is emptied before the right presses
    // are checked.
    log.values.clear();
    rightPressOn (control->getButton());
    rightPressOn (control->getButton().getNextButton());
    EXPECT_TRUE (log.values.empty()) << "a right press neither steps nor writes";
    // What the control hears as the button's (and its arrows') mouse listener.
    control->mouseDown (mouseOn (control->getButton().getNextButton(), { 5.0f, 5.0f }, rightButton));
    // The left press must add no request: the host ends up with a single id, the one from the
    // right press on the arrow.
    control->mouseDown (mouseOn (control->getButton(), { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ("fx_slot_01_micro_grain_space_mode"));
}

TEST_F (MicroGrainMenu, AMissingParameterWritesNothing)
{
    auto control = menu ("fx_slot_01_micro_grain_nothing", Kind::algorithm);
    // Without a parameter the control falls back to index 0, whose name is "Layer Weave".
    EXPECT_EQ (control->getButton().getButtonText(), "Layer Weave");
    EXPECT_NO_FATAL_FAILURE (press (control->getButton().getNextButton()));
    // Id 5 would select index 4; the index staying at 0 shows that the control keeps no choice of
    // its own when there is nothing to write to.
    control->handleMenuResult (5);
    EXPECT_EQ (control->getCurrentIndex(), 0);
}

/*
 * Drives the sub waveform selector and the filter routing button with hand-made mouse events and
 * parameter writes, then compares what the buttons show with what reached the parameters and the
 * control host. The selector's buttons are read after the message queue has been drained, while
 * the routing button is read straight after a click. Right presses must end up in the host's menu
 * list and leave the parameters alone. The closing test builds both controls on a state that has
 * neither parameter.
 */
#include "support/ParameterHost.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/FilterRoutingButton.h"
#include "ui/sections/SectionTestSupport.h"
#include "ui/sections/SubWaveformSelectorControl.h"

namespace
{
using marlume::ui::FilterRoutingButton;
using marlume::ui::SubWaveformSelectorControl;
using Rect = juce::Rectangle<int>;
using namespace marlume::test;

// Members are initialised in declaration order, so state must stay above the two parameters looked
// up through it.
class Selectors : public ProcessorFixture
{
protected:
    RecordingControlHost host;
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::RangedAudioParameter* wave = state.getParameter ("sub_waveform");
    juce::RangedAudioParameter* routing = state.getParameter ("filter_routing");

    // Returns the index of the one selected button, -1 for none and 99 for several. With buttons 1
    // and 3 selected, found becomes 1 and then 99, so a double selection can't pass for a valid
    // index.
    static int selectedButton (SubWaveformSelectorControl& selector)
    {
        int found = -1;
        for (int i = 0; i < 4; ++i)
            if (selector.getButton (i).isSelected())
                found = found < 0 ? i : 99;
        return found;
    }
};

// Holds neither "sub_waveform" nor "filter_routing", so looking up those IDs gives null.
juce::AudioProcessorValueTreeState::ParameterLayout unrelatedLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.1f));
    return layout;
}
} // namespace

TEST_F (Selectors, TheWaveGridAndItsClicks)
{
    SubWaveformSelectorControl selector (state, host);
    selector.setBounds (563, 100, 76, 48);
    // The cells fill the 76 x 48 selector with 2 px gaps: 37 + 2 + 37 = 76 and 23 + 2 + 23 = 48.
    // Bounds are relative to the selector, so its own position of 563, 100 doesn't appear.
    const struct { const char* name; Rect bounds; } grid[] = {
        { "Sin", { 0, 0, 37, 23 } }, { "Tri", { 39, 0, 37, 23 } }, { "Squ", { 0, 25, 37, 23 } }, { "Saw", { 39, 25, 37, 23 } },
    };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (selector.getButton (i).getName(), grid[i].name);
        EXPECT_EQ (selector.getButton (i).getBounds(), grid[i].bounds) << grid[i].name;
    }

    // Index 2 comes twice so that the second click lands on a button already selected, which must
    // still write one value in one gesture. Ending on 0 sets the state the right presses below
    // must preserve.
    for (const auto index : { 2, 2, 0 })
    {
        GestureLog log (wave);
        clickOn (selector.getButton (index), { 10.0f, 10.0f });
        EXPECT_EQ (log.begins, 1) << "also when already selected";
        EXPECT_EQ (log.ends, 1);
        EXPECT_EQ (log.values.size(), 1u);
        EXPECT_EQ (juce::roundToInt (wave->convertFrom0to1 (wave->getValue())), index);
        dispatchPendingMessages();
        EXPECT_EQ (selectedButton (selector), index);
    }

    GestureLog log (wave);
    rightPressOn (selector.getButton (3));
    rightPressOn (selector);
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ({ "sub_waveform", "sub_waveform" }));
    EXPECT_TRUE (log.values.empty());
    EXPECT_EQ (selectedButton (selector), 0);
}

TEST_F (Selectors, HostValuesSelectTheNearestButton)
{
    // Halfway cases round to the nearest index, values beyond the ends clamp to 0 or 3, and NaN
    // falls back to 0.
    const struct { float value; int index; } cases[] = {
        { 1.4f, 1 }, { 2.6f, 3 }, { 9.0f, 3 }, { -2.0f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 }, { 3.0f, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SubWaveformSelectorControl::indexOf (c.value), c.index) << c.value;

    SubWaveformSelectorControl selector (state, host);
    // 0.7 scales to 2.1 and selects button 2; 0.2 scales to 0.6 and selects button 1. That last
    // value is what the later selector has to start on.
    for (const auto normalised : { 0.0f, 0.7f, 1.0f, 0.2f })
    {
        wave->setValueNotifyingHost (normalised);
        dispatchPendingMessages();
        EXPECT_EQ (selectedButton (selector), juce::roundToInt (normalised * 3.0f)) << normalised;
    }

    // A selector made after the change starts on the stored value.
    SubWaveformSelectorControl later (state, host);
    // No messages are dispatched first, so the constructor itself must have read the value.
    EXPECT_EQ (selectedButton (later), 1);
}

TEST_F (Selectors, TheRoutingButtonFlipsOnClicksAndNeverOnARightClick)
{
    FilterRoutingButton button (state, host);
    button.setBounds (881, 71, 26, 16);
    button.setVisible (true);
    // The flips below are counted from series, so another starting state would make them
    // meaningless.
    ASSERT_TRUE (button.isSeries());

    GestureLog log (routing);
    rightPressOn (button);
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ({ "filter_routing" }));
    EXPECT_TRUE (log.values.empty()) << "a right-click never toggles";
    EXPECT_TRUE (button.isSeries());

    clickOn (button, { 5.0f, 5.0f });
    EXPECT_FALSE (button.isSeries());
    clickOn (button, { 5.0f, 5.0f });
    EXPECT_TRUE (button.isSeries()) << "two clicks return";
    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.ends, 2);
    EXPECT_EQ (log.writesOutsideGesture, 0);

    // Automation shows at the next frame, once.
    auto& repaints = RepaintCounter::attachTo (button);
    // Zeroing the count after the snapshot leaves out repaints caused by the setup. The button
    // owns the counter, so the reference must not outlive it.
    button.createComponentSnapshot (button.getLocalBounds());
    repaints.count = 0;
    routing->setValueNotifyingHost (1.0f);
    button.refreshUiFrame (0.04);
    EXPECT_EQ (repaints.count, 1);
}

TEST (SelectorsWithoutParameters, WriteNothingAndShowSinAndSeries)
{
    // Declared first so that it is destroyed last, after the controls that need JUCE running.
    juce::ScopedJuceInitialiser_GUI gui;
    ParameterHost parameters (unrelatedLayout());
    RecordingControlHost host;
    SubWaveformSelectorControl selector (parameters.state, host);
    FilterRoutingButton routing (parameters.state, host);
    selector.setSize (76, 48);
    routing.setSize (26, 16);
    // Watches the one parameter that does exist, to catch a write that goes to the wrong place.
    GestureLog other (parameters.state.getParameter ("other"));
    clickOn (selector.getButton (3), { 5.0f, 5.0f });
    clickOn (routing, { 5.0f, 5.0f });
    dispatchPendingMessages();
    EXPECT_TRUE (selector.getButton (0).isSelected());
    EXPECT_FALSE (selector.getButton (3).isSelected());
    EXPECT_TRUE (routing.isSeries());
    EXPECT_TRUE (other.values.empty());
}

/*
 * Checks an envelope tab control against fixed layout numbers and drives it by direct calls,
 * button clicks and hand-built mouse events. The fixture owns the two things the control reports
 * to: a recording host, which notes source menu requests, and a playback feed, which notes the
 * envelope index of each read. Each test builds its own control over the processor's parameter
 * state, acts on it, then compares the control with those records. Clicks are posted rather than
 * run at once, so the message queue has to be pumped before their result is checked.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/EnvelopeTabsControl.h"

#include <memory>
#include <vector>

namespace juce
{
// Declared by hand so that the test can step the message queue itself instead of entering a modal
// loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using marlume::ui::EnvelopePage;
using marlume::ui::EnvelopeTabsControl;

namespace
{
// Runs for a fixed time rather than until the queue is empty, so messages posted a little later,
// such as those from timers, are handled too. The 2 ms sleep keeps an empty queue from spinning
// the CPU.
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

class EnvelopeTabs : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    // Envelope indices in the order the feed was asked for them; a repeated index means a repeated
    // read.
    std::vector<int> playbackReads;

    // The feed's lambda captures the fixture, so the control must not outlive it; the tests hold
    // the result in a local, which dies first. The feed returns the same default snapshot each
    // time, so playback never changes between two reads.
    std::unique_ptr<EnvelopeTabsControl> makeTabs()
    {
        marlume::ui::EnvelopeFeed feed;
        feed.playback = [this] (int envelope) {
            playbackReads.push_back (envelope);
            return marlume::modulation::EnvelopePlaybackSnapshot {};
        };
        auto tabs = std::make_unique<EnvelopeTabsControl> (processor->getParameterState(), host, std::move (feed));
        tabs->setBounds (734, 375, 426, 320);
        return tabs;
    }

    // The press position is fixed at (2, 2) and the click count at 1, whatever `at` is. The tests
    // hand these events straight to a component's handlers, so no hit testing takes place.
    static juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, { 2.0f, 2.0f }, now, 1, false };
    }
};
} // namespace

TEST_F (EnvelopeTabs, TabsPagesKnobsAndCaptionsSitWhereTheArtworkHasThem)
{
    auto tabs = makeTabs();
    // The tabs touch without gaps: 11 + 101 = 112, 112 + 102 = 214, 214 + 102 = 316. Only the
    // first is 101 wide.
    const juce::Rectangle<int> tabBounds[] { { 11, 31, 101, 23 }, { 112, 31, 102, 23 }, { 214, 31, 102, 23 }, { 316, 31, 102, 23 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (tabs->getTab (i).getBounds(), tabBounds[i]);
        EXPECT_EQ (tabs->getTab (i).getButtonText(), "ENV " + juce::String (i + 1));
        EXPECT_EQ (tabs->getPage (i).getBounds(), tabs->getLocalBounds());
    }

    struct Row
    {
        const char* id;
        const char* caption;
        bool small;
        juce::Rectangle<int> knob, label;
        int target; // of ENV 3
    };
    // Captions are centred on their knobs: Attack's knob has its middle at 30 + 18 = 48, its
    // caption at 15 + 33 = 48. The targets don't follow knob order, as Hold (78) and Depth (103)
    // lie outside the run 38 to 42, so they can't be computed from the knob index.
    const Row rows[] {
        { "env3_attack", "Attack", false, { 30, 85, 36, 36 }, { 15, 62, 66, 14 }, 38 },
        { "env3_hold", "Hold", false, { 94, 125, 36, 36 }, { 79, 102, 66, 14 }, 78 },
        { "env3_decay", "Decay", false, { 158, 85, 36, 36 }, { 143, 62, 66, 14 }, 39 },
        { "env3_sustain", "Sustain", false, { 222, 125, 36, 36 }, { 207, 102, 66, 14 }, 40 },
        { "env3_release", "Release", false, { 286, 85, 36, 36 }, { 271, 62, 66, 14 }, 41 },
        { "env3_depth", "Depth", true, { 344, 128, 24, 24 }, { 337, 156, 38, 14 }, 103 },
        { "env3_velocity", "Velo", true, { 386, 128, 24, 24 }, { 379, 156, 38, 14 }, 42 },
    };
    auto& page = tabs->getPage (2);
    for (int k = 0; k < 7; ++k)
    {
        const auto& row = rows[k];
        auto& knob = page.getKnob (k);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (knob.getParameterId(), row.id);
        EXPECT_EQ (knob.getLayoutBounds(), row.knob);
        EXPECT_EQ (knob.getTarget().value, row.target);
        EXPECT_TRUE (knob.isModulatable());
        EXPECT_EQ (knob.synth24Style, row.small);
        EXPECT_EQ (knob.synth36Style, ! row.small);
        EXPECT_TRUE (knob.isVisible());
        EXPECT_EQ (page.getCaption (k).getBounds(), row.label);
        EXPECT_EQ (page.getCaption (k).getText(), row.caption);
        EXPECT_EQ (knob.getExternalValueLabel(), &page.getCaption (k));
    }
    EXPECT_EQ (page.getGraph().getBounds(), juce::Rectangle<int> (15, 202, 394, 114));
    EXPECT_EQ (page.getGraph().getComponentID(), "envelope_graph_3");

    // All 28 knobs for the editor's list, one per envelope parameter.
    const auto knobs = tabs->getKnobs();
    ASSERT_EQ (knobs.size(), 28u);
    EXPECT_EQ (knobs[0]->getTarget().value, 28);
    // The list runs page by page with seven knobs each, so index 27 is 3 * 7 + 6: the last knob of
    // the fourth page.
    EXPECT_EQ (knobs[27]->getParameterId(), "env4_velocity");
    EXPECT_EQ (knobs[27]->getTarget().value, 47);
}

TEST_F (EnvelopeTabs, SelectingClampsShowsOnePageAndReportsEveryTime)
{
    auto tabs = makeTabs();
    int reports = 0;
    tabs->onTabChanged = [&reports] { ++reports; };

    // Pairs of requested and expected index: 7 and -1 are clamped to 3 and 0. The second pair asks
    // for the tab already shown, which must still be reported.
    const std::pair<int, int> cases[] { { 7, 3 }, { 3, 3 }, { -1, 0 }, { 2, 2 } };
    for (const auto& [asked, shown] : cases)
    {
        const auto before = reports;
        tabs->selectTab (asked);
        EXPECT_EQ (tabs->getSelectedTab(), shown) << asked;
        EXPECT_EQ (reports, before + 1) << "also when the tab stays";
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (tabs->getPage (i).isVisible(), i == shown);
            EXPECT_EQ (tabs->getTab (i).getToggleState(), i == shown);
        }
    }

    // Only the shown page's graph is refreshed.
    playbackReads.clear();
    EXPECT_TRUE (tabs->refreshShownGraph());
    // The second refresh finds the same snapshot and returns false, yet it has read the feed
    // again, hence two entries for envelope 2, the tab selected last.
    EXPECT_FALSE (tabs->refreshShownGraph());
    EXPECT_EQ (playbackReads, (std::vector<int> { 2, 2 }));
}

TEST_F (EnvelopeTabs, ClicksSelectAndTheRightButtonOnlyOpensTheSourceMenu)
{
    auto tabs = makeTabs();
    auto& tab = tabs->getTab (2);

    // triggerClick only posts the click, so the selection changes while the queue is pumped.
    tab.triggerClick();
    runMessagesFor (30);
    EXPECT_EQ (tabs->getSelectedTab(), 2);

    auto& other = tabs->getTab (1);
    other.mouseDown (eventOn (other, { 4.0f, 4.0f }, juce::ModifierKeys::rightButtonModifier));
    other.mouseUp (eventOn (other, { 4.0f, 4.0f }, juce::ModifierKeys::rightButtonModifier));
    runMessagesFor (30);
    EXPECT_EQ (tabs->getSelectedTab(), 2) << "a right-click never switches";
    EXPECT_EQ (host.sourceMenus, (std::vector<int> { 1 }));
    EXPECT_EQ (other.getState(), juce::Button::buttonNormal);

    // Without a drag container a long drag is only the button's own.
    tab.mouseDown (eventOn (tab, { 4.0f, 4.0f }, juce::ModifierKeys::leftButtonModifier));
    tab.mouseDrag (eventOn (tab, { 30.0f, 4.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (tab.hasStartedDrag());
    tab.mouseUp (eventOn (tab, { 30.0f, 4.0f }, {}));
}

TEST_F (EnvelopeTabs, DraggingAKnobWritesItsValueIntoItsCaption)
{
    auto tabs = makeTabs();
    auto& page = tabs->getPage (0);
    auto& attack = page.getKnob (0);
    auto& caption = page.getCaption (0);
    EXPECT_EQ (caption.getText(), "Attack");

    auto& slider = attack.getSlider();
    // The value is set before the press, so the caption must pick up the current value on
    // mouseDown without waiting for a drag.
    slider.setValue (slider.proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    attack.mouseDown (eventOn (slider, { 3.0f, 3.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (caption.getText(), attack.getValueText());
    EXPECT_NE (caption.getText(), "Attack");
    slider.setValue (slider.proportionOfLengthToValue (0.7), juce::sendNotificationSync);
    attack.mouseDrag (eventOn (slider, { 3.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (caption.getText(), attack.getValueText());
    attack.mouseUp (eventOn (slider, { 3.0f, 20.0f }, {}));
}

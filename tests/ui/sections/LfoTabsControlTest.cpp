/*
 * Drives a panel of four LFO pages through its child controls and then reads back what reached the
 * parameter state and the recording host. Input goes in through handlers such as onClick, cycle
 * and handleMenuResult, or through synthetic mouse events; named edit steps, shape writes, retries
 * and menu requests come back in the host's public fields. Curve shapes live in the host, so the
 * panel has to be told to read them again through refreshCustomMode or a tab change. Playback
 * modes are pairs of parameters instead, which the button follows by itself.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/SectionTestSupport.h"

#include <cmath>

namespace
{
using marlume::modulation::CustomLfoShape;
using marlume::modulation::CustomLfoTable;
using marlume::ui::LfoTabsControl;
using marlume::ui::PlaybackModeButton;

class LfoTabsControlTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
    // The initializer already needs the processor from the base class and the host declared above
    // it. Keep host before tabs: members are destroyed in reverse, so the panel goes while its
    // host still exists.
    std::unique_ptr<LfoTabsControl> tabs = std::make_unique<LfoTabsControl> (processor->getParameterState(), host);

    // The size feeds the child rectangles expected in the last test, where the fourth tab ends at
    // x = 399 of 404.
    void SetUp() override { tabs->setBounds (0, 0, 404, 320); }

    // Gives the value in the parameter's own range, not normalised. The id must exist, since JUCE
    // returns a null pointer for an unknown one.
    float plain (const juce::String& id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    static CustomLfoShape bentShape()
    {
        // The x values rise in order from 0 to 1. The preview test breaks that order on a copy by
        // moving point 2 to 0.2, left of point 1 at 0.37.
        CustomLfoShape shape;
        shape.pointCount = 4;
        shape.points[0] = { 0.0f, -1.0f, 0.7f };
        shape.points[1] = { 0.37f, 0.8f, -0.45f };
        shape.points[2] = { 0.6f, 0.1f, 0.0f };
        shape.points[3] = { 1.0f, -1.0f, 0.0f };
        return shape;
    }

    static std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;
        // The iterator starts before the first element, so next() runs before any read. Start and
        // line elements keep their one point in x1 and y1, which is enough here; a curve element
        // would hold a control point there.
        for (juce::Path::Iterator i (path); i.next();)
            points.emplace_back (i.x1, i.y1);
        return points;
    }
};
} // namespace

TEST_F (LfoTabsControlTest, SelectTabClampsShowsOnePageAndReportsEveryCall)
{
    int reports = 0;
    tabs->onTabChanged = [&reports] { ++reports; };
    // Index 9 clamps to the last tab, 3, and -3 to the first. The repeated 2 is the call that
    // changes nothing and must still be reported.
    const struct { int asked, shown; } cases[] = { { 9, 3 }, { -3, 0 }, { 2, 2 }, { 2, 2 }, { 1, 1 } };
    for (const auto& c : cases)
    {
        const auto before = reports;
        tabs->selectTab (c.asked);
        EXPECT_EQ (tabs->getSelectedTab(), c.shown) << c.asked;
        EXPECT_EQ (reports, before + 1) << "reported also when unchanged";
        // All four pages are checked on each call, so a previous page left visible or a second tab
        // left lit fails too.
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (tabs->getPage (i).isVisible(), i == c.shown);
            EXPECT_EQ (tabs->getTab (i).getToggleState(), i == c.shown);
        }
    }
}

TEST_F (LfoTabsControlTest, TheCustomSwitchFollowsTheStoredShapeAndTogglesItAsOneNamedStep)
{
    tabs->selectTab (1);
    auto& mode = tabs->getModeButton();
    EXPECT_FALSE (mode.getToggleState());
    EXPECT_FALSE (tabs->getEditButton().isVisible());
    EXPECT_FALSE (tabs->getPreview().isVisible());
    // Indices count from zero but the texts count from one, so tab 1 reads "LFO 2".
    EXPECT_TRUE (mode.getTooltip().endsWith ("LFO 2 - Custom OFF; click to switch on")) << mode.getTooltip();
    // With both flags false the colour depends on the toggle state alone: a translucent grey when
    // off here, a solid orange after the click below.
    EXPECT_EQ (LfoTabsControl::customControlColour (mode, false, false), juce::Colour (0xff596064).withAlpha (0.46f));

    // Calling onClick directly skips JUCE's own click handling. The toggle state seen afterwards
    // must therefore have been set by the panel from the stored shape.
    mode.onClick();
    EXPECT_TRUE (host.lfoShapes[1].enabled);
    EXPECT_FALSE (host.lfoShapes[0].enabled || host.lfoShapes[2].enabled);
    // The list holds exactly one name, so one click is one step.
    EXPECT_EQ (host.compoundEdits, juce::StringArray ("Toggle custom LFO"));
    EXPECT_TRUE (mode.getToggleState());
    EXPECT_TRUE (tabs->getEditButton().isVisible());
    EXPECT_TRUE (tabs->getPreview().isVisible());
    EXPECT_EQ (tabs->getEditButton().getTooltip(), "Edit LFO 2 custom curve");
    EXPECT_EQ (LfoTabsControl::customControlColour (mode, false, false), juce::Colour (0xffc16f35));

    mode.onClick();
    EXPECT_FALSE (host.lfoShapes[1].enabled);
    EXPECT_FALSE (tabs->getPreview().isVisible());
    EXPECT_EQ (host.shapeWrites, 2);

    // A change made elsewhere (the custom editor, undo) shows at the next frame.
    host.lfoShapes[1].enabled = true;
    tabs->refreshCustomMode();
    EXPECT_TRUE (tabs->getPreview().isVisible());
    // LFO 1 was never switched on, so the preview has to hide without another refreshCustomMode
    // call.
    tabs->selectTab (0);
    EXPECT_FALSE (tabs->getPreview().isVisible()) << "a tab change reads the newly selected LFO";

    // Both handlers pass the selected tab's zero-based index to the host, hence two zeros while
    // LFO 1 is selected.
    tabs->getEditButton().onClick();
    tabs->getPreview().onClick();
    EXPECT_EQ (host.editedLfos, (std::vector<int> { 0, 0 }));
}

TEST_F (LfoTabsControlTest, ABusyToggleWaitsForTheNextFrameAndTogglesOnce)
{
    host.busy = true;
    tabs->getModeButton().onClick();
    // While the host is busy the click changes neither the shape nor the button, which keeps
    // showing what is stored.
    EXPECT_EQ (host.shapeWrites, 0);
    EXPECT_FALSE (tabs->getModeButton().getToggleState());
    host.retryEdits();
    // A retry that fails again stays queued as the same single entry; a second entry would toggle
    // the shape back later.
    EXPECT_EQ (host.retries.size(), 1u) << "still busy: kept";

    host.busy = false;
    host.retryEdits();
    EXPECT_TRUE (host.retries.empty());
    // A second run would switch the LFO off again, so the write count and the enabled flag
    // together prove that the retry ran once.
    EXPECT_EQ (host.shapeWrites, 1);
    EXPECT_TRUE (host.lfoShapes[0].enabled);
    EXPECT_TRUE (tabs->getModeButton().getToggleState());
}

TEST_F (LfoTabsControlTest, ThePreviewDrawsEveryOtherSampleOfTheShapesOwnRendering)
{
    auto& preview = tabs->getPreview();
    CustomLfoShape malformed = bentShape();
    malformed.points[2].x = 0.2f; // out of order
    malformed.points[1].y = std::numeric_limits<float>::quiet_NaN();

    for (const auto& shape : { bentShape(), malformed })
    {
        preview.setShape (shape);
        // The malformed shape is expected to draw what a default-constructed shape renders, so the
        // second round takes its reference samples from that one.
        std::array<float, CustomLfoTable::numSamples> samples;
        (shape.isValid() ? shape : CustomLfoShape()).render (samples);

        const auto points = pointsOf (preview.getPath());
        // An assertion and not an expectation, because the loop below derives its sample index
        // from the number of points.
        ASSERT_EQ ((int) points.size(), LfoTabsControl::CustomPreview::pathPoints);
        for (int i = 0; i < (int) points.size(); ++i)
        {
            // The path lies in a unit square with y pointing down: point 3 has x = 3/512 and reads
            // sample 6. A sample of 1 maps to y = 0 at the top, 0 to 0.5 and -1 to 1.
            ASSERT_FLOAT_EQ (points[(size_t) i].x, (float) i / 512.0f) << i;
            ASSERT_FLOAT_EQ (points[(size_t) i].y, (1.0f - samples[(size_t) (2 * i)]) * 0.5f) << i;
        }
    }

    preview.setShape (bentShape());
    // The baseline is taken after the first of two equal calls, because the loop above left the
    // malformed shape in place and that call had to rebuild.
    const auto builds = preview.getPathBuilds();
    preview.setShape (bentShape());
    EXPECT_EQ (preview.getPathBuilds(), builds) << "an unchanged shape keeps its path";
}

TEST_F (LfoTabsControlTest, ThePreviewTakesClicksOnlyInsideItsCircle)
{
    auto& preview = tabs->getPreview();
    ASSERT_EQ (preview.getBounds(), LfoTabsControl::previewBounds());
    // The coordinates are local to the preview. From (50, 50) the accepted (50, 1) is 49 pixels
    // away, while (4, 4) lies 46 left and 46 up, about 65 away: inside the square bounds but
    // outside the circle.
    EXPECT_TRUE (preview.hitTest (50, 50));
    EXPECT_TRUE (preview.hitTest (50, 1));
    EXPECT_FALSE (preview.hitTest (4, 4));
    EXPECT_FALSE (preview.hitTest (96, 97));
}

TEST_F (LfoTabsControlTest, PlaybackModeCyclesThroughItsTableAsOneNamedStepPerClick)
{
    auto& state = processor->getParameterState();
    auto& button = tabs->getPage (2).getPlaybackModeButton();
    EXPECT_EQ (button.getName(), "lfo3_retrigger_playback_mode");

    // From (retrigger, one-shot) to the next pair and its text.
    const struct { float retrigger, oneShot; const char* before; float nextRetrigger, nextOneShot; const char* after; } cases[] = {
        { 0, 0, "Free Run", 1, 0, "Retrig" },
        { 1, 0, "Retrig", 0, 1, "One Shot" },
        { 0, 1, "One Shot", 0, 0, "Free Run" },
        { 1, 1, "One Shot", 0, 0, "Free Run" },
    };
    // The last row has both parameters set, a state the cycle itself never produces. One-shot wins
    // in the text, and a click clears both.
    for (const auto& c : cases)
    {
        // The parameters are set behind the button's back, so its text must follow the state and
        // not just its own clicks.
        marlume::test::setPlainValue (state, "lfo3_retrigger", c.retrigger);
        marlume::test::setPlainValue (state, "lfo3_one_shot", c.oneShot);
        EXPECT_EQ (button.getButtonText(), c.before);
        // Cleared for each case so that the last check sees this click alone. Going from "Retrig"
        // to "One Shot" changes two parameters and must still leave one name.
        host.compoundEdits.clear();
        button.cycle();
        EXPECT_EQ (plain ("lfo3_retrigger"), c.nextRetrigger) << c.before;
        EXPECT_EQ (plain ("lfo3_one_shot"), c.nextOneShot) << c.before;
        EXPECT_EQ (button.getButtonText(), c.after);
        EXPECT_EQ (host.compoundEdits, juce::StringArray ("LFO playback mode"));
    }
}

TEST_F (LfoTabsControlTest, TheSwitchMenuLearnsAndRightClicksOnTabsChangeNothing)
{
    auto& button = tabs->getPage (0).getPlaybackModeButton();
    const auto menu = PlaybackModeButton::makeMenu();
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        items.add (juce::String (i.getItem().itemID) + " " + i.getItem().text);
    EXPECT_EQ (items, juce::StringArray ({ "1 Retrig MIDI Learn...", "2 One Shot MIDI Learn..." }));
    button.handleMenuResult (2);
    // JUCE reports 0 for a menu closed without a choice, which must not open a learn menu; the
    // count therefore stays at the one from item 2.
    button.handleMenuResult (0);
    EXPECT_EQ (host.midiMenusShown, 1) << "item 2: the one-shot parameter's learn menu";
    EXPECT_EQ (button.getMode(), PlaybackModeButton::freeRun);
    EXPECT_TRUE (host.compoundEdits.isEmpty());

    // Tab 1 is selected first so that a right-click wrongly selecting tab 3 would show.
    tabs->selectTab (1);
    auto& tab = tabs->getTab (3);
    tab.mouseDown (marlume::test::mouseEventOn (tab, marlume::test::rightButton));
    tab.mouseUp (marlume::test::mouseEventOn (tab, marlume::test::rightButton));
    EXPECT_EQ (tabs->getSelectedTab(), 1);

    // Without a drag container a long drag starts nothing.
    tab.mouseDown (marlume::test::mouseEventOn (tab, marlume::test::leftButton));
    tab.mouseDrag (marlume::test::mouseEventOn (tab, marlume::test::leftButton, { 40.0f, 5.0f }));
    EXPECT_FALSE (tab.hasStartedDrag());
}

TEST_F (LfoTabsControlTest, ASwitchWithoutItsParametersWritesNothing)
{
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    // These ids name a ninth LFO, which has no parameters. The button has to fall back to the
    // first mode, and a click must not even open an edit step.
    PlaybackModeButton button (state, "lfo9_retrigger", "lfo9_one_shot", host);
    EXPECT_EQ (button.getButtonText(), "Free Run");
    button.cycle();
    EXPECT_TRUE (host.compoundEdits.isEmpty());
    EXPECT_EQ (button.getMode(), PlaybackModeButton::freeRun);
}

TEST_F (LfoTabsControlTest, PagesHoldTheirBoundControlsInTheirPlaces)
{
    auto& page = tabs->getPage (3);
    // The targets of one LFO follow each other: rate is 69 for LFO 4, and the six knobs take 70 to
    // 75.
    const struct { marlume::ui::LfoPage::Slot slot; const char* id; int target; } knobs[] = {
        { marlume::ui::LfoPage::depthSlot, "lfo4_depth", 70 },    { marlume::ui::LfoPage::phaseSlot, "lfo4_phase", 71 },
        { marlume::ui::LfoPage::lrPhaseSlot, "lfo4_lr_phase", 72 }, { marlume::ui::LfoPage::fadeSlot, "lfo4_fade", 73 },
        { marlume::ui::LfoPage::delaySlot, "lfo4_delay", 74 },    { marlume::ui::LfoPage::smoothSlot, "lfo4_smooth", 75 },
    };
    for (const auto& k : knobs)
    {
        auto* knob = dynamic_cast<marlume::ui::KnobControl*> (page.getSlot (k.slot));
        ASSERT_NE (knob, nullptr) << k.id;
        EXPECT_EQ (knob->getParameterId(), k.id);
        EXPECT_EQ (knob->getTarget().value, k.target) << k.id;
        EXPECT_TRUE (knob->getSlider().isEnabled()) << k.id;
    }
    EXPECT_EQ (page.getRateControl().getTarget().value, 69);
    EXPECT_EQ (page.getRateControl().getBounds(), juce::Rectangle<int> (140, 92, 88, 85));
    EXPECT_FALSE (page.getSlot (marlume::ui::LfoPage::waveSlot)->isVisible());
    EXPECT_EQ (page.getModulatableKnobs().size(), 6u);

    // The switch row shares one line, left to right: mode, sync, playback.
    const auto* mode = page.getSlot (marlume::ui::LfoPage::modeSlot);
    const auto* sync = page.getSlot (marlume::ui::LfoPage::syncSlot);
    const auto* playback = page.getSlot (marlume::ui::LfoPage::playbackSlot);
    EXPECT_EQ (mode->getY(), 184);
    EXPECT_EQ (sync->getX(), mode->getRight() + 12);
    EXPECT_EQ (playback->getX(), sync->getRight() + 12);
    // The row is centred on x = 272 as a whole; the tolerance of 1 allows for whole-pixel widths.
    EXPECT_NEAR ((mode->getX() + playback->getRight()) / 2.0, 272.0, 1.0);

    // Tabs 1 and 3 start 195 pixels apart, so even spacing means a pitch of 97.5 and these
    // integers depend on how the layout rounds.
    EXPECT_EQ (tabs->getTab (1).getBounds(), juce::Rectangle<int> (106, 31, 98, 23));
    EXPECT_EQ (tabs->getTab (3).getBounds(), juce::Rectangle<int> (301, 31, 98, 23));
}

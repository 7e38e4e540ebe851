/*
 * Drives an OttDynamicsPanel with synthetic mouse events and checks which parameter a press
 * reaches, what value a drag leaves and how automation gestures open and close around it. The
 * fixture ties the panel to slot 1 of a processor, so tests write plain values into the parameter
 * state, act on the panel and read the same state back. GestureLog listens on the parameter side,
 * which keeps its counts readable after the panel is destroyed. Drawing is checked by rendering
 * given meter readings into images and by counting the repaints that frame refreshes cause.
 */
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/fx/OttDynamicsPanel.h"
#include "ui/sections/SectionTestSupport.h"

#include <thread>

using marlume::ui::OttDynamicsPanel;
using namespace marlume::test;

namespace
{
/** The window a panel sits in: what it asks the editor for. */
struct HostWindow final : juce::Component, RecordingControlHost
{
};
} // namespace

// Member order matters: the panel is built after the host and destroyed before it, and the
// processor in the base class outlives both.
class OttPanel : public ProcessorFixture
{
protected:
    OttPanel()
    {
        host.setBounds (0, 0, 400, 200);
        // The panel's constructor receives no host, so becoming its child is the link through
        // which a request can arrive in host.midiMenuIds.
        host.addAndMakeVisible (panel);
        // This size fixes the coordinates used below. The 120 pixel track starts at x = 52 and
        // spans -80 to 0 dB, 1.5 pixels per dB, so a threshold of -40 dB sits at 52 + 40 * 1.5 =
        // 112 and one of -30 dB at 127.
        panel.setBounds (0, 0, 262, 122);
        set ("fx_slot_01_ott_high_below_thr", -40.0f);
        set ("fx_slot_01_ott_high_above_thr", -30.0f);
        set ("fx_slot_01_ott_mid_below_thr", -40.0f);
        set ("fx_slot_01_ott_mid_above_thr", -30.0f);
    }

    void set (const char* id, float plain) { setPlainValue (processor->getParameterState(), id, plain); }
    // Plain units such as dB, unlike the parameter's getValue(), which is normalised to 0..1.
    float plain (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }
    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getParameterState().getParameter (id); }

    // Both later events carry the press position as their origin, so the panel sees one continuous
    // drag.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = leftButton)
    {
        panel.mouseDown (mouseOn (panel, from, mods));
        panel.mouseDrag (mouseOn (panel, to, mods, from));
        panel.mouseUp (mouseOn (panel, to, mods, from));
    }

    HostWindow host;
    // Slots count from 1 but the id table from 0, hence 1 next to ott[0]. The unique_ptr lets a
    // test destroy the panel early.
    std::unique_ptr<OttDynamicsPanel> owned = std::make_unique<OttDynamicsPanel> (
        *processor, processor->getParameterState(), 1, marlume::parameters::ids::fxRack::ott[0]);
    OttDynamicsPanel& panel = *owned;
};

TEST_F (OttPanel, EveryNumberHasItsHitArea)
{
    // The points in the table hold for this geometry alone, so a changed layout stops the test
    // here.
    ASSERT_EQ (panel.rowHeight(), 30);
    ASSERT_EQ (panel.trackWidth(), 120);
    const struct
    {
        juce::Point<float> at;
        // Empty for a miss: hitTest then gives an empty string, not a null pointer, and no
        // parameter.
        const char* id;
        // A miss still expects a vertical drag, with the other two flags false.
        bool vertical, below, threshold;
    } cases[] {
        { { 60.0f, 20.0f }, "fx_slot_01_ott_high_below_thr", false, true, true }, // nearest marker at x = 112
        { { 125.0f, 20.0f }, "fx_slot_01_ott_high_above_thr", false, false, true },
        { { 119.5f, 20.0f }, "fx_slot_01_ott_high_below_thr", false, true, true }, // a tie picks the below side
        { { 60.0f, 40.0f }, "fx_slot_01_ott_high_up_str", true, true, false },
        { { 160.0f, 40.0f }, "fx_slot_01_ott_high_down_str", true, false, false },
        { { 20.0f, 55.0f }, "fx_slot_01_ott_mid_below_thr", true, true, true },
        { { 20.0f, 70.0f }, "fx_slot_01_ott_mid_up_str", true, true, false },
        { { 200.0f, 85.0f }, "fx_slot_01_ott_low_above_thr", true, false, true },
        { { 200.0f, 105.0f }, "fx_slot_01_ott_low_down_str", true, false, false },
        { { 240.0f, 90.0f }, "fx_slot_01_ott_low_gain", true, false, false },
        { { 240.0f, 20.0f }, "fx_slot_01_ott_high_gain", true, false, false },
        { { 10.0f, 5.0f }, "fx_slot_01_ott_low_cross", true, false, false },
        { { 230.0f, 5.0f }, "fx_slot_01_ott_high_cross", true, false, false },
        { { 90.0f, -1.0f }, "fx_slot_01_ott_upwd", true, false, false },
        { { 130.0f, 5.0f }, "fx_slot_01_ott_dnwd", true, false, false },
        { { 112.0f, 5.0f }, "", true, false, false },   // between the amounts
        { { 60.0f, -5.0f }, "", true, false, false },
        { { 60.0f, 47.0f }, "", true, false, false },   // between two rows
        { { 49.0f, 20.0f }, "", true, false, false },   // between the box and the track
        { { 60.0f, 118.0f }, "", true, false, false },  // the ruler
        { { 262.0f, 20.0f }, "", true, false, false },
    };
    for (const auto& c : cases)
    {
        const auto target = panel.hitTest (c.at);
        EXPECT_STREQ (target.parameterId, c.id) << c.at.toString();
        EXPECT_EQ (target.parameter != nullptr, *c.id != 0) << c.at.toString();
        EXPECT_EQ (target.verticalDrag, c.vertical) << c.at.toString();
        EXPECT_EQ (target.belowSide, c.below) << c.at.toString();
        EXPECT_EQ (target.thresholdDrag, c.threshold) << c.at.toString();
    }
}

TEST_F (OttPanel, ThresholdsKeepTheirGapAndTheTrackEnds)
{
    // x = 112 is -40 dB on the mid row (y 49 to 79), the marker's upper part at y 55.
    const struct
    {
        float belowBefore, aboveBefore;
        juce::Point<float> from, to;
        const char* id;
        // The thresholds keep 1.5 dB apart. Dragging to x = 160 means -80 + 108 / 1.5 = -8 dB, but
        // the below side stops at -30 - 1.5 = -31.5. The above side stops at -40 + 1.5 = -38.5, or
        // at -58.5 when the other is at -60.
        float expected;
    } cases[] {
        { -40.0f, -30.0f, { 112.0f, 55.0f }, { 160.0f, 55.0f }, "fx_slot_01_ott_mid_below_thr", -31.5f },
        { -40.0f, -30.0f, { 127.0f, 55.0f }, { 60.0f, 55.0f }, "fx_slot_01_ott_mid_above_thr", -38.5f },
        { -40.0f, -30.0f, { 112.0f, 55.0f }, { 10.0f, 55.0f }, "fx_slot_01_ott_mid_below_thr", -80.0f },
        { -40.0f, -30.0f, { 127.0f, 55.0f }, { 250.0f, 55.0f }, "fx_slot_01_ott_mid_above_thr", 0.0f },
        { -60.0f, -30.0f, { 127.0f, 55.0f }, { 10.0f, 55.0f }, "fx_slot_01_ott_mid_above_thr", -58.5f },
    };
    for (const auto& c : cases)
    {
        // Both are set again for each row, since the drag before moved one of them.
        set ("fx_slot_01_ott_mid_below_thr", c.belowBefore);
        set ("fx_slot_01_ott_mid_above_thr", c.aboveBefore);
        drag (c.from, c.to);
        EXPECT_NEAR (plain (c.id), c.expected, 0.05f) << c.id << " to " << c.to.toString();
    }
}

TEST_F (OttPanel, VerticalDragsCoverTheRangeInOneHundredSixtyPixels)
{
    auto& crossover = parameter ("fx_slot_01_ott_low_cross");
    const auto& range = crossover.getNormalisableRange();
    // Attached before the loop, so its two resets count as writes outside a gesture; a drag
    // writing before its begin would push the count above 2.
    GestureLog log (&crossover);
    for (const auto& [mods, share] : { std::pair { leftButton, 0.5f }, std::pair { ctrlLeftButton, 0.125f } })
    {
        set ("fx_slot_01_ott_low_cross", range.start);
        // From y = 8 to -72 is 80 pixels up, half of 160 and so half the range. Ctrl slows this to
        // a quarter, 0.125.
        drag ({ 20.0f, 8.0f }, { 20.0f, -72.0f }, mods);
        EXPECT_NEAR (plain ("fx_slot_01_ott_low_cross"), range.start + share * (range.end - range.start),
                     0.002f * (range.end - range.start));
    }
    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.ends, 2);
    EXPECT_EQ (log.writesOutsideGesture, 2) << "only the test's own resets";
}

TEST_F (OttPanel, DoubleClickResetsAndRightClickLearnsWithoutWriting)
{
    auto& gain = parameter ("fx_slot_01_ott_low_gain");
    set ("fx_slot_01_ott_low_gain", 3.0f);
    // Attached after the 3.0 is written, so the log holds nothing but what the panel does.
    GestureLog log (&gain);

    panel.mouseDown (mouseOn (panel, { 240.0f, 95.0f }, rightButton));
    panel.mouseUp (mouseOn (panel, { 240.0f, 95.0f }, rightButton));
    EXPECT_EQ (host.midiMenuIds, juce::StringArray ("fx_slot_01_ott_low_gain"));
    EXPECT_TRUE (log.values.empty());
    EXPECT_EQ (log.begins, 0);
    EXPECT_FALSE (panel.isDragArmed());

    // The last argument is the click count. The reset happens on the press, in a complete gesture
    // of its own, so no release is needed to close it.
    panel.mouseDown (mouseOn (panel, { 240.0f, 95.0f }, leftButton, { 240.0f, 95.0f }, 2));
    EXPECT_FLOAT_EQ (gain.getValue(), gain.getDefaultValue());
    EXPECT_FALSE (panel.isDragArmed());
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);
}

TEST_F (OttPanel, AnArmedDragEndsItsGestureOnceOnReleaseHideOrDestruction)
{
    GestureLog log (&parameter ("fx_slot_01_ott_high_below_thr"));
    panel.mouseDown (mouseOn (panel, { 60.0f, 20.0f }, leftButton));
    panel.setVisible (false);
    EXPECT_EQ (log.ends, 1) << "hidden mid-drag (the card collapsed)";
    // Hiding has already closed the gesture, so this late release must not send an unmatched end.
    panel.mouseUp (mouseOn (panel, { 60.0f, 20.0f }, leftButton));
    EXPECT_EQ (log.ends, 1);
    panel.setVisible (true);

    panel.mouseDown (mouseOn (panel, { 60.0f, 20.0f }, leftButton));
    // `panel` dangles from here on; the log stays valid because it watches the processor's
    // parameter.
    owned.reset();
    EXPECT_EQ (log.begins, 2);
    EXPECT_EQ (log.ends, 2) << "destroyed mid-drag";
}

TEST_F (OttPanel, Texts)
{
    EXPECT_EQ (OttDynamicsPanel::crossoverText (1200.0f), "1.20k");
    EXPECT_EQ (OttDynamicsPanel::crossoverText (120.0f), "120");
    EXPECT_EQ (OttDynamicsPanel::crossoverText (2500.0f), "2.50k");
    // The sign follows the rounded value: -0.04 rounds to zero and reads +0.0, not -0.0.
    EXPECT_EQ (OttDynamicsPanel::gainText (-0.04f), "+0.0");
    EXPECT_EQ (OttDynamicsPanel::gainText (3.5f), "+3.5");
    EXPECT_EQ (OttDynamicsPanel::gainText (-2.1f), "-2.1");

    for (const auto* id : { "fx_slot_01_ott_upwd", "fx_slot_01_ott_dnwd", "fx_slot_01_ott_depth", "fx_slot_01_ott_low_up_str",
                            "fx_slot_01_ott_high_down_str", "fx_slot_01_ott_low_down_str" })
        set (id, 1.0f);
    EXPECT_EQ (panel.ratioText (0, true), "1:4.17");
    EXPECT_EQ (panel.ratioText (2, false), "1:Inf");
    EXPECT_EQ (panel.ratioText (0, false), "1:6.67");
    // Depth 0 cancels the strengths: the ratio that read 1:Inf becomes 1:1.00.
    set ("fx_slot_01_ott_depth", 0.0f);
    EXPECT_EQ (panel.ratioText (2, false), "1:1.00");
}

TEST_F (OttPanel, MetersDrawOnlyFromAValidReading)
{
    // Puts the markers at x = 67 and x = 157, away from the sampled columns 112 and 130. At -40 dB
    // the below marker would lie right on the level line.
    set ("fx_slot_01_ott_high_below_thr", -70.0f);
    set ("fx_slot_01_ott_high_above_thr", -10.0f);
    const auto render = [this] (const marlume::fx::OttMeterSnapshot& meters) {
        juce::Image image (juce::Image::ARGB, 262, 122, true);
        juce::Graphics g (image);
        panel.paintWithMeters (g, meters);
        return image;
    };

    marlume::fx::OttMeterSnapshot live;
    live.active = true;
    live.values[8] = -40.0f; // high band level: x = 112
    live.values[9] = 18.0f;  // upward gain: half of the bar
    // Same values with the flag off, so a difference from the empty snapshot could only come from
    // drawing an invalid reading.
    auto stale = live;
    stale.active = false;

    const auto lit = render (live), dark = render (stale), none = render ({});
    const auto brightness = [] (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getBrightness(); };
    EXPECT_GT (brightness (lit, 112, 30), brightness (dark, 112, 30) + 0.3f) << "the level line";
    EXPECT_NE (lit.getPixelAt (130, 43), dark.getPixelAt (130, 43)) << "the upward bar right of the centre";
    EXPECT_EQ (dark.getPixelAt (130, 43), none.getPixelAt (130, 43));
    for (int y = 0; y < 122; ++y)
        for (int x = 0; x < 262; ++x)
            ASSERT_EQ (dark.getPixelAt (x, y), none.getPixelAt (x, y)) << "an invalid reading draws no meters";
}

TEST_F (OttPanel, AFrameRepaintsOnlyWhenSomethingItDrawsChanged)
{
    auto& repaints = marlume::test::RepaintCounter::attachTo (panel);
    // The first frame may repaint to take up the current state, so counting starts after it.
    panel.refreshUiFrame (1.0 / 24.0);
    repaints.count = 0;

    panel.refreshUiFrame (1.0 / 24.0);
    panel.refreshUiFrame (1.0 / 24.0);
    EXPECT_EQ (repaints.count, 0) << "nothing changed";

    // A host thread's automation, and a new slot generation, show at the next frame.
    std::thread ([this] { set ("fx_slot_01_ott_low_gain", 4.0f); }).join();
    // The join has completed the write, so this refresh must notice the new value by itself.
    panel.refreshUiFrame (1.0 / 24.0);
    EXPECT_EQ (repaints.count, 1);
    panel.generation = 7;
    panel.refreshUiFrame (1.0 / 24.0);
    EXPECT_EQ (repaints.count, 2);
    panel.refreshUiFrame (1.0 / 24.0);
    EXPECT_EQ (repaints.count, 2);
    // Detaches the counter from the panel; read repaints.count before this line.
    panel.setCachedComponentImage (nullptr);
}

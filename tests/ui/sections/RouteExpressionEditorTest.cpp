/*
 * Tests the route inspector without a processor: a route is loaded with setRoute, a control or the
 * graph is operated, and the expressions it reports are collected in a list. A counter on
 * onEditStart shows how often an undo step is asked for, which must be once per gesture however
 * many expressions are reported. Graph tests turn input and output values into points on the plot
 * and send mouse events there. Layout tests compare child bounds at several widths.
 */
#include "ui/sections/RouteExpressionEditor.h"
#include "ui/sections/SectionTestSupport.h"

// The route inspector on its own: what a control change or a graph gesture
// reports, how often it asks for an undo step, and its layout.
namespace
{
using marlume::modulation::RouteExpression;
using marlume::ui::RouteExpressionEditor;
using marlume::test::leftButton;
using marlume::test::mouseOn;

class Inspector : public ::testing::Test
{
protected:
    // JUCE has to be running before the first component is made and until the last is gone, so
    // this member comes first.
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<RouteExpression> reported;
    int editStarts = 0;
    RouteExpressionEditor inspector { {}, false, juce::Font (12.5f), juce::Font (13.0f),
                                      [this] (RouteExpression e) { reported.push_back (e); } };

    Inspector()
    {
        inspector.onEditStart = [this] { ++editStarts; };
        juce::StringArray labels;
        for (int i = 0; i < 30; ++i)
            labels.add ("Source " + juce::String (i));
        inspector.setViaSources (labels, [] (int) { return true; });
    }

    // The list and the counter are cleared after setRoute, so a test counts only what its own
    // actions cause.
    void load (RouteExpression e, bool pitch = false, bool semitone = false)
    {
        inspector.setRoute (e, pitch, "LFO 1", "Filter Cutoff", 0, juce::Colours::blue, semitone);
        reported.clear();
        editStarts = 0;
    }

    static RouteExpression remapped (float inLow, float inHigh, float outLow, float outHigh, float curve = 0.0f)
    {
        RouteExpression e;
        e.remapEnabled = true;
        e.remapInLow = inLow;
        e.remapInHigh = inHigh;
        e.remapOutLow = outLow;
        e.remapOutHigh = outHigh;
        e.remapCurve = curve;
        return e;
    }

    // Output grows upwards while y grows downwards, so (0, 0) is the bottom left corner of the
    // plot, (0.5, 0.5) its centre and (1, 1) the top right.
    juce::Point<float> onPlot (float input, float output) const
    {
        const auto plot = inspector.graphPlot();
        return { plot.getX() + input * plot.getWidth(), plot.getBottom() - output * plot.getHeight() };
    }

    // Both moves and the release name the press position, so they belong to one gesture; the stop
    // halfway makes it a drag with more than one move.
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        inspector.mouseDown (mouseOn (inspector, from, leftButton));
        inspector.mouseDrag (mouseOn (inspector, (from + to) * 0.5f, leftButton, from));
        inspector.mouseDrag (mouseOn (inspector, to, leftButton, from));
        inspector.mouseUp (mouseOn (inspector, to, leftButton, from));
    }

    void doubleClick (juce::Point<float> at)
    {
        inspector.mouseDoubleClick (mouseOn (inspector, at, leftButton, at, 2));
    }
};
} // namespace

TEST_F (Inspector, WithoutARouteEveryChildIsHiddenAndNothingIsReported)
{
    EXPECT_EQ (inspector.getName(), "Route inspector");
    for (auto* child : inspector.getChildren())
        EXPECT_FALSE (child->isVisible()) << child->getName();
    inspector.getRemapToggle().setToggleState (true, juce::dontSendNotification);
    // dontSendNotification changes the toggle silently, so its handler is called by hand; without
    // a route it must not report.
    inspector.getRemapToggle().onClick();
    EXPECT_TRUE (reported.empty());

    load ({});
    EXPECT_TRUE (inspector.getRemapToggle().isVisible());
    EXPECT_FALSE (inspector.getSemitoneLabel().isVisible());
    EXPECT_FALSE (inspector.getPitchQuantizeToggle().isVisible());
    EXPECT_FALSE (inspector.getInvertViaToggle().isEnabled()) << "no VIA source: nothing to invert";
    EXPECT_EQ (inspector.getEditSourceButton().getButtonText(), "Edit LFO 1");
}

TEST_F (Inspector, ControlChangesReportOneSanitisedExpressionAfterOneEditStart)
{
    load ({});
    // Box ids are the source index plus 2, because id 1 stands for no source and a JUCE combo box
    // keeps 0 for no selection: id 9 gives source 7, id 1 gives -1.
    inspector.getViaSourceBox().setSelectedId (9, juce::sendNotificationSync);
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_EQ (reported.back().viaSource, 7);
    EXPECT_EQ (editStarts, 1);
    EXPECT_TRUE (inspector.getInvertViaToggle().isEnabled());
    inspector.getViaSourceBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (reported.back().viaSource, -1);

    // Curve direction: "Ease in" from a straight curve takes 0.25; switching keeps the strength.
    inspector.getCurveShapeBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (reported.back().remapCurve, 0.25f);
    // Slider 4 holds the curve. Choosing the other direction turns its 0.6 into -0.6, and id 1
    // then sets it to 0.
    inspector.getSlider (4).setValue (0.6, juce::sendNotificationSync);
    inspector.getCurveShapeBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (reported.back().remapCurve, -0.6f);
    inspector.getCurveShapeBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (reported.back().remapCurve, 0.0f);

    // A slider drag reports many expressions but asks for one undo step.
    editStarts = 0;
    auto& inputMax = inspector.getSlider (1);
    inputMax.onDragStart();
    for (const auto v : { 0.9, 0.8, 0.7 })
        inputMax.setValue (v, juce::sendNotificationSync);
    inputMax.onDragEnd();
    EXPECT_EQ (editStarts, 1);
    EXPECT_FLOAT_EQ (reported.back().remapInHigh, 0.7f);
    EXPECT_EQ (inputMax.getTextFromValue (0.7), "70.0%");
    EXPECT_NEAR (inputMax.getValueFromText ("35"), 0.35, 1e-9);
}

TEST_F (Inspector, TheRangeFieldsShowPercentFromTheStart)
{
    // What the text boxes show, not what the format function would give:
    // ends still at their start value must read like the moved ones.
    const auto shown = [] (juce::Slider& slider) {
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                return box->getText();
        return juce::String ("no text box");
    };
    load ({});
    EXPECT_EQ (shown (inspector.getSlider (0)), "0.0%");
    EXPECT_EQ (shown (inspector.getSlider (1)), "100.0%");
    EXPECT_EQ (shown (inspector.getSlider (2)), "0.0%");
    EXPECT_EQ (shown (inspector.getSlider (3)), "100.0%");
    EXPECT_EQ (shown (inspector.getSlider (4)), "0.00");

    load (remapped (0.25f, 0.75f, 0.0f, 0.5f));
    EXPECT_EQ (shown (inspector.getSlider (0)), "25.0%");
    EXPECT_EQ (shown (inspector.getSlider (2)), "0.0%");
    EXPECT_EQ (shown (inspector.getSlider (3)), "50.0%");
}

TEST_F (Inspector, ScalePresetsAndKeysAgreeOnTheMask)
{
    auto quantized = RouteExpression();
    quantized.pitchQuantize = true;
    // Bit n of the mask stands for key n: 2741 = 1 + 4 + 16 + 32 + 128 + 512 + 2048 is keys 0, 2,
    // 4, 5, 7, 9 and 11, the major scale.
    quantized.pitchScale = 2741;
    load (quantized, true, false);
    EXPECT_EQ (inspector.getPitchScaleBox().getText(), "Major");
    EXPECT_TRUE (inspector.getScaleKey (0).isVisible());
    EXPECT_FALSE (inspector.getSemitoneLabel().isVisible());

    auto& key = inspector.getScaleKey (1); // C# is not in the major scale
    key.setToggleState (true, juce::dontSendNotification);
    key.onClick();
    // Key 1 adds the bit worth 2, and the mask 2743 fits no preset.
    EXPECT_EQ (reported.back().pitchScale, 2741 | 2);
    EXPECT_EQ (inspector.getPitchScaleBox().getText(), "Custom");

    inspector.getPitchScaleBox().setSelectedId (4, juce::sendNotificationSync);
    // 0x295 = 1 + 4 + 16 + 128 + 512 is keys 0, 2, 4, 7 and 9: a preset replaces the whole mask,
    // including the key added by hand.
    EXPECT_EQ (reported.back().pitchScale, 0x295);

    // Switching the quantiser off hides it for good.
    inspector.getPitchQuantizeToggle().setToggleState (false, juce::dontSendNotification);
    inspector.getPitchQuantizeToggle().onClick();
    EXPECT_FALSE (reported.back().pitchQuantize);
    EXPECT_FALSE (inspector.getPitchQuantizeToggle().isVisible());
}

TEST_F (Inspector, TheLayoutFollowsItsBreakpoints)
{
    load ({}, true, true);
    struct Case
    {
        int width;
        bool curveOnItsOwnRow, invertUnderVia;
    };
    // As the width shrinks, the curve controls first move to a row of their own, then the invert
    // toggle moves below the VIA box. The graph gives up 40 pixels for the extra row: 316 - 114 =
    // 202 high without it, 276 - 114 = 162 with it.
    for (const auto c : { Case { 1112, false, false }, Case { 1031, true, false }, Case { 800, true, true } })
    {
        inspector.setSize (c.width, 380);
        // 32 pixels are kept out of the two halves: 1112 gives 540, 800 gives 384, and 1031 gives
        // 499 because 999 / 2 is cut off.
        const auto half = (c.width - 32) / 2;
        const auto caption = inspector.getSliderLabel (4).getBounds();
        EXPECT_EQ (caption.getY() == 380 - 95, c.curveOnItsOwnRow) << c.width;
        EXPECT_EQ (inspector.getCurveShapeBox().getX() == half - 120, c.curveOnItsOwnRow) << c.width;
        EXPECT_EQ (inspector.getInvertViaToggle().getY() > inspector.getViaSourceBox().getBottom(), c.invertUnderVia) << c.width;
        EXPECT_EQ (inspector.getGraphArea(), juce::Rectangle<int> (0, 111, half, (c.curveOnItsOwnRow ? 276 : 316) - 114)) << c.width;
        EXPECT_EQ (inspector.getSlider (3).getRight(), half) << c.width;
    }
    EXPECT_TRUE (inspector.getSemitoneLabel().isVisible());

    // The same route again keeps the hover and the layout.
    inspector.setSize (1112, 380);
    load (remapped (0.2f, 0.8f, 0.0f, 1.0f), true, true);
    // Input 0.2 at output 0 is the low end of the curve, where the minimum handle sits. The point
    // is worked out after the resize so that it fits the new plot.
    inspector.mouseMove (mouseOn (inspector, onPlot (0.2f, 0.0f), {}));
    ASSERT_EQ (inspector.getHoverTarget(), RouteExpressionEditor::minimumHandle);
    inspector.setRoute (remapped (0.2f, 0.8f, 0.0f, 1.0f), true, "LFO 1", "Filter Cutoff", 0, juce::Colours::blue, true);
    EXPECT_EQ (inspector.getHoverTarget(), RouteExpressionEditor::minimumHandle);
    // One changed field, the input maximum from 0.8 to 0.7, is enough to drop the hover.
    inspector.setRoute (remapped (0.2f, 0.7f, 0.0f, 1.0f), true, "LFO 1", "Filter Cutoff", 0, juce::Colours::blue, true);
    EXPECT_EQ (inspector.getHoverTarget(), RouteExpressionEditor::none);
}

TEST_F (Inspector, TheGraphHandlesStopApartAndADoubleClickResetsOnlyABend)
{
    load (remapped (0.2f, 0.8f, 0.0f, 1.0f));
    // With a straight curve the handle lies halfway between the ends: (0.2 + 0.8) / 2 = 0.5 for
    // the input and (0 + 1) / 2 = 0.5 for the output.
    const auto centre = inspector.bendHandle (inspector.getExpression());
    EXPECT_NEAR (centre.x, onPlot (0.5f, 0.5f).x, 1e-3f);
    EXPECT_NEAR (centre.y, onPlot (0.5f, 0.5f).y, 1e-3f);
    EXPECT_EQ (inspector.hitGraph (centre, false), RouteExpressionEditor::curve);
    doubleClick (centre);
    EXPECT_TRUE (reported.empty()) << "a straight curve stays straight: nothing to report";
    EXPECT_EQ (editStarts, 0);

    // The drag aims past the right edge, but the minimum stops 0.0001 short of the maximum, at
    // 0.7999, so the input range does not become empty. The mirrored drag below stops the maximum
    // at 0.2001.
    drag (onPlot (0.2f, 0.0f), onPlot (1.0f, 0.0f) + juce::Point<float> (50.0f, 0.0f));
    EXPECT_FLOAT_EQ (inspector.getExpression().remapInLow, 0.8f - 0.0001f);
    EXPECT_EQ (editStarts, 1) << "one gesture, one undo step";
    load (remapped (0.2f, 0.8f, 0.0f, 1.0f));
    drag (onPlot (0.8f, 1.0f), onPlot (0.0f, 1.0f) - juce::Point<float> (50.0f, 0.0f));
    EXPECT_FLOAT_EQ (inspector.getExpression().remapInHigh, 0.2f + 0.0001f);

    // A flat output has no bend to press, but its curve still resets.
    load (remapped (0.0f, 1.0f, 0.5f, 0.5f, 0.7f));
    const auto onCurve = onPlot (0.5f, 0.5f);
    EXPECT_EQ (inspector.hitGraph (onCurve, false), RouteExpressionEditor::none);
    inspector.mouseMove (mouseOn (inspector, onCurve, {}));
    EXPECT_TRUE (inspector.getTooltip().startsWith ("Flat output:"));
    doubleClick (onCurve);
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_EQ (reported.back().remapCurve, 0.0f);
    EXPECT_EQ (editStarts, 1);
}

TEST_F (Inspector, DraggingTheCurveUpBendsItTowardsTheOutputEnd)
{
    struct Case
    {
        float outLow, outHigh, expected;
    };
    // The sign depends on the slope: a negative curve lifts the middle of a rising line, a
    // positive one that of a falling line. The 400 pixel drag is long enough to reach the limit of
    // 1 either way.
    for (const auto c : { Case { 0.0f, 1.0f, -1.0f }, Case { 1.0f, 0.0f, 1.0f } })
    {
        load (remapped (0.0f, 1.0f, c.outLow, c.outHigh));
        const auto centre = inspector.bendHandle (inspector.getExpression());
        drag (centre, centre - juce::Point<float> (0.0f, 400.0f));
        EXPECT_FLOAT_EQ (inspector.getExpression().remapCurve, c.expected) << c.outLow << " -> " << c.outHigh;
        EXPECT_EQ (editStarts, 1);

        // Loaded again because the first drag left the curve at its limit. The line is straight
        // once more, so centre still marks its handle, and 10 pixels must bend it without reaching
        // the limit.
        load (remapped (0.0f, 1.0f, c.outLow, c.outHigh));
        drag (centre, centre - juce::Point<float> (0.0f, 10.0f));
        const auto bent = inspector.getExpression().remapCurve;
        EXPECT_TRUE (c.expected < 0.0f ? bent < 0.0f : bent > 0.0f) << bent;
        EXPECT_GT (std::abs (bent), 0.0f);
        EXPECT_LT (std::abs (bent), 1.0f);
    }
}

/*
 * Exercises a pad whose horizontal and vertical positions are two separate parameters. Mouse
 * events go straight to the pad in its own coordinates, and one GestureLog per axis records the
 * writes and gestures they cause. Presses and drags write at once, whereas a change from the host
 * is repainted at the next refreshForUiFrame. The fixture starts in the compact look at 155 x 137,
 * and the points used in the tests depend on that size.
 */
#include "support/ParameterHost.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/SectionTestSupport.h"
#include "ui/sections/XYPadControl.h"

namespace
{
using marlume::ui::XYPadControl;
using Rect = juce::Rectangle<int>;
using namespace marlume::test;

// The pad comes last because it is built from state and host, and so it is also destroyed before
// them.
class XYPad : public ProcessorFixture
{
protected:
    RecordingControlHost host;
    juce::AudioProcessorValueTreeState& state = processor->getParameterState();
    juce::RangedAudioParameter* x = state.getParameter ("xy_pad_x");
    juce::RangedAudioParameter* y = state.getParameter ("xy_pad_y");
    XYPadControl pad { state, host };

    void SetUp() override
    {
        pad.setCompact (true);
        pad.setBounds (0, 546, 155, 137);
        pad.setVisible (true);
    }
};
} // namespace

TEST_F (XYPad, PadAndHandleRectanglesOfBothLooks)
{
    // Both looks align the second handle with the pad's right edge: 117 + 27 = 11 + 133 = 144
    // here, and 124 + 19 = 12 + 131 = 143 in the other look.
    EXPECT_EQ (pad.getPadArea(), Rect (11, 30, 133, 95));
    EXPECT_EQ (pad.getSourceHandle (0).getBounds(), Rect (87, 7, 27, 12));
    EXPECT_EQ (pad.getSourceHandle (1).getBounds(), Rect (117, 7, 27, 12));
    EXPECT_EQ (pad.getSourceHandle (0).getName(), "XY X source");
    EXPECT_EQ (pad.getSourceHandle (1).getSource(), 23);

    pad.setCompact (false);
    EXPECT_EQ (pad.getPadArea(), Rect (12, 31, 131, 94));
    EXPECT_EQ (pad.getSourceHandle (0).getBounds(), Rect (97, 7, 19, 12));
    EXPECT_EQ (pad.getSourceHandle (1).getBounds(), Rect (124, 7, 19, 12));
    // At 10 x 20 the margins leave no room, so the area stops at 1 x 1, which keeps a position
    // divided by its width or height defined.
    pad.setSize (10, 20);
    EXPECT_EQ (pad.getPadArea(), Rect (12, 31, 1, 1)) << "never empty";
}

TEST_F (XYPad, APressMapsThePadWithYUpwardsAndADragClampsWithinOneGesture)
{
    const auto area = pad.getPadArea().toFloat();
    // Screen y grows downwards but the value grows upwards, so the top left corner is (0, 1).
    EXPECT_EQ (pad.valuesAt (area.getTopLeft()), juce::Point<float> (0.0f, 1.0f));
    EXPECT_EQ (pad.valuesAt (area.getBottomRight()), juce::Point<float> (1.0f, 0.0f));

    GestureLog xs (x), ys (y);
    pad.mouseDown (mouseOn (pad, area.getTopLeft(), leftButton));
    EXPECT_FLOAT_EQ (x->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 1.0f);
    EXPECT_TRUE (pad.isDragging());
    // Far outside the pad on purpose: 500 clamps x to 1, and -40 clamps y to 1.
    pad.mouseDrag (mouseOn (pad, { 500.0f, -40.0f }, leftButton));
    EXPECT_FLOAT_EQ (x->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 1.0f);
    pad.mouseDrag (mouseOn (pad, { -30.0f, 400.0f }, leftButton));
    EXPECT_FLOAT_EQ (x->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 0.0f);
    pad.mouseUp (mouseOn (pad, { -30.0f, 400.0f }, leftButton));
    EXPECT_FALSE (pad.isDragging());

    // The three values are the press and the two drags; the release adds none. The y axis receives
    // 1, 1 and 0, so an unchanged value is written again.
    for (const auto* log : { &xs, &ys })
    {
        EXPECT_EQ (log->begins, 1) << "one gesture per axis";
        EXPECT_EQ (log->ends, 1) << "ended by a release outside the pad";
        EXPECT_EQ (log->writesOutsideGesture, 0);
        EXPECT_EQ (log->values.size(), 3u);
    }
}

TEST_F (XYPad, TheLastPixelIsInsideAndTheMarginsStartNothing)
{
    const auto area = pad.getPadArea();
    GestureLog xs (x);
    // An integer rectangle's bottom right corner lies just outside it, at (144, 125), so the last
    // pixel is (143, 124). There x is (143 - 11) / 133 = 132 / 133, one pixel step short of 1,
    // which is the tolerance allowed.
    pad.mouseDown (mouseOn (pad, area.getBottomRight().toFloat() - juce::Point<float> (1.0f, 1.0f), leftButton));
    EXPECT_NEAR (x->getValue(), 1.0f, 1.0f / 133.0f);
    EXPECT_NEAR (y->getValue(), 0.0f, 1.0f / 95.0f);
    pad.mouseUp (mouseOn (pad, {}, leftButton));

    const auto before = xs.values.size();
    // The points are one past the corner, in the left margin, and one row above the pad. The drag
    // then enters the centre, showing that the press position decides whether a gesture starts.
    for (const auto at : { area.getBottomRight(), Rect (0, 0, 155, 137).getTopLeft() + juce::Point<int> (5, 60),
                           area.getTopLeft() - juce::Point<int> (0, 1) })
    {
        pad.mouseDown (mouseOn (pad, at.toFloat(), leftButton));
        pad.mouseDrag (mouseOn (pad, area.getCentre().toFloat(), leftButton));
        pad.mouseUp (mouseOn (pad, area.getCentre().toFloat(), leftButton));
        EXPECT_FALSE (pad.isDragging()) << at.toString();
    }
    EXPECT_EQ (xs.values.size(), before);
    EXPECT_EQ (xs.begins, 1);
}

TEST_F (XYPad, ADoubleClickCentresEachAxisInAGestureOfItsOwn)
{
    const auto at = juce::Point<float> (30.0f, 40.0f);
    GestureLog xs (x), ys (y);
    // This is the order JUCE delivers a double click in: the double-click call arrives while the
    // second press is still held.
    pad.mouseDown (mouseOn (pad, at, leftButton));
    pad.mouseUp (mouseOn (pad, at, leftButton));
    pad.mouseDown (mouseOn (pad, at, leftButton, at, 2));
    pad.mouseDoubleClick (mouseOn (pad, at, leftButton, at, 2));
    pad.mouseUp (mouseOn (pad, at, leftButton, at, 2));

    // The second press must close its gesture before the reset opens another, otherwise open would
    // reach 2 and the reset would count as a write outside a gesture. The presses at (30, 40) give
    // about 0.14 and 0.89, so a final 0.5 can come only from the reset.
    for (const auto* log : { &xs, &ys })
    {
        EXPECT_EQ (log->begins, log->ends);
        EXPECT_EQ (log->open, 0);
        EXPECT_EQ (log->writesOutsideGesture, 0) << "no gesture nested in the press's";
        ASSERT_FALSE (log->values.empty());
        EXPECT_FLOAT_EQ (log->values.back(), 0.5f);
    }
    EXPECT_EQ (xs.begins, 3) << "two presses and the reset";
    EXPECT_FALSE (pad.isDragging());
}

TEST_F (XYPad, ARightClickOpensTheAxisMenuAndACtrlClickIsAPress)
{
    // Starts away from the middle so that a stray write from the right press at the centre would
    // show.
    x->setValueNotifyingHost (0.25f);
    GestureLog xs (x);
    const auto centre = pad.getPadArea().getCentre().toFloat();
    pad.mouseDown (mouseOn (pad, centre, rightButton));
    pad.mouseDrag (mouseOn (pad, centre + juce::Point<float> (10.0f, 0.0f), rightButton));
    pad.mouseUp (mouseOn (pad, centre, rightButton));
    EXPECT_EQ (host.xyPadMenusShown, 1);
    EXPECT_TRUE (xs.values.empty()) << "the puck stays";
    EXPECT_FLOAT_EQ (x->getValue(), 0.25f);

    clickOn (pad, centre, ctrlLeftButton);
    EXPECT_EQ (host.xyPadMenusShown, 1);
    // The integer centre is x = 77, which gives 66 / 133 = 0.496, hence the tolerance.
    EXPECT_NEAR (x->getValue(), 0.5f, 0.01f);
    EXPECT_EQ (xs.begins, 1);

    // A handle requests the menu for its own source number, here 23, and not the pad's axis menu.
    pad.getSourceHandle (1).mouseDown (mouseOn (pad.getSourceHandle (1), { 3.0f, 3.0f }, rightButton));
    EXPECT_EQ (host.sourceMenus, std::vector<int> { 23 });
}

TEST_F (XYPad, AutomationRepaintsOnceAtTheNextFrame)
{
    auto& repaints = RepaintCounter::attachTo (pad);
    // Lets a first frame settle before the count is zeroed, so only the change below can add to
    // it.
    pad.refreshForUiFrame();
    repaints.count = 0;

    x->setValueNotifyingHost (0.8f);
    EXPECT_EQ (repaints.count, 0) << "nothing before the frame";
    pad.refreshForUiFrame();
    EXPECT_EQ (repaints.count, 1);
    for (int i = 0; i < 5; ++i)
        pad.refreshForUiFrame();
    EXPECT_EQ (repaints.count, 1) << "idle frames";
    EXPECT_FLOAT_EQ (pad.getDisplayedValues().x, 0.8f);
}

TEST (XYPadWithoutParameters, DrawsTheCentreAndWritesNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("other", 1), "Other", 0.0f, 1.0f, 0.1f));
    ParameterHost parameters (std::move (layout));
    RecordingControlHost host;
    XYPadControl pad (parameters.state, host);
    pad.setSize (155, 137);
    // The state has one unrelated parameter, and neither the click nor the double click may touch
    // it.
    GestureLog other (parameters.state.getParameter ("other"));
    clickOn (pad, { 40.0f, 60.0f });
    pad.mouseDoubleClick (mouseOn (pad, { 40.0f, 60.0f }, leftButton));
    EXPECT_EQ (pad.getDisplayedValues(), juce::Point<float> (0.5f, 0.5f));
    EXPECT_TRUE (other.values.empty());
    // Taking a snapshot runs the pad's painting with both axis parameters absent.
    const auto image = pad.createComponentSnapshot (pad.getLocalBounds());
    EXPECT_TRUE (image.isValid());
}

/*
 * Checks the numbers behind the modulation arcs, the stepped pitch display, the live refresh and
 * the row of source pills. Route amounts and source values go into makeVisualState or a knob's
 * badges, and the results come back as positions along the slider, where 0 to 1 is its full
 * travel. The expected figures are worked out by hand, except for the master volume, whose range
 * end is rebuilt from the matrix's own functions. The pill layout is computed from plain
 * rectangles, without a knob.
 */
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ModulationRouteDisplay.h"
#include "ui/controls/RecordingControlHost.h"

namespace
{
using marlume::modulation::TargetID;
using marlume::ui::BadgePillRow;
using marlume::ui::KnobControl;
using marlume::ui::ModulationRouteDisplay;

// Returns -1 when no target has this parameter id, which lets makeKnob report a wrong id as a
// failure.
TargetID targetOf (const juce::String& parameterId)
{
    const auto* targets = marlume::modulation::ModulationMatrix::getTargets();
    for (int i = 0; i < marlume::modulation::numTargets; ++i)
        if (parameterId == targets[i].parameterId)
            return TargetID (i);
    return TargetID (-1);
}

class ModulationDisplayTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    std::unique_ptr<KnobControl> makeKnob (const juce::String& id)
    {
        const auto target = targetOf (id);
        EXPECT_GE (target.value, 0) << id;
        return std::make_unique<KnobControl> (processor->getParameterState(), id, "Knob", host, true, target);
    }
};
} // namespace

TEST_F (ModulationDisplayTest, UnipolarRoutesReachFromTheKnobAndBipolarOnesSpanItUnclamped)
{
    auto knob = makeKnob ("stereo_width");
    auto& slider = knob->getSlider();
    slider.setValue (slider.proportionOfLengthToValue (0.3), juce::sendNotificationSync);
    const auto target = knob->getTarget();

    // Varies only amount, polarity and source value, and reads the slider's current position on
    // each call.
    const auto at = [&] (float amount, int polarity, float source) {
        return ModulationRouteDisplay::makeVisualState (slider, target, amount, polarity, source, false, nullptr, 1.0f);
    };
    const auto rest = at (0.5f, 0, 0.0f);
    EXPECT_NEAR (rest.base, 0.3f, 1.0e-4f);
    EXPECT_NEAR (rest.rangeStart, 0.3f, 1.0e-4f);
    // A unipolar route runs from the knob to the knob plus the amount: 0.3 + 0.5 = 0.8. The live
    // point moves along it with the source, so a source of 0.5 gives 0.3 + 0.25 = 0.55.
    EXPECT_NEAR (rest.rangeEnd, 0.8f, 1.0e-3f);
    EXPECT_NEAR (rest.live, 0.3f, 1.0e-4f);
    EXPECT_NEAR (at (0.5f, 0, 1.0f).live, 0.8f, 1.0e-3f);
    EXPECT_NEAR (at (0.5f, 0, 0.5f).live, 0.55f, 1.0e-3f);
    EXPECT_NEAR (at (0.5f, 0, 7.0f).live, 0.8f, 1.0e-3f) << "a source value above 1 is taken as 1";

    slider.setValue (slider.proportionOfLengthToValue (0.9), juce::sendNotificationSync);
    const auto wide = at (0.8f, 1, 1.0f);
    EXPECT_TRUE (wide.bipolar);
    // A bipolar route spreads its amount over both sides of the knob: 0.8 gives 0.4 each way, so
    // 0.9 reaches from 0.5 to 1.3. A source of 0.5 is the middle and leaves the knob at 0.9, and a
    // negative amount reverses the direction.
    EXPECT_NEAR (wide.rangeStart, 0.5f, 1.0e-3f);
    EXPECT_NEAR (wide.rangeEnd, 1.3f, 1.0e-3f) << "not clamped";
    EXPECT_NEAR (wide.live, 1.3f, 1.0e-3f);
    EXPECT_NEAR (at (-0.8f, 1, 1.0f).live, 0.5f, 1.0e-3f);
    EXPECT_NEAR (at (0.8f, 1, 0.5f).live, 0.9f, 1.0e-3f);

    // Damaged values never make NaN arcs.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& state : { at (nan, 0, 0.5f), at (0.5f, 1, nan), at (std::numeric_limits<float>::infinity(), 0, 1.0f) })
        for (const auto v : { state.base, state.rangeStart, state.rangeEnd, state.live })
            EXPECT_TRUE (std::isfinite (v));
    // A target the matrix does not know gives a range of no length, so its end falls on the base.
    EXPECT_EQ (ModulationRouteDisplay::makeVisualState (slider, TargetID (99999), 0.5f, 0, 1.0f, false, nullptr, 1.0f).rangeEnd,
               ModulationRouteDisplay::makeVisualState (slider, TargetID (99999), 0.5f, 0, 1.0f, false, nullptr, 1.0f).base);
}

TEST_F (ModulationDisplayTest, MasterVolumeBipolarEndsGoThroughItsOwnCurve)
{
    auto knob = makeKnob ("master_volume");
    auto& slider = knob->getSlider();
    slider.setValue (slider.proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    const auto target = knob->getTarget();
    const auto state = ModulationRouteDisplay::makeVisualState (slider, target, 0.6f, 1, 0.5f, false, nullptr, 1.0f);
    EXPECT_TRUE (state.bipolar);
    EXPECT_LE (state.rangeStart, state.base);
    EXPECT_GE (state.rangeEnd, state.base);
    EXPECT_NEAR (state.live, state.base, 1.0e-4f) << "the source's middle leaves the volume where it is";

    const auto* descriptor = marlume::modulation::ModulationMatrix::findTarget (target);
    ASSERT_NE (descriptor, nullptr);
    // The last argument asks for the bipolar scaling, to match the polarity of 1 used for the
    // state above.
    const auto scaled = marlume::modulation::ModulationMatrix::scaleAssignmentAmount (0.6f, *descriptor, true);
    const auto end = marlume::modulation::ModulationMatrix::applyTargetModulation (target, (float) slider.getValue(), scaled,
                                                                                   (float) slider.getMinimum(), (float) slider.getMaximum());
    // The matrix works in the slider's own units, so its result is turned back into a position.
    // Here the end is held within 0 to 1, unlike the bipolar range in the test before.
    EXPECT_NEAR (state.rangeEnd, juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (end)), 1.0e-5);
}

TEST_F (ModulationDisplayTest, CoarsePitchRoutesWithSemitoneStepLandOnWholeSemitones)
{
    auto knob = makeKnob ("osc1_coarse");
    auto& slider = knob->getSlider();
    slider.setValue (0.0, juce::sendNotificationSync);
    marlume::modulation::RouteExpression expression;
    expression.semitoneStep = true;
    KnobControl::ModulationBadge badge;
    badge.row = 0;
    badge.source = 8;
    badge.amount = 0.3f;
    badge.route = ModulationRouteDisplay (expression, knob->getTarget());
    const auto* descriptor = marlume::modulation::ModulationMatrix::findTarget (knob->getTarget());
    // The badge is put together by hand, so the scaled amount has to be filled in as well as the
    // plain one.
    badge.scaledAmount = marlume::modulation::ModulationMatrix::scaleAssignmentAmount (0.3f, *descriptor, false);
    ASSERT_TRUE (badge.route.semitoneStep);
    knob->setModulationBadges ({ badge });

    // Uneven source values, chosen so that the unrounded pitch would mostly fall between
    // semitones.
    for (const auto source : { 0.0f, 0.13f, 0.41f, 0.77f, 1.0f })
    {
        host.sourceValues[8] = source;
        const auto stepped = knob->getSteppedDisplayPosition();
        ASSERT_TRUE (stepped.first);
        const auto semitones = slider.proportionOfLengthToValue (stepped.second);
        EXPECT_NEAR (semitones, std::round (semitones), 1.0e-3) << source;
        // The arc and the stepped knob position must agree exactly, or the two would be drawn
        // apart.
        EXPECT_EQ (knob->getModulationVisualStates()[0].live, stepped.second);
    }

    // The flag survives only on the three coarse pitch targets.
    EXPECT_FALSE (ModulationRouteDisplay (expression, targetOf ("stereo_width")).semitoneStep);
}

TEST_F (ModulationDisplayTest, LiveRefreshWaitsForMovesAboveTheThreshold)
{
    std::vector<KnobControl::ModulationBadge> badges (2);
    badges[0].source = 4;
    badges[1].source = 12;
    // Starts empty and is filled by the first call. Later calls compare the current source values
    // with it.
    std::vector<float> remembered;
    EXPECT_TRUE (KnobControl::liveModulationMoved (host, badges, remembered)) << "first frame";
    EXPECT_FALSE (KnobControl::liveModulationMoved (host, badges, remembered));
    host.sourceValues[12] = 0.0039f;
    EXPECT_FALSE (KnobControl::liveModulationMoved (host, badges, remembered));
    // The threshold lies between 0.0039 and 0.0041. This passes only because the refused move
    // before it was not remembered: the distance is still measured from 0, so a slow drift adds up
    // until it is shown.
    host.sourceValues[12] = 0.0041f;
    EXPECT_TRUE (KnobControl::liveModulationMoved (host, badges, remembered));
    host.sourceValues[4] = std::numeric_limits<float>::quiet_NaN(); // read as 0
    EXPECT_FALSE (KnobControl::liveModulationMoved (host, badges, remembered));
    // The values remembered for two routes no longer match a single one, which counts as a move by
    // itself.
    badges.pop_back();
    EXPECT_TRUE (KnobControl::liveModulationMoved (host, badges, remembered)) << "a changed route count";
}

TEST (BadgePillRow, PillsShrinkThenOverlapAndKeepTheirMargins)
{
    // There is no fixture here, so JUCE is started for the length of this test.
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::Rectangle<int> slider (4, 4, 32, 32);
    EXPECT_TRUE (BadgePillRow::compute (slider, 40, 64, {}, false, true).empty());
    EXPECT_EQ (BadgePillRow::preferredWidth ({}, false), 0);

    const auto one = BadgePillRow::compute (slider, 80, 64, { 4 }, false, true);
    ASSERT_EQ (one.size(), 1u);
    // The slider's centre is at 20 and the middle of the 80 pixel width at 40, so this tells the
    // two apart.
    EXPECT_EQ (one[0].getCentreX(), slider.getCentreX()) << "centred on the slider";
    EXPECT_EQ (one[0].getY(), slider.getBottom() - 6);

    const auto wide = BadgePillRow::compute (slider, 200, 64, { 4, 8, 16, 26 }, false, false);
    // The same four pills in a fifth of the width, still in one row, so they have to shrink and
    // then overlap.
    const auto narrow = BadgePillRow::compute (slider, 40, 64, { 4, 8, 16, 26 }, false, false);
    ASSERT_EQ (narrow.size(), 4u);
    int wideTotal = 0, narrowTotal = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        wideTotal += wide[i].getWidth();
        narrowTotal += narrow[i].getWidth();
        EXPECT_GE (narrow[i].getX(), 2);
        EXPECT_LE (narrow[i].getRight(), 40 - 2);
        EXPECT_EQ (narrow[i].getHeight(), 14);
    }
    EXPECT_LT (narrowTotal, wideTotal) << "shrunk";
    EXPECT_LT (narrow[1].getX(), narrow[0].getRight()) << "overlapping at a fixed pitch";
    // Whole pixel positions can make neighbouring gaps differ by one.
    EXPECT_NEAR (narrow[2].getX() - narrow[1].getX(), narrow[3].getX() - narrow[2].getX(), 1);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_GE (wide[i].getX(), wide[i - 1].getRight()) << "side by side when there is room";

    // With the last argument true and more height, the pills split into two rows of two instead of
    // sharing one.
    const auto twoRows = BadgePillRow::compute (slider, 40, 80, { 4, 8, 16, 26 }, false, true);
    EXPECT_EQ (twoRows[0].getY(), twoRows[1].getY());
    EXPECT_GT (twoRows[2].getY(), twoRows[0].getY());
    const auto fader = BadgePillRow::compute (slider, 40, 64, { 4 }, true, true);
    // Fader pills are 12 high instead of 14 and sit at the bottom of the component, from 51 to 63,
    // one pixel above its edge.
    EXPECT_EQ (fader[0].getY(), 64 - 13);
    EXPECT_EQ (fader[0].getHeight(), 12);
}

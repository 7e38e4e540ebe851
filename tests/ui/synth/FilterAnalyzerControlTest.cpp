/*
 * Drives the filter display with hand-made mouse events, frame refreshes and paint calls, and
 * checks the result in the processor's parameters, the reported gestures or the painted pixels.
 * Most tests set the parameters first, build a 300 x 120 control over them and then ask it where
 * its handle lies, so expected positions come from the control's own mapping. Drags run as press,
 * move and release with the press position kept in each event. The static helpers for stereo
 * curves, value chip and text are tested without a control.
 */
#include "support/ProcessorFixture.h"
#include "ui/synth/FilterAnalyzerControl.h"

#include <cmath>
#include <memory>
#include <vector>

using marlume::ui::FilterAnalyzerControl;
using marlume::ui::FilterDisplaySnapshot;

namespace
{
/** Records the gesture calls of the parameters it listens to. */
struct GestureSpy final : juce::AudioProcessorParameter::Listener
{
    // Pairs of parameter index and whether the gesture starts, in order of arrival; a complete
    // gesture leaves a true followed by a false.
    std::vector<std::pair<int, bool>> gestures;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override { gestures.emplace_back (index, starting); }
};

class FilterAnalyzer : public marlume::test::ProcessorFixture
{
protected:
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    // The pointer is dereferenced unchecked, so the id has to be one the processor knows.
    juce::RangedAudioParameter& parameter (const char* id) { return *state().getParameter (id); }
    // Takes the value in the parameter's units, for example hertz, and converts it to the 0 to 1
    // range the host call expects. No gesture is begun, so a GestureSpy stays untouched.
    void setRaw (const char* id, float raw) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (raw)); }

    /** Menu position 0..8 of the voice filter kinds: LP 12, LP 18, LP 24, LP 36, HP, BP, Notch, Comb, Formant. */
    void selectFilter1 (int menuIndex) { setRaw ("filter_model", (float) (menuIndex + 1)); }

    std::unique_ptr<FilterAnalyzerControl> makeControl()
    {
        auto control = std::make_unique<FilterAnalyzerControl> (*processor, state());
        control->setBounds (0, 0, 300, 120);
        return control;
    }

    // Unlike the position, the press point stays fixed through a drag. The event counts as dragged
    // as soon as the two differ.
    juce::MouseEvent event (FilterAnalyzerControl& c, juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 down, now, clicks, at != down);
    }

    void drag (FilterAnalyzerControl& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        c.mouseDown (event (c, from, from, mods));
        c.mouseDrag (event (c, to, from, mods));
        c.mouseUp (event (c, to, from, mods));
    }
};
} // namespace

TEST_F (FilterAnalyzer, DragPutsTheLowPassHandleUnderThePointer)
{
    selectFilter1 (2); // LP 24
    setRaw ("filter_cutoff", 1000.0f);
    setRaw ("filter_resonance", 0.3f);
    auto control = makeControl();
    ASSERT_EQ (control->selectedFilterTypeFromParameters(), marlume::synth::FilterType::lowPass24);

    // The handle position is asked for with normalised values, which is why getValue is passed on
    // and not the hertz or raw resonance.
    const auto start = control->getFilterHandlePosition (parameter ("filter_cutoff").getValue(), parameter ("filter_resonance").getValue());
    for (const auto target : { start + juce::Point<float> (40.0f, -12.0f), start + juce::Point<float> (-70.0f, 5.0f) })
    {
        // The press lands away from the handle: the drag is relative to it.
        drag (*control, start + juce::Point<float> (3.0f, 2.0f), target + juce::Point<float> (3.0f, 2.0f));
        const auto now = control->getFilterHandlePosition (parameter ("filter_cutoff").getValue(), parameter ("filter_resonance").getValue());
        EXPECT_NEAR (now.x, target.x, 0.5f);
        EXPECT_NEAR (now.y, target.y, 0.5f);
        // Both targets are offsets from the handle at 1000 Hz and 0.3, so the values are put back
        // before the second drag.
        setRaw ("filter_cutoff", 1000.0f);
        setRaw ("filter_resonance", 0.3f);
    }
}

TEST_F (FilterAnalyzer, NotchResonanceFollowsThePointerAndControlSlowsTheDrag)
{
    selectFilter1 (6); // Notch: resonance does not move the handle
    setRaw ("filter_cutoff", 1000.0f);
    setRaw ("filter_resonance", 0.2f);
    auto control = makeControl();
    const auto r0 = parameter ("filter_resonance").getValue();
    const auto c0 = parameter ("filter_cutoff").getValue();
    const juce::Point<float> press { 150.0f, 60.0f };

    // On a Notch the full height covers the full resonance range: 30 of 120 pixels upwards add
    // 0.25. With the command modifier, which is Ctrl outside macOS, the drag counts a fifth, so
    // the same move adds 0.05.
    drag (*control, press, press + juce::Point<float> (0.0f, -30.0f)); // a quarter of the height up
    EXPECT_NEAR (parameter ("filter_resonance").getValue(), r0 + 0.25f, 1.0e-3f);
    EXPECT_NEAR (parameter ("filter_cutoff").getValue(), c0, 1.0e-3f);

    setRaw ("filter_resonance", 0.2f);
    drag (*control, press, press + juce::Point<float> (0.0f, -30.0f), juce::ModifierKeys::commandModifier);
    EXPECT_NEAR (parameter ("filter_resonance").getValue(), r0 + 0.05f, 1.0e-3f);

    setRaw ("filter_resonance", 0.2f);
    // Taken after the vertical drags, which leave the cutoff alone, so the handle still starts
    // here. The 50 pixels sideways then shrink to 10.
    const auto x0 = control->getFilterHandlePosition (c0, r0).x;
    drag (*control, press, press + juce::Point<float> (50.0f, 0.0f), juce::ModifierKeys::commandModifier);
    EXPECT_NEAR (control->getFilterHandlePosition (parameter ("filter_cutoff").getValue(), r0).x, x0 + 10.0f, 0.5f);
}

TEST_F (FilterAnalyzer, OneGesturePerParameterAndTwoOnDoubleClick)
{
    selectFilter1 (2);
    auto control = makeControl();
    GestureSpy cutoffSpy, resonanceSpy;
    parameter ("filter_cutoff").addListener (&cutoffSpy);
    parameter ("filter_resonance").addListener (&resonanceSpy);

    const juce::Point<float> press { 100.0f, 50.0f };
    control->mouseDown (event (*control, press, press));
    for (int i = 1; i <= 5; ++i)
        control->mouseDrag (event (*control, press + juce::Point<float> (5.0f * i, -3.0f * i), press));
    // The tab flips mid-drag: the gestures stay on the parameters the drag began with.
    control->setShowFilter2 (true);
    control->mouseDrag (event (*control, press + juce::Point<float> (40.0f, -20.0f), press));
    control->mouseUp (event (*control, press + juce::Point<float> (40.0f, -20.0f), press));
    const std::vector<std::pair<int, bool>> one { { parameter ("filter_cutoff").getParameterIndex(), true },
                                                  { parameter ("filter_cutoff").getParameterIndex(), false } };
    // Six drag events and a tab change in the middle must still give one start and one end, both
    // on the first filter's cutoff. A host would otherwise record the drag in pieces.
    EXPECT_EQ (cutoffSpy.gestures, one);
    EXPECT_EQ (resonanceSpy.gestures.size(), 2u);
    control->setShowFilter2 (false);

    // Moves both values away from their defaults, so that the double click has something to reset.
    // The spies are cleared afterwards and count only what the double click does.
    setRaw ("filter_cutoff", 300.0f);
    setRaw ("filter_resonance", 0.9f);
    cutoffSpy.gestures.clear();
    resonanceSpy.gestures.clear();
    control->mouseDoubleClick (event (*control, press, press, {}, 2));
    EXPECT_EQ (cutoffSpy.gestures.size(), 2u);
    EXPECT_EQ (resonanceSpy.gestures.size(), 2u);
    EXPECT_FLOAT_EQ (parameter ("filter_cutoff").getValue(), parameter ("filter_cutoff").getDefaultValue());
    EXPECT_FLOAT_EQ (parameter ("filter_resonance").getValue(), parameter ("filter_resonance").getDefaultValue());
    // The processor outlives the spies, which are locals, so they have to be taken off before they
    // go out of scope.
    parameter ("filter_cutoff").removeListener (&cutoffSpy);
    parameter ("filter_resonance").removeListener (&resonanceSpy);
}

TEST_F (FilterAnalyzer, FilterTwoOffDrawsOnlyTheGridAndStillTakesDrags)
{
    setRaw ("filter2_type", 0.0f);
    auto control = makeControl();
    control->setShowFilter2 (true);
    EXPECT_TRUE (control->isShownFilterOff());

    const auto c0 = parameter ("filter2_cutoff").getValue();
    const auto filter1 = parameter ("filter_cutoff").getValue();
    // The display is switched to filter 2, so a drag to the left must lower that filter's cutoff
    // and leave filter 1 exactly as it was.
    drag (*control, { 100.0f, 60.0f }, { 40.0f, 60.0f });
    EXPECT_LT (parameter ("filter2_cutoff").getValue(), c0);
    EXPECT_EQ (parameter ("filter_cutoff").getValue(), filter1);

    // Grid and "OFF" alone: the curve's warm colours never appear.
    juce::Image image (juce::Image::ARGB, 300, 120, true);
    {
        // The inner block ends the Graphics object before the pixels are read.
        juce::Graphics g (image);
        control->paint (g);
    }
    bool warm = false, off = false;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Warm means red at least 41 above blue. Nearly transparent pixels are skipped because
            // their colour is too coarse to judge once the alpha is divided out.
            warm = warm || (c.getAlpha() > 40 && c.getRed() > c.getBlue() + 40);
            // Looks for an almost opaque, bright and neutral pixel, which stands for the
            // lettering.
            off = off || (c.getAlpha() > 200 && c.getRed() > 100 && std::abs (c.getRed() - c.getBlue()) < 4);
        }
    EXPECT_FALSE (warm);
    EXPECT_TRUE (off);

    // The raw value is the menu position plus one, since 0 is taken by OFF.
    setRaw ("filter2_type", 3.0f); // LP 24
    EXPECT_FALSE (control->isShownFilterOff());
}

TEST_F (FilterAnalyzer, StereoCurvesChipAndHertz)
{
    FilterDisplaySnapshot s;
    s.cutoffHz = 1000.0f;
    // The two sides lie 0.014 + 0.014 = 0.028 octaves apart, too close for separate curves; with
    // 0.02 on the right it is 0.034 and they are shown.
    s.cutoffLeftHz = 1000.0f * std::exp2 (0.014f);
    s.cutoffRightHz = 1000.0f * std::exp2 (-0.014f);
    EXPECT_FALSE (FilterAnalyzerControl::showsStereoCurves (s));
    s.cutoffRightHz = 1000.0f * std::exp2 (-0.02f);
    EXPECT_TRUE (FilterAnalyzerControl::showsStereoCurves (s));
    // One unusable side is enough to fall back to a single curve.
    s.cutoffLeftHz = std::numeric_limits<float>::quiet_NaN();
    s.cutoffRightHz = 1000.0f;
    EXPECT_FALSE (FilterAnalyzerControl::showsStereoCurves (s));

    const juce::Rectangle<float> b { 0.0f, 0.0f, 300.0f, 120.0f };
    // The chip is 14 wider than its text and centred over the point: 150 - 94 / 2 = 103. It ends
    // 10 above it, so y is 60 - 10 - 17 = 33. At y 20 it would start at -7 and is put 12 below the
    // point instead.
    EXPECT_EQ (FilterAnalyzerControl::chipBounds (b, 80.0f, { 150.0f, 60.0f }), juce::Rectangle<float> (103.0f, 33.0f, 94.0f, 17.0f));
    EXPECT_EQ (FilterAnalyzerControl::chipBounds (b, 80.0f, { 150.0f, 20.0f }).getY(), 32.0f); // below, near the top
    // Near the sides the chip is moved inwards to keep 4 pixels from the edge, so it is no longer
    // centred over the point.
    EXPECT_EQ (FilterAnalyzerControl::chipBounds (b, 80.0f, { 2.0f, 60.0f }).getX(), 4.0f);
    EXPECT_EQ (FilterAnalyzerControl::chipBounds (b, 80.0f, { 299.0f, 60.0f }).getRight(), 296.0f);

    EXPECT_EQ (FilterAnalyzerControl::formatHertz (999.4f), "999 Hz");
    // The unit is chosen after rounding, otherwise 999.5 would read as 1000 Hz. Likewise 9995
    // reaches ten kilohertz by rounding and drops to one decimal.
    EXPECT_EQ (FilterAnalyzerControl::formatHertz (999.5f), "1.00 kHz");
    EXPECT_EQ (FilterAnalyzerControl::formatHertz (9995.0f), "10.0 kHz");
    EXPECT_EQ (FilterAnalyzerControl::chipText (1234.0f, 0.404f), juce::String::fromUTF8 ("1.23 kHz  \xc2\xb7  RES 40 %"));
}

TEST_F (FilterAnalyzer, HandleAtTheEdgesAndFiniteDrawingOnBadState)
{
    selectFilter1 (2);
    auto control = makeControl();
    const auto& cutoff = parameter ("filter_cutoff");
    EXPECT_NEAR (control->getFilterHandlePosition (cutoff.convertTo0to1 (20000.0f), 0.0f).x, 300.0f, 0.01f);
    // The axis is logarithmic from 8 Hz to 20 kHz, a ratio of 2500: 1000 Hz lies at 300 * ln 125 /
    // ln 2500, about 185. A lower limit under 8 Hz would give a negative position, so it is raised
    // to 8.
    const auto lowest = std::max (cutoff.convertFrom0to1 (0.0f), 8.0f);
    EXPECT_NEAR (control->getFilterHandlePosition (0.0f, 0.0f).x, 300.0f * std::log (lowest / 8.0f) / std::log (2500.0f), 0.5f);

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), -5.0f, 1.0e9f })
    {
        // The state is set directly, since a parameter would limit such values before they reached
        // the drawing. No pixel is compared; the type out of range and the bad numbers must simply
        // get through paint.
        FilterDisplaySnapshot s;
        s.type = 99;
        s.cutoffHz = s.cutoffLeftHz = s.cutoffRightHz = bad;
        s.resonance = s.drive = bad;
        control->setDisplayedState (s);
        juce::Image image (juce::Image::ARGB, 300, 120, true);
        juce::Graphics g (image);
        control->paint (g);
    }
    setRaw ("filter_vowel", 4.0f);
    selectFilter1 (8);
    const auto p = control->getFilterHandlePosition (0.5f, 0.5f);
    EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));
}

namespace
{
/** Counts the repaints a component asks for (JUCE hands each to its cached image). */
struct RepaintCounter final : juce::CachedComponentImage
{
    // Counts full and partial invalidations alike, so a test sees how often a repaint was asked
    // for but not how large it was.
    int requests = 0;
    void paint (juce::Graphics&) override {}
    // Returning true lets JUCE carry the repaint on as usual, so counting does not hold it back.
    bool invalidateAll() override { ++requests; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++requests; return true; }
    void releaseResources() override {}
};
} // namespace

TEST_F (FilterAnalyzer, ASettledDisplayRepaintsOnlyWhenAFrameChangesWhatItDraws)
{
    selectFilter1 (2);
    setRaw ("filter_cutoff", 1000.0f);
    auto control = makeControl();
    control->setVisible (true); // a hidden component's repaints go nowhere
    // The control deletes this object, so the pointer may be used only while the control lives and
    // keeps it as its cached image.
    auto* counter = new RepaintCounter();
    control->setCachedComponentImage (counter); // owned by the control
    // Gives the requests made during this many frames of 1/24 second, not the running total, so
    // each check stands on its own.
    const auto frames = [&] (int count) {
        const auto before = counter->requests;
        for (int i = 0; i < count; ++i)
            control->refreshShownDisplay (1.0 / 24.0);
        return counter->requests - before;
    };

    EXPECT_EQ (frames (1), 1) << "the first frame draws";
    EXPECT_EQ (frames (10), 0) << "nothing changed, nothing is repainted";

    // A host change glides the curve: every frame of the glide repaints,
    // then the settled curve stops asking.
    setRaw ("filter_cutoff", 4000.0f);
    EXPECT_EQ (frames (3), 3);
    // About 17 seconds of display time, enough for the glide to come to rest. Its request count is
    // ignored because it depends on the glide's speed.
    frames (400);
    EXPECT_EQ (frames (10), 0);
    EXPECT_NEAR (control->getDisplayedState().cutoffHz, 4000.0f, 1.0f);

    // What the frame takes from elsewhere counts too: the shown filter
    // switching to filter 2 set to OFF.
    setRaw ("filter2_type", 0.0f);
    // Filter 1 is still shown when filter 2 is set to OFF, so both changes meet in the next frame
    // and cost a single repaint.
    control->setShowFilter2 (true);
    EXPECT_EQ (frames (1), 1);
    EXPECT_EQ (frames (5), 0);
}

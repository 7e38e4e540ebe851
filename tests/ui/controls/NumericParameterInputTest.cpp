/*
 * Tests typed parameter entry at two levels. A table drives the parser alone, on a bare slider
 * that carries a name, a range and a unit. The fixture tests then run the entry box and the
 * sliders against a real processor, where a commit must reach the parameter as one gesture and a
 * refusal must leave the value as it was. Parsing does not clamp; the range is applied when the
 * box commits.
 */
#include "support/ProcessorFixture.h"
#include "ui/controls/NumericParameterInput.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/controls/WheelSafeSlider.h"

#include <optional>

namespace
{
using marlume::ui::NumericParameterInput;

// One row of the parser table. The shown text is an input as well, because a bare number takes its
// unit from what the box displayed.
struct Case
{
    const char* id;
    const char* unit;
    double minimum, maximum;
    const char* shown;
    const char* typed;
    // Empty when the text must be refused.
    std::optional<double> expected;
};

// Builds the slider without a processor. The parser gets the id through the component name and the
// unit through a property, so both are set before the call. An interval of 0 keeps the slider from
// snapping values to steps.
std::optional<double> parse (const Case& c)
{
    marlume::ui::WheelSafeSlider slider;
    slider.setName (c.id);
    slider.setRange (c.minimum, c.maximum, 0.0);
    slider.getProperties().set ("numericParameterUnit", c.unit);
    return NumericParameterInput::parse (slider, c.typed, c.shown);
}

// Counts what reaches the parameter, so that a test can tell one complete gesture from several
// writes. The counters are plain ints because the tests write from their own thread.
class GestureCounter final : public juce::AudioProcessorParameter::Listener
{
public:
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

// The processor comes from the base class, so it outlives the host declared here and the sliders
// that tests create as locals.
class NumericEntryTest : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;
};
} // namespace

TEST (NumericParameterInput, TypedTextIsReadInTheParameterUnitOrRefused)
{
    // Stands for a refusal: it is an empty optional, not a floating-point NaN.
    const auto nan = std::nullopt;
    // A typed unit wins over the shown one: "0.5 s" is 500 for a parameter in ms, whether 1.50 s
    // or 250 ms was displayed. Without a unit the shown one counts, so "20" beside "500 ms" is
    // 0.02 s. A percentage follows the range: 50 is 0.5 on 0 to 1 but stays 50 on 0 to 100. The
    // 29-digit number lies far outside 1 to 32 and is still returned as typed.
    const Case cases[] = {
        { "env1_attack", "s", 0, 20, "1.50 s", "250 ms", 0.25 },
        { "env1_attack", "s", 0, 20, "1.50 s", "2", 2.0 },
        { "env1_attack", "s", 0, 20, "500 ms", "20", 0.02 },
        { "glide_time", "ms", 0, 2000, "1.50 s", "0.5 s", 500.0 },
        { "glide_time", "ms", 0, 2000, "250 ms", "0.5 s", 500.0 },
        { "glide_time", "ms", 0, 2000, "250 ms", "0.5 min", nan },
        { "filter_cutoff", "Hz", 20, 20000, "440.0000 Hz", "2 khz", 2000.0 },
        { "filter_cutoff", "Hz", 20, 20000, "440.0000 Hz", "2 KHZ", 2000.0 },
        { "filter_cutoff", "Hz", 20, 20000, "440.0000 Hz", "300hz", 300.0 },
        { "filter_cutoff", "Hz", 20, 20000, "440.0000 Hz", "3 dB", nan },
        { "stereo_width", "", 0, 1, "33.3%", "12 dB", nan },
        { "stereo_width", "", 0, 1, "33.3%", "50", 0.5 },
        { "stereo_width", "", 0, 1, "33.3%", " 50 % ", 0.5 },
        { "nuvra_arp_density", "", 0, 100, "42%", "50", 50.0 },
        { "output_gain", "dB", -24, 24, "+1.0 dB", "-3 db", -3.0 },
        { "output_gain", "dB", -24, 24, "+1.0 dB", "-3 st", nan },
        { "lfo1_phase", "", 0, 360, "90 deg", "45 deg", 45.0 },
        { "polyphony", "", 1, 32, "8", "12", 12.0 },
        // Text that is not a number, or not a finite one.
        { "polyphony", "", 1, 32, "8", "NaN", nan },
        { "polyphony", "", 1, 32, "8", "inf", nan },
        { "polyphony", "", 1, 32, "8", "1e999", nan },
        { "polyphony", "", 1, 32, "8", "", nan },
        { "polyphony", "", 1, 32, "8", "-", nan },
        { "polyphony", "", 1, 32, "8", ".", nan },
        { "polyphony", "", 1, 32, "8", "0x10", nan },
        { "polyphony", "", 1, 32, "8", "4\x01", nan },
        { "polyphony", "", 1, 32, "8", "12345678901234567890123456789", 12345678901234567890123456789.0 },
        { "stereo_width", "", 0, 1, "33.3%", "5%%%%%%%%%%%%%%%%%%%%%%%%%%%%", nan },
    };

    for (const auto& c : cases)
    {
        const auto result = parse (c);
        // Comparing presence first makes both dereferences below valid. As an ASSERT it ends the
        // test at the first row that differs.
        ASSERT_EQ (result.has_value(), c.expected.has_value()) << c.id << " [" << c.typed << "]";
        if (result.has_value())
        {
            EXPECT_NEAR (*result, *c.expected, 1.0e-9) << c.id << " [" << c.typed << "]";
        }
    }
}

TEST_F (NumericEntryTest, ReturnWritesOneGestureAndARefusalKeepsTheBoxOpen)
{
    // The slider, the box and the listener all act on the same parameter, so a commit can be
    // followed from the typed text to the gesture count.
    marlume::ui::ParameterSlider slider (processor->getParameterState(), "glide_time", host);
    auto* parameter = processor->getParameterState().getParameter ("glide_time");
    GestureCounter gestures;
    parameter->addListener (&gestures);

    NumericParameterInput box (slider);
    EXPECT_EQ (box.getNameLabel().getText(), "Glide Time");
    box.getEditor().setText ("0.5 s");
    // 0.5 s becomes 500 in this parameter's ms. The tolerance below leaves room for the trip
    // through the parameter's normalised float.
    EXPECT_TRUE (box.commit());
    EXPECT_NEAR (slider.getValue(), 500.0, 0.01);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_GE (gestures.changes, 1);

    box.getEditor().setText ("12 dB");
    // A refusal shows in three ways: commit returns false, the focused outline takes the refusal
    // colour, and neither the value nor the gesture count moves.
    EXPECT_FALSE (box.commit());
    EXPECT_EQ (box.getEditor().findColour (juce::TextEditor::focusedOutlineColourId).getARGB(),
               NumericParameterInput::refusedOutlineColour);
    EXPECT_NEAR (slider.getValue(), 500.0, 0.01);
    EXPECT_EQ (gestures.begins, 1);

    box.getEditor().setText ("99999 ms"); // clamped to the range
    EXPECT_TRUE (box.commit());
    EXPECT_EQ (slider.getValue(), slider.getMaximum());
    // The listener is a local that dies before the fixture's processor, so the parameter must let
    // go of it first.
    parameter->removeListener (&gestures);
}

TEST_F (NumericEntryTest, MasterVolumeTakesAPercentOfTravelAndChoicesTakeNames)
{
    marlume::ui::ParameterSlider volume (processor->getParameterState(), "master_volume", host);
    // The qualified call skips the slider's own override and asks the base class for the value at
    // half travel, before the mid mapping is in place.
    const auto mid = volume.juce::Slider::proportionOfLengthToValue (0.5);
    // The second argument is the exponent e that solves 0.5^e = mid. For a mid of 0.25 it would be
    // log(0.25) / -log(2) = 2, and 0.5^2 is 0.25 again.
    volume.setMidMapping (mid, std::log (mid) / -std::log (2.0));
    volume.setValue (volume.getMaximum(), juce::sendNotificationSync);
    const auto shown = NumericParameterInput::makeDisplayText (volume);
    EXPECT_TRUE (shown.endsWith ("%")) << shown;
    // The percentage means travel and not a share of the value range, so the result is checked by
    // turning it back into a proportion.
    const auto half = NumericParameterInput::parse (volume, "50%", shown);
    ASSERT_TRUE (half.has_value());
    EXPECT_NEAR (volume.valueToProportionOfLength (*half), 0.5, 1.0e-6);

    // The mid mapping: a cubic from 0 with zero slope to the mid value, inverted by bisection.
    EXPECT_EQ (volume.proportionOfLengthToValue (0.0), 0.0);
    EXPECT_NEAR (volume.proportionOfLengthToValue (0.5), mid, 1.0e-9);
    // These points all lie below one half, on the cubic part. Going to a value and back tests the
    // bisection against the forward formula.
    for (const auto p : { 0.05, 0.2, 0.37, 0.49 })
        EXPECT_NEAR (volume.valueToProportionOfLength (volume.proportionOfLengthToValue (p)), p, 1.0e-6);

    // Any choice parameter with a "Saw" among its choices.
    for (auto* parameter : processor->getParameters())
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            // The second argument ignores case, as the entry box must do for "saw" below.
            const auto saw = choice->choices.indexOf ("Saw", true);
            if (saw < 0)
                continue;
            marlume::ui::ParameterSlider slider (processor->getParameterState(), choice->getParameterID(), host);
            NumericParameterInput box (slider);
            box.getEditor().setText ("saw");
            EXPECT_TRUE (box.commit());
            EXPECT_EQ (choice->getIndex(), saw);
            // A text that merely starts with a choice name is refused; otherwise this would select
            // Saw again.
            box.getEditor().setText ("sawtooth wave");
            EXPECT_FALSE (box.commit());
            return;
        }
    // Reached when the loop found nothing to test, so that the test cannot pass without having
    // checked a choice.
    ADD_FAILURE() << "no choice parameter offers Saw";
}

TEST_F (NumericEntryTest, ShiftClickOpensEntryInsteadOfDraggingAndTheWheelDoesNothing)
{
    marlume::ui::ParameterSlider slider (processor->getParameterState(), "glide_time", host);
    slider.setBounds (0, 0, 40, 40);
    slider.setValue (100.0, juce::sendNotificationSync);
    const auto now = juce::Time::getCurrentTime();
    // Builds a mouse event at a point inside the 40 by 40 slider, so handlers can be called
    // directly without a window or real input. Only the modifiers and the click count vary.
    const auto event = [&] (juce::ModifierKeys mods, int clicks) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &slider, &slider, now, { 5.0f, 5.0f }, now, clicks, false);
    };

    // Shift-double-click does not reset.
    slider.mouseDoubleClick (event (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (slider.getValue(), 100.0);
    // The same double click without shift does reset, which shows that the modifier made the
    // difference above.
    slider.mouseDoubleClick (event (juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (slider.getValue(), slider.getDoubleClickReturnValue());

    // Puts back a value inside the range, so that a wheel step in either direction would show.
    slider.setValue (100.0, juce::sendNotificationSync);
    juce::MouseWheelDetails wheel { 0.0f, -1.0f, false, false, false };
    slider.mouseWheelMove (event ({}, 1), wheel);
    EXPECT_EQ (slider.getValue(), 100.0);
}

/*
 * Checks the conversion between modulation amounts and their text in both directions: an amount
 * becomes a signed change in the target's unit, and typed text becomes an amount again. The first
 * two tests call static functions with hand-made units. The others run a formatter on the
 * product's parameters, where the result also depends on the parameter's current value, its range
 * and its sync switch. Unreadable text returns the current amount, so rejected input is tested
 * with a nonzero one that a result of 0 could not imitate.
 */
#include "modulation/ModulationMatrix.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "support/ProductParameterFixture.h"
#include "ui/modulation/ModulationDepthFormatter.h"

#include <climits>
#include <limits>

namespace
{
using marlume::ui::ModulationDepthFormatter;
using Units = ModulationDepthFormatter::Units;

// Used as a modulation amount, which must then count as 0, and as a parameter value, which must
// then read as "--".
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The formatter works on the same parameter state that setPlain writes to, so a test can change a
// base value or a sync switch and see it in the next call.
class DepthText : public marlume::test::ProductParameterFixture
{
protected:
    void SetUp() override { marlume::product::registerModulationKnobRanges (parameterState()); }

    // Takes the value in the parameter's own unit and converts it, because the host setter expects
    // 0 to 1. A failed ASSERT ends only this helper, not the test that called it.
    void setPlain (const char* id, float value)
    {
        auto* parameter = parameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The id must exist: the pointer is used without the check that setPlain makes.
    float normalised (const char* id, float value) const
    {
        return parameterState().getParameter (id)->convertTo0to1 (value);
    }

    // Members are constructed before gtest calls SetUp, so the formatter already exists when the
    // knob ranges are registered.
    ModulationDepthFormatter formatter { parameterState() };
};
} // namespace

TEST (DepthFormat, NumbersInTheirUnits)
{
    const Units st { Units::plain, "st", 1.0, false }, dB { Units::plain, "dB", 1.0, false },
        hz { Units::hertz, "Hz", 1.0, false }, s { Units::seconds, "s", 1.0, false }, pan { Units::pan, {}, 100.0, false },
        percent { Units::percent, "%", 100.0, false }, ct { Units::plain, "ct", 1.0, false };
    // Values arrive already scaled: 25.0 prints as +25%, so the factor 100 in the units is not
    // applied here. Semitones keep two decimals and cents one, and trailing zeros are dropped. The
    // switch to kHz goes by magnitude, so -2000 becomes -2 kHz. A value that rounds to zero loses
    // its sign, as -0.001 does.
    const struct { Units units; double value; const char* text; } cases[] = {
        { st, 12.0, "+12 st" },       { st, -12.0, "-12 st" },   { st, 12.345, "+12.35 st" }, { dB, 0.5, "+0.5 dB" },
        { hz, 1500.0, "+1.5 kHz" },   { hz, 999.0, "+999 Hz" },  { hz, -2000.0, "-2 kHz" },   { s, 0.25, "+250 ms" },
        { s, 1.5, "+1.5 s" },         { pan, 0.04, "C" },        { pan, 3.0, "R 3" },         { pan, -40.0, "L 40" },
        { st, -0.001, "0 st" },       { percent, -0.04, "0%" },  { percent, 25.0, "+25%" },   { ct, 12.34, "+12.3 ct" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ModulationDepthFormatter::format (c.units, c.value, true), c.text) << c.value << " " << c.units.suffix;
    // The last argument asks for the plus sign that marks a change; without it a positive number
    // stands bare.
    EXPECT_EQ (ModulationDepthFormatter::format (st, 3.0, false), "3 st");
}

TEST (DepthFormat, ParsesNumbersWithTheirUnitsOnly)
{
    const Units st { Units::plain, "st", 1.0, false }, hz { Units::hertz, "Hz", 1.0, false },
        s { Units::seconds, "s", 1.0, false }, ms { Units::milliseconds, "ms", 1.0, false }, pan { Units::pan, {}, 100.0, false },
        ct { Units::plain, "ct", 1.0, false };
    // The result is in the unit of the target, not in the typed one: "500 ms" gives 0.5 for
    // seconds and "0.25 s" gives 250 for milliseconds. A bare number is taken in the target's
    // unit. For pan the letter carries the sign, so a minus after it is refused. "1e999" is too
    // large for a double and is refused like "inf".
    const struct { Units units; const char* text; bool ok; double value; } cases[] = {
        { hz, "2 khz", true, 2000.0 },  { hz, "+1.5 kHz", true, 1500.0 }, { hz, "350", true, 350.0 },
        { s, "500 ms", true, 0.5 },     { ms, "0.25 s", true, 250.0 },    { st, "12 st", true, 12.0 },
        { st, "-3e1", true, -30.0 },    { st, "12 semitones", false, 0 }, { ct, "7 cents", true, 7.0 },
        { pan, "R 20", true, 20.0 },    { pan, "l 20", true, -20.0 },     { pan, "c", true, 0.0 },
        { pan, "L -20", false, 0 },     { pan, "R 20%", true, 20.0 },     { st, "nan", false, 0 },
        { st, "inf", false, 0 },        { st, "1e999", false, 0 },        { st, "abc", false, 0 },
        { st, "", false, 0 },           { st, "+-3", false, 0 },          { hz, "3,5", false, 0 },
    };
    for (const auto& c : cases)
    {
        // No case expects this number, so a parse that reports success without writing a result
        // fails. After a refusal only the return value is checked.
        double value = -123.0;
        EXPECT_EQ (ModulationDepthFormatter::parseDelta (c.units, c.text, value), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_DOUBLE_EQ (value, c.value) << c.text;
        }
    }
}

TEST_F (DepthText, RoutesShowTheEnginesChangeOfTheTarget)
{
    // Coarse pitch: a full unipolar route is the whole knob travel (at the
    // limit), a bipolar one half of it each way.
    EXPECT_EQ (formatter.depthText (5, false, 0.25f), "+24 st");
    EXPECT_EQ (formatter.depthText (5, true, 1.0f), "+48 st");
    // The base is 0 st and the knob travels 96 st, so -0.5 * 96 lands exactly on its lower end.
    EXPECT_EQ (formatter.depthText (5, false, -0.5f), "-48 st") << "endpoints clamp to the knob";
    EXPECT_EQ (formatter.depthText (5, false, notANumber), "0 st");
    // Pan runs from -1 to 1: 0.2 of that travel of 2 is 0.4, shown as 40.
    EXPECT_EQ (formatter.depthText (105, false, 0.2f), "R 40");
    EXPECT_EQ (formatter.depthText (105, false, -0.2f), "L 40");

    // The full depth asks for 96 st above a base of 0, but the knob ends at 48. The tooltip
    // therefore reports the change that is left after clamping, and marks the endpoint.
    const auto atLimit = formatter.depthTooltip (5, false, 1.0f);
    EXPECT_TRUE (atLimit.startsWith ("VCO I Coarse\nDepth at source +1: +48 st\n")) << atLimit;
    EXPECT_TRUE (atLimit.contains ("\nSource +1: +48 st (change +48 st) [at limit]\n")) << atLimit;
    EXPECT_TRUE (atLimit.contains ("\nUnipolar: source 0 is the base.")) << atLimit;
    EXPECT_FALSE (atLimit.contains ("Source -1")) << "a unipolar route has one endpoint";
    // Half of the bipolar travel: 96 * 0.5 * 0.5 = 24 st each way, which stays inside the range,
    // so neither endpoint carries the limit mark.
    const auto inside = formatter.depthTooltip (5, true, 0.5f);
    EXPECT_TRUE (inside.contains ("\nSource -1: -24 st (change -24 st)\nSource +1: +24 st (change +24 st)\nBipolar:")) << inside;

    // The arpeggiator's root moves in the engine's two steps: 4.8 st twice.
    setPlain ("nuvra_arp_manual_root", 60.0f);
    // Two steps of 4.8 make 9.6, shown as the whole number 10; from the root 60 the lower endpoint
    // therefore reads 50.
    const auto root = formatter.depthTooltip (96, true, 0.1f);
    EXPECT_EQ (formatter.depthText (96, true, 0.1f), "+10 st");
    EXPECT_TRUE (root.contains ("\nSource -1: 50 (change -10 st)")) << root;
    EXPECT_TRUE (root.endsWith ("\nManual-root projection; non-manual modes may use a fixed or held note instead.")) << root;
}

TEST_F (DepthText, RatesFollowTheirSyncSwitches)
{
    setPlain ("lfo1_sync", 1.0f);
    EXPECT_EQ (formatter.depthText (48, false, 0.5f), "Inactive (sync)");
    // The same target reads in hertz once sync is off, so the text suits its unit; the unchanged
    // amount comes from the sync switch.
    EXPECT_EQ (formatter.amountFromText (48, false, "+2 Hz", 0.5f), 0.5f) << "typed depths are ignored";
    EXPECT_TRUE (formatter.depthTooltip (48, false, 0.5f).startsWith ("LFO 1 Rate\nInactive (sync)\nSynced rate: "));
    setPlain ("lfo1_sync", 0.0f);
    EXPECT_TRUE (formatter.depthText (48, false, 0.5f).endsWith (" Hz"));

    // The arpeggiators read their free rate in hertz, or step whole divisions when synced.
    setPlain ("nuvra_arp_rate_sync", 0.0f);
    // The switch decides which parameter stands behind the target: with sync off it is the one in
    // hertz.
    EXPECT_EQ (formatter.readoutState (90).parameter->getParameterID(), "nuvra_arp_rate_hz");
    EXPECT_TRUE (formatter.depthTooltip (90, false, 0.1f).endsWith ("\nFree: frequency delta from the active Hz parameter."));
    setPlain ("classic_arp_rate_sync", 1.0f);
    EXPECT_TRUE (formatter.readoutState (1718).arpSynced);
    // The index 11.5 goes to the even 12, and 12 - 10 is shown as two steps.
    EXPECT_EQ (formatter.depthText (1718, false, 0.1f), "+2 step") << "10 + 1.5, to even";
    EXPECT_TRUE (formatter.depthTooltip (1718, false, 0.1f).endsWith ("\nSync: signed division-index steps, not a duration delta."));
}

TEST_F (DepthText, TargetsOutsideTheTableHaveNoParameter)
{
    // 1726 is the first id past the end. The extreme values matter because negating INT_MIN or
    // adding to INT_MAX overflows an int, so the range has to be tested before any arithmetic on
    // the id.
    for (const auto target : { -1, -2, -1726, INT_MIN, 1726, INT_MAX })
    {
        EXPECT_EQ (formatter.readoutState (target).parameter, nullptr) << target;
        EXPECT_EQ (formatter.depthText (target, true, 0.5f), "--") << target;
        EXPECT_EQ (formatter.depthTooltip (target, true, 0.5f), "Target unavailable") << target;
        EXPECT_EQ (formatter.amountFromText (target, true, "+3", 0.25f), 0.25f) << target;
    }
    EXPECT_EQ (formatter.parameterValueText ("no_such_parameter", 1.0f), "--");
    EXPECT_EQ (formatter.parameterValueText ("osc1_coarse", notANumber), "--");
    // Infinity is refused like NaN and not clamped to the end of the range, as a finite value that
    // is too large would be.
    EXPECT_EQ (formatter.parameterValueText ("osc1_coarse", std::numeric_limits<float>::infinity()), "--");
}

TEST_F (DepthText, TypedDepthsFindTheirAmount)
{
    // A low base leaves room for the typed change: +2 kHz leads to 3 kHz. If the range cut it off,
    // the text read back below would be smaller.
    setPlain ("filter_cutoff", 1000.0f);
    // The amount itself has no simple expected figure, so the check goes in a circle: text to
    // amount, then amount to the same text.
    const auto kilohertz = formatter.amountFromText (23, false, "2 khz", 0.0f);
    EXPECT_GT (kilohertz, 0.0f);
    EXPECT_EQ (formatter.depthText (23, false, kilohertz), "+2 kHz");

    const auto attack = formatter.amountFromText (28, false, "500 ms", 0.0f);
    EXPECT_EQ (formatter.depthText (28, false, attack), "+500 ms");

    const auto panned = formatter.amountFromText (105, true, "L 20", 0.0f);
    EXPECT_LT (panned, 0.0f);
    EXPECT_EQ (formatter.depthText (105, true, panned), "L 20");

    // A readable change is divided by the travel of 96 st, so "+24" gives 0.25. 200 / 96 is more
    // than 1 and is held at full scale with its sign.
    const struct { const char* text; float current; float expected; } cases[] = {
        { "12 semitones", 0.3f, 0.3f }, // rejected: the amount stays
        { "+200 st", 0.3f, 1.0f },      // beyond full scale
        { "-200", 0.3f, -1.0f },
        { "0", 0.3f, 0.0f },
        { "nan", 0.3f, 0.3f },
        { "inf st", 0.3f, 0.3f },
        { "", 0.3f, 0.3f },
        { "+24", notANumber, 0.25f },          // a non-finite amount reads as 0
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (formatter.amountFromText (5, false, c.text, c.current), c.expected) << c.text;

    // Confirming the box as shown keeps an amount that the text rounds.
    const auto shown = formatter.depthText (5, false, 0.31377f);
    // 0.31377 * 96 is 30.12192, shown as +30.12 st; parsing that would give 0.31375. Text equal to
    // what is displayed, apart from case and outer spaces, must therefore return the amount
    // untouched, which is why the comparison is exact.
    EXPECT_EQ (formatter.amountFromText (5, false, " " + shown.toUpperCase() + " ", 0.31377f), 0.31377f);
}

TEST_F (DepthText, ParameterValuesInTheirUnitsAndTheirOwnText)
{
    EXPECT_EQ (formatter.parameterValueText ("osc1_coarse", 7.0f), "+7 st");
    EXPECT_EQ (formatter.parameterValueText ("osc1_coarse", 99.0f), "+48 st") << "clamped to the range";
    // Cutoff and resonance are shown without a plus sign, unlike the coarse pitch, which can also
    // be negative.
    EXPECT_EQ (formatter.parameterValueText ("filter_cutoff", 1500.0f), "1.5 kHz");
    EXPECT_EQ (formatter.parameterValueText ("filter_resonance", 0.25f), "25%");
    EXPECT_EQ (formatter.parameterValueText ("osc1_pan", -0.4f), "L 40");
    EXPECT_EQ (formatter.parameterValueText ("vco_balance", -0.00001f), "0.0000") << "no negative zero";
    EXPECT_EQ (formatter.parameterValueText ("vco_balance", -0.5f), "-0.5000");
    // The plain value of a choice parameter is its index, and the text is the name of that choice.
    EXPECT_EQ (formatter.parameterValueText ("lfo1_waveform", 0.0f), "Sine");
}

TEST_F (DepthText, TypedParameterValuesReadBackIntoTheRange)
{
    const auto& f = formatter;
    const auto resonance = normalised ("filter_resonance", 0.37f);
    // 1234 Hz is shown as 1.23 kHz, which would read back as 1230; keeping the current value
    // avoids that small jump.
    const auto cutoff = normalised ("filter_cutoff", 1234.0f);
    // This is the current normalised value between 0 and 1, not an index into the choices.
    const auto sawIndex = parameterState().getParameter ("lfo1_waveform")->getValue();
    auto* waveform = dynamic_cast<juce::AudioParameterChoice*> (parameterState().getParameter ("lfo1_waveform"));
    ASSERT_NE (waveform, nullptr);
    // The last choice has the normalised value 1 however many choices there are, so the test need
    // not know their number.
    const auto lastChoice = waveform->choices[waveform->choices.size() - 1];

    // Text is read in the displayed unit and then normalised by the parameter's own range, so "50"
    // and "50%" agree for resonance. Results beyond the range stop at its end. Refused text and
    // unknown ids give back the current value, which is why those rows start from 0.3 or 0.5 and
    // not from an end of the range.
    const struct { const char* id; juce::String text; float current; float expected; } cases[] = {
        { "filter_resonance", "  37%  ", resonance, resonance },  // as shown: unchanged exactly
        { "filter_cutoff", "1.23 KHZ", cutoff, cutoff },
        { "filter_resonance", "50", 0.0f, normalised ("filter_resonance", 0.5f) },
        { "filter_resonance", "50%", 0.0f, normalised ("filter_resonance", 0.5f) },
        { "filter_resonance", "250%", 0.0f, 1.0f },              // beyond the range: its end
        { "filter_resonance", "-5", 0.3f, 0.0f },
        { "filter_cutoff", "2 khz", 0.0f, normalised ("filter_cutoff", 2000.0f) },
        { "osc1_pan", "R 20", 0.5f, normalised ("osc1_pan", 0.2f) },
        { "osc1_coarse", "+12 st", 0.5f, normalised ("osc1_coarse", 12.0f) },
        { "filter_resonance", "loud", 0.3f, 0.3f },               // letters no unit takes
        { "filter_resonance", "nan", 0.3f, 0.3f },
        { "filter_resonance", "inf", 0.3f, 0.3f },
        { "filter_resonance", "12 Hz", 0.3f, 0.3f },
        { "no_such_parameter", "5", 0.3f, 0.3f },
        { "lfo1_waveform", lastChoice.toUpperCase(), sawIndex, 1.0f }, // choice names in any case
        { "lfo1_waveform", "Wobble", 0.5f, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (f.parameterNormalizedValueFromText (c.id, c.text, c.current), c.expected) << c.id << " " << c.text;

    // The master volume shows its knob position: typed percent is that position.
    EXPECT_FLOAT_EQ (f.parameterNormalizedValueFromText ("master_volume", "50%", 0.0f), 0.5f);
}

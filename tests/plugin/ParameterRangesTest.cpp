/*
 * Checks how parameters translate between normalised position, real value and display text.
 * Conversions are tested in both directions against literal values, followed by snapping, the skew
 * factors behind the curves, and text parsing. The parameters come from the shared processor
 * fixture, so the ranges under test are the ones the plugin really registers. The last test needs
 * no processor: it checks the static mapping from stored filter choices to visible filter kinds.
 */
#include "tests/plugin/ProcessorParameters.h"

#include "fx/FxFilterModes.h"
#include "parameters/FilterExpansionState.h"
#include "parameters/ParameterRanges.h"

namespace marlume::test
{
using ParameterRangesTest = ProcessorParametersTest;

TEST_F (ParameterRangesTest, NormalisedPositionsMapToTheDocumentedValues)
{
    // Each case has its own tolerance, since the values run from fractions of a second to 20000
    // and one absolute limit would be too loose or too strict.
    struct Case
    {
        const char* id;
        float normalised;
        float value;
        float tolerance;
    };

    const Case cases[] = {
        // Envelope-time knots: linear to the first knot at 11/58, log-linear beyond.
        { "env1_attack", 0.0f, 0.0f, 1.0e-7f },
        { "env1_attack", 11.0f / 58.0f, 0.0065f, 1.0e-6f },
        { "env1_attack", 0.5f, 0.48f, 1.0e-5f },
        { "env1_attack", 1.0f, 20.0f, 1.0e-4f },
        { "env2_hold", 0.5f, 0.25f, 1.0e-5f },
        { "env3_release", 0.5f, 2.5f, 1.0e-5f },
        { "env3_release", 1.0f, 35.0f, 1.0e-4f },
        // Filter cutoff curve.
        { "filter_cutoff", 0.0f, 8.0f, 1.0e-3f },
        { "filter_cutoff", 11.0f / 58.0f, 46.0f, 1.0e-2f },
        { "filter_cutoff", 0.5f, 586.0f, 0.05f },
        { "filter2_cutoff", 1.0f, 20000.0f, 1.0f },
        // Logarithmic free rate: the geometric middle.
        { "nuvra_arp_rate_hz", 0.5f, 2.8284f, 1.0e-3f },
        { "nuvra_arp_rate_hz", 0.0f, 0.25f, 1.0e-5f },
        // Skews from a centre put the centre at normalised 0.5.
        { "lfo1_rate", 0.5f, 1.0f, 1.0e-4f },
        { "glide_time", 0.5f, 250.0f, 0.01f },
        { "master_volume", 0.5f, 0.764549f, 1.0e-4f },
        { "output_gain", 0.5f, 0.0f, 1.0e-3f },
        { "master_fine", 0.5f, 0.0f, 1.0e-3f },
        { "noise_tone", 0.5f, 1000.0f, 0.05f },
        { "fx_slot_01_shimmer_decay", 0.5f, 4.9f, 1.0e-3f },
        { "fx_slot_01_filter_cutoff", 0.5f, 632.4555f, 0.01f },
        { "fx_slot_01_micro_grain_mod_rate", 0.5f, 0.5f, 1.0e-4f },
        { "fx_slot_01_ott_high_cross", 0.5f, 2500.0f, 0.1f },
        // No skew: linear, snapped to the 0.01 interval.
        { "classic_arp_rate_hz", 0.5f, 16.13f, 1.0e-4f },
        { "fx_slot_01_ott_low_below_thr", 0.5f, -40.0f, 1.0e-3f },
    };

    // A logarithmic range puts the geometric mean at 0.5. For nuvra_arp_rate_hz, 2.8284 squared is
    // 8, and 8 / 0.25 gives an upper end of 32.
    for (const auto& c : cases)
        EXPECT_NEAR (parameter (c.id).convertFrom0to1 (c.normalised), c.value, c.tolerance) << c.id << " at " << c.normalised;
}

TEST_F (ParameterRangesTest, ValuesMapToTheDocumentedPositionsAndSnap)
{
    struct Case
    {
        const char* id;
        float value;
        float normalised;
        float tolerance;
    };

    // Two env1_attack cases exercise the two kinds of segment. 0.0005 is on the linear part:
    // 0.0005 / 0.0065 * 11/58 = 0.0146. 1.0 lies between the knots 0.48 and 20: ln(1 / 0.48) /
    // ln(20 / 0.48) is 0.197, and 0.5 + 0.5 * 0.197 = 0.5984. Values outside a range must land
    // exactly on 0 or 1, hence the zero tolerance.
    const Case cases[] = {
        { "env1_attack", 0.0005f, 0.0146f, 1.0e-4f },
        { "env1_attack", 1.0f, 0.5984f, 1.0e-4f },
        { "env1_attack", 25.0f, 1.0f, 0.0f },
        { "filter_cutoff", 1000.0f, 0.5779f, 1.0e-4f },
        { "filter_cutoff", 5.0f, 0.0f, 0.0f },
        { "filter_cutoff", 30000.0f, 1.0f, 0.0f },
        { "nuvra_arp_rate_hz", 0.1f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (c.id).convertTo0to1 (c.value), c.normalised, c.tolerance) << c.id << " at " << c.value;

    // Snapping rounds to the nearest step, so 3.00049 falls to 3.0 while 3.0006 rises to 3.001.
    // Input outside the range comes back as the nearer end: a cutoff of 3 becomes 8.
    const auto snap = [] (const char* id, float v) { return parameter (id).getNormalisableRange().snapToLegalValue (v); };
    EXPECT_NEAR (snap ("filter_cutoff", 1234.567f), 1234.57f, 1.0e-3f);
    EXPECT_FLOAT_EQ (snap ("filter_cutoff", 3.0f), 8.0f);
    EXPECT_NEAR (snap ("nuvra_arp_rate_hz", 3.00049f), 3.0f, 1.0e-6f);
    EXPECT_NEAR (snap ("nuvra_arp_rate_hz", 3.0006f), 3.001f, 1.0e-6f);
    EXPECT_NEAR (snap ("env1_attack", 0.0012345f), 0.00123f, 1.0e-7f);
    EXPECT_FLOAT_EQ (snap ("env1_attack", -1.0f), 0.0f);
}

TEST_F (ParameterRangesTest, SkewFactorsDerivedFromTheirCentres)
{
    struct Case
    {
        const char* id;
        float skew;
    };

    // Normalised 0.5 maps to 0.5^(1 / skew) of the span. A skew of 1/3 gives 0.5^3 = 0.125, so the
    // glide centre sits one eighth of the way up. A skew of 2.5819 gives 0.7645, the master volume
    // expected at 0.5. A skew of 1 is linear.
    const Case cases[] = {
        { "lfo1_rate", 0.2306f },      { "glide_time", 1.0f / 3.0f },    { "master_volume", 2.5819f },
        { "output_gain", 1.7095f },    { "noise_tone", 0.2299f },        { "fx_slot_01_filter_cutoff", 0.1989f },
        { "master_fine", 1.0f },       { "fx_slot_01_ott_low_below_thr", 1.0f }, { "fx_slot_16_output_gain", 1.0f },
        { "osc1_pan", 1.0f },          { "classic_arp_rate_hz", 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (c.id).getNormalisableRange().skew, c.skew, 1.0e-4f) << c.id;
}

TEST_F (ParameterRangesTest, SemitoneAndPercentTextsBothWays)
{
    auto& coarse = parameter ("osc1_coarse");
    // Goes through the normalised value, as a host does, so the text reflects what the parameter
    // can really hold.
    auto text = [&coarse] (float semitones) { return coarse.getText (coarse.convertTo0to1 (semitones), 0); };

    EXPECT_EQ (text (12.0f), "12");
    // The whole-number form is chosen after rounding to two decimals: 12.004 shows as "12", and
    // -0.001 must show as "0", not "-0".
    EXPECT_EQ (text (12.004f), "12");
    EXPECT_EQ (text (-0.001f), "0");
    EXPECT_EQ (text (-48.0f), "-48");
    EXPECT_EQ (text (7.5f), "7.50");
    EXPECT_EQ (text (-0.3f), "-0.30");
    EXPECT_EQ (parameter ("master_coarse").getText (parameter ("master_coarse").convertTo0to1 (3.0f), 2), "3");
    EXPECT_NEAR (coarse.convertFrom0to1 (coarse.getValueForText ("7.25")), 7.25f, 1.0e-4f);

    auto& pm = parameter ("osc1_pm_amount");
    EXPECT_EQ (pm.getText (pm.convertTo0to1 (50.0f), 0), "50.0%");
    EXPECT_EQ (pm.getText (pm.convertTo0to1 (12.34f), 0), "12.3%");
    // The percent sign is optional when reading, so typed input works with or without it.
    EXPECT_NEAR (pm.convertFrom0to1 (pm.getValueForText ("42.5%")), 42.5f, 1.0e-3f);
    EXPECT_NEAR (pm.convertFrom0to1 (pm.getValueForText ("42.5")), 42.5f, 1.0e-3f);
}

TEST (FilterExpansionState, LegacyChoicesResolveToTheVisibleKindOfTheSameName)
{
    using State = parameters::filter_expansion::FilterExpansionState;

    // The first argument is the model and the second the older type. Model 0 lets the type decide,
    // and the result is matched by name, not by number: type 1 becomes kind 2. Any other model
    // tested here overrides the type.
    EXPECT_EQ (State::resolveSynthFilterKind (0, 1), 2);  // Legacy + "LP 24" -> "LP 24"
    EXPECT_EQ (State::resolveSynthFilterKind (0, 4), 6);  // Legacy + "Notch" -> "Notch"
    EXPECT_EQ (State::resolveSynthFilterKind (0, 99), 6); // type clamped
    EXPECT_EQ (State::resolveSynthFilterKind (8, 0), 7);  // "Comb" whatever the type
    EXPECT_EQ (State::resolveSynthFilterKind (42, 0), 8); // model clamped to "Formant"

    // The effect filter follows the same scheme with its own numbering, so the two resolvers can't
    // be swapped: "Notch" or "Peak" have different numbers in each list.
    EXPECT_EQ (State::resolveFxFilterKind (0, 6), 8);  // Legacy + "Peak" -> "Peak"
    EXPECT_EQ (State::resolveFxFilterKind (0, 2), 4);  // "HP 12"
    EXPECT_EQ (State::resolveFxFilterKind (0, -3), 0); // mode clamped
    EXPECT_EQ (State::resolveFxFilterKind (2, 5), 1);  // "LP 18" whatever the mode
    EXPECT_EQ (State::resolveFxFilterKind (12, 5), 10);

    // Every visible kind maps to a distinct effect mode value 0..10.
    std::set<int> modes (fx::fxFilterModesInProductOrder.begin(), fx::fxFilterModesInProductOrder.end());
    // A repeated mode would shrink the set below 11, leaving two visible kinds that select the
    // same effect.
    EXPECT_EQ (modes.size(), 11u);
    EXPECT_EQ (*modes.rbegin(), 10);
}
} // namespace marlume::test

/*
 * Tests makeVariation(), which shifts the eligible parameters of a captured sound by repeatable
 * noise and returns the old and new trees as a proposal. signedNoise() derives one figure from the
 * seed and the parameter id; it is multiplied by the strength, added to the normalised value and
 * limited to 0-1. The options choose the sections, the strength, the seed and the locked ids. Each
 * test captures its own source tree and edits that, so the live parameters stay as the constructor
 * set them.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "presets/authoring/PresetVariation.h"

#include <limits>

namespace
{
using namespace marlume::presets::authoring;

/** Variations of the default sound, whose state is given the plug-in's tree type. */
class PresetVariation : public marlume::test::AuthoringFixture
{
protected:
    // makeVariation() refuses trees of a foreign type, so the live state first gets the plug-in's
    // type. Without this, captures made by source() would not carry it.
    PresetVariation() { parameterState().replaceState (baselineState()); }

    // Returns a new tree on each call, so a test can damage one without affecting the live state
    // or another case.
    juce::ValueTree source() const { return capture (parameterState()).state; }

    static VariationOptions allSections (float amount)
    {
        VariationOptions options;
        options.sections.fill (true);
        options.amount = amount;
        return options;
    }

    // Trees hold plain values while the noise works on 0-1, so the value is converted through the
    // live parameter's range. The id must name a registered parameter, since getParameter()
    // returns null for an unknown one.
    float normalisedIn (const juce::ValueTree& state, const juce::String& id) const
    {
        return parameterState().getParameter (id)->convertTo0to1 (plainValue (state, id));
    }

    /** A seed whose noise for `id` satisfies `wanted`. */
    static std::uint32_t seedWhere (const juce::String& id, const std::function<bool (float)>& wanted)
    {
        // The loop ends only when a seed fits, so `wanted` must accept a reasonably wide part of
        // the range from -1 to 1.
        for (std::uint32_t seed = 0;; ++seed)
            if (wanted (signedNoise (seed, id)))
                return seed;
    }
};

TEST_F (PresetVariation, SignedNoiseIsBitExact)
{
    // The figures: v = 9,062,166 and 7,958,328, divided in single precision.
    EXPECT_EQ (signedNoise (0, "abc"), 9062166.0f / 8388607.5f - 1.0f);
    // A figure below the divisor gives a negative result: 7958328 / 8388607.5 is about 0.9487, and
    // minus 1 that is about -0.0513. Exact equality works because both figures and the divisor are
    // exact in single precision. If this changes, an existing seed gives a different sound.
    EXPECT_EQ (signedNoise (48321, "abc"), 7958328.0f / 8388607.5f - 1.0f);
    EXPECT_NEAR (signedNoise (0, "abc"), 0.0802945f, 5.0e-8f);
    EXPECT_NEAR (signedNoise (48321, "abc"), -0.0512933f, 5.0e-8f);

    EXPECT_EQ (signedNoise (7, "filter_cutoff"), signedNoise (7, "filter_cutoff"));
    // One changed letter in the id, or a seed one lower as in the next check, must give other
    // noise, so that similar parameters do not move together.
    EXPECT_NE (signedNoise (7, "filter_cutoff"), signedNoise (7, "filter_cutofg"));
    EXPECT_NE (signedNoise (7, "filter_cutoff"), signedNoise (6, "filter_cutoff"));
}

TEST_F (PresetVariation, FailuresCarryTheirTextAndNoTrees)
{
    auto duplicate = source();
    juce::ValueTree repeated ("PARAM");
    repeated.setProperty ("id", "master_volume", nullptr); // not eligible, still a duplicate
    duplicate.appendChild (repeated, nullptr);

    auto nonFinite = source();
    // Written straight into the node, so the NaN reaches makeVariation() without passing through a
    // parameter, which might change it.
    parameterNode (nonFinite, "filter_cutoff").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);

    struct Case
    {
        const char* name;
        juce::ValueTree state;
        float amount;
        juce::String text;
    };
    const auto inf = std::numeric_limits<float>::infinity();
    // The strengths -0.01 and 1.01 lie just outside the permitted range. Negative zero compares
    // equal to zero and is accepted.
    const std::vector<Case> cases{
        {"foreign tree", juce::ValueTree ("OTHER"), 0.2f, "Invalid source state"},
        {"invalid tree", {}, 0.2f, "Invalid source state"},
        {"NaN strength", source(), std::numeric_limits<float>::quiet_NaN(), "Strength must be finite and within 0-1"},
        {"infinite strength", source(), inf, "Strength must be finite and within 0-1"},
        {"negative strength", source(), -0.01f, "Strength must be finite and within 0-1"},
        {"strength above 1", source(), 1.01f, "Strength must be finite and within 0-1"},
        {"negative zero", source(), -0.0f, "ok"},
        {"duplicate", duplicate, 0.2f, "Duplicate parameter in source state: master_volume"},
        {"non-finite value", nonFinite, 0.2f, "Non-finite source parameter: filter_cutoff"},
    };

    for (const auto& c : cases)
    {
        // With all sections switched on, a refusal cannot be due to an empty selection.
        const auto proposal = makeVariation (parameterState(), c.state, allSections (c.amount));
        EXPECT_EQ (proposal.result.wasOk() ? juce::String ("ok") : proposal.result.getErrorMessage(), c.text) << c.name;
        if (proposal.result.failed())
        {
            EXPECT_FALSE (proposal.baseline.isValid() || proposal.proposed.isValid()) << c.name;
            EXPECT_TRUE (proposal.undoName.isEmpty() && proposal.parameterIds.isEmpty()) << c.name;
            EXPECT_EQ (proposal.kind, 0) << c.name;
        }
    }
}

TEST_F (PresetVariation, NothingMovesWithoutStrengthOrSections)
{
    // Zero strength is a success that lists nothing, so callers must look at the list of ids, and
    // not just at the result, to know whether anything changed.
    const auto zero = makeVariation (parameterState(), source(), allSections (0.0f));
    ASSERT_TRUE (zero.result.wasOk());
    EXPECT_TRUE (zero.parameterIds.isEmpty());
    EXPECT_TRUE (zero.proposed.isEquivalentTo (zero.baseline));
    EXPECT_EQ (zero.undoName, "Create preset variation");
    EXPECT_EQ (zero.kind, Proposal::variationKind);

    // A default set of options has no section switched on, so even full strength moves nothing.
    VariationOptions none;
    none.amount = 1.0f;
    const auto noSection = makeVariation (parameterState(), source(), none);
    ASSERT_TRUE (noSection.result.wasOk());
    EXPECT_TRUE (noSection.parameterIds.isEmpty());
}

TEST_F (PresetVariation, FullStrengthFromPointThreeGoesToTheEndTheNoiseSignPicks)
{
    auto state = source();
    auto* resonance = parameterState().getParameter ("filter_resonance");
    parameterNode (state, "filter_resonance").setProperty ("value", resonance->convertFrom0to1 (0.3f), nullptr);

    VariationOptions options;
    options.sections[filterSection] = true;
    options.amount = 1.0f;

    // From 0.3, noise above 0.7 passes 1 at full strength and is limited to exactly 1. The second
    // seed needs noise below -0.3 for the same reason, to pass 0 at the lower end.
    options.seed = seedWhere ("filter_resonance", [] (float n) { return n > 0.7f; });
    auto up = makeVariation (parameterState(), state, options);
    EXPECT_TRUE (up.parameterIds.contains ("filter_resonance"));
    EXPECT_FLOAT_EQ (normalisedIn (up.proposed, "filter_resonance"), 1.0f);

    options.seed = seedWhere ("filter_resonance", [] (float n) { return n < -0.3f; });
    auto down = makeVariation (parameterState(), state, options);
    EXPECT_FLOAT_EQ (normalisedIn (down.proposed, "filter_resonance"), 0.0f);

    // Every listed move is the noise times the strength, from the same start.
    options.amount = 0.1f;
    const auto small = makeVariation (parameterState(), state, options);
    // Without this check an empty list would skip the loop and the test would pass without having
    // compared anything.
    ASSERT_FALSE (small.parameterIds.isEmpty());
    for (const auto& id : small.parameterIds)
    {
        auto* parameter = parameterState().getParameter (id);
        // At strength 0.1, noise of -0.5 would take the resonance from 0.3 to 0.25. The sum is
        // converted back through the parameter because the proposed tree stores plain values.
        const auto expected = parameter->convertFrom0to1 (
            juce::jlimit (0.0f, 1.0f, normalisedIn (state, id) + signedNoise (options.seed, id) * 0.1f));
        EXPECT_FLOAT_EQ (plainValue (small.proposed, id), expected) << id;
        EXPECT_EQ (variationSection (id), (int) filterSection) << id;
    }
}

TEST_F (PresetVariation, ProtectedAndHiddenParametersAreNeverListed)
{
    auto state = source();
    setPlain (state, "lfo1_sync", 1.0);          // lfo1_rate hidden
    setPlain (state, "osc1_sample_source", 1.0); // osc1_wave_position hidden
    setSlotType (state, 2, "stereo_delay");      // slot 1 stays empty
    // A child that the variation knows nothing about has to reach the proposed tree unchanged, or
    // data kept beside the parameters would be lost.
    juce::ValueTree custom ("custom_child");
    custom.setProperty ("x", 1, nullptr);
    state.appendChild (custom, nullptr);

    auto options = allSections (1.0f);
    options.lockedParameterIds = {"filter_cutoff"};
    const auto proposal = makeVariation (parameterState(), state, options);
    ASSERT_TRUE (proposal.result.wasOk());

    // Each id is kept out for its own reason: filter_cutoff is locked, lfo1_rate and
    // osc1_wave_position are hidden by the edits above, slot 1 holds no effect, and master_volume
    // is not eligible although the rules call it authorable.
    for (const auto* never : {"filter_cutoff", "lfo1_rate", "osc1_wave_position", "osc1_unison_voices", "fx_slot_01_delay_feedback",
                              "master_volume", "filter_vowel", "lfo1_waveform"})
        EXPECT_FALSE (proposal.parameterIds.contains (never)) << never;

    // The same kinds of parameter on the second LFO and oscillator still move, so hiding works per
    // unit and does not shut off a whole section.
    for (const auto* listed : {"lfo2_rate", "osc2_wave_position", "filter_resonance", "env1_attack"})
        EXPECT_TRUE (proposal.parameterIds.contains (listed)) << listed;
    EXPECT_TRUE (proposal.parameterIds.joinIntoString (" ").contains ("fx_slot_02_"));

    // A cast that gives null reveals a choice, switch or integer parameter, whose value should not
    // drift by noise.
    for (const auto& id : proposal.parameterIds)
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameterState().getParameter (id)), nullptr) << id;

    EXPECT_TRUE (proposal.proposed.getChildWithName ("custom_child").isEquivalentTo (custom));
    // The baseline still has the locked and hidden values and the custom child, so going back to
    // it restores the source in full.
    EXPECT_TRUE (proposal.baseline.isEquivalentTo (state));
    EXPECT_FALSE (proposal.proposed.isEquivalentTo (state));
}
} // namespace

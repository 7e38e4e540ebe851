/*
 * Feeds random sounds to the two proposal producers, variations and macro captures, and expects
 * the validator to accept what they return. Each round builds a new sound, draws several
 * variations from it, then moves some parameters and turns the difference between two captures
 * into a macro proposal. Empty results are allowed but not counted, and the totals at the end make
 * sure enough real proposals were checked.
 */
#include "presets/authoring/AuthoringTestKit.h"

#include "presets/authoring/MacroEndpointCapture.h"
#include "presets/authoring/PresetVariation.h"
#include "presets/authoring/ProposalValidation.h"

namespace
{
using namespace marlume::presets::authoring;

/** Random sounds: random parameter values, effects, switches and routes. */
class AuthoringProducers : public marlume::test::AuthoringFixture
{
protected:
    // Members are initialised before this body runs, so clean is ready. The host gets a copy,
    // which keeps later edits out of it.
    AuthoringProducers() { parameterState().replaceState (clean.createCopy()); }

    const juce::ValueTree clean = baselineState();

    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    juce::Random random { 20261214 };

    // The same parameter can be drawn more than once, so count is the upper limit of parameters
    // changed.
    void randomiseSome (int count)
    {
        const auto& all = parameterState().processor.getParameters();
        for (int i = 0; i < count; ++i)
            all[random.nextInt (all.size())]->setValueNotifyingHost (random.nextFloat());
    }

    void randomSound()
    {
        parameterState().replaceState (clean.createCopy());
        // Fetched after replaceState, which swaps the tree; a handle taken earlier would still
        // refer to the old one.
        auto state = parameterState().state;
        static const char* effects[] = {"none", "stereo_delay", "ping_pong_delay", "multimode_filter", "micro_grain", "ott", "rotary", "shimmer_reverb"};
        for (int slot = 1; slot <= 4; ++slot)
            setSlotType (state, slot, effects[random.nextInt (8)]);
        // The third value is spread over -1 to just under 1: a draw of 0.25 becomes -0.5.
        for (int i = 0; i < 6; ++i)
            appendRow (state, random.nextInt (30), random.nextInt (1726), random.nextFloat() * 2.0f - 1.0f, random.nextInt (2),
                       random.nextBool());
        randomiseSome (300);
    }
};

TEST_F (AuthoringProducers, EveryNonEmptyProposalPassesValidation)
{
    int variations = 0, captures = 0;
    for (int sound = 0; sound < 12; ++sound)
    {
        randomSound();

        for (int draw = 0; draw < 4; ++draw)
        {
            VariationOptions options;
            for (auto& section : options.sections)
                section = random.nextBool();
            options.seed = (std::uint32_t) random.nextInt64();
            options.amount = random.nextFloat();
            const auto variation = makeVariation (parameterState(), capture (parameterState()).state, options);
            ASSERT_TRUE (variation.result.wasOk()) << variation.result.getErrorMessage();
            if (!variation.parameterIds.isEmpty())
            {
                ++variations;
                const auto verdict = validateProposalPatch (parameterState(), variation, true);
                EXPECT_TRUE (verdict.wasOk()) << "sound " << sound << ": " << verdict.getErrorMessage();
            }
        }

        // The two captures enclose 60 random moves, which supply the differences that
        // compareEndpoints turns into targets.
        const auto start = capture (parameterState());
        randomiseSome (60);
        const auto end = capture (parameterState());
        const auto macro = 1 + random.nextInt (8);
        auto targets = compareEndpoints (parameterState(), start, end, macro);
        // Rejected targets stay out, and eligible ones are taken in about three of four cases, so
        // partial selections occur too.
        for (auto& t : targets)
            t.included = t.rejection.isEmpty() && random.nextInt (4) != 0;

        const auto proposal = makeMacroProposal (parameterState(), end, macro, targets, true);
        if (proposal.result.wasOk())
        {
            ++captures;
            const auto verdict = validateProposalPatch (parameterState(), proposal, false);
            EXPECT_TRUE (verdict.wasOk()) << "sound " << sound << ": " << verdict.getErrorMessage();
        }
        else
        {
            // The one failure accepted here is that no eligible target was selected.
            EXPECT_EQ (proposal.result.getErrorMessage(), "Select at least one eligible target");
        }
    }
    // Guards against a run that passes because nearly everything was empty: more than 20 of 48
    // variations and more than 6 of 12 captures must have been validated.
    EXPECT_GT (variations, 20);
    EXPECT_GT (captures, 6);
}
} // namespace

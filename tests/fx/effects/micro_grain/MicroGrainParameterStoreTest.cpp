/*
 * Converts raw parameter blocks into effect settings through fromBlock and checks how missing,
 * out-of-range and non-finite values are resolved. Each test sets a few indices, leaves the rest
 * to the block helper and compares the resulting fields exactly.
 */
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"

#include <gtest/gtest.h>

#include <limits>

using namespace marlume;
using S = fx::MicroGrainParameterStore;

// The same values stay in the block throughout and only its count changes, so any difference comes
// from how much of it may be read. At 59 even the bypass value of 1 is ignored, and at 60 repeats
// keeps its default of 0.35 despite the 0.9 stored.
TEST (MicroGrainParameterStore, ShortBlocksGiveDefaultsAndCountSixtyReadsOnlyActivity)
{
    auto block = test::microGrainBlock ({{S::activityIndex, 0.9f}, {S::repeatsIndex, 0.9f}, {S::algorithmIndex, 5.0f}, {S::bypassIndex, 1.0f}});

    block.count = 59;
    auto s = S::fromBlock (block, false);
    EXPECT_EQ (s.activity, 0.5f);
    EXPECT_EQ (s.algorithm, fx::MicroGrainAlgorithm::layerWeave);
    EXPECT_FALSE (s.bypassed);
    // The second argument sets bypass regardless of the block, even one too short to be read.
    EXPECT_TRUE (S::fromBlock (block, true).bypassed) << "forced";

    block.count = 60;
    s = S::fromBlock (block, false);
    EXPECT_EQ (s.activity, 0.9f);
    EXPECT_EQ (s.repeats, 0.35f);

    block.count = 77;
    s = S::fromBlock (block, false);
    EXPECT_EQ (s.algorithm, fx::MicroGrainAlgorithm::onsetCascade);
    EXPECT_TRUE (s.bypassed);
}

// Rate, resonance and cutoff treat zero or negative values as unset and take the default, while a
// positive value out of range is clamped: a rate of -2 gives 0.3 but 0.01 gives 0.03. Amounts such
// as mix clamp at 0 and 1 instead, so -1 gives 0. Non-finite input takes the default, which is why
// a mix of negative infinity gives 0.5.
TEST (MicroGrainParameterStore, ValuesAreCleanedAsTheBlockTableSays)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int index;
        float value;
        // A pointer to member lets one loop check a different setting in each row.
        float S::*field;
        float expected;
    };
    const Case cases[]{
        {S::modRateIndex, 0.0f, &S::modRate, 0.3f},
        {S::modRateIndex, -2.0f, &S::modRate, 0.3f},
        {S::modRateIndex, 0.01f, &S::modRate, 0.03f},
        {S::modRateIndex, 100.0f, &S::modRate, 8.0f},
        {S::modRateIndex, nan, &S::modRate, 0.3f},
        {S::filterResonanceIndex, 0.0f, &S::filterResonance, 0.707f},
        {S::filterResonanceIndex, 0.2f, &S::filterResonance, 0.5f},
        {S::filterResonanceIndex, 40.0f, &S::filterResonance, 12.0f},
        {S::filterCutoffIndex, -5.0f, &S::filterCutoffHz, 20000.0f},
        {S::filterCutoffIndex, 5.0f, &S::filterCutoffHz, 20.0f},
        {S::filterCutoffIndex, inf, &S::filterCutoffHz, 20000.0f},
        {S::activityIndex, nan, &S::activity, 0.5f},
        {S::activityIndex, 3.0f, &S::activity, 1.0f},
        {S::mixIndex, -inf, &S::mix, 0.5f},
        {S::mixIndex, -1.0f, &S::mix, 0.0f},
        {S::spaceIndex, nan, &S::space, 0.2f},
        {S::repeatsIndex, nan, &S::repeats, 0.35f},
    };
    for (const auto& c : cases)
    {
        const auto s = S::fromBlock (test::microGrainBlock ({{c.index, c.value}}), false);
        EXPECT_EQ (s.*c.field, c.expected) << "index " << c.index << " value " << c.value;
    }
}

TEST (MicroGrainParameterStore, ChoicesRoundHalvesAwayAndFallBackToTheFirst)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // 10.4 rounds to the valid choice 10, but 10.6 rounds to 11, which is out of range and goes to
    // the first choice rather than the nearest. -0.4 rounds to 0, the first choice itself. NaN and
    // 1.0e30 fall back as well.
    const std::pair<float, fx::MicroGrainAlgorithm> algorithms[]{
        {10.4f, fx::MicroGrainAlgorithm::timeBend},
        {10.6f, fx::MicroGrainAlgorithm::layerWeave},
        {-0.4f, fx::MicroGrainAlgorithm::layerWeave},
        {8.5f, fx::MicroGrainAlgorithm::tapGrid},
        {nan, fx::MicroGrainAlgorithm::layerWeave},
        {1.0e30f, fx::MicroGrainAlgorithm::layerWeave},
    };
    for (const auto& [value, expected] : algorithms)
        EXPECT_EQ (S::fromBlock (test::microGrainBlock ({{S::algorithmIndex, value}}), false).algorithm, expected) << value;

    // Variation 4 is out of range and falls back, while 2.4 and 3.2 round down to 2 and 3. Hold
    // switches on from 0.5.
    const auto s = S::fromBlock (test::microGrainBlock ({{S::variationIndex, 4.0f}, {S::triggerSourceIndex, 2.4f}, {S::timeModeIndex, 2.0f}, {S::spaceModeIndex, 3.2f}, {S::holdIndex, 0.5f}}), false);
    EXPECT_EQ (s.variation, fx::MicroGrainVariation::a);
    EXPECT_EQ (s.triggerSource, fx::MicroGrainTriggerSource::audio);
    EXPECT_EQ (s.timeMode, fx::MicroGrainTimeMode::sync) << "only 1 is free";
    EXPECT_EQ (s.spaceMode, fx::MicroGrainSpaceMode::ambient);
    EXPECT_TRUE (s.holdEnabled);
    EXPECT_EQ (S::fromBlock (test::microGrainBlock ({{S::timeModeIndex, 0.6f}}), false).timeMode, fx::MicroGrainTimeMode::free);
}

// Algorithms 0 and 3 get a sensitivity of 1 and the others 0.5. Index 69 is varied to show that
// its value has no influence.
TEST (MicroGrainParameterStore, SensitivityFollowsTheAlgorithmWhateverIndex69Holds)
{
    for (const auto index69 : {0.0f, 0.3f, 1.0f})
        for (int a = 0; a < fx::microGrainAlgorithmCount; ++a)
        {
            const auto s = S::fromBlock (test::microGrainBlock ({{S::algorithmIndex, (float)a}, {69, index69}}), false);
            EXPECT_EQ (s.triggerSensitivity, a == 0 || a == 3 ? 1.0f : 0.5f) << a;
        }
}

// The character noise bed and the level matcher shared by several effects.

#include "fx/effects/shared/CharacterLevelMatcher.h"
#include "fx/effects/shared/FxCharacterNoiseStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace marlume::fx;

constexpr double rate = 48000.0;

CharacterLevelMatcher preparedMatcher()
{
    CharacterLevelMatcher m;
    m.sampleRate = rate;
    // One-pole coefficient for a 20 ms time constant: 960 samples at 48 kHz give about 0.00104 per
    // sample. The gain below falls with 3 ms and rises with 300 ms, so it reacts to excess level a
    // hundred times faster than it recovers.
    m.powerCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * rate)));
    m.fallCoefficient = (float)(1.0 - std::exp (-1.0 / (0.003 * rate)));
    m.riseCoefficient = (float)(1.0 - std::exp (-1.0 / (0.3 * rate)));
    m.reset();
    return m;
}

// The seeds are fixed, so two stages made here draw the same noise. The generator test below
// depends on that.
FxCharacterNoiseStage preparedNoise (std::int32_t mode, std::int32_t type = 0)
{
    FxCharacterNoiseStage s;
    s.amountTarget = 1.0f;
    s.prepare (rate, 99, 0x3fc48b91da7260e5ull, type, 0.025, 0.12, 5400.0);
    s.mode = mode;
    return s;
}

bool sameBits (float a, float b)
{
    // Comparing bytes tells -0 from 0, which == would not.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

TEST (CharacterLevelMatcher, OnlyEverLowersTheColouredLevelToTheReference)
{
    struct Case
    {
        float colouredGain;
        float expectedGain;
    };
    // 20 dB too loud settles at the floor; 0.1 % of power above the reference is left alone.
    for (const auto c : {Case{10.0f, 0.1f}, Case{std::sqrt (1.001f), 1.0f}, Case{0.5f, 1.0f}, Case{2.0f, 0.5f}})
    {
        auto m = preparedMatcher();
        float left = 0.0f;
        // One second is 50 time constants of the power average, so the gain has settled by the
        // end.
        for (int i = 0; i < 48000; ++i)
        {
            const auto x = 0.3f * (float)std::sin (2.0 * 3.141592653589793 * 440.0 * i / rate);
            // The first pair is the reference and the second the coloured signal. At twice the
            // amplitude the gain must settle at 0.5; at half the amplitude it stays at 1 instead
            // of rising to 2.
            left = m.process (x, x, c.colouredGain * x, c.colouredGain * x).first;
        }
        EXPECT_NEAR (m.gain, c.expectedGain, 0.02f * c.expectedGain) << c.colouredGain;
        EXPECT_TRUE (std::isfinite (left));
    }

    // Silence on both sides gives no level ratio to follow, so the gain must stay exactly at 1.
    auto silent = preparedMatcher();
    for (int i = 0; i < 4800; ++i)
        silent.process (0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (silent.gain, 1.0f);

    auto wild = preparedMatcher();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto [l, r] = wild.process (nan, 1.0e30f, std::numeric_limits<float>::infinity(), -1.0e30f);
    EXPECT_TRUE (std::isfinite (l) && std::abs (l) <= 32.0f);
    EXPECT_TRUE (std::isfinite (r) && std::abs (r) <= 32.0f);
}

TEST (FxCharacterNoiseStage, ModeZeroLeavesThePairAndTheGeneratorAlone)
{
    auto stage = preparedNoise (0);
    // Noise that was drawn and then discarded would leave the audio intact but still move this
    // state.
    const auto before = stage.rngState;
    for (int i = 0; i < 1000; ++i)
    {
        auto l = 0.25f + 1.0e-3f * (float)i, r = -0.5f;
        const auto l0 = l, r0 = r;
        stage.processWetSample (l, r, l, r, true);
        ASSERT_TRUE (sameBits (l, l0) && sameBits (r, r0));
    }
    EXPECT_EQ (stage.rngState, before);

    // Switched on, it draws the same sequence a fresh stage draws.
    auto fresh = preparedNoise (2);
    // The stage has run 1000 samples switched off, yet it must match one that has run none. Mode 2
    // adds noise even at a reference level of zero.
    stage.mode = 2;
    for (int i = 0; i < 100; ++i)
    {
        float a = 0, b = 0, c = 0, d = 0;
        stage.processWetSample (a, b, 0.0f, 0.0f, true);
        fresh.processWetSample (c, d, 0.0f, 0.0f, true);
        ASSERT_TRUE (sameBits (a, c) && sameBits (b, d));
    }
}

TEST (FxCharacterNoiseStage, TheGateOpensBetweenTheTwoReferenceLevels)
{
    // Returns the RMS of the left output for silent input, so all of it is added noise. The first
    // 12000 samples, a quarter of a second, are left out while the gate settles.
    const auto addedNoise = [] (std::int32_t mode, float reference, bool active)
    {
        auto stage = preparedNoise (mode);
        double sum = 0.0;
        for (int i = 0; i < 24000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            stage.processWetSample (l, r, reference, reference, active);
            if (i >= 12000)
                sum += (double)l * l;
        }
        return std::sqrt (sum / 12000.0);
    };

    EXPECT_EQ (addedNoise (1, 0.0f, true), 0.0);
    EXPECT_EQ (addedNoise (1, 0.00025f, true), 0.0);
    // Mode 2 ignores the reference level but still obeys the active flag.
    EXPECT_EQ (addedNoise (2, 0.0f, false), 0.0);
    const auto open = addedNoise (1, 0.025f, true);
    const auto always = addedNoise (2, 0.0f, true);
    EXPECT_GT (open, 1.0e-4);
    EXPECT_NEAR (open, always, 0.05 * always);
    // 0.0126 lies midway between the closed level 0.00025 and the open level 0.025. The wide
    // bounds require a partly open gate without fixing the shape of its curve.
    const auto half = addedNoise (1, 0.0126f, true);
    EXPECT_GT (half, 0.2 * open);
    EXPECT_LT (half, 0.8 * open);
}
} // namespace

#include "fx/effects/shared/CharacterLevelMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using marlume::fx::CharacterLevelMatcher;

TEST (CharacterLevelMatcher, AnUncolouredPairTakesTheFullProcessStepsExactly)
{
    // processUncoloured is process with the pair as its own reference: the
    // same outputs and the same state, sample for sample, from a fresh
    // matcher, after a louder coloured stretch (gain below 1, powers apart)
    // and across non-finite and out-of-range samples.
    const auto make = []
    {
        CharacterLevelMatcher m;
        m.powerCoefficient = 0.01f;
        m.fallCoefficient = 0.05f;
        m.riseCoefficient = 0.002f;
        m.reset();
        return m;
    };
    auto fast = make(), full = make();
    std::minstd_rand random (4);
    std::uniform_real_distribution<float> value (-2.0f, 2.0f);

    const auto expectSame = [&] (int i)
    {
        ASSERT_EQ (fast.referencePower, full.referencePower) << i;
        ASSERT_EQ (fast.colouredPower, full.colouredPower) << i;
        ASSERT_EQ (fast.gain, full.gain) << i;
    };
    for (int i = 0; i < 20000; ++i)
    {
        auto l = value (random), r = value (random);
        if (i >= 5000 && i < 6000)
        {
            // A coloured stretch, twice as loud as its reference.
            const auto a = fast.process (l, r, 2.0f * l, 2.0f * r);
            const auto b = full.process (l, r, 2.0f * l, 2.0f * r);
            ASSERT_EQ (a, b) << i;
            continue;
        }
        if (i % 4001 == 0)
            l = std::numeric_limits<float>::quiet_NaN();
        if (i % 5003 == 0)
            r = 100.0f;
        const auto a = fast.processUncoloured (l, r);
        const auto b = full.process (l, r, l, r);
        ASSERT_EQ (a, b) << i;
        expectSame (i);
    }
}

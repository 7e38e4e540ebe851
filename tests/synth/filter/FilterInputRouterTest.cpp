// The filter input router: 5 ms ramps between on and off, reversible mid-ramp.

#include "synth/filter/FilterInputRouter.h"

#include <gtest/gtest.h>

using marlume::synth::FilterInputRouter;
using marlume::synth::FilterInputRoutingParameters;

namespace
{
constexpr std::size_t noiseGain = 3;

// Only the noise switch varies; sub and vco1 stay on and vco2 stays off, so their gains show
// whether a noise ramp disturbs its neighbours.
FilterInputRoutingParameters withNoise (bool noise)
{
    return {.sub = true, .vco1 = true, .vco2 = false, .noise = noise};
}
} // namespace

TEST (FilterInputRouter, SwitchingASourceRampsOverFiveMilliseconds)
{
    FilterInputRouter router;
    router.setParameters (withNoise (true), true);
    router.prepare (48000.0);

    router.setParameters (withNoise (false), false);
    router.setParameters (withNoise (false), false); // a repeat does not restart the ramp
    std::array<float, 4> gains{};
    // Five milliseconds at 48 kHz are 240 steps, so 120 steps reach the middle. After 239 the gain
    // is still about 1/240, and the 240th must land on exactly 0 and stay there.
    for (int n = 0; n < 120; ++n)
        gains = router.getNextGains();
    EXPECT_NEAR (gains[noiseGain], 0.5f, 1.0e-5f);
    EXPECT_EQ (gains[0], 1.0f);
    EXPECT_EQ (gains[2], 0.0f);
    for (int n = 120; n < 239; ++n)
        gains = router.getNextGains();
    EXPECT_GT (gains[noiseGain], 0.0f);
    EXPECT_EQ (router.getNextGains()[noiseGain], 0.0f);
    EXPECT_EQ (router.getNextGains()[noiseGain], 0.0f);
}

TEST (FilterInputRouter, ReversingMidRampReturnsOverAFullRamp)
{
    FilterInputRouter router;
    router.prepare (48000.0);
    router.setParameters (withNoise (false), false);
    for (int n = 0; n < 120; ++n)
        router.getNextGains();

    // The way back starts near 0.5 and again takes 240 steps, so each is half as large as on the
    // way down. A ramp of fixed slope would arrive after 120 and fail the upper limit in the loop.
    router.setParameters (withNoise (true), false);
    float previous = 0.5f;
    for (int n = 0; n < 239; ++n)
    {
        const auto gain = router.getNextGains()[noiseGain];
        ASSERT_GT (gain, previous);
        ASSERT_LT (gain, 1.0f);
        previous = gain;
    }
    EXPECT_EQ (router.getNextGains()[noiseGain], 1.0f);
}

TEST (FilterInputRouter, ImmediateAndVeryLowRatesJump)
{
    FilterInputRouter router;
    router.prepare (48000.0);
    router.setParameters (withNoise (false), true);
    EXPECT_EQ (router.getNextGains()[noiseGain], 0.0f);

    // Five milliseconds are 0.75 of a sample here, so the very first gain must already be the
    // target.
    router.prepare (150.0); // less than one step in 5 ms
    router.setParameters (withNoise (true), false);
    EXPECT_EQ (router.getNextGains()[noiseGain], 1.0f);

    router.prepare (-1.0); // taken as 44.1 kHz: 220 steps
    router.setParameters (withNoise (false), false);
    // 44100 times 0.005 is 220.5, and the half step is dropped: 219 gains stay above 0 and the
    // next is exactly 0.
    for (int n = 0; n < 219; ++n)
        ASSERT_GT (router.getNextGains()[noiseGain], 0.0f);
    EXPECT_EQ (router.getNextGains()[noiseGain], 0.0f);
}

#include "synth/VoiceSourceBuses.h"
#include "synth/voice/VoiceHeldSourceRoute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::synth::VcoStereoSample;
using marlume::synth::VoiceHeldSourceRoute;
using marlume::synth::VoiceSignalPath;
using marlume::synth::VoiceSourceBuses;
} // namespace

// The route formed once for a call gives VoiceSourceBuses::route's bits for
// every bus, sample after sample, in every routing (filter 2 inputs off,
// series, parallel), with VCO samples that hit each case of the drive
// (signed zeros, equal and unequal sides, NaN and infinite values, the ±5
// limits, subnormals), a VCO at level 0, and gains at their ends and between;
// with silent noise and sub formed once, and with noise and sub handed in per
// sample from the same values (a -0 bus plus a +0 sub share is +0).
TEST (VoiceHeldSourceRoute, GivesTheBitsOfTheSourceBusesRoute)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<VcoStereoSample> samples{{0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {0.3f, 0.3f}, {0.3f, -0.21f}, {nan, 0.2f}, {0.2f, nan},
                                               {inf, -inf}, {6.0f, -6.0f}, {5.0f, -5.0f}, {1.0e-30f, 1.0e-42f}, {-1.3f, 1.3f}, {0.9f, 0.0f}};
    const std::vector<std::array<float, 4>> gains{{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.55f, 0.3f, 0.9f},
                                                  {1.0f, 0.0f, 1.0f, 0.25f}, {0.0f, 1.0f, 0.0f, 1.0f}};
    // VCO levels (vcoScale × mixer gain), drive and output gains.
    struct Levels
    {
        float vco1, vco2, drive, output;
    };
    const std::vector<Levels> levels{{0.75f, 0.0f, 1.0f, 0.85f}, {0.53f, 0.31f, 15.85f, 1.0f}, {0.0f, 0.6f, 3.0f, 0.0f}, {-0.0f, 0.75f, 6.3f, 0.7f}};

    for (std::size_t gi = 0; gi < gains.size(); ++gi)
        for (const auto& level : levels)
            for (int routing = 0; routing < 3; ++routing)
            {
                VoiceSignalPath::Inputs in;
                in.filter1Gains = gains[gi];
                in.filter2Gains = gains[(gi + 2) % gains.size()];
                in.driveGain = level.drive;
                in.outputGain = level.output;
                in.filter2Inputs = routing > 0;
                in.parallel = routing == 2;
                VoiceHeldSourceRoute held;
                held.prepare (in, level.vco1, level.vco2);

                for (std::size_t i = 0; i < samples.size(); ++i)
                {
                    const auto o1 = level.vco1 != 0.0f ? samples[i] : VcoStereoSample{};
                    const auto o2 = level.vco2 != 0.0f ? samples[(i + 4) % samples.size()] : VcoStereoSample{};
                    in.vco1 = {level.vco1 * o1.left, level.vco1 * o1.right};
                    in.vco2 = {level.vco2 * o2.left, level.vco2 * o2.right};
                    in.noise = {};
                    in.sub = 0.0f;
                    const auto expected = VoiceSourceBuses::route (in);
                    const auto got = held.route (o1, o2);
                    EXPECT_EQ (std::memcmp (&expected, &got, sizeof (got)), 0)
                        << "sample " << i << ", gains " << gi << ", drive " << level.drive << ", routing " << routing;

                    const auto n = samples[(i + 7) % samples.size()];
                    in.noise = {n.left, n.right};
                    in.sub = i % 3 == 0 ? 0.0f : samples[(i + 2) % samples.size()].right;
                    const auto expectedSounding = VoiceSourceBuses::route (in);
                    const auto gotSounding = held.route (o1, o2, in.noise, in.sub);
                    EXPECT_EQ (std::memcmp (&expectedSounding, &gotSounding, sizeof (gotSounding)), 0)
                        << "sample " << i << " with noise and sub, gains " << gi << ", drive " << level.drive << ", routing " << routing;
                }
            }
}

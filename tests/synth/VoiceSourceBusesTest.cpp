/*
 * Runs the same voice inputs through the scalar bus router and the lane router and demands
 * identical bits from both. Four nested loops combine source values, filter gains, drive settings
 * and routings; both results of a step are copied into flat float arrays and compared bus by bus.
 * The scalar route is the reference, so a deliberate change to its arithmetic has to be made in
 * the lane form as well.
 */
#include "synth/VoiceSourceBuses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::synth::VoiceSignalPath;
using marlume::synth::VoiceSourceBuses;
using Stereo = VoiceSignalPath::Stereo;

const char* busName (int k)
{
    // Follows the order of the floats in the routed buses' memory, left before right; reordering
    // the buses means reordering these names, or failures blame the wrong bus.
    static const char* names[] = {"filter 1 L", "filter 1 R", "unfiltered L", "unfiltered R", "carved L", "carved R", "filter 2 L", "filter 2 R"};
    return names[k];
}
} // namespace

// The lane route gives VoiceSignalPath::route's bits for every bus in every
// routing (filter 2 inputs off, series, parallel), with sources that hit each
// case of the drive (signed zeros, equal and unequal sides, NaN and infinite
// values, the ±5 limits, subnormals) and gains at their ends and between.
TEST (VoiceSourceBuses, RouteEqualsTheVoiceSignalPathBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Stereo> sides{{0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {0.3f, 0.3f}, {0.3f, -0.21f}, {nan, 0.2f}, {0.2f, nan},
                                    {inf, -inf}, {5.0f, -5.0f}, {4.9999995f, -4.9999995f}, {1.0e-30f, 1.0e-42f}, {-2.5f, 2.5f}, {0.7f, 0.0f}};
    const std::vector<std::array<float, 4>> gains{{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.55f, 0.3f, 0.9f},
                                                  {1.0f, 0.0f, 1.0f, 0.25f}, {0.0f, 1.0f, 0.0f, 1.0f}};
    const std::vector<std::pair<float, float>> drives{{1.0f, 0.85f}, {15.85f, 1.0f}, {3.0f, 0.0f}};

    for (std::size_t i = 0; i < sides.size(); ++i)
        for (std::size_t gi = 0; gi < gains.size(); ++gi)
            for (const auto& [driveGain, outputGain] : drives)
                for (int routing = 0; routing < 3; ++routing)
                {
                    VoiceSignalPath::Inputs in;
                    // Offsets of 5, 3 and 7 into the 13 pairs give each source a different entry.
                    // At i = 0, VCO 1 is silent, VCO 2 has a NaN left side, the noise is 0.3 on
                    // both sides and the sub is infinite.
                    in.vco1 = sides[i];
                    in.vco2 = sides[(i + 5) % sides.size()];
                    in.noise = sides[(i + 3) % sides.size()];
                    in.sub = sides[(i + 7) % sides.size()].left;
                    in.filter1Gains = gains[gi];
                    in.filter2Gains = gains[(gi + 2) % gains.size()];
                    in.driveGain = driveGain;
                    in.outputGain = outputGain;
                    in.filter2Inputs = routing > 0;
                    in.parallel = routing == 2;

                    const auto expected = VoiceSignalPath::route (in);
                    const auto lanes = VoiceSourceBuses::route (in);
                    float e[8], l[8];
                    // Compared as bytes because == would accept -0 for +0 and reject two equal
                    // NaNs.
                    std::memcpy (e, &expected, sizeof (e));
                    std::memcpy (l, &lanes, sizeof (l));
                    for (int k = 0; k < 8; ++k)
                        EXPECT_EQ (std::memcmp (&e[k], &l[k], sizeof (float)), 0)
                            << busName (k) << ": sides " << i << ", gains " << gi << ", drive " << driveGain << ", routing " << routing
                            << ": " << l[k] << " instead of " << e[k];
                }
}

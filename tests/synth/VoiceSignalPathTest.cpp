#include "synth/VoiceSignalPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using marlume::synth::FilterStereoSample;
using marlume::synth::VoiceSignalPath;
using Stereo = VoiceSignalPath::Stereo;

/** A filter that scales by a known gain, so each path's share is visible. */
struct ScalingFilter
{
    float gain = 1.0f;
    int advances = 0;
    Stereo lastInput {};

    void advanceControlState() { ++advances; }
    FilterStereoSample processStereoWithCurrentControl (float l, float r)
    {
        lastInput = {l, r};
        return {gain * l, gain * r};
    }
};

VoiceSignalPath::Inputs sources()
{
    VoiceSignalPath::Inputs in;
    in.vco1 = {0.1f, 0.2f};
    in.vco2 = {-0.05f, 0.03f};
    in.noise = {0.02f, -0.04f};
    in.sub = 0.07f;
    in.filter1Gains = {1.0f, 1.0f, 1.0f, 1.0f};
    return in;
}

float drive (float x, float g = 1.0f, float o = 1.0f)
{
    return VoiceSignalPath::drive (x, g, o);
}
} // namespace

TEST (VoiceSignalPath, BusDriveIsTheRationalTanhFit)
{
    EXPECT_EQ (drive (0.0f), 0.0f);
    EXPECT_NEAR (drive (0.5f), std::tanh (0.5f), 1.0e-6f);
    EXPECT_NEAR (drive (2.0f), std::tanh (2.0f), 2.0e-3f);
    EXPECT_EQ (drive (5.0f), 1.0f);
    EXPECT_EQ (drive (-9.0f), -1.0f);
    EXPECT_NEAR (drive (0.5f, 2.0f, 0.5f), 0.5f * std::tanh (1.0f), 1.0e-4f);
}

// The run form gives drive (Stereo)'s bits for every case of the fit: the
// signed zeros (a right -0 beside a left +0 takes the left's), silent pairs,
// NaN and infinite sides, the limits at ±5, tiny and subnormal values, and an
// odd count that ends on the scalar form.
TEST (VoiceSignalPath, TheDriveRunEqualsTheDriveBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Stereo> pairs{{0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, 0.0f}, {-0.0f, -0.0f}, {0.3f, 0.3f}, {0.3f, -0.3f},
                                    {nan, 0.2f}, {0.2f, nan}, {nan, nan}, {inf, -inf}, {5.0f, -5.0f}, {4.9999995f, -4.9999995f},
                                    {1.0e-30f, 1.0e-42f}, {-2.5f, 2.5f}, {0.0f, 0.7f}, {0.7f, 0.0f}, {1.0e6f, 0.0f}};
    for (const auto& [g, o] : {std::pair{1.0f, 1.0f}, std::pair{15.85f, 0.85f}, std::pair{0.0f, 1.0f}, std::pair{3.0f, -0.5f}})
    {
        std::vector<Stereo> run (pairs.size());
        VoiceSignalPath::driveRun (pairs.data(), run.data(), (int) pairs.size(), g, o);
        for (std::size_t k = 0; k < pairs.size(); ++k)
        {
            const auto expected = VoiceSignalPath::drive (pairs[k], g, o);
            EXPECT_EQ (std::memcmp (&run[k], &expected, sizeof (Stereo)), 0)
                << "pair " << k << " drive " << g << " output " << o << ": " << run[k].left << ", " << run[k].right;
        }

        // The left sides alone, four to a register: drive (float)'s bits.
        std::vector<float> lefts, mono (pairs.size());
        for (const auto& pair : pairs)
            lefts.push_back (pair.left);
        VoiceSignalPath::driveMonoRun (lefts.data(), mono.data(), (int) lefts.size(), g, o);
        for (std::size_t k = 0; k < lefts.size(); ++k)
        {
            const auto expected = VoiceSignalPath::drive (lefts[k], g, o);
            EXPECT_EQ (std::memcmp (&mono[k], &expected, sizeof (float)), 0) << "value " << k << " drive " << g << " output " << o;
        }
    }

    // Equal sides as floats (signed zeros included) make a run mono; any pair
    // that differs, a NaN side too, in a register or in the odd tail, does not.
    const std::vector<Stereo> mono{{0.0f, -0.0f}, {0.3f, 0.3f}, {-2.5f, -2.5f}, {inf, inf}, {1.0e-42f, 1.0e-42f}};
    EXPECT_TRUE (VoiceSignalPath::pairsAreMono (mono.data(), (int) mono.size()));
    for (std::size_t k = 0; k < mono.size(); ++k)
        for (const auto side : {0.31f, nan})
        {
            auto changed = mono;
            changed[k].right = side;
            EXPECT_FALSE (VoiceSignalPath::pairsAreMono (changed.data(), (int) changed.size())) << "pair " << k;
        }
}

TEST (VoiceSignalPath, SeriesAndParallelEquations)
{
    ScalingFilter f1 { .gain = 0.5f }, f2 { .gain = -2.0f };
    auto in = sources();
    in.filter1Gains = {0.0f, 1.0f, 0.0f, 0.5f};
    in.filter2Gains = {1.0f, 0.0f, 1.0f, 1.0f};
    in.filter2Inputs = true;

    // Series: Q = E + y1, y = (1 - m2) Q + m2 y2, O = y + U.
    {
        const auto b = VoiceSignalPath::route (in);
        const float eL = drive (in.vco2.left) + 0.5f * in.noise.left + in.sub;
        EXPECT_NEAR (b.carved.left, eL, 1.0e-7f);
        EXPECT_NEAR (b.filter1.left, drive (in.vco1.left) + 0.5f * in.noise.left, 1.0e-7f);
        EXPECT_NEAR (b.unfiltered.left, drive (in.vco2.left) + 0.5f * in.noise.left + in.sub - eL, 1.0e-7f);

        const VoiceSignalPath::FilterSection section{true, true, true, 1.0f, 0.75f};
        const auto o = VoiceSignalPath::filter (b, section, f1, f2);
        const float y1 = 0.5f * b.filter1.left;
        const float q = b.carved.left + y1;
        EXPECT_NEAR (o.left, 0.25f * q + 0.75f * (-2.0f * q) + b.unfiltered.left, 1.0e-6f);
        EXPECT_NEAR (f2.lastInput.left, q, 1.0e-7f);
    }

    // Parallel: P = drive (D) + h_noise N + h_sub S, y = y1 + (1 - m2) P + m2 y2.
    {
        in.parallel = true;
        const auto b = VoiceSignalPath::route (in);
        const float pL = drive (in.vco2.left) + in.noise.left + in.sub;
        EXPECT_NEAR (b.filter2.left, pL, 1.0e-7f);

        const VoiceSignalPath::FilterSection section{true, false, true, 1.0f, 0.5f};
        const auto o = VoiceSignalPath::filter (b, section, f1, f2);
        EXPECT_NEAR (o.left, 0.5f * b.filter1.left + 0.5f * pL + 0.5f * (-2.0f * pL) + b.unfiltered.left, 1.0e-6f);
    }
}

TEST (VoiceSignalPath, FilterMixBlendsTheDryInput)
{
    ScalingFilter f1 { .gain = 0.0f }, f2;
    auto in = sources();
    in.filter2Inputs = true; // the mix base is below 1
    const auto b = VoiceSignalPath::route (in);
    const auto o = VoiceSignalPath::filter (b, {false, true, true, 0.25f, 1.0f}, f1, f2);
    EXPECT_NEAR (o.left, 0.75f * b.filter1.left + b.unfiltered.left, 1.0e-7f);
    EXPECT_EQ (f2.advances, 0) << "filter 2 off is not run";

    const auto negative = VoiceSignalPath::filter (b, {true, true, true, 1.0f, -3.0f}, f1, f2);
    EXPECT_NEAR (negative.left, b.carved.left + b.unfiltered.left, 1.0e-7f) << "a negative mix counts as 0";
}

TEST (VoiceSignalPath, ASourceRoutedToNoFilterReachesTheOutputOnlyThroughTheRest)
{
    ScalingFilter silent { .gain = 0.0f }, silent2 { .gain = 0.0f };
    auto in = sources();
    in.filter1Gains = {};
    in.filter2Gains = {};
    in.filter2Inputs = true;
    const auto b = VoiceSignalPath::route (in);
    EXPECT_EQ (b.filter1.left, 0.0f);
    const auto o = VoiceSignalPath::filter (b, {true, true, true, 1.0f, 1.0f}, silent, silent2);
    const float full = drive (in.vco1.left + in.vco2.left) + in.noise.left + in.sub;
    EXPECT_NEAR (o.left, full, 1.0e-7f);
}

TEST (VoiceSignalPath, ChannelsAndFades)
{
    std::array<float, 4> c0{}, c1{}, c2{}, c3{};
    float* four[] = {c0.data(), c1.data(), c2.data(), c3.data()};
    VoiceSignalPath::addToChannels (four, 4, 1, {0.2f, 0.4f});
    EXPECT_FLOAT_EQ (c0[1], 0.2f);
    EXPECT_FLOAT_EQ (c1[1], 0.4f);
    EXPECT_FLOAT_EQ (c2[1], 0.3f);
    EXPECT_FLOAT_EQ (c3[1], 0.3f);

    std::array<float, 2> mono{1.0f, 1.0f};
    float* one[] = {mono.data()};
    VoiceSignalPath::addToChannels (one, 1, 0, {0.2f, 0.4f});
    EXPECT_FLOAT_EQ (mono[0], 1.3f) << "adds (L + R) / 2 to what is there";

    // De-click: 36 samples at 48 kHz, 34 at 44.1 kHz, 2 at 2 kHz (0 then 1).
    EXPECT_EQ (VoiceSignalPath::deClickLength (48000.0), 36);
    EXPECT_EQ (VoiceSignalPath::deClickLength (44100.0), 34);
    EXPECT_EQ (VoiceSignalPath::deClickLength (2000.0), 2);
    EXPECT_EQ (VoiceSignalPath::deClickLength (0.0), 2);
    EXPECT_EQ (VoiceSignalPath::deClickGain (0, 36), 0.0f);
    EXPECT_EQ (VoiceSignalPath::deClickGain (35, 36), 1.0f);
    EXPECT_EQ (VoiceSignalPath::deClickGain (1, 2), 1.0f);
    EXPECT_EQ (VoiceSignalPath::deClickGain (36, 36), 1.0f);

    // The level follower clamps its input to 0..4.
    EXPECT_EQ (VoiceSignalPath::followPower (0.0f, {100.0f, 100.0f}, 0.0f, 0.0f), 4.0f);
    EXPECT_EQ (VoiceSignalPath::followPower (1.0f, {std::nanf (""), 0.0f}, 0.5f, 0.5f), 0.5f);
}

/*
 * Checks a rotating-speaker effect from the outside and piece by piece. Most tests build a
 * processor with its parameters already set, feed it synthetic tones or noise, and compare rotor
 * speeds, microphone delays or output samples with values worked out by hand. The rest run two
 * instances that must agree, such as one skipped while idle against one that runs throughout, or
 * block code against its sample-by-sample form. Those comparisons hold only while both instances
 * get the same slot, identifier, parameters and input in the same order, because the start angles
 * come from the first two.
 */
#include "fx/effects/rotary/RotaryCabinetReflections.h"
#include "fx/effects/rotary/RotaryRackProcessor.h"
#include "fx/effects/rotary/RotaryRotorVoice.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace marlume;
using namespace marlume::test;
using fx::RotaryRackProcessor;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// The parameters go in before prepare, so a test begins with the rotors already at the chosen
// speed instead of gliding there. The slot and the identifier fix the start angles; two calls with
// the same arguments give processors that can be compared sample for sample.
std::unique_ptr<RotaryRackProcessor> makeRotary (const fx::RackEffectParameterBlock& block, int slot = 7, const char* uuid = "00112233445566778899aabbccddeeff")
{
    auto rotary = std::make_unique<RotaryRackProcessor> (makeRackCreationContext (slot, 1, uuid));
    rotary->setParameterState (block);
    rotary->prepare (stereoSpec (rate));
    return rotary;
}
} // namespace

TEST (Rotary, RotorsSpeedUpWithTheirOwnInertia)
{
    auto block = effectBlock ({{130, 0.0f}});
    auto rotary = makeRotary (block);
    EXPECT_FLOAT_EQ (rotary->getHornHz(), 0.72f);
    EXPECT_FLOAT_EQ (rotary->getDrumHz(), 0.62f);

    // Parameter 130 is the speed switch, 0 for slow and 1 for fast. Changing it after prepare
    // makes the rotors accelerate, and the 48000 samples below give them exactly one second.
    block.values[130] = 1.0f;
    rotary->setParameterState (block);
    auto second = silence (48000);
    processInBlocks (*rotary, second);

    // The share of the way covered after one second is 1 − exp(−1/τ). The horn's 0.5 s constant
    // gives 0.865, or about 5.98 Hz; the heavier drum's 2 s gives 0.393, or about 2.58 Hz.
    EXPECT_NEAR ((rotary->getHornHz() - 0.72f) / (6.8f - 0.72f), 1.0f - std::exp (-2.0f), 0.01f);
    EXPECT_NEAR ((rotary->getDrumHz() - 0.62f) / (5.6f - 0.62f), 1.0f - std::exp (-0.5f), 0.01f);
}

TEST (Rotary, HornDopplerModulatesA2kHzSineByAboutFivePercent)
{
    // Fast from the start, balance 132 fully on the horn and mix 133 fully wet, so neither the
    // drum nor the dry sine blurs the zero crossings measured below.
    auto rotary = makeRotary (effectBlock ({{130, 1.0f}, {132, 1.0f}, {133, 1.0f}}));
    const int n = 48000 * 2;
    auto signal = silence (n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            signal.setSample (c, i, 0.3f * (float)std::sin (twoPi * 2000.0 * i / rate));

    // Also follow the horn microphone's Doppler delay directly.
    std::vector<double> delays;
    for (int start = 0; start < n; start += 16)
    {
        // The view points into signal's own memory, so the output replaces the input in place.
        // Steps of 16 samples give 3000 delay readings a second, about 441 for each turn of the
        // horn.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, 16);
        rotary->process (view);
        delays.push_back (rotary->getHornMicDelayMs (0));
    }

    // Instantaneous frequency from the upward zero crossings of the second second.
    const auto* left = signal.getReadPointer (0);
    std::vector<double> crossings;
    // Each crossing is placed between its two samples by a straight line: −0.1 followed by 0.3
    // lands a quarter of the way along. At 24 samples per period, whole-sample positions would be
    // off by up to 1% over four periods, too coarse for the 1.5% tolerance below.
    for (int i = 48000; i < n; ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            crossings.push_back (i - 1 + left[i - 1] / (left[i - 1] - left[i]));
    // The starting values cannot pass by accident: with fewer than five crossings the loop never
    // runs, and both checks on the frequency range fail.
    double lowest = 1e9, highest = 0.0;
    for (size_t k = 4; k < crossings.size(); ++k)
    {
        const auto hz = 4.0 * rate / (crossings[k] - crossings[k - 4]); // over four periods
        lowest = std::min (lowest, hz);
        highest = std::max (highest, hz);
    }
    // The expected 5% follows from the delay's swing: 2π × 6.8 turns per second × 1.15 ms is
    // 0.049, up as the path shortens and down as it lengthens.
    EXPECT_NEAR (highest / 2000.0 - 1.0, 0.05, 0.015);
    EXPECT_NEAR (1.0 - lowest / 2000.0, 0.05, 0.015);

    // The Doppler delay swings about ±1.15 ms at the horn's 6.8 turns per second.
    const auto [low, high] = std::minmax_element (delays.begin(), delays.end());
    EXPECT_NEAR (0.5 * (*high - *low), 1.15, 0.1);
    const auto middle = 0.5 * (*high + *low);
    // One upward pass through the middle delay counts as one turn. Two seconds at 6.8 Hz make
    // 13.6, so 13 or 14 pass. A horn that had to speed up from 0.72 Hz would lose about three
    // turns and fail.
    int turns = 0;
    for (size_t k = 1; k < delays.size(); ++k)
        turns += delays[k - 1] < middle && delays[k] >= middle;
    EXPECT_NEAR (turns, 2.0 * 6.8, 1.0);
}

TEST (Rotary, CabinetTapsAndRing)
{
    fx::RotaryCabinetReflections cabinet;
    cabinet.prepare (48000.0);
    // At 48 kHz the taps lie about 0.54, 1.17 and 1.94 ms behind the input. The ring's 128 is the
    // first power of two that holds the longest, 93.
    EXPECT_EQ (cabinet.taps, (std::array<std::uint32_t, 3>{26, 56, 93}));
    EXPECT_EQ (cabinet.ring.size(), 128u);

    // An impulse comes back at the taps.
    std::vector<float> out;
    out.push_back (cabinet.process (1.0f, 1.0f).left);
    for (int i = 1; i < 100; ++i)
        out.push_back (cabinet.process (0.0f, 0.0f).left);
    // Equal to 0.85 + 0.15 × the coefficient: with a coefficient of 0.4 the first sample would be
    // 0.91. No tap has returned yet, so nothing else adds to it.
    const auto direct = 1.0f - 0.15f * (1.0f - cabinet.lowPassCoefficient);
    EXPECT_NEAR (out[0], direct, 1e-6f);
    // Looks for a rise over the sample before instead of a fixed level, because what is left of
    // earlier arrivals is still in the output. A reflection that came one sample early or late
    // would miss the rise at its tap.
    for (const int tap : {26, 56, 93})
        EXPECT_GT (out[(size_t)tap] - out[(size_t)tap - 1], 0.0f) << tap;
}

TEST (Rotary, StartAnglesComeFromSlotAndInstanceAndRepeat)
{
    const auto block = effectBlock();
    auto a = makeRotary (block, 1, "00112233445566778899aabbccddeeff");
    auto b = makeRotary (block, 2, "ffeeddccbbaa99887766554433221100");
    EXPECT_NE (a->getHornAngle(), b->getHornAngle());
    EXPECT_NE (a->getDrumAngle(), b->getDrumAngle());

    auto again = makeRotary (block, 1, "00112233445566778899aabbccddeeff");
    auto x = silence (4800), y = silence (4800);
    for (int i = 0; i < 4800; ++i)
        for (int c = 0; c < 2; ++c)
        {
            // The added c shifts the right channel by one radian, so the two sides differ and a
            // mix-up between them would show.
            const auto v = 0.4f * (float)std::sin (twoPi * 300.0 * i / rate + c);
            x.setSample (c, i, v);
            y.setSample (c, i, v);
        }
    // Both instances share slot 1 and the same identifier, so the comparison is exact: any
    // randomness outside those two would break it.
    a->process (x);
    again->process (y);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (x.getSample (c, i), y.getSample (c, i));
}

TEST (Rotary, BalanceMixAndBypass)
{
    // Returns two measures of the left channel: the largest deviation from the input, and the
    // output's RMS. The second is needed for the single-rotor cases, since a silent output would
    // also deviate strongly from the input.
    const auto outputFor = [] (std::initializer_list<std::pair<int, float>> overrides, bool rackBypass = false)
    {
        auto rotary = makeRotary (effectBlock (overrides));
        auto signal = silence (9600);
        // One tone low and one high, so that the drum alone and the horn alone each have something
        // to play.
        for (int i = 0; i < 9600; ++i)
            for (int c = 0; c < 2; ++c)
                signal.setSample (c, i, 0.5f * (float)(std::sin (twoPi * 100.0 * i / rate) + std::sin (twoPi * 4000.0 * i / rate)));
        auto input = signal;
        if (rackBypass)
            rotary->processBypassed (signal);
        else
            processInBlocks (*rotary, signal);
        float difference = 0.0f;
        // Starts halfway, 0.1 s in, so whatever settles at the start does not count.
        for (int i = 4800; i < 9600; ++i)
            difference = std::max (difference, std::abs (signal.getSample (0, i) - input.getSample (0, i)));
        return std::make_pair (difference, rms (signal.getReadPointer (0), 4800, 9600));
    };

    EXPECT_GT (outputFor ({}).first, 0.05f);             // it changes the sound
    EXPECT_LT (outputFor ({{133, 0.0f}}).first, 1e-6f);  // mix 0: dry
    EXPECT_LT (outputFor ({{134, 1.0f}}).first, 1e-6f);  // bypass parameter: dry
    EXPECT_EQ (outputFor ({}, true).first, 0.0f);        // the rack's bypass: untouched
    EXPECT_GT (outputFor ({{132, -1.0f}}).second, 0.05); // drum only
    EXPECT_GT (outputFor ({{132, 1.0f}}).second, 0.05);  // horn only
}

TEST (Rotary, RotorsTurnOnThroughBlocksTheRackSkipsWhileIdle)
{
    // Switched to fast, then silent: the rack skips the rotary while the drum
    // is still spinning up. A twin processes every block. Blocks of 100
    // samples do not line up with the control ticks.
    constexpr int blockSize = 100;
    // The tone begins at phase zero in each block, which leaves a jump at the block edges. Both
    // buffers get the same jump, so the comparison is unaffected.
    const auto tone = [] (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.3f * (float)(std::sin (twoPi * 220.0 * i / rate) + std::sin (twoPi * 3000.0 * i / rate)));
    };

    const auto slow = effectBlock ({{130, 0.0f}}), fast = effectBlock ({{130, 1.0f}});
    auto inRack = makeRotary (slow), twin = makeRotary (slow);
    // Only this instance goes through processInRack; the twin is driven by process directly.
    inRack->resetRackOutputGain (rate);

    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    std::int64_t position = 0;
    float largestDifference = 0.0f;
    bool wasIdle = false;
    // Feeds both instances the same blocks in place. Position is captured by reference and carries
    // on from one run to the next, so the silent stretch counts as elapsed time for the instance
    // that skips it.
    const auto run = [&] (int blocks, bool sounding, bool compare)
    {
        for (int k = 0; k < blocks; ++k, position += blockSize)
        {
            if (sounding)
            {
                tone (a);
                tone (b);
            }
            else
            {
                a.clear();
                b.clear();
            }
            fx::RackBlockContext context;
            context.host.sampleRate = rate;
            context.host.numSamples = blockSize;
            context.host.rackSamplePosition = position;
            inRack->setBlockContext (context);
            twin->setBlockContext (context);
            inRack->setRackParameterState (fast);
            twin->setParameterState (fast);
            inRack->processInRack (a, false);
            twin->process (b);
            // Remembers that the rack went idle at least once, since the last run wakes it again.
            wasIdle = wasIdle || inRack->isIdleInRack();
            if (compare)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        largestDifference = std::max (largestDifference, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        }
    };

    // The output is compared in the last run alone: during silence the idle instance and the
    // running twin may differ by what lies under the idle floor.
    run (48, true, false);  // 0.1 s of sound
    run (4800, false, false); // 10 s of silence
    ASSERT_TRUE (wasIdle);
    // After 10.1 s at a 2 s constant the drum is still 4.98 × exp(−5.05), about 0.03 Hz, short of
    // 5.6. The skipped time therefore has to be caught up along the acceleration curve; assuming
    // constant speed would not do.
    ASSERT_LT (twin->getDrumHz(), 5.59f) << "the drum is still spinning up when the rack skips it";

    run (96, true, true); // woken
    // Measures the short way round the circle: 0.01 and 6.27 are 6.26 apart by subtraction but
    // about 0.023 as angles.
    const auto angleGap = [] (double x, double y)
    {
        const auto d = std::abs (x - y);
        return std::min (d, twoPi - d);
    };
    // At full speed the horn turns about 0.0009 radians per sample and the drum about 0.0007, so
    // losing a single sample of the skipped time would already fail.
    EXPECT_LT (angleGap (inRack->getHornAngle(), twin->getHornAngle()), 1.0e-4);
    EXPECT_LT (angleGap (inRack->getDrumAngle(), twin->getDrumAngle()), 1.0e-4);
    EXPECT_NEAR (inRack->getHornHz(), twin->getHornHz(), 1.0e-4f);
    EXPECT_NEAR (inRack->getDrumHz(), twin->getDrumHz(), 1.0e-4f);
    EXPECT_NEAR (inRack->getHornMicDelayMs (0), twin->getHornMicDelayMs (0), 1.0e-4f);
    // What stayed below the idle floor is all that differs.
    EXPECT_LT (largestDifference, 1.0e-4f);
}

TEST (Rotary, MicrophonesSideBySideGiveTheSamplesOfOneByOne)
{
    // Both voices' blocks (the four microphones side by side, and one
    // voice's two alone) against their sample by sample paths, over turning
    // targets, delays beyond both ends and a NaN, stretches split unevenly,
    // and a reset whose refill runs one by one.
    const fx::RotaryProfile profile;
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
        for (const auto together : {true, false})
        {
            fx::RotaryRotorVoice horn, drum, hornByBlock, drumByBlock;
            for (auto* voice : {&horn, &hornByBlock})
                voice->prepare (sampleRate, profile, true);
            for (auto* voice : {&drum, &drumByBlock})
                voice->prepare (sampleRate, profile, false);
            fx::RotaryGeometryModel geometry;
            geometry.setProfile (profile);
            geometry.setWidth (0.8f);

            std::uint32_t noise = 12345u;
            // A linear congruential generator whose multiplication wraps at 32 bits by design. The
            // top 24 bits divided by 2^23, less 1, give values from −1 up to but not including 1,
            // which a float holds exactly.
            const auto next = [&noise]
            {
                noise = noise * 1664525u + 1013904223u;
                return (float)(noise >> 8) / 8388608.0f - 1.0f;
            };
            float in[4][16], out[4][16];
            auto worst = 0.0f;
            for (int tick = 0; tick < 3000; ++tick)
            {
                // All four voices are reset at the same tick, or their histories would part from
                // here on.
                if (tick == 1500)
                    for (auto* voice : {&horn, &drum, &hornByBlock, &drumByBlock})
                        voice->reset();
                for (const auto isHorn : {true, false})
                {
                    auto targets = geometry.evaluateWithMinimumGain (isHorn ? profile.horn : profile.drum, (isHorn ? 0.05 : 0.03) * tick, 0.1f);
                    // Since 97 is odd, the hits alternate between odd and even ticks: 0.05 ms at
                    // tick 3, 40 ms at tick 100, and so on.
                    if (tick % 97 == 3)
                        targets.mic0.delayMs = tick % 2 == 0 ? 40.0f : 0.05f;
                    if (tick % 211 == 5)
                        targets.mic1.delayMs = std::numeric_limits<float>::quiet_NaN();
                    (isHorn ? horn : drum).setTargets (targets, 16);
                    (isHorn ? hornByBlock : drumByBlock).setTargets (targets, 16);
                }

                for (auto& channel : in)
                    for (auto& x : channel)
                        x = 0.7f * next();
                // Tick 5 splits into 5 and 11 samples, tick 0 into 0 and 16, so empty blocks are
                // covered as well. The targets were set once for all 16 samples, and the movement
                // towards them must carry over the split.
                const auto split = tick % 16;
                for (const auto& [start, n] : {std::pair{0, split}, std::pair{split, 16 - split}})
                {
                    if (together)
                        fx::RotaryRotorVoice::processBoth (hornByBlock, drumByBlock, in[0] + start, in[1] + start, in[2] + start, in[3] + start,
                                                           out[0] + start, out[1] + start, out[2] + start, out[3] + start, n);
                    else
                    {
                        hornByBlock.processBlock (in[0] + start, in[1] + start, out[0] + start, out[1] + start, n);
                        drumByBlock.processBlock (in[2] + start, in[3] + start, out[2] + start, out[3] + start, n);
                    }
                }
                for (int i = 0; i < 16; ++i)
                {
                    // Inputs 0 and 1 belong to the horn, 2 and 3 to the drum. The single-sample
                    // voices are separate objects, so running them after the blocks changes
                    // nothing.
                    const auto h = horn.processSample (in[0][i], in[1][i]);
                    const auto d = drum.processSample (in[2][i], in[3][i]);
                    worst = std::max ({worst, std::abs (out[0][i] - h[0]), std::abs (out[1][i] - h[1]), std::abs (out[2][i] - d[0]),
                                       std::abs (out[3][i] - d[1])});
                }
            }
            // The same operations on the same values: nothing between them.
            EXPECT_EQ (worst, 0.0f) << sampleRate << (together ? " both voices" : " one voice");
        }
}

TEST (Rotary, BlocksOfOneGiveTheSamplesOfLongBlocks)
{
    // Long blocks take the paths that run several samples at once (balance,
    // mix and bypass at rest); blocks of one sample never do. Over settled
    // and moving controls, a NaN, infinities and a reset, at the rates' ends,
    // the two must agree sample for sample.
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        const auto length = 12000;
        juce::AudioBuffer<float> input (2, length);
        std::uint32_t noise = 777u;
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
            {
                noise = noise * 1664525u + 1013904223u;
                input.setSample (c, i, 0.6f * (float)std::sin (twoPi * (300.0 + 700.0 * c) * i / sampleRate) + 0.05f * ((float)(noise >> 8) / 8388608.0f - 1.0f));
            }
        // All three bad samples fall into one long block, samples 2545 to 3053, so the
        // several-at-once paths meet them in mid-block.
        input.setSample (0, 3001, std::numeric_limits<float>::quiet_NaN());
        input.setSample (1, 3002, std::numeric_limits<float>::infinity());
        input.setSample (0, 3003, -std::numeric_limits<float>::infinity());

        std::array<juce::AudioBuffer<float>, 2> outputs;
        // 509 is prime and just under the prepared maximum of 512, so the long blocks drift
        // against any power-of-two step inside the effect.
        for (const auto blockSize : {1, 509})
        {
            auto rotary = std::make_unique<RotaryRackProcessor> (makeRackCreationContext (3, 1, "00112233445566778899aabbccddeeff"));
            rotary->setParameterState (effectBlock ({{131, 0.4f}, {132, 0.3f}, {133, 0.8f}}));
            rotary->prepare (stereoSpec (sampleRate, 512));
            auto signal = input;
            for (int start = 0; start < length; start += blockSize)
            {
                // Speed, balance, mix and the effect's bypass move, then rest
                // (at block starts of both sizes).
                if (start == 4 * 509)
                    rotary->setParameterState (effectBlock ({{130, 1.0f}, {131, 0.9f}, {132, -0.5f}, {133, 0.5f}}));
                if (start == 10 * 509)
                    rotary->setParameterState (effectBlock ({{130, 1.0f}, {131, 0.9f}, {132, -0.5f}, {133, 0.5f}, {134, 1.0f}}));
                if (start == 14 * 509)
                    rotary->setParameterState (effectBlock ({{131, 0.9f}, {132, 1.0f}, {133, 1.0f}}));
                if (start == 18 * 509)
                    rotary->reset();
                // The final long block has 293 samples, 12000 − 23 × 509.
                const auto n = std::min (blockSize, length - start);
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
                rotary->process (block);
            }
            outputs[blockSize == 1 ? 0 : 1] = signal;
        }
        auto worst = 0.0f;
        auto finite = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                // Finiteness needs its own check: std::max keeps its first argument when the
                // second is NaN, so a NaN difference would not raise worst.
                finite = finite && std::isfinite (outputs[1].getSample (c, i));
                worst = std::max (worst, std::abs (outputs[0].getSample (c, i) - outputs[1].getSample (c, i)));
            }
        EXPECT_TRUE (finite) << sampleRate;
        EXPECT_EQ (worst, 0.0f) << sampleRate;
    }
}

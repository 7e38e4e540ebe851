// The network's block path runs four frames at a time while its controls
// rest (the lines written together after the four, the energy follower and
// the stereo output four frames per vector). It must give exactly the
// samples and the state of one frame at a time, through ramps, size fades,
// faults, non-finite and denormal input, lines still filling (after prepare
// and over old samples after a reset), reads whose taps straddle the ring's
// start, every mode and the rate edges.

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbDelayModulator.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbFDN.h"
#include "common/FractionalDelayLine.h"
#include "fx/effects/shared/EightLaneDelayRead.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace marlume::fx;

namespace
{
using Mode = AlgorithmicReverbMode;

std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

/** Eight values per frame: noise (at first near the tank's flush level), a
    loud stretch that trips the network's guards, a few NaN, infinite,
    denormal and above-limit values. */
std::vector<float> networkInput (int frames, double rate, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::vector<float> input ((std::size_t)frames * 8);
    const auto at = [rate] (double seconds) { return (int)(seconds * rate); };
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < 8; ++k)
        {
            auto x = noise (random);
            if (i < at (0.15))
                x *= 1.0e-29f; // the tank's values near its 1e-30 flush
            if (i >= at (0.50) && i < at (0.50) + 3000)
                x *= 13.0f; // up to 3.9: the tank overloads
            if (i % 997 == 0)
                x = 1.0e-40f;
            input[(std::size_t)(8 * i + k)] = x;
        }
    input[(std::size_t)(8 * at (0.55) + 3)] = std::numeric_limits<float>::quiet_NaN();
    input[(std::size_t)(8 * at (0.56) + 6)] = std::numeric_limits<float>::infinity();
    input[(std::size_t)(8 * at (0.57) + 1)] = -std::numeric_limits<float>::infinity();
    input[(std::size_t)(8 * at (1.45))] = 5.0f; // above the input guard
    return input;
}

/** EightLaneDelayRead::lagrange of eight fractions and four tap rows, lane by lane. */
__attribute__ ((target ("avx"))) void eightLaneLagrange (const float* f, const float (&taps)[4][8], float* out)
{
    _mm256_storeu_ps (out, EightLaneDelayRead::lagrange (_mm256_loadu_ps (f), _mm256_loadu_ps (taps[0]), _mm256_loadu_ps (taps[1]), _mm256_loadu_ps (taps[2]), _mm256_loadu_ps (taps[3])));
}

/** Frames start … start + n − 1 of the input one at a time through
    framewise give, bit for bit, the block the other network wrote. */
void expectFramesGiveTheBlock (AlgorithmicReverbFDN& framewise, const std::vector<float>& input, int start, int n, const std::vector<float>& left,
                               const std::vector<float>& right)
{
    for (int i = 0; i < n; ++i)
    {
        std::array<float, 8> frame;
        std::copy_n (input.data() + 8 * (start + i), 8, frame.begin());
        auto l = 0.0f, r = 0.0f;
        framewise.processSampleVector (frame, l, r);
        ASSERT_EQ (bitsOf (l), bitsOf (left[(std::size_t)i])) << "frame " << start + i;
        ASSERT_EQ (bitsOf (r), bitsOf (right[(std::size_t)i])) << "frame " << start + i;
    }
}

TEST (AlgorithmicReverbFDN, BlocksGiveTheSamplesAndStateOfOneFrameAtATime)
{
    struct Case
    {
        double rate;
        Mode mode;
        float decay, modulation;
        float vintage;      ///< the tank colour's amount (0: Modern)
        float size = 0.7f;  ///< (a small room reads its lines unclamped at any modulation)
    };
    const Case cases[]{
        {48000.0, Mode::Hall, 5.5f, 0.22f, 0.0f},   {48000.0, Mode::Room, 2.0f, 1.0f, 0.0f},      {22050.0, Mode::Plate, 3.2f, 0.32f, 0.6f},
        {384000.0, Mode::Bloom, 9.0f, 0.18f, 0.0f}, {48000.0, Mode::Infinite, 30.0f, 1.0f, 1.0f}, {48000.0, Mode::Infinite, 10.0f, 0.5f, 0.0f},
        {22050.0, Mode::Hall, 5.5f, 0.5f, 0.0f, 0.2f},      {48000.0, Mode::Plate, 3.2f, 0.32f, 0.0f},
    };
    const auto colour = [] (AlgorithmicReverbFDN& network, float amount)
    {
        if (amount > 0.0f)
            network.getTankStage().setCharacter (AlgorithmicReverbCharacter::Vintage, amount);
    };
    const int blockSizes[]{1, 4, 4096, 75, 3, 512, 6};

    // Groups run eight lines per AVX vector where the processor has AVX, four
    // per SSE vector otherwise: both against the frames.
    for (const auto eightLanes : {true, false})
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << (int)c.mode << " at " << c.rate << " Hz, eight lanes " << eightLanes);
        AlgorithmicReverbFDN framewise, blockwise, fresh;
        for (auto* network : {&framewise, &blockwise})
        {
            network->prepare (c.rate, c.mode, c.size, c.decay, 0.5f, c.modulation, 5, AlgorithmicReverbCharacter::Modern);
            colour (*network, c.vintage);
        }
        blockwise.setEightLanes (eightLanes);

        const auto frames = (int)(1.6 * c.rate);
        const auto input = networkInput (frames, c.rate, 11);
        std::vector<float> left (4096), right (4096);
        auto changed = false, retuned = false, cleared = false;
        for (int start = 0, b = 0; start < frames; ++b)
        {
            const auto n = std::min (blockSizes[b % std::size (blockSizes)], frames - start);
            if (!changed && start >= (int)(1.3 * c.rate))
            {
                // Moving controls: a size fade and three ramps.
                for (auto* network : {&framewise, &blockwise, &fresh})
                    network->setParameters (0.4f, c.decay * 0.5f, 0.8f, 0.6f);
                changed = true;
            }
            if (!retuned && start >= (int)(0.42 * c.rate))
            {
                // Ramps without a size fade: the control steps keep the
                // count the groups before them left.
                for (auto* network : {&framewise, &blockwise, &fresh})
                    network->setParameters (c.size, c.decay * 0.7f, 0.3f, 0.6f);
                retuned = true;
            }
            if (!cleared && start >= (int)(0.33 * c.rate))
            {
                // The lines fill again over stores that still hold the old
                // tail: they must sound as lines filling from silence.
                framewise.reset();
                blockwise.reset();
                fresh.prepare (c.rate, c.mode, c.size, c.decay, 0.5f, c.modulation, 5, AlgorithmicReverbCharacter::Modern);
                fresh.setEightLanes (eightLanes);
                colour (fresh, c.vintage);
                cleared = true;
            }

            blockwise.processBlock (input.data() + 8 * start, left.data(), right.data(), n);
            if (cleared && c.vintage == 0.0f) // (a reset tank colour keeps its mix; a new one glides in)
            {
                std::vector<float> freshLeft ((std::size_t)n), freshRight ((std::size_t)n);
                fresh.processBlock (input.data() + 8 * start, freshLeft.data(), freshRight.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (bitsOf (freshLeft[(std::size_t)i]), bitsOf (left[(std::size_t)i])) << "after the reset, frame " << start + i;
            }
            ASSERT_NO_FATAL_FAILURE (expectFramesGiveTheBlock (framewise, input, start, n, left, right));
            ASSERT_EQ (bitsOf (framewise.getOutputEnergy()), bitsOf (blockwise.getOutputEnergy())) << start;
            ASSERT_EQ (bitsOf (framewise.getRms()), bitsOf (blockwise.getRms())) << start;
            ASSERT_EQ (bitsOf (framewise.getInputGain()), bitsOf (blockwise.getInputGain())) << start;
            ASSERT_EQ (bitsOf (framewise.getInfiniteGain()), bitsOf (blockwise.getInfiniteGain())) << start;
            ASSERT_EQ (framewise.getFaultHold(), blockwise.getFaultHold()) << start;
            start += n;
        }
        EXPECT_GT (framewise.getOutputEnergy(), 0.0f) << "the tail rang";
    }
}

// A line read above 7.5 is a fault even where the DC outputs stay small:
// the block path must fault on that frame as one frame at a time does. The
// fixture drives Hall's lines 1 to 7 up a ramp that their reads all meet
// at once (their DC outputs near 1.6 while it lasts), which feeds line 0 (a
// steady 4 at its input) a smooth bump of about 3.9 through the matrix's
// all-plus first row: its read passes 7.5 while every DC output stays
// within 2.
TEST (AlgorithmicReverbFDN, AReadAboveTheGuardFaultsBlocksAsItFaultsFrames)
{
    constexpr double rate = 48000.0;
    AlgorithmicReverbFDN framewise, blockwise;
    for (auto* network : {&framewise, &blockwise})
        network->prepare (rate, Mode::Hall, 0.7f, 20.0f, 0.5f, 0.0f, 5, AlgorithmicReverbCharacter::Modern);

    const auto frames = (int)(1.4 * rate);
    const auto settleEnd = (int)(0.25 * rate), rampStart = (int)(0.7 * rate), rampLength = (int)(0.067 * rate);
    std::vector<float> input ((std::size_t)frames * 8);
    for (int i = 0; i < frames; ++i)
    {
        // A slow start to the resting levels: line 0 at +4, the others at −4.
        const auto rest = 4.0f * std::min (1.0f, (float)i / (float)settleEnd);
        input[(std::size_t)(8 * i)] = rest;
        for (int k = 1; k < 8; ++k)
        {
            // The ramp to +4, timed so the line's read meets it at rampStart.
            const auto start = (double)rampStart - (double)framewise.getDelaySamples (k);
            const auto ramp = std::clamp (((double)i - start) / (double)rampLength, 0.0, 1.0);
            input[(std::size_t)(8 * i + k)] = i < settleEnd ? -rest : (float)(-4.0 + 8.0 * ramp);
        }
    }

    std::vector<float> left (512), right (512);
    auto faultAt = -1;
    for (int start = 0; start < frames; start += 512)
    {
        const auto n = std::min (512, frames - start);
        blockwise.processBlock (input.data() + 8 * start, left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            std::array<float, 8> frame;
            std::copy_n (input.data() + 8 * (start + i), 8, frame.begin());
            auto l = 0.0f, r = 0.0f;
            framewise.processSampleVector (frame, l, r);
            if (faultAt < 0 && framewise.getFaultHold() > 0)
                faultAt = start + i;
            ASSERT_EQ (bitsOf (l), bitsOf (left[(std::size_t)i])) << "frame " << start + i;
            ASSERT_EQ (bitsOf (r), bitsOf (right[(std::size_t)i])) << "frame " << start + i;
        }
        ASSERT_EQ (framewise.getFaultHold(), blockwise.getFaultHold()) << start;
    }
    // The fault is the bump's, read a line's delay after the ramps met.
    EXPECT_GT (faultAt, rampStart + (int)framewise.getDelaySamples (0)) << "the read passed the guard";
}

// Runs of quiet groups go on across the modulators' draws (every 64th
// frame from a reset) where a draw falls between two groups: each draw
// must be taken at its own frame, also when the group it leads turns out
// not quiet and leaves the run, and draws that fall inside a group (frames
// not counted from a draw in fours) must still end the run before them.
// The fixture plays quiet noise at full modulation (the widest reads),
// moves the decay early on, so that ramping runs cross draws too, and
// trips the input guard (each fault holds the lines silent for 0.75 s) at
// a group that starts at a draw, at the last group before one and at the
// first after one.
TEST (AlgorithmicReverbFDN, RunsAcrossTheModulatorsDrawsGiveTheFramesSamples)
{
    struct Case
    {
        double rate;
        Mode mode;
        int leadIn;    ///< frames of a first block, which sets how draws meet the groups
        int blockSize; ///< the blocks after it
        float vintage = 0.0f; ///< the tank colour's amount (groups with it, and Infinite's, go one by one)
    };
    const Case cases[]{
        {48000.0, Mode::Hall, 0, 4096},  {48000.0, Mode::Hall, 64, 512},     {48000.0, Mode::Hall, 2, 512},
        {48000.0, Mode::Room, 61, 260},  {22050.0, Mode::Plate, 0, 1000},    {48000.0, Mode::Bloom, 1, 4096},
        {48000.0, Mode::Hall, 0, 512, 0.6f}, {48000.0, Mode::Infinite, 0, 512},
    };
    for (const auto eightLanes : {true, false})
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << (int)c.mode << " at " << c.rate << " Hz, lead-in " << c.leadIn << ", blocks of "
                                         << c.blockSize << ", eight lanes " << eightLanes);
        AlgorithmicReverbFDN framewise, blockwise;
        for (auto* network : {&framewise, &blockwise})
        {
            network->prepare (c.rate, c.mode, 0.7f, 4.0f, 0.5f, 1.0f, 9, AlgorithmicReverbCharacter::Modern);
            if (c.vintage > 0.0f)
                network->getTankStage().setCharacter (AlgorithmicReverbCharacter::Vintage, c.vintage);
        }
        blockwise.setEightLanes (eightLanes);

        const auto frames = (int)(2.3 * c.rate);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        std::vector<float> input ((std::size_t)frames * 8);
        for (auto& x : input)
            x = noise (random);
        const auto drawNear = [&c] (double seconds) { return 64 * (int)(seconds * c.rate / 64.0); };
        for (const auto frame : {drawNear (0.3), drawNear (1.1) - 1, drawNear (1.9) + 4})
            input[(std::size_t)(8 * frame + 5)] = 5.0f;
        const auto rampAt = (int)(0.08 * c.rate);

        std::vector<float> left ((std::size_t)std::max (c.leadIn, c.blockSize)), right (left.size());
        for (int start = 0; start < frames;)
        {
            const auto n = std::min (start == 0 && c.leadIn > 0 ? c.leadIn : c.blockSize, frames - start);
            if (start <= rampAt && rampAt < start + n)
                for (auto* network : {&framewise, &blockwise})
                    network->setParameters (0.7f, 1.5f, 0.8f, 1.0f);
            blockwise.processBlock (input.data() + 8 * start, left.data(), right.data(), n);
            ASSERT_NO_FATAL_FAILURE (expectFramesGiveTheBlock (framewise, input, start, n, left, right));
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ (bitsOf (framewise.getCurrentDelaySamples (k)), bitsOf (blockwise.getCurrentDelaySamples (k))) << start;
            ASSERT_EQ (bitsOf (framewise.getOutputEnergy()), bitsOf (blockwise.getOutputEnergy())) << start;
            ASSERT_EQ (bitsOf (framewise.getRms()), bitsOf (blockwise.getRms())) << start;
            ASSERT_EQ (framewise.getFaultHold(), blockwise.getFaultHold()) << start;
            start += n;
        }
        EXPECT_GT (framewise.getOutputEnergy(), 0.0f) << "the tail rang";
    }
}

// The modulator keeps what its draws derive from the rate. After the owner
// changes the rate (a mode change) or the sample rate, its draws must be
// those of a modulator that had the new rates from the start.
TEST (AlgorithmicReverbDelayModulator, DrawsFollowANewRateAsAModulatorBornWithIt)
{
    struct Change
    {
        float rateHz;
        double sampleRate;
    };
    const Change changes[]{{1.23f * 0.4f, 48000.0}, {0.41f * 1.4f, 48000.0}, {0.41f * 1.4f, 96000.0}, {0.41f * 1.4f, 96000.0}};

    AlgorithmicReverbDelayModulator running;
    running.sampleRate = 48000.0;
    running.rateHz = 0.83f * 0.75f;
    running.initialPhase = running.phase = 2.57f;
    running.initialSeed = running.rngState = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 1000; ++i)
        running.getNextValue();

    for (const auto& change : changes)
    {
        SCOPED_TRACE (testing::Message() << change.rateHz << " Hz at " << change.sampleRate);
        running.rateHz = change.rateHz;
        running.sampleRate = change.sampleRate;
        // Born with the new rates: the same state, nothing derived yet.
        AlgorithmicReverbDelayModulator born;
        born.sampleRate = change.sampleRate;
        born.rateHz = change.rateHz;
        born.initialPhase = running.initialPhase;
        born.initialSeed = running.initialSeed;
        born.phase = running.phase;
        born.noise = running.noise;
        born.value = running.value;
        born.target = running.target;
        born.increment = running.increment;
        born.rngState = running.rngState;
        born.countdown = running.countdown;
        for (int i = 0; i < 700; ++i)
            ASSERT_EQ (bitsOf (born.getNextValue()), bitsOf (running.getNextValue())) << "call " << i;
    }
}

// A draw moves the phase on by the rate's step, wrapped into [0, 2π) as
// fmod does it, for phases near the wrap, steps beyond a whole turn (which
// take fmod itself), negative and non-finite sums.
TEST (AlgorithmicReverbDelayModulator, DrawsWrapThePhaseAsFmodDoes)
{
    constexpr double twoPi = 6.283185307179586;
    struct Case
    {
        float phase;
        float rateHz;
        double sampleRate;
    };
    const Case cases[]{{0.0f, 0.41f, 48000.0},         {6.2831f, 1.79f, 48000.0},  {6.28318548f, 0.0f, 48000.0}, {3.0f, 1.79f, 22050.0},
                       {6.2f, 2000.0f, 48000.0},       {6.2f, 1500.0f, 48000.0},   {0.5f, 1.0e6f, 48000.0},      {0.2f, -1.79f, 48000.0},
                       {0.2f, -5000.0f, 48000.0},      {1.0f, std::numeric_limits<float>::infinity(), 48000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.phase << " rad at " << c.rateHz << " Hz, " << c.sampleRate << " Hz");
        AlgorithmicReverbDelayModulator modulator;
        modulator.sampleRate = c.sampleRate;
        modulator.rateHz = c.rateHz;
        modulator.phase = c.phase;
        modulator.rngState = 1;
        modulator.drawTarget();

        auto expected = std::fmod ((double)c.phase + (double)c.rateHz * twoPi * (64.0 / c.sampleRate), twoPi);
        if (!std::isfinite (expected))
            expected = 0.0;
        if (expected < 0.0)
            expected += twoPi;
        EXPECT_EQ (bitsOf ((float)expected), bitsOf (modulator.phase));
    }
}
} // namespace

TEST (EightLaneDelayRead, LagrangeGivesTheFourLaneReadsBitForBit)
{
    if (!juce::SystemStats::hasAVX())
        GTEST_SKIP() << "no AVX";

    // Fractions the reads give (0, the split of delays just past a whole
    // sample, halves, just below 1) and the signed zeros, denormals and
    // far-off or infinite values where a weight's sign could go astray.
    std::vector<float> fractions{0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0e-30f, 0.25f, 0.5f, 0.75f, std::nextafter (1.0f, 0.0f), 1.0f, 2.0f, 3.0f, -1.0f,
                                 -0.5f, 1.0e20f, -1.0e20f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (auto delay = 2.0f; delay < 3.0f; delay += 0.0009765625f * 7.0f)
    {
        const auto part = delay - std::trunc (delay);
        fractions.push_back (part > 0.0f ? 1.0f - part : 0.0f);
    }
    while (fractions.size() % 8 != 0)
        fractions.push_back (0.5f);

    // Taps with signed zeros, denormals, large and non-finite samples.
    const float samples[]{0.3f, -0.7f, 0.0f, -0.0f, 1.0e-40f, 7.5f, -8.0f, 1.0e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    std::mt19937 random (7);
    std::uniform_int_distribution<std::size_t> pick (0, std::size(samples) - 1);
    for (std::size_t start = 0; start < fractions.size(); start += 8)
        for (int round = 0; round < 16; ++round)
        {
            float taps[4][8];
            for (auto& row : taps)
                for (auto& x : row)
                    x = round < 8 ? samples[(std::size_t)round % 2] * (float)(&x - &taps[0][0] + 1) : samples[pick (random)];
            float eight[8];
            eightLaneLagrange (fractions.data() + start, taps, eight);
            for (std::size_t half = 0; half < 8; half += 4)
            {
                alignas (16) float four[4];
                const auto at = [&] (int j) { return _mm_loadu_ps (taps[j] + half); };
                _mm_store_ps (four, FractionalDelayLine::lagrangeFour (_mm_loadu_ps (fractions.data() + start + half), at (0), at (1), at (2), at (3)));
                for (std::size_t k = 0; k < 4; ++k)
                    ASSERT_EQ (bitsOf (eight[half + k]), bitsOf (four[k])) << "fraction " << fractions[start + half + k] << ", round " << round;
            }
        }
}

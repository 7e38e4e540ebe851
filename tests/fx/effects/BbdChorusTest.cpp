#include "fx/effects/bbd_chorus/BbdChorusRackProcessor.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

using namespace marlume;
using namespace marlume::test;
using fx::BbdChorusRackProcessor;

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<BbdChorusRackProcessor> makeChorus (const fx::RackEffectParameterBlock& block)
{
    auto chorus = std::make_unique<BbdChorusRackProcessor> (makeRackCreationContext (5));
    chorus->setParameterState (block);
    chorus->prepare (stereoSpec (rate));
    return chorus;
}

struct Swing
{
    float lowest = 1e9f, highest = -1e9f, mean = 0.0f, largestStep = 0.0f;
    int risingCrossings = 0;
};

/** Runs the chorus sample by sample for the given time and follows its voice delays. */
Swing follow (BbdChorusRackProcessor& chorus, double seconds)
{
    Swing s;
    double sum = 0.0;
    const auto n = (int)(seconds * rate);
    auto buffer = silence (1);
    float previousA = -1.0f;
    std::vector<float> delays;
    for (int i = 0; i < n; ++i)
    {
        chorus.process (buffer);
        const auto [a, b] = chorus.getLastDelaysMs();
        delays.push_back (a);
        s.lowest = std::min (s.lowest, a);
        s.highest = std::max (s.highest, a);
        sum += a;
        if (previousA >= 0.0f)
            s.largestStep = std::max (s.largestStep, std::abs (a - previousA));
        previousA = a;
        juce::ignoreUnused (b);
    }
    s.mean = (float)(sum / n);
    for (size_t i = 1; i < delays.size(); ++i)
        if (delays[i - 1] < s.mean && delays[i] >= s.mean)
            ++s.risingCrossings;
    return s;
}
} // namespace

TEST (BbdChorus, ModeDelaysSwingAtTheirRatesInAntiphase)
{
    struct Case
    {
        float modeI, modeII, low, high, centre;
        double hz;
    };
    const Case cases[]{
        {1.0f, 0.0f, 1.31f, 5.21f, 3.26f, 0.4},
        {0.0f, 1.0f, 1.47f, 5.57f, 3.52f, 0.836},
    };
    for (const auto& c : cases)
    {
        auto chorus = makeChorus (effectBlock ({{125, c.modeI}, {126, c.modeII}}));
        const auto swing = follow (*chorus, 10.0);
        EXPECT_NEAR (swing.lowest, c.low, 0.01f) << c.hz;
        EXPECT_NEAR (swing.highest, c.high, 0.01f) << c.hz;
        EXPECT_NEAR (0.5f * (swing.lowest + swing.highest), c.centre, 0.01f) << c.hz;
        EXPECT_NEAR (swing.risingCrossings, 10.0 * c.hz, 1.0) << c.hz;

        // Voice B mirrors voice A about the centre.
        for (int i = 0; i < 1000; ++i)
        {
            auto one = silence (1);
            chorus->process (one);
            const auto [a, b] = chorus->getLastDelaysMs();
            ASSERT_NEAR (a + b, 2.0f * c.centre, 1e-3f);
        }
    }

    // I+II: centre 3.39 ms, depth 2 ms, the sum of both triangles at 0.62.
    auto both = makeChorus (effectBlock ({{125, 1.0f}, {126, 1.0f}}));
    const auto swing = follow (*both, 30.0);
    EXPECT_NEAR (swing.mean, 3.39f, 0.03f);
    EXPECT_GE (swing.lowest, 3.39f - 2.0f - 1e-3f);
    EXPECT_LE (swing.highest, 3.39f + 2.0f + 1e-3f);
    EXPECT_GT (swing.highest - swing.lowest, 3.0f);
}

TEST (BbdChorus, ModeSwitchesGlide)
{
    auto block = effectBlock ({{125, 1.0f}, {126, 0.0f}});
    auto chorus = makeChorus (block);
    follow (*chorus, 0.3);
    block.values[125] = 0.0f;
    block.values[126] = 1.0f;
    chorus->setParameterState (block);
    const auto swing = follow (*chorus, 0.3);
    EXPECT_LT (swing.largestStep, 0.002f); // no jump in either voice's delay
}

TEST (BbdChorus, MixWidthAndBypass)
{
    // Mix 1: dry and wet both at 1 / sqrt(2.344).
    auto chorus = makeChorus (effectBlock());
    auto warm = silence (4800);
    chorus->process (warm);
    EXPECT_NEAR (chorus->getDryGain(), 0.653f, 0.001f);
    EXPECT_NEAR (chorus->getWetGain(), 0.653f, 0.001f);

    auto dryOnly = makeChorus (effectBlock ({{128, 0.0f}}));
    dryOnly->process (warm);
    EXPECT_EQ (dryOnly->getDryGain(), 1.0f);
    EXPECT_EQ (dryOnly->getWetGain(), 0.0f);

    // Width 0: both outputs carry the same signal, even for a one-sided input.
    auto mono = makeChorus (effectBlock ({{127, 0.0f}}));
    auto signal = silence (9600);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (int i = 0; i < 9600; ++i)
        signal.setSample (0, i, noise (random));
    auto wide = signal;
    processInBlocks (*mono, signal);
    float difference = 0.0f;
    for (int i = 4800; i < 9600; ++i)
        difference = std::max (difference, std::abs (signal.getSample (0, i) - signal.getSample (1, i) - (wide.getSample (0, i) - wide.getSample (1, i)) / std::sqrt (2.344f)));
    EXPECT_LT (difference, 1e-4f);

    // The chorus changes the sound; the bypass parameter fades to dry in about 20 ms.
    auto block = effectBlock();
    auto fading = makeChorus (block);
    auto sine = silence (4800);
    for (int i = 0; i < 4800; ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample (c, i, 0.5f * (float)std::sin (6.283185307 * 440.0 * i / rate));
    auto input = sine;
    fading->process (sine);
    EXPECT_GT (rms (sine.getReadPointer (0), 2400, 4800), 0.0);
    block.values[129] = 1.0f;
    fading->setParameterState (block);
    auto later = input;
    fading->process (later);
    float error20 = 0.0f, error100 = 0.0f;
    for (int i = 900; i < 1000; ++i)
        error20 = std::max (error20, std::abs (later.getSample (0, i) - input.getSample (0, i)));
    for (int i = 4700; i < 4800; ++i)
        error100 = std::max (error100, std::abs (later.getSample (0, i) - input.getSample (0, i)));
    EXPECT_GT (error20, 0.01f);
    EXPECT_LT (error100, 0.01f);

    // Once the fade is over, the rack's bypass leaves the buffer bit-identical.
    auto settled = input;
    fading->process (settled);
    auto untouched = input;
    fading->processBypassed (untouched);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (untouched.getSample (0, i), input.getSample (0, i));
}

TEST (BbdChorus, AShortBlockReadsOnlyWhatItCarries)
{
    auto block = effectBlock ({{125, 0.0f}, {126, 1.0f}, {127, 0.0f}, {128, 0.0f}});
    block.count = 126; // mode I from index 125; the rest at their defaults
    auto chorus = makeChorus (block);
    auto buffer = silence (480);
    chorus->process (buffer);
    EXPECT_NEAR (chorus->getDryGain(), 1.0f, 1e-6f); // mode I off, mode II absent → no wet
    EXPECT_EQ (chorus->getWetGain(), 0.0f);
}

TEST (BbdChorus, BlocksOfOneGiveTheSamplesOfLongBlocks)
{
    // A block runs in stretches, stage by stage (modulation, each voice over
    // the stretch, then noise, width, mix and bypass); a block of one sample
    // runs the stages one after the other for each sample. In each mode,
    // over moving width and mix, the effect's bypass both ways, NaN and
    // infinite samples and a reset, at the rates' ends, the two must agree
    // sample for sample. (A mode switch glides the voices' characters once
    // per block, so blocks of different sizes glide differently.)
    for (const auto& [sampleRate, modeI, modeII] : {std::tuple{22050.0, 1.0f, 0.0f}, std::tuple{48000.0, 1.0f, 1.0f}, std::tuple{384000.0, 0.0f, 1.0f}})
    {
        const auto length = 5 * 4096;
        juce::AudioBuffer<float> input (2, length);
        std::uint32_t noise = 4242u;
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
            {
                noise = noise * 1664525u + 1013904223u;
                input.setSample (c, i, 0.7f * (float)std::sin (6.283185307 * (220.0 + 500.0 * c) * i / sampleRate) + 0.1f * ((float)(noise >> 8) / 8388608.0f - 1.0f));
            }
        input.setSample (0, 2001, std::numeric_limits<float>::quiet_NaN());
        input.setSample (1, 2002, std::numeric_limits<float>::infinity());
        input.setSample (0, 2003, -std::numeric_limits<float>::infinity());
        input.setSample (1, 2004, 1.0e30f);

        std::vector<juce::AudioBuffer<float>> outputs;
        for (const auto blockSize : {1, 1024, 4096})
        {
            auto chorus = std::make_unique<BbdChorusRackProcessor> (makeRackCreationContext (5));
            const auto settings = [modeI, modeII] (float width, float mix, float bypass)
            { return effectBlock ({{125, modeI}, {126, modeII}, {127, width}, {128, mix}, {129, bypass}}); };
            chorus->setParameterState (settings (0.6f, 0.8f, 0.0f));
            chorus->prepare (stereoSpec (sampleRate, 4096));
            auto signal = input;
            for (int start = 0; start < length; start += blockSize)
            {
                // Starts shared by every block size.
                if (start == 4096)
                    chorus->setParameterState (settings (0.1f, 0.3f, 0.0f));
                if (start == 2 * 4096)
                    chorus->setParameterState (settings (0.1f, 0.3f, 1.0f));
                if (start == 3 * 4096)
                    chorus->setParameterState (settings (1.0f, 1.0f, 0.0f));
                if (start == 4 * 4096)
                    chorus->reset();
                const auto n = std::min (blockSize, length - start);
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
                chorus->process (block);
            }
            outputs.push_back (signal);
        }
        for (size_t k = 1; k < outputs.size(); ++k)
        {
            auto worst = 0.0f;
            auto finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    finite = finite && std::isfinite (outputs[k].getSample (c, i));
                    worst = std::max (worst, std::abs (outputs[0].getSample (c, i) - outputs[k].getSample (c, i)));
                }
            EXPECT_TRUE (finite) << sampleRate;
            EXPECT_EQ (worst, 0.0f) << sampleRate << ", blocks " << k;
        }
    }
}

TEST (BbdChorus, VoicesSideBySideGiveTheSamplesOfEachAlone)
{
    // Two voices of different characters, in pairs against each alone, bit
    // for bit: while their lines fill and after, over hot, quiet, silent and
    // hostile input (NaN, infinities, denormals, 1e30), delays across the whole range
    // and beyond it (and NaN), blocks of 1 to 4,096, at the rates' ends.
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        fx::BbdDelayVoice pairedA, pairedB, aloneA, aloneB;
        for (auto* v : {&pairedA, &aloneA})
        {
            v->prepare (sampleRate, 30.0f);
            v->setCharacter (9000.0f, 7000.0f, 0.3f, 1.5f, 1.0f);
        }
        for (auto* v : {&pairedB, &aloneB})
        {
            v->prepare (sampleRate, 30.0f);
            v->setCharacter (6500.0f, 11000.0f, 0.0f, -2.0f, 1.3f);
        }

        std::mt19937 random (31);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        std::vector<float> inputA (4096), inputB (4096), delaysA (4096), delaysB (4096), pairA (4096), pairB (4096), soloA (4096), soloB (4096);
        int position = 0, mismatches = 0;
        for (const auto n : {1, 300, 4096, 3, 64, 4096, 1, 2048})
        {
            for (int i = 0; i < n; ++i, ++position)
            {
                const auto silent = position % 5000 >= 3000; // the filters decay to their flush
                inputA[(size_t)i] = silent ? 0.0f : (position / 1000) % 2 == 0 ? 4.0f * unit (random) : 1.0e-3f * unit (random);
                inputB[(size_t)i] = silent ? 0.0f : unit (random);
                delaysA[(size_t)i] = 15.0f + 14.9f * (float)std::sin (0.001 * position);
                delaysB[(size_t)i] = position % 3000 < 50 ? 40.0f * unit (random) : 5.0f + 2.0f * unit (random);
                if (position % 2111 == 7)
                    inputA[(size_t)i] = std::numeric_limits<float>::quiet_NaN(), inputB[(size_t)i] = std::numeric_limits<float>::infinity();
                if (position % 1999 == 5)
                    inputA[(size_t)i] = 1.0e30f, inputB[(size_t)i] = 1.0e-40f, delaysA[(size_t)i] = std::numeric_limits<float>::quiet_NaN();
            }
            fx::BbdDelayVoice::processPair (pairedA, pairedB, inputA.data(), inputB.data(), delaysA.data(), delaysB.data(), pairA.data(), pairB.data(), n);
            aloneA.processBlock (inputA.data(), delaysA.data(), soloA.data(), n);
            aloneB.processBlock (inputB.data(), delaysB.data(), soloB.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const auto same = [] (float x, float y) { return std::isnan (x) ? std::isnan (y) : x == y; };
                mismatches += !same (pairA[(size_t)i], soloA[(size_t)i]) || !same (pairB[(size_t)i], soloB[(size_t)i]);
            }
        }
        EXPECT_EQ (mismatches, 0) << sampleRate;
    }
}

TEST (BbdChorus, NoiseInRunsGivesTheSamplesOfNext)
{
    // The hiss drawn a run at a time against next() sample by sample, bit for
    // bit: loud and at the floor, correlated and independent, at the cutoff's
    // and the rates' ends, in runs of 1 to 4,096.
    for (const auto& [sampleRate, level, cutoff, correlation] :
         {std::tuple{48000.0, -140.0f, 6500.0f, 0.5f}, std::tuple{22050.0, -40.0f, 500.0f, 0.0f}, std::tuple{384000.0, -60.0f, 16000.0f, 1.0f}})
    {
        fx::BbdNoiseModel inRuns, bySample;
        for (auto* model : {&inRuns, &bySample})
        {
            model->prepare (sampleRate, 0x5eedull);
            model->configure (level, cutoff, correlation);
        }
        std::vector<float> a (4096), b (4096);
        int mismatches = 0;
        for (const auto n : {1, 64, 4096, 3, 1000})
        {
            inRuns.fill (a.data(), b.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const auto [x, y] = bySample.next();
                mismatches += x != a[(size_t)i] || y != b[(size_t)i];
            }
        }
        EXPECT_EQ (mismatches, 0) << sampleRate;
        EXPECT_NE (a[0], 0.0f);
    }
}

TEST (BbdChorus, ModulationInRunsGivesTheSamplesOfAdvance)
{
    // Runs of the modulation against advance() sample by sample, bit for
    // bit: each mode alone and both with drift, across mode glides (the
    // weights moving) and at rest, at the rates' ends, in runs of 1 to 4,096.
    fx::BbdChorusProfile drifting;
    drifting.driftDepthMs = 0.4f;
    drifting.lfoRounding = 0.3f;
    drifting.modeIILfoSkew = 0.3f;
    drifting.modeFadeMs = 5.0f; // weights reach 0, flushed, well inside each mode's stretch
    drifting.combinedNormalisation = 0.8f; // the normaliser follows the weights
    const juce::ScopedNoDenormals noDenormals; // as the effect runs it: a weight gliding to 0 reaches it
    for (const auto sampleRate : {8000.0, 48000.0, 384000.0})
    {
        fx::BbdChorusModulationEngine inRuns, bySample;
        for (auto* engine : {&inRuns, &bySample})
        {
            engine->setWeightTargets (1.0f, 0.0f, 0.0f);
            engine->prepare (sampleRate, drifting);
        }
        std::vector<float> a (4096), b (4096), drift (4096), wet (4096);
        int mismatches = 0, drifted = 0;
        const std::tuple<float, float, float> modes[]{{1.0f, 0.0f, 0.0f}, {0.62f, 0.62f, 1.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
        for (const auto& [modeI, modeII, driftWeight] : modes)
        {
            for (auto* engine : {&inRuns, &bySample})
                engine->setWeightTargets (modeI, modeII, driftWeight);
            // Run boundaries everywhere in the glides, where one weight may
            // settle before another.
            const int runs[]{1, 7, 64, 3, 200, 13, 4096, 61};
            for (int r = 0, total = 0; total < 200000; total += runs[r % 8], ++r)
            {
                const auto n = runs[r % 8];
                inRuns.advanceRun (a.data(), b.data(), drift.data(), wet.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const auto m = bySample.advance();
                    mismatches += m.modulationA != a[(size_t)i] || m.modulationB != b[(size_t)i] || m.driftMs != drift[(size_t)i] || m.wetFactor != wet[(size_t)i];
                    drifted += drift[(size_t)i] != 0.0f;
                }
            }
        }
        EXPECT_EQ (mismatches, 0) << sampleRate;
        EXPECT_GT (drifted, 0) << sampleRate;
    }
}

TEST (BbdChorus, WidthAndMixThatHaveStalledGiveTheSamplesOfBlocksOfOne)
{
    // Width and mix glide to new settings and stall a unit in the last place
    // short of them; from there the stretches mix four samples at a time.
    // Blocks of 512 against blocks of one, bit for bit, over the glide and
    // long after it.
    const auto length = 160000;
    juce::AudioBuffer<float> input (2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.5f * (float)std::sin (6.283185307 * (330.0 + 110.0 * c) * i / rate));
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const auto blockSize : {1, 512})
    {
        auto chorus = std::make_unique<BbdChorusRackProcessor> (makeRackCreationContext (9));
        chorus->setParameterState (effectBlock ({{125, 1.0f}, {126, 1.0f}, {127, 1.0f}, {128, 1.0f}, {129, 0.0f}}));
        chorus->prepare (stereoSpec (rate, 512));
        chorus->setParameterState (effectBlock ({{125, 1.0f}, {126, 1.0f}, {127, 0.37f}, {128, 0.35f}, {129, 0.0f}}));
        auto signal = input;
        for (int start = 0; start < length; start += blockSize)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
            chorus->process (block);
        }
        outputs.push_back (signal);
    }
    auto mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            mismatches += outputs[0].getSample (c, i) != outputs[1].getSample (c, i);
    EXPECT_EQ (mismatches, 0);
}

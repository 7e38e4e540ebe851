/*
 * Checks a single modulation LFO and the engine that runs four of them, comparing produced samples
 * with values worked out by hand or in closed form. The helpers build an LFO with a sample rate,
 * parameters, a fixed random seed and a reset; most tests then call noteOn and read one sample at
 * a time with getNextOutput, which returns the value at the current phase and then advances.
 * Outputs lie between 0 and 1 with 0.5 as the centre, so a raw wave value x appears as 0.5 + 0.5 *
 * x. Later tests change parameters in mid-run to exercise crossfades and custom shape tables.
 */
#include <gtest/gtest.h>

#include "modulation/CustomLfoShape.h"
#include "modulation/MultiLfoEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace marlume::modulation;

namespace
{
constexpr double twoPi = 6.283185307179586;

LfoParameters makeLfo (int waveform, float rate = 1.0f)
{
    LfoParameters p;
    p.waveform = waveform;
    p.rate = rate;
    p.retrigger = true;
    return p;
}

// The seed is fixed so that two LFOs built with the same arguments draw the same random values,
// which the producing/skipping comparison below relies on. The reset comes last because setting
// the parameters can itself start a crossfade.
std::unique_ptr<ModulationLFO> makePrepared (double rate, const LfoParameters& p)
{
    auto lfo = std::make_unique<ModulationLFO>();
    lfo->setSampleRate (rate);
    lfo->setParameters (p);
    lfo->updateCachedControlValues();
    lfo->setRandomSeed (42);
    lfo->reset(); // as a voice does at note start: no crossfade from the constructed sine
    return lfo;
}

// The caller owns the table and must keep it alive while its raw pointer sits in LfoParameters and
// is handed to setParameters. The generation is chosen freely here, as it is the number by which a
// parameter set signals a changed shape.
std::unique_ptr<CustomLfoTable> makeTable (const CustomLfoShape& shape, std::uint64_t generation)
{
    auto table = std::make_unique<CustomLfoTable>();
    table->enabled = shape.enabled;
    table->generation = generation;
    shape.render (table->samples);
    return table;
}
} // namespace

TEST (ModulationLfo, SyncedRatesFollowTheTempo)
{
    MultiLfoEngine engine;
    engine.prepare (48000.0);

    struct Case { int division; double tempo; double hz; };
    // At 120 BPM a quarter note lasts 0.5 s, so division 4 gives 2 Hz; its dotted form is 1.5
    // times longer (2 / 1.5 Hz) and its triplet 1.5 times faster (3 Hz). Zero, negative and NaN
    // tempos fall back to 120 BPM. The last two cases show the tempo limits: 500 acts as 300 BPM
    // (5 Hz) and 10 acts as 20 BPM.
    const Case cases[] = {
        { 4, 120.0, 2.0 }, { 0, 120.0, 0.125 }, { 2, 120.0, 0.5 }, { 7, 120.0, 16.0 },
        { 8, 120.0, 2.0 / 1.5 }, { 11, 120.0, 3.0 }, { 13, 120.0, 12.0 },
        { 4, 0.0, 2.0 }, { 4, -5.0, 2.0 }, { 4, std::nan (""), 2.0 }, { 4, 500.0, 5.0 }, { 4, 10.0, 20.0 / 60.0 },
    };

    for (const auto& c : cases)
    {
        // The free rate stays at 1 Hz, a value no case expects, so an LFO that ignored the sync
        // flag would fail in each of them.
        auto p = makeLfo (0);
        p.sync = true;
        p.syncRate = c.division;
        engine.setParameters ({ p, p, p, p });
        // The tempo arrives after the parameters, so this call has to refresh the phase increment
        // by itself. Between the NaN and 500 BPM cases the parameters do not change at all.
        engine.setTempoBpm (c.tempo);
        EXPECT_NEAR (engine.getLfo (0).getPhaseIncrement() * 48000.0, c.hz, 1.0e-9)
            << lfoSyncDivisions[(size_t) c.division].label << " at " << c.tempo;
    }

    EXPECT_STREQ (lfoSyncDivisions[4].label, "1/4");
    EXPECT_STREQ (lfoSyncDivisions[13].label, "1/16T");
}

TEST (ModulationLfo, RatesAndCountsAreClampedAndTimed)
{
    auto slow = makePrepared (48000.0, makeLfo (0, 0.0f));
    // The lower limit is a float, and 0.01f widened to double is not exactly 0.01, so the expected
    // value needs the same cast. The upper limit of 20 is exact in both types.
    EXPECT_DOUBLE_EQ (slow->getPhaseIncrement(), (double) 0.01f / 48000.0);

    auto fast = makePrepared (48000.0, makeLfo (0, 50.0f));
    EXPECT_DOUBLE_EQ (fast->getPhaseIncrement(), 20.0 / 48000.0);

    auto p = makeLfo (2);
    p.delay = 0.5f;
    p.fade = 0.25f;
    auto timed = makePrepared (48000.0, p);
    // Times in seconds become whole samples: 0.5 * 48000 = 24000 and 0.25 * 48000 = 12000.
    EXPECT_EQ (timed->getDelaySamples(), 24000);
    EXPECT_EQ (timed->getFadeSamples(), 12000);
}

TEST (ModulationLfo, DelayHoldsCentreThenFadesInLinearly)
{
    // At 0.5 Hz the positive half lasts 48000 samples, far longer than the fade, so the raw wave
    // stays constant and the output shows the fade gain alone.
    auto p = makeLfo (4, 0.5f); // square, +1 for the first half cycle
    p.delay = 0.5f;
    p.fade = 0.1f;
    auto lfo = makePrepared (48000.0, p);
    lfo->noteOn();

    for (int i = 0; i < 24000; ++i)
    {
        const auto out = lfo->getNextOutput();
        ASSERT_EQ (out.centre, 0.5f);
        // The phase stands still during the delay, so the wave starts from its beginning once the
        // delay is over.
        ASSERT_EQ (lfo->getPhase(), 0.0);
    }

    const auto fadeSamples = lfo->getFadeSamples();
    // The length is rounded up to whole samples, so about 4800.00007 becomes 4801.
    EXPECT_EQ (fadeSamples, 4801); // 0.1f s is a hair above 0.1 s

    for (int i = 0; i < fadeSamples; ++i)
    {
        const auto out = lfo->getNextOutput();
        // The gain is i / fadeSamples before the advance: the first fade sample is still 0.5 and
        // the last one has a gain of 4800/4801. Full level is reached only on the sample after the
        // loop.
        ASSERT_NEAR (out.centre, 0.5f + 0.5f * (float) i / (float) fadeSamples, 1.0e-6f) << i;
    }

    EXPECT_EQ (lfo->getNextOutput().centre, 1.0f);

    p.depth = 0.0f;
    p.delay = 0.0f;
    p.fade = 0.0f;
    auto flat = makePrepared (48000.0, p);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (flat->getNextOutput().centre, 0.5f);
}

TEST (ModulationLfo, WaveformsAndStereoOffsets)
{
    // Saw up at 1 Hz, 1,000 Hz rate: the value is 2t - 1 at the phase before the advance.
    auto p = makeLfo (2);
    // The setting is the whole angle between left and right, split evenly around the centre: 180
    // degrees puts the sides a quarter cycle behind and ahead. At t = 0 left reads 0.75 and right
    // reads 0.25.
    p.lrPhase = 180.0f;
    auto saw = makePrepared (1000.0, p);
    saw->noteOn();

    for (int i = 0; i < 1000; ++i)
    {
        const auto t = (double) i / 1000.0;
        const auto out = saw->getNextOutput();
        // Subtracting the floor also brings negative phases into 0 to 1, as in -0.25 - (-1) =
        // 0.75; std::fmod would keep the sign.
        const auto wrap = [] (double x) { return x - std::floor (x); };
        ASSERT_NEAR (out.centre, t, 1.0e-5);
        ASSERT_NEAR (out.left, wrap (t - 0.25), 1.0e-5);
        ASSERT_NEAR (out.right, wrap (t + 0.25), 1.0e-5);
    }

    // The sine fast path tracks sin (2 pi t) and its stereo sides.
    p = makeLfo (0, 3.7f);
    p.lrPhase = 90.0f;
    auto sine = makePrepared (48000.0, p);
    sine->noteOn();

    for (int i = 0; i < 48000; ++i)
    {
        // The phase must be read before getNextOutput, which advances it. Taking it from the LFO
        // also keeps the rounding of 3.7f out of the comparison.
        const auto phase = sine->getPhase();
        const auto out = sine->getNextOutput();
        ASSERT_NEAR (out.centre, 0.5 + 0.5 * std::sin (twoPi * phase), 1.0e-5);
        ASSERT_NEAR (out.left, 0.5 + 0.5 * std::sin (twoPi * (phase - 0.125)), 1.0e-5);
        ASSERT_NEAR (out.right, 0.5 + 0.5 * std::sin (twoPi * (phase + 0.125)), 1.0e-5);
    }

    // LR phase 0 gives three equal values.
    auto mono = makePrepared (48000.0, makeLfo (1, 5.0f));

    for (int i = 0; i < 1000; ++i)
    {
        const auto out = mono->getNextOutput();
        ASSERT_EQ (out.left, out.centre);
        ASSERT_EQ (out.right, out.centre);
    }
}

TEST (ModulationLfo, RandomWaveformsMoveOnlyAtTheWrap)
{
    auto hold = makePrepared (1000.0, makeLfo (5, 10.0f)); // 100 samples per cycle
    hold->noteOn();
    int changes = 0;
    // Sample 0 is taken before the loop, so i is the true sample index and the wraps fall on
    // multiples of 100.
    auto previous = hold->getNextOutput().centre;

    for (int i = 1; i < 1000; ++i)
    {
        const auto v = hold->getNextOutput().centre;

        if (v != previous)
        {
            ++changes;
            EXPECT_EQ (i % 100, 0) << i;
        }

        previous = v;
    }

    // Samples 1 to 999 contain nine wraps, at 100 to 900. Asking for eight changes leaves room for
    // one draw that repeats the previous value.
    EXPECT_GE (changes, 8);

    // Smooth random glides linearly within a cycle: constant steps.
    auto glide = makePrepared (1000.0, makeLfo (6, 10.0f));
    glide->noteOn();
    const auto a = glide->getNextOutput().centre;
    const auto b = glide->getNextOutput().centre;
    const auto c = glide->getNextOutput().centre;
    EXPECT_NEAR (b - a, c - b, 1.0e-6f);
}

TEST (ModulationLfo, OneShotRisesOnceAndHolds)
{
    auto p = makeLfo (2, 10.0f);
    p.oneShot = true;
    auto lfo = makePrepared (1000.0, p);

    // A one-shot LFO rests at the centre until a note starts it.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (lfo->getNextOutput().centre, 0.5f);

    lfo->noteOn();
    // After noteOn the stored outputs already show the start of the saw, before any new sample is
    // requested.
    EXPECT_EQ (lfo->getOutputs().centre, 0.0f);
    // Starting below the output range lets the first sample, 0, pass the strict comparison.
    float previous = -1.0f;

    for (int i = 0; i < 100; ++i)
    {
        const auto v = lfo->getNextOutput().centre;
        EXPECT_GT (v, previous);
        previous = v;
    }

    // After its single cycle of 100 samples the saw stays at its end value of exactly 1 instead of
    // wrapping to 0.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (lfo->getNextOutput().centre, 1.0f);
}

TEST (ModulationLfo, RaisingThePhaseMovesTheRunningLfo)
{
    auto p = makeLfo (2, 1.0f);
    auto lfo = makePrepared (1000.0, p);
    lfo->noteOn();

    for (int i = 0; i < 100; ++i)
        lfo->getNextOutput();

    EXPECT_NEAR (lfo->getPhase(), 0.1, 1.0e-9);
    // A new start phase shifts a running LFO by the difference: 90 degrees is 0.25 of a cycle, so
    // 0.1 becomes 0.35 without a restart.
    p.phase = 90.0f;
    lfo->setParameters (p);
    EXPECT_NEAR (lfo->getPhase(), 0.35, 1.0e-9);
    EXPECT_NEAR (lfo->getNextOutput().centre, 0.35f, 1.0e-6f);

    // An unchanged set leaves the phase bit for bit alone.
    const auto phase = lfo->getPhase();
    lfo->setParameters (p);
    EXPECT_EQ (lfo->getPhase(), phase);
}

TEST (ModulationLfo, CrossfadeLengthsAtBothRates)
{
    struct Case { double rate; int builtIn; int custom; };

    // The lengths are 5 ms for built-in waves and 20 ms for custom shapes: 44100 * 0.005 = 220.5,
    // rounded up to 221, and 44100 * 0.02 = 882.
    for (const auto& c : { Case { 44100.0, 221, 882 }, Case { 48000.0, 240, 960 } })
    {
        auto p = makeLfo (0);
        auto lfo = makePrepared (c.rate, p);
        EXPECT_EQ (lfo->getCrossfadeRemaining(), 0);
        p.waveform = 2;
        lfo->setParameters (p);
        EXPECT_EQ (lfo->getCrossfadeLength(), c.builtIn);
        EXPECT_EQ (lfo->getCrossfadeRemaining(), c.builtIn);

        CustomLfoShape shape;
        shape.enabled = true;
        const auto table = makeTable (shape, 7);
        p.customShape = table.get();
        p.customShapeGeneration = 7;
        // A fresh LFO is used so that the fade just started above does not interfere. Its waveform
        // goes from 0 to 2 in the same call that adds the table, and the longer custom fade wins.
        auto fresh = makePrepared (c.rate, makeLfo (0));
        fresh->setParameters (p);
        EXPECT_EQ (fresh->getCrossfadeLength(), c.custom);
        EXPECT_TRUE (fresh->hasCustomShape());
    }
}

// A change of shape never makes the output jump, even when a second change
// arrives in the middle of the first crossfade.
TEST (ModulationLfo, ShapeChangesFadeWithoutJumps)
{
    CustomLfoShape shape;
    shape.enabled = true;
    shape.points[1].y = -1.0f;
    shape.points[3].y = 1.0f;
    const auto table = makeTable (shape, 3);

    struct Step { int atSample; int waveform; const CustomLfoTable* table; std::uint64_t generation; };
    // At 48 kHz a built-in fade takes 240 samples and a custom one 960, so the later steps land
    // inside a running fade: 1120 comes 120 samples into the first, and 1300 comes 300 samples
    // into a custom one. Each change of table carries a new generation, including switching it off
    // (3 to 4) and sending the same table again (5 to 6).
    const Step scripts[][3] = {
        { { 1000, 2, nullptr, 0 }, { 1120, 4, nullptr, 0 }, { 1180, 1, nullptr, 0 } },        // built-ins
        { { 1000, 4, table.get(), 3 }, { 1300, 4, nullptr, 4 }, { 1400, 3, nullptr, 4 } },   // custom on, off, wave
        { { 1000, 3, nullptr, 0 }, { 1100, 3, table.get(), 5 }, { 1500, 3, table.get(), 6 } },
    };

    for (const auto& script : scripts)
    {
        auto p = makeLfo (0, 2.0f);
        auto lfo = makePrepared (48000.0, p);
        lfo->noteOn();
        auto previous = lfo->getNextOutput().centre;
        float largestStep = 0.0f;
        int next = 0;

        // 4000 samples at 2 Hz cover only a sixth of a cycle, so neither the saw's wrap nor the
        // square's mid-cycle edge falls inside the run. Either would exceed the step limit without
        // any shape change.
        for (int i = 1; i < 4000; ++i)
        {
            // The change is applied before sample i is produced, so the step measured below spans
            // the moment of the change.
            if (next < 3 && script[next].atSample == i)
            {
                p.waveform = script[next].waveform;
                p.customShape = script[next].table;
                p.customShapeGeneration = script[next].generation;
                lfo->setParameters (p);
                ++next;
            }

            const auto v = lfo->getNextOutput().centre;
            largestStep = std::max (largestStep, std::abs (v - previous));
            previous = v;
        }

        // The fastest wave (square) crossfaded over 240 samples moves at most 1/240 per sample.
        EXPECT_LT (largestStep, 0.01f);
    }
}

TEST (ModulationLfo, CustomTablePlaysAtItsPhase)
{
    CustomLfoShape shape;
    shape.enabled = true;
    const auto table = makeTable (shape, 1);

    auto p = makeLfo (0, 1.0f);
    p.customShape = table.get();
    p.customShapeGeneration = 1;
    // At 1024 samples per second a 1 Hz LFO moves by one table point per sample, and i / 1024 is
    // exact in binary, so sample i reads point i.
    auto lfo = makePrepared (1024.0, p);
    lfo->noteOn();

    for (int i = 0; i < 1024; ++i)
    {
        const auto out = lfo->getNextOutput().centre;
        ASSERT_NEAR (out, 0.5f + 0.5f * table->samples[(size_t) i], 1.0e-6f) << i;
    }

    // The LFO keeps its own copy: the given table may change afterwards.
    const auto before = lfo->getCustomShapeSample (256);
    // Only the unique_ptr is const, not the table it owns, so writing to it is well defined.
    const_cast<CustomLfoTable&> (*table).samples[256] = -1.0f;
    EXPECT_EQ (lfo->getCustomShapeSample (256), before);
}

// The LFO never clears its table points: whatever its memory held before it
// was built (NaN bit patterns here) must never reach the output. Scripts of
// custom shapes switched on and off, faded into each other, frozen by a
// second change mid-fade, reset and retriggered sound the same, bit for bit,
// from poisoned memory as from zeroed memory.
TEST (ModulationLfo, TablePointsAreWrittenBeforeTheyAreRead)
{
    CustomLfoShape rising, falling, off;
    rising.enabled = falling.enabled = true;
    rising.points[1].y = -1.0f;
    falling.points[3].y = -1.0f;
    const auto a = makeTable (rising, 3), b = makeTable (falling, 4), disabled = makeTable (off, 5);

    struct Step { int atSample; int waveform; const CustomLfoTable* table; std::uint64_t generation; bool reset; };
    // A step with reset set drops into a restart straight after the change; the others go through
    // a fade. The second script changes tables 600 samples into a 960-sample fade, and the last
    // one changes the waveform while the custom table stays the same.
    const std::vector<std::vector<Step>> scripts = {
        { { 0, 2, nullptr, 0, false }, { 700, 4, nullptr, 0, false }, { 900, 1, nullptr, 0, true } },
        { { 0, 0, a.get(), 3, false }, { 600, 0, b.get(), 4, false }, { 1200, 5, disabled.get(), 5, false },
          { 1300, 2, a.get(), 6, false } },
        { { 0, 3, nullptr, 0, false }, { 500, 3, a.get(), 3, false }, { 1000, 3, nullptr, 4, true }, { 1500, 3, b.get(), 5, false } },
        { { 0, 0, b.get(), 4, true }, { 400, 6, b.get(), 4, false }, { 800, 6, nullptr, 9, false } },
    };

    for (size_t n = 0; n < scripts.size(); ++n)
    {
        std::array<std::vector<float>, 2> outputs;

        for (const int fill : { 0x00, 0xff })
        {
            // Raw storage filled beforehand lets members that the constructor leaves alone keep
            // the fill pattern; 0xff in each byte reads as a NaN float.
            alignas (ModulationLFO) std::array<unsigned char, sizeof (ModulationLFO)> memory;
            memory.fill ((unsigned char) fill);
            auto* lfo = new (memory.data()) ModulationLFO();
            auto p = makeLfo (0, 3.0f);
            p.lrPhase = 90.0f;
            lfo->setSampleRate (48000.0);
            // Both passes need the same seed, since waveforms 5 and 6 in the scripts draw random
            // values.
            lfo->setRandomSeed (7);
            size_t next = 0;
            auto& out = outputs[fill == 0 ? 0 : 1];

            for (int i = 0; i < 2400; ++i)
            {
                while (next < scripts[n].size() && scripts[n][next].atSample == i)
                {
                    const auto& step = scripts[n][next++];
                    p.waveform = step.waveform;
                    p.customShape = step.table;
                    p.customShapeGeneration = step.generation;
                    lfo->setParameters (p);

                    if (step.reset)
                        lfo->reset();

                    lfo->noteOn();
                }

                const auto v = lfo->getNextOutput();
                // Left and right read the shape at other phases than the centre, and the fourth
                // value reads it at a fixed phase, so more table points are covered per sample.
                out.insert (out.end(), { v.centre, v.left, v.right, lfo->getCrossfadedRawValueAtPhase (0.3) });
            }

            // Placement new has no owner, so the destructor must be called by hand before the
            // storage goes out of scope.
            lfo->~ModulationLFO();
        }

        SCOPED_TRACE (n);
        ASSERT_EQ (outputs[0].size(), outputs[1].size());
        // Comparing bytes also tells apart values that compare equal as floats, such as 0 and -0.
        EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof (float)), 0);
        // Two passes with identical NaN bits would pass the byte comparison, so finiteness is
        // checked separately.
        EXPECT_TRUE (std::all_of (outputs[1].begin(), outputs[1].end(), [] (float v) { return std::isfinite (v); }));
    }
}

TEST (MultiLfoEngine, ScopesTouchOnlyTheirLfos)
{
    MultiLfoEngine engine;
    engine.prepare (48000.0);
    auto mono = makeLfo (2, 5.0f);
    auto poly = mono;
    poly.mode = 1;
    engine.setParameters ({ mono, poly, mono, poly });
    engine.reset();
    engine.noteOn();

    // The mask has one bit per LFO and allows all four here; the scope alone keeps LFOs 1 and 3
    // still.
    for (int i = 0; i < 100; ++i)
        engine.getNextFrame (LfoRenderScope::monoOnly, 0x0F);

    auto frame = engine.getFrame();
    EXPECT_NE (frame.values[0], 0.5f);
    EXPECT_EQ (frame.values[1], 0.5f);
    EXPECT_EQ (engine.getLfo (1).getPhase(), 0.0);
    EXPECT_GT (engine.getLfo (0).getPhase(), 0.0);

    const auto monoPhase = engine.getLfo (0).getPhase();

    // Bit 1 selects LFO 1 only. LFO 3 is in scope but masked out, so it must keep time without
    // producing a value.
    for (int i = 0; i < 10; ++i)
        engine.getNextFrame (LfoRenderScope::polyOnly, 0b0010);

    frame = engine.getFrame();
    EXPECT_EQ (engine.getLfo (0).getPhase(), monoPhase);
    EXPECT_NE (frame.values[1], 0.5f);
    EXPECT_EQ (frame.values[3], 0.5f);         // outside the mask: no output
    EXPECT_GT (engine.getLfo (3).getPhase(), 0.0); // but advanced
}

TEST (MultiLfoEngine, ParameterSetsCompareEverythingButThePointer)
{
    std::array<LfoParameters, 4> a {};
    auto b = a;
    CustomLfoTable table;
    b[2].customShape = &table;
    EXPECT_TRUE (MultiLfoEngine::parameterSetsEqual (a, b));

    // Because the pointer is ignored, new table contents are noticed only if the generation
    // changes with them.
    b[2].customShapeGeneration = 9;
    EXPECT_FALSE (MultiLfoEngine::parameterSetsEqual (a, b));

    auto n = a;
    n[0].smooth = std::nanf ("");
    // NaN is not equal to itself, so a set that contains one counts as changed even against
    // itself.
    EXPECT_FALSE (MultiLfoEngine::parameterSetsEqual (n, n));
}

// Advancing without output keeps the phase, delay, fade and crossfade in step
// with an LFO that produces every sample.
TEST (ModulationLfo, AdvancingWithoutOutputMatchesProducing)
{
    for (int run = 0; run < 12; ++run)
    {
        // The different moduli mix the features across the runs while the waveform goes through
        // all seven. Run 9, for example, has waveform 2 at 12 Hz with delay and smoothing, but no
        // fade and no one-shot.
        auto p = makeLfo (run % 7, 3.0f + (float) run);
        p.delay = run % 3 == 0 ? 0.01f : 0.0f;
        p.fade = run % 2 == 0 ? 0.02f : 0.0f;
        p.smooth = run % 4 == 1 ? 0.3f : 0.0f;
        p.oneShot = run % 5 == 2;
        p.lrPhase = 45.0f;

        auto producing = makePrepared (8000.0, p);
        auto skipping = makePrepared (8000.0, p);
        producing->noteOn();
        skipping->noteOn();

        for (int i = 0; i < 4000; ++i)
        {
            if (i == 1500)
            {
                // Adding 3 modulo 7 gives a different waveform in each run, so a crossfade starts.
                // Sample 1500 is one that the skipping LFO does not produce (1500 % 7 = 2), so its
                // fade begins while it is only advancing.
                p.waveform = (p.waveform + 3) % 7;
                producing->setParameters (p);
                skipping->setParameters (p);
            }

            const auto reference = producing->getNextOutput();

            // One sample in seven is read. Smoothing has memory, so in the smoothed runs these
            // reads match only if the skipped samples updated it too.
            if (i % 7 == 6)
            {
                const auto out = skipping->getNextOutput();
                // The sine's recursive oscillator resynchronises at the next
                // read, so its rounding may differ by a few ulps.
                ASSERT_NEAR (out.centre, reference.centre, 1.0e-6f) << "run " << run << " sample " << i;
                ASSERT_NEAR (out.left, reference.left, 1.0e-6f);
                ASSERT_NEAR (out.right, reference.right, 1.0e-6f);
            }
            else
            {
                skipping->advanceWithoutOutput();
            }

            // Timing is compared exactly on each sample; only the output values get a tolerance.
            ASSERT_EQ (skipping->getPhase(), producing->getPhase());
            ASSERT_EQ (skipping->getCrossfadeRemaining(), producing->getCrossfadeRemaining());
        }
    }
}

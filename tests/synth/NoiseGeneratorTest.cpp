/*
 * Checks a noise generator by rendering samples and comparing them with worked-out numbers, with
 * measured power, or with a second generator that took another route. Many tests build a generator
 * through settled and noise, start a note or change parameters, then render through the small
 * helpers. Exact comparison is used where two routes must agree bit for bit, and a tolerance where
 * the result is statistical or rounded. The stable, settled-run and silent routes are each entered
 * after asking the generator whether its state allows it.
 */
#include "synth/NoiseGenerator.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "synth/NoisePitchSourceBank.h"
#include "synth/NoiseRuntimeCache.h"
#include "tests/synth/SharedPitchBank.h"
#include "tests/synth/SignalMeasures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace marlume::synth::test
{
namespace
{
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

// Nothing is clamped here, so the tests see what the generator itself does with a value. The
// default tone of 20000 Hz lies under the 0.475 × rate limit even at 44.1 kHz, where that limit is
// 20947.5 Hz.
NoiseParameters noise (NoiseType type, float level, float toneHz = 20000.0f, float pan = 0.0f, bool pitched = false)
{
    return {static_cast<std::int32_t> (type), level, toneHz, pan, pitched};
}

/** A generator prepared at a rate with the parameters already settled. */
NoiseGenerator settled (double rate, const NoiseParameters& p)
{
    // The parameters go in before prepare, so the generator starts at them: no ramp or type fade
    // is left to run. Tests that time a fade or ask for the stable path straight away depend on
    // this order.
    NoiseGenerator g;
    g.setParameters (p);
    g.prepare (rate);
    return g;
}

/** |L, R| of each sample: the level whatever the pan. */
std::vector<float> renderMagnitude (NoiseGenerator& g, int numSamples)
{
    std::vector<float> out ((size_t)numSamples);
    for (auto& v : out)
    {
        const auto s = g.getNextStereoSample();
        // Equal-power pan splits a sample s into s·cos θ and s·sin θ, and cos² + sin² is 1, so the
        // root gives |s| back. The sign is lost, which does not matter for RMS and power.
        v = std::sqrt (s.left * s.left + s.right * s.right);
    }
    return out;
}

std::vector<float> renderLeft (NoiseGenerator& g, int numSamples)
{
    std::vector<float> out ((size_t)numSamples);
    for (auto& v : out)
        v = g.getNextStereoSample().left;
    return out;
}

TEST (NoiseGenerator, FirstWhiteSampleComesFromTheFixedSeed)
{
    NoiseGenerator g;
    NoiseGenerator::SourceState state;
    NoiseGenerator::resetSourceState (state, 0, false);
    EXPECT_EQ (state.generatorState, 0x4C43474Du);

    const auto next = 0x4C43474Du * 1664525u + 1013904223u;
    // The top 24 bits are scaled by 2^-23 plus one unit in the last place, then moved down by 1.
    // Zero gives exactly −1; the largest value, 16777215, rounds to 2 after the scaling and so
    // gives exactly 1.
    const auto expected = static_cast<float> (next >> 8) * std::bit_cast<float> (0x34000001u) - 1.0f;
    const auto first = g.getUnpitchedTypedSample (NoiseType::white, state);
    EXPECT_EQ (first, expected);
    EXPECT_NEAR (first, 0.7560809f, 1.0e-6f);
}

TEST (NoiseGenerator, NotesSeededZeroAreIdenticalAndOtherSeedsDiffer)
{
    for (int type = 0; type < numNoiseTypes; ++type)
    {
        auto a = settled (48000.0, noise ((NoiseType)type, 1.0f, 8000.0f, 0.3f));
        auto b = settled (48000.0, noise ((NoiseType)type, 1.0f, 8000.0f, 0.3f));
        renderLeft (b, 777); // a different history before the note

        a.startNote (0);
        b.startNote (0);
        // Equality here needs startNote to clear whatever the 777 earlier samples left in b: the
        // random sequence, the colour filters and the tone filter would each carry that history
        // into the output.
        EXPECT_EQ (renderLeft (a, 2000), renderLeft (b, 2000)) << "type " << type;

        a.startNote (0);
        b.startNote (12345);
        EXPECT_NE (renderLeft (a, 2000), renderLeft (b, 2000)) << "type " << type;
    }
}

TEST (NoiseGenerator, EveryTypeIsEquallyLoudAtEveryRate)
{
    // RMS of √(L² + R²) with the tone fully open: 0.2 times each type's trim.
    const double expected[]{0.2, 0.2, 0.2, 0.2 * 1.0232930, 0.2 * 1.0411181, 0.2 * 1.0057731};

    for (const auto rate : {44100.0, 48000.0, 96000.0})
        for (int type = 0; type <= static_cast<int> (NoiseType::grey); ++type)
        {
            auto g = settled (rate, noise ((NoiseType)type, 1.0f));
            renderMagnitude (g, 20000); // let the colour filters settle
            // About a million samples, some 22 s at 48 kHz: brown noise has much of its power in
            // slow movements, so a short stretch would scatter beyond the 3 percent allowed.
            const auto measured = rms (renderMagnitude (g, 1 << 20));
            EXPECT_NEAR (measured / expected[type], 1.0, 0.03) << "type " << type << " at " << rate;
        }
}

TEST (NoiseGenerator, ColourFiltersHaveTheirDesignedResponses)
{
    // Brown: a constant input settles at 3.5 times itself.
    NoiseGenerator::SourceState state;
    float brown = 0.0f;
    for (int i = 0; i < 5000; ++i)
        brown = NoiseGenerator::brownFilter (state, 0.25f);
    EXPECT_NEAR (brown, 0.875f, 1.0e-4f);

    // The blue and violet low-pass is a Butterworth: −3 dB at its corner,
    // 0.42 of the rate but never above 20 kHz.
    for (const auto& [rate, corner] : {std::pair{44100.0, 18522.0}, std::pair{48000.0, 20000.0}, std::pair{96000.0, 20000.0}})
    {
        NoiseGenerator g;
        g.prepare (rate);
        // prepare alone is enough to design these coefficients. 0.42 × 48000 would be 20160 Hz, so
        // the 20 kHz cap already applies there, while 44.1 kHz keeps its own 18522 Hz.
        const auto c = g.getColourCoefficients();
        const auto response = [&] (double hz)
        {
            // z stands for a delay of one sample, e^(−jω) with ω = 2π·hz/rate, so the quotient
            // below is the filter's transfer function at that frequency. The 1.0 in the
            // denominator means that the coefficients are already normalised.
            const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
            return std::abs ((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z));
        };

        EXPECT_NEAR (response (corner), std::sqrt (0.5), 1.0e-4) << rate;
        EXPECT_NEAR (response (100.0), 1.0, 1.0e-4) << rate;
    }
}

TEST (NoiseGenerator, MetallicNoiseStaysWithinItsLimitForEverySeed)
{
    NoiseGenerator g;
    g.prepare (44100.0);
    float peak = 0.0f;

    for (const auto seed : {1u, 99u, 0xDEADBEEFu, 0x9E3779B9u})
    {
        NoiseGenerator::SourceState state;
        // This state belongs to the test and not to g, so its metallic part is prepared and given
        // phases by hand. The order matters: resetSourceState seeds generatorState, from which the
        // random phases are then drawn.
        NoiseGenerator::resetSourceState (state, seed, true);
        state.metallic.prepare (44100.0);
        state.metallic.resetWithRandomPhases (state.generatorState);

        for (int i = 0; i < 200000; ++i)
            peak = std::max (peak, std::abs (g.getUnpitchedTypedSample (NoiseType::metallic, state)));
    }

    EXPECT_LE (peak, 0.92f);
    EXPECT_GT (peak, 0.3f); // it does make sound
}

TEST (NoiseGenerator, RandomisedMetallicPhasesFollowTheNoteSeed)
{
    NoiseGenerator g;
    g.prepare (48000.0);
    g.startNote (0x9E3779B9u); // x = seed XOR 0x9E3779B9 = 0: the fixed start value

    const auto& metallic = g.getSourceState (NoiseType::metallic).metallic;
    auto r = 0x02DF20ACu;

    // Each pulse takes two draws, its phase first and its drift phase second, and a draw is used
    // before the sequence steps on. Swapping the two, or drawing all the phases first, would
    // change how seeded notes sound. The top 24 bits times 2^-24 give a phase from 0 to just under
    // 1, held without rounding, so the comparison can be exact.
    for (int pulse = 0; pulse < MetallicNoiseGenerator::numPulses; ++pulse)
    {
        EXPECT_EQ (metallic.getPulsePhase (pulse), (r >> 8) * 0x1p-24) << pulse;
        r = r * 1664525u + 1013904223u;
        EXPECT_EQ (metallic.getDriftPhase (pulse), (r >> 8) * 0x1p-24) << pulse;
        r = r * 1664525u + 1013904223u;
    }

    g.reset(); // the fixed start: phase 0, drift phases at the odd twelfths
    for (int pulse = 0; pulse < MetallicNoiseGenerator::numPulses; ++pulse)
    {
        EXPECT_EQ (metallic.getPulsePhase (pulse), 0.0);
        EXPECT_DOUBLE_EQ (metallic.getDriftPhase (pulse), (2 * pulse + 1) / 12.0);
    }
}

TEST (NoiseGenerator, GreyAndMetallicAreDesignedForRatesClampedToTheirRange)
{
    // 22.05 kHz behaves as 44.1 kHz and 384 kHz as 192 kHz, sample for sample.
    for (const auto& [outside, inside] : {std::pair{22050.0, 44100.0}, std::pair{384000.0, 192000.0}})
        for (const auto type : {NoiseType::grey, NoiseType::metallic})
        {
            auto a = settled (outside, noise (type, 1.0f));
            auto b = settled (inside, noise (type, 1.0f));
            a.startNote (77);
            b.startNote (77);

            for (int i = 0; i < 4000; ++i)
                ASSERT_EQ (a.getMixedTypedSample(), b.getMixedTypedSample()) << "sample " << i;

            EXPECT_EQ (a.getSourceState (type).grey.getOutputGain(), b.getSourceState (type).grey.getOutputGain());
        }
}

TEST (NoiseGenerator, TypeChangeIsAnEqualPowerCrossfadeOfEighteenMilliseconds)
{
    auto g = settled (48000.0, noise (NoiseType::white, 1.0f));
    // 18 ms at 48 kHz is 0.018 × 48000 = 864 samples, so the weights move by 1/864 a sample.
    EXPECT_DOUBLE_EQ (g.getTransitionStep(), 1.0 / 864.0);

    g.setParameters (noise (NoiseType::pink, 1.0f));
    ASSERT_TRUE (g.isTransitionActive());

    int steps = 0;
    // The cap of 10000 makes a fade that does not end fail the count below instead of hanging the
    // test.
    while (g.isTransitionActive() && steps < 10000)
    {
        g.getNextStereoSample();
        if (++steps == 432)
        {
            // Sample 432 is half of 864: the weights move in a straight line and add up to 1.
            EXPECT_NEAR (g.getTypeWeight (NoiseType::white), 0.5f, 1.0e-4f);
            EXPECT_NEAR (g.getTypeWeight (NoiseType::pink), 0.5f, 1.0e-4f);
        }
    }

    EXPECT_EQ (steps, 864);
    EXPECT_EQ (g.getTypeWeight (NoiseType::pink), 1.0f);
    EXPECT_EQ (g.getTypeWeight (NoiseType::white), 0.0f);

    // 0.018 × 44100 is 793.8, so the last step is a partial one and the fade takes 794 samples;
    // the other two rates give whole numbers.
    for (const auto& [rate, expectedSteps] : {std::pair{44100.0, 794}, std::pair{96000.0, 1728}, std::pair{192000.0, 3456}})
    {
        auto other = settled (rate, noise (NoiseType::violet, 1.0f));
        other.setParameters (noise (NoiseType::grey, 1.0f));
        int n = 0;
        while (other.isTransitionActive() && n < 10000)
        {
            other.getNextStereoSample();
            ++n;
        }
        EXPECT_EQ (n, expectedSteps) << rate;
    }

    // The power through the fade equals the power either side of it
    // (averaged over many notes, the middle of the fade against steady pink).
    double fadePower = 0.0, steadyPower = 0.0;
    constexpr int notes = 300;

    for (int note = 1; note <= notes; ++note)
    {
        g.setParameters (noise (NoiseType::white, 1.0f));
        while (g.isTransitionActive())
            g.getNextStereoSample();

        // A new seed for each round gives different noise, so the 300 rounds average out the
        // chance level of any single one.
        g.startNote ((std::uint32_t)note);
        // Powers add only for unrelated signals. Two equal signals in step, each at an amplitude
        // of √0.5, would add up to twice the power in the middle of the fade.
        renderMagnitude (g, 3000); // the sources run apart before the fade
        g.setParameters (noise (NoiseType::pink, 1.0f));
        const auto fade = renderMagnitude (g, 864);
        // Samples 216 to 647 are the middle half of the fade, 432 of them, the same number as the
        // steady stretch after it, so the two sums can be divided without scaling.
        for (int i = 216; i < 648; ++i)
            fadePower += (double)fade[(size_t)i] * fade[(size_t)i];

        const auto steady = renderMagnitude (g, 432);
        for (const auto v : steady)
            steadyPower += (double)v * v;
    }

    EXPECT_NEAR (fadePower / steadyPower, 1.0, 0.06);
}

TEST (NoiseGenerator, ReversingATypeChangeStartsFromTheCurrentWeights)
{
    auto g = settled (48000.0, noise (NoiseType::white, 1.0f));

    // Back before any step: White still has full weight, nothing to fade.
    g.setParameters (noise (NoiseType::brown, 1.0f));
    g.setParameters (noise (NoiseType::white, 1.0f));
    EXPECT_FALSE (g.isTransitionActive());

    g.setParameters (noise (NoiseType::pink, 1.0f));
    for (int i = 0; i < 200; ++i)
        g.getNextStereoSample();

    const auto whiteWeight = g.getTypeWeight (NoiseType::white);
    EXPECT_NEAR (whiteWeight, 1.0f - 200.0f / 864.0f, 1.0e-4f);

    g.setParameters (noise (NoiseType::white, 1.0f));
    EXPECT_TRUE (g.isTransitionActive());
    // The way back starts at 1 − 200/864, about 0.7685, and one sample later the weight is about
    // 0.7697. A fade that began afresh would jump here and click.
    g.getNextStereoSample();
    EXPECT_NEAR (g.getTypeWeight (NoiseType::white), whiteWeight + 1.0f / 864.0f, 1.0e-5f);

    // Starts at 1 for the sample already taken above. The 200 steps out need about 200 back; one
    // more or less is allowed for rounding in the weights.
    int steps = 1;
    while (g.isTransitionActive())
    {
        g.getNextStereoSample();
        ++steps;
    }
    EXPECT_NEAR (steps, 200, 1);
    EXPECT_EQ (g.getTypeWeight (NoiseType::white), 1.0f);
}

TEST (NoiseGenerator, LevelZeroIsExactSilenceWhileTheToneKeepsRunning)
{
    auto g = settled (48000.0, noise (NoiseType::pink, 0.0f, 3000.0f));
    float lastTone = g.getToneState();
    int toneMoves = 0;

    for (int i = 0; i < 1000; ++i)
    {
        const auto s = g.getNextStereoSample();
        ASSERT_EQ (s.left, 0.0f);
        ASSERT_EQ (s.right, 0.0f);
        // Counts the samples on which the tone filter's state changed; a few equal neighbours are
        // possible in float arithmetic, so the check below asks for more than 990 of 1000. If the
        // filter stood still at level 0, a later rise in level would start from a stale state.
        toneMoves += g.getToneState() != lastTone ? 1 : 0;
        lastTone = g.getToneState();
    }

    EXPECT_GT (toneMoves, 990);
}

// Silent generators moved on together (white ones side by side in vector
// lanes, the rest one by one) end where each would alone: the same random
// sequence and tone state, so the same samples once the level rises. Up to
// seventeen generators: more than the lanes hold, owing different counts,
// with other types and a type change in the set.
TEST (NoiseGenerator, SilentGeneratorsMovedTogetherEndWhereEachWouldAlone)
{
    // One generator of the set: owed is the number of silent samples it still has to be moved on
    // by, and typeChange asks for a switch to pink just before that.
    struct Row
    {
        NoiseType type;
        float toneHz;
        int owed;
        bool typeChange = false;
    };
    const std::vector<Row> rows{
        {NoiseType::white, 20000.0f, 512},  {NoiseType::white, 300.0f, 512},  {NoiseType::white, 3000.0f, 1},
        {NoiseType::white, 8000.0f, 0},     {NoiseType::pink, 3000.0f, 512},  {NoiseType::white, 1200.0f, 4096},
        {NoiseType::white, 50.0f, 513},     {NoiseType::brown, 900.0f, 200},  {NoiseType::white, 15000.0f, 512},
        {NoiseType::white, 700.0f, 512, true}, {NoiseType::white, 2500.0f, 77}, {NoiseType::white, 4000.0f, 512},
        {NoiseType::white, 6000.0f, 512},   {NoiseType::white, 10000.0f, 300}, {NoiseType::white, 400.0f, 512},
        {NoiseType::white, 90.0f, 512},     {NoiseType::white, 19000.0f, 2},   {NoiseType::white, 5000.0f, 512},
    };

    // The sets get harder with size: two White generators owing 512 each; five, with unequal
    // counts, one owing nothing and one Pink; nine, with 4096 and 513 owed and one Brown; then all
    // rows, which bring in the type change.
    for (const std::size_t count : {std::size_t{2}, std::size_t{5}, std::size_t{9}, rows.size()})
    {
        SCOPED_TRACE (count);
        std::vector<NoiseGenerator> alone, together;
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& r = rows[i];
            auto g = settled (48000.0, noise (r.type, 0.0f, r.toneHz));
            g.startNote (static_cast<std::uint32_t> (31 * i + 7));
            renderLeft (g, 3 + static_cast<int> (i)); // each its own history
            if (r.typeChange)
                g.setParameters (noise (NoiseType::pink, 0.0f, r.toneHz));
            // The silent advances start from this state. A type change at level 0 does not break
            // it.
            ASSERT_TRUE (g.isSilentAndSettled());
            alone.push_back (g);
            together.push_back (g);
        }

        std::vector<NoiseGenerator*> pointers;
        std::vector<int> owed;
        for (std::size_t i = 0; i < count; ++i)
        {
            alone[i].advanceSilent (rows[i].owed);
            // These addresses stay valid because together no longer grows; another push_back could
            // move its elements.
            pointers.push_back (&together[i]);
            owed.push_back (rows[i].owed);
        }
        NoiseGenerator::advanceSilentTogether (pointers.data(), owed.data(), static_cast<int> (count));

        for (std::size_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE (i);
            const auto type = rows[i].typeChange ? NoiseType::pink : rows[i].type;
            EXPECT_EQ (std::bit_cast<std::uint32_t> (together[i].getToneState()), std::bit_cast<std::uint32_t> (alone[i].getToneState()));
            EXPECT_EQ (together[i].getSourceState (rows[i].type).generatorState, alone[i].getSourceState (rows[i].type).generatorState);
            EXPECT_EQ (together[i].getSourceState (rows[i].type).lastWhite, alone[i].getSourceState (rows[i].type).lastWhite);

            // type is the one now in force, so raising the level starts no second type change. The
            // 600 samples then show whether any state not read above differs.
            alone[i].setParameters (noise (type, 0.5f, rows[i].toneHz));
            together[i].setParameters (noise (type, 0.5f, rows[i].toneHz));
            EXPECT_EQ (renderLeft (together[i], 600), renderLeft (alone[i], 600));
        }
    }
}

TEST (NoiseGenerator, ToneCoefficientsFollowTheCutoff)
{
    NoiseGenerator g;
    g.prepare (44100.0);

    // The values follow exp(−2π·cutoff/rate): 0.475 of the rate gives exp(−2.9845) = 0.050564, and
    // 20 Hz at 44.1 kHz gives exp(−0.0028495) = 0.997155. A lower cutoff means a coefficient
    // nearer 1.
    const struct
    {
        float toneHz;
        float coefficient;
    } cases[]{
        {1.0e9f, 0.050564f}, // clamped to 0.475 × 44.1 kHz
        {20947.5f, 0.050564f},
        {20.0f, 0.997155f},
        {1.0f, 0.997155f}, // clamped to 20 Hz
        {nan, 0.997155f},  // a non-finite tone counts as 20 Hz
    };

    for (const auto& c : cases)
    {
        // Moves the target away first: neighbouring cases share a result, and a call that did
        // nothing would otherwise pass.
        g.setParameters (noise (NoiseType::white, 1.0f, 1000.0f));
        g.setParameters (noise (NoiseType::white, 1.0f, c.toneHz));
        EXPECT_NEAR (g.getToneCoefficientTarget(), c.coefficient, 2.0e-6f) << c.toneHz;
    }
}

TEST (NoiseGenerator, PanIsEqualPowerFromTheFormulaOrTheRuntimeTable)
{
    NoiseRuntimeCache cache;
    cache.prepare (48000.0);

    for (const auto useTable : {false, true})
    {
        auto hardLeft = settled (48000.0, noise (NoiseType::white, 1.0f, 20000.0f, -1.0f));
        auto centre = settled (48000.0, noise (NoiseType::white, 1.0f, 20000.0f, 0.0f));
        auto quarter = settled (48000.0, noise (NoiseType::white, 1.0f, 20000.0f, 0.25f));
        for (auto* g : {&hardLeft, &centre, &quarter})
        {
            // The cache is attached in both rounds, so only the switch below decides between
            // formula and table.
            g->setRuntimeCache (&cache);
            g->setUseRuntimePanTable (useTable);
        }

        for (int i = 0; i < 100; ++i)
        {
            const auto l = hardLeft.getNextStereoSample();
            EXPECT_EQ (l.right, 0.0f);

            const auto c = centre.getNextStereoSample();
            EXPECT_EQ (c.left, c.right);

            const auto q = quarter.getNextStereoSample();
            // θ = (pan + 1)·π/4, so pan 0.25 gives 1.25·π/4, or 56.25°. With left = s·cos θ and
            // right = s·sin θ, both products equal s·cos θ·sin θ; multiplying crosswise avoids
            // dividing by a sample that may be near 0.
            const auto theta = 1.25 * std::numbers::pi / 4.0;
            EXPECT_NEAR (q.left * std::sin (theta), q.right * std::cos (theta), 1.0e-6);
        }
    }
}

TEST (NoiseGenerator, StablePathGivesTheSameSamplesAsTheFullPath)
{
    for (int type = 0; type < numNoiseTypes; ++type)
    {
        auto full = settled (48000.0, noise ((NoiseType)type, 0.7f, 5000.0f, -0.3f));
        auto stable = settled (48000.0, noise ((NoiseType)type, 0.7f, 5000.0f, -0.3f));
        full.startNote (5);
        stable.startNote (5);

        // Has to succeed before getNextPreparedPanOnlyStereoSample is used, since that call relies
        // on what is prepared here and on nothing moving.
        ASSERT_TRUE (stable.prepareStableRender());
        for (int i = 0; i < 3000; ++i)
        {
            const auto a = full.getNextStereoSample();
            const auto b = stable.getNextPreparedPanOnlyStereoSample();
            ASSERT_EQ (a.left, b.left) << "type " << type << " sample " << i;
            ASSERT_EQ (a.right, b.right) << "type " << type << " sample " << i;
        }
    }

    // Not while something moves, nor at level 0.
    auto g = settled (48000.0, noise (NoiseType::white, 0.5f));
    g.setParameters (noise (NoiseType::white, 0.6f));
    EXPECT_FALSE (g.prepareStableRender());
    g.setParameters (noise (NoiseType::pink, 0.5f));
    // 300 samples are well short of the 864 that the type fade takes at 48 kHz.
    for (int i = 0; i < 300; ++i)
        g.getNextStereoSample();
    EXPECT_FALSE (g.prepareStableRender()); // the type fade still runs
    auto silent = settled (48000.0, noise (NoiseType::white, 0.0f));
    EXPECT_FALSE (silent.prepareStableRender());
}

TEST (NoiseGenerator, NonFiniteAndOutOfRangeInputsAreReplacedWhereTheyEnter)
{
    NoiseGenerator g;
    g.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (g.getSampleRate(), 44100.0);
    g.prepare (-1.0);
    EXPECT_EQ (g.getSampleRate(), 44100.0);

    // A type outside the list becomes 0 and is not moved to the nearest one; a non-finite level or
    // pan becomes 0 and a non-finite tone 20 Hz.
    g.setParameters ({9, nan, nan, nan, false});
    EXPECT_EQ (g.getParameters().type, 0);
    EXPECT_EQ (g.getParameters().level, 0.0f);
    EXPECT_EQ (g.getParameters().toneHz, 20.0f);
    EXPECT_EQ (g.getParameters().pan, 0.0f);

    // Finite values other than the type are held at the nearest limit instead, with 0.475 × 44100
    // = 20947.5 Hz for the tone. The pitched flag stays on for the ratio check below.
    g.setParameters ({-3, 7.0f, 5.0e5f, -9.0f, true});
    EXPECT_EQ (g.getParameters().type, 0);
    EXPECT_EQ (g.getParameters().level, 1.0f);
    EXPECT_EQ (g.getParameters().toneHz, 0.475f * 44100.0f);
    EXPECT_EQ (g.getParameters().pan, -1.0f);

    g.setToneCoefficientTarget (std::numeric_limits<float>::infinity());
    EXPECT_EQ (g.getToneCoefficientTarget(), 0.0f);

    // A non-finite pitch ratio plays as 1: the unshifted octave.
    g.setPitchRatio (std::numeric_limits<double>::quiet_NaN(), 0);
    // A NaN that once got into a filter's memory would stay there, so a long run of finite samples
    // shows that the ratio was replaced before use.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE (std::isfinite (g.getNextStereoSample().left));
    EXPECT_EQ (g.getPitchOctave(), 0);
    EXPECT_EQ (g.getPitchOctaveFraction(), 0.0f);
}

// Grey noise drawn ahead a span at a time and the settled single-type
// road give what the sample-by-sample full path gives, bit for bit, through
// type crossfades into and out of grey, ramps of level, pan and tone, the
// pitched share, new notes, resets and silent stretches.
TEST (NoiseGenerator, SpanAndSettledRunRenderingMatchTheSampleBySamplePath)
{
    auto spans = settled (48000.0, noise (NoiseType::grey, 0.7f, 9000.0f));
    // A copy, so both start from the same state; with span rendering off it serves as the
    // reference.
    auto single = spans;
    single.setSpanRenderEnabled (false);
    for (auto* g : {&spans, &single})
        g->setPitchBank (&pitchBankAt48k());

    const NoiseType types[]{NoiseType::grey, NoiseType::grey, NoiseType::pink, NoiseType::grey, NoiseType::metallic, NoiseType::white, NoiseType::brown};
    for (int block = 0; block < 48; ++block)
    {
        SCOPED_TRACE (block);
        const auto p = noise (types[block % 7], block % 5 == 4 ? 0.0f : 0.3f + 0.01f * (float) block,
                              block % 4 == 0 ? 9000.0f : 300.0f + 50.0f * (float) block, std::sin ((float) block), block % 7 == 3);
        // A type fade takes 864 samples here, so blocks of 1 and 37 leave it part way when the
        // next change arrives, while 1500 lets it finish.
        const int n = block % 3 == 0 ? 1 : (block % 3 == 1 ? 37 : 1500);
        for (auto* g : {&spans, &single})
        {
            g->setParameters (p);
            g->setPitchRatio (0.5 + 0.3 * block, block % 2 == 0 ? 0 : 64);
            if (block % 11 == 5)
                g->startNote (static_cast<std::uint32_t> (block));
            if (block % 13 == 8)
                g->reset();
        }

        if (spans.isSilentAndSettled() && single.isSilentAndSettled())
        {
            spans.advanceSilent (n);
            single.advanceSilent (n);
            continue;
        }
        // Once everything has settled, the span generator takes settled runs
        // of 1, 5, 17, 53 ... samples in place of single samples.
        std::vector<OscillatorStereoSample> run ((std::size_t) n);
        for (int i = 0, piece = 1; i < n;)
        {
            int take = 1;
            // Asked again before each piece, as the single samples taken in between are what bring
            // ramps and fades to their end.
            if (spans.canRenderSettledRun())
            {
                take = std::min (piece, n - i);
                spans.renderSettledRun (run.data(), take);
                piece = 3 * piece + 2;
            }
            else
                run[0] = spans.getNextStereoSample();
            for (int j = 0; j < take; ++j, ++i)
            {
                const auto a = run[(std::size_t) j];
                const auto b = single.getNextStereoSample();
                ASSERT_EQ (std::bit_cast<std::uint32_t> (a.left), std::bit_cast<std::uint32_t> (b.left)) << i;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (a.right), std::bit_cast<std::uint32_t> (b.right)) << i;
            }
        }
    }
    EXPECT_FALSE (single.canRenderSettledRun());
}

TEST (NoiseGenerator, RenderingAllocatesAndLocksNothing)
{
    NoiseRuntimeCache cache;
    cache.prepare (48000.0);

    auto g = settled (48000.0, noise (NoiseType::white, 0.8f));
    g.setRuntimeCache (&cache);
    g.setPitchBank (&pitchBankAt48k());
    g.setUseRuntimePanTable (true);

    // The counters start after the cache, the generator and the pitch bank have been set up, since
    // only rendering and parameter changes must do without allocation and locks.
    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;
    float sum = 0.0f;

    for (int block = 0; block < 64; ++block)
    {
        g.setParameters (noise ((NoiseType)(block % numNoiseTypes), 0.2f + 0.01f * (float)block,
                                200.0f + 300.0f * (float)block, std::sin ((float)block), block % 3 == 0));
        g.setPitchRatio (0.5 + block * 0.7, block % 2 == 0 ? 0 : 64);
        g.setToneCoefficientTarget (cache.resolveToneCoefficient (0.3f, 0.01f * (float)block));

        if (block % 9 == 0)
            g.startNote ((std::uint32_t)block);
        if (block % 13 == 0)
            g.reset();

        // Takes the prepared path when the generator allows it and the full one otherwise;
        // preparing is itself inside the counted stretch.
        if (g.prepareStableRender())
            for (int i = 0; i < 256; ++i)
                sum += g.getNextPreparedPanOnlyStereoSample().left;
        else
            for (int i = 0; i < 256; ++i)
                sum += g.getNextStereoSample().right;
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace
} // namespace marlume::synth::test

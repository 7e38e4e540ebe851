// Every four-voice batch kernel against four single calls on copies of the
// same cores, bit for bit, output by output, with noise, primers and
// recoveries in play where the kernel allows them.

#include "tests/synth/filter/FilterTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace marlume::synth;
using namespace marlume::test::filter;

namespace
{
// The rate for the tests that do not loop over several; the ladder, state-variable and comb runs
// further down set their own or take this one.
constexpr double rate = 48000.0;
// Long enough for four silent stretches: InputSource mutes samples 1000 to 1499, 2500 to 2999,
// 4000 to 4499 and 5500 to 5999.
constexpr int numSamples = 6000;

// Deterministic input for four lanes. The generator advances with each call, so two sources give
// the same values only when they are called with the same sequence of n.
struct InputSource
{
    // The fixed seed makes a failing sample number reproducible from run to run.
    std::mt19937 random{1234};

    /** Mostly noise and tones; now and then NaN, infinity or a huge value. */
    std::array<float, 4> next (int n)
    {
        std::uniform_real_distribution<float> level (-1.5f, 1.5f);
        std::array<float, 4> x{};
        for (std::size_t i = 0; i < 4; ++i)
        {
            // During silence the level is not drawn at all, so the random sequence depends on n as
            // well as on the number of calls. For n = 1200, 1200 / 500 = 2 and 2 % 3 = 2, which
            // gives 0.
            x[i] = (n / 500) % 3 == 2 ? 0.0f : level (random); // stretches of silence let resonance ring
            // Drawn in silence too, so a spoilt value can also hit a ringing filter. Each of the
            // three cases comes up about once in 997 values, or some 48 times in the 48000 values
            // of one expectBatchEqualsSingles call.
            const auto pick = random() % 997;
            if (pick == 0)
                x[i] = std::numeric_limits<float>::quiet_NaN();
            else if (pick == 1)
                x[i] = std::numeric_limits<float>::infinity();
            else if (pick == 2)
                x[i] = -3.0e7f;
        }
        return x;
    }
};

// Drives both sets with the same input and compares after each step. The two arrays must start in
// the same state, so callers copy one from the other once all setup is done. Both sets are
// advanced. A failed ASSERT leaves only this function, and the calling test carries on.
template <typename Core, typename Single, typename Batch>
void expectBatchEqualsSingles (std::array<Core, 4>& batchCores, std::array<Core, 4>& singleCores,
                               Single&& single, Batch&& batch)
{
    InputSource source;
    const std::array<Core*, 4> pointers{&batchCores[0], &batchCores[1], &batchCores[2], &batchCores[3]};
    for (int n = 0; n < numSamples; ++n)
    {
        // The channels alternate within each sample and get different inputs, so a batch that
        // touched the other channel's state would show up in the following comparisons.
        for (const int channel : {0, 1})
        {
            const auto inputs = source.next (n);
            std::array<float, 4> outputs{};
            batch (pointers, inputs, outputs, channel);
            for (std::size_t i = 0; i < 4; ++i)
            {
                // The single call sees exactly the input its lane had in the batch. Lanes can be
                // checked one after another because each has a core of its own.
                const auto expected = single (singleCores[i], channel, inputs[i]);
                // Bits are compared because == would reject two identical NaNs and accept 0
                // against -0.
                ASSERT_TRUE (sameBits (outputs[i], expected))
                    << "lane " << i << " channel " << channel << " sample " << n << ": " << outputs[i] << " vs " << expected;
            }
        }
    }
}
} // namespace

TEST (FilterBatch, LadderNoiseFreeBatchBelowThreshold)
{
    std::array<FourPoleLadder, 4> cores;
    // Channel 1 takes both tables backwards, so no lane has the same settings on its two channels:
    // lane 0 runs at 200 Hz without resonance on channel 0, and at 21000 Hz with 0.9128 on channel
    // 1.
    const float cutoffs[]{200.0f, 1000.0f, 5000.0f, 21000.0f};
    const float resonances[]{0.0f, 0.5f, 0.9f, 0.9128f};
    for (std::size_t i = 0; i < 4; ++i)
    {
        cores[i].update (0, rate, cutoffs[i], resonances[i]);
        cores[i].update (1, rate, cutoffs[3 - i], resonances[3 - i]);
    }
    // Copied after the updates, so that both sets begin with the same coefficients and the same
    // state.
    auto singles = cores;
    expectBatchEqualsSingles (
        cores, singles,
        [] (FourPoleLadder& l, int c, float x)
        { return l.processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { FourPoleLadder::processNoiseFreeBatch (p, in, out, c); });
}

TEST (FilterBatch, StateVariableBatchPerType)
{
    for (const auto type : {FilterType::lowPass12, FilterType::highPass, FilterType::bandPass, FilterType::notch})
    {
        std::array<StateVariableStage, 4> cores;
        const float resonances[]{0.0f, 0.88f, 0.95f, 1.0f}; // the last two dither
        for (std::size_t i = 0; i < 4; ++i)
        {
            // q grows with the square of the resonance: 0 gives 0.707, 0.88 gives 0.707 + 35.293 *
            // 0.7744 = 28.04, and 1 gives 36.
            const auto q = 0.70710677f + 35.292892f * resonances[i] * resonances[i];
            cores[i].update (0, rate, 300.0f * (float)(i + 1), q, resonances[i]);
            cores[i].update (1, rate, 7000.0f / (float)(i + 1), q, resonances[3 - i]);
        }
        auto singles = cores;
        expectBatchEqualsSingles (
            cores, singles,
            [type] (StateVariableStage& s, int c, float x)
            { return s.processSample (c, x, type); },
            [type] (auto& p, auto& in, auto& out, int c)
            { StateVariableStage::processBatch (p, in, out, type, c); });
    }
}

// Both channels of one stage side by side: each channel its own settings,
// dithering on one side, both or neither.
TEST (FilterBatch, StateVariableStereoPerType)
{
    // With dither starting above 0.88, the pairs cover neither side (0 and 0.88, which is not yet
    // above it), left only (0.95 and 0.3), right only (0.5 and 1), and both (1 and 0.97).
    const std::array<std::array<float, 2>, 4> resonancePairs{{{0.0f, 0.88f}, {0.95f, 0.3f}, {0.5f, 1.0f}, {1.0f, 0.97f}}};
    for (const auto type : {FilterType::lowPass12, FilterType::highPass, FilterType::bandPass, FilterType::notch})
        for (const auto& resonances : resonancePairs)
        {
            StateVariableStage stereo;
            for (const int c : {0, 1})
            {
                const auto r = resonances[(std::size_t)c];
                stereo.update (c, rate, c == 0 ? 350.0f : 6000.0f, 0.70710677f + 35.292892f * r * r, r);
            }
            auto single = stereo;
            InputSource source;
            for (int n = 0; n < numSamples; ++n)
            {
                // Four values are drawn but only the first two are used, as left and right.
                const auto x = source.next (n);
                // One call advances both channels of the stage, while the copy needs two calls,
                // one per channel, to reach the same point.
                const auto y = stereo.processStereo (x[0], x[1], type);
                const auto left = single.processSample (0, x[0], type);
                const auto right = single.processSample (1, x[1], type);
                ASSERT_TRUE (sameBits (y.left, left) && sameBits (y.right, right))
                    << "type " << static_cast<int> (type) << ", resonances " << resonances[0] << "/" << resonances[1] << ", sample " << n;
            }
        }
}

TEST (FilterBatch, VariablePoleLaddersIncludingNoiseLanes)
{
    std::array<SynthLowPass18, 4> lp18;
    std::array<SynthLowPass36, 4> lp36;
    const float resonances[]{0.0f, 0.6f, 0.97f, 1.0f};
    for (std::size_t i = 0; i < 4; ++i)
    {
        lp18[i].prepare (rate);
        lp36[i].prepare (rate);
        for (const int c : {0, 1})
        {
            // The resonance table is rotated by one place on channel 1, so the lanes near 1 differ
            // between channels. Lane 3 has 1600 Hz and resonance 1 on channel 0, then 2000 Hz and
            // resonance 0 on channel 1.
            lp18[i].update (c, 400.0f * (float)(i + 1 + c), resonances[(i + (std::size_t)c) % 4]);
            lp36[i].update (c, 500.0f * (float)(i + 1 + c), resonances[(i + (std::size_t)c) % 4]);
        }
    }

    auto singles18 = lp18;
    expectBatchEqualsSingles (
        lp18, singles18,
        [] (SynthLowPass18& f, int c, float x)
        { return f.getLadder().processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        {
            // This kernel works on the bare ladders, so their addresses are taken out of the
            // wrappers first; the six-pole kernel below accepts the wrappers themselves.
            VariablePoleTptLadder<3>::processBatch ({&p[0]->getLadder(), &p[1]->getLadder(), &p[2]->getLadder(), &p[3]->getLadder()},
                                                    in, out, c);
        });

    auto singles36 = lp36;
    expectBatchEqualsSingles (
        lp36, singles36,
        [] (SynthLowPass36& f, int c, float x)
        { return f.getLadder().processSample (c, x); },
        [] (auto& p, auto& in, auto& out, int c)
        { SynthLowPass36::processBatch (p, in, out, c); });
}

TEST (FilterBatch, CombBatchWithPrimersAndAnUnpreparedLane)
{
    for (const bool allPrepared : {true, false})
    {
        std::array<SynthCombFilter, 4> cores;
        const float resonances[]{0.3f, 0.9f, 1.0f, 1.0f};
        for (std::size_t i = 0; i < 4; ++i)
        {
            // Lane 2 stays as constructed, with neither prepare nor parameters, and still has to
            // match its single calls while the prepared lanes beside it run on.
            if (!allPrepared && i == 2)
                continue;
            cores[i].prepare (rate);
            cores[i].setChannelParameters (0, 110.0f * (float)(i + 1), resonances[i]);
            cores[i].setChannelParameters (1, 3000.0f / (float)(i + 1), resonances[3 - i]);
        }
        auto singles = cores;
        expectBatchEqualsSingles (
            cores, singles,
            [] (SynthCombFilter& f, int c, float x)
            { return f.processSample (c, x); },
            [] (auto& p, auto& in, auto& out, int c)
            { SynthCombFilter::processBatch (p, in, out, c); });
    }
}

TEST (FilterBatch, FormantBatchWithRecoveryAndAnUnpreparedLane)
{
    for (const bool allPrepared : {true, false})
    {
        std::array<SynthFormantFilter, 4> cores;
        const float resonances[]{0.0f, 0.7f, 0.95f, 1.0f};
        for (std::size_t i = 0; i < 4; ++i)
        {
            if (!allPrepared && i == 1)
                continue;
            cores[i].prepare (rate);
            // The second argument runs 0, 1, 2, 3 over the lanes on channel 0 and 4, 3, 2, 1 on
            // channel 1, so the lanes of a batch never agree on it.
            cores[i].update (0, (float)i, 1000.0f * (float)(i + 1), resonances[i]);
            cores[i].update (1, 4.0f - (float)i, 12000.0f / (float)(i + 1), resonances[3 - i]);
        }
        if (allPrepared)
        {
            // One lane meets a non-finite resonator on its first sample.
            FilterCoreTestAccess::setY1 (cores[2], 0, 1, std::numeric_limits<float>::infinity());
        }

        // The copy has to follow the infinity set above: made earlier, the single-call core would
        // start clean and the lane would differ from the first sample on.
        auto singles = cores;
        expectBatchEqualsSingles (
            cores, singles,
            [] (SynthFormantFilter& f, int c, float x)
            { return f.processSample (c, x); },
            [] (auto& p, auto& in, auto& out, int c)
            { SynthFormantFilter::processBatch (p, in, out, c); });

        if (allPrepared)
        {
            // Exactly one, so the planted infinity must be caught once, and any NaN or infinity
            // that the source feeds this lane later must not add to the count.
            EXPECT_EQ (cores[2].getRecoveryCount(), 1u);
            EXPECT_EQ (singles[2].getRecoveryCount(), 1u);
        }
    }
}

namespace
{
/** A ladder kernel's runs on eight ladders (two groups of four) and both
    channels, as four groups side by side, in runs of varied lengths (one
    sample, a chunk's edges, a long host block) against single calls per
    ladder and channel, bit for bit; the state carried from run to run shows
    through the later runs. */
template <auto Runs, typename Ladder, typename Single = decltype ([] (Ladder& ladder, int channel, float x) { return ladder.processSample (channel, x); })>
void expectRunsEqualSingles (std::array<Ladder, 8>& runLadders, std::array<Ladder, 8>& singleLadders, Single single = {})
{
    InputSource source;
    std::array<Ladder*, 4> groups[4];
    // Groups 0 and 1 both point to ladders 0 to 3, groups 2 and 3 to ladders 4 to 7. Together with
    // the channel table below, each ladder appears twice in a run, once per channel: group 3, lane
    // 2 is ladder 6 on channel 1.
    for (std::size_t g = 0; g < 4; ++g)
        for (std::size_t i = 0; i < 4; ++i)
            groups[g][i] = &runLadders[4 * (g / 2) + i];
    const int channels[4] = {0, 1, 0, 1};

    // Counts on through all six lengths, 4296 samples in total, so the silent stretches fall
    // inside the 4096-sample run.
    int n = 0;
    for (const int length : {1, 63, 64, 65, 4096, 7})
    {
        // Each group's buffer is interleaved by lane: sample k of lane i lies at 4 * k + i, so
        // sample 10 fills places 40 to 43.
        std::vector<float> lanes[4];
        for (int k = 0; k < length; ++k, ++n)
            for (auto& group : lanes)
            {
                const auto x = source.next (n);
                group.insert (group.end(), x.begin(), x.end());
            }
        // Copies all four vectors, and must do so before the run, which overwrites the inputs that
        // the single calls still need.
        const auto inputs = std::to_array (lanes); // the run writes in place
        float* const samples[4] = {lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data()};
        Runs (groups, samples, channels, 4, length);

        // Time is the outer loop, so each single ladder gets its samples in order on both
        // channels. It also leaves the single set level with the run set, ready for the next
        // length or the next call of this helper.
        for (std::size_t k = 0; k < (std::size_t)length; ++k)
            for (std::size_t g = 0; g < 4; ++g)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto at = 4 * k + i;
                    const auto expected = single (singleLadders[4 * (g / 2) + i], channels[g], inputs[g][at]);
                    ASSERT_TRUE (sameBits (lanes[g][at], expected))
                        << "run " << length << " group " << g << " lane " << i << " sample " << k << ": " << lanes[g][at] << " vs " << expected;
                }
    }
}
// Binds the filter type at compile time. The helper above takes its kernel as a template argument
// and calls it without a type, whereas processBatchRuns wants one as its last argument.
template <FilterType Type>
void stateVariableRuns (const std::array<StateVariableStage*, 4>* groups, float* const* samples, const int* channels, int runs,
                        int length) noexcept
{
    StateVariableStage::processBatchRuns (groups, samples, channels, runs, length, Type);
}
} // namespace

// The state-variable stages' runs per type, lanes that dither (resonance
// above 0.88) beside lanes that do not; and a group that holds one stage
// twice, against the sample-by-sample batch on the same group.
TEST (FilterBatch, StateVariableRunsEqualSingleCalls)
{
    // Type is a template parameter of the lambda, not an argument, because stateVariableRuns needs
    // it as a constant.
    const auto check = [&]<FilterType Type>()
    {
        SCOPED_TRACE (testing::Message() << "type " << static_cast<int> (Type));
        const float resonances[]{0.0f, 0.88f, 0.95f, 1.0f};
        std::array<StateVariableStage, 8> stages;
        for (std::size_t i = 0; i < 8; ++i)
            for (const int c : {0, 1})
            {
                // The i / 4 term shifts the second group by one place, so the groups side by side
                // do not dither in the same lanes. On channel 0, stage 0 takes entry 0 and stage 4
                // takes entry (4 + 0 + 1) % 4 = 1.
                const auto r = resonances[(i + (std::size_t)c + i / 4) % 4];
                stages[i].update (c, rate, 150.0f * (float)(i + 1) + 4000.0f * (float)c, 0.70710677f + 35.292892f * r * r, r);
            }
        auto singles = stages;
        for (int round = 0; round < 2; ++round)
            expectRunsEqualSingles<stateVariableRuns<Type>> (stages, singles, [] (StateVariableStage& stage, int channel, float x)
                                                             { return stage.processSample (channel, x, Type); });

        // After the two rounds, singles and stages have taken the same steps, so this copy starts
        // from the state the stages are in now.
        auto twice = singles;
        // Stage 0 sits in lanes 0 and 2. Single calls cannot serve as the reference here, since
        // they would advance it twice per sample, one call after the other.
        const std::array<StateVariableStage*, 4> group{&stages[0], &stages[1], &stages[0], &stages[2]};
        const std::array<StateVariableStage*, 4> perSample{&twice[0], &twice[1], &twice[0], &twice[2]};
        InputSource source;
        std::vector<float> lanes;
        for (int n = 0; n < 300; ++n)
        {
            const auto x = source.next (n);
            lanes.insert (lanes.end(), x.begin(), x.end());
        }
        const auto inputs = lanes;
        float* const samples[1] = {lanes.data()};
        const int channels[1] = {1};
        StateVariableStage::processBatchRuns (&group, samples, channels, 1, 300, Type);
        for (std::size_t k = 0; k < 300; ++k)
        {
            std::array<float, 4> in, out;
            std::copy (inputs.begin() + 4 * (std::ptrdiff_t)k, inputs.begin() + 4 * (std::ptrdiff_t)k + 4, in.begin());
            StateVariableStage::processBatch (perSample, in, out, Type, 1);
            for (std::size_t i = 0; i < 4; ++i)
                ASSERT_TRUE (sameBits (lanes[4 * k + i], out[i])) << "one stage twice, lane " << i << " sample " << k;
        }
    };
    // Type cannot be deduced from an argument, so the call operator is named to pass it.
    check.template operator()<FilterType::lowPass12>();
    check.template operator()<FilterType::highPass>();
    check.template operator()<FilterType::bandPass>();
    check.template operator()<FilterType::notch>();
}

// The ladders' runs at the rates' ends: the four-pole one below its dither
// threshold (with mixed resonances; with none, when the runs step without
// the feedback's divisions; with none but on one channel of one ladder,
// barely above 0), the variable-pole ones with lanes that dither (and lanes
// above the threshold that dither only while their output is small).
TEST (FilterBatch, LadderRunsSideBySideEqualSingleCalls)
{
    for (const double sampleRate : {22050.0, 48000.0, 384000.0})
    {
        SCOPED_TRACE (testing::Message() << "rate " << sampleRate);
        // The ends are meant to be extreme: 200000 Hz lies above half of even the highest rate,
        // 192000 Hz.
        const float cutoffs[]{8.0f, 900.0f, 7000.0f, 200000.0f};
        const float resonances[]{0.0f, 0.5f, 0.9f, 0.9128f};
        for (const auto resonanceCase : {"mixed", "none", "one barely"})
        {
            SCOPED_TRACE (resonanceCase);
            const auto resonance = [&] (std::size_t i, int channel)
            {
                // The cases are told apart by their first letter. In the mixed case, ladder 4
                // takes resonances[(4 + 1) % 4] = 0.5 on channel 0 and resonances[3] = 0.9128 on
                // channel 1.
                if (resonanceCase[0] == 'm')
                    return channel == 0 ? resonances[(i + i / 4) % 4] : resonances[3 - i % 4];
                // Ladder 6 on channel 1 is lane 2 of the last group, so a shortcut for zero
                // resonance that looked only at the first groups or lanes would give different
                // bits.
                return resonanceCase[0] == 'o' && i == 6 && channel == 1 ? 0.001f : 0.0f;
            };
            std::array<FourPoleLadder, 8> ladders;
            for (std::size_t i = 0; i < 8; ++i)
            {
                ladders[i].update (0, sampleRate, cutoffs[i % 4], resonance (i, 0));
                ladders[i].update (1, sampleRate, cutoffs[3 - i % 4], resonance (i, 1));
            }
            auto singleLadders = ladders;
            expectRunsEqualSingles<FourPoleLadder::processNoiseFreeRuns> (ladders, singleLadders);
            // Asked at run time, because AVX code would fault on a processor without it. Both sets
            // have moved on equally, so they still match here.
            if (juce::SystemStats::hasAVX())
                expectRunsEqualSingles<FourPoleLadder::processNoiseFreeRunsAvx> (ladders, singleLadders);
        }

        std::array<VariablePoleTptLadder<3>, 8> lp18;
        std::array<VariablePoleTptLadder<6>, 8> lp36;
        const float feedback18[]{0.0f, 6.0f, 8.5f, 10.0f};
        const float feedback36[]{0.0f, 2.0f, 2.5f, 2.9f};
        for (std::size_t i = 0; i < 8; ++i)
            for (const int c : {0, 1})
            {
                // The two ladders pair cutoff and feedback in opposite ways: the strongest
                // feedback meets 200000 Hz in the three-pole ladder and 8 Hz in the six-pole one.
                const auto lane = (i + (std::size_t)c) % 4;
                lp18[i].setSampleRate (sampleRate);
                lp36[i].setSampleRate (sampleRate);
                lp18[i].update (c, cutoffs[lane], feedback18[lane], 0.5f + (float)(i % 4));
                lp36[i].update (c, cutoffs[3 - lane], feedback36[lane], 0.3f * (float)(i % 4 + 1));
            }
        auto single18 = lp18;
        auto single36 = lp36;
        expectRunsEqualSingles<VariablePoleTptLadder<3>::processBatchRuns> (lp18, single18);
        expectRunsEqualSingles<VariablePoleTptLadder<6>::processBatchRuns> (lp36, single36);
        if (juce::SystemStats::hasAVX())
        {
            // On from the state the baseline runs left.
            expectRunsEqualSingles<VariablePoleTptLadder<3>::processBatchRunsAvx> (lp18, single18);
            expectRunsEqualSingles<VariablePoleTptLadder<6>::processBatchRunsAvx> (lp36, single36);
        }
    }
}

// The comb's runs: lines still filling (in lanes with AVX, taps not yet
// written reading as 0 on either side of the ring's end; per-sample steps
// without), then full lines in lanes, with reads landing next to the ring's
// end (8 Hz) and at the shortest loop; then a stored sample spoilt inside a
// run (the comb recovers and refills beside full lines) and a primer
// re-armed between runs.
TEST (FilterBatch, CombRunsEqualSingleCalls)
{
    for (const auto& [sampleRate, avx] : {std::pair{22050.0, true}, std::pair{48000.0, true}, std::pair{22050.0, false}})
    {
        SCOPED_TRACE (testing::Message() << "rate " << sampleRate << (avx ? "" : ", baseline lanes"));
        std::array<SynthCombFilter, 8> combs;
        const float cutoffs[]{8.0f, 233.3f, 1760.0f, 10000.0f};
        const float resonances[]{0.0f, 0.6f, 0.95f, 1.0f};
        for (std::size_t i = 0; i < 8; ++i)
        {
            combs[i].prepare (sampleRate);
            // The second group is tuned 1 % higher on channel 0, for example 235.6 Hz beside 233.3
            // Hz, so lanes in the same place of two groups do not share a loop length.
            combs[i].setChannelParameters (0, cutoffs[i % 4] * (1.0f + 0.01f * (float)(i / 4)), resonances[(i + i / 4) % 4]);
            combs[i].setChannelParameters (1, cutoffs[3 - i % 4], resonances[3 - i % 4]);
            FilterCoreTestAccess::useAvxLanes (combs[i], avx);
        }
        auto singles = combs;
        // One round is 4296 samples, less than the 6000 of an 8 Hz period at 48 kHz, so several
        // rounds are needed to get from filling lines to full ones.
        for (int round = 0; round < 3; ++round)
            expectRunsEqualSingles<SynthCombFilter::processBatchRuns> (combs, singles);

        // Both sets get the same changes between runs, or they would part at once. Comb 2 drops to
        // resonance 0.5 and returns to 1 with no sample in between.
        for (auto* set : {&combs, &singles})
        {
            // A stored sample the loop reaches 40 samples into the next runs.
            auto& line = FilterCoreTestAccess::line ((*set)[5], 0);
            // The fraction of the delay is cut off, and the delay must exceed 40 or the unsigned
            // difference wraps. Comb 5 has a period of about 94 samples at 22050 Hz.
            const auto back = static_cast<std::uint64_t> (line.delaySamples) - 40;
            // The size is added before subtracting so that the unsigned index cannot fall below
            // zero: with write position 10, size 1000 and back 163, the place is 1010 - 163 = 847.
            line.data[(line.writePosition + line.size - back) % line.size] = std::numeric_limits<float>::quiet_NaN();
            (*set)[2].setChannelParameters (1, 440.0f, 0.5f);
            (*set)[2].setChannelParameters (1, 440.0f, 1.0f);
        }
        expectRunsEqualSingles<SynthCombFilter::processBatchRuns> (combs, singles);
        // The count runs from the start, so the three rounds before the spoilt sample must have
        // caused no recovery either.
        EXPECT_EQ (combs[5].getRecoveryCount(), 1u);
        EXPECT_EQ (singles[5].getRecoveryCount(), 1u);
    }
}

/*
 * Publishes effect layouts to a rack and plays blocks through it, checking both the hand-over and
 * the samples. A sync that succeeds puts out a new chain under a published word; the next block
 * adopts it and acknowledges the word, and until then a different layout is refused. Effects that
 * a layout drops may fade out first and are freed by a later collection, so many tests run sync,
 * block and collect in that order. The fixture's counters of live effects and factory calls show
 * what was created, kept or freed. The last group puts prepares and resets between a publication
 * and its adoption.
 */
#include "tests/fx/RackEngineFixture.h"

#include <algorithm>

using namespace marlume::test::rack;
using marlume::fx::FxRackEngine;
using marlume::fx::FxRackLayout;
using marlume::fx::ParallelFxBranch;

//==============================================================================
TEST_F (Rack, BadLayoutsChangeNothing)
{
    // The block after this sync matters: with the publication still waiting, the layouts below
    // could be refused for that reason instead of their own faults.
    ASSERT_TRUE (sync (makeLayout ({{1, "pass"}})));
    silentBlock();
    const auto word = rack->getPublishedWord();

    auto duplicate = makeLayout ({{2, "pass"}, {2, "gain20"}});
    auto none = makeLayout ({{2, "none"}});
    auto emptyType = makeLayout ({{2, ""}});
    auto noUuid = makeLayout ({{2, "pass"}});
    // The layout is sound until its instance identity is cleared, so the refusal can only come
    // from the missing identity.
    noUuid.slots[0].instanceUuid = {};
    auto generationZero = makeLayout ({{2, "pass", 0}});
    auto branchTwo = makeLayout ({{2, "pass"}});
    branchTwo.slots[0].branch = static_cast<ParallelFxBranch> (2);
    auto slotSeventeen = makeLayout ({{17, "pass"}});
    auto unknownType = makeLayout ({{2, "no_such_effect"}});

    // Each layout has one fault and, but for the slot number 17, aims at the free slot 2. A
    // refusal must leave the word, the live effects and the chain as they were.
    for (const auto* layout : {&duplicate, &none, &emptyType, &noUuid, &generationZero, &branchTwo, &slotSeventeen, &unknownType})
    {
        EXPECT_FALSE (sync (*layout));
        EXPECT_EQ (rack->getPublishedWord(), word);
    }

    EXPECT_EQ (liveEffects, 1);
    EXPECT_EQ (rack->getPublishedSnapshot().chain.count, 1);
}

TEST_F (Rack, PublicationsWaitForTheAudioThreadAndKeepTheirProcessors)
{
    EXPECT_TRUE (sync (makeLayout ({{1, "pass"}, {2, "gain20"}})));
    const auto first = rack->getPublishedWord();
    auto* pass = processorAt (0);

    // This layout is valid in itself and is refused only because no block has run since the first
    // sync.
    EXPECT_FALSE (sync (makeLayout ({{2, "gain20"}}))) << "the first publication is not adopted yet";
    silentBlock();
    EXPECT_EQ (rack->getAcknowledgedWord(), first);

    // The same layout again: true, no new serial, no new processor.
    EXPECT_TRUE (sync (makeLayout ({{1, "pass"}, {2, "gain20"}})));
    EXPECT_EQ (rack->getPublishedWord(), first);
    // The count covers the latest sync alone: the two effects made by the first one no longer show
    // in it.
    EXPECT_EQ (factoryCalls, 0);

    // Only a bypass changes: a new serial with the same processors.
    EXPECT_TRUE (sync (makeLayout ({{1, "pass", 1, true}, {2, "gain20"}})));
    // The serial sits above the word's lowest bit, so halving both words compares serials alone.
    EXPECT_EQ (rack->getPublishedWord() / 2, first / 2 + 1);
    EXPECT_EQ (processorAt (0), pass);
    EXPECT_EQ (factoryCalls, 0);
    EXPECT_TRUE (rack->getPublishedSnapshot().chain.entries[0].bypassed);
}

TEST_F (Rack, AFactoryFailureDeletesWhatTheSynchronisationCreated)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "pass"}})));
    silentBlock();
    const auto word = rack->getPublishedWord();

    // Slot 1 keeps its effect, so slot 2 is the first factory call and slot 3 the second, which
    // fails. Slot 4 is never tried, and slot 2's new effect must go again.
    failOnCall = 2;
    EXPECT_FALSE (sync (makeLayout ({{1, "pass"}, {2, "pass"}, {3, "pass"}, {4, "pass"}})));
    EXPECT_EQ (factoryCalls, 2);
    EXPECT_EQ (liveEffects, 1) << "the first new processor is deleted again";
    EXPECT_EQ (rack->getPublishedWord(), word);

    // Switches the forced failure off, so the next two refusals come from the effects' latencies.
    // 16,385 is one sample over the limit.
    failOnCall = -1;
    EXPECT_FALSE (sync (makeLayout ({{1, "pass"}, {2, "broken"}}))) << "a broken latency contract";
    EXPECT_FALSE (sync (makeLayout ({{1, "pass"}, {2, "latency16385"}}))) << "over 16,384 samples";
    EXPECT_EQ (liveEffects, 1);
    EXPECT_EQ (rack->getPublishedWord(), word);
}

// In series the sixteen latencies add up whatever their branch: 16 x 16,384 = 262,144. In parallel
// each lane holds eight effects, so the rack reports 8 x 16,384 = 131,072.
TEST_F (Rack, LatenciesAddUpToTheLimit)
{
    FxRackLayout layout;
    for (int id = 1; id <= 16; ++id)
    {
        auto& s = layout.slots[layout.count++];
        s = makeLayout ({{id, "latency16384"}}).slots[0];
        s.branch = id % 2 == 0 ? ParallelFxBranch::B : ParallelFxBranch::A;
    }
    ASSERT_TRUE (sync (layout));
    EXPECT_EQ (rack->getPublishedLatencySamples(), 262144);
    silentBlock();

    layout.parallel.enabled = true;
    ASSERT_TRUE (sync (layout));
    EXPECT_EQ (rack->getPublishedLatencySamples(), 8 * 16384) << "the longer lane";
}

// A slot has room for two instances, the current one and one fading out. Raising the generation
// asks for a new instance in the same slot, so the third has to wait until the ringer is gone.
TEST_F (Rack, ThirdInstanceOfASlotWaitsForTheTailAndCollection)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "ringer", 1}})));
    silentBlock();
    ASSERT_TRUE (sync (makeLayout ({{1, "pass", 2}})));
    silentBlock(); // the ringer starts its 240-sample fade
    EXPECT_EQ (rack->getRetiringTailCount(), 1);

    EXPECT_FALSE (sync (makeLayout ({{1, "gain20", 3}}))) << "both lanes of slot 1 are taken";
    EXPECT_EQ (liveEffects, 2);

    // With the block above these make five blocks of 64, 320 samples, enough for the 240-sample
    // fade to end.
    for (int i = 0; i < 4; ++i)
        silentBlock();
    EXPECT_EQ (rack->getRetiringTailCount(), 0);
    EXPECT_TRUE (sync (makeLayout ({{1, "gain20", 3}})));
    // The pass-through of generation 2 is released only once a block has adopted its successor;
    // the collection then leaves the gain alone.
    silentBlock();
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 1);
}

TEST_F (Rack, ASpecChangePreparesEveryEffectAgainBeforePublishing)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "pass"}})));
    silentBlock();
    auto* effect = dynamic_cast<marlume::test::PassThroughEffect*> (processorAt (0));
    ASSERT_NE (effect, nullptr);
    EXPECT_EQ (effect->prepareCalls, 1);

    // The layout stays the same, so only the new spec can cause the second prepare. The effect is
    // the same object, which keeps `effect` valid.
    rack->setProcessSpec ({96000.0, 128, 2});
    EXPECT_TRUE (sync (makeLayout ({{1, "pass"}})));
    EXPECT_EQ (effect->prepareCalls, 2);
    EXPECT_EQ (effect->preparedSpec.sampleRate, 96000.0);
}

//==============================================================================
TEST_F (Rack, BeforeAnyPublicationTheBlockPassesUnchanged)
{
    const auto out = block ([] (std::int64_t t)
                            { return 0.001f * (float)t; });
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (out.getSample (1, i), 0.001f * (float)i);
    // With nothing published there is nothing to wait for, so the two words already agree.
    EXPECT_EQ (rack->getAcknowledgedWord(), rack->getPublishedWord());
}

TEST_F (Rack, TheSerialChainRunsInOrderWithBypassAndOutputGain)
{
    // Index 1 is slot 2 and index 2 is slot 3. A count of 145 is the least that takes in value
    // 144. Slot 3 gets the same 6 dB to show that a bypassed slot ignores it; otherwise the result
    // would double once more.
    blocks[1].values[144] = 6.0f;
    blocks[1].count = 145;
    blocks[2].values[144] = 6.0f;
    blocks[2].count = 145;
    ASSERT_TRUE (sync (makeLayout ({{1, "gain20"}, {2, "gain30"}, {3, "gain50", 1, true}})));
    const auto out = block ([] (std::int64_t)
                            { return 0.25f; });
    // 0.25 x 2 x 3, slot 2's +6 dB at once (the first gain after a prepare
    // does not ramp), the bypassed slot 3 at unity.
    EXPECT_NEAR (out.getSample (0, 10), 1.5f * std::pow (10.0f, 0.3f), 1.0e-5f);
}

TEST_F (Rack, RackBypassFadesToTheInputDelayedByTheChainLatency)
{
    const auto input = [] (std::int64_t t)
    { return (float)std::sin (0.01 * (double)t); };
    ASSERT_TRUE (sync (makeLayout ({{1, "latency1000"}, {2, "gain20"}})));
    // 40 blocks of 64 are 2,560 samples, so the 1,000-sample latency is filled with real input
    // before the bypass.
    for (int i = 0; i < 40; ++i)
        block (input);

    ASSERT_TRUE (sync (makeLayout ({{1, "latency1000"}, {2, "gain20"}}, true)));
    std::vector<float> out;
    for (int i = 0; i < 6; ++i)
    {
        // Taken before the block runs, because block() moves samplesIn on. Subtracting the input
        // from 1,000 samples earlier leaves only what the wet path still adds.
        const auto start = samplesIn;
        const auto b = block (input);
        for (int k = 0; k < blockSize; ++k)
            out.push_back (b.getSample (0, k) - input (start + k - 1000));
    }

    // Wet is twice the delayed input, dry the delayed input: the difference
    // falls linearly from 1x to 0 over 240 samples (5 ms).
    const auto start = samplesIn - 6 * blockSize;
    // The first faded sample already lies one step down, at 239/240, and sample 239 reaches 0.
    for (int k = 0; k < 240; ++k)
    {
        const auto expected = (1.0f - (float)(k + 1) / 240.0f) * input (start + k - 1000);
        ASSERT_NEAR (out[(size_t)k], expected, 2.0e-5f) << k;
    }
    // From sample 245 on the tolerance is 0: the output must equal the delayed input exactly, with
    // no trace of the wet path.
    for (size_t k = 240; k < out.size(); ++k)
        ASSERT_NEAR (out[k], 0.0f, k < 245 ? 1.0e-6f : 0.0f) << k;

    auto* gain = dynamic_cast<marlume::test::PassThroughEffect*> (processorAt (1));
    const auto bypassedBefore = gain->bypassedCalls;
    block (input);
    EXPECT_EQ (gain->bypassedCalls, bypassedBefore + 1) << "a faded rack bypasses every effect";
}

TEST_F (Rack, TheDryHistoryStartsSilentForTheLengthOfTheLatency)
{
    // The rack is bypassed from its first block, so no fade mixes in and the output is the dry
    // history alone.
    ASSERT_TRUE (sync (makeLayout ({{1, "latency1000"}}, true)));
    std::vector<float> out;
    for (int i = 0; i < 20; ++i)
    {
        // The ramp starts at 1, not 0, so the first input sample, due at output 1,000, cannot be
        // mistaken for the silence before it.
        const auto b = block ([] (std::int64_t t)
                              { return 1.0f + (float)t; });
        for (int k = 0; k < blockSize; ++k)
            out.push_back (b.getSample (1, k));
    }
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ (out[(size_t)k], 0.0f) << k;
    for (size_t k = 1000; k < out.size(); ++k)
        ASSERT_EQ (out[k], 1.0f + (float)(k - 1000)) << k;
}

// The dry ring and the lanes' delay rings are not cleared when the rack is
// prepared or reset: what they held before must never sound again. The
// bypassed rack plays its dry ring, the unbypassed one its delayed lane B.
TEST_F (Rack, HistoryFromBeforeAResetOrAPrepareNeverSounds)
{
    // Loud and unlike the impulses, so a single old sample left in a ring would show.
    const auto loud = [] (std::int64_t t)
    { return t % 3 == 0 ? 8.0f : -5.0f; };
    const auto impulses = [] (std::int64_t t)
    { return t % 700 == 0 ? 1.0f : 0.0f; };

    // Counts time from 0 on each call, whatever samplesIn has reached, so two renders get
    // identical input and can be compared sample by sample.
    const auto render = [&]
    {
        std::vector<float> out;
        for (int i = 0; i < 60; ++i)
        {
            const auto start = samplesIn;
            const auto b = block ([&] (std::int64_t t)
                                  { return impulses (t - start + (std::int64_t)i * blockSize); });
            // Folds both channels into one value; the factor 3 keeps equal and opposite errors
            // from cancelling.
            for (int k = 0; k < blockSize; ++k)
                out.push_back (b.getSample (0, k) + 3.0f * b.getSample (1, k));
        }
        return out;
    };

    for (const bool rackBypass : {true, false})
    {
        // Lane A is 1,000 samples late and lane B 64, so lane B waits another 936 in its delay
        // ring. A blend of 0.5 makes both lanes heard.
        auto layout = makeLayout ({{1, "latency1000"}, {2, "latency64", 1, false, ParallelFxBranch::B}}, rackBypass, true);
        layout.parallel.blend = 0.5f;

        // With a dot this drops the whole engine, and SetUp() builds a new one; rack->reset()
        // elsewhere resets the engine in place. The reference must come from a rack that has no
        // past.
        rack.reset();
        SetUp();
        ASSERT_TRUE (sync (layout));
        const auto expected = render();
        // Guards against a comparison of silence with silence, which would pass whatever the rings
        // held.
        ASSERT_GT (*std::max_element (expected.begin(), expected.end()), 0.1f);

        for (const bool prepareAgain : {false, true})
        {
            rack.reset();
            SetUp();
            ASSERT_TRUE (sync (layout));
            for (int i = 0; i < 4200; ++i) // more than the dry ring holds
                block (loud);

            if (prepareAgain)
            {
                // The spec is the same as before, so the prepare itself is what must hide the old
                // history. The chain is then published again before playing.
                rack->setProcessSpec ({48000.0, blockSize, 2});
                ASSERT_TRUE (sync (layout));
            }
            else
            {
                // Only a request: the first block of the next render carries it out, so no old
                // sample may slip into that block.
                rack->requestReset();
            }

            const auto out = render();
            ASSERT_EQ (out.size(), expected.size());
            for (size_t k = 0; k < out.size(); ++k)
                ASSERT_EQ (out[k], expected[k]) << (rackBypass ? "bypassed, " : "parallel, ")
                                                << (prepareAgain ? "prepared again, sample " : "reset, sample ") << k;
        }
    }
}

TEST_F (Rack, ARemovedTailFadesToSilenceOverFiveMilliseconds)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "ringer"}})));
    silentBlock();
    ASSERT_TRUE (sync (makeLayout ({})));

    std::vector<float> out;
    for (int i = 0; i < 5; ++i)
    {
        const auto b = silentBlock();
        for (int k = 0; k < blockSize; ++k)
            out.push_back (b.getSample (0, k));
    }
    // The ringer gives a steady 1 here, so the output is the fade's own gain. It starts at the
    // full 1 and ends at 1/240 on sample 239, one step later than the rack bypass fade.
    for (int k = 0; k < 240; ++k)
        ASSERT_NEAR (out[(size_t)k], (240.0f - (float)k) / 240.0f, 1.0e-5f) << k;
    for (size_t k = 240; k < out.size(); ++k)
        ASSERT_EQ (out[k], 0.0f) << k;

    // The fade has ended, so nothing plays the ringer any more and the collection may delete it.
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 0);
}

TEST_F (Rack, ParallelLanesAreLatencyAlignedAndWeighted)
{
    auto layout = makeLayout ({{1, "gain20"}, {2, "latency64", 1, false, ParallelFxBranch::B}}, false, true);
    // At blend 0 only lane A sounds. Were lane B let through, its impulse would land on the same
    // sample 64 and raise the 2.
    layout.parallel.blend = 0.0f;
    ASSERT_TRUE (sync (layout));
    const auto impulse = [] (std::int64_t t)
    { return t == 0 ? 1.0f : 0.0f; };
    auto out = block (impulse, 256);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ (out.getSample (0, k), k == 64 ? 2.0f : 0.0f) << "lane A waits for lane B's 64 samples: " << k;

    struct Case
    {
        float blend, panA, panB, left, right;
    };
    // A constant 1 comes out of lane A as 2 and out of lane B as 1. Full pan silences the far side
    // and leaves the near side at unity, so the last case gives 0.5 x 2 + 0.5 x 1 = 1.5 on the
    // left and 0.5 x 2 = 1 on the right.
    for (const auto& c : {Case{1.0f, 0.0f, 0.0f, 1.0f, 1.0f}, Case{0.0f, 1.0f, 0.0f, 0.0f, 2.0f},
                          Case{0.5f, 0.0f, -1.0f, 1.0f + 0.5f, 1.0f}})
    {
        rack.reset();
        SetUp();
        layout.parallel.blend = c.blend;
        layout.parallel.panA = c.panA;
        layout.parallel.panB = c.panB;
        ASSERT_TRUE (sync (layout));
        out = block ([] (std::int64_t)
                     { return 1.0f; },
                     256);
        // Sample 200 is well past the 64 samples of latency, so both lanes have arrived.
        EXPECT_NEAR (out.getSample (0, 200), c.left, 1.0e-6f) << c.blend << " " << c.panA << " " << c.panB;
        EXPECT_NEAR (out.getSample (1, 200), c.right, 1.0e-6f) << c.blend << " " << c.panA << " " << c.panB;
    }
}

TEST_F (Rack, MidiReachesAnEffectAsLateAsItsAudio)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "recorder"}, {2, "latency100"}, {3, "recorder"}})));
    auto* early = dynamic_cast<ContextRecorder*> (processorAt (0));
    auto* late = dynamic_cast<ContextRecorder*> (processorAt (2));

    // The event enters at sample 10 and meets the second recorder 100 samples later, at 110. With
    // blocks of 64 that is offset 46 of the second block; -1 stands for a block without events.
    marlume::fx::RackMidiEventBlock midi;
    midi.count = 1;
    midi.events[0].numBytes = 3;
    midi.events[0].data = {0x90, 60, 100};
    midi.events[0].sampleOffset = 10;
    block ([] (std::int64_t)
           { return 0.0f; },
           blockSize, &midi);
    for (int i = 0; i < 3; ++i)
        silentBlock();

    ASSERT_EQ (early->contexts.size(), 4u);
    EXPECT_EQ (early->contexts[0].firstEventOffset, 10);
    EXPECT_EQ (late->contexts[0].firstEventOffset, -1);
    EXPECT_EQ (late->contexts[1].firstEventOffset, 110 - 64) << "offset 110 from the first block's start";
    EXPECT_EQ (late->contexts[2].firstEventOffset, -1);
}

TEST_F (Rack, ParallelBlocksLongerThanTheMaximumArriveInChunks)
{
    // 3 x 64 + 5 = 197 samples must reach the effect as 64, 64, 64 and 5.
    ASSERT_TRUE (sync (makeLayout ({{1, "recorder"}}, false, true)));
    auto* recorder = dynamic_cast<ContextRecorder*> (processorAt (0));

    marlume::fx::RackHostContext host;
    host.transportStarted = true;
    host.hostTimeInSamples = 1000;
    block ([] (std::int64_t)
           { return 0.0f; },
           3 * blockSize + 5, nullptr, &host);

    ASSERT_EQ (recorder->contexts.size(), 4u);
    const int lengths[] = {blockSize, blockSize, blockSize, 5};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (recorder->contexts[(size_t)i].numSamples, lengths[i]);
        // The position counts the samples the rack has played, from 0; the host's time of 1,000
        // does not enter it.
        EXPECT_EQ (recorder->contexts[(size_t)i].position, (std::int64_t)i * blockSize);
        // The start flag goes with the first chunk alone, or an effect would see the transport
        // start four times in one block.
        EXPECT_EQ (recorder->contexts[(size_t)i].transportStarted, i == 0);
    }
}

TEST_F (Rack, ALevelChangeKeepsQueuedMidiAndARoutingChangeDropsIt)
{
    auto layout = makeLayout ({{1, "latency100"}, {2, "recorder"}}, false, true);
    ASSERT_TRUE (sync (layout));
    auto* recorder = dynamic_cast<ContextRecorder*> (processorAt (1));

    marlume::fx::RackMidiEventBlock midi;
    midi.count = 1;
    midi.events[0].numBytes = 1;
    midi.events[0].data = {0xf8, 0, 0};
    // The event sits at offset 0 and is due at sample 100, so it is still queued when the layout
    // changes after this block.
    block ([] (std::int64_t)
           { return 0.0f; },
           blockSize, &midi);

    layout.parallel.levelA = 0.5f;
    ASSERT_TRUE (sync (layout));
    silentBlock();
    EXPECT_EQ (recorder->contexts.back().firstEventOffset, 100 - 64);

    block ([] (std::int64_t)
           { return 0.0f; },
           blockSize, &midi);
    // Rebuilding the layout sets the levels back, so levelA is set to 0.5 again to leave the
    // routing as the change under test. The new slot is in lane B, yet the event queued in lane A
    // is dropped too.
    layout = makeLayout ({{1, "latency100"}, {2, "recorder"}, {3, "pass", 1, false, ParallelFxBranch::B}}, false, true);
    layout.parallel.levelA = 0.5f;
    ASSERT_TRUE (sync (layout)); // lane B's routing changes
    silentBlock();
    EXPECT_EQ (recorder->contexts.back().firstEventOffset, -1);
}

TEST_F (Rack, AResetRequestEndsTheTailsAndResetsTheChain)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "ringer", 1}, {2, "pass"}})));
    silentBlock();
    auto* pass = dynamic_cast<marlume::test::PassThroughEffect*> (processorAt (1));
    ASSERT_TRUE (sync (makeLayout ({{2, "pass"}})));
    // The layout without the ringer is still waiting when the reset is requested, so one block has
    // to do both: adopt the chain without starting a tail, and reset the effect that stays.
    rack->requestReset();
    const auto out = silentBlock();
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (rack->getRetiringTailCount(), 0);
    EXPECT_EQ (pass->resetCalls, 1);
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 1);
}

//==============================================================================
// Prepare and reset while a publication waits.

TEST_F (Rack, APrepareBeforeAdoptionNeverReachesAFreedEffect)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "ringer"}})));
    silentBlock();
    ASSERT_TRUE (sync (makeLayout ({{2, "pass"}}))); // drops the ringer; no block adopts it

    // No block has adopted the second layout, so the rack last played a chain with the ringer in
    // it. The prepare must make it forget that chain before the sync frees the ringer.
    rack->setProcessSpec ({48000.0, blockSize, 2});
    EXPECT_TRUE (sync (makeLayout ({{2, "pass"}})));
    EXPECT_EQ (liveEffects, 1) << "the ringer is collected at once";
    silentBlock(); // would capture the freed ringer's tail if the rack still held it

    ASSERT_TRUE (sync (makeLayout ({{3, "gain20"}})));
    const auto out = block ([] (std::int64_t)
                            { return 0.5f; });
    // 0.5 x 2 from the first sample: nothing from the dropped effects is mixed in.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f);
}

TEST_F (Rack, AfterAResetTheFirstPublicationReleasesWhatItDrops)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "pass", 1}})));
    silentBlock();
    // Resets the engine in place; the pass-through lives on and still has to be released when the
    // next layout replaces it.
    rack->reset();
    ASSERT_TRUE (sync (makeLayout ({{1, "gain20", 2}})));
    silentBlock();
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 1) << "the dropped pass-through is freed, not leaked";

    // The slot keeps following edits.
    for (std::int64_t generation = 3; generation < 6; ++generation)
    {
        // A slot holds two instances at most, so if one were never released, a sync in this loop
        // would soon be refused.
        ASSERT_TRUE (sync (makeLayout ({{1, "gain20", generation}}))) << generation;
        silentBlock();
    }
}

TEST_F (Rack, AfterAResetAnUnchangedChainIsAdoptedBeforeTheNextPublication)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "pass", 1}})));
    silentBlock();
    rack->reset();
    // The same chain published after a reset counts as a new publication. The rack has to adopt it
    // first, or the next layout would drop an effect the audio thread never took over.
    ASSERT_TRUE (sync (makeLayout ({{1, "pass", 1}})));
    EXPECT_FALSE (sync (makeLayout ({}))) << "waits for the audio thread";
    silentBlock();
    ASSERT_TRUE (sync (makeLayout ({})));
    silentBlock();
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 0);
}

TEST_F (Rack, AStaleCopyIsNotAdoptedAfterAReset)
{
    ASSERT_TRUE (sync (makeLayout ({{1, "ringer", 1}})));
    silentBlock();
    rack->reset();

    // The engine copies the chain at the start of its block; a publication
    // dropping the ringer lands before the rack runs.
    FxRackEngine::ProcessingSnapshot stale;
    // Chain and word are copied together, as a block that began before the next publication would
    // hold them.
    stale.chain = rack->getPublishedSnapshot().chain;
    stale.word = rack->getPublishedWord();
    ASSERT_TRUE (sync (makeLayout ({})));

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    rack->processInternal (buffer, &blocks, nullptr, nullptr, &stale);
    // The old copy still names the ringer, which the newer layout has dropped. Adopting it would
    // leave the rack holding an effect that may be freed.
    EXPECT_NE (rack->getAcknowledgedWord(), rack->getPublishedWord()) << "nothing adopted, nothing acknowledged";

    // An ordinary block takes the current chain and acknowledges it, and only then can the
    // collection free the ringer.
    silentBlock();
    rack->collectRetiredProcessors();
    EXPECT_EQ (liveEffects, 0);
}

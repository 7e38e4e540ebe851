// The effect edition's block path: the rack runs on the host's input, the
// output stage after it, and the modulation sources run without voices.

#include "EffectFixture.h"

#include "dsp/RackParameterBlockWriter.h"
#include "fx/RackEffectProcessor.h"
#include "fx/registry/FxRegistry.h"
#include "modulation/AssignmentState.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <limits>
#include <random>

using marlume::fx::ParallelFxBranch;

namespace
{
// Shares its name with marlume::dsp::EffectEngine, which is why the tests spell out the full name
// when they cast to the engine class.
class EffectEngine : public marlume::test::EffectFixture
{
protected:
    /** Runs the buffer through the processor and returns the output. */
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> buffer, juce::MidiBuffer midi = {})
    {
        // The block is processed in place. Both arguments are copies, so a caller's input stays as
        // it was and can be compared with the returned output.
        processor->processBlock (buffer, midi);
        return buffer;
    }

    void addRoute (int row, int source, int target, float amount)
    {
        auto state = processor->getParameterState().state;
        auto routes = marlume::modulation::assignment_state::getOrCreateRoot (state, nullptr);
        auto entry = marlume::modulation::assignment_state::ensureRow (routes, row, nullptr);
        marlume::modulation::assignment_state::setRowProperties (entry, source, target, amount, 1, true, nullptr);
        // Publishing comes last so that the snapshot is taken from the finished row. An edit of
        // the tree without it would leave the engine on the assignments published before.
        processor->publishModulationAssignmentSnapshot();
    }
};
} // namespace

TEST_F (EffectEngine, AnEmptyRackAtDefaultsPassesTheInputBitForBit)
{
    processor->prepareToPlay (48000.0, 512);

    // Sizes 0, 1, odd, the maximum and beyond it; the last block carries
    // NaN, infinities and a denormal, which an empty rack passes unchanged.
    int start = 0;
    // The start position grows by the size of each block, giving 0, 0, 1, 38 and 550, so the input
    // is one continuous signal across uneven blocks. 777 is larger than the 512 that was prepared,
    // and such a block must still come out whole.
    for (const auto size : {0, 1, 37, 512, 777})
    {
        auto input = sines (size, start);
        start += size;
        if (size == 777)
        {
            input.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            input.setSample (1, 4, std::numeric_limits<float>::infinity());
            input.setSample (0, 5, -std::numeric_limits<float>::infinity());
            input.setSample (1, 6, std::numeric_limits<float>::denorm_min());
        }
        const auto output = run (input);
        // Compares bits because NaN is not equal to itself; a comparison by value would fail on
        // the very sample that has to pass through.
        EXPECT_TRUE (bitIdentical (output, input)) << size << " samples";
    }
}

TEST_F (EffectEngine, TheOutputStageActsAfterABypassedRack)
{
    processor->prepareToPlay (48000.0, 480);
    ASSERT_TRUE (processor->assignFxSlot (1, "stereo_delay", -1, 5, ParallelFxBranch::A).isValid());
    // The delay stays assigned while the rack is bypassed. If the bypass let it through, the
    // output would differ from the plain mid signal expected below.
    processor->setFxRackBypassed (true);
    setPlain ("stereo_width", 0.0f);
    setPlain ("master_volume", 0.5f);

    // 20 ms ramps: after 40 ms both sides carry half of (L + R) / 2.
    for (int block = 0; block < 4; ++block)
        run (sines (480, block * 480));

    // Sample 1920 follows directly on the four blocks before, so the input has no jump. At width 0
    // both channels carry the mid signal, (L + R) / 2, and the volume of 0.5 halves it again.
    const auto input = sines (480, 1920);
    const auto output = run (input);
    for (int i = 0; i < 480; ++i)
    {
        const auto expected = 0.5f * 0.5f * (input.getSample (0, i) + input.getSample (1, i));
        EXPECT_NEAR (output.getSample (0, i), expected, 1.0e-6f) << i;
        EXPECT_NEAR (output.getSample (1, i), expected, 1.0e-6f) << i;
    }
}

TEST_F (EffectEngine, MonoBassRecoversFromNonFiniteInput)
{
    processor->prepareToPlay (48000.0, 256);
    setPlain ("mono_bass", 1.0f);
    // An ordinary block comes first, so the filter already has a running state when the bad
    // samples reach it.
    run (sines (256));

    auto poisoned = sines (256, 256);
    // NaN and infinity go into different channels, so both spoil the difference of left and right.
    // The output of this block is not checked; the requirement is that the next one is finite from
    // its first sample.
    poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
    run (poisoned);

    // Finite input again: the side filter is not stuck on NaN.
    for (int block = 2; block < 6; ++block)
    {
        const auto output = run (sines (256, block * 256));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << "block " << block << " channel " << c << " sample " << i;
    }
}

TEST_F (EffectEngine, NoteOnsDriveTheNoteSourcesAndRetriggerTheLfos)
{
    processor->prepareToPlay (48000.0, 256);
    // Sources are read after one block, so the values compared below come from a running engine
    // and not from its initial state.
    run (sines (256));
    const auto counterBefore = engine().getNoteOnCount();
    const auto sourcesBefore = engine().getSourceValuesForDiagnostics();

    // Velocity 0 is a note-off: nothing moves.
    juce::MidiBuffer silent;
    silent.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)0), 10);
    run (sines (256), silent);
    EXPECT_EQ (engine().getNoteOnCount(), counterBefore);
    for (const auto source : {24, 25, 26})
        EXPECT_EQ (engine().getSourceValuesForDiagnostics()[(size_t)source], sourcesBefore[(size_t)source]) << source;

    // Velocity 1 on channel 16 counts, draws new note values and restarts
    // LFO 3 (its retrigger is on by default): it then matches a fresh LFO 3.
    juce::MidiBuffer quiet;
    // The note is at sample 0, so the restarted LFO runs for the full 256 samples, just as the LFO
    // of a new engine does in its first block. A later position would leave the two out of step.
    quiet.addEvent (juce::MidiMessage::noteOn (16, 64, (juce::uint8)1), 0);
    run (sines (256), quiet);
    EXPECT_EQ (engine().getNoteOnCount(), counterBefore + 1);
    EXPECT_EQ (processor->getEditionEngine().getNoteOnCount(), counterBefore + 1) << "the processor's view of the engine";
    EXPECT_NE (engine().getSourceValuesForDiagnostics()[24], sourcesBefore[24]);
    EXPECT_EQ (engine().getPitchTrackingForDiagnostics().latestNote, 64.0f);

    // A second processor gives the reference for a restart. LFO 3 is source 6 and must match it,
    // while LFO 1, source 4, has run for three blocks here and must differ.
    auto fresh = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    fresh->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer = sines (256);
    juce::MidiBuffer none;
    fresh->processBlock (buffer, none);
    const auto& freshSources = dynamic_cast<marlume::dsp::EffectEngine&> (fresh->getEditionEngine()).getSourceValuesForDiagnostics();
    EXPECT_FLOAT_EQ (engine().getSourceValuesForDiagnostics()[6], freshSources[6]);
    EXPECT_NE (engine().getSourceValuesForDiagnostics()[4], freshSources[4]) << "LFO 1 has no retrigger and runs on";
}

TEST_F (EffectEngine, StartingTheHostTransportRetriggersLfos)
{
    processor->prepareToPlay (48000.0, 256);
    marlume::arp::HostTransportInfo stopped;
    // Both descriptions have a play head position, so isPlaying is the one difference between them
    // and the change from stopped to playing is what triggers the restart.
    stopped.hasPlayHeadPosition = true;
    auto playing = stopped;
    playing.isPlaying = true;

    auto& edition = processor->getEditionEngine();
    const auto& parameters = processor->getParameterState();
    juce::MidiBuffer none;
    // Five blocks, 1280 samples, move the LFO away from its start. Calling the edition engine
    // directly lets the test hand in the transport itself.
    for (int block = 0; block < 5; ++block)
    {
        auto buffer = sines (256);
        edition.process (buffer, none, parameters, stopped, nullptr);
    }
    const auto runningValue = engine().getSourceValuesForDiagnostics()[6];
    auto buffer = sines (256);
    edition.process (buffer, none, parameters, playing, nullptr);
    const auto restartedValue = engine().getSourceValuesForDiagnostics()[6];

    auto fresh = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    fresh->prepareToPlay (48000.0, 256);
    auto freshBuffer = sines (256);
    // The new engine gets the playing transport in its first block, so its LFO value after 256
    // samples is what a restart must reproduce.
    fresh->getEditionEngine().process (freshBuffer, none, fresh->getParameterState(), playing, nullptr);
    const auto& freshSources = dynamic_cast<marlume::dsp::EffectEngine&> (fresh->getEditionEngine()).getSourceValuesForDiagnostics();
    EXPECT_FLOAT_EQ (restartedValue, freshSources[6]);
    // Without this check the match above would prove little, since an LFO that stood still would
    // pass it too.
    EXPECT_NE (runningValue, restartedValue);
}

TEST_F (EffectEngine, TheRackGetsAtMost512EventsAndCountsTheRest)
{
    processor->prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    const std::uint8_t sysex[]{0xf0, 0x7e, 0x01, 0xf7};
    midi.addEvent (sysex, 4, 0);
    // Positions wrap after 512, so events 512 to 599 land on samples 0 to 87. MidiBuffer sorts by
    // position, which puts them next to the early events instead of at the end.
    for (int i = 0; i < 600; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), i % 512);

    auto buffer = sines (512);
    processor->getEditionEngine().process (buffer, midi, processor->getParameterState(), {}, nullptr);
    const auto& events = engine().getRackMidiEventsForDiagnostics();
    EXPECT_EQ (events.count, 512);
    // 600 controllers less the 512 that fit leave 88. The longer message is not part of this
    // count, otherwise it would be 89.
    EXPECT_EQ (events.droppedCount, 88);
    // The 4-byte message took no serial number: the first stored event has 0.
    EXPECT_EQ (events.events[0].sequence, 0u);
    EXPECT_EQ (events.events[511].sequence, 511u);
}

TEST_F (EffectEngine, AFilterSlotNeverFollowsKeyTracking)
{
    // The filter's own processor is not in the registry yet; a rotary stands
    // in for the chain entry, with the filter's bank kind.
    processor->prepareToPlay (48000.0, 256);
    setPlain ("fx_slot_03_filter_key_track", 1.0f);
    setPlain ("fx_slot_03_filter_drive", 0.3f);

    marlume::fx::RackProcessorCreationContext context;
    context.identity = {3, 1, "0123456789abcdef0123456789abcdef"};
    // The slot index counts from 0 and the slot id from 1, so index 2 belongs to slot 3 and to the
    // fx_slot_03 parameters set above.
    context.slotIndex = 2;
    auto effect = marlume::fx::FxRegistry::getInstance().createProcessor ("rotary", context);
    ASSERT_NE (effect, nullptr);

    marlume::fx::FxChainSnapshot chain;
    chain.count = 1;
    // The chain holds a plain pointer, so the effect must stay alive until both fills below are
    // done.
    chain.entries[0].processor = effect.get();
    chain.entries[0].slotIndex = 2;
    chain.entries[0].parameterBankKind = (std::uint8_t)marlume::dsp::ParameterBankKind::multimodeFilter;

    auto cache = std::make_unique<marlume::dsp::ParameterReader::Cache>();
    const marlume::dsp::ParameterReader reader (processor->getParameterState(), *cache);
    // Value-initialised to zeros, so the filled values come from the parameters alone and not from
    // a modulation route.
    const marlume::modulation::TargetValueArray noModulation{};
    auto blocks = std::make_unique<std::array<marlume::dsp::RackParameterBlocks, 2>>();
    auto& synthBlocks = (*blocks)[0];
    auto& effectBlocks = (*blocks)[1];
    const auto& ranges = marlume::modulation::KnobRangeRegistry::getInstance();
    marlume::dsp::fillFxRackParameterStates (reader, noModulation, chain, ranges, synthBlocks);
    // The same inputs are used twice and the last argument is the one difference. Whatever differs
    // between the two results is therefore due to that option.
    marlume::dsp::fillFxRackParameterStates (reader, noModulation, chain, ranges, effectBlocks, {true});

    // Index 81 holds the key tracking value: the first fill passes on the 1 that was set, the
    // second forces it to 0. The neighbours 78, 79, 80 and 82 must be equal, which shows that the
    // option touches this entry and does not shift the others.
    EXPECT_FLOAT_EQ (synthBlocks[2].values[81], 1.0f);
    EXPECT_EQ (effectBlocks[2].values[81], 0.0f);
    EXPECT_GE (effectBlocks[2].count, 82);
    for (const auto index : {78, 79, 80, 82})
        EXPECT_EQ (effectBlocks[2].values[(size_t)index], synthBlocks[2].values[(size_t)index]) << index;
    // No chain entry uses slot index 0, so its block stays empty.
    EXPECT_EQ (effectBlocks[0].count, 0);
}

TEST_F (EffectEngine, NonFiniteInputCountsAsSilenceForTheFollower)
{
    processor->prepareToPlay (48000.0, 256);
    auto settings = processor->getPerformanceSourceSettings();
    settings.audioFollowerEnabled = true;
    ASSERT_TRUE (processor->setPerformanceSourceSettings (settings, false).wasOk());
    addRoute (0, 27, 100, 0.5f); // follower into the output volume

    juce::AudioBuffer<float> garbage (2, 256);
    // No finite sample is left in either channel: even positions are NaN and odd ones infinity. A
    // follower that took them in would report NaN or full level, so the exact 0 below shows that
    // they were replaced.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            garbage.setSample (c, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
    run (garbage);
    run (garbage);
    EXPECT_EQ (engine().getFollowerLevelForDiagnostics(), 0.0f);

    // Finite input must raise the level again, which shows that the two bad blocks left nothing
    // behind in the follower's state.
    run (sines (256));
    const auto level = engine().getFollowerLevelForDiagnostics();
    EXPECT_GT (level, 0.0f);
    EXPECT_LE (level, 1.0f);
}

TEST_F (EffectEngine, RandomisedBlocksAllocateAndLockNothing)
{
    constexpr int maximumBlock = 2048;
    processor->prepareToPlay (48000.0, maximumBlock);
    ASSERT_TRUE (processor->assignFxSlot (1, "stereo_delay", -1, 5, ParallelFxBranch::A).isValid());
    ASSERT_TRUE (processor->assignFxSlot (2, "cassette", -1, 6, ParallelFxBranch::A).isValid());
    auto settings = processor->getPerformanceSourceSettings();
    settings.audioFollowerEnabled = true;
    ASSERT_TRUE (processor->setPerformanceSourceSettings (settings, false).wasOk());
    // The routes mix different kinds of source and target so that several modulation paths run
    // while allocations and locks are counted.
    addRoute (0, 4, 48, 0.4f);    // LFO 1 into LFO 2's rate: per-sample scope
    addRoute (1, 8, 100, 0.3f);   // a macro into the output volume
    addRoute (2, 27, 107, 0.5f);  // the follower into the width
    addRoute (3, 24, 1300, 0.5f); // note random into a late slot
    setPlain ("mono_bass", 1.0f);
    processor->timerCallback();

    juce::AudioBuffer<float> buffer (2, maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    // The fixed seed makes the sequence the same in each run, so a block number in a failure
    // message can be reproduced.
    std::mt19937 random (41);
    auto& parameters = processor->getParameters();

    for (int block = 0; block < 400; ++block)
    {
        // Every 40th block has the full 2048 samples; the others have 0 to 2047, so an empty block
        // can occur.
        const auto numSamples = block % 40 == 0 ? maximumBlock : (int)(random() % (unsigned)maximumBlock);
        // A view on the first numSamples samples of the large buffer. It refers to the existing
        // channels and copies no audio.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, numSamples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                view.setSample (c, i, (float)((int)(random() % 2001) - 1000) / 1000.0f);
        if (numSamples > 0 && block % 9 == 0)
            view.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());

        midi.clear();
        // The limit is drawn anew at each pass, so there are at most five notes and short runs are
        // more frequent. The test on numSamples also keeps the modulo below from dividing by zero.
        // Velocities can be 0, so note-offs occur as well.
        for (int e = 0; e < (int)(random() % 6) && numSamples > 0; ++e)
            midi.addEvent (juce::MidiMessage::noteOn (1 + (int)(random() % 16), (int)(random() % 128), (juce::uint8) (random() % 128)),
                           (int)(random() % (unsigned)numSamples));

        // Parameter changes and the timer callback come before the counters are created, since
        // they belong to other work than the audio block and may allocate or lock.
        if (block % 7 == 0)
            parameters[(int)(random() % (unsigned)parameters.size())]->setValueNotifyingHost ((float)(random() % 1001) / 1000.0f);
        if (block % 23 == 0)
            processor->timerCallback();

        // Both counters are created right before processBlock and end with the loop pass, so the
        // test's own setup is not counted. The failure text is put together only after a count has
        // already turned out wrong.
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        processor->processBlock (view, midi);
        ASSERT_EQ (allocations.getCount(), 0u) << "block " << block << ", " << numSamples << " samples";
        ASSERT_EQ (locks.getCount(), 0u) << "block " << block << ", " << numSamples << " samples";
    }
}

TEST_F (EffectEngine, SourcesWithoutVoicesReadZeroForTheEditor)
{
    processor->prepareToPlay (48000.0, 256);
    // Enabled before the block runs, so that the block's source values are there for the display
    // calls to read.
    processor->getEditionEngine().setUiTelemetryEnabled (true);
    setPlain ("macro2", 0.75f);
    juce::MidiBuffer notes;
    // A note is played on purpose: the voice sources below must read 0 even after a note-on, not
    // just while the engine is idle.
    notes.addEvent (juce::MidiMessage::noteOn (3, 72, (juce::uint8)90), 5);
    run (sines (256), notes);

    // Valid sources are 0 to 29, so -1 and 30 are the nearest numbers outside on either side and
    // must read as 0.
    EXPECT_EQ (engine().getModulationSourceDisplayValue (-1), 0.0f);
    EXPECT_EQ (engine().getModulationSourceDisplayValue (30), 0.0f);
    for (const auto source : {0, 1, 2, 3, 16, 17, 18, 19, 20, 21})
        EXPECT_EQ (engine().getModulationSourceDisplayValue (source), 0.0f) << source;
    // The macros start at source 8, so macro2 is source 9 and shows the 0.75 set above.
    EXPECT_FLOAT_EQ (engine().getModulationSourceDisplayValue (9), 0.75f);
    EXPECT_FLOAT_EQ (engine().getModulationSourceDisplayValue (22), 0.5f);
    EXPECT_GT (engine().getModulationSourceDisplayValue (24), 0.0f); // note random, drawn by the note

    // The editor reads the same values through the processor's edition engine.
    auto& edition = processor->getEditionEngine();
    EXPECT_TRUE (edition.isUiTelemetryEnabled());
    EXPECT_FLOAT_EQ (edition.getModulationSourceDisplayValue (9), 0.75f);
    EXPECT_FLOAT_EQ (edition.getModulationSourceDisplayValue (22), 0.5f);
    EXPECT_EQ (edition.getModulationSourceDisplayValue (-1), 0.0f);
    edition.setUiTelemetryEnabled (false);
    EXPECT_FALSE (edition.isUiTelemetryEnabled());
}

TEST_F (EffectEngine, ADelayInASlotChangesTheInputAndRingsOn)
{
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor->assignFxSlot (1, "stereo_delay", -1, 5, ParallelFxBranch::A).isValid());

    // The rack publishes a new chain once the audio thread has taken the
    // previous one: a block, then the timer's synchronisation.
    run (sines (512));
    processor->timerCallback();
    // Stops here if the chain was not published. The energy checks below would otherwise fail
    // without showing that the delay had not been running.
    ASSERT_EQ (processor->getEditionEngine().getPublishedFxRackSnapshotForDiagnostics().count, 1);

    double difference = 0.0, input = 0.0, tail = 0.0;
    // 94 blocks of 512 samples are about one second. The input sounds for the first 47 and is
    // silent after that, so later output can come only from the effect.
    for (int block = 0; block < 94; ++block)
    {
        auto in = sines (512, block * 512);
        if (block >= 47)
            in.clear();
        const auto out = run (in);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                difference += std::pow ((double)out.getSample (c, i) - in.getSample (c, i), 2.0);
                input += std::pow ((double)in.getSample (c, i), 2.0);
                // Starts 13 blocks, about 139 ms, after the input has stopped, so the sum holds
                // the later repeats and not the end of the input.
                if (block >= 60)
                    tail += std::pow ((double)out.getSample (c, i), 2.0);
            }
    }
    // The limits are relative to the input energy and do not depend on its level: the output must
    // differ by more than 1%, and the tail must hold more than 0.01%.
    EXPECT_GT (difference, 0.01 * input);
    EXPECT_GT (tail, 1.0e-4 * input);
}

TEST_F (EffectEngine, SlotCardsReadFilterTelemetryAndOttMetersThroughTheProcessorWithoutWaiting)
{
    processor->prepareToPlay (48000.0, 512);
    processor->getEditionEngine().setUiTelemetryEnabled (true);
    // The returned identity is kept because its generation is needed later to ask for this
    // particular occupant of the slot.
    const auto filter = processor->assignFxSlot (2, "multimode_filter", -1, 3, ParallelFxBranch::A);
    const auto ott = processor->assignFxSlot (5, "ott", -1, 4, ParallelFxBranch::A);
    ASSERT_TRUE (filter.isValid());
    ASSERT_TRUE (ott.isValid());
    setPlain ("fx_slot_02_filter_cutoff", 1234.0f);

    // A block lets the audio thread take the previous chain, the timer
    // publishes the new one, and the next blocks run both effects.
    run (sines (512));
    processor->timerCallback();
    // Noise is used because it has energy across the spectrum, so all three bands of the meter get
    // a signal. The seed is fixed, which keeps the input the same in each run.
    std::mt19937 random (59);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (int block = 0; block < 24; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, noise (random));
        run (buffer);
    }

    // Declared outside the counted block so that the results outlive it. Inside the block there
    // are just the reads and the two count checks.
    marlume::fx::MultimodeFilterTelemetrySnapshot telemetry, otherGeneration, anyGeneration, outside;
    marlume::fx::OttMeterSnapshot meters, otherMeters, filterSlotMeters;
    {
        marlume::test::ScopedAllocationCounter allocations;
        marlume::test::ScopedLockCounter locks;
        telemetry = processor->getMultimodeFilterTelemetry (2, filter.generation);
        // A wrong generation must be refused, so that a card does not show the values of an effect
        // that has since replaced its own. Generation 0 asks for whatever is in the slot.
        otherGeneration = processor->getMultimodeFilterTelemetry (2, filter.generation + 1);
        anyGeneration = processor->getMultimodeFilterTelemetry (2, 0);
        outside = processor->getMultimodeFilterTelemetry (17, 0);
        meters = processor->getOttMeters (5, ott.generation);
        otherMeters = processor->getOttMeters (5, ott.generation + 1);
        // Slot 2 holds the filter, so a meter request must come back empty even though 0 does not
        // ask for a particular generation.
        filterSlotMeters = processor->getOttMeters (2, 0);
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (locks.getCount(), 0u);
    }

    EXPECT_TRUE (telemetry.live);
    EXPECT_EQ (telemetry.slotId, 2);
    EXPECT_EQ (telemetry.generation, filter.generation);
    EXPECT_NEAR (telemetry.cutoffHz, 1234.0f, 1.0f);
    EXPECT_EQ (telemetry.sampleRate, 48000.0f);
    EXPECT_TRUE (anyGeneration.live);
    // A refused read gives a default snapshot, not live and with slot id 0, instead of values from
    // another slot or generation.
    for (const auto& refused : { otherGeneration, outside })
    {
        EXPECT_FALSE (refused.live);
        EXPECT_EQ (refused.slotId, 0);
    }

    EXPECT_TRUE (meters.active);
    EXPECT_EQ (meters.generation, ott.generation);
    for (int band = 0; band < 3; ++band)
        EXPECT_GT (meters.values[(size_t) band * 4], -80.0f) << "band " << band << " hears the noise";
    for (const auto& refused : { otherMeters, filterSlotMeters })
    {
        EXPECT_FALSE (refused.active);
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ (refused.values[(size_t) band * 4], -160.0f);
    }
}

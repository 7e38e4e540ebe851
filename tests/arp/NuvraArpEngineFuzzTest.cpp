/*
 * Runs the arp engine through 20,000 random blocks and checks that generated notes start once and
 * end once, later than they start, with no allocation or lock on the audio path. For each block
 * the fuzzer draws a plan, then the MIDI input, and after processing it moves the simulated host
 * on. The plan has to come first, because it also sets the storm countdown that the MIDI and host
 * steps read. Notes are followed through the engine's visual event ring, which is emptied after
 * each block into a map keyed by note id.
 */
#include "arp/NuvraArpEngine.h"
#include "arp/SourcePatternGenerator.h"
#include "arp/transport/ArpTransportClock.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

namespace
{
using namespace marlume::arp;

// What one block changes, decided before the audio-thread part runs so that
// only the engine's own work is counted.
struct BlockPlan
{
    int numSamples = 512;
    bool enabled = true;
    // An empty optional leaves the engine's current setting as it is, so settings last over many
    // blocks.
    std::optional<LatchMode> latch;
    std::optional<PatternResetMode> resetMode;
    std::optional<SourcePatternSettings> pattern;
    std::optional<ResampledPlaybackSettings> playback;
    std::optional<InputLaneSelectionSettings> lanes;
    std::optional<float> velocityScale;
};

class Fuzzer
{
public:
    explicit Fuzzer (std::uint32_t seed)
        : random (seed)
    {
        host.hasPlayHeadPosition = true;
        host.hasBpm = true;
        host.hasPpqPosition = true;
        host.hasTimeSignature = true;
        host.isPlaying = true;
        host.loopStartPpq = 8.0;
        host.loopEndPpq = 24.0;
        host.hasLoopPoints = true;
    }

    // The helpers share one generator, so adding, removing or reordering a draw changes the whole
    // run after it. The distributions are also implementation-defined: the same seed can give
    // another run with another standard library.
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < p; }
    // The integer overload includes both ends, while the float one leaves out the upper end, so
    // the literals at a call decide which range is meant.
    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
    float between (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }

    BlockPlan plan (int block)
    {
        BlockPlan p;
        // Six blocks in ten have 1 to 256 samples, three have 256 to 1024 and one has 1024 to
        // 4096. None is longer than the 4096 samples the engine was prepared for.
        const auto sizeClass = between (0, 9);
        p.numSamples = sizeClass < 6 ? between (1, 256) : (sizeClass < 9 ? between (256, 1024) : between (1024, 4096));
        // The member keeps the state between blocks, so a flip, one chance in a hundred, lasts
        // until the next flip or storm.
        p.enabled = enabled = chance (0.01) ? !enabled : enabled;

        // Every few thousand blocks a storm: sixteen high lanes, every step
        // sounding, long notes, at the fastest free rate. It fills the pending
        // list and the block, so the limits are reached for sure.
        stormBlocksLeft = std::max (0, stormBlocksLeft - 1);
        // Storms begin at blocks 2000, 6000, 10000, 14000 and 18000. Only the first block of a
        // storm returns early with fixed settings. The 39 blocks after it go through the random
        // draws below, so sizes and settings can still change while the chord is held.
        if (block % 4000 == 2000)
        {
            stormBlocksLeft = 40;
            p.enabled = enabled = true;
            p.pattern = SourcePatternSettings{};
            p.pattern->rateIndex = 3;
            p.pattern->density = 100.0f;
            p.pattern->gate = 200.0f;
            p.playback = ResampledPlaybackSettings{};
            p.playback->rootKeyMode = 1;
            p.playback->manualRoot = 0;
            p.playback->resampledGate = false;
            p.playback->rateHz = 32.0f;
            p.lanes = InputLaneSelectionSettings{};
            p.lanes->maxLanes = 16;
            p.latch = LatchMode::off;
            p.numSamples = 4096;
            return p;
        }

        if (chance (0.02))
            p.latch = static_cast<LatchMode> (between (0, 3));
        if (chance (0.02))
            p.resetMode = static_cast<PatternResetMode> (between (0, 3));

        if (chance (0.03))
        {
            SourcePatternSettings s;
            s.rateIndex = between (0, 7);
            s.density = between (0.0f, 100.0f);
            s.gate = between (5.0f, 200.0f);
            s.octaveRange = between (1, 4);
            s.scatter = between (0.0f, 100.0f);
            s.patternLengthIndex = between (0, 3);
            // The signature is copied when the pattern is drawn. If the host changes its own
            // later, the pattern keeps the old one until another pattern is drawn.
            s.timeSignatureNumerator = host.timeSignatureNumerator;
            s.timeSignatureDenominator = host.timeSignatureDenominator;
            s.seed = (std::uint32_t)between (0, 16777215);
            p.pattern = s;
        }

        if (chance (0.03))
        {
            ResampledPlaybackSettings s;
            s.rootKeyMode = (std::uint8_t)between (0, 3);
            s.patternStart = (std::uint8_t)between (0, 2);
            s.manualRoot = between (0, 127);
            s.timingAmount = between (0.0f, 1.0f);
            s.resampledTiming = chance (0.7);
            s.resampledGate = chance (0.7);
            s.rateSync = chance (0.5);
            s.rateHz = between (0.25f, 32.0f);

            // Now and then rates that fill the block: every lane far above
            // the original key at the fastest free rate.
            if (chance (0.15))
            {
                s.rootKeyMode = 1;
                s.manualRoot = 0;
                s.resampledTiming = true;
                s.timingAmount = 1.0f;
                s.rateSync = false;
                s.rateHz = 32.0f;
                s.resampledGate = chance (0.5);
            }
            p.playback = s;
        }

        if (chance (0.02))
        {
            InputLaneSelectionSettings s;
            s.voicingMode = chance (0.5);
            s.duplicateHandling = (std::uint8_t)between (0, 2);
            s.lanePriority = (std::uint8_t)between (0, 5);
            s.maxLanes = between (1, 16);
            p.lanes = s;
        }

        if (chance (0.02))
            p.velocityScale = between (0.0f, 2.0f);

        return p;
    }

    void fillMidi (juce::MidiBuffer& midi, int numSamples)
    {
        midi.clear();

        // The countdown picks the input: at 40 the storm chord starts, from 39 to 2 the buffer
        // stays empty so that the chord is held, and at 1 it is released.
        if (stormBlocksLeft == 40)
        {
            for (int channel = 1; channel <= 16; ++channel)
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
            // The chord uses notes 100 to 115 on channel 4. Random input uses channels 1 to 3
            // only, so it cannot release these keys. Events at one sample keep the order they were
            // added in, so the all-notes-off messages come before the chord.
            for (int i = 0; i < 16; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (4, 100 + i, (juce::uint8)100), 0);
            held.clear();
            return;
        }

        if (stormBlocksLeft == 1)
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (4), 0);
            return;
        }

        if (stormBlocksLeft > 0)
            return;

        const auto count = chance (0.5) ? 0 : between (1, 6);

        for (int i = 0; i < count; ++i)
        {
            // Offsets are drawn without order and the buffer sorts them by time. The held map
            // follows the order of drawing instead, so a note-off can land ahead of the note-on it
            // was drawn for.
            const auto offset = between (0, numSamples - 1);
            const auto channel = between (1, 3);
            // The weights are 45 note-ons, 30 note-offs, 17 pedal moves, 4 zero-velocity note-ons
            // and 4 channel-wide offs. With nothing held, the note-off share falls through to the
            // pedal, which then has 47.
            const auto kind = between (0, 99);

            if (kind < 45)
            {
                const auto note = between (24, 108);
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8)between (1, 127)), offset);
                ++held[{channel, note}];
            }
            else if (kind < 75 && !held.empty())
            {
                auto key = held.begin();
                std::advance (key, between (0, (int)held.size() - 1));
                midi.addEvent (juce::MidiMessage::noteOff (key->first.first, key->first.second), offset);
                if (--key->second == 0)
                    held.erase (key);
            }
            else if (kind < 92)
            {
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, chance (0.5) ? 127 : 0), offset);
            }
            else if (kind < 96)
            {
                // A note-on with velocity 0 means note-off in MIDI. The held map is not changed
                // here, so the same key may get a second release later.
                midi.addEvent (juce::MidiMessage::noteOn (channel, between (0, 127), (juce::uint8)0), offset);
            }
            else
            {
                midi.addEvent (chance (0.5) ? juce::MidiMessage::allNotesOff (channel) : juce::MidiMessage::allSoundOff (channel), offset);
                for (auto it = held.begin(); it != held.end();)
                    it = it->first.first == channel ? held.erase (it) : std::next (it);
            }
        }
    }

    // The host moves on like a sequencer: tempo changes, stops and starts,
    // loops that wrap, jumps, and now and then no position or no play head.
    void moveHost (int numSamples, double beatsPerSample)
    {
        if (host.isPlaying && host.hasPpqPosition)
        {
            host.ppqPosition += numSamples * beatsPerSample;
            // The wrap keeps the overshoot: with the loop from 8 to 24, position 24.25 becomes
            // 8.25. It takes off one loop length per block, so after a jump to 50 it needs more
            // than one block to be back inside.
            if (host.isLooping && host.ppqPosition >= host.loopEndPpq)
                host.ppqPosition = host.loopStartPpq + (host.ppqPosition - host.loopEndPpq);
        }

        if (stormBlocksLeft > 0)
            return;

        // One tempo change in ten is an unusable value, either 0 or not-a-number. The others are
        // whole tempos from 20 to 400.
        if (chance (0.02))
            host.bpm = chance (0.1) ? (chance (0.5) ? 0.0 : std::numeric_limits<double>::quiet_NaN()) : (double)between (20, 400);
        if (chance (0.01))
            host.isPlaying = !host.isPlaying;
        if (chance (0.01))
            host.isLooping = !host.isLooping;
        if (chance (0.01))
            host.ppqPosition = std::max (0.0, host.ppqPosition + between (-40.0f, 40.0f));
        if (chance (0.005))
            host.hasPpqPosition = !host.hasPpqPosition;
        if (chance (0.005))
            host.hasPlayHeadPosition = !host.hasPlayHeadPosition;
        if (chance (0.005))
            host.timeSignatureNumerator = between (1, 12);
    }

    std::mt19937 random;
    HostTransportInfo host;
    // Counts presses per channel and note. An entry goes away when its count reaches 0, so the map
    // holds only keys that still have a release to come.
    std::map<std::pair<int, int>, int> held;
    bool enabled = true;
    int stormBlocksLeft = 0;
};

struct NoteRecord
{
    double onTime = 0.0;
    bool ended = false;
};

TEST (NuvraArpEngineFuzz, EveryGeneratedNoteEndsOnceAfterItStartsWithoutAllocatingOrLocking)
{
    auto engine = std::make_unique<NuvraArpEngine>();
    engine->prepare (48000.0, 4096);
    engine->setEnabled (true);
    auto& ring = engine->getVisualEvents();
    // The ring takes events only while a consumer is active. Without this call no note would reach
    // the map.
    ring.setConsumerActive (true);

    ArpTransportClock clock;
    clock.prepare (48000.0, false);

    Fuzzer fuzz (20261213u);
    juce::MidiBuffer midi;
    std::map<std::uint64_t, NoteRecord> notes;
    std::size_t allocations = 0;
    std::size_t locks = 0;
    int failures = 0;

    const auto drain = [&]
    {
        NuvraArpVisualEvents::Event event;
        while (ring.pop (event))
        {
            if (event.kind == NuvraArpVisualEvents::noteOnKind)
            {
                // A second note-on with the same id counts as a failure and also overwrites the
                // first entry, leaving the map smaller than the number of notes started.
                failures += notes.count (event.noteId) == 0 ? 0 : 1;
                notes[event.noteId] = {event.timeSeconds, false};
            }
            else if (event.kind == NuvraArpVisualEvents::noteOffKind)
            {
                const auto found = notes.find (event.noteId);
                // Times are samples divided by the sample rate, so the half-sample margin asks for
                // an end at least one sample after the start and still allows for rounding.
                const auto valid = found != notes.end() && !found->second.ended && event.timeSeconds > found->second.onTime + 0.5 / 48000.0;
                EXPECT_TRUE (valid) << "note " << event.noteId;
                failures += valid ? 0 : 1;
                if (found != notes.end())
                    found->second.ended = true;
            }
        }
    };

    constexpr int blocks = 20000;
    auto maxPending = 0;
    std::set<const juce::uint8*> storages;
    TransportSnapshot snapshot;

    for (int block = 0; block < blocks && failures == 0; ++block)
    {
        const auto plan = fuzz.plan (block);
        fuzz.fillMidi (midi, plan.numSamples);

        {
            // The counters live only in this scope. Planning, filling the buffer, the checks and
            // the map and set inserts stay outside, because they may allocate themselves.
            const marlume::test::ScopedAllocationCounter allocationCounter;
            const marlume::test::ScopedLockCounter lockCounter;

            // As the DSP engine does on the audio thread.
            snapshot = clock.update (fuzz.host, plan.numSamples);
            if (plan.latch)
                engine->setLatchMode (*plan.latch);
            if (plan.resetMode)
                engine->setPatternResetMode (*plan.resetMode);
            if (plan.pattern)
                engine->setSourcePatternSnapshot (SourcePatternGenerator::generate (*plan.pattern), false);
            if (plan.playback)
                engine->setResampledPlaybackSettings (*plan.playback);
            if (plan.lanes)
                engine->setInputLaneSelectionSettings (*plan.lanes, 5489);
            if (plan.velocityScale)
                engine->setGlobalVelocityScale (*plan.velocityScale);
            engine->setEnabled (plan.enabled);
            engine->process (midi, snapshot);

            if (block > 0)
            {
                allocations += allocationCounter.getCount();
                locks += lockCounter.getCount();
            }
        }

        // Process swaps the caller's buffer with the engine's, so two storages take turns.
        // Tracking their addresses shows a buffer that moved as it grew, which the allocation
        // counter can miss because JUCE uses realloc there. Block 0 is left out since the caller's
        // buffer starts without a reserve.
        if (block > 0)
            storages.insert (midi.data.begin());

        for (const auto event : midi)
        {
            const auto inside = event.samplePosition >= 0 && event.samplePosition < plan.numSamples;
            EXPECT_TRUE (inside) << event.samplePosition << " in a block of " << plan.numSamples;
            failures += inside ? 0 : 1;
        }

        maxPending = std::max (maxPending, engine->getPendingGeneratedNoteOffCount());
        // Emptying the ring in each block keeps it from filling. A dropped note-off would look
        // like a note that never ended, which is why the dropped count must be 0 as well.
        drain();
        // The host moves by the block just processed, at the rate the clock gave for it, so the
        // next update sees the position where this block ended.
        fuzz.moveHost (plan.numSamples, snapshot.beatsPerSample);
    }

    // Handing back ends everything.
    engine->setEnabled (false);
    engine->process (midi, clock.update (fuzz.host, 64));
    drain();

    EXPECT_EQ (engine->getPendingGeneratedNoteOffCount(), 0);
    EXPECT_EQ (ring.getDroppedCount(), 0u);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_LE (storages.size(), 2u) << "the two MIDI storages never grew again after the first block";

    auto unended = 0;
    for (const auto& [id, note] : notes)
        unended += note.ended ? 0 : 1;
    EXPECT_EQ (unended, 0);
    EXPECT_EQ (notes.size(), engine->getScheduledNoteOnCount());
    EXPECT_GT (notes.size(), 10000u) << "the fuzz played";
    EXPECT_GT (engine->getDroppedScheduledNoteOnCount(), 0u) << "and reached the limits";
    // Equality checks both sides: the pending list never went over its limit, and the storms
    // really filled it.
    EXPECT_EQ (maxPending, PatternCloneScheduler::maximumPendingNoteOffs);
}
} // namespace

/*
 * Drives the scheduler block by block over a real transport clock and checks the exact sample at
 * which notes start and end. A test sets up a Rig, adds voice lanes and calls run, which advances
 * the clock, passes lanes, pattern and snapshot to process, and records the returned messages at
 * absolute positions. Because scheduler, clock and host position carry over between runs, the
 * order of runs and edits within a test matters. Most of the expected numbers follow from 48 kHz
 * and 120 BPM, where a beat is 24,000 samples and a sixteenth 6,000.
 */
#include "arp/PatternCloneScheduler.h"
#include "arp/transport/ArpTransportClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{
using marlume::arp::ArpTransportClock;
using marlume::arp::HostTransportInfo;
using marlume::arp::PatternCloneScheduler;
using marlume::arp::PatternResetEvent;
using marlume::arp::PatternResetReason;
using marlume::arp::ResampledPlaybackSettings;
using marlume::arp::SourcePatternSnapshot;
using marlume::arp::TransportSnapshot;
using marlume::arp::VoiceLane;
using marlume::arp::VoiceLaneCollection;

// Events on every step; notes of lengthBeats.
SourcePatternSnapshot everyStep (int steps, double stepBeats, double lengthBeats)
{
    // Octave offsets alternate 0 and 12, so the pitch of a recorded note tells whether it came
    // from an even or an odd step.
    SourcePatternSnapshot pattern;
    pattern.stepBeats = stepBeats;
    pattern.stepCount = steps;
    pattern.lengthBeats = steps * stepBeats;
    pattern.eventCount = steps;
    for (int i = 0; i < steps; ++i)
    {
        pattern.events[(size_t)i].startBeat = i * stepBeats;
        pattern.events[(size_t)i].lengthBeats = lengthBeats;
        pattern.events[(size_t)i].octaveOffset = i % 2 == 0 ? 0 : 12;
    }
    return pattern;
}

// key serves as both laneKey and playOrder, so lanes need distinct keys. noteOnSample is an
// absolute position on the clock's time line, not an offset into a block.
VoiceLane lane (int note, std::uint64_t key, std::int64_t noteOnSample, int channel = 1, int velocity = 100)
{
    VoiceLane l;
    l.note = note;
    l.velocity = velocity;
    l.channel = channel;
    l.laneKey = key;
    l.playOrder = key;
    l.noteOnSamplePosition = noteOnSample;
    l.keyDown = true;
    l.active = true;
    return l;
}

// rateHz matters to the tests that turn rateSync off; the others leave it at its default.
ResampledPlaybackSettings playback (std::uint8_t patternStart, bool rateSync, float rateHz = 7.5f)
{
    ResampledPlaybackSettings s;
    s.patternStart = patternStart;
    s.rateSync = rateSync;
    s.rateHz = rateHz;
    return s;
}

struct Message
{
    std::int64_t sample;
    bool noteOn;
    int note;
    int velocity;
    std::uint64_t noteId;
};

// Runs the scheduler over a clocked transport at 48 kHz and records every
// message at its absolute sample position.
struct Rig
{
    std::unique_ptr<PatternCloneScheduler> scheduler = std::make_unique<PatternCloneScheduler>();
    ArpTransportClock clock;
    HostTransportInfo host;
    VoiceLaneCollection lanes;
    // At 120 BPM a step is 0.25 beats = 6,000 samples and a note 0.5 beats = 12,000, so
    // neighbouring notes overlap by one step.
    SourcePatternSnapshot pattern = everyStep (16, 0.25, 0.5);
    std::vector<Message> messages;
    // Snapshot of the latest block. record needs it to turn block offsets into absolute positions,
    // so run assigns it before calling process.
    TransportSnapshot last;
    // Points at the block process returned, not at a copy. The draining test relies on this: it
    // reads the message that drainPendingNoteOffs adds through the same pointer.
    const marlume::arp::ScheduledMidiBlock* lastBlock = nullptr;

    explicit Rig (const ResampledPlaybackSettings& settings)
    {
        clock.prepare (48000.0, false);
        scheduler->prepare (48000.0);
        scheduler->setResampledPlaybackSettings (settings);
        host.hasBpm = true;
        host.bpm = 120.0;
    }

    // Start of the next block, so now() + 37 means 37 samples into the block that the next run
    // begins with.
    std::int64_t now() const { return clock.getNextInternalSamplePosition(); }

    // Splits the time into blocks, the last one shorter if needed: 48,000 samples in blocks of 512
    // give 93 full blocks and one of 384. reset and force reach the first block only. The host
    // position moves on after clock.update, so the clock sees the position at the block's start.
    void run (int totalSamples, int blockSize, const PatternResetEvent& reset = {}, bool force = false)
    {
        for (int done = 0; done < totalSamples; done += blockSize)
        {
            const auto n = std::min (blockSize, totalSamples - done);
            last = clock.update (host, n);
            if (host.hasPpqPosition)
                host.ppqPosition += n * last.beatsPerSample;
            record (scheduler->process (lanes, pattern, last, done == 0 ? reset : PatternResetEvent{}, done == 0 && force));
        }
    }

    // Keeps the order within the block, which lets tests check that a note-off comes before a
    // note-on at the same sample.
    void record (const marlume::arp::ScheduledMidiBlock& block)
    {
        lastBlock = &block;
        for (const auto& m : block)
        {
            EXPECT_GE (m.sampleOffset, 0);
            EXPECT_LT (m.sampleOffset, last.numSamples);
            messages.push_back ({last.samplePosition + m.sampleOffset, m.noteOn, m.note, m.velocity, m.noteId});
        }
    }

    std::vector<std::int64_t> noteOnSamples() const
    {
        std::vector<std::int64_t> samples;
        for (const auto& m : messages)
            if (m.noteOn)
                samples.push_back (m.sample);
        return samples;
    }

    // Note length in samples by noteId, for the notes that ended.
    std::map<std::uint64_t, std::int64_t> lengths() const
    {
        // starts.at throws if a note-off arrives without an earlier note-on, so a stray note-off
        // fails the test. Notes still sounding are left out.
        std::map<std::uint64_t, std::int64_t> starts, result;
        for (const auto& m : messages)
        {
            if (m.noteOn)
                starts[m.noteId] = m.sample;
            else
                result[m.noteId] = m.sample - starts.at (m.noteId);
        }
        return result;
    }
};

std::vector<std::int64_t> differences (const std::vector<std::int64_t>& samples)
{
    std::vector<std::int64_t> d;
    for (size_t i = 1; i < samples.size(); ++i)
        d.push_back (samples[i] - samples[i - 1]);
    return d;
}

// The first run moves the clock off zero, so the key goes down at 512 + 100 = 612. The second run
// ends at 48,512; the ninth step would fall at 612 + 8 * 6,000 = 48,612, which leaves eight notes.
TEST (PatternCloneScheduler, SyncedSixteenthsAt120BpmAre6000SamplesWithGate200Of12000)
{
    Rig rig (playback (0, true));
    rig.run (512, 512);
    rig.lanes.add (lane (60, 1, rig.now() + 100));
    const auto noteOnAt = rig.now() + 100;
    rig.run (48000, 512);

    const auto ons = rig.noteOnSamples();
    ASSERT_EQ (ons.size(), 8u);
    EXPECT_EQ (ons[0], noteOnAt) << "Note On start: the first event sounds with the key";
    for (const auto d : differences (ons))
        EXPECT_EQ (d, 6000);
    for (const auto& [id, length] : rig.lengths())
        EXPECT_EQ (length, 12000) << id;

    // The first two messages are both note-ons: the second note starts after 6,000 samples, while
    // the first ends only after 12,000.
    EXPECT_EQ (rig.messages[0].note, 60);
    EXPECT_EQ (rig.messages[0].velocity, 100);
    EXPECT_EQ (rig.messages[1].note, 72) << "the second event is an octave up";
}

// The first run takes the host from beat 3.125 to 3.145, since 480 samples are 0.02 beats. From
// there beat 3.25 is 0.105 beats away, or 2,520 samples, which is the 3,000 - 480 expected below.
TEST (PatternCloneScheduler, BarSyncStartLandsOnTheHostGrid)
{
    Rig rig (playback (1, true));
    rig.host.isPlaying = true;
    rig.host.hasPlayHeadPosition = true;
    rig.host.hasPpqPosition = true;
    rig.host.ppqPosition = 3.0 + 1.0 / 8.0;
    rig.run (480, 480);

    // The key goes down 37 samples into a block that starts on beat 3.145.
    rig.lanes.add (lane (60, 1, rig.now() + 37));
    const auto blockStart = rig.now();
    const auto blockPpq = rig.host.ppqPosition;
    rig.run (24000, 480);

    const auto ons = rig.noteOnSamples();
    ASSERT_FALSE (ons.empty());
    for (const auto sample : ons)
    {
        const auto beat = blockPpq + (double)(sample - blockStart) / 24000.0;
        EXPECT_DOUBLE_EQ (beat * 4.0, std::round (beat * 4.0)) << "on a sixteenth of the host's grid";
    }
    EXPECT_EQ (ons[0] - blockStart, 3000 - 480) << "the first sixteenth after the key, at beat 3.25";
}

// At 4 Hz a step is 48,000 / 4 = 12,000 samples whatever the tempo. Steps at 0 to 48,000 give five
// notes; the next would fall at 60,000, just past the run. Blocks of 333 samples do not divide the
// step, so notes fall at varying offsets.
TEST (PatternCloneScheduler, FreeRateStepsAtTheOriginalKeyIgnoreTheTempo)
{
    for (const auto bpm : {120.0, 90.0, 173.0})
    {
        Rig rig (playback (0, false, 4.0f));
        rig.host.bpm = bpm;
        rig.lanes.add (lane (60, 1, 0));
        rig.run (60000, 333);

        const auto ons = rig.noteOnSamples();
        ASSERT_EQ (ons.size(), 5u) << bpm;
        for (const auto d : differences (ons))
            EXPECT_EQ (d, 12000) << bpm;
        for (const auto& [id, length] : rig.lengths())
            EXPECT_EQ (length, 24000) << "gate 200 %: two steps";
    }
}

// A step of 6,000 samples is divided by the playback rate. Note 72 has ratio 2 and gives 3,000; at
// warp 0.5 the rate is 4/3 and gives 4,500, halfway between 6,000 and 3,000. Warp changes the
// spacing of the steps but not the note length, which stays at 12,000 / 2 = 6,000.
TEST (PatternCloneScheduler, PitchSpeedsUpTheCloneLikeAResampledSample)
{
    struct Case
    {
        int note;
        std::int64_t step;
        std::int64_t length;
        float warp;
    };
    const Case cases[] = {
        {72, 3000, 6000, 1.0f},   // an octave up: twice as fast, half as long
        {48, 12000, 24000, 1.0f}, // an octave down: half speed
        {72, 4500, 6000, 0.5f},   // warp 0.5 at ratio 2: 4/3 of the speed; the gate still follows the full ratio
        {72, 6000, 6000, 0.0f},   // warp 0: original speed
    };

    for (const auto& c : cases)
    {
        auto settings = playback (0, true);
        settings.timingAmount = c.warp;
        Rig rig (settings);
        rig.lanes.add (lane (c.note, 1, 0));
        rig.run (48000, 256);

        SCOPED_TRACE (testing::Message() << "note " << c.note << " warp " << c.warp);
        const auto ons = rig.noteOnSamples();
        // Without this minimum the loop over differences could pass with nothing to compare.
        ASSERT_GE (ons.size(), 3u);
        for (const auto d : differences (ons))
            EXPECT_EQ (d, c.step);
        for (const auto& [id, length] : rig.lengths())
            EXPECT_EQ (length, c.length);
    }

    ResampledPlaybackSettings warp;
    warp.timingAmount = 0.5f;
    EXPECT_DOUBLE_EQ (PatternCloneScheduler::calculateEffectivePlaybackRate (2.0, warp), 4.0 / 3.0);
    // With resampledTiming off the ratio is ignored and the warp amount no longer counts.
    warp.resampledTiming = false;
    EXPECT_EQ (PatternCloneScheduler::calculateEffectivePlaybackRate (2.0, warp), 1.0);
}

// At 9,000 the next step is 1/8 beat away. That is 3,000 samples at 120 BPM but 6,000 at 60 BPM,
// so the next note falls at 15,000 and the one after it 12,000 later.
TEST (PatternCloneScheduler, TempoChangeNeitherRestartsNorJumps)
{
    Rig rig (playback (0, true));
    rig.lanes.add (lane (60, 1, 0));
    rig.run (9000, 1000); // notes at 0 and 6000; the head is 3000 samples (1/8 beat) past the last

    rig.host.bpm = 60.0;
    const auto before = rig.messages.size();
    rig.run (30000, 1000);

    std::vector<std::int64_t> ons;
    for (auto i = before; i < rig.messages.size(); ++i)
    {
        // The first note was due to end at 12,000 at the old tempo, so an earlier note-off would
        // mean the change had cut it.
        if (rig.messages[i].noteOn)
            ons.push_back (rig.messages[i].sample);
        else
            EXPECT_GE (rig.messages[i].sample, 12000) << "no note is cut short";
    }

    ASSERT_GE (ons.size(), 2u);
    EXPECT_EQ (ons[0], 9000 + 6000) << "the remaining 1/8 beat at 60 BPM";
    EXPECT_EQ (ons[1] - ons[0], 12000);
}

// A released lane is simply absent from the next collection, so its note ends at offset 0 of that
// block. Key 3 belongs to note 42, as notes count from 40 and keys from 1. The other lanes have no
// step due yet, which makes the note-off the only new message.
TEST (PatternCloneScheduler, ReleasedLanesEndAtTheBlockStartAndFreeTheirHeads)
{
    Rig rig (playback (0, true));
    for (int i = 0; i < 16; ++i)
        rig.lanes.add (lane (40 + i, (std::uint64_t)i + 1, 0));
    rig.run (512, 512);
    EXPECT_EQ (rig.scheduler->getPlaybackHeadCount(), 16);
    EXPECT_EQ (rig.scheduler->getPendingNoteOffCount(), 16);

    // Lane 3 goes in the next block (its key was released somewhere in it).
    VoiceLaneCollection fewer;
    for (const auto& l : rig.lanes)
        if (l.laneKey != 3)
            fewer.add (l);
    rig.lanes = fewer;
    const auto blockStart = rig.now();
    const auto before = rig.messages.size();
    rig.run (512, 512);

    ASSERT_EQ (rig.messages.size(), before + 1);
    EXPECT_FALSE (rig.messages.back().noteOn);
    EXPECT_EQ (rig.messages.back().note, 42);
    EXPECT_EQ (rig.messages.back().sample, blockStart);
    EXPECT_EQ (rig.scheduler->getPlaybackHeadCount(), 15);

    // A new lane takes the free head.
    rig.lanes.add (lane (90, 40, rig.now() + 10));
    rig.run (512, 512);
    EXPECT_EQ (rig.scheduler->getPlaybackHeadCount(), 16);
    EXPECT_EQ (rig.messages.back().note, 90);
}

// Each cause acts at 9,000, between steps 1 and 2. The checked block ends before step 2 would be
// due, so a note-on in it can only come from a restart. isLooping is set so that the jump back to
// beat 0 counts as a wrap.
TEST (PatternCloneScheduler, TransportEventsRestartThePatternFromItsFirstEvent)
{
    for (const auto cause : {0, 1, 2})
    {
        Rig rig (playback (0, true));
        rig.host.isPlaying = true;
        rig.host.hasPlayHeadPosition = true;
        rig.host.hasPpqPosition = true;
        rig.host.isLooping = true;
        rig.lanes.add (lane (60, 1, 0));
        rig.run (9000, 1000); // notes on steps 0 and 1; step 2 is due at 12000

        if (cause == 0)
            rig.host.ppqPosition = 0.0; // loop wrap
        else if (cause == 1)
            rig.host.ppqPosition = 40.0; // jump
        else
            rig.host.isPlaying = false; // stop and start again below

        if (cause == 2)
        {
            // The transport has to spend a block stopped before isPlaying is set again, or the
            // clock would see no change.
            rig.run (1000, 1000);
            EXPECT_EQ (rig.scheduler->getPendingNoteOffCount(), 0) << "a stop ends every note";
            EXPECT_EQ (rig.scheduler->getPlaybackHeadCount(), 0);
            rig.host.isPlaying = true;
        }

        const auto restartAt = rig.now();
        const auto before = rig.messages.size();
        rig.run (1000, 1000);

        SCOPED_TRACE (cause);
        // Note-offs for the old notes may come first in this block, so the checks look at its last
        // message.
        std::vector<Message> block (rig.messages.begin() + (std::ptrdiff_t)before, rig.messages.end());
        ASSERT_FALSE (block.empty());
        EXPECT_TRUE (block.back().noteOn);
        EXPECT_EQ (block.back().sample, restartAt) << "the first event sounds at the restart";
        EXPECT_EQ (block.back().note, 60);
    }
}

// The run up to 11,000 stops short of step 2 at 12,000, so a new note there would reveal a
// restart. Each later change of root is followed by a single block of 1,000 samples, too short for
// a second step after the restart.
TEST (PatternCloneScheduler, OnlyKeyModeStartAndRootChangesRestart)
{
    Rig rig (playback (0, true));
    rig.lanes.add (lane (60, 1, 0));
    rig.run (9000, 1000);
    const auto notesBefore = rig.noteOnSamples().size();

    auto settings = playback (0, true);
    settings.timingAmount = 0.3f;
    settings.resampledGate = false;
    settings.rateHz = 12.0f;
    rig.scheduler->setResampledPlaybackSettings (settings);
    rig.run (2000, 1000);
    EXPECT_EQ (rig.noteOnSamples().size(), notesBefore) << "no restart: nothing new before step 2";

    settings.manualRoot = 61;
    rig.scheduler->setResampledPlaybackSettings (settings);
    rig.run (1000, 1000);
    EXPECT_EQ (rig.noteOnSamples().size(), notesBefore + 1) << "a restart plays the first event at once";

    settings.rootKeyMode = 3;
    rig.scheduler->setResampledPlaybackSettings (settings);
    rig.run (1000, 1000);
    EXPECT_EQ (rig.noteOnSamples().size(), notesBefore + 2);
}

// The pattern is one beat of four steps, so 40 beats play 40 cycles, and a step that sounds on
// both lanes is counted 80 times.
TEST (PatternCloneScheduler, ProbabilityAndShortEvents)
{
    Rig rig (playback (0, true));
    rig.pattern = everyStep (4, 0.25, 0.0);
    rig.pattern.events[1].probability = 0.0f;
    rig.pattern.events[3].probability = 0.5f;
    rig.lanes.add (lane (60, 1, 0));
    rig.lanes.add (lane (60, 2, 0, 2));
    rig.run (24000 * 40, 4096);

    // Two lanes on the same note, one per channel.
    std::map<std::int64_t, int> byStep;
    std::map<std::int64_t, int> thirdStepPerCycle;
    for (const auto sample : rig.noteOnSamples())
    {
        // 6,000 samples per step and four steps per cycle: sample 30,000 is step 5 overall and so
        // step 1 of cycle 1.
        ++byStep[(sample / 6000) % 4];
        if ((sample / 6000) % 4 == 3)
            ++thirdStepPerCycle[sample / 24000];
    }
    EXPECT_EQ (byStep[0], 80);
    EXPECT_EQ (byStep[1], 0) << "probability 0 never sounds";
    EXPECT_EQ (byStep[2], 80) << "probability 1 always does";
    // Both lanes share one answer, so the count rises by two per sounding cycle. About 40 is
    // expected, and the bounds accept 9 to 31 sounding cycles out of 40.
    EXPECT_GT (byStep[3], 16);
    EXPECT_LT (byStep[3], 64);
    for (const auto& [cycle, count] : thirdStepPerCycle)
        EXPECT_EQ (count, 2) << "the same answer on every lane, cycle " << cycle;

    for (const auto& [id, length] : rig.lengths())
        EXPECT_EQ (length, 1) << "a zero-length event lasts one sample";
}

// The block starts at 3,000, so the restart falls at 3,400. A receiver that got the new note-on of
// the same pitch first would have it ended by the old note's note-off, hence the check on message
// order.
TEST (PatternCloneScheduler, RestartInsideABlockEndsOldNotesBeforeNewOnes)
{
    Rig rig (playback (0, true));
    rig.lanes.add (lane (60, 1, 0));
    rig.run (3000, 1000); // one note sounding until 12000

    PatternResetEvent reset;
    reset.valid = true;
    reset.reason = PatternResetReason::legatoStart;
    reset.sampleOffset = 400;
    const auto blockStart = rig.now();
    const auto before = rig.messages.size();
    rig.run (1000, 1000, reset);

    ASSERT_EQ (rig.messages.size(), before + 2);
    const auto& off = rig.messages[before];
    const auto& on = rig.messages[before + 1];
    EXPECT_FALSE (off.noteOn);
    EXPECT_EQ (off.sample, blockStart + 400) << "the old note ends at the restart";
    EXPECT_TRUE (on.noteOn);
    EXPECT_EQ (on.sample, blockStart + 400) << "the held key's new head starts there too, after the note-off";
    EXPECT_NE (on.noteId, off.noteId);
}

// Even at the original speed a step is 187.5 samples, so 16 lanes ask for about 350 notes per
// block, and at the pitch of key 127 for far more. The notes outlast the whole run, so pending
// note-offs pile up until new note-ons are dropped. A dropped note must leave no note-off behind.
TEST (PatternCloneScheduler, DueNoteOffsAlwaysFitAndNothingIsLost)
{
    // 16 lanes far above the key at a dense rate: more notes than a block holds.
    Rig rig (playback (0, true));
    rig.pattern = everyStep (128, 1.0 / 128.0, 100.0);
    for (int i = 0; i < 16; ++i)
        rig.lanes.add (lane (127, (std::uint64_t)i + 1, 0));
    rig.run (4096 * 6, 4096);

    EXPECT_GT (rig.scheduler->getDroppedNoteOnCount(), 0u) << "the limits were reached";
    std::map<std::uint64_t, int> ons, offs;
    for (const auto& m : rig.messages)
        ++(m.noteOn ? ons : offs)[m.noteId];

    // flush ends what is still pending. Its block does not pass through record, so its messages
    // are counted here, each as a note-off.
    const auto& flushed = rig.scheduler->flush (rig.last, 0);
    for (const auto& m : flushed)
        ++offs[m.noteId];

    EXPECT_EQ (rig.scheduler->getPendingNoteOffCount(), 0);
    EXPECT_EQ (ons.size(), rig.scheduler->getScheduledNoteOnCount());
    for (const auto& [id, count] : ons)
    {
        EXPECT_EQ (count, 1);
        EXPECT_EQ (offs[id], 1) << "every note-on has its note-off";
    }
    // Reading offs[id] above adds an entry for every started note, so the sizes differ only if a
    // note-off carries an id that never started.
    EXPECT_EQ (offs.size(), ons.size());
}

// 0.001 beats are 24 samples. The runs end at 100, 6,000 and 6,020, which leaves the second note,
// from 6,000 to 6,024, pending when draining begins.
TEST (PatternCloneScheduler, DrainingFromAnOffsetEmitsThere)
{
    Rig rig (playback (0, true));
    rig.lanes.add (lane (60, 1, 0));
    rig.pattern = everyStep (16, 0.25, 0.001); // 24-sample notes
    rig.run (100, 100);
    ASSERT_EQ (rig.messages.size(), 2u) << "the first note started and ended in the block";
    EXPECT_EQ (rig.messages[1].sample, 24);

    rig.run (5900, 5900);
    ASSERT_EQ (rig.scheduler->getPendingNoteOffCount(), 0);
    rig.run (20, 20); // the second note starts at 6000 and is pending until 6024
    ASSERT_EQ (rig.scheduler->getPendingNoteOffCount(), 1);
    // Copied before draining, because lastBlock points at the block that draining adds to.
    const auto count = rig.lastBlock->count;

    TransportSnapshot later = rig.last;
    // Moves the block start from 6,000 to 6,500. The note-off due at 6,024 is then in the past and
    // has to move to the first offset of the drained range, 10.
    later.samplePosition += 500; // the note ended 476 samples before this block
    later.numSamples = 100;
    rig.scheduler->drainPendingNoteOffs (later, 10, 50);
    EXPECT_EQ (rig.scheduler->getPendingNoteOffCount(), 0);
    ASSERT_EQ (rig.lastBlock->count, count + 1);
    EXPECT_EQ (rig.lastBlock->messages[(size_t)count].sampleOffset, 10) << "emitted at the start of the range";
}
} // namespace

namespace
{
TEST (PatternCloneScheduler, HostileInputStaysInsideTheBlock)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    auto settings = playback (2, false, nan);
    settings.timingAmount = nan;
    settings.manualRoot = 900;
    settings.rootKeyMode = 1;
    Rig rig (settings);
    EXPECT_EQ (rig.scheduler->getResampledPlaybackSettings().manualRoot, 127);
    EXPECT_EQ (rig.scheduler->getResampledPlaybackSettings().rateHz, 0.25f);
    EXPECT_EQ (rig.scheduler->getResampledPlaybackSettings().timingAmount, 0.0f);
    rig.scheduler->setGlobalVelocityScale (nan);
    EXPECT_EQ (rig.scheduler->getGlobalVelocityScale(), 1.0f);

    // A hand-made pattern with impossible fields.
    rig.pattern.eventCount = 1000;
    // A length this close to zero would take a huge number of cycles to cover one block. The
    // second run uses 4 beats.
    rig.pattern.lengthBeats = 1.0e-300;
    rig.pattern.stepBeats = -3.0;
    rig.pattern.events[0].startBeat = std::numeric_limits<double>::quiet_NaN();
    rig.pattern.events[1].velocity = nan;
    rig.pattern.events[2].lengthBeats = std::numeric_limits<double>::infinity();
    rig.pattern.events[3].probability = nan;
    rig.pattern.events[4].octaveOffset = 1000;

    rig.lanes.add (lane (300, 1, -5000, 40, 900));
    rig.run (4096, 1024);
    rig.pattern.lengthBeats = 4.0;
    rig.run (48000, 1000);

    for (const auto& m : rig.messages)
    {
        EXPECT_GE (m.note, 0);
        EXPECT_LE (m.note, 127);
        if (m.noteOn)
        {
            // MIDI reads a note-on of velocity 0 as a note-off, so the lowest velocity allowed is
            // 1.
            EXPECT_GE (m.velocity, 1);
            EXPECT_LE (m.velocity, 127);
        }
    }
    EXPECT_FALSE (rig.messages.empty());

    // A block of no samples or no tempo schedules nothing.
    TransportSnapshot empty;
    EXPECT_EQ (rig.scheduler->process (rig.lanes, rig.pattern, empty, {}, false).count, 0);
}
} // namespace

/*
 * Checks how the hold engine picks a stretch of history, copies it into one of two banks in steps,
 * publishes it and hands it out again as a snapshot. HoldFixture joins a history with a known
 * signal to a prepared engine, so a captured frame can be recomputed from its frame number. A
 * capture is requested once and then advanced by processCapture until it finishes or is abandoned,
 * while the bank held before stays active. The snapshot tests carry a bank through the state chunk
 * into a second engine, resample it and offer damaged data. The last tests cover allocations,
 * locks, read bounds and copying from another thread.
 */
#include "HoldSnapshotStress.h"
#include "MicroGrainTestSources.h"

#include "fx/MicroGrainHoldStateChunk.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace marlume::fx
{
/** Holds a bank for reading, as a message-thread copy would. */
struct HoldSampleEngineTestAccess
{
    // Does not wait: false means the bank could not be taken. Each successful lock needs its
    // unlockReading, or later captures into that bank stay refused.
    static bool lockForReading (const HoldSampleEngine& e, std::size_t bank) { return e.tryLockForReading (bank); }
    static void unlockReading (const HoldSampleEngine& e, std::size_t bank) { e.unlockReading (bank); }
};

namespace
{
using State = HoldSampleEngine::State;

// The member order matters, because Slices::add fills it by position.
struct Slice
{
    bool valid = false;
    std::uint64_t startFrame = 0, endFrame = 0, id = 0;
};

/** The finaliser's slice history as the engine reads it: oldest first,
    through size() and operator[]. */
class Slices
{
public:
    // Appends as the newest entry, so callers add in time order. There is room for 16 and the
    // index is not checked.
    void add (std::uint64_t start, std::uint64_t end, std::uint64_t id, bool valid = true)
    {
        slices[count++] = {valid, start, end, id};
    }

    std::size_t size() const { return count; }
    const Slice& operator[] (std::size_t i) const { return slices[i]; }

private:
    std::array<Slice, 16> slices{};
    std::size_t count = 0;
};

// Depends on the frame number alone, so a test can work out what a bank must contain. It repeats
// every 100000 frames: frame 420000 has the value of frame 20000.
float signal (std::uint64_t frame)
{
    return 0.4f * std::sin (0.001f * static_cast<float> (frame % 100000));
}

/** A 48 kHz effect: history, hold engine, 120 BPM (two beats = 48,000 frames). */
struct HoldFixture
{
    StereoHistoryBuffer history;
    HoldSampleEngine hold;
    // 48000 frames are the two beats at 120 BPM, and 1234 is the seed expected back in the
    // captured bank.
    HoldCaptureRequest request{48000, 24000, 1234};

    // The default is ten seconds of input; the tests for short histories pass less.
    explicit HoldFixture (std::uint64_t framesWritten = 480000)
    {
        history.prepare (48000.0);
        hold.prepare (48000.0);
        test::writeHistory (history, framesWritten, signal);
    }

    /** Runs a capture to the end the way the processor does, writing a
        block of input between calls. */
    int captureAll (const Slices& slices)
    {
        // Returns -1 for a refused request and also, below, for an abandoned capture. A finished
        // one has taken at least one call, so callers test for more than 0.
        if (!hold.requestCapture (slices, history.getWindow(), request))
            return -1;
        int calls = 0;
        bool done = false;
        // The second condition ends the loop when the engine abandons the capture, where
        // processCapture keeps returning false.
        while (!done && hold.isCapturing())
        {
            done = hold.processCapture (MicroGrainHistoryReader (history), 8192);
            // Moves the history on during the capture, so the copy has to stay with the frames
            // chosen at the request and not follow the newest ones.
            test::writeHistory (history, 512, signal);
            ++calls;
        }
        return done ? calls : -1;
    }

    void expectBankHoldsHistory (std::uint64_t start, std::uint64_t length)
    {
        // A failed ASSERT leaves only this helper, but it does so before -1 could be cast to a
        // huge bank index.
        ASSERT_GE (hold.getActiveBank(), 0);
        const auto& bank = hold.getBank (static_cast<std::size_t> (hold.getActiveBank()));
        ASSERT_EQ (bank.frameCount, length);
        EXPECT_EQ (bank.startFrame, start);
        EXPECT_EQ (bank.endFrame, start + length);
        // Compares every 997th frame exactly, 58 of them for a 57600-frame bank; the last frame is
        // checked separately below.
        for (std::uint64_t i = 0; i < length; i += 997)
            ASSERT_EQ (bank.left[i], signal (start + i)) << i;
        // The test history carries the negated signal on the right, so swapped channels would show
        // up here.
        EXPECT_EQ (bank.right[length - 1], -signal (start + length - 1));
        EXPECT_TRUE (hold.verifyBankIntegrity (static_cast<std::uint64_t> (hold.getActiveBank())));
    }
};
} // namespace

TEST (HoldSampleEngine, PrepareSizesAndDurations)
{
    // Capacity is 4 s, the minimum 0.1 s and the fallback 0.5 s: at 48 kHz 192000, 4800 and 24000
    // frames. A rate of 22050 or infinity is treated as 44100.
    const struct
    {
        double rate;
        std::uint64_t capacity, minimum, fallback;
    } cases[] = {
        {44100.0, 176400, 4410, 22050},
        {48000.0, 192000, 4800, 24000},
        {192000.0, 768000, 19200, 96000},
        {22050.0, 176400, 4410, 22050},
        {std::numeric_limits<double>::infinity(), 176400, 4410, 22050},
    };
    for (const auto& c : cases)
    {
        HoldSampleEngine e;
        e.prepare (c.rate);
        EXPECT_EQ (e.getCapacityFrames(), c.capacity) << c.rate;
        EXPECT_EQ (e.getMinCaptureFrames(), c.minimum);
        EXPECT_EQ (e.getFallbackFrames(), c.fallback);
        // -1 stands for no bank, as 0 is a real index.
        EXPECT_EQ (e.getActiveBank(), -1);
        EXPECT_EQ (e.getPublishedBank(), -1);
        EXPECT_EQ (e.getState(), State::empty);
    }

    // Expected fades: none for 3 frames, a quarter of the length for 100, 2 ms (96 frames) for
    // 1000, 8 percent for 5000 and 25 ms (1200 frames) for a whole second.
    const struct
    {
        std::uint64_t frames;
        std::uint32_t fade;
    } fades[] = {{3, 0}, {100, 25}, {1000, 96}, {5000, 400}, {48000, 1200}};
    for (const auto& f : fades)
        EXPECT_EQ (HoldSampleEngine::edgeFadeFramesFor (f.frames, 48000.0), f.fade) << f.frames;

    // FNV-1a from the engine's own start value over 00 00 00 3F, 00 00 80 BE.
    EXPECT_EQ (HoldSampleEngine::hashFrame (HoldSampleEngine::contentHashStart, 0.5f, -0.25f), 0x4BF7B09E8A09F3E0ull);
}

TEST (HoldSampleEngine, ChoosesASliceThenTwoBeatsThenHalfASecond)
{
    {
        HoldFixture f;
        Slices slices;
        slices.add (400000, 410000, 3);
        slices.add (420000, 477600, 4); // 1.2 s, the newest
        ASSERT_GT (f.captureAll (slices), 0);
        // The kinds seen in these tests are 0 for a slice, 1 for two beats, 2 for the half second
        // and 3 for nothing.
        EXPECT_EQ (f.hold.getBank (0).sourceKind, 0);
        EXPECT_EQ (f.hold.getBank (0).sliceId, 4u);
        EXPECT_EQ (f.hold.getBank (0).seed, 1234u);
        f.expectBankHoldsHistory (420000, 57600);
        EXPECT_EQ (f.hold.getState(), State::holding);
        EXPECT_EQ (f.hold.getActiveBank(), 0);
        EXPECT_EQ (f.hold.getPublishedBank(), 0);
    }
    {
        // Only 50 ms slices: the last two beats.
        HoldFixture f;
        Slices slices;
        // Both slices are 2400 frames long, half the 4800-frame minimum at 48 kHz, so neither can
        // be used.
        slices.add (470000, 472400, 1);
        slices.add (475000, 477400, 2);
        ASSERT_GT (f.captureAll (slices), 0);
        EXPECT_EQ (f.hold.getBank (0).sourceKind, 1);
        // A capture that does not come from a slice carries id 0.
        EXPECT_EQ (f.hold.getBank (0).sliceId, 0u);
        // The two beats end at frame 480000, the newest when the capture was requested, although
        // captureAll writes more input afterwards.
        f.expectBankHoldsHistory (480000 - 48000, 48000);
    }
    {
        // The newest slice is invalid, the next has left the history: the oldest qualifies.
        HoldFixture f;
        Slices slices;
        slices.add (200000, 260000, 7);
        slices.add (10000, 20000, 8);
        slices.add (470000, 479000, 9, false);
        ASSERT_GT (f.captureAll (slices), 0);
        // Slice 9 would be long enough with its 9000 frames, so only the valid flag rules it out.
        EXPECT_EQ (f.hold.getBank (0).sliceId, 7u);
    }
    {
        // A slice longer than 4 s: its last 4 s.
        HoldFixture f;
        Slices slices;
        // 300000 frames are 6.25 s; the bank keeps 258000 to 450000 and drops the beginning.
        slices.add (150000, 450000, 5);
        ASSERT_GT (f.captureAll (slices), 0);
        f.expectBankHoldsHistory (450000 - 192000, 192000);
    }
    {
        // Two beats do not fit yet (0.8 s written): half a second does.
        HoldFixture f (38400);
        // 38400 frames are fewer than the 48000 of two beats but more than the 24000 of the
        // fallback, which gives 14400 to 38400.
        ASSERT_GT (f.captureAll (Slices{}), 0);
        EXPECT_EQ (f.hold.getBank (0).sourceKind, 2);
        f.expectBankHoldsHistory (38400 - 24000, 24000);
    }
    {
        // 0.4 s after a reset nothing fits: refused and counted.
        HoldFixture f (19200);
        // 19200 written frames are below even the 24000-frame fallback.
        EXPECT_EQ (f.captureAll (Slices{}), -1);
        EXPECT_EQ (f.hold.getFailedCaptures(), 1u);
        EXPECT_EQ (f.hold.getState(), State::empty);
        EXPECT_EQ (f.hold.getActiveBank(), -1);
    }
}

TEST (HoldSampleEngine, CapturesAlternateBanksAndNeverWriteOneAReaderHolds)
{
    HoldFixture f;
    Slices slices;
    slices.add (420000, 430000, 1);
    ASSERT_GT (f.captureAll (slices), 0);
    ASSERT_EQ (f.hold.getActiveBank(), 0);
    // Kept to show later that filling bank 1 did not touch bank 0.
    const auto firstHash = f.hold.getBank (0).contentHash;

    // A new capture fills bank 1 while bank 0 keeps playing.
    slices.add (470000, 480000, 2);
    ASSERT_TRUE (f.hold.requestCapture (slices, f.history.getWindow(), f.request));
    // The target is the bank that is not active. It becomes active only when the last
    // processCapture call returns true.
    EXPECT_EQ (f.hold.getCaptureBank(), 1);
    EXPECT_EQ (f.hold.getActiveBank(), 0);
    EXPECT_TRUE (f.hold.getBank (0).ready);
    // No input is written in this loop, so the source cannot drop out of the history before the
    // copy is done.
    while (!f.hold.processCapture (MicroGrainHistoryReader (f.history), 8192))
    {
    }
    EXPECT_EQ (f.hold.getActiveBank(), 1);
    // Serials run across both banks, so the second capture has number 2 although it is the first
    // in this bank.
    EXPECT_EQ (f.hold.getBank (1).captureSerial, 2u);
    EXPECT_EQ (f.hold.getBank (0).contentHash, firstHash);

    // A reader copying bank 0 (the one a capture would take) refuses the capture.
    ASSERT_TRUE (HoldSampleEngineTestAccess::lockForReading (f.hold, 0));
    const auto bank0 = f.hold.getBank (0).contentHash;
    // Bank 1 is active and bank 0 is locked, so there is no bank to write to. The request fails at
    // once and is counted instead of waiting for the reader.
    EXPECT_FALSE (f.hold.requestCapture (slices, f.history.getWindow(), f.request));
    EXPECT_EQ (f.hold.getFailedCaptures(), 1u);
    EXPECT_FALSE (f.hold.isCapturing());
    EXPECT_EQ (f.hold.getBank (0).contentHash, bank0);
    EXPECT_TRUE (f.hold.getBank (0).ready);

    // Reset with the reader still there: unpublished, inactive, but not written.
    f.hold.reset();
    EXPECT_EQ (f.hold.getPublishedBank(), -1);
    EXPECT_EQ (f.hold.getActiveBank(), -1);
    EXPECT_TRUE (f.hold.getBank (0).ready) << "a bank a reader holds is left alone";
    EXPECT_FALSE (f.hold.getBank (1).ready);
    HoldSampleEngineTestAccess::unlockReading (f.hold, 0);
    HoldAudioSnapshot snapshot;
    // Bank 0 still has its ready flag after the unlock, but a snapshot needs a published bank and
    // the reset left none.
    EXPECT_FALSE (f.hold.createSnapshot (snapshot));
}

TEST (HoldSampleEngine, AbandonsACaptureWhoseSourceLeftTheHistory)
{
    HoldFixture f;
    Slices slices;
    slices.add (420000, 430000, 1);
    // Gives the engine a finished hold in bank 0, which must survive the failed capture below.
    ASSERT_GT (f.captureAll (slices), 0);

    Slices old;
    old.add (100000, 196000, 2); // 2 s that are about to be overwritten
    ASSERT_TRUE (f.hold.requestCapture (old, f.history.getWindow(), f.request));
    // False here only means unfinished. The later false, after the source was overwritten, means
    // abandoned, and isCapturing tells the two apart.
    EXPECT_FALSE (f.hold.processCapture (MicroGrainHistoryReader (f.history), 8192));
    test::writeHistory (f.history, 100000, signal); // frame 100,000 + 8,192 is gone now
    EXPECT_FALSE (f.hold.processCapture (MicroGrainHistoryReader (f.history), 8192));
    EXPECT_FALSE (f.hold.isCapturing());
    EXPECT_EQ (f.hold.getFailedCaptures(), 1u);
    // The state goes back to holding, not to empty, because the earlier bank is still active.
    EXPECT_EQ (f.hold.getState(), State::holding);
    EXPECT_EQ (f.hold.getActiveBank(), 0);
    EXPECT_TRUE (f.hold.verifyBankIntegrity (0));
    EXPECT_FALSE (f.hold.processCapture (MicroGrainHistoryReader{}, 8192)) << "nothing runs";
}

TEST (HoldSampleEngine, NonFiniteInputIsHeldAsSilence)
{
    // Starts with an empty history, so that the capture finds nothing but the frames written next.
    HoldFixture f (0);
    test::writeHistory (f.history, 60000, [] (std::uint64_t frame)
                        { return frame % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (frame % 3 == 1 ? std::numeric_limits<float>::infinity() : 0.5f); });
    // Without slices the last two beats are taken, 48000 of the 60000 frames, which contain the
    // three-frame pattern many times over.
    ASSERT_GT (f.captureAll (Slices{}), 0);
    const auto& bank = f.hold.getBank (0);
    for (std::uint32_t i = 0; i < bank.frameCount; ++i)
        ASSERT_TRUE (std::isfinite (bank.left[i]) && std::isfinite (bank.right[i]));
    // The 0.5 samples pass through unchanged, and the infinities have not reached the peak.
    EXPECT_EQ (bank.peak, 0.5f);
    EXPECT_TRUE (f.hold.verifyBankIntegrity (0));
}

TEST (HoldSampleEngine, SnapshotRoundTripThroughTheChunkIsBitExact)
{
    HoldFixture f;
    Slices slices;
    slices.add (420000, 477600, 9);
    ASSERT_GT (f.captureAll (slices), 0);

    HoldAudioSnapshot out;
    // Copies the published bank together with its metadata; the checks below pick out the rate,
    // the length and the slice id.
    ASSERT_TRUE (f.hold.createSnapshot (out));
    EXPECT_EQ (out.sampleRate, 48000.0);
    EXPECT_EQ (out.frameCount, 57600u);
    EXPECT_EQ (out.sliceId, 9u);

    const FxSlotIdentity identity{3, 5, "0123456789abcdef0123456789abcdef"};
    juce::MemoryBlock chunk;
    ASSERT_TRUE (MicroGrainHoldStateChunk::serialise (identity, out, chunk));
    FxSlotIdentity readIdentity;
    HoldAudioSnapshot in;
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (chunk, readIdentity, in));

    HoldSampleEngine restored;
    restored.prepare (48000.0);
    ASSERT_TRUE (restored.restoreSnapshot (in));
    const auto& bank = restored.getBank (static_cast<std::size_t> (restored.getActiveBank()));
    const auto& original = f.hold.getBank (0);
    ASSERT_EQ (bank.frameCount, original.frameCount);
    // Compares bytes rather than floats, because 0.0 and -0.0 are equal as values but differ in
    // their bits.
    EXPECT_EQ (0, std::memcmp (bank.left.data(), original.left.data(), original.frameCount * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (bank.right.data(), original.right.data(), original.frameCount * sizeof (float)));
    EXPECT_EQ (bank.contentHash, original.contentHash);
    EXPECT_EQ (bank.sliceId, 9u);
    // The captured bank began at history frame 420000. That number means nothing in another
    // engine, so a restored bank starts at 0.
    EXPECT_EQ (bank.startFrame, 0u);
    EXPECT_EQ (bank.edgeFadeFrames, original.edgeFadeFrames);
    EXPECT_EQ (bank.rms, original.rms);
    // The counter takes over the saved serial instead of starting again from its own count.
    EXPECT_EQ (restored.getCaptureCounter(), original.captureSerial);
    EXPECT_EQ (restored.getPublishedBank(), restored.getActiveBank());
    EXPECT_EQ (restored.getState(), State::holding);
}

TEST (HoldSampleEngine, RestoreResamplesToTheEngineRate)
{
    // 48 kHz audio at 96 kHz: twice the frames, linearly interpolated, verified.
    const auto ramp = [] (std::uint64_t i)
    { return 0.001f * static_cast<float> (i); };
    HoldSampleEngine e;
    e.prepare (96000.0);
    ASSERT_TRUE (e.restoreSnapshot (test::makeSnapshot (48000.0, 1000, ramp)));
    const auto& bank = e.getBank (static_cast<std::size_t> (e.getActiveBank()));
    ASSERT_EQ (bank.frameCount, 2000u);
    EXPECT_EQ (bank.left[0], 0.0f);
    // First and last frames map onto each other, so the end of the hold is kept exactly.
    EXPECT_EQ (bank.left[1999], ramp (999));
    // Output frame i reads source position i * 999 / 1999. Frame 1000 falls at about 499.75,
    // between two source frames, and gives about 0.49975 on the ramp.
    EXPECT_NEAR (bank.left[1000], 0.001f * 1000.0f * 999.0f / 1999.0f, 1e-6f);
    EXPECT_TRUE (e.verifyBankIntegrity (static_cast<std::uint64_t> (e.getActiveBank())));

    // Longer than 4 s at the engine's rate: cut to the capacity.
    HoldSampleEngine small;
    small.prepare (48000.0);
    // 768000 frames at 44.1 kHz last about 17.4 s and would need some 835900 frames at 48 kHz.
    ASSERT_TRUE (small.restoreSnapshot (test::makeSnapshot (44100.0, 768000, ramp)));
    EXPECT_EQ (small.getBank (static_cast<std::size_t> (small.getActiveBank())).frameCount, 192000u);

    // A non-finite sample is held as 0, an unknown source kind as "nothing";
    // absurd counters are carried, not trusted: the bank still verifies.
    auto damaged = test::makeSnapshot (48000.0, 100, ramp);
    damaged.left[50] = std::numeric_limits<float>::quiet_NaN();
    damaged.sourceKind = 200;
    damaged.edgeFadeFrames = 4000000000u;
    damaged.captureSerial = std::numeric_limits<std::uint64_t>::max();
    damaged.peak = std::numeric_limits<float>::infinity();
    ASSERT_TRUE (small.restoreSnapshot (damaged));
    const auto& restored = small.getBank (static_cast<std::size_t> (small.getActiveBank()));
    EXPECT_EQ (restored.left[50], 0.0f);
    EXPECT_EQ (restored.sourceKind, 3);
    // Worked out anew from the 100 frames, which gives 25; the four billion in the snapshot is
    // ignored.
    EXPECT_EQ (restored.edgeFadeFrames, HoldSampleEngine::edgeFadeFramesFor (100, 48000.0));
    // The peak also comes from the samples: frame 99 of the ramp is 0.099, not the infinity that
    // was stored.
    EXPECT_EQ (restored.peak, ramp (99));

    // Refused whole: nothing changes.
    const auto before = small.getActiveBank();
    auto wrongLength = test::makeSnapshot (48000.0, 100, ramp);
    // Claims one frame more than the 100 the snapshot was made with.
    wrongLength.frameCount = 101;
    // The other refusals are a rate of 22050, a rate of 200000 and an empty snapshot. The active
    // bank must be the same and still verify after each of them.
    for (const auto& bad : {test::makeSnapshot (22050.0, 100, ramp), test::makeSnapshot (200000.0, 100, ramp), wrongLength, HoldAudioSnapshot{}})
    {
        EXPECT_FALSE (small.restoreSnapshot (bad));
        EXPECT_EQ (small.getActiveBank(), before);
        EXPECT_TRUE (small.verifyBankIntegrity (static_cast<std::uint64_t> (before)));
    }
    HoldSampleEngine unprepared;
    EXPECT_FALSE (unprepared.restoreSnapshot (test::makeSnapshot (48000.0, 100, ramp)));
}

TEST (HoldSampleEngine, ReleasedHoldKeepsPlayingAndIsStillSaved)
{
    HoldFixture f;
    HoldAudioSnapshot snapshot;
    EXPECT_FALSE (f.hold.createSnapshot (snapshot)) << "nothing held";
    EXPECT_FALSE (snapshot.isValid());

    ASSERT_GT (f.captureAll (Slices{}), 0);
    ASSERT_TRUE (f.hold.createSnapshot (snapshot));
    // A copy is needed because the next createSnapshot writes into the same object.
    const auto held = snapshot;

    f.hold.release();
    EXPECT_EQ (f.hold.getState(), State::releasing);
    EXPECT_EQ (f.hold.getActiveBank(), 0) << "voices playing it carry on";
    EXPECT_EQ (f.hold.getPublishedBank(), 0);
    EXPECT_TRUE (f.hold.getBank (0).ready);
    ASSERT_TRUE (f.hold.createSnapshot (snapshot)) << "a save keeps what was held";
    EXPECT_EQ (snapshot.contentHash, held.contentHash);
    EXPECT_EQ (snapshot.left, held.left);
    EXPECT_EQ (snapshot.right, held.right);

    // A capture cancelled before anything was held leaves the engine empty.
    HoldFixture g;
    ASSERT_TRUE (g.hold.requestCapture (Slices{}, g.history.getWindow(), g.request));
    // A budget of 100 frames is far too small for the 48000-frame capture, so it is still running
    // when release() is called.
    g.hold.processCapture (MicroGrainHistoryReader (g.history), 100);
    g.hold.release();
    // With no active bank there is nothing to fade or keep, so the state is empty and not
    // releasing.
    EXPECT_EQ (g.hold.getState(), State::empty);
    EXPECT_FALSE (g.hold.isCapturing());
    // ... and the bank it was writing is free again.
    ASSERT_TRUE (g.hold.requestCapture (Slices{}, g.history.getWindow(), g.request));
}

TEST (HoldSampleEngine, AudioThreadWorkAllocatesAndLocksNothing)
{
    HoldFixture f;
    // The snapshot is built before the counters start, since its sample storage allocates.
    const auto snapshot = test::makeSnapshot (44100.0, 30000, test::sine (220.0, 44100.0));
    Slices slices;
    slices.add (420000, 470000, 1);
    const MicroGrainHistoryReader reader (f.history);
    std::array<float, 4> l{}, r{};

    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int round = 0; round < 3; ++round)
    {
        f.hold.requestCapture (slices, f.history.getWindow(), f.request);
        // Loops on isCapturing, so it also ends if a request was refused or a capture abandoned.
        while (f.hold.isCapturing())
            f.hold.processCapture (reader, 8192);
        f.hold.readStoredStereoFramesPrevalidated<4> (static_cast<std::uint64_t> (f.hold.getActiveBank()), {10, 11, 12, 13}, l, r);
        f.hold.release();
        // The snapshot is at 44.1 kHz and the engine at 48 kHz, so the counted work includes
        // resampling.
        f.hold.restoreSnapshot (snapshot);
        // Leaves the engine without a hold, so each round begins in the same state.
        f.hold.reset();
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

TEST (HoldSampleEngine, PrevalidatedReadsCheckTheCapacityOnly)
{
    HoldSampleEngine e;
    e.prepare (44100.0);
    // A hold of 10 frames in a bank with room for 176400.
    ASSERT_TRUE (e.restoreSnapshot (test::makeSnapshot (44100.0, 10, [] (std::uint64_t i)
                                                        { return static_cast<float> (i); })));
    const auto bank = static_cast<std::uint64_t> (e.getActiveBank());
    const auto capacity = e.getCapacityFrames();
    std::array<float, 4> l{}, r{};
    ASSERT_TRUE (e.readStoredStereoFramesPrevalidated<4> (bank, {6, 7, 8, 9}, l, r));
    EXPECT_EQ (l[3], 9.0f);
    EXPECT_EQ (r[3], -9.0f);
    // These frames lie far beyond the 10 held ones and are still accepted, so callers have to keep
    // their indices within the hold themselves.
    EXPECT_TRUE (e.readStoredStereoFramesPrevalidated<4> (bank, {capacity - 4, capacity - 3, capacity - 2, capacity - 1}, l, r));
    // One index equal to the capacity refuses the whole group, and the outputs read 0 afterwards.
    EXPECT_FALSE (e.readStoredStereoFramesPrevalidated<4> (bank, {capacity - 3, capacity - 2, capacity - 1, capacity}, l, r));
    EXPECT_EQ (l[0], 0.0f);
    EXPECT_TRUE (e.readStoredStereoFramesPrevalidated<4> (bank, {8, 9, 9, 9}, l, r));
    EXPECT_EQ (l[1], 9.0f);
    // The bad index is in third place, so checking only the first or last one would miss it.
    EXPECT_FALSE (e.readStoredStereoFramesPrevalidated<4> (bank, {8, 9, capacity, 9}, l, r));
    // Banks are numbered 0 and 1, so 2 is out of range.
    EXPECT_FALSE (e.readStoredStereoFramesPrevalidated<4> (2, {0, 1, 2, 3}, l, r));
}

/** Whole copies only while the audio thread captures, releases, restores
    and resets (the same run goes under ThreadSanitizer). */
TEST (HoldSampleEngine, SnapshotsAgainstCapturesReleasesAndResets)
{
    // Runs until 30 captures are complete and at least one copy was whole, or gives up after a
    // minute.
    const auto result = test::runHoldSnapshotStress (30);
    EXPECT_EQ (result.tornCopies, 0);
    // Without a whole copy, a torn count of 0 would prove nothing.
    EXPECT_GT (result.wholeCopies, 0);
    // Exact, because no further capture is requested once the number is reached.
    EXPECT_EQ (result.completedCaptures, 30);
}
} // namespace marlume::fx

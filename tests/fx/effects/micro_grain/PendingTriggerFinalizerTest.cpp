/*
 * Writes a stereo history frame by frame, hands the finaliser each trigger as it falls due, and
 * checks the slices that result: where they start and end, why they closed, what was measured over
 * them and how long they stay listed. The rig keeps history and finaliser in step, so both always
 * see the same written count. Expected values come from hand-worked frame counts, from a plain sum
 * over the source signal, or from a second rig that measures without waiting. Slice ends are
 * exclusive: one ending at 14,410 has 14,409 as its last frame. A few tests skip the rig and pass
 * windows made from bare counts.
 */
#include "fx/effects/micro_grain/PendingTriggerFinalizer.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace
{
using namespace marlume::fx;

constexpr double pi = 3.14159265358979323846;

/** The history and the finaliser, driven the way the processor drives them:
    write a frame, submit the triggers due at it, then advance. */
class Rig
{
public:
    using Frame = std::function<std::pair<float, float> (std::uint64_t)>;

    // Without a frame source both channels hold a constant 0.1, enough for tests that look only at
    // bounds and ids. History and finaliser must be prepared at the same rate, or the history's
    // capacity and the slice timings would be counted in different units.
    explicit Rig (double rate = 44100.0, Frame frameSource = {})
        : source (frameSource ? std::move (frameSource) : [] (std::uint64_t)
                      { return std::pair{0.1f, 0.1f}; })
    {
        history.prepare (rate);
        finalizer.prepare (rate);
    }

    /** Writes frames until `frames` are written. Each trigger is submitted
        when its due frame has just been written; the gate is open or closed
        throughout and may report closing at one frame. */
    void runTo (std::uint64_t frames, bool gateOpen = false, std::optional<std::uint64_t> gateClosesAt = {})
    {
        // The limit is a total, not an increment: a second call carries on from the frame where
        // the last one stopped, and may use another gate state. A trigger whose due frame is
        // already written is never submitted.
        while (history.getWrittenFrames() < frames)
        {
            // Taken before the write, so it is the index of the frame about to be written.
            // Afterwards the written count is frame + 1, which is what advance and finishedAt
            // receive.
            const auto frame = history.getWrittenFrames();
            const auto [l, r] = source (frame);
            history.write (l, r);
            const MicroGrainHistoryReader reader (history);
            // Triggers due at the same frame go in by insertion order, which decides which one
            // opens the slice and which one merges. A true result means that the submission
            // finished a slice.
            for (const auto& t : triggers)
                if (t.dueSample == frame && finalizer.submitTrigger (t, history.getWindow(), reader))
                    finishedAt.push_back (frame + 1);
            // The gate state is set before advance so that it already applies to this frame. An
            // empty gateClosesAt compares unequal to every frame number, so no closing is reported
            // then.
            finalizer.setActivityActive (gateOpen);
            if (finalizer.advance (frame + 1, gateClosesAt == frame, history.getWindow(), reader))
                finishedAt.push_back (frame + 1);
        }
    }

    // Only queues the trigger; runTo submits it later. Salience is set to half the strength, so a
    // test can tell from a slice which trigger its values came from.
    void addTrigger (std::uint64_t onset, std::uint64_t due, HybridTriggerSource kind = HybridTriggerSource::audio,
                     float strength = 0.5f, std::int32_t note = -1, std::int32_t channel = 0)
    {
        HybridTriggerEvent e;
        e.source = kind;
        e.onsetSample = onset;
        e.dueSample = due;
        e.strength = strength;
        e.salience = strength * 0.5f;
        e.note = note;
        e.channel = channel;
        triggers.push_back (e);
    }

    const RecentSliceHistory& slices() const { return finalizer.getSliceHistory(); }

    StereoHistoryBuffer history;
    PendingTriggerFinalizer finalizer;
    std::vector<HybridTriggerEvent> triggers;
    // Written-frame counts at which a slice was finished, one entry for each true result from
    // submitTrigger or advance. Tests use it to check when a slice appeared, apart from where it
    // ends.
    std::vector<std::uint64_t> finishedAt;

private:
    Frame source;
};

// The first slice is checked for each way of closing. The minimum counts from the onset, not from
// the pre-roll start: a gate closing at 10,220 is only 220 frames in, so the end moves out to
// 10,000 + 1,323 = 11,323. Likewise a second onset 882 frames later is merged, while one 4,410
// frames later closes the slice.
TEST (PendingTriggerFinalizer, SlicesEndAtTheNextTriggerTheActivityReleaseOrTheLongestLength)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> triggers; // onset, due
        bool gateOpen;
        std::optional<std::uint64_t> gateClosesAt;
        SliceFinalizationReason reason;
        // Exclusive end frame. A gate closing reported at frame 14,410 therefore gives 14,411,
        // since that frame still belongs to the slice, whereas a next onset at 14,410 gives 14,410
        // and belongs to the following slice.
        std::uint64_t end;
        std::int32_t merged;
    };
    // 44.1 kHz: pre-roll 441, minimum 1,323, longest 26,460 (gate closed) or 66,150 (open).
    const Case cases[]{
        {"100 ms apart: the second onset closes the first", {{10000, 10000}, {14410, 14410}}, false, {}, SliceFinalizationReason::nextTrigger, 14410, 1},
        {"a late-confirmed onset reads back into the history", {{10000, 10700}, {14410, 15100}}, false, {}, SliceFinalizationReason::nextTrigger, 14410, 1},
        {"20 ms apart: merged", {{10000, 10000}, {10882, 10882}}, false, {}, SliceFinalizationReason::maximumLength, 10000 + 26460, 2},
        {"an earlier onset arriving later merges", {{10000, 10000}, {9000, 12000}}, false, {}, SliceFinalizationReason::maximumLength, 10000 + 26460, 2},
        {"alone, gate closed: 0.6 s", {{10000, 10000}}, false, {}, SliceFinalizationReason::maximumLength, 10000 + 26460, 1},
        {"alone, gate open: 1.5 s", {{10000, 10000}}, true, {}, SliceFinalizationReason::maximumLength, 10000 + 66150, 1},
        {"gate closing 5 ms after the onset: onset + 30 ms", {{10000, 10000}}, true, 10220, SliceFinalizationReason::activityRelease, 10000 + 1323, 1},
        {"gate closing 100 ms after the onset: there", {{10000, 10000}}, true, 14410, SliceFinalizationReason::activityRelease, 14411, 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        for (const auto& [onset, due] : c.triggers)
            rig.addTrigger (onset, due);
        // Long enough for the longest case, which ends at 76,150. In the cases with two separate
        // onsets the second slice also runs out by then, so at least one slice is required below
        // and only the first is examined.
        rig.runTo (90000, c.gateOpen, c.gateClosesAt);

        ASSERT_GE (rig.slices().size(), 1u);
        const auto& slice = rig.slices()[0];
        EXPECT_TRUE (slice.valid);
        EXPECT_EQ (slice.id, 1u);
        EXPECT_EQ (slice.reason, c.reason);
        EXPECT_EQ (slice.onsetFrame, 10000u);
        EXPECT_EQ (slice.startFrame, 10000u - 441u);
        EXPECT_EQ (slice.preRollFrames, 441);
        EXPECT_EQ (slice.endFrame, c.end);
        // 9,559 is the start frame, 10,000 - 441, so an end of 14,410 gives a length of 4,851 with
        // the pre-roll included.
        EXPECT_EQ (slice.lengthFrames, (std::int32_t) (c.end - 9559));
        EXPECT_EQ (slice.mergedTriggerCount, c.merged);
        ASSERT_FALSE (rig.finishedAt.empty());
        // A slice cannot finish before its last frame is written, nor later than needed: either at
        // its end or just after the last trigger's due frame. For the late-confirmed case the end
        // is 14,410 but the trigger arrives at 15,100, so the slice finishes at count 15,101.
        EXPECT_GE (rig.finishedAt[0], c.end);
        EXPECT_LE (rig.finishedAt[0], std::max (c.end, c.triggers.back().second + 1));
    }
}

// The onsets lie 300 frames apart, under the 1,323-frame minimum, so both fall into one slice. At
// strength 0.3 the audio trigger's values stay; at 0.7 the note brings its source, note, channel,
// strength and salience. The onset stays at 10,000 either way, so a takeover does not move the
// slice.
TEST (PendingTriggerFinalizer, AStrongerMergedNoteTakesTheSliceOver)
{
    for (const float noteStrength : {0.3f, 0.7f})
    {
        Rig rig;
        rig.addTrigger (10000, 10600, HybridTriggerSource::audio, 0.5f);
        rig.addTrigger (10300, 10600, HybridTriggerSource::midi, noteStrength, 64, 3);
        rig.runTo (40000);
        ASSERT_EQ (rig.slices().size(), 1u);
        const auto& slice = rig.slices()[0];
        const bool takenOver = noteStrength >= 0.5f;
        EXPECT_EQ (slice.source, takenOver ? HybridTriggerSource::midi : HybridTriggerSource::audio);
        EXPECT_EQ (slice.note, takenOver ? 64 : -1);
        EXPECT_EQ (slice.channel, takenOver ? 3 : 0);
        EXPECT_FLOAT_EQ (slice.strength, std::max (noteStrength, 0.5f));
        EXPECT_FLOAT_EQ (slice.salience, 0.5f * std::max (noteStrength, 0.5f));
        EXPECT_EQ (slice.onsetFrame, 10000u);
        EXPECT_EQ (slice.mergedTriggerCount, 2);
    }
}

// Each signal has measures that can be worked out by hand over the 4,851 frames from 9,559 to
// 14,410. Rms averages the squares of both channels, brightness is the root of the summed squared
// mono steps over four times the summed mono squares, and balance runs from -1 (left only) to 1
// (right only).
TEST (PendingTriggerFinalizer, MeasuresPeakLevelBrightnessAndBalanceOfTheSlice)
{
    struct Case
    {
        const char* name;
        Rig::Frame frame;
        float peak, rms, brightness, balance;
    };
    // Phase step of 100 Hz, whose period is 441 frames, so the slice holds exactly 11 periods. The
    // left channel's mean square is 0.125, halved by the silent right channel to 0.0625, hence an
    // rms of 0.25.
    const double w = 2.0 * pi * 100.0 / 44100.0;
    // In the broken-input case NaN counts as zero and limits apply to the finished measures, not
    // to the samples. The left channel alternates 3 and 0, so the rms is sqrt (0.5 * 4.5) = 1.5
    // and is held at 1; limiting the samples first would give 0.5. Brightness stays at sqrt (0.5)
    // because the mono steps of 1.5 are not limited.
    const Case cases[]{
        // Starts at a zero crossing on the slice's first frame, 9,559.
        {"100 Hz on the left", [w] (std::uint64_t f)
         { return std::pair{(float)(0.5 * std::sin (w * ((double)f - 9559.0))), 0.0f}; },
         0.5f, 0.25f, (float)std::sin (w / 2.0), -1.0f},
        {"alternating samples", [] (std::uint64_t f)
         { const float v = (f % 2) ? 0.3f : -0.3f; return std::pair{ v, v }; },
         0.3f, 0.3f, 1.0f, 0.0f},
        {"right twice the left", [] (std::uint64_t f)
         { const float v = 0.2f * (float) ((f % 3) + 1) / 3.0f; return std::pair{ v, 2.0f * v }; },
         // mono runs 0.1, 0.2, 0.3: steps 0.1, 0.1, -0.2
         0.4f, (float)std::sqrt (0.5 * 5.0 * 0.04 * (1.0 + 4.0 + 9.0) / 27.0), (float)std::sqrt (0.06 / (4.0 * 0.14)), 0.6f},
        {"silence", [] (std::uint64_t)
         { return std::pair{0.0f, 0.0f}; },
         0.0f, 0.0f, 0.0f, 0.0f},
        {"overloaded and broken input", [] (std::uint64_t f)
         { return std::pair{(f % 2) ? std::numeric_limits<float>::quiet_NaN() : 3.0f, 0.0f}; },
         1.0f, 1.0f, (float)std::sqrt (0.5), -1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (44100.0, c.frame);
        rig.addTrigger (10000, 10000);
        rig.addTrigger (14410, 14410);
        // Stops once frame 14,410 is written: the second trigger has just closed the first slice
        // and its own slice is still open, so exactly one is listed.
        rig.runTo (14411);
        ASSERT_EQ (rig.slices().size(), 1u);
        const auto& slice = rig.slices()[0];
        EXPECT_NEAR (slice.peak, c.peak, 1.0e-3f);
        EXPECT_NEAR (slice.rms, c.rms, 0.005f);
        // The tolerance is mostly relative because the 100 Hz case expects only about 0.007, which
        // a fixed margin like that of the rms would nearly swallow. The small constant leaves room
        // where zero is expected.
        EXPECT_NEAR (slice.brightness, c.brightness, 0.02f * c.brightness + 1.0e-4f);
        EXPECT_NEAR (slice.balance, c.balance, 1.0e-4f);
    }
}

TEST (PendingTriggerFinalizer, MeasuresEveryFrameOfTheSliceOnceInOrderAcrossTheHistoryWrap)
{
    // The measures summed frame by frame from the slice's start, exactly:
    // frames read out of place, twice or not at all (around the history's
    // wrap at 352,800 frames too) change them. Each slice is submitted late,
    // so its first frames are read as one run, the rest a frame per sample.
    const auto source = [] (std::uint64_t f)
    {
        const double t = (double)f;
        const float l = (float)(0.4 * std::sin (0.013 * t) + 0.3 * std::sin (0.71 * t + 0.2));
        // A NaN every 977 frames checks that a bad sample counts as zero in the sums while its
        // frame still counts in the rms divisor.
        const float r = (f % 977) == 0 ? std::numeric_limits<float>::quiet_NaN() : (float)(0.5 * std::sin (0.029 * t + 1.0));
        return std::pair{l, r};
    };
    struct Case
    {
        const char* name;
        std::uint64_t onset, due, nextOnset;
    };
    // The wrap falls in a different part each time. In the second case the slice starts at 351,959
    // and is submitted at 353,300, so the run read then spans 352,800. In the third it is
    // submitted at 351,200, before the wrap, and the later single frames cross it.
    const Case cases[]{
        {"before the wrap", 20000, 21500, 23000},
        {"the run read at submission crosses the wrap", 352400, 353300, 354000},
        {"the frames read sample by sample cross the wrap", 351000, 351200, 354000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (44100.0, source);
        rig.addTrigger (c.onset, c.due);
        rig.addTrigger (c.nextOnset, c.nextOnset);
        rig.runTo (c.nextOnset + 1);
        ASSERT_EQ (rig.slices().size(), 1u);
        const auto& slice = rig.slices()[0];
        ASSERT_EQ (slice.startFrame, c.onset - 441);
        ASSERT_EQ (slice.endFrame, c.nextOnset);

        double peak = 0.0, squares = 0.0, leftSquares = 0.0, rightSquares = 0.0, slopes = 0.0, monoSquares = 0.0;
        // Starts at zero, so the first frame's step is its full mono value. It is rounded to float
        // between frames while the sums stay in double; as the results are compared for equality,
        // changing a type or the order of the additions here can break the match.
        float previousMono = 0.0f;
        for (auto f = slice.startFrame; f < slice.endFrame; ++f)
        {
            const auto [left, right] = source (f);
            const double l = std::isfinite (left) ? left : 0.0, r = std::isfinite (right) ? right : 0.0;
            const double mono = 0.5 * (l + r);
            slopes += (mono - previousMono) * (mono - previousMono);
            previousMono = (float)mono;
            peak = std::max ({peak, std::abs (l), std::abs (r)});
            squares += 0.5 * (l * l + r * r);
            leftSquares += l * l;
            rightSquares += r * r;
            monoSquares += mono * mono;
        }
        EXPECT_EQ (slice.peak, (float)peak);
        EXPECT_EQ (slice.rms, (float)std::sqrt (squares / (double)(slice.endFrame - slice.startFrame)));
        // The factor 4 makes samples alternating between v and -v come out at 1, since each step
        // of 2v squares to 4v². The floor avoids dividing by zero on silence.
        EXPECT_EQ (slice.brightness, (float)std::min (std::sqrt (slopes / std::max (4.0 * monoSquares, 1.0e-12)), 1.0));
        EXPECT_EQ (slice.balance, (float)((rightSquares - leftSquares) / (leftSquares + rightSquares)));
    }
}

// Onsets 2,000 frames apart exceed the minimum, so none of the 18 merge and each closes the one
// before it.
TEST (PendingTriggerFinalizer, KeepsTheSixteenNewestSlicesWhileTheirAudioIsHeld)
{
    Rig rig;
    for (std::uint64_t k = 0; k < 18; ++k)
        rig.addTrigger (5000 + 2000 * k, 5000 + 2000 * k);
    // Frame 39,000 brings the last trigger, which closes the 17th slice. With room for 16, the
    // first has been pushed out, so the ids run from 2 to 17 and index i holds id i + 2.
    rig.runTo (5000 + 2000 * 17 + 1);
    ASSERT_EQ (rig.slices().size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (rig.slices()[i].id, i + 2);
        EXPECT_EQ (rig.slices()[i].startFrame, 5000 + 2000 * (i + 1) - 441);
        EXPECT_EQ (rig.slices()[i].endFrame, 5000 + 2000 * (i + 2));
    }
    // An index past the end gives a slice marked invalid, so a caller may check valid instead of
    // the size.
    EXPECT_FALSE (rig.slices()[16].valid);

    // The last trigger closes at its longest length, pushing out slice 2; the
    // oldest then starts at 8,559 and leaves when the eight-second history
    // (352,800 frames) no longer holds that frame.
    rig.runTo (352800 + 8559);
    EXPECT_EQ (rig.slices().size(), 16u);
    EXPECT_EQ (rig.slices()[0].id, 3u);
    EXPECT_EQ (rig.slices()[15].id, 18u);
    EXPECT_EQ (rig.slices()[15].reason, SliceFinalizationReason::maximumLength);
    rig.runTo (352800 + 8559 + 1);
    EXPECT_EQ (rig.slices().size(), 15u);
    EXPECT_EQ (rig.slices()[0].id, 4u);
    EXPECT_FALSE (rig.slices()[15].valid);
}

TEST (PendingTriggerFinalizer, StartsAtTheOldestHeldFrameAndAbandonsATriggerItCannotRead)
{
    // Pre-roll cannot reach before frame 0.
    Rig early;
    early.addTrigger (200, 200);
    early.addTrigger (5000, 5000);
    early.runTo (5001);
    ASSERT_EQ (early.slices().size(), 1u);
    EXPECT_EQ (early.slices()[0].startFrame, 0u);
    EXPECT_EQ (early.slices()[0].preRollFrames, 200);

    // Without a readable history the trigger is dropped, not kept open.
    StereoHistoryBuffer unprepared;
    PendingTriggerFinalizer finalizer;
    finalizer.prepare (44100.0);
    HybridTriggerEvent e;
    e.onsetSample = 0;
    // The window claims that frame 0 is held, so the onset passes any check on counts and only the
    // read from the unprepared history can fail.
    const auto window = HistoryAvailabilityWindow::fromCounts (2000, 352800);
    EXPECT_FALSE (finalizer.submitTrigger (e, window, MicroGrainHistoryReader (unprepared)));
    EXPECT_FALSE (finalizer.hasPendingTrigger());
    // Even a reported gate closing finishes nothing, as no trigger is pending.
    EXPECT_FALSE (finalizer.advance (2000, true, window, MicroGrainHistoryReader()));
    EXPECT_TRUE (finalizer.getSliceHistory().isEmpty());
}

TEST (PendingTriggerFinalizer, FramesMeasuredARunAtATimeGiveTheSlicesOfFrameByFrame)
{
    // A finaliser that lets the open slice's frames wait against one that
    // measures each frame in the advance reaching it, bit for bit: triggers
    // submitted late (the next onset lies behind the frames measured so
    // far, which the slice still takes in), merged ones, activity releases
    // and both longest lengths, on a signal with non-finite samples, across
    // the history's wrap at 352,800 frames.
    const auto source = [] (std::uint64_t f)
    {
        const double t = (double)f;
        const float l = (f % 1231) == 0 ? std::numeric_limits<float>::infinity() : (float)(0.5 * std::sin (0.017 * t) * std::sin (0.0003 * t));
        const float r = (float)(0.3 * std::sin (0.41 * t + 0.5) + 0.2 * std::sin (0.0011 * t));
        return std::pair{l, r};
    };
    Rig waiting (44100.0, source), frameByFrame (44100.0, source);
    frameByFrame.finalizer.setFramesWaitForTesting (false);
    for (auto* rig : {&waiting, &frameByFrame})
    {
        // k is used before it is raised, so the steps run 1,900, 3,600, 5,300, 7,000, 8,700 and
        // repeat. All exceed the minimum, so merging comes from late arrival: k = 15 has its onset
        // at 409,500 but is due at 411,450, after k = 16 with onset 411,400 is due at 411,401.
        for (std::uint64_t onset = 330000, k = 0; onset < 420000; onset += 1900 + (k % 5) * 1700, ++k)
            rig->addTrigger (onset, onset + (k % 4) * 650 + (k % 3), HybridTriggerSource::audio, 0.2f + 0.1f * (float)(k % 7));
        rig->addTrigger (421000, 421000 + 40); // closes the slice that ran to its longest length
    }

    // Gate open, closing, open and closing again, closed: both longest lengths and releases.
    const std::tuple<std::uint64_t, bool, std::optional<std::uint64_t>> segments[]{
        {345000, false, {}}, {352000, true, 349500}, {356000, true, {}}, {371000, false, 360123}, {420000, false, {}}, {460000, false, {}}};
    // Both rigs are compared after each segment, not just at the end, because the list holds only
    // 16 slices and drops old ones.
    for (const auto& [end, gateOpen, closesAt] : segments)
    {
        waiting.runTo (end, gateOpen, closesAt);
        frameByFrame.runTo (end, gateOpen, closesAt);
        SCOPED_TRACE (::testing::Message() << "through frame " << end);
        // Waiting may delay the measuring but not the finish: each slice must appear at the same
        // written count in both rigs.
        ASSERT_EQ (waiting.finishedAt, frameByFrame.finishedAt);
        ASSERT_EQ (waiting.slices().size(), frameByFrame.slices().size());
        for (std::size_t i = 0; i < waiting.slices().size(); ++i)
        {
            const auto& a = waiting.slices()[i];
            const auto& b = frameByFrame.slices()[i];
            EXPECT_EQ (a.id, b.id) << i;
            EXPECT_EQ (a.reason, b.reason) << i;
            EXPECT_EQ (std::pair (a.startFrame, a.endFrame), std::pair (b.startFrame, b.endFrame)) << i;
            EXPECT_EQ (a.mergedTriggerCount, b.mergedTriggerCount) << i;
            EXPECT_EQ (a.peak, b.peak) << i;
            EXPECT_EQ (a.rms, b.rms) << i;
            EXPECT_EQ (a.brightness, b.brightness) << i;
            EXPECT_EQ (a.balance, b.balance) << i;
        }
    }
    // Two empty lists would also agree, so this makes sure that enough slices were really closed.
    EXPECT_GT (waiting.finishedAt.size(), 15u);
}

TEST (PendingTriggerFinalizer, WaitingFramesMeasuredBeforeTheHistoryMovesOnWithoutIt)
{
    // The history moves on without advance (blocks that run no triggers)
    // until the oldest frame held passes the frames that waited, but not
    // the frame measuring one at a time reached. Measured first, they let
    // the open slice close at its longest length as frame by frame closes
    // it (refused, its audio gone, but taking its id), so the next slice
    // has the same id.
    const auto source = [] (std::uint64_t f) { return std::pair{(float)std::sin (0.01 * (double)f), 0.25f}; };
    Rig waiting (44100.0, source), frameByFrame (44100.0, source);
    frameByFrame.finalizer.setFramesWaitForTesting (false);
    for (auto* rig : {&waiting, &frameByFrame})
    {
        rig->addTrigger (1000, 1000);
        rig->runTo (5000, true);
        // Must come before the writes below, while the waiting frames are still held. It is called
        // on both rigs so that they go through the same steps.
        rig->finalizer.measureWaitingFrames (rig->history.getWindow(), MicroGrainHistoryReader (rig->history));
        // Leaves 357,792 frames written, so the oldest held is 4,992. Frames before that are gone,
        // but frame 5,000, the next one to measure, is still readable.
        for (std::uint64_t f = 0; f < rig->history.getCapacityFrames() - 8; ++f)
            rig->history.write (0.5f, -0.5f);
        const auto now = rig->history.getWrittenFrames();
        // The slice opened at 1,000 passed its longest end, 67,150, during the writes, so it
        // closes before this trigger arrives. Its start is no longer held, so it is not listed,
        // and this trigger's slice is the only one, with id 2.
        rig->addTrigger (now + 2000, now + 2000);
        rig->addTrigger (now + 6000, now + 6000);
        rig->runTo (now + 6001, true);
    }
    ASSERT_EQ (frameByFrame.slices().size(), 1u);
    EXPECT_EQ (frameByFrame.slices()[0].id, 2u);
    ASSERT_EQ (waiting.slices().size(), 1u);
    EXPECT_EQ (waiting.slices()[0].id, frameByFrame.slices()[0].id);
}

// Pre-roll, minimum and both longest lengths are 10 ms, 30 ms, 0.6 s and 1.5 s of the rate. At
// 8,000 Hz the 44.1 kHz counts are expected instead of scaled ones, so the pre-roll is 441 frames
// and not 80.
TEST (PendingTriggerFinalizer, TimingsFollowTheRate)
{
    const std::tuple<double, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> rates[]{
        {44100.0, 441, 1323, 26460, 66150},
        {48000.0, 480, 1440, 28800, 72000},
        {192000.0, 1920, 5760, 115200, 288000},
        {8000.0, 441, 1323, 26460, 66150},
    };
    for (const auto& [rate, preRoll, minimum, closed, open] : rates)
    {
        PendingTriggerFinalizer finalizer;
        finalizer.prepare (rate);
        EXPECT_EQ (finalizer.getPreRollFrames(), preRoll);
        EXPECT_EQ (finalizer.getMinimumSliceFrames(), minimum);
        EXPECT_EQ (finalizer.getMaximumSliceFrames (false), closed);
        EXPECT_EQ (finalizer.getMaximumSliceFrames (true), open);
    }
}

TEST (RecentSliceHistory, RefusesSlicesOutsideTheWindowAndSanitisesMeasures)
{
    const auto window = HistoryAvailabilityWindow::fromCounts (500000, 352800); // frames 147,200 .. 500,000
    // Sets only what push needs to accept a slice. The length is left alone, so the length checked
    // at the end has to come from push.
    auto slice = [] (std::uint64_t start, std::uint64_t end)
    {
        RecentSlice s;
        s.valid = true;
        s.startFrame = start;
        s.endFrame = end;
        return s;
    };
    RecentSliceHistory history;
    RecentSlice invalid = slice (200000, 201000);
    invalid.valid = false;
    // One refusal per rule: not marked valid, empty, starting one frame before the oldest held,
    // ending one frame past the last written, and any slice against an empty window.
    EXPECT_FALSE (history.push (invalid, window));
    EXPECT_FALSE (history.push (slice (200000, 200000), window));
    EXPECT_FALSE (history.push (slice (147199, 150000), window));
    EXPECT_FALSE (history.push (slice (499000, 500001), window));
    EXPECT_FALSE (history.push (slice (200000, 201000), HistoryAvailabilityWindow{}));
    // A window large enough that only the length can be at fault: 2,147,483,648 frames do not fit
    // the 32-bit lengthFrames, one fewer does.
    const auto huge = HistoryAvailabilityWindow::fromCounts (3000000000ull, 3000000000ull);
    EXPECT_FALSE (history.push (slice (0, 2147483648ull), huge));
    EXPECT_TRUE (history.push (slice (0, 2147483647ull), huge));
    EXPECT_TRUE (history.isEmpty() == false);
    history.clear();

    // Covers the window exactly, so both limits are shown to be inclusive of their edge. Finite
    // measures outside their range go to the nearest limit, while NaN and infinity become 0; an
    // infinite salience is not taken as 1. The strength of 0.25 is in range and must pass
    // unchanged.
    auto wild = slice (147200, 500000);
    wild.peak = std::numeric_limits<float>::quiet_NaN();
    wild.rms = 7.0f;
    wild.brightness = -1.0f;
    wild.balance = -3.0f;
    wild.salience = std::numeric_limits<float>::infinity();
    wild.strength = 0.25f;
    ASSERT_TRUE (history.push (wild, window));
    const auto& kept = history.newest();
    EXPECT_EQ (kept.lengthFrames, 352800);
    EXPECT_EQ (kept.peak, 0.0f);
    EXPECT_EQ (kept.rms, 1.0f);
    EXPECT_EQ (kept.brightness, 0.0f);
    EXPECT_EQ (kept.balance, -1.0f);
    EXPECT_EQ (kept.salience, 0.0f);
    EXPECT_EQ (kept.strength, 0.25f);
}
} // namespace

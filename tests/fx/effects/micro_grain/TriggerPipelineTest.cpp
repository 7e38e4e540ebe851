// The trigger side run end to end in the processor's per-sample order:
// history write, transient detector, spectral confirmer, arbitration, due
// triggers into the finaliser, activity detector, finaliser advance.

#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"
#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/HybridTriggerAnalyzer.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/PendingTriggerFinalizer.h"
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"
#include "tests/fx/effects/micro_grain/OnsetSignals.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
using namespace marlume::fx;
using marlume::test::onset::Signal;

// Feeds signals with known hit positions through the trigger stages and checks the slices that
// come out. Two clocks meet here: triggers wait in the queue at timeline positions, while slices
// are kept in history frames, and the loop converts one to the other when a trigger falls due.
// Blocks must be fed in order, since the timeline, the history and the detectors carry on from one
// block to the next. The tests pass source 2 for audio onsets, 1 for notes alone and 0 for both
// together.
class TriggerPipeline
{
public:
    TriggerPipeline (double rate, std::uint8_t source, std::uint64_t timelineStart)
        : sampleRate (rate)
        , timeline (timelineStart)
    {
        history.prepare (rate);
        transient.setSensitivity (0.5f);
        transient.prepare (rate);
        activity.prepare (rate);
        confirmer.setSensitivity (0.5f);
        confirmer.prepare (rate);
        analyzer.prepare (rate);
        analyzer.setTriggerSource (source);
        finalizer.prepare (rate);
    }

    /** One block; notes are block offsets of note-ons. Returns the slices finished. */
    int processBlock (const float* samples, int length, const std::vector<int>& notes)
    {
        RackBlockContext context;
        context.host.numSamples = length;
        context.host.rackSamplePosition = (std::int64_t)timeline;
        // A MIDI note-on for note 60 at velocity 100, which the hybrid test looks for again in the
        // slices. The sequence number keeps rising across blocks, so two notes on one sample still
        // differ.
        for (const int offset : notes)
            context.events[context.eventCount++] = {{0x90, 60, 100}, 0, 0.0, ++sequence, offset, offset, 3, 0};
        analyzer.beginBlock (context, timeline);

        const MicroGrainHistoryReader reader (history);
        const bool analysisEnabled = analyzer.getTriggerSource() != 1;
        int finished = 0;
        for (int i = 0; i < length; ++i)
        {
            const float x = samples[i];
            history.write (x, x);
            const std::uint64_t now = timeline + (std::uint64_t)i;
            // Index of the frame just written, so the history write has to come first; before any
            // write the count would be 0 and this would wrap.
            const std::uint64_t frame = history.getWrittenFrames() - 1;
            if (analysisEnabled)
            {
                const auto t = transient.processStereo (x, x, now);
                // Runs on every sample, fired or not, so the confirmer sees the whole signal and
                // not just the detector's hits.
                analyzer.submitAudioConfirmation (confirmer.processStereo (x, x, t.fired, t.sampleIndex, t.strength, t.level));
            }
            auto& queue = analyzer.getQueue();
            while (!queue.isEmpty() && queue.front().dueSample <= now)
            {
                // Copied before the pop, because the fields are rewritten below and the front
                // entry is gone by then.
                auto e = queue.front();
                queue.popFront();
                // The age of the onset is the same on both clocks, so it carries the onset over.
                // With a timeline started at 5000000, an onset at 5022050 handled at 5022100 has
                // age 50; the frame is then 22100 and the onset becomes frame 22050. Both
                // subtractions stop at 0 instead of wrapping.
                const std::uint64_t age = now >= e.onsetSample ? now - e.onsetSample : 0;
                e.onsetSample = frame >= age ? frame - age : 0;
                e.dueSample = frame;
                finished += finalizer.submitTrigger (e, history.getWindow(), reader) ? 1 : 0;
            }
            // Takes the history frame, not the timeline position, because its index goes on to the
            // finaliser, which works in frames.
            const auto a = activity.processStereo (x, x, frame);
            finalizer.setActivityActive (a.active);
            finished += finalizer.advance (a.sampleIndex + 1, a.becameInactive, history.getWindow(), reader) ? 1 : 0;
        }
        // Moved on only after the loop, which counts each sample from the block's start.
        timeline += (std::uint64_t)length;
        return finished;
    }

    /** Runs a whole signal in blocks of 512, with note-ons at the given samples. */
    int run (const Signal& signal, const std::vector<std::size_t>& noteSamples = {})
    {
        int finished = 0;
        for (std::size_t start = 0; start < signal.samples.size(); start += 512)
        {
            // The last block may be short: 198450 samples make 387 full blocks and one of 306.
            const int length = (int)std::min<std::size_t> (512, signal.samples.size() - start);
            std::vector<int> notes;
            // The range is half open, so a note on a block boundary lands in one block only.
            // Sample 20000 falls in the block starting at 19968, at offset 32.
            for (const auto n : noteSamples)
                if (n >= start && n < start + (std::size_t)length)
                    notes.push_back ((int)(n - start));
            finished += processBlock (signal.samples.data() + start, length, notes);
        }
        return finished;
    }

    const RecentSliceHistory& slices() const { return finalizer.getSliceHistory(); }

    double sampleRate;
    std::uint64_t timeline;
    std::uint32_t sequence = 0;
    StereoHistoryBuffer history;
    FastTransientDetector transient;
    EnvelopeActivityDetector activity;
    SpectralOnsetConfirmer confirmer;
    HybridTriggerAnalyzer analyzer;
    PendingTriggerFinalizer finalizer;
};

/** Eight stick clicks 250 ms apart, or eight plucked notes of a melody
    300 ms apart, from 0.5 s. */
Signal hitSequence (double rate, bool plucks, std::vector<std::size_t>& hits)
{
    // The last pluck starts at 2.6 s and the last click at 2.25 s, which leaves the eighth slice
    // well over a second to end in.
    Signal signal ((std::size_t) (4.5 * rate));
    for (int k = 0; k < 8; ++k)
    {
        const auto at = (std::size_t) ((0.5 + (plucks ? 0.3 : 0.25) * k) * rate);
        // Appended without clearing, so the caller must pass an empty vector.
        hits.push_back (at);
        // Steps of seven semitones folded into one octave: 0, 7, 2, 9, 4, 11, 6, 1 above 150 Hz,
        // so no two neighbouring notes share a pitch.
        if (plucks)
            signal.pluck (at, rate, 150.0 * std::pow (2.0, (double)((k * 7) % 12) / 12.0), 0.4f);
        else
            signal.click (at, rate, 0.7f, (unsigned)k);
    }
    return signal;
}

TEST (TriggerPipeline, AudioOnsetsBecomeSlicesFromTenMillisecondsBeforeEachHitToTheNext)
{
    for (const auto& [rate, plucks] : {std::pair{44100.0, false}, std::pair{48000.0, true}, std::pair{96000.0, false}, std::pair{192000.0, true}})
    {
        SCOPED_TRACE (std::to_string ((int)rate) + (plucks ? " Hz, plucks" : " Hz, clicks"));
        std::vector<std::size_t> hits;
        const auto signal = hitSequence (rate, plucks, hits);
        // The far timeline start makes the clocks differ, so an onset left unconverted would miss
        // its hit by 5000000.
        TriggerPipeline pipeline (rate, 2, 5000000);
        pipeline.run (signal);

        // Seven slices closed by the next hit; the eighth by the end of its
        // sound or its longest length.
        const auto& slices = pipeline.slices();
        // Asserted, not just expected, because the loop below indexes eight slices.
        ASSERT_EQ (slices.size(), 8u);
        const auto preRoll = (std::uint64_t)std::llround (0.010 * rate);
        for (std::size_t k = 0; k < 8; ++k)
        {
            SCOPED_TRACE ("hit " + std::to_string (k));
            const auto& s = slices[k];
            EXPECT_EQ (s.id, k + 1);
            EXPECT_EQ (s.source, HybridTriggerSource::audio);
            // Detection may lag the hit by up to 3 ms, about 132 samples at 44.1 kHz, but may not
            // come before it.
            EXPECT_GE (s.onsetFrame, hits[k]);
            EXPECT_LE ((double)(s.onsetFrame - hits[k]) / rate, 0.003);
            EXPECT_EQ (s.startFrame, s.onsetFrame - preRoll);
            EXPECT_EQ (s.mergedTriggerCount, 1);
            EXPECT_GT (s.peak, 0.05f);
            EXPECT_GT (s.strength, 0.05f);
            if (k < 7)
            {
                EXPECT_EQ (s.reason, SliceFinalizationReason::nextTrigger);
                // A slice ends at the next onset, while the next one starts 10 ms before that
                // onset, so neighbours overlap by the pre-roll.
                EXPECT_EQ (s.endFrame, slices[k + 1].onsetFrame);
            }
            else
            {
                EXPECT_NE (s.reason, SliceFinalizationReason::nextTrigger);
            }
        }
    }
}

TEST (TriggerPipeline, HybridNotesOnTheHitsTakeThePlaceOfTheirOnsets)
{
    std::vector<std::size_t> hits;
    const auto signal = hitSequence (44100.0, true, hits);
    TriggerPipeline pipeline (44100.0, 0, 123456);
    pipeline.run (signal, hits);

    const auto& slices = pipeline.slices();
    ASSERT_EQ (slices.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k)
    {
        EXPECT_EQ (slices[k].source, HybridTriggerSource::midi);
        // Exact, unlike the audio case: a note's own position is the onset, brought back to
        // history frames from a timeline that began at 123456.
        EXPECT_EQ (slices[k].onsetFrame, hits[k]);
        EXPECT_EQ (slices[k].note, 60);
        EXPECT_EQ (slices[k].mergedTriggerCount, 1);
        EXPECT_NEAR (slices[k].strength, 100.0f / 127.0f, 1.0e-6f);
    }

    // The hold capture takes the newest slice from this history.
    HoldSampleEngine hold;
    hold.prepare (44100.0);
    const auto selection = hold.selectSource (slices, pipeline.history.getWindow(), HoldCaptureRequest{});
    EXPECT_TRUE (selection.valid);
    EXPECT_EQ (selection.sliceId, slices.newest().id);
    EXPECT_EQ (selection.start, slices.newest().startFrame);

    // MIDI only: the same notes, no analysis; a note-on in silence still slices.
    TriggerPipeline midiOnly (44100.0, 1, 0);
    // The second note leaves 40000 silent samples, about 0.9 s, for its slice to reach the maximum
    // length.
    midiOnly.run (Signal (60000), {1000, 20000});
    ASSERT_EQ (midiOnly.slices().size(), 2u);
    EXPECT_EQ (midiOnly.slices()[0].endFrame, 20000u);
    EXPECT_EQ (midiOnly.slices()[1].reason, SliceFinalizationReason::maximumLength);
}

TEST (TriggerPipeline, PerSampleWorkAllocatesAndLocksNothingAndSurvivesBadInput)
{
    std::vector<std::size_t> hits;
    auto signal = hitSequence (48000.0, false, hits);
    // Broken and overloaded stretches between the hits.
    for (std::size_t n = 0; n < 2000; ++n)
    {
        // After the clean-up below, the first stretch repeats 0, 16, 0 and the second swings
        // between -16 and 16.
        signal.samples[10000 + n] = (n % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : (n % 3 == 1 ? 1.0e30f : -std::numeric_limits<float>::infinity());
        signal.samples[40000 + n] = (n % 2) ? 100.0f : -100.0f;
    }
    // The processor sanitises before the history; the detectors do their own.
    for (auto& x : signal.samples)
        x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;

    // Note-ons, two of them on one sample, listed per block before counting.
    const std::size_t blockCount = signal.samples.size() / 512;
    // Whole blocks only: 216000 samples give 421, and the last 448 are left out.
    std::vector<std::vector<int>> notes (blockCount);
    for (const std::size_t n : {1000, 20000, 20000, 90000})
        notes[n / 512].push_back ((int)(n % 512));

    // Built and prepared before counting starts, so only the per-block work is measured. The loop
    // calls processBlock directly because run builds a vector of notes for each block, which would
    // count as allocations.
    TriggerPipeline pipeline (48000.0, 0, 0);
    std::size_t allocations = 0, locks = 0;
    {
        marlume::test::ScopedAllocationCounter allocationCounter;
        marlume::test::ScopedLockCounter lockCounter;
        for (std::size_t b = 0; b < blockCount; ++b)
            pipeline.processBlock (signal.samples.data() + b * 512, 512, notes[b]);
        // Read while the counters are still in scope; the checks wait until after it, so their own
        // allocations stay out of the count.
        allocations = allocationCounter.getCount();
        locks = lockCounter.getCount();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_GE (pipeline.slices().size(), 1u);
    for (std::size_t i = 0; i < pipeline.slices().size(); ++i)
    {
        const auto& s = pipeline.slices()[i];
        EXPECT_TRUE (std::isfinite (s.rms) && s.rms <= 1.0f);
        EXPECT_TRUE (std::isfinite (s.brightness) && std::isfinite (s.balance));
    }
}
} // namespace

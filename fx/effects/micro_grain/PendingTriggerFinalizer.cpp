/*
 * Follows one open trigger until its slice can be closed, keeping running sums over the frames and
 * pushing the finished slice into the slice history. Submitting a trigger merges or opens,
 * advancing moves the measuring on and tests the endings in turn, and both close through
 * finaliseAt. nextFrame is the first frame not yet in the sums; measuredThrough runs ahead of it
 * while frames wait. A failed read drops the open trigger, so finaliseAt and advance test
 * pendingActive again after measuring.
 */
#include "fx/effects/micro_grain/PendingTriggerFinalizer.h"

#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
PendingTriggerFinalizer::PendingTriggerFinalizer() noexcept
{
    clear();
}

void PendingTriggerFinalizer::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    // At 48 kHz the timings are 480, 1440, 28800 and 72000 frames. Index 0 of the maximum serves a
    // closed activity gate, index 1 an open one.
    preRollFrames = (std::uint64_t)std::llround (0.010 * sampleRate);
    minimumSliceFrames = (std::uint64_t)std::llround (0.030 * sampleRate);
    maximumSliceFrames = {(std::uint64_t)std::llround (0.6 * sampleRate), (std::uint64_t)std::llround (1.5 * sampleRate)};
    clear();
}

void PendingTriggerFinalizer::clear() noexcept
{
    closePending();
    sliceHistory.clear();
    nextSliceId = 1;
    activityActive = false;
}

void PendingTriggerFinalizer::closePending() noexcept
{
    pending = HybridTriggerEvent{};
    pendingActive = false;
    sliceStartFrame = 0;
    nextFrame = 0;
    measuredThrough = 0;
    accumulatedFrames = 0;
    peak = 0.0;
    sumSquares = sumLeftSquares = sumRightSquares = 0.0;
    sumDifferenceSquares = sumMonoSquares = 0.0;
    previousMono = 0.0f;
    // The count includes the trigger that opens the slice, hence 1.
    mergedTriggerCount = 1;
    releasePending = false;
    releaseEndFrame = 0;
}

bool PendingTriggerFinalizer::submitTrigger (const HybridTriggerEvent& event, const HistoryAvailabilityWindow& window,
                                             const MicroGrainHistoryReader& reader) noexcept
{
    bool finished = false;

    if (pendingActive)
    {
        // The first test also keeps the unsigned subtraction from wrapping. At 48 kHz an onset
        // 1439 frames after the open one merges, while one 1440 frames after it closes the slice.
        if (event.onsetSample <= pending.onsetSample || event.onsetSample - pending.onsetSample < minimumSliceFrames)
        {
            ++mergedTriggerCount;
            pending.salience = std::max (pending.salience, event.salience);
            // Equal strength takes over too. A trigger from another source only raises the
            // strength, so a MIDI note already held stays, and the onset never moves.
            if (event.strength >= pending.strength)
            {
                pending.strength = event.strength;
                if (event.source == HybridTriggerSource::midi)
                {
                    pending.note = event.note;
                    pending.channel = event.channel;
                    pending.source = HybridTriggerSource::midi;
                }
            }
            return false;
        }

        // The new onset is the old slice's exclusive end, yet the new slice starts its pre-roll
        // earlier, so the two may overlap: at 48 kHz an onset at 10000 ends one slice there and
        // starts the next at 9520.
        finished = finaliseAt (event.onsetSample, SliceFinalizationReason::nextTrigger, window, reader);
        // Closed or not (its audio may be gone), the open trigger gives way.
        closePending();
    }

    pending = event;
    pendingActive = true;
    // An onset closer to frame 0 than the pre-roll starts at 0, as the unsigned difference would
    // wrap.
    const std::uint64_t beforeOnset = event.onsetSample >= preRollFrames ? event.onsetSample - preRollFrames : 0;
    sliceStartFrame = nextFrame = std::max (beforeOnset, window.oldestFrame);

    accumulateThrough (window.endFrame, window, reader);
    measuredThrough = nextFrame;
    return finished;
}

void PendingTriggerFinalizer::addFrame (float left, float right) noexcept
{
    const double l = std::isfinite (left) ? left : 0.0;
    const double r = std::isfinite (right) ? right : 0.0;
    const double mono = 0.5 * (l + r);
    // The first frame of a slice is compared with 0, so it counts as a step up from silence.
    const double slope = mono - previousMono;
    sumDifferenceSquares += slope * slope;
    previousMono = (float)mono;
    peak = std::max ({peak, std::abs (l), std::abs (r)});
    // Averaging the two channels' squares makes the RMS a per-channel level: 0.5 on both sides
    // gives 0.5.
    sumSquares += 0.5 * (l * l + r * r);
    sumLeftSquares += l * l;
    sumRightSquares += r * r;
    sumMonoSquares += mono * mono;
    ++accumulatedFrames;
}

void PendingTriggerFinalizer::accumulateThrough (std::uint64_t target, const HistoryAvailabilityWindow& window,
                                                 const MicroGrainHistoryReader& reader) noexcept
{
    if (!pendingActive)
        return;

    const std::uint64_t limit = std::min (target, window.endFrame);
    if (nextFrame >= limit)
        return;

    // Frames the reader's buffer holds from the first to the last (so every
    // one between) come straight from its channels, one index computed for
    // the run; the rest frame by frame, abandoning the trigger at the first
    // frame that cannot be read.
    if (reader.hasBuffer())
    {
        const auto& buffer = *reader.getBuffer();
        if (buffer.isReadable (nextFrame) && buffer.isReadable (limit - 1))
        {
            const float* lefts = buffer.getLeft().data();
            const float* rights = buffer.getRight().data();
            const auto capacity = static_cast<std::size_t> (buffer.getCapacityFrames());
            auto index = buffer.indexOf (nextFrame);
            for (; nextFrame < limit; ++nextFrame)
            {
                addFrame (lefts[index], rights[index]);
                if (++index == capacity)
                    index = 0;
            }
            return;
        }
    }

    while (nextFrame < limit)
    {
        float left = 0.0f, right = 0.0f;
        if (!reader.hasBuffer() || reader.getCapacityFrames() == 0 || !reader.isReadable (nextFrame) || !reader.readFrame (nextFrame, left, right))
        {
            // Closing sets nextFrame back to 0, so the loop must be left at once.
            closePending();
            return;
        }
        addFrame (left, right);
        ++nextFrame;
    }
}

bool PendingTriggerFinalizer::finaliseAt (std::uint64_t end, SliceFinalizationReason reason,
                                          const HistoryAvailabilityWindow& window, const MicroGrainHistoryReader& reader) noexcept
{
    // A refusal leaves the trigger open, so advance can try again on a later call.
    if (!pendingActive || end <= pending.onsetSample || end < pending.onsetSample + minimumSliceFrames || end > window.endFrame)
        return false;

    // Waiting frames go in before the end is considered, which keeps the sums equal to those of
    // frame-by-frame measuring.
    measureWaitingFrames (window, reader);
    accumulateThrough (end, window, reader);
    if (!pendingActive)
        return false;

    RecentSlice slice;
    slice.valid = true;
    slice.source = pending.source;
    slice.note = pending.note;
    slice.channel = pending.channel;
    slice.strength = pending.strength;
    slice.salience = pending.salience;
    slice.reason = reason;
    slice.onsetFrame = pending.onsetSample;
    slice.startFrame = sliceStartFrame;
    slice.endFrame = end;
    slice.id = nextSliceId++;
    slice.preRollFrames = (std::int32_t) (pending.onsetSample >= sliceStartFrame ? pending.onsetSample - sliceStartFrame : 0);
    slice.mergedTriggerCount = mergedTriggerCount;
    slice.peak = (float)peak;
    slice.rms = accumulatedFrames > 0 ? (float)std::sqrt (sumSquares / (double)accumulatedFrames) : 0.0f;
    // A mono signal alternating between +a and -a has slopes of 2a, hence the factor 4 and a
    // brightness near 1; a steady level gives nearly 0. The floor avoids dividing by zero on
    // silence.
    slice.brightness = (float)std::min (std::sqrt (sumDifferenceSquares / std::max (4.0 * sumMonoSquares, 1.0e-12)), 1.0);
    const double channelEnergy = sumLeftSquares + sumRightSquares;
    // -1 is all left and 1 all right: square sums of 1 left and 3 right give 0.5. Near silence it
    // stays centred.
    slice.balance = channelEnergy > 1.0e-12 ? (float)std::clamp ((sumRightSquares - sumLeftSquares) / channelEnergy, -1.0, 1.0) : 0.0f;

    // The slice already holds its own values, so the sums can be cleared before the push. Its id
    // is used up whatever push returns.
    closePending();
    return sliceHistory.push (slice, window);
}

bool PendingTriggerFinalizer::advance (std::uint64_t now, bool activityEnded, const HistoryAvailabilityWindow& window,
                                       const MicroGrainHistoryReader& reader) noexcept
{
    sliceHistory.prune (window);

    if (!pendingActive)
        return false;

    if (measuredThrough < window.oldestFrame)
    {
        closePending();
        return false;
    }

    // The frames up to now, measured a run at a time: they wait while
    // measuring them one at a time could not fail (the history holds every
    // one of them, and will while they wait at consecutive frames), up to
    // longestWait of them.
    measuredThrough = std::max (measuredThrough, std::min (window.endFrame, now));
    const auto* buffer = reader.hasBuffer() ? reader.getBuffer() : nullptr;
    // A run of 64 frames is measured at once, and frames less than 256 above the oldest one held
    // never wait.
    const bool mayWait = framesMayWait && buffer != nullptr && measuredThrough - nextFrame < longestWait && nextFrame >= window.oldestFrame + waitMargin
                         && (nextFrame == measuredThrough || (buffer->isReadable (nextFrame) && buffer->isReadable (measuredThrough - 1)));
    if (!mayWait)
        accumulateThrough (measuredThrough, window, reader);
    if (!pendingActive)
        return false;

    if (activityEnded)
    {
        // At 48 kHz a gate closing 500 frames after the onset sets the end at 1440 frames; a later
        // closing ends the slice in this same call. The release stays pending even if the gate
        // opens again.
        releaseEndFrame = std::max (pending.onsetSample + minimumSliceFrames, now);
        releasePending = true;
    }

    if (releasePending && now >= releaseEndFrame)
        return finaliseAt (now, SliceFinalizationReason::activityRelease, window, reader);

    const std::uint64_t age = now >= pending.onsetSample ? now - pending.onsetSample : 0;
    // The limit follows the gate as it stands now, not as it stood at the onset. The slice ends
    // exactly at the limit, even when this call comes later.
    const std::uint64_t longest = maximumSliceFrames[activityActive ? 1 : 0];
    if (age >= longest)
        return finaliseAt (pending.onsetSample + longest, SliceFinalizationReason::maximumLength, window, reader);
    return false;
}
} // namespace marlume::fx

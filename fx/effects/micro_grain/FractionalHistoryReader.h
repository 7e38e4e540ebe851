#pragma once

#include "fx/effects/micro_grain/PlaybackRateAntiAliasFilter.h"
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"
#include "fx/effects/micro_grain/SampleVoiceSources.h"
#include "fx/effects/micro_grain/StereoFrame.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace marlume::fx
{
/**
    Plays a source region at 0.5..4 frames per output sample, forward or in
    reverse, from a fractional position: one stereo frame per call of
    `readAndAdvance`.

    Up to rate 1 the source is read directly: the exact frame at an integral
    position, four-point Lagrange otherwise (the taps held inside the
    region). Above rate 1 the source first runs through the anti-alias
    low-pass, frame by frame in the playback direction: the filter "stream"
    runs at most seven frames ahead per read, and the last twelve filtered
    frames stay in a small ring (with a 32-entry direct lookup), from which a
    read interpolates linearly. Each source frame is therefore filtered once
    whatever the step. When the stream cannot reach the frame a read needs
    (the first read, a jump, a new filter ratio), it restarts from up to 48
    frames before it, inside the region, so the filter has settled; at the
    region's first frame (its last, in reverse) it starts cold. Every reader
    runs its own stream: what a reader hears depends on where its stream
    started, so no filtered copy shared between readers gives its frames.

    Positions never wrap: a step below frame 0 or past the largest frame
    ends the reader. Reads through a `PrevalidatedSourceView` check only that
    the source exists; the caller has checked the region.

    Audio thread, except `prepare`; lock- and allocation-free. Copying a
    reader copies its stream, ring and filter memories.
*/
class FractionalHistoryReader
{
public:
    using View = SampleVoiceReadBatchContext::PrevalidatedSourceView;

    static constexpr std::uint64_t ringSize = 12;
    static constexpr std::uint64_t lookupSize = 32;
    static constexpr std::uint64_t noEntry = ringSize;
    static constexpr int maximumStreamSteps = 7;
    static constexpr std::uint64_t primingFrames = 48;
    static constexpr std::uint32_t defaultEdgeFrames = 32;
    /** How far ahead of its position a reader asks for the source to be in
        cache: two lines of a channel. */
    static constexpr std::size_t prefetchSourceFrames = 32;

    struct ReadResult
    {
        StereoFrame frame;
        bool read = false;   ///< a frame was read
        bool inside = false; ///< the reader is still inside its region
    };

    FractionalHistoryReader() noexcept { reset(); }

    /** Message thread (through the voice): prepares the filter and resets. */
    void prepare (double sampleRate) noexcept;

    void reset() noexcept;

    /** Starts at `offset` frames from the region's first frame (forward) or
        last frame (reverse); the offset is signed and fractional. False when
        the region is empty or overflows, the rate is not finite or outside
        0.5..4, or the start lies outside the region. */
    bool start (SourceRegion region, PlaybackDirection direction, double rate, std::uint32_t edgeFrames, double offset, double cutoffLimitHz) noexcept;

    /** Moves `frame` by an integral change; false, leaving it, when the
        change is not finite, larger than 2^64 in magnitude, or would move it
        below 0 or past the largest frame. */
    static bool applyIntegralChange (std::uint64_t& frame, double change) noexcept;

    /** Designs the filter for another ratio than the one the reader steps at
        (a glide, a crossfade's second reader). A new ratio restarts the
        stream at the next filtered read. */
    bool setAntiAliasReferenceRatio (double ratio, double cutoffLimitHz) noexcept;

    /** Changes the step of a running reader (a rate glide); the filter keeps
        its design. A non-finite rate is ignored, any other clamped to 0.5..4. */
    void setPlaybackRate (double newRate) noexcept
    {
        if (newRate == newRate && newRate - newRate == 0.0)
            rate = newRate < 0.5 ? 0.5 : (newRate > 4.0 ? 4.0 : newRate);
    }

    /** The smoothstep fade at both edges of the region; overlapping edges
        meet at the smaller gain. */
    static float calculateEdgeGain (FractionalSourcePosition position, SourceRegion region, std::uint32_t edgeFrames) noexcept;

    /** One frame at the position, then the step. Inline, so that the
        result reaches the voice in registers. */
    ReadResult readAndAdvance (View view) noexcept
    {
        StereoFrame frame;
        if (!active || !inRegion (position.frame) || !readAtPosition (view, frame))
        {
            active = false;
            return {};
        }
        active = advance() && inRegion (position.frame);
        return {frame, true, active};
    }

    /** How many reads in a row from here read the history at an integral
        step (1, 2 or 4) from a whole position (the exact frame, or the
        filter stream's frame), or read it at half rate with every Lagrange
        tap inside the region, and stay inside the region after their step,
        so that each gives a frame and leaves the reader active. */
    std::uint64_t plainReads (View view) const noexcept
    {
        if (rate == 0.5)
            return halfRateReads (view);
        if (!active || position.fraction != 0.0 || !(rate == 1.0 || rate == 2.0 || rate == 4.0) || !inRegion (position.frame))
            return 0;
        if (view.view().kind == SampleVoiceSourceKind::Hold || view.view().history == nullptr || !view.view().history->isPrepared())
            return 0;

        const auto step = static_cast<std::uint64_t> (rate);
        const auto room = direction == PlaybackDirection::Forward ? regionEnd - 1 - position.frame : position.frame - region.startFrame;
        return room / step;
    }

    /** `count` calls of `readAndAdvance` in a row (at most what `plainReads`
        gives), their frames into `out`: the history index steps along with
        the position instead of being found again for every frame. */
    void readPlainRun (View view, float* outLeft, float* outRight, std::size_t count) noexcept
    {
        if (rate == 0.5)
        {
            readHalfRateRun (view, outLeft, outRight, count);
            return;
        }
        const auto& history = *view.view().history;
        auto index = history.indexOf (position.frame);
        if (filter.isActive())
        {
            readFilteredRun (view, index, outLeft, outRight, count);
            return;
        }

        const bool forward = direction == PlaybackDirection::Forward;
        const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
        const auto step = static_cast<std::size_t> (rate);
        const bool edges = edgeFrames != 0;
        const auto* left = history.getLeft().data();
        const auto* right = history.getRight().data();
        history.prefetch (history.indexAhead (index, prefetchSourceFrames, forward));
        if (step == 1 && count != 0 && runInsideEdges (count - 1))
        {
            // Every read is its exact frame: the frames in lanes.
            copyWholeFrames (left, right, capacity, index, forward, count, outLeft, outRight);
            position.frame = forward ? position.frame + count : position.frame - count;
            return;
        }
        for (std::size_t k = 0; k < count; ++k)
        {
            const auto frame = finiteOrZero (StereoFrame{left[index], right[index]});
            const auto read = edges && !insideEdges() ? withEdgeGain (frame) : frame;
            outLeft[k] = read.left;
            outRight[k] = read.right;
            stepAlong (index, step, capacity);
        }
    }

    /** `readPlainRun` of two readers over the same view (a loop crossfade's
        two reads): the same frames. Two readers filtering at the same step
        run their batches through one pass of both filters. */
    static void readPlainRunPair (View view, FractionalHistoryReader& a, float* aLeft, float* aRight, FractionalHistoryReader& b, float* bLeft, float* bRight,
                                  std::size_t count) noexcept;

    /** `readPlainRun` of four readers over the same view (four voices'
        reads), or of three when the last is null: the same frames. Readers
        filtering at the same step run their batches through one pass of
        four filters. */
    static void readPlainRunQuad (View view, const std::array<FractionalHistoryReader*, 4>& readers, const std::array<float*, 4>& lefts,
                                  const std::array<float*, 4>& rights, std::size_t count) noexcept;

    /** `readPlainRun` of up to two readers filtering at step 2 (slots 0
        and 1) and up to two at step 4 (slots 2 and 3; a missing reader is
        null, but each step has one) over the same view: the same frames.
        The step-2 readers' frames and the first half of the step-4
        readers' run through one pass of four filters, the rest in a pair. */
    static void readPlainRunOfTwoSteps (View view, const std::array<FractionalHistoryReader*, 4>& readers, const std::array<float*, 4>& lefts,
                                        const std::array<float*, 4>& rights, std::size_t count) noexcept;

    /** `readPlainRun` of `n` readers (at most 32) over the same view, each
        for `count` reads: the same frames. Readers filtering at the same
        step run their batches four (three where the filter has eight lanes,
        or two) at a time. */
    static void readPlainRunsTogether (View view, FractionalHistoryReader* const* readers, float* const* lefts, float* const* rights, std::size_t n,
                                       std::size_t count) noexcept;

    /** `readAndAdvance` through the read that serves every case, without
        the inline fast paths: the reference those are checked against. */
    ReadResult readAndAdvanceGeneral (View view) noexcept
    {
        StereoFrame frame;
        if (!active || !inRegion (position.frame) || !readAtPositionGeneral (view, frame))
        {
            active = false;
            return {};
        }
        active = advance() && inRegion (position.frame);
        return {frame, true, active};
    }

    bool readFilteredFrame (View view, StereoFrame& out) noexcept;
    bool ensureFilteredPosition (View view, std::uint64_t frame) noexcept;
    bool primeFilterAtCurrentPosition (View view, StereoFrame& out) noexcept;
    bool findFilteredFrame (std::uint64_t frame, StereoFrame& out) noexcept;

    /** The exact frame from the view's source; false, with zeros, when the
        source is missing or the frame is beyond a hold bank's capacity. */
    static bool readStereoFrameFromSource (View view, std::uint64_t frame, StereoFrame& out) noexcept;
    static bool readFourPointStereoFromSource (View view, const std::array<std::uint64_t, 4>& frames,
                                               std::array<float, 4>& left, std::array<float, 4>& right) noexcept;

    bool isActive() const noexcept { return active; }
    bool isPrimed() const noexcept { return primed; }
    const FractionalSourcePosition& getPosition() const noexcept { return position; }
    const SourceRegion& getRegion() const noexcept { return region; }
    std::uint64_t getRegionEnd() const noexcept { return regionEnd; }
    double getRate() const noexcept { return rate; }
    PlaybackDirection getDirection() const noexcept { return direction; }
    std::uint32_t getEdgeFrames() const noexcept { return edgeFrames; }
    const PlaybackRateAntiAliasFilter& getFilter() const noexcept { return filter; }
    /** Test seam: whether the filter may take its eight lanes (see `PlaybackRateAntiAliasFilter::usesEightLanes`). */
    void setEightLanesForTesting (bool shouldUse) noexcept { filter.setEightLanesForTesting (shouldUse); }

    /** Source frames that went through the filter since the last start (for tests and benchmarks). */
    std::uint64_t getFilteredFrameCount() const noexcept { return filteredFrames; }

    /** Test seam: whether the filter stream's place and ring (entries in
        use, lookups, last and previous entries, write index) equal another
        reader's, bit for bit. */
    bool hasSameFilterStreamAs (const FractionalHistoryReader& other) const noexcept
    {
        const auto sameEntry = [] (const RingEntry& a, const RingEntry& b)
        {
            return a.valid == b.valid
                && (!a.valid
                    || (a.frame == b.frame && std::bit_cast<std::uint64_t> (a.value) == std::bit_cast<std::uint64_t> (b.value)));
        };
        return primed == other.primed && filterFrame == other.filterFrame && ringWriteIndex == other.ringWriteIndex && lastEntry == other.lastEntry
            && previousEntry == other.previousEntry && ringLookup == other.ringLookup
            && std::equal (filteredRing.begin(), filteredRing.end(), other.filteredRing.begin(), sameEntry);
    }

private:
    /** `plainReads` at rate 0.5: from a whole or half position, the reads
        whose four taps (f - 1 .. f + 2) all lie inside the region, unfiltered
        from the history. */
    std::uint64_t halfRateReads (View view) const noexcept
    {
        if (!active || filter.isActive() || !(position.fraction == 0.0 || position.fraction == 0.5) || !inRegion (position.frame))
            return 0;
        const auto& v = view.view();
        if (v.kind == SampleVoiceSourceKind::Hold || v.history == nullptr || !v.history->isPrepared())
            return 0;

        // In half steps: a forward read at frame f needs f + 2 < regionEnd,
        // a reverse one f - 1 >= startFrame, for every frame the run reaches.
        const auto f = position.frame;
        const std::uint64_t half = position.fraction == 0.5 ? 1 : 0;
        if (f <= region.startFrame || f + 3 > regionEnd)
            return 0;
        if (direction == PlaybackDirection::Forward)
            return 2 * (regionEnd - 3 - f) + 2 - half;
        return 2 * (f - region.startFrame - 1) + 1 + half;
    }

    /** `readPlainRun` at rate 0.5: the exact frame at whole positions, the
        fixed half-way Lagrange weights at half positions. Stretches whose
        taps lie side by side in the history and whose reads all lie
        between the edge fades work their frames out in lanes. */
    void readHalfRateRun (View view, float* outLeft, float* outRight, std::size_t count) noexcept
    {
        const auto& history = *view.view().history;
        for (std::size_t done = 0; done < count;)
        {
            const auto n = std::min (count - done, halfRateChunkReads);
            if (!readHalfRateChunkInLanes (history, outLeft + done, outRight + done, n))
                readHalfRateReads (history, outLeft + done, outRight + done, n);
            done += n;
        }
    }

    /** The most reads `readHalfRateChunkInLanes` takes at once. */
    static constexpr std::size_t halfRateChunkReads = 128;

    /** `count` reads (at most `halfRateChunkReads`) of `readHalfRateReads`
        when their taps do not wrap at the ring's end and no read lies in an
        edge fade: each frame's exact and half-way values four frames at a
        time, then the reads take them in turn. False, changing nothing,
        otherwise. */
    bool readHalfRateChunkInLanes (const StereoHistoryBuffer& history, float* outLeft, float* outRight, std::size_t count) noexcept;

    /** The reads of `readHalfRateRun` one at a time. */
    void readHalfRateReads (const StereoHistoryBuffer& history, float* outLeft, float* outRight, std::size_t count) noexcept
    {
        const auto* left = history.getLeft().data();
        const auto* right = history.getRight().data();
        const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
        const bool forward = direction == PlaybackDirection::Forward;
        const bool edges = edgeFrames != 0;
        auto index = history.indexOf (position.frame);
        history.prefetch (history.indexAhead (index, prefetchSourceFrames, forward));
        constexpr float w0 = -1.0f / 16.0f, w1 = 9.0f / 16.0f, w2 = 9.0f / 16.0f, w3 = -1.0f / 16.0f;
        for (std::size_t k = 0; k < count; ++k)
        {
            StereoFrame frame;
            if (position.fraction == 0.0)
            {
                frame = finiteOrZero (StereoFrame{left[index], right[index]});
            }
            else
            {
                const auto i0 = index == 0 ? capacity - 1 : index - 1;
                const auto i2 = index + 1 == capacity ? 0 : index + 1;
                const auto i3 = i2 + 1 == capacity ? 0 : i2 + 1;
                frame = finiteOrZero (StereoFrame{w0 * left[i0] + w1 * left[index] + w2 * left[i2] + w3 * left[i3],
                                                  w0 * right[i0] + w1 * right[index] + w2 * right[i2] + w3 * right[i3]});
            }
            const auto read = edges && !insideEdges() ? withEdgeGain (frame) : frame;
            outLeft[k] = read.left;
            outRight[k] = read.right;

            if (forward)
            {
                position.fraction += 0.5;
                if (position.fraction >= 1.0)
                {
                    position.fraction -= 1.0;
                    ++position.frame;
                    index = index + 1 == capacity ? 0 : index + 1;
                }
            }
            else
            {
                position.fraction -= 0.5;
                if (position.fraction < 0.0)
                {
                    position.fraction += 1.0;
                    --position.frame;
                    index = index == 0 ? capacity - 1 : index - 1;
                }
            }
        }
    }

    /** `readPlainRun` with the filter active: each read takes the stream's
        frame at the position, the stream fed from the history at `index`
        (the position's) backwards to the frame after the stream's last;
        what the stream cannot reach that way goes through
        `readFilteredFrame`. */
    void readFilteredRun (View view, std::size_t index, float* outLeft, float* outRight, std::size_t count) noexcept;

    /** The most reads one batch of a filtered run takes (four frames each at most). */
    static constexpr std::size_t batchReads = 64;
    /** Reads (at most `remaining` and `batchReads`) that each feed the
        stream exactly one step from here: 0 unless the stream stands one
        step behind the position. */
    std::size_t steadyBatchReads (std::size_t remaining) const noexcept;
    /** The source frames of that many steady reads, from the history at the position's index. */
    void gatherBatch (const StereoHistoryBuffer& history, std::size_t index, std::size_t reads, float* raw) const noexcept;
    /** The filtered frames of that batch into the stream and its ring, and the reads out. */
    void finishBatch (const StereoHistoryBuffer& history, std::size_t& index, std::size_t reads, const float* filtered, float* outLeft, float* outRight) noexcept;
    /** One read of a filtered run through the stream, frame by frame. */
    void readOneFiltered (View view, std::size_t& index, float& outLeft, float& outRight) noexcept;

    /** A read's frame with the edge gain where the position lies in a fade. */
    void emitPlainRead (StereoFrame frame, float& outLeft, float& outRight) const noexcept
    {
        const auto read = edgeFrames != 0 && !insideEdges() ? withEdgeGain (frame) : frame;
        outLeft = read.left;
        outRight = read.right;
    }

    /** A history index moved `frames` on (`onwards`) or back, in the
        playback direction, wrapped at the capacity. */
    void moveIndex (std::size_t& index, std::size_t frames, std::size_t capacity, bool onwards) const noexcept
    {
        if ((direction == PlaybackDirection::Forward) == onwards)
            index = index + frames >= capacity ? index + frames - capacity : index + frames;
        else
            index = index >= frames ? index - frames : index + capacity - frames;
    }

    /** One integral step of the position in the playback direction, and
        the history index with it. */
    void stepAlong (std::size_t& index, std::size_t step, std::size_t capacity) noexcept
    {
        position.frame = direction == PlaybackDirection::Forward ? position.frame + step : position.frame - step;
        moveIndex (index, step, capacity, true);
    }

    struct RingEntry
    {
        std::uint64_t frame = 0;
        StereoFrame value;
        bool valid = false;
    };

    bool inRegion (std::uint64_t frame) const noexcept { return frame >= region.startFrame && frame < regionEnd; }
    void emptyRing() noexcept;
    void store (std::uint64_t frame, StereoFrame value) noexcept;
    /** `ringSize` stores in a row of the stream's frames from `firstFrame`
        on, the values interleaved in `values`: the same ring. */
    void storeWholeRing (std::uint64_t firstFrame, bool forward, const float* values) noexcept;
    void touch (std::uint64_t entry) noexcept;

    /** The stream's next frame in the playback direction: read exactly,
        filtered, stored. False at the ends of the frame range, outside the
        region, or on a failed read. */
    bool feed (View view, std::uint64_t frame) noexcept;

    static float finiteOrZero (float v) noexcept { return v - v == 0.0f ? v : 0.0f; } // x − x is 0 exactly for finite x
    static StereoFrame finiteOrZero (StereoFrame f) noexcept { return {finiteOrZero (f.left), finiteOrZero (f.right)}; }

    /** The frame at the position (filtered, interpolated or exact) with the
        edge gain; false when the read fails. Inline for the two reads most
        voices make (a shared filtered copy, an exact history frame); the
        others go through `readAtPositionGeneral`, which serves every case. */
    bool readAtPosition (View view, StereoFrame& out) noexcept
    {
        const auto& v = view.view();
        StereoFrame frame;
        if (position.fraction == 0.0 && !filter.isActive() && v.kind != SampleVoiceSourceKind::Hold && v.history != nullptr && v.history->isPrepared())
        {
            const auto* history = v.history;
            const auto index = history->indexOf (position.frame);
            frame = finiteOrZero (StereoFrame{history->getLeft()[index], history->getRight()[index]});
            history->prefetch (history->indexAhead (index, prefetchSourceFrames, direction == PlaybackDirection::Forward));
        }
        else
        {
            return readAtPositionGeneral (view, out);
        }

        out = edgeFrames != 0 && !insideEdges() ? withEdgeGain (frame) : frame;
        return true;
    }

    /** A frame times the edge gain at the position, both finite. */
    [[gnu::noinline]] StereoFrame withEdgeGain (StereoFrame frame) const noexcept
    {
        const auto gain = finiteOrZero (calculateEdgeGain (position, region, edgeFrames));
        return finiteOrZero (StereoFrame{frame.left * gain, frame.right * gain});
    }

    /** The position lies between the region's two edge fades, where
        calculateEdgeGain gives 1 and the gain leaves a finite frame as it is. */
    bool insideEdges() const noexcept { return frameInsideEdges (position.frame) && position.fraction - position.fraction == 0.0; }

    /** A whole frame lies between the edge fades. The frames that do form
        one stretch. */
    bool frameInsideEdges (std::uint64_t frame) const noexcept
    {
        return frame >= region.startFrame && frame < regionEnd && frame - region.startFrame >= edgeFrames && edgeFrames < regionEnd - frame;
    }

    /** No read from the position to `lastFrame` (either side of it) takes an
        edge gain: no edges, or both ends between the fades at a finite
        fraction. */
    bool readsInsideEdges (std::uint64_t lastFrame) const noexcept
    {
        return edgeFrames == 0 || (insideEdges() && frameInsideEdges (lastFrame));
    }

    /** `readsInsideEdges` for `steps` whole steps of one frame from the position. */
    bool runInsideEdges (std::size_t steps) const noexcept
    {
        const bool forward = direction == PlaybackDirection::Forward;
        return readsInsideEdges (forward ? position.frame + steps : position.frame - steps);
    }

    /** `frames` history frames from `index` on in the playback direction,
        non-finite as 0, into the two channels' outputs. */
    static void copyWholeFrames (const float* left, const float* right, std::size_t capacity, std::size_t index, bool forward, std::size_t frames,
                                 float* outLeft, float* outRight) noexcept;

    /** Kept out of line: large, and taken only by the reads the inline
        paths do not serve. */
    [[gnu::noinline]] bool readAtPositionGeneral (View view, StereoFrame& out) noexcept;

    bool advance() noexcept
    {
        constexpr auto largestFrame = ~std::uint64_t { 0 };
        const bool forward = direction == PlaybackDirection::Forward;
        auto& frame = position.frame;

        if (rate == 0.5)
        {
            if (forward)
            {
                position.fraction += 0.5;
                if (position.fraction >= 1.0)
                {
                    if (frame == largestFrame)
                        return false;
                    position.fraction -= 1.0;
                    ++frame;
                }
            }
            else
            {
                position.fraction -= 0.5;
                if (position.fraction < 0.0)
                {
                    if (frame == 0)
                        return false;
                    position.fraction += 1.0;
                    --frame;
                }
            }
            return true;
        }

        if (rate == 1.0 || rate == 2.0 || rate == 4.0)
        {
            const auto step = static_cast<std::uint64_t> (rate);
            if (forward ? step > largestFrame - frame : step > frame)
                return false;
            frame = forward ? frame + step : frame - step;
            return true;
        }

        const auto x = position.fraction + (forward ? rate : -rate);
        const auto n = std::floor (x);
        if (!applyIntegralChange (frame, n))
            return false;
        position.fraction = x - n;
        return true;
    }

    PlaybackRateAntiAliasFilter filter;
    SourceRegion region;
    std::uint64_t regionEnd = 0;
    FractionalSourcePosition position;
    std::uint64_t filterFrame = 0;
    std::array<RingEntry, ringSize> filteredRing{};
    std::uint64_t ringWriteIndex = 0;
    std::array<std::uint64_t, lookupSize> ringLookup{};
    std::uint64_t lastEntry = noEntry;
    std::uint64_t previousEntry = noEntry;
    double rate = 1.0;
    PlaybackDirection direction = PlaybackDirection::Forward;
    std::uint32_t edgeFrames = defaultEdgeFrames;
    bool active = false;
    bool primed = false;
    std::uint64_t filteredFrames = 0;
};
} // namespace marlume::fx

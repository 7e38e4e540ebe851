#pragma once

#include "fx/effects/micro_grain/HistoryAvailabilityWindow.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The micro-grain effect's eight-second stereo input history.

    Everything that reads recorded input (triggers and slices, hold capture,
    every voice) addresses it by absolute frame number: the count of frames
    written since the last prepare or reset. Frame f lives at index
    f mod capacityFrames, so a frame number stays meaningful for as long as
    the frame is in the buffer and needs no rebasing when the write position
    wraps. The readable frames are [writtenFrames - capacityFrames,
    writtenFrames) once the buffer has wrapped, [0, writtenFrames) before.

    Threads: `prepare` on the message thread (allocates); everything else on
    the audio thread, lock- and allocation-free.
*/
class StereoHistoryBuffer
{
public:
    static constexpr double minimumSampleRate = 44100.0;
    static constexpr double maximumSampleRate = 192000.0;
    static constexpr double lengthSeconds = 8.0;

    /** The rate the history works at: clamped to 44.1..192 kHz, a
        non-finite rate taken as 44.1 kHz. */
    static double clampSampleRate (double rate) noexcept;

    /** ceil (8 × clamped rate): 352,800 frames at 44.1 kHz, 1,536,000 at 192 kHz. */
    static std::uint64_t capacityForRate (double rate) noexcept;

    /** Sizes both channels for the rate and zero-fills them; nothing written. */
    void prepare (double rate);

    /** Forgets every written frame in constant time, keeping the size. The
        old samples stay in memory but outside the readable window, which
        every reader checks, so they are never heard. */
    void reset() noexcept;

    /** Appends one frame at the write position. Nothing is written, and the
        count does not advance, while the buffer is not prepared. Values are
        stored as given; readers replace non-finite samples. */
    void write (float left, float right) noexcept
    {
        if (!prepared)
            return;

        leftSamples[static_cast<std::size_t> (writePosition)] = left;
        rightSamples[static_cast<std::size_t> (writePosition)] = right;
        ++written;
        if (++writePosition == static_cast<std::int32_t> (capacity))
            writePosition = 0;
    }

    /** `count` calls of `write`, a stretch at a time. */
    void writeBlock (const float* left, const float* right, std::size_t count) noexcept
    {
        if (!prepared)
            return;

        for (std::size_t done = 0; done < count;)
        {
            const auto at = static_cast<std::size_t> (writePosition);
            const auto length = std::min (count - done, static_cast<std::size_t> (capacity) - at);
            std::copy_n (left + done, length, leftSamples.begin() + static_cast<std::ptrdiff_t> (at));
            std::copy_n (right + done, length, rightSamples.begin() + static_cast<std::ptrdiff_t> (at));
            done += length;
            written += length;
            writePosition = at + length == capacity ? 0 : static_cast<std::int32_t> (at + length);
        }
    }

    double getSampleRate() const noexcept { return rate; }
    std::uint64_t getCapacityFrames() const noexcept { return capacity; }
    std::uint64_t getWrittenFrames() const noexcept { return written; }
    std::int32_t getWriteIndex() const noexcept { return writePosition; }

    /** Both channels exactly capacityFrames long and not empty. */
    bool isPrepared() const noexcept { return prepared; }

    std::uint64_t getOldestFrame() const noexcept { return written >= capacity ? written - capacity : 0; }
    HistoryAvailabilityWindow getWindow() const noexcept { return HistoryAvailabilityWindow::fromCounts (written, capacity); }

    /** The frame is still (or already) in the buffer. */
    bool isReadable (std::uint64_t frame) const noexcept { return capacity != 0 && frame < written && frame >= getOldestFrame(); }

    /** Index of an absolute frame in the two channels: frame mod capacity.
        Every voice asks this for every frame it reads, so below 2^52 the
        quotient comes from a multiplication by the capacity's reciprocal
        (off by at most one there, and corrected) instead of a 64-bit
        division. */
    std::size_t indexOf (std::uint64_t frame) const noexcept
    {
        if (capacity == 0)
            return 0;
        if (frame >= (std::uint64_t { 1 } << 52))
            return static_cast<std::size_t> (frame % capacity);

        const auto quotient = static_cast<std::uint64_t> (static_cast<double> (frame) * reciprocalCapacity);
        auto rest = static_cast<std::int64_t> (frame - quotient * capacity);
        if (rest < 0)
            rest += static_cast<std::int64_t> (capacity);
        else if (rest >= static_cast<std::int64_t> (capacity))
            rest -= static_cast<std::int64_t> (capacity);
        return static_cast<std::size_t> (rest);
    }

    /** The index `frames` on from `index` in the playback direction, wrapped
        at the capacity; `frames` is at most the capacity. */
    std::size_t indexAhead (std::size_t index, std::size_t frames, bool forward) const noexcept
    {
        const auto c = static_cast<std::size_t> (capacity);
        if (forward)
            return index + frames >= c ? index + frames - c : index + frames;
        return index >= frames ? index - frames : index + c - frames;
    }

    /** A cache hint for both channels at an index (no effect on any value):
        the voices of a pool read up to 64 streams spread over the history,
        more than the hardware follows by itself. */
    void prefetch (std::size_t index) const noexcept
    {
        if (index < leftSamples.size() && index < rightSamples.size())
        {
            __builtin_prefetch (leftSamples.data() + index);
            __builtin_prefetch (rightSamples.data() + index);
        }
    }

    const std::vector<float>& getLeft() const noexcept { return leftSamples; }
    const std::vector<float>& getRight() const noexcept { return rightSamples; }

    /** One readable frame as stored (possibly non-finite); false, with
        zeros, when the frame is outside the readable window. */
    bool readFrame (std::uint64_t frame, float& left, float& right) const noexcept
    {
        if (!isReadable (frame) || !isPrepared())
        {
            left = right = 0.0f;
            return false;
        }

        const auto i = indexOf (frame);
        left = leftSamples[i];
        right = rightSamples[i];
        return true;
    }

    /**
        The voices' read of a few frames whose region the caller has already
        checked against the readable window: frames are taken modulo the
        capacity and not tested again. A run of consecutive frames is read as
        one run that wraps to index 0 at the capacity. With no capacity, all
        outputs are 0 and the result is false.
    */
    template <std::size_t Count>
    bool readStereoFramesPrevalidated (const std::array<std::uint64_t, Count>& frames,
                                       std::array<float, Count>& left,
                                       std::array<float, Count>& right) const noexcept
    {
        if (!isPrepared())
        {
            left.fill (0.0f);
            right.fill (0.0f);
            return false;
        }

        bool consecutive = true;
        for (std::size_t k = 1; k < Count; ++k)
            consecutive = consecutive && frames[k] == frames[k - 1] + 1;

        if (consecutive)
        {
            auto index = indexOf (frames[0]);
            for (std::size_t k = 0; k < Count; ++k)
            {
                left[k] = leftSamples[index];
                right[k] = rightSamples[index];
                if (++index == capacity)
                    index = 0;
            }
            return true;
        }

        for (std::size_t k = 0; k < Count; ++k)
        {
            const auto index = indexOf (frames[k]);
            left[k] = leftSamples[index];
            right[k] = rightSamples[index];
        }
        return true;
    }

private:
    std::vector<float> leftSamples, rightSamples;
    double rate = 0.0;
    std::uint64_t capacity = 0;
    double reciprocalCapacity = 0.0;
    std::uint64_t written = 0;
    std::int32_t writePosition = 0; ///< always written mod capacity
    /** Both channels exactly capacityFrames long and not empty, found once
        at prepare: every write tests it. */
    bool prepared = false;
};
} // namespace marlume::fx

/*
 * Checks a ring buffer of stereo audio that is addressed by absolute frame numbers, and the reader
 * placed over it. Most tests write more frames than the ring holds, using values that reveal their
 * own frame number, and then probe both edges of the readable window. That window runs from the
 * oldest frame not yet overwritten up to, but not including, the number of frames written. Reads
 * outside it must fail and give silence, whatever the slot behind the index still holds.
 */
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace marlume::fx
{
namespace
{
/** Writes frames whose left value is their own frame number (mod 2^24 so
    floats hold it exactly) and whose right value is its negative. */
void writeNumberedFrames (StereoHistoryBuffer& history, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // The number comes from the buffer's own count and not from i, so a second call carries on
        // where the first one stopped.
        const auto v = static_cast<float> ((history.getWrittenFrames()) % (1u << 24));
        history.write (v, -v);
    }
}
} // namespace

TEST (StereoHistoryBuffer, CapacityIsEightSecondsOfTheClampedRate)
{
    // Rates are held between 44.1 and 192 kHz before the eight seconds are taken: 22050 becomes
    // 44100 and gives 352800 frames, 384000 becomes 192000 and gives 1536000. NaN ends up at the
    // lower limit.
    const struct
    {
        double rate;
        std::uint64_t frames;
        double usedRate;
    } cases[] = {
        {22050.0, 352800, 44100.0},
        {44100.0, 352800, 44100.0},
        {48000.0, 384000, 48000.0},
        {88200.5, 705604, 88200.5}, // ceil of 705,604.0
        {192000.0, 1536000, 192000.0},
        {384000.0, 1536000, 192000.0},
        {std::numeric_limits<double>::quiet_NaN(), 352800, 44100.0},
    };

    for (const auto& c : cases)
    {
        StereoHistoryBuffer history;
        history.prepare (c.rate);
        EXPECT_EQ (history.getCapacityFrames(), c.frames) << c.rate;
        EXPECT_EQ (history.getLeft().size(), c.frames);
        EXPECT_EQ (history.getRight().size(), c.frames);
        EXPECT_EQ (history.getSampleRate(), c.usedRate);
        EXPECT_EQ (history.getWrittenFrames(), 0u);
    }
}

TEST (StereoHistoryBuffer, AbsoluteFramesSurviveTheWrap)
{
    StereoHistoryBuffer history;
    history.prepare (48000.0);

    writeNumberedFrames (history, 200000);
    EXPECT_EQ (history.getWindow().oldestFrame, 0u) << "before the wrap everything written is readable";
    EXPECT_EQ (history.getWindow().endFrame, 200000u);

    writeNumberedFrames (history, 280000); // 10 s in all
    // 480000 frames were written into 384000 slots, so the oldest one left is 480000 - 384000 =
    // 96000.
    const auto window = history.getWindow();
    EXPECT_EQ (window.oldestFrame, 96000u);
    EXPECT_EQ (window.endFrame, 480000u);
    EXPECT_EQ (window.capacityFrames, 384000u);
    EXPECT_EQ (window.channelCount, 2);
    EXPECT_EQ (history.indexOf (96000), 96000u);
    // 480000 modulo 384000. The next write goes to the slot of the oldest frame, which is the one
    // to be lost next.
    EXPECT_EQ (history.getWriteIndex(), 96000);

    float l = 0.0f, r = 0.0f;
    ASSERT_TRUE (history.readFrame (96000, l, r));
    EXPECT_EQ (l, 96000.0f);
    EXPECT_EQ (r, -96000.0f);
    ASSERT_TRUE (history.readFrame (479999, l, r));
    EXPECT_EQ (l, 479999.0f);
    // The slot of frame 95999 now holds frame 479999, so this read must be refused by frame
    // number; the index alone would return the newer sample.
    EXPECT_FALSE (history.readFrame (95999, l, r)) << "overwritten";
    EXPECT_FALSE (history.readFrame (480000, l, r)) << "not yet written";
    // The refused read overwrote the outputs with silence instead of leaving the earlier values in
    // them.
    EXPECT_EQ (l, 0.0f);
}

TEST (StereoHistoryBuffer, IndexIsTheFrameModuloTheCapacity)
{
    // Every rate's capacity, frames around multiples of it, far out in the
    // range where the quotient is taken by multiplication and past it.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        StereoHistoryBuffer history;
        history.prepare (rate);
        const auto c = history.getCapacityFrames();
        const std::uint64_t big = std::uint64_t { 1 } << 52;
        // The last base stops one capacity short of the largest 64-bit value, so adding up to 2
        // cannot wrap. Around exact multiples, a quotient that is off by one would give a wrong
        // index at once.
        for (const std::uint64_t base : {std::uint64_t { 0 }, c, 7 * c, 123456789 * c, (big / c) * c, big, big + 3 * c, ~std::uint64_t { 0 } - c})
            for (const std::int64_t delta : {-2, -1, 0, 1, 2})
            {
                // Skips frame numbers below zero, which occur only for base 0.
                if (delta < 0 && base < static_cast<std::uint64_t> (-delta))
                    continue;
                // A negative delta becomes a huge unsigned value, and the addition wraps round to
                // the intended subtraction.
                const auto frame = base + static_cast<std::uint64_t> (delta);
                ASSERT_EQ (history.indexOf (frame), frame % c) << "rate " << rate << " frame " << frame;
            }
    }
}

TEST (StereoHistoryBuffer, BlockWritesAreFrameWritesAcrossTheWrap)
{
    StereoHistoryBuffer frames, blocks;
    frames.prepare (44100.0);
    blocks.prepare (44100.0);
    const auto capacity = frames.getCapacityFrames();
    std::vector<float> left, right;
    // With 352800 slots, the first two blocks bring the count to 349801, so the block of 4096 puts
    // 2999 frames before the wrap and 1097 after it. The next block is longer than the whole ring,
    // so that it overwrites its own beginning, and the empty one must change nothing.
    for (const std::uint64_t count : {std::uint64_t { 1 }, capacity - 3000, std::uint64_t { 4096 }, capacity + 5, std::uint64_t { 0 }, std::uint64_t { 77 }})
    {
        left.resize (count);
        right.resize (count);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            left[i] = static_cast<float> ((frames.getWrittenFrames() + i) % 1000) - 500.0f;
            right[i] = -left[i];
            frames.write (left[i], right[i]);
        }
        blocks.writeBlock (left.data(), right.data(), count);
        ASSERT_EQ (blocks.getWrittenFrames(), frames.getWrittenFrames());
        ASSERT_EQ (blocks.getWriteIndex(), frames.getWriteIndex());
        // Whole channels are compared, so a block write that touches a wrong slot is found even if
        // the counts agree.
        ASSERT_EQ (blocks.getLeft(), frames.getLeft());
        ASSERT_EQ (blocks.getRight(), frames.getRight());
    }
}

TEST (StereoHistoryBuffer, RegionAvailability)
{
    StereoHistoryBuffer history;
    history.prepare (44100.0);
    writeNumberedFrames (history, 400000); // oldest 47,200
    const auto w = history.getWindow();
    ASSERT_EQ (w.oldestFrame, 47200u);

    // Regions are half open: an end equal to the 400000 frames written is allowed, while one more
    // is not. Empty and inverted regions are refused although their frames are readable.
    const struct
    {
        std::uint64_t start, end;
        bool available;
    } cases[] = {
        {47200, 400000, true},
        {47199, 48000, false}, // start overwritten
        {399999, 400000, true},
        {399999, 400001, false}, // ends after writtenFrames
        {100000, 100000, false}, // empty
        {100001, 100000, false}, // inverted
    };
    for (const auto& c : cases)
        EXPECT_EQ (w.isRegionAvailable (c.start, c.end), c.available) << c.start << ".." << c.end;

    // A copy with readable frames but no channels; the region asked for would be available in the
    // original.
    HistoryAvailabilityWindow noChannels = w;
    noChannels.channelCount = 0;
    EXPECT_FALSE (noChannels.isRegionAvailable (50000, 60000));
    EXPECT_FALSE (HistoryAvailabilityWindow{}.isRegionAvailable (0, 0));
}

TEST (StereoHistoryBuffer, UnpreparedWritesNothingAndResetForgets)
{
    StereoHistoryBuffer history;
    history.write (1.0f, 1.0f);
    EXPECT_EQ (history.getWrittenFrames(), 0u);
    EXPECT_TRUE (history.getWindow().isEmpty());

    history.prepare (44100.0);
    writeNumberedFrames (history, 1000);
    history.reset();
    EXPECT_EQ (history.getWrittenFrames(), 0u);
    EXPECT_EQ (history.getWriteIndex(), 0);
    // Resetting drops the frames and their numbering but keeps the size chosen when the buffer was
    // prepared.
    EXPECT_EQ (history.getCapacityFrames(), 352800u);
    // The old frames are out of reach: reads see silence, as they did when a
    // reset zero-filled the channels.
    float left = 1.0f, right = 1.0f;
    EXPECT_FALSE (history.readFrame (999, left, right));
    EXPECT_EQ (left, 0.0f);
    EXPECT_EQ (right, 0.0f);
    EXPECT_FALSE (history.getWindow().isRegionAvailable (0, 1));

    // Frames written after the reset read back under their new numbers.
    history.write (0.5f, -0.5f);
    EXPECT_TRUE (history.readFrame (0, left, right));
    EXPECT_EQ (left, 0.5f);
    EXPECT_EQ (right, -0.5f);
    // Slot 1 was written before the reset, but only frame 0 has been written since, so frame 1 is
    // still out of reach.
    EXPECT_FALSE (history.readFrame (1, left, right));
}

TEST (StereoHistoryBuffer, PrevalidatedFourFrameReadsWrapAtTheCapacity)
{
    StereoHistoryBuffer history;
    history.prepare (44100.0);
    const auto capacity = history.getCapacityFrames();
    // Leaves frames 10 to capacity + 9 readable, which covers both groups read below.
    writeNumberedFrames (history, capacity + 10);

    std::array<float, 4> l{}, r{};
    // Consecutive frames across the index wrap: capacity - 2 .. capacity + 1.
    ASSERT_TRUE (history.readStereoFramesPrevalidated<4> ({capacity - 2, capacity - 1, capacity, capacity + 1}, l, r));
    // The first two frames come from the last two slots and the other two from slots 0 and 1, so a
    // straight copy of four neighbours would run past the end.
    EXPECT_EQ (l[0], static_cast<float> (capacity - 2));
    EXPECT_EQ (l[1], static_cast<float> (capacity - 1));
    EXPECT_EQ (l[2], static_cast<float> (capacity));
    EXPECT_EQ (l[3], static_cast<float> (capacity + 1));
    EXPECT_EQ (r[3], -static_cast<float> (capacity + 1));

    // Clamped edges repeat a frame: not a run, each read on its own.
    ASSERT_TRUE (history.readStereoFramesPrevalidated<4> ({20, 20, 21, 21}, l, r));
    EXPECT_EQ (l[0], 20.0f);
    EXPECT_EQ (l[1], 20.0f);
    EXPECT_EQ (l[3], 21.0f);

    StereoHistoryBuffer empty;
    l.fill (5.0f);
    EXPECT_FALSE (empty.readStereoFramesPrevalidated<4> ({0, 1, 2, 3}, l, r));
    // Without storage the read fails and clears the outputs, so the 5 put there beforehand must be
    // gone.
    EXPECT_EQ (l[2], 0.0f);
}

TEST (MicroGrainHistoryReader, ReadsOnlyTheReadableWindow)
{
    // A reader without a buffer acts like an empty history: it refuses reads and reports an empty
    // window.
    MicroGrainHistoryReader none;
    float l = 1.0f, r = 1.0f;
    EXPECT_FALSE (none.hasBuffer());
    EXPECT_FALSE (none.readFrame (0, l, r));
    EXPECT_TRUE (none.getWindow().isEmpty());

    StereoHistoryBuffer history;
    history.prepare (44100.0);
    writeNumberedFrames (history, 352800 + 5);
    const MicroGrainHistoryReader reader (history);
    EXPECT_TRUE (reader.hasBuffer());
    EXPECT_EQ (reader.getWrittenFrames(), 352805u);
    // Five frames more than the capacity were written, so frames 0 to 4 are overwritten and 5 is
    // the oldest left.
    EXPECT_FALSE (reader.isReadable (4));
    EXPECT_TRUE (reader.isReadable (5));
    ASSERT_TRUE (reader.readFrame (352804, l, r));
    EXPECT_EQ (l, 352804.0f);
}
} // namespace marlume::fx

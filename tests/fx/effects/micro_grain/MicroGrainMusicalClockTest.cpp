/*
 * Runs the musical clock over host blocks and checks on which samples its ticks fall, either on a
 * tempo grid (mode 0) or at free intervals (mode 1). Each block context brings tempo, beat
 * position and play state, and processBlock leaves the ticks of that block alone, so they are read
 * before the next call. The clock remembers its last tick and its position between blocks, so
 * tests reset it with a sample rate first and then feed blocks in timeline order.
 */
#include "fx/effects/micro_grain/MicroGrainMusicalClock.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

using marlume::fx::MicroGrainClockSettings;
using marlume::fx::MicroGrainMusicalClock;
using marlume::fx::RackBlockContext;

namespace
{
// The start in samples and the beat position are set independently, so a test can make the host
// contradict its own timeline. The beat position is marked as present even when its value is
// nonsense.
RackBlockContext blockAt (std::int64_t start, int length, double rate, double bpm, double ppq, bool playing)
{
    RackBlockContext context;
    context.host.sampleRate = rate;
    context.host.bpm = bpm;
    context.host.rackSamplePosition = start;
    context.host.numSamples = length;
    context.host.ppqPosition = ppq;
    context.host.hasPpqPosition = true;
    context.host.isPlaying = playing;
    return context;
}

/** The rack-timeline sample of every tick over consecutive blocks from sample 0. */
std::vector<std::uint64_t> tickTimes (MicroGrainMusicalClock& clock, MicroGrainClockSettings settings, int blocks, int length,
                                      double rate, double bpm, bool playing)
{
    std::vector<std::uint64_t> times;
    for (int b = 0; b < blocks; ++b)
    {
        const auto start = (std::int64_t)b * length;
        // The beat position is derived from the sample position so that the two agree: at 120 BPM
        // and 48 kHz sample 512 is 512 / 24,000 of a beat.
        clock.processBlock (blockAt (start, length, rate, bpm, (double)start * bpm / (60.0 * rate), playing), settings);
        for (std::uint64_t t = 0; t < clock.getTickCount(); ++t)
        {
            const auto& tick = clock.getTicks()[(size_t)t];
            EXPECT_EQ (tick.sampleTime, (std::uint64_t)start + (std::uint64_t)tick.sampleOffset);
            times.push_back (tick.sampleTime);
        }
    }
    return times;
}
} // namespace

// The time value picks one of the grid rows in sync mode, 0.5 giving row 8 and 1.0 row 16. In free
// mode it runs from 20 ms to 4 s. At 90 BPM and 44.1 kHz a beat is 29,400 samples, so a quarter of
// it is 7,350.
TEST (MicroGrainMusicalClock, GridsAndFreeIntervalsGiveTheirTickTimes)
{
    struct Case
    {
        std::uint8_t mode;
        float time;
        double rate, bpm;
        double interval; // samples
        const char* label;
    };
    const Case cases[] = {
        {0, 0.5f, 48000.0, 120.0, 8000.0, "1/8T"},  // row 8
        {0, 1.0f, 48000.0, 120.0, 192000.0, "2/1"}, // row 16, eight beats
        {0, 0.25f, 44100.0, 90.0, 7350.0, "1/16"},  // row 4
        {1, 0.0f, 44100.0, 120.0, 882.0, "20 ms"},
        {1, 1.0f, 48000.0, 120.0, 192000.0, "4 s"},
    };
    for (const auto& c : cases)
    {
        MicroGrainMusicalClock clock;
        clock.reset (c.rate);
        // 900 blocks of 512 make 460,800 samples, enough for the longest interval of 192,000 to
        // tick at 0, 192,000 and 384,000.
        const auto times = tickTimes (clock, {c.mode, c.time}, 900, 512, c.rate, c.bpm, true);
        ASSERT_GE (times.size(), 2u) << c.label;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_EQ (times[i], (std::uint64_t)std::llround ((double)i * c.interval)) << c.label << " tick " << i;
        EXPECT_NEAR (clock.getIntervalSamples(), c.interval, 1.0e-6) << c.label;
        if (c.mode == 0)
        {
            EXPECT_STREQ (marlume::fx::microGrainSubdivisions[clock.getSubdivisionIndex()].label, c.label);
        }
    }
}

TEST (MicroGrainMusicalClock, ATickOnABlockBoundaryFiresOnce)
{
    // 120 BPM at 48 kHz: 24,000 samples per beat; "1/8T" ticks every third of a beat.
    const auto beatsPerSample = 1.0 / 24000.0;
    const auto tickBeat = 1.0 / 3.0;
    // The tick lies 511.4 samples into the block and rounds to 511. The natural start of the next
    // block would be 0.6 samples past the tick, but the test places it right on the tick, which
    // would make the same grid index due a second time.
    const auto firstStart = tickBeat - 511.4 * beatsPerSample; // tick 1 rounds onto the last sample

    MicroGrainMusicalClock clock;
    clock.reset (48000.0);
    clock.processBlock (blockAt (0, 512, 48000.0, 120.0, firstStart, true), {0, 0.5f});
    ASSERT_EQ (clock.getTickCount(), 1u);
    EXPECT_EQ (clock.getTicks()[0].sampleOffset, 511);
    EXPECT_EQ (clock.getTicks()[0].index, 1);

    // The host puts the next block exactly on the tick: it was given already.
    clock.processBlock (blockAt (512, 512, 48000.0, 120.0, tickBeat, true), {0, 0.5f});
    EXPECT_EQ (clock.getTickCount(), 0u);

    // A clock without that memory gives it at offset 0, and a jump forgets it.
    MicroGrainMusicalClock fresh;
    fresh.reset (48000.0);
    fresh.processBlock (blockAt (512, 512, 48000.0, 120.0, tickBeat, true), {0, 0.5f});
    ASSERT_EQ (fresh.getTickCount(), 1u);
    EXPECT_EQ (fresh.getTicks()[0].sampleOffset, 0);

    // The rack position simply continues. It is the jump flag that makes the clock drop its last
    // tick, so grid index 1 may fire again.
    auto jumped = blockAt (1024, 512, 48000.0, 120.0, tickBeat, true);
    jumped.host.positionJumped = true;
    clock.processBlock (jumped, {0, 0.5f});
    EXPECT_EQ (clock.getTickCount(), 1u);
}

TEST (MicroGrainMusicalClock, StoppedHostKeepsTheGridOnTheProjectedPositionAndLatencyShiftsIt)
{
    MicroGrainMusicalClock clock;
    clock.reset (48000.0);
    // Playing blocks then a stopped host reporting nonsense: the grid runs on.
    const auto times = tickTimes (clock, {0, 0.5f}, 20, 512, 48000.0, 120.0, true);
    // 20 blocks cover 10,240 samples, which hold the ticks at 0 and 8,000.
    ASSERT_EQ (times.size(), 2u);
    std::vector<std::uint64_t> later;
    for (int b = 20; b < 60; ++b)
    {
        // The beat position of 1.0e9 must be ignored while the host is stopped. Blocks 20 to 59
        // reach sample 30,720, so the projected grid gives 16,000 and 24,000, and 32,000 is still
        // ahead.
        clock.processBlock (blockAt (b * 512, 512, 48000.0, 120.0, 1.0e9, false), {0, 0.5f});
        for (std::uint64_t t = 0; t < clock.getTickCount(); ++t)
            later.push_back (clock.getTicks()[(size_t)t].sampleTime);
    }
    EXPECT_EQ (later, (std::vector<std::uint64_t>{16000, 24000}));

    // 100 samples of latency ahead of the effect move the grid 100 samples later.
    MicroGrainMusicalClock delayed;
    delayed.reset (48000.0);
    // The grid point is 300 samples after the block start, and the latency of 100 moves it to 400.
    auto context = blockAt (0, 512, 48000.0, 120.0, 1.0 / 3.0 - 300.0 / 24000.0, true);
    context.latencyOffsetSamples = 100;
    delayed.processBlock (context, {0, 0.5f});
    ASSERT_EQ (delayed.getTickCount(), 1u);
    EXPECT_EQ (delayed.getTicks()[0].sampleOffset, 400);
}

TEST (MicroGrainMusicalClock, FreeModeStartsOnTheFirstSampleAfterSyncAndIdsDiffer)
{
    MicroGrainMusicalClock clock;
    clock.reset (48000.0);
    // At beat 0.1 this block spans about 0.02 beats and holds no grid point, so the tick checked
    // next comes from the change to free mode alone.
    clock.processBlock (blockAt (0, 512, 48000.0, 120.0, 0.1, true), {0, 0.5f});
    clock.processBlock (blockAt (512, 512, 48000.0, 120.0, 0.12, true), {1, 0.5f});
    ASSERT_EQ (clock.getTickCount(), 1u);
    const auto& tick = clock.getTicks()[0];
    EXPECT_EQ (tick.sampleOffset, 0);
    EXPECT_FALSE (tick.synced);
    // A free tick's id is its sample time, here 512, combined with a constant that differs from
    // the one for grid ticks.
    EXPECT_EQ (tick.eventId, 512ull ^ 0x465245455F54494Dull);

    // Back in sync: ids are built from the grid index, negative indices sign-extended.
    MicroGrainMusicalClock sync;
    sync.reset (48000.0);
    // The block starts 10 samples before the grid point at minus a third of a beat, which has
    // index -1.
    sync.processBlock (blockAt (0, 512, 48000.0, 120.0, -1.0 / 3.0 - 10.0 / 24000.0, true), {0, 0.5f});
    ASSERT_EQ (sync.getTickCount(), 1u);
    EXPECT_EQ (sync.getTicks()[0].index, -1);
    // The sign extension matters in the upper bits: -2 as 64 bits combined with all ones leaves 1,
    // so the expected id is the constant with its lowest bit flipped.
    EXPECT_EQ (sync.getTicks()[0].eventId, (std::uint64_t)-2 ^ 0x53594E435F475249ull ^ ~0ull);
}

TEST (MicroGrainMusicalClock, HostileContextsGiveNoTicksAndAFullListCountsTheSurplus)
{
    MicroGrainMusicalClock clock;
    clock.reset (48000.0);
    // An unusable rate and tempo must not reach the clock's arithmetic: afterwards it reports
    // 48,000 Hz, the rate given to reset, and 120 BPM.
    auto nan = blockAt (0, 512, std::nan (""), -5.0, std::nan (""), true);
    clock.processBlock (nan, {0, 0.0f});
    EXPECT_EQ (clock.getSampleRate(), 48000.0);
    EXPECT_EQ (clock.getTempo(), 120.0);

    clock.processBlock (blockAt (512, -10, 48000.0, 120.0, 0.0, true), {7, std::nanf ("")});
    EXPECT_EQ (clock.getTickCount(), 0u);

    // 1/64 at 999 BPM and 44.1 kHz ticks every ~165 samples: a huge block overflows.
    MicroGrainMusicalClock busy;
    busy.reset (44100.0);
    busy.processBlock (blockAt (0, 200000, 44100.0, 999.0, 0.0, true), {0, 0.0f});
    EXPECT_EQ (busy.getTickCount(), 512u);
    // About 1,200 grid points fall into this block and the list stops at 512. The dropped count
    // reads 1, so it tells that the list overflowed, not how many ticks were lost.
    EXPECT_EQ (busy.getDroppedTicks(), 1u);
}

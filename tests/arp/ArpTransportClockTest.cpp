/*
 * Feeds host transport reports and block lengths to the transport clock and checks the snapshots
 * it returns. An update describes the start of its block and then advances the clock by the
 * block's length, so the advance shows only in the next snapshot.
 */
#include "arp/transport/ArpTransportClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using marlume::arp::ArpTransportClock;
using marlume::arp::HostTransportInfo;

TEST (ArpTransportClock, FreeRunsAtItsOwnTempoUntilTheHostReports)
{
    ArpTransportClock clock;
    clock.prepare (48000.0, false);

    HostTransportInfo none;
    auto first = clock.update (none, 24000);
    EXPECT_EQ (first.tempoBpm, 120.0);
    EXPECT_EQ (first.ppqPosition, 0.0);
    EXPECT_EQ (first.timeSignatureNumerator, 4);
    EXPECT_FALSE (first.hasHostPosition);

    // Half a second at 120 BPM is one beat.
    auto second = clock.update (none, 128);
    EXPECT_DOUBLE_EQ (second.ppqPosition, 1.0);
    EXPECT_EQ (second.runningSampleCount, 24000);
}

TEST (ArpTransportClock, ClampsOrIgnoresWhatTheHostGetsWrong)
{
    // Each case gets a fresh clock, so an ignored tempo leaves the 120 BPM default. Finite
    // positive tempos are limited to 1 to 999: 5000 gives 999 and 0.5 gives 1. NaN, infinity and
    // negative tempos are ignored instead. Both halves of the time signature are limited to 1 to
    // 64, so 200/0 becomes 64/1.
    struct Case { double tempo; int numerator; int denominator; double expectedTempo; int expectedNumerator; int expectedDenominator; };
    const Case cases[] {
        { 150.0, 3, 4, 150.0, 3, 4 },
        { 5000.0, 7, 8, 999.0, 7, 8 },
        { 0.5, 0, 4, 1.0, 1, 4 },
        { std::numeric_limits<double>::quiet_NaN(), 200, 0, 120.0, 64, 1 },
        { -90.0, -3, 1000, 120.0, 1, 64 },
        { std::numeric_limits<double>::infinity(), 12, 16, 120.0, 12, 16 },
    };

    for (const auto& c : cases)
    {
        ArpTransportClock clock;
        clock.prepare (44100.0, false);

        HostTransportInfo host;
        host.hasTempo = true;
        host.tempoBpm = c.tempo;
        host.hasTimeSignature = true;
        host.timeSignatureNumerator = c.numerator;
        host.timeSignatureDenominator = c.denominator;

        const auto snapshot = clock.update (host, 64);
        EXPECT_EQ (snapshot.tempoBpm, c.expectedTempo) << c.tempo;
        EXPECT_EQ (snapshot.timeSignatureNumerator, c.expectedNumerator) << c.numerator;
        EXPECT_EQ (snapshot.timeSignatureDenominator, c.expectedDenominator) << c.denominator;
        EXPECT_TRUE (std::isfinite (snapshot.beatsPerSample));
    }
}

TEST (ArpTransportClock, LoopRangeNeedsFiniteOrderedPoints)
{
    ArpTransportClock clock;
    clock.prepare (48000.0, false);

    HostTransportInfo host;
    host.hasLoopPoints = true;
    host.loopStartPpq = 8.0;
    host.loopEndPpq = 4.0;
    // With the end before the start, 8 to 4, the snapshot has no loop range even though the host
    // says it has loop points.
    EXPECT_FALSE (clock.update (host, 64).hasLoopRange);

    host.loopEndPpq = 16.0;
    const auto valid = clock.update (host, 64);
    EXPECT_TRUE (valid.hasLoopRange);
    EXPECT_EQ (valid.loopEndPpq, 16.0);
}

TEST (ArpTransportClock, PrepareKeepsTheFreeRunningPhaseOnlyWhenAsked)
{
    ArpTransportClock clock;
    clock.prepare (48000.0, false);
    clock.update ({}, 48000);

    clock.prepare (48000.0, true);
    // The earlier 48,000 samples at 120 BPM make 2 beats. A zero-length update reads the position
    // without moving it.
    EXPECT_DOUBLE_EQ (clock.update ({}, 0).ppqPosition, 2.0);

    clock.prepare (48000.0, false);
    EXPECT_DOUBLE_EQ (clock.update ({}, 0).ppqPosition, 0.0);

    clock.prepare (0.0, false);
    // A rate of zero is unusable, so prepare falls back to 44,100.
    EXPECT_EQ (clock.getSampleRate(), 44100.0);
}

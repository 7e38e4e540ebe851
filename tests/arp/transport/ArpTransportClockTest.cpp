/*
 * Feeds hand-built host reports to an ArpTransportClock and checks the snapshots it returns. Small
 * builders fill in the fields a case needs, and their results can be wrapped to add a loop or
 * offline rendering. The first test runs a table of short block sequences, each on a fresh clock,
 * and judges the last snapshot. The other two keep one clock through many updates, so their
 * expected positions are running sums that depend on call order. A snapshot describes the start of
 * its block; the block's length shows up in the next one.
 */
#include "arp/transport/ArpTransportClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using marlume::arp::ArpTransportClock;
using marlume::arp::HostTransportInfo;
using marlume::arp::TransportSnapshot;

constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto inf = std::numeric_limits<double>::infinity();

HostTransportInfo withTempo (double bpm)
{
    HostTransportInfo host;
    host.hasPlayHeadPosition = true;
    host.hasBpm = true;
    host.bpm = bpm;
    return host;
}

// The bar length in quarter notes is numerator * 4 / denominator, 3.5 for 7/8. The bar start
// expected is the last multiple of that at or below ppq: 5.0 in 7/8 gives 3.5, and -1.0 in 4/4
// gives -4.0, so rounding must go down rather than toward zero.
HostTransportInfo withSignature (int numerator, int denominator, double ppq)
{
    HostTransportInfo host;
    host.hasPlayHeadPosition = true;
    host.hasTimeSignature = true;
    host.timeSignatureNumerator = numerator;
    host.timeSignatureDenominator = denominator;
    host.hasPpqPosition = true;
    host.ppqPosition = ppq;
    return host;
}

// At the 120 BPM set here a block of 480 samples at 48 kHz lasts 0.01 s, or 0.02 quarter notes.
// That is where the 0.02 in the table's jump cases comes from, so changing this tempo shifts their
// expected positions.
HostTransportInfo playingAt (double ppq)
{
    HostTransportInfo host;
    host.hasPlayHeadPosition = true;
    host.isPlaying = true;
    host.hasBpm = true;
    host.bpm = 120.0;
    host.hasPpqPosition = true;
    host.ppqPosition = ppq;
    return host;
}

HostTransportInfo playingAtSample (std::int64_t sample)
{
    auto host = playingAt (0.0);
    // With the quarter-note position withdrawn, the sample count is the sole position reported, so
    // the jump cases built on it measure the tolerance in samples.
    host.hasPpqPosition = false;
    host.hasTimeInSamples = true;
    host.timeInSamples = sample;
    return host;
}

HostTransportInfo looping (HostTransportInfo host)
{
    host.isLooping = true;
    host.hasLoopPoints = true;
    host.loopStartPpq = 4.0;
    host.loopEndPpq = 8.0;
    return host;
}

HostTransportInfo offline (HostTransportInfo host)
{
    host.isNonRealtime = true;
    return host;
}

struct ClockCase
{
    const char* name;
    std::vector<HostTransportInfo> blocks; // 480 samples each at 48 kHz; the last is checked
    std::function<void (const TransportSnapshot&)> check;
};

TEST (ArpTransportClock, ResolvesTheHostReportAndItsTransitions)
{
    // The jump cases come in pairs around a limit. After sample 0 the next block is expected at
    // 480, so 482 passes and 477 does not; in quarter notes the limit lies between 0.0019 and
    // 0.0021, about 46 and 50 samples at this tempo. A wrap gets more room: 7.99 leads to 4.01
    // inside the loop, and 4.0 is accepted though it is 0.01 off.
    const ClockCase cases[] = {
        {"tempo 0 after a reset is 120", {withTempo (0.0)}, [] (auto& s)
         { EXPECT_EQ (s.bpm, 120.0); EXPECT_TRUE (s.hasBpm); }},
        {"NaN keeps the last valid tempo", {withTempo (140.0), withTempo (nan)}, [] (auto& s)
         { EXPECT_EQ (s.bpm, 140.0); }},
        {"negative and infinite too", {withTempo (90.0), withTempo (-5.0), withTempo (inf)}, [] (auto& s)
         { EXPECT_EQ (s.bpm, 90.0); }},
        {"0.5 is clamped to 1", {withTempo (0.5)}, [] (auto& s)
         { EXPECT_EQ (s.bpm, 1.0); }},
        {"1500 is clamped to 999", {withTempo (1500.0)}, [] (auto& s)
         { EXPECT_EQ (s.bpm, 999.0); EXPECT_DOUBLE_EQ (s.beatsPerSample, 999.0 / (60.0 * 48000.0)); }},
        {"0/0 is 1/1", {withSignature (0, 0, 0.0)}, [] (auto& s)
         { EXPECT_EQ (s.timeSignatureNumerator, 1); EXPECT_EQ (s.timeSignatureDenominator, 1); }},
        {"100/3 is 64/3", {withSignature (100, 3, 0.0)}, [] (auto& s)
         { EXPECT_EQ (s.timeSignatureNumerator, 64); EXPECT_EQ (s.timeSignatureDenominator, 3); }},
        {"7/8 has bars of 3.5", {withSignature (7, 8, 5.0)}, [] (auto& s)
         { EXPECT_EQ (s.barStartPpq, 3.5); }},
        {"9.0 in 4/4 starts its bar at 8.0", {withSignature (4, 4, 9.0)}, [] (auto& s)
         { EXPECT_EQ (s.barStartPpq, 8.0); }},
        {"-1.0 in 4/4 starts its bar at -4.0", {withSignature (4, 4, -1.0)}, [] (auto& s)
         { EXPECT_EQ (s.barStartPpq, -4.0); }},
        {"loop 8 to 8 is no loop",
         {[]
          { auto h = looping (playingAt (8.0)); h.loopStartPpq = 8.0; h.loopEndPpq = 8.0; return h; }()},
         [] (auto& s)
         { EXPECT_FALSE (s.hasValidLoop); EXPECT_EQ (s.loopStartPpq, 0.0); EXPECT_EQ (s.loopEndPpq, 0.0); }},
        {"a valid loop is carried", {looping (playingAt (5.0))}, [] (auto& s)
         { EXPECT_TRUE (s.hasValidLoop); EXPECT_EQ (s.loopStartPpq, 4.0); EXPECT_EQ (s.loopEndPpq, 8.0); }},
        {"the first update while playing starts, far from anything", {playingAt (1000.0)}, [] (auto& s)
         { EXPECT_TRUE (s.transportStarted); EXPECT_FALSE (s.positionJumped); EXPECT_FALSE (s.transportStopped); }},
        {"2 samples off is no jump", {playingAtSample (0), playingAtSample (482)}, [] (auto& s)
         { EXPECT_FALSE (s.positionJumped); EXPECT_FALSE (s.transportStarted); EXPECT_EQ (s.hostTimeInSamples, 482); }},
        {"3 samples off is a jump", {playingAtSample (0), playingAtSample (477)}, [] (auto& s)
         { EXPECT_TRUE (s.positionJumped); }},
        {"0.0019 qn off at 120 BPM, 480 samples is no jump", {playingAt (0.0), playingAt (0.02 + 0.0019)}, [] (auto& s)
         { EXPECT_FALSE (s.positionJumped); }},
        {"0.0021 qn off is a jump", {playingAt (0.0), playingAt (0.02 + 0.0021)}, [] (auto& s)
         { EXPECT_TRUE (s.positionJumped); }},
        {"a loop wrap is no jump", {looping (playingAt (7.99)), looping (playingAt (4.0))}, [] (auto& s)
         { EXPECT_TRUE (s.loopWrapped); EXPECT_FALSE (s.positionJumped); }},
        {"falling back without a loop is a jump", {playingAt (7.99), playingAt (4.0)}, [] (auto& s)
         { EXPECT_FALSE (s.loopWrapped); EXPECT_TRUE (s.positionJumped); }},
        {"a switch to offline suppresses the jump", {playingAt (0.0), offline (playingAt (50.0))}, [] (auto& s)
         { EXPECT_FALSE (s.positionJumped); EXPECT_TRUE (s.isNonRealtime); }},
        {"stopping is reported once", {playingAt (0.0), HostTransportInfo{}}, [] (auto& s)
         { EXPECT_TRUE (s.transportStopped); EXPECT_FALSE (s.transportStarted); }},
        {"and not again", {playingAt (0.0), HostTransportInfo{}, HostTransportInfo{}}, [] (auto& s)
         { EXPECT_FALSE (s.transportStopped); }},
        {"starting again", {playingAt (0.0), HostTransportInfo{}, playingAt (9.0)}, [] (auto& s)
         { EXPECT_TRUE (s.transportStarted); EXPECT_FALSE (s.positionJumped); }},
        {"a NaN host position falls back to the free-running one", {withTempo (120.0), []
                                                                    { auto h = playingAt (nan); return h; }()},
         [] (auto& s)
         { EXPECT_EQ (s.ppqPosition, s.freeRunPpqPosition); EXPECT_DOUBLE_EQ (s.ppqPosition, 0.02); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArpTransportClock clock;
        clock.prepare (48000.0, false);

        TransportSnapshot snapshot;
        // The snapshot is overwritten on each pass, so flags raised in an earlier block are gone
        // by the check. That is how the row with two stopped blocks shows that a stop is reported
        // once.
        for (const auto& host : c.blocks)
            snapshot = clock.update (host, 480);

        c.check (snapshot);
    }
}

TEST (ArpTransportClock, FreeRunsOnItsOwnAndOnlyChangesSlopeWithTheTempo)
{
    ArpTransportClock clock;
    clock.prepare (48000.0, false);

    // Stopped, no position: the snapshot's position is the free-running one.
    HostTransportInfo none;
    // 12000 samples at 48 kHz are 0.25 s, or 0.5 quarter notes at the default 120 BPM. The first
    // pass expects 0, since a snapshot gives the position before its own block is added.
    for (int block = 0; block < 3; ++block)
    {
        const auto s = clock.update (none, 12000);
        EXPECT_DOUBLE_EQ (s.ppqPosition, 0.5 * block);
        EXPECT_EQ (s.ppqPosition, s.freeRunPpqPosition);
        EXPECT_EQ (s.freeRunBeats, s.freeRunPpqPosition);
        EXPECT_DOUBLE_EQ (s.freeRunSeconds, 0.25 * block);
        EXPECT_EQ (s.samplePosition, 12000 * block);
        EXPECT_FALSE (s.transportStopped);
    }

    // A host position never moves the free-running phase.
    auto host = playingAt (100.0);
    host.bpm = 60.0;
    auto s = clock.update (host, 12000);
    EXPECT_EQ (s.ppqPosition, 100.0);
    EXPECT_DOUBLE_EQ (s.freeRunPpqPosition, 1.5);

    // 60 BPM: half the slope.
    s = clock.update (host, 0);
    // The 12000 samples at 60 BPM added 0.25 to 1.5. The update with length 0 reads the result
    // without moving the clock on, which is why the next internal position below equals the
    // snapshot's.
    EXPECT_DOUBLE_EQ (s.freeRunPpqPosition, 1.75);
    EXPECT_DOUBLE_EQ (s.freeRunSeconds, 1.0);
    EXPECT_EQ (clock.getNextInternalPpqPosition(), s.freeRunPpqPosition);
    EXPECT_EQ (clock.getNextInternalSamplePosition(), 48000);

    // A negative block length counts as 0.
    s = clock.update (host, -50);
    EXPECT_EQ (s.numSamples, 0);
    EXPECT_EQ (clock.getNextInternalSamplePosition(), 48000);
}

TEST (ArpTransportClock, RePrepareKeepsThePhaseAndStartsTheHostTrackingOver)
{
    ArpTransportClock clock;
    clock.prepare (48000.0, false);
    // One second at 90 BPM gives 1.5 quarter notes, and the 480 samples that follow at 120 BPM
    // give 0.02. This phase and the 48480 samples have to survive the re-prepare.
    clock.update (withTempo (90.0), 48000);
    clock.update (playingAt (0.0), 480);

    clock.prepare (44100.0, true);
    HostTransportInfo none;
    auto s = clock.update (none, 441);
    EXPECT_EQ (s.bpm, 120.0) << "tempo back to 120 until the host reports one";
    EXPECT_EQ (s.samplePosition, 48480);
    EXPECT_DOUBLE_EQ (s.freeRunPpqPosition, 1.5 + 0.02);
    EXPECT_FALSE (s.transportStopped) << "no stop is reported across a re-prepare";

    clock.prepare (44100.0, true);
    s = clock.update (playingAt (77.0), 441);
    EXPECT_TRUE (s.transportStarted);
    EXPECT_FALSE (s.positionJumped);

    // The clock was playing at 77.0, so 3.0 would otherwise be a jump within running playback;
    // after this call it has to count as a start.
    clock.resetHostTrackingPreservingFreeRunPhase();
    s = clock.update (playingAt (3.0), 441);
    EXPECT_TRUE (s.transportStarted);
    EXPECT_EQ (s.samplePosition, 48480 + 882);

    // A negative or NaN rate leaves the previous 44100 in place, yet passing false still sets the
    // free-running phase back to 0, where true kept it above.
    clock.prepare (-1.0, false);
    EXPECT_EQ (clock.getSampleRate(), 44100.0);
    EXPECT_EQ (clock.update (none, 0).freeRunPpqPosition, 0.0);
    clock.prepare (nan, false);
    EXPECT_EQ (clock.getSampleRate(), 44100.0);

    clock.update (none, 4410);
    clock.reset();
    EXPECT_EQ (clock.getNextInternalSamplePosition(), 0);
    EXPECT_EQ (clock.getSampleRate(), 44100.0);
}
} // namespace

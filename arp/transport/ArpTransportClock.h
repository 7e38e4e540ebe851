#pragma once

#include "arp/transport/HostTransportInfo.h"
#include "arp/transport/TransportSnapshot.h"

#include <cstdint>

namespace marlume::arp
{
/**
    One consistent view of musical time per audio block, whether or not the
    host reports a transport.

    Each update resolves the host's report into a TransportSnapshot and then
    advances the clock's own free-running phase (a beat position, a beat count,
    seconds and a sample counter) at the resolved tempo. The free-running
    phase never copies the host's position: it runs from its own zero, and a
    tempo change only changes its slope, so whatever consumes it (the
    generative arpeggiator's free-run start, the visual event clock) never
    jumps. A re-prepare by the host keeps the phase; only the host tracking
    (last tempo, last position, the previous block's flags) starts over.

    The transition flags compare this block's host report with the previous
    one: started, stopped, loop wrapped (the position fell back while looping)
    and position jumped (the host moved by something other than the last block
    at the last tempo). A switch between realtime and offline rendering
    suppresses jump detection for that block.

    prepare, reset and resetHostTrackingPreservingFreeRunPhase: message thread
    with audio stopped. update and the getters: audio thread; constant time,
    no allocation, no lock.
*/
class ArpTransportClock
{
public:
    static constexpr double minimumTempo = 1.0;
    static constexpr double maximumTempo = 999.0;
    static constexpr double defaultTempo = 120.0;

    /** Sample rate (44100 when not above 0 or NaN); host tracking reset; the
        free-running phase zeroed unless preserveFreeRunPhase. */
    void prepare (double sampleRate, bool preserveFreeRunPhase) noexcept;

    /** Tempo back to 120 and the previous block forgotten; phase kept. */
    void resetHostTrackingPreservingFreeRunPhase() noexcept;

    /** Phase zeroed and host tracking reset; the sample rate is kept. */
    void reset() noexcept;

    /** Resolves the block and advances the clock by numSamples (a negative
        count counts as 0). */
    TransportSnapshot update (const HostTransportInfo& host, int numSamples) noexcept;

    /** Where the next block will start. */
    double getNextInternalPpqPosition() const noexcept { return freeRunPpqPosition; }
    std::int64_t getNextInternalSamplePosition() const noexcept { return samplePosition; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    void zeroFreeRunPhase() noexcept;

    double sampleRate = 44100.0;

    // The free-running phase: three positions and the sample counter.
    // Everything from lastBpm on, but samplePosition, is the host tracking.
    double freeRunPpqPosition = 0.0;
    double freeRunSeconds = 0.0;
    double freeRunBeats = 0.0;
    double lastBpm = defaultTempo;
    double lastHostPpqPosition = 0.0;
    std::int64_t samplePosition = 0;
    std::int64_t lastHostTimeInSamples = 0;
    std::int32_t lastNumSamples = 0;
    bool lastIsPlaying = false;
    bool lastIsLooping = false;
    bool lastIsNonRealtime = false;
    bool lastHasPpqPosition = false;
    bool lastHasTimeInSamples = false;
    bool hasPreviousUpdate = false;
};
} // namespace marlume::arp

#pragma once

#include "arp/transport/HostTransportInfo.h"
#include "arp/transport/TransportSnapshot.h"

namespace marlume::arp
{
/**
    Follows the host transport block by block and keeps a free-running
    position for hosts that report none, so the arpeggiators always have a
    beat grid.

    prepare and resetHostTrackingPreservingFreeRunPhase: message thread, audio
    stopped. update: audio thread; no allocation, no lock.
*/
class ArpTransportClock
{
public:
    static constexpr double minimumTempo = 1.0;
    static constexpr double maximumTempo = 999.0;

    /** Sample rate (44100 when not > 0), tempo 120. With keepFreeRunPhase only
        the host-tracking state is cleared. */
    void prepare (double sampleRate, bool keepFreeRunPhase) noexcept;

    /** Tempo 120, host tracking cleared, free-running phase kept. */
    void resetHostTrackingPreservingFreeRunPhase() noexcept;

    /** The block's snapshot; advances the free-running position by numSamples. */
    TransportSnapshot update (const HostTransportInfo& host, int numSamples) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getTempo() const noexcept { return tempoBpm; }

private:
    double sampleRate = 44100.0;
    double tempoBpm = 120.0;
    double freeRunPpq = 0.0;
    std::int64_t runningSamples = 0;
    bool hostWasPlaying = false;
};
} // namespace marlume::arp

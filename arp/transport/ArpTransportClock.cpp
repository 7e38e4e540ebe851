#include "arp/transport/ArpTransportClock.h"

#include <algorithm>
#include <cmath>

namespace marlume::arp
{
void ArpTransportClock::prepare (double newSampleRate, bool keepFreeRunPhase) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    tempoBpm = 120.0;
    hostWasPlaying = false;

    if (! keepFreeRunPhase)
    {
        freeRunPpq = 0.0;
        runningSamples = 0;
    }
}

void ArpTransportClock::resetHostTrackingPreservingFreeRunPhase() noexcept
{
    tempoBpm = 120.0;
    hostWasPlaying = false;
}

TransportSnapshot ArpTransportClock::update (const HostTransportInfo& host, int numSamples) noexcept
{
    numSamples = std::max (0, numSamples);

    if (host.hasTempo && std::isfinite (host.tempoBpm) && host.tempoBpm > 0.0)
        tempoBpm = std::clamp (host.tempoBpm, minimumTempo, maximumTempo);

    TransportSnapshot snapshot;
    snapshot.sampleRate = sampleRate;
    snapshot.tempoBpm = tempoBpm;
    snapshot.beatsPerSample = tempoBpm / (60.0 * sampleRate);
    snapshot.blockLength = numSamples;
    snapshot.isPlaying = host.isPlaying;
    snapshot.isLooping = host.isLooping;
    snapshot.isNonRealtime = host.isNonRealtime;
    snapshot.hasHostPosition = host.hasHostPosition;
    snapshot.hasHostTempo = host.hasTempo;
    snapshot.hasHostPpqPosition = host.hasPpqPosition && std::isfinite (host.ppqPosition);
    snapshot.runningSampleCount = runningSamples;
    snapshot.timeInSamples = host.hasTimeInSamples ? host.timeInSamples : runningSamples;

    if (host.hasTimeSignature)
    {
        snapshot.timeSignatureNumerator = std::clamp (host.timeSignatureNumerator, 1, 64);
        snapshot.timeSignatureDenominator = std::clamp (host.timeSignatureDenominator, 1, 64);
        snapshot.hasHostTimeSignature = true;
    }

    if (snapshot.hasHostPpqPosition)
    {
        snapshot.ppqPosition = host.ppqPosition;
        freeRunPpq = host.ppqPosition;
    }
    else
    {
        snapshot.ppqPosition = freeRunPpq;
    }

    const auto beatsPerBar = snapshot.timeSignatureNumerator * 4.0 / snapshot.timeSignatureDenominator;
    if (host.hasLastBarStart && std::isfinite (host.ppqPositionOfLastBarStart))
        snapshot.barStartPpq = host.ppqPositionOfLastBarStart;
    else
        snapshot.barStartPpq = std::floor (snapshot.ppqPosition / beatsPerBar) * beatsPerBar;

    if (host.hasLoopPoints && std::isfinite (host.loopStartPpq) && std::isfinite (host.loopEndPpq)
        && host.loopEndPpq > host.loopStartPpq)
    {
        snapshot.loopStartPpq = host.loopStartPpq;
        snapshot.loopEndPpq = host.loopEndPpq;
        snapshot.hasLoopRange = true;
    }

    freeRunPpq += snapshot.beatsPerSample * numSamples;
    runningSamples += numSamples;
    hostWasPlaying = host.isPlaying;
    return snapshot;
}
} // namespace marlume::arp

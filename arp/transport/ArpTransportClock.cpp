/*
 * Resolves each block's host report into one transport snapshot, filling gaps from a clock that
 * runs on by itself. update first settles tempo, position, bar and loop, then compares the report
 * with the one remembered from the previous block to set the transition flags. Only after copying
 * the free-running phase into the snapshot does it advance that phase and overwrite the remembered
 * report. Calls must therefore follow block order, one per block, with prepare beforehand to set
 * the sample rate.
 */
#include "arp/transport/ArpTransportClock.h"

#include <algorithm>
#include <cmath>

namespace marlume::arp
{
namespace
{
// A host position off by this many samples or more from where the last block
// should have left it is a jump; 2 samples of rounding are tolerated.
constexpr double jumpToleranceSamples = 3.0;

// Without a sample position: a jump is an error above 10 % of the expected
// advance, and never below this many quarter notes.
constexpr double minimumJumpToleranceBeats = 1.0e-5;

// The position must fall back by more than this to count as a loop wrap.
constexpr double wrapToleranceBeats = 1.0e-9;

bool isFinitePositive (double value) noexcept
{
    return std::isfinite (value) && value > 0.0;
}
} // namespace

void ArpTransportClock::prepare (double newSampleRate, bool preserveFreeRunPhase) noexcept
{
    // update divides by the sample rate, so zero, negative, NaN and infinite rates are replaced
    // here.
    sampleRate = isFinitePositive (newSampleRate) ? newSampleRate : 44100.0;
    resetHostTrackingPreservingFreeRunPhase();

    if (!preserveFreeRunPhase)
        zeroFreeRunPhase();
}

void ArpTransportClock::resetHostTrackingPreservingFreeRunPhase() noexcept
{
    // This is the tempo update uses until the host reports a valid one.
    lastBpm = defaultTempo;
    lastHostPpqPosition = 0.0;
    lastHostTimeInSamples = 0;
    lastNumSamples = 0;
    lastIsPlaying = false;
    lastIsLooping = false;
    lastIsNonRealtime = false;
    lastHasPpqPosition = false;
    lastHasTimeInSamples = false;
    // Makes the next update skip every comparison with the past, so a restart is not taken for a
    // jump or a stop.
    hasPreviousUpdate = false;
}

void ArpTransportClock::reset() noexcept
{
    zeroFreeRunPhase();
    resetHostTrackingPreservingFreeRunPhase();
}

void ArpTransportClock::zeroFreeRunPhase() noexcept
{
    freeRunPpqPosition = 0.0;
    freeRunSeconds = 0.0;
    freeRunBeats = 0.0;
    samplePosition = 0;
}

TransportSnapshot ArpTransportClock::update (const HostTransportInfo& host, int numSamples) noexcept
{
    TransportSnapshot snapshot;
    snapshot.sampleRate = sampleRate;

    snapshot.bpm = host.hasBpm && isFinitePositive (host.bpm)
                       ? std::clamp (host.bpm, minimumTempo, maximumTempo)
                       : lastBpm;

    const auto hostPositionUsable = host.hasPpqPosition && std::isfinite (host.ppqPosition);
    snapshot.ppqPosition = hostPositionUsable ? host.ppqPosition : freeRunPpqPosition;

    if (host.hasTimeSignature)
    {
        snapshot.timeSignatureNumerator = std::clamp (host.timeSignatureNumerator, 1, 64);
        snapshot.timeSignatureDenominator = std::clamp (host.timeSignatureDenominator, 1, 64);
    }

    if (host.hasLastBarStart && std::isfinite (host.ppqPositionOfLastBarStart))
    {
        snapshot.barStartPpq = host.ppqPositionOfLastBarStart;
    }
    else
    {
        // Without a bar start from the host, bars are counted from beat 0 at the current
        // signature. In 3/4, position 7.5 gives floor(2.5) x 3 = 6. floor also suits positions
        // before zero: -1 belongs to the bar starting at -3.
        const auto barLength = (4.0 * snapshot.timeSignatureNumerator) / snapshot.timeSignatureDenominator;
        snapshot.barStartPpq = std::floor (snapshot.ppqPosition / barLength) * barLength;
    }

    snapshot.hasValidLoop = host.hasLoopPoints && std::isfinite (host.loopStartPpq) && std::isfinite (host.loopEndPpq) && host.loopEndPpq > host.loopStartPpq;
    if (snapshot.hasValidLoop)
    {
        snapshot.loopStartPpq = host.loopStartPpq;
        snapshot.loopEndPpq = host.loopEndPpq;
    }

    // At 120 BPM and 48000 Hz, a block of 512 samples spans about 0.0213 beats.
    snapshot.beatsPerSample = snapshot.bpm / (60.0 * sampleRate);
    const auto blockLength = std::max (numSamples, 0);
    snapshot.numSamples = blockLength;

    // The first block has nothing to compare with, so playing counts as a start and no stop, wrap
    // or jump can be reported.
    if (!hasPreviousUpdate)
    {
        snapshot.transportStarted = host.isPlaying;
    }
    else if (!host.isPlaying)
    {
        snapshot.transportStopped = lastIsPlaying;
    }
    else
    {
        snapshot.transportStarted = !lastIsPlaying;

        // Looping must be on in both blocks; a backward move without it is left to the jump test
        // below.
        snapshot.loopWrapped = lastIsPlaying && host.isLooping && lastIsLooping && host.hasPpqPosition && lastHasPpqPosition && lastHostPpqPosition - host.ppqPosition > wrapToleranceBeats;

        // A wrap is excluded because it also moves the position away from where steady playback
        // would put it, and would otherwise be reported as a jump too.
        if (lastIsPlaying && host.isNonRealtime == lastIsNonRealtime && !snapshot.loopWrapped)
        {
            if (host.hasTimeInSamples && lastHasTimeInSamples)
            {
                // In double: absurd host values must not overflow the sum.
                const auto expected = (double)lastHostTimeInSamples + (double)lastNumSamples;
                // Sample positions are preferred because the expected value does not depend on
                // tempo. After a block of 512 samples at 1000 the host should be at 1512: 1514
                // passes, 1515 is a jump.
                snapshot.positionJumped = std::abs ((double)host.timeInSamples - expected) >= jumpToleranceSamples;
            }
            else if (host.hasPpqPosition && lastHasPpqPosition)
            {
                // lastBpm still holds the previous block's tempo here, the one at which that
                // distance was covered. 512 samples at 120 BPM and 48000 Hz give about 0.0213
                // beats and a tolerance of 0.0021.
                const auto expectedAdvance = lastNumSamples * lastBpm / (60.0 * sampleRate);
                const auto tolerance = std::max (0.1 * expectedAdvance, minimumJumpToleranceBeats);
                snapshot.positionJumped = std::abs (host.ppqPosition - (lastHostPpqPosition + expectedAdvance)) > tolerance;
            }
        }
    }

    // The phase is copied before it advances, so the snapshot describes the block's first sample.
    snapshot.samplePosition = samplePosition;
    snapshot.isPlaying = host.isPlaying;
    snapshot.hasPlayHeadPosition = host.hasPlayHeadPosition;
    snapshot.freeRunPpqPosition = freeRunPpqPosition;
    snapshot.hostTimeInSamples = host.hasTimeInSamples ? host.timeInSamples : 0;
    snapshot.hasBpm = host.hasBpm;
    snapshot.hasPpqPosition = host.hasPpqPosition;
    snapshot.hasTimeInSamples = host.hasTimeInSamples;
    snapshot.isLooping = host.isLooping;
    snapshot.isNonRealtime = host.isNonRealtime;
    snapshot.freeRunSeconds = freeRunSeconds;
    snapshot.freeRunBeats = freeRunBeats;

    samplePosition += blockLength;
    // The phase advances whether or not the host is playing, and adds up increments instead of
    // multiplying total time by tempo, so a tempo change cannot shift beats already counted.
    freeRunPpqPosition += snapshot.beatsPerSample * blockLength;
    freeRunBeats += snapshot.beatsPerSample * blockLength;
    freeRunSeconds += blockLength / sampleRate;

    // Stores the resolved tempo, so a block without a valid one continues at the last tempo used.
    lastBpm = snapshot.bpm;
    // Stores the host's raw position, not the resolved one, so a free-running fallback never
    // enters the wrap and jump comparisons.
    lastHostPpqPosition = host.ppqPosition;
    lastHostTimeInSamples = host.timeInSamples;
    lastNumSamples = blockLength;
    lastIsPlaying = host.isPlaying;
    lastIsLooping = host.isLooping;
    lastIsNonRealtime = host.isNonRealtime;
    lastHasPpqPosition = host.hasPpqPosition;
    lastHasTimeInSamples = host.hasTimeInSamples;
    hasPreviousUpdate = true;

    return snapshot;
}
} // namespace marlume::arp

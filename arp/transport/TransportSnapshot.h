#pragma once

#include <cstdint>

namespace marlume::arp
{
/** One block of transport as the arpeggiators, the synth and the rack see it:
    tempo and signature already clamped, positions from the host or from the
    clock's own free-running count. */
struct TransportSnapshot
{
    double sampleRate = 44100.0;
    double tempoBpm = 120.0;
    double ppqPosition = 0.0;
    double barStartPpq = 0.0;
    double beatsPerSample = 120.0 / (60.0 * 44100.0);
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    std::int64_t timeInSamples = 0;
    std::int64_t runningSampleCount = 0;
    std::int32_t blockLength = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
    bool isPlaying = false;
    bool isLooping = false;
    bool hasLoopRange = false;
    bool hasHostPosition = false;
    bool hasHostTempo = false;
    bool hasHostPpqPosition = false;
    bool hasHostTimeSignature = false;
    bool isNonRealtime = false;
};
} // namespace marlume::arp

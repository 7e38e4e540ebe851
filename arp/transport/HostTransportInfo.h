#pragma once

#include <cstdint>

namespace marlume::arp
{
/** The host transport as the processor captured it for one block. The
    defaults stand until the host reports: 120 BPM, 4/4, stopped. Limits are
    applied later, by ArpTransportClock. */
struct HostTransportInfo
{
    double tempoBpm = 120.0;
    double ppqPosition = 0.0;
    double ppqPositionOfLastBarStart = 0.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    std::int64_t timeInSamples = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
    bool hasHostPosition = false;
    bool hasTempo = false;
    bool hasPpqPosition = false;
    bool hasTimeInSamples = false;
    bool hasLastBarStart = false;
    bool hasLoopPoints = false;
    bool hasTimeSignature = false;
    bool isPlaying = false;
    bool isLooping = false;
    bool isNonRealtime = false;
};
} // namespace marlume::arp

#pragma once

#include <cstdint>

namespace marlume::arp
{
/** The host transport as the processor captured it for one block: each value
    is copied, and its flag set, only when the host's play head reported it;
    otherwise the value keeps its default (120 BPM, 4/4, stopped). Nothing is
    validated here; ArpTransportClock clamps and replaces what it reads. */
struct HostTransportInfo
{
    double bpm = 120.0;
    double ppqPosition = 0.0; // beat position of the block's first sample
    double ppqPositionOfLastBarStart = 0.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    std::int64_t timeInSamples = 0;
    std::int32_t timeSignatureNumerator = 4;
    std::int32_t timeSignatureDenominator = 4;
    bool hasPlayHeadPosition = false; // the play head delivered a position this block
    bool hasBpm = false;
    bool hasPpqPosition = false;
    bool hasTimeInSamples = false;
    bool hasLastBarStart = false;
    bool hasLoopPoints = false;
    bool hasTimeSignature = false;
    bool isPlaying = false;
    bool isLooping = false;
    bool isNonRealtime = false; // offline rendering; copied on every block
};
} // namespace marlume::arp

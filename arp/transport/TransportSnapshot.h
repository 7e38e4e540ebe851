#pragma once

#include <cstdint>

namespace marlume::arp
{
/**
    The resolved transport of one block, as ArpTransportClock::update returns
    it: tempo and time signature clamped, positions from the host when it
    reports them and from the clock's own free-running phase otherwise, and
    the four transition flags of this block. A plain value; consumers take it
    by const reference.

    Beat positions are in quarter notes, tempo in quarter notes per minute,
    sample positions on the clock's own counter, which advances by every
    block whatever the host does.
*/
struct TransportSnapshot
{
    double sampleRate = 44100.0;
    double bpm = 120.0;              // 1..999
    double ppqPosition = 0.0;        // host position, or freeRunPpqPosition
    std::int64_t samplePosition = 0; // the clock's counter at the block's first sample
    std::int32_t numSamples = 0;
    bool isPlaying = false;
    bool hasPlayHeadPosition = false;
    double freeRunPpqPosition = 0.0;
    double barStartPpq = 0.0;
    double beatsPerSample = 0.0;
    double loopStartPpq = 0.0; // 0 unless hasValidLoop
    double loopEndPpq = 0.0;
    std::int64_t hostTimeInSamples = 0;        // 0 unless hasTimeInSamples
    std::int32_t timeSignatureNumerator = 4;   // 1..64
    std::int32_t timeSignatureDenominator = 4; // 1..64
    bool hasBpm = false;                       // as reported, also when the value was rejected
    bool hasPpqPosition = false;
    bool hasTimeInSamples = false;
    bool hasValidLoop = false;
    bool isLooping = false;
    bool isNonRealtime = false;
    bool transportStarted = false;
    bool transportStopped = false;
    bool loopWrapped = false;
    bool positionJumped = false;
    double freeRunSeconds = 0.0;
    double freeRunBeats = 0.0;
};
} // namespace marlume::arp

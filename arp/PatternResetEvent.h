#pragma once

#include <cstdint>

namespace marlume::arp
{
enum class PatternResetReason : std::uint8_t
{
    none = 0,
    noteOn = 1,
    legatoStart = 2,
    barStart = 3,
    loopWrap = 4,
    positionJump = 5
};

/** Whether and where in a block the generative pattern starts over. An
    empty event has every field 0 and valid false. */
struct PatternResetEvent
{
    PatternResetReason reason = PatternResetReason::none;
    std::int32_t sampleOffset = 0;   // 0 .. block length - 1
    std::int64_t samplePosition = 0; // block start + sampleOffset
    double beatPosition = 0.0;       // ppqPosition + sampleOffset x beatsPerSample
    std::uint64_t sequence = 0;      // running number since the controller's reset, from 1
    bool valid = false;

    friend bool operator== (const PatternResetEvent&, const PatternResetEvent&) = default;
};
} // namespace marlume::arp

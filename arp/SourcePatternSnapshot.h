#pragma once

#include "arp/SourcePatternSettings.h"

#include <array>
#include <cstdint>

namespace marlume::arp
{
/** One note of the source phrase. */
struct SourceEvent
{
    double startBeat = 0.0; // from the pattern start, 0 <= startBeat < the pattern length
    double lengthBeats = 0.25;
    std::int32_t octaveOffset = 0; // semitones: -24, -12, 0, 12 or 24
    float velocity = 1.0f;         // 0..1, later multiplied with the held note's velocity
    float probability = 1.0f;      // 0..1, the chance that the event sounds

    friend bool operator== (const SourceEvent&, const SourceEvent&) = default;
};

/**
    The generative arpeggiator's phrase: events in ascending start, a rhythm
    grid of stepCount steps of stepBeats, and the seed and settings it was
    made from.

    A plain, trivially copyable value of fixed size, so it can be generated
    on the audio thread and copied between threads without allocating.
    Entries from eventCount on hold the template event. A default snapshot is
    empty (no events, no steps): the state before the first pattern arrives.
*/
struct SourcePatternSnapshot
{
    static constexpr std::int32_t maximumEvents = 128;

    std::array<SourceEvent, maximumEvents> events{};
    std::int32_t eventCount = 0; // 0..128
    std::int32_t stepCount = 0;  // 1..128 once generated
    double lengthBeats = 4.0;
    double stepBeats = 0.25;
    std::uint32_t seed = 5489; // 24 bits
    // The sanitised settings it was made from: a holder of a pattern made on
    // another thread can tell whether it is the one its own settings ask for.
    SourcePatternSettings settings{};

    friend bool operator== (const SourcePatternSnapshot&, const SourcePatternSnapshot&) = default;
};
} // namespace marlume::arp

#pragma once

#include "modulation/PerformanceSourceSettings.h"

#include <cstdint>

namespace marlume::modulation
{

/** The five per-note source values, each 0..1. */
struct PerformanceNoteValues
{
    float random = 0.0f;
    float alternate = 0.0f;
    float counter = 0.0f;
    float key = 0.0f;
    float velocity = 0.0f;
};

/** The note sources "Note Random", "Note Alternate", "Note Counter",
    "Key Map" and "Velocity Map": each accepted note on draws new values that
    the note keeps.

    The random values come from a 32-bit xorshift generator started from the
    settings' seed (1831565813 when the seed is 0), so a seed always gives
    the same sequence; a changed seed restarts it at the next note.

    Threads: the synth engine's state runs on the audio thread inside the
    synthesiser's note handling; the editor's preview uses its own on the
    message thread. No allocation, no locks.
*/
class PerformanceNoteState
{
public:
    static constexpr std::uint32_t fallbackSeed = 1831565813u;

    /** For 0 <= note <= 127 and a finite velocity above 0: advances the
        generator and the count and returns the new values. Otherwise changes
        nothing and returns the previous values.
    */
    PerformanceNoteValues noteOn (const PerformanceSourceSettings& settings, int note, float velocity) noexcept;

    /** Back to the start of the sequence of seed: count and values zeroed,
        generator restarted from seed (1831565813 when it is 0).
    */
    void restart (std::uint32_t seed) noexcept;

    std::uint32_t getLastSeed() const noexcept { return lastSeed; }
    std::uint32_t getRandomState() const noexcept { return randomState; }
    std::uint64_t getNoteCount() const noexcept { return noteCount; }
    const PerformanceNoteValues& getValues() const noexcept { return values; }

private:
    std::uint32_t lastSeed = 0;
    std::uint32_t randomState = fallbackSeed;
    std::uint64_t noteCount = 0;
    PerformanceNoteValues values;
};

} // namespace marlume::modulation

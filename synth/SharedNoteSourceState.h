#pragma once

#include "modulation/PerformanceNoteState.h"
#include "modulation/PerformanceSourceSettings.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace marlume::synth
{
/**
    The note sources every voice shares: the performance-source settings, the
    one note generator all voices draw from, and the table the voices read
    when they start. Table layout: the key map (128 floats), the velocity map
    (128 floats), then per channel 1..16 and note 0..127 the note's random,
    alternate and counter values.

    Threads: audio thread only; the synthesiser writes it under its lock.
    Owned by the engine.
*/
struct SharedNoteSourceState
{
    static constexpr std::size_t perNoteOffset = 256;
    static constexpr std::size_t valuesPerNote = 3;

    modulation::PerformanceSourceSettings settings;
    modulation::PerformanceNoteState notes;
    std::array<float, perNoteOffset + 16 * 128 * valuesPerNote> table{};

    SharedNoteSourceState() noexcept
    {
        setSettings (settings);
        restart();
    }

    /** Copies the settings and their two maps into the table. */
    void setSettings (const modulation::PerformanceSourceSettings& s) noexcept
    {
        settings = s;
        std::copy (s.keyMap.begin(), s.keyMap.end(), table.begin());
        std::copy (s.velocityMap.begin(), s.velocityMap.end(), table.begin() + 128);
    }

    /** Generator back to the stored seed, counters and per-note values zeroed. */
    void restart() noexcept
    {
        notes.restart (settings.randomSeed);
        std::fill (table.begin() + (std::ptrdiff_t)perNoteOffset, table.end(), 0.0f);
    }

    /** Draws the values of an accepted note-on into its entry (channel 1..16, note 0..127, velocity above 0). */
    void noteOn (int channel, int note, float velocity) noexcept
    {
        if (channel < 1 || channel > 16 || note < 0 || note > 127 || !(velocity > 0.0f))
            return;

        const auto v = notes.noteOn (settings, note, std::min (velocity, 1.0f));
        auto* entry = table.data() + perNoteOffset + ((std::size_t) (channel - 1) * 128 + (std::size_t)note) * valuesPerNote;
        entry[0] = v.random;
        entry[1] = v.alternate;
        entry[2] = v.counter;
    }

    const float* perNote (int channel, int note) const noexcept
    {
        return table.data() + perNoteOffset + ((std::size_t) (channel - 1) * 128 + (std::size_t)note) * valuesPerNote;
    }
};
} // namespace marlume::synth

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
/**
    Per-voice state of the whole voice pool as parallel arrays, so the engine,
    the four-voice batch and the global pitch tracking can read every voice
    without touching the voices. Voice k owns entry k of every array (0..35);
    the 32-bit arrays have 48 entries and the 64-bit ones 40 so a four-wide
    read never runs off the end; entries 36 and up stay unused.

    Threads: audio thread only (the voices and the engine write and read it
    one after another while the synthesiser renders). Owned by the engine.
*/
struct VoiceStateSoA
{
    static constexpr std::size_t maxVoices = 36;
    static constexpr std::size_t wideEntries = 48;
    static constexpr std::size_t narrowEntries = 40;
    static constexpr float idlePitch = 60.0f;

    std::array<std::int32_t, wideEntries> notes{};
    std::array<std::int32_t, wideEntries> channels{};
    std::array<float, wideEntries> velocities{};
    std::array<double, narrowEntries> frequenciesHz{};
    std::array<float, wideEntries> outputGains{};
    std::array<float, wideEntries> trackedPitches{};
    std::array<float, wideEntries> trackedAmplitudes{};
    std::array<float, wideEntries> trackedPowers{};
    std::array<float, wideEntries> powerAttackCoefficients{};
    std::array<float, wideEntries> powerReleaseCoefficients{};
    std::array<std::uint64_t, narrowEntries> noteOrders{};
    /** Counts note starts; after 0xffffffff comes 1 (0 means "never started"). */
    std::array<std::uint32_t, wideEntries> noteStartCounts{};
    std::array<float, wideEntries> activities{};
    std::array<bool, maxVoices> allocated{};

    VoiceStateSoA() noexcept
    {
        for (std::size_t i = 0; i < maxVoices; ++i)
            setIdle (i);
    }

    /** The idle values of one slot (the start count and allocation survive). */
    void setIdle (std::size_t index) noexcept
    {
        if (index >= maxVoices)
            return;

        notes[index] = -1;
        channels[index] = 0;
        velocities[index] = 0.0f;
        frequenciesHz[index] = 0.0;
        outputGains[index] = 0.0f;
        trackedPitches[index] = idlePitch;
        trackedAmplitudes[index] = 0.0f;
        trackedPowers[index] = 0.0f;
        noteOrders[index] = 0;
        activities[index] = 0.0f;
    }

    /** Increments the slot's start count, skipping 0. */
    void countNoteStart (std::size_t index) noexcept
    {
        if (index >= maxVoices)
            return;

        auto& count = noteStartCounts[index];
        ++count;
        if (count == 0)
            count = 1;
    }
};
} // namespace marlume::synth

#pragma once

#include <array>
#include <cstdint>

namespace marlume::synth
{
struct VoiceStateSoA;

/** The sounding voices of the pool, as a bit mask and in ascending pool order. */
struct VoiceSimdBatch
{
    std::array<std::uint32_t, 2> activeMask{};
    std::array<std::uint8_t, 36> order{};
    std::uint64_t voiceCount = 0;
    std::uint64_t wordCount = 0;
    std::uint64_t activeCount = 0;
    std::uint64_t vectorChecks = 0;
    std::uint64_t scalarChecks = 0;
    std::uint64_t emptyWords = 0;
};

/**
    Finds the sounding voices from the shared voice state's activity row,
    four at a time: a voice sounds while its activity is not 0 (a NaN
    sounds). Used by the synthesiser's render and the engine's pitch tracking.

    Threads: any; reads the state only. No allocation.
*/
struct VoiceSimdBatchBuilder
{
    static VoiceSimdBatch build (const VoiceStateSoA& state, int voiceCount) noexcept;
};
} // namespace marlume::synth

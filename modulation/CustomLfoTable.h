#pragma once

#include <array>
#include <cstdint>

namespace marlume::modulation
{

/** One custom LFO shape rendered for the audio thread: the shape sampled at
    phases 0, 1/1024, ..., 1 (1,025 points; the last equals the first only if
    the shape says so). generation 0 means never rendered; every rendering
    gets a new, higher generation, so a reader can tell new from old.
*/
struct CustomLfoTable
{
    static constexpr int numSamples = 1025;

    bool enabled = false;
    std::uint64_t generation = 0;
    std::array<float, numSamples> samples {};
};

/** The four custom LFO tables, index = LFO 0..3, as handed to the audio
    thread in one piece.
*/
using CustomLfoTableSet = std::array<CustomLfoTable, 4>;

} // namespace marlume::modulation

#pragma once

#include <array>

namespace marlume::synth
{
/**
    The 30 modulation source values of the voice that rendered the last
    sample of a block, in source order. Plain floats: written and read on the
    audio thread; the engine's telemetry carries them to the editor.
*/
struct ModulationDisplayState
{
    std::array<float, 30> values{};
};
} // namespace marlume::synth

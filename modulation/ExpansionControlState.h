#pragma once

#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/PerformanceSourceSettings.h"

#include <cstdint>

namespace marlume::modulation
{

/** The non-automatable modulation settings the audio thread needs, handed
    over in one plain block through the engine's triple buffer: performance
    sources, the four envelope loops and the processor's state-restore
    generation (a change makes the audio thread re-seed its note random
    generators).
*/
struct ExpansionControlState
{
    PerformanceSourceSettings performanceSources;
    EnvelopeLoopSettingsSet envelopeLoops {};
    std::uint64_t stateRestoreGeneration = 0;

    /** All fields compared; floats compare ordered (a NaN is unequal). */
    bool operator== (const ExpansionControlState&) const noexcept = default;
};

} // namespace marlume::modulation

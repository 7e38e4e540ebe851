#pragma once

#include "fx/effects/micro_grain/MicroGrainEnumerations.h"

#include <cstdint>

namespace marlume::fx
{
/** What the processor writes into the micro-loop engine when it selects the
    family. The engine's `setSettings` stores an algorithm outside 0..2 as
    Layer Weave, a variation outside 0..3 as A and clamps the three amounts
    to 0..1 (non-finite as 0). */
struct MicroLoopEngineSettings
{
    MicroGrainAlgorithm algorithm = MicroGrainAlgorithm::layerWeave;
    MicroGrainVariation variation = MicroGrainVariation::a;
    bool holdEnabled = false;
    std::uint64_t seed = 0;
    std::uint32_t stepSamples = 0; ///< the effect's time step; 0 until first written
    float activity = 0.5f;
    float repeats = 0.5f;
    float shape = 0.5f;
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"

#include <cstdint>

namespace marlume::fx
{
/** What the rack processor hands the reverb each block. The reverb clamps
    every field again, so any value is safe. */
struct AlgorithmicReverbParameters
{
    float mix = 0.24f;                  ///< 0-1
    float size = 0.7f;                  ///< 0-1
    float decaySeconds = 5.5f;          ///< 0.2-30
    float diffusion = 0.78f;            ///< 0-1
    float damping = 0.5f;               ///< 0-1
    float modulation = 0.22f;           ///< 0-1
    float preDelayMilliseconds = 24.0f; ///< 0-250
    float lowCutHz = 100.0f;            ///< 20-1,000
    float highCutHz = 18000.0f;         ///< 2,000-22,000, above the low cut
    AlgorithmicReverbMode mode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbCharacter character = AlgorithmicReverbCharacter::Modern;
    float characterAmount = 1.0f; ///< 0-1, non-finite counts as 1
};

struct AlgorithmicReverbProcessSpec
{
    double sampleRate = 48000.0;
    std::int32_t maximumBlockSize = 0;
    std::int32_t numChannels = 2;
    std::uint64_t seed = 0;
};
} // namespace marlume::fx

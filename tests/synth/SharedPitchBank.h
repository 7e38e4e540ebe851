#pragma once

#include "synth/NoiseGenerator.h"
#include "synth/NoisePitchSourceBank.h"

#include <memory>

namespace marlume::synth::test
{
/** The pitched-noise bank at 48 kHz, built once for the test process. */
inline const NoisePitchSourceBank& pitchBankAt48k()
{
    static const auto bank = []
    {
        auto b = std::make_unique<NoisePitchSourceBank>();
        NoiseGenerator::preparePitchSourceBank (*b, 48000.0);
        return b;
    }();
    return *bank;
}
} // namespace marlume::synth::test

#pragma once

#include "synth/NoiseBiquad.h"
#include "synth/NoiseExpansionConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
/**
    Metallic noise: six band-limited pulse oscillators at inharmonic
    frequencies, each drifting by a fraction of a cent on its own slow
    triangle, summed, high-passed at 320 Hz, coloured by a 2.85 kHz band-pass,
    DC-blocked and soft-clipped to ±0.92. The band-limited steps are
    polynomial corrections (polyBLEP), so no oversampling is needed.

    Like the grey filter, it is designed for the rate clamped to 44.1..192 kHz
    and runs at the host rate.

    prepare: any thread but the audio thread. The rest: audio thread.
*/
class MetallicNoiseGenerator
{
public:
    static constexpr int numPulses = NoiseExpansionConfig::numMetallicPulses;
    static constexpr float outputLimit = 0.92f;

    void prepare (double sampleRate) noexcept;

    /** Filter and DC states to 0 and the phases to their fixed start. */
    void reset() noexcept;

    /** Filter and DC states to 0 and the twelve phases drawn from a note's
        generator state (see the definition). */
    void resetWithRandomPhases (std::uint32_t generatorState) noexcept;

    float processSample() noexcept;

    double getPulsePhase (int pulse) const noexcept { return pulses[(std::size_t)pulse].phase; }
    double getDriftPhase (int pulse) const noexcept { return pulses[(std::size_t)pulse].driftPhase; }

private:
    struct Pulse
    {
        double phase = 0.0;          // cycles
        double increment = 0.0;      // cycles per sample
        double driftPhase = 0.0;     // cycles
        double driftIncrement = 0.0; // cycles per sample
    };

    void resetFilters() noexcept;

    double sampleRate = 44100.0;
    std::array<Pulse, numPulses> pulses{};
    NoiseBiquad highPass;
    NoiseBiquad bandPass;
    float dcCoefficient = 0.0f;
    float dcPreviousInput = 0.0f;
    float dcPreviousOutput = 0.0f;
};
} // namespace marlume::synth

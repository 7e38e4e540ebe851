#pragma once

#include <array>

namespace marlume::synth
{
/** The voicing of the metallic noise: six pulse oscillators at inharmonic
    frequencies, each with its own slow pitch drift, width and mix weight. The
    frequencies (197 to 826 Hz) sit between the partial ratios of a struck
    plate so that no two pulses beat into a recognisable chord. */
struct NoiseExpansionConfig
{
    static constexpr int numMetallicPulses = 6;

    /** Peak pitch drift of each pulse, in cents. */
    static constexpr std::array<float, numMetallicPulses> metallicDriftDepthCents{0.18f, 0.23f, 0.29f, 0.35f, 0.42f, 0.50f};
    static constexpr std::array<float, numMetallicPulses> metallicOscillatorWeights{0.40f, 0.34f, 0.29f, 0.24f, 0.20f, 0.17f};
    /** Fraction of the cycle spent high. */
    static constexpr std::array<float, numMetallicPulses> metallicPulseWidths{0.50f, 0.31f, 0.50f, 0.23f, 0.50f, 0.37f};
    static constexpr std::array<double, numMetallicPulses> metallicFrequenciesHz{197.0, 292.742, 357.949, 493.091, 649.903, 826.021};
    static constexpr std::array<double, numMetallicPulses> metallicDriftRatesHz{0.011, 0.017, 0.023, 0.031, 0.037, 0.043};
};
} // namespace marlume::synth

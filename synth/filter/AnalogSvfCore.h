#pragma once

#include "synth/filter/FilterMathCache.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
struct FilterCoreTestAccess;
}

namespace marlume::synth::analog
{
/**
    The analog-modelled state-variable filter behind LP 12, HP, BP and Notch
    when the voice filter's analog flag is on: a trapezoidal SVF whose two
    integrators are driven through a biased soft-saturation curve and whose
    damping rises with the band state's energy, 0.06·s1² (at most 2). Near
    full resonance the damping goes negative (-0.004 at resonance 1) and the
    filter oscillates from its ±3e-6 noise floor; the saturation sets the
    amplitude.

    Rate, states and output rules as AnalogLadderCore: the voice filter's rate
    (96 kHz at 8 kHz or less), states not flushed, output flushed to ±6, inputs
    of 1e6 or more and non-finite inputs taken as 0.

    Threads: audio thread only; no allocation, no lock.
*/
class AnalogSvfCore
{
public:
    enum Output : int
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2,
        notch = 3,
    };

    AnalogSvfCore() noexcept { reset (44100.0); }

    void reset (double voiceFilterSampleRate) noexcept;

    /** The coefficients for the cutoff the voice filter passes (it carries the
        LP 12 / HP compensation) and the channel's resonance: damping and
        band gain 1 / (35.45·r² + 0.55) up to resonance 0.88, then towards
        -0.004 and 1. Recomputes only when cutoff, damping or band gain changed. */
    void updateCoefficients (int channel, float cutoffHz, float resonance) noexcept;

    /** Output 4 or above (or negative) returns 0; the state still advances. */
    float processSample (int channel, float input, Output output) noexcept;

    /** Channel 1 takes channel 0's integrator states. */
    void copyLeftStateToRight() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** The engine's shared memo of tangents (or none): the same values either way. */
    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

private:
    float stageCurve (float x) const noexcept;

    double sampleRate = 44100.0;
    FilterMathCache* mathCache = nullptr;
    std::array<float, 2> bandState{};
    std::array<float, 2> lowState{};
    std::array<float, 2> g{};
    std::array<float, 2> damping{};
    std::array<float, 2> bandGain{};
    std::array<float, 2> cutoffHz{};
    std::array<float, 2> dampingKey{};
    std::array<float, 2> bandGainKey{};
    std::array<std::uint32_t, 2> noiseState{};
    float driveScale = 0.25f;
    float bias = 0.08f;
    float tanhBias = 0.0f;
    float slopeNorm = 1.0f;
    float noiseAmplitude = 3.0e-6f;
    float energyDamping = 0.06f;

    friend struct marlume::synth::FilterCoreTestAccess;
};
} // namespace marlume::synth::analog

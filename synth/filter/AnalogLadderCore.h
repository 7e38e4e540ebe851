#pragma once

#include "synth/filter/FilterMathCache.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
struct FilterCoreTestAccess;
}

namespace marlume::synth::analog
{
/**
    The analog-modelled ladders behind LP 24 (N = 4), LP 18 (N = 3) and LP 36
    (N = 6) when the voice filter's analog flag is on. Each of the N
    trapezoidal stages drives its integrator through a biased soft-saturation
    curve (a rational tanh, asymmetric through its bias), so the ladder
    distorts unevenly and limits its own self-oscillation; the feedback loop is
    solved from the linear estimate. A noise floor of about ±3e-6 enters on
    every sample, which is what starts the oscillation above the threshold
    1 / cos(pi/N)^N: there is no seeding. The ladder feedback reaches 4.8,
    9.6 and 2.8444445 at full resonance, 20 % above the thresholds 4, 8 and
    64/27.

    The core runs at the voice filter's rate, or 96 kHz when that rate is
    8 kHz or less. updateCoefficients turns the voice filter's effective
    cutoff and resonance into the core's coefficients; it recomputes only
    when the clamped cutoff or the feedback changed.

    Two channels (any channel above 0 is right). States are not flushed; the
    output is flushed to ±6. Inputs of magnitude 1e6 or more, and non-finite
    inputs, count as 0.

    Threads: audio thread only; no allocation, no lock.
*/
template <int N>
class AnalogLadderCore
{
public:
    static_assert (N == 3 || N == 4 || N == 6, "three, four or six poles");

    AnalogLadderCore() noexcept { reset (44100.0); }

    /** Rate from the voice filter's rate; states, dither and constants to
        their start values; the stored coefficient inputs to -1 so the next
        update recomputes. */
    void reset (double voiceFilterSampleRate) noexcept;

    /** The coefficients for an effective cutoff (before any LP 12 / HP
        compensation) and resonance. LP 18 and LP 36 take the pole cutoff of
        their clean twins' product-cutoff rule at the voice filter's rate. */
    void updateCoefficients (int channel, float effectiveCutoffHz, float resonance, double voiceFilterSampleRate) noexcept;

    float processSample (int channel, float input) noexcept;

    /** Channel 1 takes channel 0's stages and last output. */
    void copyLeftStateToRight() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** The engine's shared memo of tangents (or none): the same values either way. */
    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

private:
    void writeCoefficients (std::size_t channel, float cutoff, float k) noexcept;
    float stageCurve (float x) const noexcept;

    double sampleRate = 44100.0;
    FilterMathCache* mathCache = nullptr;
    std::array<std::array<float, N>, 2> stage{};
    std::array<float, 2> g{};
    std::array<float, 2> oneMinusG{};
    std::array<float, 2> gPowerN{};
    std::array<float, 2> feedback{};
    std::array<float, 2> inverseLoopGain{};
    std::array<float, 2> lastOutput{};
    std::array<float, 2> cutoffHz{};
    std::array<float, 2> feedbackKey{};
    std::array<std::uint32_t, 2> noiseState{};
    float driveScale = 1.0f;
    float bias = 0.1f;
    float tanhBias = 0.0f;
    float slopeNorm = 1.0f;
    float noiseAmplitude = 3.0e-6f;

    friend struct marlume::synth::FilterCoreTestAccess;
};

extern template class AnalogLadderCore<3>;
extern template class AnalogLadderCore<4>;
extern template class AnalogLadderCore<6>;
} // namespace marlume::synth::analog

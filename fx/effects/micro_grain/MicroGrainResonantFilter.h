#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    The micro-grain wet signal's resonant low-pass: a 12 dB per octave
    trapezoidal state-variable filter whose cutoff glides exponentially over
    45 ms and resonance linearly over 60 ms, with coefficients following every
    8 samples. From 21,670 Hz up it crossfades over 30 ms into the unfiltered
    signal, so the top of the knob is a true pass-through.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class MicroGrainResonantFilter
{
public:
    void prepare (double sampleRate) noexcept;

    /** Clears the states and recomputes the coefficients from the current values. */
    void reset() noexcept;

    void setParameters (float cutoffHz, float resonance) noexcept;
    MicroGrainStereoFrame processSample (MicroGrainStereoFrame x) noexcept;

    /** processSample over `count` frames in place, in order (the same values). */
    void processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept;

    /** One step of the filter core for both channels, in its two forms (same values). */
    MicroGrainStereoFrame processCoreScalar (MicroGrainStereoFrame x, float open) noexcept;
    MicroGrainStereoFrame processCoreSimd (MicroGrainStereoFrame x, float open) noexcept;

    void setUseSimd (bool shouldUseSimd) noexcept { useSimd = shouldUseSimd; }
    /** Test seam: false runs the blocks with held coefficients in the
        baseline encoding on a processor with AVX too (prepare chooses the
        three-operand one there). */
    void setVexRunsForTesting (bool enabled) noexcept;
    float getCutoff() const noexcept { return cutoff.getCurrentValue(); }
    float getOpen() const noexcept { return open.getCurrentValue(); }
    /** Cutoff, resonance and opening rest at their targets. */
    bool isSettled() const noexcept { return !cutoff.isSmoothing() && !resonance.isSmoothing() && !open.isSmoothing(); }
    std::array<float, 2> getStates (int channel) const noexcept { return {ic1[(size_t)channel], ic2[(size_t)channel]}; }

    static constexpr float openAboveHz = 21670.0f;

private:
    void updateCoefficients (float cutoffHz, float q) noexcept;
    /** The coefficients every 8 samples, from the ramps' values. */
    void stepCoefficients (float cutoffHz, float q) noexcept
    {
        if (coefficientCountdown-- <= 1)
        {
            if (cutoffHz == lastCutoff && q == lastResonance)
                coefficientCountdown = 8; // the same values again
            else
                updateCoefficients (cutoffHz, q);
        }
    }

    /** No ramp moves and the coefficients are those of the ramps' values:
        stepCoefficients would leave them as they are. */
    bool holdsCoefficients() const noexcept
    {
        return isSettled() && cutoff.getTargetValue() == lastCutoff && resonance.getTargetValue() == lastResonance;
    }
    /** What `count` calls of stepCoefficients do while holdsCoefficients. */
    void skipCoefficientSteps (std::size_t count) noexcept;

    std::array<float, 2> ic1{}, ic2{};
    dsp::BasicMultiplicativeRamp<float> cutoff;
    dsp::LinearRamp resonance;
    dsp::LinearRamp open;
    double sampleRate = 44100.0;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float lastCutoff = -1.0f, lastResonance = -1.0f; ///< what a1..a3 were computed from
    std::int32_t coefficientCountdown = 0;
    bool useSimd = false;
    bool vexRuns = false; ///< held runs compiled for AVX's three-operand encoding (found at prepare)
    bool prepared = false;
};
} // namespace marlume::fx

#pragma once

#include <cstdint>
#include <limits>

namespace marlume::fx
{
/**
    The slow wander of one delay line of the reverb's network: 78 % sine and
    22 % low-passed noise, a new target every 64 calls, reached by a linear
    slope in between. The owner sets the fields at prepare and on a mode
    change (rate) and rewinds it at reset.

    Threads: audio thread (owner's prepare on the message thread).
*/
struct AlgorithmicReverbDelayModulator
{
    double sampleRate = 48000.0;
    float rateHz = 0.1f;
    float initialPhase = 0.0f;
    float phase = 0.0f;
    float noise = 0.0f;
    float value = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    std::uint64_t initialSeed = 0;
    std::uint64_t rngState = 0;
    std::int32_t countdown = 0;

    /** What a draw derives from the rate alone (the phase step and the
        noise's smoothing coefficient), kept for the rate and sample rate it
        was worked out for: recomputed on the first draw after either
        changes, so every draw uses the values it would compute. */
    float drawnRateHz = std::numeric_limits<float>::quiet_NaN();
    double drawnSampleRate = 0.0;
    double phaseStep = 0.0;
    double noiseCoefficient = 0.0;

    /** Back to the initial phase and random state, at rest. */
    void rewind() noexcept;

    /** The next value, −1 … 1. Between targets one step of the slope (inline:
        eight lines call it every frame); every 64th call draws a new target. */
    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return drawTargetAndStep();
        --countdown;
        value += increment;
        return value < -1.0f ? -1.0f : (1.0f < value ? 1.0f : value);
    }

    /** The 64th call: a new target and slope (drawTarget), then the step. */
    float drawTargetAndStep() noexcept;

    /** The draw of the 64th call without its step: a new target, the slope
        towards it and a countdown of 64, so that the next getNextValue()
        takes the step the 64th call would have taken. */
    void drawTarget() noexcept;

    /** drawTarget for count modulators in turn, modulator i first taking
        values[i] as its value and leaving its new slope at increments[i]:
        the draws of a bank of lines in one call. */
    static void drawTargets (AlgorithmicReverbDelayModulator* modulators, const float* values, float* increments, int count) noexcept;
};
} // namespace marlume::fx

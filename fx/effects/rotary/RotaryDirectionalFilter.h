#pragma once

#include "fx/effects/rotary/RotaryProfile.h"

#include <array>

namespace marlume::fx
{
/**
    The tone of a rotor as heard from one microphone: the band below the
    split and the band up to a wide corner get their own gains, which follow
    the rotor's facing through small tables (brighter when the horn points
    at the microphone), ramped linearly between control ticks; a gentle low
    cut follows.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class RotaryDirectionalFilter
{
public:
    void prepare (double sampleRate, const RotaryProfile& profile, bool isHorn) noexcept;

    /** States 0, weights at their targets, no ramp. */
    void reset() noexcept;

    /** Ramps the weights to the facing's over rampSamples samples. */
    void setFacing (float facing, int rampSamples) noexcept;

    float process (float x) noexcept
    {
        if (rampRemaining > 0)
        {
            if (--rampRemaining == 0)
                weights = targetWeights;
            else
            {
                weights[0] += weightIncrements[0];
                weights[1] += weightIncrements[1];
            }
        }

        splitState = splitCoefficient * splitState + splitComplement * x;
        wideState = wideCoefficient * wideState + wideComplement * x;
        const auto tone = wideState * weights[0] + splitState * weights[1];
        lowCutState = lowCutCoefficient * lowCutState + lowCutComplement * tone;
        return tone - lowCutState;
    }

    /** The weight ramp moved on by samples that are not heard. */
    void skipRamp (int samples) noexcept;

    /** (upper, body) gains for a facing from -1 (away) to +1 (towards). */
    std::array<float, 2> weightsForDirection (float facing) const noexcept;

private:
    // The voice runs its two microphones' filters side by side in one register.
    friend class RotaryRotorVoice;

    bool isHorn = true;
    float amount = 1.0f;
    float splitCoefficient = 0.0f, splitComplement = 1.0f;
    float wideCoefficient = 0.0f, wideComplement = 1.0f;
    float lowCutCoefficient = 0.0f, lowCutComplement = 1.0f;
    float splitState = 0.0f, wideState = 0.0f, lowCutState = 0.0f;
    std::array<float, 2> weights{1.0f, 0.0f};
    std::array<float, 2> targetWeights{1.0f, 0.0f};
    std::array<float, 2> weightIncrements{};
    int rampRemaining = 0;
};
} // namespace marlume::fx

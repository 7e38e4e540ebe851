#pragma once

#include "fx/effects/bbd_chorus/BbdChorusProfile.h"

#include <array>

namespace marlume::fx
{
/** One sample of the chorus modulation: the two voices' modulation (about
    ±1), the mode weights, the wet factor and the drift in ms. */
struct BbdChorusModulation
{
    float modulationA = 0.0f;
    float modulationB = 0.0f;
    std::array<float, 2> weights{};
    float wetFactor = 0.0f;
    float driftMs = 0.0f;
};

/**
    The chorus's modulation: a skewed triangle per mode (I at 0.4 Hz, II at
    0.836 Hz) blended towards its cubic rounding, voice B half a cycle behind
    voice A, and mode weights that glide over 50 ms so mode switches never
    click. The phases run on across prepare and reset.

    Threads: prepare on the message thread; advance on the audio thread.
*/
class BbdChorusModulationEngine
{
public:
    void prepare (double sampleRate, const BbdChorusProfile& profile) noexcept;

    /** The weights a switch asks for; they glide there in advance (and jump at prepare). */
    void setWeightTargets (float modeI, float modeII, float drift) noexcept;

    BbdChorusModulation advance() noexcept;

    const std::array<float, 2>& getWeights() const noexcept { return weights; }

    struct Oscillator
    {
        double sampleRate = 48000.0;
        double phase = 0.0;
        double increment = 0.0;
        float rateHz = 0.5f;
        float skew = 0.5f;
        float rounding = 0.0f;
        double rise = 4.0, fall = 4.0; ///< 2 / skew and 2 / (1 - skew)

        /** The rounded skewed triangle at a phase in cycles. */
        float valueAt (double p) const noexcept
        {
            const auto s = (double)skew;
            const auto x = (float)(p < s ? p * rise - 1.0 : 1.0 - (p - s) * fall);
            return x + rounding * (x * (3.0f - x * x) * 0.5f - x);
        }
    };

private:
    BbdChorusProfile profile;
    Oscillator oscillatorA, oscillatorB, drift;
    std::array<float, 2> weights{};
    float driftWeight = 0.0f;
    std::array<float, 2> weightTargets{};
    float driftWeightTarget = 0.0f;
    float fadeCoefficient = 0.0f;
    std::array<float, 2> cachedWeights{};
    float normaliser = 1.0f;
    float wetFactor = 0.0f;
    bool cacheValid = false;
};
} // namespace marlume::fx

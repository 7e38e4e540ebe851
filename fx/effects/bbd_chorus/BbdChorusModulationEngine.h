#pragma once

#include "fx/effects/bbd_chorus/BbdChorusProfile.h"

#include <algorithm>
#include <array>
#include <cmath>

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

    /** advance() n times: each sample's voice modulations, drift and wet
        factor. Once the weights have reached their targets (they then stay
        there) the triangles are evaluated over the run, four samples at a
        time in advance()'s operations; while they glide, sample by sample. */
    void advanceRun (float* modulationA, float* modulationB, float* driftMs, float* wetFactors, int n) noexcept;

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
    /** advance() over at most runLength samples with the weights at rest. */
    void advanceSettledRun (float* modulationA, float* modulationB, float* driftMs, float* wetFactors, int n) noexcept;

    /** The weights sit on their targets and the phases, their increments
        and the voices' offsets lie where advanceSettledRun's wrap holds. */
    bool isSettled() const noexcept;

    /** A phase brought into [0, 1), as p - floor (p) gives it. */
    static double wrapPhase (double p) noexcept;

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

inline double BbdChorusModulationEngine::wrapPhase (double p) noexcept
{
    if (p >= 0.0 && p < 1.0)
        return p;
    if (p >= 1.0 && p < 2.0)
        return p - 1.0; // what p - floor (p) gives there
    p -= std::floor (p);
    return p >= 1.0 ? 0.0 : p;
}

inline BbdChorusModulation BbdChorusModulationEngine::advance() noexcept
{
    for (auto* o : {&oscillatorA, &oscillatorB, &drift})
    {
        o->phase += o->increment;
        if (o->phase >= 1.0)
            o->phase -= 1.0;
    }

    for (size_t m = 0; m < 2; ++m)
        weights[m] = weightTargets[m] + fadeCoefficient * (weights[m] - weightTargets[m]);
    driftWeight = driftWeightTarget + fadeCoefficient * (driftWeight - driftWeightTarget);

    if (!cacheValid || weights != cachedWeights)
    {
        normaliser = 1.0f / std::max (0.1f, (profile.combinedNormalisation - 1.0f) * std::min (weights[0], weights[1]) + 1.0f);
        wetFactor = std::clamp (weights[0] + weights[1], 0.0f, 1.0f);
        cachedWeights = weights;
        cacheValid = true;
    }

    // A mode whose weight is exactly 0 adds exactly 0 (the triangles are
    // finite): its oscillator keeps turning but is not evaluated.
    BbdChorusModulation out;
    auto a = 0.0f, b = 0.0f;
    if (weights[0] != 0.0f)
    {
        a = weights[0] * oscillatorA.valueAt (oscillatorA.phase);
        b = weights[0] * oscillatorA.valueAt (wrapPhase (oscillatorA.phase + profile.modeIPhaseOffset));
    }
    if (weights[1] != 0.0f)
    {
        a += weights[1] * oscillatorB.valueAt (oscillatorB.phase);
        b += weights[1] * oscillatorB.valueAt (wrapPhase (oscillatorB.phase + profile.modeIIPhaseOffset));
    }
    out.modulationA = normaliser * a;
    out.modulationB = normaliser * b;
    out.weights = weights;
    out.wetFactor = wetFactor;
    out.driftMs = driftWeight != 0.0f ? drift.valueAt (drift.phase) * driftWeight * profile.driftDepthMs : 0.0f;
    return out;
}
} // namespace marlume::fx

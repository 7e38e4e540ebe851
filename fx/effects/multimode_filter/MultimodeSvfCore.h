#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "common/LinearRamp.h"
#include "fx/effects/multimode_filter/FxFilterMode.h"
#include "fx/effects/multimode_filter/StateVariableStage.h"

#include <array>
#include <utility>

namespace marlume::fx
{
/**
    The 12 dB modes of the multimode filter (low-, high-, band-pass, notch and
    peak): one state-variable stage per channel. Resonance r (0..1) maps to
    Q = 0.5 · 36^(r²), 0.5 to 18. Band-pass is lifted by 1 + 1.5 r², peak
    boosts by up to 18 dB, and the low and high outputs are tamed at high Q.

    The gains derived from r and k (a power and a square root) only change
    while the resonance or damping ramp moves, so they are recomputed only
    then, which gives the same samples as computing them every sample.

    Audio thread only; nothing allocates.
*/
class MultimodeSvfCore
{
public:
    void prepare (double sampleRate, FxFilterMode mode, float cutoffHz, float resonance) noexcept;
    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;
    void setResonanceTargets (float resonance, bool immediate) noexcept;
    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** processStereo on two buffers in place; while no ramp moves, one loop
        for the mode, without the per-sample choice (the same samples). */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    float getCutoffHz() const noexcept { return cutoffHz; }
    FxFilterMode getMode() const noexcept { return mode; }
    bool isPrepared() const noexcept { return prepared; }

private:
    template <FxFilterMode response>
    float processChannelAs (StateVariableStage& stage, float x) noexcept;

    template <FxFilterMode response>
    void processSettledBlock (float* left, float* right, int numSamples) noexcept;
    void updateDerivedGains() noexcept;

    std::array<StateVariableStage, 2> channels;
    dsp::LinearRamp cutoffRamp, dampingRamp, resonanceRamp;
    SecondOrderCoefficients coefficients;
    float dampingInUse = 2.0f, bandGain = 1.0f, peakBoost = 0.0f, norm = 1.0f;
    bool derivedGainsStale = true;
    bool coefficientsStale = true;

    double sampleRate = 44100.0;
    float cutoffHz = 8000.0f;
    float resonance = 0.0f;
    FxFilterMode mode = FxFilterMode::lowPass12;
    bool prepared = false;
};
} // namespace marlume::fx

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
    The 24 dB low- and high-pass modes: two state-variable stages in series
    per path. At resonance 0 the stage Qs (0.5412 and 1.3066) make a
    fourth-order Butterworth response; resonance raises them towards 2.8/10
    (low-pass) and 8/2.6 (high-pass), and a gain per path (compLP, compHP)
    holds the resonant peak down. Both paths run every sample, so the
    weights alone pick the response.

    The stages run on both channels and both paths at once, four lanes in
    one vector, in an algebraically rearranged form of the stage update
    (see KernelLanes) that keeps each memory's own term exact and shortens
    the sample-to-sample dependency to a multiply and two adds: the same
    response within float rounding. A memory below 1e-25 is stored as 0 and
    a memory out of range clears its channel at the end of each call (per
    sample in processStereo, per block in processSettledBlock; memories
    cannot leave the range while the coefficients are valid and the input is
    limited to ±32, and the denormal guard of the processor covers the
    flush in between).

    Audio thread only; nothing allocates.
*/
class CascadedFourPoleFilter
{
public:
    void prepare (double sampleRate, FxFilterMode mode, float cutoffHz, float resonance) noexcept;
    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;
    void setResonanceTargets (float resonance, bool immediate) noexcept;
    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** No ramp moves and the coefficients hold their values: a block may take processSettledBlock. */
    bool isSettled() const noexcept;

    /** Two buffers in place, sample for sample what processStereo gives while isSettled. */
    void processSettledBlock (float* left, float* right, int numSamples) noexcept;

    float getCutoffHz() const noexcept { return cutoffHz; }
    FxFilterMode getMode() const noexcept { return mode; }

    /** The path gains for a resonance (0..1): {compLP, compHP}. */
    static std::pair<float, float> compensationGains (float resonance) noexcept;

private:
    /** The eight stages' memories as two vectors of four lanes: the first
        stages (left a, left c, right a, right c) and the second stages (left
        b, left d, right b, right d). */
    struct Memories
    {
        alignas (16) std::array<float, 4> firstIc1{}, firstIc2{}, secondIc1{}, secondIc2{};
        void clear() noexcept { firstIc1 = firstIc2 = secondIc1 = secondIc2 = {}; }
    };

    /** The settled coefficients in the lanes of the memories: per stage row
        the update of both memories from t = x − ic2,
            ic1' = m11 · ic1 + b1 · t,  ic2' = (ic2 + m21 · ic1) + b2 · t,
        and the output each lane passes on (low for a and b, high for c and
        d), out = p · ic1 + q · t + r · ic2; then the path gains. */
    struct KernelLanes
    {
        struct Stage
        {
            alignas (16) std::array<float, 4> m11{}, b1{}, m21{}, b2{}, p{}, q{}, r{};
        };
        Stage first, second;
        alignas (16) std::array<float, 4> gains{};
    };

    void updateKernelLanes() noexcept;
    void runKernel (float* left, float* right, int numSamples) noexcept;

    Memories memories;
    KernelLanes lanes;
    float lowPassWeight = 1.0f, highPassWeight = 0.0f;
    dsp::LinearRamp cutoffRamp, dampingA, dampingB, dampingC, dampingD, compLP, compHP;
    std::array<SecondOrderCoefficients, 4> coefficients;
    std::array<float, 4> dampingInUse{};
    float lowGain = 1.0f, highGain = 1.0f;
    /** The coefficients, lanes and gains above hold the settled ramps'
        values: while no ramp moves, a sample reuses them. */
    bool coefficientsSettled = false;

    double sampleRate = 44100.0;
    float cutoffHz = 8000.0f;
    float resonance = 0.0f;
    FxFilterMode mode = FxFilterMode::lowPass24;
    bool prepared = false;
};
} // namespace marlume::fx

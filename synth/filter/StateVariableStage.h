#pragma once

#include "synth/filter/FilterLanes.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <array>
#include <cstdint>

namespace marlume::synth
{
/**
    The clean 12 dB state-variable filter behind LP 12, HP, BP and Notch: a
    trapezoidal (zero-delay) SVF whose damping rises with the energy of its two
    integrators. Up to resonance 0.88 it is a plain SVF with damping 1/q; above
    that the base damping falls linearly to -0.018 at resonance 1, so the stage
    oscillates at the cutoff and the energy term, 0.055 × min(s1² + s2², 4),
    holds the amplitude. A silent stage is seeded by update at that amplitude,
    and a dither of about 1e-7 is added while the effective damping is
    negative.

    Two channels (any channel above 0 is right). States are flushed within ±14,
    outputs clamped to ±3; a NaN input gives 0 and flushes the states.

    Threads: audio thread only; no allocation, no lock. Trivially copyable: the
    voice filter copies a whole stage to crossfade between two SVF types.
*/
class StateVariableStage
{
public:
    StateVariableStage() noexcept { reset(); }

    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

    /** Clears the integrators and forgets the stored parameters. */
    void reset() noexcept;

    /** Recomputes a channel when its cutoff (8 Hz to 0.455 × rate, NaN → 8),
        q (0.25..36, NaN → 0.70710677) or resonance (0..1, NaN → 0) changed. */
    void update (int channel, double sampleRate, float cutoffHz, float q, float resonance) noexcept;

    /** Output by type: notch, band-pass, high-pass, low-pass for every other value. */
    float processSample (int channel, float input, FilterType type) noexcept;

    /** One sample of both channels side by side in vector lanes; bit for
        bit processSample (0, left) then processSample (1, right). */
    FilterStereoSample processStereo (float left, float right, FilterType type) noexcept;

    /** One sample of four stages on one channel; bit for bit four processSample calls. */
    static void processBatch (const std::array<StateVariableStage*, 4>& stages,
                              const std::array<float, 4>& inputs,
                              std::array<float, 4>& outputs,
                              FilterType type,
                              int channel) noexcept;

    /** processBatch on every sample of runs runs in turn: run r steps the
        four stages of groups[r] on channel channels[r], numSamples samples
        of four interleaved lanes (sample k at samples[r] + 4 k), each
        replaced by its output. The same results, the integrators and the
        dither's states held in registers across a run; a group that holds
        one stage twice goes sample by sample, as the lanes then share it. */
    static void processBatchRuns (const std::array<StateVariableStage*, 4>* groups, float* const* samples, const int* channels,
                                  int runs, int numSamples, FilterType type) noexcept;

    /** processBatch on channel 0 of the four stages with left and on channel
        1 with right, in lanes, each replaced by its outputs: the same
        results (the channels share nothing), both channels' fields moved in
        pairs. */
    static void processStereoBatchLanes (const std::array<StateVariableStage*, 4>& stages, FilterType type, filterlanes::Lanes& left,
                                         filterlanes::Lanes& right) noexcept;

    /** Channel 1 takes channel 0's integrator states. */
    void copyLeftStateToRight() noexcept;

    /** Whether both channels hold bit-identical filter state, so one channel
        may stand for both (the voice filter's mono fast path). */
    bool hasSymmetricState() const noexcept;

    /** What update leaves behind for both channels: the stored settings and
        the coefficients made from them (not the integrators, not the noise). */
    struct ControlState
    {
        std::array<float, 2> g, gSquared, inverseQ, damping, resonanceBlend, bandGain, cutoffHz, q, resonance;
        std::array<double, 2> coefficientRate;
    };

    ControlState getControlState() const noexcept
    {
        return {g, gSquared, inverseQ, damping, resonanceBlend, bandGain, cutoffHz, q, resonance, coefficientRate};
    }

    /** Takes the settings and coefficients another stage's update made. Equal
        to that update only where it seeds no integrator (damping not negative). */
    void setControlState (const ControlState& control) noexcept
    {
        g = control.g;
        gSquared = control.gSquared;
        inverseQ = control.inverseQ;
        damping = control.damping;
        resonanceBlend = control.resonanceBlend;
        bandGain = control.bandGain;
        cutoffHz = control.cutoffHz;
        q = control.q;
        resonance = control.resonance;
        coefficientRate = control.coefficientRate;
    }

    /** Both channels' coefficients were made at this rate (an update that finds
        its settings unchanged keeps coefficients of an earlier rate). */
    bool hasCoefficientsAt (double sampleRate) const noexcept
    {
        return coefficientRate[0] == sampleRate && coefficientRate[1] == sampleRate;
    }

private:
    std::array<float, 2> bandState{};
    std::array<float, 2> lowState{};
    std::array<float, 2> g{};
    std::array<float, 2> gSquared{};
    std::array<float, 2> inverseQ{};
    std::array<float, 2> damping{};
    std::array<float, 2> resonanceBlend{};
    std::array<float, 2> bandGain{};
    std::array<float, 2> cutoffHz{};
    std::array<float, 2> q{};
    std::array<float, 2> resonance{};
    std::array<double, 2> coefficientRate{}; // the rate each channel's coefficients were computed at
    std::array<std::uint32_t, 2> noiseState{};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth

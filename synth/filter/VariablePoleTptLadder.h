#pragma once

#include "synth/filter/FilterLanes.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/FilterTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
/**
    N identical trapezoidal one-pole stages (N = 3 for LP 18, 6 for LP 36)
    around a zero-delay feedback loop with saturating feedback
    k / (s·y² + 1). The cascade oscillates once the loop gain reaches
    kCrit = 1 / cos(pi/N)^N (8 for three poles, 64/27 for six), at the
    frequency where each stage shifts the phase by pi/N. Above kCrit a silent
    channel is seeded once per excursion (the primed flag) with the steady
    state of that oscillation, and a dither of about 1e-7 is added while the
    effective gain exceeds kCrit.

    Two channels (any channel above 0 is right). Inputs are limited to ±8,
    states flushed within ±4, outputs clamped to ±3; a NaN input counts as 0.

    Threads: audio thread only; no allocation, no lock. Owned by
    SynthLowPass18 and SynthLowPass36, which set its rate and parameters.
*/
template <int N>
class VariablePoleTptLadder
{
public:
    static_assert (N == 3 || N == 6, "three or six poles");

    static constexpr float criticalFeedback = N == 3 ? 8.0f : 2.370370388f;
    static constexpr float maximumFeedback = N == 3 ? 10.0f : 2.9629628658f;

    VariablePoleTptLadder() noexcept { reset(); }

    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

    /** The rate (a non-positive or non-finite rate is 44,100); the state is untouched. */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Clears the state, forgets the stored parameters, restarts the dither. */
    void reset() noexcept;

    /** cutoff 8 Hz .. 0.455 × rate (NaN → 8), feedback 0..kMax (NaN → 0),
        saturation 0.1..4 (NaN → 0.1). Recomputes and may seed when one of
        them changed. */
    void update (int channel, float cutoffHz, float feedback, float saturation) noexcept;

    float processSample (int channel, float input) noexcept;

    /** One sample of both channels side by side in vector lanes (the batch
        runs' step); equal to processSample (0, left), processSample (1, right). */
    FilterStereoSample processStereo (float left, float right) noexcept;
    /** processStereo on lanes 0 (left) and 1 (right) of x, whose lanes 2 and 3 are 0; so are the result's. */
    filterlanes::Lanes processStereoLanes (filterlanes::Lanes x) noexcept;

    /** One sample of four ladders on one channel; bit for bit four
        processSample calls, dither included. */
    static void processBatch (const std::array<VariablePoleTptLadder*, 4>& ladders,
                              const std::array<float, 4>& inputs,
                              std::array<float, 4>& outputs,
                              int channel) noexcept;

    /** processBatch over a run of samples on several groups side by side,
        each a group of four ladders on one channel (groups[g] on
        channels[g]; no ladder's channel in two groups): samples[g] holds
        numSamples groups of four lane inputs (lane i of sample k at
        [4 k + i]), replaced by the outputs. The state is read once and
        written once; every sample equals one processBatch call per group. */
    static void processBatchRuns (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples, const int* channels,
                                  int groups, int numSamples) noexcept;

    /** processBatchRuns in AVX's three-operand encoding of the same 128-bit
        operations: the same results with fewer register copies. Only for a
        processor with AVX (checked by the caller). */
    __attribute__ ((target ("avx"))) static void processBatchRunsAvx (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                                                   const int* channels, int groups, int numSamples) noexcept;

    /** Channel 1 takes channel 0's stages and last output. */
    void copyLeftStateToRight() noexcept;

    /** Whether both channels hold bit-identical filter state, so one channel
        may stand for both (the voice filter's mono fast path). */
    bool hasSymmetricState() const noexcept;

    /** What update leaves behind for both channels: the stored settings and
        the gains made from them (not the stages, not the dither). */
    struct ControlState
    {
        std::array<float, 2> cutoffHz, feedback, saturation, g, oneMinusG, gPowerN;
    };

    ControlState getControlState() const noexcept { return {cutoffHz, feedback, saturation, g, oneMinusG, gPowerN}; }

    /** Takes the settings and gains another ladder's update made. Equal to
        that update only where the feedback stays at or below the critical
        one (no self-oscillation to seed): a channel there is not primed. */
    void setControlState (const ControlState& control) noexcept
    {
        cutoffHz = control.cutoffHz;
        feedback = control.feedback;
        saturation = control.saturation;
        g = control.g;
        oneMinusG = control.oneMinusG;
        gPowerN = control.gPowerN;
        for (std::size_t c = 0; c < 2; ++c)
            primed[c] = primed[c] && feedback[c] > criticalFeedback;
    }

private:
    // Inlined into each entry, so the AVX one encodes it its way.
    template <int Groups>
    [[gnu::always_inline]] static inline void runGroups (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                                         const int* channels, int numSamples) noexcept;
    [[gnu::always_inline]] static inline void runGroupsOf (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                                           const int* channels, int groups, int numSamples) noexcept;
    void primeSelfOscillation (std::size_t channel) noexcept;
    /** The integrators a step leaves behind, each flushed as processSample's stages flush them. */
    static void storeFlushedStages (std::array<float, N>& target, const float (&next)[N]) noexcept;

    double sampleRate = 44100.0;
    std::array<std::array<float, N>, 2> stage{};
    std::array<float, 2> g{};
    std::array<float, 2> oneMinusG{};
    std::array<float, 2> gPowerN{};
    std::array<float, 2> feedback{};
    std::array<float, 2> saturation{};
    std::array<float, 2> lastOutput{};
    std::array<float, 2> cutoffHz{};
    std::array<bool, 2> primed{};
    std::array<std::uint32_t, 2> noiseState{};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};

/** What the update of a low-pass built on a variable-pole ladder (LP 18,
    LP 36) leaves behind for both channels: the stored product cutoffs and
    resonances and the ladder's settings and gains. */
template <int N>
struct VariablePoleLowPassControl
{
    typename VariablePoleTptLadder<N>::ControlState ladder;
    std::array<float, 2> productCutoffHz, resonance;

    static VariablePoleLowPassControl capture (const VariablePoleTptLadder<N>& ladder, const std::array<float, 2>& productCutoffHz,
                                               const std::array<float, 2>& resonance) noexcept
    {
        return {ladder.getControlState(), productCutoffHz, resonance};
    }

    /** Puts it back (see VariablePoleTptLadder::setControlState). */
    void restore (VariablePoleTptLadder<N>& target, std::array<float, 2>& targetProductCutoffHz, std::array<float, 2>& targetResonance) const noexcept
    {
        target.setControlState (ladder);
        targetProductCutoffHz = productCutoffHz;
        targetResonance = resonance;
    }
};

extern template class VariablePoleTptLadder<3>;
extern template class VariablePoleTptLadder<6>;
} // namespace marlume::synth

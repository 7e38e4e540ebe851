#pragma once

#include "synth/filter/FilterMathCache.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::synth
{
/**
    The clean 24 dB low-pass (LP 24): four trapezoidal one-pole stages in a
    zero-delay feedback loop whose gain k = 4.8·r² is saturated by the last
    output, k / (0.8·y² + 1). Above k = 4 the loop oscillates at the cutoff and
    the saturation holds the amplitude where the effective gain is exactly 4;
    a silent channel is seeded by update with the steady state of that
    oscillation so it sounds at once, and a dither of about 1e-7 keeps it alive.

    Two channels (left 0, right 1: any channel above 0 is right) with their
    own coefficients and state. States and output are flushed and held within
    ±4.

    Threads: audio thread only; no allocation, no lock. The voice filter
    attaches the engine's math cache, resets the ladder and calls update when
    its control moves.
*/
class FourPoleLadder
{
public:
    FourPoleLadder() noexcept { reset(); }

    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

    /** Clears the state and forgets the stored parameters so the next update
        recomputes; the coefficients stay until then. */
    void reset() noexcept;

    /** Recomputes one channel's coefficients when its clamped cutoff (8 Hz to
        0.455 × rate, NaN → 8) or resonance (0..1, NaN → 0) changed, then seeds
        it if it is silent and above the oscillation threshold. */
    void update (int channel, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Both channels to one cutoff and resonance. */
    void updateSymmetric (double sampleRate, float cutoffHz, float resonance) noexcept;

    float processSample (int channel, float input) noexcept;

    /** One sample of four ladders on one channel without the dither. Equal to
        four processSample calls bit for bit while no lane's effective feedback
        exceeds 4 (the only case in which processSample adds dither). */
    static void processNoiseFreeBatch (const std::array<FourPoleLadder*, 4>& ladders,
                                       const std::array<float, 4>& inputs,
                                       std::array<float, 4>& outputs,
                                       int channel) noexcept;

    /** processNoiseFreeBatch over a run of samples: samples holds numSamples
        groups of four lane inputs (lane i of sample k at samples[4 k + i]),
        each replaced by its outputs. The state is read once and written once;
        every sample equals one processNoiseFreeBatch call. */
    static void processNoiseFreeBatchRun (const std::array<FourPoleLadder*, 4>& ladders, float* samples, int numSamples,
                                          int channel) noexcept;

    /** processNoiseFreeBatchRun on two groups of four ladders (no ladder in
        both) over the same number of samples, side by side: the same
        results, each group's chain of operations interleaved with the
        other's. */
    static void processNoiseFreeBatchRuns (const std::array<FourPoleLadder*, 4>& first, float* firstSamples,
                                           const std::array<FourPoleLadder*, 4>& second, float* secondSamples,
                                           int numSamples, int channel) noexcept;

    /** processNoiseFreeBatchRun on several groups side by side, each a
        group of four ladders on one channel (groups[g] on channels[g]; no
        ladder's channel in two groups), over the same number of samples: the
        same results, the groups' chains of operations interleaved. */
    static void processNoiseFreeRuns (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                      int groups, int numSamples) noexcept;

    /** Channel 1 takes channel 0's filter state (not its coefficients or dither). */
    void copyLeftStateToRight() noexcept;

    /** Whether both channels hold bit-identical filter state, so one channel
        may stand for both (the voice filter's mono fast path). */
    bool hasSymmetricState() const noexcept;

private:
    template <int Groups>
    static void runNoiseFreeGroups (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                    int numSamples) noexcept;
    void primeSelfOscillation (std::size_t channel, double sampleRate, float cutoffHz) noexcept;

    std::array<std::array<float, 4>, 2> stage{};
    std::array<float, 2> g{};
    std::array<float, 2> oneMinusG{};
    std::array<float, 2> gSquared{};
    std::array<float, 2> gCubed{};
    std::array<float, 2> gFourth{};
    std::array<float, 2> feedback{};
    std::array<float, 2> lastOutput{};
    std::array<float, 2> cutoffHz{};
    std::array<float, 2> resonance{};
    std::array<std::uint32_t, 2> noiseState{};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};
} // namespace marlume::synth

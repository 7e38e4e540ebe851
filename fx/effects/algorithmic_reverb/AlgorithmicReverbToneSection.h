#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/shared/HardwareFxStage.h"
#include "fx/effects/shared/HeldStagePairRun.h"

#include <array>
#include <optional>

namespace marlume::fx
{
/**
    Band-limits the reverb's wet path: on the way in −3 dB, a DC blocker at
    8 Hz and a 12 dB/octave high-pass at the low cut; on the way out a
    12 dB/octave low-pass at the high cut (never above 0.475 × the rate).
    Both are pairs of trapezoidal one-pole stages whose coefficient glides
    (60 ms low, 80 ms high) when its cutoff moves by more than 0.01 Hz.

    With a held coefficient the two stages of a filter run a frame apart in
    one vector; where the processor has AVX (chosen at prepare) that loop is
    encoded with three operands and moves its frames in and out with single
    inserts and extracts: the same operations, the same samples.

    Threads: prepare on the message thread; the rest on the audio thread,
    allocation- and lock-free.
*/
class AlgorithmicReverbToneSection
{
public:
    /** Message thread. */
    void prepare (double sampleRate, float lowCutHz, float highCutHz) noexcept;

    /** Clears the filter states; the coefficients stay. */
    void reset() noexcept;

    /** Low cut 20-1,000 Hz (non-finite → 20), high cut 2,000-22,000 Hz (non-finite → 2,000). */
    void setCutoffs (float lowCutHz, float highCutHz) noexcept;

    void processWetInput (float* left, float* right, int numSamples) noexcept;

    void processWetOutput (float* left, float* right, int numSamples) noexcept;

    /** colour's input core over the block, then processWetInput; where
        the low cut holds, its filters run inside the colour stage's loops
        (HardwareFxStage::processInputBlockThen): the same samples. */
    void processColourThenWetInput (HardwareFxStage& colour, float* left, float* right, int numSamples) noexcept;

    /** processWetOutput, then colour's output core over the block; where
        the high cut holds, its filters run inside the colour stage's loops
        (HardwareFxStage::processOutputBlockAfter): the same samples. With
        `bounded` the caller vouches that every sample is finite and within
        ±8, so they need no look before the held run. */
    void processWetOutputThenColour (HardwareFxStage& colour, float* left, float* right, int numSamples, bool bounded = false) noexcept;

    /** Tests: false keeps the held-coefficient loops in the plain SSE
        encoding even where the processor has AVX (the same samples); from
        the next prepare. */
    void setVexEncoding (bool allowed) noexcept { vexAllowed = allowed; }
    bool usesVexEncoding() const noexcept { return vexEncoding; }

    /** k / (1 + k) with k = tan (π × clamp (f / rate, 0, 0.475)). */
    static float coefficientFor (double cutoffHz, double sampleRate) noexcept;

    float getLowCutCoefficient() const noexcept { return lowCutCoefficient.getCurrentValue(); }
    float getHighCutCoefficient() const noexcept { return highCutCoefficient.getCurrentValue(); }
    float getAppliedHighCutHz() const noexcept { return appliedHighCutHz; }
    bool isPrepared() const noexcept { return prepared; }

private:
    struct ChannelState
    {
        std::array<float, 2> highPassState{};
        std::array<float, 2> lowPassState{};
        float dcPreviousInput = 0.0f;
        float dcPreviousOutput = 0.0f;
    };

    /** The held-coefficient paths (the caller has seen the coefficient
        hold): where every value and state is modest they run the block (no
        finiteness tests, the flushes taken off the recursions where they
        change nothing) and return true; otherwise they touch nothing and
        return false, for the general path. */
    /** The held-coefficient runs (nothing where the general path must
        run; with boundedInput the block is yet to be filled by the colour
        stage, whose output is always finite and within ±32, so only the
        states are checked), and their states kept once they have run. */
    std::optional<HeldHighPassPairRun> heldWetInputRun (float* left, float* right, int numSamples, bool boundedInput) noexcept;
    std::optional<HeldLowPassPairRun> heldWetOutputRun (float* left, float* right, int numSamples, bool boundedInput = false) noexcept;
    void keepStates (const HeldHighPassPairRun& run) noexcept;
    void keepStates (const HeldLowPassPairRun& run) noexcept;
    /** A held run over the whole block on its own, if there is one. */
    template <typename Pairs, typename Run>
    bool runHeld (std::optional<Run> run, int numSamples) noexcept;
    __attribute__ ((target ("avx"))) bool heldWetInputVex (float* left, float* right, int numSamples) noexcept;
    __attribute__ ((target ("avx"))) bool heldWetOutputVex (float* left, float* right, int numSamples) noexcept;

    std::array<ChannelState, 2> channels{};
    dsp::LinearRamp lowCutCoefficient;
    dsp::LinearRamp highCutCoefficient;
    double sampleRate = 48000.0;
    float lowCutHz = 100.0f;
    float highCutHz = 18000.0f;
    float appliedLowCutHz = 100.0f;
    float appliedHighCutHz = 18000.0f;
    float dcPole = 0.0f;
    bool prepared = false;
    bool vexEncoding = false;
    bool vexAllowed = true;
};
} // namespace marlume::fx

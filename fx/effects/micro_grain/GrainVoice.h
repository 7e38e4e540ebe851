#pragma once

#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"
#include "fx/effects/micro_grain/StateVariableStep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    One grain of the granular cloud: a piece of the history (or the hold
    store) shaped by a grain window (Hann, sine, Blackman or tapered) and an
    optional state-variable low-pass or band-pass with a wet share. The
    Hann, sine and Blackman windows come from two rotating phasors, set
    directly only when the grain index jumps.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class GrainVoice : public ReactiveSampleVoiceCore
{
public:
    void prepare (double rate) noexcept;
    void returnToIdle() noexcept;

    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** The window value of the sample being finished; advances the phasors. */
    float windowValue() noexcept;

    /** The most samples one `renderPlainRun` call takes. */
    static constexpr std::size_t longestPlainRun = 256;

    /**
        `count` samples (at most `plainSamples` with the attack and the
        release, and `longestPlainRun`) of `preparePlainSample` then
        `finishCoreRender`, each output added to `sumLeft[j]`,
        `sumRight[j]`; returns the last output. The same values in the same
        order: the frames are read in one pass, the envelope, the gains, the
        inputs and the window go next, each through the run, and the filter
        takes both channels side by side with its state kept in one vector.
    */
    std::array<float, 2> renderPlainRun (SampleVoiceReadBatchContext& context, bool countdownRuns, std::size_t count, double* sumLeft,
                                         double* sumRight) noexcept;

    /** Filtered, with a Hann, sine or Blackman window (turned by a phasor):
        the grains whose runs `renderPlainRunPair` takes. */
    bool filtersUnderTurningWindow() const noexcept { return filterMode != 0 && filterAmount > 0.0f && grainLengthSamples >= 2 && windowShape != 3; }

    /**
        `renderPlainRun` of `a`, then of `b`, over the same `count` samples
        (both `filtersUnderTurningWindow`): the same values, the sums taking
        a's output before b's at each sample. The two filters run side by
        side in one vector, so each sample's chain serves both grains.
        Returns the last outputs of a and b.
    */
    static std::array<std::array<float, 2>, 2> renderPlainRunPair (SampleVoiceReadBatchContext& context, GrainVoice& a, bool countdownRunsA, GrainVoice& b,
                                                                   bool countdownRunsB, std::size_t count, double* sumLeft, double* sumRight) noexcept;

    /** Inline: the pool finishes every sounding grain through it each sample. */
    SampleVoiceRenderFrame finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept
    {
        if (prepared.active && !prepared.valid)
        {
            // Waiting out its start delay: silence in, the filter still clear,
            // and the window stays at its first sample (index 0, phasors at
            // angle 0, as start left them), which is where the full path would
            // set it again on the first sample read. Nothing to compute.
            lastInputFrame = {};
            return {{0.0f, 0.0f}, true};
        }

        for (auto& v : input)
            if (!std::isfinite (v))
                v = 0.0f;
        lastInputFrame = input;

        const auto w = windowValue();
        const StateVariableStep::Coefficients c{filterA1, filterA2, filterA3};
        const bool filtered = filterMode != 0 && filterAmount > 0.0f;
        float y[2];
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto x = input[ch];
            y[ch] = w * x;
            if (filtered)
            {
                auto& s = ch == 0 ? filterStateLeft : filterStateRight;
                const auto f = StateVariableStep::step (c, x, s[0], s[1]);
                const auto wet = filterMode == 2 ? f.band : f.low;
                y[ch] = w * (x + filterAmount * (wet - x));
            }
        }
        return {{StateVariableStep::clampValue (y[0]), StateVariableStep::clampValue (y[1])}, prepared.active};
    }

    template <std::size_t Width>
    static void finishPreparedRenderBatch (const std::array<GrainVoice*, Width>& voices, const std::array<SampleVoicePreparedFrame, Width>& prepared,
                                           std::array<SampleVoiceRenderFrame, Width>& rendered, std::size_t count, bool vectorised) noexcept
    {
        (void)vectorised; // the scalar form serves every run
        for (std::size_t i = 0; i < count && i < Width; ++i)
            rendered[i] = voices[i]->finishCoreRender (prepared[i], prepared[i].input());
    }

    std::uint32_t grainLengthSamples = 0;
    std::uint8_t windowShape = 0;
    std::uint8_t filterMode = 0;
    std::array<float, 2> filterStateLeft{};
    std::array<float, 2> filterStateRight{};
    float filterResonance = 0.0f;
    float filterAmount = 0.0f;
    float filterA1 = 0.0f, filterA2 = 0.0f, filterA3 = 0.0f;
    std::uint32_t windowIndex = 0;
    std::array<double, 2> fullCyclePhasor{1.0, 0.0}; ///< (cos, sin)
    std::array<double, 2> fullCycleRotation{1.0, 0.0};
    std::array<double, 2> halfCyclePhasor{1.0, 0.0};
    std::array<double, 2> halfCycleRotation{1.0, 0.0};

private:
    void clearKind() noexcept;

    /** A run's reads, envelope, gains and inputs (`preparePlainSample`'s
        steps and `input`), the inputs into `left`, `right`; returns the
        window index of the run's first sample. */
    std::uint32_t readRunInputs (SampleVoiceReadBatchContext& context, bool countdownRuns, std::size_t count, float* left, float* right) noexcept;

    /** `windowValue` of the samples at window indices `k` .. `k + count - 1`, in turn. */
    void windowRun (std::uint32_t k, float* out, std::size_t count) noexcept;

    /** The phasors set directly for window index `k` (a jump). */
    void placePhasors (std::uint32_t k) noexcept;

    /** The tapered window (shape 3) at index `k` of `n` samples. */
    static float taperedWindow (std::uint32_t k, std::uint32_t n) noexcept;

    /** A window value in double, clamped to 0..1 (non-finite: 0). */
    static float windowSample (double w) noexcept { return static_cast<float> (std::isfinite (w) ? std::clamp (w, 0.0, 1.0) : 0.0); }

    /** Hann (0), sine (1) or Blackman (2) from a phasor turned once per sample. */
    struct TurningWindow
    {
        std::array<double, 2> phasor;
        std::array<double, 2> rotation;
        std::uint8_t shape;

        float next() noexcept;
    };

    /** The window values of a run, one by one from an array. */
    struct StoredWindow
    {
        const float* values;

        float next() noexcept { return *values++; }
    };

    /** The window of a run's first sample on: the phasor of the shape,
        placed directly at `k` when the index jumps. */
    TurningWindow turningWindowAt (std::uint32_t k) noexcept;

    /** The phasor a `TurningWindow` has turned through a run, back into the voice. */
    void keepTurnedPhasor (const TurningWindow& window) noexcept;

    /** The filter over a run's inputs, each output scaled by the window's
        next value and added to the sums; returns the last output. */
    template <typename Window>
    std::array<float, 2> finishFilteredRun (const float* inLeft, const float* inRight, Window& window, std::size_t count, double* sumLeft,
                                            double* sumRight) noexcept;
};
} // namespace marlume::fx

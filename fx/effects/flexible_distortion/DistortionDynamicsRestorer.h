#pragma once

#include <utility>

namespace marlume::fx
{
/**
    Pushes the wet level back toward the dry signal's dynamics: envelope
    followers (10 ms attack, 160 ms release) on both pairs, and a gain that
    follows their ratio in dB, scaled by the dynamics amount, with 12 ms
    rises and 120 ms falls, held within −6..+9 dB. With a silent dry input or
    an amount of 0 the gain returns to 1.

    Threads: prepare anywhere before use; the rest on the audio thread.
*/
class DistortionDynamicsRestorer
{
public:
    static constexpr float minimumCorrectionGain = 0.5011872f;
    static constexpr float maximumCorrectionGain = 2.818383f;

    /** Rate (sanitised), poles, amount (current and target), envelopes 0, gain 1. */
    void prepare (double sampleRate, float amount) noexcept;

    /** The amount the current one glides to (80 ms), clamped 0..1 (non-finite → 0). */
    void setAmount (float amount) noexcept;

    /** Envelopes 0, gain 1. */
    void reset() noexcept;

    /** The wet pair, corrected toward the dry pair's dynamics. */
    std::pair<float, float> processStereo (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept;

    /** processStereo on every frame of two wet buffers in place, sample for
        sample the same: the levels and the gain targets (square roots,
        logarithms, exponentials) four frames at a time (eight where the
        processor has AVX), only the followers' recursions frame by frame. */
    void processBlock (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int numSamples) noexcept;

    bool isEnabled() const noexcept { return enabled; }

    /** Tests: false keeps processBlock in the plain SSE encoding even where
        the processor has AVX (the VEX encoding: same operations, same
        samples, fewer instructions); from the next prepare. */
    void setVexEncoding (bool allowed) noexcept { vexAllowed = allowed; }
    bool usesVexEncoding() const noexcept { return vexEncoding; }
    float getGain() const noexcept { return gain; }

private:
    double sampleRate = 44100.0;
    float envelopeDry = 0.0f, envelopeWet = 0.0f;
    float gain = 1.0f;
    float amountCurrent = 0.0f, amountTarget = 0.0f;
    float dryAttackPole = 0.0f, dryReleasePole = 0.0f, wetAttackPole = 0.0f, wetReleasePole = 0.0f;
    float gainRisePole = 0.0f, gainFallPole = 0.0f;
    float amountCoefficient = 1.0f;
    bool enabled = false;
    bool vexEncoding = false;
    bool vexAllowed = true;

    void processBlockSse (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int numSamples) noexcept;
    __attribute__ ((target ("avx"))) void processBlockVex (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int numSamples) noexcept;
    template <typename V, typename Self>
    __attribute__ ((always_inline)) static void processBlockIn (Self& self, const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int numSamples) noexcept;
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/stereo_delay/DelayCharacterProcessor.h"
#include "fx/effects/stereo_delay/DelayDuckingDetector.h"
#include "fx/effects/stereo_delay/DelayTimeController.h"
#include "fx/effects/stereo_delay/StereoDelayConfig.h"
#include "fx/effects/stereo_delay/StereoDelayLinePair.h"

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The stereo and ping-pong delay engine: two lines of up to 8 s, gliding
    lengths, a character stage on both sides of the lines, a one-pole low and
    high cut in the feedback loop, a cross-feedback matrix crossfaded into
    ping-pong routing over 100 ms, a soft limit on the feedback, width and
    input ducking on the wet output. Anything non-finite or beyond ±32 in the
    wet path clears the engine (an emergency recovery) instead of ringing on.

    Threads: prepare on the message thread; the rest on the audio thread,
    where nothing allocates (reset and recovery only zero the lines).
*/
class MarlumeStereoDelay
{
public:
    /** Allocates the lines for 8 s at the real rate (up to 768 kHz). */
    void prepare (double sampleRate, std::uint64_t seed);
    void release();

    /** Silence with the current parameters; ramps jump to their targets. */
    void reset() noexcept;

    void setParameters (const StereoDelayParameters& parameters) noexcept;

    /** A tempo already clamped to 1..999 BPM. */
    void setBeatsPerMinute (double bpm) noexcept { timeController.setBeatsPerMinute (bpm); }

    /** One wet pair for an input pair the caller has cleaned (±8). */
    std::array<float, 2> processWetSampleSanitised (float left, float right, bool active) noexcept;

    /** n calls of processWetSampleSanitised (active) at once: the wet pairs,
        and the dry and wet gains in force at each sample. Stretches where
        nothing moves (the clean character at rest, every smoother, glide,
        crossfade and tone coefficient settled, both reads at their settled
        delays) run as a block: the same arithmetic sample for sample, but
        the ducking gain, whose exp there is FastVectorMath's (within
        1.5e-7 relative of the library's). */
    void processBlock (const float* inL, const float* inR, float* wetL, float* wetR, float* dryGains, float* wetGains, int n) noexcept;

    /** With silent input from here on, every sample of processBlock would give
        a silent wet pair and leave the engine as it is, but for the +0 pairs
        it writes into the lines: everything at rest (as for a settled run),
        the lines silent as far back as they are read, the feedback tone's
        states 0 and the ducking envelope and level matcher powers at a
        value a silent step keeps. */
    bool restsInSilence() const noexcept;

    /** n samples of silent input while restsInSilence: the +0 pairs go into
        the lines and nothing else changes; the wet pairs are +0 and the
        gains getDryGain and getWetGain. */
    void advanceInSilence (int n) noexcept;

    /** The longest stretch processBlock takes in one go. */
    static constexpr int maximumRun = 256;

    void advanceContinuousParameters() noexcept;
    void applyCurrentContinuousParameters() noexcept;

    /** Clears lines, tone and character states and the ducking envelope;
        returns silence. Parameters and the time controller stay. */
    std::array<float, 2> recoverFromEmergency() noexcept;

    bool isPrepared() const noexcept { return prepared; }
    float getDryGain() const noexcept { return dryGain; }
    float getWetGain() const noexcept { return wetGain; }
    const std::array<float, 2>& getWetOutput() const noexcept { return wetOutput; }
    std::int32_t getRecoveryCount() const noexcept { return recoveryCount; }
    const DelayTimeController& getTimeController() const noexcept { return timeController; }
    const DelayCharacterProcessor& getCharacter() const noexcept { return character; }
    const StereoDelayLinePair& getLines() const noexcept { return lines; }

    static constexpr float limit = 32.0f;

    /** Tests: false keeps the settled runs' reads in SSE pairs on a
        processor with AVX (chosen at prepare; with AVX four samples of a
        channel go as one vector of doubles, the same sums lane by lane). */
    void setWideReads (bool enabled) noexcept;
    bool usesWideReads() const noexcept { return wideReads; }

private:
    void updateToneTargets() noexcept;
    void setMixGains (float mix) noexcept;
    float routingValue() const noexcept;

    StereoDelayLinePair lines;

    /** A line's four-point read at a delay that holds from sample to sample:
        the tap distance and the Lagrange weights of its fraction, computed
        when the delay changes. */
    struct SettledRead
    {
        double delay = -1.0;
        std::uint64_t back = 0; ///< the first tap's distance behind the write position
        std::array<double, 4> weights{};
    };
    std::array<SettledRead, 2> settledReads{};
    float readLine (int channel, double delay) noexcept;

    /** How many of the next samples (up to available) can run as a settled
        block: 0 when anything moves, else at most maximumRun, and few enough
        that every read tap of the run was written before it and no write of
        the run lands on one. */
    int settledRunLength (int available) const noexcept;

    /** A settled run of n samples; false (nothing changed) when a sample of
        it would need the emergency recovery, which the caller then leaves to
        the per-sample path. */
    bool processSettledRun (const float* inL, const float* inR, float* wetL, float* wetR, int n) noexcept;
    DelayTimeController timeController;

    double routingSampleRate = 44100.0;
    float feedbackAmount = 0.35f;
    float crossAmount = 0.2f;
    float feedbackGain = 0.34825f;
    float directGain = 0.7547f;
    float crossGain = 0.2452f;
    float routingStart = 0.0f;
    float routingTarget = 0.0f;
    std::int32_t routingCounter = 0;
    std::int32_t routingLength = 1;
    std::int32_t routing = 0;
    bool routingFading = false;
    bool routingFadeEnabled = false;

    std::array<float, 2> previousInput{};
    std::array<float, 2> highPassState{};
    std::array<float, 2> lowPassState{};
    double toneSampleRate = 44100.0;
    float lowCutHz = 90.0f;
    float highCutHz = 10000.0f;
    float lowCutInForce = 90.0f;
    float highCutInForce = 10000.0f;
    float highPassCoefficient = 0.0f;
    float highPassTarget = 0.0f;
    float lowPassCoefficient = 1.0f;
    float lowPassTarget = 1.0f;
    float toneSmoothing = 1.0f;
    bool toneReady = false;
    bool toneSettled = false; ///< a step of the tone coefficients leaves both where they are

    DelayCharacterProcessor character;
    DelayDuckingDetector ducking;
    StereoDelayParameters current;
    double sampleRate = 44100.0;

    float smoothingCoefficient = 1.0f;
    float smoothedFeedback = 0.35f;
    float smoothedCross = 0.2f;
    float smoothedWidth = 1.1f;
    float smoothedDucking = 0.15f;
    float smoothedMix = 0.24f;
    float dryGain = 0.92978f;
    float wetGain = 0.36812f;
    float widthInForce = 1.1f;

    std::int32_t recoveryCount = 0;
    std::array<float, 2> wetOutput{};
    bool prepared = false;
    bool wideReads = false;
};
} // namespace marlume::fx

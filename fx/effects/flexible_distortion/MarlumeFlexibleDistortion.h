#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/flexible_distortion/DistortionDcBlocker.h"
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTableCache.h"
#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"
#include "fx/effects/flexible_distortion/DistortionLevelCompensator.h"
#include "fx/effects/flexible_distortion/DistortionMultimodeFilter.h"
#include "fx/effects/flexible_distortion/DistortionNonlinearCore.h"
#include "fx/effects/flexible_distortion/DistortionOversamplingStage.h"
#include "fx/effects/flexible_distortion/DistortionToneTilt.h"
#include "fx/effects/flexible_distortion/FlexibleDistortionParameters.h"
#include "fx/effects/shared/FxCharacterNoiseStage.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::fx
{
/**
    The flexible distortion's signal engine.

    Signal flow per chunk (at most the prepared block size):

        input ─┬─ dry delay (the lanes' oversampling latency) ───────────────┐
               └─ −6 dB ─ pre-filter ─┬─ active lane ──┐                      │
                                      └─ pending lane ─┴─ equal-power fade ─ mix ─ bypass fade ─ safety

    A wet lane (WetLane) is one complete path for one mode: oversampling
    around the shaper, DC blocker, start-up transient cancellation, tone
    tilt, post-filter, level compensation, dynamics restoration (+6 dB back)
    and a soft limit at ±16. There are two, so that a mode change can
    configure the idle lane and crossfade to it over 60 ms (equal power);
    a change asked for during a fade waits for it to end, so switching
    every block never leaves a gap.

    The dry path is delayed by exactly the latency the engine reports, so a
    mix of 0 and a finished bypass fade give the input delayed by that many
    samples (the bypass fade ends on the dry sample itself).

    Bypass only fades the output to the dry path: the pre-filter, the lanes,
    the mix glide and a mode crossfade go on hearing the input and following
    the parameters meanwhile, so that lifting the bypass fades back to the
    wet signal an engine never bypassed would give at that moment, with no
    restart of the lanes and no glide or crossfade skipped.

    Threads: prepare on the message thread while the effect is not running
    (the only place that allocates); reset, setParameters and processBlock
    on the audio thread, with no locks and no allocation.
*/
class MarlumeFlexibleDistortion
{
public:
    /** A linear ramp of a fixed duration whose target may move at any time:
        a new target within 1e-7 of the current one is no change, any other
        restarts the ramp over the whole duration from where it is. */
    struct LinearSmoother
    {
        double sampleRate = 44100.0;
        double rampSeconds = 0.0;
        dsp::LinearRamp ramp;

        void prepare (double rate, double seconds, float initial) noexcept;
        void reset (float value) noexcept;
        void setTarget (float value) noexcept;
        float next() noexcept { return ramp.getNextValue(); }
        bool isRamping() const noexcept { return ramp.isSmoothing(); }
    };

    /** One wet path for one mode (see the class comment). Audio thread but for prepare. */
    class WetLane
    {
    public:
        /** Message thread: both oversamplers, the shadow buffer, the down-sampler's step response, every stage. */
        void prepare (double sampleRate, int maximumBlockSize, const FlexibleDistortionParameters& parameters);

        /** Audio thread: re-prepares every stage for a mode, keeping the oversamplers' settings. */
        void configureMode (DistortionMode mode, const FlexibleDistortionParameters& parameters) noexcept;

        /** Before every chunk the lane processes. */
        void setContinuousParameters (const FlexibleDistortionParameters& parameters) noexcept;

        void reset() noexcept;

        /** The lane's stereo block in place; the dry pointers are the engine's delayed dry input. */
        void process (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int numSamples) noexcept;

        /** Tests: false sends every block through the stages one after the
            other, never through the settled stages' joint loop. */
        void setSettledStagesEnabled (bool enabled) noexcept { settledStagesEnabled = enabled; }

        /** Tests: false keeps every stage of the lane to its SSE form (four
            lanes, plain encoding) even where the processor has AVX; from the next prepare. */
        void setAvxEnabled (bool allowed) noexcept;

        DistortionMode getMode() const noexcept { return mode; }
        int getLatencySamples() const noexcept { return oversampling.getLatencySamples(); }
        int getOversamplingFactor() const noexcept { return oversampling.getFactor(); }
        bool isCancellingTransient() const noexcept { return cancellingTransient; }
        const DistortionDiodeLimiterTable* getDiodeTable() const noexcept { return diodeTable.get(); }

    private:
        void prepareStages (const FlexibleDistortionParameters& parameters) noexcept;
        void processBody (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int numSamples) noexcept;
        __attribute__ ((target ("avx"))) void processVex (juce::dsp::AudioBlock<float> block, const float* dryLeft, const float* dryRight, int numSamples) noexcept;
        void runShaper (DistortionOversamplingStage& stage, DistortionNonlinearCore& shaper, juce::dsp::AudioBlock<float>& block) noexcept;
        void cancelTransient (juce::dsp::AudioBlock<float>& block, int numSamples) noexcept;
        void captureShadow() noexcept;
        double coreRate() const noexcept;

        /** The cache every instance shares, and this lane's table from it
            (for the analogue modes' rate; both cores read it). */
        juce::SharedResourcePointer<DistortionDiodeLimiterTableCache> diodeTables;
        std::shared_ptr<const DistortionDiodeLimiterTable> diodeTable;
        DistortionOversamplingStage oversampling;
        DistortionNonlinearCore core;
        DistortionDcBlocker dcBlocker;
        DistortionOversamplingStage shadowOversampling;
        DistortionNonlinearCore shadowCore;
        DistortionDcBlocker shadowDcBlocker;
        juce::AudioBuffer<float> shadowBuffer;
        /** The down-sampling filter's response to a constant 1 at the
            oversampled rate, from its reset state, until it stays at 1. */
        std::vector<float> downStepResponse;
        /** The captured shaper's output for silence, where it is a constant
            (every mode but the analogue ones): the shadow is then that
            constant through the down-sampling step response and the DC
            blocker, and the shaper itself does not run. */
        std::array<float, 2> shadowLevels{};
        bool shadowIsConstant = false;
        std::int32_t transientSamples = 0;
        std::int32_t quietSamples = 0;
        /** The shadow's last pair, for the quiet test's neighbour. */
        std::array<float, 2> shadowPrevious{};
        bool captureTransient = false;
        bool cancellingTransient = false;
        DistortionToneTilt toneTilt;
        DistortionMultimodeFilter postFilter;
        DistortionLevelCompensator levelCompensator;
        DistortionDynamicsRestorer dynamicsRestorer;
        DistortionMode mode = DistortionMode::softClip;
        double sampleRate = 44100.0;
        int maximumBlockSize = 1;
        bool settledStagesEnabled = true;
        /** The joint loop of the settled stages in the VEX encoding (chosen at prepare). */
        bool vexEncoding = false;
        bool avxAllowed = true;
    };

    MarlumeFlexibleDistortion();
    ~MarlumeFlexibleDistortion();

    /** Message thread. Throws std::bad_alloc when the buffers cannot be had. */
    void prepare (double sampleRate, int maximumBlockSize, FlexibleDistortionParameters parameters, std::uint64_t seed);

    void reset() noexcept;

    /** Stored sanitised; applied from the next chunk. */
    void setParameters (FlexibleDistortionParameters parameters) noexcept;

    /** Channels 0 and 1 in place, in chunks of the prepared size; nothing
        happens before prepare or with fewer than two channels. */
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;

    int getLatencySamples() const noexcept { return lanes[(size_t)activeLane].getLatencySamples(); }
    int getOversamplingFactor() const noexcept { return lanes[(size_t)activeLane].getOversamplingFactor(); }
    DistortionMode getActiveMode() const noexcept { return lanes[(size_t)activeLane].getMode(); }
    /** The active lane still takes its start-up transient off its output. */
    bool isCancellingTransient() const noexcept { return lanes[(size_t)activeLane].isCancellingTransient(); }
    DistortionMode getRequestedMode() const noexcept { return parameters.mode; }
    bool isModeCrossfading() const noexcept { return crossfadeRemaining > 0; }
    float getModeCrossfadePosition() const noexcept;
    bool isPrepared() const noexcept { return prepared; }
    /** The diode limiter's table the lanes read (shared with every instance at this rate), or null before prepare. */
    const DistortionDiodeLimiterTable* getDiodeTable() const noexcept { return lanes[0].getDiodeTable(); }

    /** Tests: false runs the lanes' base-rate stages one after the other in every block (see WetLane). */
    void setSettledStagesEnabled (bool enabled) noexcept
    {
        for (auto& lane : lanes)
            lane.setSettledStagesEnabled (enabled);
    }

    /** Tests: false keeps every stage to its SSE form even where the
        processor has AVX (the AVX forms give the same samples); applied at the next prepare. */
    void setAvxEnabled (bool allowed) noexcept
    {
        avxAllowed = allowed;
        for (auto& lane : lanes)
            lane.setAvxEnabled (allowed);
        preFilter.setVexEncoding (allowed);
    }

    /** Every field in range for the rate (see FlexibleDistortionParameters). */
    static FlexibleDistortionParameters sanitiseParameters (FlexibleDistortionParameters parameters, double sampleRate) noexcept;

    /** Non-finite → 0; within ±8 unchanged (flushed below 1e-25); beyond it a
        tanh knee approaching ±16. */
    static float applySafety (float x) noexcept;

    static constexpr float wetInputGain = 0.5011872f; ///< −6 dB, undone in the lanes
    static constexpr std::uint64_t noiseSalt = 0x3fc48b91da7260e5ull;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void processChunkBody (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    __attribute__ ((target ("avx"))) void processChunkVex (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void beginModeTransitionIfNeeded() noexcept;
    void delayDry (float* dryLeft, float* dryRight, int numSamples) noexcept;

    std::array<WetLane, 2> lanes;
    DistortionMultimodeFilter preFilter;
    std::vector<float> dryDelayLeft, dryDelayRight;
    size_t dryDelayLength = 1;
    size_t dryDelayWriteIndex = 0;
    std::int32_t dryDelayLatency = 0;
    bool dryDelayEnabled = false;
    juce::AudioBuffer<float> dryBuffer, wetInputBuffer;
    std::array<juce::AudioBuffer<float>, 2> laneBuffers;
    LinearSmoother mixSmoother, bypassSmoother;
    FxCharacterNoiseStage characterNoise;
    FlexibleDistortionParameters parameters;
    double sampleRate = 44100.0;
    std::int32_t maximumBlockSize = 1;
    std::int32_t activeLane = 0;
    std::int32_t pendingLane = 1;
    std::int32_t crossfadeLength = 1;
    std::int32_t crossfadeRemaining = 0;
    bool prepared = false;
    /** The chunk's own loops in the VEX encoding (chosen at prepare). */
    bool vexEncoding = false;
    bool avxAllowed = true;
};
} // namespace marlume::fx

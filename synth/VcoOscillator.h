#pragma once

#include "common/LinearRamp.h"
#include "synth/AudibleLaneMix.h"
#include "synth/EmbeddedSampleBank.h"
#include "synth/SynthControlBlock.h"
#include "synth/VcoDrift.h"
#include "synth/VcoSampleLayer.h"
#include "synth/VcoUnisonMix.h"
#include "wavetable/DiscreteWaveformOscillator.h"
#include "wavetable/PreblendedFrames.h"
#include "wavetable/WavetableOscillator.h"
#include "wavetable/WavetableReadViews.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::synth
{
/** One sample of a VCO. */
struct VcoStereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

/**
    One of a voice's two analog-style oscillators.

    Sources. A VCO plays a continuous wavetable (a built-in table or the
    oscillator's user wavetable) through its WavetableOscillator, one of the
    five discrete waveform banks through its DiscreteWaveformOscillator
    (crossfaded against the wavetable over 15 ms when the source changes), or
    one of the six embedded samples, which replaces both while selected and
    is faded in and out over 10 ms.

    Lanes. Up to eight unison lanes share one prepared read of the source.
    Lane 0 sits on the pitch; the side lanes spread evenly over -1 .. +1 and
    are detuned by sign (x) |x|^1.15 × detune, so the inner lanes stay close
    to the centre. Each lane has its own equal-power place in the stereo
    image and a slow two-sine drift of up to ±8 cents, recomputed every 16th
    sample. The band limit (the frequency handed to the readers to choose a
    level) is the sharpest audible lane plus the 8-cent drift margin, fixed
    while a glide ramps the lane increments.

    Fast paths. Three states skip work whose result cannot change, and each
    gives the general path's samples and state progression bit for bit
    (within rounding while a pitch ramp runs): the settled single lane (one
    cached prepared read, no smoothing, gain or pan work), the static lanes
    (several lanes with every smoother at rest) and the settled silent
    advance (lane 0 only, a whole block in one call). Every setter that can
    change the output leaves them; they are re-entered when their conditions
    hold again. The ...ForDebug switches turn each fast path and the batch
    lane reads off so tests can compare.

    Threads: owned by value by a voice and used by one thread at a time (the
    audio thread while rendering; the engine's thread while it prepares the
    voices with the audio stopped). Nothing here allocates, locks or throws.
*/
class VcoOscillator
{
public:
    static constexpr int maxLanes = 8;

    VcoOscillator() noexcept;

    // --- Set-up -------------------------------------------------------------------
    /** Rate (44,100 when not positive or not finite), ramp lengths, lane backend
        (AVX when the processor has it); snaps every smoother and rebuilds gains
        and frequencies. */
    void prepare (double newSampleRate) noexcept;
    /** The shared built-in bank (null: silent); both readers follow it. */
    void setWavetableBank (const wavetable::WavetableBank* bank) noexcept;
    /** Switches to a user wavetable (null: back to the built-in table), faded by
        the wavetable reader. */
    void setUserWavetable (const wavetable::UserWavetable* table) noexcept;

    /** Ends a crossfade away from a user table at once, so the table it
        faded from can be released; a built-in crossfade runs on. */
    void finishUserWavetableTransition() noexcept;
    /** The engine's coefficient cache for the wavetable reader (may be null). */
    void setCoefficientCache (wavetable::WavetableCoefficientCache* cache) noexcept;
    /** Gives the cache's rows back and forgets the prepared read, as a new
        oscillator has none (the engine's reset, before the cache forgets). */
    void releaseCoefficientRows() noexcept;
    /** The shared embedded samples (may be null: the sample layer is then silent). */
    void setSampleBank (const EmbeddedSampleBank* bank) noexcept;

    // --- Control ------------------------------------------------------------------
    /** Silence at the current parameters: note, phases, drift and sample layer
        cleared, transitions ended. */
    void reset() noexcept;
    /** Clamps and applies a block; non-finite fields take their defaults. */
    void setParameters (const VcoParameters& newParameters) noexcept;
    /** A modulated pan (limited to -1..1, non-finite: 0): stored as the
        block's pan; while playing the pan smoother is retargeted, else it
        takes the pan at once. A pan equal to the smoother's target changes
        nothing. The same as setParameters with a block that differs in its
        pan alone, but for that call's retargeting of the other smoothers to
        the block's values. Returns whether the pan was stored. */
    bool setPanTarget (float pan) noexcept;
    /** Start phases and drift rates from the voice's generator (16 draws per lane
        set, always 8 lanes), then the lane frequencies. */
    void startNote (double frequencyHz, double semitones, juce::Random& random) noexcept;
    /** The pitch, at once (samples <= 1) or as a linear glide of the lane
        increments over samples; an unchanged target lets a running glide go on. */
    void setPitchStateRamped (double frequencyHz, double semitones, int samples) noexcept
    {
        // Values equal to the ones held are what the sanitised ones would be:
        // the pitch handed over again changes nothing, but a jump ends a glide.
        if (frequencyHz == noteFrequencyHz && semitones == modulationSemitones && !forcePitchRefresh)
        {
            if (samples <= 1)
                pitchRampRemaining = 0;
            return;
        }
        setPitchStateRampedInFull (frequencyHz, semitones, samples);
    }
    /** One glide step; returns the steps left. */
    int advancePitchRamp() noexcept;
    /** True while a pitch ramp of setPitchStateRamped still has steps to go. */
    bool isPitchRamping() const noexcept { return pitchRampRemaining > 0; }
    void refreshFrequencyState() noexcept;
    /** Performs a band-limit update owed while the oscillator was not heard. */
    void synchroniseOutputReadFrequency() noexcept;
    /** Modulated unison values (detune cents 0..50, spread and blend 0..1). */
    void setUnisonCharacter (float detuneCents, float spread, float blend) noexcept;
    /** Lane gains, at most every 8th call and only when an input changed. */
    void updateUnisonMixGains (float spread, float blend, int laneCount) noexcept;
    /** Drift multipliers, every 16th call while the amount is above 0. */
    void updateDriftMultipliers (float amount, int laneCount) noexcept
    {
        if (drift.update (amount, std::clamp (laneCount, 1, maxLanes)))
            recomputeReadIncrements (laneCount);
    }
    /** Modulated wave position 0..1 (non-finite: the block's position). */
    void setWavePositionTarget (float position) noexcept
    {
        // Inline: a route that moves the position hands it over on every sample.
        if (!(wavetableOscillator.hasUserWavetable() || parameters.discreteSource <= 0))
        {
            setDiscreteSelectionTarget (position);
            return;
        }

        // A route that holds its value re-aims the smoother at its own
        // target: nothing the fast paths read changes, so they stay. The
        // moving-position state reads the smoother on every sample and stays
        // whatever the target.
        const auto p = std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : parameters.wavePosition;
        const auto target = wavePositionSmoother.getTargetValue();
        const auto remaining = wavePositionSmoother.getRemainingSteps();
        wavePositionSmoother.setTargetValue (p);
        if (!(remaining == wavePositionSmoother.getRemainingSteps() && std::bit_cast<std::uint32_t> (target) == std::bit_cast<std::uint32_t> (wavePositionSmoother.getTargetValue())))
        {
            settledMonoReady = staticLanesReady = false;
            wavePositionMoved = true;
        }
    }
    /** True when setWavePositionTarget (position) would change nothing: the
        wavetable is read (no discrete bank) and position is, bit for bit, the
        target its smoother holds already. A route that holds its value hands
        the same position on every sample; its caller may then skip the call. */
    bool holdsWavePositionTarget (float position) const noexcept
    {
        // Inline all through: the check costs less than the call it saves.
        return std::bit_cast<std::uint32_t> (position) == std::bit_cast<std::uint32_t> (wavePositionSmoother.getTargetValue())
               && position >= 0.0f && position <= 1.0f && (wavetableOscillator.hasUserWavetable() || parameters.discreteSource <= 0);
    }
    void updateDiscreteModeTarget (bool immediate) noexcept;
    /** The position the editor shows: the smoothed position, or the selection of
        the discrete bank. */
    float getCurrentWavePosition() const noexcept;

    /** The phase-modulation input in cycles for the next render (non-finite: 0). */
    void setPhaseOffsetCycles (double cycles) noexcept;
    double getPhaseOffsetCycles() const noexcept { return phaseOffsetCycles; }
    /** Set while the voice does not hear the oscillator: band-limit updates are
        then owed instead of done. */
    void setDeferMipRefresh (bool shouldDefer) noexcept;
    bool isMipRefreshDeferred() const noexcept { return deferMipRefresh; }
    /** Leaves the fast paths; the voice calls it when it changes per-voice state. */
    void invalidateFastPaths() noexcept;

    // --- Rendering ----------------------------------------------------------------
    /** One stereo sample; WithTap also writes the mono tap (the oscillator alone,
        before the sample layer and the pan) to *tap. */
    template <bool WithTap>
    VcoStereoSample getNextStereoSampleInternal (float* tap) noexcept;
    template <bool WithTap>
    VcoStereoSample getNextSettledMonoStereoSample (float* tap) noexcept;
    void enterSettledMonoState (bool prepareReads) noexcept;
    /** The next samples may come from renderSettledMonoRun: the settled mono
        read is taken with its read prepared, no drift, no pitch ramp, no
        pending mip refresh. Holds while nothing but the run moves the VCO. */
    bool canRenderSettledMonoRun() const noexcept;
    /** samples calls of getNextStereoSampleInternal<false> (under
        canRenderSettledMonoRun) into out, the lane reads made together. */
    void renderSettledMonoRun (VcoStereoSample* out, int samples) noexcept;
    /** The same for unison lanes on the static path: no drift, no discrete
        mix, no sample layer, no transition, the table read prepared in full.
        Holds while nothing but the run moves the VCO. */
    bool canRenderStaticLanesRun() const noexcept;
    void renderStaticLanesRun (VcoStereoSample* out, int samples) noexcept;
    /** samples calls of getNextStereoSampleInternal<false> into out, while
        the pitch may ramp: the samples that take the static lanes' short way
        on the table alone (no drift) and find the prepared read unchanged
        are taken in runs, the checks and the read's calls made once per
        run; any other sample is taken on its own. Nothing but the run may
        move the VCO in between. */
    void renderStaticTableRun (VcoStereoSample* out, int samples) noexcept;
    /** The next sample may start such a run (the lanes on the table alone, no drift). */
    bool canRenderStaticTableRun() const noexcept
    {
        return takesStaticTableSteps() && !(staticControl.drift > 0.0f) && staticTableRunsEnabled;
    }
    /** Off: renderStaticTableRun takes every sample on its own (tests compare). */
    void setStaticTableRunsEnabledForDebug (bool enabled) noexcept { staticTableRunsEnabled = enabled; }
    /** The same while a sample plays in the oscillator's place in the
        moving-position state (no fade, glide or transition): renderRouteRun
        with no values to hand over. */
    bool canRenderSampleRun() const noexcept;
    void renderSampleRun (VcoStereoSample* out, int samples) noexcept { renderRouteRun (nullptr, nullptr, out, samples); }
    /** samples calls of setWavePositionTarget (positions[k]), each followed
        by getNextStereoSampleInternal<false>, into out: a route's positions
        for a run handed over in one call. While the moving-position state
        holds on the table alone (no drift, glide, fade or sample), a chunk's
        steps are taken first and its lane reads made after them. */
    void renderWavePositionRun (const float* positions, VcoStereoSample* out, int samples) noexcept;
    /** samples calls of setWavePositionTarget (positions[k]) (positions not
        null) and setPanTarget (pans[k]) (pans not null), each followed by
        getNextStereoSampleInternal<false>, into out: the values a route run
        hands over, and the VCO's samples, in one call. While a sample plays
        in the oscillator's place in the moving-position state (no glide,
        fade or transition), a chunk's steps are taken first and its lanes'
        sample frames read after them, a stretch per set of read increments
        (the drift's updates move them). shared: the engine's pan gain
        entries for the run's samples, where those chunks take and leave
        their pans' gains and their pan ramps' runs. */
    void renderRouteRun (const float* positions, const float* pans, VcoStereoSample* out, int samples,
                         const SharedPanGainCache::Stretch& shared = {}) noexcept;
    /** Off: renderRouteRun takes every sample of a playing sample one by one (tests compare). */
    void setSampleChunksEnabledForDebug (bool enabled) noexcept { sampleChunksEnabled = enabled; }
    /** One sample of state progression without reading. */
    void advanceWithoutOutput() noexcept;
    /** samples calls of advanceWithoutOutput. */
    void advanceWithoutOutputRun (int samples) noexcept;
    /** True when the settled silent advance may be used (entering it if needed). */
    bool prepareSettledMonoAdvanceWithoutOutput() noexcept;
    void advancePreparedSettledMonoWithoutOutput() noexcept;
    /** samples single advances at once (the glide is not advanced). */
    void advancePreparedSettledMonoWithoutOutput (int samples) noexcept;

    // --- Diagnosis ----------------------------------------------------------------
    void setSettledMonoEnabledForDebug (bool enabled) noexcept;
    void setStaticLanesEnabledForDebug (bool enabled) noexcept;
    void setBatchLaneReadsEnabledForDebug (bool enabled) noexcept;
    /** The short ways for a moving wave position: only its smoother stepped
        while the others rest, one table lane read and mixed directly, and the
        moving-position state that takes a sample straight to those steps
        (also while a sample plays in the oscillator's place). */
    void setMovingPositionStepsEnabledForDebug (bool enabled) noexcept
    {
        movingPositionStepsEnabled = enabled;
        movingPositionReady = false;
    }
    /** The short way for the static lanes on a table alone: a sample reads
        the complete prepared read and steps the lanes (and a running pitch
        ramp) without the general path's checks. */
    void setStaticTableStepsEnabledForDebug (bool enabled) noexcept
    {
        staticTableStepsEnabled = enabled;
        staticTableDirect = false;
    }
    /** Off: a pitch that moves the table's level blend alone prepares the
        read again (tests compare). */
    void setLevelBlendMovesEnabledForDebug (bool enabled) noexcept { wavetableOscillator.setLevelBlendMovesEnabledForDebug (enabled); }
    /** Overrides the backend chosen at prepare; avx is refused without AVX. */
    void setLaneBackendForDebug (wavetable::WavetableLaneBackend backend) noexcept;

    /** Everything that moves from sample to sample, for comparing paths. */
    struct ProgressState
    {
        std::array<double, maxLanes> lanePhase{}, laneIncrement{}, laneReadIncrement{}, laneFrequencyHz{};
        std::array<double, maxLanes> driftPhaseA{}, driftPhaseB{}, driftMultiplier{};
        std::int32_t driftCountdown = 0, mixGainCountdown = 0, pitchRampRemaining = 0;
        std::int32_t sampleIndex = 0, sampleFadeRemaining = 0;
        std::array<double, maxLanes> sampleCursor{};
        bool driftActive = false;

        bool operator== (const ProgressState&) const = default;
    };
    ProgressState getProgressState() const noexcept;

    const VcoParameters& getParameters() const noexcept { return parameters; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getNoteFrequencyHz() const noexcept { return noteFrequencyHz; }
    double getBaseFrequencyHz() const noexcept { return baseFrequencyHz; }
    double getMipFrequencyHz() const noexcept { return mipFrequencyHz; }
    double getLaneDetuneSemitones (int lane) const noexcept { return laneDetuneSemitones[index (lane)]; }
    float getLaneWeight (int lane) const noexcept { return unisonMix.weights()[index (lane)]; }
    float getLaneGainLeft (int lane) const noexcept { return unisonMix.gainsLeft()[index (lane)]; }
    float getLaneGainRight (int lane) const noexcept { return unisonMix.gainsRight()[index (lane)]; }
    float getPanGainLeft() const noexcept { return unisonMix.getPanLeft(); }
    float getPanGainRight() const noexcept { return unisonMix.getPanRight(); }
    int getSampleFadeLength() const noexcept { return sampleLayer.getFadeLength(); }
    bool isSettledMonoReady() const noexcept { return settledMonoReady; }
    bool isStaticLanesReady() const noexcept { return staticLanesReady; }
    bool isMovingPositionReady() const noexcept { return movingPositionReady; }
    /** The next sample would take the static lanes' short way on the table alone. */
    bool takesStaticTableSteps() const noexcept
    {
        return !deferMipRefresh && !mipRefreshPending && laneIncrement[0] > 0.0 && !settledMonoReady && staticLanesReady && staticTableDirect
            && !wavePositionMoved;
    }
    bool isMipRefreshPending() const noexcept { return mipRefreshPending; }
    wavetable::WavetableLaneBackend getLaneBackend() const noexcept { return laneBackend; }
    /** The lane count of the last batch read (0: read lane by lane). */
    int getLastBatchLaneCountForDebug() const noexcept { return lastBatchLanes; }
    const wavetable::WavetableOscillator& getWavetableOscillator() const noexcept { return wavetableOscillator; }
    const wavetable::DiscreteWaveformOscillator& getDiscreteOscillator() const noexcept { return discreteOscillator; }

private:
    static std::size_t index (int lane) noexcept { return (std::size_t) (lane < 0 ? 0 : (lane >= maxLanes ? maxLanes - 1 : lane)); }

    struct Control
    {
        float wavePosition = 0.0f;
        float discreteWeight = 0.0f;
        float drift = 0.0f;
    };

    bool isPlaying() const noexcept { return noteFrequencyHz > 0.0; }
    bool hasUserWavetable() const noexcept { return wavetableOscillator.hasUserWavetable(); }
    int effectiveDiscreteSource() const noexcept;
    int wantedSampleIndex() const noexcept;
    int discreteSelectionCount (int bankId) const noexcept;
    float requestedSelectionPosition() const noexcept;
    bool discreteSourceMaySound() const noexcept;
    bool discreteReadable() const noexcept;
    bool isSilent() const noexcept;
    bool settledConditionsHold() const noexcept;
    bool staticConditionsHold() const noexcept;
    bool smoothersAtRest() const noexcept;
    bool movingPositionConditionsHold (bool positionMoved) const noexcept;
    /** setWavePositionTarget while a discrete bank is read: the position selects. */
    void setDiscreteSelectionTarget (float position) noexcept;
    bool gainsCurrentFor (int laneCount) const noexcept;

    void clearFastPaths() noexcept { settledMonoReady = staticLanesReady = movingPositionReady = false; }
    void resetSampleLayerNow() noexcept { sampleLayer.resetNow (wantedSampleIndex()); }
    void takeSampleSourceSwitch() noexcept;
    VcoSampleLayer::Lanes sampleLanes (int laneCount) const noexcept;
    void refreshDetuneTables() noexcept;
    double highestAudibleFrequency() const noexcept;
    void applyMipFrequency (double highestHz) noexcept;
    void setPitchStateRampedInFull (double frequencyHz, double semitones, int samples) noexcept;
    /** refreshFrequencyState; with rampFrom (a ramp's starting lane
        increments), read increments are left to the ramp where the lane
        increments change. Returns whether they changed. */
    bool refreshFrequencyState (const std::array<double, maxLanes>* rampFrom) noexcept;
    /** One glide step (pitchRampRemaining above 0), the lanes' read increments from reads. */
    template <typename Reads>
    void stepPitchRamp (const Reads& reads) noexcept;
    void recomputeReadIncrement (int lane) noexcept;
    /** recomputeReadIncrement of lanes 0 .. laneCount - 1 (laneCount limited to 1 .. 8). */
    void recomputeReadIncrements (int laneCount) noexcept;
    void snapSmoothersForNote() noexcept;
    Control stepControls (int laneCount) noexcept;
    wavetable::DiscreteWaveformOscillator::PreparedRead makeDiscreteRead() const noexcept;
    static float readDiscreteLane (const wavetable::DiscreteWaveformOscillator::PreparedRead& read, double phase) noexcept;
    OscillatorStereoSample readOscillatorMix (const Control& control, int laneCount) noexcept;
    const std::array<double, maxLanes>& readPhases (std::array<double, maxLanes>& scratch) const noexcept;
    OscillatorStereoSample mixLaneValues (const float* values, int laneCount) const noexcept;
    OscillatorStereoSample mixTableLanes (const wavetable::WavetableOscillator::PreparedRead& read, int laneCount) noexcept;
    template <bool WithTap>
    VcoStereoSample getNextMovingPositionSample (float* tap) noexcept;
    /** renderWavePositionRun's samples from the first on while each takes the
        moving-position state on the table alone; returns how many (0: the
        first does not, its position handed over all the same). */
    int renderMovingPositionChunk (const float* positions, VcoStereoSample* out, int samples) noexcept;
    /** renderRouteRun's samples from the first on while each takes the
        moving-position state with a sample playing; returns how many (0:
        the first does not, its values handed over all the same). Drifting
        false: the drift rests at 0, and its updates are left out. */
    template <bool Drifting>
    int renderMovingSampleChunk (const float* positions, const float* pans, VcoStereoSample* out, int samples,
                                 const SharedPanGainCache::Stretch& shared) noexcept;
    /** For each k in 0 .. n: setPanTarget (pans[k]), then the pan smoother's
        step, its value into values[k] (a playing oscillator only). A run
        that shared keeps for the ramp's bits and these pans is taken from
        there; one worked out here is left there for the other voices. */
    void stepPanRun (const float* pans, float* values, int n, const SharedPanGainCache::Stretch& shared) noexcept;
    /** The lane reads and phase steps of samples moving samples whose reads
        differ from read in their frame blends alone (frameBlends), scaled by
        their pan gains, into out. */
    void readMovingPositionSamples (wavetable::WavetableOscillator::PreparedRead& read, const float* frameBlends,
                                    const float* panLeft, const float* panRight, VcoStereoSample* out, int samples) noexcept;
    template <bool WithTap>
    VcoStereoSample getNextStereoSampleInFull (float* tap) noexcept;
    template <bool WithTap>
    VcoStereoSample getNextStaticTableSample (float* tap) noexcept;
    bool staticTableConditionsHold() const noexcept;
    void advanceLanePhases (float drift, int laneCount) noexcept;
    void advanceTransitions() noexcept;

    VcoSampleLayer sampleLayer;

    // Readers
    wavetable::WavetableOscillator wavetableOscillator;
    wavetable::PreblendedFrames preblendedFrames; // static table runs between two frames
    wavetable::DiscreteWaveformOscillator discreteOscillator;
    const wavetable::WavetableBank* wavetableBank = nullptr;
    const wavetable::UserWavetable* userWavetable = nullptr;

    VcoParameters parameters;

    dsp::LinearRamp wavePositionSmoother, discreteMixSmoother, driftSmoother, panSmoother, spreadSmoother, blendSmoother;

    // Frequencies
    double sampleRate = 44100.0;
    double nyquistHz = 22050.0;
    double noteFrequencyHz = 0.0;
    double modulationSemitones = 0.0;
    double baseFrequencyHz = 0.0;
    double mipFrequencyHz = 0.0;
    double phaseOffsetCycles = 0.0;
    double highestAudibleHz = 0.0;
    double cachedTotalSemitones;
    double cachedPitchRatio = 1.0;

    // Lanes
    std::array<double, maxLanes> lanePhase{}, laneIncrement{}, laneReadIncrement{}, laneFrequencyHz{};
    std::array<double, maxLanes> laneDetuneSemitones{}, laneRatio{};
    std::array<double, maxLanes> laneIncrementStep{}, laneFrequencyStep{};
    int pitchRampRemaining = 0;
    int detuneCacheVoices = -1;
    float detuneCacheCents = -1.0f;

    VcoDrift drift;
    float marginDriftAmount = -1.0f;
    double marginFactor = 1.0;

    VcoUnisonMix unisonMix;
    /** renderStaticTableRun's audible lanes, kept while the mix holds. */
    AudibleLaneMix staticRunAudible;

    // Flags
    bool forcePitchRefresh = false;
    bool deferMipRefresh = false;
    bool mipRefreshPending = false;
    wavetable::WavetableLaneBackend laneBackend = wavetable::WavetableLaneBackend::scalar;
    bool backendOverridden = false;

    // Fast paths
    bool settledMonoReady = false;
    bool settledReadValid = false;
    bool staticLanesReady = false;
    bool staticTableDirect = false; // the static lanes read the table alone: a sample may go straight to getNextStaticTableSample
    bool wavePositionMoved = false; // the target changed since the last sample (a ramp too short to step jumps)
    bool movingPositionReady = false; // only the wave position and the pan step; the table (while the position moves) or the sample alone is read
    bool discreteOnly = false;
    float settledWavePosition = 0.0f;
    float settledDrift = 0.0f;
    wavetable::WavetableOscillator::PreparedRead settledRead;
    wavetable::DiscreteWaveformOscillator::PreparedRead settledDiscreteRead;
    Control staticControl;

    bool settledMonoEnabled = true;
    bool staticLanesEnabled = true;
    bool batchLaneReadsEnabled = true;
    bool movingPositionStepsEnabled = true;
    bool staticTableStepsEnabled = true;
    bool sampleChunksEnabled = true;
    bool staticTableRunsEnabled = true;
    int lastBatchLanes = 0;
};

// The two states that carry most samples are taken inline, from the caller's loop.
template <bool WithTap>
inline VcoStereoSample VcoOscillator::getNextStereoSampleInternal (float* tap) noexcept
{
    if (!deferMipRefresh && !mipRefreshPending && laneIncrement[0] > 0.0)
    {
        if (settledMonoReady)
            return getNextSettledMonoStereoSample<WithTap> (tap);
        if (staticLanesReady && staticTableDirect && !wavePositionMoved)
            return getNextStaticTableSample<WithTap> (tap);
        if (movingPositionReady && (wavePositionSmoother.isSmoothing() || wavePositionMoved || sampleLayer.getIndex() != 0))
            return getNextMovingPositionSample<WithTap> (tap);
    }

    return getNextStereoSampleInFull<WithTap> (tap);
}

extern template VcoStereoSample VcoOscillator::getNextStereoSampleInFull<true> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextStereoSampleInFull<false> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextMovingPositionSample<true> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextMovingPositionSample<false> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextStaticTableSample<true> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextStaticTableSample<false> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextSettledMonoStereoSample<true> (float*) noexcept;
extern template VcoStereoSample VcoOscillator::getNextSettledMonoStereoSample<false> (float*) noexcept;
} // namespace marlume::synth

#pragma once

#include "common/LinearRamp.h"
#include "fx/HoldAudioCarrier.h"
#include "fx/RackEffectProcessor.h"
#include "fx/effects/micro_grain/EnvelopeActivityDetector.h"
#include "fx/effects/micro_grain/FastTransientDetector.h"
#include "fx/effects/micro_grain/GlitchReconstructionEngine.h"
#include "fx/effects/micro_grain/GranularCloudEngine.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/HybridTriggerAnalyzer.h"
#include "fx/effects/micro_grain/MicroGrainAlgorithmTransition.h"
#include "fx/effects/micro_grain/MicroGrainFamilyLifecycle.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/MicroGrainHoldRestoreStage.h"
#include "fx/effects/micro_grain/MicroGrainMusicalClock.h"
#include "fx/effects/micro_grain/MicroGrainOutputMixer.h"
#include "fx/effects/micro_grain/MicroGrainParameterStore.h"
#include "fx/effects/micro_grain/MicroGrainPitchModulator.h"
#include "fx/effects/micro_grain/MicroGrainResonantFilter.h"
#include "fx/effects/micro_grain/MicroGrainSpaceProcessor.h"
#include "fx/effects/micro_grain/MicroLoopEngine.h"
#include "fx/effects/micro_grain/MultiTapWarpEngine.h"
#include "fx/effects/micro_grain/PendingTriggerFinalizer.h"
#include "fx/effects/micro_grain/SpectralOnsetConfirmer.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The rack's micro-grain effect ("micro_grain", parameter bank kind 6). It
    records its stereo input into an eight-second history, finds triggers in
    it (audio onsets, MIDI notes, or the musical clock), and on each trigger
    has the selected family's engine replay short pieces of that input
    through a fixed voice pool. The wet signal passes the pitch modulator,
    the space and the resonant filter and is mixed with the dry input.

    One sample: input sanitised -> history -> detectors and spectral
    confirmation -> trigger queue and slice finaliser -> (due trigger or clock
    tick) -> the selected engine starts voices -> the family (or, in a family
    crossfade, every family the lifecycle names) renders -> pitch modulator ->
    space -> resonant filter -> output mixer -> bypass crossfade.

    The voices of the pool families render a stretch of samples at a time,
    slot by slot: the steps up to the trigger run for each sample first, and
    the voices catch up before a trigger reaches their family (so a start or
    a steal sees the voices as they are at that sample), when the stretch is
    full, or before a history write that could replace a frame they may still
    read. Each sample comes out as the order above gives it, bit for bit. The
    glitch family, and a crossfade it takes part in, render sample by sample.

    Bypass (the parameter, or processBypassed) stops new triggers while the
    voices and the post chain keep running, and crossfades over 15 ms from
    the mixed output to the sanitised dry input and back.

    Sample rates. Every part of the effect works between 44.1 and 192 kHz.
    Prepared for a rate outside that range, the effect runs at the nearest
    rate inside it (getEffectiveSampleRate): it still records and replays
    one history frame per host sample, so grains keep their pitch, while its
    times, clock and filter corners, worked out for the clamped rate, scale
    by host rate / clamped rate (at 22.05 kHz twice as long and an octave
    lower).

    Hold. The hold switch freezes a piece of recent input that the engines
    then replay. The held audio is saved with the plug-in state: the DSP
    engine copies it through the hold carrier (`createHoldSnapshot`) and puts
    it back through `requestHoldRestore`/`requestHoldClear`, which reach the
    hold engine only at the start of a block, on the audio thread. A restore
    is resampled to the effect's rate when it is posted (off the audio
    thread), so applying it swaps storage and copies nothing.

    Threads: construction, prepare and destruction on the message thread
    while no chain the audio thread can reach holds the processor; the hold
    carrier's public functions on the message thread; everything else on the
    audio thread, where nothing allocates, locks or throws.
*/
class alignas (64) MicroGrainRackProcessor final : public RackEffectProcessor,
                                                   public HoldAudioCarrier
{
public:
    using HistoryReader = MicroGrainHistoryReader;

    static constexpr int bankKind = 6;
    static constexpr double minimumSupportedSampleRate = 44100.0;
    static constexpr double maximumSupportedSampleRate = 192000.0;
    static constexpr std::uint64_t captureFramesPerBlock = 8192;
    static constexpr double bypassFadeSeconds = 0.015;

    explicit MicroGrainRackProcessor (const RackProcessorCreationContext& context);
    ~MicroGrainRackProcessor() override;

    void prepare (const RackProcessSpec& spec) override;
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void processBypassed (juce::AudioBuffer<float>& buffer) noexcept override;
    void processTail (juce::AudioBuffer<float>& buffer) noexcept override;
    void setParameterState (const RackEffectParameterBlock& block) noexcept override;
    void setBlockContext (const RackBlockContext& context) noexcept override;
    int getParameterBankKind() const noexcept override { return bankKind; }
    bool hasTail() const noexcept override { return true; }
    bool isTailActive() const noexcept override;
    double getEstimatedTailSeconds() const noexcept override;
    int getLatencySamples() const noexcept override { return 0; }
    /** Once the whole history has been silent (8 s) every grain a tick may
        start reads silence, and the tail rule covers the space and the pitch
        modulator. Never while it holds, captures or has a hold request
        waiting: held audio plays on silence. */
    double getIdleHoldSeconds() const noexcept override;

    /** Message thread: a prepared effect takes valid audio held at
        44.1..192 kHz. */
    bool acceptsHoldAudio (const HoldAudioSnapshot& audio) const override;

    //==============================================================================
    bool isPrepared() const noexcept { return prepared; }
    double getEffectiveSampleRate() const noexcept { return effectiveSampleRate; }
    const MicroGrainParameterStore& getParameters() const noexcept { return store; }
    MicroGrainFamily getSelectedFamily() const noexcept { return selectedFamily; }
    std::uint32_t getTimeSamples() const noexcept { return timeSamples; }
    std::uint64_t getSampleClock() const noexcept { return sampleClock; }
    /** The family is sounding: voices (or stolen voices fading), or the glitch gate. */
    bool isFamilyActive (MicroGrainFamily family) const noexcept;
    float getBypassGain() const noexcept { return bypassGain.getCurrentValue(); }
    /** The latest trigger that started something: its time and its slice. */
    bool hasTriggered() const noexcept { return lastTriggerValid; }
    std::uint64_t getLastTriggerTime() const noexcept { return lastTriggerTime; }
    std::uint64_t getLastTriggeredSliceId() const noexcept { return lastTriggeredSliceId; }

    const StereoHistoryBuffer& getHistory() const noexcept { return history; }
    const HoldSampleEngine& getHoldEngine() const noexcept { return holdEngine; }
    const PendingTriggerFinalizer& getTriggerFinalizer() const noexcept { return triggerFinalizer; }
    const MicroGrainMusicalClock& getClock() const noexcept { return clock; }
    const MicroGrainAlgorithmTransition& getTransition() const noexcept { return transition; }
    const MicroGrainSpaceProcessor& getSpace() const noexcept { return spaceProcessor; }
    const MicroLoopEngine& getMicroLoopEngine() const noexcept { return microLoopEngine; }
    const GranularCloudEngine& getGranularEngine() const noexcept { return granularEngine; }
    const GlitchReconstructionEngine& getGlitchEngine() const noexcept { return glitchEngine; }
    const MultiTapWarpEngine& getMultiTapEngine() const noexcept { return multiTapEngine; }

    /** The most samples the voices render ahead in one go (see the loop in
        `processInternalImpl`); 1 renders every sample right after its
        triggers and runs the post chain sample by sample rather than a stage
        at a time. The output is the same whatever the figure; tests compare. */
    static constexpr std::size_t longestVoiceStretch = MicroLoopVoicePool::longestStretch;
    void setLongestVoiceStretchForTesting (std::size_t samples) noexcept { stretchLimit = std::clamp<std::size_t> (samples, 1, longestVoiceStretch); }

    /** Test seam: false renders every bypassed block in full (see `bypassRests`). */
    void setRestingBypassForTesting (bool enabled) noexcept { restingBypassEnabled = enabled; }
    /** Test seam: false makes the trigger finaliser measure each slice frame
        in the advance that reaches it (see `PendingTriggerFinalizer`). */
    void setTriggerFramesWaitForTesting (bool shouldWait) noexcept { triggerFinalizer.setFramesWaitForTesting (shouldWait); }
    /** The last block was a bypass at rest (for tests). */
    bool wasLastBlockResting() const noexcept { return lastBlockResting; }

protected:
    bool copyHeldAudio (HoldAudioSnapshot& destination) const override;
    void stageHoldRestore (const HoldAudioSnapshot& audio) override;

private:
    /** Reads the block into the store and selects the family (a crossfade
        when the algorithm moves to another family). */
    void applyParameterState (bool forceBypass) noexcept;
    void processInternalImpl (juce::AudioBuffer<float>& buffer, bool runTriggers) noexcept;
    /** At a block start: a waiting restore or clear from the message thread. */
    void applyHoldRequest() noexcept;
    void configureSelectedFamily (MicroGrainFamily family, std::uint32_t newTimeSamples) noexcept;
    void consumeDueTriggers (std::uint64_t now, std::uint64_t historyFrame, const HistoryReader& reader) noexcept;
    void triggerNewestSlice (std::uint64_t eventId, std::uint64_t now) noexcept;
    std::uint64_t retriggerGapSamples() const noexcept;

    /**
        A bypassed block that starts no triggers, once the bypass fade has
        ended, with nothing left to sound (no family active, no tail by
        `isTailActive`), no family crossfade or glitch gate counting down and
        every ramp of the post chain at its target: its output is the
        sanitised input whether the voices and the post chain run or not.
        Such a block only writes the history (hold capture and the slices
        after the bypass read it) and passes the input; the post chain's
        free-running sweep and drift and whatever lies below the tail floor
        stay where they were until the bypass ends.
    */
    bool bypassRests (bool runTriggers, bool crossfade) const noexcept;
    void passInputWhileResting (float* left, float* right, int n) noexcept;

    // The four families behind one interface: the only place that names the engines.
    void prepareEngines() noexcept;
    void resetEngines() noexcept;
    bool triggerFamily (MicroGrainFamily family, const MicroGrainScheduledEvent& event) noexcept;
    /** One wet frame of the family, sanitised, and the glitch dry gain (1 for the rest). */
    MicroGrainStereoFrame renderFamily (MicroGrainFamily family, float& dryGain) noexcept;
    std::array<bool, 4> activeFamilies() const noexcept;

    /** The wet frames of the stretch's samples not yet rendered, up to
        `end` (exclusive, counted from the stretch's start). */
    void renderWetUpTo (std::size_t end) noexcept;
    /** Runs the onset and activity detectors over the stretch's first
        `count` sanitised input samples (`stretchDryLeft`, `stretchDryRight`),
        the first of them `firstSample`: the confirmer's decisions and the
        gate's states go to the stretch's records. */
    void analyseStretch (std::size_t count, std::uint64_t firstSample, bool analysisEnabled, bool shareBands) noexcept;
    /** One wet frame right after its sample's triggers: the selected family,
        or every family of a crossfade. */
    MicroGrainStereoFrame renderWetSample (float& dryGain) noexcept;
    /** The next history write would replace a frame a voice rendering
        behind may still read. */
    [[gnu::always_inline]] inline bool historyWriteReachesVoices() noexcept;
    /** The oldest frame the stretch's pools may still read, once per block
        (`oldestFrameRead`). */
    void findOldestFrameRead() noexcept;
    /** The pool of a family rendered a stretch at a time, or none. */
    template <typename Function>
    bool withStretchPool (MicroGrainFamily family, Function&& function) noexcept;
    /** Calls function (family index, pool) for each pool a stretch renders:
        the selected family's, or in a crossfade every family's but the glitch's. */
    template <typename Function>
    void forEachStretchPool (Function&& function) noexcept;
    /** A crossfade's wet frame from the families' frames and this sample's gains. */
    static MicroGrainStereoFrame mixFamilies (const MicroGrainAlgorithmTransition::Gains& gains, const std::array<MicroGrainStereoFrame, 4>& frames,
                                              float glitchDryGain, float& dryGain) noexcept;

    /** The effect's time in milliseconds (block step 7 and the glitch tail). */
    double timeMilliseconds() const noexcept;
    double tempo() const noexcept;

    RackEffectParameterBlock parameterBlock{};
    RackBlockContext blockContext{};
    MicroGrainParameterStore store{};

    StereoHistoryBuffer history;
    HoldSampleEngine holdEngine;
    MicroGrainHoldRestoreStage restoreStage;
    FastTransientDetector transientDetector;
    EnvelopeActivityDetector activityDetector;
    SpectralOnsetConfirmer spectralConfirmer;
    HybridTriggerAnalyzer triggerAnalyzer;
    PendingTriggerFinalizer triggerFinalizer;
    MicroGrainMusicalClock clock;

    MicroLoopEngine microLoopEngine;
    GranularCloudEngine granularEngine;
    GlitchReconstructionEngine glitchEngine;
    MultiTapWarpEngine multiTapEngine;

    MicroGrainPitchModulator pitchModulator;
    MicroGrainOutputMixer outputMixer;
    MicroGrainAlgorithmTransition transition;
    MicroGrainFamilyLifecycle lifecycle;
    MicroGrainSpaceProcessor spaceProcessor;
    MicroGrainResonantFilter resonantFilter;
    dsp::LinearRamp bypassGain; ///< 0 the mixed output, 1 the dry input

    // The stretch: samples whose triggers have run, their history window
    // ends, and the wet frames and dry gains rendered for them so far.
    std::array<std::uint64_t, longestVoiceStretch> stretchHistoryEnds{};
    std::array<std::array<std::array<float, 2>, longestVoiceStretch>, 4> stretchFamilyFrames{}; ///< per family
    std::array<MicroGrainStereoFrame, longestVoiceStretch> stretchWet{};
    std::array<float, longestVoiceStretch> stretchDryGains{};
    /** The stretch's sanitised input (written first for every stretch),
        band levels, onset verdicts and activity gates (see `analyseStretch`). */
    std::array<float, longestVoiceStretch> stretchDryLeft{}, stretchDryRight{};
    std::array<ThreeBandLevels, longestVoiceStretch> stretchBands{};
    std::array<FastTransientResult, longestVoiceStretch> stretchOnsets{};
    std::array<EnvelopeActivityResult, longestVoiceStretch> stretchGates{};
    /** The confirmer's decisions over the stretch, in sample order (one at most per sample). */
    std::array<SpectralOnsetConfirmation, longestVoiceStretch> stretchConfirmations{};
    std::size_t stretchConfirmationCount = 0;
    std::size_t stretchRendered = 0;
    std::size_t stretchLimit = longestVoiceStretch;
    bool restingBypassEnabled = true;
    bool lastBlockResting = false;
    std::size_t stretchCursor = 0; ///< the sample whose triggers run
    std::uint64_t oldestFrameRead = 0;
    bool oldestFrameReadKnown = false;
    bool stretching = false; ///< the voices render ahead (one family, no crossfade)
    bool crossfading = false;

    double effectiveSampleRate = 44100.0;
    std::uint64_t sampleClock = 0;
    std::uint64_t nextEventId = 1;
    std::uint64_t lastTriggeredSliceId = 0;
    std::uint64_t lastTriggerTime = 0;
    mutable std::uint64_t minTriggerGapSamples = 0; ///< 0: not yet computed this block
    std::uint32_t timeSamples = 1;
    MicroGrainFamily selectedFamily = MicroGrainFamily::microLoop;
    bool prepared = false;
    bool holdWasOn = false;
    bool lastTriggerValid = false;
    bool transitionInitialised = false;
    bool analysisWasEnabled = true;
    bool bandSplitShared = true; ///< the detectors' band splits hold the same memories
    bool bypassInitialised = false;
};
} // namespace marlume::fx

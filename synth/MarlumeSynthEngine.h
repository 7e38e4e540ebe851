#pragma once

#include "common/FilterCutoffLookupTable.h"
#include "common/GlobalPitchTrackingState.h"
#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/ModulationTypes.h"
#include "modulation/MultiLfoEngine.h"
#include "synth/FilterDisplayState.h"
#include "synth/GlideContext.h"
#include "synth/GlobalPitchTracker.h"
#include "synth/MarlumeSynthesiser.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/ModulationDisplayState.h"
#include "synth/NoisePitchSourceBank.h"
#include "synth/NoiseRuntimeCache.h"
#include "synth/SharedEnvelopeLanes.h"
#include "synth/SharedLfoFrameBlock.h"
#include "synth/SharedNoteSourceState.h"
#include "synth/SharedPanGainCache.h"
#include "synth/SynthControlBlock.h"
#include "synth/VoiceSimdBatchRuntimeStats.h"
#include "synth/VoiceStateSoA.h"
#include "synth/WavetableBank.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"
#include "wavetable/WavetableCoefficientCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::wavetable
{
class UserWavetable;
}
namespace marlume::modulation
{
struct AssignmentSnapshot;
}

namespace marlume::synth
{
class MarlumeVoice;

/**
    The synthesiser as the DSP engine drives it: 36 voices in a
    MarlumeSynthesiser, the state they share, the engine-level modulation
    sources (Mono LFOs rendered once per block, mod wheel and aftertouch,
    shared envelope lanes) and the telemetry the editor and the FX rack read.

    Each block's control block is compared group by group with the engine's
    own copy; only changed groups reach the voices, so a static patch costs a
    few comparisons per block.

    Threads: construction (fetches the process-wide wavetable and sample
    banks) and prepare on the message thread with audio stopped; reset there
    or on the audio thread. Everything else on the audio thread, without
    allocation; the only lock taken is the synthesiser's own, briefly around
    note priority, polyphony and the note-tracking state, and by JUCE around
    each rendered block. That lock is never contended: while audio runs,
    every caller that takes it is on the audio thread (the message thread's
    hand-overs are exchanges, and the display getters run on the message
    thread and read whole words or the filter displays' sequence counters,
    never the lock). Prepare takes it only where JUCE does (a new sample
    rate), with the audio thread stopped.
*/
class MarlumeSynthEngine
{
public:
    static constexpr int numModulationSources = 30;
    static constexpr int numVoices = 36;

    MarlumeSynthEngine();
    ~MarlumeSynthEngine();

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels);
    /** Stops every voice without a tail and clears the engine's state. */
    void reset() noexcept;
    /** Audio thread: the next note glides from nowhere (no last note, not legato). */
    void resetGlideContext() noexcept { glideContext.reset(); }

    void setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept;
    void finishUserWavetableTransitions() noexcept;
    void setAudioFollowerValue (float value) noexcept;
    void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept;

    /** The block's routes (null: none). A new snapshot is recognised by its
        generation, never by its address. */
    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept;

    /** Restarts the note sources from the current performance settings' seed. */
    void restartPerformanceNotes() noexcept;
    void applyControlBlock (const SynthControlBlock& block) noexcept;

    /** One group of the control block each, applied as applyControlBlock
        applies it: clamped, compared with the engine's copy, and pushed to
        every voice only when it changed. Audio thread. */
    void setTempoBpm (double bpm) noexcept;
    void setVoiceMode (std::int32_t mode) noexcept;
    void setNotePriority (std::int32_t priority) noexcept;
    void setVoiceCount (std::int32_t count) noexcept;
    void setMpeEnabled (bool enabled) noexcept;
    void setPitchBendRangeSemitones (std::int32_t upSemitones, std::int32_t downSemitones) noexcept;
    void setMacroValues (const std::array<float, 8>& macros) noexcept;
    void setXYPadValues (float x, float y) noexcept;
    void setGlideTimeMilliseconds (float milliseconds) noexcept;
    void setGlideLegatoOnly (bool legatoOnly) noexcept;
    void setVco1Parameters (const VcoParameters& parameters) noexcept;
    void setVco2Parameters (const VcoParameters& parameters) noexcept;
    void setOscillatorPmAmount (float amount) noexcept;
    void setSubParameters (const SubParameters& parameters) noexcept;
    void setNoiseParameters (const NoiseParameters& parameters) noexcept;
    void setOscillatorMixerParameters (const OscillatorMixerParameters& parameters) noexcept;
    void setFilterParameters (const FilterParameters& parameters) noexcept;
    void setFilterInputRoutingParameters (const FilterInputRoutingParameters& parameters) noexcept;
    void setFilterSectionParameters (const SynthFilterSectionParameters& parameters) noexcept;
    /** Unlike applyControlBlock, which passes filter 2 on only while it is
        switched on, this applies it whatever the section's switch says. */
    void setFilter2Parameters (const FilterParameters& parameters) noexcept;
    void setFilter2InputRoutingParameters (const FilterInputRoutingParameters& parameters) noexcept;
    void setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& envelopes) noexcept;
    void setLfoParameters (const std::array<modulation::LfoParameters, 4>& lfos) noexcept;

    void setGlobalPitchTrackingRequired (bool required) noexcept;

    /** Plays the block's MIDI into the voices and adds their output into the
        buffer; a block longer than the prepared maximum is rendered in slices. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    /** The 30 engine-level source values (display state with the engine's own sources laid over). */
    const modulation::SourceValueArray& getModulationSourceValues() const noexcept;
    fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept { return pitchTracker.getState(); }

    //==============================================================================
    // Telemetry (message thread)
    /** Audio thread (or prepare): gates every display publication. */
    void setUiTelemetryEnabled (bool enabled) noexcept
    {
        uiTelemetryEnabled = enabled ? 1 : 0;
        telemetryShown.store (enabled, std::memory_order_relaxed);
    }
    float getModulationSourceDisplayValue (int source) const noexcept;
    FilterDisplayState::Values getFilterDisplaySnapshot() const noexcept { return readDisplay (filterDisplay); }
    FilterDisplayState::Values getFilter2DisplaySnapshot() const noexcept { return readDisplay (filter2Display); }
    std::array<float, 2> getOscillatorWavePositionSnapshot() const noexcept;

    /** Note starts (legato note changes included) since construction or the
        last reset; any thread, a relaxed read. */
    std::uint64_t getNoteOnCount() const noexcept { return noteOrderCounter.load (std::memory_order_relaxed); }
    modulation::EnvelopePlaybackSnapshot getEnvelopePlaybackSnapshot (int envelope) const noexcept;

    struct VoiceLifecycleSnapshot
    {
        int playableVoices = 0;
        int activeVoices = 0;
        int outputChannels = 0;
    };
    VoiceLifecycleSnapshot getVoiceLifecycleSnapshot() const noexcept;

    //==============================================================================
    // Diagnosis
    struct ControlPlaneDiagnostics
    {
        std::uint64_t controlBlocks = 0;
        std::uint64_t sharedLfoRenders = 0;
    };
    ControlPlaneDiagnostics getControlPlaneDiagnosticsForDebug() const noexcept;
    /** Sums over all voices of their ten static fast-path counters. */
    std::array<std::uint64_t, 10> getStaticFastPathDiagnosticsForDebug() const noexcept;
    /** Sums over all voices of their twelve pitch and cutoff math cache counters. */
    std::array<std::uint64_t, 12> getPitchCutoffMathCacheDiagnosticsForDebug() const noexcept;
    /** The engine's filter math cache: hits and computations per kind (FilterMathCache::Statistic). */
    std::array<std::uint64_t, 6> getFilterMathCacheStatisticsForDebug() const noexcept { return filterMathCache.getStatistics(); }

    struct VoiceStateSoADiagnostics
    {
        int activeSlots = 0;    // slots whose activity is not 0
        int allocatedSlots = 0; // slots that have a voice
    };
    VoiceStateSoADiagnostics getVoiceStateSoADiagnosticsForDebug() const noexcept;

    struct VoiceStateSlot
    {
        std::int32_t note = -1;
        std::int32_t channel = 0;
        float velocity = 0.0f;
        double frequencyHz = 0.0;
        float outputGain = 0.0f;
        float trackedPitch = 0.0f;
        float trackedAmplitude = 0.0f;
        float trackedPower = 0.0f;
        std::uint64_t noteOrder = 0;
        std::uint32_t noteStartCount = 0;
        bool active = false;
        bool allocated = false;
    };
    struct VoiceStateSoASnapshot
    {
        std::array<VoiceStateSlot, VoiceStateSoA::maxVoices> slots{};
        VoiceStateSoADiagnostics counts{};
    };
    VoiceStateSoASnapshot getVoiceStateSoASnapshotForDebug() const noexcept;

    struct VoiceSimdBatchDiagnostics
    {
        int batchWidth = 4;
        int maskWordBits = 32;
        std::array<std::uint64_t, VoiceSimdBatchRuntimeStats::numCounters> counters{};
        bool batchingEnabled = false;
        bool activityScanVectorised = true;
        bool sharedSlotLayout = true;
    };
    VoiceSimdBatchDiagnostics getVoiceSimdBatchDiagnosticsForDebug() const noexcept;

    std::array<double, 2> getVoiceOscillatorFrequenciesForDebug (int voice) const noexcept;
    void setStaticPitchFastPathEnabledForDebug (bool enabled) noexcept;
    /** Each switch turns one shortcut of the voices' render off (all on after construction). */
    void setSingleCutoffDeferredLoopEnabledForDebug (bool enabled) noexcept;
    void setFilterOnlyDeferredApplyEnabledForDebug (bool enabled) noexcept;
    void setAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept;
    void setFusedStereoModulationEnabledForDebug (bool enabled) noexcept;
    /** Shared LFOs no route reads inside a block move on at once (on by default). */
    void setUnreadSharedLfoShortcutEnabledForDebug (bool enabled) noexcept { unreadSharedLfoShortcut = enabled; }
    /** Off: the read shared LFOs run sample by sample where they could run a span at a time. */
    void setSharedLfoSpansEnabledForDebug (bool enabled) noexcept { sharedLfoSpans = enabled; }
    /** Off: the shared LFOs' modulated parameters are worked out on every sample, even from unchanged sources. */
    void setHeldLfoParameterSkipEnabledForDebug (bool enabled) noexcept { heldLfoParameterSkip = enabled; }
    /** The synthesiser's whole-block stereo filter runs (on by default). */
    void setStereoFilterRunsEnabledForDebug (bool enabled) noexcept { synthesiser.setStereoFilterRunsEnabledForDebug (enabled); }
    void setDynamicGroupRunsEnabledForDebug (bool enabled) noexcept { synthesiser.setDynamicGroupRunsEnabledForDebug (enabled); }
    void setEightLaneLadderRunsEnabledForDebug (bool enabled) noexcept { synthesiser.setEightLaneLadderRunsEnabledForDebug (enabled); }
    /** NaN bit patterns into the batch scratch, which is never cleared (see MarlumeSynthesiser). */
    void poisonVoiceFilterBatchScratchForDebug() noexcept { synthesiser.poisonVoiceFilterBatchScratchForDebug(); }
    /** The four-voice filter batch (on after construction); clears the batch counters. */
    void setVoiceSimdBatchEnabledForDebug (bool enabled) noexcept;
    const VoiceSimdBatchRuntimeStats& getVoiceSimdBatchRuntimeStats() const noexcept { return batchStatistics; }

    /** Message thread, audio stopped (the constructor builds the pool with
        it): the synthesiser's note state cleared, 36 new voices wired to the
        shared state and given every current group. */
    void rebuildVoicePool();
    /** The random generator of voice i restarts from seed + 7919 × i (its
        LFOs' from seeds of their own), and so do the shared LFOs', which
        restart from their start phases. */
    void reseedVoiceRandomsForTesting (long long seed) noexcept;

    /** The voices and the shared state, for tests and the benchmark. */
    MarlumeVoice& getVoice (int index) noexcept { return *voices[(std::size_t)index]; }
    const VoiceStateSoA& getVoiceState() const noexcept { return voiceState; }
    const juce::CriticalSection& getSynthesiserLock() const noexcept { return synthesiser.getLock(); }
    const MarlumeSynthesiser& getSynthesiser() const noexcept { return synthesiser; }
    const SharedEnvelopeLanes& getSharedEnvelopeLanes() const noexcept { return lanes; }
    std::uint64_t getDisplayVoiceOrder() const noexcept { return displayVoiceOrder.load(); }

private:
    /** Stores a diagnosis switch and hands it to every voice. */
    void setVoiceSwitch (bool& stored, bool enabled, void (MarlumeVoice::*set) (bool) noexcept) noexcept;
    /** Every group in order; forced, each one is pushed whether it changed or not. */
    void applyGroups (const SynthControlBlock& block, bool force) noexcept;
    bool groupChanged (bool equal) const noexcept { return forcingGroups || !equal; }
    void resetVoices() noexcept;
    /** Voices give their coefficient rows back and the cache forgets its entries. */
    void forgetCoefficientRows() noexcept;
    void renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int blockOffset, int start, int count, bool lastSlice) noexcept;
    void updatePerformanceControlsFromMidi (const juce::MidiBuffer& midi, int begin, int end) noexcept;
    void renderSharedLfoBlock (int numSamples, const juce::MidiBuffer& midi, int begin, bool lastSlice) noexcept;
    void updateFilterDisplayActivity() noexcept;
    void publishIdleDisplay (FilterDisplayState& display, const FilterParameters& parameters) noexcept;
    void publishEnvelopePlayback() noexcept;
    void updateGlobalPitchTracking (int numSamples) noexcept;
    void publishSourceDisplayValues() noexcept;
    static FilterDisplayState::Values readDisplay (const FilterDisplayState& display) noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int outputChannels = 2;
    int voiceCount = 8;
    VoiceMode voiceMode = VoiceMode::Poly;
    NotePriority notePriority = NotePriority::Latest;
    bool staticPitchFastPath = true;
    bool singleCutoffDeferredLoop = true;
    bool filterOnlyDeferredApply = true;
    bool asymmetricStereoFilterBatch = true;
    bool fusedStereoModulation = true;
    bool unreadSharedLfoShortcut = true;
    bool sharedLfoSpans = true;
    bool heldLfoParameterSkip = true;
    bool globalPitchTrackingRequired = true;
    bool voiceSimdBatchEnabled = true; // the synthesiser's batch switch, the engine's copy
    bool forcingGroups = false;
    std::uint8_t uiTelemetryEnabled = 1;    // the voices' copy, audio thread
    std::atomic<bool> telemetryShown{true}; // the same switch, for the editor's reads
    std::int32_t lastBlockEnd = 0;

    /** The engine's settings before its first control block: the control
        block's defaults, but 8 voices and no unison detune. */
    static SynthControlBlock startSettings() noexcept;

    /** The engine's copy of every control-block group, clamped as applied. */
    SynthControlBlock current = startSettings();
    const modulation::AssignmentSnapshot* assignments = nullptr;
    std::uint64_t assignmentGeneration = 0;
    bool usesHighSources = false;
    float modWheel = 0.0f, aftertouch = 0.0f;
    float audioFollowerValue = 0.0f;
    std::array<const wavetable::UserWavetable*, 2> userWavetables{};
    modulation::EnvelopeLoopSettingsSet envelopeLoops{};

    GlideContext glideContext;
    SharedLfoFrameBlock lfoFrames;
    modulation::MultiLfoEngine sharedLfos;
    modulation::VoiceTargetStateArray<float> lfoTargetValues{};
    std::array<ModulatedVoiceParameters::LfoMemo, 4> sharedLfoMemos{};
    SharedEnvelopeLanes lanes;
    std::array<float, 4> laneValues{};
    SharedNoteSourceState noteSources;

    // Telemetry
    FilterDisplayState filterDisplay, filter2Display;
    ModulationDisplayState modulationDisplay;
    std::array<float, numModulationSources> engineSourceFrame{};
    mutable modulation::SourceValueArray sourceValues{};
    std::array<std::atomic<float>, numModulationSources> publishedSources{};
    std::array<std::atomic<float>, 8> publishedMacros{};
    std::atomic<std::uint64_t> noteOrderCounter{0};
    std::atomic<std::uint64_t> displayVoiceOrder{0};
    std::atomic<std::uint64_t> wavePositionDisplay{0};
    std::array<std::atomic<std::uint64_t>, 4> envelopePlayback{};
    std::uint8_t envelopeDisplayMask = 1;
    std::atomic<std::uint64_t> controlBlockCount{0}, sharedLfoRenderCount{0};
    GlobalPitchTracker pitchTracker;

    VoiceStateSoA voiceState;
    VoiceSimdBatchRuntimeStats batchStatistics;
    parameters::filterCutoffMapping::LookupTable cutoffTable;
    SharedFilterCutoffMappingCache sharedCutoffCache;
    SharedPanGainCache sharedPanGains;
    NoiseRuntimeCache noiseCache;
    // Read-only tables of the current rate, shared with every engine in the
    // process at that rate.
    std::shared_ptr<const NoisePitchSourceBank> noisePitchBank;
    FilterMathCache filterMathCache;
    std::shared_ptr<const WavetableBank> subTables;
    wavetable::WavetableCoefficientCache coefficientCache;
    juce::MidiBuffer sliceMidi;
    MarlumeSynthesiser synthesiser;
    std::array<MarlumeVoice*, numVoices> voices{};
};
} // namespace marlume::synth

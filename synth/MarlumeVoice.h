#pragma once

#include "common/LinearRamp.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/MultiEnvelopeEngine.h"
#include "modulation/MultiLfoEngine.h"
#include "synth/FilterCutoffKnobMappingCache.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/NoiseGenerator.h"
#include "synth/OscillatorMixer.h"
#include "synth/SubOscillator.h"
#include "synth/SynthControlBlock.h"
#include "synth/VcoOscillator.h"
#include "synth/VoiceModulationRouting.h"
#include "synth/VoiceSignalPath.h"
#include "synth/filter/FilterInputRouter.h"
#include "synth/filter/VoiceFilter.h"
#include "synth/voice/DeferredFilterRenderBlock.h"
#include "synth/voice/VoiceBlockPlanner.h"
#include "synth/voice/VoiceDisplayPublisher.h"
#include "synth/voice/VoiceHeldBusQueue.h"
#include "synth/voice/VoiceHeldRunRenderer.h"
#include "synth/voice/VoiceHeldSourceRoute.h"
#include "synth/voice/VoiceModulationStage.h"
#include "synth/voice/VoiceOutputWriter.h"
#include "synth/voice/VoiceParameterApplier.h"
#include "synth/voice/VoicePerformanceSources.h"
#include "synth/voice/VoicePitchStage.h"
#include "synth/voice/VoicePitchRuns.h"
#include "synth/voice/VoiceWavePositionRuns.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::parameters::filterCutoffMapping
{
class LookupTable;
}
namespace marlume::wavetable
{
class WavetableBank;
class UserWavetable;
class WavetableCoefficientCache;
} // namespace marlume::wavetable

namespace marlume::synth
{
struct VoiceStateSoA;
struct GlideContext;
struct SharedLfoFrameBlock;
struct FilterDisplayState;
struct ModulationDisplayState;
class EmbeddedSampleBank;
class NoiseRuntimeCache;
class SharedFilterCutoffMappingCache;
class NoisePitchSourceBank;
class FilterMathCache;

/**
    One voice of the synthesiser: two VCOs, a sub oscillator, noise, the
    mixer, two filters with their input routers, four envelopes and four
    LFOs, and the per-voice modulation that drives them.

    The engine builds a pool of these once, wires the state they share
    (VoiceStateSoA, GlideContext, display records, caches) and pushes
    parameter blocks through the setters; the synthesiser starts, stops,
    glides and steals them. A voice frees itself on the sample where its
    amplifier envelope (envelope 1) goes idle.

    The voice owns its sound sources and filters and runs them through
    stages, each in synth/voice/: per call, VoiceBlockPlanner decides what
    holds still; per sample on the general road, VoiceModulationStage gives
    the routes' targets (from the envelopes, the LFOs, the macros and
    VoicePerformanceSources), VoicePitchStage the glide and the oscillators'
    pitch, VoiceParameterApplier sets what the targets changed, the sources
    render their buses and VoiceOutputWriter adds the filtered sample to
    the buffer, or hands the buses to the synthesiser's filter batch
    (DeferredFilterRenderBlock). A static voice whose filter runs in the
    batch takes the cheap roads instead: the static deferred loop, and
    VoiceHeldRunRenderer when the plan holds every source but the VCOs.
    VoiceDisplayPublisher tells the editor what the latest note does.

    Threads: constructed and destroyed with the engine's voice pool;
    everything else on the audio thread. No allocation after construction,
    no lock.
*/
class MarlumeVoice final : public juce::SynthesiserVoice
{
public:
    using TargetArray = modulation::VoiceTargetStateArray<float>;

    /** The hand-over of a voice whose filters the synthesiser runs in its batches. */
    using DeferredFilterRenderBlock = synth::DeferredFilterRenderBlock;

    MarlumeVoice (VoiceStateSoA& sharedState, std::size_t index,
                  const parameters::filterCutoffMapping::LookupTable* cutoffTable) noexcept;
    ~MarlumeVoice() override;

    //==============================================================================
    // juce::SynthesiserVoice
    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newValue) override;
    void controllerMoved (int controllerNumber, int newValue) override;
    void aftertouchChanged (int newValue) override;
    void channelPressureChanged (int newValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    //==============================================================================
    // Deferred filter 1 (the synthesiser's four-voice batch)
    /** With deferred null as renderNextBlock; otherwise fills the block and leaves the buffer alone. */
    void renderNextBlockInternal (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples,
                                  DeferredFilterRenderBlock* deferred) noexcept;
    /** The next renderNextBlockInternal leaves a silent noise source's
        catch-up to the synthesiser (takeSilentNoiseCatchUp), which moves the
        noise of all its voices together; a voice that ends catches up
        itself. Holds for that one call. */
    void leaveSilentNoiseCatchUpToCaller() noexcept { planner.leaveSilentNoiseCatchUpToCaller(); }
    /** The silent noise generator and the samples it owes after such a call
        (null when it owes none); the owed samples count as handed over. */
    NoiseGenerator* takeSilentNoiseCatchUp (int& samples) noexcept { return planner.takeSilentNoiseCatchUp (samples); }
    /** After the batch: adds the block into the buffer from startSample on; frees the voice when it ended. */
    void completeDeferredFilterRender (juce::AudioBuffer<float>& buffer, int startSample, DeferredFilterRenderBlock& block) noexcept;
    /** Filter 1 may be deferred with its parameters fixed for the block. */
    bool canUseDeferredStaticFilterRender() const noexcept;
    /** Filter 1 may be deferred with per-sample parameters (filter-only modulation). */
    bool canUseDeferredDynamicFilterRender() const noexcept;
    /** Filter 1, which the batch runs for a deferred voice. */
    VoiceFilter& getDeferredFilter() noexcept { return filter; }
    /** Filter 2, which the batch runs for a deferred voice whose block has filter2 set. */
    VoiceFilter& getDeferredFilter2() noexcept { return filter2; }

    //==============================================================================
    // Lifecycle
    void prepareProcessing (double sampleRate);
    void legatoToNote (int midiNoteNumber, float velocity, int pitchWheelPosition) noexcept;
    void beginVoiceStealFade() noexcept;
    bool isVoiceStealFadeActive() const noexcept { return voiceStealFadeActive; }
    float getNextNoteOnDeClickGain() noexcept { return output.nextNoteFadeGain(); }
    void resetLifecycleState() noexcept;
    void clearOscillatorState() noexcept;
    void markAllStaticParameterGroupsDirty() noexcept { applier.markAllGroupsDirty(); }

    //==============================================================================
    // Setters (audio thread, from the engine)
    void setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& parameters) noexcept;
    void setLfoParameters (const std::array<modulation::LfoParameters, 4>& parameters) noexcept;
    void setTempoBpm (double bpm) noexcept;
    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept;
    void setMacroValues (const std::array<float, 8>& values) noexcept;
    void setGlobalPerformanceControls (float modWheel, float aftertouch) noexcept;
    void setGlobalModWheel (float value) noexcept;
    void setXYPadValues (float x, float y) noexcept;
    /** The audio follower source; a changed value marks the voice's modulation for recomputation. */
    void setAudioFollowerValue (float value) noexcept;
    void setEnvelopeLoopSettings (const modulation::EnvelopeLoopSettingsSet& loops) noexcept { modulation.setEnvelopeLoopSettings (loops); }
    /** Re-reads the key and velocity maps after the performance-source settings changed. */
    void refreshMappedPerformanceSources() noexcept;
    void setGlobalPitchWheelValue (int value) noexcept;
    void setMpeEnabled (bool enabled) noexcept;
    void setPitchBendRangeSemitones (int up, int down) noexcept;
    void setVco1Parameters (VcoParameters parameters) noexcept;
    void setVco2Parameters (VcoParameters parameters) noexcept;
    void setOscillatorPmAmount (float amount) noexcept;
    void setSubParameters (const SubParameters& parameters) noexcept;
    void setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept;
    void finishUserWavetableTransitions() noexcept;
    void setNoiseParameters (const NoiseParameters& parameters) noexcept;
    void setNoiseRuntimeCache (const NoiseRuntimeCache* cache) noexcept;
    void setFilterParameters (const FilterParameters& parameters) noexcept;
    void setFilterInputRoutingParameters (const FilterInputRoutingParameters& routing) noexcept;
    void setFilter2Parameters (const FilterParameters& parameters) noexcept;
    void setFilter2InputRoutingParameters (const FilterInputRoutingParameters& routing) noexcept;
    void setFilterSectionParameters (const SynthFilterSectionParameters& section) noexcept;
    void setOscillatorMixerParameters (const OscillatorMixerParameters& parameters) noexcept;
    void setGlideTimeMilliseconds (float milliseconds) noexcept { pitch.setGlideTimeMilliseconds (milliseconds); }
    void setGlideLegatoOnly (bool legatoOnly) noexcept { pitch.setGlideLegatoOnly (legatoOnly); }
    void setGlobalPitchTrackingRequired (bool required) noexcept { pitch.setGlobalTrackingRequired (required); }

    void setGlideContext (GlideContext* context) noexcept { pitch.setGlideContext (context); }
    void setSharedLfoFrameBlock (const SharedLfoFrameBlock* block) noexcept { modulation.setSharedLfoFrameBlock (block); }
    void setFilterDisplayState (FilterDisplayState* state) noexcept { display.setFilterDisplayState (state); }
    void setFilter2DisplayState (FilterDisplayState* state) noexcept { display.setFilter2DisplayState (state); }
    void setFilterDisplayVoiceOrderState (std::atomic<std::uint64_t>* counter, std::atomic<std::uint64_t>* latest) noexcept
    {
        display.setNoteOrderState (counter, latest);
    }
    void setModulationDisplayState (ModulationDisplayState* state) noexcept { display.setModulationDisplayState (state); }
    void setDisplayBlockEnd (const std::int32_t* end) noexcept { display.setDisplayBlockEnd (end); }
    void setWavePositionDisplay (std::atomic<std::uint64_t>* word) noexcept { display.setWavePositionDisplay (word); }
    void setTelemetryEnabled (const std::uint8_t* enabled) noexcept { display.setTelemetryEnabled (enabled); }
    void setPerformanceSources (const float* table) noexcept { performance.setTable (table); }
    void setSharedFilterCutoffMappingCache (SharedFilterCutoffMappingCache* cache) noexcept;
    /** The engine's VCO pan gain entries, shared by its voices (null: none). */
    void setSharedPanGainCache (SharedPanGainCache* cache) noexcept;
    void setNoisePitchBank (const NoisePitchSourceBank* bank) noexcept { noise.setPitchBank (bank); }
    /** Both filters (and their cores) share the engine's math cache. Before prepare. */
    void setFilterMathCache (FilterMathCache* cache) noexcept
    {
        filter.setMathCache (cache);
        filter2.setMathCache (cache);
    }
    void setWavetableCoefficientCache (wavetable::WavetableCoefficientCache* cache) noexcept;
    /** Both VCOs give their coefficient rows back (the engine's reset). */
    void releaseCoefficientRows() noexcept;
    void setWavetableBank (const wavetable::WavetableBank* bank) noexcept;
    void setSampleBank (const EmbeddedSampleBank* bank) noexcept;
    void setSubWavetableBank (const WavetableBank* bank) noexcept;

    //==============================================================================
    // Pitch
    struct PitchTrackingContribution
    {
        float trackedPitch = 60.0f;
        float velocity = 0.0f;
        float trackedAmplitude = 0.0f;
        float trackedPower = 0.0f;
        std::uint64_t noteOrder = 0;
        bool active = false;
    };
    PitchTrackingContribution getPitchTrackingContribution() const noexcept;

    //==============================================================================
    // Diagnosis
    void setStaticPitchFastPathEnabledForDebug (bool enabled) noexcept { pitch.setStaticFastPathEnabled (enabled); }
    /** The voice's random generator (note phases, noise seeds) and its LFOs'
        sample-and-hold generators restart from seed. */
    void setRandomSeedForDebug (std::int64_t seed) noexcept
    {
        random.setSeed (seed);
        for (int lfo = 0; lfo < 4; ++lfo)
            modulation.getLfos().getLfo (lfo).setRandomSeed (seed + 104729LL * (lfo + 1));
    }
    void setFilterOnlyDeferredApplyEnabledForDebug (bool enabled) noexcept { applier.setFilterOnlyDeferredApplyEnabled (enabled); }
    /** Off: the envelopes, the mixer frame, filter 1's input gains and silent
        oscillators are stepped sample by sample even where the call could
        prepare them once (the reference for the per-call shortcuts). */
    void setBlockPreparationEnabledForDebug (bool enabled) noexcept { blockPreparationEnabled = enabled; }
    /** Off: modulated parameters whose inputs held still are worked out and set again on every sample. */
    void setHeldModulationSkipsEnabledForDebug (bool enabled) noexcept
    {
        modulation.setHeldSkipsEnabled (enabled);
        applier.setHeldSkipsEnabled (enabled);
    }
    void setAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept { filter.setAsymmetricStereoFilterBatchEnabledForDebug (enabled); }
    /** Off: routes that reach only the pitch, only filter 1 or one target go through the whole voice
        plan, and routes that reach only the noise and the sub through the whole application. */
    void setCompactModulationStagesEnabledForDebug (bool enabled) noexcept
    {
        modulation.setCompactStagesEnabled (enabled);
        applier.setNoiseSubApplyEnabled (enabled);
    }
    /** Off: a settled sample whose routes reach only the VCOs and filter 1 takes the whole parameter application. */
    void setOscillatorFilterApplyEnabledForDebug (bool enabled) noexcept { applier.setOscillatorFilterApplyEnabled (enabled); }
    void setVowelOnlyApplyEnabledForDebug (bool enabled) noexcept { applier.setVowelOnlyApplyEnabled (enabled); }
    /** Off: the voice plan's routes are evaluated through the snapshot's plan, not the call's route program. */
    void setRouteProgramEnabledForDebug (bool enabled) noexcept { modulation.setRouteProgramEnabled (enabled); }
    /** How many samples evaluated the whole voice plan through the call's route program. */
    std::uint64_t getRouteProgramSamplesForDebug() const noexcept { return modulation.getRouteProgramSamplesForDebug(); }
    /** Off: route slots that read no envelope are evaluated and smoothed sample by sample, not in runs. */
    void setRouteRunEnabledForDebug (bool enabled) noexcept { modulation.setRouteRunEnabled (enabled); }
    /** Off: a VCO that its wave position route alone moves renders a route run sample by sample. */
    void setWavePositionRunsEnabledForDebug (bool enabled) noexcept { positionRuns.setEnabled (enabled); }
    /** Off: filter 1's cutoff is mapped and handed over sample by sample, not for a route run at once. */
    void setCutoffRunsEnabledForDebug (bool enabled) noexcept { applier.setCutoffRunsEnabled (enabled); }
    /** Off: filter 1's vowel is mapped sample by sample, not for a route run at once. */
    void setVowelRunsEnabledForDebug (bool enabled) noexcept { applier.setVowelRunsEnabled (enabled); }
    /** Samples whose vowel a route run mapped. */
    std::uint64_t getVowelRunSamplesForDebug() const noexcept { return applier.getVowelRunSamplesForDebug(); }
    /** Off: the VCOs' playing samples are rendered one by one (tests compare). */
    void setSampleChunksEnabledForDebug (bool enabled) noexcept
    {
        vco1.setSampleChunksEnabledForDebug (enabled);
        vco2.setSampleChunksEnabledForDebug (enabled);
    }
    std::uint64_t getWavePositionRunSamplesForDebug() const noexcept { return positionRuns.getSamplesForDebug(); }
    /** Samples whose filter 1 cutoff came with a route run. */
    std::uint64_t getCutoffRunSamplesForDebug() const noexcept { return applier.getCutoffRunSamplesForDebug(); }
    /** Off: a VCO whose pitch moves is read sample by sample, not a stretch between pitch updates at a time. */
    void setPitchRunsEnabledForDebug (bool enabled) noexcept { pitchRuns.setEnabled (enabled); }
    std::uint64_t getPitchRunSamplesForDebug() const noexcept { return pitchRuns.getSamplesForDebug(); }
    std::uint64_t getPitchRunSteppedSamplesForDebug() const noexcept { return pitchRuns.getSteppedSamplesForDebug(); }
    std::uint64_t getRouteRunSamplesForDebug() const noexcept { return modulation.getRouteRunSamplesForDebug(); }
    /** Off: the centre routes and the stereo filter sides are evaluated in two passes. */
    void setFusedStereoModulationEnabledForDebug (bool enabled) noexcept { modulation.setFusedStereoModulationEnabled (enabled); }
    /** Off: a dynamic deferred voice whose only modulation is one cutoff route takes the general loop. */
    void setSingleCutoffDeferredLoopEnabledForDebug (bool enabled) noexcept { singleCutoffDeferredLoopEnabled = enabled; }
    /** Off: a voice whose routes reach the VCOs as well as filter 1's vowel renders its filters itself, outside the batch. */
    void setDeferredOscillatorRoutesEnabledForDebug (bool enabled) noexcept { deferredOscillatorRoutesEnabled = enabled; }
    /** Off: samples whose sources the call holds but for the VCO samples go through the whole source step. */
    void setHeldSourceRouteEnabledForDebug (bool enabled) noexcept { heldSourceRouteEnabled = enabled; }
    /** Off: a call whose glide and wheels rest steps them on every sample all the same. */
    void setStillPitchStepEnabledForDebug (bool enabled) noexcept { stillPitchStepEnabled = enabled; }
    /** How many samples took the held source route. */
    std::uint64_t getHeldSourceRouteSamplesForDebug() const noexcept { return heldSourceSamples; }
    /** How many samples the static deferred loop rendered. */
    std::uint64_t getStaticDeferredLoopSamplesForDebug() const noexcept { return staticDeferredLoopSamples; }
    /** How many samples the single-cutoff deferred loop rendered. */
    std::uint64_t getSingleCutoffLoopSamplesForDebug() const noexcept { return singleCutoffLoopSamples; }
    /** How many samples the VCOs rendered ahead (each VCO counted). */
    std::uint64_t getAheadSamplesForDebug() const noexcept { return planner.getAheadSamplesForDebug(); }
    std::uint64_t getAheadNoiseSamplesForDebug() const noexcept { return planner.getAheadNoiseSamplesForDebug(); }
    /** How many samples took the compact road's route values from the call's first evaluation. */
    std::uint64_t getHeldCompactSamplesForDebug() const noexcept { return modulation.getHeldCompactSamplesForDebug(); }
    std::uint64_t getSinglePitchRouteSamplesForDebug() const noexcept { return modulation.getSinglePitchRouteSamplesForDebug(); }
    /** How many samples of the general road evaluated only the routes whose targets the call did not hold. */
    std::uint64_t getHeldTargetSamplesForDebug() const noexcept { return modulation.getHeldTargetSamplesForDebug(); }
    /** How many samples the static deferred loop rendered with its sources held for the call. */
    std::uint64_t getHeldStaticSamplesForDebug() const noexcept { return heldRuns.getHeldSamplesForDebug(); }
    /** How many samples the static deferred loop rendered held but for the envelopes, a chunk at a time. */
    std::uint64_t getMovingHeldSamplesForDebug() const noexcept { return heldRuns.getMovingSamplesForDebug(); }
    int getCurrentMidiNoteForDebug() const noexcept;
    float getCurrentVelocityForDebug() const noexcept;
    int getLastPitchWheelValueForDebug() const noexcept { return pitch.getPerNoteWheelForDebug(); }
    int getGlobalPitchWheelForDebug() const noexcept { return pitch.getGlobalWheelForDebug(); }
    const FilterParameters& getFilter2ParametersForDebug() const noexcept { return filter2Parameters; }
    const VcoParameters& getVco1ParametersForDebug() const noexcept { return vco1Parameters; }
    const VcoParameters& getVco2ParametersForDebug() const noexcept { return vco2Parameters; }
    int getLastControllerNumberForDebug() const noexcept { return lastControllerNumber; }
    int getLastControllerValueForDebug() const noexcept { return lastControllerValue; }
    std::array<std::uint64_t, 10> getStaticFastPathDiagnosticsForDebug() const noexcept { return applier.getDiagnosticsForDebug(); }
    /** Filter 1's cutoffs taken from the engine's shared entries (another voice computed them). */
    std::uint64_t getSharedCutoffHitsForDebug() const noexcept { return applier.getSharedCutoffHitsForDebug(); }
    std::uint64_t getSharedFilter2CutoffHitsForDebug() const noexcept { return applier.getSharedFilter2CutoffHitsForDebug(); }
    /** The pitch math caches' hits, misses and uncached computations (MIDI pitch, then sub ratio),
        then filter 1's effective-cutoff and cutoff-offset memos (hits, misses, bypasses each). */
    std::array<std::uint64_t, 12> getPitchCutoffMathCacheDiagnosticsForDebug() const noexcept;
    std::uint64_t getFilterDisplayNoteOrder() const noexcept;
    /** How many oscillator pitch updates ran (each with its ramp length), for the cadence checks. */
    std::uint64_t getPitchUpdateCountForDebug() const noexcept { return pitch.getUpdateCountForDebug(); }
    int getLastPitchUpdateRampForDebug() const noexcept { return pitch.getLastUpdateRampForDebug(); }
    double getGlideFrequencyForDebug() const noexcept { return pitch.glideFrequencyHz(); }
    const std::array<float, 14>& getPerformanceSourceValuesForDebug() const noexcept { return performance.values(); }
    float getNoiseTonePositionForDebug() const noexcept { return applier.getNoiseTonePositionForDebug(); }
    const SubOscillator& getSubForDebug() const noexcept { return sub; }
    const NoiseGenerator& getNoiseForDebug() const noexcept { return noise; }
    const VoiceModulationRouting& getRoutingForDebug() const noexcept { return routing; }
    double getTempoBpmForDebug() const noexcept { return modulation.getTempoBpm(); }
    float getGlideTimeForDebug() const noexcept { return pitch.getGlideTimeForDebug(); }
    std::pair<int, int> getPitchBendRangesForDebug() const noexcept { return pitch.getBendRangesForDebug(); }
    float getPmAmountForDebug() const noexcept { return oscillatorPmAmount; }
    const modulation::MultiEnvelopeEngine& getEnvelopes() const noexcept { return modulation.getEnvelopes(); }
    double getVco1FrequencyForDebug() const noexcept { return vco1.getNoteFrequencyHz(); }
    double getVco2FrequencyForDebug() const noexcept { return vco2.getNoteFrequencyHz(); }

private:
    /** The cheap loop of a static voice whose filter 1 the batch runs; returns the next sample not rendered. */
    int renderStaticDeferredSamples (int startSample, int end, DeferredFilterRenderBlock& block) noexcept;
    bool canRenderStaticDeferredLoop (const DeferredFilterRenderBlock* deferred) const noexcept;
    bool deferralBaseConditions() const noexcept;
    /** One sample of the sources; a VCO whose sample is given (rendered ahead) is not asked. */
    VoiceSignalPath::Buses renderSources (bool pmActive, const VcoStereoSample* vco1Ahead, const VcoStereoSample* vco2Ahead,
                                          int remaining) noexcept;
    /** Before a loop: whether its samples may take the held source route. */
    void prepareHeldSources (bool pmActive) noexcept;
    /** One sample of the sources: the held route where it is ready, renderSources otherwise.
        remaining: the loop's samples from this one on (the noise renders ahead no further). */
    VoiceSignalPath::Buses nextSources (bool pmActive, const std::array<const VcoStereoSample*, 2>& ahead, int remaining) noexcept;
    /** One sample's sources for the held route (it is ready): the VCOs read or stepped, noise and sub read where they sound. */
    VoiceHeldBusQueue::Sources nextHeldSources (const std::array<const VcoStereoSample*, 2>& ahead, int remaining) noexcept;
    /** One sample of the sources into a deferred block: its level now; its
        buses now, or in the held bus queue where the held route is ready. */
    void writeDeferredSources (DeferredFilterRenderBlock& block, int index, bool pmActive, const std::array<const VcoStereoSample*, 2>& ahead,
                               int remaining, float amplifier) noexcept;
    /** Lands the queued held buses in the block: before a loop's end, and before the held route is prepared again. */
    void flushHeldBuses (DeferredFilterRenderBlock& block) noexcept;
    /** The block's per-call fields, before its first sample. */
    void beginDeferredBlock (DeferredFilterRenderBlock& block) const noexcept;
    /** After a call's samples: the silent sources' catch-up, filter 2's mix for the batch, the wave-position display. */
    void finishCall (DeferredFilterRenderBlock* deferred, int numSamples, int end, bool ended) noexcept;
    /** The filter section as the general road runs it, with the applied mixes. */
    VoiceSignalPath::FilterSection currentFilterSection() const noexcept
    {
        return {filterSection.filter2Enabled, filterSection.serial,
                filterSection.filter2Enabled || filterSection.filter1Mix < 1.0f || routing.filter2TargetsModulated,
                applier.getFilter1Mix(), applier.getFilter2Mix()};
    }
    /** Decides, once per call, what the loops may take from the block plan. */
    void prepareBlockPlan (int numSamples, bool pmActive) noexcept;
    /** The wave-position groups whose routes give, on every sample of the
        call, the value their smoother already rests on (planner's plan made). */
    std::uint32_t wavePositionGroupsHeldForCall() const noexcept;
    /** Of those groups, the VCOs (bit k: VCO k + 1) whose position the call's
        application may leave alone: it would hand their smoothers their own targets. */
    unsigned wavePositionsHeldByVco (std::uint32_t heldGroups) const noexcept;
    /** The VCOs whose route runs of the call may be rendered ahead (see VoiceWavePositionRuns). */
    unsigned wavePositionRunVcos (bool pmActive) const noexcept;
    /** The static deferred loop under sourcesHeldForCall. */
    int renderHeldStaticSamples (int startSample, int end, DeferredFilterRenderBlock& block) noexcept;
    /** The static deferred loop for a call whose plan holds every source but
        the VCOs rendered ahead while the envelopes move. */
    int renderMovingStaticSamples (int startSample, int end, DeferredFilterRenderBlock& block, std::uint8_t envelopeMask) noexcept;
    /** The inputs renderSources forms under a plan that holds the sources (VCO inputs left at 0). */
    VoiceSignalPath::Inputs heldSourceInputs() const noexcept;
    bool canRenderSingleCutoffDeferredLoop (const DeferredFilterRenderBlock* deferred) const noexcept;
    int renderSingleCutoffDeferredSamples (int startSample, int end, int blockStart, DeferredFilterRenderBlock& block, bool pmActive) noexcept;
    void updateNotePerformanceSources() noexcept;
    /** The note's key or velocity map values changed: routes that read them apply again. */
    void noteSourcesChanged() noexcept;
    void applyVcoSkipping() noexcept;
    bool playsLayerSample (int vco) const noexcept;
    void setFilterKeyTracking (VoiceFilter& filter, double frequencyHz) noexcept;
    void reapplyFilter2 (bool force) noexcept;
    /** The pitch after a settings change (see VoicePitchStage::updateOscillatorFrequency). */
    void updateOscillatorFrequency() noexcept;
    int voiceNote() const noexcept;
    bool ownsSlot() const noexcept;

    VoiceStateSoA& voiceState;
    std::size_t voiceIndex;
    VoiceOutputWriter output;
    VoiceDisplayPublisher display;

    bool firstSamplePending = false;
    bool voiceStealFadeActive = false;
    int lastControllerNumber = -1;
    int lastControllerValue = 0;
    double sampleRateHz = 0.0;

    VcoParameters vco1Parameters{};
    float oscillatorPmAmount = 0.0f;
    dsp::LinearRamp pmAmountRamp;
    VcoParameters vco2Parameters{.wavetableIndex = 1, .wavePosition = 0.0f, .level = 0.0f};
    SubParameters subParameters{};
    NoiseParameters noiseParameters{};
    FilterParameters filterParameters{};
    FilterInputRoutingParameters filterInputRouting{};
    FilterParameters filter2Parameters{};
    FilterInputRoutingParameters filter2InputRouting{};
    SynthFilterSectionParameters filterSection{};
    OscillatorMixerParameters mixerParameters{};
    std::array<bool, 2> userWavetableSet{};

    VoiceModulationRouting routing;
    VoicePerformanceSources performance;
    VoiceModulationStage modulation;
    OscillatorMixer mixer;
    NoiseGenerator noise;
    VoiceFilter filter, filter2;
    FilterInputRouter filterInputRouter, filter2InputRouter;
    VcoOscillator vco1, vco2;
    SubOscillator sub;
    std::array<bool, 2> vcoSkipped{};
    VoiceBlockPlanner planner;
    VoiceHeldRunRenderer heldRuns;
    VoicePitchStage pitch;
    VoiceParameterApplier applier;
    VoiceWavePositionRuns positionRuns;
    VoicePitchRuns pitchRuns;

    bool blockPreparationEnabled = true;
    bool singleCutoffDeferredLoopEnabled = true;
    bool deferredOscillatorRoutesEnabled = true;
    /** The VCOs (bit k: VCO k + 1) whose position the call's application leaves alone (see wavePositionsHeldByVco). */
    unsigned heldPositionVcos = 0;
    VoiceHeldSourceRoute heldSources;
    VoiceHeldBusQueue heldBuses;
    bool heldSourceRouteEnabled = true;
    bool stillPitchStepEnabled = true;
    bool heldSourcesReady = false;
    unsigned heldSourceVcos = 0;  // the sounding VCOs whose samples the held route takes
    unsigned heldSteppedVcos = 0; // the VCOs at level 0 the held route steps on each sample
    bool heldNoiseOrSubSounds = false; // the held route reads noise or sub in place
    std::uint64_t heldSourceSamples = 0;

    std::uint64_t staticDeferredLoopSamples = 0;
    std::uint64_t singleCutoffLoopSamples = 0;
    juce::Random random;
};
} // namespace marlume::synth

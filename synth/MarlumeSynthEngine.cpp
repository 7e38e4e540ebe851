/*
 * Plays MIDI on a pool of voices and feeds them what they share: parameters, modulation routes,
 * LFO frames, caches and tables. Settings enter through applyControlBlock, where setters compare
 * each group with the engine's copy and pass changes to the voices. Audio enters through
 * renderNextBlock, which cuts the buffer into slices; a slice reads its controllers, renders the
 * shared LFOs, lets the synthesiser mix the voices, then publishes display values through atomics.
 * prepare comes before rendering, with audio stopped, since it sizes the caches and gives the
 * voices their tables for the rate.
 */
#include "synth/MarlumeSynthEngine.h"

#include "common/OrderedMidiWriter.h"
#include "common/SampleSanitiser.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/ModulationMatrix.h"
#include "modulation/MultiEnvelopeEngine.h"
#include "synth/EmbeddedSampleBank.h"
#include "synth/MarlumeSound.h"
#include "synth/MarlumeVoice.h"
#include "synth/ModulatedVoiceParameters.h"
#include "synth/NoiseGenerator.h"
#include "wavetable/WavetableBank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
namespace
{
using modulation::ModulationMatrix;

// Field-by-field equality: a NaN never equals itself, so it always counts as a change.
bool same (const VcoParameters& a, const VcoParameters& b) noexcept
{
    // A field the voices must follow has to stand in this chain. One left out could change alone,
    // and the setter would return early without passing it on.
    return a.wavetableIndex == b.wavetableIndex && a.discreteSource == b.discreteSource && a.sampleSource == b.sampleSource && a.wavePosition == b.wavePosition && a.coarseSemitones == b.coarseSemitones && a.fineCents == b.fineCents && a.level == b.level && a.pan == b.pan && a.phaseDegrees == b.phaseDegrees && a.randomPhase == b.randomPhase && a.drift == b.drift && a.tuningOffsetCents == b.tuningOffsetCents && a.unisonVoices == b.unisonVoices && a.unisonDetuneCents == b.unisonDetuneCents && a.unisonSpread == b.unisonSpread && a.unisonBlend == b.unisonBlend;
}

bool same (const SubParameters& a, const SubParameters& b) noexcept
{
    return a.enabled == b.enabled && a.octave == b.octave && a.shape == b.shape && a.phaseDegrees == b.phaseDegrees && a.level == b.level && a.semitoneOffset == b.semitoneOffset && a.centOffset == b.centOffset;
}

bool same (const NoiseParameters& a, const NoiseParameters& b) noexcept
{
    return a.type == b.type && a.level == b.level && a.toneHz == b.toneHz && a.pan == b.pan && a.pitchKeyTracking == b.pitchKeyTracking;
}

bool same (const OscillatorMixerParameters& a, const OscillatorMixerParameters& b) noexcept
{
    return a.vco1Level == b.vco1Level && a.vco2Level == b.vco2Level && a.balance == b.balance && a.driveDb == b.driveDb && a.outputLevel == b.outputLevel;
}

bool same (const FilterParameters& a, const FilterParameters& b) noexcept
{
    return a.type == b.type && a.cutoffHz == b.cutoffHz && a.resonance == b.resonance && a.driveDb == b.driveDb && a.keyTracking == b.keyTracking && a.output == b.output && a.vowel == b.vowel && a.analog == b.analog;
}

bool same (const FilterInputRoutingParameters& a, const FilterInputRoutingParameters& b) noexcept
{
    return a.sub == b.sub && a.vco1 == b.vco1 && a.vco2 == b.vco2 && a.noise == b.noise;
}

bool same (const SynthFilterSectionParameters& a, const SynthFilterSectionParameters& b) noexcept
{
    return a.filter2Enabled == b.filter2Enabled && a.serial == b.serial && a.filter1Mix == b.filter1Mix && a.filter2Mix == b.filter2Mix;
}

template <typename T, std::size_t N>
bool same (const std::array<T, N>& a, const std::array<T, N>& b) noexcept
{
    // Written as not-equal-by-== so that a NaN element ends the loop with false, as in the struct
    // versions above.
    for (std::size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

double safeRate (double rate) noexcept
{
    // Zero, negative, NaN and infinite rates all become 44100. A NaN already fails the first test,
    // because comparisons with NaN are false.
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

using marlume::dsp::SampleSanitiser;

std::uint64_t packPair (float low, std::uint32_t high) noexcept
{
    // Two values share one 64-bit word so that a single atomic store publishes them together and a
    // reader cannot get halves of two updates. For example low 1.0f (bits 3F800000) with high 2
    // gives 000000023F800000 in hexadecimal.
    return (std::uint64_t)std::bit_cast<std::uint32_t> (low) | ((std::uint64_t)high << 32);
}

/** A MIDI event's sample within [begin, end), events outside clamped to the edges. */
int clampedPosition (int position, int begin, int end) noexcept
{
    // In a slice from 0 to 256, position -3 becomes 0 and 300 becomes 255. The inner max keeps the
    // upper bound from falling below the lower one when the slice is empty, which std::clamp does
    // not allow.
    return std::clamp (position, begin, std::max (begin, end - 1));
}

/** Bytes the slice buffer reserves: thousands of short events per slice. */
constexpr int sliceMidiBytes = 48 * 1024;
// JUCE's MidiBuffer stores a 32-bit position and a 16-bit length before each message. A three-byte
// note therefore takes 9 bytes, and the 49152 bytes above hold 5461 of them.
constexpr int midiEventOverhead = (int)(sizeof (std::int32_t) + sizeof (std::uint16_t));

} // namespace

SynthControlBlock MarlumeSynthEngine::startSettings() noexcept
{
    // Begins with the struct's own defaults and replaces just the values that differ for a new
    // engine.
    SynthControlBlock settings;
    settings.voiceCount = 8;
    settings.vco1.unisonDetuneCents = 0.0f;
    settings.vco2.unisonDetuneCents = 0.0f;
    return settings;
}

MarlumeSynthEngine::MarlumeSynthEngine()
{
    cutoffTable.prepare();
    // The sub oscillator's tables come with the rate at prepare: building them
    // here for a rate the host then replaces would cost every instance time.
    assignments = &ModulationMatrix::getEmptyAssignmentSnapshot();

    // JUCE starts a voice only for a sound that accepts the note, so without this one no note
    // would play. The synthesiser takes ownership of it.
    synthesiser.addSound (new MarlumeSound());
    // The synthesiser gets addresses of engine members here, so these members must stay where they
    // are for as long as it runs. Later changes to them are made in place.
    synthesiser.setVoiceState (&voiceState);
    synthesiser.setBatchStatistics (&batchStatistics);
    synthesiser.setPerformanceSources (&noteSources);
    synthesiser.setVoiceMode (voiceMode);
    synthesiser.setNotePriority (notePriority);
    synthesiser.setConfiguredPolyphony (voiceCount);
    synthesiser.setMpeEnabled (current.mpeEnabled);

    // Needs the sounds, modes and shared state set above, and ends by pushing every settings group
    // in current to the new voices.
    rebuildVoicePool();

    sliceMidi.ensureSize ((std::size_t)sliceMidiBytes);
    lanes.prepare (sampleRate, current.envelopes, envelopeLoops);
    // Dereferences assignments, which is why the pointer is set to the shared empty snapshot above
    // and is not left null.
    lanes.updateNeeded (*assignments, current.lfos);
    // One frame is enough until prepare gives the real block size.
    lfoFrames.prepare (1);
    sharedLfos.prepare (sampleRate);
    sharedLfos.setParameters (current.lfos);
    pitchTracker.prepare (sampleRate);
}

void MarlumeSynthEngine::rebuildVoicePool()
{
    // Fetches the process-wide banks (the first engine pays their loading).
    const auto& bank = wavetable::WavetableBank::getShared();
    const auto& samples = EmbeddedSampleBank::getShared();

    synthesiser.resetNoteState();
    // The old voices are destroyed before the state they write to is replaced. The array holds
    // plain pointers that would dangle after this, so it is cleared at once.
    synthesiser.clearVoices();
    voices.fill (nullptr);
    // Assigned in place: the synthesiser and the voices keep the address of this object, and that
    // address does not change.
    voiceState = VoiceStateSoA{};
    synthesiser.setGlideContext (&glideContext);

    // Before the first prepare there is no block size and no trusted rate to build for, so the
    // voices stay unprepared and prepare does it for the whole pool later.
    const auto prepared = maximumBlockSize > 0;
    for (int i = 0; i < numVoices; ++i)
    {
        // The index is the voice's slot in voiceState. Display and pitch code read
        // voiceState.noteOrders[i] for voices[i], so array position and slot must stay equal.
        auto* voice = new MarlumeVoice (voiceState, (std::size_t)i, &cutoffTable);
        voice->setGlideContext (&glideContext);
        voice->setSharedLfoFrameBlock (&lfoFrames);
        voice->setFilterDisplayState (&filterDisplay);
        voice->setFilter2DisplayState (&filter2Display);
        voice->setWavePositionDisplay (&wavePositionDisplay);
        voice->setTelemetryEnabled (&uiTelemetryEnabled);
        voice->setDisplayBlockEnd (&lastBlockEnd);
        voice->setFilterDisplayVoiceOrderState (&noteOrderCounter, &displayVoiceOrder);
        voice->setModulationDisplayState (&modulationDisplay);
        voice->setSharedFilterCutoffMappingCache (&sharedCutoffCache);
        voice->setSharedPanGainCache (&sharedPanGains);
        voice->setNoiseRuntimeCache (&noiseCache);
        voice->setNoisePitchBank (noisePitchBank.get()); // null until prepare: no pitched noise
        voice->setFilterMathCache (&filterMathCache);
        voice->setWavetableCoefficientCache (&coefficientCache);
        voice->setWavetableBank (&bank);
        if (userWavetables[0] != nullptr || userWavetables[1] != nullptr)
            voice->setUserWavetables (userWavetables);
        voice->setSampleBank (&samples);
        voice->setSubWavetableBank (subTables.get());
        voice->setPerformanceSources (noteSources.table.data());
        voice->setEnvelopeLoopSettings (envelopeLoops);
        voice->setAudioFollowerValue (audioFollowerValue);
        voice->setModulationAssignments (assignments);
        // The debug switches are handed on from the engine's stored copies, so a rebuilt pool
        // keeps the choices made through setVoiceSwitch.
        voice->setStaticPitchFastPathEnabledForDebug (staticPitchFastPath);
        voice->setSingleCutoffDeferredLoopEnabledForDebug (singleCutoffDeferredLoop);
        voice->setFilterOnlyDeferredApplyEnabledForDebug (filterOnlyDeferredApply);
        voice->setAsymmetricStereoFilterBatchEnabledForDebug (asymmetricStereoFilterBatch);
        voice->setFusedStereoModulationEnabledForDebug (fusedStereoModulation);
        voice->setGlobalPitchTrackingRequired (globalPitchTrackingRequired);
        if (prepared)
            voice->prepareProcessing (sampleRate);
        // Just a second, non-owning view for fast loops over the pool: addVoice below gives the
        // voice to the synthesiser, which deletes it.
        voices[(std::size_t)i] = voice;
        synthesiser.addVoice (voice);
    }

    synthesiser.prepareVoiceStealing();
    // Every group to every new voice; the polyphony into the synthesiser.
    applyGroups (current, true);
}

void MarlumeSynthEngine::reseedVoiceRandomsForTesting (long long seed) noexcept
{
    // Voice seeds step upwards from the given one and LFO seeds step downwards, so no voice shares
    // a seed with an LFO. Seed 1 gives the voices 1, 7920, 15839 and so on, and the first LFO
    // -15485862.
    for (int i = 0; i < numVoices; ++i)
        voices[(std::size_t)i]->setRandomSeedForDebug ((std::int64_t)(seed + 7919LL * i));
    // The shared LFOs drew their first values when they were reset: they
    // restart, drawing from their seeds.
    for (int lfo = 0; lfo < 4; ++lfo)
        sharedLfos.getLfo (lfo).setRandomSeed ((std::int64_t)(seed - 15485863LL * (lfo + 1)));
    // Has to follow the new seeds, or the first random values would still be those drawn from the
    // old ones.
    sharedLfos.reset();
}

MarlumeSynthEngine::~MarlumeSynthEngine() = default;

void MarlumeSynthEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newOutputChannels)
{
    // Stored first, as the tables, LFOs, lanes and voices below are all built from this checked
    // rate and not from the host's raw number.
    sampleRate = safeRate (newSampleRate);
    // At least 1, because this is also the step of the slice loop in renderNextBlock.
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    outputChannels = newOutputChannels;

    cutoffTable.prepare();
    sharedCutoffCache.prepare (maximumBlockSize);
    sharedPanGains.prepare (maximumBlockSize);
    filterMathCache.invalidate();
    noiseCache.prepare (sampleRate);
    noisePitchBank = NoiseGenerator::sharedPitchSourceBank (sampleRate);
    coefficientCache.prepareStorage();
    // Replacing this pointer, like the noise bank above, may release the old tables, while the
    // voices still hold raw pointers to them. The loop below must therefore hand out the new ones
    // before anything renders.
    subTables = WavetableBank::sharedForRate (sampleRate);

    lfoFrames.prepare (maximumBlockSize);
    sharedLfos.prepare (sampleRate);
    sharedLfos.reset();
    lanes.prepare (sampleRate, current.envelopes, envelopeLoops);
    sliceMidi.ensureSize ((std::size_t)sliceMidiBytes);

    // The audio thread is stopped: nothing here needs the synthesiser's lock
    // (JUCE takes it inside setCurrentPlaybackSampleRate when the rate changes).
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    for (auto* voice : voices)
    {
        voice->setSubWavetableBank (subTables.get());
        voice->setNoisePitchBank (noisePitchBank.get());
        voice->prepareProcessing (sampleRate);
    }
    // Lets JUCE split the block at the exact sample of each event. Its default groups events
    // closer than 32 samples, which would shift note starts. The second argument applies the limit
    // to the first piece as well.
    synthesiser.setMinimumRenderingSubdivisionSize (1, true);
    synthesiser.prepareVoiceStealing();
    synthesiser.prepareVoiceFilterBatchRendering (maximumBlockSize);
    batchStatistics.clear();

    pitchTracker.prepare (sampleRate);
    glideContext.reset();
    // Runs once the voices are prepared, so playing starts from cleared note and voice state
    // whatever sounded before.
    resetVoices();
    forgetCoefficientRows();
}

void MarlumeSynthEngine::resetVoices() noexcept
{
    synthesiser.resetNoteState();
    for (auto* voice : voices)
        voice->resetLifecycleState();
}

void MarlumeSynthEngine::reset() noexcept
{
    // A zero word unpacks to stage 0 with progress 0.0, the same word publishEnvelopePlayback
    // writes for an envelope it does not show.
    for (auto& slot : envelopePlayback)
        slot.store (0);

    synthesiser.resetNoteState();
    // In JUCE channel 0 means every channel, and false stops the notes at once without their
    // release tail.
    synthesiser.allNotesOff (0, false);
    synthesiser.resetNoteState();

    sharedLfos.reset();
    lanes.reset();
    // The lane values, the source frame and the display values are cleared together.
    // getModulationSourceValues mixes all three, so one left behind would show a source from
    // before the reset.
    laneValues = {};
    engineSourceFrame.fill (0.0f);
    modulationDisplay.values.fill (0.0f);
    pitchTracker.reset();
    // Note orders restart with the display choice. Order 0 stands for no shown voice in
    // updateFilterDisplayActivity and publishEnvelopePlayback.
    noteOrderCounter.store (0);
    displayVoiceOrder.store (0);

    // With no voice sounding, the displays fall back to the filter settings themselves.
    publishIdleDisplay (filterDisplay, current.filter1);
    publishIdleDisplay (filter2Display, current.filter2);

    controlBlockCount.store (0);
    sharedLfoRenderCount.store (0);
    batchStatistics.clear();
    glideContext.reset();
    resetVoices();
    forgetCoefficientRows();
}

void MarlumeSynthEngine::forgetCoefficientRows() noexcept
{
    // A prepared or reset engine renders what a new one renders: cached rows
    // read a rounding apart from direct reads, and the voices take them over
    // once they are built, so none may be left from before.
    for (auto* voice : voices)
        voice->releaseCoefficientRows();
    coefficientCache.forgetEntries();
}

void MarlumeSynthEngine::restartPerformanceNotes() noexcept
{
    // Audio thread, like every taker of this lock: uncontended.
    const juce::ScopedLock lock (synthesiser.getLock());
    noteSources.restart();
}

//==============================================================================
// Sources from the DSP engine

void MarlumeSynthEngine::setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept
{
    // Compares the two pointers and not the tables behind them: a table changed in place at the
    // same address counts as no change.
    if (tables == userWavetables)
        return;

    userWavetables = tables;
    for (auto* voice : voices)
    {
        // The oscillator settings equal the engine's copy, so the engine's own setters would
        // return early. The voices are called directly to take the settings again with the new
        // tables.
        voice->setUserWavetables (tables);
        voice->setVco1Parameters (current.vco1);
        voice->setVco2Parameters (current.vco2);
        voice->markAllStaticParameterGroupsDirty();
    }
}

void MarlumeSynthEngine::finishUserWavetableTransitions() noexcept
{
    for (auto* voice : voices)
        voice->finishUserWavetableTransitions();
}

void MarlumeSynthEngine::setAudioFollowerValue (float value) noexcept
{
    // A NaN gets past this test on every call, and the value is stored as given. The readers in
    // this class replace non-finite values with 0 and clamp to 0..1.
    if (value == audioFollowerValue)
        return;

    audioFollowerValue = value;
    for (auto* voice : voices)
        voice->setAudioFollowerValue (value);
}

void MarlumeSynthEngine::setExpansionSettings (const modulation::ExpansionControlState& state) noexcept
{
    const auto& incoming = state.performanceSources;
    // Has to be worked out before setSettings below takes over the incoming settings, after which
    // there would be no difference left to find.
    const bool mapsChanged = !same (incoming.keyMap, noteSources.settings.keyMap) || !same (incoming.velocityMap, noteSources.settings.velocityMap);

    {
        // Audio thread, like every taker of this lock: uncontended.
        const juce::ScopedLock lock (synthesiser.getLock());
        noteSources.setSettings (incoming);
    }
    // Done after the new settings are in, since the voices were given a pointer to
    // noteSources.table and must derive their values from the new maps.
    if (mapsChanged)
        for (auto* voice : voices)
            voice->refreshMappedPerformanceSources();

    if (!(state.envelopeLoops == envelopeLoops))
    {
        // Stored as well as passed on, because prepare and rebuildVoicePool read this copy.
        envelopeLoops = state.envelopeLoops;
        lanes.setLoopSettings (envelopeLoops);
        for (auto* voice : voices)
            voice->setEnvelopeLoopSettings (envelopeLoops);
    }
}

void MarlumeSynthEngine::setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept
{
    // Null means no routes. The shared empty snapshot stands in for it, so code that dereferences
    // assignments needs no null test. Only the pointer is kept: the caller must keep the snapshot
    // alive until another is set.
    const auto* adopted = snapshot != nullptr ? snapshot : &ModulationMatrix::getEmptyAssignmentSnapshot();
    // The address alone is not enough, because a snapshot can be refilled in place. The generation
    // then differs and the routes are taken up again.
    if (adopted == assignments && adopted->generation == assignmentGeneration)
        return;

    assignments = adopted;
    assignmentGeneration = adopted->generation;
    // Lets renderSharedLfoBlock skip the note and follower sources when no route reads them.
    usesHighSources = adopted->usesNoteSources || adopted->usesAudioFollower;
    // Targets worked out from the old routes must not carry over into the new ones.
    lfoTargetValues.fill (0.0f);

    // Bit k means envelope k is shown; bit 0 is set from the start, so the first envelope shows
    // without a route. Enabled routes with an amount above one millionth add their source and
    // their via source: a route from source 2 by way of source 1 gives 1 | 4 | 2 = 7.
    envelopeDisplayMask = 1;
    for (const auto& a : adopted->resolved)
        if (a.enabled && std::isfinite (a.amount) && std::abs (a.amount) > 0.000001f)
            for (const auto source : {a.source.value, a.expression.viaSource})
                if (source >= 0 && source < 4)
                    envelopeDisplayMask = (std::uint8_t) (envelopeDisplayMask | (1u << source));

    lanes.updateNeeded (*adopted, current.lfos);
    for (auto* voice : voices)
    {
        voice->setModulationAssignments (adopted);
        if (usesHighSources)
            voice->refreshMappedPerformanceSources();
    }
}

//==============================================================================
// Control block

void MarlumeSynthEngine::applyControlBlock (const SynthControlBlock& block) noexcept
{
    // Relaxed order is enough, as this is a plain count and no other data is published through it.
    controlBlockCount.fetch_add (1, std::memory_order_relaxed);
    applyGroups (block, false);
}

void MarlumeSynthEngine::applyGroups (const SynthControlBlock& b, bool force) noexcept
{
    // Raised for the whole pass and lowered at its end, so a setter called on its own afterwards
    // compares again.
    forcingGroups = force;
    setTempoBpm (b.tempoBpm);
    setVoiceMode (b.voiceMode);
    setNotePriority (b.notePriority);
    setVoiceCount (b.voiceCount);
    setMpeEnabled (b.mpeEnabled);
    setPitchBendRangeSemitones (b.pitchBendUpSemitones, b.pitchBendDownSemitones);
    setMacroValues (b.macros);
    setXYPadValues (b.xyPad[0], b.xyPad[1]);
    setGlideTimeMilliseconds (b.glideTimeMs);
    setGlideLegatoOnly (b.glideLegatoOnly);
    setVco1Parameters (b.vco1);
    setVco2Parameters (b.vco2);
    setOscillatorPmAmount (b.pmAmount);
    setSubParameters (b.sub);
    setNoiseParameters (b.noise);
    setOscillatorMixerParameters (b.mixer);
    setFilterParameters (b.filter1);
    setFilterInputRoutingParameters (b.filter1Input);
    setFilterSectionParameters (b.filterSection);
    // Filter 2 follows its controls only while it is on.
    if (b.filterSection.filter2Enabled || force)
    {
        // While filter 2 is off, current.filter2 keeps the last values pushed. The first block
        // that turns it on therefore finds the difference and sends the controls as they stand by
        // then.
        setFilter2Parameters (b.filter2);
        setFilter2InputRoutingParameters (b.filter2Input);
    }
    setEnvelopeParameters (b.envelopes);
    setLfoParameters (b.lfos);
    forcingGroups = false;
}

// Each group is compared with the engine's copy (a NaN never equals itself,
// so it always counts as a change) and reaches the voices only when it
// changed, or when a forced pass pushes everything.

void MarlumeSynthEngine::setTempoBpm (double bpm) noexcept
{
    // Zero, negative and NaN tempos become 120 before the clamp: 0 gives 120, 10 gives 20 and 500
    // gives 300. The clamped value is what gets compared, so going from 500 to 400 changes
    // nothing.
    const auto tempo = std::clamp (bpm > 0.0 ? bpm : 120.0, 20.0, 300.0);
    if (!groupChanged (tempo == current.tempoBpm))
        return;
    current.tempoBpm = tempo;
    sharedLfos.setTempoBpm (tempo);
    for (auto* v : voices)
        v->setTempoBpm (tempo);
}

void MarlumeSynthEngine::setVoiceMode (std::int32_t mode) noexcept
{
    if (!groupChanged (mode == current.voiceMode))
        return;
    // The raw number is kept for comparison; any value other than 1 or 2 plays as Poly.
    current.voiceMode = mode;
    voiceMode = mode == 1 ? VoiceMode::Mono : mode == 2 ? VoiceMode::Legato
                                                        : VoiceMode::Poly;
    // Envelope lanes, their last values and the glide start afresh, as they were built up from
    // notes handled under the old mode. A forced pass does this too, even when the mode is the
    // same.
    lanes.reset();
    laneValues = {};
    glideContext.reset();
    synthesiser.setVoiceMode (voiceMode);
}

void MarlumeSynthEngine::setNotePriority (std::int32_t priority) noexcept
{
    if (!groupChanged (priority == current.notePriority))
        return;
    current.notePriority = priority;
    // 1 picks the lowest note, 2 the highest, and any other number the latest.
    notePriority = priority == 1 ? NotePriority::Lowest : priority == 2 ? NotePriority::Highest
                                                                        : NotePriority::Latest;
    synthesiser.setNotePriority (notePriority);
}

void MarlumeSynthEngine::setVoiceCount (std::int32_t count) noexcept
{
    const auto clamped = std::clamp (count, 1, MarlumeSynthesiser::maxPolyphony);
    if (!groupChanged (clamped == voiceCount))
        return;
    voiceCount = clamped;
    synthesiser.setConfiguredPolyphony (clamped);
}

void MarlumeSynthEngine::setMpeEnabled (bool enabled) noexcept
{
    if (!groupChanged (enabled == current.mpeEnabled))
        return;
    current.mpeEnabled = enabled;
    synthesiser.setMpeEnabled (enabled);
    lanes.releaseUnheld();
    for (auto* v : voices)
        v->setMpeEnabled (enabled);
}

void MarlumeSynthEngine::setPitchBendRangeSemitones (std::int32_t upSemitones, std::int32_t downSemitones) noexcept
{
    // Both ranges are cut to 0..48 semitones before the comparison, so a host sending 60 after 48
    // causes no work in the voices.
    const auto up = std::clamp (upSemitones, 0, 48), down = std::clamp (downSemitones, 0, 48);
    if (!groupChanged (up == current.pitchBendUpSemitones && down == current.pitchBendDownSemitones))
        return;
    current.pitchBendUpSemitones = up;
    current.pitchBendDownSemitones = down;
    for (auto* v : voices)
        v->setPitchBendRangeSemitones (up, down);
}

void MarlumeSynthEngine::setMacroValues (const std::array<float, 8>& macros) noexcept
{
    if (!groupChanged (same (macros, current.macros)))
        return;
    current.macros = macros;
    for (auto* v : voices)
        v->setMacroValues (macros);
}

void MarlumeSynthEngine::setXYPadValues (float xValue, float yValue) noexcept
{
    // Compared after clamping, so movement outside the pad's 0..1 range does not reach the voices.
    // The stored pair is also read by renderSharedLfoBlock and getModulationSourceValues.
    const auto x = std::clamp (xValue, 0.0f, 1.0f), y = std::clamp (yValue, 0.0f, 1.0f);
    if (!groupChanged (x == current.xyPad[0] && y == current.xyPad[1]))
        return;
    current.xyPad[0] = x;
    current.xyPad[1] = y;
    for (auto* v : voices)
        v->setXYPadValues (x, y);
}

void MarlumeSynthEngine::setGlideTimeMilliseconds (float milliseconds) noexcept
{
    const auto glide = std::clamp (milliseconds, 0.0f, 2000.0f);
    if (!groupChanged (glide == current.glideTimeMs))
        return;
    current.glideTimeMs = glide;
    for (auto* v : voices)
        v->setGlideTimeMilliseconds (glide);
}

void MarlumeSynthEngine::setGlideLegatoOnly (bool legatoOnly) noexcept
{
    if (!groupChanged (legatoOnly == current.glideLegatoOnly))
        return;
    current.glideLegatoOnly = legatoOnly;
    for (auto* v : voices)
        v->setGlideLegatoOnly (legatoOnly);
}

void MarlumeSynthEngine::setVco1Parameters (const VcoParameters& p) noexcept
{
    if (!groupChanged (same (p, current.vco1)))
        return;
    current.vco1 = p;
    for (auto* v : voices)
        v->setVco1Parameters (p);
}

void MarlumeSynthEngine::setVco2Parameters (const VcoParameters& p) noexcept
{
    if (!groupChanged (same (p, current.vco2)))
        return;
    current.vco2 = p;
    for (auto* v : voices)
        v->setVco2Parameters (p);
}

void MarlumeSynthEngine::setOscillatorPmAmount (float amount) noexcept
{
    // std::clamp lets a NaN through, so non-finite amounts are replaced first. An infinite amount
    // thus becomes 0 and not 1.
    const auto pm = std::clamp (SampleSanitiser::finiteOr (amount, 0.0f), 0.0f, 1.0f);
    if (!groupChanged (pm == current.pmAmount))
        return;
    current.pmAmount = pm;
    for (auto* v : voices)
        v->setOscillatorPmAmount (pm);
}

void MarlumeSynthEngine::setSubParameters (const SubParameters& p) noexcept
{
    if (!groupChanged (same (p, current.sub)))
        return;
    current.sub = p;
    for (auto* v : voices)
        v->setSubParameters (p);
}

void MarlumeSynthEngine::setNoiseParameters (const NoiseParameters& p) noexcept
{
    if (!groupChanged (same (p, current.noise)))
        return;
    current.noise = p;
    for (auto* v : voices)
        v->setNoiseParameters (p);
}

void MarlumeSynthEngine::setOscillatorMixerParameters (const OscillatorMixerParameters& p) noexcept
{
    if (!groupChanged (same (p, current.mixer)))
        return;
    current.mixer = p;
    for (auto* v : voices)
        v->setOscillatorMixerParameters (p);
}

void MarlumeSynthEngine::setFilterParameters (const FilterParameters& p) noexcept
{
    if (!groupChanged (same (p, current.filter1)))
        return;
    current.filter1 = p;
    // While a voice is sounding, the display belongs to it, and a write here would replace its
    // modulated cutoff with the bare setting. Once the voices end, updateFilterDisplayActivity
    // publishes the idle values.
    if (uiTelemetryEnabled != 0 && !filterDisplay.voiceActive.load())
        publishIdleDisplay (filterDisplay, p);
    for (auto* v : voices)
        v->setFilterParameters (p);
}

void MarlumeSynthEngine::setFilterInputRoutingParameters (const FilterInputRoutingParameters& p) noexcept
{
    if (!groupChanged (same (p, current.filter1Input)))
        return;
    current.filter1Input = p;
    for (auto* v : voices)
        v->setFilterInputRoutingParameters (p);
}

void MarlumeSynthEngine::setFilterSectionParameters (const SynthFilterSectionParameters& p) noexcept
{
    if (!groupChanged (same (p, current.filterSection)))
        return;
    current.filterSection = p;
    for (auto* v : voices)
        v->setFilterSectionParameters (p);
}

void MarlumeSynthEngine::setFilter2Parameters (const FilterParameters& p) noexcept
{
    if (!groupChanged (same (p, current.filter2)))
        return;
    current.filter2 = p;
    // Tests filter 2's own activity flag, because the two displays are published separately.
    if (uiTelemetryEnabled != 0 && !filter2Display.voiceActive.load())
        publishIdleDisplay (filter2Display, p);
    for (auto* v : voices)
        v->setFilter2Parameters (p);
}

void MarlumeSynthEngine::setFilter2InputRoutingParameters (const FilterInputRoutingParameters& p) noexcept
{
    if (!groupChanged (same (p, current.filter2Input)))
        return;
    current.filter2Input = p;
    for (auto* v : voices)
        v->setFilter2InputRoutingParameters (p);
}

void MarlumeSynthEngine::setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& envelopes) noexcept
{
    if (!groupChanged (modulation::MultiEnvelopeEngine::parameterSetsEqual (envelopes, current.envelopes)))
        return;
    current.envelopes = envelopes;
    // The lanes and each voice run envelopes of their own, so both must get the new set.
    lanes.setParameters (envelopes);
    for (auto* v : voices)
        v->setEnvelopeParameters (envelopes);
}

void MarlumeSynthEngine::setLfoParameters (const std::array<modulation::LfoParameters, 4>& lfos) noexcept
{
    if (!groupChanged (modulation::MultiLfoEngine::parameterSetsEqual (lfos, current.lfos)))
    {
        // The custom shape tables travel with every block even when nothing else changed.
        for (std::size_t k = 0; k < current.lfos.size(); ++k)
            current.lfos[k].customShape = lfos[k].customShape;
        // The shapes just stored reach the shared LFOs at the next render, which reads
        // current.lfos when no route modulates the LFO parameters.
        return;
    }
    current.lfos = lfos;
    sharedLfos.setParameters (lfos);
    // Which lanes must run depends on the routes and on the LFO settings together, so this is
    // repeated here as well as in setModulationAssignments.
    lanes.updateNeeded (*assignments, lfos);
    for (auto* v : voices)
        v->setLfoParameters (lfos);
}

void MarlumeSynthEngine::setGlobalPitchTrackingRequired (bool required) noexcept
{
    if (required == globalPitchTrackingRequired)
        return;

    globalPitchTrackingRequired = required;
    for (auto* voice : voices)
        voice->setGlobalPitchTrackingRequired (required);
}

//==============================================================================
// Render

void MarlumeSynthEngine::renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    // The step is at least 1, so the loop below moves on even if prepare has not run yet.
    const auto slice = std::max (1, maximumBlockSize);

    if (numSamples <= 0)
    {
        // An empty buffer still gets one slice, and as the last slice it takes the events whatever
        // their stamps. The wheel, the pressure and the displays so stay up to date.
        renderSlice (buffer, midi, 0, 0, 0, true);
        return;
    }

    for (int start = 0; start < numSamples; start += slice)
    {
        // With a maximum of 512, a buffer of 1200 samples gives slices of 512, 512 and 176, and
        // the last one is marked because 1024 + 176 reaches 1200.
        const auto count = std::min (slice, numSamples - start);
        renderSlice (buffer, midi, start, start, count, start + count >= numSamples);
    }
}

void MarlumeSynthEngine::renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int, int start, int count, bool lastSlice) noexcept
{
    // Read once, so the display work before and after the render agrees for the whole slice.
    const bool telemetry = uiTelemetryEnabled != 0;
    if (telemetry)
        updateFilterDisplayActivity();

    // This slice's events (the first slice takes those stamped before 0, the
    // last those beyond the end), at most three bytes each, within the
    // buffer's reserved room.
    sliceMidi.clear();
    common::OrderedMidiWriter sliceWriter (sliceMidi);
    int bytes = 0;
    const int end = start + count;
    for (const auto meta : midi)
    {
        // Longer messages such as SysEx are passed over, as neither the controllers nor the notes
        // handled here need them.
        if (meta.numBytes > 3 || meta.numBytes <= 0)
            continue;
        // An event on a border belongs to the later slice: with slices 0..512 and 512..1024,
        // sample 512 goes to the second. Stamps of -4 and 1030 go to the first and the last, so no
        // event is taken twice.
        const bool inSlice = (meta.samplePosition >= start || start == 0) && (meta.samplePosition < end || lastSlice);
        // An event that would overrun the reserved room is dropped, because growing the buffer
        // would allocate on the audio thread. The scan goes on, so a shorter event later may still
        // fit.
        if (!inSlice || bytes + meta.numBytes + midiEventOverhead > sliceMidiBytes)
            continue;
        bytes += meta.numBytes + midiEventOverhead;
        sliceWriter.add (meta.data, meta.numBytes, clampedPosition (meta.samplePosition, start, end));
    }

    // Comes before the shared LFOs, which read modWheel and aftertouch as modulation sources for
    // this slice.
    updatePerformanceControlsFromMidi (sliceMidi, start, end);
    lfoFrames.firstSample = start;
    renderSharedLfoBlock (count, sliceMidi, start, lastSlice);

    sharedCutoffCache.beginBlock (count);
    // The voices were given the address of this value, so it has to be set before they render.
    lastBlockEnd = end;
    if (count > 0)
        synthesiser.renderNextBlock (buffer, sliceMidi, start, count);

    if (telemetry)
    {
        publishEnvelopePlayback();
        // With no voice shown, the display follows the plain settings of both oscillators. The
        // second position travels as its bit pattern in the upper half of the word.
        if (count > 0 && displayVoiceOrder.load() == 0)
            wavePositionDisplay.store (packPair (current.vco1.wavePosition, std::bit_cast<std::uint32_t> (current.vco2.wavePosition)));
    }
    // Runs after the render, so it sees the voice states as this slice leaves them.
    updateGlobalPitchTracking (count);
    publishSourceDisplayValues();
}

void MarlumeSynthEngine::updatePerformanceControlsFromMidi (const juce::MidiBuffer& midi, int, int) noexcept
{
    // The flags gather the whole slice, so the voices are updated once, with the last value of
    // each controller. That value holds from the start of the slice and not from the event's own
    // sample.
    bool wheelSeen = false, pressureSeen = false;
    for (const auto meta : midi)
    {
        const auto m = meta.getMessage();
        if (m.isControllerOfType (1))
        {
            // Maps 0..127 to 0..1, so 64 gives about 0.504.
            modWheel = (float)std::clamp (m.getControllerValue(), 0, 127) / 127.0f;
            wheelSeen = true;
        }
        else if (!current.mpeEnabled && m.isChannelPressure())
        {
            // With MPE on, pressure on a channel belongs to the note on that channel, so it is not
            // taken as a control for all voices.
            aftertouch = (float)std::clamp (m.getChannelPressureValue(), 0, 127) / 127.0f;
            pressureSeen = true;
        }
    }

    // The pressure call carries both values, so a wheel move in the same slice goes out with it.
    // With the wheel alone, the voices' aftertouch is left as it is.
    if (pressureSeen)
        for (auto* v : voices)
            v->setGlobalPerformanceControls (modWheel, aftertouch);
    else if (wheelSeen)
        for (auto* v : voices)
            v->setGlobalModWheel (modWheel);
}

void MarlumeSynthEngine::renderSharedLfoBlock (int n, const juce::MidiBuffer& midi, int begin, bool) noexcept
{
    sharedLfoRenderCount.fetch_add (1, std::memory_order_relaxed);
    n = std::max (0, n);
    // The voices read this block through the pointer they got in rebuildVoicePool, so it must
    // match the slice before they render.
    lfoFrames.resize (n);

    const auto& snapshot = *assignments;
    // Holds sources 16 to 29 of the frame, because it is copied to offset 16 below: partial[2] is
    // source 18 and partial[6] is source 22. Entries not set here stay 0.
    std::array<float, 14> partial{};
    partial[2] = modWheel;
    partial[3] = aftertouch;
    partial[6] = current.xyPad[0];
    partial[7] = current.xyPad[1];

    if (usesHighSources)
    {
        partial[11] = std::clamp (SampleSanitiser::finiteOr (audioFollowerValue, 0.0f), 0.0f, 1.0f);
        const auto& shown = modulationDisplay.values;
        // These values are the ones the previous slice left in the display, since this slice's
        // voices have not rendered yet. Note sources therefore reach the shared LFOs a slice late.
        const auto velocity = shown[16];
        bool anyActive = false;
        for (auto* v : voices)
            anyActive = anyActive || v->isVoiceActive();

        // Without a sounding voice the note sources stay 0, so a finished note does not go on
        // steering the LFOs.
        if (velocity > 0.0f && anyActive)
        {
            partial[8] = shown[24];
            partial[9] = shown[25];
            partial[10] = shown[26];
            const auto point = [this] (std::size_t offset, int index)
            {
                // The table holds the key map in entries 0..127 and the velocity map from 128 on.
                // An entry that is not finite falls back to a straight line, so index 64 reads as
                // 64/127.
                const auto v = noteSources.table[offset + (std::size_t)index];
                return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : (float)index / 127.0f;
            };
            const auto key = std::isfinite (shown[17]) ? shown[17] : 0.0f;
            // A key is a whole note number, so the nearest entry is read without interpolation.
            partial[12] = point (0, std::clamp ((int)std::lround (key * 127.0f), 0, 127));
            // Velocity is interpolated between two entries: 0.5 gives h = 63.5, halfway between
            // entries 63 and 64. At 1.0 both indices are 127 and the last entry is returned as it
            // is.
            const auto h = std::min (velocity, 1.0f) * 127.0f;
            const auto i = std::clamp ((int)std::floor (h), 0, 127);
            const auto j = std::min (i + 1, 127);
            const auto a = point (128, i), b = point (128, j);
            partial[13] = std::clamp (a + (b - a) * (h - (float)i), 0.0f, 1.0f);
        }
    }

    if (n <= 0)
        return;

    // Without such routes one parameter set serves the whole slice. With them the sets are worked
    // out sample by sample below.
    const bool lfoRoutes = snapshot.modulatesLfoParameters;
    if (!lfoRoutes)
        sharedLfos.setParameters (current.lfos);

    auto event = midi.cbegin();
    const auto eventsEnd = midi.cend();
    modulation::SourceValueArray frame{};

    // A sample whose LFO-parameter sources hold the bits the last evaluation
    // in this block read gives the same parameter sets, which the LFOs hold.
    const auto lfoSourceMask = lfoRoutes ? modulation::SnapshotEvaluator::getSourceMask (ModulationMatrix::getEvaluationPlan (snapshot, modulation::EvaluationScope::VoiceLfo)) : 0u;
    modulation::SourceValueArray evaluatedFrame{};
    bool lfoParametersEvaluated = false;

    // Where no route reads a shared LFO or sets its parameters and no lane
    // runs, the samples up to the next event or the last one only move the
    // LFOs on: they owe them, and replay them exactly when read.
    const bool unread = unreadSharedLfoShortcut && !lfoRoutes && !lanes.isActive() && snapshot.lfoVoiceMask == 0;
    // Without parameter routes or lanes, the samples up to the next event or
    // the last one run the read LFOs a span at a time.
    const bool spans = sharedLfoSpans && !lfoRoutes && !lanes.isActive();

    for (int i = 0; i < n; ++i)
    {
        if (unread || spans)
        {
            // The shortcut stops before the next event and before the last sample, which must take
            // the full path to publish the frame. With n = 64 and an event at 10, samples 0..9 run
            // as a span, 10 in full, 11..62 as a span and 63 in full.
            const int next = event != eventsEnd ? std::min ((*event).samplePosition - begin, n - 1) : n - 1;
            if (next > i)
            {
                laneValues = {};
                if (unread)
                    sharedLfos.advanceUnread (modulation::LfoRenderScope::monoOnly, next - i);
                else
                {
                    modulation::MultiLfoEngine::FrameSpan span;
                    for (int k = 0; k < 4; ++k)
                    {
                        // The pointers start at sample i of the slice, so the span is written
                        // straight into the block the voices read.
                        span.centre[(std::size_t)k] = lfoFrames.centre (k).data() + i;
                        span.left[(std::size_t)k] = lfoFrames.left (k).data() + i;
                        span.right[(std::size_t)k] = lfoFrames.right (k).data() + i;
                    }
                    sharedLfos.getNextFrames (modulation::LfoRenderScope::monoOnly, snapshot.lfoVoiceMask, next - i, span);
                }
                // The loop's own increment then lands on next, the first sample that needs the
                // full path.
                i = next - 1;
                continue;
            }
        }

        bool noteOn = false;
        // Takes what is due by this sample. The iterator only moves forward, which relies on the
        // slice buffer being in time order.
        for (; event != eventsEnd && (*event).samplePosition - begin <= i; ++event)
        {
            const auto meta = *event;
            const auto m = meta.getMessage();
            noteOn = noteOn || m.isNoteOn();
            if (lanes.isActive())
                lanes.processMidiMessage (m, current.mpeEnabled);
        }

        // These are the LFO values of the previous sample. This sample's cannot be known yet,
        // because they may depend on parameters set from this very frame.
        const auto& lfoLast = sharedLfos.getFrame().values;
        laneValues = lanes.isActive() ? lanes.advance (snapshot, partial, lfoLast, current.macros) : std::array<float, 4>{};

        const bool last = i == n - 1;
        // The frame is filled just where it is read, by the LFO parameter routes or for
        // publishing. Its order is lanes 0..3, LFOs 4..7, macros 8..15 and the partial sources
        // from 16.
        if (lfoRoutes || last)
        {
            std::copy (laneValues.begin(), laneValues.end(), frame.begin());
            std::copy (lfoLast.begin(), lfoLast.end(), frame.begin() + 4);
            std::copy (current.macros.begin(), current.macros.end(), frame.begin() + 8);
            std::copy (partial.begin(), partial.end(), frame.begin() + 16);
        }

        if (lfoRoutes && !(lfoParametersEvaluated && heldLfoParameterSkip && modulation::SnapshotEvaluator::sameSources (frame, evaluatedFrame, lfoSourceMask)))
        {
            evaluatedFrame = frame;
            lfoParametersEvaluated = true;
            ModulationMatrix::calculateTargetValuesInto (lfoTargetValues, snapshot, frame, modulation::EvaluationScope::VoiceLfo);
            // Starts from the unmodulated settings each time, so offsets do not add up from sample
            // to sample.
            auto copy = current.lfos;
            // Only mode 0 LFOs are modulated here; the others keep their plain settings in the
            // shared engine.
            for (int k = 0; k < 4; ++k)
                if (copy[(std::size_t)k].mode == 0)
                    copy[(std::size_t)k] = ModulatedVoiceParameters::modulatedLfo (current.lfos[(std::size_t)k], k, lfoTargetValues, sharedLfoMemos[(std::size_t)k]);
            sharedLfos.setParameters (copy);
        }

        // Placed after the parameters and before the next frame, so a restarted LFO begins on the
        // note's own sample. Several notes on one sample restart it once.
        if (noteOn)
            sharedLfos.noteOn();

        // Samples before the last compute just the LFOs that routes read. The last one asks for
        // all four, so the display frame also has values for LFOs without a route.
        const auto mask = last ? std::uint8_t (0x0f) : snapshot.lfoVoiceMask;
        const auto out = sharedLfos.getNextFrame (modulation::LfoRenderScope::monoOnly, mask);
        for (int k = 0; k < 4; ++k)
            if ((mask & (1u << k)) != 0)
            {
                lfoFrames.centre (k)[(std::size_t)i] = out.values[(std::size_t)k];
                lfoFrames.left (k)[(std::size_t)i] = out.left[(std::size_t)k];
                lfoFrames.right (k)[(std::size_t)i] = out.right[(std::size_t)k];
            }

        if (last)
        {
            // Replaces the previous sample's LFO values copied in above with those of this last
            // sample, so the published frame is current.
            std::copy (out.values.begin(), out.values.end(), frame.begin() + 4);
            std::copy (frame.begin(), frame.end(), engineSourceFrame.begin());
            modulationDisplay.values = engineSourceFrame;
        }
    }
}

const modulation::SourceValueArray& MarlumeSynthEngine::getModulationSourceValues() const noexcept
{
    // Starts from the display values and then lays over what the engine knows better. The result
    // lives in one buffer that each call rewrites, so the returned reference shows the latest call
    // and is not for use from another thread.
    std::copy (modulationDisplay.values.begin(), modulationDisplay.values.end(), sourceValues.begin());
    for (int k = 0; k < 4; ++k)
    {
        // A needed lane replaces the displayed envelope value, because that envelope is run by the
        // lanes.
        if (lanes.isActive() && lanes.isNeeded (k))
            sourceValues[(std::size_t)k] = laneValues[(std::size_t)k];
        // A mode 0 LFO is taken from the shared frame; the other modes keep the value the display
        // holds.
        if (current.lfos[(std::size_t)k].mode == 0)
            sourceValues[(std::size_t) (4 + k)] = engineSourceFrame[(std::size_t) (4 + k)];
    }
    std::copy (current.macros.begin(), current.macros.end(), sourceValues.begin() + 8);
    sourceValues[22] = current.xyPad[0];
    sourceValues[23] = current.xyPad[1];
    sourceValues[27] = std::clamp (SampleSanitiser::finiteOr (audioFollowerValue, 0.0f), 0.0f, 1.0f);
    return sourceValues;
}

//==============================================================================
// Telemetry

void MarlumeSynthEngine::publishSourceDisplayValues() noexcept
{
    const auto& values = getModulationSourceValues();
    // Each value is stored whole, but the set as a whole is not: a reader may see some sources
    // from this slice and others from the one before.
    for (std::size_t k = 0; k < values.size(); ++k)
        publishedSources[k].store (values[k], std::memory_order_relaxed);
}

float MarlumeSynthEngine::getModulationSourceDisplayValue (int source) const noexcept
{
    // An index outside the source range reads as 0.0, so callers may pass -1 for no source.
    return source >= 0 && source < numModulationSources ? publishedSources[(std::size_t)source].load (std::memory_order_relaxed) : 0.0f;
}

void MarlumeSynthEngine::publishIdleDisplay (FilterDisplayState& display, const FilterParameters& p) noexcept
{
    // The three cutoffs are equal because no voice modulates them. The false and the 0 at the end
    // mark the display as having no voice behind it.
    display.publish ({p.type, p.cutoffHz, p.cutoffHz, p.cutoffHz, p.resonance, p.driveDb, p.keyTracking, false, 0});
}

FilterDisplayState::Values MarlumeSynthEngine::readDisplay (const FilterDisplayState& display) noexcept
{
    FilterDisplayState::Values v;
    // Tries again until a read succeeds; v is not used before that.
    while (!display.tryRead (v))
    {
    }
    // Keeps the type within 0..8 whatever was published.
    v.type = std::clamp (v.type, 0, 8);
    return v;
}

void MarlumeSynthEngine::updateFilterDisplayActivity() noexcept
{
    const auto shown = displayVoiceOrder.load();
    bool shownActive = false, anyActive = false;
    std::uint64_t newest = 0, newestDown = 0;

    for (int i = 0; i < numVoices; ++i)
    {
        const auto* v = voices[(std::size_t)i];
        if (!v->isVoiceActive())
            continue;
        anyActive = true;
        const auto order = voiceState.noteOrders[(std::size_t)i];
        // Order 0 means nothing is shown, so a voice with order 0 must not count as the shown one.
        shownActive = shownActive || (order == shown && shown != 0);
        newest = std::max (newest, order);
        if (v->isKeyDown())
            newestDown = std::max (newestDown, order);
    }

    if (anyActive)
    {
        // The choice moves here only once the shown voice has ended, and a held key wins over a
        // newer released note. If note 7 ended while 3 is held and 5 is fading, 3 is shown; with
        // none held it would be 5.
        if (!shownActive)
            displayVoiceOrder.store (newestDown != 0 ? newestDown : newest);
        return;
    }

    displayVoiceOrder.store (0);
    // Publishes the idle state just once after the last voice ends, since the flag reads false
    // from then on.
    if (readDisplay (filter2Display).voiceActive)
        publishIdleDisplay (filter2Display, current.filter2);
    if (readDisplay (filterDisplay).voiceActive)
        publishIdleDisplay (filterDisplay, current.filter1);
}

void MarlumeSynthEngine::publishEnvelopePlayback() noexcept
{
    const MarlumeVoice* shownVoice = nullptr;
    const MarlumeVoice* newestVoice = nullptr;
    std::uint64_t newest = 0;
    const auto shown = displayVoiceOrder.load();

    for (int i = 0; i < numVoices; ++i)
    {
        const auto* v = voices[(std::size_t)i];
        if (!v->isVoiceActive())
            continue;
        const auto order = voiceState.noteOrders[(std::size_t)i];
        if (order == shown && shown != 0)
            shownVoice = v;
        // The null test lets the first active voice in even if its order is 0.
        if (newestVoice == nullptr || order > newest)
        {
            newestVoice = v;
            newest = order;
        }
    }
    // Prefers the voice the filter display follows, so the displays describe the same note, and
    // falls back to the newest when that one has ended.
    const auto* voice = shownVoice != nullptr ? shownVoice : newestVoice;

    const auto pack = [] (const modulation::ModulationEnvelope* e)
    {
        if (e == nullptr)
            return std::uint64_t{0};
        auto s = e->getPlaybackSnapshot();
        // Sustain has no end to move towards, so it is shown as complete.
        if (s.stage == (int)modulation::EnvelopeStage::Sustain)
            s.progress = 1.0f;
        return packPair (std::clamp (SampleSanitiser::finiteOr (s.progress, 0.0f), 0.0f, 1.0f), (std::uint32_t)s.stage);
    };

    for (int k = 0; k < 4; ++k)
    {
        std::uint64_t word = 0;
        if ((envelopeDisplayMask & (1u << k)) != 0)
        {
            // Envelope 0 is read from the voice in every case. The others come from the lanes when
            // these run them, as the voice's own copy would not show what is heard.
            if (k > 0 && lanes.isActive() && lanes.isNeeded (k))
                word = pack (lanes.newestRunning (k));
            else if (voice != nullptr)
                word = pack (&voice->getEnvelopes().getEnvelope (k));
        }
        // Stored even when it is 0, so an envelope that is no longer shown loses its old marker.
        envelopePlayback[(std::size_t)k].store (word);
    }
}

modulation::EnvelopePlaybackSnapshot MarlumeSynthEngine::getEnvelopePlaybackSnapshot (int envelope) const noexcept
{
    // The default snapshot is returned for an index outside 0..3 and while the telemetry is not
    // shown, so old words do not appear as live.
    if (envelope < 0 || envelope > 3 || !telemetryShown.load (std::memory_order_relaxed))
        return {};
    const auto word = envelopePlayback[(std::size_t)envelope].load();
    // Undoes packPair: the upper half is the stage and the lower half the bits of the progress.
    return {(int)(std::uint32_t) (word >> 32), std::bit_cast<float> ((std::uint32_t)word)};
}

std::array<float, 2> MarlumeSynthEngine::getOscillatorWavePositionSnapshot() const noexcept
{
    const auto word = wavePositionDisplay.load();
    return {std::bit_cast<float> ((std::uint32_t)word), std::bit_cast<float> ((std::uint32_t) (word >> 32))};
}

void MarlumeSynthEngine::updateGlobalPitchTracking (int numSamples) noexcept
{
    if (!globalPitchTrackingRequired)
        return;

    // begin, any number of add calls and finish form one pass, and finish also runs when no voice
    // was active.
    pitchTracker.begin();
    if (voiceSimdBatchEnabled)
    {
        // The batch builder's scan of the activity row, as the render uses it.
        const auto batch = VoiceSimdBatchBuilder::build (voiceState, numVoices);
        batchStatistics.add (VoiceSimdBatchRuntimeStats::trackingBuilds, 1);
        batchStatistics.add (VoiceSimdBatchRuntimeStats::vectorChecks, batch.vectorChecks);
        batchStatistics.add (VoiceSimdBatchRuntimeStats::scalarChecks, batch.scalarChecks);
        batchStatistics.add (VoiceSimdBatchRuntimeStats::emptyWords, batch.emptyWords);

        for (std::uint64_t k = 0; k < batch.activeCount; ++k)
        {
            // The order list holds the slot numbers of the active voices, so the inactive slots
            // are not visited.
            const auto i = static_cast<std::size_t> (batch.order[(std::size_t)k]);
            pitchTracker.add ({voiceState.trackedPitches[i], voiceState.velocities[i], voiceState.trackedAmplitudes[i],
                               voiceState.trackedPowers[i], voiceState.noteOrders[i]});
        }
    }
    else
    {
        // Without batching the voices answer for themselves: a voice counts
        // while it holds a note and its amplifier envelope runs.
        for (const auto* voice : voices)
            if (const auto c = voice->getPitchTrackingContribution(); c.active)
                pitchTracker.add ({c.trackedPitch, c.velocity, c.trackedAmplitude, c.trackedPower, c.noteOrder});
    }
    pitchTracker.finish (numSamples);
}

MarlumeSynthEngine::VoiceLifecycleSnapshot MarlumeSynthEngine::getVoiceLifecycleSnapshot() const noexcept
{
    int active = 0;
    for (const auto* v : voices)
        active += v->isVoiceActive() ? 1 : 0;
    return {voiceCount, active, outputChannels};
}

MarlumeSynthEngine::ControlPlaneDiagnostics MarlumeSynthEngine::getControlPlaneDiagnosticsForDebug() const noexcept
{
    return {controlBlockCount.load(), sharedLfoRenderCount.load()};
}

std::array<double, 2> MarlumeSynthEngine::getVoiceOscillatorFrequenciesForDebug (int voice) const noexcept
{
    // An index outside the pool gives two zeros and touches no voice.
    if (voice < 0 || voice >= numVoices)
        return {0.0, 0.0};
    const auto* v = voices[(std::size_t)voice];
    return {v->getVco1FrequencyForDebug(), v->getVco2FrequencyForDebug()};
}

namespace
{
/** Each voice's counters of one kind, added up over the pool. */
template <std::size_t N, typename Voices, typename Read>
std::array<std::uint64_t, N> sumOverVoices (const Voices& voices, Read read) noexcept
{
    std::array<std::uint64_t, N> sums{};
    for (const auto* v : voices)
    {
        const auto counters = read (*v);
        // The voice's counter array must have at least N entries, so the number given by the
        // callers below has to follow the arrays the voices return.
        for (std::size_t k = 0; k < N; ++k)
            sums[k] += counters[k];
    }
    return sums;
}
} // namespace

void MarlumeSynthEngine::setVoiceSwitch (bool& stored, bool enabled, void (MarlumeVoice::*set) (bool) noexcept) noexcept
{
    // Kept in the engine too, so that rebuildVoicePool can give the same choice to new voices.
    stored = enabled;
    for (auto* v : voices)
        (v->*set) (enabled);
}

void MarlumeSynthEngine::setStaticPitchFastPathEnabledForDebug (bool enabled) noexcept
{
    setVoiceSwitch (staticPitchFastPath, enabled, &MarlumeVoice::setStaticPitchFastPathEnabledForDebug);
}

void MarlumeSynthEngine::setSingleCutoffDeferredLoopEnabledForDebug (bool enabled) noexcept
{
    setVoiceSwitch (singleCutoffDeferredLoop, enabled, &MarlumeVoice::setSingleCutoffDeferredLoopEnabledForDebug);
}

void MarlumeSynthEngine::setFilterOnlyDeferredApplyEnabledForDebug (bool enabled) noexcept
{
    setVoiceSwitch (filterOnlyDeferredApply, enabled, &MarlumeVoice::setFilterOnlyDeferredApplyEnabledForDebug);
}

void MarlumeSynthEngine::setAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept
{
    setVoiceSwitch (asymmetricStereoFilterBatch, enabled, &MarlumeVoice::setAsymmetricStereoFilterBatchEnabledForDebug);
}

void MarlumeSynthEngine::setFusedStereoModulationEnabledForDebug (bool enabled) noexcept
{
    setVoiceSwitch (fusedStereoModulation, enabled, &MarlumeVoice::setFusedStereoModulationEnabledForDebug);
}

std::array<std::uint64_t, 10> MarlumeSynthEngine::getStaticFastPathDiagnosticsForDebug() const noexcept
{
    return sumOverVoices<10> (voices, [] (const MarlumeVoice& v) { return v.getStaticFastPathDiagnosticsForDebug(); });
}

std::array<std::uint64_t, 12> MarlumeSynthEngine::getPitchCutoffMathCacheDiagnosticsForDebug() const noexcept
{
    return sumOverVoices<12> (voices, [] (const MarlumeVoice& v) { return v.getPitchCutoffMathCacheDiagnosticsForDebug(); });
}

MarlumeSynthEngine::VoiceStateSoASnapshot MarlumeSynthEngine::getVoiceStateSoASnapshotForDebug() const noexcept
{
    VoiceStateSoASnapshot snapshot;
    // Walks every slot of the state and not just those of the pool, so a slot no voice uses is
    // reported as well.
    for (std::size_t i = 0; i < VoiceStateSoA::maxVoices; ++i)
    {
        auto& slot = snapshot.slots[i];
        slot.note = voiceState.notes[i];
        slot.channel = voiceState.channels[i];
        slot.velocity = voiceState.velocities[i];
        slot.frequencyHz = voiceState.frequenciesHz[i];
        slot.outputGain = voiceState.outputGains[i];
        slot.trackedPitch = voiceState.trackedPitches[i];
        slot.trackedAmplitude = voiceState.trackedAmplitudes[i];
        slot.trackedPower = voiceState.trackedPowers[i];
        slot.noteOrder = voiceState.noteOrders[i];
        slot.noteStartCount = static_cast<std::uint32_t> (voiceState.noteStartCounts[i]);
        // Activity is kept as a float in the state arrays, where any value other than 0 means
        // active.
        slot.active = voiceState.activities[i] != 0.0f;
        slot.allocated = voiceState.allocated[i];
        snapshot.counts.activeSlots += slot.active ? 1 : 0;
        snapshot.counts.allocatedSlots += slot.allocated ? 1 : 0;
    }
    return snapshot;
}

MarlumeSynthEngine::VoiceStateSoADiagnostics MarlumeSynthEngine::getVoiceStateSoADiagnosticsForDebug() const noexcept
{
    // Builds the full snapshot just to read its two counts, so it costs as much as the snapshot
    // itself.
    return getVoiceStateSoASnapshotForDebug().counts;
}

MarlumeSynthEngine::VoiceSimdBatchDiagnostics MarlumeSynthEngine::getVoiceSimdBatchDiagnosticsForDebug() const noexcept
{
    VoiceSimdBatchDiagnostics diagnostics;
    // The array index is used as the counter's enum value, so the array's order and the enum's
    // order must match.
    for (std::size_t k = 0; k < diagnostics.counters.size(); ++k)
        diagnostics.counters[k] = batchStatistics.get (static_cast<VoiceSimdBatchRuntimeStats::Counter> (k));
    diagnostics.batchingEnabled = synthesiser.isVoiceSimdBatchEnabledForDebug();
    return diagnostics;
}

void MarlumeSynthEngine::setVoiceSimdBatchEnabledForDebug (bool enabled) noexcept
{
    // The engine's flag chooses how pitch tracking finds its voices and the synthesiser's how it
    // renders, so the two are switched together.
    voiceSimdBatchEnabled = enabled;
    synthesiser.setVoiceSimdBatchEnabledForDebug (enabled);
    // Counts from the old setting are dropped, so the statistics describe the new one alone.
    batchStatistics.clear();
}
} // namespace marlume::synth

/*
 * Renders one synthesiser voice: per sample it advances envelopes, LFOs and routes, then pitch,
 * key tracking and parameters, then the sources, the filters and the amplifier. Setters keep base
 * values and mark what must be applied again, which a later sample picks up. A render call plans
 * the block, lets a specialised loop take what it can, gives the remaining samples to the general
 * loop and closes with finishCall. Given a deferred block, the voice stops before filter 1 and
 * writes its buses and levels there; completeDeferredFilterRender must follow, to mix the result
 * and free a voice that has ended.
 */
#include "synth/MarlumeVoice.h"

#include "common/FilterCutoffLookupTable.h"
#include "synth/GlideContext.h"
#include "synth/MarlumeSound.h"
#include "synth/NoiseRuntimeCache.h"
#include "synth/VoicePitch.h"
#include "synth/VoiceSourceBuses.h"
#include "synth/VoiceStateSoA.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
namespace
{
// Turns a group number into its mask bit: group 3 gives 8. The number must lie between 0 and 31,
// because shifting a 32-bit value by more is undefined.
constexpr std::uint32_t bit (int group) noexcept
{
    return 1u << group;
}

int steps (double rate, double seconds) noexcept
{
    return dsp::LinearRamp::stepsFor (rate, seconds);
}

// Zero, negative, infinite and NaN rates all become 44100. NaN fails the comparison with 0, and
// positive infinity passes it but fails isfinite.
double safeRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

// Stands in for route values where pitch has to be worked out before any route has been evaluated,
// at note start and at a legato change. The function static is built once, on first use, and
// handed out by reference.
const VoiceModulationRouting::TargetArray& zeroTargets() noexcept
{
    static const VoiceModulationRouting::TargetArray zeros{};
    return zeros;
}
} // namespace

//==============================================================================
MarlumeVoice::MarlumeVoice (VoiceStateSoA& sharedState, std::size_t index,
                            const parameters::filterCutoffMapping::LookupTable* cutoffTable) noexcept
    : voiceState (sharedState)
    , voiceIndex (index)
    , output (sharedState, index)
    , display (sharedState, index)
    , performance (sharedState, index)
    , modulation (performance)
    , planner (modulation.getEnvelopes(), mixer, filterInputRouter, filter2InputRouter, vco1, vco2, noise, sub)
    , heldRuns (planner, output, modulation.getEnvelopes(), modulation.getLfos())
    , pitch (sharedState, index, {vco1, vco2, sub, noise, vco1Parameters, vco2Parameters, subParameters, noiseParameters})
    , applier (routing,
               {vco1, vco2, sub, noise, mixer, filter, filter2, vco1Parameters, vco2Parameters, subParameters, noiseParameters,
                mixerParameters, filterParameters, filter2Parameters, filterSection},
               display, cutoffTable)
    , positionRuns (vco1, vco2, vco1Parameters, vco2Parameters)
    , pitchRuns (vco1, vco2)
{
    if (ownsSlot())
        voiceState.allocated[voiceIndex] = true;

    noise.setParameters (noiseParameters);
    filter.setParameters (filterParameters, true);
    mixer.setParameters (mixerParameters);
    sub.setParameters (subParameters);
    routing.setSnapshot (nullptr, modulation.getLfoParameters());
}

MarlumeVoice::~MarlumeVoice() = default;

// Guards each direct access to the shared arrays in this class. A voice whose index is maxVoices
// or more can still run, but reports note -1, velocity 0 and note order 0, so the checks for
// voiceNote() >= 0 take it for a voice without a note.
bool MarlumeVoice::ownsSlot() const noexcept
{
    return voiceIndex < VoiceStateSoA::maxVoices;
}

int MarlumeVoice::voiceNote() const noexcept
{
    return ownsSlot() ? voiceState.notes[voiceIndex] : -1;
}

// A null sound is refused too, since dynamic_cast of a null pointer gives null.
bool MarlumeVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<MarlumeSound*> (sound) != nullptr;
}

//==============================================================================
void MarlumeVoice::prepareProcessing (double sampleRate)
{
    // The repaired rate is both stored and passed on, so no part of the voice is prepared with 0
    // or NaN.
    const auto rate = safeRate (sampleRate);
    sampleRateHz = rate;

    pitch.prepare (rate);

    // Changes of the phase modulation depth are spread over 3 ms, which is 144 samples at 48000
    // Hz, so that turning the amount does not make VCO 1's phase jump.
    pmAmountRamp.reset (steps (rate, 0.003));
    pmAmountRamp.setCurrentAndTargetValue (0.0f);

    vco1.prepare (rate);
    vco2.prepare (rate);
    sub.prepare (rate);
    // The views are refreshed after prepare here and after a new bank in setSubWavetableBank; a
    // further change to what the sub reads from needs the same call after it.
    sub.refreshReadViews();
    noise.prepare (rate);
    filter.prepare (rate);
    filter2.prepare (rate);

    filterInputRouter.prepare (rate);
    filter2InputRouter.prepare (rate);
    mixer.prepare (rate);
    modulation.prepare (rate);
    routing.prepare (rate);
    applier.prepare (rate);
}

//==============================================================================
// Setters

void MarlumeVoice::setEnvelopeParameters (const std::array<modulation::EnvelopeParameters, 4>& p) noexcept
{
    modulation.setEnvelopeParameters (p);
}

void MarlumeVoice::setLfoParameters (const std::array<modulation::LfoParameters, 4>& p) noexcept
{
    // The policy for sharing cutoffs depends on the LFO settings, so routing works it out from the
    // new ones first. The applier gets no parameters and picks up the result, which is why it has
    // to come last.
    modulation.setLfoParameters (p);
    routing.updateSharedCutoffPolicy (p);
    applier.refreshSharedCutoffPolicy();
}

void MarlumeVoice::setTempoBpm (double bpm) noexcept
{
    modulation.setTempoBpm (bpm);
}

void MarlumeVoice::setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept
{
    // Target values computed under the old routes are dropped before the new snapshot arrives, so
    // a target that loses its route does not keep its last value. The applier and the pitch are
    // then told to redo their work under the new routes.
    modulation.clearTargets();
    routing.setSnapshot (snapshot, modulation.getLfoParameters());
    applier.routesChanged();
    pitch.requestRefresh();
}

void MarlumeVoice::setMacroValues (const std::array<float, 8>& values) noexcept
{
    modulation.setMacroValues (values);
}

void MarlumeVoice::setGlobalPerformanceControls (float modWheel, float aftertouch) noexcept
{
    performance.setGlobalControls (modWheel, aftertouch);
}

void MarlumeVoice::setGlobalModWheel (float value) noexcept
{
    performance.setModWheel (value);
}

void MarlumeVoice::setXYPadValues (float x, float y) noexcept
{
    performance.setXYPad (x, y);
}

void MarlumeVoice::setAudioFollowerValue (float value) noexcept
{
    // The setter stands first in the condition, so the value is stored even when no route reads
    // the follower. The refresh and the full re-application follow only when the setter answers
    // true and some route uses the value.
    if (performance.setAudioFollower (value) && routing.getSnapshot().usesAudioFollower)
    {
        pitch.requestRefresh();
        applier.markAllGroupsDirty();
    }
}

void MarlumeVoice::setGlobalPitchWheelValue (int value) noexcept
{
    pitch.setGlobalPitchWheel (value, voiceNote() >= 0);
}

void MarlumeVoice::setMpeEnabled (bool enabled) noexcept
{
    // Leaving MPE clears the per-note expression, which would otherwise stay at its last values.
    // The frequency is updated last, and in both directions, so that it is computed under the new
    // mode.
    pitch.setMpeEnabled (enabled);
    if (!enabled)
        performance.clearMpeExpression();
    updateOscillatorFrequency();
}

void MarlumeVoice::setPitchBendRangeSemitones (int up, int down) noexcept
{
    pitch.setBendRange (up, down);
    updateOscillatorFrequency();
}

void MarlumeVoice::setVco1Parameters (VcoParameters p) noexcept
{
    // A user wavetable takes precedence over the other sources, so both selectors are zeroed
    // before the parameters are kept. The kept copy no longer knows the selection: once the table
    // is gone, a layer sample comes back with the next call of this setter.
    if (userWavetableSet[0])
        p.discreteSource = p.sampleSource = 0;
    vco1Parameters = p;
    vco1.setParameters (p);
    pitch.requestRefresh();
}

void MarlumeVoice::setVco2Parameters (VcoParameters p) noexcept
{
    if (userWavetableSet[1])
        p.discreteSource = p.sampleSource = 0;
    vco2Parameters = p;
    vco2.setParameters (p);
    pitch.requestRefresh();
}

void MarlumeVoice::setOscillatorPmAmount (float amount) noexcept
{
    // std::clamp lets NaN through, so non-finite amounts become 0 first; infinity gives 0 as well,
    // not 1. The amount is only stored here: a render call makes it the ramp's target, while
    // startNote jumps straight to it.
    oscillatorPmAmount = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
}

void MarlumeVoice::setSubParameters (const SubParameters& p) noexcept
{
    subParameters = p;
    sub.setParameters (p);
    pitch.requestRefresh();
}

void MarlumeVoice::setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept
{
    vco1.setUserWavetable (tables[0]);
    vco2.setUserWavetable (tables[1]);
    // The flags mirror the pointers just handed to the VCOs; the voice keeps no table pointer
    // itself. The VCO setters and playsLayerSample decide by these flags, so they must change
    // together with the tables.
    userWavetableSet = {tables[0] != nullptr, tables[1] != nullptr};
    applier.markAllGroupsDirty();
    pitch.requestRefresh();
}

void MarlumeVoice::finishUserWavetableTransitions() noexcept
{
    vco1.finishUserWavetableTransition();
    vco2.finishUserWavetableTransition();
}

void MarlumeVoice::setNoiseParameters (const NoiseParameters& p) noexcept
{
    // Compared before the copy is overwritten, as afterwards both sides would be equal. Of the
    // noise settings only key tracking leads to a pitch refresh; a change of tone or level leaves
    // the pitch alone.
    const bool keyTrackingChanged = p.pitchKeyTracking != noiseParameters.pitchKeyTracking;
    noiseParameters = p;
    applier.noiseToneChanged();
    noise.setParameters (p);
    if (keyTrackingChanged)
        pitch.requestRefresh();
}

void MarlumeVoice::setNoiseRuntimeCache (const NoiseRuntimeCache* cache) noexcept
{
    noise.setRuntimeCache (cache);
    // The engine's cache carries the pan table (ready from its prepare on):
    // the noise pan reads it instead of computing cos and sin.
    noise.setUseRuntimePanTable (cache != nullptr);
    applier.setNoiseRuntimeCache (cache);
}

void MarlumeVoice::setFilterParameters (const FilterParameters& p) noexcept
{
    // Filter 1 itself is not touched here. The applier was given the filter and this parameter
    // copy at construction, and it applies the new knob values together with the routes during the
    // render.
    filterParameters = p;
    applier.filter1KnobsChanged();
}

void MarlumeVoice::setFilterInputRoutingParameters (const FilterInputRoutingParameters& r) noexcept
{
    filterInputRouting = r;
    // The flag is false for a change to a running voice; note start, note end and the switching on
    // of filter 2 pass true.
    filterInputRouter.setParameters (r, false);
}

void MarlumeVoice::setFilter2Parameters (const FilterParameters& p) noexcept
{
    filter2Parameters = p;
    filter2.setParameters (p, false);
    // The next sample applies them through the routes, as it does filter 1's.
    applier.markGroupDirty (VoiceModulationRouting::filterGroup);
}

void MarlumeVoice::setFilter2InputRoutingParameters (const FilterInputRoutingParameters& r) noexcept
{
    filter2InputRouting = r;
    filter2InputRouter.setParameters (r, false);
}

void MarlumeVoice::setFilterSectionParameters (const SynthFilterSectionParameters& s) noexcept
{
    // Taken before the stored section is replaced, so that only the step from off to on counts. A
    // changed mix or a repeated "on" leaves a running filter 2 with its state.
    const bool switchedOn = s.filter2Enabled && !filterSection.filter2Enabled;
    filterSection = s;
    if (switchedOn)
        reapplyFilter2 (true);
    // The mixes (and filter 2, switched on) take effect from the next sample.
    applier.markGroupDirty (VoiceModulationRouting::filterGroup);
}

void MarlumeVoice::reapplyFilter2 (bool force) noexcept
{
    // While filter 2 is off, startNote and the render's key tracking step pass it by, so its
    // tracking frequency may belong to an earlier note. Parameters, tracking and input gains are
    // therefore brought up to date, and the filter is reset, before it takes its first sample.
    filter2.setParameters (filter2Parameters, force);
    filter2.setKeyTrackingFrequencyHz (VoicePitch::sanitiseKeyTracking (pitch.mpeScaledGlideFrequencyHz()));
    filter2.reset();
    filter2InputRouter.setParameters (filter2InputRouting, true);
}

void MarlumeVoice::setOscillatorMixerParameters (const OscillatorMixerParameters& p) noexcept
{
    mixerParameters = p;
    mixer.setParameters (p);
}

void MarlumeVoice::setSharedFilterCutoffMappingCache (SharedFilterCutoffMappingCache* cache) noexcept
{
    applier.setSharedFilterCutoffMappingCache (cache);
}

void MarlumeVoice::setSharedPanGainCache (SharedPanGainCache* cache) noexcept
{
    positionRuns.setSharedPanGains (cache);
}

void MarlumeVoice::releaseCoefficientRows() noexcept
{
    vco1.releaseCoefficientRows();
    vco2.releaseCoefficientRows();
}

void MarlumeVoice::setWavetableCoefficientCache (wavetable::WavetableCoefficientCache* cache) noexcept
{
    vco1.setCoefficientCache (cache);
    vco2.setCoefficientCache (cache);
}

void MarlumeVoice::setWavetableBank (const wavetable::WavetableBank* bank) noexcept
{
    vco1.setWavetableBank (bank);
    vco2.setWavetableBank (bank);
}

void MarlumeVoice::setSampleBank (const EmbeddedSampleBank* bank) noexcept
{
    vco1.setSampleBank (bank);
    vco2.setSampleBank (bank);
}

void MarlumeVoice::setSubWavetableBank (const WavetableBank* bank) noexcept
{
    sub.setBank (bank);
    sub.refreshReadViews();
}

int MarlumeVoice::getCurrentMidiNoteForDebug() const noexcept
{
    return voiceNote();
}

float MarlumeVoice::getCurrentVelocityForDebug() const noexcept
{
    return ownsSlot() ? voiceState.velocities[voiceIndex] : 0.0f;
}

std::uint64_t MarlumeVoice::getFilterDisplayNoteOrder() const noexcept
{
    return ownsSlot() ? voiceState.noteOrders[voiceIndex] : 0;
}

std::array<std::uint64_t, 12> MarlumeVoice::getPitchCutoffMathCacheDiagnosticsForDebug() const noexcept
{
    // The order is fixed: the pitch counters from slot 0, then hits, misses and bypasses of filter
    // 1's effective cutoff in slots 6 to 8 and of its cutoff offset in 9 to 11. The pitch array
    // must hold at most six entries, since later slots are overwritten and std::copy checks no
    // bounds.
    std::array<std::uint64_t, 12> counters{};
    const auto pitchCounters = pitch.getMathCacheDiagnosticsForDebug();
    std::copy (pitchCounters.begin(), pitchCounters.end(), counters.begin());
    const auto memo = filter.getMemoStatistics();
    counters[6] = memo.effectiveCutoffHits;
    counters[7] = memo.effectiveCutoffMisses;
    counters[8] = memo.effectiveCutoffBypasses;
    counters[9] = memo.cutoffOffsetHits;
    counters[10] = memo.cutoffOffsetMisses;
    counters[11] = memo.cutoffOffsetBypasses;
    return counters;
}

//==============================================================================
// Pitch

void MarlumeVoice::updateOscillatorFrequency() noexcept
{
    pitch.updateOscillatorFrequency (routing, voiceNote() >= 0 && sampleRateHz > 0.0);
}

MarlumeVoice::PitchTrackingContribution MarlumeVoice::getPitchTrackingContribution() const noexcept
{
    if (!ownsSlot())
        return {};

    const auto i = voiceIndex;
    // The last value stays true while the slot has a note and the amplifier envelope runs, so a
    // released note still counts during its tail.
    return {voiceState.trackedPitches[i], voiceState.velocities[i], voiceState.trackedAmplitudes[i],
            voiceState.trackedPowers[i], voiceState.noteOrders[i],
            voiceState.notes[i] >= 0 && !modulation.amplifierIdle()};
}

//==============================================================================
// Performance sources

void MarlumeVoice::updateNotePerformanceSources() noexcept
{
    if (performance.readNote())
        noteSourcesChanged();
}

void MarlumeVoice::refreshMappedPerformanceSources() noexcept
{
    if (performance.readMaps())
        noteSourcesChanged();
}

void MarlumeVoice::noteSourcesChanged() noexcept
{
    // New note values matter only to routes that read them. Without such a route the refresh and
    // the re-application of all groups would cost time and change nothing.
    if (routing.getSnapshot().usesNoteSources)
    {
        pitch.requestRefresh();
        applier.markAllGroupsDirty();
    }
}

//==============================================================================
// Lifecycle

void MarlumeVoice::setFilterKeyTracking (VoiceFilter& f, double frequencyHz) noexcept
{
    // Sanitised before it is compared, because the filter holds a sanitised value. A raw frequency
    // outside the accepted range would differ from it on every call and set the filter again each
    // time.
    const auto tracking = VoicePitch::sanitiseKeyTracking (frequencyHz);
    if (f.getKeyTrackingFrequencyHz() != tracking)
        f.setKeyTrackingFrequencyHz (tracking);
}

void MarlumeVoice::startNote (int note, float velocity, juce::SynthesiserSound*, int wheel)
{
    const auto rate = safeRate (sampleRateHz);
    // JUCE does not pass the channel to startNote, so it is found by asking for channels 1 to 16
    // in turn. The first match ends the loop; 0 remains if none matches.
    int channel = 0;
    for (int c = 1; c <= 16 && channel == 0; ++c)
        if (isPlayingChannel (c))
            channel = c;

    if (ownsSlot())
    {
        // The synthesiser finds its sounding voices by the activities in the shared state, so the
        // voice has to show as active before its first block is rendered.
        voiceState.countNoteStart (voiceIndex);
        voiceState.activities[voiceIndex] = 1.0f;
        voiceState.notes[voiceIndex] = note;
        voiceState.channels[voiceIndex] = channel;
    }

    display.takeNextNoteOrder();

    // Until one sample has gone through the general loop, the static and single-cutoff loops, the
    // held wave positions and the position runs all refuse this voice, because every group is
    // still waiting to be applied.
    firstSamplePending = true;
    voiceStealFadeActive = false;
    applier.markAllGroupsDirty();
    output.startNoteFade (rate);

    const auto v = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;
    if (ownsSlot())
    {
        voiceState.velocities[voiceIndex] = v;
        // Tracking starts afresh at the new note with no amplitude or power, so nothing of an
        // earlier note in this slot shows through.
        voiceState.trackedPitches[voiceIndex] = static_cast<float> (note);
        voiceState.trackedAmplitudes[voiceIndex] = 0.0f;
        voiceState.trackedPowers[voiceIndex] = 0.0f;
        const auto coefficientRate = rate > 1.0 ? rate : 1.0;
        // One-pole smoothing as exp(-1 / (time × rate)), with 8 ms for attack and 80 ms for
        // release. At 48000 Hz the attack gives exp(-1/384), about 0.9974, and the release
        // exp(-1/3840), about 0.99974.
        voiceState.powerAttackCoefficients[voiceIndex] = static_cast<float> (std::exp (-1.0 / (0.008 * coefficientRate)));
        voiceState.powerReleaseCoefficients[voiceIndex] = static_cast<float> (std::exp (-1.0 / (0.08 * coefficientRate)));
    }

    // Two frequencies are in play from here on. noteHz belongs to the key and goes to the shared
    // state and the glide record; startHz is where the pitch begins, which a glide can place
    // elsewhere, and the oscillators and filters start from it.
    const auto noteHz = VoicePitch::noteFrequency (note);
    const auto startHz = pitch.startNote (noteHz, wheel, channel, rate);
    if (ownsSlot())
        voiceState.frequenciesHz[voiceIndex] = noteHz;
    // Expression left from an earlier note is cleared before this note's sources are read. By now
    // the slot holds the new note and velocity, so the read must not move above those writes.
    performance.clearMpeExpression();
    updateNotePerformanceSources();

    vco1.reset();
    vco2.reset();

    filterInputRouter.setParameters (filterInputRouting, true);
    filter2InputRouter.setParameters (filter2InputRouting, true);
    mixer.prepare (rate);

    routing.resetSmoothers();

    vco1.setParameters (vco1Parameters);
    vco2.setParameters (vco2Parameters);
    // Jumps instead of ramping, because a new note has no earlier depth to move from. The depth is
    // 0 while either VCO plays a layer sample, the same choice each render call makes for the
    // ramp's target.
    pmAmountRamp.setCurrentAndTargetValue (playsLayerSample (0) || playsLayerSample (1) ? 0.0f : oscillatorPmAmount);

    sub.setParameters (subParameters);
    noise.setParameters (noiseParameters);
    applier.startNote (rate);

    setFilterKeyTracking (filter, pitch.filterKeyTrackingFrequencyHz (startHz));
    filter.reset();
    // Skipped while filter 2 is off, which saves the work at each note start;
    // setFilterSectionParameters makes up for it through reapplyFilter2 when the filter is
    // switched on during the note.
    if (filterSection.filter2Enabled)
    {
        filter2.setParameters (filter2Parameters, true);
        setFilterKeyTracking (filter2, pitch.filterKeyTrackingFrequencyHz (startHz));
        filter2.reset();
    }

    mixer.setParameters (mixerParameters);
    applyVcoSkipping();

    // A fresh seed per note keeps successive notes and the voices of a chord from repeating one
    // noise sequence. nextInt may be negative; the cast wraps modulo 2^32, so -1 becomes
    // 4294967295.
    noise.startNote (static_cast<std::uint32_t> (random.nextInt()));
    if (ownsSlot())
        voiceState.outputGains[voiceIndex] = VoiceSignalPath::voiceGain;

    modulation.startNote (v);

    const auto bend = pitch.currentBendSemitones (zeroTargets());
    // Both VCOs are handed the voice's one random generator, after the noise seed was drawn from
    // it. Reordering these starts could change which random values each of them gets.
    vco1.startNote (startHz, bend, random);
    vco2.startNote (startHz, bend, random);
    sub.startNote (startHz);

    pitch.updateOscillatorPitch (routing, startHz, zeroTargets(), false, 0);
    // Recorded after pitch.startNote has chosen startHz. The other way round, this note could be
    // taken as the origin of its own glide.
    pitch.recordNoteForGlide (noteHz);
}

bool MarlumeVoice::playsLayerSample (int vco) const noexcept
{
    const auto& p = vco == 0 ? vco1Parameters : vco2Parameters;
    // The table flag is needed as well, because setUserWavetables does not rewrite the stored
    // parameters: a sampleSource chosen before the table arrived is still in them.
    return p.sampleSource != 0 && !userWavetableSet[(std::size_t)vco];
}

void MarlumeVoice::applyVcoSkipping() noexcept
{
    // A VCO counts as skipped only at a level of exactly 0 with no route on the mixer group, since
    // a route could raise the level during the note. One that returns from being skipped has its
    // output read frequency synchronised before it is heard.
    const bool mixerModulated = (routing.modulatedGroupMask & bit (VoiceModulationRouting::mixerGroup)) != 0;
    const bool skip1 = !mixerModulated && mixerParameters.vco1Level == 0.0f;
    const bool skip2 = !mixerModulated && mixerParameters.vco2Level == 0.0f;

    if (vcoSkipped[0] && !skip1)
        vco1.synchroniseOutputReadFrequency();
    if (vcoSkipped[1] && !skip2)
        vco2.synchroniseOutputReadFrequency();
    vcoSkipped = {skip1, skip2};
}

void MarlumeVoice::stopNote (float, bool allowTailOff)
{
    // With a tail allowed and a release under way, the note goes on sounding and the render ends
    // the voice when the amplifier goes idle. A false answer from releaseNote, or no tail allowed,
    // ends it here; clearCurrentNote comes last because it makes the voice free for JUCE to use
    // again.
    if (allowTailOff && modulation.releaseNote())
        return;

    clearOscillatorState();
    clearCurrentNote();
}

void MarlumeVoice::legatoToNote (int note, float velocity, int wheel) noexcept
{
    // The voice sounds on: oscillators, filters and envelopes are not restarted, and only note,
    // velocity, pitch and key tracking move. The channel is read back from the slot because a
    // legato change stays on the channel the voice started on.
    const auto rate = safeRate (sampleRateHz);
    int channel = ownsSlot() ? voiceState.channels[voiceIndex] : 0;

    if (ownsSlot())
        voiceState.notes[voiceIndex] = note;
    display.takeNextNoteOrder();
    if (ownsSlot())
        voiceState.velocities[voiceIndex] = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;

    const auto noteHz = VoicePitch::noteFrequency (note);
    const auto keyTrackingHz = pitch.legatoToNote (noteHz, wheel, channel, rate);
    if (ownsSlot())
        voiceState.frequenciesHz[voiceIndex] = noteHz;
    performance.clearMpeExpression();
    updateNotePerformanceSources();
    // The key that started the voice may already be up, yet the voice now belongs to a held key.
    // JUCE's pedal handling stops voices whose key is not down, so without this a pedal release
    // could end the new note.
    setKeyDown (true);

    setFilterKeyTracking (filter, keyTrackingHz);

    pitch.updateOscillatorPitch (routing, pitch.glideFrequencyHz(), zeroTargets(), false, 0);
    pitch.recordNoteForGlide (noteHz);
}

void MarlumeVoice::beginVoiceStealFade() noexcept
{
    if (voiceStealFadeActive)
        return;

    // The key and both pedals count as up from here, so nothing regards the fading voice as still
    // held. The flag checked above lets a repeated steal pass without starting the fade over.
    setKeyDown (false);
    setSustainPedalDown (false);
    setSostenutoPedalDown (false);
    voiceStealFadeActive = true;
    modulation.beginStealFade();
}

void MarlumeVoice::clearOscillatorState() noexcept
{
    // Puts the voice's parts into their idle state but leaves JUCE's own note alone, so callers
    // follow it with clearCurrentNote. It serves hard stops, finished tails and full resets alike,
    // and may run in the middle of an engine block.
    if (ownsSlot())
    {
        voiceState.setIdle (voiceIndex);
    }

    if (performance.clearNote())
        noteSourcesChanged();

    vco1.reset();
    vco2.reset();
    sub.startNote (0.0);
    sub.setFrequency (0.0);

    voiceStealFadeActive = false;
    output.finishNoteFade();

    modulation.clearNote();

    routing.resetSmoothers();

    noise.reset();
    filterInputRouter.setParameters (filterInputRouting, true);
    filter2InputRouter.setParameters (filter2InputRouting, true);
    filter2.reset();
    mixer.prepare (safeRate (sampleRateHz));

    pitch.clearNote();
}

void MarlumeVoice::resetLifecycleState() noexcept
{
    // The end of a note leaves the wheels and the last controller as they are; only this full
    // reset clears them. Controller number -1 lies outside MIDI's 0 to 127 and so means that none
    // has been received.
    pitch.resetWheels();
    lastControllerNumber = -1;
    lastControllerValue = 0;
    clearOscillatorState();
    clearCurrentNote();
}

void MarlumeVoice::pitchWheelMoved (int value)
{
    pitch.pitchWheelMoved (value, voiceNote() >= 0);
}

void MarlumeVoice::controllerMoved (int number, int value)
{
    lastControllerNumber = number;
    lastControllerValue = value;
    performance.controllerMoved (number, value, pitch.isMpeEnabled());
}

void MarlumeVoice::aftertouchChanged (int value)
{
    performance.aftertouchChanged (value, pitch.isMpeEnabled());
}

void MarlumeVoice::channelPressureChanged (int value)
{
    // Channel pressure takes the same road as key aftertouch, so the performance sources do not
    // tell the two apart.
    aftertouchChanged (value);
}

//==============================================================================
// Render

void MarlumeVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    renderNextBlockInternal (outputBuffer, startSample, numSamples, nullptr);
}

//==============================================================================
// Deferred filter 1

bool MarlumeVoice::deferralBaseConditions() const noexcept
{
    // Filter 2, when on, runs in its own batch after filter 1's: nothing
    // moves its setters inside a call unless a route reaches it. The mixes
    // move only with that route or a dirty group (applied on a call's first
    // sample), so the batch takes filter 1's mix as it stands after the call.
    return !routing.filter2TargetsModulated && !modulation.amplifierIdle() && !applier.isCutoffGliding() && !pitch.isGliding() && !pitch.isMpeWheelMoving() && filter.isSettledOnRequestedType();
}

bool MarlumeVoice::canUseDeferredStaticFilterRender() const noexcept
{
    // Filter 1's setters run while the block is filled, so the batch would
    // see only the last sample's values: no route may reach filter 1 at all.
    return deferralBaseConditions() && !routing.filterDynamicTargetsModulated && routing.filterTargetBits == 0;
}

bool MarlumeVoice::canUseDeferredDynamicFilterRender() const noexcept
{
    // The static and the dynamic form of deferral never both apply: the static one needs
    // filterTargetBits to be 0, this one needs a route on filter 1. Routes to the pitch or to
    // envelope and LFO parameters rule this form out.
    const auto& snapshot = routing.getSnapshot();
    // Routes to the VCOs move only the sources the render writes into the
    // block. Beside a vowel route alone they defer too; beside a cutoff the
    // voice's own road (its shared cutoff entries) costs less than the batch.
    const bool vowelAndVcos = deferredOscillatorRoutesEnabled && routing.filterTargetBits == 0x20 && routing.oscillatorsAndFilter1Only();
    const bool onlyBeforeFilter1 = routing.filterOnlyModulation || vowelAndVcos;
    return deferralBaseConditions() && onlyBeforeFilter1 && routing.filterTargetBits != 0 && snapshot.filterNeedsEnvelopeOrLfo && !snapshot.modulatesEnvelopeParameters && !snapshot.modulatesLfoParameters && !routing.pitchTargetsModulated;
}

void MarlumeVoice::completeDeferredFilterRender (juce::AudioBuffer<float>& buffer, int startSample, DeferredFilterRenderBlock& block) noexcept
{
    output.mixDeferredBlock (buffer, startSample, block, pitch.isGlobalTrackingRequired() && ownsSlot());

    // The deferred loops only set endVoice and keep the note, because the batch still has to
    // filter the block's last samples. Clearing the voice earlier would reset filter 2 before it
    // has run over them.
    if (block.endVoice)
    {
        clearOscillatorState();
        clearCurrentNote();
    }
}

bool MarlumeVoice::canRenderStaticDeferredLoop (const DeferredFilterRenderBlock* deferred) const noexcept
{
    if (deferred == nullptr || deferred->dynamicFilter || !pitch.isStaticFastPathEnabled() || !routing.staticVoiceRoutes)
        return false;

    const auto& snapshot = routing.getSnapshot();
    // These conditions stand for steps the static loop leaves out: a first sample or dirty group
    // needs applying, a modulated group needs its routes, a pending refresh needs a pitch update.
    // A step newly added to the general loop needs its condition here too, or the two loops would
    // give different sound.
    if (firstSamplePending || applier.getDirtyGroups() != 0 || routing.modulatedGroupMask != 0 || pitch.isRefreshPending() || routing.pitchTargetsModulated || routing.filterDynamicTargetsModulated || snapshot.lfoVoiceMask != 0 || snapshot.modulatesEnvelopeParameters || snapshot.modulatesLfoParameters)
        return false;
    if (!pitch.holdsStill() || applier.isCutoffGliding())
        return false;

    // The key-tracking frequency the general loop would hand filter 1 is the one it already has.
    return pitch.keyTrackingSettled();
}

void MarlumeVoice::prepareHeldSources (bool pmActive) noexcept
{
    // What renderSources computes when the plan fixes the mixer frame and
    // the input gains: only the sources' samples move. A sounding VCO's
    // sample comes ahead (from the plan or its position runs) or is read in
    // place; a VCO at level 0 is stepped in place unless the plan advances it
    // after the loops; noise and sub are read in place unless the plan holds
    // them silent.
    const auto& plan = planner.plan();
    // Cleared first, so that an early return leaves nextSources on renderSources. This may run
    // twice in one call, once for the static loop and again for the general loop, by which time a
    // phase modulation ramp may have finished.
    heldSourcesReady = false;
    if (!heldSourceRouteEnabled || pmActive || !plan.mixerFrameFixed || !plan.filter1GainsFixed
        || (filterSection.filter2Enabled && !plan.filter2GainsFixed))
        return;
    heldNoiseOrSubSounds = !plan.noiseSilent || !plan.subSilent;

    const float gains[2] = {plan.mixerFrame.vco1Gain, plan.mixerFrame.vco2Gain};
    heldSourceVcos = heldSteppedVcos = 0;
    for (unsigned k = 0; k < 2; ++k)
    {
        // Bit 0 stands for VCO 1 and bit 1 for VCO 2. Gains of 0.5 and 0 with vcoBlockAdvance[1]
        // false give heldSourceVcos 1 and heldSteppedVcos 2. With it true, neither mask holds VCO
        // 2, and finishCall has the planner advance it for the whole call.
        if (gains[k] != 0.0f)
            heldSourceVcos |= 1u << k;
        else if (!plan.vcoBlockAdvance[k])
            heldSteppedVcos |= 1u << k;
    }

    VoiceSignalPath::Inputs in;
    in.noise = {0.0f, 0.0f};
    in.sub = 0.0f;
    in.filter1Gains = plan.filter1Gains;
    // The same test stands in heldSourceInputs and renderSources. The three must agree, or the
    // voice would route its sources differently depending on which loop rendered the sample.
    in.filter2Inputs = filterSection.filter2Enabled || filterSection.filter1Mix < 1.0f || routing.filter2TargetsModulated;
    if (filterSection.filter2Enabled)
        in.filter2Gains = plan.filter2Gains;
    in.driveGain = plan.mixerFrame.driveGain;
    in.outputGain = plan.mixerFrame.outputGain;
    in.parallel = !filterSection.serial;
    // The VCO levels are folded in once here, so nextHeldSources hands over raw VCO samples. The
    // sub is scaled by subScale before it is handed over, so it must not be scaled again.
    heldSources.prepare (in, VoiceSignalPath::vcoScale * gains[0], VoiceSignalPath::vcoScale * gains[1]);
    heldSourcesReady = true;
}

[[gnu::always_inline]] inline VoiceSignalPath::Buses MarlumeVoice::nextSources (bool pmActive, const std::array<const VcoStereoSample*, 2>& ahead,
                                                                                  int remaining) noexcept
{
    if (!heldSourcesReady)
        return renderSources (pmActive, ahead[0], ahead[1], remaining);

    const auto x = nextHeldSources (ahead, remaining);
    // With noise and sub both silent the shorter route is enough, as they would add nothing but
    // zeros.
    return heldNoiseOrSubSounds ? heldSources.route (x.vco1, x.vco2, x.noise, x.sub) : heldSources.route (x.vco1, x.vco2);
}

[[gnu::always_inline]] inline VoiceHeldBusQueue::Sources MarlumeVoice::nextHeldSources (const std::array<const VcoStereoSample*, 2>& ahead,
                                                                                         int remaining) noexcept
{
    // The VCOs in renderSources' order: VCO 1's read or step before VCO 2's.
    // A silent VCO with a sample ahead was stepped ahead.
    VoiceHeldBusQueue::Sources x;
    if ((heldSourceVcos & 1u) != 0)
        x.vco1 = ahead[0] != nullptr ? *ahead[0] : vco1.getNextStereoSampleInternal<false> (nullptr);
    else if ((heldSteppedVcos & 1u) != 0 && ahead[0] == nullptr)
        vco1.advanceWithoutOutput();
    if ((heldSourceVcos & 2u) != 0)
        x.vco2 = ahead[1] != nullptr ? *ahead[1] : vco2.getNextStereoSampleInternal<false> (nullptr);
    else if ((heldSteppedVcos & 2u) != 0 && ahead[1] == nullptr)
        vco2.advanceWithoutOutput();

    auto& plan = planner.plan();
    ++heldSourceSamples;
    if (!heldNoiseOrSubSounds)
    {
        ++plan.silentSamplesOwed;
        return x;
    }

    const auto n = plan.noiseSilent ? OscillatorStereoSample{} : planner.takeNoiseSample (remaining);
    // One count serves noise and sub together: it rises by 1 per sample when either is silent, not
    // by 2 when both are. The one that sounds has moved on by being read; catchUpSilentSources
    // deals with the silent one later.
    if (plan.noiseSilent || plan.subSilent)
        ++plan.silentSamplesOwed;
    x.noise = {n.left, n.right};
    x.sub = plan.subSilent ? 0.0f : VoiceSignalPath::subScale * sub.getNextSample();
    return x;
}

[[gnu::always_inline]] inline void MarlumeVoice::writeDeferredSources (DeferredFilterRenderBlock& block, int index, bool pmActive,
                                                                      const std::array<const VcoStereoSample*, 2>& ahead, int remaining,
                                                                      float amplifier) noexcept
{
    // The held route's buses wait in the queue (flushHeldBuses lands them);
    // the level goes in now.
    if (heldSourcesReady)
    {
        heldBuses.push (index, nextHeldSources (ahead, remaining), heldSources, block);
        output.writeDeferredLevel (block, index, amplifier);
        return;
    }
    output.writeDeferredSample (block, index, nextSources (pmActive, ahead, remaining), amplifier);
}

void MarlumeVoice::flushHeldBuses (DeferredFilterRenderBlock& block) noexcept
{
    // Has to run before the block is handed on, also when the voice ends early, or the queued
    // samples would be missing from it. The specialised loops flush before they return, so the
    // queue is empty when prepareHeldSources sets up heldSources again for the general loop.
    heldBuses.flush (heldSources, block);
}

int MarlumeVoice::renderStaticDeferredSamples (int startSample, int end, DeferredFilterRenderBlock& block) noexcept
{
    // Under canRenderStaticDeferredLoop the general loop evaluates no route,
    // applies no parameter, updates no pitch and moves no filter setter: what
    // is left is the envelopes, the per-voice LFOs and the sources.
    const auto envelopeMask = static_cast<std::uint8_t> (routing.getSnapshot().envelopeVoiceMask | 1u);
    pmAmountRamp.setTargetValue (playsLayerSample (0) || playsLayerSample (1) ? 0.0f : oscillatorPmAmount);
    const bool pmActive = pmAmountRamp.getCurrentValue() > 0.0f || pmAmountRamp.getTargetValue() > 0.0f;

    // The roads are tried from the least work to the most: sources and envelopes both at rest,
    // then sources at rest under moving envelopes, then the sample loop below. Each returns the
    // index of the next sample to render, so the caller does not need to know which one ran.
    if (planner.sourcesHeldForCall (pmActive, filterSection.filter2Enabled))
        return renderHeldStaticSamples (startSample, end, block);
    if (planner.sourcesHeldWhileEnvelopesMove (pmActive, filterSection.filter2Enabled))
        return renderMovingStaticSamples (startSample, end, block, envelopeMask);

    // Nothing reads the per-voice LFOs here: they owe the loop's samples.
    if (startSample < end)
        modulation.catchUpLfoFrame();
    prepareHeldSources (pmActive);

    int s = startSample;
    for (; s < end; ++s)
    {
        const auto amplifier = modulation.advanceStatic (planner, envelopeMask);

        // The argument counts the samples this loop still takes, the current one included: with
        // end 64 and s 60 it is 4. It is measured to this loop's end, which may lie one sample
        // before the call's end.
        const auto ahead = planner.takeAheadSamples (end - s);
        writeDeferredSources (block, s - startSample, pmActive, ahead, end - s, amplifier);
        ++staticDeferredLoopSamples;

        // The sample on which the amplifier goes idle has already been written and stays in the
        // block. Returning end instead of s + 1 says that nothing is left, and endVoice keeps the
        // general loop from adding samples.
        if (modulation.amplifierIdle())
        {
            block.endVoice = true;
            flushHeldBuses (block);
            return end;
        }
    }
    flushHeldBuses (block);
    return s;
}

bool MarlumeVoice::canRenderSingleCutoffDeferredLoop (const DeferredFilterRenderBlock* deferred) const noexcept
{
    if (deferred == nullptr || !deferred->dynamicFilter || !singleCutoffDeferredLoopEnabled || !pitch.isStaticFastPathEnabled())
        return false;

    // One plain route from an envelope or an LFO moves filter 1's cutoff, and nothing else moves.
    const auto& snapshot = routing.getSnapshot();
    const auto& single = routing.singleFilterCutoffRoute;
    const auto& voicePlan = modulation::ModulationMatrix::getEvaluationPlan (snapshot, modulation::EvaluationScope::Voice);
    // The masks are compared for equality, not tested for a bit: filterTargetBits must be the
    // cutoff alone and the modulated groups the filter group alone. One more route of another kind
    // sends the voice to the general loop. The slot check keeps the later read of targets()[slot]
    // within the array.
    if (!routing.filterOnlyModulation || !single.active || !single.envelopeOrLfoSource || routing.filterTargetBits != 1u
        || routing.modulatedGroupMask != (1u << VoiceModulationRouting::filterGroup) || snapshot.hasStereoFilterModulation
        || !voicePlan.expressions.empty() || snapshot.modulatesEnvelopeParameters || snapshot.modulatesLfoParameters
        || single.route.voiceSlot >= modulation::numVoiceSlots)
        return false;

    // Nothing else the general loop does on a sample can change: no note
    // start, no owed application, no pitch work, no cutoff glide.
    if (firstSamplePending || applier.getDirtyGroups() != 0 || pitch.isRefreshPending() || routing.pitchTargetsModulated
        || !pitch.holdsStill() || applier.isCutoffGliding())
        return false;
    return pitch.keyTrackingSettled();
}

int MarlumeVoice::renderSingleCutoffDeferredSamples (int startSample, int end, int blockStart, DeferredFilterRenderBlock& block,
                                                     bool pmActive) noexcept
{
    // Under canRenderSingleCutoffDeferredLoop the general loop's pitch and key
    // tracking steps change nothing and its application takes the filter-only
    // road for the cutoff alone: what is left is the envelopes, the LFOs, the
    // one route, the cutoff's mapping and the sources.
    const auto& snapshot = routing.getSnapshot();
    // Bit 0 is added whatever the routes use, because the amplifier's envelope must run in every
    // block: it sets the level, and its idle state ends the voice.
    const auto envelopeMask = static_cast<std::uint8_t> (snapshot.envelopeVoiceMask | 1u);
    const auto slot = routing.singleFilterCutoffRoute.route.voiceSlot;
    int s = startSample;
    for (; s < end; ++s)
    {
        // Two indices with different origins: i counts from the engine's block, by which shared
        // LFO frames and cutoff entries are looked up, and blockIndex from this voice's sub-block.
        // With blockStart 0, startSample 64 and s 70, i is 70 and blockIndex is 6.
        const int i = s - blockStart;
        const int blockIndex = s - startSample;
        const auto amplifier = modulation.advanceSingleCutoff (routing, snapshot, i, planner, envelopeMask);
        applier.applySingleCutoffDeferredFilterParameters (modulation.targets()[slot], i, block, blockIndex);

        const auto ahead = planner.takeAheadSamples (end - s);
        writeDeferredSources (block, blockIndex, pmActive, ahead, end - s, amplifier);
        ++singleCutoffLoopSamples;
        firstSamplePending = false;

        if (modulation.amplifierIdle())
        {
            block.endVoice = true;
            flushHeldBuses (block);
            return end;
        }
    }
    flushHeldBuses (block);
    return s;
}

VoiceSignalPath::Inputs MarlumeVoice::heldSourceInputs() const noexcept
{
    // What renderSources computes under a plan that holds the sources, with
    // everything but the VCO samples set up once: the mixer frame and the
    // input gains are fixed, noise and sub give 0, no VCO is stepped here.
    const auto& frame = planner.plan().mixerFrame;
    VoiceSignalPath::Inputs in;
    in.noise = {0.0f, 0.0f};
    in.sub = 0.0f;
    in.filter1Gains = planner.plan().filter1Gains;
    in.filter2Inputs = filterSection.filter2Enabled || filterSection.filter1Mix < 1.0f || routing.filter2TargetsModulated;
    if (filterSection.filter2Enabled)
        in.filter2Gains = planner.plan().filter2Gains;
    in.driveGain = frame.driveGain;
    in.outputGain = frame.outputGain;
    in.parallel = !filterSection.serial;
    return in;
}

int MarlumeVoice::renderHeldStaticSamples (int startSample, int end, DeferredFilterRenderBlock& block) noexcept
{
    // The envelope frame is fixed too.
    const auto in = heldSourceInputs();
    // The envelopes have settled, so their frame is set once and yields a single amplifier level
    // for the whole stretch, where the sample loop would step them to the same values again and
    // again.
    const auto amplifier = modulation.holdEnvelopeFrame (planner.plan().settledFrame);
    // The range can be empty: when a display wants the last sample, a one-sample call gives an end
    // equal to startSample. The LFOs are then left alone here, and the general loop advances them
    // for that sample.
    if (startSample < end)
        modulation.catchUpLfoFrame();

    const auto held = heldRuns.render (startSample, end, block, in, amplifier, modulation.hasPerVoiceLfo());
    staticDeferredLoopSamples += static_cast<std::uint64_t> (held.rendered);
    return held.next;
}

int MarlumeVoice::renderMovingStaticSamples (int startSample, int end, DeferredFilterRenderBlock& block, std::uint8_t envelopeMask) noexcept
{
    // The held sources under envelopes that move: the runs step them a chunk
    // ahead and leave the frame of the last sample, as advanceStatic would.
    const auto in = heldSourceInputs();
    if (startSample < end)
        modulation.catchUpLfoFrame();

    modulation::MultiEnvelopeFrame last{};
    const auto moved = heldRuns.renderMoving (startSample, end, block, in, envelopeMask, modulation.hasPerVoiceLfo(), last);
    // If nothing was rendered, last is still the zero-initialised frame, and holding it would
    // overwrite the real envelope values.
    if (moved.rendered > 0)
        modulation.holdEnvelopeFrame (last);
    staticDeferredLoopSamples += static_cast<std::uint64_t> (moved.rendered);
    return moved.next;
}

VoiceSignalPath::Buses MarlumeVoice::renderSources (bool pmActive, const VcoStereoSample* vco1Ahead,
                                                    const VcoStereoSample* vco2Ahead, int remaining) noexcept
{
    auto& plan = planner.plan();
    const auto frame = plan.mixerFrameFixed ? plan.mixerFrame : mixer.getNextControlFrame();
    VcoStereoSample o1{}, o2{};
    if (pmActive)
    {
        float tap = 0.0f;
        // VCO 2 runs first because its tap sample shifts VCO 1's phase within the same sample. It
        // is read even at level 0, since the modulation needs the tap; its own gain is applied
        // further down. The depth ramp also moves on while VCO 1 is silent, so it keeps its 3 ms.
        o2 = vco2.getNextStereoSampleInternal<true> (&tap);
        const auto p = pmAmountRamp.getNextValue();
        if (frame.vco1Gain != 0.0f)
        {
            const auto saved = vco1.getPhaseOffsetCycles();
            // The shift is in cycles: a depth of 0.8 and a tap of 0.5 give 0.2. It is held within
            // two cycles either way and dropped if not finite. The former offset is put back after
            // the read, so shifts never add up from sample to sample.
            const auto x = 0.5 * static_cast<double> (p) * static_cast<double> (tap);
            if (std::isfinite (x))
                vco1.setPhaseOffsetCycles (saved + std::clamp (x, -2.0, 2.0));
            o1 = vco1.getNextStereoSampleInternal<false> (nullptr);
            vco1.setPhaseOffsetCycles (saved);
        }
        else if (!plan.vcoBlockAdvance[0])
            vco1.advanceWithoutOutput();
    }
    else
    {
        // A silent VCO with a sample ahead was stepped ahead.
        if (frame.vco1Gain != 0.0f)
            o1 = vco1Ahead != nullptr ? *vco1Ahead : vco1.getNextStereoSampleInternal<false> (nullptr);
        else if (!plan.vcoBlockAdvance[0] && vco1Ahead == nullptr)
            vco1.advanceWithoutOutput();
        if (frame.vco2Gain != 0.0f)
            o2 = vco2Ahead != nullptr ? *vco2Ahead : vco2.getNextStereoSampleInternal<false> (nullptr);
        else if (!plan.vcoBlockAdvance[1] && vco2Ahead == nullptr)
            vco2.advanceWithoutOutput();
    }

    VoiceSignalPath::Inputs in;
    const auto l1 = VoiceSignalPath::vcoScale * frame.vco1Gain;
    const auto l2 = VoiceSignalPath::vcoScale * frame.vco2Gain;
    in.vco1 = {l1 * o1.left, l1 * o1.right};
    in.vco2 = {l2 * o2.left, l2 * o2.right};
    const auto n = plan.noiseSilent ? OscillatorStereoSample{} : planner.takeNoiseSample (remaining);
    if (plan.noiseSilent || plan.subSilent)
        ++plan.silentSamplesOwed;
    in.noise = {n.left, n.right};
    in.sub = plan.subSilent ? 0.0f : VoiceSignalPath::subScale * sub.getNextSample();
    // Reading the router's next gains moves it on, so that happens once per sample, and only where
    // the plan has not fixed the gains for the call.
    in.filter1Gains = plan.filter1GainsFixed ? plan.filter1Gains : filterInputRouter.getNextGains();
    in.filter2Inputs = filterSection.filter2Enabled || filterSection.filter1Mix < 1.0f || routing.filter2TargetsModulated;
    if (filterSection.filter2Enabled)
        in.filter2Gains = plan.filter2GainsFixed ? plan.filter2Gains : filter2InputRouter.getNextGains();
    in.driveGain = frame.driveGain;
    in.outputGain = frame.outputGain;
    in.parallel = !filterSection.serial;
    return VoiceSourceBuses::route (in);
}

//==============================================================================
// The per-call plan

void MarlumeVoice::prepareBlockPlan (int numSamples, bool pmActive) noexcept
{
    const auto& snapshot = routing.getSnapshot();
    VoiceBlockPlanner::Call call;
    call.numSamples = numSamples;
    call.pmActive = pmActive;
    call.envelopesUnmodulated = !snapshot.modulatesEnvelopeParameters;
    call.lfosUnmodulated = !snapshot.modulatesLfoParameters;
    call.envelopeMask = static_cast<std::uint8_t> (snapshot.envelopeVoiceMask | 1u);
    call.displaysLastSample = display.wantsModulationSources();
    // Modulated and dirty groups count alike: either can change a parameter within the call, so
    // the planner must not treat what belongs to them as fixed.
    call.activeGroups = routing.modulatedGroupMask | applier.getDirtyGroups();
    call.firstSample = firstSamplePending;
    // The pitch counts as held for the whole call only if every cause of movement is absent: the
    // note's first sample, an owed refresh, a pitch route, a glide or a moving wheel. One of them
    // is enough to make rendering ahead at a fixed pitch wrong.
    call.pitchHeld = pitch.isStaticFastPathEnabled() && !firstSamplePending && !pitch.isRefreshPending() && !routing.pitchTargetsModulated && pitch.holdsStill();
    call.subPitchHeld = call.pitchHeld || pitch.leavesSubFrequencyAlone();
    call.filter2Enabled = filterSection.filter2Enabled;
    planner.prepare (call, blockPreparationEnabled);
    // The mask is valid for this call alone. Bits kept from an earlier one would make the applier
    // leave out positions that have started to move since.
    heldPositionVcos = 0;
    if (blockPreparationEnabled && !firstSamplePending)
    {
        const auto& plan = planner.plan();
        // Needs the finished plan, because which targets rest depends on which envelopes have
        // settled. That is why wave position groups first enter planner.prepare as active and are
        // given back through releaseHeldGroups afterwards.
        modulation.holdRestingTargets (routing, snapshot, plan.settledFrame, plan.settledEnvelopes);
        if (const auto held = wavePositionGroupsHeldForCall(); held != 0)
        {
            planner.releaseHeldGroups (call, held);
            heldPositionVcos = wavePositionsHeldByVco (held);
        }
    }
    modulation.yieldRunsToHeldCompactRoad (routing, snapshot, planner.plan().settledEnvelopes);
}

unsigned MarlumeVoice::wavePositionsHeldByVco (std::uint32_t heldGroups) const noexcept
{
    // The application of a held position finds it, bit for bit, in its VCO's
    // smoother and leaves it: skipping the application changes nothing. Only
    // the position's own group may reach the VCO in the call, so nothing else
    // retargets its smoother between the samples.
    using R = VoiceModulationRouting;
    // The mask lists VCO 1's groups; shifted left by one it stands for VCO 2's. This holds only
    // while each VCO 2 group is numbered directly after its VCO 1 counterpart, a rule that
    // wavePositionRunVcos relies on too.
    constexpr std::uint32_t vco1Groups = bit (R::vco1WavePosition) | bit (R::vco1Drift) | bit (R::vco1Unison) | bit (R::vco1Phase) | bit (R::vco1Pan);
    const auto active = routing.modulatedGroupMask | applier.getDirtyGroups();
    const VcoOscillator* vcos[2] = {&vco1, &vco2};
    const VcoParameters* bases[2] = {&vco1Parameters, &vco2Parameters};
    unsigned vcoMask = 0;
    for (unsigned k = 0; k < 2; ++k)
    {
        const auto own = bit (R::vco1WavePosition + (int) k);
        if ((heldGroups & own) == 0 || (active & (vco1Groups << k)) != own)
            continue;
        // Targets 11 and 12 are the wave positions of VCO 1 and VCO 2, in the same order as their
        // groups, so k selects both.
        const auto slot = modulation::voiceSlotForTarget (static_cast<std::uint32_t> (11 + k));
        // The sum and its limits have to match what the application computes, since the smoother's
        // target is compared bit for bit. A base of 0.8 with a route value of 0.5 is held at 1.0.
        const auto position = ModulatedVoiceParameters::clampedSum (bases[k]->wavePosition, modulation.targets()[slot], 0.0f, 1.0f);
        if (vcos[k]->holdsWavePositionTarget (position))
            vcoMask |= 1u << k;
    }
    return vcoMask;
}

std::uint32_t MarlumeVoice::wavePositionGroupsHeldForCall() const noexcept
{
    // A wave position the call holds (routes from what holds still, a
    // smoother resting on their value) is applied on every sample with the
    // target its VCO already has: nothing moves the VCO.
    using R = VoiceModulationRouting;
    // Dirty groups are left out even when their route rests: they still owe an application, which
    // must reach the VCO.
    const auto candidates = routing.modulatedGroupMask & ~applier.getDirtyGroups() & (bit (R::vco1WavePosition) | bit (R::vco2WavePosition));
    std::uint32_t held = 0;
    for (int k = 0; k < 2; ++k)
        if ((candidates & bit (R::vco1WavePosition + k)) != 0
            && modulation.targetHeldForCall (modulation::voiceSlotForTarget (static_cast<std::uint32_t> (11 + k))))
            held |= bit (R::vco1WavePosition + k);
    return held;
}

unsigned MarlumeVoice::wavePositionRunVcos (bool pmActive) const noexcept
{
    // Inside the call nothing but its position and pan routes may reach the VCO: no
    // other of its groups, no owed application, a fixed level above 0 (a
    // silent VCO advances without reading), a pitch that holds still, no
    // phase modulation, and not rendered ahead by the plan already.
    using R = VoiceModulationRouting;
    const auto& plan = planner.plan();
    if (pmActive || firstSamplePending || applier.getDirtyGroups() != 0 || !plan.mixerFrameFixed || !pitch.isStaticFastPathEnabled()
        || pitch.isRefreshPending() || routing.pitchTargetsModulated || !pitch.holdsStill())
        return 0;

    constexpr std::uint32_t vco1Groups = bit (R::vco1WavePosition) | bit (R::vco1Drift) | bit (R::vco1Unison) | bit (R::vco1Phase) | bit (R::vco1Pan);
    constexpr std::uint32_t runGroups = bit (R::vco1WavePosition) | bit (R::vco1Pan);
    const float gains[2] = {plan.mixerFrame.vco1Gain, plan.mixerFrame.vco2Gain};
    unsigned vcos = 0;
    // The mask expression keeps this VCO's groups other than position and pan. A drift route on
    // VCO 2 therefore rules out VCO 2 alone, while VCO 1 may still take its run.
    for (unsigned k = 0; k < 2; ++k)
        if (gains[k] != 0.0f && !plan.vcoAhead[k] && (routing.modulatedGroupMask & (vco1Groups << k) & ~(runGroups << k)) == 0)
            vcos |= 1u << k;
    return vcos;
}

//==============================================================================
// The render loops

void MarlumeVoice::renderNextBlockInternal (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                                            DeferredFilterRenderBlock* deferred) noexcept
{
    // An idle voice returns before the deferred block is reset, so the block would keep what an
    // earlier call left in it; callers must check for a sounding voice first, as
    // deferralBaseConditions does. With no samples to render, the block is still reset and has
    // sampleCount 0.
    if (modulation.amplifierIdle())
        return;

    const auto& snapshot = routing.getSnapshot();
    if (deferred != nullptr)
        beginDeferredBlock (*deferred);
    if (numSamples <= 0)
        return;

    const bool filterDisplay = display.wantsFilterDisplay();
    const bool modulationDisplay = display.wantsModulationSources();
    const bool dynamicDeferred = deferred != nullptr && deferred->dynamicFilter;
    modulation.beginCall (routing, snapshot, startSample, numSamples);

    const auto envelopeMask = static_cast<std::uint8_t> (snapshot.envelopeVoiceMask | 1u);
    const auto numChannels = buffer.getNumChannels();
    // A deferred call leaves the output buffer alone. Asking JUCE for write pointers would already
    // mark the buffer as no longer clear, so they are not fetched; the null pointer also selects
    // the right flush after the loop.
    auto* const* channels = deferred != nullptr ? nullptr : buffer.getArrayOfWritePointers();
    const int end = startSample + numSamples;
    const int blockStart = modulation.sharedBlockStart (startSample);
    bool ended = false;

    // Phase modulation for the block: none while a VCO plays a layer sample.
    pmAmountRamp.setTargetValue (playsLayerSample (0) || playsLayerSample (1) ? 0.0f : oscillatorPmAmount);
    // Phase modulation counts as active while the ramp's current or target value is above 0, so a
    // fade to 0 still renders with it until the ramp has landed.
    prepareBlockPlan (numSamples, pmAmountRamp.getCurrentValue() > 0.0f || pmAmountRamp.getTargetValue() > 0.0f);

    // The static deferred loop leaves the last sample to the general loop
    // whenever a display wants to see it.
    int s = startSample;
    if (canRenderStaticDeferredLoop (deferred))
    {
        const int loopEnd = modulationDisplay || filterDisplay ? end - 1 : end;
        s = renderStaticDeferredSamples (startSample, loopEnd, *deferred);
        ended = deferred->endVoice;
    }

    // The static loop may have finished a phase-modulation ramp.
    const bool pmActive = pmAmountRamp.getCurrentValue() > 0.0f || pmAmountRamp.getTargetValue() > 0.0f;
    const auto positionRunVcos = wavePositionRunVcos (pmActive);
    positionRuns.beginCall (positionRunVcos, routing.modulatedGroupMask);
    prepareHeldSources (pmActive);
    applier.setWavePositionsTakenAhead (heldPositionVcos);
    const bool positionRunsOn = positionRuns.anyEligible();
    // Position runs and pitch runs both render VCO samples ahead into the same pair of pointers.
    // The pitch runs are therefore told which VCOs the position runs may take.
    pitchRuns.beginCall (planner.plan(), routing, routing.modulatedGroupMask | applier.getDirtyGroups(), pitch, pmActive, positionRunVcos);
    const bool pitchRunsOn = pitchRuns.anyEligible();
    // Filter 1's cutoffs come with route runs where it filters here and the cutoff is its only route.
    const bool cutoffRunsOn = deferred == nullptr && routing.filterTargetBits == 1u
                              && (routing.modulatedGroupMask & (1u << VoiceModulationRouting::filterGroup)) != 0;
    constexpr auto cutoffSlot = modulation::voiceSlotForTarget (23);
    // Filter 1's vowels come with route runs where the vowel is its only route.
    const bool vowelRunsOn = routing.filterTargetBits == 32u && (routing.modulatedGroupMask & (1u << VoiceModulationRouting::filterGroup)) != 0;
    constexpr auto vowelSlot = modulation::voiceSlotForTarget (903);

    // This loop and the static one never run in the same call, since one needs dynamicFilter true
    // and the other false. What they leave from s on goes to the general loop, unless the voice
    // has ended.
    if (s == startSample && canRenderSingleCutoffDeferredLoop (deferred))
    {
        const int loopEnd = modulationDisplay || filterDisplay ? end - 1 : end;
        s = renderSingleCutoffDeferredSamples (startSample, loopEnd, blockStart, *deferred, pmActive);
        ended = deferred->endVoice;
    }

    modulation::SourceValueArray sources{};
    applier.beginCall (dynamicDeferred);
    // A call that starts with the glide and the wheels at rest keeps them so;
    // without pitch routes or an owed refresh it then never updates the pitch.
    const bool pitchStill = stillPitchStepEnabled && pitch.holdsStill();
    const auto stillStep = pitch.stillStep();
    const bool pitchUpdates = !pitchStill || !pitch.leavesPitchAloneWhileStill (routing);

    for (; s < end && !ended; ++s)
    {
        // Sample index within the engine's block: the shared LFO frames and the
        // shared cutoff cache are indexed by it, whatever sub-block this is.
        const int i = s - blockStart;
        const bool last = s == end - 1;
        const bool displaySample = last && modulationDisplay;
        // Copied because firstSamplePending is cleared further down in the same pass. On a note's
        // first sample the flag is handed to the key tracking, application and pitch steps alike.
        const bool first = firstSamplePending;

        // 1-5. Envelopes, LFOs and the routes' values (6: target 0 is the amplifier).
        const auto [left, right] = modulation.advance (routing, snapshot, sources, i, first, displaySample, envelopeMask, planner, display);
        const auto& targets = modulation.targets();
        const auto amplifier = targets[0];
        // The set is renewed per sample because position runs begin and end inside the call. The
        // positions held for the whole call are added each time; without them this would overwrite
        // the mask set before the loop.
        if (positionRunsOn)
            applier.keepWavePositionsTakenAhead (positionRuns.beginSample (modulation, i) | heldPositionVcos);
        // A length above 0 appears on the sample where a route run starts, and the values handed
        // over then cover n samples from i on. The applier must get them before applySample below,
        // which uses the first of them on this very sample.
        if (cutoffRunsOn)
            if (const int n = modulation.routeRunStartedLength(); n > 0)
                applier.beginCutoffRun (modulation.routeRunSlotValues (cutoffSlot), n, i);
        if (vowelRunsOn)
            if (const int n = modulation.routeRunStartedLength(); n > 0)
                applier.beginVowelRun (modulation.routeRunSlotValues (vowelSlot), n, i);

        // 7. Frequency: glide, wheels and the MPE ratio.
        const auto step = pitchStill ? stillStep : pitch.advance();
        const auto frequency = step.frequency;

        // 8. Filter key tracking.
        if (pitch.takeKeyTrackingChange (frequency, first))
        {
            setFilterKeyTracking (filter, frequency);
            if (filterSection.filter2Enabled)
                setFilterKeyTracking (filter2, frequency);
        }

        // 9. Parameter application where something may have changed. A voice
        // whose filter 1 runs in the batch with per-sample parameters hands
        // them over in the block on every sample.
        const bool serveDisplay = last && filterDisplay;
        const int blockIndex = s - startSample;
        // Comes after the routes and key tracking, and before the pitch update and the source
        // reads, so a sample is rendered with the parameters its own targets call for.
        applier.applySample (targets, *left, *right, frequency, serveDisplay, first, i, deferred, dynamicDeferred, blockIndex);

        // 10. Pitch, every fourth sample of the call unless something forces it now.
        if (pitchUpdates)
            pitch.updateIfDue (routing, step, targets, first, s - startSample);

        // 11. Sources and filter buses.
        auto ahead = planner.takeAheadSamples (end - s);
        // A null entry means that the VCO is read in place. The plan fills the pair first and the
        // runs then supply their own VCOs; wavePositionRunVcos leaves out those the plan renders
        // ahead, so no VCO is stepped twice for one sample.
        if (positionRunsOn)
            positionRuns.takeSamples (ahead);
        if (pitchRunsOn)
            pitchRuns.takeSamples (ahead, s - startSample, end - s);

        if (deferred != nullptr)
        {
            // 12, deferred: filter 1's input, the unfiltered part and the gains go to the batch.
            writeDeferredSources (*deferred, blockIndex, pmActive, ahead, end - s, amplifier);
            firstSamplePending = false;
            if (modulation.amplifierIdle())
            {
                deferred->endVoice = true;
                ended = true;
            }
            continue;
        }

        // 11. Filters.
        const auto buses = nextSources (pmActive, ahead, end - s);
        const auto out = VoiceSignalPath::filter (buses, currentFilterSection(), filter, filter2);

        // 12. Amplifier and output.
        output.stageSample (channels, numChannels, s, out, amplifier, pitch.isGlobalTrackingRequired() && ownsSlot());

        firstSamplePending = false;
        if (modulation.amplifierIdle())
        {
            // The order matters: staged samples still belong to this note and are mixed first, and
            // the silent sources catch up before clearOscillatorState resets the noise. JUCE is
            // told last that the voice is free.
            output.flushStaged (channels, numChannels);
            planner.catchUpSilentSources (true);
            clearOscillatorState();
            clearCurrentNote();
            ended = true;
        }
    }

    if (channels != nullptr)
        output.flushStaged (channels, numChannels);
    else
        flushHeldBuses (*deferred);
    finishCall (deferred, numSamples, end, ended);
}

void MarlumeVoice::beginDeferredBlock (DeferredFilterRenderBlock& block) const noexcept
{
    // Blocks are used again from call to call, so what an earlier voice left is overwritten.
    // dynamicFilter is not among these fields, because the caller sets it before the render and
    // the choice of loop depends on it. The two mixes follow in finishCall, as the first sample
    // may still change them.
    block.sampleCount = 0;
    block.stereoSideMask = routing.getSnapshot().stereoFilterTargetMask;
    block.endVoice = false;
    block.filter2 = filterSection.filter2Enabled;
    block.serialFilters = filterSection.serial;
}

void MarlumeVoice::finishCall (DeferredFilterRenderBlock* deferred, int numSamples, int end, bool ended) noexcept
{
    applier.endCutoffRun();
    planner.catchUpSilentSources (false);

    // Filter 2's mix is applied with its parameters, on a call's first sample
    // at the latest, and holds for the rest of the call.
    if (deferred != nullptr)
    {
        deferred->filter2Mix = applier.getFilter2Mix();
        deferred->filter1Mix = applier.getFilter1Mix();
    }

    // Silent VCOs of the block plan catch up once with the samples rendered.
    if (!ended)
        planner.advanceSilentVcos (numSamples);

    // A voice that has ended publishes nothing: on the direct road its VCOs have been reset by
    // now, and their positions would no longer be those of the note.
    if (!ended && display.wantsWavePositions (end))
        display.publishWavePositions (vco1.getCurrentWavePosition(), vco2.getCurrentWavePosition());
}

} // namespace marlume::synth

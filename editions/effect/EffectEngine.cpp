/*
 * Runs one audio block through the effect edition: it settles what other threads have sent, fills
 * the array of modulation sources, evaluates routes from it and then processes the input in place.
 * process fixes the order, because the steps share state: sources is refilled from parameters,
 * note-ons and LFO frames, and the block targets computed from it feed both the rack parameters
 * and the output stage. Settings, LFO tables and reset requests are picked up near the start of a
 * block. Values for the editor go out through atomics at the end, while telemetry is on.
 */
#include "editions/effect/EffectEngine.h"

#include "dsp/FxRackSeam.h"
#include "dsp/MicroGrainHoldChunks.h"
#include "dsp/RackHostContextBuilder.h"
#include "dsp/RackMidiEventCopy.h"
#include "fx/RackEffectProcessor.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace marlume::dsp
{
namespace
{
// Slots in sources and, with the same numbering, in publishedSources. The four LFOs fill 4 to 7
// and the macros run upward from 8.
constexpr std::size_t firstLfoSource = 4;
constexpr std::size_t firstMacroSource = 8;
constexpr std::size_t xyPadXSource = 22;
constexpr std::size_t xyPadYSource = 23;
constexpr std::size_t noteRandomSource = 24;
constexpr std::size_t noteAlternateSource = 25;
constexpr std::size_t noteCounterSource = 26;
constexpr std::size_t followerSource = 27;
constexpr std::size_t keyMapSource = 28;
constexpr std::size_t velocityMapSource = 29;

constexpr modulation::TargetID masterVolumeTarget{100};
constexpr modulation::TargetID stereoWidthTarget{107};

struct LfoIds
{
    const char* rate;
    const char* depth;
    const char* waveform;
    const char* sync;
    const char* syncRate;
    const char* phase;
    const char* fade;
    const char* delay;
    const char* retrigger;
    const char* smooth;
    const char* oneShot;
};

// The effect edition has no LFO mode and no left/right phase: every LFO runs
// "Mono" with both sides in phase.
constexpr std::array<LfoIds, 4> lfoIds{{
    {"lfo1_rate", "lfo1_depth", "lfo1_waveform", "lfo1_sync", "lfo1_sync_rate", "lfo1_phase", "lfo1_fade", "lfo1_delay",
     "lfo1_retrigger", "lfo1_smooth", "lfo1_one_shot"},
    {"lfo2_rate", "lfo2_depth", "lfo2_waveform", "lfo2_sync", "lfo2_sync_rate", "lfo2_phase", "lfo2_fade", "lfo2_delay",
     "lfo2_retrigger", "lfo2_smooth", "lfo2_one_shot"},
    {"lfo3_rate", "lfo3_depth", "lfo3_waveform", "lfo3_sync", "lfo3_sync_rate", "lfo3_phase", "lfo3_fade", "lfo3_delay",
     "lfo3_retrigger", "lfo3_smooth", "lfo3_one_shot"},
    {"lfo4_rate", "lfo4_depth", "lfo4_waveform", "lfo4_sync", "lfo4_sync_rate", "lfo4_phase", "lfo4_fade", "lfo4_delay",
     "lfo4_retrigger", "lfo4_smooth", "lfo4_one_shot"},
}};

// Per-sample modulation of the LFO parameters: the targets of LFO 1; LFO n
// adds 7 (n - 1).
struct LfoTargetRow
{
    int rate, depth, phase, delay, fade, smooth;
};
// The values follow the field order of the struct, not numeric order: delay is 53 and fade is 52.
constexpr LfoTargetRow lfoOneTargets{48, 49, 50, 53, 52, 54};
constexpr int lfoTargetStride = 7;

// NaN has to be caught first: each comparison in std::clamp is false for it, so it would pass
// straight through. Infinities clamp normally, to 0 or 1.
float unitOrZero (float value) noexcept
{
    return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
}

// The same id picks the value and names the target for the matrix, so the two can't drift apart.
// The caller supplies the range of the parameter.
float modulated (int target, float base, const modulation::TargetValueArray& values, float minimum, float maximum) noexcept
{
    const modulation::TargetID id{target};
    return modulation::ModulationMatrix::applyTargetModulation (id, base, values[id.index()], minimum, maximum);
}
} // namespace

EffectEngine::EffectEngine()
    : EffectEngine (nullptr)
{
}

// A null rack gets the standard one. fxRack is a reference to what rackPart owns, so rackPart must
// stay declared before it in the class.
EffectEngine::EffectEngine (std::unique_ptr<RackSeam> rack)
    : rackPart (rack != nullptr ? std::move (rack) : std::make_unique<FxRackSeam>())
    , fxRack (*rackPart)
{
    for (auto& value : publishedSources)
        value.store (0.0f, std::memory_order_relaxed);

    // LFOs 3 and 4 start with retrigger on, matching the fallback in readLfoParameters.
    for (std::size_t i = 0; i < lfoParameters.size(); ++i)
        lfoParameters[i].retrigger = i >= 2;

    noteState.restart (expansionState.performanceSources.randomSeed);
}

// The rack goes first (members in reverse order), so retired effects are
// freed before anything they might refer to.
EffectEngine::~EffectEngine() = default;

void EffectEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newNumOutputChannels)
{
    // Only the LFOs get a substitute rate below; the other parts receive the host's value as
    // given.
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    numOutputChannels = newNumOutputChannels;

    // The flag is false on the first call only, which lets the clock tell a first preparation from
    // a repeated one.
    transportClock.prepare (sampleRate, transportClockPrepared);
    transportClockPrepared = true;

    follower.prepare (sampleRate);
    // A rate of zero, a negative one or NaN fails the comparison and becomes 44100.
    lfos.prepare (sampleRate > 0.0 ? sampleRate : 44100.0);
    lfos.reset();
    outputStage.prepare (sampleRate, maximumBlockSize);

    fxRack.setProcessSpec ({sampleRate, maximumBlockSize, numOutputChannels});
    fxRack.setUiTelemetryEnabled (uiTelemetryRequested.load (std::memory_order_relaxed));

    // With telemetry requested, clearing this makes the next block see a change and pass the
    // switch to the rack once more.
    uiTelemetryActive = false;
    lastHostTempo = 120.0;
    rackMidiSequence = 0;
}

// Makes the same parameter reads as process, ahead of time and through the same cache. A parameter
// newly read in process belongs here too. The helpers also write lfoParameters and some slots of
// sources; the next block overwrites them.
void EffectEngine::warmParameterReader (const juce::AudioProcessorValueTreeState& parameters)
{
    const ParameterReader reader (parameters, *parameterCache);
    warmFxRackParameterIds (reader, modulation::KnobRangeRegistry::getInstance());
    readLfoParameters (reader);
    readBlockSources (reader);
    juce::ignoreUnused (reader.readFloat ("master_volume", 1.0f), reader.readFloat ("stereo_width", 1.0f),
                        reader.readBool ("mono_bass", false));
}

// The full reset, which calls the rack's reset directly and also restarts host tracking, block
// modulation, the held tempo and the MIDI sequence. serveResetRequest is the smaller variant that
// runs inside a block.
void EffectEngine::reset()
{
    follower.reset();
    restartNoteSources();
    transportClock.resetHostTrackingPreservingFreeRunPhase();
    blockModulation->reset();
    lfos.reset();
    outputStage.reset();
    sources.fill (0.0f);
    lfoTargetValues->fill (0.0f);
    // -1 means no note has arrived yet, and refreshPerformanceSources then leaves the key and
    // velocity slots alone.
    lastNote = -1;
    lastVelocity = 0.0f;
    previousPerformanceFlag = false;
    fxRack.reset();
    lastHostTempo = 120.0;
    rackMidiSequence = 0;
}

// Starts again from the seed in the current settings, so new settings must be in expansionState
// before this is called.
void EffectEngine::restartNoteSources() noexcept
{
    noteState.restart (expansionState.performanceSources.randomSeed);
}

bool EffectEngine::synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry)
{
    // The factory captures registry by reference, so it is valid only during this call.
    return fxRack.synchronise (layout, [&registry] (const juce::String& effectType, const fx::RackProcessorCreationContext& context)
                               { return registry.createProcessor (effectType, context); });
}

// This and the three methods below act on the chain published last, so a new layout must be
// synchronised before its effects can be reached.
std::vector<juce::MemoryBlock> EffectEngine::createMicroGrainHoldStateChunks() const
{
    return dsp::createMicroGrainHoldStateChunks (fxRack.getPublishedSnapshot().chain);
}

int EffectEngine::restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks,
                                                    std::vector<juce::MemoryBlock>& unclaimed)
{
    return dsp::restoreMicroGrainHoldStateChunks (fxRack.getPublishedSnapshot().chain, chunks, unclaimed);
}

void EffectEngine::clearMicroGrainHoldState()
{
    dsp::clearMicroGrainHoldState (fxRack.getPublishedSnapshot().chain);
}

void EffectEngine::collectMicroGrainHoldRequests()
{
    dsp::collectMicroGrainHoldRequests (fxRack.getPublishedSnapshot().chain);
}

bool EffectEngine::readOutputLevels (OutputLevels& destination) const noexcept
{
    return dsp::readOutputLevels (outputLevels, destination);
}

// The range check comes before the cast, since a negative index would turn into a huge one. While
// telemetry is off nothing new is stored, so the values of the last block with telemetry stay
// readable.
float EffectEngine::getModulationSourceDisplayValue (int source) const noexcept
{
    if (source < 0 || source >= modulation::numSources)
        return 0.0f;

    return publishedSources[(std::size_t)source].load (std::memory_order_relaxed);
}

//==============================================================================
void EffectEngine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                            const juce::AudioProcessorValueTreeState& parameters, const arp::HostTransportInfo& transport,
                            const modulation::AssignmentSnapshot* assignments) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const ParameterReader reader (parameters, *parameterCache);

    const auto settingsArrived = expansionControl.take (expansionState);
    // An ordinary settings change leaves the note sources running; only a different restore
    // generation restarts them, using the seed that has just arrived.
    if (settingsArrived && expansionState.stateRestoreGeneration != appliedStateRestoreGeneration)
    {
        appliedStateRestoreGeneration = expansionState.stateRestoreGeneration;
        restartNoteSources();
    }
    takeExpansionSettings (assignments, settingsArrived);

    // The telemetry switch holds for the whole block.
    if (const auto requested = uiTelemetryRequested.load (std::memory_order_relaxed); requested != uiTelemetryActive)
    {
        uiTelemetryActive = requested;
        fxRack.setUiTelemetryEnabled (requested);
    }

    // The exchange clears the flag as it reads it, so several requests made before a block cause
    // one reset. Serving it here, before the sources are read, lets this block refill the slots it
    // zeroes.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        serveResetRequest();

    const auto transportSnapshot = transportClock.update (transport, numSamples);
    // A missing, non-finite or non-positive tempo leaves lastHostTempo at the last good value, or
    // 120 if there was none since the last reset.
    const auto hostTempoValid = transport.hasBpm && std::isfinite (transport.bpm) && transport.bpm > 0.0;
    if (hostTempoValid)
        lastHostTempo = std::clamp (transport.bpm, arp::ArpTransportClock::minimumTempo, arp::ArpTransportClock::maximumTempo);

    auto hostContext = makeRackHostContext (transportSnapshot, lastHostTempo, hostTempoValid);
    if (uiTelemetryActive)
        telemetryTempo.store (transportSnapshot.bpm, std::memory_order_relaxed);

    readLfoParameters (reader);
    customLfoExchange->take (*customLfoTables);
    for (std::size_t i = 0; i < lfoParameters.size(); ++i)
    {
        // The pointer is the same in every block even when the tables behind it change, so the
        // generation goes along to tell one shape from the next.
        lfoParameters[i].customShape = &(*customLfoTables)[i];
        lfoParameters[i].customShapeGeneration = (*customLfoTables)[i].generation;
    }

    lfos.setTempoBpm (transportSnapshot.bpm);
    // These are the unmodulated settings. They hold for the whole block unless
    // modulateLfoParameters replaces them sample by sample.
    lfos.setParameters (lfoParameters);

    // A transport start reaches the LFOs directly, not through takeNoteOn, so the note sources and
    // noteOnCount don't move.
    if (transportSnapshot.transportStarted)
        lfos.noteOn();

    readBlockSources (reader);
    refreshPerformanceSources (assignments, settingsArrived);

    // Zeroes the targets of the previous and this snapshot; the first scope
    // has no target the effect edition admits.
    BlockModulation::MacroValues macros{};
    // Both block evaluations use this one copy of the macros.
    std::copy_n (sources.begin() + (std::ptrdiff_t)firstMacroSource, macros.size(), macros.begin());
    blockModulation->evaluateBlockGlobal (assignments, sources, macros, sources[xyPadXSource], sources[xyPadYSource]);

    // Must run before the rack's routes are evaluated: it leaves the LFO values of the last sample
    // in sources. In a block of 512 samples, the rack parameters follow the LFOs as they stood at
    // sample 511.
    runPerSampleModulation (midi, numSamples, assignments);
    // Copied only now, because note-ons in the loop above may have changed it.
    hostContext.globalPitchTracking = pitchTracking;

    copyRackMidiEvents (midi, *rackMidi, rackMidiSequence);

    // Fills the targets that both fillFxRackParameterStates and applyOutputStage read, so it has
    // to come before them.
    blockModulation->evaluateBlockEffects (assignments, sources, macros);

    auto& rackChain = *rackChainCopy;
    // One copy serves both the parameter blocks and the processing. If a new chain is published in
    // the middle of a block, the two still describe the same effects.
    fxRack.copyPublishedSnapshot (rackChain);
    fillFxRackParameterStates (reader, blockModulation->getTargetValues(), rackChain.chain, modulation::KnobRangeRegistry::getInstance(),
                               *rackBlocks, RackBlockRules{true, settledBypassSkipping.load (std::memory_order_relaxed)});

    // The follower hears the input as it was before the rack.
    follower.process (buffer);

    fxRack.processInternal (buffer, rackBlocks.get(), &hostContext, rackMidi.get(), &rackChain);
    applyOutputStage (buffer, reader);

    if (uiTelemetryActive)
    {
        // Stores the sources as they stand at the end of the block; values from earlier samples
        // aren't seen by the editor.
        for (std::size_t i = 0; i < sources.size(); ++i)
            publishedSources[i].store (sources[i], std::memory_order_relaxed);

        // An empty block has nothing to measure, so the previous levels stay.
        if (numSamples > 0)
            publishOutputTelemetry (outputLevels, buffer);
    }
}

void EffectEngine::takeExpansionSettings (const modulation::AssignmentSnapshot* assignments, bool settingsArrived) noexcept
{
    // New settings, or a route that starts or stops reading the follower,
    // recompute it; the level restarts from 0 whenever it becomes active.
    const auto followerRequested = assignments != nullptr && assignments->usesAudioFollower;
    if (follower.needsUpdate (settingsArrived, followerRequested))
    {
        const auto& settings = expansionState.performanceSources;
        follower.applySettings (followerRequested, {settings.audioFollowerEnabled, settings.followerAttackMs,
                                                    settings.followerReleaseMs, settings.followerGainDb});
    }
}

// Leaves the transport clock, the held tempo and the MIDI sequence running, and asks the rack to
// reset instead of resetting it directly.
void EffectEngine::serveResetRequest() noexcept
{
    lfos.reset();
    follower.reset();
    sources.fill (0.0f);
    restartNoteSources();
    lastNote = -1;
    lastVelocity = 0.0f;
    previousPerformanceFlag = false;
    outputStage.reset();
    fxRack.requestReset();
}

void EffectEngine::readLfoParameters (const ParameterReader& reader) noexcept
{
    for (std::size_t i = 0; i < lfoIds.size(); ++i)
    {
        const auto& ids = lfoIds[i];
        auto& lfo = lfoParameters[i];
        const auto waveform = reader.readNearest (ids.waveform, 0);

        lfo.mode = 0;
        lfo.rate = reader.readFloat (ids.rate, 1.0f);
        lfo.depth = reader.readFloat (ids.depth, 1.0f);
        // Waveforms 1 to 6 pass; any other number, such as -1 or 7, becomes 0.
        lfo.waveform = waveform >= 1 && waveform <= 6 ? waveform : 0;
        lfo.sync = reader.readBool (ids.sync, false);
        lfo.syncRate = reader.readNearest (ids.syncRate, 4);
        lfo.phase = reader.readFloat (ids.phase, 0.0f);
        lfo.lrPhase = 0.0f;
        lfo.fade = reader.readFloat (ids.fade, 0.0f);
        lfo.delay = reader.readFloat (ids.delay, 0.0f);
        lfo.retrigger = reader.readBool (ids.retrigger, i >= 2);
        lfo.smooth = reader.readFloat (ids.smooth, 0.0f);
        lfo.oneShot = reader.readBool (ids.oneShot, false);
    }
}

void EffectEngine::readBlockSources (const ParameterReader& reader) noexcept
{
    sources[xyPadXSource] = reader.readFloat ("xy_pad_x", 0.5f);
    sources[xyPadYSource] = reader.readFloat ("xy_pad_y", 0.5f);

    // A NaN in a macro would otherwise spread to whatever its routes modulate.
    for (int m = 0; m < parameters::ids::numMacros; ++m)
        sources[firstMacroSource + (std::size_t)m] = unitOrZero (reader.readFloat (parameters::ids::macro[(std::size_t)m], 0.0f));

    // Read before this block's input reaches the follower, so routes work with the level from the
    // end of the previous block.
    sources[followerSource] = follower.getValue();
}

// Recomputes the two map slots only when settings arrive or a route starts to use note sources.
// The random, alternate and counter slots are left alone, since they advance with note-ons.
void EffectEngine::refreshPerformanceSources (const modulation::AssignmentSnapshot* assignments, bool settingsArrived) noexcept
{
    const auto flag = assignments != nullptr && assignments->usesNoteSources;

    // A changed key or velocity map shows at once for the note held last.
    if (flag && lastNote >= 0 && (settingsArrived || !previousPerformanceFlag))
    {
        const auto& settings = expansionState.performanceSources;
        // A non-finite map entry falls back to a straight line: index 64 gives 64 / 127, about
        // 0.504.
        const auto mapped = [] (float value, std::size_t index)
        { return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : (float)index / 127.0f; };
        const auto key = (std::size_t)std::min (lastNote, 127);
        // Undoes the division made at the note-on: velocity 100 was stored as about 0.787 and
        // rounds back to index 100.
        const auto velocity = (std::size_t)std::clamp ((int)std::lround (lastVelocity * 127.0f), 0, 127);
        sources[keyMapSource] = mapped (settings.keyMap[key], key);
        sources[velocityMapSource] = mapped (settings.velocityMap[velocity], velocity);
    }

    // Stored in every block, so the next one can detect the flag going from false to true.
    previousPerformanceFlag = flag;
}

void EffectEngine::runPerSampleModulation (const juce::MidiBuffer& midi, int numSamples,
                                           const modulation::AssignmentSnapshot* assignments) noexcept
{
    const auto lfoTargetsModulated = assignments != nullptr && assignments->modulatesLfoParameters;
    auto event = midi.cbegin();
    const auto end = midi.cend();

    for (int i = 0; i < numSamples; ++i)
    {
        // Events at or before sample i are taken before its LFO frame is rendered, so a note-on
        // already affects its own sample. The iterator never goes back, which relies on the buffer
        // being sorted by time.
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            // Skips messages of other lengths, so data[2] below is there to read.
            if (metadata.numBytes != 3)
                continue;

            const auto* data = metadata.data;
            // The mask drops the channel, so 0x90 and 0x93 both count. A note-on with velocity 0
            // is a note-off in MIDI and is ignored, as are real note-offs.
            if ((data[0] & 0xf0) == 0x90 && data[2] > 0)
                takeNoteOn (data[1] & 0x7f, (float)data[2] / 127.0f);
        }

        // Runs before this sample's frame, so an LFO that modulates an LFO does so with its value
        // from the previous sample.
        if (lfoTargetsModulated)
            modulateLfoParameters (*assignments);

        const auto frame = lfos.getNextFrame (modulation::LfoRenderScope::all, 0x0f);
        for (std::size_t l = 0; l < 4; ++l)
            sources[firstLfoSource + l] = frame.values[l];
    }
}

// The newest note overwrites the slots of the one before, and they hold until the next note-on,
// since releases aren't tracked. Note and velocity are kept so that refreshPerformanceSources can
// map them again later.
void EffectEngine::takeNoteOn (int note, float velocity) noexcept
{
    lastNote = note;
    lastVelocity = velocity;

    const auto values = noteState.noteOn (expansionState.performanceSources, note, velocity);
    sources[noteRandomSource] = values.random;
    sources[noteAlternateSource] = values.alternate;
    sources[noteCounterSource] = values.counter;
    sources[keyMapSource] = values.key;
    sources[velocityMapSource] = values.velocity;

    lfos.noteOn();
    noteOnCount.fetch_add (1, std::memory_order_relaxed);

    pitchTracking.note = (float)note;
    pitchTracking.latestNote = (float)note;
}

void EffectEngine::modulateLfoParameters (const modulation::AssignmentSnapshot& assignments) noexcept
{
    modulation::ModulationMatrix::calculateTargetValuesInto (*lfoTargetValues, assignments, sources,
                                                             modulation::EvaluationScope::VoiceLfo);
    // Works on a copy, so each sample starts from the parameter values. Writing back to
    // lfoParameters would add the modulation again on every sample.
    auto modulatedSets = lfoParameters;
    const auto& values = *lfoTargetValues;

    for (int l = 0; l < 4; ++l)
    {
        auto& set = modulatedSets[(std::size_t)l];
        // LFO 3 has l = 2 and offset 14, so its rate is target 48 + 14 = 62.
        const auto offset = lfoTargetStride * l;
        set.rate = modulated (lfoOneTargets.rate + offset, set.rate, values, 0.01f, 20.0f);
        set.depth = modulated (lfoOneTargets.depth + offset, set.depth, values, 0.0f, 1.0f);
        set.phase = modulated (lfoOneTargets.phase + offset, set.phase, values, 0.0f, 360.0f);
        set.delay = modulated (lfoOneTargets.delay + offset, set.delay, values, 0.0f, 10.0f);
        set.fade = modulated (lfoOneTargets.fade + offset, set.fade, values, 0.0f, 10.0f);
        set.smooth = modulated (lfoOneTargets.smooth + offset, set.smooth, values, 0.0f, 1.0f);
    }

    // Must precede getNextFrame in the caller for the new values to count in this sample.
    lfos.setParameters (modulatedSets);
}

// Modulates volume and width once per block. Both have a range of 0 to 2, and a missing parameter
// falls back to 1; mono bass is read as a plain switch.
void EffectEngine::applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept
{
    const auto& targets = blockModulation->getTargetValues();
    const auto volume = modulated (masterVolumeTarget.value, reader.readFloat ("master_volume", 1.0f), targets, 0.0f, 2.0f);
    const auto width = modulated (stereoWidthTarget.value, reader.readFloat ("stereo_width", 1.0f), targets, 0.0f, 2.0f);
    outputStage.process (buffer, volume, width, reader.readBool ("mono_bass", false));
}
} // namespace marlume::dsp

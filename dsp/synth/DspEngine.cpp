/*
 * Runs one audio block of the instrument from published settings to finished output. A block takes
 * what the message thread left, serves a pending reset, updates transport and modulation, lets the
 * arpeggiators rewrite the MIDI and renders the synth; the effect rack and the output stage then
 * work on the same buffer. Atomics and exchange objects link the message thread to the audio
 * thread, and prepare has to come before the first block. Arpeggiators, synth and rack are reached
 * through interfaces, so a caller can hand in its own.
 */
#include "dsp/synth/DspEngine.h"

#include "dsp/FxRackSeam.h"
#include "dsp/MicroGrainHoldChunks.h"
#include "dsp/OutputRamps.h"
#include "dsp/RackHostContextBuilder.h"
#include "dsp/RackMidiEventCopy.h"
#include "dsp/RackParameterBlockWriter.h"
#include "arp/SourcePatternGenerator.h"
#include "dsp/synth/ArpSettingsReader.h"
#include "dsp/synth/ArpeggiatorSection.h"
#include "dsp/synth/MarlumeSynthSeam.h"
#include "dsp/synth/SynthControlBlockReader.h"
#include "fx/RackEffectProcessor.h"
#include "modulation/TargetModulation.h"

#include <cmath>

namespace marlume::dsp
{
namespace
{
// In seconds; at 48 kHz this is 960 samples.
constexpr double outputRampSeconds = 0.02;

// Product is built only when no part was handed over, because the conditional evaluates one
// branch. The result is therefore not null, which the constructor counts on when it binds its
// references.
template <typename Part, typename Product>
std::unique_ptr<Part> orProduct (std::unique_ptr<Part> part)
{
    return part != nullptr ? std::move (part) : std::make_unique<Product>();
}
} // namespace

DspEngine::DspEngine() : DspEngine (Parts {}) {}

// Each reference is bound by dereferencing the owning pointer next to it. Members are initialised
// in their order of declaration, not in the order of this list, so in the class each owner has to
// stay declared ahead of its reference.
DspEngine::DspEngine (Parts parts)
    : arpeggiatorPart (orProduct<ArpeggiatorSeam, ArpeggiatorSection> (std::move (parts.arpeggiators))),
      arpeggiators (*arpeggiatorPart),
      synthPart (orProduct<SynthSeam, MarlumeSynthSeam> (std::move (parts.synth))),
      synth (*synthPart),
      rackPart (orProduct<RackSeam, FxRackSeam> (std::move (parts.rack))),
      fxRack (*rackPart)
{
}

// Members go in reverse order: the rack first, so its retired effects are
// freed before anything they might refer to.
DspEngine::~DspEngine() = default;

void DspEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newNumOutputChannels)
{
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    numOutputChannels = newNumOutputChannels;

    synthScope->prepare (sampleRate);

    // The flag is raised after the call, so the clock is told whether an earlier prepare has run;
    // raising it first would make a first call look like a repeated one.
    transportClock.prepare (sampleRate, transportClockPrepared);
    transportClockPrepared = true;

    follower.prepare (sampleRate);
    modulationMatrix.prepare (sampleRate, maximumBlockSize);

    arpeggiators.prepare (sampleRate, maximumBlockSize);

    synth.prepare (sampleRate, maximumBlockSize, numOutputChannels);
    outputStage.prepare (sampleRate, maximumBlockSize);
    deClick.prepare (sampleRate);

    const auto telemetry = uiTelemetryRequested.load (std::memory_order_relaxed);
    synth.setUiTelemetryEnabled (telemetry);

    prepareUserWavetables();

    fxRack.setProcessSpec ({ sampleRate, maximumBlockSize, numOutputChannels });
    fxRack.setUiTelemetryEnabled (telemetry);

    // Cleared even when telemetry is requested: the first block's switchTelemetry then finds a
    // difference, takes the switch-on path and restarts the scope.
    uiTelemetryActive = false;
    lastHostTempo = 120.0;
    rackMidiSequence = 0;

    // The ramp length depends on the sample rate, so it is set anew on each prepare. Both ramps
    // then start settled at 1.
    for (auto* ramp : { &masterGainRamp, &stereoWidthRamp })
    {
        ramp->reset (LinearRamp::stepsFor (sampleRate, outputRampSeconds));
        ramp->setCurrentAndTargetValue (1.0f);
    }
}

// The reads are made for their side effect: ids resolve into the same parameterCache that process
// reads through, so the first block finds them there. No lock guards that cache, so this must not
// run beside a block.
void DspEngine::warmParameterReader (const juce::AudioProcessorValueTreeState& parameters)
{
    const ParameterReader reader (parameters, *parameterCache);
    warmSynthControlBlockIds (reader);
    arpeggiators.warmParameterReader (reader);
    warmFxRackParameterIds (reader, knobRanges);
    juce::ignoreUnused (readOutputControls (reader));
}

int DspEngine::countCachedParameterIds() const noexcept
{
    return (int) std::count_if (parameterCache->entries.begin(), parameterCache->entries.end(),
                                [] (const auto& entry) { return entry.id != nullptr; });
}

// Goes further than serveResetRequest: it also resets the modulation and the clock's host
// tracking, puts the host tempo back to 120 and makes the arpeggiators regenerate their source
// pattern. The clock's free-running phase is kept.
void DspEngine::reset()
{
    follower.reset();
    transportClock.resetHostTrackingPreservingFreeRunPhase();
    arpeggiators.reset();
    blockModulation->reset();
    modulationMatrix.reset();
    synth.reset();
    outputStage.reset();
    deClick.reset();
    fxRack.reset();
    lastHostTempo = 120.0;
    rackMidiSequence = 0;

    // A glide in progress is cut short: a gain at 0.7 on its way to 0.5 stands at 0.5 when the
    // next block starts.
    for (auto* ramp : { &masterGainRamp, &stereoWidthRamp })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

void DspEngine::publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                       std::shared_ptr<const wavetable::UserWavetable> vco2)
{
    userWavetables.publish ({ std::move (vco1), std::move (vco2) });
}

bool DspEngine::synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry)
{
    // The registry is captured by reference, so this factory must not be kept beyond the call.
    return fxRack.synchronise (layout, [&registry] (const juce::String& effectType, const fx::RackProcessorCreationContext& context)
                               { return registry.createProcessor (effectType, context); });
}

std::vector<juce::MemoryBlock> DspEngine::createMicroGrainHoldStateChunks() const
{
    // The dsp:: prefix is needed here and in the wrappers below: inside the class the plain name
    // finds the member function of the same name, not the free one.
    return dsp::createMicroGrainHoldStateChunks (fxRack.getPublishedSnapshot().chain);
}

int DspEngine::restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks,
                                                 std::vector<juce::MemoryBlock>& unclaimed)
{
    return dsp::restoreMicroGrainHoldStateChunks (fxRack.getPublishedSnapshot().chain, chunks, unclaimed);
}

void DspEngine::clearMicroGrainHoldState()
{
    dsp::clearMicroGrainHoldState (fxRack.getPublishedSnapshot().chain);
}

void DspEngine::collectMicroGrainHoldRequests()
{
    dsp::collectMicroGrainHoldRequests (fxRack.getPublishedSnapshot().chain);
}

bool DspEngine::readSynthScope (std::array<float, SynthScopeTelemetry::frameSize>& destination) const noexcept
{
    return dsp::readSynthScope (*synthScope, destination);
}

bool DspEngine::readOutputLevels (OutputLevels& destination) const noexcept
{
    return dsp::readOutputLevels (outputLevels, destination);
}

//==============================================================================
void DspEngine::process (juce::AudioBuffer<float>& buffer,
                         juce::MidiBuffer& midi,
                         const juce::AudioProcessorValueTreeState& parameters,
                         const arp::HostTransportInfo& transport,
                         const modulation::AssignmentSnapshot* assignments) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const ParameterReader reader (parameters, *parameterCache);

    // What the message thread published since the last block: the expansion
    // settings into the engine, then the user wavetables and the settings
    // into the synth, in that order.
    const auto expansionArrived = takeExpansionSettings (assignments);
    userWavetables.takeCurrent (synth);
    handExpansionSettingsToSynth (expansionArrived);

    switchTelemetry();
    // What the host passed in is dropped, so the synth, the follower and the rack work on the
    // synth's own sound alone.
    buffer.clear();

    // exchange clears the request as it reads it, so several requests made between two blocks lead
    // to one reset. It is served before this block's MIDI reaches the arpeggiators, so its notes
    // meet the cleared state.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        serveResetRequest();

    fx::RackHostContext hostContext;
    const auto transportSnapshot = updateTransport (transport, numSamples, hostContext);

    // Both numbers share one atomic, so the message thread cannot pair an old numerator with a new
    // denominator. 6/8 is stored as 6 * 2^32 + 8 = 25769803784. The cast to 32 unsigned bits keeps
    // a negative denominator from spreading its sign over the upper half.
    lastTimeSignature.store (((std::uint64_t) (std::uint32_t) transportSnapshot.timeSignatureNumerator << 32)
                                 | (std::uint32_t) transportSnapshot.timeSignatureDenominator,
                             std::memory_order_relaxed);
    // Done ahead of arpeggiators.process, so a pattern published since the last block can already
    // serve this one.
    if (sourcePatterns.consumeLatest (*arrivingPattern))
        arpeggiators.takePublishedSourcePattern (*arrivingPattern);

    synth::SynthControlBlock controlBlock;
    // Has to precede the arpeggiators: it evaluates the target values that modulate their settings
    // and fills in mpeEnabled.
    readSynthControlBlock (reader, transportSnapshot, assignments, controlBlock);

    arpeggiators.process (midi, reader, blockModulation->getTargetValues(), transportSnapshot, controlBlock.mpeEnabled);

    copyRackMidiEvents (midi, *rackMidi, rackMidiSequence);

    // One chain for the whole block: the pitch-tracking scan, the parameter
    // blocks and the rack all see the chain taken here.
    auto& rackChain = *rackChainCopy;
    fxRack.copyPublishedSnapshot (rackChain);
    renderSynth (buffer, midi, rackChain);
    userWavetables.finishBlock (synth, numSamples);

    // Listens to the synth before the rack has touched it. The value reaches the synth in
    // handExpansionSettingsToSynth at the start of the next block, so modulation by the follower
    // lags by one block.
    follower.process (buffer);

    // The scope shows the synth ahead of the rack, while the output levels are taken after the
    // output stage. An empty block publishes neither.
    if (uiTelemetryActive && numSamples > 0)
        publishSynthTelemetry (*synthScope, buffer);

    runFxRack (buffer, reader, assignments, controlBlock, hostContext, *rackMidi, rackChain);
    applyOutputStage (buffer, reader);

    if (uiTelemetryActive && numSamples > 0)
        publishOutputTelemetry (outputLevels, buffer);
}

void DspEngine::publishSourcePattern (const juce::AudioProcessorValueTreeState& parameters)
{
    static const modulation::TargetValueArray noModulation {};
    // A cache separate from the one process uses, so both threads can read parameters at the same
    // time.
    const ParameterReader reader (parameters, *publisherParameterCache);

    const auto signature = lastTimeSignature.load (std::memory_order_relaxed);
    arp::TransportSnapshot transport;
    // Undoes the packing in process: the upper 32 bits are the numerator, the lower 32 the
    // denominator.
    transport.timeSignatureNumerator = (std::int32_t) (signature >> 32);
    transport.timeSignatureDenominator = (std::int32_t) (signature & 0xFFFFFFFFu);

    const auto settings = arp::SourcePatternGenerator::sanitise (ArpSettingsReader::readPatternSettings (reader, noModulation, transport));
    // Compared after sanitising, so parameter changes that sanitise to the same settings publish
    // nothing. The flag lets the first pattern through even if its settings equal the initial
    // value of publishedPatternSettings.
    if (patternPublished && settings == publishedPatternSettings)
        return;

    // The settings are remembered only when publish succeeds; after a failure the next call finds
    // them still different and tries again.
    if (sourcePatterns.publish (arp::SourcePatternGenerator::generate (settings)))
    {
        publishedPatternSettings = settings;
        patternPublished = true;
    }
}

// Returns whether new settings arrived. expansionState keeps the last ones, so when only the
// follower request changes, the follower is still set up from valid values. Null assignments count
// as no request.
bool DspEngine::takeExpansionSettings (const modulation::AssignmentSnapshot* assignments) noexcept
{
    const auto arrived = expansionControl.take (expansionState);
    const auto followerRequested = assignments != nullptr && assignments->usesAudioFollower;

    if (follower.needsUpdate (arrived, followerRequested))
    {
        const auto& sources = expansionState.performanceSources;
        follower.applySettings (followerRequested, { sources.audioFollowerEnabled, sources.followerAttackMs,
                                                     sources.followerReleaseMs, sources.followerGainDb });
    }

    return arrived;
}

void DspEngine::handExpansionSettingsToSynth (bool arrived) noexcept
{
    if (arrived)
        synth.setExpansionSettings (expansionState);

    synth.setAudioFollowerValue (follower.getValue());

    // Arriving settings alone do not restart the notes; their generation must also differ from the
    // one last applied. With 3 applied, an arrival carrying 4 restarts once, and further arrivals
    // with 4 do not. The new settings are already in the synth by then.
    if (arrived && expansionState.stateRestoreGeneration != appliedStateRestoreGeneration)
    {
        appliedStateRestoreGeneration = expansionState.stateRestoreGeneration;
        synth.restartPerformanceNotes();
    }
}

void DspEngine::switchTelemetry() noexcept
{
    const auto requested = uiTelemetryRequested.load (std::memory_order_relaxed);
    if (requested == uiTelemetryActive)
        return;

    // The synth's and the rack's switches change here, on the thread that
    // reads them.
    uiTelemetryActive = requested;
    synth.setUiTelemetryEnabled (requested);
    fxRack.setUiTelemetryEnabled (requested);

    if (uiTelemetryActive)
        synthScope->restart();
}

// Unlike reset, this leaves the clock, the modulation and the output ramps running. The de-click
// is armed here and does its work at the end of applyOutputStage in the same block.
void DspEngine::serveResetRequest() noexcept
{
    deClick.arm();
    synth.reset();
    outputStage.reset();
    follower.reset();
    // The block has already handed the synth the follower's value from before the reset, so it is
    // overwritten here.
    synth.setAudioFollowerValue (0.0f);
    arpeggiators.serveResetRequest();
    fxRack.requestReset();
}

arp::TransportSnapshot DspEngine::updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                                   fx::RackHostContext& hostContext) noexcept
{
    const auto snapshot = transportClock.update (transport, numSamples);

    const auto hostTempoValid = transport.hasBpm && std::isfinite (transport.bpm) && transport.bpm > 0.0;
    // A missing, non-finite, zero or negative tempo leaves the previous one in place. If the host
    // reports 140 and then nothing, the rack context is still built with 140, but with
    // hostTempoValid false.
    if (hostTempoValid)
        lastHostTempo = juce::jlimit (arp::ArpTransportClock::minimumTempo, arp::ArpTransportClock::maximumTempo, transport.bpm);

    hostContext = makeRackHostContext (snapshot, lastHostTempo, hostTempoValid);

    publishTransportTelemetry (snapshot);
    return snapshot;
}

void DspEngine::publishTransportTelemetry (const arp::TransportSnapshot& snapshot) noexcept
{
    if (uiTelemetryActive)
        telemetryTempo.store (snapshot.bpm, std::memory_order_relaxed);
}

void DspEngine::readSynthControlBlock (const ParameterReader& reader, const arp::TransportSnapshot& transport,
                                       const modulation::AssignmentSnapshot* assignments,
                                       synth::SynthControlBlock& controlBlock) noexcept
{
    // The first part has to be read before the evaluation, which takes the macros and the XY pad
    // from it; the second part comes after, because it needs the resulting target values.
    readSynthControlBlockFirstPart (reader, transport.bpm, controlBlock);

    synth.setModulationAssignments (assignments);
    blockModulation->evaluateBlockGlobal (assignments, synth.getModulationSourceValues(),
                                          controlBlock.macros, controlBlock.xyPad[0], controlBlock.xyPad[1]);

    readSynthControlBlockSecondPart (reader, blockModulation->getTargetValues(), knobRanges, controlBlock);
    readEnvelopeAndLfoParameters (reader, controlBlock);

    // The newest custom LFO tables, taken just before they are handed on.
    customLfoExchange->take (*customLfoTables);
    // The control block gets pointers into customLfoTables, not copies, so the tables must outlive
    // its use. A table's address stays the same when its content is replaced by a later take; the
    // generation tells the two apart.
    for (size_t i = 0; i < controlBlock.lfos.size(); ++i)
    {
        const auto& table = (*customLfoTables)[i];
        controlBlock.lfos[i].customShape = &table;
        controlBlock.lfos[i].customShapeGeneration = table.generation;
    }

    synth.applyControlBlock (controlBlock);
}

void DspEngine::renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                             const RackSeam::ProcessingSnapshot& rackChain) noexcept
{
    // A settled bypass reads no pitch: while every effect that follows the
    // held notes rests so, the voices need not follow their output power.
    const auto skipSettled = settledBypassSkipping.load (std::memory_order_relaxed);
    // One effect that needs the pitch is enough, so the loop stops at the first. The bound by
    // capacity keeps the index inside the array whatever count says, and entries without a
    // processor are passed over.
    bool pitchTrackingRequired = false;
    for (int i = 0; i < rackChain.chain.count && i < fx::FxChainSnapshot::capacity && ! pitchTrackingRequired; ++i)
    {
        const auto& entry = rackChain.chain.entries[(size_t) i];
        if (entry.processor != nullptr)
            pitchTrackingRequired = entry.processor->requiresGlobalPitchTracking() && ! (skipSettled && fx::holdsSettledBypass (entry));
    }

    synth.setGlobalPitchTrackingRequired (pitchTrackingRequired);
    synth.renderNextBlock (buffer, midi);
}

void DspEngine::runFxRack (juce::AudioBuffer<float>& buffer, const ParameterReader& reader,
                           const modulation::AssignmentSnapshot* assignments,
                           const synth::SynthControlBlock& controlBlock,
                           fx::RackHostContext& hostContext, const fx::RackMidiEventBlock& midiEvents,
                           const RackSeam::ProcessingSnapshot& rackChain) noexcept
{
    // Read after the synth has rendered, so the rack gets the pitch state this block left behind.
    hostContext.globalPitchTracking = synth.getGlobalPitchTrackingState();
    // A second evaluation with the source values as they stand after rendering; the one in
    // readSynthControlBlock used those from before it.
    blockModulation->evaluateBlockEffects (assignments, synth.getModulationSourceValues(), controlBlock.macros);

    RackBlockRules rules;
    rules.skipSettledBypassedSlots = settledBypassSkipping.load (std::memory_order_relaxed);
    // The blocks are filled for the same chain that processInternal is given, so parameters and
    // effects match even if a new chain is published meanwhile.
    fillFxRackParameterStates (reader, blockModulation->getTargetValues(), rackChain.chain, knobRanges, *rackBlocks, rules);
    fxRack.processInternal (buffer, rackBlocks.get(), &hostContext, &midiEvents, &rackChain);
}

// Used by warmParameterReader as well as applyOutputStage, so an id added here is also resolved
// ahead of the first block.
DspEngine::OutputControls DspEngine::readOutputControls (const ParameterReader& reader) noexcept
{
    return { reader.readBool ("mono_bass", false), reader.readFloat ("stereo_width", 1.0f),
             reader.readFloat ("master_volume", 0.5f) };
}

// Mono bass comes first, then width within 0 to 2 and volume within 0 to 1, each modulated before
// it goes to its ramp. The target ids 100 and 107 also serve as indices into the block's target
// values.
void DspEngine::applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept
{
    constexpr modulation::TargetID masterVolumeTarget { 100 };
    constexpr modulation::TargetID stereoWidthTarget { 107 };
    const auto& targets = blockModulation->getTargetValues();
    const auto controls = readOutputControls (reader);

    outputStage.process (buffer, 1.0f, 1.0f, controls.monoBass);

    const auto width = modulation::target_modulation::applyTargetModulation (stereoWidthTarget, controls.stereoWidth,
                                                                              targets[(size_t) stereoWidthTarget.value],
                                                                              0.0f, 2.0f, knobRanges);
    OutputRamps::applyStereoWidth (buffer, stereoWidthRamp, width);

    const auto volume = modulation::target_modulation::applyTargetModulation (masterVolumeTarget, controls.masterVolume,
                                                                               targets[(size_t) masterVolumeTarget.value],
                                                                               0.0f, 1.0f, knobRanges);
    OutputRamps::applyMasterVolume (buffer, masterGainRamp, volume);

    // Last in the chain, so it works on the signal exactly as it leaves the engine, with width and
    // volume already applied.
    deClick.process (buffer);
}
} // namespace marlume::dsp

#include "dsp/synth/DspEngine.h"

#include "dsp/MicroGrainHoldChunks.h"
#include "dsp/OutputRamps.h"
#include "dsp/RackMidiEventCopy.h"
#include "dsp/RackParameterBlockWriter.h"
#include "dsp/synth/SynthControlBlockReader.h"
#include "modulation/TargetModulation.h"
#include "fx/RackEffectProcessor.h"

#include <cmath>

namespace marlume::dsp
{
namespace
{
constexpr double outputRampSeconds = 0.02;
constexpr std::uint32_t defaultNoteSeed = 1831565813u;
} // namespace

DspEngine::DspEngine() = default;

// Members go in reverse order: the rack first, so its retired effects are
// freed before anything they might refer to.
DspEngine::~DspEngine() = default;

void DspEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newNumOutputChannels)
{
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    numOutputChannels = newNumOutputChannels;

    synthScope->prepare (sampleRate);

    transportClock.prepare (sampleRate, transportClockPrepared);
    transportClockPrepared = true;

    follower.prepare (sampleRate);

    nuvraArp.prepare (sampleRate, maximumBlockSize);
    classicArp.prepare (sampleRate, maximumBlockSize);
    arpRouter.prepare();

    synth.prepare (sampleRate, maximumBlockSize, numOutputChannels);
    outputStage.prepare (sampleRate, maximumBlockSize);
    deClick.prepare (sampleRate);

    const auto telemetry = uiTelemetryRequested.load (std::memory_order_relaxed);
    synth.setUiTelemetryEnabled (telemetry);

    userWavetables.prepare (sampleRate, synth);

    fxRack.setProcessSpec ({ maximumBlockSize, numOutputChannels }, sampleRate);
    fxRack.setUiTelemetryEnabled (telemetry);

    uiTelemetryActive = false;
    lastHostTempo = 120.0;
    rackMidiSequence = 0;

    for (auto* ramp : { &masterGainRamp, &stereoWidthRamp })
    {
        ramp->reset (LinearRamp::stepsFor (sampleRate, outputRampSeconds));
        ramp->setCurrentAndTargetValue (1.0f);
    }
}

void DspEngine::reset()
{
    follower.reset();
    performanceNotes.restart (expansionState.performanceSources.randomSeed);
    transportClock.resetHostTrackingPreservingFreeRunPhase();
    nuvraArp.reset();
    classicArp.resetPlaybackState();
    arpRouter.reset();
    arpSettings.reset();
    blockModulation->reset();
    synth.reset();
    outputStage.reset();
    deClick.reset();
    fxRack.reset();
    lastHostTempo = 120.0;
    rackMidiSequence = 0;

    for (auto* ramp : { &masterGainRamp, &stereoWidthRamp })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

void DspEngine::setUiTelemetryEnabled (bool enabled) noexcept
{
    uiTelemetryRequested.store (enabled, std::memory_order_relaxed);
    synth.setUiTelemetryEnabled (enabled);
    fxRack.setUiTelemetryEnabled (enabled);
}

void DspEngine::publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                       std::shared_ptr<const wavetable::UserWavetable> vco2)
{
    userWavetables.publish ({ std::move (vco1), std::move (vco2) });
}

std::vector<juce::MemoryBlock> DspEngine::createMicroGrainHoldStateChunks() const
{
    return dsp::createMicroGrainHoldStateChunks (fxRack.getProcessingSnapshot().chain);
}

int DspEngine::restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks)
{
    return dsp::restoreMicroGrainHoldStateChunks (fxRack.getProcessingSnapshot().chain, chunks);
}

void DspEngine::clearMicroGrainHoldState()
{
    dsp::clearMicroGrainHoldState (fxRack.getProcessingSnapshot().chain);
}

void DspEngine::collectMicroGrainHoldRequests()
{
    dsp::collectMicroGrainHoldRequests (fxRack.getProcessingSnapshot().chain);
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

    // What the message thread published since the last block.
    trace (EngineStage::takeExpansionSettings);
    takeExpansionSettings (assignments);
    trace (EngineStage::takeUserWavetables);
    userWavetables.takeCurrent (synth);
    trace (EngineStage::takeCustomLfoTables);
    customLfoExchange->take (*customLfoTables);

    trace (EngineStage::telemetrySwitch);
    const auto telemetryRequested = uiTelemetryRequested.load (std::memory_order_relaxed);
    if (telemetryRequested != uiTelemetryActive)
    {
        uiTelemetryActive = telemetryRequested;
        if (uiTelemetryActive)
            synthScope->restart();
    }

    trace (EngineStage::clearOutput);
    buffer.clear();

    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        trace (EngineStage::serveResetRequest);
        serveResetRequest();
    }

    trace (EngineStage::transport);
    fx::RackHostContext hostContext;
    const auto transportSnapshot = updateTransport (transport, numSamples, hostContext);

    synth::SynthControlBlock controlBlock;
    readSynthControlBlock (reader, transportSnapshot, assignments, controlBlock);

    trace (EngineStage::arpeggiatorSettings);
    const auto routing = arpSettings.process (reader, blockModulation->getTargetValues(), transportSnapshot,
                                              nuvraArp, controlBlock.mpeEnabled);
    trace (EngineStage::arpeggiatorRouter);
    arpRouter.process (midi, transportSnapshot, routing.arpPower, routing.classicSelected,
                       nuvraArp, classicArp, routing.classicSettings, routing.mpeEnabled);

    trace (EngineStage::rackMidiEvents);
    fx::RackMidiEventBlock midiEvents;
    copyRackMidiEvents (midi, midiEvents, rackMidiSequence);

    trace (EngineStage::renderSynth);
    renderSynth (buffer, midi);
    trace (EngineStage::userWavetableCrossfade);
    userWavetables.finishBlock (synth, numSamples);

    trace (EngineStage::audioFollower);
    follower.process (buffer);

    if (uiTelemetryActive && numSamples > 0)
    {
        trace (EngineStage::synthTelemetry);
        publishSynthTelemetry (*synthScope, buffer);
    }

    runFxRack (buffer, reader, assignments, controlBlock, hostContext, midiEvents);

    trace (EngineStage::outputStage);
    applyOutputStage (buffer, reader);

    if (uiTelemetryActive && numSamples > 0)
    {
        trace (EngineStage::outputTelemetry);
        publishOutputTelemetry (outputLevels, buffer);
    }
}

void DspEngine::takeExpansionSettings (const modulation::AssignmentSnapshot* assignments) noexcept
{
    const auto arrived = expansionControl.take (expansionState);
    const auto followerRequested = assignments != nullptr && assignments->usesAudioFollower;

    if (follower.needsUpdate (arrived, followerRequested))
    {
        const auto& sources = expansionState.performanceSources;
        follower.applySettings (followerRequested, { sources.audioFollowerEnabled, sources.followerAttackMs,
                                                     sources.followerReleaseMs, sources.followerGainDb });
    }

    if (arrived)
        synth.setExpansionSettings (expansionState);

    synth.setAudioFollowerValue (follower.getValue());

    if (arrived && expansionState.stateRestoreGeneration != appliedStateRestoreGeneration)
    {
        appliedStateRestoreGeneration = expansionState.stateRestoreGeneration;
        synth.restartPerformanceNotes();
    }
}

void DspEngine::serveResetRequest() noexcept
{
    deClick.arm();
    synth.reset();
    outputStage.reset();
    follower.reset();
    synth.setAudioFollowerValue (0.0f);
    nuvraArp.reset();
    classicArp.resetPlaybackState();
    arpRouter.reset();
    fxRack.requestReset();
}

arp::TransportSnapshot DspEngine::updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                                   fx::RackHostContext& hostContext) noexcept
{
    const auto snapshot = transportClock.update (transport, numSamples);

    const auto hostTempoValid = transport.hasBpm && std::isfinite (transport.bpm) && transport.bpm > 0.0;
    if (hostTempoValid)
        lastHostTempo = juce::jlimit (arp::ArpTransportClock::minimumTempo, arp::ArpTransportClock::maximumTempo, transport.bpm);

    hostContext.sampleRate = snapshot.sampleRate;
    hostContext.tempoBpm = lastHostTempo;
    hostContext.ppqPosition = snapshot.ppqPosition;
    hostContext.beatsPerSample = snapshot.beatsPerSample;
    hostContext.loopStartPpq = snapshot.loopStartPpq;
    hostContext.loopEndPpq = snapshot.loopEndPpq;
    hostContext.barStartPpq = snapshot.barStartPpq;
    hostContext.runningSampleCount = snapshot.samplePosition;
    hostContext.hostTimeInSamples = snapshot.hostTimeInSamples;
    hostContext.blockLength = snapshot.numSamples;
    hostContext.timeSignatureNumerator = snapshot.timeSignatureNumerator;
    hostContext.timeSignatureDenominator = snapshot.timeSignatureDenominator;
    hostContext.pitchTracking = {};
    hostContext.hostTempoValid = hostTempoValid;
    hostContext.isPlaying = snapshot.isPlaying;
    hostContext.hasHostPosition = snapshot.hasPlayHeadPosition;
    hostContext.hasHostTempo = snapshot.hasBpm;
    hostContext.hasHostPpqPosition = snapshot.hasPpqPosition;
    hostContext.hasHostTimeSignature = transport.hasTimeSignature;
    hostContext.isLooping = snapshot.isLooping;

    if (uiTelemetryActive)
        telemetryTempo.store (snapshot.bpm, std::memory_order_relaxed);

    return snapshot;
}

void DspEngine::readSynthControlBlock (const ParameterReader& reader, const arp::TransportSnapshot& transport,
                                       const modulation::AssignmentSnapshot* assignments,
                                       synth::SynthControlBlock& controlBlock) noexcept
{
    trace (EngineStage::synthControlFirstPart);
    readSynthControlBlockFirstPart (reader, transport.bpm, controlBlock);

    trace (EngineStage::modulationScope0);
    synth.setModulationAssignments (assignments);
    blockModulation->evaluateBlockGlobal (assignments, synth.getModulationSourceValues(),
                                          controlBlock.macros, controlBlock.xyPadX, controlBlock.xyPadY);

    trace (EngineStage::synthControlSecondPart);
    readSynthControlBlockSecondPart (reader, blockModulation->getTargetValues(), knobRanges, controlBlock);
    readEnvelopeAndLfoParameters (reader, controlBlock);

    for (size_t i = 0; i < controlBlock.lfos.size(); ++i)
    {
        const auto& table = (*customLfoTables)[i];
        controlBlock.lfos[i].customShape = &table;
        controlBlock.lfos[i].customShapeGeneration = table.generation;
    }

    trace (EngineStage::applyControlBlock);
    synth.applyControlBlock (controlBlock);
}

void DspEngine::renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    const auto snapshot = fxRack.getProcessingSnapshot();
    bool pitchTrackingRequired = false;
    for (int i = 0; i < snapshot.chain.entryCount && ! pitchTrackingRequired; ++i)
        if (const auto* processor = snapshot.chain.entries[(size_t) i].processor)
            pitchTrackingRequired = processor->requiresGlobalPitchTracking();

    synth.setGlobalPitchTrackingRequired (pitchTrackingRequired);
    synth.renderNextBlock (buffer, midi);
}

void DspEngine::runFxRack (juce::AudioBuffer<float>& buffer, const ParameterReader& reader,
                           const modulation::AssignmentSnapshot* assignments,
                           const synth::SynthControlBlock& controlBlock,
                           fx::RackHostContext& hostContext, const fx::RackMidiEventBlock& midiEvents) noexcept
{
    hostContext.pitchTracking = synth.getGlobalPitchTrackingState();
    trace (EngineStage::modulationScope1);
    blockModulation->evaluateBlockEffects (assignments, synth.getModulationSourceValues(), controlBlock.macros);

    trace (EngineStage::rackParameterBlocks);
    const auto snapshot = fxRack.getProcessingSnapshot();
    const auto blocks = getFxRackParameterStates (reader, blockModulation->getTargetValues(), snapshot.chain);
    trace (EngineStage::fxRack);
    fxRack.processInternal (buffer, blocks, hostContext, midiEvents, snapshot);
}

void DspEngine::applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept
{
    constexpr modulation::TargetID masterVolumeTarget { 100 };
    constexpr modulation::TargetID stereoWidthTarget { 107 };
    const auto& targets = blockModulation->getTargetValues();

    const auto monoBass = reader.readBool ("mono_bass", false);
    outputStage.process (buffer, 1.0f, 1.0f, monoBass);

    const auto width = modulation::target_modulation::applyTargetModulation (stereoWidthTarget, reader.readFloat ("stereo_width", 1.0f),
                                                          targets[(size_t) stereoWidthTarget.value], 0.0f, 2.0f, knobRanges);
    OutputRamps::applyStereoWidth (buffer, stereoWidthRamp, width);

    const auto volume = modulation::target_modulation::applyTargetModulation (masterVolumeTarget, reader.readFloat ("master_volume", 0.5f),
                                                           targets[(size_t) masterVolumeTarget.value], 0.0f, 1.0f, knobRanges);
    OutputRamps::applyMasterVolume (buffer, masterGainRamp, volume);

    deClick.process (buffer);
}
} // namespace marlume::dsp

/*
 * Runs the synthesiser's block path: it follows the host transport, lets the arpeggiator router
 * rewrite the MIDI, renders the synth into a cleared buffer and runs the effect rack over the
 * result in place. One transport snapshot per block feeds both the arpeggiators and, copied into a
 * host context, the rack. Synth and rack also depend on each other: the rack's chain decides
 * whether the synth must track pitch, and the tracked pitch goes back to the rack after rendering.
 */
#include "dsp/DspEngine.h"
#include "fx/RackEffectProcessor.h"

#include <cmath>

namespace marlume::dsp
{
DspEngine::DspEngine() = default;

// Members go in reverse order: the rack first, so its retired effects are
// freed before anything they might refer to.
DspEngine::~DspEngine() = default;

void DspEngine::prepare (double newSampleRate, int newMaximumBlockSize, int newNumOutputChannels)
{
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    numOutputChannels = newNumOutputChannels;

    // The flag is still false on the first call and true on later ones, which lets the clock tell
    // a first preparation from a repeated one. It must therefore be set after this call.
    transportClock.prepare (sampleRate, transportClockPrepared);
    transportClockPrepared = true;

    nuvraArp.prepare (sampleRate, maximumBlockSize);
    classicArp.prepare (sampleRate, maximumBlockSize);
    arpRouter.prepare();

    synth.prepare (sampleRate, maximumBlockSize, numOutputChannels);
    // Passes the stored request on again, so a choice made before this preparation still reaches
    // the synth, and the rack below.
    synth.setUiTelemetryEnabled (uiTelemetryRequested.load());

    fxRack.setProcessSpec ({ maximumBlockSize, numOutputChannels }, sampleRate);
    fxRack.setUiTelemetryEnabled (uiTelemetryRequested.load());

    // The next block compares this with the request and switches it back on if telemetry is still
    // wanted.
    uiTelemetryActive = false;
    lastHostTempo = 120.0;
    rackMidiSequence = 0;
}

void DspEngine::reset()
{
    transportClock.resetHostTrackingPreservingFreeRunPhase();
    nuvraArp.reset();
    classicArp.resetPlaybackState();
    arpRouter.reset();
    synth.reset();
    fxRack.reset();
    lastHostTempo = 120.0;
    rackMidiSequence = 0;
}

void DspEngine::setUiTelemetryEnabled (bool enabled) noexcept
{
    // Relaxed order is enough because the flag publishes no other data; process picks it up at the
    // start of a block.
    uiTelemetryRequested.store (enabled, std::memory_order_relaxed);
    synth.setUiTelemetryEnabled (enabled);
    fxRack.setUiTelemetryEnabled (enabled);
}

void DspEngine::process (juce::AudioBuffer<float>& buffer,
                         juce::MidiBuffer& midi,
                         const juce::AudioProcessorValueTreeState& parameters,
                         const arp::HostTransportInfo& transport) noexcept
{
    juce::ignoreUnused (parameters);
    const auto numSamples = buffer.getNumSamples();

    // Read once, so the tempo telemetry keeps one setting for the whole block even if the request
    // changes midway.
    const auto telemetryRequested = uiTelemetryRequested.load (std::memory_order_relaxed);
    if (telemetryRequested != uiTelemetryActive)
        uiTelemetryActive = telemetryRequested;

    // Discards whatever the host left in the buffer, so the synth starts from silence.
    buffer.clear();

    // The exchange reads and clears in one step; with a separate load and store, a request
    // arriving in between would be wiped unserved. Serving it here, before the arpeggiators and
    // the synth run, lets this block already start from the reset state.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        serveResetRequest();

    fx::RackHostContext hostContext;
    const auto transportSnapshot = updateTransport (transport, numSamples, hostContext);

    arp::classic::Settings classicSettings;
    arpRouter.process (midi, transportSnapshot, false, false, nuvraArp, classicArp, classicSettings, false);

    fx::RackMidiEventBlock midiEvents;

    renderSynth (buffer, midi);
    runFxRack (buffer, hostContext, midiEvents);
}

// Unlike reset, this leaves the transport clock and lastHostTempo alone, so tempo following
// carries on across it. The rack is only asked to reset, not reset directly.
void DspEngine::serveResetRequest() noexcept
{
    synth.reset();
    nuvraArp.reset();
    classicArp.resetPlaybackState();
    arpRouter.reset();
    fxRack.requestReset();
}

arp::TransportSnapshot DspEngine::updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                                   fx::RackHostContext& hostContext) noexcept
{
    const auto snapshot = transportClock.update (transport, numSamples);

    // A missing, NaN, infinite, zero or negative tempo leaves lastHostTempo as it was. After a
    // block at 140, a block without a tempo still gives the rack 140, but with hostTempoValid
    // false; before the first valid tempo the rack gets 120.
    const auto hostTempoValid = transport.hasTempo && std::isfinite (transport.tempoBpm) && transport.tempoBpm > 0.0;
    if (hostTempoValid)
        lastHostTempo = juce::jlimit (arp::ArpTransportClock::minimumTempo, arp::ArpTransportClock::maximumTempo, transport.tempoBpm);

    hostContext.sampleRate = snapshot.sampleRate;
    hostContext.tempoBpm = lastHostTempo;
    hostContext.ppqPosition = snapshot.ppqPosition;
    hostContext.beatsPerSample = snapshot.beatsPerSample;
    hostContext.loopStartPpq = snapshot.loopStartPpq;
    hostContext.loopEndPpq = snapshot.loopEndPpq;
    hostContext.barStartPpq = snapshot.barStartPpq;
    hostContext.runningSampleCount = snapshot.runningSampleCount;
    hostContext.hostTimeInSamples = snapshot.timeInSamples;
    hostContext.blockLength = snapshot.blockLength;
    hostContext.timeSignatureNumerator = snapshot.timeSignatureNumerator;
    hostContext.timeSignatureDenominator = snapshot.timeSignatureDenominator;
    // Empty for now: the synth has not rendered yet, and runFxRack fills this in afterwards.
    hostContext.pitchTracking = {};
    hostContext.hostTempoValid = hostTempoValid;
    hostContext.isPlaying = snapshot.isPlaying;
    hostContext.hasHostPosition = snapshot.hasHostPosition;
    hostContext.hasHostTempo = snapshot.hasHostTempo;
    hostContext.hasHostPpqPosition = snapshot.hasHostPpqPosition;
    hostContext.hasHostTimeSignature = snapshot.hasHostTimeSignature;
    hostContext.isLooping = snapshot.isLooping;

    // While telemetry is off the last stored tempo stays readable.
    if (uiTelemetryActive)
        telemetryTempo.store (snapshot.tempoBpm, std::memory_order_relaxed);

    return snapshot;
}

void DspEngine::renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    const auto snapshot = fxRack.getProcessingSnapshot();
    bool pitchTrackingRequired = false;
    // Stops at the first effect that needs tracking and skips entries without a processor; an
    // empty chain leaves tracking off.
    for (int i = 0; i < snapshot.chain.entryCount && ! pitchTrackingRequired; ++i)
        if (const auto* processor = snapshot.chain.entries[(size_t) i].processor)
            pitchTrackingRequired = processor->requiresGlobalPitchTracking();

    // Must be set before rendering to take effect in this block.
    synth.setGlobalPitchTrackingRequired (pitchTrackingRequired);
    synth.renderNextBlock (buffer, midi);
}

void DspEngine::runFxRack (juce::AudioBuffer<float>& buffer, fx::RackHostContext& hostContext,
                           const fx::RackMidiEventBlock& midiEvents) noexcept
{
    // Read after renderSynth, so the rack gets the state left by the block it is about to process.
    hostContext.pitchTracking = synth.getGlobalPitchTrackingState();
    const auto snapshot = fxRack.getProcessingSnapshot();
    fx::FxRackEngine::ParameterBlocks blocks {};
    fxRack.processInternal (buffer, blocks, hostContext, midiEvents, snapshot);
}
} // namespace marlume::dsp

#pragma once

#include "arp/ArpModeRouter.h"
#include "arp/ArpTransportClock.h"
#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpSettings.h"
#include "arp/HostTransportInfo.h"
#include "arp/NuvraArpEngine.h"
#include "fx/FxRackEngine.h"
#include "synth/MarlumeSynthEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace marlume::dsp
{
/**
    The audio engine of the synthesiser edition.

    One block runs, in this fixed order: take what the message thread
    published (expansion settings, user wavetables), serve a reset request,
    follow the host transport, read the synth parameters and evaluate the
    arpeggiator-scope modulation, hand the synth its control block, set up the
    arpeggiators and let the router rewrite the MIDI, copy the rack's MIDI
    events, render the synth, evaluate the effect-scope modulation, fill the
    rack's parameter blocks and run the rack in place, then apply the output
    stage and publish telemetry.

    Threads: construction, prepare, reset, destruction and every forwarding
    operation run on the message thread; process runs on the host's audio
    thread, takes no lock and allocates nothing. The host never calls process
    while prepare or reset runs. `resetRequested` is the one member both threads
    write: the message thread stores true, the audio thread exchanges it back.
*/
class DspEngine
{
public:
    DspEngine();
    ~DspEngine();

    DspEngine (const DspEngine&) = delete;
    DspEngine& operator= (const DspEngine&) = delete;

    /** Message thread, audio stopped. Sizes everything the audio thread uses. */
    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels);

    /** Message thread, audio stopped. Returns the sounding state to silence
        without freeing anything prepare reserved. */
    void reset();

    /** Audio thread. One host block, in place. */
    void process (juce::AudioBuffer<float>& buffer,
                  juce::MidiBuffer& midi,
                  const juce::AudioProcessorValueTreeState& parameters,
                  const arp::HostTransportInfo& transport) noexcept;

    /** Message thread. Asks the audio thread to reset the sounding state at
        the start of its next block; several requests are served once. */
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }
    bool isResetRequested() const noexcept { return resetRequested.load (std::memory_order_acquire); }

    int getPublishedFxRackLatencySamples() const noexcept { return fxRack.getPublishedLatencySamples(); }
    fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept { return fxRack.getProcessingSnapshot().chain; }
    void collectRetiredFxProcessors() { fxRack.collectRetiredProcessors(); }

    void setUiTelemetryEnabled (bool enabled) noexcept;
    double getTelemetryTempo() const noexcept { return telemetryTempo.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    void serveResetRequest() noexcept;
    arp::TransportSnapshot updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                            fx::RackHostContext& hostContext) noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    void runFxRack (juce::AudioBuffer<float>& buffer, fx::RackHostContext& hostContext,
                    const fx::RackMidiEventBlock& midiEvents) noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int numOutputChannels = 2;
    arp::ArpTransportClock transportClock;
    arp::NuvraArpEngine nuvraArp;
    arp::ClassicArpEngine classicArp;
    arp::ArpModeRouter arpRouter;
    synth::MarlumeSynthEngine synth;
    fx::FxRackEngine fxRack;
    std::atomic<bool> resetRequested { false };
    double lastHostTempo = 120.0;
    std::uint32_t rackMidiSequence = 0;
    bool transportClockPrepared = false;
    std::atomic<bool> uiTelemetryRequested { false };
    std::atomic<double> telemetryTempo { 120.0 };
    bool uiTelemetryActive = false;
};
} // namespace marlume::dsp

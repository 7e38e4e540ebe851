#pragma once

#include "arp/ArpModeRouter.h"
#include "arp/transport/ArpTransportClock.h"
#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpSettings.h"
#include "arp/transport/HostTransportInfo.h"
#include "arp/NuvraArpEngine.h"
#include "dsp/synth/ArpSettingsReader.h"
#include "dsp/AudioFollower.h"
#include "dsp/BlockModulation.h"
#include "dsp/EffectOutputStage.h"
#include "dsp/EngineStageTrace.h"
#include "dsp/EngineTelemetry.h"
#include "common/LinearRamp.h"
#include "dsp/ParameterReader.h"
#include "dsp/PresetRecallDeClick.h"
#include "common/TripleBuffer.h"
#include "dsp/synth/UserWavetableHandOver.h"
#include "fx/FxRackEngine.h"
#include "fx/FxRegistry.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/CustomLfoTable.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/PerformanceNoteState.h"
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

    /** Audio thread. One host block, in place. The snapshot (null: no routes)
        stays valid for the whole call: the caller holds its read guard. */
    void process (juce::AudioBuffer<float>& buffer,
                  juce::MidiBuffer& midi,
                  const juce::AudioProcessorValueTreeState& parameters,
                  const arp::HostTransportInfo& transport,
                  const modulation::AssignmentSnapshot* assignments) noexcept;

    //==============================================================================
    // Message-thread hand-overs (lock-free on the audio side).

    /** Publishes the expansion settings; an equal state publishes nothing. */
    void publishExpansionControlState (const modulation::ExpansionControlState& state) { expansionControl.publish (state); }

    /** Publishes the four rendered custom LFO tables. */
    void publishCustomLfoTables (const modulation::CustomLfoTableSet& tables) { customLfoExchange->publish (tables); }

    /** Hands the synth a new pair of user wavetables (VCO 1, VCO 2; either may be null). */
    void publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                std::shared_ptr<const wavetable::UserWavetable> vco2);
    void collectRetiredUserWavetables() { userWavetables.collectRetired(); }

    //==============================================================================
    // Telemetry for the editor; readers never wait.
    bool readSynthScope (std::array<float, SynthScopeTelemetry::frameSize>& destination) const noexcept;
    bool readOutputLevels (OutputLevels& destination) const noexcept;
    double getSynthScopeSampleRate() const noexcept { return synthScope->sampleRate.load (std::memory_order_relaxed); }

    /** The generative arpeggiator's note events; the editor is the ring's
        consumer (message thread). */
    arp::NuvraArpVisualEvents& getNuvraArpVisualEvents() noexcept { return nuvraArp.getVisualEvents(); }

    /** Message thread. Asks the audio thread to reset the sounding state at
        the start of its next block; several requests are served once. */
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }
    bool isResetRequested() const noexcept { return resetRequested.load (std::memory_order_acquire); }

    /** Message thread. Hands the rack a new arrangement; true when it changed. */
    bool synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry) { return fxRack.synchronise (layout, registry); }

    //==============================================================================
    // Micro-grain hold audio, message thread under the processor's state lock.
    // Restores and clears reach each running effect through its mailbox; the
    // effect applies them at the start of its next block.
    std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks() const;
    int restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks);
    void clearMicroGrainHoldState();
    void collectMicroGrainHoldRequests();

    int getPublishedFxRackLatencySamples() const noexcept { return fxRack.getPublishedLatencySamples(); }
    fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept { return fxRack.getProcessingSnapshot().chain; }
    void collectRetiredFxProcessors() { fxRack.collectRetiredProcessors(); }

    void setUiTelemetryEnabled (bool enabled) noexcept;
    double getTelemetryTempo() const noexcept { return telemetryTempo.load (std::memory_order_relaxed); }

    /** Message thread, audio stopped. Records the stages of every following
        block into the trace (null: no recording). */
    void setStageTraceForDebug (EngineStageTrace* trace) noexcept { stageTrace = trace; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    void trace (EngineStage stage) noexcept
    {
        if (stageTrace != nullptr)
            stageTrace->record (stage);
    }

    void takeExpansionSettings (const modulation::AssignmentSnapshot* assignments) noexcept;
    void serveResetRequest() noexcept;
    void applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept;
    arp::TransportSnapshot updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                            fx::RackHostContext& hostContext) noexcept;
    void readSynthControlBlock (const ParameterReader& reader, const arp::TransportSnapshot& transport,
                                const modulation::AssignmentSnapshot* assignments,
                                synth::SynthControlBlock& controlBlock) noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    void runFxRack (juce::AudioBuffer<float>& buffer, const ParameterReader& reader,
                    const modulation::AssignmentSnapshot* assignments, const synth::SynthControlBlock& controlBlock,
                    fx::RackHostContext& hostContext, const fx::RackMidiEventBlock& midiEvents) noexcept;

    PresetRecallDeClick deClick;
    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int numOutputChannels = 2;
    std::unique_ptr<ParameterReader::Cache> parameterCache = std::make_unique<ParameterReader::Cache>();
    LinearRamp masterGainRamp;
    LinearRamp stereoWidthRamp;
    std::unique_ptr<SynthScopeTelemetry> synthScope = std::make_unique<SynthScopeTelemetry>();
    OutputLevelTelemetry outputLevels;
    arp::ArpTransportClock transportClock;
    arp::NuvraArpEngine nuvraArp;
    arp::ClassicArpEngine classicArp;
    arp::ArpModeRouter arpRouter;
    ArpSettingsReader arpSettings;
    std::unique_ptr<BlockModulation> blockModulation = std::make_unique<BlockModulation>();
    const modulation::KnobRangeRegistry& knobRanges = modulation::KnobRangeRegistry::getInstance();
    synth::MarlumeSynthEngine synth;
    EffectOutputStage outputStage;
    std::unique_ptr<TripleBuffer<modulation::CustomLfoTableSet>> customLfoExchange
        = std::make_unique<TripleBuffer<modulation::CustomLfoTableSet>> (modulation::CustomLfoTableSet {});
    UserWavetableHandOver<> userWavetables;
    ChangeOnlyTripleBuffer<modulation::ExpansionControlState> expansionControl { modulation::ExpansionControlState {} };
    modulation::ExpansionControlState expansionState {};
    std::uint64_t appliedStateRestoreGeneration = 0;
    AudioFollower follower;
    modulation::PerformanceNoteState performanceNotes;
    std::unique_ptr<modulation::CustomLfoTableSet> customLfoTables = std::make_unique<modulation::CustomLfoTableSet>();
    fx::FxRackEngine fxRack;
    std::atomic<bool> resetRequested { false };
    double lastHostTempo = 120.0;
    std::uint32_t rackMidiSequence = 0;
    bool transportClockPrepared = false;
    std::atomic<bool> uiTelemetryRequested { false };
    std::atomic<double> telemetryTempo { 120.0 };
    bool uiTelemetryActive = false;
    EngineStageTrace* stageTrace = nullptr;
};
} // namespace marlume::dsp

#pragma once

#include "arp/SourcePatternExchange.h"
#include "arp/SourcePatternSettings.h"
#include "arp/transport/ArpTransportClock.h"
#include "arp/transport/HostTransportInfo.h"
#include "common/LinearRamp.h"
#include "common/TripleBuffer.h"
#include "dsp/AudioFollower.h"
#include "dsp/BlockModulation.h"
#include "dsp/EffectOutputStage.h"
#include "dsp/EngineTelemetry.h"
#include "dsp/ParameterReader.h"
#include "dsp/PresetRecallDeClick.h"
#include "dsp/RackParameterBlockWriter.h"
#include "dsp/RackSeam.h"
#include "dsp/synth/ArpeggiatorSeam.h"
#include "dsp/synth/SynthSeam.h"
#include "dsp/synth/UserWavetableHandOver.h"
#include "fx/RackMidiEventBlock.h"
#include "fx/effects/multimode_filter/MultimodeFilterResponseModel.h"
#include "fx/registry/FxRegistry.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/CustomLfoTable.h"
#include "modulation/ExpansionControlState.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationMatrix.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace marlume::dsp
{
/**
    The audio engine of the synthesiser edition.

    One block runs, in this fixed order: take the expansion settings, hand the
    synth newly published user wavetables and then the expansion settings,
    switch telemetry, clear the output, serve a reset request, follow the host
    transport, read the synth parameters and evaluate the arpeggiator-scope
    modulation, take the newest custom LFO tables and hand the synth its
    control block, let the arpeggiators read their settings and rewrite the
    MIDI, copy the rack's MIDI events, take the rack's chain for the block and
    render the synth, evaluate the effect-scope modulation, fill the rack's
    parameter blocks and run the rack in place, then apply the output stage and
    publish telemetry.

    The synth, the arpeggiators and the rack are reached through narrow seams
    (SynthSeam, ArpeggiatorSeam, RackSeam). The default constructor builds the
    product's parts; tests hand in recording doubles to check the glue.

    Threads: construction, prepare, reset, destruction and every forwarding
    operation run on the message thread; process runs on the host's audio
    thread, takes no lock and allocates nothing. The host never calls process
    while prepare or reset runs. `resetRequested` is the one member both threads
    write: the message thread stores true, the audio thread exchanges it back.
*/
class DspEngine
{
public:
    /** The parts behind the seams. A part left null is the product's. */
    struct Parts
    {
        std::unique_ptr<SynthSeam> synth;
        std::unique_ptr<ArpeggiatorSeam> arpeggiators;
        std::unique_ptr<RackSeam> rack;
    };

    DspEngine();
    explicit DspEngine (Parts parts);
    ~DspEngine();

    DspEngine (const DspEngine&) = delete;
    DspEngine& operator= (const DspEngine&) = delete;

    /** Message thread, audio stopped. Sizes everything the audio thread uses. */
    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels);

    /** Message thread, audio stopped. Resolves every parameter id a block may
        read into the reader's cache, so that the first block finds them all.
        The parameter state must be the one every process call reads. */
    void warmParameterReader (const juce::AudioProcessorValueTreeState& parameters);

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

    /** Message thread, serialised by the caller's state lock: reads the
        generative arpeggiator's pattern parameters (with the time signature
        the transport last saw from the host) and, when their sanitised
        settings differ from the ones last published, generates the source
        pattern and publishes it; the audio thread takes the newest at the
        start of a block. A full ring keeps the settings unpublished, and the
        next call tries again. */
    void publishSourcePattern (const juce::AudioProcessorValueTreeState& parameters);

    /** Source patterns generated on the audio thread so far (diagnosis). */
    std::uint64_t getAudioThreadPatternGenerations() const noexcept { return arpeggiators.getAudioThreadPatternGenerations(); }

    /** Hands the synth a new pair of user wavetables (VCO 1, VCO 2; either may be null). */
    void publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                std::shared_ptr<const wavetable::UserWavetable> vco2);
    void collectRetiredUserWavetables() { userWavetables.collectRetired(); }
    /** Message thread, audio stopped (called by prepare): hands the synth the
        published pair without a crossfade. */
    void prepareUserWavetables() { userWavetables.prepare (sampleRate, synth); }

    /** The user-wavetable hand-over, for diagnosis: its exchange's current
        snapshot may be read only on the audio thread, between blocks. */
    const UserWavetableHandOver<>& getUserWavetableHandOverForDiagnostics() const noexcept { return userWavetables; }

    //==============================================================================
    // Telemetry for the editor; readers never wait.
    bool readSynthScope (std::array<float, SynthScopeTelemetry::frameSize>& destination) const noexcept;
    bool readOutputLevels (OutputLevels& destination) const noexcept;
    double getSynthScopeSampleRate() const noexcept { return synthScope->sampleRate.load (std::memory_order_relaxed); }

    /** The synth's displays: filter curves, wave positions, source meters, envelope play heads. */
    synth::FilterDisplayState::Values getFilterDisplaySnapshot() const noexcept { return synth.getFilterDisplaySnapshot(); }
    synth::FilterDisplayState::Values getFilter2DisplaySnapshot() const noexcept { return synth.getFilter2DisplaySnapshot(); }
    std::array<float, 2> getOscillatorWavePositionSnapshot() const noexcept { return synth.getOscillatorWavePositionSnapshot(); }
    float getModulationSourceDisplayValue (int source) const noexcept { return synth.getModulationSourceDisplayValue (source); }
    modulation::EnvelopePlaybackSnapshot getEnvelopePlaybackSnapshot (int envelope) const noexcept { return synth.getEnvelopePlaybackSnapshot (envelope); }

    /** The synth's render lock (see SynthSeam::getRenderLock), for realtime checks. */
    const void* getSynthRenderLock() const noexcept { return synth.getRenderLock(); }

    /** Diagnosis only: the synth's asymmetric stereo filter batch and fused stereo modulation switches. */
    void setSynthAsymmetricStereoFilterBatchEnabledForDebug (bool enabled) noexcept { synth.setAsymmetricStereoFilterBatchEnabledForDebug (enabled); }
    void setSynthFusedStereoModulationEnabledForDebug (bool enabled) noexcept { synth.setFusedStereoModulationEnabledForDebug (enabled); }
    /** Diagnosis only: the synth voices' random draws from a fixed seed (SynthSeam::reseedVoiceRandomsForDebug). */
    void reseedSynthVoiceRandomsForDebug (long long seed) noexcept { synth.reseedVoiceRandomsForDebug (seed); }
    /** Diagnosis only: false reads every slot's parameters, settled bypasses included. */
    void setSettledBypassSkippingEnabledForDebug (bool enabled) noexcept { settledBypassSkipping.store (enabled, std::memory_order_relaxed); }

    /** The generative arpeggiator's note events; the editor is the ring's
        consumer (message thread). Null when the engine runs a test double. */
    arp::NuvraArpVisualEvents* getNuvraArpVisualEvents() noexcept { return arpeggiators.getNuvraArpVisualEvents(); }

    /** Any thread, a relaxed read: the classic arpeggiator's playing step
        (0 to 31), -1 when none. */
    int getClassicArpDisplayStep() const noexcept { return arpeggiators.getClassicArpDisplayStep(); }

    /** Message thread. Asks the audio thread to reset the sounding state at
        the start of its next block; several requests are served once. */
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }
    bool isResetRequested() const noexcept { return resetRequested.load (std::memory_order_acquire); }

    /** Message thread. Hands the rack a new arrangement, whose effects it
        creates through the registry's descriptors; true when it changed. */
    bool synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry);
    bool canSynchroniseFxRack() const noexcept { return fxRack.canPublish(); }

    //==============================================================================
    // Micro-grain hold audio, message thread under the processor's state lock.
    // Restores and clears reach each running effect through its mailbox; the
    // effect applies them at the start of its next block.
    std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks() const;
    int restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks, std::vector<juce::MemoryBlock>& unclaimed);
    void clearMicroGrainHoldState();
    void collectMicroGrainHoldRequests();

    int getPublishedFxRackLatencySamples() const noexcept { return fxRack.getPublishedLatencySamples(); }

    /** Message thread, for the slot cards: the live state of the multimode
        filter or OTT in a slot (1 to 16), when the slot's writer has the
        expected generation (any, for 0 or less); else the empty snapshot. */
    fx::MultimodeFilterTelemetrySnapshot getMultimodeFilterTelemetry (int slotId, std::int64_t generation) const noexcept
    {
        return fxRack.getFilterTelemetry().read (slotId, generation);
    }
    /** Message thread: the response curve (20 Hz..20 kHz) of the multimode
        filter in a slot, from the same telemetry. */
    fx::MultimodeFilterResponseSnapshot getMultimodeFilterResponse (int slotId, std::int64_t generation) const noexcept
    {
        return fx::MultimodeFilterResponseModel::calculate (getMultimodeFilterTelemetry (slotId, generation), 20.0f, 20000.0f);
    }
    fx::OttMeterSnapshot getOttMeters (int slotId, std::int64_t generation) const noexcept
    {
        return fxRack.getOttMeters().read (slotId, generation);
    }
    fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept { return fxRack.getPublishedSnapshot().chain; }
    void collectRetiredFxProcessors() { fxRack.collectRetiredProcessors(); }

    /** Message thread. The synth and the rack follow at the start of the next
        block (or at prepare), on the audio thread. */
    void setUiTelemetryEnabled (bool enabled) noexcept { uiTelemetryRequested.store (enabled, std::memory_order_relaxed); }
    /** The switch as last set (not yet necessarily followed by the audio thread). Any thread. */
    bool isUiTelemetryEnabled() const noexcept { return uiTelemetryRequested.load (std::memory_order_relaxed); }
    double getTelemetryTempo() const noexcept { return telemetryTempo.load (std::memory_order_relaxed); }

    /** Any thread. The synth's note starts since the last reset. */
    std::uint64_t getNoteOnCount() const noexcept { return synth.getNoteOnCount(); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    /** How many parameter ids the reader's cache holds. Diagnosis: call it
        while no block runs. */
    int countCachedParameterIds() const noexcept;

private:
    struct OutputControls
    {
        bool monoBass = false;
        float stereoWidth = 1.0f;
        float masterVolume = 0.5f;
    };

    static OutputControls readOutputControls (const ParameterReader& reader) noexcept;

    bool takeExpansionSettings (const modulation::AssignmentSnapshot* assignments) noexcept;
    void handExpansionSettingsToSynth (bool arrived) noexcept;
    void switchTelemetry() noexcept;
    /** The block's tempo for the editor's LFO preview, while telemetry is on. */
    void publishTransportTelemetry (const arp::TransportSnapshot& snapshot) noexcept;
    void serveResetRequest() noexcept;
    void applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept;
    arp::TransportSnapshot updateTransport (const arp::HostTransportInfo& transport, int numSamples,
                                            fx::RackHostContext& hostContext) noexcept;
    void readSynthControlBlock (const ParameterReader& reader, const arp::TransportSnapshot& transport,
                                const modulation::AssignmentSnapshot* assignments,
                                synth::SynthControlBlock& controlBlock) noexcept;
    void renderSynth (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                      const RackSeam::ProcessingSnapshot& rackChain) noexcept;
    void runFxRack (juce::AudioBuffer<float>& buffer, const ParameterReader& reader,
                    const modulation::AssignmentSnapshot* assignments, const synth::SynthControlBlock& controlBlock,
                    fx::RackHostContext& hostContext, const fx::RackMidiEventBlock& midiEvents,
                    const RackSeam::ProcessingSnapshot& rackChain) noexcept;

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
    std::unique_ptr<ArpeggiatorSeam> arpeggiatorPart;
    ArpeggiatorSeam& arpeggiators;
    std::unique_ptr<BlockModulation> blockModulation = std::make_unique<BlockModulation>();
    // The engine's own matrix, compiled at prepare; its user list stays empty
    // in the synthesiser edition (routes arrive as published snapshots).
    modulation::ModulationMatrix modulationMatrix;
    const modulation::KnobRangeRegistry& knobRanges = modulation::KnobRangeRegistry::getInstance();
    std::unique_ptr<SynthSeam> synthPart;
    SynthSeam& synth;
    EffectOutputStage outputStage;
    std::unique_ptr<TripleBuffer<modulation::CustomLfoTableSet>> customLfoExchange
        = std::make_unique<TripleBuffer<modulation::CustomLfoTableSet>> (modulation::CustomLfoTableSet {});
    UserWavetableHandOver<> userWavetables;
    ChangeOnlyTripleBuffer<modulation::ExpansionControlState> expansionControl { modulation::ExpansionControlState {} };
    modulation::ExpansionControlState expansionState {};
    std::uint64_t appliedStateRestoreGeneration = 0;
    AudioFollower follower;
    std::unique_ptr<modulation::CustomLfoTableSet> customLfoTables = std::make_unique<modulation::CustomLfoTableSet>();
    std::unique_ptr<RackSeam> rackPart;
    RackSeam& fxRack;
    // The block's one copy of the rack's published chain, its parameter
    // blocks and its MIDI events, refilled in place (audio thread).
    std::unique_ptr<RackSeam::ProcessingSnapshot> rackChainCopy = std::make_unique<RackSeam::ProcessingSnapshot>();
    std::unique_ptr<RackParameterBlocks> rackBlocks = std::make_unique<RackParameterBlocks>();
    std::unique_ptr<fx::RackMidiEventBlock> rackMidi = std::make_unique<fx::RackMidiEventBlock>();
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> settledBypassSkipping { true };
    double lastHostTempo = 120.0;
    std::uint32_t rackMidiSequence = 0;
    bool transportClockPrepared = false;
    std::atomic<bool> uiTelemetryRequested { false };
    std::atomic<double> telemetryTempo { 120.0 };
    bool uiTelemetryActive = false;

    // The generative source pattern from the message thread: the ring, the
    // audio thread's landing place, the time signature it last saw (the
    // numerator in the high word), and the publisher's own reader cache and
    // record of what went through.
    arp::SourcePatternExchange sourcePatterns;
    std::unique_ptr<arp::SourcePatternSnapshot> arrivingPattern = std::make_unique<arp::SourcePatternSnapshot>();
    std::atomic<std::uint64_t> lastTimeSignature { (4ull << 32) | 4ull };
    std::unique_ptr<ParameterReader::Cache> publisherParameterCache = std::make_unique<ParameterReader::Cache>();
    arp::SourcePatternSettings publishedPatternSettings {};
    bool patternPublished = false;
};
} // namespace marlume::dsp

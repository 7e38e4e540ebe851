#pragma once

#include "arp/transport/ArpTransportClock.h"
#include "common/TripleBuffer.h"
#include "dsp/AudioFollower.h"
#include "dsp/BlockModulation.h"
#include "dsp/EditionEngine.h"
#include "dsp/EffectOutputStage.h"
#include "dsp/EngineTelemetry.h"
#include "dsp/ParameterReader.h"
#include "dsp/RackParameterBlockWriter.h"
#include "dsp/RackSeam.h"
#include "modulation/LfoParameters.h"
#include "modulation/MultiLfoEngine.h"
#include "modulation/PerformanceNoteState.h"

#include <array>
#include <atomic>
#include <memory>

namespace marlume::dsp
{
/**
    The effect edition's block path: the rack runs on the host's input.

    No voices and no arpeggiators. Around the rack the modulation system keeps
    running on its own: four engine-wide LFOs, the macros and the XY pad, the
    note sources driven by incoming note-ons, and the audio follower fed by the
    input before the rack. Two scopes are evaluated: the LFO parameters, per
    sample while a route targets them, and the rack and output, once per
    block. Then the rack runs in place and the output stage applies volume,
    width and mono bass, and telemetry is published.

    The buffer is never cleared (it holds the input), and with volume 1, width
    1 and mono bass off an empty rack leaves every sample as it came.

    Threads: as for every EditionEngine. process runs on the audio thread,
    takes no lock and allocates nothing after prepare.
*/
class EffectEngine final : public EditionEngine
{
public:
    EffectEngine();
    explicit EffectEngine (std::unique_ptr<RackSeam> rack);
    ~EffectEngine() override;

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void warmParameterReader (const juce::AudioProcessorValueTreeState& parameters) override;
    void reset() override;

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const juce::AudioProcessorValueTreeState& parameters,
                  const arp::HostTransportInfo& transport, const modulation::AssignmentSnapshot* assignments) noexcept override;

    void publishExpansionControlState (const modulation::ExpansionControlState& state) override { expansionControl.publish (state); }
    void publishCustomLfoTables (const modulation::CustomLfoTableSet& tables) override { customLfoExchange->publish (tables); }

    /** The effect edition plays no wavetables: user tables are kept in the
        state but never reach the engine. */
    void publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable>, std::shared_ptr<const wavetable::UserWavetable>) override {}
    void collectRetiredUserWavetables() override {}

    void requestReset() noexcept override { resetRequested.store (true, std::memory_order_release); }
    bool isResetRequested() const noexcept override { return resetRequested.load (std::memory_order_acquire); }

    bool synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry) override;
    bool canSynchroniseFxRack() const noexcept override { return fxRack.canPublish(); }
    void collectRetiredFxProcessors() override { fxRack.collectRetiredProcessors(); }
    void setSettledBypassSkippingEnabledForDebug (bool enabled) noexcept override
    {
        settledBypassSkipping.store (enabled, std::memory_order_relaxed);
    }
    int getPublishedFxRackLatencySamples() const noexcept override { return fxRack.getPublishedLatencySamples(); }
    fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept override
    {
        return fxRack.getPublishedSnapshot().chain;
    }

    std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks() const override;
    int restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks,
                                          std::vector<juce::MemoryBlock>& unclaimed) override;
    void clearMicroGrainHoldState() override;
    void collectMicroGrainHoldRequests() override;

    void setUiTelemetryEnabled (bool enabled) noexcept override { uiTelemetryRequested.store (enabled, std::memory_order_relaxed); }
    bool isUiTelemetryEnabled() const noexcept override { return uiTelemetryRequested.load (std::memory_order_relaxed); }
    bool readOutputLevels (OutputLevels& destination) const noexcept override;
    fx::MultimodeFilterTelemetrySnapshot getMultimodeFilterTelemetry (int slotId, std::int64_t generation) const noexcept override
    {
        return fxRack.getFilterTelemetry().read (slotId, generation);
    }
    fx::OttMeterSnapshot getOttMeters (int slotId, std::int64_t generation) const noexcept override
    {
        return fxRack.getOttMeters().read (slotId, generation);
    }
    double getTelemetryTempo() const noexcept override { return telemetryTempo.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept override { return sampleRate; }
    int getMaximumBlockSize() const noexcept override { return maximumBlockSize; }

    //==============================================================================
    /** The value of a source (0 to 29) as last published for the editor; 0 for
        any other index. Sources the edition has no use for (envelopes,
        velocity, key tracking, wheels, aftertouch, MPE) always read 0. */
    float getModulationSourceDisplayValue (int source) const noexcept override;

    /** How many note-ons reached the note sources and the LFOs. */
    std::uint64_t getNoteOnCount() const noexcept override { return noteOnCount.load (std::memory_order_relaxed); }

    /** Diagnosis, audio thread or between blocks: the block's state. */
    const modulation::SourceValueArray& getSourceValuesForDiagnostics() const noexcept { return sources; }
    const fx::GlobalPitchTrackingState& getPitchTrackingForDiagnostics() const noexcept { return pitchTracking; }
    float getFollowerLevelForDiagnostics() const noexcept { return follower.getValue(); }
    const RackParameterBlocks& getRackParameterBlocksForDiagnostics() const noexcept { return *rackBlocks; }
    const fx::RackMidiEventBlock& getRackMidiEventsForDiagnostics() const noexcept { return *rackMidi; }
    const modulation::MultiLfoEngine& getLfosForDiagnostics() const noexcept { return lfos; }

private:
    void takeExpansionSettings (const modulation::AssignmentSnapshot* assignments, bool settingsArrived) noexcept;
    void serveResetRequest() noexcept;
    void restartNoteSources() noexcept;
    void readLfoParameters (const ParameterReader& reader) noexcept;
    void readBlockSources (const ParameterReader& reader) noexcept;
    void refreshPerformanceSources (const modulation::AssignmentSnapshot* assignments, bool settingsArrived) noexcept;
    void runPerSampleModulation (const juce::MidiBuffer& midi, int numSamples,
                                 const modulation::AssignmentSnapshot* assignments) noexcept;
    void takeNoteOn (int note, float velocity) noexcept;
    void modulateLfoParameters (const modulation::AssignmentSnapshot& assignments) noexcept;
    void applyOutputStage (juce::AudioBuffer<float>& buffer, const ParameterReader& reader) noexcept;

    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int numOutputChannels = 2;
    std::unique_ptr<ParameterReader::Cache> parameterCache = std::make_unique<ParameterReader::Cache>();
    OutputLevelTelemetry outputLevels;
    arp::ArpTransportClock transportClock;
    std::unique_ptr<BlockModulation> blockModulation = std::make_unique<BlockModulation>();
    modulation::MultiLfoEngine lfos;
    std::array<modulation::LfoParameters, 4> lfoParameters{};
    EffectOutputStage outputStage;
    fx::GlobalPitchTrackingState pitchTracking{};

    modulation::SourceValueArray sources{};
    std::unique_ptr<modulation::TargetValueArray> lfoTargetValues = std::make_unique<modulation::TargetValueArray>();
    std::array<std::atomic<float>, modulation::numSources> publishedSources{};
    std::atomic<std::uint64_t> noteOnCount{0};
    int lastNote = -1;
    float lastVelocity = 0.0f;
    bool previousPerformanceFlag = false;

    std::unique_ptr<TripleBuffer<modulation::CustomLfoTableSet>> customLfoExchange = std::make_unique<TripleBuffer<modulation::CustomLfoTableSet>> (modulation::CustomLfoTableSet{});
    ChangeOnlyTripleBuffer<modulation::ExpansionControlState> expansionControl{modulation::ExpansionControlState{}};
    modulation::ExpansionControlState expansionState{};
    std::uint64_t appliedStateRestoreGeneration = 0;
    AudioFollower follower;
    modulation::PerformanceNoteState noteState;
    std::unique_ptr<modulation::CustomLfoTableSet> customLfoTables = std::make_unique<modulation::CustomLfoTableSet>();

    std::unique_ptr<RackSeam> rackPart;
    RackSeam& fxRack;
    std::unique_ptr<RackSeam::ProcessingSnapshot> rackChainCopy = std::make_unique<RackSeam::ProcessingSnapshot>();
    std::unique_ptr<RackParameterBlocks> rackBlocks = std::make_unique<RackParameterBlocks>();
    std::atomic<bool> settledBypassSkipping { true };
    std::unique_ptr<fx::RackMidiEventBlock> rackMidi = std::make_unique<fx::RackMidiEventBlock>();

    std::atomic<bool> resetRequested{false};
    double lastHostTempo = 120.0;
    std::uint32_t rackMidiSequence = 0;
    bool transportClockPrepared = false;
    std::atomic<bool> uiTelemetryRequested{false};
    std::atomic<double> telemetryTempo{120.0};
    bool uiTelemetryActive = false;
};
} // namespace marlume::dsp

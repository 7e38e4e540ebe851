/*
 * Lets the processor drive the synth's DspEngine through the EditionEngine interface. Each
 * override hands its arguments on and returns the engine's answer, adding no state, lock or check
 * of its own. The order of calls and the threads they may come from are therefore whatever
 * DspEngine asks for. New behaviour belongs in DspEngine, since callers that use getDspEngine pass
 * these overrides by.
 */
#pragma once

#include "dsp/EditionEngine.h"
#include "dsp/synth/DspEngine.h"

namespace marlume::dsp
{
/** The synthesiser's engine behind the processor's interface: every call goes
    to the DspEngine it holds, which the editor and tests reach directly. */
class SynthEditionEngine final : public EditionEngine
{
public:
    SynthEditionEngine() = default;
    // The parts are taken by value and moved on, so the caller can give them up without a copy.
    // `explicit` keeps a Parts value from turning into an engine unasked.
    explicit SynthEditionEngine (DspEngine::Parts parts)
        : engine (std::move (parts))
    {
    }

    // The reference points at the member below, so it must not be used after this object is gone.
    DspEngine& getDspEngine() noexcept { return engine; }

    void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) override
    {
        engine.prepare (sampleRate, maximumBlockSize, numOutputChannels);
    }
    void warmParameterReader (const juce::AudioProcessorValueTreeState& parameters) override { engine.warmParameterReader (parameters); }
    void reset() override { engine.reset(); }
    void setSettledBypassSkippingEnabledForDebug (bool enabled) noexcept override
    {
        engine.setSettledBypassSkippingEnabledForDebug (enabled);
    }

    // `assignments` is passed on without a null test, so the meaning of null is DspEngine's to
    // decide. Being noexcept, an exception that escaped from here would end the program.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const juce::AudioProcessorValueTreeState& parameters,
                  const arp::HostTransportInfo& transport, const modulation::AssignmentSnapshot* assignments) noexcept override
    {
        engine.process (buffer, midi, parameters, transport, assignments);
    }

    void publishExpansionControlState (const modulation::ExpansionControlState& state) override { engine.publishExpansionControlState (state); }
    void publishCustomLfoTables (const modulation::CustomLfoTableSet& tables) override { engine.publishCustomLfoTables (tables); }
    // The shared pointers arrive by value and are moved on, so this layer holds no reference of
    // its own once the call returns.
    void publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                std::shared_ptr<const wavetable::UserWavetable> vco2) override
    {
        engine.publishUserWavetables (std::move (vco1), std::move (vco2));
    }
    void collectRetiredUserWavetables() override { engine.collectRetiredUserWavetables(); }
    void publishSourcePattern (const juce::AudioProcessorValueTreeState& parameters) override { engine.publishSourcePattern (parameters); }

    void requestReset() noexcept override { engine.requestReset(); }
    bool isResetRequested() const noexcept override { return engine.isResetRequested(); }

    // The result is passed back as it is; nothing here tries again on false, so that is left to
    // the caller.
    bool synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry) override
    {
        return engine.synchroniseFxRack (layout, registry);
    }
    bool canSynchroniseFxRack() const noexcept override { return engine.canSynchroniseFxRack(); }
    void collectRetiredFxProcessors() override { engine.collectRetiredFxProcessors(); }
    int getPublishedFxRackLatencySamples() const noexcept override { return engine.getPublishedFxRackLatencySamples(); }
    fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept override
    {
        return engine.getPublishedFxRackSnapshotForDiagnostics();
    }

    std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks() const override { return engine.createMicroGrainHoldStateChunks(); }
    // `unclaimed` is the caller's own vector, lent by reference: what the engine writes there
    // reaches the caller along with the returned number.
    int restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks,
                                          std::vector<juce::MemoryBlock>& unclaimed) override
    {
        return engine.restoreMicroGrainHoldStateChunks (chunks, unclaimed);
    }
    void clearMicroGrainHoldState() override { engine.clearMicroGrainHoldState(); }
    void collectMicroGrainHoldRequests() override { engine.collectMicroGrainHoldRequests(); }

    void setUiTelemetryEnabled (bool enabled) noexcept override { engine.setUiTelemetryEnabled (enabled); }
    bool isUiTelemetryEnabled() const noexcept override { return engine.isUiTelemetryEnabled(); }
    float getModulationSourceDisplayValue (int source) const noexcept override { return engine.getModulationSourceDisplayValue (source); }
    // The destination is not touched here, so after a false it holds whatever the engine left in
    // it.
    bool readOutputLevels (OutputLevels& destination) const noexcept override { return engine.readOutputLevels (destination); }
    fx::MultimodeFilterTelemetrySnapshot getMultimodeFilterTelemetry (int slotId, std::int64_t generation) const noexcept override
    {
        return engine.getMultimodeFilterTelemetry (slotId, generation);
    }
    fx::OttMeterSnapshot getOttMeters (int slotId, std::int64_t generation) const noexcept override
    {
        return engine.getOttMeters (slotId, generation);
    }
    double getTelemetryTempo() const noexcept override { return engine.getTelemetryTempo(); }
    std::uint64_t getNoteOnCount() const noexcept override { return engine.getNoteOnCount(); }

    double getSampleRate() const noexcept override { return engine.getSampleRate(); }
    int getMaximumBlockSize() const noexcept override { return engine.getMaximumBlockSize(); }

private:
    // Held by value, so it is built and destroyed with this object and the calls above need no
    // null test.
    DspEngine engine;
};
} // namespace marlume::dsp

#pragma once

#include "arp/transport/HostTransportInfo.h"
#include "dsp/EngineTelemetry.h"
#include "fx/FxRackEngine.h"
#include "fx/registry/FxRegistry.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/CustomLfoTable.h"
#include "modulation/ExpansionControlState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::dsp
{
/**
    The engine as the processor drives it, whichever edition's block path runs
    inside: the synthesiser's (voices, arpeggiators, rack) or the effect's (the
    rack on the host's input). The processor owns one, made by its edition's
    description, and calls nothing else of it.

    Threads: as DspEngine describes. process runs on the audio thread, takes no
    lock and allocates nothing; everything else runs on the message thread.
*/
class EditionEngine
{
public:
    virtual ~EditionEngine() = default;

    virtual void prepare (double sampleRate, int maximumBlockSize, int numOutputChannels) = 0;
    virtual void warmParameterReader (const juce::AudioProcessorValueTreeState& parameters) = 0;
    virtual void reset() = 0;

    /** One host block, in place; the buffer holds the host's input on entry
        (silence, for an instrument). */
    virtual void process (juce::AudioBuffer<float>& buffer,
                          juce::MidiBuffer& midi,
                          const juce::AudioProcessorValueTreeState& parameters,
                          const arp::HostTransportInfo& transport,
                          const modulation::AssignmentSnapshot* assignments) noexcept = 0;

    virtual void publishExpansionControlState (const modulation::ExpansionControlState& state) = 0;
    virtual void publishCustomLfoTables (const modulation::CustomLfoTableSet& tables) = 0;
    virtual void publishUserWavetables (std::shared_ptr<const wavetable::UserWavetable> vco1,
                                        std::shared_ptr<const wavetable::UserWavetable> vco2) = 0;
    virtual void collectRetiredUserWavetables() = 0;

    /** Message thread (the timer, a restore): publishes the generative
        arpeggiator's source pattern when its parameters changed. Nothing
        where the edition has no arpeggiator. */
    virtual void publishSourcePattern (const juce::AudioProcessorValueTreeState&) {}

    virtual void requestReset() noexcept = 0;
    virtual bool isResetRequested() const noexcept = 0;

    virtual bool synchroniseFxRack (const fx::FxRackLayout& layout, const fx::FxRegistry& registry) = 0;
    /** Message thread: false while a synchronisation could only fail (the
        rack unprepared, or its last publication not yet adopted). */
    virtual bool canSynchroniseFxRack() const noexcept = 0;
    virtual void collectRetiredFxProcessors() = 0;
    virtual int getPublishedFxRackLatencySamples() const noexcept = 0;
    virtual fx::FxChainSnapshot getPublishedFxRackSnapshotForDiagnostics() const noexcept = 0;

    virtual std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks() const = 0;
    /** Posts each chunk to the carrier of its slot identity in the published
        chain; `unclaimed` receives the chunks no carrier of that chain has. */
    virtual int restoreMicroGrainHoldStateChunks (const std::vector<juce::MemoryBlock>& chunks,
                                                  std::vector<juce::MemoryBlock>& unclaimed) = 0;
    virtual void clearMicroGrainHoldState() = 0;
    virtual void collectMicroGrainHoldRequests() = 0;

    /** Diagnosis only: false reads and hands on every slot's parameters each
        block, settled bypasses included (see fx::RackEffectProcessor). */
    virtual void setSettledBypassSkippingEnabledForDebug (bool enabled) noexcept = 0;

    virtual void setUiTelemetryEnabled (bool enabled) noexcept = 0;
    virtual bool isUiTelemetryEnabled() const noexcept = 0;

    /** Message thread, for the slot cards: the live state of the multimode
        filter or the band meters of the OTT in a slot (1 to 16) as the
        rack's effects last published them, when the slot's writer has the
        expected generation (any, for 0 or less); else the empty snapshot
        (valid flag false). A lock-free copy under the slot's sequence
        counter that gives up after a few collisions: it never waits. */
    virtual fx::MultimodeFilterTelemetrySnapshot getMultimodeFilterTelemetry (int slotId, std::int64_t generation) const noexcept = 0;
    virtual fx::OttMeterSnapshot getOttMeters (int slotId, std::int64_t generation) const noexcept = 0;

    virtual bool readOutputLevels (OutputLevels& destination) const noexcept = 0;
    virtual double getTelemetryTempo() const noexcept = 0;

    /** Any thread, a relaxed read: how many notes the edition has started
        since its last reset (the editor's idle LFO preview retriggers when it
        grows). */
    virtual std::uint64_t getNoteOnCount() const noexcept = 0;

    /** Any thread, a relaxed read: the last published value (0 to 1) of a
        modulation source as the editor's badges and meters show it; 0 for an
        index outside the sources or a source the edition does not run. */
    virtual float getModulationSourceDisplayValue (int source) const noexcept = 0;

    virtual double getSampleRate() const noexcept = 0;
    virtual int getMaximumBlockSize() const noexcept = 0;
};
} // namespace marlume::dsp

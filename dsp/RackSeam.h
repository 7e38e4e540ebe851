#pragma once

#include "fx/FxRackEngine.h"

namespace marlume::dsp
{
/**
    What the DSP engine asks of the FX rack, and nothing more.

    The engine runs the rack through this interface, so tests can hand it a
    recording double (with a chain of effects of their own) and check the glue
    around the rack: that one chain is copied per block and used for both the
    pitch-tracking scan and the processing, what reaches processInternal, and
    when a reset is requested. The product's implementation, FxRackSeam,
    forwards to marlume::fx::FxRackEngine, whose comment describes the threads
    of each call.
*/
class RackSeam
{
public:
    using ProcessingSnapshot = fx::FxRackEngine::ProcessingSnapshot;
    using ParameterBlocks = fx::FxRackEngine::ParameterBlocks;
    using ProcessorFactory = fx::FxRackEngine::ProcessorFactory;

    virtual ~RackSeam() = default;

    virtual void setProcessSpec (fx::RackProcessSpec spec) = 0;
    virtual void setUiTelemetryEnabled (bool enabled) noexcept = 0;
    virtual bool synchronise (const fx::FxRackLayout& layout, const ProcessorFactory& factory) = 0;
    virtual bool canPublish() const noexcept = 0;
    virtual void collectRetiredProcessors() = 0;
    virtual void reset() noexcept = 0;
    virtual void requestReset() noexcept = 0;

    /** Audio thread: the block's one copy of the published chain. */
    virtual void copyPublishedSnapshot (ProcessingSnapshot& destination) const noexcept = 0;
    virtual ProcessingSnapshot getPublishedSnapshot() const noexcept = 0;
    virtual void processInternal (juce::AudioBuffer<float>& buffer,
                                  const ParameterBlocks* blocks,
                                  const fx::RackHostContext* context,
                                  const fx::RackMidiEventBlock* midiEvents,
                                  const ProcessingSnapshot* snapshot) noexcept = 0;

    virtual int getPublishedLatencySamples() const noexcept = 0;

    /** The telemetry banks the rack's effects write; message-thread readers. */
    virtual const fx::MultimodeFilterTelemetryBank& getFilterTelemetry() const noexcept = 0;
    virtual const fx::OttMeterBank& getOttMeters() const noexcept = 0;
};
} // namespace marlume::dsp

/*
 * Adapts the concrete fx::FxRackEngine to the RackSeam interface, so that code written against the
 * interface can drive the real rack. Each override passes its arguments on unchanged and adds no
 * state, checks or locking, so the rack's own rules on threads and call order apply to callers
 * directly.
 */
#pragma once

#include "dsp/RackSeam.h"

namespace marlume::dsp
{
/** The product's rack behind the engine's seam. */
class FxRackSeam final : public RackSeam
{
public:
    void setProcessSpec (fx::RackProcessSpec spec) override { rack.setProcessSpec (spec); }
    void setUiTelemetryEnabled (bool enabled) noexcept override { rack.setUiTelemetryEnabled (enabled); }
    bool synchronise (const fx::FxRackLayout& layout, const ProcessorFactory& factory) override { return rack.synchronise (layout, factory); }
    bool canPublish() const noexcept override { return rack.canPublish(); }
    void collectRetiredProcessors() override { rack.collectRetiredProcessors(); }
    void reset() noexcept override { rack.reset(); }
    void requestReset() noexcept override { rack.requestReset(); }

    void copyPublishedSnapshot (ProcessingSnapshot& destination) const noexcept override { rack.copyPublishedSnapshot (destination); }
    ProcessingSnapshot getPublishedSnapshot() const noexcept override { return rack.getPublishedSnapshot(); }

    // The pointers go through as they are, null included. As the override is noexcept, an
    // exception leaving the rack here would end the program.
    void processInternal (juce::AudioBuffer<float>& buffer,
                          const ParameterBlocks* blocks,
                          const fx::RackHostContext* context,
                          const fx::RackMidiEventBlock* midiEvents,
                          const ProcessingSnapshot* snapshot) noexcept override
    {
        rack.processInternal (buffer, blocks, context, midiEvents, snapshot);
    }

    int getPublishedLatencySamples() const noexcept override { return rack.getPublishedLatencySamples(); }
    const fx::MultimodeFilterTelemetryBank& getFilterTelemetry() const noexcept override { return rack.getFilterTelemetry(); }
    const fx::OttMeterBank& getOttMeters() const noexcept override { return rack.getOttMeters(); }

    // Not part of RackSeam: read-only access for code that holds this concrete type. The reference
    // is valid only while this object lives.
    const fx::FxRackEngine& getRack() const noexcept { return rack; }

private:
    fx::FxRackEngine rack;
};
} // namespace marlume::dsp

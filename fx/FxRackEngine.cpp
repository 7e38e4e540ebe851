#include "fx/FxRackEngine.h"

#include "fx/RackEffectProcessor.h"

#include <algorithm>

namespace marlume::fx
{
FxRackEngine::FxRackEngine() = default;
FxRackEngine::~FxRackEngine() = default;

void FxRackEngine::setProcessSpec (RackProcessSpec spec)
{
    processSpec = spec;
    prepared = spec.numChannels == 2 && spec.maximumBlockSize >= 1 && spec.sampleRate > 0.0;
}

RackProcessorCreationContext FxRackEngine::makeCreationContext (const FxSlotIdentity& identity, std::uint64_t seed) noexcept
{
    RackProcessorCreationContext context;
    context.identity = identity;
    context.slotIndex = identity.slotId - 1;
    context.seed = seed;
    context.filterTelemetry = &filterTelemetry;
    context.ottMeters = &ottMeters;
    context.telemetryEnabled = &uiTelemetryEnabled;
    return context;
}

bool FxRackEngine::sameArrangement (const FxRackLayout& layout) const
{
    if (! hasSynchronised || layout.count != lastLayout.count || layout.rackBypass != lastLayout.rackBypass)
        return false;

    for (int i = 0; i < layout.count; ++i)
    {
        const auto& a = layout.slots[(size_t) i];
        const auto& b = lastLayout.slots[(size_t) i];
        if (a.slotId != b.slotId || a.generation != b.generation || a.instanceUuid != b.instanceUuid
            || a.type != b.type || a.bypass != b.bypass)
            return false;
    }

    return true;
}

bool FxRackEngine::synchronise (const FxRackLayout& layout, const ProcessorFactory& factory)
{
    if (! prepared || factory == nullptr || layout.count > FxChainSnapshot::capacity)
        return false;

    if (sameArrangement (layout))
        return false;

    // The chain is published without effect instances for now: creating,
    // preparing and retiring them through the factory belongs to the chain
    // publication that replaces this hand-over.
    ProcessingSnapshot next;
    next.sequence = published.sequence + 1;

    for (int i = 0; i < layout.count; ++i)
    {
        const auto& slot = layout.slots[(size_t) i];
        auto& entry = next.chain.entries[(size_t) i];
        entry.processor = nullptr;
        entry.generation = slot.generation;
        entry.slotIndex = (std::uint8_t) juce::jlimit (0, 15, slot.slotId - 1);
        entry.bypassed = slot.bypass || layout.rackBypass;
    }

    next.chain.entryCount = layout.count;
    published = next;
    chainExchange.publish (next);
    lastLayout = layout;
    hasSynchronised = true;
    return true;
}

void FxRackEngine::resetEffects (const FxChainSnapshot& chain) noexcept
{
    for (int i = 0; i < chain.entryCount && i < FxChainSnapshot::capacity; ++i)
    {
        if (auto* processor = chain.entries[(size_t) i].processor)
        {
            processor->reset();
            processor->resetRackOutputGain (processSpec.sampleRate);
        }
    }
}

void FxRackEngine::resetHostContext() noexcept
{
    hostContext = {};
}

void FxRackEngine::reset() noexcept
{
    resetEffects (running.chain);
    if (published.sequence != running.sequence)
        resetEffects (published.chain);

    resetHostContext();
}

void FxRackEngine::collectRetiredProcessors() {}

const FxRackEngine::ProcessingSnapshot& FxRackEngine::acquireProcessingSnapshot() noexcept
{
    if (chainExchange.take (running))
        consumedSequence.store (running.sequence, std::memory_order_release);

    return running;
}

void FxRackEngine::processInternal (juce::AudioBuffer<float>& buffer,
                                    const ParameterBlocks& blocks,
                                    const RackHostContext& context,
                                    const RackMidiEventBlock& midiEvents,
                                    const ProcessingSnapshot& snapshot) noexcept
{
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        resetEffects (snapshot.chain);
        resetHostContext();
    }

    hostContext = context;
    hostContext.numSamples = buffer.getNumSamples();

    if (midiEvents.droppedCount > 0)
        droppedMidiEvents.store (droppedMidiEvents.load (std::memory_order_relaxed) + midiEvents.droppedCount,
                                 std::memory_order_relaxed);

    auto& blockContextToFill = *blockContext;
    blockContextToFill.host = hostContext;
    blockContextToFill.eventCount = 0;
    blockContextToFill.droppedEventCount = 0;
    blockContextToFill.chainSerial = snapshot.sequence;

    std::int32_t latencyAhead = 0;

    for (int i = 0; i < snapshot.chain.entryCount && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = snapshot.chain.entries[(size_t) i];
        auto* processor = entry.processor;
        if (processor == nullptr || entry.slotIndex >= blocks.size())
            continue;

        const auto& parameters = blocks[entry.slotIndex];
        processor->setParameterState (parameters);
        processor->setRackOutputGain (parameters.getOutputGainDb(), entry.bypassed);

        blockContextToFill.latencyOffsetSamples = latencyAhead;
        processor->setBlockContext (blockContextToFill);

        if (entry.bypassed)
            processor->processBypassed (buffer);
        else
            processor->process (buffer);

        processor->applyRackOutputGain (buffer);
        latencyAhead = std::clamp (latencyAhead + processor->getLatencyContract().latencySamples, 0, 262144);
    }
}
} // namespace marlume::fx

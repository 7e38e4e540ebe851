#include "fx/FxRackEngine.h"
#include "fx/FxRegistry.h"
#include "fx/RackEffectProcessor.h"

namespace marlume::fx
{
void FxRackEngine::setProcessSpec (ProcessSpec spec, double newSampleRate)
{
    processSpec = spec;
    sampleRate = newSampleRate;
    prepared = spec.maximumBlockSize > 0;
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

bool FxRackEngine::synchronise (const FxRackLayout& layout, const FxRegistry& registry)
{
    if (! prepared || layout.count > FxChainSnapshot::capacity)
        return false;

    if (sameArrangement (layout))
        return false;

    // No effect type is registered yet, so every slot publishes without an
    // instance; registered types will get theirs from the registry's factory
    // here, created and prepared on this thread.
    juce::ignoreUnused (registry);
    const auto sequence = publishedSequence.load (std::memory_order_relaxed);
    auto& next = publishedChains[(sequence + 1) & 1u];
    next = {};

    for (int i = 0; i < layout.count; ++i)
    {
        const auto& slot = layout.slots[(size_t) i];
        auto& entry = next.entries[(size_t) i];
        entry.processor = nullptr;
        entry.generation = slot.generation;
        entry.slotIndex = (std::uint8_t) juce::jlimit (0, 15, slot.slotId - 1);
        entry.bypassed = slot.bypass || layout.rackBypass;
    }

    next.entryCount = layout.count;
    publishedSequence.store (sequence + 1, std::memory_order_release);
    lastLayout = layout;
    hasSynchronised = true;
    return true;
}

void FxRackEngine::reset() noexcept
{
    const auto& chain = publishedChains[publishedSequence.load (std::memory_order_acquire) & 1u];
    for (int i = 0; i < chain.entryCount; ++i)
        if (auto* processor = chain.entries[(size_t) i].processor)
            processor->reset();

    hostContext = {};
    hostContext.sampleRate = 44100.0;
    hostContext.tempoBpm = 120.0;
}

void FxRackEngine::collectRetiredProcessors() {}

FxRackEngine::ProcessingSnapshot FxRackEngine::getProcessingSnapshot() const noexcept
{
    ProcessingSnapshot snapshot;
    snapshot.sequence = publishedSequence.load (std::memory_order_acquire);
    snapshot.chain = publishedChains[snapshot.sequence & 1u];
    return snapshot;
}

void FxRackEngine::processInternal (juce::AudioBuffer<float>& buffer,
                                    const ParameterBlocks& blocks,
                                    const RackHostContext& context,
                                    const RackMidiEventBlock& midiEvents,
                                    const ProcessingSnapshot& snapshot) noexcept
{
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        reset();

    hostContext = context;
    droppedMidiEvents += midiEvents.dropped;

    for (int i = 0; i < snapshot.chain.entryCount && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = snapshot.chain.entries[(size_t) i];
        if (entry.processor != nullptr && ! entry.bypassed && entry.slotIndex < blocks.size())
            entry.processor->process (buffer, blocks[entry.slotIndex], hostContext);
    }

    consumedSequence = snapshot.sequence;
}
} // namespace marlume::fx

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
        if (auto* processor = chain.entries[(size_t) i].processor)
            processor->reset();
}

void FxRackEngine::resetHostContext() noexcept
{
    hostContext = {};
    hostContext.sampleRate = 44100.0;
    hostContext.tempoBpm = 120.0;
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

    if (midiEvents.dropped > 0)
        droppedMidiEvents.store (droppedMidiEvents.load (std::memory_order_relaxed) + midiEvents.dropped,
                                 std::memory_order_relaxed);

    for (int i = 0; i < snapshot.chain.entryCount && i < FxChainSnapshot::capacity; ++i)
    {
        const auto& entry = snapshot.chain.entries[(size_t) i];
        if (entry.processor != nullptr && ! entry.bypassed && entry.slotIndex < blocks.size())
            entry.processor->process (buffer, blocks[entry.slotIndex], hostContext);
    }
}
} // namespace marlume::fx

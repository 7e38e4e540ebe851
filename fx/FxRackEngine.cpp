#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"

namespace marlume::fx
{
void FxRackEngine::setProcessSpec (ProcessSpec spec, double newSampleRate)
{
    processSpec = spec;
    sampleRate = newSampleRate;
    prepared = spec.maximumBlockSize > 0;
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

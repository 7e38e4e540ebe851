/*
 * Routes a queued run of samples into a deferred block's planes, with one AVX call for the whole
 * queue where the processor has it, else sample by sample through the route and the output writer.
 */
#include "synth/voice/VoiceHeldBusQueue.h"

#include "synth/voice/HeldRunAvx.h"
#include "synth/voice/VoiceOutputWriter.h"

#include <juce_core/juce_core.h>

namespace marlume::synth
{
VoiceHeldBusQueue::VoiceHeldBusQueue() noexcept
    : avx (hasAvx())
{
}

bool VoiceHeldBusQueue::hasAvx() noexcept
{
    return juce::SystemStats::hasAVX();
}

void VoiceHeldBusQueue::flush (const VoiceHeldSourceRoute& route, DeferredFilterRenderBlock& block) noexcept
{
    const int n = count;
    // Emptied before anything else, so that the next push takes its own index as first; a flush of
    // an empty queue returns without touching the block.
    count = 0;
    if (n <= 0)
        return;

    if (avx)
    {
        const auto k = static_cast<std::size_t> (first);
        const bool own = block.filter2;
        HeldRunAvx::routeSamples (reinterpret_cast<const float*> (queued.data()), n, route.laneTerms(),
                                  {block.filterLeft + k, block.filterRight + k, block.dryLeft + k, block.dryRight + k,
                                   own ? block.filter2Left + k : nullptr, own ? block.filter2Right + k : nullptr, block.serialFilters});
        return;
    }

    for (int j = 0; j < n; ++j)
    {
        const auto& x = queued[static_cast<std::size_t> (j)];
        VoiceOutputWriter::writeDeferredBuses (block, first + j, route.route (x.vco1, x.vco2, x.noise, x.sub));
    }
}
} // namespace marlume::synth

#pragma once

#include "synth/VcoOscillator.h"
#include "synth/VoiceSignalPath.h"
#include "synth/voice/DeferredFilterRenderBlock.h"
#include "synth/voice/VoiceHeldSourceRoute.h"

#include <array>

namespace marlume::synth
{
/**
    The held route's buses for a run of consecutive samples of a deferred
    block, computed together: the loop queues each sample's sources (both
    VCO samples, the noise and the sub) and writes its level at once; the
    queue routes its samples into the block's planes when it is full and
    when the loop ends. With AVX all eight bus lanes of a sample share one
    register and one drive, where VoiceHeldSourceRoute::route takes two
    four-lane ones; every lane goes through route's operations in route's
    order, so the block holds route's bits.

    Nothing reads a block's planes before the voice's call is over, so the
    buses may land after the levels. Threads: audio thread only. No
    allocation, no lock.
*/
class VoiceHeldBusQueue
{
public:
    /** One sample's sources as the held route takes them (silent noise and sub as +0). */
    struct Sources
    {
        VcoStereoSample vco1, vco2;
        VoiceSignalPath::Stereo noise;
        float sub = 0.0f;
        float unused = 0.0f;
    };

    VoiceHeldBusQueue() noexcept;

    /** Queues the sources of the block's sample index (the one after the
        queued ones); a full queue is routed into the block first. */
    [[gnu::always_inline]] void push (int index, const Sources& sources, const VoiceHeldSourceRoute& route, DeferredFilterRenderBlock& block) noexcept
    {
        if (count == capacity)
            flush (route, block);
        if (count == 0)
            first = index;
        queued[static_cast<std::size_t> (count++)] = sources;
    }

    /** Routes the queued samples into the block and empties the queue. */
    void flush (const VoiceHeldSourceRoute& route, DeferredFilterRenderBlock& block) noexcept;

private:
    static_assert (sizeof (Sources) == 8 * sizeof (float));
    static constexpr int capacity = 64;
    static bool hasAvx() noexcept;

    std::array<Sources, capacity> queued{};
    int first = 0;
    int count = 0;
    const bool avx;
};
} // namespace marlume::synth

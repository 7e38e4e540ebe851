/*
 * Saves and restores the audio held by effects in a rack chain. Each operation first gathers the
 * chain's carriers, then works on them in chain order. Saving takes a snapshot from each carrier
 * and serialises it together with the slot identity. Restoring parses all chunks up front, matches
 * them to carriers by that identity and posts requests, then reports the chunks whose identity is
 * absent from the chain.
 */
#include "dsp/MicroGrainHoldChunks.h"

#include "fx/HoldAudioCarrier.h"
#include "fx/MicroGrainHoldStateChunk.h"
#include "fx/RackEffectProcessor.h"

#include <algorithm>
#include <optional>

namespace marlume::dsp
{
namespace
{
/** A processor of the chain that holds audio. */
struct Carrier
{
    // Both pointers refer to the same object: one as the hold interface, the other for its slot
    // identity. Neither is owned, so a Carrier must not outlive the chain's effects.
    fx::HoldAudioCarrier* hold = nullptr;
    const fx::RackEffectProcessor* processor = nullptr;

    const fx::FxSlotIdentity& getIdentity() const { return processor->getIdentity(); }
};

/** The chain's carriers in chain order, each once, with the requests they
    have finished with freed. */
std::vector<Carrier> findCarriers (const fx::FxChainSnapshot& chain)
{
    std::vector<Carrier> carriers;
    carriers.reserve (fx::FxChainSnapshot::capacity);

    // Bounds the loop by the array's size even if the snapshot's count is larger.
    const auto count = std::min<int> (chain.count, fx::FxChainSnapshot::capacity);
    for (int i = 0; i < count; ++i)
    {
        auto* processor = chain.entries[(size_t) i].processor;
        auto* hold = dynamic_cast<fx::HoldAudioCarrier*> (processor);
        // A processor listed in two entries must be taken once, or it would be saved twice and
        // sent two requests. The cast gives null for an empty entry or an effect without held
        // audio, and the test below drops both.
        const auto known = std::any_of (carriers.begin(), carriers.end(), [hold] (const Carrier& c) { return c.hold == hold; });

        if (hold != nullptr && ! known)
        {
            hold->collectFinishedHoldRequests();
            carriers.push_back ({ hold, processor });
        }
    }

    return carriers;
}

struct ParsedChunk
{
    fx::FxSlotIdentity identity;
    fx::HoldAudioSnapshot audio;
};
} // namespace

std::vector<juce::MemoryBlock> createMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain)
{
    std::vector<juce::MemoryBlock> chunks;
    chunks.reserve (fx::FxChainSnapshot::capacity);

    for (const auto& carrier : findCarriers (chain))
    {
        fx::HoldAudioSnapshot audio;
        juce::MemoryBlock chunk;

        // A carrier that yields no snapshot, or whose audio does not serialise, adds no chunk, so
        // positions in the result need not match chain positions.
        if (carrier.hold->createHoldSnapshot (audio)
            && fx::MicroGrainHoldStateChunk::serialise (carrier.getIdentity(), audio, chunk))
            chunks.push_back (std::move (chunk));
    }

    return chunks;
}

int restoreMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain, const std::vector<juce::MemoryBlock>& chunks)
{
    std::vector<juce::MemoryBlock> unclaimed;
    return restoreMicroGrainHoldStateChunks (chain, chunks, unclaimed);
}

int restoreMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain, const std::vector<juce::MemoryBlock>& chunks,
                                      std::vector<juce::MemoryBlock>& unclaimed)
{
    // Emptied before the early return, so that the caller never sees leftovers from a previous
    // call.
    unclaimed.clear();
    if (chunks.empty())
        return 0;

    const auto carriers = findCarriers (chain);

    // Each chunk is parsed once; a chunk that does not parse stays empty.
    std::vector<std::optional<ParsedChunk>> parsed (chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        ParsedChunk chunk;
        if (fx::MicroGrainHoldStateChunk::deserialise (chunks[i], chunk.identity, chunk.audio))
            parsed[i] = std::move (chunk);
    }

    int restored = 0;
    for (const auto& carrier : carriers)
    {
        const auto& identity = carrier.getIdentity();

        for (const auto& chunk : parsed)
        {
            // A refused chunk does not end the search. With two chunks for one slot, the second is
            // posted if the carrier rejects the first; if it accepts the first, the break leaves
            // the second unused.
            if (chunk && chunk->identity == identity && carrier.hold->acceptsHoldAudio (chunk->audio))
            {
                carrier.hold->requestHoldRestore (chunk->audio);
                ++restored;
                break;
            }
        }
    }

    // Claiming goes by identity alone, not by whether a restore was posted. The original bytes are
    // returned rather than the parsed form, so the caller can pass them in again later.
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const auto& chunk = parsed[i];
        const auto claimed = chunk && std::any_of (carriers.begin(), carriers.end(),
                                                   [&chunk] (const Carrier& c) { return c.getIdentity() == chunk->identity; });
        if (chunk && ! claimed)
            unclaimed.push_back (chunks[i]);
    }

    return restored;
}

void clearMicroGrainHoldState (const fx::FxChainSnapshot& chain)
{
    for (const auto& carrier : findCarriers (chain))
        carrier.hold->requestHoldClear();
}

void collectMicroGrainHoldRequests (const fx::FxChainSnapshot& chain)
{
    for (const auto& carrier : findCarriers (chain))
        carrier.hold->collectFinishedHoldRequests();
}
} // namespace marlume::dsp

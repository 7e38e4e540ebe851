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
/** The chain's carriers in chain order, each once, with the requests they
    have finished with freed. */
std::vector<fx::HoldAudioCarrier*> findCarriers (const fx::FxChainSnapshot& chain)
{
    std::vector<fx::HoldAudioCarrier*> carriers;
    carriers.reserve (fx::FxChainSnapshot::capacity);

    const auto count = std::min<int> (chain.entryCount, fx::FxChainSnapshot::capacity);
    for (int i = 0; i < count; ++i)
    {
        auto* carrier = dynamic_cast<fx::HoldAudioCarrier*> (chain.entries[(size_t) i].processor);
        if (carrier != nullptr && std::find (carriers.begin(), carriers.end(), carrier) == carriers.end())
        {
            carrier->collectFinishedHoldRequests();
            carriers.push_back (carrier);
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

    for (auto* carrier : findCarriers (chain))
    {
        fx::HoldAudioSnapshot audio;
        juce::MemoryBlock chunk;

        if (carrier->createHoldSnapshot (audio)
            && fx::MicroGrainHoldStateChunk::serialise (carrier->getIdentity(), audio, chunk))
            chunks.push_back (std::move (chunk));
    }

    return chunks;
}

int restoreMicroGrainHoldStateChunks (const fx::FxChainSnapshot& chain, const std::vector<juce::MemoryBlock>& chunks)
{
    const auto carriers = findCarriers (chain);
    if (carriers.empty() || chunks.empty())
        return 0;

    // Each chunk is parsed once; a chunk that does not parse stays empty.
    std::vector<std::optional<ParsedChunk>> parsed (chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        ParsedChunk chunk;
        if (fx::MicroGrainHoldStateChunk::deserialise (chunks[i], chunk.identity, chunk.audio))
            parsed[i] = std::move (chunk);
    }

    int restored = 0;
    for (auto* carrier : carriers)
    {
        const auto identity = carrier->getIdentity();

        for (const auto& chunk : parsed)
        {
            if (chunk && chunk->identity == identity && carrier->acceptsHoldAudio (chunk->audio))
            {
                carrier->requestHoldRestore (chunk->audio);
                ++restored;
                break;
            }
        }
    }

    return restored;
}

void clearMicroGrainHoldState (const fx::FxChainSnapshot& chain)
{
    for (auto* carrier : findCarriers (chain))
        carrier->requestHoldClear();
}

void collectMicroGrainHoldRequests (const fx::FxChainSnapshot& chain)
{
    for (auto* carrier : findCarriers (chain))
        carrier->collectFinishedHoldRequests();
}
} // namespace marlume::dsp

/*
 * Checks how held audio is saved from a chain of rack effects, restored into it and cleared.
 * Saving turns the audio of each holding effect into a chunk that carries the effect's slot
 * identity; restoring looks for a chunk with the same identity and posts a request. The audio side
 * takes that request at the start of its next block, and the message thread frees it afterwards. A
 * small holding effect stands in for the real one, so the tests can run each side by hand or on a
 * thread of its own.
 */
#include "dsp/MicroGrainHoldChunks.h"
#include "fx/HoldAudioCarrier.h"
#include "fx/MicroGrainHoldStateChunk.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <functional>
#include <thread>

using marlume::fx::FxChainSnapshot;
using marlume::fx::FxSlotIdentity;
using marlume::fx::HoldAudioCarrier;
using marlume::fx::HoldAudioSnapshot;
using marlume::fx::MicroGrainHoldStateChunk;
using marlume::fx::RackEffectProcessor;
namespace dsp = marlume::dsp;

namespace
{
/** An effect without held audio. */
class PlainEffect : public marlume::test::PassThroughEffect
{
public:
    // Not being a HoldAudioCarrier, this effect must be passed over by the chunk functions even
    // when its identity matches a chunk.
    explicit PlainEffect (const FxSlotIdentity& id = { 1, 1, "00112233445566778899aabbccddeeff" })
        : PassThroughEffect (marlume::test::makeRackCreationContext (id.slotId, id.generation, id.instanceUuid.toRawUTF8()), 2) {}
};

/** A holding effect in miniature: one preallocated bank at the prepared
    rate, changed only by the requests it takes at the start of each block. */
class HoldingEffect final : public PlainEffect, public HoldAudioCarrier
{
public:
    static constexpr std::uint32_t capacity = 48000;

    explicit HoldingEffect (FxSlotIdentity id) : PlainEffect (id) {}

    // Both channels get their full size here, so applying a request later only copies and never
    // allocates.
    void prepare (const marlume::fx::RackProcessSpec& spec) override
    {
        sampleRate = spec.sampleRate;
        left.assign (capacity, 0.0f);
        right.assign (capacity, 0.0f);
    }

    void process (juce::AudioBuffer<float>&) noexcept override
    {
        startBlock();
    }

    /** The audio side's block start. */
    bool startBlock() noexcept
    {
        // Returns true only when a request was waiting and could be taken; apply() then runs
        // inside this call.
        return takeHoldRequest ([this] (const Request& request) { apply (request); });
    }

    bool acceptsHoldAudio (const HoldAudioSnapshot& audio) const override
    {
        // The rates must be equal because this effect does not resample. The frame limit keeps the
        // copy in apply() within the preallocated channels, and before prepare() the rate of 0
        // refuses everything.
        return sampleRate > 0.0 && audio.isValid() && audio.sampleRate == sampleRate && audio.frameCount <= capacity;
    }

    /** Captures as the audio thread would (test set-up). */
    void holdConstant (std::uint32_t frames, float value)
    {
        // Needs a prepared effect and at most capacity frames, since fill_n does no checking. The
        // right channel gets the negated value, so swapped channels would be noticed.
        std::fill_n (left.begin(), frames, value);
        std::fill_n (right.begin(), frames, -value);
        heldFrames = frames;
    }

    // Zero means that nothing is held, whatever samples are still in the channels.
    std::uint32_t heldFrames = 0;
    bool restoredFromState = false;
    std::vector<float> left, right;
    // Runs in the middle of copyHeldAudio(), which lets a test act while a copy is under way.
    std::function<void()> whileReading;

protected:
    bool copyHeldAudio (HoldAudioSnapshot& destination) const override
    {
        if (whileReading)
            whileReading();

        // With nothing held the destination is left untouched, and no chunk comes from this
        // effect.
        if (heldFrames == 0)
            return false;

        destination.sampleRate = sampleRate;
        destination.frameCount = heldFrames;
        destination.endFrame = heldFrames;
        destination.ready = true;
        destination.left.assign (left.begin(), left.begin() + heldFrames);
        destination.right.assign (right.begin(), right.begin() + heldFrames);
        return true;
    }

private:
    void apply (const Request& request) noexcept
    {
        // A clear and a restore both empty the bank first. A clear ends there, and so does a
        // restore whose audio no longer fits.
        heldFrames = 0;
        restoredFromState = false;

        // The audio is checked again because prepare() may have changed the rate between posting
        // and taking the request.
        if (request.restores && acceptsHoldAudio (request.audio))
        {
            std::copy (request.audio.left.begin(), request.audio.left.end(), left.begin());
            std::copy (request.audio.right.begin(), request.audio.right.end(), right.begin());
            heldFrames = request.audio.frameCount;
            restoredFromState = true;
        }
    }

    double sampleRate = 0.0;
};

// The defaults let a test vary just one part of the identity; slot, generation and instance must
// all match for a restore.
FxSlotIdentity slot (int slotId, std::int64_t generation = 1, const char* uuid = "00112233445566778899aabbccddeeff")
{
    return { slotId, generation, uuid };
}

FxChainSnapshot chainOf (std::initializer_list<RackEffectProcessor*> processors)
{
    // Null processors are allowed in the list. The chain stores plain pointers, so the effects
    // have to outlive it.
    FxChainSnapshot chain;
    for (auto* processor : processors)
        chain.entries[chain.count++].processor = processor;
    return chain;
}

HoldAudioSnapshot constantAudio (std::uint32_t frames, float value, double rate = 48000.0)
{
    HoldAudioSnapshot audio;
    audio.sampleRate = rate;
    audio.frameCount = frames;
    audio.endFrame = frames;
    audio.ready = true;
    audio.left.assign (frames, value);
    audio.right.assign (frames, -value);
    return audio;
}

juce::MemoryBlock chunkFor (const FxSlotIdentity& identity, std::uint32_t frames, float value, double rate = 48000.0)
{
    juce::MemoryBlock block;
    // A failed serialisation is reported here, so that it is not mistaken for a chunk that was
    // rejected later.
    EXPECT_TRUE (MicroGrainHoldStateChunk::serialise (identity, constantAudio (frames, value, rate), block));
    return block;
}

std::unique_ptr<HoldingEffect> preparedEffect (FxSlotIdentity identity)
{
    auto effect = std::make_unique<HoldingEffect> (std::move (identity));
    // 48000 is also the default rate of constantAudio(), so chunks fit this effect unless a test
    // asks for another rate.
    effect->prepare ({ 48000.0, 512, 2 });
    return effect;
}

/** Bytes the C library has handed out and not had back, over all arenas. */
std::size_t bytesInUse()
{
    const auto info = mallinfo2();
    // Large blocks may be mapped directly and are then counted in hblkhd instead of uordblks, so
    // the sum is needed to see them come and go.
    return info.uordblks + info.hblkhd;
}
} // namespace

TEST (MicroGrainHoldChunks, ChunksComeFromHoldingCarriersInChainOrderAndRestoreIntoTheSameIdentities)
{
    auto first = preparedEffect (slot (2));
    auto empty = preparedEffect (slot (5));
    auto second = preparedEffect (slot (9, 3));
    PlainEffect plain;
    first->holdConstant (100, 0.25f);
    second->holdConstant (300, 0.5f);

    // The plain effect, the null entry and the empty carrier add nothing, so slot 9 comes first
    // and slot 2 second, as they stand in the chain.
    const auto chunks = dsp::createMicroGrainHoldStateChunks (chainOf ({ &plain, second.get(), nullptr, empty.get(), first.get() }));
    ASSERT_EQ (chunks.size(), 2u);

    FxSlotIdentity identity;
    HoldAudioSnapshot audio;
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (chunks[0], identity, audio));
    EXPECT_EQ (identity, slot (9, 3));
    EXPECT_EQ (audio.frameCount, 300u);
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (chunks[1], identity, audio));
    EXPECT_EQ (identity, slot (2));

    // A new session with the same slots, in another order.
    auto restoredFirst = preparedEffect (slot (2));
    auto restoredSecond = preparedEffect (slot (9, 3));
    // The chain order is now reversed, so only the identity can bring each chunk to its effect.
    // The result counts the posted restores.
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chainOf ({ restoredFirst.get(), restoredSecond.get() }), chunks), 2);
    restoredFirst->startBlock();
    restoredSecond->startBlock();
    EXPECT_EQ (restoredFirst->heldFrames, 100u);
    EXPECT_EQ (restoredFirst->left[99], 0.25f);
    EXPECT_EQ (restoredSecond->heldFrames, 300u);
    EXPECT_EQ (restoredSecond->right[0], -0.5f);
}

// A chunk that cannot be read, belongs elsewhere or is refused must not end the search. The
// different frame counts tell the candidates apart: 20 is the first acceptable match, 30 the one
// after it.
TEST (MicroGrainHoldChunks, FirstMatchingAcceptedChunkWinsAndEverythingElseIsPassedOver)
{
    auto effect = preparedEffect (slot (4, 7));
    auto other = preparedEffect (slot (6));

    const std::vector<juce::MemoryBlock> chunks {
        juce::MemoryBlock ("garbage", 7),
        chunkFor (slot (5, 7), 10, 0.1f),                                          // another slot
        chunkFor (slot (4, 8), 10, 0.2f),                                          // another generation
        chunkFor (slot (4, 7, "ffeeddccbbaa99887766554433221100"), 10, 0.3f),      // another instance
        chunkFor (slot (4, 7), 10, 0.4f, 96000.0),                                 // matches; the effect refuses the rate
        chunkFor (slot (4, 7), 20, 0.5f),                                          // the winner
        chunkFor (slot (4, 7), 30, 0.6f),                                          // later match: ignored
    };

    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chainOf ({ effect.get(), other.get() }), chunks), 1);
    // No chunk names slot 6, so nothing may be posted to this effect.
    EXPECT_FALSE (other->hasHoldRequestWaiting());

    ASSERT_TRUE (effect->startBlock());
    EXPECT_EQ (effect->heldFrames, 20u);
    EXPECT_EQ (effect->left[0], 0.5f);
    EXPECT_TRUE (effect->restoredFromState);
}

TEST (MicroGrainHoldChunks, UnpreparedCarrierRefusesAndChainsWithoutCarriersDoNothing)
{
    // The identity matches, so the refusal can come only from the missing prepare().
    HoldingEffect unprepared (slot (1));
    const std::vector<juce::MemoryBlock> chunks { chunkFor (slot (1), 10, 0.5f) };
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chainOf ({ &unprepared }), chunks), 0);
    EXPECT_FALSE (unprepared.hasHoldRequestWaiting());

    // Both have the default identity, the same as the chunk's, so what keeps them out is that they
    // are not carriers.
    PlainEffect a, b;
    const auto plainChain = chainOf ({ &a, nullptr, &b });
    EXPECT_TRUE (dsp::createMicroGrainHoldStateChunks (plainChain).empty());
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (plainChain, chunks), 0);
    dsp::clearMicroGrainHoldState (plainChain);
    EXPECT_TRUE (dsp::createMicroGrainHoldStateChunks (FxChainSnapshot {}).empty());
}

TEST (MicroGrainHoldChunks, RestoreReachesTheEffectOnlyAtItsNextBlockWithoutAllocatingLockingOrFreeing)
{
    constexpr std::uint32_t frames = 40000; // two 160 kB channels: a free would show in the C library's count
    auto effect = preparedEffect (slot (3));
    effect->holdConstant (50, 0.9f);
    const auto chain = chainOf ({ effect.get() });

    // The chunk list is a temporary that is gone after this statement, so the posted request
    // cannot depend on it.
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chain, { chunkFor (slot (3), frames, 0.125f) }), 1);

    // Posted, not applied: the running effect still holds its own capture,
    // while a save made now already carries the restored audio.
    EXPECT_EQ (effect->heldFrames, 50u);
    EXPECT_FALSE (effect->restoredFromState);
    // A save prefers the waiting request to the bank; otherwise saving before the next block would
    // lose the restore.
    const auto pendingSave = dsp::createMicroGrainHoldStateChunks (chain);
    ASSERT_EQ (pendingSave.size(), 1u);
    FxSlotIdentity identity;
    HoldAudioSnapshot saved;
    ASSERT_TRUE (MicroGrainHoldStateChunk::deserialise (pendingSave[0], identity, saved));
    EXPECT_EQ (saved.frameCount, frames);

    // The allocation counter is checked for allocations, while this comparison also exposes a
    // free. Both byte counts are taken outside the counters' scope.
    const auto inUseBeforeBlock = bytesInUse();
    bool took = false;
    std::size_t allocations = 0, locks = 0;
    {
        marlume::test::ScopedAllocationCounter allocationCounter;
        marlume::test::ScopedLockCounter lockCounter;
        took = effect->startBlock();
        // The counts are copied out before the scope ends, so the checks below run without the
        // counters.
        allocations = allocationCounter.getCount();
        locks = lockCounter.getCount();
    }
    const auto inUseAfterBlock = bytesInUse();

    EXPECT_TRUE (took);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (inUseAfterBlock, inUseBeforeBlock);
    EXPECT_EQ (effect->heldFrames, frames);
    EXPECT_EQ (effect->left[frames - 1], 0.125f);
    EXPECT_TRUE (effect->restoredFromState);
    EXPECT_FALSE (effect->startBlock()); // taken once

    // The message thread frees the finished request.
    dsp::collectMicroGrainHoldRequests (chain);
    // Two channels of 40000 floats are 320000 bytes, and the count must fall by at least that
    // much.
    EXPECT_LE (bytesInUse() + 2 * frames * sizeof (float), inUseAfterBlock);
}

TEST (MicroGrainHoldChunks, ClearIsDeliveredLikeARestoreAndARestoreAfterItWins)
{
    auto effect = preparedEffect (slot (8));
    const auto chain = chainOf ({ effect.get() });
    dsp::restoreMicroGrainHoldStateChunks (chain, { chunkFor (slot (8), 64, 0.3f) });
    effect->startBlock();
    ASSERT_TRUE (effect->restoredFromState);

    dsp::clearMicroGrainHoldState (chain);
    EXPECT_EQ (effect->heldFrames, 64u);                                // not yet
    EXPECT_TRUE (dsp::createMicroGrainHoldStateChunks (chain).empty()); // a save already sees the clear
    // One block delivers the clear, which leaves the effect empty and resets the restored mark.
    ASSERT_TRUE (effect->startBlock());
    EXPECT_EQ (effect->heldFrames, 0u);
    EXPECT_FALSE (effect->restoredFromState);

    // The processor's hand-over: clear, then restore, both before the next block.
    effect->holdConstant (10, 0.7f);
    dsp::clearMicroGrainHoldState (chain);
    // The restore replaces the waiting clear, so a single block goes straight from the 10 captured
    // frames to the 32 restored ones.
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chain, { chunkFor (slot (8), 32, 0.6f) }), 1);
    ASSERT_TRUE (effect->startBlock());
    EXPECT_EQ (effect->heldFrames, 32u);
    EXPECT_EQ (effect->left[0], 0.6f);
    EXPECT_TRUE (effect->restoredFromState);
}

TEST (MicroGrainHoldChunks, RequestWaitsWhileTheMessageThreadIsCopyingTheHeldAudio)
{
    auto effect = preparedEffect (slot (11));
    effect->holdConstant (16, 0.2f);

    // Starts as true, so the check below also fails if the hook never runs.
    bool tookDuringCopy = true;
    effect->whileReading = [&]
    {
        effect->requestHoldClear();
        // Plays the audio thread's part during the copy: the request has to stay waiting, or the
        // samples would change under the reader.
        tookDuringCopy = effect->startBlock();
    };

    HoldAudioSnapshot copy;
    EXPECT_TRUE (effect->createHoldSnapshot (copy));
    EXPECT_EQ (copy.frameCount, 16u);
    EXPECT_FALSE (tookDuringCopy);
    EXPECT_EQ (effect->heldFrames, 16u);

    effect->whileReading = nullptr;
    // The refused request was not lost; the first block after the copy takes it.
    EXPECT_TRUE (effect->startBlock());
    EXPECT_EQ (effect->heldFrames, 0u);
}

TEST (MicroGrainHoldChunks, SnapshotsNeverSeeAHalfAppliedRestoreUnderConcurrentBlocks)
{
    auto effect = preparedEffect (slot (12));
    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        // Relaxed order is enough, since the flag only ends the loop and join() does the
        // synchronising.
        while (running.load (std::memory_order_relaxed))
            effect->startBlock();
    });

    int torn = 0;
    for (int i = 1; i <= 300; ++i)
    {
        // Lengths stay within 1000 to 4999 frames, below capacity, and change with each request: i
        // = 1 gives 1037 and i = 300 gives 4100.
        const auto frames = (std::uint32_t) (1000 + (i * 37) % 4000);
        effect->requestHoldRestore (constantAudio (frames, (float) i));

        HoldAudioSnapshot copy;
        if (effect->createHoldSnapshot (copy))
        {
            // Any one request's audio is acceptable, as timing decides which is seen. The copy
            // only has to be uniform, with the right channel negated.
            const auto value = copy.left.front();
            for (std::uint32_t f = 0; f < copy.frameCount; ++f)
                torn += (copy.left[f] != value || copy.right[f] != -value) ? 1 : 0;
        }
    }

    running = false;
    audio.join();
    EXPECT_EQ (torn, 0);
}

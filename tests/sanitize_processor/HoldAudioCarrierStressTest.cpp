/*
 * Sets restores, clears and snapshots of held audio on one thread against another that does
 * nothing but start blocks. Restores go straight to a small test effect, while clears and chunk
 * saves reach it through a chain with one entry. The effect changes its hold only inside
 * startBlock(), when it takes a request. Each restore fills its frames with a single number, so a
 * snapshot containing two different values must have mixed two holds.
 */
#include "dsp/MicroGrainHoldChunks.h"
#include "fx/HoldAudioCarrier.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using marlume::fx::FxSlotIdentity;
using marlume::fx::HoldAudioCarrier;
using marlume::fx::HoldAudioSnapshot;

namespace
{
/** Holds up to 8,000 frames of one constant value, changed only by the
    requests it takes at the start of each block. */
class ConstantHoldEffect final : public marlume::test::PassThroughEffect, public HoldAudioCarrier
{
public:
    ConstantHoldEffect() : PassThroughEffect (marlume::test::makeRackCreationContext (1), 6) { held.assign (8000, 0.0f); }

    // Longer audio is refused because the storage stays at 8,000 frames and startBlock() copies
    // into it without a size check of its own.
    bool acceptsHoldAudio (const HoldAudioSnapshot& audio) const override { return audio.isValid() && audio.frameCount <= held.size(); }

    bool startBlock() noexcept
    {
        return takeHoldRequest ([this] (const Request& request)
        {
            // Emptying the hold first means that a request which does not restore works as a
            // clear.
            frames = 0;
            if (request.restores)
            {
                std::copy (request.audio.left.begin(), request.audio.left.end(), held.begin());
                frames = request.audio.frameCount;
            }
        });
    }

protected:
    bool copyHeldAudio (HoldAudioSnapshot& destination) const override
    {
        // An empty hold reports failure and leaves the destination untouched.
        if (frames == 0)
            return false;

        destination.sampleRate = 48000.0;
        destination.ready = true;
        destination.frameCount = frames;
        destination.left.assign (held.begin(), held.begin() + frames);
        destination.right = destination.left;
        return true;
    }

private:
    std::vector<float> held;
    std::uint32_t frames = 0;
};
} // namespace

// The engine's hold operations hammered from the message side while the
// audio thread starts blocks: no data race, and no snapshot mixes two holds.
TEST (HoldAudioCarrierStress, RestoresClearsAndSnapshotsAgainstRunningBlocks)
{
    ConstantHoldEffect effect;
    marlume::fx::FxChainSnapshot chain;
    chain.entries[0].processor = &effect;
    chain.count = 1;

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        while (running.load (std::memory_order_relaxed))
            effect.startBlock();
    });

    int torn = 0;
    for (int i = 1; i <= 5000; ++i)
    {
        if (i % 7 == 0)
        {
            marlume::dsp::clearMicroGrainHoldState (chain);
        }
        else
        {
            HoldAudioSnapshot audio;
            audio.sampleRate = 48000.0;
            audio.ready = true;
            // Lengths run from 100 to 5,099 frames, within the effect's 8,000. Both length and
            // value change with the round: round 1 sends 101 frames of 1.0, round 2 sends 102
            // frames of 2.0.
            audio.frameCount = (std::uint32_t) (100 + i % 5000);
            audio.left.assign (audio.frameCount, (float) i);
            audio.right = audio.left;
            effect.requestHoldRestore (std::move (audio));
        }

        HoldAudioSnapshot copy;
        if (effect.createHoldSnapshot (copy))
            for (const auto value : copy.left)
                torn += value != copy.left.front() ? 1 : 0;

        // The chunks are dropped; the call is made only to run the save path against the audio
        // thread.
        marlume::dsp::createMicroGrainHoldStateChunks (chain);
    }

    running = false;
    audio.join();
    EXPECT_EQ (torn, 0);
}

// The micro-grain effect's hold as the plug-in state carries it: saved from
// the running effect, restored only into its own slot identity, released
// holds left out, and the engines replaying the frozen audio.

#include "dsp/MicroGrainHoldChunks.h"
#include "fx/FxChainSnapshot.h"
#include "fx/MicroGrainHoldStateChunk.h"
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"
#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"
#include "tests/fx/effects/micro_grain/MicroGrainTestSources.h"

#include <gtest/gtest.h>

using namespace marlume;
using S = fx::MicroGrainParameterStore;
using test::MicroGrainRig;

namespace
{
fx::FxChainSnapshot chainOf (std::initializer_list<MicroGrainRig*> rigs)
{
    fx::FxChainSnapshot chain;
    for (auto* rig : rigs)
        chain.entries[chain.count++].processor = rig->processor.get();
    return chain;
}

/** Plays a sine with a note every 100 ms and the hold on, until the hold is published. */
void holdSomething (MicroGrainRig& rig, float mix = 0.5f)
{
    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::triggerSourceIndex, 1.0f}, {S::mixIndex, mix}});
    auto audio = test::sineBuffer (440.0, 48000.0, 48000);
    for (int start = 0; start < 48000; start += 480)
    {
        if (start == 24000)
            rig.parameters.values[S::holdIndex] = 1.0f;
        if (start % 4800 == 0)
            rig.block (audio, start, 480, {{10, 60}});
        else
            rig.block (audio, start, 480);
    }
}

std::uint64_t heldHash (const fx::MicroGrainRackProcessor& p)
{
    const auto bank = p.getHoldEngine().getPublishedBank();
    return bank < 0 ? 0 : p.getHoldEngine().getBank ((size_t)bank).contentHash;
}
} // namespace

TEST (MicroGrainProcessorHold, ASavedHoldReturnsOnlyToItsOwnIdentity)
{
    MicroGrainRig source (48000.0, 512, 77, 3, 4, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    holdSomething (source);
    ASSERT_NE (heldHash (*source.processor), 0u);

    const auto chunks = dsp::createMicroGrainHoldStateChunks (chainOf ({&source}));
    ASSERT_EQ (chunks.size(), 1u);

    // Same slot, another instance; and the instance itself, freshly made.
    MicroGrainRig stranger (48000.0, 512, 77, 3, 5, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    MicroGrainRig owner (48000.0, 512, 77, 3, 4, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ (dsp::restoreMicroGrainHoldStateChunks (chainOf ({&stranger, &owner}), chunks), 1);

    // Nothing changes until the audio thread starts a block; a save meanwhile
    // already carries the restored audio.
    EXPECT_EQ (heldHash (*owner.processor), 0u);
    EXPECT_EQ (dsp::createMicroGrainHoldStateChunks (chainOf ({&owner})).size(), 1u);

    for (auto* rig : {&stranger, &owner})
    {
        rig->parameters = test::microGrainBlock ({{S::holdIndex, 1.0f}});
        auto audio = test::silentBuffer (256);
        rig->run (audio);
    }
    EXPECT_EQ (heldHash (*stranger.processor), 0u);
    EXPECT_EQ (heldHash (*owner.processor), heldHash (*source.processor)) << "same rate: bit for bit";
    EXPECT_EQ (owner.processor->getHoldEngine().getState(), fx::HoldSampleEngine::State::holding);

    // A restore does not start a new capture over the restored audio while
    // the switch stays on.
    auto more = test::sineBuffer (300.0, 48000.0, 4800);
    owner.run (more);
    EXPECT_EQ (heldHash (*owner.processor), heldHash (*source.processor));

    // A clear empties it at the next block.
    dsp::clearMicroGrainHoldState (chainOf ({&owner}));
    owner.parameters.values[S::holdIndex] = 0.0f;
    auto silence = test::silentBuffer (256);
    owner.run (silence);
    EXPECT_EQ (heldHash (*owner.processor), 0u);
    EXPECT_TRUE (dsp::createMicroGrainHoldStateChunks (chainOf ({&owner})).empty());
}

// Turning hold off keeps the captured phrase: a save then still carries it,
// so it is there when hold is turned on again after a reopen.
TEST (MicroGrainProcessorHold, AReleasedHoldIsStillSaved)
{
    MicroGrainRig rig;
    holdSomething (rig);
    const auto held = dsp::createMicroGrainHoldStateChunks (chainOf ({&rig}));
    ASSERT_EQ (held.size(), 1u);
    const auto heldBefore = heldHash (*rig.processor);

    rig.parameters.values[S::holdIndex] = 0.0f;
    auto audio = test::silentBuffer (256);
    rig.run (audio);
    EXPECT_EQ (dsp::createMicroGrainHoldStateChunks (chainOf ({&rig})).size(), 1u);
    EXPECT_EQ (heldHash (*rig.processor), heldBefore);
}

// A restore at another rate is resampled when it is posted; applying it at
// the block start holds exactly what the hold engine's own restore would.
TEST (MicroGrainProcessorHold, AStagedRestoreHoldsWhatADirectRestoreHolds)
{
    const auto snapshot = test::makeSnapshot (96000.0, 300000, test::sine (170.0, 96000.0));
    MicroGrainRig rig;
    ASSERT_TRUE (rig.processor->acceptsHoldAudio (snapshot));
    rig.processor->requestHoldRestore (snapshot);
    rig.parameters = test::microGrainBlock ({{S::holdIndex, 1.0f}});
    auto audio = test::silentBuffer (64);
    rig.run (audio);

    fx::HoldSampleEngine direct;
    direct.prepare (48000.0);
    ASSERT_TRUE (direct.restoreSnapshot (snapshot));

    const auto& held = rig.processor->getHoldEngine();
    ASSERT_GE (held.getActiveBank(), 0);
    const auto& bank = held.getBank ((size_t)held.getActiveBank());
    const auto& expected = direct.getBank ((size_t)direct.getActiveBank());
    EXPECT_EQ (bank.frameCount, 150000u);
    EXPECT_EQ (bank.frameCount, expected.frameCount);
    EXPECT_EQ (bank.contentHash, expected.contentHash);
    EXPECT_EQ (bank.edgeFadeFrames, expected.edgeFadeFrames);
    EXPECT_TRUE (held.verifyBankIntegrity ((size_t)held.getActiveBank()));

    // Prepared again before the audio thread took it: the staging no longer
    // fits, and the block start resamples it itself.
    MicroGrainRig again;
    again.processor->requestHoldRestore (snapshot);
    again.processor->prepare ({44100.0, 512, 2});
    again.sampleRate = 44100.0;
    again.parameters = test::microGrainBlock ({{S::holdIndex, 1.0f}});
    auto more = test::silentBuffer (64);
    again.run (more);
    const auto& h = again.processor->getHoldEngine();
    ASSERT_GE (h.getActiveBank(), 0);
    EXPECT_EQ (h.getBank ((size_t)h.getActiveBank()).frameCount, 137813u);
}

// With the input stopped the hold still plays: MIDI replays the frozen piece.
TEST (MicroGrainProcessorHold, WithTheInputStoppedMidiReplaysTheFrozenPiece)
{
    const auto replay = [] (bool hold)
    {
        MicroGrainRig rig;
        holdSomething (rig, 1.0f);
        rig.parameters.values[S::holdIndex] = hold ? 1.0f : 0.0f;
        rig.parameters.values[S::spaceIndex] = 0.0f;
        auto audio = test::silentBuffer (96000);
        for (int start = 0; start < audio.getNumSamples(); start += 480)
        {
            if (start % 4800 == 0)
                rig.block (audio, start, 480, {{10, 60}});
            else
                rig.block (audio, start, 480);
        }
        return audio;
    };

    const auto held = replay (true);
    const auto released = replay (false);
    EXPECT_GT (test::energy (held, 48000), 100.0 * test::energy (released, 48000) + 1.0);
}

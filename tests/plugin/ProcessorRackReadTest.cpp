/*
 * Checks reading and editing the effect rack in a single hold of the processor's state, and the
 * telemetry that is asked for by slot and generation. tryReadFxRack() and tryEditFxRack() tell a
 * busy state apart from an empty rack, which the plain getter for the slots can't do. The
 * fixture's add() works through such an edit, so the room limits are tested on the rack as the
 * callback finds it.
 */
#include "fx/FxRackState.h"
#include "support/HostHoldsState.h"
#include "support/ProcessorFixture.h"

#include <future>
#include <thread>

using marlume::fx::FxRackState;
using marlume::fx::ParallelFxBranch;
using marlume::product::FxRackOperations;

namespace
{
using StateHeldElsewhere = marlume::test::HostHoldsState;
} // namespace

class ProcessorRackRead : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // Returns everything the tests depend on to its plain state; the history goes last,
        // because the calls before it may themselves leave steps.
        processor->clearFxRack();
        processor->setFxRackBypassed (false);
        processor->setParallelFxSettings ({}, false);
        undo().clearUndoHistory();
    }

    juce::UndoManager& undo() { return processor->getUndoManager(); }
    int undoSteps() { return undo().getUndoDescriptions().size(); }

    marlume::fx::FxSlotIdentity add (int slotId, ParallelFxBranch branch)
    {
        // Stays at its default if the callback doesn't run. A true return from tryEditFxRack()
        // doesn't say that the effect was accepted, so callers must look at the identity.
        marlume::fx::FxSlotIdentity identity;
        EXPECT_TRUE (processor->tryEditFxRack ([&] (FxRackOperations& rack) {
            identity = rack.addEffect (slotId, "rotary", -1, 7, branch);
        }));
        return identity;
    }
};

TEST_F (ProcessorRackRead, OneReadGivesSlotsSettingsAndBypassOrBusy)
{
    ASSERT_TRUE (add (2, ParallelFxBranch::A).isValid());
    auto parallel = processor->getParallelFxSettings();
    parallel.enabled = true;
    parallel.blend = 0.25f;
    processor->setParallelFxSettings (parallel, false);
    processor->setFxRackBypassed (true);

    const auto reading = processor->tryReadFxRack();
    ASSERT_TRUE (reading.has_value());
    ASSERT_EQ (reading->slots.size(), 1u);
    EXPECT_EQ (reading->slots[0].slotId, 2);
    EXPECT_TRUE (reading->settings.enabled);
    EXPECT_FLOAT_EQ (reading->settings.blend, 0.25f);
    EXPECT_TRUE (reading->bypassed);

    // From here to the end of the test the state counts as held by someone else.
    const StateHeldElsewhere host (*processor);
    // The plain getters answer an empty serial rack, which an editor must not
    // take for the truth; the reading says busy instead.
    EXPECT_TRUE (processor->getOrderedFxSlots().empty());
    EXPECT_FALSE (processor->tryReadFxRack().has_value());

    // A refused edit must not run its callback at all.
    bool ran = false;
    EXPECT_FALSE (processor->tryEditFxRack ([&] (FxRackOperations&) { ran = true; }));
    EXPECT_FALSE (ran);
}

TEST_F (ProcessorRackRead, AddingChecksRoomInsideTheHold)
{
    // A serial rack takes eight effects; the ninth is refused without a step.
    for (int s = 1; s <= 8; ++s)
        ASSERT_TRUE (add (s, ParallelFxBranch::A).isValid()) << s;
    undo().clearUndoHistory();
    EXPECT_FALSE (add (9, ParallelFxBranch::A).isValid());
    EXPECT_EQ (undoSteps(), 0);

    // Parallel: lane A full of the eight, lane B still takes effects.
    auto parallel = processor->getParallelFxSettings();
    parallel.enabled = true;
    processor->setParallelFxSettings (parallel, false);
    undo().clearUndoHistory();
    // Slots 1 to 8 were all added to A, so A is full while B is empty.
    EXPECT_FALSE (add (9, ParallelFxBranch::A).isValid());
    EXPECT_TRUE (add (9, ParallelFxBranch::B).isValid());
    EXPECT_EQ (undo().getUndoDescriptions().joinIntoString ("|"), "Add effect");

    // A slot that holds an effect is never replaced by an add.
    EXPECT_FALSE (add (9, ParallelFxBranch::B).isValid());

    // Both start at the opposite of the expected answer, so a callback that set neither would
    // show.
    bool canUse = true, canAdd = false;
    ASSERT_TRUE (processor->tryEditFxRack ([&] (FxRackOperations& rack) {
        canUse = rack.canUseBranch (ParallelFxBranch::A, 9);
        canAdd = rack.canAddEffect (ParallelFxBranch::B);
    }));
    EXPECT_FALSE (canUse); // lane A holds eight others
    EXPECT_TRUE (canAdd);
}

TEST_F (ProcessorRackRead, FilterTelemetryAndOttMetersOfTheSynthReachTheSlotCards)
{
    processor->prepareToPlay (48000.0, 256);
    processor->getEditionEngine().setUiTelemetryEnabled (true);
    const auto filter = processor->assignFxSlot (3, "multimode_filter", -1, 1, ParallelFxBranch::A);
    const auto ott = processor->assignFxSlot (4, "ott", -1, 2, ParallelFxBranch::A);
    ASSERT_TRUE (filter.isValid() && ott.isValid());

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->timerCallback();
    for (int block = 0; block < 4; ++block)
        processor->processBlock (buffer, midi);

    EXPECT_TRUE (processor->getMultimodeFilterTelemetry (3, filter.generation).live);
    EXPECT_EQ (processor->getMultimodeFilterTelemetry (3, filter.generation).slotId, 3);
    // A reading is tied to the effect's generation: the right slot with a generation one too high
    // gives an inactive answer.
    EXPECT_FALSE (processor->getMultimodeFilterTelemetry (3, filter.generation + 1).live);
    EXPECT_TRUE (processor->getOttMeters (4, ott.generation).active);
    EXPECT_FALSE (processor->getOttMeters (4, ott.generation + 1).active);
    EXPECT_FALSE (processor->getOttMeters (0, 0).active);
}

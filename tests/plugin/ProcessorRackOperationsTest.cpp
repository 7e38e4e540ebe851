/*
 * Runs the processor's effect rack operations and checks what they leave in the stored slot tree,
 * the host parameters, the modulation routes and the undo history. A test typically arranges a
 * rack, clears the history, performs the operation under test and then reads step counts and
 * transaction names, so the clearing decides what those numbers mean. Slot snapshots show what the
 * state stores, while getOrderedFxSlots() shows what the rack plays, and the two can differ until
 * timerCallback() has run. Tests that look into the engine call prepareToPlay() first.
 */
#include "dsp/synth/DspEngine.h"
#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"

#include <optional>
#include <thread>

using marlume::fx::FxRackState;
using marlume::fx::FxSlotIdentity;
using marlume::fx::ParallelFxBranch;
namespace ids = marlume::parameters::ids;
namespace routes = marlume::modulation::assignment_state;

class ProcessorRackOperations : public marlume::test::ProcessorFixture
{
protected:
    // Several tests expect canUndo() to be false or count steps from zero, so nothing from the
    // processor's construction may remain.
    void SetUp() override { undo().clearUndoHistory(); }

    juce::UndoManager& undo() { return processor->getUndoManager(); }
    // A ValueTree is a handle on shared data: writing to the returned tree changes the live state,
    // and a comparison with an earlier state needs createCopy().
    juce::ValueTree state() { return processor->getParameterState().state; }
    juce::ValueTree slotTree (int slotId) { return FxRackState::getSlotState (state(), slotId); }
    marlume::fx::FxSlotSnapshot slot (int slotId) { return FxRackState::snapshotFromTree (slotTree (slotId)); }
    // Counts transactions, not the single edits within them, so an operation that touches many
    // values can still give 1.
    int undoSteps() { return undo().getUndoDescriptions().size(); }

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor->getParameterState().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float plain (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    void setPlain (const char* id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    /** Fills slots 1..n with rotaries in a serial rack, as one cleared history. */
    void fillSerial (int n)
    {
        for (int s = 1; s <= n; ++s)
            ASSERT_TRUE (processor->assignFxSlot (s, "rotary", -1, 0, ParallelFxBranch::A).isValid()) << s;
        undo().clearUndoHistory();
    }

    // Writes a route straight into the tree with no undo manager. The returned row shares its data
    // with the one in the tree, so a test can read it after an operation and see what became of
    // the route.
    juce::ValueTree addRoute (int target, double amount)
    {
        auto tree = state();
        auto root = routes::getOrCreateRoot (tree, nullptr);
        juce::ValueTree row (routes::assignmentTreeType);
        row.setProperty (routes::targetProperty, target, nullptr);
        row.setProperty (routes::enabledProperty, true, nullptr);
        row.setProperty (routes::amountProperty, amount, nullptr);
        root.appendChild (row, nullptr);
        return row;
    }
};

namespace
{
// Slots lie 11 targets apart from 407 on; slot 5 has zero-based index 4, giving 407 + 44 = 451.
constexpr int slot5MicroGrainActivity = 407 + 11 * 4; // a modulation target of slot 5
constexpr int slot1MicroGrainActivity = 407;
} // namespace

TEST_F (ProcessorRackOperations, RefusedAssignmentsBeginNoTransaction)
{
    fillSerial (8);
    // Names the next transaction without performing an edit, so canUndo() stays false. A refused
    // call that began a transaction of its own would replace the name.
    ASSERT_TRUE (processor->beginUndoTransaction ("Marker"));

    // Slot 0 and branch 2 are out of range. The third call has valid arguments and fails only
    // because eight effects are there already.
    EXPECT_FALSE (processor->assignFxSlot (0, "ott", -1, 0, ParallelFxBranch::A).isValid());
    EXPECT_FALSE (processor->assignFxSlot (3, "ott", -1, 0, (ParallelFxBranch) 2).isValid());
    EXPECT_FALSE (processor->assignFxSlot (9, "ott", -1, 0, ParallelFxBranch::A).isValid()) << "a full serial rack";
    EXPECT_EQ (undo().getCurrentTransactionName(), "Marker");
    EXPECT_FALSE (undo().canUndo());
    EXPECT_EQ (slot (9).type, "none");

    // Replacing an effect of the full rack is fine.
    const auto replaced = processor->assignFxSlot (3, "ott", -1, 0, ParallelFxBranch::A);
    EXPECT_TRUE (replaced.isValid());
    EXPECT_EQ (slot (3).type, "ott");
    EXPECT_EQ (undo().getUndoDescription(), "Add effect");
}

TEST_F (ProcessorRackOperations, ReplacingInASerialRackKeepsTheSlotsBranch)
{
    const auto first = processor->assignFxSlot (2, "ott", -1, 0, ParallelFxBranch::A);
    processor->setParallelFxSettings ({ true }, true);
    ASSERT_TRUE (processor->setFxSlotBranch (first, ParallelFxBranch::B, true));
    processor->setParallelFxSettings ({ false }, true);

    // Asks for A on purpose: in a serial rack the request must not overwrite the B that slot 2
    // already stores.
    const auto replaced = processor->assignFxSlot (2, "rotary", -1, 0, ParallelFxBranch::A);
    ASSERT_TRUE (replaced.isValid());
    // A replacement raises the generation, so an identity kept from the old effect no longer
    // matches the slot.
    EXPECT_GT (replaced.generation, first.generation);
    EXPECT_EQ (slot (2).branch, ParallelFxBranch::B);
}

TEST_F (ProcessorRackOperations, AddingAnEffectResetsTheSlotAndSwitchesOffItsRoutesInOneUndoStep)
{
    // With the rack parallel, the branch passed to the later assignment counts, and the slot ends
    // on B.
    processor->setParallelFxSettings ({ true }, false);
    processor->assignFxSlot (5, "ott", -1, 0, ParallelFxBranch::A);
    const auto slotBefore = slotTree (5).createCopy();

    // Non-default parameters of slots 5 and 6, and routes to both.
    const auto* gain5 = ids::fxRack::outputGain[4][0];
    // The tables are indexed by slot minus one: [4] is slot 5, and [5] is slot 6, the neighbour
    // that must stay untouched.
    const auto* gain6 = ids::fxRack::outputGain[5][0];
    const auto* drive5 = ids::fxRack::cassette[4][0];
    setPlain (gain5, -7.0f);
    setPlain (gain6, -7.0f);
    setPlain (drive5, parameter (drive5).convertFrom0to1 (0.9f));
    const auto route5 = addRoute (slot5MicroGrainActivity, 0.7);
    const auto route1 = addRoute (slot1MicroGrainActivity, 0.4);
    // The same two targets are also routed through the matrix's host parameters, a second place
    // where the assignment must switch off slot 5's route and leave slot 1's.
    setPlain (ids::matrix::target[0], (float) slot5MicroGrainActivity);
    setPlain (ids::matrix::enabled[0], 1.0f);
    setPlain (ids::matrix::amount[0], 0.5f);
    setPlain (ids::matrix::target[1], (float) slot1MicroGrainActivity);
    setPlain (ids::matrix::enabled[1], 1.0f);
    // Called for its side effect: it flushes pending parameter values into the tree, so they fall
    // before the cleared history and not into the step under test. The copy itself is dropped.
    processor->getParameterState().copyState();
    undo().clearUndoHistory();

    const auto identity = processor->assignFxSlot (5, "rotary", -1, 0, ParallelFxBranch::B);
    ASSERT_TRUE (identity.isValid());
    EXPECT_EQ (undo().getUndoDescription(), "Add effect");
    EXPECT_EQ (undoSteps(), 1);

    EXPECT_EQ (slot (5).type, "rotary");
    EXPECT_EQ ((int) slotTree (5).getProperty (marlume::fx::parallelFxBranchProperty), 1);

    // The cassette parameter belongs to an effect that slot 5 held neither before nor after, so
    // the reset reaches beyond the parameters of the two effects involved.
    for (const auto* id : { gain5, drive5 })
        EXPECT_EQ (parameter (id).getValue(), parameter (id).getDefaultValue()) << id;
    EXPECT_EQ (plain (gain6), -7.0f);

    // Routes are switched off and set to zero, not removed, so the row held since before the call
    // still reports them.
    EXPECT_FALSE ((bool) route5.getProperty (routes::enabledProperty));
    EXPECT_EQ ((double) route5.getProperty (routes::amountProperty), 0.0);
    EXPECT_TRUE ((bool) route1.getProperty (routes::enabledProperty));
    EXPECT_EQ (plain (ids::matrix::enabled[0]), 0.0f);
    EXPECT_EQ (plain (ids::matrix::amount[0]), 0.0f);
    EXPECT_EQ (plain (ids::matrix::enabled[1]), 1.0f);

    // One undo brings the slot, its routes and its parameters back.
    ASSERT_TRUE (undo().undo());
    EXPECT_TRUE (slotTree (5).isEquivalentTo (slotBefore));
    EXPECT_TRUE ((bool) route5.getProperty (routes::enabledProperty));
    EXPECT_EQ ((double) route5.getProperty (routes::amountProperty), 0.7);
    EXPECT_NEAR (plain (gain5), -7.0f, 1.0e-4f);
    EXPECT_EQ (plain (ids::matrix::enabled[0]), 1.0f);
}

TEST_F (ProcessorRackOperations, RemovingAnEmptySlotStillClearsItsRoutes)
{
    const auto route = addRoute (slot5MicroGrainActivity, 0.3);
    undo().clearUndoHistory();

    const auto identity = processor->removeFxSlot (5);
    EXPECT_TRUE (identity.isValid());
    EXPECT_EQ (identity.generation, 1) << "an empty slot keeps its identity";
    EXPECT_FALSE ((bool) route.getProperty (routes::enabledProperty));
    EXPECT_EQ (undo().getUndoDescription(), "Remove effect");
}

TEST_F (ProcessorRackOperations, ClearingAnEmptyRackChangesNothing)
{
    processor->setFxRackBypassed (true);
    ASSERT_TRUE (processor->isFxRackBypassed());
    EXPECT_EQ (undo().getUndoDescription(), "Bypass all effects");
    undo().clearUndoHistory();

    // With no effects to clear, the call must neither lift the bypass nor open a step.
    processor->clearFxRack();
    EXPECT_TRUE (processor->isFxRackBypassed());
    EXPECT_FALSE (undo().canUndo());

    // The rack is still bypassed from above, so the next clear has two effects and a flag to
    // change, and one undo must restore all three.
    processor->assignFxSlot (1, "ott", -1, 0, ParallelFxBranch::A);
    processor->assignFxSlot (2, "rotary", -1, 0, ParallelFxBranch::A);
    undo().clearUndoHistory();
    processor->clearFxRack();
    EXPECT_TRUE (processor->getOrderedFxSlots().empty());
    EXPECT_FALSE (processor->isFxRackBypassed());
    EXPECT_EQ (undoSteps(), 1);
    EXPECT_EQ (undo().getUndoDescription(), "Clear all effects");
    ASSERT_TRUE (undo().undo());
    EXPECT_EQ (processor->getOrderedFxSlots().size(), 2u);
    EXPECT_TRUE (processor->isFxRackBypassed());
}

TEST_F (ProcessorRackOperations, ParallelSettingsAreSanitisedAndUnchangedOnesIgnored)
{
    const auto settings = processor->getParallelFxSettings();
    processor->setParallelFxSettings (settings, true);
    EXPECT_FALSE (undo().canUndo());

    auto loud = settings;
    loud.levelA = 5.0f;
    loud.panB = std::numeric_limits<float>::quiet_NaN();
    processor->setParallelFxSettings (loud, true);
    // A level of 5 comes down to the limit of 2. NaN has no nearest limit and becomes 0.
    EXPECT_EQ (processor->getParallelFxSettings().levelA, 2.0f);
    EXPECT_EQ (processor->getParallelFxSettings().panB, 0.0f);
    EXPECT_EQ (undo().getUndoDescription(), "Edit FX routing");
}

TEST_F (ProcessorRackOperations, ASlotsBypassIsItsEffectsHostParameter)
{
    processor->assignFxSlot (3, "ott", -1, 0, ParallelFxBranch::A);
    const auto* bypassId = ids::fxRack::ott[2][24];
    ASSERT_EQ (juce::String (bypassId), "fx_slot_03_ott_bypass");

    ASSERT_TRUE (processor->setFxSlotBypassed (3, true));
    EXPECT_EQ (parameter (bypassId).getValue(), 1.0f);
    EXPECT_TRUE (slot (3).bypass);
    ASSERT_EQ (processor->getOrderedFxSlots().size(), 1u);
    EXPECT_TRUE (processor->getOrderedFxSlots()[0].bypass);

    // Automation of the parameter wins over the stored flag at once; the
    // flag follows at the processor's next tick, outside the undo history.
    parameter (bypassId).setValueNotifyingHost (0.0f);
    EXPECT_FALSE (processor->getOrderedFxSlots()[0].bypass);
    // Counted just before the tick, so the comparison shows that copying the parameter into the
    // flag adds no step.
    const auto steps = undoSteps();
    processor->timerCallback();
    EXPECT_FALSE (slot (3).bypass);
    EXPECT_EQ (undoSteps(), steps);

    // Every other effect the same way: the host, the engine and the card
    // read one switch.
    processor->assignFxSlot (4, "rotary", -1, 0, ParallelFxBranch::A);
    processor->setFxSlotBypassed (4, true);
    EXPECT_TRUE (processor->getOrderedFxSlots()[1].bypass);
    // Sets the parameter off the message thread, as a host's automation may. No tick has run
    // since, so the flag still says bypassed while the rack already reads the parameter.
    std::thread ([this] { parameter ("fx_slot_04_rotary_bypass").setValueNotifyingHost (0.0f); }).join();
    EXPECT_TRUE (slot (4).bypass);
    EXPECT_FALSE (processor->getOrderedFxSlots()[1].bypass);

    // The engine follows at the processor's next tick.
    processor->prepareToPlay (48000.0, 256);
    // Gives the engine three ticks and blocks to take up a change, then looks in the published
    // chain for slot 4, whose zero-based index is 3. An absent slot gives an empty optional, which
    // equals neither true nor false, so it can't pass for an active effect.
    const auto engineBypass = [this] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int tick = 0; tick < 3; ++tick)
        {
            processor->timerCallback();
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
        const auto chain = processor->getEngine().getPublishedFxRackSnapshotForDiagnostics();
        for (int i = 0; i < chain.count; ++i)
            if (chain.entries[(size_t) i].slotIndex == 3)
                return std::optional<bool> (chain.entries[(size_t) i].bypassed);
        return std::optional<bool>();
    };
    EXPECT_EQ (engineBypass(), std::optional<bool> (false));
    std::thread ([this] { parameter ("fx_slot_04_rotary_bypass").setValueNotifyingHost (1.0f); }).join();
    EXPECT_EQ (engineBypass(), std::optional<bool> (true));
    processor->releaseResources();
}

TEST_F (ProcessorRackOperations, ARestoreOrALoadBringsFlagAndParameterIntoOneSwitch)
{
    // Whatever a state carries, after its restore the stored flag, the
    // parameter and the slot as the rack reads it agree. A saved parameter
    // value is what played when the state was saved, so it decides; a state
    // without the parameter's value played its flag and gives it the flag's.
    struct Case
    {
        const char* name;
        bool flag;
        int parameter; // -1: no value stored
        bool expected;
    };
    // For "flag only" the stored flag is true and the value 0, so the slot must play. With -1 the
    // value's entry is taken out and the flag alone decides: true gives bypassed.
    const Case cases[] { { "both off", false, 0, false }, { "both on", true, 1, true },  { "flag only", true, 0, false },
                         { "parameter only", false, 1, true }, { "no parameter value, flag on", true, -1, true },
                         { "no parameter value, flag off", false, -1, false } };
    processor->assignFxSlot (2, "algorithmic_reverb", -1, 0, ParallelFxBranch::A);
    const auto* id = "fx_slot_02_reverb_bypass";

    for (const auto viaPreset : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (viaPreset ? " (preset load)" : " (host restore)"));
            if (viaPreset)
            {
                if (c.parameter < 0)
                    continue; // a saved preset always carries the value
                // The preset is saved from a live state that carries both.
                FxRackState::setBypassed (state(), 2, c.flag, nullptr);
                parameter (id).setValueNotifyingHost ((float) c.parameter);
                // c refers into the array, so the pointer difference is the case's index and gives
                // each case's preset its own name.
                const auto name = "Bypass agreement " + juce::String ((int) (&c - cases));
                const auto saved = processor->getPresetOperations().saveUserPreset (name);
                ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
                // Flag and parameter now both say the opposite of the expected result, so a load
                // that did nothing would fail the checks.
                FxRackState::setBypassed (state(), 2, ! c.expected, nullptr);
                parameter (id).setValueNotifyingHost (c.expected ? 0.0f : 1.0f);
                const auto loaded = processor->getPresetOperations().loadUserPreset (name);
                ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
            }
            else
            {
                auto tree = processor->getParameterState().copyState();
                FxRackState::setBypassed (tree, 2, c.flag, nullptr);
                auto stored = tree.getChildWithProperty ("id", id);
                ASSERT_TRUE (stored.isValid());
                if (c.parameter < 0)
                    tree.removeChild (stored, nullptr);
                else
                    stored.setProperty ("value", (float) c.parameter, nullptr);
                // The live parameter says the opposite of what the state should give.
                parameter (id).setValueNotifyingHost (c.expected ? 0.0f : 1.0f);
                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
                // Restores from another thread, as a host may. The checks follow the join with no
                // explicit timer tick between, so the restore itself has to leave everything in
                // agreement.
                std::thread ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); }).join();
            }

            EXPECT_EQ (slot (2).bypass, c.expected) << "the stored flag";
            EXPECT_EQ (parameter (id).getValue(), c.expected ? 1.0f : 0.0f) << "the parameter";
            ASSERT_EQ (processor->getOrderedFxSlots().size(), 1u);
            EXPECT_EQ (processor->getOrderedFxSlots()[0].bypass, c.expected) << "the slot the rack plays";
        }
}

TEST_F (ProcessorRackOperations, FoldingAndSameBranchMovesOpenNoStep)
{
    const auto identity = processor->assignFxSlot (6, "ott", -1, 0, ParallelFxBranch::A);
    ASSERT_EQ (undoSteps(), 1);

    EXPECT_TRUE (processor->setFxSlotCollapsed (6, true)); // joins "Add effect"
    EXPECT_TRUE (slot (6).collapse);
    EXPECT_EQ (undoSteps(), 1);

    undo().clearUndoHistory();
    ASSERT_TRUE (processor->beginUndoTransaction ("Marker"));
    // Moving to the branch the slot is already on succeeds, but must begin no transaction and send
    // no new latency report.
    const auto reports = processor->getLatencyReportCount();
    EXPECT_TRUE (processor->setFxSlotBranch (identity, ParallelFxBranch::A, true));
    EXPECT_EQ (undo().getCurrentTransactionName(), "Marker");
    EXPECT_EQ (processor->getLatencyReportCount(), reports);

    auto stale = identity;
    stale.generation -= 1;
    EXPECT_FALSE (processor->setFxSlotBranch (stale, ParallelFxBranch::B, true));

    // Slot 6 holds the rack's only effect, yet the move still begins its own transaction. Slot 7
    // is empty, so moving it fails.
    EXPECT_TRUE (processor->moveFxSlot (6, 0));
    EXPECT_EQ (undo().getCurrentTransactionName(), "Move effect");
    EXPECT_FALSE (processor->moveFxSlot (7, 0));
}

TEST_F (ProcessorRackOperations, TheEngineGetsTheLongestValidPrefixOfTheChain)
{
    processor->prepareToPlay (48000.0, 256);
    processor->assignFxSlot (1, "ott", -1, 0, ParallelFxBranch::A);
    processor->assignFxSlot (2, "rotary", -1, 0, ParallelFxBranch::A);
    processor->assignFxSlot (3, "cassette", -1, 0, ParallelFxBranch::A);
    // Breaks the middle slot directly in the tree, past the rack operations, and leaves intact
    // effects on both sides of it.
    slotTree (2).setProperty (marlume::fx::instanceUuidProperty, juce::String(), nullptr);

    processor->synchroniseFxRackEngine();
    // The rack publishes only chains whose every effect it could create, so
    // the OTT appears once its descriptor makes processors; nothing past the
    // broken slot 2 ever does.
    const auto chain = processor->getEngine().getPublishedFxRackSnapshotForDiagnostics();
    // Slot 3 is intact but lies behind the break. Zero entries is as good as one, and an entry
    // that is there must be slot 1, index 0.
    ASSERT_LE (chain.count, 1);
    for (int i = 0; i < chain.count; ++i)
        EXPECT_EQ (chain.entries[(size_t) i].slotIndex, 0);
    processor->releaseResources();
}

TEST_F (ProcessorRackOperations, TheHostTailFollowsTheRack)
{
    processor->assignFxSlot (1, "algorithmic_reverb", -1, 0, ParallelFxBranch::A);
    processor->setFxSlotBypassed (1, true);
    processor->assignFxSlot (2, "ott", -1, 0, ParallelFxBranch::A);
    // The tail is read after a tick each time, so the latest rack change has been taken up. Here
    // the bypassed reverb adds nothing, and neither does the OTT.
    processor->timerCallback();
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);

    processor->setFxSlotBypassed (1, false);
    processor->timerCallback();
    EXPECT_EQ (processor->getTailLengthSeconds(), 30.0);

    processor->assignFxSlot (3, "micro_grain", -1, 0, ParallelFxBranch::A);
    processor->timerCallback();
    EXPECT_EQ (processor->getTailLengthSeconds(), 32.0);
}

TEST_F (ProcessorRackOperations, BypassingAnEffectWritesItsParameterInTheSameStep)
{
    struct Case
    {
        int slot;
        const char* type;
        const char* parameterId;
    };
    // Some IDs shorten the type, such as "delay" for stereo_delay, while ott and micro_grain
    // appear whole. Slots 9 and 16 are fine in a serial rack, whose limit is on the number of
    // effects and not on slot numbers.
    for (const auto& c : { Case { 1, "stereo_delay", "fx_slot_01_delay_bypass" }, Case { 9, "shimmer_reverb", "fx_slot_09_shimmer_bypass" },
                           Case { 3, "ott", "fx_slot_03_ott_bypass" }, Case { 16, "micro_grain", "fx_slot_16_micro_grain_bypass" } })
    {
        SCOPED_TRACE (c.type);
        ASSERT_TRUE (processor->assignFxSlot (c.slot, c.type, -1, 0, ParallelFxBranch::A).isValid());
        undo().clearUndoHistory();

        ASSERT_TRUE (processor->setFxSlotBypassed (c.slot, true));
        EXPECT_EQ (parameter (c.parameterId).getValue(), 1.0f);
        EXPECT_TRUE (slot (c.slot).bypass);
        EXPECT_EQ (undo().getUndoDescriptions().joinIntoString ("|"), "Bypass effect");

        processor->commitPendingParameterSyncs();
        // One undo must take back the flag and the parameter together; were they separate steps,
        // one of them would stay on.
        ASSERT_TRUE (undo().undo());
        EXPECT_FALSE (slot (c.slot).bypass);
        EXPECT_EQ (parameter (c.parameterId).getValue(), 0.0f);
        processor->removeFxSlot (c.slot);
    }
    // Neither "none" nor slot 17 has a switch. The answer is an empty string and not null, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ (marlume::product::FxRackOperations::bypassParameterId ("none", 1), "");
    EXPECT_STREQ (marlume::product::FxRackOperations::bypassParameterId ("rotary", 17), "");
}

/*
 * Follows modulation rows from a ValueTree to published assignment snapshots, and checks the
 * registration of the knob ranges used for scaling. The fixture appends rows to its state and
 * calls publish, which filters and scales them, adds a built-in route and replaces the exchange's
 * snapshot only when the content differs. Problems arrive through a callback that fills a string
 * list. The publisher remembers what it has reported, so the order of edits and publish calls
 * decides what is logged.
 */
#include "plugin/ModulationAssignmentPublisher.h"
#include "parameters/ModulationKnobRangeRegistration.h"

#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "tests/support/ParameterHost.h"

#include <gtest/gtest.h>

#include <limits>

namespace marlume::product
{
namespace
{
namespace mod = marlume::modulation;

// A void argument leaves its property out of the row, which keeps an absent value distinct from a
// stored false or 0.
juce::ValueTree makeRow (juce::var source, juce::var target, juce::var amount, juce::var polarity, juce::var enabled)
{
    juce::ValueTree row ("mod_assignment");
    auto set = [&row] (const char* key, const juce::var& value)
    {
        if (! value.isVoid())
            row.setProperty (key, value, nullptr);
    };
    set ("source", source);
    set ("target", target);
    set ("amount", amount);
    set ("polarity", polarity);
    set ("enabled", enabled);
    return row;
}

class Publisher : public ::testing::Test
{
protected:
    // The returned tree is a reference-counted handle, so rows appended to it land in state
    // itself.
    juce::ValueTree rows()
    {
        return mod::assignment_state::getOrCreateRoot (state, nullptr);
    }

    void addRow (juce::var source, juce::var target, juce::var amount, juce::var polarity = 0, juce::var enabled = true)
    {
        rows().appendChild (makeRow (source, target, amount, polarity, enabled), nullptr);
    }

    juce::ValueTree state { "MARLUME" };
    mod::KnobRangeRegistry registry;
    mod::AssignmentSnapshotExchange exchange;
    juce::StringArray log;
    // Declared last because it is built from the exchange, the registry and a callback writing to
    // log. Members are destroyed in reverse order, so those outlive it.
    ModulationAssignmentPublisher publisher { exchange, [this] (const juce::String& line) { log.add (line); }, registry };
};
} // namespace

TEST_F (Publisher, StateWithoutRowsPublishesTheBuiltInRoute)
{
    const auto outcome = publisher.publish (state);
    EXPECT_FALSE (outcome.snapshotPublished); // equal to the exchange's initial snapshot
    EXPECT_EQ (publisher.getPublishedAssignmentCount(), 1u);
    EXPECT_TRUE (log.isEmpty());
}

TEST_F (Publisher, RowsAreScaledAcceptedSkippedAndRejected)
{
    // Registered after the publisher was built and still honoured, so ranges are looked up when
    // rows are read.
    registry.registerRange (mod::TargetID (24), juce::NormalisableRange<float> (0.0f, 1.0f));

    addRow (4, 23, 0.5, 1);                    // accepted: 0.5 of ±12 octaves, bipolar -> 6
    addRow (8, 24, 0.8, 1);                    // accepted: knob space, bipolar halves -> 0.4
    addRow (9, 13, 0.0);                       // zero amount: skipped silently
    addRow (9, 13, 0.0000001);                 // below the audible threshold: skipped silently
    addRow (9, 14, 0.5, 0, juce::var());       // "enabled" absent: skipped silently
    addRow (30, 13, 0.5);                      // source out of range: rejected
    addRow (8, 0, 0.5);                        // the built-in amp target: rejected
    addRow (8, 1726, 0.5);                     // target out of range: rejected
    addRow (juce::var(), 13, 0.5);             // source missing (reads -1): rejected
    addRow (9, 13, std::numeric_limits<double>::quiet_NaN()); // not finite: skipped silently
    // A child of another type is passed over without counting as rejected. The four rejections
    // come from source 30, targets 0 and 1726, and the missing source.
    rows().appendChild (juce::ValueTree ("not_a_row"), nullptr);

    int rejected = 0;
    const auto assignments = publisher.readAssignments (state, &rejected);
    EXPECT_EQ (rejected, 4);
    ASSERT_EQ (assignments.size(), 2u);
    EXPECT_EQ (assignments[0].amount, 6.0f);
    EXPECT_EQ (assignments[0].polarity, 1);
    EXPECT_FALSE (assignments[0].builtIn);
    // Compared with a tolerance because 0.4 has no exact float representation, unlike 6.
    EXPECT_FLOAT_EQ (assignments[1].amount, 0.4f);

    const auto outcome = publisher.publish (state);
    EXPECT_TRUE (outcome.snapshotPublished);
    EXPECT_EQ (outcome.rejectedRows, 4);
    EXPECT_EQ (outcome.acceptedRoutes, 2u);
    // Two accepted rows plus the built-in route, which readAssignments and acceptedRoutes leave
    // out.
    EXPECT_EQ (publisher.getPublishedAssignmentCount(), 3u);
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0], "MARLUME: rejected 4 invalid modulation assignment(s)");
}

TEST_F (Publisher, TimerTicksRepublishOnlyChangesAndLogOnlyNewRejections)
{
    addRow (30, 13, 0.5);
    addRow (4, 23, 0.5);

    EXPECT_TRUE (publisher.publish (state).snapshotPublished);
    // Taken after the first publish, so the thirty ticks below can show that a lasting rejected
    // row does not raise the generation.
    const auto generation = exchange.getPublishedGeneration();

    for (int tick = 0; tick < 30; ++tick)
        EXPECT_FALSE (publisher.publish (state).snapshotPublished);

    EXPECT_EQ (exchange.getPublishedGeneration(), generation);
    EXPECT_EQ (log.size(), 1);
    EXPECT_EQ (log[0], "MARLUME: rejected 1 invalid modulation assignment(s)");

    // A second bad row changes the set: reported once more.
    addRow (8, 0, 0.5);
    publisher.publish (state);
    publisher.publish (state);
    ASSERT_EQ (log.size(), 2);
    EXPECT_EQ (log[1], "MARLUME: rejected 2 invalid modulation assignment(s)");

    // Fixing them is silent; reintroducing one is reported again.
    rows().removeChild (2, nullptr);
    // Index 0 goes second, because removing it first would move the later bad row from index 2 to
    // 1.
    rows().removeChild (0, nullptr);
    publisher.publish (state);
    EXPECT_EQ (log.size(), 2);
    // This same single bad row was reported at the start, but a publish without rejections has
    // come in between, so it is logged anew.
    rows().addChild (makeRow (30, 13, 0.5, 0, true), 0, nullptr);
    publisher.publish (state);
    EXPECT_EQ (log.size(), 3);

    publisher.forgetReportedProblems();
    publisher.publish (state);
    EXPECT_EQ (log.size(), 4);
}

TEST_F (Publisher, UndoOfARouteEditReachesTheNextTick)
{
    juce::UndoManager undo;
    auto root = mod::assignment_state::getOrCreateRoot (state, &undo);
    auto row = mod::assignment_state::ensureRow (root, 0, &undo);
    mod::assignment_state::setRowProperties (row, 4, 23, 0.5f, 0, true, &undo);
    publisher.publish (state);
    EXPECT_EQ (exchange.getPublishedAssignmentCount(), 2u);

    // Starts a separate undo step. Without it, undo() would also take back the creation of the row
    // and its first values, not just the change from 0.5 to 0.25.
    undo.beginNewTransaction();
    mod::assignment_state::setRowProperties (row, 4, 23, 0.25f, 0, true, &undo);
    EXPECT_TRUE (publisher.publish (state).snapshotPublished);
    const auto edited = exchange.acquire();
    EXPECT_EQ (edited.get()->resolved[1].amount, 3.0f);
    const auto editedGeneration = edited.get()->generation;

    undo.undo();
    // The comparison is with the latest snapshot, so going back from 3 to 6 counts as a change and
    // gets a new generation, even though equal content was published earlier.
    EXPECT_TRUE (publisher.publish (state).snapshotPublished);
    const auto undone = exchange.acquire();
    EXPECT_EQ (undone.get()->resolved[1].amount, 6.0f);
    EXPECT_GT (undone.get()->generation, editedGeneration);
}

TEST_F (Publisher, HooksRunFirstAndWavetableFailuresAreLoggedOnce)
{
    juce::StringArray calls;
    ModulationAssignmentPublisher::Hooks hooks;
    // The hooks capture a local by reference while the publisher belongs to the fixture, so
    // publish must not run once that local is gone.
    hooks.publishUserWavetables = [&calls]
    {
        calls.add ("wavetables");
        return juce::Result::fail ("slot 1 is empty");
    };
    hooks.publishCustomLfoShapes = [&calls] { calls.add ("lfo shapes"); };
    hooks.publishExpansionControlState = [&calls] { calls.add ("expansion"); };
    publisher.setHooks (hooks);

    publisher.publish (state);
    publisher.publish (state);

    // A failed wavetable result neither stops the two later hooks nor keeps the first from running
    // on the next publish. Only the repeated log line is suppressed.
    EXPECT_EQ (calls.joinIntoString (","), "wavetables,lfo shapes,expansion,wavetables,lfo shapes,expansion");
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0], "MARLUME user wavetable: slot 1 is empty");
}

//==============================================================================
TEST (ModulationKnobRangeRegistration, RegistersFloatParametersAndReportsTheRest)
{
    // Three parameters for three outcomes: a float that registers, a float reached through an
    // alias, and a choice, which counts as non-float.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "master_coarse", 1 }, "Master Coarse",
                                                             juce::NormalisableRange<float> (-48.0f, 48.0f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "osc1_unison_detune", 1 }, "Detune",
                                                             juce::NormalisableRange<float> (0.0f, 50.0f), 12.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "lfo1_waveform", 1 }, "Wave",
                                                              juce::StringArray { "Sine", "Triangle" }, 0));
    marlume::test::ParameterHost host (std::move (layout));
    auto& parameters = host.state;

    mod::KnobRangeRegistry registry;
    const auto report = registerModulationKnobRanges (parameters, registry);

    EXPECT_EQ (report.registeredTargets, 1);
    EXPECT_EQ (report.nonFloatTargets, 1);
    EXPECT_EQ (report.aliasedTargets, 11);
    // Off the total come one registered target, one non-float, eleven aliased, and one more that
    // no field of the report counts.
    EXPECT_EQ (report.missingParameters.size(), mod::numTargets - 1 - 1 - 1 - 11);
    EXPECT_TRUE (report.missingParameters.contains ("filter_cutoff"));
    EXPECT_FALSE (report.missingParameters.contains ("vco1_unison_detune"));

    // Guards the dereference in the next check, where -48 shows that target 1 took its range from
    // master_coarse.
    ASSERT_NE (registry.find (mod::TargetID (1)), nullptr);
    EXPECT_EQ (registry.find (mod::TargetID (1))->start, -48.0f);
    // The unison detune target stays in target space even though its alias exists.
    EXPECT_EQ (registry.find (mod::TargetID (84)), nullptr);
    EXPECT_EQ (registry.find (mod::TargetID (80)), nullptr);
}

} // namespace marlume::product

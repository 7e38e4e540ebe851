#include "plugin/MidiLearn.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ProcessorFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

namespace
{
using marlume::product::MidiLearn;

const juce::Identifier assignmentsType { "midi_learn_assignments" };
const juce::Identifier assignmentType { "midi_learn_assignment" };

/** A processor's parameters and state tree driven through MIDI learn the way
    the processor drives it: controllers on the audio side, then a timer tick. */
class MidiLearnTest : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override { learn = makeLearn (*processor); }

    static std::unique_ptr<MidiLearn> makeLearn (MARLUMEAudioProcessor& owner)
    {
        auto made = std::make_unique<MidiLearn>();
        made->buildMidiLearnParameterManifest (owner.getParameters());
        return made;
    }

    juce::ValueTree state() { return processor->getParameterState().state; }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* found = processor->getParameterState().getParameter (id);
        if (found == nullptr)
            throw std::runtime_error ("missing parameter " + id.toStdString());
        return *found;
    }

    /** What a parameter reads after being given a normalised value: float
        parameters snap to their interval. */
    static float afterSetting (const juce::RangedAudioParameter& target, float normalised)
    {
        return target.convertTo0to1 (target.convertFrom0to1 (normalised));
    }

    /** The timer's first two duties. */
    void tick()
    {
        learn->applyPendingMidiLearnValues();
        if (learn->takeMidiLearnDirtyFlag())
            learn->commitMidiLearnAssignmentsToState (state());
    }

    void learnController (const juce::String& id, int channel, int cc, int value = 0)
    {
        ASSERT_TRUE (learn->beginMidiLearn (id));
        learn->handleMidiLearnController (channel, cc, value);
        tick();
    }

    /** Replaces the stored bindings with the given rows and restores them. */
    void restoreRows (const std::vector<juce::NamedValueSet>& rows)
    {
        auto root = state();
        root.removeChild (root.getChildWithName (assignmentsType), nullptr);
        juce::ValueTree assignments (assignmentsType);

        for (const auto& properties : rows)
        {
            juce::ValueTree row (assignmentType);
            for (const auto& property : properties)
                row.setProperty (property.name, property.value, nullptr);
            assignments.appendChild (row, nullptr);
        }

        root.appendChild (assignments, nullptr);
        learn->restoreMidiLearnAssignmentsFromState (root);
    }

    std::vector<std::tuple<juce::String, int, int>> storedRows()
    {
        std::vector<std::tuple<juce::String, int, int>> rows;
        for (const auto& row : state().getChildWithName (assignmentsType))
            rows.emplace_back (row["parameter_id"].toString(), (int) row["channel"], (int) row["cc"]);
        return rows;
    }

    std::unique_ptr<MidiLearn> learn;
};

using Rows = std::vector<std::tuple<juce::String, int, int>>;
} // namespace

TEST_F (MidiLearnTest, ManifestListsEveryHostParameterOnceInHostOrder)
{
    const auto& hostParameters = processor->getParameters();
    ASSERT_EQ (learn->getMidiLearnManifestSize(), hostParameters.size());

    for (int index = 0; index < hostParameters.size(); ++index)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (hostParameters[index]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (learn->findMidiParameterIndex (withId->paramID), index);
    }

    EXPECT_EQ (learn->findMidiParameterIndex ("no_such_parameter"), -1);
    EXPECT_EQ (learn->findMidiParameterIndex ({}), -1);
}

TEST_F (MidiLearnTest, LearnedControllerMovesTheParameterAndIsStored)
{
    auto& cutoff = parameter ("filter_cutoff");
    cutoff.setValueNotifyingHost (0.25f);
    const auto before = cutoff.getValue();

    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    EXPECT_TRUE (learn->isMidiLearning ("filter_cutoff"));

    learn->handleMidiLearnController (3, 74, 127);

    // Learned at once on the audio side; the parameter waits for the timer.
    EXPECT_FALSE (learn->isMidiLearning ("filter_cutoff"));
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), 74);
    EXPECT_EQ (learn->getMidiLearnChannel ("filter_cutoff"), 3);
    EXPECT_EQ (cutoff.getValue(), before);
    EXPECT_TRUE (learn->isMidiLearnDirty());

    tick();
    EXPECT_FLOAT_EQ (cutoff.getValue(), 1.0f);
    EXPECT_FALSE (learn->isMidiLearnDirty());
    EXPECT_EQ (storedRows(), (Rows { { "filter_cutoff", 3, 74 } }));

    const auto row = state().getChildWithName (assignmentsType).getChild (0);
    EXPECT_EQ (row.getPropertyName (0).toString(), "cc");
    EXPECT_EQ (row.getPropertyName (1).toString(), "channel");
    EXPECT_EQ (row.getPropertyName (2).toString(), "parameter_id");

    // Only the learned channel drives it; values arrive as v / 127, last one wins.
    learn->handleMidiLearnController (4, 74, 0);
    learn->handleMidiLearnController (3, 74, 10);
    learn->handleMidiLearnController (3, 74, 64);
    tick();
    EXPECT_FLOAT_EQ (cutoff.getValue(), afterSetting (cutoff, 64.0f / 127.0f));
    EXPECT_NEAR (cutoff.getValue(), 0.504f, 0.001f);

    // Value bytes outside 0 to 127 are clamped.
    learn->handleMidiLearnController (3, 74, 300);
    tick();
    EXPECT_FLOAT_EQ (cutoff.getValue(), 1.0f);
}

TEST_F (MidiLearnTest, BindingSurvivesSaveAndRestoreIntoAFreshInstance)
{
    learnController ("filter_cutoff", 3, 74);
    learnController ("master_volume", 0 /* clamped to channel 1 */, 7);

    // The tree as a saved state carries it: binary XML, so every property
    // comes back as text.
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (*state().createXml(), saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    auto fresh = std::make_unique<MARLUMEAudioProcessor>();
    fresh->getParameterState().replaceState (juce::ValueTree::fromXml (*xml));
    auto restored = makeLearn (*fresh);
    restored->restoreMidiLearnAssignmentsFromState (fresh->getParameterState().state);

    EXPECT_EQ (restored->getMidiLearnCC ("filter_cutoff"), 74);
    EXPECT_EQ (restored->getMidiLearnChannel ("filter_cutoff"), 3);
    EXPECT_EQ (restored->getMidiLearnCC ("master_volume"), 7);
    EXPECT_EQ (restored->getMidiLearnChannel ("master_volume"), 1);
    EXPECT_FALSE (restored->isMidiLearnDirty());

    auto* cutoff = fresh->getParameterState().getParameter ("filter_cutoff");
    restored->handleMidiLearnController (3, 74, 0);
    restored->applyPendingMidiLearnValues();
    EXPECT_FLOAT_EQ (cutoff->getValue(), 0.0f);
}

TEST_F (MidiLearnTest, ConflictingBindingsAreReplaced)
{
    // The same controller learned for a second parameter takes it from the first.
    learnController ("filter_cutoff", 3, 74);
    learnController ("master_volume", 3, 74);
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), -1);
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 3, 74 } }));

    // A second controller for the same parameter replaces its first one.
    learnController ("master_volume", 5, 20);
    EXPECT_EQ (learn->getMidiLearnCC ("master_volume"), 20);
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 5);
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 5, 20 } }));

    // Two learns drained in one tick: the later wins the shared controller.
    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    learn->handleMidiLearnController (9, 1, 0);
    ASSERT_TRUE (learn->beginMidiLearn ("osc1_level"));
    learn->handleMidiLearnController (9, 1, 0);
    tick();
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), -1);
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 5, 20 }, { "osc1_level", 9, 1 } }));
}

TEST_F (MidiLearnTest, AnyChannelBindingYieldsToAChannelOfItsOwn)
{
    restoreRows ({ { { "cc", 11 }, { "channel", 0 }, { "parameter_id", "filter_cutoff" } },
                   { { "cc", 11 }, { "channel", 2 }, { "parameter_id", "master_volume" } } });

    EXPECT_EQ (learn->getMidiLearnChannel ("filter_cutoff"), 0);
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 2);
    EXPECT_EQ (learn->getMidiLearnChannel ("osc1_level"), -1);

    auto& cutoff = parameter ("filter_cutoff");
    auto& volume = parameter ("master_volume");
    cutoff.setValueNotifyingHost (0.5f);
    volume.setValueNotifyingHost (0.5f);
    const auto cutoffBefore = cutoff.getValue();

    learn->handleMidiLearnController (2, 11, 0);
    tick();
    EXPECT_FLOAT_EQ (volume.getValue(), 0.0f);
    EXPECT_EQ (cutoff.getValue(), cutoffBefore);

    for (const auto channel : { 1, 7, 16 })
    {
        learn->handleMidiLearnController (channel, 11, channel * 5);
        tick();
        EXPECT_FLOAT_EQ (cutoff.getValue(), afterSetting (cutoff, (float) (channel * 5) / 127.0f));
    }
    EXPECT_FLOAT_EQ (volume.getValue(), 0.0f);
}

TEST_F (MidiLearnTest, MalformedStoredRowsAreIgnoredAndUnknownIdsKept)
{
    restoreRows ({
        { { "cc", 128 }, { "channel", 1 }, { "parameter_id", "osc1_level" } },
        { { "cc", -1 }, { "channel", 1 }, { "parameter_id", "osc1_level" } },
        { { "cc", 10 }, { "channel", 17 }, { "parameter_id", "osc1_level" } },
        { { "cc", 10 }, { "channel", -1 }, { "parameter_id", "osc1_level" } },
        { { "cc", 10 }, { "channel", 1 }, { "parameter_id", "" } },
        { { "cc", "ten" }, { "channel", 1 }, { "parameter_id", "osc1_level" } },
        { { "cc", juce::var (std::numeric_limits<double>::quiet_NaN()) }, { "parameter_id", "osc1_level" } },
        { { "channel", 1 }, { "parameter_id", "osc1_level" } },
        { { "cc", 30 }, { "channel", " 4 " }, { "parameter_id", "filter_cutoff" } },
        { { "cc", "31" }, { "parameter_id", "master_volume" } },
        { { "cc", 40 }, { "channel", 6 }, { "parameter_id", "removed_parameter" } },
        { { "cc", 50 }, { "channel", 9 }, { "parameter_id", "filter_cutoff" } },
    });

    // A wrong child type and a duplicate "midi_learn_assignments" are not read.
    auto assignments = state().getChildWithName (assignmentsType);
    assignments.appendChild (juce::ValueTree ("something_else").setProperty ("cc", 60, nullptr)
                                                                  .setProperty ("parameter_id", "osc1_level", nullptr),
                             nullptr);
    juce::ValueTree duplicate (assignmentsType);
    duplicate.appendChild (juce::ValueTree (assignmentType).setProperty ("cc", 61, nullptr)
                                                           .setProperty ("parameter_id", "osc1_level", nullptr),
                           nullptr);
    state().appendChild (duplicate, nullptr);
    learn->restoreMidiLearnAssignmentsFromState (state());

    EXPECT_EQ (learn->getMidiLearnCC ("osc1_level"), -1);
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), 50); // the later row wins
    EXPECT_EQ (learn->getMidiLearnChannel ("filter_cutoff"), 9);
    EXPECT_EQ (learn->getMidiLearnCC ("master_volume"), 31);
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 0);

    // The unknown id routes nothing but is written back.
    learn->handleMidiLearnController (6, 40, 127);
    EXPECT_EQ (learn->getMidiLearnManifestSize(), processor->getParameters().size());
    learn->commitMidiLearnAssignmentsToState (state());
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 0, 31 }, { "removed_parameter", 6, 40 }, { "filter_cutoff", 9, 50 } }));

    // A missing container restores no binding at all.
    state().removeChild (state().getChildWithName (assignmentsType), nullptr);
    state().removeChild (state().getChildWithName (assignmentsType), nullptr);
    learn->restoreMidiLearnAssignmentsFromState (state());
    EXPECT_TRUE (learn->getMidiLearnBindings().empty());
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), -1);
}

TEST_F (MidiLearnTest, ArmingAndClearing)
{
    EXPECT_FALSE (learn->beginMidiLearn ("no_such_parameter"));
    EXPECT_FALSE (learn->isMidiLearning ("no_such_parameter"));
    EXPECT_EQ (learn->getMidiLearnCC ("no_such_parameter"), -1);
    EXPECT_EQ (learn->getMidiLearnChannel ("no_such_parameter"), -1);

    // Arming another target replaces the armed one; an unknown id disarms.
    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    ASSERT_TRUE (learn->beginMidiLearn ("master_volume"));
    EXPECT_FALSE (learn->isMidiLearning ("filter_cutoff"));
    EXPECT_TRUE (learn->isMidiLearning ("master_volume"));
    EXPECT_FALSE (learn->beginMidiLearn ("no_such_parameter"));
    EXPECT_FALSE (learn->isMidiLearning ("master_volume"));
    learn->handleMidiLearnController (1, 20, 0);
    tick();
    EXPECT_TRUE (learn->getMidiLearnBindings().empty());

    // Clearing the armed id disarms it.
    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    learn->clearMidiLearn ("filter_cutoff");
    EXPECT_FALSE (learn->isMidiLearning ("filter_cutoff"));

    // A binding learned but not drained yet is cleared too, and the tree follows.
    learnController ("master_volume", 2, 21);
    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    learn->handleMidiLearnController (2, 22, 0);
    learn->clearMidiLearn ("filter_cutoff");
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), -1);
    tick();
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 2, 21 } }));

    auto& cutoff = parameter ("filter_cutoff");
    cutoff.setValueNotifyingHost (0.5f);
    const auto before = cutoff.getValue();
    learn->handleMidiLearnController (2, 22, 127);
    tick();
    EXPECT_EQ (cutoff.getValue(), before);

    // A stored binding of a vanished parameter can be cleared by its id.
    restoreRows ({ { { "cc", 40 }, { "channel", 6 }, { "parameter_id", "removed_parameter" } } });
    learn->clearMidiLearn ("removed_parameter");
    EXPECT_TRUE (learn->isMidiLearnDirty());
    tick();
    EXPECT_TRUE (storedRows().empty());

    // A restore disarms.
    ASSERT_TRUE (learn->beginMidiLearn ("filter_cutoff"));
    learn->restoreMidiLearnAssignmentsFromState (state());
    EXPECT_FALSE (learn->isMidiLearning ("filter_cutoff"));
}

TEST_F (MidiLearnTest, DirectBindingsAreCheckedAndRoutedOnRebuild)
{
    const auto volume = learn->findMidiParameterIndex ("master_volume");
    const auto size = learn->getMidiLearnManifestSize();

    for (const auto& [index, channel, cc] : std::vector<std::tuple<int, int, int>> {
             { -1, 1, 1 }, { size, 1, 1 }, { volume, 17, 1 }, { volume, -1, 1 }, { volume, 1, 128 }, { volume, 1, -1 } })
        learn->applyMidiLearnBinding (index, channel, cc);
    EXPECT_TRUE (learn->getMidiLearnBindings().empty());

    learn->applyMidiLearnBinding (volume, 0, 99);
    EXPECT_EQ (learn->getMidiLearnCC ("master_volume"), -1); // the table waits for a rebuild
    learn->rebuildMidiLearnAudioRoutes();
    EXPECT_EQ (learn->getMidiLearnCC ("master_volume"), 99);
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 0);

    // Queued values are forgotten by clearMidiLearnQueues.
    auto& parameterVolume = parameter ("master_volume");
    parameterVolume.setValueNotifyingHost (0.5f);
    const auto before = parameterVolume.getValue();
    learn->handleMidiLearnController (3, 99, 0);
    learn->clearMidiLearnQueues();
    tick();
    EXPECT_EQ (parameterVolume.getValue(), before);
}

TEST_F (MidiLearnTest, VirtualParametersAreLearnableTargets)
{
    restoreRows ({ { { "cc", 16 }, { "channel", 1 }, { "parameter_id", "test_virtual_target" } } });
    EXPECT_EQ (learn->getMidiLearnCC ("test_virtual_target"), -1);

    std::vector<float> received;
    ASSERT_TRUE (learn->registerMidiLearnVirtualParameter ("test_virtual_target", [&received] (float value) { received.push_back (value); }));
    EXPECT_FALSE (learn->registerMidiLearnVirtualParameter ("test_virtual_target", [] (float) {}));
    EXPECT_FALSE (learn->registerMidiLearnVirtualParameter ("filter_cutoff", [] (float) {}));
    EXPECT_FALSE (learn->registerMidiLearnVirtualParameter ({}, [] (float) {}));
    EXPECT_FALSE (learn->registerMidiLearnVirtualParameter ("test_other_target", {}));

    const auto index = learn->findMidiParameterIndex ("test_virtual_target");
    EXPECT_EQ (index, processor->getParameters().size());
    EXPECT_EQ (learn->getMidiLearnManifestSize(), index + 1);

    // The stored binding routes to the new target at once.
    EXPECT_EQ (learn->getMidiLearnCC ("test_virtual_target"), 16);
    learn->handleMidiLearnController (1, 16, 127);
    learn->handleMidiLearnController (1, 16, 0);
    tick();
    EXPECT_EQ (received, (std::vector<float> { 1.0f, 0.0f }));

    // And it can be learned like a host parameter.
    learnController ("test_virtual_target", 8, 17, 64);
    EXPECT_EQ (learn->getMidiLearnChannel ("test_virtual_target"), 8);
    ASSERT_EQ (received.size(), 3u);
    EXPECT_NEAR (received.back(), 64.0f / 127.0f, 1.0e-6f);
}

TEST_F (MidiLearnTest, FullRingsDropAndCountWithoutBlocking)
{
    learnController ("filter_cutoff", 1, 74);
    ASSERT_EQ (learn->getDroppedMidiLearnControlEventCount(), 0u);

    // 8,192 values with no tick between: 8,191 are queued, one is dropped.
    for (int message = 0; message < 8192; ++message)
        learn->handleMidiLearnController (1, 74, message % 128);
    EXPECT_EQ (learn->getDroppedMidiLearnControlEventCount(), 1u);

    // The last value that fitted is the one that stays.
    auto& cutoff = parameter ("filter_cutoff");
    tick();
    EXPECT_FLOAT_EQ (cutoff.getValue(), afterSetting (cutoff, (float) (8190 % 128) / 127.0f));

    // 4,096 learns with no tick between: 4,095 bindings are queued, one is dropped.
    for (int message = 0; message < 4096; ++message)
    {
        ASSERT_TRUE (learn->beginMidiLearn ("master_volume"));
        learn->handleMidiLearnController (1 + message % 16, message / 16 % 128, 0);
    }
    EXPECT_EQ (learn->getDroppedMidiLearnControlEventCount(), 2u);

    // The dropped 4,096th learn routed until the tick's rebuild; the 4,095th is
    // the binding that stays. One learn on the way took filter_cutoff's channel
    // 1 controller 74, so that binding is gone.
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 1 + 4095 % 16);
    tick();
    EXPECT_EQ (learn->getMidiLearnChannel ("master_volume"), 1 + 4094 % 16);
    EXPECT_EQ (learn->getMidiLearnCC ("master_volume"), 4094 / 16 % 128);
    EXPECT_EQ (learn->getMidiLearnCC ("filter_cutoff"), -1);
    EXPECT_EQ (storedRows(), (Rows { { "master_volume", 1 + 4094 % 16, 4094 / 16 % 128 } }));
}

TEST_F (MidiLearnTest, AudioThreadEntryNeitherAllocatesNorLocks)
{
    learnController ("filter_cutoff", 1, 74);
    restoreRows ({ { { "cc", 1 }, { "channel", 0 }, { "parameter_id", "osc1_level" } },
                   { { "cc", 74 }, { "channel", 1 }, { "parameter_id", "filter_cutoff" } } });

    std::mt19937 random (7);
    std::uniform_int_distribution<int> channel (-3, 20), controller (-5, 140), value (-10, 200);

    for (int round = 0; round < 20; ++round)
    {
        // Arming is message-thread work; the audio side then learns from its next message.
        if (round % 4 == 0)
        {
            ASSERT_TRUE (learn->beginMidiLearn (round % 8 == 0 ? "master_volume" : "osc2_level"));
        }

        std::size_t allocations = 0, locks = 0;
        {
            const marlume::test::ScopedAllocationCounter allocationCounter;
            const marlume::test::ScopedLockCounter lockCounter;

            // Most messages are routed, enough to fill the value ring between
            // two ticks, so the full-ring path runs too.
            for (int message = 0; message < 2000; ++message)
                learn->handleMidiLearnController (channel (random), message % 3 == 0 ? controller (random) : 1,
                                                  value (random));

            allocations = allocationCounter.getCount();
            locks = lockCounter.getCount();
        }

        EXPECT_EQ (allocations, 0u) << "round " << round;
        EXPECT_EQ (locks, 0u) << "round " << round;

        if (round % 10 == 9)
            tick();
    }

    EXPECT_GT (learn->getDroppedMidiLearnControlEventCount(), 0u);
}

TEST_F (MidiLearnTest, RouteTableMatchesTheBindingsOnceTheAudioThreadStops)
{
    // The audio thread learns and routes while the message thread arms, ticks,
    // clears and restores; a learn and a rebuild may overwrite each other's
    // cell for a tick, but once the audio side stops, one tick settles the
    // table to exactly one cell per bound target.
    const juce::StringArray ids { "filter_cutoff", "master_volume", "osc1_level", "osc2_level" };
    std::atomic<bool> stop { false };

    std::thread audio ([this, &stop]
    {
        std::mt19937 random (11);
        std::uniform_int_distribution<int> channel (1, 4), controller (0, 5), value (0, 127);
        while (! stop.load())
            learn->handleMidiLearnController (channel (random), controller (random), value (random));
    });

    std::mt19937 random (13);
    for (int round = 0; round < 3000; ++round)
    {
        const auto& id = ids[(int) (random() % (unsigned) ids.size())];

        switch (random() % 8)
        {
            case 0: learn->clearMidiLearn (id); break;
            case 1: learn->restoreMidiLearnAssignmentsFromState (state()); break;
            case 2: learn->getMidiLearnCC (id); break;
            default: learn->beginMidiLearn (id); break;
        }

        tick();
    }

    // Keep learning until several targets are bound, so the check below has
    // routes to look at however the threads were scheduled.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (learn->getMidiLearnBindings().size() < 3 && juce::Time::getMillisecondCounter() < deadline)
    {
        learn->beginMidiLearn (ids[(int) (random() % (unsigned) ids.size())]);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        tick();
    }

    stop.store (true);
    audio.join();
    tick();

    const auto bindings = learn->getMidiLearnBindings();
    EXPECT_GE (bindings.size(), 3u);

    for (const auto& id : ids)
    {
        const auto bound = std::find_if (bindings.begin(), bindings.end(),
                                         [&id] (const auto& binding) { return binding.parameterId == id; });
        const auto expectedCc = bound != bindings.end() ? bound->cc : -1;
        const auto expectedChannel = bound != bindings.end() ? bound->channel : -1;
        EXPECT_EQ (learn->getMidiLearnCC (id), expectedCc) << id;
        EXPECT_EQ (learn->getMidiLearnChannel (id), expectedChannel) << id;
    }

    // Every cell drives exactly the target bound to it, and nothing else.
    for (int channel = 1; channel <= 4; ++channel)
    {
        for (int cc = 0; cc <= 5; ++cc)
        {
            for (const auto& id : ids)
                parameter (id).setValueNotifyingHost (0.5f);

            learn->handleMidiLearnController (channel, cc, 0);
            tick();

            const auto bound = std::find_if (bindings.begin(), bindings.end(), [&] (const auto& binding)
                                             { return binding.channel == channel && binding.cc == cc; });

            for (const auto& id : ids)
            {
                const auto driven = bound != bindings.end() && bound->parameterId == id;
                EXPECT_EQ (parameter (id).getValue() == 0.0f, driven) << id << " on channel " << channel << " cc " << cc;
            }
        }
    }
}

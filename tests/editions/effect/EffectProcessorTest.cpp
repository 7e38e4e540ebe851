// The one processor class built from the effect edition's description:
// buses, state tree type and migration, the routes it runs, latency and tail,
// and its preset folders.

#include "EffectFixture.h"

#include "editions/effect/EffectParameterRules.h"
#include "modulation/AssignmentState.h"
#include "modulation/ModulationTargets.h"
#include "plugin/ProjectStateContainer.h"
#include "resources/ResourceLookups.h"

using marlume::fx::ParallelFxBranch;

namespace
{
// Adds to the shared fixture the tools for feeding the processor prepared input: states with
// chosen damage, modulation routes written straight into the tree, and a log that can be searched.
// The tests change one thing through them and then read the processor's public state.
class EffectProcessor : public marlume::test::EffectFixture
{
protected:
    /** A state of this processor with its tree edited, wrapped as a host would store it. */
    juce::MemoryBlock editedState (const std::function<void (juce::ValueTree&)>& edit, const juce::String& type = "MARLUME_FX")
    {
        // Edits go to a copy, so the live processor stays as it was until the test hands the
        // result to setStateInformation().
        auto tree = processor->getParameterState().copyState();
        edit (tree);
        // A ValueTree's type is fixed when it is made, so the contents are copied into a new tree
        // of the wanted type. This is how a test gets a state that differs from a valid one in its
        // type.
        juce::ValueTree retyped (type);
        retyped.copyPropertiesAndChildrenFrom (tree, nullptr);
        juce::MemoryBlock xml;
        juce::AudioProcessor::copyXmlToBinary (*retyped.createXml(), xml);
        juce::MemoryBlock container;
        marlume::presets::ProjectStateContainer::write (xml, {}, container);
        return container;
    }

    // Changes the stored value of one parameter. A void value removes the whole PARAM entry, which
    // imitates a state saved before that parameter existed. An id that is not in the tree changes
    // nothing and reports nothing.
    static void setParam (juce::ValueTree& tree, const juce::String& id, const juce::var& value)
    {
        for (auto child : tree)
            if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
            {
                if (value.isVoid())
                    tree.removeChild (child, nullptr);
                else
                    child.setProperty ("value", value, nullptr);
                // Leaving at once is needed after a removal, because the loop is walking the same
                // child list that has just been changed.
                return;
            }
    }

    /** Captures the log while it lives. */
    struct LogCapture : juce::Logger
    {
        LogCapture() { juce::Logger::setCurrentLogger (this); }
        // Clears the logger and does not bring back an earlier one, so captures must not be
        // nested: the end of the inner one would also silence the outer.
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    };

    // Replaces the route rows with the given source and target pairs, in rows counted from 0. This
    // edits the tree alone; the tests call publishModulationAssignmentSnapshot() afterwards to
    // have the routes compiled.
    void setRoutes (std::initializer_list<std::pair<int, int>> routes)
    {
        // A ValueTree is a handle to shared data, so changes made through this copy reach the
        // processor's live state.
        auto state = processor->getParameterState().state;
        auto root = marlume::modulation::assignment_state::getOrCreateRoot (state, nullptr);
        root.removeAllChildren (nullptr);
        int row = 0;
        for (const auto& [source, target] : routes)
        {
            auto entry = marlume::modulation::assignment_state::ensureRow (root, row++, nullptr);
            marlume::modulation::assignment_state::setRowProperties (entry, source, target, 0.5f, 1, true, nullptr);
        }
    }
};
} // namespace

TEST_F (EffectProcessor, IdentityAndBuses)
{
    EXPECT_EQ (processor->getName(), "MARLUME FX");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getParameterState().state.getType().toString(), "MARLUME_FX");

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Stereo in and out is the one accepted pair. The other rows vary one side or both, including
    // a disabled input, which an instrument might allow but an effect needs.
    const Case cases[]{
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::mono(), Set::mono(), false},
        {Set::quadraphonic(), Set::stereo(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted) << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST_F (EffectProcessor, RestoreMigratesDefaultsAndRefusesTheSynthesisersState)
{
    // The whole tree is kept as text, so the refusals below are checked against every stored value
    // and not just the one that was edited.
    const auto before = processor->getParameterState().copyState().toXmlString();

    // A synthesiser's state (tree type "MARLUME") changes nothing.
    const auto synthState = editedState ([] (juce::ValueTree& tree)
                                         { setParam (tree, "macro1", 0.7f); },
                                         "MARLUME");
    // The state carries a changed macro1, so if it were accepted the comparison below would show a
    // difference.
    processor->setStateInformation (synthState.getData(), (int)synthState.getSize());
    EXPECT_EQ (processor->getParameterState().copyState().toXmlString(), before);

    // Damaged data changes nothing either.
    const char garbage[] = "MRLH\x01\x00\x00\x00garbage";
    processor->setStateInformation (garbage, (int)sizeof (garbage));
    EXPECT_EQ (processor->getParameterState().copyState().toXmlString(), before);

    struct Case
    {
        const char* id;
        juce::var stored;
        float expected;
    };
    const Case cases[]{
        {"master_volume", juce::var(), 1.0f}, // missing
        {"stereo_width", juce::var(), 1.0f},  // missing
        {"macro3", -0.5f, 0.0f},              // negative
        {"lfo2_rate", 50.0f, 20.0f},          // beyond the range
        {"macro5", std::nan (""), 0.0f},      // not a number
        {"master_volume", 1.5f, 1.5f},        // a sound value stays
    };
    for (const auto& c : cases)
    {
        // Starts from 0.25, which none of the cases expects, so a value left over from before the
        // restore cannot pass for a result. For the missing master_volume, 1.0 must come from the
        // restore itself.
        setPlain (c.id, 0.25f);
        const auto state = editedState ([&c] (juce::ValueTree& tree)
                                        { setParam (tree, c.id, c.stored); });
        processor->setStateInformation (state.getData(), (int)state.getSize());
        // Out-of-range values end at the nearest limit (50 becomes 20 for lfo2_rate), while
        // missing and NaN values end at the default. The result is read in plain units.
        EXPECT_NEAR (plain (c.id), c.expected, 1.0e-3f) << c.id;
        EXPECT_EQ (processor->getParameterState().state.getType().toString(), "MARLUME_FX");
    }
}

TEST_F (EffectProcessor, RoutesOutsideTheEditionStayInTheStateButAreNotCompiled)
{
    // The admitted targets: 1,584 slot targets without the 16 key-tracking
    // ones, 28 LFO targets, master volume and stereo width.
    int admitted = 0;
    // The source is held at 4, which the edition admits, so the count depends on the target alone:
    // 1584 - 16 + 28 + 2 = 1614.
    for (int target = 0; target < marlume::modulation::numTargets; ++target)
        admitted += marlume::product::admitsEffectRoute (marlume::modulation::SourceID (4), marlume::modulation::TargetID (target)) ? 1 : 0;
    EXPECT_EQ (admitted, 1614);

    for (int source = 0; source < marlume::modulation::numSources; ++source)
    {
        // With an admitted target held fixed, sources 0 to 3 and 16 to 21 are refused. The upper
        // group has no end, so a source added after the last one is expected to be admitted.
        const auto expected = (source >= 4 && source <= 15) || source >= 22;
        EXPECT_EQ (marlume::product::admitsEffectRoute (marlume::modulation::SourceID (source), marlume::modulation::TargetID (100)),
                   expected)
            << source;
    }

    // Finds a target's index from its parameter id by searching the table, and gives -1 when there
    // is none. The assertions below stop the test before such a -1 could be used in a route.
    const auto targetOf = [] (const char* id)
    {
        for (int t = 0; t < marlume::modulation::numTargets; ++t)
            if (juce::String (marlume::modulation::getTargetTable()[t].parameterId) == id)
                return t;
        return -1;
    };
    const auto shimmerMix = targetOf ("fx_slot_01_shimmer_mix");
    const auto keyTrack = targetOf ("fx_slot_05_filter_key_track");
    ASSERT_GE (shimmerMix, 0);
    // Pins the number itself, because routes store targets by index: a table that shifted would
    // make stored routes point at other parameters.
    ASSERT_EQ (keyTrack, 518);

    // The published count need not start at zero, so the checks below measure the change from
    // here.
    const auto baseline = processor->getPublishedModulationAssignmentCount();
    {
        LogCapture log;
        setRoutes ({{0, shimmerMix}}); // ENV 1
        processor->publishModulationAssignmentSnapshot();
        EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), baseline);
        EXPECT_TRUE (log.lines.contains ("MARLUME: rejected 1 invalid modulation assignment(s)")) << log.lines.joinIntoString ("\n");
    }
    // The refused row is still in the tree. Refusal affects what is compiled and not what is
    // stored, so saving the project again keeps the route.
    EXPECT_EQ (marlume::modulation::assignment_state::getRoot (processor->getParameterState().state).getNumChildren(), 1);

    {
        LogCapture log;
        // One admitted route between two refused ones: the first fails by its source, the last by
        // its key-tracking target. The count must rise by one and the log must report two, which
        // shows that one bad row does not discard its neighbours.
        setRoutes ({{0, shimmerMix}, {4, shimmerMix}, {4, keyTrack}});
        processor->publishModulationAssignmentSnapshot();
        EXPECT_EQ (processor->getPublishedModulationAssignmentCount(), baseline + 1);
        EXPECT_TRUE (log.lines.contains ("MARLUME: rejected 2 invalid modulation assignment(s)")) << log.lines.joinIntoString ("\n");
    }
}

TEST_F (EffectProcessor, LatencyAndTailFollowTheRack)
{
    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    // Latency is compared with the engine's own published figure and not with a fixed number, so a
    // change in an effect's latency does not break this test.
    EXPECT_EQ (processor->getLatencySamples(), processor->getEditionEngine().getPublishedFxRackLatencySamples());

    ASSERT_TRUE (processor->assignFxSlot (1, "stereo_delay", -1, 5, ParallelFxBranch::A).isValid());
    ASSERT_TRUE (processor->assignFxSlot (2, "cassette", -1, 6, ParallelFxBranch::A).isValid());
    // Called directly, so the test does not have to wait for a message loop. The order is assign,
    // timer, audio block, timer, and the tail and latency are read after that.
    processor->timerCallback();
    auto buffer = sines (512);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->timerCallback();
    EXPECT_GT (processor->getTailLengthSeconds(), 1.0);
    EXPECT_EQ (processor->getLatencySamples(), processor->getEditionEngine().getPublishedFxRackLatencySamples());
    // Writes the figure into the test report for information; nothing is checked against it.
    RecordProperty ("rack_latency_samples", processor->getLatencySamples());

    processor->setFxSlotBypassed (1, true);
    processor->timerCallback();
    // The cassette in slot 2 is still active, so the tail of more than one second came from the
    // delay, and a bypassed slot adds none.
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

TEST_F (EffectProcessor, PresetsLiveUnderTheEditionsOwnFoldersAndKeepEveryParameter)
{
    marlume::test::ScopedHome home;
    // Uses a processor of its own, built after ScopedHome is in place, because the preset folders
    // are already set up once the constructor returns. Being declared later, it is also destroyed
    // before the home folder goes.
    auto fx = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    const auto applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto expectedUser = applicationData.getChildFile ("Application Support/brasswillow/MARLUME FX/Presets/User");
    EXPECT_EQ (fx->getPresetOperations().getUserPresetDirectory(), expectedUser);
    EXPECT_TRUE (expectedUser.isDirectory());
    EXPECT_EQ (fx->getPresetManager().getPresetPacksDirectory(),
               applicationData.getChildFile ("Application Support/brasswillow/MARLUME FX/Presets/Packs"));
    // Building the effect edition must not create the synthesiser's folder as a side effect.
    EXPECT_FALSE (applicationData.getChildFile ("Application Support/brasswillow/MARLUME").exists());
    // This suite runs with the FX bundle's pack, whose manifest names the edition.
    EXPECT_EQ (fx->getPresetManager().getBundledPresetPacksDirectory(), marlume::resources::bundleRoot().getChildFile ("Packs"));

    ASSERT_TRUE (fx->getPresetOperations().saveUserPreset ("Wide Echo").wasOk());
    juce::File saved;
    // Searches subfolders too, as presets are filed by category. The loop keeps the last match,
    // which is enough because this test has saved a single preset by now.
    for (const auto& file : expectedUser.findChildFiles (juce::File::findFiles, true, "*.marlumepreset"))
        saved = file;
    ASSERT_TRUE (saved.existsAsFile());
    const auto xml = juce::XmlDocument::parse (saved);
    ASSERT_NE (xml, nullptr);
    juce::StringArray savedIds, liveIds;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        savedIds.add (child->getStringAttribute ("id"));
    for (const auto& child : fx->getParameterState().state)
        if (child.hasType ("PARAM"))
            liveIds.add (child.getProperty ("id").toString());
    // StringArray equality includes the order, so the preset must list the parameters just as the
    // live state does, with none missing and none added.
    EXPECT_EQ (savedIds, liveIds);
    EXPECT_EQ (savedIds.size(), 2329);

    // A synthesiser's preset is refused and nothing changes.
    const auto foreign = expectedUser.getChildFile ("Uncategorized/Foreign.marlumepreset");
    auto tree = juce::ValueTree::fromXml (*xml);
    juce::ValueTree synthTree ("MARLUME");
    // The copy brings the saved preset's name and id along, so the new ones have to be set after
    // it. Apart from those two, the foreign preset differs from an accepted one in its tree type.
    synthTree.copyPropertiesAndChildrenFrom (tree, nullptr);
    synthTree.setProperty ("name", "Foreign", nullptr);
    synthTree.setProperty ("id", "foreign-preset-id", nullptr);
    ASSERT_TRUE (foreign.replaceWithText (synthTree.toXmlString()));
    const auto before = fx->getParameterState().copyState().toXmlString();
    EXPECT_TRUE (fx->getPresetOperations().loadUserPresetById ("foreign-preset-id").failed());
    EXPECT_EQ (fx->getParameterState().copyState().toXmlString(), before);
}

TEST_F (EffectProcessor, EnvironmentVariablesMoveTheFoldersAndTheFactoryPacks)
{
    marlume::test::ScopedHome home;
    const auto user = home.folder().getChildFile ("moved-user");
    const auto bundled = home.folder().getChildFile ("bundled");
    ASSERT_TRUE (bundled.createDirectory());

    struct Case
    {
        // For `user` and `bundled` just null or not null counts, and the real paths are filled in
        // below. `packs` is passed on as written, which is how the empty string reaches the
        // variable.
        const char* user;
        const char* packs;
        const char* bundled;
        bool userMoved;
        bool factory;
    };
    const Case cases[]{
        {"set", nullptr, nullptr, true, false},
        {"set", nullptr, "set", true, true},
        {nullptr, "", nullptr, false, false}, // an empty variable counts as unset
    };
    for (const auto& c : cases)
    {
        // Made anew for each case and before the processor, so one case's variables do not carry
        // over and they are in place while the folders are being chosen.
        marlume::test::ScopedEnvironment environment;
        environment.set ("MARLUME_USER_PRESET_DIR", c.user != nullptr ? std::optional<std::string> (user.getFullPathName().toStdString()) : std::nullopt);
        environment.set ("MARLUME_PRESET_PACKS_DIR", c.packs != nullptr ? std::optional<std::string> (c.packs) : std::nullopt);
        environment.set ("MARLUME_BUNDLED_PRESET_PACKS_DIR",
                         c.bundled != nullptr ? std::optional<std::string> (bundled.getFullPathName().toStdString()) : std::nullopt);

        MARLUMEAudioProcessor fx (marlume::product::makeEffectEditionDescription());
        // Compares two truth values, so a case fails both when an expected move does not happen
        // and when an unexpected one does.
        EXPECT_EQ (fx.getPresetOperations().getUserPresetDirectory() == user, c.userMoved);
        EXPECT_EQ (fx.getPresetManager().getBundledPresetPacksDirectory() == bundled, c.factory);
    }
}

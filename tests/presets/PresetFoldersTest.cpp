/*
 * Pins down which folders a PresetManager uses and how presets from the legacy folder reach the
 * user folder. A folder comes from the constructor argument, then from an environment variable,
 * then from a default below the home's application data. Constructing a manager does the work on
 * disk: it prepares the user folder, copies legacy presets flat into it, and then sorts them into
 * category folders. The tests therefore set variables and write files first, construct a manager,
 * and look at the folders afterwards.
 */
#include "presets/PresetFolderChain.h"
#include "presets/PresetTestKit.h"

using marlume::presets::PresetManager;
using namespace marlume::test;

namespace
{
class PresetFolders : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScopedHome home;
    ParameterHost host { makePresetTestLayout() };

    // The current folders lie below "Application Support", while the legacy one has the same
    // vendor and product names directly below the application data folder. The two trees do not
    // overlap.
    juce::File defaultFolder (const char* last) const
    {
        return home.applicationData().getChildFile ("Application Support/brasswillow/MARLUME/Presets").getChildFile (last);
    }

    juce::File legacy() const { return home.applicationData().getChildFile ("brasswillow/MARLUME/Presets/User"); }
    // Names a path apart from the default and legacy folders without creating it.
    juce::File scratch (const char* name) const { return home.folder().getChildFile ("elsewhere").getChildFile (name); }
};

TEST_F (PresetFolders, FolderTableFollowsArgumentsThenVariablesThenDefaults)
{
    const auto userArgument = scratch ("UserArgument"), packsArgument = scratch ("PacksArgument"),
               factoryArgument = scratch ("FactoryArgument"), userVariable = scratch ("UserVariable"),
               packsVariable = scratch ("PacksVariable"), factoryVariable = scratch ("FactoryVariable");

    struct Row
    {
        const char* what;
        juce::File userArgument, packsArgument, factoryArgument;
        const char *userVariable, *packsVariable, *factoryVariable; // nullptr: unset
        juce::File user, packs, factory;
    };

    // These pointers refer to text owned by the File objects above, since getFullPathName returns
    // a reference. They stay valid for as long as those objects live.
    const auto u = userVariable.getFullPathName().toRawUTF8();
    const auto p = packsVariable.getFullPathName().toRawUTF8();
    const auto f = factoryVariable.getFullPathName().toRawUTF8();
    const juce::File none;

    // The factory folder has a rule of its own: giving the user or the packs folder as an argument
    // turns its variable off. The "user argument" row sets all three variables, yet expects the
    // packs variable to be used and no factory folder. With the user folder taken from a variable
    // instead, the factory variable counts.
    const Row rows[] {
        { "defaults", none, none, none, nullptr, nullptr, nullptr, defaultFolder ("User"), defaultFolder ("Packs"), none },
        { "empty variables count as unset", none, none, none, "", "", "", defaultFolder ("User"), defaultFolder ("Packs"), none },
        { "user argument", userArgument, none, none, u, p, f, userArgument, packsVariable, none },
        { "packs argument", none, packsArgument, none, u, nullptr, f, userVariable, packsArgument, none },
        { "factory argument", none, none, factoryArgument, nullptr, nullptr, f, defaultFolder ("User"), defaultFolder ("Packs"), factoryArgument },
        { "user variable alone", none, none, none, u, nullptr, nullptr, userVariable, defaultFolder ("Packs"), none },
        { "packs variable alone", none, none, none, nullptr, p, nullptr, defaultFolder ("User"), packsVariable, none },
        { "user and factory variables", none, none, none, u, nullptr, f, userVariable, defaultFolder ("Packs"), factoryVariable },
        { "factory variable alone", none, none, none, nullptr, nullptr, f, defaultFolder ("User"), defaultFolder ("Packs"), factoryVariable },
    };

    for (const auto& row : rows)
    {
        ScopedEnvironment environment;
        // A null value removes the variable and "" sets it to empty text, which are separate rows.
        // All three are set or removed for every row, so nothing from the surrounding environment
        // leaks in.
        const auto setOrUnset = [&] (const char* name, const char* value)
        { environment.set (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt); };
        setOrUnset ("MARLUME_USER_PRESET_DIR", row.userVariable);
        setOrUnset ("MARLUME_PRESET_PACKS_DIR", row.packsVariable);
        setOrUnset ("MARLUME_BUNDLED_PRESET_PACKS_DIR", row.factoryVariable);

        // No resource pack lies beside the test program, so the default
        // factory folder ("FactoryPresets" with its manifest) is absent.
        const PresetManager manager (host.state, row.userArgument, row.packsArgument, row.factoryArgument);
        EXPECT_EQ (manager.getUserPresetDirectory(), row.user) << row.what;
        EXPECT_EQ (manager.getPresetPacksDirectory(), row.packs) << row.what;
        EXPECT_EQ (manager.getBundledPresetPacksDirectory(), row.factory) << row.what;
        EXPECT_EQ (manager.getLegacyUserPresetDirectory(), legacy()) << row.what;
        EXPECT_TRUE (row.user.isDirectory()) << row.what; // prepared at construction
    }
}

TEST_F (PresetFolders, UserFolderFollowsTheVariableAfterConstructionButTheFactoryFolderDoesNot)
{
    ScopedEnvironment environment;
    environment.set ("MARLUME_USER_PRESET_DIR", scratch ("First").getFullPathName().toStdString());
    environment.set ("MARLUME_BUNDLED_PRESET_PACKS_DIR", scratch ("Factory").getFullPathName().toStdString());
    const PresetManager manager (host.state);

    // Both variables change after construction. The user folder is looked up again when asked for
    // and follows to "Second", while the factory folder stays as it was found by the constructor.
    environment.set ("MARLUME_USER_PRESET_DIR", scratch ("Second").getFullPathName().toStdString());
    environment.set ("MARLUME_BUNDLED_PRESET_PACKS_DIR", std::nullopt);
    EXPECT_EQ (manager.getUserPresetDirectory(), scratch ("Second"));
    EXPECT_EQ (manager.getBundledPresetPacksDirectory(), scratch ("Factory"));

    // An empty value counts as unset here too, so the lookup falls back to the default folder.
    environment.set ("MARLUME_USER_PRESET_DIR", "");
    EXPECT_EQ (manager.getUserPresetDirectory(), defaultFolder ("User"));
}

TEST_F (PresetFolders, TheChainHeaderNamesTheDefaultFolders)
{
    namespace chain = marlume::presets::folder_chain;
    // Walks the names from the chain header one by one and compares the result with the manager's
    // folder, so a change to one without the other fails here.
    auto user = home.folder().getChildFile (chain::applicationDataFolderInHome);
    for (const auto* name : chain::userFolder)
        user = user.getChildFile (name);

    const PresetManager manager (host.state);
    EXPECT_EQ (manager.getUserPresetDirectory(), user);
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), home.applicationData());
}

//==============================================================================
class LegacyCopy : public PresetFolders
{
protected:
    // Fills the legacy folder with one case for each copy rule: two files that collide once copied
    // flat, a name the user already has, a name starting with "~", a name occupied by a link, and
    // a file that is no preset. The name attributes differ from the file names where a test must
    // tell which file a preset came from.
    void SetUp() override
    {
        writePreset (legacy().getChildFile ("Bass/Deep.marlumepreset"), { { "marlume_preset_name", "Deep" } });
        writePreset (legacy().getChildFile ("Keys/Deep.marlumepreset"), { { "marlume_preset_name", "Deep too" } }, 0.25);
        writePreset (legacy().getChildFile ("Taken.marlumepreset"), { { "marlume_preset_name", "Legacy" } });
        writePreset (juce::File (legacy().getFullPathName() + "/~Tilde.marlumepreset"), {}); // not getChildFile: "~" is home
        writePreset (legacy().getChildFile ("Linked.marlumepreset"), {});
        writeText (legacy().getChildFile ("Categories.xml"), "<MARLUME_PRESET_CATEGORIES format=\"2\"/>");
        writeText (legacy().getChildFile ("notes.txt"), "not a preset");
        writePreset (defaultFolder ("User").getChildFile ("Taken.marlumepreset"), { { "marlume_preset_name", "Mine" } });

        // A dangling link under a legacy name must not be written through.
        ASSERT_TRUE (scratch ("Outside").createDirectory());
        // In JUCE the object is what the link points to and the argument is the link to create.
        // The user folder thus holds a link to a file that does not exist, and copying through it
        // would create that file in "Outside".
        ASSERT_TRUE (scratch ("Outside/Linked.marlumepreset").createSymbolicLink (defaultFolder ("User").getChildFile ("Linked.marlumepreset"), true));
    }

    // The marker lies in the legacy folder, so it records that the copy was made whichever user
    // folder received it.
    juce::File marker() const { return legacy().getChildFile (".marlume-legacy-migrated"); }
};

TEST_F (LegacyCopy, CopiesPresetsFlatOnceWithoutReplacingAndMarksTheFolder)
{
    // Copied flat, then placed by the storage-format migration: presets
    // without a category attribute end in "Uncategorized" under their names.
    const auto user = defaultFolder ("User");
    const auto placed = user.getChildFile ("Uncategorized");
    // A bare name starting with "~" can be read as a path of its own, so the working directory is
    // checked for a stray file.
    const auto cwdTilde = juce::File (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/~Tilde.marlumepreset");

    const PresetManager manager (host.state);

    // The first one found of the two legacy files named Deep.
    const auto deep = placed.getChildFile ("Deep.marlumepreset"), deepToo = placed.getChildFile ("Deep too.marlumepreset");
    // Exactly one of the two may exist. Which one depends on the order in which the files are
    // found, so either is accepted.
    EXPECT_NE (deep.existsAsFile(), deepToo.existsAsFile());
    EXPECT_FALSE (user.getChildFile ("Bass").exists()); // no category folders recreated

    // The user's own Taken.marlumepreset was not replaced by the legacy one.
    EXPECT_TRUE (placed.getChildFile ("Mine.marlumepreset").existsAsFile());
    EXPECT_FALSE (placed.getChildFile ("Legacy.marlumepreset").exists());
    EXPECT_TRUE (user.getChildFile ("Categories.xml").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("notes.txt").exists());
    EXPECT_TRUE (marker().existsAsFile());

    // Outside names never become paths elsewhere, and links are not written through.
    EXPECT_FALSE (cwdTilde.exists());
    EXPECT_FALSE (user.getChildFile ("Tilde.marlumepreset").exists());
    EXPECT_FALSE (scratch ("Outside/Linked.marlumepreset").existsAsFile());

    // The marker stops a second copy.
    const auto copied = deep.existsAsFile() ? deep : deepToo;
    // Deleting the copy shows whether a second manager brings it back, either in its category
    // folder or flat in the user folder.
    ASSERT_TRUE (copied.deleteFile());
    const PresetManager again (host.state);
    EXPECT_FALSE (copied.exists());
    EXPECT_FALSE (user.getChildFile (copied.getFileName()).exists());
}

TEST_F (LegacyCopy, RunsForTheVariableFolderButNotForTheArgumentOrTheLegacyFolderItself)
{
    {
        // The three blocks share one legacy folder, and a marker left by an earlier one would stop
        // the copy in the last. The block that does copy therefore has to come last.
        const PresetManager manager (host.state, scratch ("Argument"));
        EXPECT_FALSE (scratch ("Argument/Deep.marlumepreset").exists());
        EXPECT_FALSE (marker().exists());
    }
    {
        ScopedEnvironment environment;
        // Here the user folder is the legacy folder. A copy onto itself would put
        // Deep.marlumepreset from "Bass" or "Keys" flat into its root.
        environment.set ("MARLUME_USER_PRESET_DIR", legacy().getFullPathName().toStdString());
        const PresetManager manager (host.state);
        EXPECT_FALSE (legacy().getChildFile ("Deep.marlumepreset").exists());
        EXPECT_FALSE (marker().exists());
    }
    {
        ScopedEnvironment environment;
        environment.set ("MARLUME_USER_PRESET_DIR", scratch ("Variable").getFullPathName().toStdString());
        const PresetManager manager (host.state);
        EXPECT_TRUE (scratch ("Variable/Uncategorized/Deep.marlumepreset").existsAsFile());
        // This user folder has no Taken.marlumepreset of its own, so the legacy one is copied and
        // placed under its name "Legacy".
        EXPECT_TRUE (scratch ("Variable/Uncategorized/Legacy.marlumepreset").existsAsFile());
        EXPECT_TRUE (marker().existsAsFile());
    }
}
} // namespace

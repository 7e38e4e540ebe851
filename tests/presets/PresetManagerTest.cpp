/*
 * Saves, reads, favourites and deletes user presets through a real PresetManager, then compares
 * its answers with the files it left on disk. A fixture supplies the folders and a parameter host
 * whose state is what gets saved. Most checks run as a chain: set a parameter or write raw file
 * text, call the manager, then look at the returned message, the listing or the tree. Damaged,
 * foreign and path-climbing input is expected to come back as a failed result. The sanitiser
 * tables at the end call static functions and so need no fixture.
 */
#include "presets/PresetManager.h"
#include "support/ParameterHost.h"
#include "support/ScopedPresetFolders.h"

#include <gtest/gtest.h>

using marlume::presets::PresetManager;

namespace
{
// The volume range is 0 to 1, so its normalised and plain values are equal and a test that sets
// 0.25 can look for 0.25 in the preset. The MPE switch is there to show that a saved preset leaves
// it out.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "master_volume", 1 }, "Master", 0.0f, 1.0f, 0.7f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mpe_enabled", 1 }, "MPE", true));
    return layout;
}

class PresetManagerTest : public ::testing::Test
{
protected:
    // Members are built in declaration order and destroyed in reverse, so JUCE is set up before
    // the host and manager exist and is shut down after them.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Has to come before the manager, which is given no folders of its own and must find these
    // overrides in place when it is constructed.
    marlume::test::ScopedPresetFolders folders;
    marlume::test::ParameterHost host { makeLayout() };
    PresetManager manager { host.state };

    // setValueNotifyingHost takes a normalised value, so the argument has to lie between 0 and 1.
    void setVolume (float value) { host.state.getParameter ("master_volume")->setValueNotifyingHost (value); }
    float volume() { return host.state.getParameter ("master_volume")->getValue(); }

    // Makes the parent folders first, because the write needs an existing directory. ASSERT_TRUE
    // returns from this helper alone, so after a failed write the calling test is marked failed
    // but carries on.
    static void writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
};

TEST_F (PresetManagerTest, FoldersFollowTheEnvironmentOverrides)
{
    EXPECT_EQ (manager.getUserPresetDirectory(), folders.user());
    EXPECT_EQ (manager.getPresetPacksDirectory(), folders.packs());
    EXPECT_EQ (manager.getBundledPresetPacksDirectory(), juce::File());
    EXPECT_TRUE (folders.user().isDirectory()); // prepared at construction
    // In contrast to the user folder, constructing the manager must not create the packs folder.
    EXPECT_FALSE (folders.packs().exists());
}

TEST_F (PresetManagerTest, SavedPresetReadsBackWithItsIdentityAndWithoutMpe)
{
    setVolume (0.25f);
    // The name loses its colon, question mark and outer spaces. Among the tags, "seq" becomes
    // "SEQ", "riser" becomes "FX", and the second "SEQ" is dropped as a repeat.
    ASSERT_TRUE (manager.saveUserPreset ("  My: Lead? ", "Bass", { "seq", "riser", "SEQ" }).wasOk());

    const auto file = folders.user().getChildFile ("Bass").getChildFile ("My Lead.marlumepreset");
    ASSERT_TRUE (file.existsAsFile());
    // No temporary file may remain beside the finished preset.
    EXPECT_FALSE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").size() > 0);

    const auto info = manager.getCurrentPresetInfo();
    EXPECT_EQ (info.name, "My Lead");
    EXPECT_EQ (info.category, "Bass");
    EXPECT_EQ (info.id.length(), 32);
    EXPECT_TRUE (info.id.containsOnly ("0123456789abcdef"));

    const auto listed = manager.getUserPresets();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].tags, juce::StringArray ({ "SEQ", "FX" }));
    EXPECT_EQ (manager.getUserPresetNames(), juce::StringArray ("My Lead"));
    EXPECT_TRUE (manager.getUserPresetCategories().contains ("Bass"));
    // The category is matched without regard to outer spaces or case.
    EXPECT_EQ (manager.countUserPresetsInCategory (" bass "), 1);
    EXPECT_TRUE (manager.userPresetExists ("my lead"));
    // Passing the preset's own id leaves it out of the search, so a preset does not clash with
    // itself when it is saved again under its name.
    EXPECT_FALSE (manager.userPresetExists ("My Lead", "Bass", info.id));

    // Reading by name and by id must give the same tree, so both go through the same checks.
    for (const auto byId : { false, true })
    {
        juce::ValueTree tree;
        const auto read = byId ? manager.readUserPresetById (info.id, tree) : manager.readUserPreset ("My Lead", tree);
        ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
        EXPECT_EQ (tree.getType(), host.state.state.getType());
        EXPECT_EQ (tree.getProperty ("marlume_preset_uuid").toString(), info.id);
        // Tags and format are stored in the file but stripped from the tree handed back, while the
        // id stays in it.
        EXPECT_FALSE (tree.hasProperty ("marlume_preset_tags"));
        EXPECT_FALSE (tree.hasProperty ("marlume_preset_format"));
        EXPECT_FALSE (tree.getChildWithProperty ("id", "mpe_enabled").isValid());
        EXPECT_NEAR ((float) tree.getChildWithProperty ("id", "master_volume").getProperty ("value"), 0.25f, 1.0e-6f);
    }
}

TEST_F (PresetManagerTest, SavingRefusesTakenNamesAndKeepsTheIdentityWhenReplacing)
{
    ASSERT_TRUE (manager.saveUserPreset ("Pad").wasOk());
    const auto id = manager.getCurrentPresetInfo().id;

    // The clash is found despite the different case, and the message repeats the spelling that was
    // asked for, not the stored one.
    const auto taken = manager.saveUserPreset ("pad");
    EXPECT_EQ (taken.getErrorMessage(), "A preset named pad already exists in Uncategorized.");
    EXPECT_EQ (manager.saveUserPreset ("::").getErrorMessage(), "Enter a preset name.");

    setVolume (0.5f);
    // Naming the existing id turns the save into a replacement, so the taken name is accepted and
    // the id survives.
    ASSERT_TRUE (manager.saveUserPreset ("Pad", "", {}, false, id).wasOk());
    EXPECT_EQ (manager.getCurrentPresetInfo().id, id);

    // With the same id but a new name and category the preset moves: the old file goes and the
    // listing still holds one entry. The fourth argument sets the favourite flag.
    ASSERT_TRUE (manager.saveUserPreset ("Pad Two", "Keys", {}, true, id).wasOk());
    EXPECT_EQ (manager.getCurrentPresetInfo().id, id);
    EXPECT_FALSE (folders.user().getChildFile ("Uncategorized/Pad.marlumepreset").exists());
    ASSERT_EQ (manager.getUserPresets().size(), 1u);
    EXPECT_TRUE (manager.getUserPresets()[0].favorite);

    ASSERT_TRUE (manager.setUserPresetFavorite (id, false).wasOk());
    EXPECT_FALSE (manager.getUserPresets()[0].favorite);
    ASSERT_TRUE (manager.deleteUserPresetById (id).wasOk());
    EXPECT_TRUE (manager.getUserPresets().empty());
}

TEST_F (PresetManagerTest, DamagedForeignAndNewerFilesAreRefusedWithTheirMessages)
{
    const auto folder = folders.user().getChildFile ("Uncategorized");
    // Two hundred opened elements that are never closed, so the text is deeply nested as well as
    // incomplete.
    juce::String deep;
    for (int i = 0; i < 200; ++i)
        deep << "<a>";

    const struct { const char* name; juce::String text; const char* message; } cases[] {
        { "Damaged", "<TEST marlume_preset_name=\"Damaged\"><PARAM", "The preset file is damaged or is not valid XML." },
        { "Deep", "<TEST>" + deep, "The preset file is damaged or is not valid XML." },
        { "Foreign", "<OTHER marlume_preset_name=\"Foreign\"/>", "The file is not a MARLUME preset." },
        { "Newer", "<TEST marlume_preset_name=\"Newer\" marlume_preset_format=\"11\"/>",
          "This preset was created by a newer MARLUME version." },
    };

    for (const auto& c : cases)
    {
        writeText (folder.getChildFile (juce::String (c.name) + ".marlumepreset"), c.text);
        // Declared anew for each case, so an invalid tree afterwards shows that the refused read
        // put nothing into it.
        juce::ValueTree out;
        const auto read = manager.readPresetFile (folder.getChildFile (juce::String (c.name) + ".marlumepreset"), out);
        EXPECT_EQ (read.getErrorMessage(), c.message) << c.name;
        EXPECT_FALSE (out.isValid()) << c.name;
    }

    // Format 10 is accepted while 11 was refused above, which pins the boundary. The file carries
    // no name attribute and is found by its file name.
    writeText (folder.getChildFile ("Current.marlumepreset"), "<TEST marlume_preset_format=\"10\"/>");
    juce::ValueTree out;
    EXPECT_TRUE (manager.readUserPreset ("Current", out).wasOk());
    EXPECT_EQ (manager.readUserPreset ("Missing", out).getErrorMessage(), "Preset not found.");
}

TEST_F (PresetManagerTest, MutatedPresetFilesAreReadOrRefusedNeverHalfRead)
{
    ASSERT_TRUE (manager.saveUserPreset ("Seed").wasOk());
    const auto original = folders.user().getChildFile ("Uncategorized/Seed.marlumepreset").loadFileAsString();
    const auto target = folders.user().getChildFile ("Uncategorized/Mutant.marlumepreset");
    const juce::StringArray refusals { "The preset file is damaged or is not valid XML.", "The file is not a MARLUME preset.",
                                       "This preset was created by a newer MARLUME version." };
    // A fixed seed repeats the same mutations on every run, so a failure can be reproduced.
    juce::Random random (20261213);

    for (int i = 0; i < 300; ++i)
    {
        auto text = original;
        const auto position = random.nextInt (text.length());
        // The four kinds take turns: cut the text short, overwrite one character, insert up to 99
        // opening tags, or remove up to 63 characters. Replacement codes run from 1 to 126,
        // because a zero would end the string early.
        switch (i % 4)
        {
            case 0: text = text.substring (0, position); break;
            case 1: text = text.replaceSection (position, 1, juce::String::charToString ((juce::juce_wchar) (1 + random.nextInt (126)))); break;
            case 2: text = text.replaceSection (position, 0, juce::String::repeatedString ("<b>", random.nextInt (100))); break;
            default: text = text.replaceSection (position, random.nextInt (64), {}); break;
        }

        ASSERT_TRUE (target.replaceWithText (text));
        juce::ValueTree out;
        const auto read = manager.readPresetFile (target, out);

        // Either outcome is allowed, since a mutation can leave valid XML, for instance when zero
        // tags are inserted. A success must have the host's root type and a refusal must use a
        // known message.
        if (read.wasOk())
            EXPECT_EQ (out.getType(), host.state.state.getType());
        else
            EXPECT_TRUE (refusals.contains (read.getErrorMessage())) << read.getErrorMessage();
    }
}

TEST_F (PresetManagerTest, NamesAndIdsThatLeaveTheFoldersAreRefused)
{
    // A sibling of the user folder, so it lies just outside. It holds a well-formed id, which
    // leaves its location as the reason for refusal.
    const auto outside = folders.user().getSiblingFile ("Outside.marlumepreset");
    writeText (outside, "<TEST marlume_preset_uuid=\"0123456789abcdef0123456789abcdef\"/>");
    folders.user().createDirectory();

    juce::ValueTree out;
    // The text begins with the user folder's own path, so comparing prefixes without resolving the
    // ".." would accept it.
    const auto climbing = "path:" + folders.user().getFullPathName() + "/../Outside.marlumepreset";
    EXPECT_TRUE (manager.readUserPresetById (climbing, out).getErrorMessage().contains ("outside the preset folders"));
    EXPECT_EQ (manager.readUserPresetById ("path:" + outside.getFullPathName(), out).getErrorMessage(), "Preset not found.");
    EXPECT_TRUE (manager.deleteUserPresetById (climbing).failed());
    EXPECT_TRUE (outside.existsAsFile());

    // Stripping the slash would make an ordinary name of this, but the save has to refuse it
    // instead of storing it under a changed name.
    const auto badName = manager.saveUserPreset ("../Outside");
    EXPECT_TRUE (badName.getErrorMessage().contains ("inside the preset folder")) << badName.getErrorMessage();
    EXPECT_TRUE (manager.saveUserPreset ("Fine", "..", {}).failed());
    EXPECT_TRUE (manager.readUserPreset ("a/b", out).failed());
    EXPECT_TRUE (manager.getUserPresets().empty());
}

TEST (PresetNames, SanitisersFollowTheFileNameRules)
{
    // 61 letters, 3 spaces and 6 letters make 70 characters. The first 64 end in the three spaces,
    // and trimming those leaves 61.
    const auto seventy = juce::String::repeatedString ("a", 61) + "   " + juce::String::repeatedString ("b", 6);
    // Tabs and line breaks inside a preset name are kept, whereas the category rules below turn
    // them into spaces.
    const struct { juce::String input, expected; } names[] {
        { "  My: Lead? ", "My Lead" },
        { seventy, juce::String::repeatedString ("a", 61) }, // first 64, trailing spaces trimmed
        { ":::", "" },
        { "Tab\there\nand line", "Tab\there\nand line" },
        { "a\"#@,;:<>*^|?\\/b", "ab" },
    };
    for (const auto& c : names)
        EXPECT_EQ (PresetManager::makeSafePresetName (c.input), c.expected) << c.input;

    // Slashes vanish without leaving a gap, but a bar, tab or line break becomes a space. In the
    // last row 47 x, three colons and a y make 51 characters; the y is cut off first and the
    // colons are removed afterwards. The other order would move the y up to 48th place.
    const struct { juce::String input, expected; } categories[] {
        { "", "Uncategorized" }, { "   ", "Uncategorized" }, { "...", "Uncategorized" },
        { ". .Bass", "Bass" }, { "Dr/um\\s", "Drums" }, { "Deep\nHouse", "Deep House" },
        { "a|b\tc\rd", "a b c d" },
        { juce::String::repeatedString ("x", 47) + ":::y", juce::String::repeatedString ("x", 47) }, // cut before the removal
    };
    for (const auto& c : categories)
        EXPECT_EQ (PresetManager::normaliseCategory (c.input), c.expected) << c.input;

    // Aliases are mapped before repeats are dropped, so "riser" and "sfx" give a single "FX".
    // Order of first appearance is kept, the first spelling wins, blank tags disappear and long
    // ones are cut to 32 characters.
    const struct { juce::StringArray input, expected; } tags[] {
        { { "seq", "SEQ", "riser", "sfx", "", "Pad" }, { "SEQ", "FX", "Pad" } },
        { { juce::String::repeatedString ("t", 40), " \t ", "a|b" }, { juce::String::repeatedString ("t", 32), "a b" } },
        { { "Dark", "dark", "DARK" }, { "Dark" } },
    };
    for (const auto& c : tags)
        EXPECT_EQ (PresetManager::normaliseTags (c.input), c.expected) << c.input.joinIntoString (",");

    // Twenty distinct tags, t0 to t19, go in. The first 16 stay, so the last one kept is t15.
    juce::StringArray many;
    for (int i = 0; i < 20; ++i)
        many.add ("t" + juce::String (i));
    const auto first = PresetManager::normaliseTags (many);
    ASSERT_EQ (first.size(), 16);
    EXPECT_EQ (first[15], "t15");
}
} // namespace

/*
 * Runs the preset manager against real files in a scratch folder that holds its user, packs and
 * factory folders. Each test writes preset files, then compares what the manager lists, maps by id
 * or hashes. getLibraryPresets merges the three folders and fills a cache, which
 * lookupCachedPresetFileById reads and invalidateLibraryCache drops. The cache also gives way when
 * files in the user folder change. An id lookup therefore finds nothing until the library has been
 * listed once.
 */
#include "presets/PresetTestKit.h"


#include <algorithm>

using marlume::presets::PresetInfo;
using marlume::presets::PresetManager;
using namespace marlume::test;

namespace
{
/** A user folder, a packs folder and an on-disk factory packs folder, given
    to the manager as arguments. */
class PresetLibrary : public ::testing::Test
{
protected:
    // Declared first so that JUCE is up before the members below are built and goes down after
    // they are destroyed. The order of the others matters too: the folders derive from root, and
    // the manager takes the state of host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const std::string rootPath = scratch::makeFolder ("marlume-library");
    const juce::File root { rootPath };
    const juce::File user = root.getChildFile ("User"), packs = root.getChildFile ("Packs"), factory = root.getChildFile ("Factory");
    ParameterHost host { makePresetTestLayout() };
    PresetManager manager { host.state, user, packs, factory };

    // Runs before the members are destroyed, so the manager still exists when its folders
    // disappear.
    void TearDown() override { scratch::removeFolder (rootPath); }

    static juce::StringArray namesOf (const std::vector<PresetInfo>& presets)
    {
        juce::StringArray names;
        for (const auto& preset : presets)
            names.add (preset.category + "/" + preset.name);

        return names;
    }

    // Returns a pointer into the given vector, or null if the id is absent. The vector must
    // outlive the result, so do not pass a temporary.
    static const PresetInfo* find (const std::vector<PresetInfo>& presets, const juce::String& id)
    {
        const auto found = std::find_if (presets.begin(), presets.end(), [&] (const PresetInfo& p) { return p.id == id; });
        return found != presets.end() ? &*found : nullptr;
    }
};

TEST_F (PresetLibrary, UserOrderIsNaturalAndCaseSensitive)
{
    writePreset (user.getChildFile ("Pad 10/A.marlumepreset"), { { "marlume_preset_uuid", uuid (1) } });
    writePreset (user.getChildFile ("Pad 2/b.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });
    // Needs a case-sensitive file system; elsewhere "B" and "b" would be one file and the expected
    // lists would not fit.
    writePreset (user.getChildFile ("Pad 2/B.marlumepreset"), { { "marlume_preset_uuid", uuid (3) } });
    writePreset (user.getChildFile ("Root.marlumepreset"), { { "marlume_preset_uuid", uuid (4) } });
    writePreset (user.getChildFile ("Uncategorized/Root.marlumepreset"), { { "marlume_preset_uuid", uuid (5) } });
    writeText (user.getChildFile ("Pad 2/Broken.marlumepreset"), "<TEST><PARAM");

    // Folders sort by number, so "Pad 2" comes before "Pad 10", and names by case, so "Broken"
    // comes before "b". A preset directly in the user folder counts as "Uncategorized", just like
    // one in a folder of that name.
    EXPECT_EQ (namesOf (manager.getUserPresets()), juce::StringArray ({ "Pad 2/B", "Pad 2/Broken", "Pad 2/b", "Pad 10/A",
                                                                       "Uncategorized/Root", "Uncategorized/Root" }));
    // The unreadable preset is listed above but has no place among the names.
    EXPECT_EQ (manager.getUserPresetNames(), juce::StringArray ({ "B", "b", "A", "Root", "Root" }));
}

TEST_F (PresetLibrary, DuplicateIdsAreListedButNeverMapped)
{
    for (const auto* name : { "One", "Two", "Three" })
        writePreset (user.getChildFile (juce::String (name) + ".marlumepreset"), { { "marlume_preset_uuid", uuid (5) } });
    writePreset (user.getChildFile ("Single.marlumepreset"), { { "marlume_preset_uuid", uuid (6) } });
    writeText (user.getChildFile ("Broken.marlumepreset"), "<TEST><PARAM");

    PresetManager::PresetFileMap map;
    juce::StringArray duplicates;
    // Three files with one id, a single one and a broken one make 5 entries; sharing an id hides
    // nothing from this list.
    EXPECT_EQ (manager.collectUserPresets (&map, &duplicates).size(), 5u);
    // The shared id is reported once, not once for each file.
    EXPECT_EQ (duplicates, juce::StringArray (uuid (5)));
    // An id that belongs to several files could open the wrong one, so the map keeps only the
    // unambiguous one.
    ASSERT_EQ (map.size(), 1u);
    EXPECT_EQ (map.at (uuid (6)), user.getChildFile ("Single.marlumepreset"));

    juce::File file;
    EXPECT_FALSE (manager.lookupCachedPresetFileById (uuid (6), file)); // no cache yet
    // This call fills the cache that the lookups below depend on.
    EXPECT_EQ (manager.getLibraryPresets().size(), 5u);
    EXPECT_TRUE (manager.lookupCachedPresetFileById (uuid (6), file));
    EXPECT_EQ (file, user.getChildFile ("Single.marlumepreset"));
    EXPECT_FALSE (manager.lookupCachedPresetFileById (uuid (5), file));

    manager.invalidateLibraryCache();
    EXPECT_FALSE (manager.lookupCachedPresetFileById (uuid (6), file));
}

TEST_F (PresetLibrary, AnEquivalentUserCopyOfAFactoryPresetIsListedOnceAsTheFactoryPreset)
{
    const Attributes factoryPreset { { "marlume_preset_uuid", uuid (9) }, { "marlume_preset_name", "Piano" },
                                     { "marlume_preset_category", "Keys" }, { "marlume_preset_tags", "Warm" } };
    writePreset (factory.getChildFile ("Keys/Piano.marlumepreset"), factoryPreset);

    // Equal apart from name, tags and favourite: hidden.
    writePreset (user.getChildFile ("Keys/My Piano.marlumepreset"),
                 { { "marlume_preset_uuid", uuid (9) }, { "marlume_preset_name", "My Piano" }, { "marlume_preset_category", "Keys" },
                   { "marlume_preset_tags", "Soft" }, { "marlume_preset_favorite", "1" } });

    // Same id, other content in a second factory preset: listed.
    writePreset (factory.getChildFile ("Keys/Organ.marlumepreset"), { { "marlume_preset_uuid", uuid (10) }, { "marlume_preset_category", "Keys" } });
    // The trailing 0.9 is the only argument that differs from the factory preset's besides the
    // path, and it makes the content unequal.
    writePreset (user.getChildFile ("Keys/My Organ.marlumepreset"), { { "marlume_preset_uuid", uuid (10) }, { "marlume_preset_category", "Keys" } }, 0.9);

    const auto library = manager.getLibraryPresets();
    // Four files give three entries: the user's organ and both factory presets. The user's copy of
    // the piano is the hidden one.
    ASSERT_EQ (library.size(), 3u) << namesOf (library).joinIntoString (", ");
    EXPECT_EQ (library[0].id, uuid (10));
    EXPECT_TRUE (library[0].packId.isEmpty());

    // Factory presets get the prefix "bundled:", the pack and their own id, so a user preset with
    // the same file id stays distinct.
    const auto* piano = find (library, "bundled:Keys:" + uuid (9));
    ASSERT_NE (piano, nullptr);
    EXPECT_TRUE (piano->isPackPreset);
    EXPECT_EQ (piano->packId, "Keys");
    EXPECT_EQ (piano->name, "Piano");
    // The hidden copy is marked as a favourite, but the factory entry does not inherit that.
    EXPECT_FALSE (piano->favorite);
    EXPECT_NE (find (library, "bundled:Keys:" + uuid (10)), nullptr);
    EXPECT_EQ (find (library, uuid (9)), nullptr);

    juce::File file; // the hidden copy stays reachable by its id
    EXPECT_TRUE (manager.lookupCachedPresetFileById (uuid (9), file));
    EXPECT_EQ (file, user.getChildFile ("Keys/My Piano.marlumepreset"));
}

TEST_F (PresetLibrary, CacheFollowsTheWritableFoldersOnly)
{
    writePreset (user.getChildFile ("Alpha.marlumepreset"), { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_name", "Alpha" } });
    writePreset (factory.getChildFile ("Keys/Piano.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });
    ASSERT_EQ (manager.getLibraryPresets().size(), 2u);

    // A hit parses nothing: a change that keeps path, size and time is not seen.
    const auto alpha = user.getChildFile ("Alpha.marlumepreset");
    // "Omega" is as long as "Alpha", so the file size stays the same along with the time.
    rewriteKeepingTime (alpha, { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_name", "Omega" } });
    EXPECT_EQ (manager.getLibraryPresets()[0].name, "Alpha");

    // A change below the factory folder keeps the cache.
    writePreset (factory.getChildFile ("Keys/Organ.marlumepreset"), { { "marlume_preset_uuid", uuid (3) } });
    EXPECT_EQ (manager.getLibraryPresets().size(), 2u);

    // Touching any file of the user folder, even the favourites list, rebuilds.
    writeText (user.getChildFile ("Favorites.xml"), "<MARLUME_PACK_PRESET_FAVORITES format=\"1\"/>");
    const auto rebuilt = manager.getLibraryPresets();
    // The rebuild also picks up the organ that was added to the factory folder earlier, so the
    // count goes from 2 to 3.
    EXPECT_EQ (rebuilt.size(), 3u);
    EXPECT_EQ (rebuilt[0].name, "Omega");

    // Invalidation forces a rebuild too.
    rewriteKeepingTime (alpha, { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_name", "Gamma" } });
    EXPECT_EQ (manager.getLibraryPresets()[0].name, "Omega");
    manager.invalidateLibraryCache();
    EXPECT_EQ (manager.getLibraryPresets()[0].name, "Gamma");
}

TEST_F (PresetLibrary, SignatureHashesEveryFileOfTheWritableFolders)
{
    writePreset (user.getChildFile ("A.marlumepreset"), {});
    writeText (user.getChildFile ("Sub/notes.txt"), "stray");
    // An empty, hidden file counts as well; the walk does not select by name or content.
    writeText (packs.getChildFile ("Pack/.hidden"), "");
    writePreset (factory.getChildFile ("Keys/Piano.marlumepreset"), {});

    // XOR makes the result independent of the order in which files are visited. It also means that
    // a file mixed in twice would cancel itself out.
    juce::uint64 expected = 0;
    // Folds path, size and modification time into one hash, so a change to one of them alters the
    // signature while the content is never read.
    const auto mix = [&] (const juce::File& file)
    {
        constexpr juce::uint64 prime = 0x100000001B3ull;
        auto hash = (juce::uint64) file.getFullPathName().hashCode64();
        hash = (hash ^ 0x14650FB0739D0383ull) * prime;
        hash = (hash ^ (juce::uint64) file.getSize()) * prime;
        hash = (hash ^ (juce::uint64) file.getLastModificationTime().toMilliseconds()) * prime;
        expected ^= hash;
    };

    // Second-resolution times, so JUCE's reading and the walk's agree.
    for (const auto& file : { user.getChildFile ("A.marlumepreset"), user.getChildFile ("Sub/notes.txt"), packs.getChildFile ("Pack/.hidden") })
    {
        // The time has to be set before mix reads it.
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (1700000000000)));
        mix (file);
    }

    // The parts are the combined hash, the number of files and the factory path. The piano in the
    // factory folder adds neither to the hash nor to the count of 3.
    EXPECT_EQ (manager.computeLibrarySignature(), juce::String::toHexString (expected) + ":3:" + factory.getFullPathName());
}

TEST_F (PresetLibrary, LinkCyclesEndTheListingWithEveryFileOnce)
{
    writePreset (user.getChildFile ("X.marlumepreset"), { { "marlume_preset_uuid", uuid (1) } });
    writePreset (user.getChildFile ("Sub/Y.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });
    // "loop" leads to the root, which contains the user folder again. "a" and "b" point at each
    // other and never resolve, and "again" points back to the folder it is in.
    ASSERT_EQ (::symlink ("..", user.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("b", user.getChildFile ("a").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("a", user.getChildFile ("b").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../Sub", user.getChildFile ("Sub/again").getFullPathName().toRawUTF8()), 0);

    const auto presets = manager.getUserPresets();
    // Each preset appears once, with the category of its direct path and not one reached through a
    // link.
    EXPECT_EQ (namesOf (presets), juce::StringArray ({ "Sub/Y", "Uncategorized/X" }));
    EXPECT_EQ (manager.getLibraryPresets().size(), 2u);
    EXPECT_TRUE (manager.computeLibrarySignature().contains (":4:")); // X, Y and the links a and b
}

TEST_F (PresetLibrary, WithoutAUserFolderPackPresetsStillAppear)
{
    ASSERT_TRUE (user.deleteRecursively());
    writePreset (packs.getChildFile ("Strings/Legato/Violin.marlumepreset"), { { "marlume_preset_uuid", uuid (4) } });
    writePreset (packs.getChildFile ("Strings/alto.marlumepreset"), {});
    writePreset (packs.getChildFile ("Strings/Cello.marlumepreset"), {});

    const auto library = manager.getLibraryPresets();
    ASSERT_EQ (library.size(), 3u);
    // The category is the folder nearest to the file, so "Violin" is in "Legato" and not in
    // "Strings". Unlike in the user folder, "alto" comes before "Cello".
    EXPECT_EQ (namesOf (library), juce::StringArray ({ "Strings/alto", "Strings/Cello", "Legato/Violin" })); // file order, ignoring case
    EXPECT_EQ (library[2].id, uuid (4)); // packs-folder presets keep their file ids
    EXPECT_TRUE (library[2].isPackPreset);
}
} // namespace

/*
 * Checks how PresetManager describes and orders preset packs, keeps the favourites list for pack
 * presets, and maintains the user's categories. Tests write small JSON, XML and preset files into
 * a temporary tree and compare what the manager then reports. Packs are gathered from the factory
 * and packs folders, while Favorites.xml and Categories.xml lie in the user folder. The category
 * tests inherit the pack fixture, so both groups work on the same layout.
 */
#include "presets/PresetTestKit.h"

using marlume::presets::PresetManager;
using marlume::presets::PresetPackInfo;
using namespace marlume::test;

namespace
{
// Members are built in declaration order, each from the ones above it: path, root, subfolders,
// then the manager. Nothing here may be moved above what it uses.
class PresetPacks : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const std::string rootPath = scratch::makeFolder ("marlume-packs");
    const juce::File root { rootPath };
    const juce::File user = root.getChildFile ("User"), packs = root.getChildFile ("Packs"), factory = root.getChildFile ("Factory");
    ParameterHost host { makePresetTestLayout() };
    PresetManager manager { host.state, user, packs, factory };

    void TearDown() override { scratch::removeFolder (rootPath); }

    // Keeps the order of the list, so comparing the result also checks how the packs were sorted.
    static juce::StringArray idsOf (const std::vector<PresetPackInfo>& list)
    {
        juce::StringArray ids;
        for (const auto& pack : list)
            ids.add (pack.id);

        return ids;
    }

    // Fetches the packs again and returns a reference into the stored list, so the next call
    // invalidates it; callers that need more than one pack take copies. An id with no exact match
    // records a failure and yields an empty description, which keeps the caller's reads valid.
    const PresetPackInfo& pack (const juce::String& id)
    {
        static const PresetPackInfo none;
        listed = manager.getPresetPacks();
        for (const auto& candidate : listed)
            if (candidate.id == id)
                return candidate;

        ADD_FAILURE() << "no pack " << id;
        return none;
    }

    // Owns the packs that pack() refers to and still holds its last result, so a test can check
    // the full order afterwards.
    std::vector<PresetPackInfo> listed;
};

TEST_F (PresetPacks, PacksAreFoundDescribedAndOrdered)
{
    writeText (packs.getChildFile ("OnlyJson/pack.json"), R"({ "name": "  Only Json  ", "artist": " Someone ", "order": 5 })");
    // A folder with neither presets nor a pack.json is not a pack, so "Empty" must be missing from
    // the final list.
    ASSERT_TRUE (packs.getChildFile ("Empty/sub").createDirectory());
    writePreset (packs.getChildFile ("Blank/A.marlumepreset"), {});
    // A blank name falls back to the folder's name, and an order given as text is still read as a
    // number.
    writeText (packs.getChildFile ("Blank/pack.json"), R"({ "name": "   ", "order": "7" })");
    writeText (packs.getChildFile ("Blank/artwork.png"), "png");
    // Lies one folder deeper, yet it counts towards the Keys pack.
    writePreset (factory.getChildFile ("Keys/Sub/Piano.marlumepreset"), {});
    writePreset (packs.getChildFile ("keys/Other.marlumepreset"), {});
    writePreset (packs.getChildFile ("keys/More.marlumepreset"), {});

    const auto onlyJson = pack ("OnlyJson");
    EXPECT_EQ (onlyJson.name, "Only Json");
    EXPECT_EQ (onlyJson.artist, "Someone");
    EXPECT_EQ (onlyJson.order, 5);
    EXPECT_EQ (onlyJson.presetCount, 0);
    EXPECT_EQ (onlyJson.artwork, juce::File());

    const auto blank = pack ("Blank");
    EXPECT_EQ (blank.name, "Blank");
    EXPECT_EQ (blank.order, 7);
    EXPECT_EQ (blank.artwork, packs.getChildFile ("Blank/artwork.png"));
    EXPECT_EQ (blank.folder, packs.getChildFile ("Blank"));

    const auto keys = pack ("Keys"); // the factory pack hides the packs folder's "keys"
    EXPECT_EQ (keys.folder, factory.getChildFile ("Keys"));
    EXPECT_EQ (keys.presetCount, 1);
    // Keys has no pack.json and takes order 0, ahead of OnlyJson with 5 and Blank with 7.
    EXPECT_EQ (idsOf (listed), juce::StringArray ({ "Keys", "OnlyJson", "Blank" }));
}

TEST_F (PresetPacks, EqualOrdersSortByNameNaturallyAndCaseSensitively)
{
    // Order decides first, so Neg with -3 leads and Two with 2 ends the list. Among the five with
    // order 1, "Pack 9" comes before "Pack 10" because digits compare as numbers, and "alpha"
    // follows them because lower case sorts after upper case.
    const struct { const char* folder; const char* json; } cases[] {
        { "Two", R"({ "order": 2, "name": "Order Two" })" },
        { "B", R"({ "order": 1, "name": "Beta" })" },
        { "A", R"({ "order": 1, "name": "Alpha" })" },
        { "Low", R"({ "order": 1, "name": "alpha" })" },
        { "P10", R"({ "order": 1, "name": "Pack 10" })" },
        { "P9", R"({ "order": 1, "name": "Pack 9" })" },
        { "Neg", R"({ "order": -3 })" },
    };

    for (const auto& c : cases)
        writeText (packs.getChildFile (c.folder).getChildFile ("pack.json"), c.json);

    EXPECT_EQ (idsOf (manager.getPresetPacks()), juce::StringArray ({ "Neg", "A", "B", "P9", "P10", "Low", "Two" }));
}

TEST_F (PresetPacks, HostilePackJsonLeavesTheDefaults)
{
    // The deep and large texts are well-formed JSON, so it takes a limit on nesting or size to
    // reject them. Neither their names nor any part of the damaged text may be used.
    const struct { const char* what; juce::String text; } cases[] {
        { "not an object", "[1, 2]" },
        { "damaged", R"({ "name": "Half)" },
        { "too deep", R"({ "name": "Deep", "x": )" + juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40) + "}" },
        { "too large", R"({ "name": "Large", "pad": ")" + juce::String::repeatedString ("x", 70000) + "\" }" },
    };

    for (const auto& c : cases)
    {
        const auto folder = packs.getChildFile ("Pack");
        writeText (folder.getChildFile ("pack.json"), c.text);
        // The pack must still be listed: an unusable pack.json costs its description, not the
        // pack.
        const auto described = pack ("Pack");
        EXPECT_EQ (described.name, "Pack") << c.what;
        EXPECT_EQ (described.order, 0) << c.what;
    }
}

TEST_F (PresetPacks, FavouritesListReadsCleanAndWritesSortedAndVerified)
{
    // Ids are trimmed and compared without case, so " A " and "a" count once. The blank id and the
    // foreign element are skipped, leaving "A" and "b".
    writeText (user.getChildFile ("Favorites.xml"),
               R"(<MARLUME_PACK_PRESET_FAVORITES format="1"><PRESET id=" A "/><PRESET id="a"/><PRESET id="  "/><OTHER id="x"/><PRESET id="b"/></MARLUME_PACK_PRESET_FAVORITES>)");

    // The old entry shows that reading replaces the array's content and does not append to it.
    juce::StringArray ids { "stale" };
    ASSERT_TRUE (manager.readPackFavoriteIds (ids).wasOk());
    EXPECT_EQ (ids, juce::StringArray ({ "A", "b" }));

    // Writing drops blanks and repeats too, keeps the first spelling "Alpha", and sorts without
    // regard to case.
    ASSERT_TRUE (manager.writePackFavoriteIds ({ "zeta", "", " ", "Alpha", "alpha", "beta" }).wasOk());
    ASSERT_TRUE (manager.readPackFavoriteIds (ids).wasOk());
    EXPECT_EQ (ids, juce::StringArray ({ "Alpha", "beta", "zeta" }));
    EXPECT_TRUE (user.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
}

TEST_F (PresetPacks, DamagedFavouritesFailToReadAndNoPackPresetIsAFavourite)
{
    // The file marks itself as a favourite, which must have no effect once the list cannot be
    // read.
    writePreset (factory.getChildFile ("Keys/Piano.marlumepreset"), { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_favorite", "1" } });
    writePreset (packs.getChildFile ("Mine/Lead.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });

    writeText (user.getChildFile ("Favorites.xml"), R"(<MARLUME_PACK_PRESET_FAVORITES><PRESET id="BUNDLED:keys:)" + uuid (1) + R"("/><PRESET id=")" + uuid (2) + R"("/></MARLUME_PACK_PRESET_FAVORITES>)");
    auto library = manager.getLibraryPresets();
    ASSERT_EQ (library.size(), 2u);
    EXPECT_TRUE (library[0].favorite && library[1].favorite); // the list ignores case; the file's own flag does not count

    // One text is well-formed but has the wrong root element, the other breaks off in the middle.
    // Both count as damaged.
    for (const auto* damaged : { "<OTHER_ROOT><PRESET id=\"x\"/></OTHER_ROOT>", "<MARLUME_PACK_PRESET_FAVORITES><PRESET" })
    {
        writeText (user.getChildFile ("Favorites.xml"), damaged);
        juce::StringArray ids;
        EXPECT_EQ (manager.readPackFavoriteIds (ids).getErrorMessage(), "The preset favorites file is damaged.") << damaged;
        EXPECT_TRUE (ids.isEmpty());

        // Forces a fresh listing, so the result reflects the damaged file and not the favourites
        // cached before.
        manager.invalidateLibraryCache();
        library = manager.getLibraryPresets();
        ASSERT_EQ (library.size(), 2u);
        EXPECT_FALSE (library[0].favorite || library[1].favorite) << damaged;
    }
}

//==============================================================================
class PresetCategories : public PresetPacks
{
protected:
    // The entries go in as raw XML without escaping, so the caller must pass well-formed elements.
    void writeRegistry (const juce::String& entries)
    {
        writeText (user.getChildFile ("Categories.xml"), "<MARLUME_PRESET_CATEGORIES format=\"2\">" + entries + "</MARLUME_PRESET_CATEGORIES>");
    }
};

TEST_F (PresetCategories, RegistryAndPresetFoldersMakeTheList)
{
    // The empty name normalises to "Uncategorized", "only listed" repeats an entry in another
    // case, and "Dr/ums" becomes "Drums". Four entries thus give three categories, and "Bass"
    // joins them through its preset.
    writeRegistry (R"(<CATEGORY name=""/><CATEGORY name="Only Listed"/><CATEGORY name="only listed"/><CATEGORY name=" Dr/ums "/>)");
    writePreset (user.getChildFile ("Bass/Sub.marlumepreset"), {});
    // A folder without presets that is not in the registry does not become a category.
    ASSERT_TRUE (user.getChildFile ("Empty Folder").createDirectory());

    EXPECT_EQ (manager.getUserPresetCategories(), juce::StringArray ({ "Bass", "Drums", "Only Listed", "Uncategorized" }));

    writeText (user.getChildFile ("Categories.xml"), "<FOREIGN><CATEGORY name=\"Nope\"/></FOREIGN>");
    // A registry with a foreign root is ignored as a whole. "Uncategorized" goes as well, since
    // nothing is filed there.
    EXPECT_EQ (manager.getUserPresetCategories(), juce::StringArray ("Bass"));
}

TEST_F (PresetCategories, RegisteringWritesTheFolderAndASortedRegistry)
{
    // Registered before "Alpha One" but expected after it, which shows that the registry is sorted
    // when written.
    ASSERT_TRUE (manager.registerUserCategory ("zeta").wasOk());
    ASSERT_TRUE (manager.registerUserCategory (" Alpha\nOne ").wasOk());
    EXPECT_TRUE (user.getChildFile ("Alpha One").isDirectory());

    const auto registry = juce::XmlDocument::parse (user.getChildFile ("Categories.xml"));
    ASSERT_NE (registry, nullptr);
    EXPECT_EQ (registry->getIntAttribute ("format"), 2);
    EXPECT_EQ (registry->getChildElement (0)->getStringAttribute ("name"), "Alpha One");
    EXPECT_EQ (registry->getChildElement (1)->getStringAttribute ("name"), "zeta");

    // A category that would name the home folder is refused, and nothing is written there.
    EXPECT_TRUE (manager.registerUserCategory (".~x").failed());
    // Stripping the leading dot leaves "~x", and on POSIX systems JUCE treats a path that starts
    // with a tilde as absolute. The empty File signals the refusal.
    EXPECT_EQ (manager.getUserPresetFile ("Lead", ".~x"), juce::File());
    EXPECT_EQ (manager.getUserPresetFile ("Lead", ""), user.getChildFile ("Uncategorized/Lead.marlumepreset"));
}

TEST_F (PresetCategories, DeletingACategory)
{
    writeRegistry (R"(<CATEGORY name="Uncategorized"/><CATEGORY name="Ghost"/><CATEGORY name="Keys"/>)");
    // A preset directly in the user folder counts as "Uncategorized", although it is not in the
    // folder of that name.
    writePreset (user.getChildFile ("Root.marlumepreset"), {});
    writePreset (user.getChildFile ("Uncategorized/Inner.marlumepreset"), {});
    writePreset (user.getChildFile ("Keys/Piano.marlumepreset"), {});

    // Deleting "Uncategorized" removes its folder; presets in the root keep it listed.
    ASSERT_TRUE (manager.deleteUserCategory ("Uncategorized").wasOk());
    EXPECT_FALSE (user.getChildFile ("Uncategorized").exists());
    EXPECT_TRUE (user.getChildFile ("Root.marlumepreset").existsAsFile());
    EXPECT_TRUE (manager.getUserPresetCategories().contains ("Uncategorized"));

    // A category without a folder only leaves the registry.
    ASSERT_TRUE (manager.deleteUserCategory ("ghost").wasOk());
    // "ghost" removed the entry "Ghost", so case is ignored here as well.
    EXPECT_EQ (manager.getUserPresetCategories(), juce::StringArray ({ "Keys", "Uncategorized" }));

    // A linked category folder goes as a link; what it points at stays.
    const auto elsewhere = root.getChildFile ("Elsewhere");
    writePreset (elsewhere.getChildFile ("Kept.marlumepreset"), {});
    // The object is the link's target and the argument is the link to create, so "Linked" in the
    // user folder points to Elsewhere.
    ASSERT_TRUE (elsewhere.createSymbolicLink (user.getChildFile ("Linked"), true));
    ASSERT_TRUE (manager.deleteUserCategory ("Linked").wasOk());
    EXPECT_FALSE (user.getChildFile ("Linked").exists());
    EXPECT_TRUE (elsewhere.getChildFile ("Kept.marlumepreset").existsAsFile());
}

TEST_F (PresetCategories, CountingIgnoresSpacesAndCase)
{
    writePreset (user.getChildFile ("Keys/A.marlumepreset"), {});
    writePreset (user.getChildFile ("keys/B.marlumepreset"), {});
    // The category stored in the file outranks its folder, so this preset counts for Keys and
    // leaves Other with none.
    writePreset (user.getChildFile ("Other/C.marlumepreset"), { { "marlume_preset_category", "KEYS" } });
    // Nothing can be read from this file, so it is counted by the folder it lies in.
    writeText (user.getChildFile ("Keys/Broken.marlumepreset"), "<TEST><PARAM");
    writePreset (user.getChildFile ("Pads/D.marlumepreset"), {});

    // A, B, C and Broken make four.
    EXPECT_EQ (manager.countUserPresetsInCategory ("  Keys "), 4);
    EXPECT_EQ (manager.countUserPresetsInCategory ("Pads"), 1);
    EXPECT_EQ (manager.countUserPresetsInCategory ("Other"), 0);
}
} // namespace

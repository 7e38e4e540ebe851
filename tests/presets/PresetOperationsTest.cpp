/*
 * Runs saves, renames, favourites and deletions against a temporary folder tree and checks which
 * files change and which must not. Presets are addressed in three ways: by plain uuid, by
 * "bundled:" plus pack and uuid for factory presets, and by "path:" plus a file path. Several
 * tests call getLibraryPresets first, because the listing fills a cache through which ids are
 * resolved. Refusals are checked by comparing file bytes from before and after. The final test
 * needs a folder its user cannot write to, so it runs the save through a helper for unprivileged
 * work.
 */
#include "presets/PresetTestKit.h"
#include "presets/UnprivilegedRun.h"

#include <sys/stat.h>

#include <map>

using marlume::presets::PresetManager;
using namespace marlume::test;

namespace
{
// Saving, deleting and marking a favourite must all answer an ambiguous id with this same text.
const juce::String duplicateText = "Duplicate preset identity detected. No file was changed.";

/** A user folder, a packs folder and an on-disk factory packs folder given to
    the manager as arguments, and one more folder beside them that no
    operation may touch. */
class PresetOperations : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The order of these members matters: the root is built from this path, the folders from the
    // root, and the manager from the folders and the host.
    const std::string rootPath = scratch::makeFolder ("marlume-operations");
    const juce::File root { rootPath };
    // getChildFile only forms a path, so a test has to write into the packs or factory folder to
    // give it content.
    const juce::File user = root.getChildFile ("User"), packs = root.getChildFile ("Packs"), factory = root.getChildFile ("Factory");
    const juce::File outside = root.getChildFile ("Outside");
    ParameterHost host { makePresetTestLayout() };
    PresetManager manager { host.state, user, packs, factory };

    // GoogleTest calls this before the fixture's members are destroyed, and also after a failed
    // assertion, so the manager still exists while its folders are removed.
    void TearDown() override { scratch::removeFolder (rootPath); }

    void setVolume (float value) { host.state.getParameter ("master_volume")->setValueNotifyingHost (value); }

    // Saves without a replacement id and returns the id the manager then reports as current.
    // EXPECT is used because ASSERT cannot return from a function that has a result; after a
    // failed save the returned id is therefore not that of a new preset.
    juce::String saveNew (const juce::String& name, const juce::String& category = {})
    {
        const auto saved = manager.saveUserPreset (name, category, {});
        EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        return manager.getCurrentPresetInfo().id;
    }

    // Takes the id from the given file, not from the manager's current preset, so a test can
    // compare the two.
    juce::String idIn (const juce::File& file) const { return manager.readPresetInfo (file).id; }

    /** Every file below the root with its bytes. */
    std::map<juce::String, juce::MemoryBlock> snapshot() const
    {
        // Keyed by path, so two snapshots are equal only when the same files hold the same bytes.
        // Folders are not recorded, which is why a test that cares about them checks them
        // separately.
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            files[file.getFullPathName()] = bytesOf (file);

        return files;
    }
};

TEST_F (PresetOperations, SavingNewOverwritingRenamingAndRefusing)
{
    // A name that sanitises to nothing touches no folder.
    EXPECT_EQ (manager.saveUserPreset ("::", "Bass", {}).getErrorMessage(), "Enter a preset name.");
    // The name is refused before the category is prepared, so neither its folder nor the registry
    // appears.
    EXPECT_FALSE (user.getChildFile ("Bass").exists());
    EXPECT_FALSE (manager.getCategoryRegistryFile().exists());

    // Saved at 0.25 here and overwritten at 0.75 later, so the file's text shows which state it
    // holds.
    setVolume (0.25f);
    const auto id = saveNew ("Pad");
    const auto pad = user.getChildFile ("Uncategorized/Pad.marlumepreset");
    ASSERT_TRUE (pad.existsAsFile());

    // Taken places: nothing is written over them.
    writeText (user.getChildFile ("Uncategorized/Broken.marlumepreset"), "<TEST><PARAM");
    // Taken after the broken file is planted, so the comparison also proves that the damaged file
    // was left alone.
    const auto before = snapshot();
    EXPECT_EQ (manager.saveUserPreset ("Pad").getErrorMessage(), "A preset named Pad already exists in Uncategorized.");
    EXPECT_EQ (manager.saveUserPreset ("Broken").getErrorMessage(),
               "A damaged preset file already uses this category and name. It was not overwritten.");
    EXPECT_EQ (snapshot(), before);

    // Overwrite: same UUID, same file, new content.
    setVolume (0.75f);
    ASSERT_TRUE (manager.saveUserPreset ("Pad", "", {}, false, id).wasOk());
    EXPECT_EQ (idIn (pad), id);
    EXPECT_TRUE (pad.loadFileAsString().contains ("0.75"));

    // Rename: same UUID, new place, old file gone.
    ASSERT_TRUE (manager.saveUserPreset ("Wide Pad", "Keys", { "Warm" }, true, id).wasOk());
    // The rename changes name and category at once, so the file must turn up in another folder
    // while keeping its id.
    const auto wide = user.getChildFile ("Keys/Wide Pad.marlumepreset");
    EXPECT_EQ (idIn (wide), id);
    EXPECT_FALSE (pad.exists());
    EXPECT_EQ (manager.getCurrentPresetInfo().category, "Keys");

    // A preset known only by its path gets a UUID of its own.
    const auto old = user.getChildFile ("Uncategorized/Old.marlumepreset");
    // Written without a uuid, which leaves the path as the means of addressing it.
    writePreset (old, { { "marlume_preset_name", "Old" } });
    ASSERT_TRUE (manager.saveUserPreset ("Old", "", {}, false, "path:" + old.getFullPathName()).wasOk());
    const auto fresh = idIn (old);
    EXPECT_EQ (fresh.length(), 32);
    EXPECT_TRUE (fresh.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (manager.getCurrentPresetInfo().id, fresh);
}

TEST_F (PresetOperations, OnlyUserPresetsCanBeReplaced)
{
    writePreset (packs.getChildFile ("Strings/Violin.marlumepreset"), { { "marlume_preset_uuid", uuid (7) } });
    writePreset (factory.getChildFile ("Keys/Piano.marlumepreset"), { { "marlume_preset_uuid", uuid (9) } });
    // Lies outside the three folders given to the manager, so it must not be reachable by its uuid
    // or by its path.
    writePreset (outside.getChildFile ("Stray.marlumepreset"), { { "marlume_preset_uuid", uuid (8) } });
    // With the pack ids cached, the refusals below cannot come from the ids merely being unknown.
    // The stray preset is not counted.
    ASSERT_EQ (manager.getLibraryPresets().size(), 2u); // both pack ids now in the cache

    // Covers a packs folder id, a factory id, and the stray file by uuid and by path. All four get
    // the same message, and no new file may be left behind.
    for (const auto& replaced : { uuid (7), "bundled:Keys:" + uuid (9), uuid (8),
                                 "path:" + outside.getChildFile ("Stray.marlumepreset").getFullPathName() })
    {
        EXPECT_EQ (manager.saveUserPreset ("Taken Over", "", {}, false, replaced).getErrorMessage(), "Preset not found.") << replaced;
        EXPECT_FALSE (user.getChildFile ("Uncategorized/Taken Over.marlumepreset").exists());
    }
}

TEST_F (PresetOperations, EveryWriteDeleteAndFavouriteRebuildsTheNextListingEvenWhenItFails)
{
    // A rewrite that keeps path, size and time is invisible to the library
    // signature: only an invalidated cache shows it.
    const auto file = user.getChildFile ("Uncategorized/Lead.marlumepreset");
    writePreset (file, { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_name", "Name0" } });

    // These calls fail for different reasons: an empty name, an unknown id to replace, a missing
    // name, and unknown ids to delete or to mark. Each must still drop the cached listing.
    const std::vector<std::function<juce::Result()>> failing{
        [&]
        { return manager.saveUserPreset ("::"); },
        [&]
        { return manager.saveUserPreset ("Name9", "", {}, false, uuid (77)); },
        [&]
        { return manager.deleteUserPreset ("Missing"); },
        [&]
        { return manager.deleteUserPresetById (uuid (77)); },
        [&]
        { return manager.setUserPresetFavorite (uuid (77), true); },
    };

    // In round 0 the listing shows Name0, the file is rewritten as Name1, and the cache still
    // answers Name0 until the failing call makes Name1 appear. Round 1 starts from there. The
    // names keep one digit, so the file size stays equal; a tenth operation would write Name10 and
    // break that.
    for (size_t i = 0; i < failing.size(); ++i)
    {
        const auto listedName = "Name" + juce::String ((int) i);
        ASSERT_EQ (manager.getLibraryPresets()[0].name, listedName);

        const auto nextName = "Name" + juce::String ((int) i + 1);
        rewriteKeepingTime (file, { { "marlume_preset_uuid", uuid (1) }, { "marlume_preset_name", nextName } });
        // Without this check the test could pass for the wrong reason, by the cache having noticed
        // the rewrite on its own.
        ASSERT_EQ (manager.getLibraryPresets()[0].name, listedName) << "the cache must still hold the old listing";

        EXPECT_TRUE (failing[i]().failed()) << i;
        EXPECT_EQ (manager.getLibraryPresets()[0].name, nextName) << i;
    }
}

TEST_F (PresetOperations, IdsFoundThroughTheCacheNeedNoScan)
{
    const auto id = saveNew ("Lead");
    const auto file = user.getChildFile ("Uncategorized/Lead.marlumepreset");
    // Fills the cache with the saved id before the file is changed behind the manager's back.
    manager.getLibraryPresets();

    // The file no longer claims the id on disk, so only the map still knows it.
    writePreset (file, { { "marlume_preset_uuid", uuid (3) } });
    juce::File found;
    ASSERT_TRUE (manager.resolvePresetFileById (id, found).wasOk());
    EXPECT_EQ (found, file);
    juce::ValueTree tree;
    // The read succeeds although the file now carries another uuid, because the id leads to the
    // file through the cached map.
    EXPECT_TRUE (manager.readUserPresetById (id, tree).wasOk());

    // Once the map is dropped the id has to be looked for on disk, where the file now claims uuid
    // (3), so the old id is unknown.
    manager.invalidateLibraryCache();
    EXPECT_EQ (manager.resolvePresetFileById (id, found).getErrorMessage(), "Preset not found.");
}

TEST_F (PresetOperations, AmbiguousIdsChangeNoFile)
{
    // Two user files with one id, and a user preset copied into a pack of the
    // packs folder.
    writePreset (user.getChildFile ("A/Twin.marlumepreset"), { { "marlume_preset_uuid", uuid (1) } });
    writePreset (user.getChildFile ("B/Twin.marlumepreset"), { { "marlume_preset_uuid", uuid (1) } });
    writePreset (user.getChildFile ("Keys/Copied.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });
    writePreset (packs.getChildFile ("Mine/Copied.marlumepreset"), { { "marlume_preset_uuid", uuid (2) } });
    manager.getLibraryPresets();
    ASSERT_TRUE (manager.registerUserCategory ("A").wasOk()); // saves rewrite the registry before they resolve
    const auto before = snapshot();

    // The first id is shared by two user files, the second by a user file and a pack file. Both
    // count as ambiguous, even though just one match of the second could be edited.
    for (const auto& id : { uuid (1), uuid (2) })
    {
        // The whole list is evaluated before the first comparison, so all three operations have
        // run by the time any result is checked.
        for (const auto& result : { manager.saveUserPreset ("Twin", "A", {}, false, id), manager.deleteUserPresetById (id),
                                   manager.setUserPresetFavorite (id, true) })
            EXPECT_EQ (result.getErrorMessage(), duplicateText) << id;
    }

    EXPECT_EQ (snapshot(), before);
    EXPECT_FALSE (manager.getPackFavoritesRegistryFile().exists());
}

TEST_F (PresetOperations, PackPresetsAreFavouredInTheListAndNeverDeleted)
{
    const auto piano = factory.getChildFile ("Keys/Piano.marlumepreset");
    const auto violin = packs.getChildFile ("Strings/Violin.marlumepreset");
    // The file says it is not a favourite, so the later listing shows that pack favourites come
    // from the separate list.
    writePreset (piano, { { "marlume_preset_uuid", uuid (9) }, { "marlume_preset_favorite", "0" } });
    writePreset (violin, { { "marlume_preset_uuid", uuid (7) } });
    const auto pianoBytes = bytesOf (piano), violinBytes = bytesOf (violin);
    // A factory preset's id joins the pack's folder name and the uuid, while a preset from the
    // packs folder goes by its bare uuid.
    const auto pianoId = "bundled:Keys:" + uuid (9);

    EXPECT_EQ (manager.deleteUserPresetById (pianoId).getErrorMessage(), "Factory pack presets cannot be deleted.");
    EXPECT_EQ (manager.deleteUserPresetById (uuid (7)).getErrorMessage(), "Factory pack presets cannot be deleted.");

    ASSERT_TRUE (manager.setUserPresetFavorite (pianoId, true).wasOk());
    ASSERT_TRUE (manager.setUserPresetFavorite (uuid (7), true).wasOk());
    ASSERT_TRUE (manager.setUserPresetFavorite (pianoId, true).wasOk()); // listed once
    juce::StringArray favourites;
    ASSERT_TRUE (manager.readPackFavoriteIds (favourites).wasOk());
    // The piano was marked first but comes second, since the list is stored in sorted order and
    // not in the order of marking.
    EXPECT_EQ (favourites, juce::StringArray (uuid (7), pianoId));

    for (const auto& preset : manager.getLibraryPresets())
        EXPECT_TRUE (preset.favorite) << preset.id;

    ASSERT_TRUE (manager.setUserPresetFavorite (pianoId, false).wasOk());
    ASSERT_TRUE (manager.readPackFavoriteIds (favourites).wasOk());
    EXPECT_EQ (favourites, juce::StringArray (uuid (7)));
    // Marking and unmarking must leave the pack files untouched, byte for byte.
    EXPECT_EQ (bytesOf (piano), pianoBytes);
    EXPECT_EQ (bytesOf (violin), violinBytes);

    // A damaged list is reported and left as it is.
    writeText (manager.getPackFavoritesRegistryFile(), "<MARLUME_PACK_PRESET_FAVORITES><PRESET");
    const auto damaged = bytesOf (manager.getPackFavoritesRegistryFile());
    EXPECT_EQ (manager.setUserPresetFavorite (pianoId, true).getErrorMessage(), "The preset favorites file is damaged.");
    EXPECT_EQ (bytesOf (manager.getPackFavoritesRegistryFile()), damaged);

    // A factory preset loaded by its library id carries that id.
    juce::ValueTree tree;
    ASSERT_TRUE (manager.readUserPresetById (pianoId, tree).wasOk());
    EXPECT_EQ (tree.getProperty ("marlume_preset_uuid").toString(), pianoId);
    ASSERT_TRUE (manager.readUserPresetById (uuid (7), tree).wasOk());
    EXPECT_EQ (tree.getProperty ("marlume_preset_uuid").toString(), uuid (7));
}

TEST_F (PresetOperations, UserFavouriteRewritesOnlyTheFlag)
{
    const auto file = user.getChildFile ("Bass/Deep.marlumepreset");
    // An old format number and no storage format attribute make a full save visible, because it
    // would change them. Setting the flag has to leave both as they are.
    writePreset (file, { { "marlume_preset_uuid", uuid (4) }, { "marlume_preset_format", "3" }, { "marlume_preset_tags", "Dark" } });

    ASSERT_TRUE (manager.setUserPresetFavorite (uuid (4), true).wasOk());
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("marlume_preset_favorite"), "1");
    EXPECT_EQ (xml->getStringAttribute ("marlume_preset_format"), "3");
    EXPECT_FALSE (xml->hasAttribute ("marlume_preset_storage_format"));
    // A user preset keeps its flag in its own file, so the pack favourites list must not even be
    // created.
    EXPECT_FALSE (manager.getPackFavoritesRegistryFile().exists());

    writeText (user.getChildFile ("Bass/Foreign.marlumepreset"), "<OTHER/>");
    EXPECT_EQ (manager.setUserPresetFavorite ("path:" + user.getChildFile ("Bass/Foreign.marlumepreset").getFullPathName(), true)
                   .getErrorMessage(),
               "The file is not a MARLUME preset.");
}

TEST_F (PresetOperations, DeletingByNameAndById)
{
    // Two presets share a name in different categories. Deleting by name is refused while both
    // exist, but an id still picks out one of them.
    const auto id = saveNew ("Pluck", "Keys");
    saveNew ("Pluck", "Bass");
    EXPECT_EQ (manager.deleteUserPreset ("pluck").getErrorMessage(),
               "More than one category contains this preset name. Select the exact preset in the browser.");
    EXPECT_EQ (manager.deleteUserPresetById ("").getErrorMessage(), "Preset identity is missing.");

    ASSERT_TRUE (manager.deleteUserPresetById (id).wasOk());
    EXPECT_FALSE (user.getChildFile ("Keys/Pluck.marlumepreset").exists());
    // With the Keys copy gone the name has one match left, so the same call that failed above now
    // succeeds.
    ASSERT_TRUE (manager.deleteUserPreset ("pluck").wasOk());
    EXPECT_TRUE (manager.getUserPresets().empty());
    EXPECT_EQ (manager.deleteUserPresetById (id).getErrorMessage(), "Preset not found.");
}

TEST_F (PresetOperations, ARenameWhoseOldFileCannotGoIsRolledBack)
{
    // The old preset lies in a folder the saving user may not write.
    ASSERT_EQ (::chmod (rootPath.c_str(), 0755), 0);
    const auto locked = user.getChildFile ("Locked");
    const auto old = locked.getChildFile ("Old.marlumepreset");
    writePreset (old, { { "marlume_preset_uuid", uuid (5) }, { "marlume_preset_name", "Old" },
                        { "marlume_preset_category", "Locked" }, { "marlume_preset_storage_format", "2" } });
    const auto oldBytes = bytesOf (old);

    // Permission bits do not stop root, so under root the user folder is handed to the
    // unprivileged user while Locked stays root's. That user can then create Keys but cannot
    // remove anything from Locked.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (user.getFullPathName().toRawUTF8(), unprivilegedUser, unprivilegedGroup), 0);
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0755), 0); // root's
    }
    else
    {
        // Without root the test owns the folder and takes away its own write permission. Removing
        // a file needs write access to its folder, not to the file itself.
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);
    }

    const auto report = runUnprivileged ([&]
                                         {
        // The new file can be written, but removing the old one fails, which forces the rollback.
        const auto saved = manager.saveUserPreset ("New", "Keys", {}, false, uuid (5));
        // Packs the error message and the state of the new file into one string, so a single
        // comparison covers both.
        return saved.getErrorMessage().toStdString() + "|"
               + (user.getChildFile ("Keys/New.marlumepreset").exists() ? "new kept" : "new gone"); });
    ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
    // The folder was made writable again just before this early exit, so TearDown can remove the
    // tree whether or not the test is skipped.
    if (isSkipReport (report))
        GTEST_SKIP() << report;

    EXPECT_EQ (report, "The renamed preset was written, but the old file could not be removed. The change was rolled back.|new gone");
    // After the rollback the old preset must still be there with the same bytes.
    EXPECT_EQ (bytesOf (old), oldBytes);
}
} // namespace

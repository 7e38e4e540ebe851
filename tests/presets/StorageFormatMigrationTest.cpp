/*
 * Runs the preset migration on a scratch user folder and checks where the presets end up and what
 * was written into them. A migration case lays out its files, builds a manager and then compares
 * the disk, using path lists, stored attributes or snapshots taken before and after. Two cases
 * deal with competition for a folder: two managers starting on it at once, and a second lock
 * requested while the first is held.
 */
#include "presets/PresetFolderLock.h"
#include "presets/PresetTestKit.h"

#include <sys/stat.h>

#include <map>
#include <thread>

using marlume::presets::PresetFolderLock;
using marlume::presets::PresetManager;
using namespace marlume::test;

namespace
{
constexpr const char* idKey = "marlume_preset_uuid";
constexpr const char* nameKey = "marlume_preset_name";
constexpr const char* categoryKey = "marlume_preset_category";
constexpr const char* storageKey = "marlume_preset_storage_format";

/** A user folder to migrate; every test writes its files first and then
    builds a manager, whose construction runs the migration. */
class StorageFormatMigration : public ::testing::Test
{
protected:
    // Declared before the host because members are built in order and destroyed in reverse, so
    // JUCE is up for as long as the host exists.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScopedHome home; // "~" must never reach the real home folder
    const std::string rootPath = scratch::makeFolder ("marlume-migration");
    const juce::File root { rootPath };
    const juce::File user = root.getChildFile ("User");
    ParameterHost host { makePresetTestLayout() };

    void TearDown() override { scratch::removeFolder (rootPath); }

    // The manager is gone when this returns, so the result is judged by what is on disk. The
    // folders are the same on each call, which makes a second call act as a second start.
    void migrate() { PresetManager manager (host.state, user, root.getChildFile ("Packs")); }

    // The volume gives two files with the same id different contents, so a test can tell which of
    // them survived.
    void place (const juce::String& path, Attributes attributes, double volume = 0.5)
    {
        writePreset (user.getChildFile (path), attributes, volume);
    }

    /** A preset already in storage format 2. */
    void placeCurrent (const juce::String& path, const juce::String& id, const juce::String& category)
    {
        place (path, { { idKey, id }, { categoryKey, category }, { storageKey, "2" } });
    }

    // What has to stay equal for a file to count as untouched. Bytes alone would miss a rewrite
    // with identical content, so the modification time is compared too.
    struct Stored
    {
        juce::MemoryBlock bytes;
        juce::int64 modified = 0; // nanoseconds

        bool operator== (const Stored& other) const { return bytes == other.bytes && modified == other.modified; }
    };

    /** Every file below `folder` (links not followed), by relative path. */
    static std::map<juce::String, Stored> snapshot (const juce::File& folder)
    {
        std::map<juce::String, Stored> files;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            // Zeroed first, so a failed lstat gives time 0 and not a random value. lstat describes
            // a link itself, not its target.
            struct stat status {};
            ::lstat (file.getFullPathName().toRawUTF8(), &status);
            // The seconds are widened before the multiplication so that it runs in 64 bits: 2 s
            // and 5 ns become 2000000005.
            files[file.getRelativePathFrom (folder)] = { bytesOf (file),
                                                        (juce::int64) status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec };
        }

        return files;
    }

    juce::StringArray presetPaths() const
    {
        juce::StringArray paths;
        for (const auto& file : user.findChildFiles (juce::File::findFiles, true, "*.marlumepreset", juce::File::FollowSymlinks::no))
            paths.add (file.getRelativePathFrom (user));

        // The search order is not fixed, so the paths are sorted by character code, upper and
        // lower case apart. The expected lists rely on it: '-' comes before '.', so Low--abcdef01
        // precedes Low.
        paths.sort (false);
        return paths;
    }

    static std::unique_ptr<juce::XmlElement> xmlOf (const juce::File& file) { return juce::parseXML (file); }
};

// Each preset stands for one case: complete, without an id, in the wrong folder, without a
// category, at the top level, and with a name made only of punctuation, which stays where it is,
// byte for byte.
TEST_F (StorageFormatMigration, TheCasesOfThePlaceAndTheIdentity)
{
    const Attributes current { { idKey, uuid (1) }, { nameKey, "Keep" }, { categoryKey, "Pads" }, { storageKey, "2" } };
    place ("Pads/Keep.marlumepreset", current);
    place ("Pads/NoId.marlumepreset", { { nameKey, "NoId" }, { categoryKey, "Pads" }, { storageKey, "2" } });
    placeCurrent ("Keys/Moved.marlumepreset", uuid (3), "Bass");
    // The folder does not stand in for a missing category: this preset ends up in Uncategorized,
    // not in Keys.
    place ("Keys/Loose.marlumepreset", { { idKey, uuid (4) } });
    // The tags seq and SEQ become one and riser turns into FX, so three entries end as SEQ|FX. The
    // missing name is filled in from the file name.
    place ("Flat.marlumepreset",
           { { idKey, uuid (5) }, { categoryKey, "Leads" }, { "marlume_preset_tags", "seq|riser|SEQ" }, { "marlume_preset_favorite", "1" } });
    place ("::.marlumepreset", { { nameKey, "?|*" } });
    // Keep already has an id, a name, format 2 and the folder of its category, so neither its
    // bytes nor its time may change.
    const auto keepBefore = snapshot (user.getChildFile ("Pads"))["Keep.marlumepreset"];
    const auto unnamed = bytesOf (user.getChildFile ("::.marlumepreset"));

    migrate();

    EXPECT_EQ (presetPaths(), juce::StringArray ({ "::.marlumepreset", "Bass/Moved.marlumepreset", "Leads/Flat.marlumepreset",
                                                  "Pads/Keep.marlumepreset", "Pads/NoId.marlumepreset",
                                                  "Uncategorized/Loose.marlumepreset" }));

    EXPECT_TRUE (snapshot (user.getChildFile ("Pads"))["Keep.marlumepreset"] == keepBefore);
    EXPECT_EQ (bytesOf (user.getChildFile ("::.marlumepreset")), unnamed);

    const auto noId = xmlOf (user.getChildFile ("Pads/NoId.marlumepreset"));
    const auto newId = noId->getStringAttribute (idKey);
    EXPECT_EQ (newId.length(), 32);
    EXPECT_TRUE (newId.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (noId->getStringAttribute (storageKey), "2");
    EXPECT_FALSE (noId->hasAttribute ("marlume_preset_format")); // a missing format number stays missing

    const auto flat = xmlOf (user.getChildFile ("Leads/Flat.marlumepreset"));
    EXPECT_EQ (flat->getStringAttribute (idKey), uuid (5));
    EXPECT_EQ (flat->getStringAttribute (nameKey), "Flat");
    EXPECT_EQ (flat->getStringAttribute ("marlume_preset_tags"), "SEQ|FX");
    EXPECT_EQ (flat->getStringAttribute ("marlume_preset_favorite"), "1");
    EXPECT_EQ (xmlOf (user.getChildFile ("Uncategorized/Loose.marlumepreset"))->getStringAttribute (categoryKey),
               "Uncategorized");
    // The sound has to survive the move; the tolerance allows for the value's trip through text.
    EXPECT_NEAR (xmlOf (user.getChildFile ("Bass/Moved.marlumepreset"))->getChildByName ("PARAM")->getDoubleAttribute ("value"), 0.5, 1e-9);

    // Everything is in its final form now: a second start changes no byte and no time.
    const auto migrated = snapshot (root);
    migrate();
    EXPECT_TRUE (snapshot (root) == migrated);
}

TEST_F (StorageFormatMigration, TakenPlaces)
{
    // Another preset at the place: beside it under the first id characters;
    // when that is taken as well, the file stays.
    placeCurrent ("Bass/Sub.marlumepreset", uuid (1), "Bass");
    // Bass/Sub belongs to another id, so this one lands at Bass/Sub--abcdef01, using the first
    // eight of its sixteen id characters.
    place ("Keys/Sub.marlumepreset", { { idKey, "abcdef0123456789" }, { categoryKey, "Bass" } });
    placeCurrent ("Bass/Low.marlumepreset", uuid (2), "Bass");
    // Broken XML has no id to compare, yet the file still occupies the fallback name, so Keys/Low
    // has nowhere to go and must stay as it is.
    writeText (user.getChildFile ("Bass/Low--abcdef01.marlumepreset"), "<TEST><PARAM");
    place ("Keys/Low.marlumepreset", { { idKey, "abcdef0123456789" }, { categoryKey, "Bass" } }, 0.9);

    // The same preset already at its place: the misplaced copy goes, nothing is written.
    placeCurrent ("Pads/Air.marlumepreset", uuid (3), "Pads");
    // The id decides what counts as the same preset, not the content: this copy has volume 0.1
    // against 0.5 in Pads and is removed all the same.
    place ("Air.marlumepreset", { { idKey, uuid (3) }, { categoryKey, "Pads" } }, 0.1);
    const auto air = snapshot (user.getChildFile ("Pads"));
    const auto lowInKeys = bytesOf (user.getChildFile ("Keys/Low.marlumepreset"));

    migrate();

    EXPECT_EQ (presetPaths(), juce::StringArray ({ "Bass/Low--abcdef01.marlumepreset", "Bass/Low.marlumepreset",
                                                  "Bass/Sub--abcdef01.marlumepreset", "Bass/Sub.marlumepreset",
                                                  "Keys/Low.marlumepreset", "Pads/Air.marlumepreset" }));
    EXPECT_EQ (xmlOf (user.getChildFile ("Bass/Sub--abcdef01.marlumepreset"))->getStringAttribute (idKey),
               "abcdef0123456789");
    EXPECT_EQ (xmlOf (user.getChildFile ("Bass/Sub.marlumepreset"))->getStringAttribute (idKey), uuid (1));
    EXPECT_EQ (bytesOf (user.getChildFile ("Keys/Low.marlumepreset")), lowInKeys);
    EXPECT_TRUE (snapshot (user.getChildFile ("Pads")) == air);
}

// Presets whose category, name or id would lead a path out of the user folder are neither moved
// nor rewritten, even though they lack an id or a format number.
TEST_F (StorageFormatMigration, NamesCategoriesAndLinksThatLeadOutStayPut)
{
    const auto elsewhere = root.getChildFile ("Elsewhere");
    writePreset (elsewhere.getChildFile ("Linked.marlumepreset"), { { categoryKey, "Bass" } });
    // JUCE takes a path that starts with ~ as absolute, so getChildFile with such a category would
    // give a home folder and not a child of the user folder.
    place ("Tilde.marlumepreset", { { categoryKey, "~" } });
    place ("Root.marlumepreset", { { categoryKey, "~root" } });
    place ("Dots.marlumepreset", { { nameKey, ".." } });
    place ("Home.marlumepreset", { { nameKey, "~" } });

    // An id from a file becomes part of a file name only as one component.
    placeCurrent ("Bass/Climb.marlumepreset", uuid (1), "Bass");
    // Bass/Climb is taken, so the id would have to go into the fallback name, and Climb--../../x
    // would be a path of several components.
    place ("Climb.marlumepreset", { { idKey, "../../x" }, { categoryKey, "Bass" } });
    // User/Shared becomes a link to Elsewhere. The preset in there asks for Bass, so a migration
    // that followed the link would take it out of a folder outside the user folder.
    ASSERT_TRUE (elsewhere.createSymbolicLink (user.getChildFile ("Shared"), true));

    // Elsewhere lies below root, so this covers the linked file as well, although the snapshot
    // does not follow links.
    const auto before = snapshot (root);
    migrate();

    EXPECT_TRUE (snapshot (root) == before);
    EXPECT_TRUE (snapshot (home.folder()).empty());
    EXPECT_TRUE (elsewhere.getChildFile ("Linked.marlumepreset").existsAsFile());
    EXPECT_FALSE (user.getChildFile ("Bass/Linked.marlumepreset").exists());

    // The linked preset is still listed and loads.
    const PresetManager manager (host.state, user, root.getChildFile ("Packs"));
    // The linked preset has no stored id and is listed under "path:" plus its file path, so
    // cutting the prefix gives the file.
    juce::File linked;
    for (const auto& preset : manager.getUserPresets())
        if (preset.name == "Linked")
            linked = juce::File (preset.id.fromFirstOccurrenceOf ("path:", false, false));

    juce::ValueTree tree;
    EXPECT_TRUE (manager.readPresetFile (linked, tree).wasOk()) << linked.getFullPathName();
}

TEST_F (StorageFormatMigration, DerivedIdsInAFileAreReplaced)
{
    // A file claiming a derived id would otherwise keep a claim that reading
    // ignores: it is treated as a preset without an id.
    const auto file = user.getChildFile ("Uncategorized/Claim.marlumepreset");
    // Already marked as format 2: the mark alone must not keep the migration from checking the id.
    writePreset (file, { { idKey, "path:/etc/passwd" }, { storageKey, "2" } });
    migrate();

    const auto id = xmlOf (file)->getStringAttribute (idKey);
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
}

// Both migrations want to move the same 200 files. A preset handled twice would show up as an
// extra file, a name with "--" or a repeated id.
TEST_F (StorageFormatMigration, TwoInstancesStartingTogetherPlaceEachPresetOnce)
{
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        place ("Old/Preset " + juce::String (i) + ".marlumepreset", { { categoryKey, "New" } });

    // The second thread gets a host of its own, so the two managers meet only in the preset
    // folders.
    ParameterHost other { makePresetTestLayout() };
    std::thread second ([&]
                        { PresetManager manager (other.state, user, root.getChildFile ("Packs")); });
    migrate();
    // Has to come before the assertions, which read the finished folder and may return early;
    // destroying a thread that was not joined ends the program.
    second.join();

    const auto paths = presetPaths();
    ASSERT_EQ (paths.size(), count) << paths.joinIntoString (", ");
    juce::StringArray ids;
    for (const auto& path : paths)
    {
        EXPECT_TRUE (path.startsWith ("New/") && ! path.contains ("--")) << path;
        // Repeated ids are dropped, so two presets sharing one, or two without any, would leave
        // fewer than 200 entries.
        ids.addIfNotAlreadyThere (xmlOf (user.getChildFile (path))->getStringAttribute (idKey));
    }
    EXPECT_EQ (ids.size(), count);
}

// Both locks are requested on the same thread, which shows that the lock belongs to the object: a
// second one is shut out even within one process.
TEST (PresetFolderLockTest, ASecondHolderWaitsAtMostTheGivenTime)
{
    const std::string path = scratch::makeFolder ("marlume-lock");
    const juce::File folder (path);

    {
        const PresetFolderLock first (folder, juce::RelativeTime::milliseconds (10));
        ASSERT_EQ (first.getState(), PresetFolderLock::State::held);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const PresetFolderLock second (folder, juce::RelativeTime::milliseconds (50));
        EXPECT_EQ (second.getState(), PresetFolderLock::State::timedOut);
        EXPECT_FALSE (second.mayProceed());
        // 45 and not 50 leaves a little room for timer rounding.
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 45.0);
    }

    // The end of the block released the first lock, so a wait of 10 ms is enough here.
    const PresetFolderLock again (folder, juce::RelativeTime::milliseconds (10));
    EXPECT_EQ (again.getState(), PresetFolderLock::State::held);
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty()); // no lock file

    // A folder that cannot be locked differs from one that is busy: unsupported lets the caller go
    // on, timedOut does not.
    const PresetFolderLock missing (folder.getChildFile ("none"), juce::RelativeTime::milliseconds (10));
    EXPECT_EQ (missing.getState(), PresetFolderLock::State::unsupported);
    EXPECT_TRUE (missing.mayProceed());
    scratch::removeFolder (path);
}
} // namespace

// Damaged and hostile files in the user and packs folders, fed to every
// operation that reads them: construction (the storage-format migration),
// listing, reading, saving over, favouring and deleting by every listed id.
// None may crash or hang, and none may write, move or delete anything outside
// the folders. The same run is built under AddressSanitizer.

#include "presets/PresetTestKit.h"

#include <random>

using marlume::presets::PresetManager;
using namespace marlume::test;

namespace
{
/** Attribute values a hostile or damaged file may carry. */
const char* const hostileValues[] {
    "", " ", "..", "~", "~root", "../../outside", "/etc", "path:/etc/passwd", "path:../x", "bundled:..:x",
    "bundled:Pack:path:/x", "bundled::", "Pack", "a/b", "a\\b", "-1", "2", "99999999999999999999", "nan", "0x10",
};

const char* const attributeNames[] {
    "marlume_preset_uuid", "marlume_preset_name", "marlume_preset_category", "marlume_preset_tags",
    "marlume_preset_favorite", "marlume_preset_format", "marlume_preset_storage_format",
};

/** The text cut, changed, nested deeper, shortened, retyped, or left whole. */
juce::String mutatedText (const juce::String& valid, std::mt19937& random)
{
    const auto position = (int) (random() % (unsigned) juce::jmax (1, valid.length()));

    switch (random() % 6)
    {
        case 0: return valid.substring (0, position);
        case 1: return valid.replaceSection (position, 1, juce::String::charToString ((juce::juce_wchar) (1 + random() % 126)));
        case 2: return valid.replaceSection (position, 0, juce::String::repeatedString ("<b>", (int) (random() % 300)));
        case 3: return valid.replaceSection (position, (int) (random() % 64), {});
        case 4: return valid.replace ("TEST", random() % 2 == 0 ? "OTHER" : "TEST x=\"\"");
        default: return valid;
    }
}

/** The text as UTF-8, sometimes with one byte that is not valid UTF-8 there. */
juce::MemoryBlock mutatedBytes (const juce::String& text, std::mt19937& random)
{
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (! bytes.isEmpty() && random() % 3 == 0)
        bytes[(size_t) (random() % bytes.getSize())] = (char) (0x80 + random() % 0x80);

    return bytes;
}

class PresetFolderMutation : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScopedHome home;
    const std::string rootPath = scratch::makeFolder ("marlume-mutation");
    const juce::File root { rootPath };
    const juce::File user = root.getChildFile ("User"), packs = root.getChildFile ("Packs");
    const juce::File sentinel = root.getChildFile ("Outside/Keep.marlumepreset");
    ParameterHost host { makePresetTestLayout() };

    void TearDown() override { scratch::removeFolder (rootPath); }

    /** A preset with random hostile metadata, then possibly damaged. */
    void writeHostilePreset (const juce::File& file, std::mt19937& random)
    {
        juce::XmlElement xml ("TEST");
        for (const auto* name : attributeNames)
            if (random() % 2 == 0)
                xml.setAttribute (name, hostileValues[random() % std::size (hostileValues)]);

        if (random() % 3 == 0)
            xml.setAttribute ("marlume_preset_uuid", uuid ((int) (random() % 4))); // ids shared between files

        xml.createNewChildElement ("PARAM")->setAttribute ("id", "master_volume");
        const auto text = random() % 2 == 0 ? xml.toString() : mutatedText (xml.toString(), random);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (mutatedBytes (text, random).getData(), text.getNumBytesAsUTF8());
    }

    void fillFolders (std::mt19937& random)
    {
        // Built as full paths: juce::File::getChildFile reads a leading "~" as a home folder.
        const char* const places[] { "/", "/Bass/", "/Keys/", "/~/", "/Uncategorized/" };
        for (int i = 0; i < 6; ++i)
        {
            const auto folder = user.getFullPathName() + places[random() % std::size (places)];
            writeHostilePreset (juce::File (folder + "P" + juce::String (i) + ".marlumepreset"), random);
        }

        for (int i = 0; i < 4; ++i)
        {
            const auto pack = "Pack" + juce::String ((int) (random() % 2));
            writeHostilePreset (packs.getChildFile (pack + "/Q" + juce::String (i) + ".marlumepreset"), random);
        }

        const juce::String lists[] {
            R"(<MARLUME_PRESET_CATEGORIES format="2"><CATEGORY name="~"/><CATEGORY name="../x"/></MARLUME_PRESET_CATEGORIES>)",
            R"(<MARLUME_PACK_PRESET_FAVORITES format="1"><PRESET id="bundled:..:x"/><PRESET/></MARLUME_PACK_PRESET_FAVORITES>)",
            R"({"name": [1, {"artist": null}], "order": 1e400})",
        };
        user.getChildFile ("Categories.xml").replaceWithText (mutatedText (lists[0], random));
        user.getChildFile ("Favorites.xml").replaceWithText (mutatedText (lists[1], random));
        packs.getChildFile ("Pack0/pack.json").replaceWithText (mutatedText (lists[2], random));
    }
};

TEST_F (PresetFolderMutation, HostileFoldersNeverCrashOrReachOutside)
{
    writePreset (sentinel, { { "marlume_preset_uuid", uuid (0) } });
    const auto sentinelBytes = bytesOf (sentinel);
    std::mt19937 random (20261214);

    for (int round = 0; round < 40; ++round)
    {
        user.deleteRecursively();
        packs.deleteRecursively();
        fillFolders (random);

        PresetManager manager (host.state, user, packs);
        const auto library = manager.getLibraryPresets();
        manager.getUserPresetCategories();
        manager.getPresetPacks();

        for (const auto& preset : library)
        {
            juce::ValueTree tree;
            manager.readUserPresetById (preset.id, tree);
            manager.readUserPreset (preset.name, tree);
            manager.setUserPresetFavorite (preset.id, true);

            const auto saved = manager.saveUserPreset (preset.name, preset.category, preset.tags, false, preset.id);
            if (saved.failed())
            {
                EXPECT_TRUE (saved.getErrorMessage().isNotEmpty());
            }

            manager.deleteUserPresetById (preset.id);
        }

        ASSERT_EQ (bytesOf (sentinel), sentinelBytes) << "round " << round;
        ASSERT_EQ (root.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 3) << "round " << round;
        ASSERT_TRUE (home.folder().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << "round " << round;
    }
}
} // namespace

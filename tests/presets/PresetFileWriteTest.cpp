/*
 * Covers writing a preset file by way of a temporary file beside the target, the checks made
 * before the target is replaced, and the reading of metadata back from disk. Tests go through the
 * manager's writePresetXml, which checks the state type and the expected id, or call
 * writePresetXmlAtomically directly with a label for its error messages and an optional check of
 * the temporary file. A failed write must leave the old target untouched and no temporary file
 * behind.
 */
#include "presets/PresetFileIo.h"
#include "presets/PresetTestKit.h"

using marlume::presets::PresetManager;
using marlume::presets::writePresetXmlAtomically;
using namespace marlume::test;

namespace
{
class PresetFileWrite : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so JUCE is running before anything
    // uses it and the manager goes before the host whose state it was given.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScopedPresetFolders folders;
    ParameterHost host { makePresetTestLayout() };
    PresetManager manager { host.state };

    juce::File folder() const { return folders.user().getChildFile ("Bass"); }
    juce::File target() const { return folder().getChildFile ("Bass.marlumepreset"); }

    // Looks in the target's folder itself, not below it. Temporary names start with a dot, and
    // JUCE lists hidden files too unless told otherwise, so they are found here.
    juce::Array<juce::File> temporaryFiles() const
    {
        return folder().findChildFiles (juce::File::findFiles, false, "*.tmp", juce::File::FollowSymlinks::no);
    }

    // The root tag is the state type. "TEST" is accepted by this manager, while another type fails
    // the identity check. The name holds one two-byte UTF-8 character, so a wrong encoding shows
    // when it is read back.
    static std::unique_ptr<juce::XmlElement> presetXml (const juce::String& id, const juce::String& type = "TEST")
    {
        auto xml = std::make_unique<juce::XmlElement> (type);
        xml->setAttribute ("marlume_preset_uuid", id);
        xml->setAttribute ("marlume_preset_name", juce::CharPointer_UTF8 ("B\xc3\xa4ss"));
        return xml;
    }
};

TEST_F (PresetFileWrite, WritesUtf8WithUnixLineEndingsAndReadsBack)
{
    ASSERT_TRUE (manager.writePresetXml (target(), *presetXml (uuid (1)), uuid (1)).wasOk());

    const auto bytes = bytesOf (target());
    const auto* data = static_cast<const char*> (bytes.getData());
    // With "<?xml" as the first five bytes, there is an XML declaration and no byte order mark in
    // front of it.
    EXPECT_EQ (juce::String (data, 5), "<?xml");
    EXPECT_EQ (bytes.toString().indexOf ("\r"), -1);
    EXPECT_TRUE (bytes.toString().contains ("\n"));
    EXPECT_EQ (manager.readPresetInfo (target()).name, juce::String (juce::CharPointer_UTF8 ("B\xc3\xa4ss")));
    EXPECT_TRUE (temporaryFiles().isEmpty());
}

TEST_F (PresetFileWrite, StaleTemporaryFileIsSkippedAndKept)
{
    // This is the first name the writer would try: a dot, the target's file name and "_temp.tmp".
    // As it is taken, the writer must go on to "_temp2.tmp" and must not reuse or delete the older
    // file.
    const auto stale = folder().getChildFile (".Bass.marlumepreset_temp.tmp");
    writeText (stale, "left by a crash");

    juce::File used;
    // The callback runs on the finished temporary file before it takes the target's place, which
    // is how the test learns its name. Returning ok lets the replacement go ahead.
    const auto written = writePresetXmlAtomically (target(), *presetXml (uuid (1)), "the preset file", [&] (const juce::File& file)
    {
        used = file;
        return juce::Result::ok();
    });

    ASSERT_TRUE (written.wasOk()) << written.getErrorMessage();
    EXPECT_EQ (used.getFileName(), ".Bass.marlumepreset_temp2.tmp");
    EXPECT_EQ (stale.loadFileAsString(), "left by a crash");
    EXPECT_FALSE (used.exists());
    EXPECT_TRUE (target().existsAsFile());
}

TEST_F (PresetFileWrite, FailedVerificationLeavesTheOldFileByteIdenticalAndNoTemporaryFile)
{
    // A good file is written first, so each failing case has an old version that its bytes can be
    // compared with.
    ASSERT_TRUE (manager.writePresetXml (target(), *presetXml (uuid (1)), uuid (1)).wasOk());
    const auto before = bytesOf (target());

    // The 80 nested elements are well-formed XML but deeper than the reader accepts. The id is the
    // expected one, so the depth alone makes this case fail.
    auto tooDeep = presetXml (uuid (1));
    auto* element = tooDeep.get();
    for (int i = 0; i < 80; ++i)
        element = element->createNewChildElement ("level");

    // Each case breaks one thing, and the message shows which check caught it: a file that cannot
    // be parsed fails XML verification, a wrong id or state type fails identity verification.
    const struct { const char* what; std::unique_ptr<juce::XmlElement> xml; juce::String expectedId; const char* message; } cases[] {
        { "unreadable back", std::move (tooDeep), uuid (1), "The saved preset failed XML verification." },
        { "another id", presetXml (uuid (2)), uuid (1), "The saved preset failed identity verification." },
        { "another state type", presetXml (uuid (1), "OTHER"), uuid (1), "The saved preset failed identity verification." },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (manager.writePresetXml (target(), *c.xml, c.expectedId).getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (bytesOf (target()), before) << c.what;
        EXPECT_TRUE (temporaryFiles().isEmpty()) << c.what;
    }
}

TEST_F (PresetFileWrite, FolderAndRenameFailuresNameTheTargetAndLeaveNothing)
{
    // A plain file stands where the target's parent folder would have to be created. The error
    // therefore names that path and not the target.
    const auto blocker = folders.user().getChildFile ("NotAFolder");
    writeText (blocker, "x");
    const auto insideFile = blocker.getChildFile ("Bass.marlumepreset");
    const auto prepare = writePresetXmlAtomically (insideFile, *presetXml (uuid (1)), "the preset file");
    EXPECT_EQ (prepare.getErrorMessage(), "Could not prepare the preset file: File exists [" + blocker.getFullPathName() + "]");

    // A folder in the target's place cannot be replaced by a file.
    ASSERT_TRUE (target().getChildFile ("inside").createDirectory());
    // The temporary file can be written here and the failure comes at the rename, so this also
    // checks that the temporary file is removed afterwards. The label given by the caller appears
    // in the message.
    const auto replace = writePresetXmlAtomically (target(), *presetXml (uuid (1)), "the preset category registry");
    EXPECT_EQ (replace.getErrorMessage(), "Could not replace the preset category registry: Is a directory. "
                                          "Check whether the file is locked. [" + target().getFullPathName() + "]");
    EXPECT_TRUE (temporaryFiles().isEmpty());
}

TEST_F (PresetFileWrite, MetadataIsReadByTheAttributeRules)
{
    const auto user = folders.user();
    const auto other = user.getChildFile ("Keys/Other.marlumepreset");
    writePreset (other, { { "marlume_preset_uuid", uuid (7) } });

    // A row gives the attributes written to a file and the metadata expected back from it.
    struct Row
    {
        const char* what;
        juce::File file;
        Attributes attributes;
        juce::String id, name, category;
        juce::StringArray tags;
        bool favourite;
    };

    // The id a preset gets when its file carries none that is accepted.
    const auto pathId = [] (const juce::File& file) { return "path:" + file.getFullPathName(); };
    const auto inRoot = user.getChildFile ("Root.marlumepreset");
    const auto inKeys = user.getChildFile ("Keys/Lead.marlumepreset");

    // Missing and empty attributes differ. A missing name falls back to the file name and a
    // missing category to the folder, but a blank name stays empty and an empty category becomes
    // "Uncategorized", even in "Keys". In the full row " My: Lead? " loses the colon, the question
    // mark and the outer spaces, and "Seq|riser|SEQ" becomes SEQ and FX, with the duplicate
    // dropped.
    const Row rows[] {
        { "no attributes, root", inRoot, {}, pathId (inRoot), "Root", "Uncategorized", {}, false },
        { "no attributes, category folder", inKeys, {}, pathId (inKeys), "Lead", "Keys", {}, false },
        { "all attributes", inKeys,
          { { "marlume_preset_uuid", uuid (3) }, { "marlume_preset_name", " My: Lead? " }, { "marlume_preset_category", "Pads" },
            { "marlume_preset_tags", "Seq|riser|SEQ" }, { "marlume_preset_favorite", "1" } },
          uuid (3), "My Lead", "Pads", { "SEQ", "FX" }, true },
        { "blank name, empty category", inKeys, { { "marlume_preset_name", "   " }, { "marlume_preset_category", "" } },
          pathId (inKeys), "", "Uncategorized", {}, false },
        { "a path id is no id", inKeys, { { "marlume_preset_uuid", pathId (other) } }, pathId (inKeys), "Lead", "Keys", {}, false },
        { "a library id is no id", inKeys, { { "marlume_preset_uuid", "bundled:Pack:" + uuid (7) } }, pathId (inKeys), "Lead", "Keys", {}, false },
    };

    for (const auto& row : rows)
    {
        writePreset (row.file, row.attributes);
        const auto info = manager.readPresetInfo (row.file);
        EXPECT_TRUE (info.readable) << row.what;
        EXPECT_EQ (info.id, row.id) << row.what;
        EXPECT_EQ (info.name, row.name) << row.what;
        EXPECT_EQ (info.category, row.category) << row.what;
        EXPECT_EQ (info.tags, row.tags) << row.what;
        EXPECT_EQ (info.favorite, row.favourite) << row.what;

        juce::ValueTree loaded;
        ASSERT_TRUE (manager.readPresetFile (row.file, loaded).wasOk()) << row.what;
        // The loaded state must carry the id that the listing gives, not the one claimed in the
        // file. Otherwise a later lookup by id could reach another preset.
        EXPECT_EQ (loaded.getProperty ("marlume_preset_uuid").toString(), row.id) << row.what;
    }

    // Deleting the entry of a file that claims another file's path id
    // deletes that file, not the one it names.
    writePreset (inKeys, { { "marlume_preset_uuid", pathId (other) } });
    const auto entryId = manager.readPresetInfo (inKeys).id;
    ASSERT_EQ (entryId, pathId (inKeys));
    ASSERT_TRUE (manager.deleteUserPresetById (entryId).wasOk());
    EXPECT_FALSE (inKeys.exists());
    EXPECT_TRUE (other.existsAsFile());
}

TEST_F (PresetFileWrite, FormatNumbersAboveTenAreRefused)
{
    // A null format means the attribute is not written at all, and such a file loads. 10 is the
    // highest number accepted.
    const struct { const char* format; bool loads; } cases[] { { nullptr, true }, { "3", true }, { "10", true }, { "11", false } };

    for (const auto& c : cases)
    {
        const auto file = folders.user().getChildFile ("Format.marlumepreset");
        if (c.format != nullptr)
            writePreset (file, { { "marlume_preset_format", c.format } });
        else
            writePreset (file, {});

        juce::ValueTree loaded;
        const auto read = manager.readPresetFile (file, loaded);
        EXPECT_EQ (read.wasOk(), c.loads) << (c.format != nullptr ? c.format : "missing");
        if (! c.loads)
        {
            EXPECT_EQ (read.getErrorMessage(), "This preset was created by a newer MARLUME version.");
        }
    }
}
} // namespace

/*
 * Turns the tables of pack and preset designs into a folder tree on disk and checks each preset as
 * it is written. Both public entry points fill a PresetSet and hand it to writePresetSet, which
 * creates the folder, makes one PresetManager for the run, then writes each pack's JSON and
 * artwork followed by its presets. Errors travel as juce::Result, and the exceptions
 * PresetStateBuilder throws are turned into one at a single place, in writePresetSet. A failed run
 * leaves what it has written so far, so the caller must discard the folder.
 */
#include "tools/factory-preset-generator/FactoryPresetWriter.h"

#include "presets/PresetAttributes.h"
#include "presets/PresetManager.h"
#include "tools/artwork-generator/ArtworkPainter.h"
#include "tools/factory-preset-generator/FactoryPresetDesigns.h"
#include "tools/factory-preset-generator/PresetStateBuilder.h"

#include <stdexcept>

namespace marlume::tools
{
namespace
{
constexpr int artworkSize = 256;

// Creates the parent folder too, which is how a pack's folder comes to exist before its artwork is
// written. The text goes out as UTF-8 without a byte order mark and with "\n" line ends, so the
// bytes are the same on each platform.
juce::Result writeText (const juce::File& file, const juce::String& text)
{
    if (!file.getParentDirectory().createDirectory() || !file.replaceWithText (text, false, false, "\n"))
        return juce::Result::fail ("cannot write " + file.getFullPathName());

    return juce::Result::ok();
}

// Encodes into memory first, so a failed encoding touches no file. It does not create the parent
// folder; writePresetSet calls it only after pack.json has been written there.
juce::Result writePng (const juce::File& file, const juce::Image& image)
{
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;

    if (!png.writeImageToStream (image, encoded) || !file.replaceWithData (encoded.getData(), encoded.getDataSize()))
        return juce::Result::fail ("cannot write " + file.getFullPathName());

    return juce::Result::ok();
}

// DynamicObject keeps properties in the order they are set, so the order of these calls is the
// order in the file.
juce::String packJson (const FactoryPackDesign& pack)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("name", pack.name);
    object->setProperty ("artist", factoryArtist);
    object->setProperty ("order", pack.order);
    // The var takes over the released pointer by reference count, so nothing has to delete it.
    return juce::JSON::toString (juce::var (object.release())) + "\n";
}

// Counts come from the designs, not from files on disk, since the manifest is written before the
// presets. Two designs that name a pack's folder give it "presets": 2, and a pack no design names
// is still listed, with 0.
juce::String manifestJson (const std::vector<FactoryPackDesign>& packs, const std::vector<FactoryPresetDesign>& presets)
{
    juce::Array<juce::var> packList;
    for (const auto& pack : packs)
    {
        int count = 0;
        for (const auto& preset : presets)
            count += preset.pack == pack.folder ? 1 : 0;

        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("folder", pack.folder);
        entry->setProperty ("presets", count);
        packList.add (juce::var (entry.release()));
    }

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("product", "MARLUME");
    object->setProperty ("artist", factoryArtist);
    object->setProperty ("packs", packList);
    return juce::JSON::toString (juce::var (object.release())) + "\n";
}

/** The tree as a save of the live state writes it: the state, then the
    metadata attributes in the manager's order. */
std::unique_ptr<juce::XmlElement> presetXml (juce::ValueTree state, const juce::String& id, const FactoryPresetDesign& design)
{
    namespace attributes = presets::attributes;
    using presets::PresetManager;

    // A ValueTree is a handle on shared data, so the properties set below land in the caller's
    // tree as well; writePreset passes the separate copy that createState returns.
    const auto tags = PresetManager::normaliseTags (design.tags);
    state.setProperty (attributes::id, id, nullptr);
    state.setProperty (attributes::name, PresetManager::makeSafePresetName (design.name), nullptr);
    state.setProperty (attributes::category, PresetManager::normaliseCategory (design.category), nullptr);
    state.setProperty (attributes::tags, tags.joinIntoString (juce::String::charToString (attributes::tagSeparator)), nullptr);
    state.setProperty (attributes::favorite, false, nullptr);
    state.setProperty (attributes::format, PresetManager::presetFormat, nullptr);
    state.setProperty (attributes::storageFormat, PresetManager::presetStorageFormat, nullptr);
    return state.createXml();
}

// Refuses text the manager's own rules would change instead of storing something other than the
// design says. Once this passes, the same calls in presetXml change nothing, so writePreset can
// compare what it reads back with the design directly. Tags are compared in order.
juce::Result checkDesign (const FactoryPresetDesign& design)
{
    using presets::PresetManager;

    if (PresetManager::makeSafePresetName (design.name) != design.name)
        return juce::Result::fail ("\"" + design.name + "\" is not a clean preset name");

    if (PresetManager::normaliseCategory (design.category) != design.category)
        return juce::Result::fail (design.name + ": \"" + design.category + "\" is not a clean category");

    if (PresetManager::normaliseTags (design.tags) != design.tags)
        return juce::Result::fail (design.name + ": the tags are not clean");

    return juce::Result::ok();
}

/** One set of packs: its designs, whose state it builds and how its ids
    are seeded; the synthesiser's set also has a manifest of its own. */
struct PresetSet
{
    // Both lists are held by reference and must outlive the set; the design functions return
    // references, so no temporary vector is bound here.
    const std::vector<FactoryPackDesign>& packs;
    const std::vector<FactoryPresetDesign>& presets;
    PresetStateBuilder::Edition edition;
    juce::String (*presetId) (const juce::String& pack, const juce::String& name);
    bool writesManifest;
};

// Checks, builds, writes and reads back one preset, returning the first failure; the file is
// listed only once all of that has passed. The design's build function may throw through the
// builder, and that exception goes on to writePresetSet.
juce::Result writePreset (presets::PresetManager& manager, const juce::File& folder, const FactoryPresetDesign& design,
                          const PresetSet& set, juce::StringArray& writtenFiles)
{
    if (const auto clean = checkDesign (design); clean.failed())
        return clean;

    const auto relative = design.pack + "/" + FactoryPresetWriter::presetFileName (design.name);
    const auto file = folder.getChildFile (relative);
    // The output folder was new at the start, so a file already here came from an earlier design
    // of this run, such as one with the same pack and name.
    if (file.exists())
        return juce::Result::fail ("two presets share the file " + relative);

    // The key feeds the slot seeds and UUIDs and opens the builder's error texts. Pack "Keys" and
    // name "Soft" give "Keys\nSoft".
    PresetStateBuilder builder (design.pack + "\n" + design.name, set.edition);
    design.build (builder);

    const auto id = set.presetId (design.pack, design.name);
    const auto xml = presetXml (builder.createState(), id, design);
    if (xml == nullptr || !file.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot prepare " + relative);

    if (const auto written = manager.writePresetXml (file, *xml, id); written.failed())
        return written;

    // Read back the way the library reads a pack preset.
    juce::ValueTree loaded;
    if (const auto read = manager.readPresetFile (file, loaded); read.failed())
        return juce::Result::fail (relative + ": " + read.getErrorMessage());

    // A state that loads could still be listed wrongly, so the identity the library would show is
    // compared as well.
    const auto info = manager.readPresetInfo (file);
    if (!info.readable || info.id != id || info.name != design.name || info.category != design.category)
        return juce::Result::fail (relative + " does not read back as written");

    writtenFiles.add (relative);
    return juce::Result::ok();
}

// Declared ahead because the public methods below call it before its definition, which sits in the
// same unnamed namespace reopened further down.
juce::Result writePresetSet (const juce::File& folder, const PresetSet& set, juce::StringArray& writtenFiles);
} // namespace

// The line breaks keep the parts apart: without them "ab" with "c" and "a" with "bc" would give
// one id. Changing the pack, the name or the fixed text changes the id.
juce::String FactoryPresetWriter::presetId (const juce::String& pack, const juce::String& name)
{
    return PresetStateBuilder::derivedUuid ("MARLUME factory preset\n" + pack + "\n" + name);
}

juce::String FactoryPresetWriter::effectPresetId (const juce::String& pack, const juce::String& name)
{
    return PresetStateBuilder::derivedUuid ("MARLUME FX factory preset\n" + pack + "\n" + name);
}

// Nothing is escaped here, so the name must already be safe; writePreset runs checkDesign first.
juce::String FactoryPresetWriter::presetFileName (const juce::String& name)
{
    return name + presets::PresetManager::presetFileExtension;
}

juce::Result FactoryPresetWriter::writeSet (const juce::File& folder, juce::StringArray& writtenFiles)
{
    return writePresetSet (folder, {factoryPacks(), factoryPresets(), PresetStateBuilder::Edition::synthesiser, presetId, true},
                           writtenFiles);
}

juce::Result FactoryPresetWriter::writeEffectSet (const juce::File& folder, juce::StringArray& writtenFiles)
{
    return writePresetSet (folder,
                           {effectFactoryPacks(), effectFactoryPresets(), PresetStateBuilder::Edition::effect, effectPresetId, false},
                           writtenFiles);
}

namespace
{
juce::Result writePresetSet (const juce::File& folder, const PresetSet& set, juce::StringArray& writtenFiles)
{
    // Even an empty existing folder is refused, so no older file can mix with the new set or trip
    // the duplicate check in writePreset.
    if (folder.exists() || !folder.createDirectory())
        return juce::Result::fail ("the output folder must be new: " + folder.getFullPathName());

    const auto scratchUser = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("marlume-factory-preset-user", {}, false);

    auto result = juce::Result::ok();

    // Catching here, inside the function, lets a refused design still reach the scratch clean-up
    // below.
    try
    {
        // The manager needs a parameter state of the product's type; its
        // user folder is a scratch folder nothing is saved into.
        PresetStateBuilder managerState ("manager", set.edition);
        // managerState is declared first so that it is destroyed last, because the manager is
        // given its parameter state.
        presets::PresetManager manager (managerState.getParameterState(), scratchUser, folder);

        const auto& packs = set.packs;
        const auto& presets = set.presets;

        if (set.writesManifest)
            if (result = writeText (folder.getChildFile ("manifest.json"), manifestJson (packs, presets)); result.wasOk())
                writtenFiles.add ("manifest.json");

        for (const auto& pack : packs)
        {
            if (result.failed())
                break;

            const auto packFolder = folder.getChildFile (pack.folder);
            // pack.json goes first because writing it creates the pack's folder.
            result = writeText (packFolder.getChildFile ("pack.json"), packJson (pack));
            if (result.wasOk())
                result = writePng (packFolder.getChildFile ("artwork.png"),
                                   ArtworkPainter::packArtwork (artworkSize, pack.accent, pack.secondary, pack.order));
            if (result.wasOk())
                writtenFiles.addArray ({pack.folder + "/pack.json", pack.folder + "/artwork.png"});

            // Presets follow the order of the design table. That order ends up in writtenFiles,
            // which Main.cpp compares with the expected list entry by entry.
            for (const auto& preset : presets)
                if (result.wasOk() && preset.pack == pack.folder)
                    result = writePreset (manager, folder, preset, set, writtenFiles);
        }

        // The loop above passes over a design whose pack matches no folder; this pass turns it
        // into an error instead of a missing file.
        for (const auto& preset : presets)
        {
            bool known = false;
            for (const auto& pack : packs)
                known = known || pack.folder == preset.pack;

            if (result.wasOk() && !known)
                result = juce::Result::fail (preset.name + " names no known pack");
        }
    }
    catch (const std::exception& e)
    {
        result = juce::Result::fail (e.what());
    }

    // Runs on success and failure alike, after the manager has gone out of scope.
    scratchUser.deleteRecursively();
    return result;
}
} // namespace
} // namespace marlume::tools

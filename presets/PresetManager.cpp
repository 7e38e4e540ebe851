/*
 * Keeps presets as XML files in a user folder and in pack folders, and finds, lists, saves, flags
 * and deletes them. Names, categories and ids from outside are checked and normalised, then become
 * paths below the user folder or are matched against scanned files. Reading goes from bounded XML
 * to a ValueTree whose type must equal that of the live parameter state. A library scan fills a
 * cache, guarded by libraryLock, of entries, a map from id to file and a signature of the folders.
 * Saving, deleting and flagging clear that cache before they look up an id.
 */
#include "presets/PresetManager.h"

#include "presets/PresetAttributes.h"
#include "presets/PresetFileIo.h"
#include "presets/PresetFolderChain.h"
#include "presets/PresetFolderWalk.h"
#include "presets/PresetListFile.h"
#include "presets/PresetPackDescription.h"
#include "presets/PresetPathGuard.h"
#include "presets/StorageFormatMigration.h"
#include "presets/WritablePresetDirectory.h"
#include "resources/ResourceLookups.h"

#include <algorithm>

namespace marlume::presets
{
namespace
{
const juce::Identifier editorWidthProperty { "marlumeEditorWidth" };
const juce::Identifier editorHeightProperty { "marlumeEditorHeight" };
const juce::Identifier idProperty { "id" };

const juce::String uncategorised { folder_chain::uncategorizedFolder };
// This text also serves as a signal: deleteUserPresetById and setUserPresetFavorite recognise an
// ambiguous id by comparing the failure message with it. A duplicate reported in other words would
// send them on to the library lookup.
const juce::String duplicateIdentityText { "Duplicate preset identity detected. No file was changed." };
// Removed from preset names and categories before either becomes part of a path. Both slashes are
// in the set, so a cleaned text cannot add a folder level.
const juce::String illegalFileNameCharacters { "\"#@,;:<>*^|?\\/" };
const juce::String presetWildcard = juce::String ("*") + folder_chain::presetFileExtension;

juce::File environmentFolder (const char* variable)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    return value.isNotEmpty() ? juce::File (value) : juce::File();
}

bool environmentIsSet (const char* variable)
{
    return juce::SystemStats::getEnvironmentVariable (variable, {}).isNotEmpty();
}

/** The folder chain with the edition's product folder in place of the
    synthesiser's. */
template <size_t size>
juce::File applicationDataChild (const char* const (&chain)[size], const juce::String& productFolder)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    for (const auto* name : chain)
        folder = folder.getChildFile (juce::String (name) == folder_chain::product ? productFolder : juce::String (name));

    return folder;
}

/** "Packs" at the pack root when the root's manifest names the product
    exactly; a missing or damaged manifest names nothing. */
juce::File packsNamedByManifest (const juce::String& product)
{
    const auto root = resources::bundleRoot();
    const auto packs = root.getChildFile (folder_chain::packs);
    const auto manifest = resources::readText (root.getChildFile ("manifest.json"));
    return PresetManager::manifestNamesFactoryPacks (manifest, resources::isDirectory (packs), product) ? packs : juce::File();
}

} // namespace

// Accepts the packs only for a JSON object whose "product" text equals the given product, letter
// case included. Text that does not parse, or parses to an array or number, gives no object and
// therefore false. An empty product is refused, since it would otherwise equal an empty "product"
// value.
bool PresetManager::manifestNamesFactoryPacks (const juce::String& manifestText, bool packsIsFolder, const juce::String& product)
{
    const auto manifest = juce::JSON::parse (manifestText);
    const auto* object = manifest.getDynamicObject();
    return packsIsFolder && product.isNotEmpty() && object != nullptr && object->hasProperty ("product")
           && object->getProperty ("product").toString() == product;
}

namespace
{
juce::String replaceControlsAndSeparator (const juce::String& text)
{
    // Each character of the first string is replaced by the one at the same place in the second,
    // so the two must stay equally long: four characters, four blanks. "Bass|Deep" becomes "Bass
    // Deep".
    return text.replaceCharacters ("\r\n\t|", "    ");
}

bool isInside (const juce::File& folder, const juce::File& file)
{
    // An empty File has an empty path, and an empty path plus "/" is a prefix of every absolute
    // path that starts with a slash; without this test an absent folder would contain everything.
    if (folder == juce::File())
        return false;

    const auto folderPath = folder.getFullPathName();
    const auto path = file.getFullPathName();
    // The slash keeps neighbours apart: "/p/User2/a" starts with "/p/User" but not with
    // "/p/User/". The folder itself counts as inside.
    return path == folderPath || path.startsWith (folderPath + "/");
}

juce::Result firstFailure (std::initializer_list<juce::Result> results)
{
    for (const auto& result : results)
        if (result.failed())
            return result;

    return juce::Result::ok();
}

int readIntAttribute (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    if (! tree.hasProperty (name))
        return fallback;

    return tree.getProperty (name).toString().trim().getIntValue();
}

/** The id entry rule of the library scans: an id seen once maps to its
    file; an id seen again leaves the map for the duplicate list, and later
    copies change nothing. */
void enterId (const PresetInfo& info, const juce::File& file, PresetManager::PresetFileMap& filesById,
              juce::StringArray& duplicateIds)
{
    // An unreadable file has only its path-based id, and such an id is not entered. Testing the
    // duplicate list here keeps a third copy from going back into the map after the second one
    // removed it.
    if (! info.readable || info.id.isEmpty() || duplicateIds.contains (info.id))
        return;

    if (const auto existing = filesById.find (info.id); existing == filesById.end())
    {
        filesById.emplace (info.id, file);
    }
    else
    {
        // With neither copy in the map, a cache lookup of this id fails and the resolvers fall
        // back to their scans, which count the copies, rather than to whichever file was listed
        // first.
        filesById.erase (existing);
        duplicateIds.add (info.id);
    }
}

/** One file's share of the library signature, mixed FNV-style into the
    64-bit hash of its path (juce::String::hashCode64). Combined by XOR, so
    the order of the listing does not matter. */
juce::uint64 fileSignature (const PresetFolderWalk::Entry& entry)
{
    constexpr juce::uint64 prime = 0x100000001B3ull;
    auto hash = (juce::uint64) entry.file.getFullPathName().hashCode64();
    hash = (hash ^ 0x14650FB0739D0383ull) * prime;
    hash = (hash ^ (juce::uint64) entry.size) * prime;
    hash = (hash ^ (juce::uint64) entry.modificationTime) * prime;
    return hash;
}

/** "pack.json" of a pack folder on disk or in the resource pack; an absent,
    oversized or unreadable file gives an empty description. */
PresetPackDescription readPackDescription (const juce::File& file)
{
    if (! resources::existsAsFile (file))
        return {};

    if (resources::isProtected (file))
    {
        const auto text = resources::readText (file);
        return PresetPackDescription::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    juce::MemoryBlock bytes;
    if (file.getSize() > (juce::int64) PresetPackDescription::maximumBytes || ! file.loadFileAsData (bytes))
        return {};

    return PresetPackDescription::parse (bytes.getData(), bytes.getSize());
}

std::unique_ptr<juce::XmlElement> readListFile (const juce::File& file)
{
    return PresetFileIo::readXml (file, PresetManager::maximumListFileBytes);
}

/** Copies a legacy file to `target` unless any entry of that name exists
    there; a failed copy leaves nothing behind. */
void copyWithoutReplacing (const juce::File& source, const juce::File& target)
{
    juce::MemoryBlock bytes;
    if (target == juce::File() || source.getSize() > PresetManager::maximumPresetFileBytes || ! source.loadFileAsData (bytes))
        return;

    PresetFileIo::createFileExclusively (target, bytes);
}
} // namespace

// The first matching rule picks the factory folder: an explicit argument, then none when either
// override is given, then its own environment variable, then none when another folder variable is
// set, then the policy's manifest rule, then the bundled "FactoryPresets" folder if it has a
// manifest. So redirecting the user or packs folder also switches the factory packs off unless
// they are named too.
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parametersToUse,
                              juce::File user, juce::File packs, juce::File bundledPacks, PresetPolicy policyToUse)
    : valueTreeState (parametersToUse)
    , policy (std::move (policyToUse))
    , userPresetDirectoryOverride (std::move (user))
    , presetPacksDirectoryOverride (std::move (packs))
{
    if (bundledPacks != juce::File())
        factoryPresetPacksDirectory = bundledPacks;
    else if (userPresetDirectoryOverride != juce::File() || presetPacksDirectoryOverride != juce::File())
        factoryPresetPacksDirectory = juce::File();
    else if (environmentIsSet (folder_chain::factoryPacksFolderVariable))
        factoryPresetPacksDirectory = environmentFolder (folder_chain::factoryPacksFolderVariable);
    else if (environmentIsSet (folder_chain::userFolderVariable) || environmentIsSet (folder_chain::packsFolderVariable))
        factoryPresetPacksDirectory = juce::File();
    else if (policy.factoryPacks == PresetPolicy::FactoryPacks::packsNamedByManifest)
        factoryPresetPacksDirectory = packsNamedByManifest (policy.manifestProduct);
    else if (const auto factory = resources::bundleRoot().getChildFile ("FactoryPresets");
             resources::existsAsFile (factory.getChildFile ("manifest.json")))
        factoryPresetPacksDirectory = factory;

    // Construction never fails: a folder that cannot be prepared shows up in
    // the messages of the first save instead.
    ensureUserPresetDirectory();
    // Runs before the storage migration so that files copied from the legacy folder are already in
    // place when StorageFormatMigration goes through this manager.
    migrateLegacyUserPresetDirectory();
    migrateNameOnlyUserPresets();
}

//==============================================================================
juce::File PresetManager::getUserPresetDirectory() const
{
    if (userPresetDirectoryOverride != juce::File())
        return userPresetDirectoryOverride;

    if (const auto fromEnvironment = environmentFolder (folder_chain::userFolderVariable); fromEnvironment != juce::File())
        return fromEnvironment;

    return applicationDataChild (folder_chain::userFolder, policy.productFolder);
}

juce::File PresetManager::getPresetPacksDirectory() const
{
    if (presetPacksDirectoryOverride != juce::File())
        return presetPacksDirectoryOverride;

    if (const auto fromEnvironment = environmentFolder (folder_chain::packsFolderVariable); fromEnvironment != juce::File())
        return fromEnvironment;

    return applicationDataChild (folder_chain::packsFolder, policy.productFolder);
}

juce::File PresetManager::getLegacyUserPresetDirectory() const
{
    return applicationDataChild (folder_chain::legacyUserFolder, policy.productFolder);
}

bool PresetManager::isDefaultUserFolderInUse() const
{
    // Tests the same two sources as getUserPresetDirectory; a new source there needs a matching
    // test here, or ensureUserPresetDirectory would prepare the parents of a folder it was only
    // told to use.
    return userPresetDirectoryOverride == juce::File() && ! environmentIsSet (folder_chain::userFolderVariable);
}

juce::Result PresetManager::ensureUserPresetDirectory() const
{
    const auto user = getUserPresetDirectory();

    // In the default location the two folders above the user folder are prepared first, from the
    // outside in, so a failure is reported for the outermost level that has one. A folder set by
    // override or environment is handled alone.
    if (isDefaultUserFolderInUse())
    {
        if (const auto product = ensureWritablePresetDirectory (user.getParentDirectory().getParentDirectory()); product.failed())
            return product;

        if (const auto presets = ensureWritablePresetDirectory (user.getParentDirectory()); presets.failed())
            return presets;
    }

    return ensureWritablePresetDirectory (user);
}

void PresetManager::migrateLegacyUserPresetDirectory()
{
    if (userPresetDirectoryOverride != juce::File())
        return;

    const auto legacy = getLegacyUserPresetDirectory();
    const auto user = getUserPresetDirectory();
    if (! legacy.isDirectory() || legacy == user)
        return;

    const auto marker = legacy.getChildFile (folder_chain::legacyMigratedMarker);
    // The marker makes this a one-time step: a preset the user deletes after the copy would
    // otherwise come back at the next start, since its legacy original stays in place.
    if (marker.exists() || ensureUserPresetDirectory().failed())
        return;

    // Flat into the user folder's root, never over an existing file. A name
    // found on disk becomes a path only as one component inside the folder.
    for (const auto& entry : PresetFolderWalk::listFiles (legacy, folder_chain::presetFileExtension))
        if (const auto target = path_guard::childOf (user, entry.file.getFileName()); isInside (user, target))
            copyWithoutReplacing (entry.file, target);

    if (const auto categories = legacy.getChildFile (folder_chain::categoryRegistryFile); categories.existsAsFile())
        copyWithoutReplacing (categories, getCategoryRegistryFile());

    PresetFileIo::createFileExclusively (marker, {});
}

void PresetManager::migrateNameOnlyUserPresets()
{
    StorageFormatMigration::run (*this);
}

juce::String PresetManager::makeSafePresetName (const juce::String& name)
{
    // Removal comes before the cut, so the 64 characters count only what stays, and the last trim
    // takes off a blank left at either end: " A/B: Lead " gives "AB Lead". A text of nothing but
    // removed characters gives an empty name, which saveUserPreset refuses.
    return name.trim().removeCharacters (illegalFileNameCharacters).substring (0, 64).trim();
}

juce::String PresetManager::normaliseCategory (const juce::String& category)
{
    // Cleans in steps whose result does not change when cleaned again, which matters because
    // getCategoryDirectory normalises names its callers have normalised already. "..Bass|Deep"
    // turns into "..Bass Deep" and then, without the dots, "Bass Deep".
    auto text = replaceControlsAndSeparator (category).trim().substring (0, 48).trim();
    text = text.removeCharacters (illegalFileNameCharacters).trim();

    // Leading dots would make a hidden folder or a name such as "..". Trimming inside the loop
    // also reaches dots behind blanks: ". .Bass" ends as "Bass".
    while (text.startsWithChar ('.'))
        text = text.substring (1).trim();

    return text.isEmpty() ? uncategorised : text;
}

juce::StringArray PresetManager::normaliseTags (const juce::StringArray& tags)
{
    juce::StringArray accepted;

    for (const auto& raw : tags)
    {
        if (accepted.size() >= 16)
            break;

        auto tag = replaceControlsAndSeparator (raw).trim().substring (0, 32).trim();
        if (tag.equalsIgnoreCase ("Seq"))
            tag = "SEQ";
        else if (tag.equalsIgnoreCase ("SFX") || tag.equalsIgnoreCase ("Riser"))
            tag = "FX";

        // Compared ignoring case after the replacements, so "sfx", "Riser" and "fx" leave the
        // single tag "FX".
        if (tag.isNotEmpty() && ! accepted.contains (tag, true))
            accepted.add (tag);
    }

    return accepted;
}

juce::File PresetManager::getCategoryDirectory (const juce::String& category) const
{
    return path_guard::childOf (getUserPresetDirectory(), normaliseCategory (category));
}

juce::File PresetManager::getUserPresetFile (const juce::String& name, const juce::String& category) const
{
    return path_guard::childOf (getCategoryDirectory (category), makeSafePresetName (name) + presetFileExtension);
}

juce::File PresetManager::getCategoryRegistryFile() const
{
    return getUserPresetDirectory().getChildFile (folder_chain::categoryRegistryFile);
}

juce::File PresetManager::getPackFavoritesRegistryFile() const
{
    return getUserPresetDirectory().getChildFile (folder_chain::packFavoritesFile);
}

bool PresetManager::isInsideUserPresetDirectory (const juce::File& file) const
{
    return isInside (getUserPresetDirectory(), file);
}

bool PresetManager::isInsidePresetPacksDirectory (const juce::File& file) const
{
    return isInside (getPresetPacksDirectory(), file) || isInside (factoryPresetPacksDirectory, file);
}

//==============================================================================
std::vector<juce::File> PresetManager::findPresetFiles (const juce::File& folder) const
{
    std::vector<juce::File> files;

    if (resources::isProtected (folder))
    {
        for (const auto& file : resources::findChildFiles (folder, juce::File::findFiles, true, presetWildcard))
            files.push_back (file);
    }
    else
    {
        for (const auto& entry : PresetFolderWalk::listFiles (folder, folder_chain::presetFileExtension))
            files.push_back (entry.file);
    }

    return files;
}

juce::String PresetManager::deriveCategory (const juce::File& file) const
{
    const auto parent = file.getParentDirectory();
    // The fallback category is the name of the folder that holds the file: "Bass/Deep" is in
    // "Bass", "Bass/Old/Deep" in "Old", and a file directly in the user folder is uncategorised.
    return parent == getUserPresetDirectory() ? uncategorised : normaliseCategory (parent.getFileName());
}

PresetInfo PresetManager::readPresetInfo (const juce::File& file) const
{
    PresetInfo info;
    // Filled from the path first, so a damaged file can still be listed with a name, a category
    // and a reason. The "path:" id is one that resolvePresetFileById can turn back into the file.
    info.id = "path:" + file.getFullPathName();
    info.name = file.getFileNameWithoutExtension();
    info.category = deriveCategory (file);

    const auto xml = PresetFileIo::readXml (file, maximumPresetFileBytes);
    if (xml == nullptr)
    {
        info.readable = false;
        info.error = "Damaged XML";
        return info;
    }

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != valueTreeState.state.getType())
    {
        info.readable = false;
        info.error = "Not a MARLUME preset";
        return info;
    }

    // A stored id replaces the path id only when isStoredPresetId accepts it. A preset kept on its
    // path id changes identity when its file is moved or renamed.
    if (const auto id = tree.getProperty (attributes::id).toString(); attributes::isStoredPresetId (id))
        info.id = id;

    if (const auto name = tree.getProperty (attributes::name).toString(); name.isNotEmpty())
        info.name = makeSafePresetName (name);

    // Presence is tested, not content: an attribute that is there but empty gives the
    // uncategorised name, while a missing one keeps the folder's.
    if (tree.hasProperty (attributes::category))
        info.category = normaliseCategory (tree.getProperty (attributes::category).toString());

    juce::StringArray tags;
    tags.addTokens (tree.getProperty (attributes::tags).toString(), juce::String::charToString (attributes::tagSeparator), {});
    info.tags = normaliseTags (tags);
    info.favorite = (bool) tree.getProperty (attributes::favorite, false);
    return info;
}

juce::Result PresetManager::readPresetFile (const juce::File& file, juce::ValueTree& out) const
{
    if (! resources::existsAsFile (file) || ! (isInsideUserPresetDirectory (file) || isInsidePresetPacksDirectory (file)))
        return juce::Result::fail ("Preset not found.");

    const auto xml = PresetFileIo::readXml (file, maximumPresetFileBytes);
    if (xml == nullptr)
        return juce::Result::fail ("The preset file is damaged or is not valid XML.");

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != valueTreeState.state.getType())
        return juce::Result::fail ("The file is not a MARLUME preset.");

    if (readIntAttribute (tree, attributes::format, 1) > presetFormat)
        return juce::Result::fail ("This preset was created by a newer MARLUME version.");

    // The same rules as in the lists are applied, so the tree's id, name and category equal those
    // read for a listing, fallbacks from the path included. For factory files readUserPresetById
    // then puts in the library id.
    const auto info = readPresetInfo (file);
    tree.setProperty (attributes::id, info.id, nullptr);
    tree.setProperty (attributes::name, info.name, nullptr);
    tree.setProperty (attributes::category, info.category, nullptr);

    for (const auto& property : { attributes::tags, attributes::favorite, attributes::format,
                                  attributes::storageFormat, editorWidthProperty, editorHeightProperty })
        tree.removeProperty (property, nullptr);

    out = tree;
    return juce::Result::ok();
}

juce::Result PresetManager::writePresetXml (const juce::File& file, const juce::XmlElement& xml,
                                            const juce::String& expectedId) const
{
    const auto stateType = valueTreeState.state.getType();

    // The check reads the written file with the same reader and limit that loading uses, so a
    // preset that could not be loaded back fails here.
    return writePresetXmlAtomically (file, xml, "the preset file", [&] (const juce::File& written)
    {
        const auto reread = PresetFileIo::readXml (written, maximumPresetFileBytes);
        if (reread == nullptr)
            return juce::Result::fail ("The saved preset failed XML verification.");

        const auto tree = juce::ValueTree::fromXml (*reread);
        // A file without an id attribute rereads as an empty id, so an empty expectedId matches
        // it. Setting the favourite flag of such a preset depends on this.
        if (! tree.isValid() || tree.getType() != stateType || tree.getProperty (attributes::id).toString() != expectedId)
            return juce::Result::fail ("The saved preset failed identity verification.");

        return juce::Result::ok();
    });
}

//==============================================================================
std::vector<PresetInfo> PresetManager::collectUserPresets (PresetFileMap* filesById, juce::StringArray* duplicateIds) const
{
    std::vector<PresetInfo> presets;
    const auto user = getUserPresetDirectory();

    for (const auto& entry : PresetFolderWalk::listFiles (user, folder_chain::presetFileExtension))
    {
        presets.push_back (readPresetInfo (entry.file));

        if (filesById != nullptr && duplicateIds != nullptr)
            enterId (presets.back(), entry.file, *filesById, *duplicateIds);
    }

    // Natural order puts "Pad 2" before "Pad 10". The id breaks ties between equal category and
    // name, so the order does not depend on how the folder was walked.
    std::sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b)
    {
        if (const auto byCategory = a.category.compareNatural (b.category, true); byCategory != 0)
            return byCategory < 0;

        if (const auto byName = a.name.compareNatural (b.name, true); byName != 0)
            return byName < 0;

        return a.id.compare (b.id) < 0;
    });

    return presets;
}

std::vector<PresetInfo> PresetManager::getUserPresets() const
{
    return collectUserPresets();
}

juce::StringArray PresetManager::getUserPresetNames() const
{
    juce::StringArray names;

    for (const auto& preset : collectUserPresets())
        if (preset.readable)
            names.add (preset.name);

    return names;
}

PresetInfo PresetManager::getCurrentPresetInfo() const
{
    const auto& state = valueTreeState.state;
    PresetInfo info;
    info.id = state.getProperty (attributes::id).toString();
    info.name = state.getProperty (attributes::name).toString();
    info.category = state.getProperty (attributes::category).toString();
    return info;
}

//==============================================================================
std::vector<PresetPackInfo> PresetManager::getPresetPacks() const
{
    juce::Array<juce::File> candidates;

    // The factory root comes first, which decides clashes: the name test below keeps the first
    // folder of a name, so a pack in the packs folder cannot take the place of a factory pack with
    // the same folder name.
    for (const auto& root : { factoryPresetPacksDirectory, getPresetPacksDirectory() })
        if (root != juce::File() && resources::isDirectory (root))
            candidates.addArray (resources::findChildFiles (root, juce::File::findDirectories, false, "*"));

    std::vector<PresetPackInfo> packs;
    juce::StringArray acceptedNames;

    for (const auto& folder : candidates)
    {
        PresetPackInfo pack;
        pack.id = folder.getFileName();
        if (acceptedNames.contains (pack.id, true))
            continue;

        const auto description = folder.getChildFile ("pack.json");
        pack.presetCount = (int) findPresetFiles (folder).size();
        // A folder with neither presets nor a description is not a pack. Its name is not recorded,
        // so a later folder of that name can still be accepted.
        if (pack.presetCount == 0 && ! resources::existsAsFile (description))
            continue;

        pack.name = pack.id;
        pack.folder = folder;

        const auto described = readPackDescription (description);
        pack.name = described.name.value_or (pack.name);
        pack.artist = described.artist.value_or (juce::String());
        pack.order = described.order.value_or (0);
        if (pack.name.isEmpty())
            pack.name = pack.id;

        if (const auto artwork = folder.getChildFile ("artwork.png"); resources::existsAsFile (artwork))
            pack.artwork = artwork;

        acceptedNames.add (pack.id);
        packs.push_back (pack);
    }

    // Lower order numbers come first, and a pack without one counts as 0. Equal order falls back
    // to the name; the stable sort leaves packs that tie on both in listing order, factory first.
    std::stable_sort (packs.begin(), packs.end(), [] (const PresetPackInfo& a, const PresetPackInfo& b)
    {
        if (a.order != b.order)
            return a.order < b.order;

        return a.name.compareNatural (b.name, true) < 0;
    });

    return packs;
}

juce::Result PresetManager::readPackFavoriteIds (juce::StringArray& ids) const
{
    // Cleared first, so a failure leaves an empty list. No file means no favourites and is a
    // success; a damaged file is a failure, which lets setUserPresetFavorite stop before it
    // replaces the file with a nearly empty list.
    ids.clear();
    const auto file = getPackFavoritesRegistryFile();
    if (! file.existsAsFile())
        return juce::Result::ok();

    const auto xml = readListFile (file);
    const auto entries = xml != nullptr ? PresetListFile::packFavorites.read (*xml) : std::nullopt;
    if (! entries.has_value())
        return juce::Result::fail ("The preset favorites file is damaged.");

    for (const auto& entry : *entries)
        if (const auto id = entry.trim(); id.isNotEmpty())
            ids.addIfNotAlreadyThere (id, true);

    return juce::Result::ok();
}

juce::Result PresetManager::writePackFavoriteIds (const juce::StringArray& ids) const
{
    if (const auto prepared = ensureUserPresetDirectory(); prepared.failed())
        return juce::Result::fail ("Could not create the user preset folder: " + prepared.getErrorMessage());

    juce::StringArray tidy;
    for (const auto& id : ids)
        if (id.trim().isNotEmpty())
            tidy.addIfNotAlreadyThere (id, true);

    tidy.sort (true);

    return writePresetXmlAtomically (getPackFavoritesRegistryFile(), *PresetListFile::packFavorites.create (tidy),
                                     "the preset favorites file", [] (const juce::File& written)
    {
        if (const auto xml = readListFile (written); xml == nullptr || ! PresetListFile::packFavorites.read (*xml).has_value())
            return juce::Result::fail ("The saved preset favorites file failed verification.");

        return juce::Result::ok();
    });
}

//==============================================================================
juce::String PresetManager::computeLibrarySignature() const
{
    juce::uint64 accumulator = 0;
    juce::int64 count = 0;

    // Only the user and packs folders are walked. The factory folder enters with its path alone,
    // so a changed file in it does not by itself alter the signature.
    for (const auto& folder : { getUserPresetDirectory(), getPresetPacksDirectory() })
    {
        for (const auto& entry : PresetFolderWalk::listFiles (folder))
        {
            accumulator ^= fileSignature (entry);
            ++count;
        }
    }

    // Even for empty folders the text holds its two colons, so it is never empty; an empty
    // cachedLibrarySignature can therefore mean that there is no cache. The count tells apart
    // listings of different length whose hashes happen to combine to the same XOR.
    return juce::String::toHexString (accumulator) + ":" + juce::String (count) + ":"
           + factoryPresetPacksDirectory.getFullPathName();
}

void PresetManager::invalidateLibraryCache() const
{
    // All three members change under one lock, so no reader meets a map without its list. The
    // empty signature is what lookupCachedPresetFileById takes as no cache.
    const juce::ScopedLock lock (libraryLock);
    cachedLibraryPresets.clear();
    cachedPresetFilesById.clear();
    cachedLibrarySignature.clear();
}

bool PresetManager::lookupCachedPresetFileById (const juce::String& presetId, juce::File& file) const
{
    juce::File mapped;

    {
        const juce::ScopedLock lock (libraryLock);
        // The signature is tested for presence only, not recomputed, so a hit is cheap but may
        // come from an older scan. That is why the saving, deleting and flagging methods call
        // invalidateLibraryCache first.
        if (cachedLibrarySignature.isEmpty())
            return false;

        const auto found = cachedPresetFilesById.find (presetId);
        if (found == cachedPresetFilesById.end())
            return false;

        mapped = found->second;
    }

    // Checked after the lock is released, so this disk access holds up no other thread. A file
    // deleted since the scan counts as a miss.
    if (! resources::existsAsFile (mapped))
        return false;

    file = mapped;
    return true;
}

bool PresetManager::isShadowedUserCopy (const juce::File& userFile, const juce::File& factoryFile) const
{
    const auto userXml = PresetFileIo::readXml (userFile, maximumPresetFileBytes);
    const auto factoryXml = PresetFileIo::readXml (factoryFile, maximumPresetFileBytes);
    if (userXml == nullptr || factoryXml == nullptr)
        return false;

    auto userTree = juce::ValueTree::fromXml (*userXml);
    auto factoryTree = juce::ValueTree::fromXml (*factoryXml);
    if (! userTree.isValid() || ! factoryTree.isValid())
        return false;

    // Only these three properties may differ. What stays is compared in full, children included: a
    // different parameter value, id or category makes the copy a preset of its own, and both are
    // listed.
    for (auto* tree : { &userTree, &factoryTree })
        for (const auto& property : { attributes::name, attributes::tags, attributes::favorite })
            tree->removeProperty (property, nullptr);

    return userTree.isEquivalentTo (factoryTree);
}

std::vector<PresetInfo> PresetManager::getLibraryPresets() const
{
    // Taken before the scan: if a file changes while the folders are read, the stored signature is
    // already out of date and the next call scans again. Taken afterwards, it would hide the
    // change.
    const auto signature = computeLibrarySignature();

    {
        const juce::ScopedLock lock (libraryLock);
        if (signature.isNotEmpty() && signature == cachedLibrarySignature)
            return cachedLibraryPresets;
    }

    PresetFileMap filesById;
    juce::StringArray duplicateIds;
    auto library = collectUserPresets (&filesById, &duplicateIds);

    juce::StringArray favoriteIds;
    readPackFavoriteIds (favoriteIds); // a damaged list reads as empty

    for (const auto& pack : getPresetPacks())
    {
        auto files = findPresetFiles (pack.folder);
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

        const auto isFactory = factoryPresetPacksDirectory != juce::File() && pack.folder.isAChildOf (factoryPresetPacksDirectory);

        for (const auto& file : files)
        {
            auto info = readPresetInfo (file);

            if (isFactory)
            {
                // A user copy that equals the factory preset apart from its
                // name, tags and favourite flag is the factory preset again:
                // list it once, as the factory entry.
                if (const auto mapped = filesById.find (info.id);
                    mapped != filesById.end() && isInsideUserPresetDirectory (mapped->second)
                    && isShadowedUserCopy (mapped->second, file))
                {
                    // An empty packId marks the entries that came from the user folder, so pack
                    // entries with the same id stay. The map is left alone, and the user file can
                    // still be resolved by its own id.
                    library.erase (std::remove_if (library.begin(), library.end(), [&] (const PresetInfo& listed)
                                                   { return listed.packId.isEmpty() && listed.id == info.id; }),
                                   library.end());
                }

                // Prefixed after the comparison above, which needs the file's own id. A preset
                // with id X in the pack folder "Pads" becomes "bundled:Pads:X" and can no longer
                // clash with a user copy of X.
                info.id = "bundled:" + pack.id + ":" + info.id;
            }

            info.packId = pack.id;
            info.packName = pack.name;
            info.packArtwork = pack.artwork;
            info.isPackPreset = true;
            // Tested with the finished library id, since setUserPresetFavorite stores that one;
            // any flag in the pack file itself is replaced.
            info.favorite = favoriteIds.contains (info.id, true);
            // Packs outside the factory folder enter their files' own ids, so a pack preset that
            // repeats a user id takes both out of the map.
            enterId (info, file, filesById, duplicateIds);
            library.push_back (info);
        }
    }

    const juce::ScopedLock lock (libraryLock);
    cachedLibraryPresets = library;
    cachedPresetFilesById = filesById;
    cachedLibrarySignature = signature;
    return library;
}

//==============================================================================
juce::StringArray PresetManager::getUserPresetCategories() const
{
    juce::StringArray categories;

    // The registry keeps categories that hold no presets yet; if it cannot be read, the list is
    // built from the presets alone. Its names go in first, so their spelling is kept when a preset
    // says "bass" for a registered "Bass".
    if (const auto xml = readListFile (getCategoryRegistryFile()); xml != nullptr)
        if (const auto names = PresetListFile::categories.read (*xml))
            for (const auto& name : *names)
                categories.addIfNotAlreadyThere (normaliseCategory (name), true);

    for (const auto& preset : collectUserPresets())
        categories.addIfNotAlreadyThere (preset.category, true);

    categories.sort (true);
    return categories;
}

int PresetManager::countUserPresetsInCategory (const juce::String& category) const
{
    const auto normalised = normaliseCategory (category);
    const auto presets = collectUserPresets();
    return (int) std::count_if (presets.begin(), presets.end(), [&] (const PresetInfo& preset)
                                { return preset.category.equalsIgnoreCase (normalised); });
}

juce::Result PresetManager::writeCategoryRegistry (const juce::StringArray& categories) const
{
    auto sorted = categories;
    sorted.sort (true);
    return writePresetXmlAtomically (getCategoryRegistryFile(), *PresetListFile::categories.create (sorted),
                                     "the preset category registry");
}

juce::Result PresetManager::registerUserCategory (const juce::String& category) const
{
    if (const auto user = ensureUserPresetDirectory(); user.failed())
        return juce::Result::fail ("Could not create the user preset folder: " + user.getErrorMessage());

    const auto normalised = normaliseCategory (category);
    const auto folder = getCategoryDirectory (normalised);
    if (folder == juce::File())
        return path_guard::checkCategory (normalised);

    if (const auto prepared = ensureWritablePresetDirectory (folder); prepared.failed())
        return juce::Result::fail ("Could not prepare the preset category folder: " + prepared.getErrorMessage());

    // Rewrites the full list, registry and presets joined, so a registry that was lost or damaged
    // is built up again here from the categories still in use.
    auto categories = getUserPresetCategories();
    categories.addIfNotAlreadyThere (normalised, true);
    return writeCategoryRegistry (categories);
}

juce::Result PresetManager::deleteUserCategory (const juce::String& category)
{
    invalidateLibraryCache();

    // The text is checked as given, before normalising, because normaliseCategory turns ".." into
    // the uncategorised name; without an earlier check such a request would delete that folder.
    if (const auto safe = path_guard::checkCategory (category); safe.failed())
        return safe;

    const auto normalised = normaliseCategory (category);
    const auto folder = getCategoryDirectory (normalised);
    if (! isInsideUserPresetDirectory (folder))
        return juce::Result::fail ("The category location is not inside the user preset folder.");

    // Deletes the folder with everything in it; false means symbolic links are not followed, so
    // what they point to is left. A missing folder is no error, as a category may exist in the
    // registry only.
    if (folder.isDirectory() && ! folder.deleteRecursively (false))
        return juce::Result::fail ("Could not delete the category folder.");

    // Read after the deletion, so presets that went with the folder no longer bring the category
    // back; removeString then takes out the registered name.
    auto categories = getUserPresetCategories();
    categories.removeString (normalised, true);
    return writeCategoryRegistry (categories);
}

//==============================================================================
int PresetManager::countPresetFilesWithId (const std::vector<juce::File>& candidates, const juce::String& presetId,
                                           juce::File& lastMatch) const
{
    auto matches = 0;

    for (const auto& candidate : candidates)
    {
        const auto info = readPresetInfo (candidate);
        // Damaged files are not counted, since their id is only derived from the path. The match
        // handed back is the last one found, which identifies the preset only when the count is 1.
        if (info.readable && info.id == presetId)
        {
            lastMatch = candidate;
            ++matches;
        }
    }

    return matches;
}

juce::Result PresetManager::findUniquePresetFile (const std::vector<juce::File>& candidates,
                                                  const juce::String& presetId, juce::File& file) const
{
    juce::File match;
    const auto matches = countPresetFilesWithId (candidates, presetId, match);

    if (matches == 0)
        return juce::Result::fail ("Preset not found.");

    if (matches > 1)
        return juce::Result::fail (duplicateIdentityText);

    file = match;
    return juce::Result::ok();
}

juce::Result PresetManager::resolveUserPresetFileByScan (const juce::String& presetId, juce::File& file) const
{
    juce::File match;
    const auto userMatches = countPresetFilesWithId (findPresetFiles (getUserPresetDirectory()), presetId, match);
    if (userMatches == 0)
        return juce::Result::fail ("Preset not found.");

    // Packs of the packs folder keep their files' own ids, so a user preset
    // copied into a pack shares its id with it. Acting on "the" preset of
    // that id could then hit the user file from the pack entry: the pack
    // copies count as matches too (files lying in the user folder as well
    // were counted already).
    auto matches = userMatches;
    if (matches == 1)
    {
        const auto packsFolder = getPresetPacksDirectory();
        for (const auto& pack : getPresetPacks())
        {
            // Factory packs are passed over: their library ids carry the "bundled:" prefix, so
            // they do not share a plain id with a user file.
            if (! isInside (packsFolder, pack.folder))
                continue;

            std::vector<juce::File> packFiles;
            for (const auto& candidate : findPresetFiles (pack.folder))
                if (! isInsideUserPresetDirectory (candidate))
                    packFiles.push_back (candidate);

            juce::File ignored;
            matches += countPresetFilesWithId (packFiles, presetId, ignored);
        }
    }

    if (matches > 1)
        return juce::Result::fail (duplicateIdentityText);

    file = match;
    return juce::Result::ok();
}

juce::Result PresetManager::resolvePresetFileById (const juce::String& presetId, juce::File& file) const
{
    if (presetId.isEmpty())
        return juce::Result::fail ("Preset identity is missing.");

    if (const auto safe = path_guard::checkId (presetId); safe.failed())
        return safe;

    if (presetId.startsWith ("path:"))
    {
        // 5 is the length of "path:". The rest is a path given by the caller, so it must lie in
        // the user folder and exist; the file is not opened to compare an id.
        const juce::File candidate (presetId.substring (5));
        if (! isInsideUserPresetDirectory (candidate) || ! candidate.existsAsFile())
            return juce::Result::fail ("Preset not found.");

        file = candidate;
        return juce::Result::ok();
    }

    // The cache also maps pack presets, and this method may return user files only, hence the
    // second test. An id listed twice is missing from the map and goes on to the scan, which
    // reports it.
    if (juce::File cached; lookupCachedPresetFileById (presetId, cached) && isInsideUserPresetDirectory (cached))
    {
        file = cached;
        return juce::Result::ok();
    }

    return resolveUserPresetFileByScan (presetId, file);
}

juce::Result PresetManager::resolvePresetFileByName (const juce::String& name, juce::File& file) const
{
    if (const auto safe = path_guard::checkName (name); safe.failed())
        return safe;

    const auto safeName = makeSafePresetName (name);
    auto matches = 0;

    for (const auto& preset : collectUserPresets())
    {
        juce::File candidate;
        // A preset counts only if its id leads to a single file. The loop goes on after a match,
        // because a second one in another category must turn the result into a failure; file is
        // meaningful only when the result is ok.
        if (preset.readable && preset.name.equalsIgnoreCase (safeName) && resolvePresetFileById (preset.id, candidate).wasOk())
        {
            file = candidate;
            ++matches;
        }
    }

    if (matches == 0)
        return juce::Result::fail ("Preset not found.");

    if (matches > 1)
        return juce::Result::fail ("More than one category contains this preset name. Select the exact preset in the browser.");

    return juce::Result::ok();
}

juce::Result PresetManager::resolveLibraryPresetFileById (const juce::String& presetId, juce::File& file) const
{
    if (presetId.isEmpty())
        return juce::Result::fail ("Preset identity is missing.");

    if (const auto safe = path_guard::checkId (presetId); safe.failed())
        return safe;

    // From cheap to costly: the cache as it is, the cache after a check of the folders, then
    // direct scans for ids that the map does not hold, such as duplicates.
    if (lookupCachedPresetFileById (presetId, file))
        return juce::Result::ok();

    getLibraryPresets(); // rebuilds the cache when the folders changed

    if (lookupCachedPresetFileById (presetId, file))
        return juce::Result::ok();

    if (presetId.startsWith ("bundled:"))
    {
        // "bundled:" + pack folder + ":" + the file's own id (UUID or path id).
        const auto rest = presetId.substring (8);
        // Splitting at the first colon keeps later ones in the file id: "bundled:Pads:path:/a/b"
        // gives the pack "Pads" and the file id "path:/a/b".
        const auto packId = rest.upToFirstOccurrenceOf (":", false, false);
        const auto fileId = rest.fromFirstOccurrenceOf (":", false, false);
        if (factoryPresetPacksDirectory == juce::File())
            return juce::Result::fail ("Preset not found.");

        return findUniquePresetFile (findPresetFiles (path_guard::childOf (factoryPresetPacksDirectory, packId)), fileId, file);
    }

    // User files come before packs. When this fails, for a duplicate as well, the pack files are
    // searched alone, so an id shared by one user file and one pack file leads to the pack file.
    // Callers that change files must test for the duplicate first, as deleteUserPresetById does.
    if (resolvePresetFileById (presetId, file).wasOk())
        return juce::Result::ok();

    std::vector<juce::File> packFiles;
    for (const auto& pack : getPresetPacks())
        for (const auto& candidate : findPresetFiles (pack.folder))
            packFiles.push_back (candidate);

    return findUniquePresetFile (packFiles, presetId, file);
}

juce::Result PresetManager::readUserPreset (const juce::String& name, juce::ValueTree& out) const
{
    juce::File file;
    if (const auto resolved = resolvePresetFileByName (name, file); resolved.failed())
        return resolved;

    return readPresetFile (file, out);
}

juce::Result PresetManager::readUserPresetById (const juce::String& presetId, juce::ValueTree& out) const
{
    juce::File file;
    if (const auto resolved = resolveLibraryPresetFileById (presetId, file); resolved.failed())
        return resolved;

    juce::ValueTree tree;
    if (const auto read = readPresetFile (file, tree); read.failed())
        return read;

    // readPresetFile puts in the file's own id. A factory preset gets its library id back here, so
    // the returned tree carries the id under which the library lists it.
    if (presetId.startsWith ("bundled:") && factoryPresetPacksDirectory != juce::File() && file.isAChildOf (factoryPresetPacksDirectory))
        tree.setProperty (attributes::id, presetId, nullptr);

    out = tree;
    return juce::Result::ok();
}

//==============================================================================
juce::Result PresetManager::saveUserPreset (const juce::String& name)
{
    return saveUserPreset (name, uncategorised, {}, false, {});
}

juce::Result PresetManager::saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags)
{
    return saveUserPreset (name, category, tags, false, {});
}

juce::Result PresetManager::saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                                            bool favourite, const juce::String& replacedPresetId)
{
    invalidateLibraryCache();

    if (const auto safe = firstFailure ({ path_guard::checkName (name), path_guard::checkCategory (category) }); safe.failed())
        return safe;

    const auto safeName = makeSafePresetName (name);
    if (safeName.isEmpty())
        return juce::Result::fail ("Enter a preset name.");

    if (const auto user = ensureUserPresetDirectory(); user.failed())
        return juce::Result::fail ("Could not create the user preset folder: " + user.getErrorMessage());

    const auto normalisedCategory = normaliseCategory (category);
    const auto normalisedTags = normaliseTags (tags);

    if (const auto registered = registerUserCategory (normalisedCategory); registered.failed())
        return registered;

    juce::String presetId;
    juce::File replacedFile;

    if (replacedPresetId.isNotEmpty())
    {
        if (const auto resolved = resolvePresetFileById (replacedPresetId, replacedFile); resolved.failed())
            return resolved;

        const auto replacedInfo = readPresetInfo (replacedFile);
        // A replaced preset keeps its stored id, so its identity survives a rename or a move to
        // another category. A path id cannot be kept, since the path may change, and is exchanged
        // for a new UUID.
        presetId = replacedInfo.readable && ! replacedInfo.id.startsWith ("path:") ? replacedInfo.id : attributes::makeUuid();
    }
    else
    {
        presetId = attributes::makeUuid();
    }

    auto target = getUserPresetFile (safeName, normalisedCategory);

    // Names are compared ignoring case (as on the case-insensitive file
    // systems presets are shared with), so "pad" beside "Pad" is the same preset.
    for (const auto& sibling : target.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                           juce::String ("*") + presetFileExtension))
        if (sibling.getFileName().equalsIgnoreCase (target.getFileName()))
            target = sibling;

    // Renaming "Pad" to "pad" in the same category finds the old file as target; it is then
    // rewritten in place and keeps its file name, while the name stored in it changes. Taken as
    // two files, the deletion below could remove the preset just written.
    const auto isReplacedFile = target.getFullPathName().equalsIgnoreCase (replacedFile.getFullPathName());
    if (target.existsAsFile() && ! isReplacedFile)
    {
        if (readPresetInfo (target).readable)
            return juce::Result::fail ("A preset named " + safeName + " already exists in " + normalisedCategory + ".");

        return juce::Result::fail ("A damaged preset file already uses this category and name. It was not overwritten.");
    }

    auto tree = valueTreeState.copyState();
    for (const auto& child : tree)
    {
        if (policy.parameterLeftOutOfPresets.isNotEmpty()
            && child.getProperty (idProperty).toString() == policy.parameterLeftOutOfPresets)
        {
            tree.removeChild (child, nullptr);
            // The loop must end here: removing a child changes the list it iterates over.
            break;
        }
    }

    tree.setProperty (attributes::id, presetId, nullptr);
    tree.setProperty (attributes::name, safeName, nullptr);
    tree.setProperty (attributes::category, normalisedCategory, nullptr);
    tree.setProperty (attributes::tags, normalisedTags.joinIntoString (juce::String::charToString (attributes::tagSeparator)), nullptr);
    tree.setProperty (attributes::favorite, favourite, nullptr);
    tree.setProperty (attributes::format, presetFormat, nullptr);
    tree.setProperty (attributes::storageFormat, presetStorageFormat, nullptr);

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return juce::Result::fail ("Could not serialize the current MARLUME state.");

    if (const auto written = writePresetXml (target, *xml, presetId); written.failed())
        return written;

    // The old file goes last, once the new one is written and verified, so a failed write leaves
    // the old file of a renamed preset untouched.
    if (replacedFile != juce::File() && ! isReplacedFile && replacedFile.existsAsFile() && ! replacedFile.deleteFile())
    {
        // This target was not there before the save, since an existing file other than the
        // replaced one was refused above, so removing it loses nothing older.
        target.deleteFile();
        return juce::Result::fail ("The renamed preset was written, but the old file could not be removed. The change was rolled back.");
    }

    // A ValueTree is a handle to shared data, so this writes to the live state. It happens last,
    // so a failed save leaves the state's identity unchanged. Tags and favourite are not set
    // there, and readPresetFile leaves them out too.
    auto live = valueTreeState.state;
    live.setProperty (attributes::id, presetId, nullptr);
    live.setProperty (attributes::name, safeName, nullptr);
    live.setProperty (attributes::category, normalisedCategory, nullptr);
    return juce::Result::ok();
}

juce::Result PresetManager::deleteUserPreset (const juce::String& name)
{
    invalidateLibraryCache();

    juce::File file;
    if (const auto resolved = resolvePresetFileByName (name, file); resolved.failed())
        return resolved;

    return file.deleteFile() ? juce::Result::ok() : juce::Result::fail ("Could not delete the preset.");
}

juce::Result PresetManager::deleteUserPresetById (const juce::String& presetId)
{
    invalidateLibraryCache();

    juce::File file;
    const auto resolved = resolvePresetFileById (presetId, file);
    if (resolved.wasOk())
        return file.deleteFile() ? juce::Result::ok() : juce::Result::fail ("Could not delete the selected preset.");

    // A user preset that also lies in a pack is neither deleted nor reported
    // as a pack preset: the id is ambiguous, and saying so changes nothing.
    if (resolved.getErrorMessage() == duplicateIdentityText)
        return resolved;

    juce::File libraryFile;
    if (resolveLibraryPresetFileById (presetId, libraryFile).wasOk() && isInsidePresetPacksDirectory (libraryFile))
        return juce::Result::fail ("Factory pack presets cannot be deleted.");

    return resolved;
}

juce::Result PresetManager::setUserPresetFavorite (const juce::String& presetId, bool favourite)
{
    invalidateLibraryCache();

    juce::File file;
    const auto resolved = resolvePresetFileById (presetId, file);
    if (resolved.wasOk())
        return setUserPresetFileFavorite (file, favourite);

    // Pack files are never written: their flags live in the favourites list,
    // under the library id given. An ambiguous id writes nothing at all.
    juce::File libraryFile;
    if (resolved.getErrorMessage() == duplicateIdentityText || resolveLibraryPresetFileById (presetId, libraryFile).failed()
        || ! isInsidePresetPacksDirectory (libraryFile))
        return resolved;

    juce::StringArray ids;
    // Stops on a damaged list; writing would replace it with this one change and lose the rest.
    if (const auto read = readPackFavoriteIds (ids); read.failed())
        return read;

    if (favourite)
        ids.addIfNotAlreadyThere (presetId, true);
    else
        ids.removeString (presetId, true);

    return writePackFavoriteIds (ids);
}

juce::Result PresetManager::setUserPresetFileFavorite (const juce::File& file, bool favourite) const
{
    // The flag is set on the file's own element, so everything else in it,
    // the format numbers included, is written back as it was read.
    auto xml = PresetFileIo::readXml (file, maximumPresetFileBytes);
    if (xml == nullptr)
        return juce::Result::fail ("The preset file is damaged or is not valid XML.");

    if (const auto tree = juce::ValueTree::fromXml (*xml); ! tree.isValid() || tree.getType() != valueTreeState.state.getType())
        return juce::Result::fail ("The file is not a MARLUME preset.");

    xml->setAttribute (attributes::favorite, favourite ? 1 : 0);
    return writePresetXml (file, *xml, xml->getStringAttribute (attributes::id));
}

bool PresetManager::userPresetExists (const juce::String& name) const
{
    juce::File file;
    // True when the name leads to a single preset file, the condition under which readUserPreset
    // and deleteUserPreset act on it.
    return resolvePresetFileByName (name, file).wasOk();
}

bool PresetManager::userPresetExists (const juce::String& name, const juce::String& category, const juce::String& ignoredPresetId) const
{
    if (path_guard::checkName (name).failed() || path_guard::checkCategory (category).failed())
        return false;

    const auto safeName = makeSafePresetName (name);
    const auto normalisedCategory = normaliseCategory (category);

    // Damaged files match as well, and saveUserPreset refuses to overwrite those too. The ignored
    // id lets a preset being renamed or saved again skip itself; an empty one ignores nothing,
    // because each listed preset has a stored id or one from its path.
    for (const auto& preset : collectUserPresets())
        if (preset.name.equalsIgnoreCase (safeName) && preset.category.equalsIgnoreCase (normalisedCategory)
            && preset.id != ignoredPresetId)
            return true;

    return false;
}
} // namespace marlume::presets

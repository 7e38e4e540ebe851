#pragma once

#include "presets/PresetInfo.h"
#include "presets/PresetPolicy.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

namespace marlume::presets
{
/**
    The user's presets, preset packs and factory presets.

    A preset is the processor's whole state tree as one ".marlumepreset" XML
    file with metadata attributes on its root (id, name, category, tags,
    favourite, format numbers). User presets live in category folders below
    the user folder; packs are folders of presets below the packs folder and
    the factory packs folder; the favourite flags of pack presets live in the
    user folder's "Favorites.xml", the user's categories in "Categories.xml".
    The manager never replaces the live state: it reads files into trees the
    processor applies, and writes the live state as files.

    Folders: the user folder is the constructor's user argument, else the
    environment variable "MARLUME_USER_PRESET_DIR", else the user application
    data folder / "Application Support/brasswillow/MARLUME/Presets/User"; the
    packs folder likewise with "MARLUME_PRESET_PACKS_DIR" and ".../Packs". The
    environment is read at every call. The factory packs folder is fixed at
    construction. Construction prepares the user folder (creating it, and
    giving its owner back lost permission bits), copies presets over once
    from the legacy folder of older versions, and brings every user preset
    into the current storage format at its canonical place
    (StorageFormatMigration.h).

    Ids. A user preset is found by its UUID (through the library's id map,
    else by scanning the user folder), by its path id, or by name; a pack
    preset only by its library id. An id that more than one readable file
    claims, in the user folder or in a user folder and a pack of the packs
    folder, is refused with the duplicate text by every operation that
    writes or deletes, so an ambiguous id never changes a file. Every write,
    delete and favourite switch first invalidates the library cache, so the
    next listing rebuilds even when the operation fails.

    The library listing parses every preset, so it is cached together with a
    map from id to file, and reused while a signature of the two writable
    folders (every file's path, size and modification time) is unchanged.

    Every file read is bounded (size and nesting), every name, category and
    id given from outside passes the path guard, and folder walks end on
    link cycles, so no operation can reach outside the three folders or
    hang. Every file is written through the atomic writer (PresetFileIo.h);
    presets and the favourites list are verified before they replace
    anything. The one exception is the legacy copy, which only ever creates
    files that did not exist.

    Message thread; `libraryLock` guards only the cache.
*/
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& parameters,
                   juce::File userFolder = {},
                   juce::File packsFolder = {},
                   juce::File bundledPacksFolder = {},
                   PresetPolicy policy = {});

    const PresetPolicy& getPolicy() const noexcept { return policy; }

    juce::AudioProcessorValueTreeState& getState() const noexcept { return valueTreeState; }

    //==============================================================================
    juce::File getUserPresetDirectory() const;
    juce::File getPresetPacksDirectory() const;
    juce::File getBundledPresetPacksDirectory() const { return factoryPresetPacksDirectory; }
    juce::File getLegacyUserPresetDirectory() const;

    /** Creates the user folder and keeps it usable; with the default folder,
        its "MARLUME" and "Presets" parents too. */
    juce::Result ensureUserPresetDirectory() const;

    static juce::String makeSafePresetName (const juce::String& name);
    static juce::String normaliseCategory (const juce::String& category);
    static juce::StringArray normaliseTags (const juce::StringArray& tags);

    /** The manifest rule for factory packs named by the pack: the manifest
        text parses to an object whose "product", as text, equals `product`
        exactly, and the pack's "Packs" is a folder. */
    static bool manifestNamesFactoryPacks (const juce::String& manifestText, bool packsIsFolder, const juce::String& product);

    /** User folder / category / name + extension; an empty File when the
        category or name cannot be a single path component (a leading "~"). */
    juce::File getUserPresetFile (const juce::String& name, const juce::String& category) const;
    juce::File getCategoryDirectory (const juce::String& category) const;
    juce::File getCategoryRegistryFile() const;
    juce::File getPackFavoritesRegistryFile() const;

    //==============================================================================
    using PresetFileMap = std::map<juce::String, juce::File>;

    /** The user presets in user order (category, then name, naturally and
        case-sensitively, then id). When both outputs are given, every
        readable preset's id is entered: ids of one file go into `filesById`,
        ids met again are removed from it and listed in `duplicateIds`. */
    std::vector<PresetInfo> collectUserPresets (PresetFileMap* filesById = nullptr,
                                                juce::StringArray* duplicateIds = nullptr) const;
    std::vector<PresetInfo> getLibraryPresets() const;
    std::vector<PresetInfo> getUserPresets() const;
    juce::StringArray getUserPresetNames() const;
    std::vector<PresetPackInfo> getPresetPacks() const;
    PresetInfo getCurrentPresetInfo() const;

    juce::String computeLibrarySignature() const;
    void invalidateLibraryCache() const;
    bool lookupCachedPresetFileById (const juce::String& presetId, juce::File& file) const;

    juce::Result readPackFavoriteIds (juce::StringArray& ids) const;
    juce::Result writePackFavoriteIds (const juce::StringArray& ids) const;

    juce::StringArray getUserPresetCategories() const;
    int countUserPresetsInCategory (const juce::String& category) const;
    juce::Result registerUserCategory (const juce::String& category) const;
    juce::Result writeCategoryRegistry (const juce::StringArray& categories) const;
    juce::Result deleteUserCategory (const juce::String& category);

    //==============================================================================
    juce::Result saveUserPreset (const juce::String& name);
    juce::Result saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags);
    juce::Result saveUserPreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                                 bool favourite, const juce::String& replacedPresetId);

    /** Reads a preset into `out`: a tree of the state's type carrying the
        effective id, name and category and no editor size. `out` is not to be
        used after a failure. */
    juce::Result readUserPreset (const juce::String& name, juce::ValueTree& out) const;
    juce::Result readUserPresetById (const juce::String& presetId, juce::ValueTree& out) const;

    juce::Result deleteUserPreset (const juce::String& name);
    juce::Result deleteUserPresetById (const juce::String& presetId);
    juce::Result setUserPresetFavorite (const juce::String& presetId, bool favourite);

    bool userPresetExists (const juce::String& name) const;
    bool userPresetExists (const juce::String& name, const juce::String& category, const juce::String& ignoredPresetId) const;

    //==============================================================================
    PresetInfo readPresetInfo (const juce::File& file) const;
    juce::Result readPresetFile (const juce::File& file, juce::ValueTree& out) const;

    /** Writes a preset atomically; the new file replaces `file` only after it
        parsed back as a tree of the state's type carrying `expectedId`. */
    juce::Result writePresetXml (const juce::File& file, const juce::XmlElement& xml, const juce::String& expectedId) const;
    bool isInsideUserPresetDirectory (const juce::File& file) const;
    bool isInsidePresetPacksDirectory (const juce::File& file) const;

    juce::Result resolvePresetFileById (const juce::String& presetId, juce::File& file) const;
    juce::Result resolvePresetFileByName (const juce::String& name, juce::File& file) const;
    juce::Result resolveLibraryPresetFileById (const juce::String& presetId, juce::File& file) const;

    /** Refuses preset files larger than this before reading them. */
    static constexpr juce::int64 maximumPresetFileBytes = 32 * 1024 * 1024;
    /** The same for "Categories.xml" and "Favorites.xml". */
    static constexpr juce::int64 maximumListFileBytes = 4 * 1024 * 1024;
    static constexpr int presetFormat = 10;
    static constexpr int presetStorageFormat = 2;
    static constexpr const char* presetFileExtension = ".marlumepreset";

private:
    bool isDefaultUserFolderInUse() const;
    void migrateLegacyUserPresetDirectory();
    std::vector<juce::File> findPresetFiles (const juce::File& folder) const;
    juce::String deriveCategory (const juce::File& file) const;
    bool isShadowedUserCopy (const juce::File& userFile, const juce::File& factoryFile) const;
    void migrateNameOnlyUserPresets();
    juce::Result resolveUserPresetFileByScan (const juce::String& presetId, juce::File& file) const;
    juce::Result setUserPresetFileFavorite (const juce::File& file, bool favourite) const;

    /** How many of the candidates are readable presets whose id is presetId;
        `lastMatch` is the last of them. */
    int countPresetFilesWithId (const std::vector<juce::File>& candidates, const juce::String& presetId,
                                juce::File& lastMatch) const;

    /** The one readable preset among the candidates whose id is presetId;
        fails when there is none or more than one. */
    juce::Result findUniquePresetFile (const std::vector<juce::File>& candidates, const juce::String& presetId,
                                       juce::File& file) const;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const PresetPolicy policy;
    juce::File userPresetDirectoryOverride;
    juce::File presetPacksDirectoryOverride;
    juce::File factoryPresetPacksDirectory;

    juce::CriticalSection libraryLock;
    mutable std::vector<PresetInfo> cachedLibraryPresets;
    mutable PresetFileMap cachedPresetFilesById;
    mutable juce::String cachedLibrarySignature;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace marlume::presets

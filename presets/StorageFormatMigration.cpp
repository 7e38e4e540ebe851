#include "presets/StorageFormatMigration.h"

#include "presets/PresetAttributes.h"
#include "presets/PresetFileIo.h"
#include "presets/PresetFolderChain.h"
#include "presets/PresetFolderLock.h"
#include "presets/PresetFolderWalk.h"
#include "presets/PresetManager.h"
#include "presets/PresetPathGuard.h"

#include <sys/stat.h>

#include <charconv>

namespace marlume::presets
{
namespace
{
/** The same directory entry: the same path, or the same file-system object
    reached another way (a folder link on the path, a file system that
    ignores case). The last component is not followed, so a link to a
    preset is an entry of its own. */
bool isSameEntry (const juce::File& a, const juce::File& b)
{
    if (a.getFullPathName() == b.getFullPathName())
        return true;

    struct stat first {};
    struct stat second {};
    return ::lstat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::lstat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int readStorageFormat (const juce::ValueTree& tree)
{
    const auto text = tree.getProperty (attributes::storageFormat).toString().trim().toStdString();
    auto value = 0;
    const auto parsed = std::from_chars (text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() ? value : 0;
}

void migrateFile (const PresetManager& manager, const juce::File& user, const juce::File& file)
{
    if (! path_guard::resolvesInside (user, file))
        return;

    const auto xml = PresetFileIo::readXml (file, PresetManager::maximumPresetFileBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != manager.getState().state.getType())
        return;

    // A derived form ("path:", "bundled:") is not an identity of the file's
    // own: reading ignores it, and so does this.
    auto id = tree.getProperty (attributes::id).toString();
    const auto hadId = attributes::isStoredPresetId (id);
    if (! hadId)
        id = attributes::makeUuid();

    auto name = PresetManager::makeSafePresetName (tree.getProperty (attributes::name).toString());
    if (name.isEmpty())
        name = PresetManager::makeSafePresetName (file.getFileNameWithoutExtension());

    const auto category = PresetManager::normaliseCategory (tree.getProperty (attributes::category).toString());
    if (name.isEmpty() || path_guard::checkName (name).failed() || path_guard::checkCategory (category).failed())
        return;

    juce::StringArray rawTags;
    rawTags.addTokens (tree.getProperty (attributes::tags).toString(), juce::String::charToString (attributes::tagSeparator), {});
    const auto tags = PresetManager::normaliseTags (rawTags);
    const auto favourite = (bool) tree.getProperty (attributes::favorite, false);

    const auto canonical = manager.getUserPresetFile (name, category);
    if (canonical == juce::File())
        return;

    const auto atItsPlace = file.getFullPathName().equalsIgnoreCase (canonical.getFullPathName()) || isSameEntry (file, canonical);
    if (hadId && readStorageFormat (tree) >= PresetManager::presetStorageFormat && atItsPlace)
        return;

    tree.setProperty (attributes::id, id, nullptr);
    tree.setProperty (attributes::name, name, nullptr);
    tree.setProperty (attributes::category, category, nullptr);
    tree.setProperty (attributes::tags, tags.joinIntoString (juce::String::charToString (attributes::tagSeparator)), nullptr);
    tree.setProperty (attributes::favorite, favourite, nullptr);
    tree.setProperty (attributes::storageFormat, PresetManager::presetStorageFormat, nullptr);

    auto target = canonical;
    if (target.existsAsFile() && ! isSameEntry (target, file))
    {
        if (const auto existing = manager.readPresetInfo (target); existing.readable && existing.id == id)
        {
            file.deleteFile(); // the same preset already lies at its place
            return;
        }

        // The id comes from the file: as part of a name it must stay one component.
        target = path_guard::childOf (canonical.getParentDirectory(),
                                      name + "--" + id.substring (0, 8) + folder_chain::presetFileExtension);
        if (target == juce::File() || (target.existsAsFile() && ! isSameEntry (target, file)))
            return;
    }

    if (! path_guard::resolvesInside (user, target))
        return;

    const auto migrated = tree.createXml();
    if (migrated == nullptr)
        return;

    if (manager.writePresetXml (target, *migrated, id).wasOk() && ! isSameEntry (target, file))
        file.deleteFile();
}
} // namespace

void StorageFormatMigration::run (const PresetManager& manager)
{
    const auto user = manager.getUserPresetDirectory();
    if (! user.isDirectory())
        return;

    const PresetFolderLock lock (user, juce::RelativeTime::milliseconds (maximumLockWaitMilliseconds));
    if (! lock.mayProceed())
        return;

    // Listed once up front: files written below are not visited again.
    for (const auto& entry : PresetFolderWalk::listFiles (user, folder_chain::presetFileExtension))
        migrateFile (manager, user, entry.file);
}
} // namespace marlume::presets

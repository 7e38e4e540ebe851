/*
 * Walks a folder tree with a stack of pending paths instead of recursion, and collects the files
 * whose names match a suffix. The set of entered folders keeps a folder from being queued twice,
 * and one entry count, shared by the whole walk, bounds the work.
 */
#include "presets/PresetFolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <utility>

namespace marlume::presets
{
namespace
{
using FolderIdentity = std::pair<dev_t, ino_t>;

juce::int64 milliseconds (const struct timespec& time)
{
    // Fractions of a millisecond are cut off: 5 s and 999999999 ns give 5999.
    return (juce::int64) time.tv_sec * 1000 + (juce::int64) (time.tv_nsec / 1000000);
}

bool isDotEntry (const char* name)
{
    return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0;
}
} // namespace

std::vector<PresetFolderWalk::Entry> PresetFolderWalk::listFiles (const juce::File& folder, const juce::String& suffix)
{
    std::vector<Entry> found;
    const auto rootPath = folder.getFullPathName();
    struct stat status {};

    if (rootPath.isEmpty() || ::stat (rootPath.toRawUTF8(), &status) != 0 || ! S_ISDIR (status.st_mode))
        return found;

    std::set<FolderIdentity> entered { { status.st_dev, status.st_ino } };
    std::vector<juce::String> pending { rootPath };
    auto entries = 0;

    while (! pending.empty() && entries < maximumEntries)
    {
        const auto path = std::move (pending.back());
        pending.pop_back();

        auto* directory = ::opendir (path.toRawUTF8());
        // A folder that cannot be opened is skipped and the walk goes on with the others.
        if (directory == nullptr)
            continue;

        std::vector<juce::String> subfolders;

        while (const auto* item = ::readdir (directory))
        {
            if (isDotEntry (item->d_name))
                continue;

            // Entry 100000 is still handled; the next one raises the count to 100001, which ends
            // this loop and then the outer one. The break still reaches closedir.
            if (++entries > maximumEntries)
                break;

            const auto nameLength = std::strlen (item->d_name);
            if (! juce::CharPointer_UTF8::isValidString (item->d_name, (int) nameLength))
                continue;

            const auto name = juce::String::fromUTF8 (item->d_name, (int) nameLength);
            const auto childPath = path.endsWithChar ('/') ? path + name : path + "/" + name;
            struct stat child {};
            const auto known = ::stat (childPath.toRawUTF8(), &child) == 0;

            if (known && S_ISDIR (child.st_mode))
            {
                // Marked when found, not when opened, so two links to one folder queue it once.
                if (entered.insert ({ child.st_dev, child.st_ino }).second)
                    subfolders.push_back (childPath);

                continue;
            }

            if (suffix.isNotEmpty() && ! name.endsWith (suffix))
                continue;

            found.push_back ({ juce::File (childPath),
                               known ? (juce::int64) child.st_size : 0,
                               known ? milliseconds (child.st_mtim) : 0 });
        }

        ::closedir (directory);

        // Depth first, each folder's sub-folders in listing order.
        pending.insert (pending.end(), subfolders.rbegin(), subfolders.rend());
    }

    return found;
}
} // namespace marlume::presets

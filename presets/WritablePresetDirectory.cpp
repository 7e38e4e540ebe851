#include "presets/WritablePresetDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marlume::presets
{
namespace
{
constexpr mode_t ownerBits = S_IRUSR | S_IWUSR | S_IXUSR;                   // 0x1C0
constexpr mode_t keptBits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXG | S_IRWXO; // 0xE3F

juce::Result failure (int error, const juce::File& folder)
{
    return juce::Result::fail (juce::String (std::strerror (error)) + " [" + folder.getFullPathName() + "]");
}

bool isSymbolicLink (const juce::File& folder)
{
    struct stat status {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode);
}

bool hasLinkUpToRoot (const juce::File& folder)
{
    for (auto current = folder;; current = current.getParentDirectory())
    {
        if (isSymbolicLink (current))
            return true;

        if (current.getParentDirectory() == current)
            return false;
    }
}

/** Closes the descriptor on every way out. */
struct Descriptor
{
    explicit Descriptor (int fd) : value (fd) {}

    ~Descriptor()
    {
        if (value >= 0)
            ::close (value);
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    const int value;
};
} // namespace

juce::Result ensureWritablePresetDirectory (const juce::File& folder)
{
    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return juce::Result::fail (created.getErrorMessage() + " [" + folder.getFullPathName() + "]");

    // O_PATH needs no permission on the folder itself, so a folder that lost
    // its owner's read bit still opens; O_NOFOLLOW opens a link as the link,
    // which fstat then reports as no folder.
    const Descriptor handle (::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};

    if (handle.value < 0 || ::fstat (handle.value, &status) != 0 || ! S_ISDIR (status.st_mode))
        return juce::Result::ok();

    const auto user = ::geteuid();
    if (user == 0 || status.st_uid != user || (status.st_mode & ownerBits) == ownerBits)
        return juce::Result::ok();

    if (hasLinkUpToRoot (folder))
        return juce::Result::ok();

    const auto mode = (mode_t) ((status.st_mode & keptBits) | ownerBits);

    // fchmod refuses O_PATH descriptors; the descriptor's /proc entry reaches
    // the very inode opened above.
    const auto viaDescriptor = "/proc/self/fd/" + juce::String (handle.value);
    if (::chmod (viaDescriptor.toRawUTF8(), mode) == 0)
        return juce::Result::ok();

    if (errno != ENOENT)
        return failure (errno, folder);

    // No /proc: change by path, after checking it still names that folder.
    struct stat again {};
    if (::lstat (folder.getFullPathName().toRawUTF8(), &again) != 0 || ! S_ISDIR (again.st_mode)
        || again.st_dev != status.st_dev || again.st_ino != status.st_ino)
        return juce::Result::ok();

    if (::chmod (folder.getFullPathName().toRawUTF8(), mode) != 0)
        return failure (errno, folder);

    return juce::Result::ok();
}
} // namespace marlume::presets

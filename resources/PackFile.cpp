/*
 * Opens a regular file once and serves reads at explicit offsets, bounded by the length recorded
 * at opening. After a failed opening the descriptor stays -1 and reads return false.
 */
#include "resources/PackFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlume::resources
{
PackFile::PackFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return;

    struct stat info {};

    // A folder or a device has no length to check against.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return;
    }

    descriptor = fd;
    length = static_cast<std::int64_t> (info.st_size);
}

PackFile::~PackFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool PackFile::readAt (std::int64_t offset, void* destination, std::size_t count) const noexcept
{
    // Subtracting once offset is known to lie within length avoids overflow in offset + count.
    // With length 100 and offset 90, at most 10 bytes pass.
    if (descriptor < 0 || offset < 0 || offset > length || static_cast<std::uint64_t> (length - offset) < count)
        return false;

    auto* out = static_cast<char*> (destination);

    while (count > 0)
    {
        const auto got = ::pread (descriptor, out, count, static_cast<off_t> (offset));

        if (got < 0 && errno == EINTR)
            continue;

        // Zero means the file now ends early; without this exit the loop would never finish.
        if (got <= 0)
            return false;

        out += got;
        offset += got;
        count -= static_cast<std::size_t> (got);
    }

    return true;
}
} // namespace marlume::resources

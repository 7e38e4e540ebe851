#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace marlume::resources
{
/**
    The pack file, open read-only for the life of its store, read by
    position.

    Reads copy bytes out of the file rather than mapping it: a mapped file
    that shrinks under the reader faults on the first page past its new end
    (SIGBUS), while a positional read simply comes back short and the caller
    reports the entry as damaged. The open descriptor keeps the file's
    contents reachable when the file is removed or replaced meanwhile, and
    the pages the reads pass through stay in the system's file cache instead
    of counting towards the host's resident memory.

    Threads: any number of threads may read at once (pread keeps no shared
    position). Never on the audio thread.
*/
class PackFile
{
public:
    /** Opens the file; isOpen() tells whether that worked. */
    explicit PackFile (const juce::File& file);
    ~PackFile();

    bool isOpen() const noexcept { return descriptor >= 0; }

    /** The file's length when it was opened; 0 when it is not open. */
    std::int64_t size() const noexcept { return length; }

    /** Reads exactly `count` bytes from `offset`; false for a short read or
        an error (the file shrank, vanished from its device, or the offset
        lies outside the length it was opened with). */
    bool readAt (std::int64_t offset, void* destination, std::size_t count) const noexcept;

private:
    int descriptor = -1;
    std::int64_t length = 0;

    JUCE_DECLARE_NON_COPYABLE (PackFile)
};
} // namespace marlume::resources

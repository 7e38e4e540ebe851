#pragma once

#include "resources/PackCipher.h"
#include "resources/PackFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>

namespace marlume::resources
{
/** The credentials a store opens its pack with: the edition's key, the
    expected SHA-256 of the whole file and the product text. */
struct PackIdentity
{
    PackCipher::Key key {};
    juce::String expectedDigest;
    juce::String product;
};

/**
    The factory-content pack, opened and checked once.

    The pack (layout in resources/PackFormat.h) stays open read-only
    (PackFile) and is never read into memory as a whole. Construction checks
    the size, the magic and the SHA-256 of the whole file, read in chunks,
    against the digest compiled into the edition, then decrypts and
    authenticates the JSON index and validates every entry: safe relative
    paths, entries tiling the data area exactly in index order, sizes within
    64 MiB, well-formed hexadecimal nonces, tags and digests. Only a pack that
    passes all of this keeps its file open; any other outcome leaves a failed
    store with one message, logged once, and no entries or folders, so that
    every protected path then behaves as absent.

    Each read decrypts (and, for deflated entries, inflates) one entry in a
    single pass into a fresh block and checks its digest (PackEntryReader);
    nothing is cached. Because every check on offsets and lengths happens
    before the file is read, no index can make a read leave the data area,
    and no entry allocates more than 64 MiB. A file that shrinks or changes
    after the store was built makes the entries it cut short fail their
    authentication; nothing faults.

    Threads: the constructor runs once, on whichever thread first needs the
    pack; afterwards the object is immutable apart from the atomic read
    counter, and reads may run on several threads at once (each creates its
    own cipher context). Never used on the audio thread.

    Failures of the pack's format end in the failed state and do not throw.
    Only resource exhaustion (std::bad_alloc and the like) escapes the
    constructor, so that a transient shortage does not disable the content for
    the rest of the process; the lookups catch and log it.
*/
class ProtectedResources
{
public:
    struct Entry
    {
        std::int64_t offset = 0;
        std::int64_t bytes = 0;
        std::int64_t plainBytes = 0;
        bool deflate = false;
        PackCipher::Nonce nonce {};
        PackCipher::Tag tag {};
        juce::String sha256;
    };

    ProtectedResources (const juce::File& packFile, PackIdentity identity);

    /** Empty when the pack loaded, else the message of the failure. */
    const juce::String& error() const noexcept { return errorText; }

    /** Validated entries by path, ascending by code point; empty after a failure. */
    const std::map<juce::String, Entry>& entries() const noexcept { return entryMap; }

    /** Every ancestor folder of every entry path; empty after a failure. */
    const std::set<juce::String>& folders() const noexcept { return folderSet; }

    /** The entry at an exact path, or nullptr. */
    const Entry* find (const juce::String& path) const;

    /** Decrypts, inflates and verifies one entry. Throws std::runtime_error
        with "Resource not found", "Resource authentication failed", "Invalid
        resource length", "Invalid compressed resource", "Resource checksum
        unavailable" or "Resource checksum mismatch"; std::bad_alloc when the
        content cannot be allocated. Any thread but the audio thread. */
    juce::MemoryBlock read (const juce::String& path) const;

    /** Entries read successfully so far. */
    std::int64_t reads() const noexcept { return readCount.load (std::memory_order_relaxed); }

private:
    void load (const juce::File& packFile);
    void loadIndex (const juce::var& index, std::int64_t dataLength);

    PackIdentity identity;
    std::map<juce::String, Entry> entryMap;
    std::set<juce::String> folderSet;
    juce::String errorText;
    std::unique_ptr<PackFile> file;
    std::int64_t dataStart = 0; // offset of the data area in the file
    mutable std::atomic<std::int64_t> readCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (ProtectedResources)
};
} // namespace marlume::resources

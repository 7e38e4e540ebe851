#pragma once

#include "resources/PackFile.h"
#include "resources/ProtectedResources.h"

namespace marlume::resources
{
/**
    Reads one entry of a pack in a single pass over its ciphertext.

    The ciphertext comes off the file in chunks of 256 KiB; each chunk is
    decrypted, and a stored entry's plaintext lands directly in the result
    while a deflated entry's is inflated straight into it. The SHA-256 of the
    content is taken as the content is produced. So reading an entry holds
    its content once plus two chunks, never a decrypted copy beside the
    inflated one, and nothing of it stays behind once the caller lets the
    content go.

    The outcome is the one the whole-entry steps give, decided in the same
    order once the last chunk is in: a ciphertext that does not authenticate
    (or cannot be read whole, as when the file shrank) fails first, then a
    deflate stream that does not give exactly the entry's plain length, then
    a digest that differs from the index's. A deflate stream that breaks
    part-way stops inflating but is still authenticated to the end, so a
    forged entry reports the authentication failure, not the inflate one.

    Throws std::runtime_error with "Invalid resource length", "Resource
    authentication failed", "Invalid compressed resource", "Resource checksum
    unavailable" or "Resource checksum mismatch", std::bad_alloc when the
    content cannot be allocated. Any thread but the audio thread; readers on
    several threads share only the file.
*/
class PackEntryReader
{
public:
    PackEntryReader (const PackFile& file, std::int64_t dataStart, const PackCipher::Key& key);

    juce::MemoryBlock read (const ProtectedResources::Entry& entry, const std::string& additionalData) const;

    static constexpr std::size_t chunkBytes = 256 * 1024;

private:
    const PackFile& file;
    std::int64_t dataStart;
    const PackCipher::Key& key;
};
} // namespace marlume::resources

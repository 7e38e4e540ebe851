#pragma once

#include "resources/PackCrypto.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace marlume::resources
{
/**
    The three cryptographic steps of the pack reader in JUCE's types, over the
    pack's shared cryptography (resources/PackCrypto.h). Every failure throws
    std::runtime_error with the message the store and the lookups report
    unchanged. Stateless; any thread.
*/
class PackCipher
{
public:
    using Key = pack::Key;
    using Nonce = pack::Nonce;
    using Tag = pack::Tag;

    /** SHA-256 of a byte range as 64 lowercase hexadecimal digits.
        Throws "Resource checksum unavailable". */
    static juce::String digest (const void* data, std::size_t length);

    /** AES-256-GCM decryption with the given additional data; the result has
        the ciphertext's length. Throws "Invalid resource length" for a length
        outside 1 .. 64 MiB and "Resource authentication failed" otherwise. */
    static juce::MemoryBlock decrypt (const Key& key, const void* ciphertext, std::int64_t length,
                                      const Nonce& nonce, const Tag& tag, const std::string& additionalData);

    /** Decodes exactly byteCount bytes from lowercase hexadecimal text.
        Throws "Invalid resource metadata". */
    static juce::MemoryBlock hex (const juce::String& text, std::size_t byteCount);
};
} // namespace marlume::resources

/*
 * Adapts the pack cryptography functions to JUCE's types, turning each false result into an
 * exception. The functions share no state and can be called in any order.
 */
#include "resources/PackCipher.h"

#include "resources/PackCrypto.h"

#include <stdexcept>

namespace marlume::resources
{
juce::String PackCipher::digest (const void* data, std::size_t length)
{
    pack::Digest out {};

    if (! pack::sha256 (data, length, out))
        throw std::runtime_error ("Resource checksum unavailable");

    return juce::String (pack::toHex (out.data(), out.size()));
}

juce::MemoryBlock PackCipher::decrypt (const Key& key, const void* ciphertext, std::int64_t length,
                                       const Nonce& nonce, const Tag& tag, const std::string& additionalData)
{
    if (length < 1 || length > pack::maxEntryBytes)
        throw std::runtime_error ("Invalid resource length");

    // The range check comes first, so a negative or oversized length never reaches this cast or
    // the allocation.
    juce::MemoryBlock out (static_cast<std::size_t> (length));

    // openAesGcm writes plaintext before the tag is checked. Throwing here destroys the block, so
    // unauthenticated bytes never reach the caller.
    if (! pack::openAesGcm (key, nonce, tag, additionalData, ciphertext, static_cast<std::size_t> (length),
                            static_cast<std::uint8_t*> (out.getData())))
        throw std::runtime_error ("Resource authentication failed");

    return out;
}

juce::MemoryBlock PackCipher::hex (const juce::String& text, std::size_t byteCount)
{
    const auto fail = [] { throw std::runtime_error ("Invalid resource metadata"); };

    // Two digits per byte, so 12 bytes need exactly 24; this keeps the paired reads below inside
    // the text.
    if (static_cast<std::size_t> (text.length()) != 2 * byteCount)
        fail();

    juce::MemoryBlock out (byteCount);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    auto p = text.getCharPointer();

    for (std::size_t i = 0; i < byteCount; ++i)
    {
        const auto high = pack::lowercaseHexValue (p.getAndAdvance());
        const auto low = pack::lowercaseHexValue (p.getAndAdvance());

        if (high < 0 || low < 0)
            fail();

        // The first digit is the high half: "a7" gives 10 and 7, stored as 0xa7.
        bytes[i] = static_cast<std::uint8_t> ((high << 4) | low);
    }

    return out;
}
} // namespace marlume::resources

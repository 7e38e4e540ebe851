#include "resources/PackCipher.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace marlume::resources
{
namespace
{
struct CipherContextDeleter
{
    void operator() (EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free (context); }
};

int hexValue (juce::juce_wchar c) noexcept
{
    if (c >= '0' && c <= '9')
        return static_cast<int> (c - '0');

    if (c >= 'a' && c <= 'f')
        return static_cast<int> (c - 'a') + 10;

    return -1;
}
} // namespace

juce::String PackCipher::digest (const void* data, std::size_t length)
{
    unsigned char out[EVP_MAX_MD_SIZE] {};
    unsigned int outLength = 0;

    if (EVP_Digest (data, length, out, &outLength, EVP_sha256(), nullptr) != 1 || outLength != pack::digestBytes)
        throw std::runtime_error ("Resource checksum unavailable");

    return juce::String::toHexString (out, static_cast<int> (outLength), 0).toLowerCase();
}

juce::MemoryBlock PackCipher::decrypt (const Key& key, const void* ciphertext, std::int64_t length,
                                       const Nonce& nonce, const Tag& tag, const std::string& additionalData)
{
    if (length < 1 || length > pack::maxEntryBytes)
        throw std::runtime_error ("Invalid resource length");

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context { EVP_CIPHER_CTX_new() };
    juce::MemoryBlock out (static_cast<std::size_t> (length) + pack::tagBytes);

    const auto fail = [] { throw std::runtime_error ("Resource authentication failed"); };

    if (context == nullptr)
        fail();

    auto* ctx = context.get();
    auto* outBytes = static_cast<unsigned char*> (out.getData());
    int updated = 0, finalised = 0, aadLength = 0;

    // The tag is copied because OpenSSL's control call takes a mutable pointer.
    auto expectedTag = tag;

    if (EVP_DecryptInit_ex (ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl (ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int> (pack::nonceBytes), nullptr) != 1
        || EVP_DecryptInit_ex (ctx, nullptr, nullptr, key.data(), nonce.data()) != 1
        || EVP_DecryptUpdate (ctx, nullptr, &aadLength,
                              reinterpret_cast<const unsigned char*> (additionalData.data()),
                              static_cast<int> (additionalData.size())) != 1
        || EVP_DecryptUpdate (ctx, outBytes, &updated, static_cast<const unsigned char*> (ciphertext),
                              static_cast<int> (length)) != 1
        || EVP_CIPHER_CTX_ctrl (ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int> (pack::tagBytes), expectedTag.data()) != 1
        || EVP_DecryptFinal_ex (ctx, outBytes + updated, &finalised) != 1)
        fail();

    out.setSize (static_cast<std::size_t> (updated) + static_cast<std::size_t> (finalised));
    return out;
}

juce::MemoryBlock PackCipher::hex (const juce::String& text, std::size_t byteCount)
{
    const auto fail = [] { throw std::runtime_error ("Invalid resource metadata"); };

    if (static_cast<std::size_t> (text.length()) != 2 * byteCount)
        fail();

    juce::MemoryBlock out (byteCount);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    auto p = text.getCharPointer();

    for (std::size_t i = 0; i < byteCount; ++i)
    {
        const auto high = hexValue (p.getAndAdvance());
        const auto low = hexValue (p.getAndAdvance());

        if (high < 0 || low < 0)
            fail();

        bytes[i] = static_cast<std::uint8_t> ((high << 4) | low);
    }

    return out;
}
} // namespace marlume::resources

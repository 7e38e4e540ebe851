/*
 * Wraps libcrypto's SHA-256, HMAC-SHA-256 and AES-256-GCM, and holds the text rules for
 * hexadecimal digits and entry paths. Sealing and opening run the same sequence of steps but
 * differ over the tag: sealing reads it out after the final step, opening supplies it before.
 * Deriving a nonce runs the HMAC twice, first to make a separate key and then over the message.
 * Contexts belong to owning pointers, so every early return releases them.
 */
#include "resources/PackCrypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>

namespace marlume::resources::pack
{
namespace
{
struct CipherContextDeleter
{
    void operator() (EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free (context); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

struct MacContextDeleter
{
    void operator() (EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free (context); }
};

// One HMAC-SHA-256 over several byte ranges.
bool hmacSha256 (const std::uint8_t* key, std::size_t keyLength,
                 std::initializer_list<std::string_view> parts, Digest& out) noexcept
{
    std::unique_ptr<EVP_MAC, decltype (&EVP_MAC_free)> mac { EVP_MAC_fetch (nullptr, "HMAC", nullptr), &EVP_MAC_free };
    if (mac == nullptr)
        return false;

    const std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context { EVP_MAC_CTX_new (mac.get()) };
    // The parameter constructor takes a mutable char pointer, hence a local array instead of a
    // literal. Size 0 makes it measure the string itself, and the array must stay alive until
    // EVP_MAC_init has read it.
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = { OSSL_PARAM_construct_utf8_string ("digest", digestName, 0), OSSL_PARAM_construct_end() };

    if (context == nullptr || EVP_MAC_init (context.get(), key, keyLength, parameters) != 1)
        return false;

    // The parts run together with no separator, so "ab", "c" and "a", "bc" give the same MAC. A
    // caller that needs the boundaries to count must encode them in the parts.
    for (const auto part : parts)
        if (EVP_MAC_update (context.get(), reinterpret_cast<const unsigned char*> (part.data()), part.size()) != 1)
            return false;

    std::size_t written = 0;
    return EVP_MAC_final (context.get(), out.data(), &written, out.size()) == 1 && written == out.size();
}
} // namespace

bool sha256 (const void* data, std::size_t length, Digest& digest) noexcept
{
    unsigned int written = 0;
    return EVP_Digest (data, length, digest.data(), &written, EVP_sha256(), nullptr) == 1 && written == digest.size();
}

bool sealAesGcm (const Key& key, const Nonce& nonce, std::string_view additionalData,
                 const void* plaintext, std::size_t length, std::uint8_t* ciphertext, Tag& tag) noexcept
{
    // Besides refusing empty input, this bound keeps the later cast of length to int lossless, as
    // 64 MiB is far below the int limit.
    if (length < 1 || length > (std::size_t) maxEntryBytes)
        return false;

    const CipherContext context { EVP_CIPHER_CTX_new() };
    int updated = 0, finalised = 0, aadLength = 0;

    // The order is fixed and the first failure stops the chain: choose the cipher, set the nonce
    // length, then load key and nonce, then the additional data, then the message. A null output
    // pointer is what marks an update as additional data. The tag exists only after the final
    // step, so it is fetched last.
    return context != nullptr
        && EVP_EncryptInit_ex (context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_SET_IVLEN, (int) nonce.size(), nullptr) == 1
        && EVP_EncryptInit_ex (context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
        && EVP_EncryptUpdate (context.get(), nullptr, &aadLength,
                              reinterpret_cast<const unsigned char*> (additionalData.data()), (int) additionalData.size()) == 1
        && EVP_EncryptUpdate (context.get(), ciphertext, &updated, static_cast<const unsigned char*> (plaintext), (int) length) == 1
        && EVP_EncryptFinal_ex (context.get(), ciphertext + updated, &finalised) == 1
        && (std::size_t) (updated + finalised) == length
        && EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_GET_TAG, (int) tag.size(), tag.data()) == 1;
}

bool openAesGcm (const Key& key, const Nonce& nonce, const Tag& tag, std::string_view additionalData,
                 const void* ciphertext, std::size_t length, std::uint8_t* plaintext) noexcept
{
    if (length < 1 || length > (std::size_t) maxEntryBytes)
        return false;

    const CipherContext context { EVP_CIPHER_CTX_new() };
    int updated = 0, finalised = 0, aadLength = 0;

    // OpenSSL's control call takes a mutable pointer.
    auto expectedTag = tag;

    // The same sequence as in sealAesGcm, except that the expected tag has to be set before the
    // final call, because that call does the comparison. By then the plaintext buffer is already
    // filled, so only the result tells whether its bytes may be used.
    return context != nullptr
        && EVP_DecryptInit_ex (context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_SET_IVLEN, (int) nonce.size(), nullptr) == 1
        && EVP_DecryptInit_ex (context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
        && EVP_DecryptUpdate (context.get(), nullptr, &aadLength,
                              reinterpret_cast<const unsigned char*> (additionalData.data()), (int) additionalData.size()) == 1
        && EVP_DecryptUpdate (context.get(), plaintext, &updated, static_cast<const unsigned char*> (ciphertext), (int) length) == 1
        && EVP_CIPHER_CTX_ctrl (context.get(), EVP_CTRL_GCM_SET_TAG, (int) expectedTag.size(), expectedTag.data()) == 1
        && EVP_DecryptFinal_ex (context.get(), plaintext + updated, &finalised) == 1;
}

bool deriveNonce (const Key& key, std::string_view additionalData,
                  const void* plaintext, std::size_t length, Nonce& nonce) noexcept
{
    // A key of its own for nonces, so the pack key itself never keys the MAC.
    Digest nonceKey {};
    if (! hmacSha256 (key.data(), key.size(), { std::string_view { "MARLUME pack nonce key 1" } }, nonceKey))
        return false;

    // The decimal length and colon fix where the additional data ends: "ab" with plaintext "c" is
    // hashed as "2:abc", "a" with "bc" as "1:abc".
    const auto aadLength = std::to_string (additionalData.size()) + ":";
    Digest mac {};
    if (! hmacSha256 (nonceKey.data(), nonceKey.size(),
                      { aadLength, additionalData, std::string_view (static_cast<const char*> (plaintext), length) }, mac))
        return false;

    // Keeps the first 12 of the MAC's 32 bytes.
    std::copy_n (mac.begin(), nonce.size(), nonce.begin());
    return true;
}

std::string toHex (const std::uint8_t* data, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve (2 * length);

    for (std::size_t i = 0; i < length; ++i)
    {
        // High half first, the order PackCipher::hex reads back: 0xa7 becomes "a7".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }

    return out;
}

int lowercaseHexValue (char32_t c) noexcept
{
    if (c >= '0' && c <= '9')
        return (int) (c - '0');

    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;

    // Uppercase digits end up here too, so a byte has just one accepted spelling.
    return -1;
}

bool isSafeEntryPath (std::string_view path) noexcept
{
    if (path.empty() || path.front() == '/' || path.find_first_of ("\\:") != std::string_view::npos)
        return false;

    // Checks one segment per pass. In "a//b" the second pass finds an empty segment and refuses
    // the path. In "a/" the start moves to the path's length, where substr still gives an empty
    // view instead of throwing, so a trailing slash is refused as well.
    for (std::size_t start = 0;;)
    {
        const auto end = path.find ('/', start);
        const auto segment = path.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);

        if (segment.empty() || segment == "." || segment == "..")
            return false;

        if (end == std::string_view::npos)
            return true;

        start = end + 1;
    }
}
} // namespace marlume::resources::pack

/*
 * Decrypts one AES-256-GCM message in pieces through a single libcrypto context. The constructor
 * loads key, nonce and additional data, update takes the ciphertext in order, and finish checks
 * the tag. A shared flag carries any earlier failure forward, so finish cannot succeed after a
 * failed step.
 */
#include "resources/PackStreamCipher.h"

#include <openssl/evp.h>

namespace marlume::resources::pack
{
PackStreamCipher::PackStreamCipher (const Key& key, const Nonce& nonce, std::string_view additionalData) noexcept
    : context (EVP_CIPHER_CTX_new())
{
    int aadLength = 0;
    good = context != nullptr
        && EVP_DecryptInit_ex (context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl (context, EVP_CTRL_GCM_SET_IVLEN, (int) nonce.size(), nullptr) == 1
        && EVP_DecryptInit_ex (context, nullptr, nullptr, key.data(), nonce.data()) == 1
        && EVP_DecryptUpdate (context, nullptr, &aadLength, reinterpret_cast<const unsigned char*> (additionalData.data()),
                              (int) additionalData.size()) == 1;
}

PackStreamCipher::~PackStreamCipher()
{
    EVP_CIPHER_CTX_free (context);
}

bool PackStreamCipher::update (const std::uint8_t* ciphertext, std::size_t length, std::uint8_t* plaintext) noexcept
{
    // The limit keeps the cast to int below lossless.
    if (! good || length > (std::size_t (1) << 30))
        return good = false;

    int written = 0;
    good = EVP_DecryptUpdate (context, plaintext, &written, ciphertext, (int) length) == 1 && (std::size_t) written == length;
    return good;
}

bool PackStreamCipher::finish (const Tag& tag) noexcept
{
    if (! good)
        return false;

    Tag expected = tag; // the control call takes a non-const pointer
    // GCM has no padding, so the final call should yield no bytes; the buffer only gives it
    // somewhere valid to point.
    std::uint8_t tail[16] {};
    int written = 0;
    good = EVP_CIPHER_CTX_ctrl (context, EVP_CTRL_GCM_SET_TAG, (int) expected.size(), expected.data()) == 1
        && EVP_DecryptFinal_ex (context, tail, &written) == 1 && written == 0;
    const bool authentic = good;
    // Spends the object even after success: later calls return false.
    good = false;
    return authentic;
}

} // namespace marlume::resources::pack

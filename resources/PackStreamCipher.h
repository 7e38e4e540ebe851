#pragma once

#include "resources/PackCrypto.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace marlume::resources::pack
{
/**
    AES-256-GCM decryption piece by piece, for content that passes through in
    chunks rather than lying in memory whole, with the tag checked at the
    end. Chunk by chunk it gives exactly the bytes of openAesGcm in
    PackCrypto.h. Plain C++ on libcrypto, no exceptions: every step answers
    false on failure, after which the object is spent. One object per thread.
*/
class PackStreamCipher
{
public:
    /** Starts decrypting a message sealed with the key, nonce and additional data. */
    PackStreamCipher (const Key& key, const Nonce& nonce, std::string_view additionalData) noexcept;
    ~PackStreamCipher();

    /** Decrypts the next `length` bytes (at most 2^30) into `plaintext`,
        which receives exactly `length` bytes. The plaintext is not yet
        authenticated. */
    bool update (const std::uint8_t* ciphertext, std::size_t length, std::uint8_t* plaintext) noexcept;

    /** Checks the tag over everything decrypted; true when the whole message is authentic. */
    bool finish (const Tag& tag) noexcept;

private:
    EVP_CIPHER_CTX* context = nullptr;
    bool good = false;

    PackStreamCipher (const PackStreamCipher&) = delete;
    PackStreamCipher& operator= (const PackStreamCipher&) = delete;
};

} // namespace marlume::resources::pack

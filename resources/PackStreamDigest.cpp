/*
 * Feeds bytes to one OpenSSL SHA-256 context; a failed step clears good, so it also fails
 * everything after it.
 */
#include "resources/PackStreamDigest.h"

#include <openssl/evp.h>

namespace marlume::resources::pack
{
PackStreamDigest::PackStreamDigest() noexcept
    : context (EVP_MD_CTX_new())
{
    good = context != nullptr && EVP_DigestInit_ex (context, EVP_sha256(), nullptr) == 1;
}

PackStreamDigest::~PackStreamDigest()
{
    EVP_MD_CTX_free (context);
}

bool PackStreamDigest::update (const void* data, std::size_t length) noexcept
{
    good = good && EVP_DigestUpdate (context, data, length) == 1;
    return good;
}

bool PackStreamDigest::finish (Digest& digest) noexcept
{
    unsigned int written = 0;
    const bool done = good && EVP_DigestFinal_ex (context, digest.data(), &written) == 1 && written == digest.size();
    // A finalized context takes no more input, so a later update or second finish reports false.
    good = false;
    return done;
}
} // namespace marlume::resources::pack

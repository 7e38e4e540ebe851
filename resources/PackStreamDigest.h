#pragma once

#include "resources/PackCrypto.h"

#include <cstddef>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace marlume::resources::pack
{
/** SHA-256 over bytes given in pieces: the digest sha256 in PackCrypto.h
    gives for the whole. Plain C++ on libcrypto, no exceptions; false on
    failure, after which the object is spent. One object per thread. */
class PackStreamDigest
{
public:
    PackStreamDigest() noexcept;
    ~PackStreamDigest();

    bool update (const void* data, std::size_t length) noexcept;
    bool finish (Digest& digest) noexcept;

private:
    EVP_MD_CTX* context = nullptr;
    bool good = false;

    PackStreamDigest (const PackStreamDigest&) = delete;
    PackStreamDigest& operator= (const PackStreamDigest&) = delete;
};
} // namespace marlume::resources::pack

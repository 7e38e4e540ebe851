#pragma once

// The cryptography of the factory-content pack, shared by the reader in this
// folder and the build-time writer in tools/resource-pack-writer: SHA-256,
// AES-256-GCM, the writer's nonce rule, hexadecimal text and the entry-path
// rule. Plain C++ on OpenSSL's libcrypto (no JUCE, no exceptions): each side
// turns a false into its own message. Stateless; any thread.

#include "resources/PackFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlume::resources::pack
{
using Key = std::array<std::uint8_t, keyBytes>;
using Nonce = std::array<std::uint8_t, nonceBytes>;
using Tag = std::array<std::uint8_t, tagBytes>;
using Digest = std::array<std::uint8_t, digestBytes>;

/** SHA-256 of a byte range; false when libcrypto cannot compute it. */
bool sha256 (const void* data, std::size_t length, Digest& digest) noexcept;

/** AES-256-GCM encryption; `ciphertext` receives `length` bytes. */
bool sealAesGcm (const Key& key, const Nonce& nonce, std::string_view additionalData,
                 const void* plaintext, std::size_t length, std::uint8_t* ciphertext, Tag& tag) noexcept;

/** AES-256-GCM decryption and authentication; `plaintext` receives `length`
    bytes, which are meaningless when the result is false. */
bool openAesGcm (const Key& key, const Nonce& nonce, const Tag& tag, std::string_view additionalData,
                 const void* ciphertext, std::size_t length, std::uint8_t* plaintext) noexcept;

/** The nonce the writer seals a message with: the first 96 bits of
    HMAC-SHA-256 under a key derived from the pack key, over the additional
    data (length-prefixed) and the plaintext. The same key and content give
    the same pack, byte for byte; two different messages share a nonce only
    with the chance of a 96-bit collision, and since the additional data
    names the entry's path (or the index), one pack never holds the same
    message twice. */
bool deriveNonce (const Key& key, std::string_view additionalData,
                  const void* plaintext, std::size_t length, Nonce& nonce) noexcept;

/** Lowercase hexadecimal digits of a byte range. */
std::string toHex (const std::uint8_t* data, std::size_t length);

/** The value of a lowercase hexadecimal digit, -1 for anything else. */
int lowercaseHexValue (char32_t c) noexcept;

/** An entry path of the pack's virtual folder: relative, '/'-separated, no
    empty, "." or ".." segment, no '\\' or ':'. */
bool isSafeEntryPath (std::string_view path) noexcept;
} // namespace marlume::resources::pack

#pragma once

// The on-disk layout of the factory-content pack "Marlume.assets", shared by
// the reader in this folder and the build-time writer in
// tools/resource-pack-writer. Plain C++ only: the writer links no JUCE.
//
//   offset 0    8 bytes   magic "BWRES001"
//   offset 8    uint32 LE indexBytes, 1 .. maxIndexBytes
//   offset 12   12 bytes  AES-256-GCM nonce of the index
//   offset 24   16 bytes  AES-256-GCM tag of the index
//   offset 40   indexBytes of encrypted UTF-8 JSON index
//   then        the encrypted entries back to back, in index order
//
// Ciphertext length equals plaintext length (GCM is a stream mode). The
// additional authenticated data binds the index to the edition and every
// entry to its path and its decompressed length, so an entry cannot be moved
// to another path or swapped into another edition's pack undetected.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlume::resources::pack
{
inline constexpr std::string_view magic { "BWRES001" };
inline constexpr std::size_t headerBytes = 40;
inline constexpr std::size_t indexBytesOffset = 8;
inline constexpr std::size_t indexNonceOffset = 12;
inline constexpr std::size_t indexTagOffset = 24;

inline constexpr std::size_t keyBytes = 32;
inline constexpr std::size_t nonceBytes = 12;
inline constexpr std::size_t tagBytes = 16;
inline constexpr std::size_t digestBytes = 32;

inline constexpr std::int64_t maxFileBytes = 1073741824;   // 1 GiB
inline constexpr std::int64_t maxIndexBytes = 1048576;     // 1 MiB
inline constexpr std::int64_t maxEntryBytes = 67108864;    // 64 MiB, cipher and plain
inline constexpr std::size_t maxEntries = 4096;
inline constexpr std::int64_t indexVersion = 1;

inline constexpr std::string_view compressionNone { "none" };
inline constexpr std::string_view compressionDeflate { "deflate" };

/** Additional data of the index: "BWRES001:<product>:index". */
inline std::string indexAdditionalData (std::string_view product)
{
    return std::string (magic) + ":" + std::string (product) + ":index";
}

/** Additional data of an entry: "<product>:<path>:<plainBytes in decimal>". */
inline std::string entryAdditionalData (std::string_view product, std::string_view path, std::int64_t plainBytes)
{
    return std::string (product) + ":" + std::string (path) + ":" + std::to_string (plainBytes);
}
} // namespace marlume::resources::pack

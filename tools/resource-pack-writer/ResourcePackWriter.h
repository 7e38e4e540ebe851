#pragma once

#include "resources/PackCrypto.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace marlume::tools
{
/**
    Writes factory-content packs in the format of resources/PackFormat.h.

    Entries are added with their content; writing deflates each one where that
    makes it smaller, encrypts index and entries with AES-256-GCM under the
    pack key, and lays them out back to back in path order. Each message's
    nonce is derived from the key and the message (resources/PackCrypto.h), so
    the same key and content give the same pack byte for byte, distinct
    messages never share a nonce but for a 96-bit collision, and a writer
    refuses to seal with one nonce twice.

    The lower-level steps (seal one payload, format an index, assemble a file)
    are public so that tests can build packs that break one rule at a time.
    Plain C++ with OpenSSL and zlib: the build runs this before the plug-in
    and its JUCE modules exist. Failures throw std::runtime_error or
    std::invalid_argument; no message carries key material.
*/
class ResourcePackWriter
{
public:
    using Bytes = std::vector<std::uint8_t>;
    using Key = std::array<std::uint8_t, resources::pack::keyBytes>;

    enum class Compression
    {
        automatic, ///< deflate when that makes the entry smaller
        none,
        deflate
    };

    /** One entry object of the index, field for field. */
    struct IndexRecord
    {
        std::string path;
        std::int64_t offset = 0;
        std::int64_t bytes = 0;
        std::int64_t plainBytes = 0;
        std::string compression;
        std::string nonce;
        std::string tag;
        std::string sha256;
    };

    struct SealedEntry
    {
        IndexRecord record;
        Bytes ciphertext;
    };

    ResourcePackWriter (const Key& key, std::string product);

    /** Adds an entry; throws std::invalid_argument for an unsafe or repeated
        path or a content size outside 1 .. 64 MiB. */
    void add (const std::string& path, Bytes content, Compression compression = Compression::automatic);

    /** Compresses and encrypts every added entry, in path order, with offsets
        tiling the data area. */
    std::vector<SealedEntry> seal();

    /** Encrypts a payload as an entry at path whose additional data names
        plainBytes; offset is left 0. */
    SealedEntry sealPayload (const std::string& path, const Bytes& payload, std::int64_t plainBytes,
                             const std::string& compression, const std::string& sha256);

    /** The pack file: header, encrypted index and the given data area. */
    Bytes assemble (const std::string& indexText, const Bytes& dataArea);

    /** seal, index and assemble: the whole pack file. */
    Bytes write();

    /** The index JSON text for the given records. */
    static std::string indexText (std::int64_t version, const std::string& product,
                                  const std::vector<IndexRecord>& records);

    static std::vector<IndexRecord> recordsOf (const std::vector<SealedEntry>& sealed);
    static Bytes dataAreaOf (const std::vector<SealedEntry>& sealed);

    /** Rewrites each record's offset as the running sum of the earlier sizes. */
    static void assignOffsets (std::vector<SealedEntry>& sealed);

    static bool isSafePath (const std::string& path);
    static std::string sha256Hex (const void* data, std::size_t length);
    static std::string toHex (const std::uint8_t* data, std::size_t length);
    static Bytes deflateRaw (const Bytes& plain);

    /** A fresh random key from the CSPRNG. */
    static Key randomKey();

    /** Reads a key file: 64 hexadecimal digits, optionally followed by a line break. */
    static Key readKeyFile (const std::string& fileName);

private:
    Bytes encrypt (const Bytes& plain, const std::string& additionalData, std::string& nonceHex, std::string& tagHex);

    struct Pending
    {
        std::string path;
        Bytes content;
        Compression compression;
    };

    Key key;
    std::string product;
    std::vector<Pending> pending;
    std::map<resources::pack::Nonce, resources::pack::Digest> usedNonces; // nonce -> message digest
};
} // namespace marlume::tools

/*
 * Builds an encrypted pack file in memory from named pieces of content. add only checks and
 * queues; write then runs seal, which compresses, encrypts and places each entry, formats the
 * resulting records as JSON and has assemble encrypt that index and join header, index and data
 * area. Entries and index go through the same encrypt, which records the nonces used over the
 * writer's whole life. Offsets must be assigned before the records are copied into the index, and
 * index and data area must come from the same sealed list.
 */
#include "tools/resource-pack-writer/ResourcePackWriter.h"

#include "resources/PackCrypto.h"

#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace marlume::tools
{
namespace pack = resources::pack;

namespace
{
// Quotes text for JSON. Bytes from 0x80 up pass through unchanged, so the result is valid JSON
// only if the text is UTF-8.
std::string jsonString (const std::string& text)
{
    std::string out = "\"";

    for (const auto c : text)
    {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the control
        // character test below without this cast.
        const auto u = static_cast<unsigned char> (c);

        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (u < 0x20)
        {
            static const char* digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
        else
        {
            out += c;
        }
    }

    return out + "\"";
}

// Returns 0 to 15 for a digit in either case and -1 for any other character. readKeyFile tests for
// -1; assemble does not, since its digits come from encrypt.
int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;

    return -1;
}
} // namespace

// The product text goes into the index and into the additional data of index and entries, so
// changing it changes the whole pack's encryption, not just a label.
ResourcePackWriter::ResourcePackWriter (const Key& keyToUse, std::string productText)
    : key (keyToUse), product (std::move (productText))
{
}

bool ResourcePackWriter::isSafePath (const std::string& path)
{
    return pack::isSafeEntryPath (path);
}

// All checks run before the content is moved into the queue, so an add that throws leaves the
// writer as it was.
void ResourcePackWriter::add (const std::string& path, Bytes content, Compression compression)
{
    if (! isSafePath (path))
        throw std::invalid_argument ("unsafe pack path: " + path);

    if (content.empty() || static_cast<std::int64_t> (content.size()) > pack::maxEntryBytes)
        throw std::invalid_argument ("pack entry size out of range: " + path);

    if (std::any_of (pending.begin(), pending.end(), [&] (const Pending& p) { return p.path == path; }))
        throw std::invalid_argument ("duplicate pack path: " + path);

    if (pending.size() >= pack::maxEntries)
        throw std::invalid_argument ("too many pack entries");

    pending.push_back ({ path, std::move (content), compression });
}

std::vector<ResourcePackWriter::SealedEntry> ResourcePackWriter::seal()
{
    // Sorting a copy leaves the queue alone, so seal and write can run again. Paths are unique, so
    // the result does not depend on the order of the add calls.
    auto ordered = pending;
    std::sort (ordered.begin(), ordered.end(), [] (const Pending& a, const Pending& b) { return a.path < b.path; });

    std::vector<SealedEntry> sealed;

    for (const auto& entry : ordered)
    {
        const auto plainBytes = static_cast<std::int64_t> (entry.content.size());
        // The digest covers the content before compression, whichever form is stored.
        const auto sha256 = sha256Hex (entry.content.data(), entry.content.size());
        auto deflated = entry.compression == Compression::none ? Bytes() : deflateRaw (entry.content);

        // Automatic needs a real gain: content of 100 bytes that deflates to 99 is stored
        // deflated, but at 100 it is stored as it is. An explicit deflate is kept even if it
        // grows.
        const bool useDeflate = entry.compression == Compression::deflate
                                || (entry.compression == Compression::automatic && deflated.size() < entry.content.size());

        // Only an explicit deflate can fail here, when hard-to-compress content near the limit
        // grows past it; automatic has already fallen back to the plain content.
        if (useDeflate && (deflated.empty() || static_cast<std::int64_t> (deflated.size()) > pack::maxEntryBytes))
            throw std::invalid_argument ("pack entry does not deflate within the size limit: " + entry.path);

        sealed.push_back (useDeflate ? sealPayload (entry.path, deflated, plainBytes, "deflate", sha256)
                                     : sealPayload (entry.path, entry.content, plainBytes, "none", sha256));
    }

    assignOffsets (sealed);
    return sealed;
}

ResourcePackWriter::SealedEntry ResourcePackWriter::sealPayload (const std::string& path, const Bytes& payload,
                                                                 std::int64_t plainBytes,
                                                                 const std::string& compression,
                                                                 const std::string& sha256)
{
    SealedEntry sealed;
    sealed.record.path = path;
    // bytes is the stored size after any compression, while plainBytes is the size before it. GCM
    // adds no padding, so bytes is also the ciphertext's size.
    sealed.record.bytes = static_cast<std::int64_t> (payload.size());
    sealed.record.plainBytes = plainBytes;
    sealed.record.compression = compression;
    sealed.record.sha256 = sha256;
    // The additional data is authenticated but not stored with the ciphertext: a reader must
    // rebuild it from the same product, path and plainBytes, or decryption fails. encrypt fills
    // the record's nonce and tag.
    sealed.ciphertext = encrypt (payload, pack::entryAdditionalData (product, path, plainBytes),
                                 sealed.record.nonce, sealed.record.tag);
    return sealed;
}

void ResourcePackWriter::assignOffsets (std::vector<SealedEntry>& sealed)
{
    // Offsets count from the start of the data area, not of the file, so they do not depend on the
    // index's length. Ciphertexts of 10, 5 and 7 bytes get 0, 10 and 15.
    std::int64_t offset = 0;

    for (auto& entry : sealed)
    {
        entry.record.offset = offset;
        offset += static_cast<std::int64_t> (entry.ciphertext.size());
    }
}

std::vector<ResourcePackWriter::IndexRecord> ResourcePackWriter::recordsOf (const std::vector<SealedEntry>& sealed)
{
    std::vector<IndexRecord> records;

    for (const auto& entry : sealed)
        records.push_back (entry.record);

    return records;
}

// Joins the ciphertexts in list order without gaps, which is what assignOffsets counts on;
// reordering the list between the two calls would make the offsets wrong.
ResourcePackWriter::Bytes ResourcePackWriter::dataAreaOf (const std::vector<SealedEntry>& sealed)
{
    Bytes data;

    for (const auto& entry : sealed)
        data.insert (data.end(), entry.ciphertext.begin(), entry.ciphertext.end());

    return data;
}

// The fixed field order and the lack of spaces matter: the index's nonce is derived from this
// text, so any change in formatting changes the encrypted index.
std::string ResourcePackWriter::indexText (std::int64_t version, const std::string& productText,
                                           const std::vector<IndexRecord>& records)
{
    std::ostringstream out;
    out << "{\"version\":" << version << ",\"product\":" << jsonString (productText) << ",\"entries\":[";

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const auto& r = records[i];
        out << (i == 0 ? "" : ",") << "{\"path\":" << jsonString (r.path) << ",\"offset\":" << r.offset
            << ",\"bytes\":" << r.bytes << ",\"plainBytes\":" << r.plainBytes
            << ",\"compression\":" << jsonString (r.compression) << ",\"nonce\":" << jsonString (r.nonce)
            << ",\"tag\":" << jsonString (r.tag) << ",\"sha256\":" << jsonString (r.sha256) << "}";
    }

    out << "]}";
    return out.str();
}

ResourcePackWriter::Bytes ResourcePackWriter::assemble (const std::string& index, const Bytes& dataArea)
{
    if (index.empty() || static_cast<std::int64_t> (index.size()) > pack::maxIndexBytes)
        throw std::invalid_argument ("pack index size out of range");

    std::string nonceHex, tagHex;
    const auto cipherIndex = encrypt (Bytes (index.begin(), index.end()), pack::indexAdditionalData (product),
                                      nonceHex, tagHex);

    // The vector starts zeroed, so header bytes not set below stay 0.
    Bytes file (pack::headerBytes);
    std::memcpy (file.data(), pack::magic.data(), pack::magic.size());

    const auto indexBytes = static_cast<std::uint32_t> (cipherIndex.size());

    // Writes the length lowest byte first on any machine: 300 is 0x12C and becomes 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        file[pack::indexBytesOffset + i] = static_cast<std::uint8_t> (indexBytes >> (8 * i));

    // encrypt returns hexadecimal text for the JSON index, but the header holds raw bytes, so each
    // pair is turned back: "4e" is 4 * 16 + 14 = 78.
    for (std::size_t i = 0; i < pack::nonceBytes; ++i)
        file[pack::indexNonceOffset + i] = static_cast<std::uint8_t> (hexDigit (nonceHex[2 * i]) * 16 + hexDigit (nonceHex[2 * i + 1]));

    for (std::size_t i = 0; i < pack::tagBytes; ++i)
        file[pack::indexTagOffset + i] = static_cast<std::uint8_t> (hexDigit (tagHex[2 * i]) * 16 + hexDigit (tagHex[2 * i + 1]));

    file.insert (file.end(), cipherIndex.begin(), cipherIndex.end());
    file.insert (file.end(), dataArea.begin(), dataArea.end());

    if (static_cast<std::int64_t> (file.size()) > pack::maxFileBytes)
        throw std::invalid_argument ("pack larger than 1 GiB");

    return file;
}

ResourcePackWriter::Bytes ResourcePackWriter::write()
{
    if (pending.empty())
        throw std::invalid_argument ("a pack needs at least one entry");

    // Records and data area both come from this one list, so they agree on order and sizes.
    const auto sealed = seal();
    return assemble (indexText (pack::indexVersion, product, recordsOf (sealed)), dataAreaOf (sealed));
}

ResourcePackWriter::Bytes ResourcePackWriter::encrypt (const Bytes& plain, const std::string& additionalData,
                                                       std::string& nonceHex, std::string& tagHex)
{
    // This limit holds for the index too, on top of the index limit checked in assemble.
    if (plain.empty() || static_cast<std::int64_t> (plain.size()) > pack::maxEntryBytes)
        throw std::invalid_argument ("payload size out of range");

    pack::Nonce nonce {};
    if (! pack::deriveNonce (key, additionalData, plain.data(), plain.size(), nonce))
        throw std::runtime_error ("no nonce available");

    // Distinct messages get distinct nonces but for a 96-bit collision; a
    // writer never seals two different messages with one nonce (sealing the
    // same message again gives the same ciphertext and reveals nothing new).
    pack::Digest message {};
    // The zero byte marks where the additional data ends, so "ab" with "c" and "a" with "bc" give
    // different digests.
    const auto framed = additionalData + '\0' + std::string (plain.begin(), plain.end());
    if (! pack::sha256 (framed.data(), framed.size(), message))
        throw std::runtime_error ("SHA-256 unavailable");
    // emplace keeps an entry already stored under this nonce. An equal digest is the same message
    // sealed again and goes on; a different one must stop here, because GCM loses both secrecy and
    // authentication when a nonce serves two messages.
    if (const auto [slot, added] = usedNonces.emplace (nonce, message); ! added && slot->second != message)
        throw std::runtime_error ("nonce collision: refusing to reuse a nonce");

    Bytes out (plain.size());
    pack::Tag tag {};
    if (! pack::sealAesGcm (key, nonce, additionalData, plain.data(), plain.size(), out.data(), tag))
        throw std::runtime_error ("encryption failed");

    nonceHex = toHex (nonce.data(), nonce.size());
    tagHex = toHex (tag.data(), tag.size());
    return out;
}

std::string ResourcePackWriter::toHex (const std::uint8_t* data, std::size_t length)
{
    return pack::toHex (data, length);
}

std::string ResourcePackWriter::sha256Hex (const void* data, std::size_t length)
{
    pack::Digest digest {};
    if (! pack::sha256 (data, length, digest))
        throw std::runtime_error ("SHA-256 unavailable");

    return toHex (digest.data(), digest.size());
}

ResourcePackWriter::Bytes ResourcePackWriter::deflateRaw (const Bytes& plain)
{
    z_stream stream {};

    // Window bits -15: a raw deflate stream without zlib or gzip framing.
    if (deflateInit2 (&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error ("deflate unavailable");

    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can complete; it has to follow deflateInit2.
    Bytes out (deflateBound (&stream, static_cast<uLong> (plain.size())));
    stream.next_in = const_cast<Bytef*> (plain.data());
    stream.avail_in = static_cast<uInt> (plain.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt> (out.size());

    const auto result = deflate (&stream, Z_FINISH);
    const auto written = stream.total_out;
    // Frees zlib's state before the result is tested, so the throw below does not leak it.
    deflateEnd (&stream);

    if (result != Z_STREAM_END)
        throw std::runtime_error ("deflate failed");

    out.resize (written);
    return out;
}

ResourcePackWriter::Key ResourcePackWriter::randomKey()
{
    Key k {};

    // Only 1 means success; 0 and negative values are failures, and the key must not be used then.
    if (RAND_bytes (k.data(), static_cast<int> (k.size())) != 1)
        throw std::runtime_error ("no random key available");

    return k;
}

ResourcePackWriter::Key ResourcePackWriter::readKeyFile (const std::string& fileName)
{
    std::ifstream in (fileName, std::ios::binary);

    if (! in.is_open())
        throw std::runtime_error ("cannot read the pack key file " + fileName);

    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    auto digits = text;

    // Strips any number of trailing line breaks, LF or CRLF. Spaces or a leading blank line stay
    // and fail the checks below.
    while (! digits.empty() && (digits.back() == '\n' || digits.back() == '\r'))
        digits.pop_back();

    Key k {};

    // Checking the length first keeps both digit reads in the loop within the text.
    if (digits.size() != 2 * k.size())
        throw std::runtime_error ("the pack key file must hold 64 hexadecimal digits");

    for (std::size_t i = 0; i < k.size(); ++i)
    {
        const auto high = hexDigit (digits[2 * i]);
        const auto low = hexDigit (digits[2 * i + 1]);

        if (high < 0 || low < 0)
            throw std::runtime_error ("the pack key file must hold 64 hexadecimal digits");

        k[i] = static_cast<std::uint8_t> (high * 16 + low);
    }

    return k;
}
} // namespace marlume::tools

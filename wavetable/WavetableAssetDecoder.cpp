/*
 * Turns the bytes of one wavetable asset into float samples for a table or bank of the
 * WavetableBank. The public overloads wrap a stream or a memory range in an AssetBytes cursor and
 * hand it to one of two decoders, for continuous tables or for discrete banks. Each decoder reads
 * the magic, the header and the level descriptors in that order, since the cursor only moves
 * forward, then checks a level and converts its samples by offset before it goes on to the next.
 * The loaded flag is set as the last step, so it marks a table whose levels all passed.
 */
#include "wavetable/WavetableAssetDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::wavetable
{
namespace
{
// One level's entry as the asset gives it. The offset counts bytes, while sampleCount counts
// 16-bit samples of two bytes each.
struct Descriptor
{
    std::uint32_t frameSize = 0;
    std::uint32_t harmonicLimit = 0;
    std::uint32_t offset = 0;
    std::uint32_t sampleCount = 0;
};

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 00 08 00 00 gives 2048. The bytes are widened before the shift because a promoted int
// could not hold a top byte of 0x80 or more moved up by 24 bits.
std::uint32_t u32At (const std::uint8_t* bytes) noexcept
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
}

/** The asset's bytes, read front to back like a stream (bytes past the end
    read as zero and leave the position at the end), and addressed by offset
    for the samples, which are decoded where they lie. */
class AssetBytes
{
public:
    // Points at the bytes without owning them, so they must outlive this object and its copies.
    // Each copy has its own position.
    AssetBytes (const std::uint8_t* bytes, std::size_t length) noexcept : data (bytes), size (length) {}

    template <std::size_t n>
    std::array<std::uint8_t, n> readZeroPadded() noexcept
    {
        std::array<std::uint8_t, n> bytes {};
        // The position never passes size, so the subtraction cannot wrap. With 10 bytes left and n
        // = 16, ten are copied and the last six stay zero.
        const auto available = std::min (n, size - position);
        std::copy_n (data + position, available, bytes.begin());
        position += available;
        return bytes;
    }

    bool readMagic (std::string_view magic) noexcept
    {
        // A remainder shorter than the magic counts as a mismatch and is used up, so later reads
        // would give zeros.
        if (size - position < 4)
        {
            position = size;
            return false;
        }

        // The position moves on whether or not the magic matches. Four characters are compared, so
        // magic must hold at least four.
        position += 4;
        return std::memcmp (data + position - 4, magic.data(), 4) == 0;
    }

    /** The level's samples lie inside the asset (offset and length summed in
        64 bits, so no offset near 2^32 wraps). */
    bool holds (const Descriptor& d) const noexcept
    {
        // A level may end exactly at the asset's last byte: offset 628 with 524,288 samples needs
        // 628 + 1,048,576 = 1,049,204 bytes.
        return (std::uint64_t) d.offset + 2ull * d.sampleCount <= (std::uint64_t) size;
    }

    // Makes no bounds check itself; the decoders call it only after holds has accepted the
    // descriptor.
    const std::uint8_t* at (std::uint32_t offset) const noexcept { return data + offset; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// Compares in file order, so expected lists the values as they follow the magic. The caller must
// supply at least 4 * n bytes.
template <std::size_t n>
bool fieldsMatch (const std::uint8_t* fields, const std::array<std::uint32_t, n>& expected)
{
    for (std::size_t i = 0; i < n; ++i)
        if (u32At (fields + 4 * i) != expected[i])
            return false;

    return true;
}

std::array<Descriptor, numMipLevels> readDescriptors (AssetBytes& asset)
{
    // 38 descriptors of 16 bytes take 608 bytes. When the asset ends early the missing ones read
    // as zeros, and their frameSize of 0 then fails matchesLevelTables.
    const auto bytes = asset.readZeroPadded<numMipLevels * asset::descriptorBytes>();
    std::array<Descriptor, numMipLevels> descriptors;

    for (std::size_t level = 0; level < descriptors.size(); ++level)
    {
        const auto* d = bytes.data() + level * asset::descriptorBytes;
        descriptors[level] = { u32At (d), u32At (d + 4), u32At (d + 8), u32At (d + 12) };
    }

    return descriptors;
}

// Compares a descriptor with the values fixed for its level, where cycles is the number of frames
// or selections. Level 5 of a continuous table must have frameSize 1024, harmonicLimit 387 and
// 1024 x 256 = 262,144 samples.
bool matchesLevelTables (const Descriptor& d, int level, std::uint64_t cycles)
{
    const auto size = (std::uint32_t) mipTableSizes[(std::size_t) level];
    const bool sizeMatches = d.frameSize == size;
    // The product is formed in 64 bits, so it cannot wrap round to equal a 32-bit sampleCount.
    const bool countMatches = (std::uint64_t) d.sampleCount == (std::uint64_t) size * cycles;
    return sizeMatches && countMatches && d.harmonicLimit == (std::uint32_t) mipHarmonicLimits[(std::size_t) level];
}

/** The whole stream's bytes: a memory stream's own, without a copy, or
    whatever else the stream gives, read into `copy`. */
AssetBytes bytesOf (juce::InputStream& stream, juce::MemoryBlock& copy)
{
    // The whole memory block is taken whatever the stream's read position, which agrees with the
    // rewind to 0 for other streams below.
    if (auto* memory = dynamic_cast<juce::MemoryInputStream*> (&stream))
        return { static_cast<const std::uint8_t*> (memory->getData()), memory->getDataSize() };

    stream.setPosition (0);
    stream.readIntoMemoryBlock (copy);
    return { static_cast<const std::uint8_t*> (copy.getData()), copy.getSize() };
}

/** count little-endian 16-bit samples to floats: v / 32767. */
void decodeRun (const std::uint8_t* bytes, float* out, int count) noexcept
{
    std::int16_t values[256];

    // In runs through a small aligned buffer, so the conversion vectorises.
    for (int start = 0; start < count; start += 256)
    {
        const int n = std::min (256, count - start);

        // The two bytes are joined as an unsigned value and then read as signed: FF 7F gives 32767
        // and 00 80 gives -32768.
        for (int k = 0; k < n; ++k)
            values[k] = (std::int16_t) (std::uint16_t) (bytes[2 * (start + k)] | (bytes[2 * (start + k) + 1] << 8));

        // 32767 becomes exactly 1, while -32768 lands slightly below -1, at about -1.00003.
        for (int k = 0; k < n; ++k)
            out[start + k] = (float) values[k] / (float) asset::sampleScale;
    }
}
} // namespace

namespace
{
bool decodeTableBytes (AssetBytes asset, const juce::String& fileName, WavetableID id, WavetableBank::Table& table,
                       juce::String& error)
{
    if (! asset.readMagic (asset::tableMagic))
    {
        error = "Invalid wavetable asset header: " + fileName;
        return false;
    }

    const auto header = asset.readZeroPadded<16>();

    // An asset written for another table fails here on its id, even when its layout is the same.
    const std::array<std::uint32_t, 4> expected{ asset::version, (std::uint32_t) id, framesPerTable, numMipLevels };

    if (! fieldsMatch (header.data(), expected))
    {
        error = "Unsupported wavetable asset: " + fileName;
        return false;
    }

    const auto descriptors = readDescriptors (asset);

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto& d = descriptors[(std::size_t) level];

        if (! matchesLevelTables (d, level, framesPerTable))
        {
            error = "Invalid mip descriptor: " + fileName;
            return false;
        }

        if (! asset.holds (d))
        {
            error = "Truncated wavetable samples: " + fileName;
            return false;
        }

        const int size = (int) d.frameSize;
        // Five guards are added to each row, so a 64-sample frame gets a stride of 69.
        const int stride = size + guardSamples;
        auto& mip = table.levels[(std::size_t) level];
        mip.frameSize = size;
        mip.harmonicLimit = (int) d.harmonicLimit;
        mip.frameStride = stride;
        mip.hasWrapGuards = true;
        mip.samples.resize ((std::size_t) framesPerTable * (std::size_t) stride);
        const auto* samples = asset.at (d.offset);

        // Each row is written once, in place: the frame, then its guards.
        for (int frame = 0; frame < framesPerTable; ++frame)
        {
            float* row = mip.samples.data() + (std::size_t) frame * (std::size_t) stride;
            // The pointer is set to sample 0, so cycle[-2] and cycle[size + 2] are the first and
            // last floats of the row.
            float* cycle = row + guardSamplesBefore;
            // Frames lie in the asset without guards, so the source advances by size while the
            // destination advances by stride. At two bytes a sample, frame 3 of a 64-sample level
            // starts 384 bytes into the level.
            decodeRun (samples + 2 * (std::size_t) frame * (std::size_t) size, cycle, size);

            // The guards are copied from the decoded cycle, so decodeRun has to come first. With
            // size 64 the row starts with samples 62 and 63 and ends with samples 0, 1 and 2,
            // which a read at index 63 needs for its three points ahead.
            row[0] = cycle[size - 2];
            row[1] = cycle[size - 1];
            cycle[size] = cycle[0];
            cycle[size + 1] = cycle[1];
            cycle[size + 2] = cycle[2];
        }
    }

    table.loaded = true;
    return true;
}

bool decodeDiscreteBytes (AssetBytes asset, const juce::String& fileName, discreteAsset::BankID bankId,
                          WavetableBank::DiscreteTable& bank, juce::String& error)
{
    if (! asset.readMagic (discreteAsset::magic))
    {
        error = "Invalid discrete waveform asset header: " + fileName;
        return false;
    }

    const auto header = asset.readZeroPadded<28>();
    // The count lies at byte 12 of the asset, which is byte 8 here because the magic has already
    // been consumed.
    const auto selectionCount = u32At (header.data() + 8);
    // The id indexes the metadata array, so its range is tested first. An unknown bank gets a
    // count of 0 and is refused by the knownBank test below.
    const bool knownBank = bankId >= 0 && bankId < discreteAsset::numBanks;
    const auto catalogued = knownBank ? (std::uint32_t) discreteAsset::metadata[(std::size_t) bankId].selectionCount : 0u;
    const std::array<std::uint32_t, 7> expected{ asset::version,
                                                 (std::uint32_t) bankId,
                                                 catalogued,
                                                 numMipLevels,
                                                 discreteAsset::baseFrameSize,
                                                 discreteAsset::reservedOne,
                                                 discreteAsset::sampleScale };

    if (! knownBank || ! fieldsMatch (header.data(), expected))
    {
        error = "Unsupported discrete waveform asset: " + fileName;
        return false;
    }

    const auto descriptors = readDescriptors (asset);
    // fieldsMatch has shown this count to equal the catalogued one, so the sizes below can be
    // built on it.
    bank.selectionCount = (int) selectionCount;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto& d = descriptors[(std::size_t) level];

        if (! matchesLevelTables (d, level, selectionCount))
        {
            error = "Invalid discrete mip descriptor: " + fileName;
            return false;
        }

        // Samples must also start after the header and descriptors: offset 639 is refused, 640 is
        // accepted.
        if (d.offset < discreteAsset::headerBytes || ! asset.holds (d))
        {
            error = "Truncated discrete waveform samples: " + fileName;
            return false;
        }

        auto& mip = bank.levels[(std::size_t) level];
        mip.frameSize = (int) d.frameSize;
        mip.harmonicLimit = (int) d.harmonicLimit;
        // The waveforms are stored back to back without guards, so their distance is frameSize
        // itself and waveform s starts at s * frameSize.
        mip.frameStride = 0;
        mip.hasWrapGuards = false;
        mip.samples.resize (d.sampleCount);
        decodeRun (asset.at (d.offset), mip.samples.data(), (int) d.sampleCount);
    }

    // The fundamental of every level-0 waveform, which the last level fades into.
    const auto& top = bank.levels[0];
    const int n = top.frameSize;
    bank.fundamentalCosine.assign ((std::size_t) selectionCount, 0.0f);
    bank.fundamentalSine.assign ((std::size_t) selectionCount, 0.0f);

    // Correlates each waveform with one cycle of a cosine and of a sine. The sums are kept in
    // double, as they run over 2048 products.
    for (std::size_t s = 0; s < selectionCount; ++s)
    {
        const float* x = top.samples.data() + s * (std::size_t) n;
        double a = 0.0, b = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double angle = 2.0 * juce::MathConstants<double>::pi * i / n;
            a += x[i] * std::cos (angle);
            b += x[i] * std::sin (angle);
        }

        // Over a full cycle the squares of a sine or cosine sum to n / 2, so 2 / n turns the sum
        // into an amplitude. For a waveform equal to sin (angle) and n = 2048, b comes to 1024 and
        // the stored sine to 1.
        bank.fundamentalCosine[s] = (float) (2.0 / n * a);
        bank.fundamentalSine[s] = (float) (2.0 / n * b);
    }

    bank.loaded = true;
    return true;
}
} // namespace

bool WavetableAssetDecoder::decodeTable (juce::InputStream& stream, const juce::String& fileName, WavetableID id,
                                         WavetableBank::Table& table, juce::String& error)
{
    // Declared here so that bytes read from a stream that is not in memory last through the
    // decode, which only points into them.
    juce::MemoryBlock copy;
    const auto bytes = bytesOf (stream, copy);
    return decodeTableBytes (bytes, fileName, id, table, error);
}

bool WavetableAssetDecoder::decodeTable (const void* data, std::size_t size, const juce::String& fileName, WavetableID id,
                                         WavetableBank::Table& table, juce::String& error)
{
    return decodeTableBytes (AssetBytes (static_cast<const std::uint8_t*> (data), size), fileName, id, table, error);
}

bool WavetableAssetDecoder::decodeDiscreteTable (juce::InputStream& stream, const juce::String& fileName,
                                                 discreteAsset::BankID bankId, WavetableBank::DiscreteTable& bank,
                                                 juce::String& error)
{
    // Has to outlive bytes, which may point into it.
    juce::MemoryBlock copy;
    const auto bytes = bytesOf (stream, copy);
    return decodeDiscreteBytes (bytes, fileName, bankId, bank, error);
}

bool WavetableAssetDecoder::decodeDiscreteTable (const void* data, std::size_t size, const juce::String& fileName,
                                                 discreteAsset::BankID bankId, WavetableBank::DiscreteTable& bank,
                                                 juce::String& error)
{
    return decodeDiscreteBytes (AssetBytes (static_cast<const std::uint8_t*> (data), size), fileName, bankId, bank, error);
}

} // namespace marlume::wavetable

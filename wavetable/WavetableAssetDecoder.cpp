#include "wavetable/WavetableAssetDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::wavetable
{
namespace
{
struct Descriptor
{
    std::uint32_t frameSize = 0;
    std::uint32_t harmonicLimit = 0;
    std::uint32_t offset = 0;
    std::uint32_t sampleCount = 0;
};

std::uint32_t u32At (const std::uint8_t* bytes) noexcept
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
}

/** Reads n bytes; bytes the stream does not have read as zero. */
template <std::size_t n>
std::array<std::uint8_t, n> readZeroPadded (juce::InputStream& stream)
{
    std::array<std::uint8_t, n> bytes{};
    stream.read (bytes.data(), (int) n);
    return bytes;
}

/** The header's consecutive uint32 fields equal the expected values. */
template <std::size_t n>
bool fieldsMatch (const std::uint8_t* fields, const std::array<std::uint32_t, n>& expected)
{
    for (std::size_t i = 0; i < n; ++i)
        if (u32At (fields + 4 * i) != expected[i])
            return false;

    return true;
}

bool readMagic (juce::InputStream& stream, std::string_view magic)
{
    char bytes[4]{};
    return stream.read (bytes, 4) == 4 && std::memcmp (bytes, magic.data(), 4) == 0;
}

std::array<Descriptor, numMipLevels> readDescriptors (juce::InputStream& stream)
{
    const auto bytes = readZeroPadded<numMipLevels * asset::descriptorBytes> (stream);
    std::array<Descriptor, numMipLevels> descriptors;

    for (std::size_t level = 0; level < descriptors.size(); ++level)
    {
        const auto* d = bytes.data() + level * asset::descriptorBytes;
        descriptors[level] = { u32At (d), u32At (d + 4), u32At (d + 8), u32At (d + 12) };
    }

    return descriptors;
}

bool matchesLevelTables (const Descriptor& d, int level, std::uint64_t cycles)
{
    const auto size = (std::uint32_t) mipTableSizes[(std::size_t) level];
    const bool sizeMatches = d.frameSize == size;
    const bool countMatches = (std::uint64_t) d.sampleCount == (std::uint64_t) size * cycles;
    return sizeMatches && countMatches && d.harmonicLimit == (std::uint32_t) mipHarmonicLimits[(std::size_t) level];
}

/** Offset and length summed in 64 bits, so no offset near 2^32 wraps. */
bool fitsInStream (const Descriptor& d, juce::InputStream& stream)
{
    const auto end = (std::uint64_t) d.offset + 2ull * d.sampleCount;
    const auto total = stream.getTotalLength();
    return total >= 0 && end <= (std::uint64_t) total;
}

/** Reads sampleCount 16-bit samples into scratch; false on a short read. */
bool readSamples (juce::InputStream& stream, std::uint32_t sampleCount, std::vector<std::uint8_t>& scratch)
{
    scratch.resize (2 * (std::size_t) sampleCount);
    return stream.read (scratch.data(), (int) scratch.size()) == (int) scratch.size();
}

/** count little-endian 16-bit samples to floats: v / 32767. */
void decodeRun (const std::uint8_t* bytes, float* out, int count) noexcept
{
    std::int16_t values[256];

    // In runs through a small aligned buffer, so the conversion vectorises.
    for (int start = 0; start < count; start += 256)
    {
        const int n = std::min (256, count - start);

        for (int k = 0; k < n; ++k)
            values[k] = (std::int16_t) (std::uint16_t) (bytes[2 * (start + k)] | (bytes[2 * (start + k) + 1] << 8));

        for (int k = 0; k < n; ++k)
            out[start + k] = (float) values[k] / (float) asset::sampleScale;
    }
}
} // namespace

bool WavetableAssetDecoder::decodeTable (juce::InputStream& stream, const juce::String& fileName, WavetableID id,
                                         WavetableBank::Table& table, juce::String& error)
{
    if (! readMagic (stream, asset::tableMagic))
    {
        error = "Invalid wavetable asset header: " + fileName;
        return false;
    }

    const auto header = readZeroPadded<16> (stream);

    const std::array<std::uint32_t, 4> expected{ asset::version, (std::uint32_t) id, framesPerTable, numMipLevels };

    if (! fieldsMatch (header.data(), expected))
    {
        error = "Unsupported wavetable asset: " + fileName;
        return false;
    }

    const auto descriptors = readDescriptors (stream);
    std::vector<std::uint8_t> scratch;
    std::vector<float> rows;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto& d = descriptors[(std::size_t) level];

        if (! matchesLevelTables (d, level, framesPerTable))
        {
            error = "Invalid mip descriptor: " + fileName;
            return false;
        }

        stream.setPosition ((juce::int64) d.offset);

        if (! fitsInStream (d, stream))
        {
            error = "Truncated wavetable samples: " + fileName;
            return false;
        }

        const int size = (int) d.frameSize;
        const int stride = size + guardSamples;
        auto& mip = table.levels[(std::size_t) level];
        mip.frameSize = size;
        mip.harmonicLimit = (int) d.harmonicLimit;
        mip.frameStride = stride;
        mip.hasWrapGuards = true;
        const auto floats = (std::size_t) framesPerTable * (std::size_t) stride;

        if (! readSamples (stream, d.sampleCount, scratch))
        {
            mip.samples.assign (floats, 0.0f);
            error = "Truncated wavetable samples: " + fileName;
            return false;
        }

        // Rows are built in a scratch buffer reused from level to level and
        // copied once into the level, which is then written only once.
        rows.resize (floats);

        for (int frame = 0; frame < framesPerTable; ++frame)
        {
            float* row = rows.data() + (std::size_t) frame * (std::size_t) stride;
            float* cycle = row + guardSamplesBefore;
            decodeRun (scratch.data() + 2 * (std::size_t) frame * (std::size_t) size, cycle, size);

            row[0] = cycle[size - 2];
            row[1] = cycle[size - 1];
            cycle[size] = cycle[0];
            cycle[size + 1] = cycle[1];
            cycle[size + 2] = cycle[2];
        }

        mip.samples.assign (rows.begin(), rows.end());

        if ((std::uint64_t) stream.getPosition() != (std::uint64_t) d.offset + 2ull * d.sampleCount)
        {
            error = "Truncated wavetable samples: " + fileName;
            return false;
        }
    }

    table.loaded = true;
    return true;
}

bool WavetableAssetDecoder::decodeDiscreteTable (juce::InputStream& stream, const juce::String& fileName,
                                                 discreteAsset::BankID bankId, WavetableBank::DiscreteTable& bank,
                                                 juce::String& error)
{
    if (! readMagic (stream, discreteAsset::magic))
    {
        error = "Invalid discrete waveform asset header: " + fileName;
        return false;
    }

    const auto header = readZeroPadded<28> (stream);
    const auto selectionCount = u32At (header.data() + 8);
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

    const auto descriptors = readDescriptors (stream);
    bank.selectionCount = (int) selectionCount;
    std::vector<std::uint8_t> scratch;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto& d = descriptors[(std::size_t) level];

        if (! matchesLevelTables (d, level, selectionCount))
        {
            error = "Invalid discrete mip descriptor: " + fileName;
            return false;
        }

        if (d.offset < discreteAsset::headerBytes || ! fitsInStream (d, stream))
        {
            error = "Truncated discrete waveform samples: " + fileName;
            return false;
        }

        stream.setPosition ((juce::int64) d.offset);
        auto& mip = bank.levels[(std::size_t) level];
        mip.frameSize = (int) d.frameSize;
        mip.harmonicLimit = (int) d.harmonicLimit;
        mip.frameStride = 0;
        mip.hasWrapGuards = false;

        mip.samples.assign (d.sampleCount, 0.0f);

        if (! readSamples (stream, d.sampleCount, scratch))
        {
            error = "Truncated discrete waveform samples: " + fileName;
            return false;
        }

        decodeRun (scratch.data(), mip.samples.data(), (int) d.sampleCount);
    }

    // The fundamental of every level-0 waveform, which the last level fades into.
    const auto& top = bank.levels[0];
    const int n = top.frameSize;
    bank.fundamentalCosine.assign ((std::size_t) selectionCount, 0.0f);
    bank.fundamentalSine.assign ((std::size_t) selectionCount, 0.0f);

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

        bank.fundamentalCosine[s] = (float) (2.0 / n * a);
        bank.fundamentalSine[s] = (float) (2.0 / n * b);
    }

    bank.loaded = true;
    return true;
}
} // namespace marlume::wavetable

/*
 * Renders spectra to samples at every mip level, chooses gains, and packs the result as 16-bit
 * little-endian data behind a header and a descriptor per level. Both public methods follow the
 * same path: render fills the shared levels buffers, gainFor measures them through peak, and
 * writeLevels quantises them into an output already sized in full. The order is fixed, because
 * gainFor and writeLevels read whatever the last render left in levels.
 */
#include "tools/wavetable-generator/AssetEncoder.h"

#include "wavetable/WavetableAssetFormat.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace marlume::tools::wavetables
{
namespace
{
using wavetable::numMipLevels;
using Bytes = AssetEncoder::Bytes;

// The header sizes the levels array with a literal 38, so a larger numMipLevels has to stop the
// build before render indexes past its end.
static_assert (numMipLevels == 38);

std::int16_t quantise (double value)
{
    const double limited = std::clamp (value, -AssetEncoder::clipLimit, AssetEncoder::clipLimit);
    return (std::int16_t) std::nearbyint (limited * wavetable::asset::sampleScale); // ties to even
}

// Stores the lowest byte first whatever the host's byte order: 2048 becomes 0, 8, 0, 0. The four
// bytes must already exist in out.
void putU32 (Bytes& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + (std::size_t) i] = (std::uint8_t) (v >> (8 * i));
}

void putMagic (Bytes& out, std::string_view magic)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = (std::uint8_t) magic[i];
}

std::size_t sizeOf (int level)
{
    return (std::size_t) wavetable::mipTableSizes[(std::size_t) level];
}
} // namespace

void AssetEncoder::render (const std::vector<wavetable::Spectrum>& cycles)
{
    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto size = sizeOf (level);
        const int limit = wavetable::mipHarmonicLimits[(std::size_t) level];
        auto& samples = levels[(std::size_t) level];
        // Cycles lie back to back, so cycle c starts at c * size. Shrinking for a smaller asset
        // keeps the vector's capacity for the next one.
        samples.resize (cycles.size() * size);

        for (std::size_t c = 0; c < cycles.size(); ++c)
            renderer.render (cycles[c], (int) size, limit, samples.data() + c * size);
    }
}

double AssetEncoder::peak (int level, std::size_t cycle) const
{
    const auto size = sizeOf (level);
    const auto* first = levels[(std::size_t) level].data() + cycle * size;
    double p = 0.0;

    for (std::size_t i = 0; i < size; ++i)
        p = std::max (p, std::abs (first[i]));

    return p;
}

// The gain that puts level 0's peak at target without any level reaching
// the ceiling.
double AssetEncoder::gainFor (std::size_t firstCycle, std::size_t cycleCount, double target) const
{
    double levelZeroPeak = 0.0, overallPeak = 0.0;

    for (int level = 0; level < numMipLevels; ++level)
        for (std::size_t c = firstCycle; c < firstCycle + cycleCount; ++c)
        {
            const double p = peak (level, c);
            overallPeak = std::max (overallPeak, p);

            if (level == 0)
                levelZeroPeak = std::max (levelZeroPeak, p);
        }

    // A level 0 peak near zero would make the gain below explode, so such a design is refused
    // rather than amplified.
    if (! (levelZeroPeak > 1e-9) || ! std::isfinite (overallPeak))
        throw std::runtime_error ("silent or non-finite design");

    // The smaller gain wins. With a target of 0.94, a level 0 peak of 2.0 and an overall peak of
    // 2.2, the choices are 0.47 and about 0.443; the second is taken and level 0 ends near 0.886,
    // below its target.
    return std::min (target / levelZeroPeak, levelCeiling / overallPeak);
}

// Writes the 38 descriptors at descriptorStart and the levels from
// headerBytes on; gainOf (cycle) scales each cycle.
template <typename GainOf>
void AssetEncoder::writeLevels (Bytes& out, std::size_t descriptorStart, std::size_t headerBytes, std::size_t cycleCount,
                                GainOf&& gainOf) const
{
    std::size_t offset = headerBytes;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto size = sizeOf (level);
        const auto sampleCount = size * cycleCount;
        const auto descriptor = descriptorStart + (std::size_t) level * wavetable::asset::descriptorBytes;
        putU32 (out, descriptor, (std::uint32_t) size);
        putU32 (out, descriptor + 4, (std::uint32_t) wavetable::mipHarmonicLimits[(std::size_t) level]);
        // Offsets count bytes from the start of the asset, header included, while the next field
        // counts samples over all cycles.
        putU32 (out, descriptor + 8, (std::uint32_t) offset);
        putU32 (out, descriptor + 12, (std::uint32_t) sampleCount);

        const auto* samples = levels[(std::size_t) level].data();
        auto* bytes = out.data() + offset;

        for (std::size_t c = 0; c < cycleCount; ++c)
        {
            const double gain = gainOf (c);

            for (std::size_t i = c * size; i < (c + 1) * size; ++i)
            {
                // The unsigned cast keeps the two's complement bits, so the shift below is well
                // defined: -2 becomes 0xfffe and is stored as fe, ff.
                const auto v = (std::uint16_t) quantise (samples[i] * gain);
                bytes[2 * i] = (std::uint8_t) (v & 0xff);
                bytes[2 * i + 1] = (std::uint8_t) (v >> 8);
            }
        }

        offset += 2 * sampleCount;
    }
}

Bytes AssetEncoder::encodeTable (int tableId, const std::vector<wavetable::Spectrum>& frames)
{
    if (frames.size() != (std::size_t) wavetable::framesPerTable)
        throw std::invalid_argument ("a table has 256 frames");

    render (frames);
    const double gain = gainFor (0, frames.size(), tablePeak);

    // The vector starts zeroed, so header bytes that no field writes stay zero.
    Bytes out ((std::size_t) wavetable::asset::tableAssetBytes);
    putMagic (out, wavetable::asset::tableMagic);
    putU32 (out, 4, wavetable::asset::version);
    putU32 (out, 8, (std::uint32_t) tableId);
    putU32 (out, 12, (std::uint32_t) wavetable::framesPerTable);
    putU32 (out, 16, (std::uint32_t) numMipLevels);
    writeLevels (out, 20, wavetable::asset::tableHeaderBytes, frames.size(), [gain] (std::size_t)
                 { return gain; });
    return out;
}

Bytes AssetEncoder::encodeDiscreteBank (int bankId, const std::vector<wavetable::Spectrum>& waveforms)
{
    namespace format = wavetable::discreteAsset;

    render (waveforms);
    std::vector<double> gains;

    // Each waveform is measured alone, across all its levels, so a loud neighbour does not lower
    // its gain.
    for (std::size_t s = 0; s < waveforms.size(); ++s)
        gains.push_back (gainFor (s, 1, discretePeak));

    Bytes out ((std::size_t) format::assetBytes ((int) waveforms.size()));
    putMagic (out, format::magic);
    putU32 (out, 4, wavetable::asset::version);
    putU32 (out, 8, (std::uint32_t) bankId);
    putU32 (out, 12, (std::uint32_t) waveforms.size());
    putU32 (out, 16, (std::uint32_t) numMipLevels);
    putU32 (out, 20, format::baseFrameSize);
    putU32 (out, 24, format::reservedOne);
    putU32 (out, 28, format::sampleScale);
    // Eight four-byte fields precede the descriptors, hence 32 here against 20 for a table.
    writeLevels (out, 32, format::headerBytes, waveforms.size(), [&gains] (std::size_t s)
                 { return gains[s]; });
    return out;
}
} // namespace marlume::tools::wavetables

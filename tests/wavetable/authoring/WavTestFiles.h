/*
 * Builds WAV data for tests from the bottom up. formatChunk or extensibleChunk describes the
 * layout, dataChunk encodes float samples, and riffFile joins the chunks and fills in the sizes.
 * Nothing checks that the format matches the data, so a test can combine them wrongly on purpose;
 * for a valid file the caller must keep channels and bits in step.
 */
#pragma once

// Builds WAV files byte by byte, so tests can craft every layout a file may
// have, broken ones included.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace marlume::wavetable::authoring::test
{
using Bytes = std::vector<std::uint8_t>;

// Appends the lowest count bytes, least significant first: 0x1234 in two bytes gives 34 12. A
// negative sample cast through int64 keeps its two's complement form, so -2 gives FE FF. count
// must not exceed 8.
inline void putLE (Bytes& bytes, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.push_back ((std::uint8_t) (value >> (8 * i)));
}

// The id needs exactly four characters, as riffFile writes it unchanged. The body carries no
// padding.
struct Chunk
{
    std::string id;
    Bytes body;
};

/** "RIFF", size, "WAVE" and the chunks, each padded to an even length; the
    RIFF size field is the true one plus riffSizeError. */
inline Bytes riffFile (const std::vector<Chunk>& chunks, int riffSizeError = 0)
{
    Bytes bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

    for (const auto& chunk : chunks)
    {
        bytes.insert (bytes.end(), chunk.id.begin(), chunk.id.end());
        putLE (bytes, chunk.body.size(), 4);
        bytes.insert (bytes.end(), chunk.body.begin(), chunk.body.end());

        // The pad byte is not counted in the chunk's size field: a body of 129 bytes is stored as
        // size 129 followed by 130 bytes.
        if (chunk.body.size() % 2 != 0)
            bytes.push_back (0);
    }

    // The size is known only once all chunks are in, so the zeros in the header are overwritten
    // here. It leaves out the first 8 bytes: a file of 44 bytes says 36.
    const auto riffSize = (std::uint32_t) ((std::int64_t)bytes.size() - 8 + riffSizeError);
    std::memcpy (bytes.data() + 4, &riffSize, 4);
    return bytes;
}

inline Chunk formatChunk (int tag, int channels, int rate, int bits, int blockAlign = -1)
{
    Chunk chunk{"fmt ", {}};
    auto& b = chunk.body;
    // A negative blockAlign means it is derived, such as 24 / 8 * 2 = 6 for 24-bit stereo. The
    // division drops odd bits, so a 20-bit test passes 3 itself.
    const int align = blockAlign >= 0 ? blockAlign : bits / 8 * channels;
    putLE (b, (std::uint64_t)tag, 2);
    putLE (b, (std::uint64_t)channels, 2);
    putLE (b, (std::uint64_t)rate, 4);
    putLE (b, (std::uint64_t) (rate * align), 4);
    putLE (b, (std::uint64_t)align, 2);
    putLE (b, (std::uint64_t)bits, 2);
    return chunk;
}

/** WAVE_FORMAT_EXTENSIBLE with a subformat code (1 PCM, 3 float). */
inline Chunk extensibleChunk (int channels, int rate, int bits, int validBits, int code, int extensionSize = 22,
                              bool standardGuid = true)
{
    // The body always has 40 bytes: 16 from formatChunk, then 2 + 2 + 4 + 4 + 12. extensionSize
    // changes only the number written, not the length.
    auto chunk = formatChunk (0xFFFE, channels, rate, bits);
    auto& b = chunk.body;
    putLE (b, (std::uint64_t)extensionSize, 2);
    putLE (b, (std::uint64_t)validBits, 2);
    putLE (b, 3, 4); // channel mask
    putLE (b, (std::uint64_t)code, 4);
    const std::uint8_t tail[12]{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, standardGuid ? (std::uint8_t)0x71 : (std::uint8_t)0x72};
    b.insert (b.end(), tail, tail + 12);
    return chunk;
}

/** Interleaved frames as PCM of 8, 16, 24 or 32 bits, or 32-bit float (bits 0). */
inline Chunk dataChunk (const std::vector<std::vector<float>>& channels, int bits)
{
    Chunk chunk{"data", {}};
    auto& b = chunk.body;
    const auto frames = channels.front().size();

    for (std::size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
        {
            // Double is needed for the 32-bit case: float would round 2147483647 up by one, and
            // 1.0 would no longer fit. PCM values are not clamped, so they must stay within -1 to
            // +1.
            const double v = channel[i];

            switch (bits)
            {
                case 8:
                    // 8-bit WAV is unsigned with silence at 128, so 0.5 becomes 64 + 128 = 192.
                    putLE (b, (std::uint64_t) (std::lround (v * 127.0) + 128), 1);
                    break;
                case 16:
                    putLE (b, (std::uint64_t) (std::int64_t)std::lround (v * 32767.0), 2);
                    break;
                case 24:
                    putLE (b, (std::uint64_t) (std::int64_t)std::lround (v * 8388607.0), 3);
                    break;
                case 32:
                    putLE (b, (std::uint64_t) (std::int64_t)std::llround (v * 2147483647.0), 4);
                    break;
                default:
                {
                    const auto f = (float)v;
                    std::uint32_t u;
                    std::memcpy (&u, &f, 4);
                    putLE (b, u, 4);
                }
            }
        }

    return chunk;
}

inline std::vector<float> sineSamples (double frequency, double rate, int count, double amplitude = 0.5, int silentMargin = 0)
{
    std::vector<float> x ((std::size_t) (count + 2 * silentMargin), 0.0f);

    for (int i = 0; i < count; ++i)
        x[(std::size_t) (i + silentMargin)] = (float)(amplitude * std::sin (6.283185307179586 * frequency * i / rate));

    return x;
}

/** A mono 16-bit file, or 32-bit float (bits 0), of the given samples. */
inline Bytes monoFile (const std::vector<float>& x, int rate = 48000, int bits = 16)
{
    return riffFile ({formatChunk (bits == 0 ? 3 : 1, 1, rate, bits == 0 ? 32 : bits), dataChunk ({x}, bits)});
}
} // namespace marlume::wavetable::authoring::test

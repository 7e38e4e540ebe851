#pragma once

// The two asset formats of the built-in wavetables, shared by the bank that
// reads them and the build-time generator (tools/wavetable-generator) that
// writes them. Plain C++ only: the generator runs before the product links.
//
// Continuous table, "MWTB" (all integers little-endian uint32):
//   0   magic "MWTB"        4   version 4       8   tableId
//   12  frameCount 256      16  levelCount 38   20  38 level descriptors
// Discrete bank, "MDSA":
//   0   magic "MDSA"        4   version 4       8   bankId
//   12  selectionCount      16  levelCount 38   20  baseFrameSize 2048
//   24  1                   28  sampleScale 32767
//   32  38 level descriptors; no sample data before byte 640
// Level descriptor (16 bytes): frameSize, harmonicLimit, offset from the start
// of the asset, sampleCount (frameSize x frames or selections). The samples
// are signed 16-bit, frame after frame; v decodes to v / 32767.

#include <array>
#include <cstdint>
#include <string_view>

namespace marlume::wavetable
{
inline constexpr int numMipLevels = 38;
inline constexpr int framesPerTable = 256;
inline constexpr int maxFrameSize = 2048;

/** Samples per frame of each level, 0 (richest) to 37. */
inline constexpr std::array<int, numMipLevels> mipTableSizes{ 2048, 2048, 2048, 2048, 2048, 1024, 1024, 1024, 1024, 512,
                                                              512, 512, 512, 256, 256, 256, 256, 128, 128, 128,
                                                              128, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                                                              64, 64, 64, 64, 64, 64, 64, 64 };

/** Highest harmonic a level's frames may contain. */
inline constexpr std::array<int, numMipLevels> mipHarmonicLimits{ 921, 774, 651, 548, 460, 387, 326, 274, 230, 194,
                                                                  163, 137, 115, 97, 81, 68, 57, 48, 40, 34,
                                                                  29, 24, 20, 17, 14, 13, 12, 11, 10, 9,
                                                                  8, 7, 6, 5, 4, 3, 2, 1 };

/** A continuous row carries the frame's last two samples before it and its
    first three after it, so six-point reads never wrap. */
inline constexpr int guardSamplesBefore = 2;
inline constexpr int guardSamplesAfter = 3;
inline constexpr int guardSamples = guardSamplesBefore + guardSamplesAfter;

/** Float samples of one continuous frame over all 38 levels, guards included. */
inline constexpr int floatsPerGuardedFrame = []
{
    int sum = 0;

    for (auto size : mipTableSizes)
        sum += size + guardSamples;

    return sum;
}();

/** 16-bit samples of one frame (or one discrete selection) over all levels. */
inline constexpr int samplesPerFrameOverLevels = []
{
    int sum = 0;

    for (auto size : mipTableSizes)
        sum += size;

    return sum;
}();

namespace asset
{
inline constexpr std::uint32_t version = 4;
inline constexpr std::uint32_t descriptorBytes = 16;
inline constexpr double sampleScale = 32767.0;

inline constexpr std::string_view tableMagic{ "MWTB" };
inline constexpr std::uint32_t tableHeaderBytes = 20 + numMipLevels * descriptorBytes; // 628

/** Bytes of a well-formed continuous asset: 9,732,724. */
inline constexpr std::uint64_t tableAssetBytes = tableHeaderBytes + 2ull * framesPerTable * samplesPerFrameOverLevels;
} // namespace asset

namespace discreteAsset
{
inline constexpr std::array<int, numMipLevels> mipTableSizes = wavetable::mipTableSizes;
inline constexpr std::array<int, numMipLevels> mipHarmonicLimits = wavetable::mipHarmonicLimits;

inline constexpr std::string_view magic{ "MDSA" };
inline constexpr std::uint32_t baseFrameSize = 2048;
inline constexpr std::uint32_t reservedOne = 1;
inline constexpr std::uint32_t sampleScale = 32767;
inline constexpr std::uint32_t headerBytes = 32 + numMipLevels * asset::descriptorBytes; // 640

/** Bytes of a well-formed discrete asset of the given number of waveforms. */
inline constexpr std::uint64_t assetBytes (int selectionCount)
{
    return headerBytes + 2ull * (std::uint64_t) selectionCount * samplesPerFrameOverLevels;
}
} // namespace discreteAsset
} // namespace marlume::wavetable

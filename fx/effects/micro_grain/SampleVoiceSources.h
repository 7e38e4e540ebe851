#pragma once

#include <cstdint>

namespace marlume::fx
{
class StereoHistoryBuffer;
class HoldSampleEngine;

/** A run of source frames: absolute history frames for a `History` source,
    frames of the hold bank counted from 0 for a `Hold` source. */
struct SourceRegion
{
    std::uint64_t startFrame = 0;
    std::uint64_t frameCount = 0;
};

/** A read position: a frame and a fraction 0 <= fraction < 1 past it. */
struct FractionalSourcePosition
{
    std::uint64_t frame = 0;
    double fraction = 0.0;
};

enum class PlaybackDirection : std::int32_t
{
    Forward = 1,
    Reverse = -1,
};

/** Where a voice reads: the live input history or the hold store. A voice
    keeps its kind for its whole life. */
enum class SampleVoiceSourceKind : std::uint8_t
{
    History = 0,
    Hold = 1,
};

/** What a pool's voices may read during one output sample; either pointer
    may be null. */
struct SampleVoiceSourceSet
{
    const StereoHistoryBuffer* history = nullptr;
    const HoldSampleEngine* hold = nullptr;
};
} // namespace marlume::fx

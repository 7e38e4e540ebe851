#pragma once

#include <cstdint>

namespace marlume::fx
{
/** The eleven algorithms of the micro-grain effect, in the order of the
    "algorithm" choice. */
enum class MicroGrainAlgorithm : std::uint8_t
{
    layerWeave = 0,
    sliceChain = 1,
    rateGlide = 2,
    cloudVeil = 3,
    depthStream = 4,
    onsetCascade = 5,
    blockShift = 6,
    signalBreak = 7,
    stepSlice = 8,
    tapGrid = 9,
    timeBend = 10,
};

/** Which engine plays an algorithm: micro-loop (0..2), granular cloud (3..5),
    glitch (6..8) or multi-delay (9, 10). */
enum class MicroGrainFamily : std::uint8_t
{
    microLoop = 0,
    granularCloud = 1,
    glitch = 2,
    multiDelay = 3,
};

/** The four variations of every algorithm, shown as the letters "A" to "D". */
enum class MicroGrainVariation : std::uint8_t
{
    a = 0,
    b = 1,
    c = 2,
    d = 3,
};

enum class MicroGrainSpaceMode : std::uint8_t
{
    brightRoom = 0,
    darkMedium = 1,
    largeHall = 2,
    ambient = 3,
};

enum class MicroGrainTriggerSource : std::uint8_t
{
    hybrid = 0,
    midi = 1,
    audio = 2,
};

enum class MicroGrainTimeMode : std::uint8_t
{
    sync = 0,
    free = 1,
};

inline constexpr int microGrainAlgorithmCount = 11;
inline constexpr int microGrainVariationCount = 4;
inline constexpr int microGrainFamilyCount = 4;
} // namespace marlume::fx

/*
 * Stores the cloud's settings in a form the trigger can use without checking them again, and
 * supplies the two pure calculations that it makes for a grain: the random key and the read
 * offset. The key depends on nothing but its arguments, so a repeated event draws the same
 * numbers. The offset comes from the profile's position mode plus a bounded jitter. Until prepare
 * has run, a trigger starts nothing.
 */
#include "fx/effects/micro_grain/GranularCloudEngine.h"

namespace marlume::fx
{
namespace
{
constexpr std::uint64_t stir (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z;
}

// The last XOR shift of the mixing, kept apart from stir. It distributes over XOR, so in grainKey
// one fold of two combined values serves for both.
constexpr std::uint64_t fold (std::uint64_t z) noexcept
{
    return z ^ (z >> 31);
}

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

float finiteUnit (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}
} // namespace

void GranularCloudEngine::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    pool.prepare (sampleRate);
    prepared = true;
}

void GranularCloudEngine::setSettings (const Settings& s) noexcept
{
    settings = s;
    const auto a = static_cast<int> (s.algorithm);
    if (a < 3 || a > 5)
        settings.algorithm = MicroGrainAlgorithm::cloudVeil;
    if (static_cast<int> (s.variation) > 3)
        settings.variation = MicroGrainVariation::a;
    settings.activity = finiteUnit (s.activity);
    settings.repeats = finiteUnit (s.repeats);
    settings.shape = finiteUnit (s.shape);
}

std::uint64_t GranularCloudEngine::grainKey (std::uint64_t seed, MicroGrainAlgorithm algorithm, MicroGrainVariation variation, std::uint64_t eventId, std::uint64_t grain) noexcept
{
    auto h = stir ((seed ^ 0x4D41524C554D454Dull) + golden);
    // Each value is chained through the previous hash, so the order counts: event 1, grain 2 takes
    // a different path from event 2, grain 1.
    for (const auto v : {static_cast<std::uint64_t> (algorithm), static_cast<std::uint64_t> (variation), eventId, grain})
        h = stir (fold (stir (v + 0x0BA0DD2BEEB1EE76ull) ^ h) + golden);
    return fold (h);
}

std::uint64_t GranularCloudEngine::sourceOffsetForGrain (const GranularCloudResolvedProfile& p, double t, std::uint64_t range, std::uint64_t readLength,
                                                         const DeterministicEventRandom& random) noexcept
{
    using namespace granular_cloud_detail;
    if (range == 0)
        return 0;

    const auto s = static_cast<double> (p.positionSpread);
    double x = 0.0;
    switch (p.positionMode)
    {
        case 1:
            x = s * random.unitDouble (saltRandomPosition);
            break;
        case 2:
            x = s * tri (t);
            break;
        case 3:
            x = s * std::pow (t, 0.55);
            break;
        case 4:
            x = t * (s * 0.16);
            break;
        case 5:
            x = (s * 0.44) * random.unitDouble (saltNearStartPosition) + 0.08;
            break;
        case 6:
        case 7:
            x = t * (s * 0.34);
            break;
        default:
            x = t * s;
            break;
    }
    const auto r = static_cast<double> (range);
    // The jitter is bounded by the read length as well as the range. With range 1000, read length
    // 500 and positionJitter 0.5 the cap is min(360, 140) = 140. A draw of 0 at x = 0.1 gives 100
    // - 140 = -40, which the last clamp lifts to 0.
    const auto jitterCap = std::min (0.72 * static_cast<double> (readLength), 0.28 * static_cast<double> (p.positionJitter) * r);
    const auto jitter = (2.0 * static_cast<double> (random.unitFloat (saltPositionJitter)) - 1.0) * jitterCap;
    const auto x01 = std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.0;
    return static_cast<std::uint64_t> (nearest (std::clamp (x01 * r + jitter, 0.0, r)));
}
} // namespace marlume::fx

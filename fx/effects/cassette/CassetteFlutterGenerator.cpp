/*
 * Sums four sine phases and one noise lane into a delay offset, one step per control tick. prepare
 * takes the starting phases from the seed and gives each lane its own stream; advance then moves
 * the lanes and phases, mixes them, and applies the amount last. That order keeps the motion
 * running while the amount is 0.
 */
#include "fx/effects/cassette/CassetteFlutterGenerator.h"

#include "fx/effects/cassette/CassetteSine.h"

#include <algorithm>

namespace marlume::fx
{
namespace
{
constexpr std::uint32_t phaseStream = 0x452821e6u;
constexpr std::uint32_t rateStream = 0x38d01377u;
constexpr std::uint32_t noiseStream = 0xbe5466cfu;
constexpr std::uint32_t scrapeStream = 0x9159015au;
} // namespace

void CassetteFlutterGenerator::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using namespace cassette_random;

    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto ticks = profile.controlBlockSamples > 0 ? profile.controlBlockSamples : 1;
    tickSeconds = static_cast<float> (static_cast<double> (ticks) / rate);

    const auto r1 = xorshift (seedStream (seed, phaseStream));
    const auto r2 = xorshift (r1);
    phase1 = cassette_sine::twoPi * unit (r1);
    phase4 = cassette_sine::twoPi * unit (r2);
    // The harmonics start at fixed offsets from the fundamental, and advance moves them by exactly
    // two and three times its increment, so the offsets hold and the tone keeps its waveform
    // however the rate wanders.
    phase2 = cassette_sine::wrap (2.0f * phase1 + 1.1f);
    phase3 = cassette_sine::wrap (3.0f * phase1 + 2.3f);

    laneR.prepare (seed, rateStream, periodTicksFor (rate, profile.basePeriodSeconds, ticks));
    laneN.prepare (seed, noiseStream, periodTicksFor (rate, profile.flutterNoisePeriodMs * 0.001f, ticks));
    laneS.prepare (seed, scrapeStream, periodTicksFor (rate, profile.basePeriodSeconds, ticks));
    lastDeviation = 0.0f;
}

float CassetteFlutterGenerator::advance (float amount, float age) noexcept
{
    using cassette_sine::twoPi;
    using cassette_sine::wrap;

    const auto& p = profile;

    const auto m = laneR.step();
    // Phase step in radians: 6.9 Hz without wander, at 16 samples per tick and 48 kHz, gives about
    // 0.0145.
    const auto increment = twoPi * p.flutterRateHz * (1.0f + (p.flutterRateWander + p.flutterAgeRateWander * age) * m) * tickSeconds;
    phase1 = wrap (phase1 + increment);
    phase2 = wrap (phase2 + 2.0f * increment);
    phase3 = wrap (phase3 + 3.0f * increment);

    const auto s = laneS.step();
    phase4 = wrap (phase4 + twoPi * p.flutterRateHz * p.flutterScrapeRateRatio * (1.0f + (p.flutterScrapeRateWander + 0.5f * age * p.flutterAgeRateWander) * s) * tickSeconds);

    const auto n = laneN.step();

    const auto shape = p.flutterNoiseLevel * (1.0f + p.flutterAgeNoiseBoost * age) * n + p.flutterPrimaryLevel * cassette_sine::sine (phase1) + p.flutterSecondHarmonicLevel * cassette_sine::sine (phase2) + p.flutterThirdHarmonicLevel * cassette_sine::sine (phase3) + p.flutterScrapeLevel * cassette_sine::sine (phase4);

    // The clamp acts before the scaling, so the bound follows the amount: a depth of 0.1 ms at
    // amount 0.5 never exceeds 0.075 ms.
    lastDeviation = amount * p.flutterDepthMs * std::clamp (shape, -1.5f, 1.5f);
    return lastDeviation;
}
} // namespace marlume::fx

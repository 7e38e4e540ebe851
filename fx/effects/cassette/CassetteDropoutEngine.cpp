/*
 * Runs a four-phase machine, one step per tick: 0 idle, 1 fade in, 2 hold, 3 fade out, then idle
 * again. An idle tick may draw a length and a depth, which stay fixed for that dropout while the
 * later phases count ticks and turn the shape into gain and dulling. The draws share one generator
 * state, so the same profile, rate, seed and ages repeat the same dropouts.
 */
#include "fx/effects/cassette/CassetteDropoutEngine.h"

#include "fx/effects/cassette/CassetteRandomLane.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr int minimumFadeTicks = 20;
} // namespace

void CassetteDropoutEngine::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t ageModelSeed) noexcept
{
    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    tickSeconds = static_cast<float> (static_cast<double> (profile.controlBlockSamples) / rate);
    state = cassette_random::seedStream (ageModelSeed, 0x2ba7c4c5u);
    phase = 0;
    depthDb = 0.0f;
    gain = 1.0f;
    dulling = 0.0f;
    fadeInTicks = holdTicks = fadeOutTicks = count = 0;
}

float CassetteDropoutEngine::draw() noexcept
{
    state = cassette_random::xorshift (state);
    return cassette_random::unit (state);
}

void CassetteDropoutEngine::applyShape (float k) noexcept
{
    gain = std::pow (10.0f, -depthDb * k / 20.0f);
    dulling = k * profile.dropoutDulling;
}

void CassetteDropoutEngine::tick (float age) noexcept
{
    const auto a = std::isfinite (age) ? std::clamp (age, 0.0f, 1.0f) : 0.0f;

    switch (phase)
    {
        case 0:
        {
            gain = 1.0f;
            dulling = 0.0f;

            const auto threshold = profile.dropoutAgeThreshold;
            // A threshold of 1 never reaches the division, since age is at most 1. With a
            // threshold of 0.5, age 0.75 gives 0.5, squared to 0.25.
            auto c = a <= threshold ? 0.0f : (a - threshold) / (1.0f - threshold);
            c *= c;
            if (!(c > 0.0f))
                return;

            const auto u = draw();
            if (!(c * profile.dropoutRatePerSecond * tickSeconds > u))
                return;

            const auto h = draw();
            const auto lengthMs = (profile.dropoutMaxMs - profile.dropoutMinMs) * h * h + profile.dropoutMinMs;
            const auto lengthTicks = static_cast<int> (lengthMs * 0.001f / tickSeconds);

            // 200 ticks split into 40, 61 and 99. Short dropouts outgrow their drawn length
            // because of the minimum fades: 50 ticks become 20, 16 and 20.
            fadeInTicks = lengthTicks < 105 ? minimumFadeTicks : lengthTicks / 5;
            holdTicks = lengthTicks * 3 / 10 + 1;
            fadeOutTicks = std::max (minimumFadeTicks, lengthTicks - fadeInTicks - lengthTicks * 3 / 10 - 1);

            const auto o = draw();
            // Squaring the draw favours shallow dropouts. The depth runs from 0.125 of
            // dropoutDepthDb, for a draw of 0 just above the threshold, to all of it for a draw of
            // 1 at age 1.
            depthDb = (0.5f * c + 0.5f) * (0.75f * o * o + 0.25f) * profile.dropoutDepthDb;
            count = 0;
            phase = 1;
            return;
        }

        case 1:
        {
            // Counting first makes the last fade tick reach a shape of exactly 1, the level that
            // the hold keeps.
            ++count;
            const auto k = 0.5f - 0.5f * std::cos (pi * std::min (1.0f, static_cast<float> (count) / static_cast<float> (fadeInTicks)));
            applyShape (k);
            if (count >= fadeInTicks)
            {
                count = 0;
                phase = 2;
            }
            return;
        }

        case 2:
        {
            gain = std::pow (10.0f, -depthDb / 20.0f);
            dulling = profile.dropoutDulling;
            if (++count >= holdTicks)
            {
                count = 0;
                phase = 3;
            }
            return;
        }

        default:
        {
            ++count;
            const auto k = 0.5f + 0.5f * std::cos (pi * std::min (1.0f, static_cast<float> (count) / static_cast<float> (fadeOutTicks)));
            applyShape (k);
            if (count >= fadeOutTicks)
            {
                count = 0;
                phase = 0;
                gain = 1.0f;
                dulling = 0.0f;
            }
            return;
        }
    }
}
} // namespace marlume::fx

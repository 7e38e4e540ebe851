#include "fx/effects/cassette/CassetteTransport.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteTransport::prepare (const CassetteProfile& newProfile, double sampleRate)
{
    profile = newProfile;
    samplesPerMs = sampleRate > 0.0 ? static_cast<float> (sampleRate / 1000.0) : 48.0f;

    const auto n = static_cast<std::size_t> (std::max (0.0f, samplesPerMs * profile.delayBufferMs));
    const auto length = n + 8;

    for (int c = 0; c < 2; ++c)
    {
        storage[c].assign (length, 0.0f);
        lines[c].attach (storage[c].data(), length, static_cast<double> (length));
    }

    baseDelaySamples = static_cast<double> (profile.baseDelayMs * samplesPerMs);
    restart();
}

void CassetteTransport::reset() noexcept
{
    restart();
}

void CassetteTransport::restart() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        lines[c].clear(); // write index 0, the whole ring counted as written (silence)
        currentDelay[c] = targetDelay[c] = baseDelaySamples;
        delayStep[c] = 0.0;
    }
    firstTick = true;
}

void CassetteTransport::setTransportTargets (float wowMs, float flutterMs, float driftCommonMs, float driftLeftMs, float driftRightMs, int ticks) noexcept
{
    const auto base = wowMs + profile.baseDelayMs + flutterMs + driftCommonMs;
    const auto length = static_cast<double> (storage[0].size());
    const auto limit = length > 8.0 ? length - 6.0 : 1.0;
    const double offsets[2]{driftLeftMs, driftRightMs};

    for (int c = 0; c < 2; ++c)
    {
        const auto d = static_cast<double> ((base + static_cast<float> (offsets[c])) * samplesPerMs);
        const auto target = d < 1.0 || !std::isfinite (d) ? 1.0 : std::min (limit, d);

        if (firstTick)
        {
            currentDelay[c] = target;
            delayStep[c] = 0.0;
        }
        else
        {
            delayStep[c] = (target - currentDelay[c]) / static_cast<double> (std::max (1, ticks));
        }
        targetDelay[c] = target;
    }
    firstTick = false;
}
} // namespace marlume::fx

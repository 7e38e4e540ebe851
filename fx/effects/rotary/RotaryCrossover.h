#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace marlume::fx
{
/** The rotary's 800 Hz band split: one trapezoidal state-variable section
    with damping 2 whose low band and inverted high band sum to an all-pass.
    A section that blows up (beyond 10^6) clears itself. Audio thread. */
class RotaryCrossover
{
public:
    void prepare (double rate, float crossoverHz) noexcept
    {
        sampleRate = rate;
        auto fc = (double)crossoverHz;
        if (!std::isfinite (fc))
            fc = 800.0;
        else if (fc < 100.0)
            fc = 100.0;
        else
            fc = std::min (fc, 0.45 * rate);
        g = (float)std::tan (3.141592653589793 * fc / rate);
        k = 2.0f;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        reset();
    }

    void reset() noexcept { states = {}; }

    /** (low, inverted high) of one channel. */
    std::pair<float, float> processSample (int channel, float x) noexcept
    {
        auto& s = states[(std::size_t)channel];
        const auto w3 = x - s[1];
        const auto w1 = a1 * s[0] + a2 * w3;
        const auto w2 = s[1] + a2 * s[0] + a3 * w3;
        const auto ic1 = 2.0f * w1 - s[0];
        const auto ic2 = 2.0f * w2 - s[1];
        if (!(std::abs (ic1) <= 1.0e6f) || !(std::abs (ic2) <= 1.0e6f))
        {
            s = {};
            return {0.0f, 0.0f};
        }
        s[0] = std::abs (ic1) < 1.0e-24f ? 0.0f : ic1;
        s[1] = std::abs (ic2) < 1.0e-24f ? 0.0f : ic2;
        const auto low = w2;
        const auto high = x - k * w1 - w2;
        return {low, -high};
    }

private:
    double sampleRate = 48000.0;
    float g = 0.0f, k = 2.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    std::array<std::array<float, 2>, 2> states{};
};
} // namespace marlume::fx

#pragma once

namespace marlume::fx::cassette_sine
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 6.28318530717958647692f;

/** sin φ for φ in [0, 2π), by folding φ − π into [−π/2, π/2] and a
    seventh-order Taylor polynomial (error below 1.6e-4 at the fold edge),
    so the motion generators never call the library sine. */
inline float sine (float phase) noexcept
{
    auto x = phase - pi;
    if (x > 0.5f * pi)
        x = pi - x;
    else if (x < -0.5f * pi)
        x = -pi - x;

    const auto x2 = x * x;
    const auto p = x * (1.0f + x2 * (-0.16666667f + x2 * (0.008333333f + x2 * -0.0001984127f)));
    return -p;
}

/** Brings a phase into [0, 2π) by whole turns. */
inline float wrap (float phase) noexcept
{
    while (phase >= twoPi)
        phase -= twoPi;
    while (phase < 0.0f)
        phase += twoPi;
    return phase;
}
} // namespace marlume::fx::cassette_sine

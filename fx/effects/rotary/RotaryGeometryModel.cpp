#include "fx/effects/rotary/RotaryGeometryModel.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void RotaryGeometryModel::setWidth (float w) noexcept
{
    const auto theta = std::pow ((double)w, (double)profile.widthExponent) * profile.micSpreadDegrees * 3.141592653589793 / 180.0 * 0.5;
    const auto c = (float)std::cos (theta), s = (float)std::sin (theta);
    micPositions = {profile.micDistance * c, profile.micDistance * s, profile.micDistance * c, -profile.micDistance * s};
}

RotaryGeometryModel::RipplePhase RotaryGeometryModel::rippleCacheFor (float phase) noexcept
{
    return {phase, std::cos ((double)phase), std::sin ((double)phase)};
}

void RotaryGeometryModel::setProfile (const RotaryProfile& p) noexcept
{
    profile = p;
    rippleCache = {rippleCacheFor (p.horn.ripplePhase), rippleCacheFor (p.drum.ripplePhase)};
}

RotaryGeometryModel::RotorTargets RotaryGeometryModel::evaluateWithMinimumGain (const RotaryRotorProfile& row, double angle, float minimumGain) const noexcept
{
    const auto ca = std::cos (angle), sa = std::sin (angle);
    const auto sx = (double)row.radius * ca;
    const auto sy = (double)row.radius * sa;
    // cos (2 angle + phase) from the angle's own cosine and sine (within
    // double rounding of the library's), the phase's taken once per row.
    const auto& phase = row.ripplePhase == rippleCache[0].phase ? rippleCache[0] : row.ripplePhase == rippleCache[1].phase ? rippleCache[1] : rippleCacheFor (row.ripplePhase);
    const auto ripple = 1.0 + row.rippleAmount * ((ca * ca - sa * sa) * phase.cosine - 2.0 * sa * ca * phase.sine);
    const auto rho = std::max (0.01, (double)row.radius);

    const auto one = [&] (float mx, float my, float& facingOut)
    {
        const auto dx = mx - sx, dy = my - sy;
        const auto distance = std::sqrt (dx * dx + dy * dy);
        const auto n = std::clamp ((distance - profile.micDistance) / rho, -1.5, 1.5);
        // cos (angle - direction to the mic), as the projection of the
        // rotor's direction on the unit vector to the mic (within double
        // rounding of the angle difference's cosine).
        const auto facing = distance > 0.0 ? (ca * dx + sa * dy) / distance : ca;
        // The beam in float: the base rounded to float, then powf, within 3
        // float ulps of the double pow; the gain it makes is a float.
        const auto beam = (double)std::pow ((float)((facing + 1.0) * 0.5), row.directivityExponent);
        const auto loss = n < -1.0 ? 1.0 : 1.0 - 0.18 * (std::min (1.0, n) * 0.5 + 0.5);
        const auto raw = (minimumGain + (1.0 - minimumGain) * beam) * loss * ripple;

        MicTargets t;
        t.delayMs = (float)(profile.baseDelayMs + row.delaySwingMs * n);
        t.gain = (float)((1.0 - row.modulationDepth) + row.modulationDepth * raw);
        if (!std::isfinite (t.delayMs) || !std::isfinite (t.gain))
            t = {profile.baseDelayMs, 1.0f};
        facingOut = std::isfinite (facing) ? (float)facing : 0.0f;
        return t;
    };

    RotorTargets targets;
    targets.mic0 = one (micPositions[0], micPositions[1], targets.facing0);
    targets.mic1 = one (micPositions[2], micPositions[3], targets.facing1);
    return targets;
}
} // namespace marlume::fx

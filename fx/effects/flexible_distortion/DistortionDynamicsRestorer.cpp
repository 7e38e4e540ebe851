#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
using distortion::flush;

namespace
{
float pole (double seconds, double rate) noexcept
{
    return (float)std::exp (-1.0 / (seconds * rate));
}

float sanitisedAmount (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

float follow (float envelope, float level, float attackPole, float releasePole) noexcept
{
    const auto p = level > envelope ? attackPole : releasePole;
    const auto next = p * envelope + (1.0f - p) * level;
    return std::isfinite (next) ? flush (next) : 0.0f;
}

float levelOf (float l, float r) noexcept
{
    return 0.65f * std::sqrt ((l * l + r * r) * 0.5f) + 0.35f * std::max (std::abs (l), std::abs (r));
}
} // namespace

void DistortionDynamicsRestorer::prepare (double rate, float amount) noexcept
{
    sampleRate = distortion::sanitisedRate (rate);
    dryAttackPole = wetAttackPole = pole (0.010, sampleRate);
    dryReleasePole = wetReleasePole = pole (0.160, sampleRate);
    gainRisePole = pole (0.012, sampleRate);
    gainFallPole = pole (0.120, sampleRate);
    amountCoefficient = (float)(1.0 - std::exp (-1.0 / (0.08 * sampleRate)));
    amountCurrent = amountTarget = sanitisedAmount (amount);
    reset();
    enabled = true;
}

void DistortionDynamicsRestorer::setAmount (float amount) noexcept
{
    amountTarget = sanitisedAmount (amount);
}

void DistortionDynamicsRestorer::reset() noexcept
{
    envelopeDry = envelopeWet = 0.0f;
    gain = 1.0f;
}

std::pair<float, float> DistortionDynamicsRestorer::processStereo (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept
{
    dsp::OnePoleSmoother::approach (amountCurrent, amountTarget, amountCoefficient);

    const auto finite = [] (float x)
    { return std::isfinite (x) ? x : 0.0f; };
    dryLeft = finite (dryLeft);
    dryRight = finite (dryRight);
    wetLeft = finite (wetLeft);
    wetRight = finite (wetRight);

    envelopeDry = follow (envelopeDry, levelOf (dryLeft, dryRight), dryAttackPole, dryReleasePole);
    envelopeWet = follow (envelopeWet, levelOf (wetLeft, wetRight), wetAttackPole, wetReleasePole);

    auto target = 1.0f;
    if (amountCurrent > 1.0e-5f && envelopeDry > 1.0e-4f)
    {
        const auto ratio = std::max (1.0e-7f, (envelopeDry + 1.0e-7f) / (envelopeWet + 1.0e-7f));
        const auto db = 8.68588964f * distortion::fastLog (ratio) * amountCurrent;                              // 20 · log10
        target = db < -6.0f ? minimumCorrectionGain : distortion::fastExp (std::min (db, 9.0f) * 0.115129255f); // 10^(dB / 20)
    }

    const auto p = target > gain ? gainRisePole : gainFallPole;
    gain = p * gain + (1.0f - p) * target;
    if (!std::isfinite (gain))
        gain = 1.0f;
    gain = std::clamp (gain, minimumCorrectionGain, maximumCorrectionGain);

    return {flush (gain * wetLeft), flush (gain * wetRight)};
}
} // namespace marlume::fx

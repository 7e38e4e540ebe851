#include "fx/effects/cassette/CassetteHighLoss.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
float CassetteHighLoss::onePoleCoefficient (double frequency, double rate) noexcept
{
    constexpr auto twoPi = 6.283185307179586;
    // The exact pole of a one-pole low-pass whose gain is −3 dB at f.
    const auto omega = frequency < 1.0 ? twoPi / rate : twoPi * std::min (frequency, 0.499 * rate) / rate;
    const auto c = std::cos (omega);
    return static_cast<float> (c - 1.0 + std::sqrt (c * c - 4.0 * c + 3.0));
}

void CassetteHighLoss::prepare (const CassetteProfile& newProfile, double rate) noexcept
{
    profile = newProfile;
    sampleRate = rate > 0.0 ? rate : 48000.0;

    toneCoefficient = onePoleCoefficient (profile.toneShelfHz, sampleRate);
    lossEndCoefficient = onePoleCoefficient (profile.highLossEndHz, sampleRate);
    splitCoefficient = onePoleCoefficient (profile.hfCompressionSplitHz, sampleRate);
    attack = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * profile.hfCompressionAttackMs * sampleRate)));
    release = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * profile.hfCompressionReleaseMs * sampleRate)));

    lossCoefficient = 1.0f;
    shelfGain[0] = shelfGain[1] = 1.0f;
    drive = 0.0f;
    a1 = a2 = a3 = a4 = 0.0f;
    noLoss = true;
    reset();
}

void CassetteHighLoss::reset() noexcept
{
    for (auto& s : channels)
        s = {};
}

void CassetteHighLoss::updateControl (float newDrive, float bias, float highLoss, float toneLoss, float shelfLeft, float shelfRight) noexcept
{
    drive = newDrive < 0.0f ? 0.0f : std::min (1.0f, newDrive);
    const auto d2 = drive * drive;
    a1 = -1.0356998f * drive;
    a2 = 0.53236735f * d2;
    a3 = -0.17141458f * d2 * drive;
    a4 = 0.029588122f * d2 * d2;

    const auto hc = std::clamp (highLoss, 0.0f, 1.0f);
    const auto pos = bias > 0.0f ? 1.0f + 0.1f * std::min (1.0f, bias) : 1.0f;
    const auto neg = bias < 0.0f ? std::min (1.0f, -bias) : 0.0f;
    const auto f = hc * (pos - 0.06f * neg - 0.35f * toneLoss);

    const auto amount = f < 0.0f ? 0.0f : std::min (f, 1.25f);
    noLoss = amount == 0.0f;

    lossCoefficient = std::pow (amount, profile.highLossCurve) * (lossEndCoefficient - 1.0f) + 1.0f;
    shelfGain[0] = std::pow (10.0f, (shelfLeft + 1.0f) * amount * profile.toneShelfDb / 20.0f);
    shelfGain[1] = std::pow (10.0f, (shelfRight + 1.0f) * amount * profile.toneShelfDb / 20.0f);
}
} // namespace marlume::fx

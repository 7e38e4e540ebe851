#include "fx/effects/cassette/CassetteMagneticStage.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteMagneticStage::prepare (const CassetteProfile& newProfile, double stageRate) noexcept
{
    profile = newProfile;
    const auto rate = stageRate > 0.0 ? stageRate : 48000.0;
    constexpr auto twoPi = 6.283185307179586;

    feedbackSmoothing = static_cast<float> (1.0 - std::exp (-twoPi * profile.feedbackLowpassHz / rate));
    split = static_cast<float> (1.0 - std::exp (-twoPi * profile.splitLowpassHz / rate));
    dcPole = static_cast<float> (1.0 - twoPi * profile.dcBlockHz / rate);
    character.valid = false;
    reset();
}

void CassetteMagneticStage::reset() noexcept
{
    for (auto& s : channels)
        s = {};
}

void CassetteMagneticStage::updateCharacter (float drive, float bias) noexcept
{
    if (character.valid && drive == character.cachedDrive && bias == character.cachedBias)
        return;

    const auto& p = profile;
    const auto d = drive < 0.0f ? 0.0f : std::min (1.0f, drive);
    const auto b = std::clamp (bias, -1.0f, 1.0f);
    const auto pos = std::max (b, 0.0f);
    const auto neg = std::max (-b, 0.0f);

    auto& k = character;
    k.inputGain = std::pow (10.0f, p.driveGainDb * d * d / 20.0f);

    const auto level = (1.0f - p.driveFloor) * d + p.driveFloor;
    const auto hardness = (p.positiveBiasSaturation * pos + p.saturationBase + p.negativeBiasSaturation * neg) * level;

    const auto w = 0.75f * d + 0.25f;
    const auto asymmetry = p.negativeBiasAsymmetry * neg * w;
    k.positiveHalf = (1.0f - asymmetry) * hardness;
    k.negativeHalf = (1.0f + asymmetry) * hardness;
    k.feedback = (1.0f - p.positiveBiasFeedbackCut * pos) * w * (p.negativeBiasFeedback * neg + p.feedbackBase);
    k.adaptive = p.adaptiveBase * (1.0f - 0.35f * neg) + p.positiveBiasAdaptive * pos;

    const auto ratio = ((k.positiveHalf + k.negativeHalf) * 0.5f) / std::max (1.0e-6f, p.saturationBase * level);
    k.outputGain = std::pow (k.inputGain, -p.outputCompensationExponent) * std::pow (ratio, p.saturationCompensationExponent);

    k.cachedDrive = drive;
    k.cachedBias = bias;
    k.valid = true;
}
} // namespace marlume::fx

#include "fx/effects/cassette/CassetteNoiseModel.h"

#include "fx/effects/cassette/CassetteRandomLane.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void CassetteNoiseModel::prepare (const CassetteProfile& newProfile, double sampleRate, std::uint32_t seed) noexcept
{
    using cassette_random::seedStream;

    profile = newProfile;
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    constexpr auto twoPi = 6.283185307179586;

    commonState = seedStream (seed, 0x71374491u);
    channelState[0] = seedStream (seed, 0xb5c0fbcfu);
    channelState[1] = seedStream (seed, 0xe9b5dba5u);

    hissCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * profile.hissSplitHz / rate));
    rumbleCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * profile.rumbleLowpassHz / rate));
    hissState[0] = hissState[1] = 0.0f;
    rumbleState[0] = rumbleState[1] = 0.0f;
    baseLevel = std::pow (10.0f, (profile.noiseFloorDb + profile.noiseMakeupDb) / 20.0f);
    rumbleMix = std::pow (10.0f, profile.rumbleLevelDb / 20.0f);
    level = 0.0f;
}

void CassetteNoiseModel::updateLevel (float noise, float noiseDb) noexcept
{
    const auto nc = noise < 0.0f ? 0.0f : std::min (noise, 1.0f);
    level = nc == 0.0f || !std::isfinite (nc) ? 0.0f : nc * nc * baseLevel * std::pow (10.0f, noiseDb / 20.0f);
}

void CassetteNoiseModel::render (float& left, float& right) noexcept
{
    using namespace cassette_random;

    if (!(level > 0.0f))
    {
        left = right = 0.0f;
        return;
    }

    commonState = xorshift (commonState);
    const auto common = bipolar (commonState) * profile.noiseCommonLevel;
    channelState[0] = xorshift (channelState[0]);
    channelState[1] = xorshift (channelState[1]);

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const auto h = common + profile.noiseChannelLevel * bipolar (channelState[c]);
        hissState[c] += hissCoefficient * (h - hissState[c]);
        rumbleState[c] += rumbleCoefficient * (h - rumbleState[c]);
        out[c] = level * ((h - hissState[c]) + rumbleMix * rumbleState[c]);
    }

    left = out[0];
    right = out[1];
}

void CassetteNoiseModel::addBlock (float* left, float* right, int n) noexcept
{
    using namespace cassette_random;
    if (!(level > 0.0f))
    {
        // render gives 0 here: x + 0 leaves every sample as it is but -0.
        for (int i = 0; i < n; ++i)
        {
            left[i] += 0.0f;
            right[i] += 0.0f;
        }
        return;
    }

    auto common = commonState, stateL = channelState[0], stateR = channelState[1];
    auto hissL = hissState[0], hissR = hissState[1], rumbleL = rumbleState[0], rumbleR = rumbleState[1];
    const auto commonLevel = profile.noiseCommonLevel, channelLevel = profile.noiseChannelLevel;
    const auto hiss = hissCoefficient, rumble = rumbleCoefficient, mix = rumbleMix, gain = level;
    for (int i = 0; i < n; ++i)
    {
        common = xorshift (common);
        const auto shared = bipolar (common) * commonLevel;
        stateL = xorshift (stateL);
        stateR = xorshift (stateR);
        const auto hL = shared + channelLevel * bipolar (stateL);
        const auto hR = shared + channelLevel * bipolar (stateR);
        hissL += hiss * (hL - hissL);
        hissR += hiss * (hR - hissR);
        rumbleL += rumble * (hL - rumbleL);
        rumbleR += rumble * (hR - rumbleR);
        left[i] += gain * ((hL - hissL) + mix * rumbleL);
        right[i] += gain * ((hR - hissR) + mix * rumbleR);
    }
    commonState = common;
    channelState[0] = stateL;
    channelState[1] = stateR;
    hissState[0] = hissL;
    hissState[1] = hissR;
    rumbleState[0] = rumbleL;
    rumbleState[1] = rumbleR;
}
} // namespace marlume::fx

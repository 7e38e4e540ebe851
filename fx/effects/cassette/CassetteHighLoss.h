#pragma once

#include "fx/effects/cassette/CassetteProfile.h"

namespace marlume::fx
{
/**
    The treble a cassette loses, at the host rate after the transport:
    drive-dependent compression of the band above hfCompressionSplitHz (loud
    treble saturates the tape first), a high shelf at toneShelfHz whose depth
    follows the "high_loss" control, bias and age wander, and a final
    one-pole low-pass that closes toward highLossEndHz as the loss grows.

    updateControl runs once per control tick; processSample per sample and
    channel. Audio thread after prepare; no allocation.
*/
class CassetteHighLoss
{
public:
    /** One-pole coefficient (state += c × (in − state)) of a corner at rate r. */
    static float onePoleCoefficient (double frequency, double rate) noexcept;

    void prepare (const CassetteProfile& profile, double sampleRate) noexcept;

    /** Clears the per-channel filter states. */
    void reset() noexcept;

    /** Smoothed drive, bias and high loss, and the age model's tone wander. */
    void updateControl (float drive, float bias, float highLoss, float toneLoss, float shelfLeft, float shelfRight) noexcept;

    float processSample (int channel, float x) noexcept
    {
        auto& s = channels[channel];

        s.split += splitCoefficient * (x - s.split);
        const auto hf = x - s.split;
        const auto absHf = hf < 0.0f ? -hf : hf;
        s.envelope += (absHf > s.envelope ? attack : release) * (absHf - s.envelope);

        auto compression = 1.0f;
        if (drive != 0.0f)
        {
            const auto o = s.envelope / (s.envelope + 0.1f);
            compression = 1.0f + o * (a1 + o * (a2 + o * (a3 + o * a4)));
        }

        auto u = hf * compression + s.split;
        s.tone += toneCoefficient * (u - s.tone);
        if (!noLoss)
            u = s.tone + shelfGain[channel] * (u - s.tone);

        s.loss += lossCoefficient * (u - s.loss);
        return s.loss;
    }

    /** processSample over n samples of both channels with the control as it
        stands: the same operations channel for channel, both channels in one
        register and the states in registers over the stretch. */
    void processBlock (float* left, float* right, int n) noexcept;

    float getLossCoefficient() const noexcept { return lossCoefficient; }
    float getShelfGain (int channel) const noexcept { return shelfGain[channel & 1]; }
    bool isLossless() const noexcept { return noLoss; }
    float getToneCoefficient() const noexcept { return toneCoefficient; }
    float getLossEndCoefficient() const noexcept { return lossEndCoefficient; }
    float getSplitCoefficient() const noexcept { return splitCoefficient; }

private:
    struct ChannelState
    {
        float split = 0.0f, envelope = 0.0f, tone = 0.0f, loss = 0.0f;
    };

    CassetteProfile profile{};
    double sampleRate = 48000.0;
    float toneCoefficient = 1.0f;
    float lossEndCoefficient = 1.0f;
    float lossCoefficient = 1.0f;
    float splitCoefficient = 1.0f;
    float attack = 1.0f, release = 1.0f;
    float shelfGain[2]{1.0f, 1.0f};
    float drive = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f;
    bool noLoss = true;
    ChannelState channels[2];
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/cassette/CassetteProfile.h"

namespace marlume::fx
{
/**
    The magnetic recording stage, run on the oversampled signal: input drive,
    a soft saturator whose halves harden with bias and with the share of
    treble in the signal, a smoothed feedback path (the tape's memory), a DC
    blocker and level compensation.

    The character (the coefficients shared by both channels) follows drive
    and bias; updateCharacter recomputes it only when the pair changed, so the
    exp10 and pow calls run only while drive or bias move. Audio thread after
    prepare; no allocation.
*/
class CassetteMagneticStage
{
public:
    struct Character
    {
        float inputGain = 1.0f;
        float positiveHalf = 0.0f;
        float negativeHalf = 0.0f;
        float feedback = 0.0f;
        float adaptive = 0.0f;
        float outputGain = 1.0f;
        float cachedDrive = 0.0f;
        float cachedBias = 0.0f;
        bool valid = false;
    };

    /** Channel coefficients at the rate the stage runs at (the oversampled
        rate; 48 kHz when not above 0), states cleared, character invalid. */
    void prepare (const CassetteProfile& profile, double stageRate) noexcept;

    /** Clears both channels' states. */
    void reset() noexcept;

    /** Recomputes the character unless drive and bias equal the cached pair. */
    void updateCharacter (float drive, float bias) noexcept;

    /** One sample of one channel (0 or 1). */
    float processSample (int channel, float x) noexcept
    {
        auto& s = channels[channel];
        const auto& k = character;

        const auto u = x * k.inputGain + k.feedback * s.y1;
        s.lp += split * (u - s.lp);
        const auto hp = u - s.lp;
        const auto absHp = hp < 0.0f ? -hp : hp;
        const auto absLp = s.lp < 0.0f ? -s.lp : s.lp;
        s.ratio += split * (absHp / (absLp + absHp + 1.0e-6f) - s.ratio);

        const auto hardness = (s.ratio * k.adaptive + 1.0f) * (u < 0.0f ? k.negativeHalf : k.positiveHalf);
        const auto absU = u < 0.0f ? -u : u;
        const auto y = u / (1.0f + hardness * absU);

        s.y1 += feedbackSmoothing * (y - s.y1);

        auto dc = (y - s.yPrevious) + dcPole * s.dc;
        s.yPrevious = y;
        if (dc < 1.0e-30f && dc > -1.0e-30f)
            dc = 0.0f;
        s.dc = dc;
        return dc * k.outputGain;
    }

    /** processSample over n samples of both channels with the character
        as it stands: the same operations channel for channel, both channels
        in one register and the states in registers over the stretch. */
    void processBlock (float* left, float* right, int n) noexcept;

    const Character& getCharacter() const noexcept { return character; }

private:
    struct ChannelState
    {
        float y1 = 0.0f, lp = 0.0f, ratio = 0.0f, yPrevious = 0.0f, dc = 0.0f;
    };

    CassetteProfile profile{};
    Character character;
    ChannelState channels[2];
    float feedbackSmoothing = 0.0f;
    float split = 0.0f;
    float dcPole = 1.0f;
};
} // namespace marlume::fx

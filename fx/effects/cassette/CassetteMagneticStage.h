#pragma once

#include "fx/effects/cassette/CassetteProfile.h"

#include <xmmintrin.h>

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

    /** One sample of one channel (0 or 1): step() in one lane. */
    float processSample (int channel, float x) noexcept
    {
        auto& c = channels[channel];
        const auto k = constants();
        Lanes s{_mm_set_ss (c.y1), _mm_set_ss (c.lp), _mm_set_ss (c.ratio), _mm_set_ss (c.yPrevious), _mm_set_ss (c.dc)};
        const auto y = _mm_cvtss_f32 (step (s, k, _mm_set_ss (x)));
        c = {_mm_cvtss_f32 (s.y1), _mm_cvtss_f32 (s.lp), _mm_cvtss_f32 (s.ratio), _mm_cvtss_f32 (s.previous), _mm_cvtss_f32 (s.dc)};
        return y;
    }

    /** processSample over n samples of both channels with the character
        as it stands: the same step, both channels in one register and the
        states in registers over the stretch. */
    void processBlock (float* left, float* right, int n) noexcept;

    const Character& getCharacter() const noexcept { return character; }

private:
    /** The channel states, one channel per lane. */
    struct Lanes
    {
        __m128 y1, lp, ratio, previous, dc;
    };

    /** The character and the channel coefficients, in every lane. */
    struct Constants
    {
        __m128 inputGain, feedback, positiveHalf, negativeHalf, outputGain, split, smoothing, pole;
        __m128 adaptiveKept; ///< adaptive × (1 − split)
        __m128 adaptiveSplit; ///< adaptive × split
    };

    Constants constants() const noexcept;

    /** One sample in every lane:
            u = x·inputGain + feedback·y1
            lp += split·(u − lp), hp = u − lp, S = |lp| + |hp| + 1e-6
            ratio' = ratio + split·(|hp| / S − ratio)
            y = u / (1 + (ratio'·adaptive + 1)·half·|u|)
            y1 += smoothing·(y − y1), then the DC blocker and the output gain.
        The two divisions of the last three lines would run one after the
        other, each waiting for the last; y is taken instead with both sides
        of its fraction multiplied by S, which leaves one division on the
        path from one sample to the next:
            y = u·S / (S·(1 + h|u|·(1 + adaptive·(1 − split)·ratio)) + h|u|·adaptive·split·|hp|)
        with h|u| = half·|u|. The same value, rounded differently: against
        the two divisions in double precision the output stays within 1e-5
        of its peak, as the two divisions in float do (both measure 2e-6 to
        7e-6, the DC blocker's slow pole carrying the states' rounding; the
        tests hold it). ratio' keeps its own division, which the next sample
        needs only late. */
    __attribute__ ((always_inline)) static __m128 step (Lanes& s, const Constants& k, __m128 x) noexcept
    {
        const auto signBit = _mm_set1_ps (-0.0f), one = _mm_set1_ps (1.0f);
        const auto u = _mm_add_ps (_mm_mul_ps (x, k.inputGain), _mm_mul_ps (k.feedback, s.y1));
        s.lp = _mm_add_ps (s.lp, _mm_mul_ps (k.split, _mm_sub_ps (u, s.lp)));
        const auto absHp = _mm_andnot_ps (signBit, _mm_sub_ps (u, s.lp));
        const auto sum = _mm_add_ps (_mm_add_ps (_mm_andnot_ps (signBit, s.lp), absHp), _mm_set1_ps (1.0e-6f));

        const auto negative = _mm_cmplt_ps (u, _mm_setzero_ps());
        const auto half = _mm_or_ps (_mm_and_ps (negative, k.negativeHalf), _mm_andnot_ps (negative, k.positiveHalf));
        const auto hu = _mm_mul_ps (half, _mm_andnot_ps (signBit, u));
        const auto rest = _mm_add_ps (one, _mm_mul_ps (hu, _mm_add_ps (one, _mm_mul_ps (k.adaptiveKept, s.ratio))));
        const auto denominator = _mm_add_ps (_mm_mul_ps (sum, rest), _mm_mul_ps (hu, _mm_mul_ps (k.adaptiveSplit, absHp)));
        const auto y = _mm_div_ps (_mm_mul_ps (u, sum), denominator);
        s.ratio = _mm_add_ps (s.ratio, _mm_mul_ps (k.split, _mm_sub_ps (_mm_div_ps (absHp, sum), s.ratio)));

        s.y1 = _mm_add_ps (s.y1, _mm_mul_ps (k.smoothing, _mm_sub_ps (y, s.y1)));
        auto dc = _mm_add_ps (_mm_sub_ps (y, s.previous), _mm_mul_ps (k.pole, s.dc));
        s.previous = y;
        s.dc = _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (signBit, dc), _mm_set1_ps (1.0e-30f)), dc);
        return _mm_mul_ps (s.dc, k.outputGain);
    }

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

/*
 * Measures a level of the dry and the wet pair for each frame, follows both with attack and
 * release envelopes, turns the envelopes' ratio into a gain target and glides one gain, shared by
 * both channels, toward it. prepare sets the poles and picks the encoding, so it comes before
 * processing. processStereo and processBlock advance the same envelopes, gain and amount;
 * processBlock runs the stages as separate loops over chunks.
 */
#include "fx/effects/flexible_distortion/DistortionDynamicsRestorer.h"

#include "common/OnePoleSmoother.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The level and target steps take Float8 too, always inlined and only into
// the function compiled for AVX (see DistortionFastMath.h).
#pragma GCC diagnostic ignored "-Wpsabi"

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

// A level above the envelope takes the attack pole, any other the release pole. An infinite level,
// as when the square of a huge finite sample overflows, would stay in the recursion for good, so a
// non-finite result restarts the envelope at 0.
__attribute__ ((always_inline)) inline float follow (float envelope, float level, float attackPole, float releasePole) noexcept
{
    const auto p = level > envelope ? attackPole : releasePole;
    const auto next = p * envelope + (1.0f - p) * level;
    return std::isfinite (next) ? flush (next) : 0.0f;
}

// Blends the pair's RMS with its larger peak, the weights summing to 1: (1, 1) gives 1, (1, 0)
// gives 0.65 · 0.7071 + 0.35 = 0.81.
__attribute__ ((always_inline)) inline float levelOf (float l, float r) noexcept
{
    return 0.65f * std::sqrt ((l * l + r * r) * 0.5f) + 0.35f * std::max (std::abs (l), std::abs (r));
}

using distortion::Float4;
namespace lanes = distortion::lanes;

/** levelOf on four or eight frames, each lane the scalar call's operations. */
template <typename V>
__attribute__ ((always_inline)) inline V levelOfLanes (V l, V r) noexcept
{
    return 0.65f * lanes::squareRoot ((l * l + r * r) * 0.5f) + 0.35f * lanes::maximum (lanes::magnitude (l), lanes::magnitude (r));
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
    // AVX support is tested here and processBlock branches on the stored result, so the AVX
    // function runs only where the processor has it.
    vexEncoding = vexAllowed && juce::SystemStats::hasAVX();
    reset();
    enabled = true;
}

void DistortionDynamicsRestorer::setAmount (float amount) noexcept
{
    amountTarget = sanitisedAmount (amount);
}

// Leaves the amount and the poles as they are, so a glide under way continues.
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
    // Otherwise the target stays 1, so a silent dry input lets the gain glide back instead of
    // holding it at the −6 dB floor.
    if (amountCurrent > 1.0e-5f && envelopeDry > 1.0e-4f)
    {
        // The offsets keep a silent wet envelope from dividing by zero: 0.5 over 0 becomes about
        // 5e6, which the 9 dB cap then limits.
        const auto ratio = std::max (1.0e-7f, (envelopeDry + 1.0e-7f) / (envelopeWet + 1.0e-7f));
        // The amount scales decibels, not linear gain: a ratio of 2 is 6.02 dB, at amount 0.5 it
        // becomes 3.01 dB, a gain of 1.41.
        const auto db = 8.68588964f * distortion::fastLog (ratio) * amountCurrent;                              // 20 · log10
        target = db < -6.0f ? minimumCorrectionGain : distortion::fastExp (std::min (db, 9.0f) * 0.115129255f); // 10^(dB / 20)
    }

    const auto p = target > gain ? gainRisePole : gainFallPole;
    gain = p * gain + (1.0f - p) * target;
    // Tested before the clamp, which would pass a NaN on; p * gain would then carry it into the
    // following frames.
    if (!std::isfinite (gain))
        gain = 1.0f;
    gain = std::clamp (gain, minimumCorrectionGain, maximumCorrectionGain);

    return {flush (gain * wetLeft), flush (gain * wetRight)};
}

void DistortionDynamicsRestorer::processBlock (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int n) noexcept
{
    if (vexEncoding)
        processBlockVex (dryLeft, dryRight, wetLeft, wetRight, n);
    else
        processBlockSse (dryLeft, dryRight, wetLeft, wetRight, n);
}

// The stages can run one after another over a chunk because the gain never feeds back into the
// levels or envelopes, so each frame meets the same values as in processStereo.
template <typename V, typename Self>
__attribute__ ((always_inline)) inline void DistortionDynamicsRestorer::processBlockIn (Self& self, const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int n) noexcept
{
    // References, so the recursions carry on across chunks and into the next call; the targets and
    // poles are copied, as the block does not change them.
    auto& amountCurrent = self.amountCurrent;
    auto& envelopeDry = self.envelopeDry;
    auto& envelopeWet = self.envelopeWet;
    auto& gain = self.gain;
    const auto amountTarget = self.amountTarget, amountCoefficient = self.amountCoefficient;
    const auto dryAttackPole = self.dryAttackPole, dryReleasePole = self.dryReleasePole, wetAttackPole = self.wetAttackPole, wetReleasePole = self.wetReleasePole;
    const auto gainRisePole = self.gainRisePole, gainFallPole = self.gainFallPole;
    constexpr int chunk = 64;
    alignas (16) float dryLevel[chunk], wetLevel[chunk], amount[chunk], dryEnvelope[chunk], wetEnvelope[chunk], target[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const auto count = std::min (chunk, n - start);
        const auto* dl = dryLeft + start;
        const auto* dr = dryRight + start;
        auto* wl = wetLeft + start;
        auto* wr = wetRight + start;

        // The pairs cleaned and their levels, a register of frames at a time (V's, then four).
        const auto levels = [&]<typename W> (int i) __attribute__ ((always_inline))
        {
            // The cleaned wet samples are written back because the gain loop reads them again; the
            // dry buffers are const, so their cleaned values go only into the level.
            const auto l = lanes::finiteOrZero (lanes::load<W> (wl + i)), r = lanes::finiteOrZero (lanes::load<W> (wr + i));
            lanes::store (wl + i, l);
            lanes::store (wr + i, r);
            lanes::store (wetLevel + i, levelOfLanes (l, r));
            lanes::store (dryLevel + i, levelOfLanes (lanes::finiteOrZero (lanes::load<W> (dl + i)), lanes::finiteOrZero (lanes::load<W> (dr + i))));
        };
        constexpr int width = (int)(sizeof (V) / sizeof (float));
        int i = 0;
        for (; i + width <= count; i += width)
            levels.template operator()<V> (i);
        // With V eight wide, a last chunk of 14 frames takes one step of 8, one of 4 and two
        // scalar ones; with V four wide, this loop finds nothing left.
        for (; i + 4 <= count; i += 4)
            levels.template operator()<Float4> (i);
        for (; i < count; ++i)
        {
            wl[i] = std::isfinite (wl[i]) ? wl[i] : 0.0f;
            wr[i] = std::isfinite (wr[i]) ? wr[i] : 0.0f;
            wetLevel[i] = levelOf (wl[i], wr[i]);
            dryLevel[i] = levelOf (std::isfinite (dl[i]) ? dl[i] : 0.0f, std::isfinite (dr[i]) ? dr[i] : 0.0f);
        }

        // The amount's glide and the two followers.
        for (i = 0; i < count; ++i)
        {
            amountCurrent += (amountTarget - amountCurrent) * amountCoefficient;
            envelopeDry = follow (envelopeDry, dryLevel[i], dryAttackPole, dryReleasePole);
            envelopeWet = follow (envelopeWet, wetLevel[i], wetAttackPole, wetReleasePole);
            amount[i] = amountCurrent;
            dryEnvelope[i] = envelopeDry;
            wetEnvelope[i] = envelopeWet;
        }

        // The gain targets.
        const auto targetOf = [] (auto a, auto dry, auto wet) __attribute__ ((always_inline))
        {
            using T = decltype (a);
            const auto ratio = lanes::maximum (lanes::splat<T> (1.0e-7f), (dry + 1.0e-7f) / (wet + 1.0e-7f));
            const auto db = 8.68588964f * distortion::fastLog (ratio) * a;
            const auto raised = distortion::fastExp (lanes::minimum (db, lanes::splat<T> (9.0f)) * 0.115129255f);
            // Lanes cannot branch, so the exponential is computed for each frame and dropped where
            // db is under −6 or the threshold test below fails.
            const auto corrected = lanes::select (db < -6.0f, lanes::splat<T> (minimumCorrectionGain), raised);
            return lanes::select ((a > 1.0e-5f) & (dry > 1.0e-4f), corrected, lanes::splat<T> (1.0f));
        };
        for (i = 0; i + width <= count; i += width)
            lanes::store (target + i, targetOf (lanes::load<V> (amount + i), lanes::load<V> (dryEnvelope + i), lanes::load<V> (wetEnvelope + i)));
        for (; i + 4 <= count; i += 4)
            lanes::store (target + i, targetOf (lanes::load (amount + i), lanes::load (dryEnvelope + i), lanes::load (wetEnvelope + i)));
        for (; i < count; ++i)
            target[i] = targetOf (amount[i], dryEnvelope[i], wetEnvelope[i]);

        // The gain's glide, and the corrected pair.
        for (i = 0; i < count; ++i)
        {
            const auto p = target[i] > gain ? gainRisePole : gainFallPole;
            // At 48 kHz the rise pole is 0.99827, so a gain of 1 heading for 2 reaches about
            // 1.0017 after one frame.
            gain = p * gain + (1.0f - p) * target[i];
            if (!std::isfinite (gain))
                gain = 1.0f;
            gain = std::clamp (gain, minimumCorrectionGain, maximumCorrectionGain);
            wl[i] = flush (gain * wl[i]);
            wr[i] = flush (gain * wr[i]);
        }
    }
}

void DistortionDynamicsRestorer::processBlockSse (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int n) noexcept
{
    processBlockIn<Float4> (*this, dryLeft, dryRight, wetLeft, wetRight, n);
}

// The same operations in the VEX encoding (where the processor has AVX), the
// levels and the gain targets eight frames at a time: the same samples.
__attribute__ ((target ("avx"))) void DistortionDynamicsRestorer::processBlockVex (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int n) noexcept
{
    processBlockIn<distortion::Float8> (*this, dryLeft, dryRight, wetLeft, wetRight, n);
}
} // namespace marlume::fx

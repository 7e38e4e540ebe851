#pragma once

#include "fx/effects/micro_grain/SampleVoiceReader.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    The first part of every micro-grain voice kind: the clamped copy of the
    event, the envelope (a quarter-sine attack and a quarter-cosine release,
    both run by recursive rotations) and the reader. `prepareCoreRender` is
    the prepare step the grain, glitch-block and multi-tap voices share; the
    micro-loop voice runs its rate glide first.

    A voice reading the hold store stops at once, without release, when the
    bank it reads is replaced (a new capture) or its history region is
    overwritten: it cannot read audio that is gone.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class ReactiveSampleVoiceCore : public SampleVoiceReader
{
public:
    enum EnvelopeStage : std::uint8_t
    {
        idle = 0,
        attack = 1,
        sustain = 2,
        release = 3,
    };

    /** Message thread: a rate that is not positive and finite becomes 48 kHz. */
    void prepare (double rate) noexcept;

    /** Back to idle, keeping the rate and the prepared flag. */
    void returnToIdle() noexcept;

    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** Sounding: active with the envelope not idle. */
    bool sounds() const noexcept { return active && envelopeStage != idle; }

    /** The common prepare step of one output sample. Inline: a pool runs
        it for every sounding voice and sample. */
    SampleVoicePreparedFrame prepareCoreRender (SampleVoiceReadBatchContext& context) noexcept
    {
        SampleVoicePreparedFrame out;
        if (!active || envelopeStage == idle)
            return out;

        if (startDelayRemaining != 0)
        {
            --startDelayRemaining;
            out.active = true;
            return out;
        }

        if (!readerActive || !validateSource (context, transform))
        {
            returnToIdle();
            return out;
        }

        const auto read = readFrame (context.prevalidatedView (sourceKind), transform);
        if (!read.valid)
        {
            returnToIdle();
            return out;
        }

        out.envelope = stepEnvelope();

        auto& t = transform;
        out.channelGains = stepChannelGains();

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto x = read.frame[c];
            out.frame[c] = t.bitCrush ? crush (x, t.bitDepth) : (std::isfinite (x) ? x : 0.0f);
        }
        out.valid = true;

        std::uint64_t c = 0;
        if (t.renderedSamples < PerVoiceTransform::countLimit)
            c = static_cast<std::uint64_t> (++t.renderedSamples) + 1;

        active = envelopeStage != idle && (readerActive || (t.loopEnabled && c < t.durationSamples));
        out.active = active;
        return out;
    }

    /** The channel gains are set and no ramp moves them: `stepChannelGains`
        returns them unchanged until a ramp starts. */
    bool channelGainsHold() const noexcept { return transform.repeatGainRampSamples == 0 && transform.channelGainsValid; }

    /** This sample's channel gains: the repeat gain's ramp steps, and the
        gains follow it (or are set the first time). */
    const std::array<float, 2>& stepChannelGains() noexcept
    {
        auto& t = transform;
        bool moved = false;
        if (t.repeatGainRampSamples != 0)
        {
            const auto g = t.repeatGain + t.repeatGainStep;
            t.repeatGain = std::isfinite (g) ? std::clamp (g, 0.0f, 1.0f) : t.repeatGainTarget;
            if (--t.repeatGainRampSamples == 0)
            {
                t.repeatGain = t.repeatGainTarget;
                t.repeatGainStep = 0.0f;
            }
            moved = true;
        }
        if (moved || !t.channelGainsValid)
        {
            constexpr float root2 = 1.4142135f;
            const float pans[2] = {t.panLeftGain, t.panRightGain};
            for (int c = 0; c < 2; ++c)
            {
                const auto g = t.repeatGain * t.gain * pans[c] * root2;
                t.channelGains[static_cast<std::size_t> (c)] = std::isfinite (g) ? g : 0.0f;
            }
            t.channelGainsValid = true;
        }
        return t.channelGains;
    }

    /**
        `stepChannelGains` for each of the next `count` samples, the gains to
        `gainsLeft[j]`, `gainsRight[j]`: the same values. The repeat gain's
        ramp is one chain from sample to sample, so it runs alone first, in
        registers; the gains that follow it are then worked out four samples
        at a time, and held gains fill the rest.
    */
    void stepChannelGainsRun (float* gainsLeft, float* gainsRight, std::size_t count) noexcept
    {
        auto& t = transform;
        std::size_t j = 0;
        if (count != 0 && t.repeatGainRampSamples == 0 && !t.channelGainsValid)
        {
            // Unset gains with no ramp: set once, then held.
            const auto g = stepChannelGains();
            gainsLeft[0] = g[0];
            gainsRight[0] = g[1];
            j = 1;
        }

        if (t.repeatGainRampSamples != 0 && j < count)
        {
            const auto ramped = std::min<std::size_t> (count - j, t.repeatGainRampSamples);
            auto repeatGain = t.repeatGain, step = t.repeatGainStep;
            auto remaining = t.repeatGainRampSamples;
            const auto target = t.repeatGainTarget;
            // The steps before the one that lands on the target add the step
            // and limit the sum to 0..1. While every sum is a finite value in
            // 0..1 the limit leaves each as it is, so they are first added
            // without it, which leaves only the addition on the chain from
            // sample to sample; when a sum strays, the limited steps run.
            const auto done = addRampSteps (repeatGain, step, gainsLeft + j, ramped == remaining ? ramped - 1 : ramped);
            if (done != 0)
            {
                repeatGain = gainsLeft[j + done - 1];
                remaining -= static_cast<std::uint32_t> (done);
            }
            for (std::size_t k = j + done; k < j + ramped; ++k)
            {
                const auto g = repeatGain + step;
                repeatGain = std::isfinite (g) ? std::clamp (g, 0.0f, 1.0f) : target;
                if (--remaining == 0)
                {
                    repeatGain = target;
                    step = 0.0f;
                }
                gainsLeft[k] = repeatGain; // the channel gains replace it below
            }
            t.repeatGain = repeatGain;
            t.repeatGainStep = step;
            t.repeatGainRampSamples = remaining;

            // repeatGain × gain × pan × √2, left to right, non-finite as 0.
            constexpr float root2 = 1.4142135f;
            const auto gain = _mm_set1_ps (t.gain), panLeft = _mm_set1_ps (t.panLeftGain), panRight = _mm_set1_ps (t.panRightGain);
            const auto two = _mm_set1_ps (root2), zero = _mm_setzero_ps();
            const auto finite = [zero] (__m128 x) noexcept { return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero)); }; // x − x is 0 exactly for finite x
            auto k = j;
            for (; k + 4 <= j + ramped; k += 4)
            {
                const auto scaled = _mm_mul_ps (_mm_loadu_ps (gainsLeft + k), gain);
                _mm_storeu_ps (gainsLeft + k, finite (_mm_mul_ps (_mm_mul_ps (scaled, panLeft), two)));
                _mm_storeu_ps (gainsRight + k, finite (_mm_mul_ps (_mm_mul_ps (scaled, panRight), two)));
            }
            for (; k < j + ramped; ++k)
            {
                const auto g = gainsLeft[k];
                const auto l = g * t.gain * t.panLeftGain * root2, r = g * t.gain * t.panRightGain * root2;
                gainsLeft[k] = std::isfinite (l) ? l : 0.0f;
                gainsRight[k] = std::isfinite (r) ? r : 0.0f;
            }
            j += ramped;
            t.channelGains = {gainsLeft[j - 1], gainsRight[j - 1]};
            t.channelGainsValid = true;
        }

        std::fill (gainsLeft + j, gainsLeft + count, t.channelGains[0]);
        std::fill (gainsRight + j, gainsRight + count, t.channelGains[1]);
    }

    /**
        `steps` sums in a row into `gains`, each the one before plus `step`
        (the first `start` plus `step`), without a limit; returns `steps`
        when every sum is a finite value in 0..1, else 0.
    */
    static std::size_t addRampSteps (float start, float step, float* gains, std::size_t steps) noexcept
    {
        auto g = start;
        for (std::size_t k = 0; k < steps; ++k)
        {
            g = g + step;
            gains[k] = g;
        }
        // Rounding keeps order, so adding the same step moves every sum the
        // same way from the one before (or leaves it): the sums lie between
        // the first and the last. A NaN or an infinity shows in the first
        // sum already (a NaN or infinite start or step), or, past the float
        // range, in the last. So every sum is in 0..1 when those two are.
        if (steps == 0)
            return 0;
        return gains[0] >= 0.0f && gains[0] <= 1.0f && g >= 0.0f && g <= 1.0f ? steps : 0; // false for NaN
    }

    /**
        How many of the next samples (at most `limit`) the prepare step takes
        in its plain form: sounding in sustain with no wait, the source check
        skipped (a history region proved readable), no loop crossfade due,
        settled gains, no crush, and a reader that reads plainly and stays
        inside its region. 0 for any other state. With `throughEnvelope` the
        attack and the release count as well, up to the sample before the
        envelope could end (each such sample steps the envelope in full).
    */
    std::uint32_t plainSamples (const SampleVoiceReadBatchContext& context, std::uint32_t limit, bool throughEnvelope = false) const noexcept
    {
        const auto& t = transform;
        const auto stageFits = envelopeStage == sustain || (throughEnvelope && (envelopeStage == attack || envelopeStage == release));
        if (!active || !stageFits || startDelayRemaining != 0 || !readerActive || crossfadeSamples != 0 || t.bitCrush
            || (envelopeStage != release && envelopeElapsed >= envelopeLength)
            || t.renderedSamples >= PerVoiceTransform::countLimit - 1)
            return 0;
        if (!(validationCurrent && validatedKind == SampleVoiceSourceKind::History && sourceKind == SampleVoiceSourceKind::History))
            return 0;

        auto n = envelopeStage == sustain ? sustainRunLimit (limit) : envelopeRunLimit (limit);
        if (loopCountdownRuns())
        {
            // Counting down to the loop-point check, which must stay ahead.
            if (crossfadeCountdown <= 1 || static_cast<std::uint64_t> (t.renderedSamples) + 1 >= t.durationSamples)
                return 0;
            n = std::min<std::uint64_t> (n, static_cast<std::uint64_t> (crossfadeCountdown) - 1);
            n = std::min<std::uint64_t> (n, t.durationSamples - t.renderedSamples - 1);
        }
        n = std::min (n, primary.plainReads (context.prevalidatedView (sourceKind)));
        return static_cast<std::uint32_t> (n);
    }

    /**
        How many of the next samples (at most `limit`) are plain samples of a
        running loop crossfade: as `plainSamples` asks of the voice, with both
        readers reading plainly and staying inside their region, and the
        crossfade not reaching its last sample (where the new read takes
        over). 0 for any other state. `throughEnvelope` as for `plainSamples`.
    */
    std::uint32_t plainCrossfadeSamples (const SampleVoiceReadBatchContext& context, std::uint32_t limit, bool throughEnvelope = false) const noexcept
    {
        const auto& t = transform;
        const auto stageFits = envelopeStage == sustain || (throughEnvelope && (envelopeStage == attack || envelopeStage == release));
        if (!active || !stageFits || startDelayRemaining != 0 || !readerActive || crossfadeSamples == 0 || crossfadeOldReadEnded
            || crossfadeIndex + 1 >= crossfadeSamples || t.bitCrush || (envelopeStage != release && envelopeElapsed >= envelopeLength)
            || t.renderedSamples >= PerVoiceTransform::countLimit - 1 || !primary.isActive() || !secondary.isActive())
            return 0;
        if (!(validationCurrent && validatedKind == SampleVoiceSourceKind::History && sourceKind == SampleVoiceSourceKind::History))
            return 0;

        auto n = envelopeStage == sustain ? sustainRunLimit (limit) : envelopeRunLimit (limit);
        n = std::min<std::uint64_t> (n, crossfadeSamples - 1 - crossfadeIndex);
        const auto view = context.prevalidatedView (sourceKind);
        n = std::min (n, primary.plainReads (view));
        n = std::min (n, secondary.plainReads (view));
        return static_cast<std::uint32_t> (n);
    }

    /** The loop-point check counts down each sample (see `plainSamples`). */
    bool loopCountdownRuns() const noexcept
    {
        const auto& t = transform;
        return t.loopEnabled && static_cast<std::uint64_t> (t.renderedSamples) + 1 < t.durationSamples && crossfadeSamples == 0 && t.loopCrossfadeSamples > 1
               && crossfadeCountdown >= 0;
    }

    /** `prepareCoreRender` for one of the samples `plainSamples` counted:
        the same steps, without the checks that state makes needless. */
    SampleVoicePreparedFrame preparePlainSample (SampleVoiceReadBatchContext& context, bool countdownRuns) noexcept
    {
        --samplesWithoutValidation;
        if (countdownRuns)
            --crossfadeCountdown;
        const auto read = primary.readAndAdvance (context.prevalidatedView (sourceKind));

        SampleVoicePreparedFrame out;
        out.envelope = stepEnvelope();
        out.channelGains = stepChannelGains();
        out.frame = {std::isfinite (read.frame.left) ? read.frame.left : 0.0f, std::isfinite (read.frame.right) ? read.frame.right : 0.0f};
        out.valid = true;
        ++transform.renderedSamples;
        out.active = true;
        return out;
    }

    /** The envelope of this sample; moves the stage. Inline for a sustain
        sample that neither starts the release nor ends the envelope (the
        same value and counts the full step gives). */
    float stepEnvelope() noexcept
    {
        if (envelopeStage == sustain && !(releaseSamples != 0 && envelopeElapsed + releaseSamples >= envelopeLength)
            && envelopeElapsed != PerVoiceTransform::countLimit && envelopeElapsed + 1 < envelopeLength)
        {
            envelopeValue = 1.0f;
            ++envelopeElapsed;
            return 1.0f;
        }
        return stepEnvelopeFully();
    }

    /** The envelope step in every stage (the inline shortcut included).
        Inline: runs through the attack and the release step it each sample. */
    float stepEnvelopeFully() noexcept
    {
        if ((envelopeStage == attack || envelopeStage == sustain) && releaseSamples != 0 && envelopeElapsed + releaseSamples >= envelopeLength)
            beginRelease();

        double value = 0.0;
        if (envelopeStage == release)
        {
            value = static_cast<double> (releaseStartValue) * releasePhasor[1];
            turnPhasor (releasePhasor, releaseRotation);
            if (++releaseElapsed >= releaseLength)
            {
                value = 0.0;
                envelopeStage = idle;
            }
        }
        else if (envelopeStage == attack)
        {
            value = attackPhasor[0];
            turnPhasor (attackPhasor, attackRotation);
            if (envelopeElapsed + 1 >= attackSamples)
            {
                value = 1.0;
                envelopeStage = sustain;
            }
        }
        else if (envelopeStage == sustain)
        {
            value = 1.0;
        }

        auto v = static_cast<float> (value);
        v = std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
        envelopeValue = v;
        if (envelopeElapsed != PerVoiceTransform::countLimit)
            ++envelopeElapsed;
        if (envelopeStage != release && envelopeStage != idle && envelopeElapsed >= envelopeLength)
        {
            envelopeValue = 0.0f;
            envelopeStage = idle;
            v = 0.0f;
        }
        return v;
    }

    std::uint8_t envelopeStage = idle;
    std::uint32_t envelopeLength = 0;
    std::uint32_t envelopeElapsed = 0;
    std::uint32_t attackSamples = 0;
    std::uint32_t releaseSamples = 0;
    std::uint32_t releaseLength = 0;
    std::uint32_t releaseElapsed = 0;
    float envelopeValue = 0.0f;
    float releaseStartValue = 0.0f;
    std::array<double, 2> attackPhasor{0.0, 1.0}; ///< (sin, cos)
    std::array<double, 2> releasePhasor{0.0, 1.0};
    std::array<double, 2> attackRotation{0.0, 1.0};
    std::array<double, 2> releaseRotation{0.0, 1.0};
    PerVoiceTransform transform;
    std::uint32_t startDelayRemaining = 0;
    std::array<float, 2> lastInputFrame{};
    double sampleRate = 48000.0;
    bool prepared = false;
    bool active = false;

    /** A sample reduced to `depth` bits over -1..1 (24 and up: as it is); non-finite: 0. */
    static float crush (float x, std::uint8_t depth) noexcept;

private:
    /** `plainSamples`' and `plainCrossfadeSamples`' common bound: at most
        `limit`, within the samples the source check may be skipped, before
        the envelope's inline sustain step ends or the release falls due,
        and below the render counter's limit. */
    std::uint64_t sustainRunLimit (std::uint32_t limit) const noexcept
    {
        std::uint64_t n = std::min<std::uint64_t> (limit, samplesWithoutValidation);
        // The envelope's inline sustain step: elapsed + 1 < length, and the release not yet due.
        n = std::min<std::uint64_t> (n, envelopeLength - 1 - envelopeElapsed);
        if (releaseSamples != 0)
            n = releaseSamples < envelopeLength - envelopeElapsed ? std::min<std::uint64_t> (n, envelopeLength - envelopeElapsed - releaseSamples) : 0;
        return std::min<std::uint64_t> (n, PerVoiceTransform::countLimit - 1 - transform.renderedSamples);
    }

    /** `plainSamples`' bound in the attack or the release: as
        `sustainRunLimit`, but ending before the sample at which the envelope
        could go idle (the release's last sample, or the length's end). */
    std::uint64_t envelopeRunLimit (std::uint32_t limit) const noexcept
    {
        std::uint64_t n = std::min<std::uint64_t> (limit, samplesWithoutValidation);
        const std::uint64_t elapsed = envelopeStage == release ? releaseElapsed : envelopeElapsed;
        const std::uint64_t length = envelopeStage == release ? releaseLength : envelopeLength;
        n = elapsed + 1 < length ? std::min (n, length - elapsed - 1) : 0;
        return std::min<std::uint64_t> (n, PerVoiceTransform::countLimit - 1 - transform.renderedSamples);
    }

    void clearEnvelope() noexcept;

    /** The release's start: its length, phasor and rotation from the current value. */
    void beginRelease() noexcept;

    /** A phasor (sin, cos) turned by the rotation (sin, cos). */
    static void turnPhasor (std::array<double, 2>& phasor, const std::array<double, 2>& r) noexcept
    {
        const auto s = phasor[0] * r[1] + phasor[1] * r[0];
        const auto c = phasor[1] * r[1] - phasor[0] * r[0];
        phasor = {s, c};
    }
};
} // namespace marlume::fx

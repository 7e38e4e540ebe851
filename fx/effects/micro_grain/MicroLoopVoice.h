#pragma once

#include "fx/effects/micro_grain/ReactiveSampleVoiceCore.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** A loop layer: a looping piece of the history through a one-pole tone
    (low-pass or high-pass), its playback rate optionally gliding between two
    rates once per glide period. Started by its pool (tone and glide reset
    there). Audio thread, except `prepare`; lock- and allocation-free. */
class MicroLoopVoice : public ReactiveSampleVoiceCore
{
public:
    void prepare (double rate) noexcept;

    /** The pool's start: glide off, tone from the event's toneAmount, then the core. */
    bool start (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept;

    /** The rate the glide sets for a read-sample count (before the read). */
    double glideRateAt (std::uint32_t renderedSamples) const noexcept;

    SampleVoicePreparedFrame prepareCoreRender (SampleVoiceReadBatchContext& context) noexcept;
    /** Inline: the pool finishes every sounding layer through it each sample. */
    SampleVoiceRenderFrame finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept
    {
        for (auto& v : input)
            if (!std::isfinite (v))
                v = 0.0f;
        lastInputFrame = input;

        auto out = input;
        if (prepared.active && toneMode != 0)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                auto& s = toneState[c];
                s = s + (input[c] - s) * toneCoefficient;
                out[c] = toneMode == 1 ? s : input[c] - s;
            }
        }
        return {out, prepared.active};
    }

    /** The most samples one `renderPlainRun` or `renderCrossfadeRun` call takes. */
    static constexpr std::size_t longestPlainRun = 256;

    /**
        `count` samples (at most `plainSamples` and `longestPlainRun`) of
        `preparePlainSample` then `finishCoreRender`, each output added to
        `sumLeft[j]`, `sumRight[j]`; returns the last output. The same
        values in the same order; the frames are read in one pass first and
        the voice's state moves once for the run where each sample would
        move it the same way.
    */
    std::array<float, 2> renderPlainRun (SampleVoiceReadBatchContext& context, bool countdownRuns, std::size_t count, double* sumLeft,
                                         double* sumRight) noexcept
    {
        float left[longestPlainRun], right[longestPlainRun];
        count = count < longestPlainRun ? count : longestPlainRun;
        if (countdownRuns)
            crossfadeCountdown -= static_cast<std::int32_t> (count);
        primary.readPlainRun (context.prevalidatedView (sourceKind), left, right, count);
        return finishRun (left, right, count, sumLeft, sumRight);
    }

    /** The most voices one `renderRunsTogether` call takes. */
    static constexpr std::size_t mostRunsTogether = 16;

    /** Room for the frames of `renderRunsTogether`'s reads. */
    struct RunFrames
    {
        float frames[2 * mostRunsTogether][2][longestPlainRun];
    };

    /**
        `renderPlainRun` (or, where `crossfading[i]`, `renderCrossfadeRun`)
        of `n` voices (at most `mostRunsTogether`) reading the same source,
        one after the other, each for `count` samples: all their reads go
        first, the filtering ones side by side, then each voice finishes its
        run in turn, so the sums take the voices in the same order.
    */
    static void renderRunsTogether (SampleVoiceReadBatchContext& context, MicroLoopVoice* const* voices, const bool* crossfading, const bool* countdownRuns,
                                    std::size_t n, std::size_t count, double* sumLeft, double* sumRight, std::array<float, 2>* outputs,
                                    RunFrames& room) noexcept
    {
        count = count < longestPlainRun ? count : longestPlainRun;
        n = n < mostRunsTogether ? n : mostRunsTogether;
        FractionalHistoryReader* readers[2 * mostRunsTogether];
        float* lefts[2 * mostRunsTogether];
        float* rights[2 * mostRunsTogether];
        std::size_t streams = 0;
        const auto add = [&] (FractionalHistoryReader& reader) noexcept
        {
            readers[streams] = &reader;
            lefts[streams] = room.frames[streams][0];
            rights[streams] = room.frames[streams][1];
            ++streams;
        };
        for (std::size_t i = 0; i < n; ++i)
        {
            add (voices[i]->primary);
            if (crossfading[i])
                add (voices[i]->secondary);
            else if (countdownRuns[i])
                voices[i]->crossfadeCountdown -= static_cast<std::int32_t> (count);
        }
        FractionalHistoryReader::readPlainRunsTogether (context.prevalidatedView (voices[0]->sourceKind), readers, lefts, rights, streams, count);

        for (std::size_t i = 0, s = 0; i < n; ++i)
        {
            if (crossfading[i])
            {
                outputs[i] = voices[i]->finishCrossfadeRun (lefts[s], rights[s], lefts[s + 1], rights[s + 1], count, sumLeft, sumRight);
                s += 2;
            }
            else
            {
                outputs[i] = voices[i]->finishRun (lefts[s], rights[s], count, sumLeft, sumRight);
                ++s;
            }
        }
    }

    /**
        `count` samples (at most `plainCrossfadeSamples` and
        `longestPlainRun`) of the prepare and finish steps inside a running
        loop crossfade: both reads in one pass each, then the crossfade's
        mix and gain rotation sample by sample, then as `renderPlainRun`.
    */
    std::array<float, 2> renderCrossfadeRun (SampleVoiceReadBatchContext& context, std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        float left[longestPlainRun], right[longestPlainRun], inLeft[longestPlainRun], inRight[longestPlainRun];
        count = count < longestPlainRun ? count : longestPlainRun;
        const auto view = context.prevalidatedView (sourceKind);
        FractionalHistoryReader::readPlainRunPair (view, primary, left, right, secondary, inLeft, inRight, count);
        return finishCrossfadeRun (left, right, inLeft, inRight, count, sumLeft, sumRight);
    }

    template <std::size_t Width>
    static void finishCoreRenderBatch (const std::array<MicroLoopVoice*, Width>& voices, const std::array<SampleVoicePreparedFrame, Width>& prepared,
                                       const std::array<std::array<float, 2>, Width>& inputs, std::array<SampleVoiceRenderFrame, Width>& rendered,
                                       std::size_t count, bool vectorised) noexcept
    {
        (void)vectorised;
        for (std::size_t i = 0; i < count && i < Width; ++i)
            rendered[i] = voices[i]->finishCoreRender (prepared[i], inputs[i]);
    }

    double glideStartRate = 1.0;
    double glideEndRate = 1.0;
    std::uint32_t glidePeriodSamples = 2;
    std::uint8_t glideShape = 0;
    bool glideEnabled = false;
    std::array<float, 2> toneState{};
    float toneCoefficient = 1.0f;
    std::uint8_t toneMode = 0;

private:
    void clearGlideAndTone() noexcept;

    static float finite (float v) noexcept { return v - v == 0.0f ? v : 0.0f; } // x − x is 0 exactly for finite x

    /** The rest of a crossfade run from its two reads (the outgoing in
        `left`, `right`, written over with the mix): the gain rotation, the
        mix, then `finishRun`. */
    std::array<float, 2> finishCrossfadeRun (float* left, float* right, const float* inLeft, const float* inRight, std::size_t count, double* sumLeft,
                                             double* sumRight) noexcept
    {
        // The gain rotation is one chain from sample to sample: it runs
        // first, and the mix of the two reads then runs in lanes.
        double inGains[longestPlainRun], outGains[longestPlainRun];
        auto inGain = crossfadeInGain, outGain = crossfadeOutGain;
        const auto s = crossfadeSin, c = crossfadeCos;
        for (std::size_t j = 0; j < count; ++j)
        {
            inGains[j] = inGain;
            outGains[j] = outGain;
            const auto in = c * inGain + s * outGain;
            const auto out = c * outGain - s * inGain;
            inGain = in;
            outGain = out;
        }
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto l = static_cast<float> (static_cast<double> (left[j]) * outGains[j] + static_cast<double> (inLeft[j]) * inGains[j]);
            const auto r = static_cast<float> (static_cast<double> (right[j]) * outGains[j] + static_cast<double> (inRight[j]) * inGains[j]);
            left[j] = finite (l);
            right[j] = finite (r);
        }
        crossfadeInGain = inGain;
        crossfadeOutGain = outGain;
        crossfadeIndex += static_cast<std::uint32_t> (count);
        return finishRun (left, right, count, sumLeft, sumRight);
    }

    /** The rest of a run's samples from their read frames: the envelope
        (the sustain's inline step, or in the attack and the release each
        sample's full step), the channel gains, the input and the tone. */
    std::array<float, 2> finishRun (const float* left, const float* right, std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        if (envelopeStage != sustain)
            return finishEnvelopedRun (left, right, count, sumLeft, sumRight);

        count = count < longestPlainRun ? count : longestPlainRun;
        samplesWithoutValidation -= count;
        envelopeValue = 1.0f;
        envelopeElapsed += static_cast<std::uint32_t> (count);
        transform.renderedSamples += static_cast<std::uint32_t> (count);

        std::array<float, 2> in{}, out{};
        if (count == 0)
            return out;

        if (toneMode != 0 && channelGainsHold())
        {
            // Held gains: every sample reads the same pair.
            const auto& held = transform.channelGains;
            return finishTonedRun (left, right, &held[0], &held[1], 0, nullptr, count, sumLeft, sumRight);
        }

        if (!channelGainsHold())
        {
            // Only the repeat gain's ramp and the tone link one sample to the
            // next: the gains go first, then the samples in lanes, or with a
            // tone both channels side by side.
            float gainsLeft[longestPlainRun], gainsRight[longestPlainRun];
            stepChannelGainsRun (gainsLeft, gainsRight, count);
            if (toneMode != 0)
                return finishTonedRun (left, right, gainsLeft, gainsRight, 1, nullptr, count, sumLeft, sumRight);
            addInputsInLanes (left, right, gainsLeft, gainsRight, nullptr, count, sumLeft, sumRight);
            in = {finite (left[count - 1] * gainsLeft[count - 1] * 1.0f), finite (right[count - 1] * gainsRight[count - 1] * 1.0f)};
            lastInputFrame = in;
            return in;
        }

        // Held gains and no tone: every sample stands alone, so the run goes in lanes.
        const auto gains = transform.channelGains;
        const auto gl = gains[0], gr = gains[1];
        const auto laneGains = _mm_setr_ps (gl, gr, gl, gr);
        const auto zero = _mm_setzero_ps();
        std::size_t k = 0;
        for (; k + 2 <= count; k += 2)
        {
            // Lanes: left k, right k, left k + 1, right k + 1.
            auto x = _mm_mul_ps (_mm_setr_ps (left[k], right[k], left[k + 1], right[k + 1]), laneGains);
            x = _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero)); // finite: x − x is 0 exactly
            const auto first = _mm_cvtps_pd (x), second = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            _mm_storeu_pd (sumLeft + k, _mm_add_pd (_mm_loadu_pd (sumLeft + k), _mm_unpacklo_pd (first, second)));
            _mm_storeu_pd (sumRight + k, _mm_add_pd (_mm_loadu_pd (sumRight + k), _mm_unpackhi_pd (first, second)));
        }
        for (; k < count; ++k)
        {
            sumLeft[k] += finite (left[k] * gl * 1.0f);
            sumRight[k] += finite (right[k] * gr * 1.0f);
        }
        in = {finite (left[count - 1] * gl * 1.0f), finite (right[count - 1] * gr * 1.0f)};
        lastInputFrame = in;
        return in;
    }

private:
    /** The samples of a run through the tone, from their read frames, their
        channel gains (`gainsLeft[j · gainStep]`, `gainsRight[j · gainStep]`:
        a step of 0 holds one pair) and their envelope (1 where `envelope`
        is null): each
        input (frame by gains by envelope, non-finite as 0) and the tone's
        step with both channels side by side in one vector, the state kept
        in it over the run; the outputs added to the sums. Returns the last
        output; the last input becomes `lastInputFrame`. */
    std::array<float, 2> finishTonedRun (const float* left, const float* right, const float* gainsLeft, const float* gainsRight, std::size_t gainStep,
                                         const float* envelope, std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        return toneMode == 1 ? finishTonedRunAs<true> (left, right, gainsLeft, gainsRight, gainStep, envelope, count, sumLeft, sumRight)
                             : finishTonedRunAs<false> (left, right, gainsLeft, gainsRight, gainStep, envelope, count, sumLeft, sumRight);
    }

    template <bool LowPass>
    std::array<float, 2> finishTonedRunAs (const float* left, const float* right, const float* gainsLeft, const float* gainsRight, std::size_t gainStep,
                                           const float* envelope, std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), coefficient = _mm_set1_ps (toneCoefficient);
        // Lanes: left, right, then two idle lanes that stay 0.
        auto state = _mm_setr_ps (toneState[0], toneState[1], 0.0f, 0.0f);
        auto x = zero, y = zero;
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto frame = _mm_unpacklo_ps (_mm_load_ss (left + j), _mm_load_ss (right + j));
            const auto gains = _mm_unpacklo_ps (_mm_load_ss (gainsLeft + j * gainStep), _mm_load_ss (gainsRight + j * gainStep));
            const auto e = envelope != nullptr ? _mm_set1_ps (envelope[j]) : one;
            x = _mm_mul_ps (_mm_mul_ps (frame, gains), e);
            x = _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero)); // finite: x − x is 0 exactly
            state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (x, state), coefficient));
            y = LowPass ? state : _mm_sub_ps (x, state);
            const auto sums = _mm_add_pd (_mm_loadh_pd (_mm_load_sd (sumLeft + j), sumRight + j), _mm_cvtps_pd (y));
            _mm_storel_pd (sumLeft + j, sums);
            _mm_storeh_pd (sumRight + j, sums);
        }
        alignas (16) float stored[4];
        _mm_store_ps (stored, state);
        toneState = {stored[0], stored[1]};
        _mm_store_ps (stored, x);
        if (count != 0)
            lastInputFrame = {stored[0], stored[1]};
        _mm_store_ps (stored, y);
        return {stored[0], stored[1]};
    }

    /** `finishRun` in the attack or the release: the envelope steps of the
        run first (they touch nothing else), then the samples as in the
        sustain, each with its envelope. */
    std::array<float, 2> finishEnvelopedRun (const float* left, const float* right, std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        float envelope[longestPlainRun];
        count = count < longestPlainRun ? count : longestPlainRun;
        for (std::size_t j = 0; j < count; ++j)
            envelope[j] = stepEnvelope();
        samplesWithoutValidation -= count;
        transform.renderedSamples += static_cast<std::uint32_t> (count);

        if (count == 0)
            return {};

        // The gains once the envelope is known; then, without a tone, every
        // sample stands alone.
        float gainsLeft[longestPlainRun], gainsRight[longestPlainRun];
        stepChannelGainsRun (gainsLeft, gainsRight, count);
        if (toneMode != 0)
            return finishTonedRun (left, right, gainsLeft, gainsRight, 1, envelope, count, sumLeft, sumRight);
        addInputsInLanes (left, right, gainsLeft, gainsRight, envelope, count, sumLeft, sumRight);
        const auto last = count - 1;
        const std::array<float, 2> in{finite (left[last] * gainsLeft[last] * envelope[last]), finite (right[last] * gainsRight[last] * envelope[last])};
        lastInputFrame = in;
        return in;
    }

    /** Each sample's input, its read frame by its channel gains and its
        envelope (1 where `envelope` is null), non-finite as 0, added to the
        sums: four samples at a time. */
    static void addInputsInLanes (const float* left, const float* right, const float* gainsLeft, const float* gainsRight, const float* envelope,
                                  std::size_t count, double* sumLeft, double* sumRight) noexcept
    {
        const auto one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
        const auto finiteLanes = [zero] (__m128 x) noexcept { return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), zero)); };
        const auto addToSums = [] (double* sums, __m128 x) noexcept
        {
            _mm_storeu_pd (sums, _mm_add_pd (_mm_loadu_pd (sums), _mm_cvtps_pd (x)));
            _mm_storeu_pd (sums + 2, _mm_add_pd (_mm_loadu_pd (sums + 2), _mm_cvtps_pd (_mm_movehl_ps (x, x))));
        };
        std::size_t k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const auto e = envelope != nullptr ? _mm_loadu_ps (envelope + k) : one;
            addToSums (sumLeft + k, finiteLanes (_mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (left + k), _mm_loadu_ps (gainsLeft + k)), e)));
            addToSums (sumRight + k, finiteLanes (_mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (right + k), _mm_loadu_ps (gainsRight + k)), e)));
        }
        for (; k < count; ++k)
        {
            const auto e = envelope != nullptr ? envelope[k] : 1.0f;
            sumLeft[k] += finite (left[k] * gainsLeft[k] * e);
            sumRight[k] += finite (right[k] * gainsRight[k] * e);
        }
    }
};
} // namespace marlume::fx

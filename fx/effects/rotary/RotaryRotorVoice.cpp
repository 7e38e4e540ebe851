#include "fx/effects/rotary/RotaryRotorVoice.h"


#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void RotaryRotorVoice::prepare (double rate, const RotaryProfile& p, bool horn)
{
    profile = p;
    isHorn = horn;
    sampleRate = std::max (8000.0, rate);
    crossfeed = 0.2f;
    directFeed = 0.8f;

    const auto n = (std::uint64_t)std::ceil ((p.maxDelayMs + 2.0) * 0.001 * sampleRate);
    const auto lineSize = n + 8;
    storage.assign ((size_t)(2 * lineSize), 0.0f);
    for (size_t i = 0; i < 2; ++i)
    {
        lines[i].attach (storage.data() + i * lineSize, lineSize, (double)n);
        lines[i].clear();
    }
    maxMicDelayMs = p.maxDelayMs + 1.0f;

    for (auto& f : filters)
        f.prepare (sampleRate, p, horn);
    outputGain = std::pow (10.0f, (horn ? p.horn.outputGainDb : p.drum.outputGainDb) / 20.0f);

    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

void RotaryRotorVoice::release()
{
    for (auto& l : lines)
        l.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (storage);
}

void RotaryRotorVoice::reset() noexcept
{
    for (auto& l : lines)
        l.clear();
    for (auto& f : filters)
        f.reset();
    current = {last.mic0, last.mic1};
    increments = {RotaryGeometryModel::MicTargets{0.0f, 0.0f}, RotaryGeometryModel::MicTargets{0.0f, 0.0f}};
}

void RotaryRotorVoice::setTargets (const RotaryGeometryModel::RotorTargets& targets, int n) noexcept
{
    if (n < 2)
        n = 1;
    last = targets;
    const auto inverse = 1.0f / (float)n;
    const std::array<RotaryGeometryModel::MicTargets, 2> goal{targets.mic0, targets.mic1};
    for (size_t m = 0; m < 2; ++m)
    {
        increments[m].delayMs = (goal[m].delayMs - current[m].delayMs) * inverse;
        increments[m].gain = (goal[m].gain - current[m].gain) * inverse;
    }
    filters[0].setFacing (targets.facing0, n);
    filters[1].setFacing (targets.facing1, n);
}

std::array<float, 2> RotaryRotorVoice::processSample (float l, float r) noexcept
{
    lines[0].write (directFeed * l + crossfeed * r);
    lines[1].write (directFeed * r + crossfeed * l);

    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += increments[m].delayMs;
        current[m].gain += increments[m].gain;
    }
    return {renderMic (0, current[0]), renderMic (1, current[1])};
}

void RotaryRotorVoice::skipRamps (int samples) noexcept
{
    if (samples < 1)
        return;
    for (size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs += (float)samples * increments[m].delayMs;
        current[m].gain += (float)samples * increments[m].gain;
    }
    for (auto& f : filters)
        f.skipRamp (samples);
}

float RotaryRotorVoice::renderMic (int mic, const RotaryGeometryModel::MicTargets& t) noexcept
{
    const auto seconds = t.delayMs < 0.2f ? 0.0002 : std::min (maxMicDelayMs, t.delayMs) * 0.001;
    auto& line = lines[(size_t)mic];
    // The line's clampDelay, inline (a NaN delay in ms reads at the shortest delay).
    const auto delay = seconds * sampleRate;
    const auto clamped = delay >= FractionalDelayLine::minimumSafeDelaySamples ? std::min (delay, line.maximumDelaySamples)
                                                                              : FractionalDelayLine::minimumSafeDelaySamples;
    const auto read = line.readFilled (clamped);
    const auto out = filters[(size_t)mic].process (read) * std::clamp (t.gain, 0.0f, 2.0f) * outputGain;
    return std::isfinite (out) ? out : 0.0f;
}

bool RotaryRotorVoice::canRunSideBySide() const noexcept
{
    const auto& line0 = lines[0];
    const auto& line1 = lines[1];
    const auto size = line0.size;
    return line0.data != nullptr && line1.data != nullptr && size >= 8 && size < ((std::uint64_t)1 << 31) && line1.size == size
           && line0.writePosition == line1.writePosition && line0.validCount == size && line1.validCount == size
           && filters[0].rampRemaining == filters[1].rampRemaining;
}

void RotaryRotorVoice::processBlock (const float* left, const float* right, float* mic0, float* mic1, int n) noexcept
{
    auto& line0 = lines[0];
    auto& line1 = lines[1];
    auto& filter0 = filters[0];
    auto& filter1 = filters[1];
    const auto size = line0.size;
    if (!canRunSideBySide())
    {
        for (int i = 0; i < n; ++i)
        {
            const auto mics = processSample (left[i], right[i]);
            mic0[i] = mics[0];
            mic1[i] = mics[1];
        }
        return;
    }

    // Lanes: microphone 0, microphone 1.
    const auto pairOf = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    auto delayMs = pairOf (current[0].delayMs, current[1].delayMs);
    auto gain = pairOf (current[0].gain, current[1].gain);
    const auto delayStep = pairOf (increments[0].delayMs, increments[1].delayMs);
    const auto gainStep = pairOf (increments[0].gain, increments[1].gain);
    auto upper = pairOf (filter0.weights[0], filter1.weights[0]);
    auto body = pairOf (filter0.weights[1], filter1.weights[1]);
    const auto upperStep = pairOf (filter0.weightIncrements[0], filter1.weightIncrements[0]);
    const auto bodyStep = pairOf (filter0.weightIncrements[1], filter1.weightIncrements[1]);
    auto split = pairOf (filter0.splitState, filter1.splitState);
    auto wide = pairOf (filter0.wideState, filter1.wideState);
    auto lowCut = pairOf (filter0.lowCutState, filter1.lowCutState);
    const auto splitCoefficient = pairOf (filter0.splitCoefficient, filter1.splitCoefficient);
    const auto splitComplement = pairOf (filter0.splitComplement, filter1.splitComplement);
    const auto wideCoefficient = pairOf (filter0.wideCoefficient, filter1.wideCoefficient);
    const auto wideComplement = pairOf (filter0.wideComplement, filter1.wideComplement);
    const auto lowCutCoefficient = pairOf (filter0.lowCutCoefficient, filter1.lowCutCoefficient);
    const auto lowCutComplement = pairOf (filter0.lowCutComplement, filter1.lowCutComplement);
    auto rampRemaining = filter0.rampRemaining;

    const auto shortest = _mm_set1_ps (0.2f), longest = _mm_set1_ps (maxMicDelayMs);
    const auto rate = _mm_set1_pd (sampleRate), milli = _mm_set1_pd (0.001), shortestSeconds = _mm_set1_pd (0.0002);
    const auto safe = _mm_set1_pd (FractionalDelayLine::minimumSafeDelaySamples);
    const auto maximum = _mm_setr_pd (line0.maximumDelaySamples, line1.maximumDelaySamples);
    const auto ringSize = _mm_set1_pd ((double)size);
    const auto one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0), sixth = _mm_set1_pd (1.0 / 6.0), half = _mm_set1_pd (0.5);
    const auto signBit = _mm_set1_pd (-0.0);
    const auto gainCeiling = _mm_set1_ps (2.0f), output = _mm_set1_ps (outputGain), largest = _mm_set1_ps (3.4028235e38f);

    auto writePosition = line0.writePosition;
    for (int i = 0; i < n; ++i)
    {
        // The lines first, as processSample writes them (finite samples only).
        const auto l = left[i], r = right[i];
        const auto x0 = directFeed * l + crossfeed * r;
        const auto x1 = directFeed * r + crossfeed * l;
        line0.data[writePosition] = std::isfinite (x0) ? x0 : 0.0f;
        line1.data[writePosition] = std::isfinite (x1) ? x1 : 0.0f;
        writePosition = writePosition + 1 >= size ? 0 : writePosition + 1;

        delayMs = _mm_add_ps (delayMs, delayStep);
        gain = _mm_add_ps (gain, gainStep);

        // renderMic's delay: min (longest, ms) × 0.001 s (0.2 ms below 0.2,
        // and a NaN reads the longest), × rate, held to [3, the maximum].
        const auto below = _mm_castps_pd (_mm_unpacklo_ps (_mm_cmplt_ps (delayMs, shortest), _mm_cmplt_ps (delayMs, shortest)));
        const auto held = _mm_cvtps_pd (_mm_min_ps (delayMs, longest));
        const auto seconds = _mm_or_pd (_mm_and_pd (below, shortestSeconds), _mm_andnot_pd (below, _mm_mul_pd (held, milli)));
        const auto delay = _mm_mul_pd (seconds, rate);
        const auto atLeastSafe = _mm_cmpge_pd (delay, safe);
        const auto clamped = _mm_or_pd (_mm_and_pd (atLeastSafe, _mm_min_pd (maximum, delay)), _mm_andnot_pd (atLeastSafe, safe));

        // readFilled's position, index and fraction, lane by lane.
        auto position = _mm_sub_pd (_mm_set1_pd ((double)writePosition), clamped);
        position = _mm_add_pd (position, _mm_and_pd (_mm_cmplt_pd (position, _mm_setzero_pd()), ringSize));
        const auto inRing = _mm_and_pd (_mm_cmpge_pd (position, _mm_setzero_pd()), _mm_cmplt_pd (position, ringSize));
        __m128 read;
        if (_mm_movemask_pd (inRing) == 3)
        {
            const auto whole = _mm_cvttpd_epi32 (position);
            const auto f = _mm_sub_pd (position, _mm_cvtepi32_pd (whole));
            const auto index0 = (std::uint64_t)_mm_cvtsi128_si32 (whole);
            const auto index1 = (std::uint64_t)_mm_cvtsi128_si32 (_mm_shuffle_epi32 (whole, _MM_SHUFFLE (1, 1, 1, 1)));
            const auto taps = [size] (const float* data, std::uint64_t index)
            {
                if (index >= 1 && index + 2 < size)
                    return _mm_loadu_ps (data + index - 1);
                return _mm_setr_ps (data[index == 0 ? size - 1 : index - 1], data[index], data[index + 1 >= size ? index + 1 - size : index + 1],
                                    data[index + 2 >= size ? index + 2 - size : index + 2]);
            };
            const auto a = taps (line0.data, index0), b = taps (line1.data, index1);
            const auto low = _mm_unpacklo_ps (a, b), high = _mm_unpackhi_ps (a, b);
            const auto xm1 = _mm_cvtps_pd (low), x0 = _mm_cvtps_pd (_mm_movehl_ps (low, low));
            const auto x1 = _mm_cvtps_pd (high), x2 = _mm_cvtps_pd (_mm_movehl_ps (high, high));
            const auto fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two), fp1 = _mm_add_pd (f, one);
            // -xm1 f (f-1)(f-2)/6 + x0 (f+1)(f-1)(f-2)/2 - x1 (f+1) f (f-2)/2 + x2 (f+1) f (f-1)/6, in readFilled's order.
            auto y = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_xor_pd (xm1, signBit), f), fm1), fm2), sixth);
            y = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x0, fp1), fm1), fm2), half));
            y = _mm_sub_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x1, fp1), f), fm2), half));
            y = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x2, fp1), f), fm1), sixth));
            read = _mm_cvtpd_ps (y);
        }
        else
        {
            // A position on the ring's edge by rounding: the line's own read.
            line0.writePosition = line1.writePosition = writePosition;
            alignas (16) double delays[2];
            _mm_store_pd (delays, clamped);
            read = pairOf (line0.readFilled (delays[0]), line1.readFilled (delays[1]));
        }

        // RotaryDirectionalFilter::process on both lanes.
        if (rampRemaining > 0)
        {
            if (--rampRemaining == 0)
            {
                upper = pairOf (filter0.targetWeights[0], filter1.targetWeights[0]);
                body = pairOf (filter0.targetWeights[1], filter1.targetWeights[1]);
            }
            else
            {
                upper = _mm_add_ps (upper, upperStep);
                body = _mm_add_ps (body, bodyStep);
            }
        }
        split = _mm_add_ps (_mm_mul_ps (splitCoefficient, split), _mm_mul_ps (splitComplement, read));
        wide = _mm_add_ps (_mm_mul_ps (wideCoefficient, wide), _mm_mul_ps (wideComplement, read));
        const auto tone = _mm_add_ps (_mm_mul_ps (wide, upper), _mm_mul_ps (split, body));
        lowCut = _mm_add_ps (_mm_mul_ps (lowCutCoefficient, lowCut), _mm_mul_ps (lowCutComplement, tone));

        // × the gain held to [0, 2] × the output gain; a non-finite result is 0.
        const auto out = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (tone, lowCut), _mm_min_ps (_mm_max_ps (gain, _mm_setzero_ps()), gainCeiling)), output);
        const auto finite = _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), out), largest), out);
        mic0[i] = _mm_cvtss_f32 (finite);
        mic1[i] = _mm_cvtss_f32 (_mm_shuffle_ps (finite, finite, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    line0.writePosition = line1.writePosition = writePosition;
    alignas (16) float lanes[9][4];
    _mm_store_ps (lanes[0], delayMs);
    _mm_store_ps (lanes[1], gain);
    _mm_store_ps (lanes[2], upper);
    _mm_store_ps (lanes[3], body);
    _mm_store_ps (lanes[4], split);
    _mm_store_ps (lanes[5], wide);
    _mm_store_ps (lanes[6], lowCut);
    for (std::size_t m = 0; m < 2; ++m)
    {
        current[m].delayMs = lanes[0][m];
        current[m].gain = lanes[1][m];
        auto& filter = filters[m];
        filter.weights = {lanes[2][m], lanes[3][m]};
        filter.splitState = lanes[4][m];
        filter.wideState = lanes[5][m];
        filter.lowCutState = lanes[6][m];
        filter.rampRemaining = rampRemaining;
    }
}

void RotaryRotorVoice::processBoth (RotaryRotorVoice& horn, RotaryRotorVoice& drum, const float* highL, const float* highR, const float* lowL,
                                    const float* lowR, float* horn0, float* horn1, float* drum0, float* drum1, int n) noexcept
{
    const auto size = horn.lines[0].size;
    if (!horn.canRunSideBySide() || !drum.canRunSideBySide() || drum.lines[0].size != size
        || drum.lines[0].writePosition != horn.lines[0].writePosition || drum.filters[0].rampRemaining != horn.filters[0].rampRemaining
        || drum.sampleRate != horn.sampleRate)
    {
        horn.processBlock (highL, highR, horn0, horn1, n);
        drum.processBlock (lowL, lowR, drum0, drum1, n);
        return;
    }

    // Lanes: horn microphone 0, horn microphone 1, drum microphone 0, drum microphone 1.
    FractionalDelayLine* const lines[4]{&horn.lines[0], &horn.lines[1], &drum.lines[0], &drum.lines[1]};
    RotaryDirectionalFilter* const filters[4]{&horn.filters[0], &horn.filters[1], &drum.filters[0], &drum.filters[1]};
    const auto lanes = [&] (auto&& of) { return _mm_setr_ps (of (0), of (1), of (2), of (3)); };
    const auto voiceOf = [&] (int lane) -> RotaryRotorVoice& { return lane < 2 ? horn : drum; };
    auto delayMs = lanes ([&] (int k) { return voiceOf (k).current[(size_t)(k & 1)].delayMs; });
    auto gain = lanes ([&] (int k) { return voiceOf (k).current[(size_t)(k & 1)].gain; });
    const auto delayStep = lanes ([&] (int k) { return voiceOf (k).increments[(size_t)(k & 1)].delayMs; });
    const auto gainStep = lanes ([&] (int k) { return voiceOf (k).increments[(size_t)(k & 1)].gain; });
    auto upper = lanes ([&] (int k) { return filters[k]->weights[0]; });
    auto body = lanes ([&] (int k) { return filters[k]->weights[1]; });
    const auto upperStep = lanes ([&] (int k) { return filters[k]->weightIncrements[0]; });
    const auto bodyStep = lanes ([&] (int k) { return filters[k]->weightIncrements[1]; });
    const auto upperTarget = lanes ([&] (int k) { return filters[k]->targetWeights[0]; });
    const auto bodyTarget = lanes ([&] (int k) { return filters[k]->targetWeights[1]; });
    auto split = lanes ([&] (int k) { return filters[k]->splitState; });
    auto wide = lanes ([&] (int k) { return filters[k]->wideState; });
    auto lowCut = lanes ([&] (int k) { return filters[k]->lowCutState; });
    const auto splitCoefficient = lanes ([&] (int k) { return filters[k]->splitCoefficient; });
    const auto splitComplement = lanes ([&] (int k) { return filters[k]->splitComplement; });
    const auto wideCoefficient = lanes ([&] (int k) { return filters[k]->wideCoefficient; });
    const auto wideComplement = lanes ([&] (int k) { return filters[k]->wideComplement; });
    const auto lowCutCoefficient = lanes ([&] (int k) { return filters[k]->lowCutCoefficient; });
    const auto lowCutComplement = lanes ([&] (int k) { return filters[k]->lowCutComplement; });
    const auto longest = lanes ([&] (int k) { return voiceOf (k).maxMicDelayMs; });
    const auto output = lanes ([&] (int k) { return voiceOf (k).outputGain; });
    auto rampRemaining = horn.filters[0].rampRemaining;

    const auto shortest = _mm_set1_ps (0.2f);
    const auto rate = _mm_set1_pd (horn.sampleRate), milli = _mm_set1_pd (0.001), shortestSeconds = _mm_set1_pd (0.0002);
    const auto safe = _mm_set1_pd (FractionalDelayLine::minimumSafeDelaySamples);
    const auto maximumHorn = _mm_setr_pd (lines[0]->maximumDelaySamples, lines[1]->maximumDelaySamples);
    const auto maximumDrum = _mm_setr_pd (lines[2]->maximumDelaySamples, lines[3]->maximumDelaySamples);
    const auto ringSize = _mm_set1_pd ((double)size);
    const auto gainCeiling = _mm_set1_ps (2.0f), largest = _mm_set1_ps (3.4028235e38f);

    // renderMic's delay for two lanes: min (longest, ms) × 0.001 s (0.2 ms
    // below 0.2, and a NaN reads the longest), × rate, held to [3, the maximum].
    const auto delayOf = [&] (__m128 below, __m128 held, __m128d maximum)
    {
        const auto belowPair = _mm_castps_pd (_mm_unpacklo_ps (below, below));
        const auto seconds = _mm_or_pd (_mm_and_pd (belowPair, shortestSeconds), _mm_andnot_pd (belowPair, _mm_mul_pd (_mm_cvtps_pd (held), milli)));
        const auto delay = _mm_mul_pd (seconds, rate);
        const auto atLeastSafe = _mm_cmpge_pd (delay, safe);
        return _mm_or_pd (_mm_and_pd (atLeastSafe, _mm_min_pd (maximum, delay)), _mm_andnot_pd (atLeastSafe, safe));
    };
    // The line's readFilled four-point read, in its order of operations, for two lanes.
    const auto interpolate = [] (__m128d f, __m128 taps0, __m128 taps1)
    {
        const auto one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0), sixth = _mm_set1_pd (1.0 / 6.0), half = _mm_set1_pd (0.5);
        const auto low = _mm_unpacklo_ps (taps0, taps1), high = _mm_unpackhi_ps (taps0, taps1);
        const auto xm1 = _mm_cvtps_pd (low), x0 = _mm_cvtps_pd (_mm_movehl_ps (low, low));
        const auto x1 = _mm_cvtps_pd (high), x2 = _mm_cvtps_pd (_mm_movehl_ps (high, high));
        const auto fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two), fp1 = _mm_add_pd (f, one);
        auto y = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_xor_pd (xm1, _mm_set1_pd (-0.0)), f), fm1), fm2), sixth);
        y = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x0, fp1), fm1), fm2), half));
        y = _mm_sub_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x1, fp1), f), fm2), half));
        return _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (x2, fp1), f), fm1), sixth));
    };
    const auto taps = [size] (const float* data, std::uint64_t index)
    {
        if (index >= 1 && index + 2 < size)
            return _mm_loadu_ps (data + index - 1);
        return _mm_setr_ps (data[index == 0 ? size - 1 : index - 1], data[index], data[index + 1 >= size ? index + 1 - size : index + 1],
                            data[index + 2 >= size ? index + 2 - size : index + 2]);
    };
    const auto store = [] (float* data, std::uint64_t at, float x) { data[at] = std::isfinite (x) ? x : 0.0f; };

    auto writePosition = lines[0]->writePosition;
    for (int i = 0; i < n; ++i)
    {
        // The lines first, as processSample writes them (finite samples only).
        store (lines[0]->data, writePosition, horn.directFeed * highL[i] + horn.crossfeed * highR[i]);
        store (lines[1]->data, writePosition, horn.directFeed * highR[i] + horn.crossfeed * highL[i]);
        store (lines[2]->data, writePosition, drum.directFeed * lowL[i] + drum.crossfeed * lowR[i]);
        store (lines[3]->data, writePosition, drum.directFeed * lowR[i] + drum.crossfeed * lowL[i]);
        writePosition = writePosition + 1 >= size ? 0 : writePosition + 1;

        delayMs = _mm_add_ps (delayMs, delayStep);
        gain = _mm_add_ps (gain, gainStep);
        const auto below = _mm_cmplt_ps (delayMs, shortest);
        const auto held = _mm_min_ps (delayMs, longest);
        const auto hornDelay = delayOf (below, held, maximumHorn);
        const auto drumDelay = delayOf (_mm_movehl_ps (below, below), _mm_movehl_ps (held, held), maximumDrum);

        auto hornPosition = _mm_sub_pd (_mm_set1_pd ((double)writePosition), hornDelay);
        auto drumPosition = _mm_sub_pd (_mm_set1_pd ((double)writePosition), drumDelay);
        hornPosition = _mm_add_pd (hornPosition, _mm_and_pd (_mm_cmplt_pd (hornPosition, _mm_setzero_pd()), ringSize));
        drumPosition = _mm_add_pd (drumPosition, _mm_and_pd (_mm_cmplt_pd (drumPosition, _mm_setzero_pd()), ringSize));
        const auto inRing = _mm_and_pd (_mm_and_pd (_mm_cmpge_pd (hornPosition, _mm_setzero_pd()), _mm_cmplt_pd (hornPosition, ringSize)),
                                        _mm_and_pd (_mm_cmpge_pd (drumPosition, _mm_setzero_pd()), _mm_cmplt_pd (drumPosition, ringSize)));
        __m128 read;
        if (_mm_movemask_pd (inRing) == 3)
        {
            const auto hornWhole = _mm_cvttpd_epi32 (hornPosition), drumWhole = _mm_cvttpd_epi32 (drumPosition);
            const auto hornFraction = _mm_sub_pd (hornPosition, _mm_cvtepi32_pd (hornWhole));
            const auto drumFraction = _mm_sub_pd (drumPosition, _mm_cvtepi32_pd (drumWhole));
            const auto second = [] (__m128i x) { return (std::uint64_t)_mm_cvtsi128_si32 (_mm_shuffle_epi32 (x, _MM_SHUFFLE (1, 1, 1, 1))); };
            const auto hornRead = interpolate (hornFraction, taps (lines[0]->data, (std::uint64_t)_mm_cvtsi128_si32 (hornWhole)),
                                               taps (lines[1]->data, second (hornWhole)));
            const auto drumRead = interpolate (drumFraction, taps (lines[2]->data, (std::uint64_t)_mm_cvtsi128_si32 (drumWhole)),
                                               taps (lines[3]->data, second (drumWhole)));
            read = _mm_movelh_ps (_mm_cvtpd_ps (hornRead), _mm_cvtpd_ps (drumRead));
        }
        else
        {
            // A position on the ring's edge by rounding: the lines' own read.
            alignas (16) double delays[4];
            _mm_store_pd (delays, hornDelay);
            _mm_store_pd (delays + 2, drumDelay);
            for (auto* line : lines)
                line->writePosition = writePosition;
            read = _mm_setr_ps (lines[0]->readFilled (delays[0]), lines[1]->readFilled (delays[1]),
                                lines[2]->readFilled (delays[2]), lines[3]->readFilled (delays[3]));
        }

        // RotaryDirectionalFilter::process on four lanes.
        if (rampRemaining > 0)
        {
            if (--rampRemaining == 0)
            {
                upper = upperTarget;
                body = bodyTarget;
            }
            else
            {
                upper = _mm_add_ps (upper, upperStep);
                body = _mm_add_ps (body, bodyStep);
            }
        }
        split = _mm_add_ps (_mm_mul_ps (splitCoefficient, split), _mm_mul_ps (splitComplement, read));
        wide = _mm_add_ps (_mm_mul_ps (wideCoefficient, wide), _mm_mul_ps (wideComplement, read));
        const auto tone = _mm_add_ps (_mm_mul_ps (wide, upper), _mm_mul_ps (split, body));
        lowCut = _mm_add_ps (_mm_mul_ps (lowCutCoefficient, lowCut), _mm_mul_ps (lowCutComplement, tone));

        // × the gain held to [0, 2] × the output gain; a non-finite result is 0.
        const auto out = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (tone, lowCut), _mm_min_ps (_mm_max_ps (gain, _mm_setzero_ps()), gainCeiling)), output);
        const auto finite = _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), out), largest), out);
        alignas (16) float mics[4];
        _mm_store_ps (mics, finite);
        horn0[i] = mics[0];
        horn1[i] = mics[1];
        drum0[i] = mics[2];
        drum1[i] = mics[3];
    }

    for (auto* line : lines)
        line->writePosition = writePosition;
    alignas (16) float state[7][4];
    _mm_store_ps (state[0], delayMs);
    _mm_store_ps (state[1], gain);
    _mm_store_ps (state[2], upper);
    _mm_store_ps (state[3], body);
    _mm_store_ps (state[4], split);
    _mm_store_ps (state[5], wide);
    _mm_store_ps (state[6], lowCut);
    for (int k = 0; k < 4; ++k)
    {
        auto& mic = voiceOf (k).current[(size_t)(k & 1)];
        mic.delayMs = state[0][k];
        mic.gain = state[1][k];
        auto& filter = *filters[k];
        filter.weights = {state[2][k], state[3][k]};
        filter.splitState = state[4][k];
        filter.wideState = state[5][k];
        filter.lowCutState = state[6][k];
        filter.rampRemaining = rampRemaining;
    }
}
} // namespace marlume::fx

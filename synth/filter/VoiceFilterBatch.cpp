/*
    Four-voice batch filtering: the voice filter's static entry points.

    The synth renders its voices in groups of four and may filter one filter
    slot of the four voices together, one voice per SSE lane, instead of
    calling processStereoWithCurrentControl four times. The drive shaper, the
    output gain and clamp and the core kernel (FilterLanes.h and the cores'
    processBatch) then run four lanes at once; the mono batch computes one
    channel for voices whose left and right are identical.

    The rule that makes this safe: a batch runs only where it gives, lane for
    lane and bit for bit, what the per-voice path gives, state included. That
    holds when every voice of the group is clean (no analog path, no analog
    fade, analog not requested for a type that has one), not crossfading
    types, of one common type, and below the resonance at which any core of
    the type adds dither, primes itself or arms a primer (the ladder's batch
    kernel has no dither at all). Otherwise the group goes through the
    per-voice path, which the dynamic entries pick sample by sample while
    advancing each filter's control in the same loop as the tests.

    The stereo batch first performs the per-voice path's pending channel
    copies and ends the current core's mono period, as that path does; every
    batch marks its filters as having processed a sample, so an analog switch
    after batch-only rendering still fades in.

    Threads: audio thread only, inside the synth's render; the four filters
    belong to four voices and share only the math cache, which no kernel
    touches. No allocation, no lock.
*/

#include "synth/filter/FilterDriveStage.h"
#include "synth/filter/VoiceFilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace marlume::synth
{
namespace
{
using Group = VoiceFilter::Group;
using LaneSamples = VoiceFilter::LaneSamples;

bool allPresent (const Group& filters) noexcept
{
    return filters[0] != nullptr && filters[1] != nullptr && filters[2] != nullptr && filters[3] != nullptr;
}

/** lanes[4 j + i] = shape (voices[i][start + j]) for j in 0 .. n: four
    voices' samples interleaved, four samples at a time through a transpose
    (moves only, so the values are the same). */
template <typename Shape>
void interleave (const std::array<const float*, 4>& voices, int start, int n, float* lanes, const Shape& shape) noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const auto k = static_cast<std::size_t> (start + j);
        auto a = _mm_loadu_ps (voices[0] + k), b = _mm_loadu_ps (voices[1] + k);
        auto c = _mm_loadu_ps (voices[2] + k), d = _mm_loadu_ps (voices[3] + k);
        _MM_TRANSPOSE4_PS (a, b, c, d);
        _mm_store_ps (lanes + 4 * j, shape (a));
        _mm_store_ps (lanes + 4 * j + 4, shape (b));
        _mm_store_ps (lanes + 4 * j + 8, shape (c));
        _mm_store_ps (lanes + 4 * j + 12, shape (d));
    }
    for (; j < n; ++j)
    {
        const auto k = static_cast<std::size_t> (start + j);
        _mm_store_ps (lanes + 4 * j, shape (_mm_setr_ps (voices[0][k], voices[1][k], voices[2][k], voices[3][k])));
    }
}

/** The way back: voices[i][start + j] = shape (lanes[4 j ..])[i]. */
template <typename Shape>
void deinterleave (const float* lanes, int start, int n, const std::array<float*, 4>& voices, const Shape& shape) noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const auto k = static_cast<std::size_t> (start + j);
        auto a = shape (_mm_load_ps (lanes + 4 * j)), b = shape (_mm_load_ps (lanes + 4 * j + 4));
        auto c = shape (_mm_load_ps (lanes + 4 * j + 8)), d = shape (_mm_load_ps (lanes + 4 * j + 12));
        _MM_TRANSPOSE4_PS (a, b, c, d);
        _mm_storeu_ps (voices[0] + k, a);
        _mm_storeu_ps (voices[1] + k, b);
        _mm_storeu_ps (voices[2] + k, c);
        _mm_storeu_ps (voices[3] + k, d);
    }
    for (; j < n; ++j)
    {
        const auto k = static_cast<std::size_t> (start + j);
        const auto y = filterlanes::store (shape (_mm_load_ps (lanes + 4 * j)));
        for (std::size_t i = 0; i < 4; ++i)
            voices[i][k] = y[i];
    }
}

/** The symmetric ladder run's samples (FourPoleLadder::runNoiseFreeGroupsThrough):
    each group's four voices driven on the way in and at their output gain,
    clamped, on the way out, as interleave and deinterleave shape them, four
    samples at a time through a transpose. */
struct DrivenVoiceLanes
{
    const std::array<const float*, 4>* inputs;
    const std::array<float*, 4>* outputs;
    const filterlanes::Lanes* driveGain;
    const filterlanes::Lanes* inputGain;
    const filterlanes::Lanes* outputGain;

    void read (int group, int start, int count, filterlanes::Lanes* x) const noexcept
    {
        const auto& voices = inputs[group];
        const auto shape = [&] (filterlanes::Lanes v) { return filterlanes::drive (v, driveGain[group], inputGain[group]); };
        const auto k = static_cast<std::size_t> (start);
        if (count == 4)
        {
            auto a = _mm_loadu_ps (voices[0] + k), b = _mm_loadu_ps (voices[1] + k);
            auto c = _mm_loadu_ps (voices[2] + k), d = _mm_loadu_ps (voices[3] + k);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            x[0] = shape (a);
            x[1] = shape (b);
            x[2] = shape (c);
            x[3] = shape (d);
            return;
        }
        for (std::size_t j = 0; j < static_cast<std::size_t> (count); ++j)
            x[j] = shape (_mm_setr_ps (voices[0][k + j], voices[1][k + j], voices[2][k + j], voices[3][k + j]));
    }

    void write (int group, int start, int count, const filterlanes::Lanes* y) const noexcept
    {
        const auto& voices = outputs[group];
        const auto shape = [&] (filterlanes::Lanes v) { return filterlanes::clamp3 (_mm_mul_ps (outputGain[group], v)); };
        const auto k = static_cast<std::size_t> (start);
        if (count == 4)
        {
            auto a = shape (y[0]), b = shape (y[1]), c = shape (y[2]), d = shape (y[3]);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (voices[0] + k, a);
            _mm_storeu_ps (voices[1] + k, b);
            _mm_storeu_ps (voices[2] + k, c);
            _mm_storeu_ps (voices[3] + k, d);
            return;
        }
        for (std::size_t j = 0; j < static_cast<std::size_t> (count); ++j)
        {
            const auto v = filterlanes::store (shape (y[j]));
            for (std::size_t i = 0; i < 4; ++i)
                voices[i][k + j] = v[i];
        }
    }
};

#define MARLUME_EIGHT_LANES __attribute__ ((target ("avx"), always_inline)) inline

MARLUME_EIGHT_LANES __m256 selectEight (__m256 mask, __m256 whenSet, __m256 otherwise) noexcept
{
    return _mm256_or_ps (_mm256_and_ps (mask, whenSet), _mm256_andnot_ps (mask, otherwise));
}

/** filterlanes::drive on eight lanes, operation for operation. */
MARLUME_EIGHT_LANES __m256 driveEight (__m256 input, __m256 driveGain, __m256 inputGain) noexcept
{
    using namespace filtercore;
    const auto x = _mm256_mul_ps (_mm256_mul_ps (_mm256_mul_ps (input, driveGain), _mm256_set1_ps (drivePreScale)), inputGain);
    const auto v = _mm256_mul_ps (x, x);
    auto numerator = _mm256_mul_ps (_mm256_add_ps (_mm256_set1_ps (378.0f), v), v);
    numerator = _mm256_mul_ps (_mm256_add_ps (numerator, _mm256_set1_ps (17325.0f)), v);
    numerator = _mm256_mul_ps (_mm256_add_ps (numerator, _mm256_set1_ps (135135.0f)), x);
    auto denominator = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (28.0f), v), _mm256_set1_ps (3150.0f)), v);
    denominator = _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (denominator, _mm256_set1_ps (62370.0f)), v), _mm256_set1_ps (135135.0f));
    const auto shaped = _mm256_mul_ps (_mm256_div_ps (numerator, denominator), _mm256_set1_ps (drivePostScale));

    const auto high = _mm256_cmp_ps (x, _mm256_set1_ps (driveLimitInput), _CMP_GE_OS);
    const auto low = _mm256_cmp_ps (x, _mm256_set1_ps (-driveLimitInput), _CMP_LE_OS);
    return selectEight (high, _mm256_set1_ps (drivePostScale), selectEight (low, _mm256_set1_ps (-drivePostScale), shaped));
}

/** filterlanes::clamp3 on eight lanes. */
MARLUME_EIGHT_LANES __m256 clamp3Eight (__m256 x) noexcept
{
    const auto limit = filtercore::voiceFilterOutputLimit;
    const auto magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
    const auto finite = _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OS);
    return _mm256_and_ps (finite, _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-limit)), _mm256_set1_ps (limit)));
}

MARLUME_EIGHT_LANES __m256 joinEight (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

/** DrivenVoiceLanes for two groups in one eight-lane register (lanes 0-3
    the first group's voices, 4-7 the second's), for
    FourPoleLadder::runNoiseFreePairThroughEightLanes. */
struct DrivenEightVoiceLanes
{
    const std::array<const float*, 4>* inputs;
    const std::array<float*, 4>* outputs;
    __m256 driveGain, inputGain, outputGain;

    __attribute__ ((target ("avx"), always_inline)) void read (int start, int count, __m256* x) const noexcept
    {
        const auto k = static_cast<std::size_t> (start);
        const auto& v = inputs[0];
        const auto& w = inputs[1];
        if (count == 4)
        {
            auto a = _mm_loadu_ps (v[0] + k), b = _mm_loadu_ps (v[1] + k), c = _mm_loadu_ps (v[2] + k), d = _mm_loadu_ps (v[3] + k);
            auto e = _mm_loadu_ps (w[0] + k), f = _mm_loadu_ps (w[1] + k), g = _mm_loadu_ps (w[2] + k), h = _mm_loadu_ps (w[3] + k);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _MM_TRANSPOSE4_PS (e, f, g, h);
            x[0] = driveEight (joinEight (a, e), driveGain, inputGain);
            x[1] = driveEight (joinEight (b, f), driveGain, inputGain);
            x[2] = driveEight (joinEight (c, g), driveGain, inputGain);
            x[3] = driveEight (joinEight (d, h), driveGain, inputGain);
            return;
        }
        for (std::size_t j = 0; j < static_cast<std::size_t> (count); ++j)
            x[j] = driveEight (_mm256_setr_ps (v[0][k + j], v[1][k + j], v[2][k + j], v[3][k + j], w[0][k + j], w[1][k + j], w[2][k + j],
                                               w[3][k + j]),
                               driveGain, inputGain);
    }

    __attribute__ ((target ("avx"), always_inline)) void write (int start, int count, const __m256* y) const noexcept
    {
        const auto k = static_cast<std::size_t> (start);
        const auto& v = outputs[0];
        const auto& w = outputs[1];
        __m128 low[4], high[4];
        for (int j = 0; j < count; ++j)
        {
            const auto out = clamp3Eight (_mm256_mul_ps (outputGain, y[j]));
            low[j] = _mm256_castps256_ps128 (out);
            high[j] = _mm256_extractf128_ps (out, 1);
        }
        if (count == 4)
        {
            _MM_TRANSPOSE4_PS (low[0], low[1], low[2], low[3]);
            _MM_TRANSPOSE4_PS (high[0], high[1], high[2], high[3]);
            for (std::size_t i = 0; i < 4; ++i)
            {
                _mm_storeu_ps (v[i] + k, low[i]);
                _mm_storeu_ps (w[i] + k, high[i]);
            }
            return;
        }
        for (std::size_t j = 0; j < static_cast<std::size_t> (count); ++j)
        {
            alignas (16) float a[4], b[4];
            _mm_store_ps (a, low[j]);
            _mm_store_ps (b, high[j]);
            for (std::size_t i = 0; i < 4; ++i)
            {
                v[i][k + j] = a[i];
                w[i][k + j] = b[i];
            }
        }
    }
};

/** The symmetric ladder run of two groups (runCurrentSymmetricGroups<2>)
    through one eight-lane register per ladder field. */
__attribute__ ((target ("avx"))) void runSymmetricLadderPairInEightLanes (const std::array<FourPoleLadder*, 4>* ladders,
                                                                          const std::array<const float*, 4>* inputs,
                                                                          const std::array<float*, 4>* outputs,
                                                                          const filterlanes::Lanes* driveGain,
                                                                          const filterlanes::Lanes* inputGain,
                                                                          const filterlanes::Lanes* outputGain, int numSamples) noexcept
{
    const DrivenEightVoiceLanes io{inputs, outputs, joinEight (driveGain[0], driveGain[1]), joinEight (inputGain[0], inputGain[1]),
                                   joinEight (outputGain[0], outputGain[1])};
    const int channels[2] = {0, 0};
    FourPoleLadder::runNoiseFreePairThroughEightLanes (ladders, channels, numSamples, io);
}
#undef MARLUME_EIGHT_LANES

std::array<const float*, 4> readOnly (const std::array<float*, 4>& voices) noexcept
{
    return {voices[0], voices[1], voices[2], voices[3]};
}
} // namespace

void VoiceFilter::processCoreFilterBatch (const Group& f, const LaneSamples& inputs, LaneSamples& outputs, int channel) noexcept
{
    switch (f[0]->types.current)
    {
        case FilterType::lowPass12:
        case FilterType::highPass:
        case FilterType::bandPass:
        case FilterType::notch:
            StateVariableStage::processBatch ({&f[0]->svf, &f[1]->svf, &f[2]->svf, &f[3]->svf}, inputs, outputs, f[0]->types.current, channel);
            break;
        case FilterType::lowPass24:
            FourPoleLadder::processNoiseFreeBatch ({&f[0]->ladder, &f[1]->ladder, &f[2]->ladder, &f[3]->ladder}, inputs, outputs, channel);
            break;
        case FilterType::lowPass18:
            VariablePoleTptLadder<3>::processBatch ({&f[0]->lowPass18.getLadder(), &f[1]->lowPass18.getLadder(),
                                                     &f[2]->lowPass18.getLadder(), &f[3]->lowPass18.getLadder()},
                                                    inputs, outputs, channel);
            break;
        case FilterType::lowPass36:
            SynthLowPass36::processBatch ({&f[0]->lowPass36, &f[1]->lowPass36, &f[2]->lowPass36, &f[3]->lowPass36}, inputs, outputs, channel);
            break;
        case FilterType::comb:
            SynthCombFilter::processBatch ({&f[0]->comb, &f[1]->comb, &f[2]->comb, &f[3]->comb}, inputs, outputs, channel);
            break;
        case FilterType::formant:
            SynthFormantFilter::processBatch ({&f[0]->formant, &f[1]->formant, &f[2]->formant, &f[3]->formant}, inputs, outputs, channel);
            break;
    }
}

void VoiceFilter::processBatchChannel (const Group& f, const LaneSamples& inputs, LaneSamples& outputs, int channel) noexcept
{
    using namespace filterlanes;
    const auto c = static_cast<std::size_t> (channel);
    const auto driveGain = gather ([&] (int i)
                                   { return f[(std::size_t)i]->driveGain[c]; });
    const auto inputGain = gather ([&] (int i)
                                   { return f[(std::size_t)i]->inputGain[c]; });
    const auto outputGain = gather ([&] (int i)
                                    { return f[(std::size_t)i]->outputGain[c]; });

    const auto driven = store (drive (load (inputs), driveGain, inputGain));
    LaneSamples y;
    processCoreFilterBatch (f, driven, y, channel);
    outputs = store (clamp3 (_mm_mul_ps (outputGain, load (y))));
}

void VoiceFilter::processSymmetricBatchCore (const Group& f, const LaneSamples& inputs, LaneSamples& outputs) noexcept
{
    processBatchChannel (f, inputs, outputs, 0);

    const auto core = monoCoreFor (f[0]->types.current);
    for (auto* filter : f)
    {
        if (core != noMonoCore)
            filter->mono[(std::size_t)core].channelCopyPending = true;
        filter->hasProcessed = true;
    }
}

template <int Groups>
void VoiceFilter::runCurrentSymmetricGroups (const Group* groups, const std::array<const float*, 4>* inputs,
                                             const std::array<float*, 4>* outputs, int numSamples, bool eightLanes) noexcept
{
    using namespace filterlanes;
    Lanes driveGain[Groups], inputGain[Groups], outputGain[Groups];
    for (int n = 0; n < Groups; ++n)
    {
        const auto& f = groups[n];
        driveGain[n] = gather ([&] (int i)
                               { return f[(std::size_t)i]->driveGain[0]; });
        inputGain[n] = gather ([&] (int i)
                               { return f[(std::size_t)i]->inputGain[0]; });
        outputGain[n] = gather ([&] (int i)
                                { return f[(std::size_t)i]->outputGain[0]; });
    }
    const bool ladder = groups[0][0]->types.current == FilterType::lowPass24;

    // Drive, the core, then gain and clamp, as processBatchChannel does for
    // each sample. The ladder takes its samples straight from the voices (its
    // chain waits on itself from sample to sample, so the transposes and the
    // shaping fill the time beside it).
    if (Groups == 2 || ladder)
    {
        std::array<FourPoleLadder*, 4> ladders[Groups];
        int channels[Groups];
        for (int g = 0; g < Groups; ++g)
        {
            const auto& f = groups[g];
            ladders[g] = {&f[0]->ladder, &f[1]->ladder, &f[2]->ladder, &f[3]->ladder};
            channels[g] = 0;
        }
        if (Groups == 2 && eightLanes)
            runSymmetricLadderPairInEightLanes (ladders, inputs, outputs, driveGain, inputGain, outputGain, numSamples);
        else
        {
            const DrivenVoiceLanes io{inputs, outputs, driveGain, inputGain, outputGain};
            FourPoleLadder::runNoiseFreeGroupsThrough<Groups> (ladders, channels, numSamples, io);
        }
    }
    else
    {
        // Chunks of interleaved lanes through the group's core.
        constexpr int chunk = 64;
        alignas (16) float lanes[4 * chunk];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = std::min (chunk, numSamples - start);
            interleave (inputs[0], start, n, lanes, [&] (Lanes x) { return drive (x, driveGain[0], inputGain[0]); });
            if (groups[0][0]->types.current == FilterType::comb)
            {
                const auto& f = groups[0];
                const std::array<SynthCombFilter*, 4> combs{&f[0]->comb, &f[1]->comb, &f[2]->comb, &f[3]->comb};
                float* const laneRun = lanes;
                const int channel = 0;
                SynthCombFilter::processBatchRuns (&combs, &laneRun, &channel, 1, n);
            }
            else
                for (int j = 0; j < n; ++j)
                {
                    LaneSamples driven, y;
                    std::copy (lanes + 4 * j, lanes + 4 * j + 4, driven.begin());
                    processCoreFilterBatch (groups[0], driven, y, 0);
                    std::copy (y.begin(), y.end(), lanes + 4 * j);
                }
            deinterleave (lanes, start, n, outputs[0], [&] (Lanes y) { return clamp3 (_mm_mul_ps (outputGain[0], y)); });
        }
    }

    for (int g = 0; g < Groups; ++g)
    {
        const auto core = monoCoreFor (groups[g][0]->types.current);
        for (auto* filter : groups[g])
        {
            filter->countDownControlRefresh (numSamples);
            if (numSamples > 0)
            {
                if (core != noMonoCore)
                    filter->mono[(std::size_t)core].channelCopyPending = true;
                filter->hasProcessed = true;
            }
        }
    }
}

void VoiceFilter::processCurrentSymmetricFilterBatchRun (const Group& f, const std::array<const float*, 4>& inputs,
                                                         const std::array<float*, 4>& outputs, int numSamples) noexcept
{
    runCurrentSymmetricGroups<1> (&f, &inputs, &outputs, numSamples, false);
}

void VoiceFilter::processCurrentSymmetricLadderBatchRuns (const Group& first, const std::array<const float*, 4>& firstInputs,
                                                          const std::array<float*, 4>& firstOutputs, const Group& second,
                                                          const std::array<const float*, 4>& secondInputs,
                                                          const std::array<float*, 4>& secondOutputs, int numSamples,
                                                          bool eightLanes) noexcept
{
    const Group groups[2] = {first, second};
    const std::array<const float*, 4> inputs[2] = {firstInputs, secondInputs};
    const std::array<float*, 4> outputs[2] = {firstOutputs, secondOutputs};
    runCurrentSymmetricGroups<2> (groups, inputs, outputs, numSamples, eightLanes);
}

template <int Groups, bool Avx>
inline void VoiceFilter::runCurrentStereoGroups (const Group* groups, const std::array<float*, 4>* left, const std::array<float*, 4>* right,
                                                 int numSamples) noexcept
{
    using namespace filterlanes;
    if (numSamples <= 0)
        return;

    // What processStereoBatchCore does before its first sample; the later
    // samples find nothing left to do there.
    for (int g = 0; g < Groups; ++g)
        for (auto* filter : groups[g])
        {
            filter->performPendingChannelCopies();
            if (const auto core = monoCoreFor (filter->types.current); core != noMonoCore)
                filter->mono[(std::size_t)core].symmetricValid = false;
            filter->hasProcessed = true;
        }

    // A settled control keeps its gains: gathered once per channel, as
    // processBatchChannel gathers them for each sample. Run r is group
    // r / 2 on channel r % 2.
    constexpr int runs = 2 * Groups;
    Lanes driveGain[runs], inputGain[runs], outputGain[runs];
    const std::array<float*, 4>* sides[runs];
    int channels[runs];
    for (int r = 0; r < runs; ++r)
    {
        const auto& f = groups[r / 2];
        const auto c = static_cast<std::size_t> (r % 2);
        driveGain[r] = gather ([&] (int i) { return f[(std::size_t)i]->driveGain[c]; });
        inputGain[r] = gather ([&] (int i) { return f[(std::size_t)i]->inputGain[c]; });
        outputGain[r] = gather ([&] (int i) { return f[(std::size_t)i]->outputGain[c]; });
        sides[r] = c == 0 ? &left[r / 2] : &right[r / 2];
        channels[r] = r % 2;
    }

    // Chunks of interleaved lanes per group and channel: drive, the core,
    // then gain and clamp, as processBatchChannel does for each sample. The
    // ladders keep their state in registers across a chunk and run every
    // group's channels side by side (they share no state); the Formants go a
    // sample at a time, each voice's two channels at once; the other cores a
    // sample at a time, left then right.
    const auto type = groups[0][0]->types.current;
    constexpr int chunk = 64;
    alignas (16) float lanes[runs][4 * chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int r = 0; r < runs; ++r)
            interleave (readOnly (*sides[r]), start, n, lanes[r], [&] (Lanes x) { return drive (x, driveGain[r], inputGain[r]); });

        const auto ladders = [&] (auto member)
        {
            std::array<std::remove_reference_t<decltype (member (groups[0][0]))>*, 4> of[runs];
            for (int r = 0; r < runs; ++r)
                for (std::size_t i = 0; i < 4; ++i)
                    of[r][i] = &member (groups[r / 2][i]);
            return std::to_array (of);
        };
        float* laneRuns[runs];
        for (int r = 0; r < runs; ++r)
            laneRuns[r] = lanes[r];

        if (type == FilterType::lowPass24)
        {
            const auto of = ladders ([] (VoiceFilter* f) -> FourPoleLadder& { return f->ladder; });
            if constexpr (Avx)
                FourPoleLadder::processNoiseFreeRunsAvx (of.data(), laneRuns, channels, runs, n);
            else
                FourPoleLadder::processNoiseFreeRuns (of.data(), laneRuns, channels, runs, n);
        }
        else if (type == FilterType::lowPass18)
        {
            const auto of = ladders ([] (VoiceFilter* f) -> VariablePoleTptLadder<3>& { return f->lowPass18.getLadder(); });
            if constexpr (Avx)
                VariablePoleTptLadder<3>::processBatchRunsAvx (of.data(), laneRuns, channels, runs, n);
            else
                VariablePoleTptLadder<3>::processBatchRuns (of.data(), laneRuns, channels, runs, n);
        }
        else if (type == FilterType::lowPass36)
        {
            const auto of = ladders ([] (VoiceFilter* f) -> VariablePoleTptLadder<6>& { return f->lowPass36.getLadder(); });
            if constexpr (Avx)
                VariablePoleTptLadder<6>::processBatchRunsAvx (of.data(), laneRuns, channels, runs, n);
            else
                VariablePoleTptLadder<6>::processBatchRuns (of.data(), laneRuns, channels, runs, n);
        }
        else if (type == FilterType::comb)
        {
            // A comb's channels share no state: each run goes through in turn.
            const auto of = ladders ([] (VoiceFilter* f) -> SynthCombFilter& { return f->comb; });
            SynthCombFilter::processBatchRuns (of.data(), laneRuns, channels, runs, n);
        }
        else if (type == FilterType::formant)
            for (int g = 0; g < Groups; ++g)
                for (int j = 0; j < n; ++j)
                {
                    float* const l = lanes[2 * g] + 4 * j;
                    float* const r = lanes[2 * g + 1] + 4 * j;
                    auto x = _mm_load_ps (l), y = _mm_load_ps (r);
                    processFormantStereoPairs (groups[g], x, y);
                    _mm_store_ps (l, x);
                    _mm_store_ps (r, y);
                }
        else
            for (int g = 0; g < Groups; ++g)
            {
                // The state-variable cores' channels share no state either:
                // each channel's run goes through in turn.
                const auto groupType = groups[g][0]->types.current;
                if (groupType == FilterType::lowPass12 || groupType == FilterType::highPass || groupType == FilterType::bandPass
                    || groupType == FilterType::notch)
                {
                    const auto& f = groups[g];
                    const std::array<StateVariableStage*, 4> svfs{&f[0]->svf, &f[1]->svf, &f[2]->svf, &f[3]->svf};
                    const std::array<StateVariableStage*, 4> both[2] = {svfs, svfs};
                    StateVariableStage::processBatchRuns (both, laneRuns + 2 * g, channels + 2 * g, 2, n, groupType);
                    continue;
                }
                for (int j = 0; j < n; ++j)
                    for (int channel = 0; channel < 2; ++channel)
                    {
                        LaneSamples driven, y;
                        float* const at = lanes[2 * g + channel] + 4 * j;
                        std::copy (at, at + 4, driven.begin());
                        processCoreFilterBatch (groups[g], driven, y, channel);
                        std::copy (y.begin(), y.end(), at);
                    }
            }

        for (int r = 0; r < runs; ++r)
            deinterleave (lanes[r], start, n, *sides[r], [&] (Lanes y) { return clamp3 (_mm_mul_ps (outputGain[r], y)); });
    }

    for (int g = 0; g < Groups; ++g)
        for (auto* filter : groups[g])
            filter->countDownControlRefresh (numSamples);
}

template <int Groups>
__attribute__ ((target ("avx"))) void VoiceFilter::runCurrentStereoGroupsAvx (const Group* groups, const std::array<float*, 4>* left,
                                                                              const std::array<float*, 4>* right, int numSamples) noexcept
{
    runCurrentStereoGroups<Groups, true> (groups, left, right, numSamples);
}

void VoiceFilter::processCurrentStereoFilterBatchRun (const Group& f, const std::array<float*, 4>& left,
                                                      const std::array<float*, 4>& right, int numSamples, bool avx) noexcept
{
    if (avx)
        runCurrentStereoGroupsAvx<1> (&f, &left, &right, numSamples);
    else
        runCurrentStereoGroups<1, false> (&f, &left, &right, numSamples);
}

void VoiceFilter::processCurrentStereoFilterBatchRuns (const Group& first, const std::array<float*, 4>& firstLeft,
                                                       const std::array<float*, 4>& firstRight, const Group& second,
                                                       const std::array<float*, 4>& secondLeft,
                                                       const std::array<float*, 4>& secondRight, int numSamples, bool avx) noexcept
{
    const Group groups[2] = {first, second};
    const std::array<float*, 4> left[2] = {firstLeft, secondLeft};
    const std::array<float*, 4> right[2] = {firstRight, secondRight};
    if (avx)
        runCurrentStereoGroupsAvx<2> (groups, left, right, numSamples);
    else
        runCurrentStereoGroups<2, false> (groups, left, right, numSamples);
}

void VoiceFilter::processCurrentSymmetricFilterBatch (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs) noexcept
{
    processSymmetricBatchCore (filters, inputs, outputs);
}

void VoiceFilter::processCurrentSymmetricLowpass24Batch (const Group& filters, const LaneSamples& inputs, LaneSamples& outputs) noexcept
{
    processSymmetricBatchCore (filters, inputs, outputs);
}

void VoiceFilter::processStereoBatchCore (const Group& f, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                          LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    for (auto* filter : f)
    {
        filter->performPendingChannelCopies();
        if (const auto core = monoCoreFor (filter->types.current); core != noMonoCore)
            filter->mono[(std::size_t)core].symmetricValid = false;
        filter->hasProcessed = true;
    }

    const auto type = f[0]->types.current;
    const bool ladder = type == FilterType::lowPass24;
    const bool formant = type == FilterType::formant;
    if (!ladder && !formant && monoCoreFor (type) != stateVariableCore)
    {
        processBatchChannel (f, leftInputs, leftOutputs, 0);
        processBatchChannel (f, rightInputs, rightOutputs, 1);
        return;
    }

    // The ladder, the state-variable stage and the Formant take both channels at once:
    // processBatchChannel's operations on each, the gains and the cores'
    // fields moved in pairs, the samples kept in registers.
    using namespace filterlanes;
    const auto gains = [&] (std::array<float, 2> VoiceFilter::*field)
    {
        return gatherPairs ([&] (int i) -> const std::array<float, 2>& { return f[(std::size_t)i]->*field; });
    };
    const auto driveGains = gains (&VoiceFilter::driveGain);
    const auto inputGains = gains (&VoiceFilter::inputGain);
    const auto outputGains = gains (&VoiceFilter::outputGain);
    auto left = drive (load (leftInputs), driveGains.left, inputGains.left);
    auto right = drive (load (rightInputs), driveGains.right, inputGains.right);
    if (ladder)
        FourPoleLadder::processNoiseFreeStereoLanes ({&f[0]->ladder, &f[1]->ladder, &f[2]->ladder, &f[3]->ladder}, left, right);
    else if (formant)
        processFormantStereoPairs (f, left, right);
    else
        StateVariableStage::processStereoBatchLanes ({&f[0]->svf, &f[1]->svf, &f[2]->svf, &f[3]->svf}, type, left, right);
    leftOutputs = store (clamp3 (_mm_mul_ps (outputGains.left, left)));
    rightOutputs = store (clamp3 (_mm_mul_ps (outputGains.right, right)));
}

void VoiceFilter::processFormantStereoPairs (const Group& f, filterlanes::Lanes& left, filterlanes::Lanes& right) noexcept
{
    // Lane i of left and right is voice i's sample pair; each voice's
    // Formant steps its two channels at once, as the per-voice clean path
    // does (the same bits as a channel at a time), in place of the four-voice
    // kernel's gathers of every band field of every voice.
    const auto low = _mm_unpacklo_ps (left, right);  // l0 r0 l1 r1
    const auto high = _mm_unpackhi_ps (left, right); // l2 r2 l3 r3
    filterlanes::Lanes y[4]{low, _mm_movehl_ps (low, low), high, _mm_movehl_ps (high, high)};
    SynthFormantFilter::processFourStereoPairs ({&f[0]->formant, &f[1]->formant, &f[2]->formant, &f[3]->formant}, y);
    const auto ab = _mm_unpacklo_ps (y[0], y[1]); // l0 l1 r0 r1
    const auto cd = _mm_unpacklo_ps (y[2], y[3]); // l2 l3 r2 r3
    left = _mm_movelh_ps (ab, cd);
    right = _mm_movehl_ps (cd, ab);
}

void VoiceFilter::processCurrentStereoFilterBatch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                                   LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    processStereoBatchCore (filters, leftInputs, rightInputs, leftOutputs, rightOutputs);
}

void VoiceFilter::processCurrentStereoLowpass24Batch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                                      LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    processStereoBatchCore (filters, leftInputs, rightInputs, leftOutputs, rightOutputs);
}

void VoiceFilter::processGroupPerVoice (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                        LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (filters[i] == nullptr)
        {
            leftOutputs[i] = rightOutputs[i] = 0.0f;
            continue;
        }
        const auto out = filters[i]->processStereoWithCurrentControl (leftInputs[i], rightInputs[i]);
        leftOutputs[i] = out.left;
        rightOutputs[i] = out.right;
    }
}

bool VoiceFilter::processDynamicLowpass24Batch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                                LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    const auto present = allPresent (filters);
    auto mono = present;
    auto stereo = present;

    for (std::size_t i = 0; i < 4; ++i)
    {
        auto* filter = filters[i];
        if (filter == nullptr)
            continue;
        filter->advanceControlState();
        const auto isLowPass24 = filter->types.current == FilterType::lowPass24;
        if (mono)
            mono = isLowPass24 && filter->canProcessCurrentSymmetricFilterBatch (leftInputs[i], rightInputs[i]);
        if (stereo)
            stereo = isLowPass24 && filter->qualifiesForStereoBatch();
    }

    return processGroupAfterControl (filters, mono, stereo, leftInputs, rightInputs, leftOutputs, rightOutputs);
}

bool VoiceFilter::processDynamicFilterBatch (const Group& filters, const LaneSamples& leftInputs, const LaneSamples& rightInputs,
                                             LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    const auto present = allPresent (filters);
    if (present && filters[0]->types.current == FilterType::lowPass24 && filters[1]->types.current == FilterType::lowPass24 && filters[2]->types.current == FilterType::lowPass24 && filters[3]->types.current == FilterType::lowPass24)
        return processDynamicLowpass24Batch (filters, leftInputs, rightInputs, leftOutputs, rightOutputs);

    const auto same = present && filters[1]->types.current == filters[0]->types.current && filters[2]->types.current == filters[0]->types.current && filters[3]->types.current == filters[0]->types.current;
    auto mono = same;
    auto stereo = same;

    for (std::size_t i = 0; i < 4; ++i)
    {
        auto* filter = filters[i];
        if (filter == nullptr)
            continue;
        filter->advanceControlState();
        if (mono)
            mono = filter->canProcessCurrentSymmetricFilterBatch (leftInputs[i], rightInputs[i]);
        if (stereo)
            stereo = filter->qualifiesForStereoBatch();
    }

    return processGroupAfterControl (filters, mono, stereo, leftInputs, rightInputs, leftOutputs, rightOutputs);
}

inline bool VoiceFilter::processGroupAfterControl (const Group& filters, bool mono, bool stereo, const LaneSamples& leftInputs,
                                            const LaneSamples& rightInputs, LaneSamples& leftOutputs, LaneSamples& rightOutputs) noexcept
{
    if (mono)
    {
        processSymmetricBatchCore (filters, leftInputs, leftOutputs);
        rightOutputs = leftOutputs;
        return true;
    }
    if (stereo)
    {
        processStereoBatchCore (filters, leftInputs, rightInputs, leftOutputs, rightOutputs);
        return true;
    }
    processGroupPerVoice (filters, leftInputs, rightInputs, leftOutputs, rightOutputs);
    return false;
}

//==============================================================================
// In-step Formant runs. The voices of a chord under one modulation source
// hand their filters the same settings sample for sample, and their
// filters' controls then move in step: every refresh of the three that
// follow is a copy of the first one's from the engine's memo. Where the
// four control states and the four runs hold the same bits, the first
// filter alone takes the settings and steps its control. The others take
// from each of its refreshes what their samples read (the values the memo
// would have given them) and the whole of its control once the run ends,
// so each leaves the run as its own steps would have left it. A refresh is
// only the whole of its effect where it seeds no band, so the run also
// needs every resonance it can meet to stay clear of self-oscillation.

bool VoiceFilter::canLeadFormantRun (const DynamicRun& run, int numSamples) const noexcept
{
    // Settled, clean and on the engine's shared refreshes; no key tracking,
    // so the notes' pitches take no part in the refreshes.
    if (types.current != FilterType::formant || !isSettledOnRequestedType() || sharedControlMemo() == nullptr
        || parameters.keyTracking > 0.0f)
        return false;

    // A bound on every effective resonance of the run: the resonance and
    // its side offsets move between their ramps' ends and the targets the
    // run hands them (a ramp's rounding stays far inside the margin).
    bool finite = true;
    float resonanceHigh = 0.0f, offsetHigh = 0.0f;
    const auto include = [&finite] (float& high, float value)
    {
        finite = finite && std::isfinite (value);
        high = std::max (high, value);
    };
    const auto includeRamp = [&include] (float& high, const dsp::LinearRamp& ramp)
    {
        include (high, ramp.getCurrentValue());
        include (high, ramp.getTargetValue());
    };
    includeRamp (resonanceHigh, smoothers[resonanceRamp]);
    includeRamp (offsetHigh, smoothers[firstOffsetRamp + 2]);
    includeRamp (offsetHigh, smoothers[firstOffsetRamp + 3]);
    for (int k = 0; k < numSamples; ++k)
    {
        const auto& p = run.parameters[k];
        // Another type would start a crossfade; key tracking would bring the pitch in.
        if (toFilterType (p.type) != FilterType::formant || p.keyTracking > 0.0f)
            return false;
        include (resonanceHigh, p.resonance);
        include (offsetHigh, run.offsets[k].resonanceLeft);
        include (offsetHigh, run.offsets[k].resonanceRight);
    }
    constexpr float seedFreeResonance = 0.92f; // bands seed above 0.9284767
    return finite && resonanceHigh + offsetHigh <= seedFreeResonance;
}

bool VoiceFilter::controlInStepWith (const VoiceFilter& leader) const noexcept
{
    const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    const auto& t = leader.types;
    return this != &leader && !analogActive && analogFadeRemaining <= 0 && mathCache == leader.mathCache && prepared == leader.prepared
           && same (sampleRate, leader.sampleRate) && same (diagnostics, leader.diagnostics)
           && types.current == t.current && types.requested == t.requested && types.source == t.source
           && types.destination == t.destination && same (types.progress, t.progress) && types.length == t.length
           && types.remaining == t.remaining && types.active == t.active && destinationUsesSecondStage == leader.destinationUsesSecondStage
           && sameFieldBits (parameters, leader.parameters, true) && sameFieldBits (handedRecord, leader.handedRecord, true)
           && handedRecordHeld == leader.handedRecordHeld && handedFieldsStored == leader.handedFieldsStored
           && controlCountdown == leader.controlCountdown && controlDirty == leader.controlDirty
           && controlRamping == leader.controlRamping && snapEffectiveCutoff == leader.snapEffectiveCutoff
           && cleanMonoCore == leader.cleanMonoCore && cleanStereoKernel == leader.cleanStereoKernel
           && same (effectiveCutoffHz, leader.effectiveCutoffHz) && same (effectiveResonance, leader.effectiveResonance)
           && same (driveGain, leader.driveGain) && same (inputGain, leader.inputGain) && same (outputGain, leader.outputGain)
           && same (vowel, leader.vowel) && same (smoothers, leader.smoothers) && same (smoothedValue, leader.smoothedValue)
           && rampingMask == leader.rampingMask && same (requestedOffsets, leader.requestedOffsets)
           && formant.hasControlStateOf (leader.formant);
}

void VoiceFilter::followRefreshOf (const VoiceFilter& leader) noexcept
{
    effectiveCutoffHz = leader.effectiveCutoffHz;
    effectiveResonance = leader.effectiveResonance;
    driveGain = leader.driveGain;
    inputGain = leader.inputGain;
    outputGain = leader.outputGain;
    vowel = leader.vowel;
    stereoDriveGain = leader.stereoDriveGain;
    stereoInputGain = leader.stereoInputGain;
    stereoOutputGain = leader.stereoOutputGain;
    cleanMonoCore = leader.cleanMonoCore;
    cleanStereoKernel = leader.cleanStereoKernel;
    formant.takeBandsOf (leader.formant);
}

void VoiceFilter::followControlOf (const VoiceFilter& leader) noexcept
{
    followRefreshOf (leader);
    parameters = leader.parameters;
    handedRecord = leader.handedRecord;
    handedRecordHeld = leader.handedRecordHeld;
    handedFieldsStored = leader.handedFieldsStored;
    controlCountdown = leader.controlCountdown;
    controlDirty = leader.controlDirty;
    controlRamping = leader.controlRamping;
    snapEffectiveCutoff = leader.snapEffectiveCutoff;
    smoothers = leader.smoothers;
    smoothedValue = leader.smoothedValue;
    rampingMask = leader.rampingMask;
    requestedOffsets = leader.requestedOffsets;
    formant.setControlState (leader.formant.getControlState());
}

void VoiceFilter::beginFormantStereoInStep (const Group& f) noexcept
{
    for (auto* filter : f)
    {
        filter->performPendingChannelCopies();
        filter->mono[formantCore].symmetricValid = false;
        filter->hasProcessed = true;
    }
}

void VoiceFilter::processFormantStereoInStep (const Group& f, const std::array<float*, 4>& left, const std::array<float*, 4>& right,
                                              std::size_t begin, std::size_t count) noexcept
{
    using namespace filterlanes;

    // The four filters' gains hold the same bits, the first filter's left
    // and right ones in lanes 0 and 1: two voices' pairs share a register.
    const auto& leader = *f[0];
    const auto twoPairs = [] (Lanes gains) { return _mm_movelh_ps (gains, gains); };
    const auto driveGains = twoPairs (leader.stereoDriveGain);
    const auto inputGains = twoPairs (leader.stereoInputGain);
    const auto outputGains = twoPairs (leader.stereoOutputGain);
    const std::array<SynthFormantFilter*, 4> formants{&f[0]->formant, &f[1]->formant, &f[2]->formant, &f[3]->formant};

    // The formants take the samples a chunk at a time, their state held in
    // registers through each.
    constexpr std::size_t chunk = 16;
    Lanes pairs[chunk][4];
    for (auto start = begin, end = begin + count; start < end; start += chunk)
    {
        const auto n = std::min (chunk, end - start);
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto k = start + j;
            const auto first = drive (_mm_setr_ps (left[0][k], right[0][k], left[1][k], right[1][k]), driveGains, inputGains);
            const auto second = drive (_mm_setr_ps (left[2][k], right[2][k], left[3][k], right[3][k]), driveGains, inputGains);
            pairs[j][0] = first;
            pairs[j][1] = _mm_movehl_ps (first, first);
            pairs[j][2] = second;
            pairs[j][3] = _mm_movehl_ps (second, second);
        }
        SynthFormantFilter::processFourStereoPairRun (formants, pairs, static_cast<int> (n));
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto k = start + j;
            const auto out01 = store (clamp3 (_mm_mul_ps (outputGains, _mm_movelh_ps (pairs[j][0], pairs[j][1]))));
            const auto out23 = store (clamp3 (_mm_mul_ps (outputGains, _mm_movelh_ps (pairs[j][2], pairs[j][3]))));
            for (std::size_t i = 0; i < 2; ++i)
            {
                left[i][k] = out01[2 * i];
                right[i][k] = out01[2 * i + 1];
                left[i + 2][k] = out23[2 * i];
                right[i + 2][k] = out23[2 * i + 1];
            }
        }
    }
}

bool VoiceFilter::sameRecords (const DynamicRun& a, const DynamicRun& b, std::size_t count) noexcept
{
    // Records are mostly written whole, padding and all: one comparison of
    // the bytes, and field by field only where those differ.
    if (std::memcmp (a.parameters, b.parameters, count * sizeof (FilterParameters)) == 0)
        return true;
    for (std::size_t k = 0; k < count; ++k)
        if (!sameFieldBits (a.parameters[k], b.parameters[k], true))
            return false;
    return true;
}

bool VoiceFilter::processDynamicFormantRunInStep (const Group& filters, const std::array<DynamicRun, 4>& runs,
                                                  const std::array<float*, 4>& left, const std::array<float*, 4>& right,
                                                  int numSamples) noexcept
{
    if (numSamples <= 0 || !allPresent (filters) || !filters[0]->canLeadFormantRun (runs[0], numSamples))
        return false;
    auto& leader = *filters[0];
    const auto count = static_cast<std::size_t> (numSamples);
    for (std::size_t i = 1; i < 4; ++i)
    {
        const auto& run = runs[i];
        for (std::size_t j = 1; j < i; ++j)
            if (filters[j] == filters[i])
                return false;
        if (run.sideMask != runs[0].sideMask || !filters[i]->controlInStepWith (leader) || !sameRecords (run, runs[0], count)
            || std::memcmp (run.offsets, runs[0].offsets, count * sizeof (FilterStereoModulationOffsets)) != 0)
            return false;
    }

    // The leader computes its refreshes itself: the others take them from
    // it, and no filter out of step could take one of them from the memo.
    const auto& run = runs[0];
    leader.refreshesShared = false;
    // Samples from stereoFrom on took the stereo step's path and wait to be
    // filtered together: the control they read holds until the next refresh.
    std::size_t stereoFrom = 0, stereoCount = 0;
    const auto filterStereoSamples = [&]
    {
        processFormantStereoInStep (filters, left, right, stereoFrom, stereoCount);
        stereoCount = 0;
    };
    for (std::size_t k = 0; k < count; ++k)
    {
        leader.setParameters (run.parameters[k], false);
        leader.setActiveStereoModulationOffsets (run.offsets[k], run.sideMask, false);
        // advanceControlState refreshes the control on this sample exactly
        // when the filter is not settled and its countdown has run out.
        const bool refreshes = !leader.isControlSettled() && leader.controlCountdown == 0;
        if (refreshes && stereoCount > 0)
            filterStereoSamples();
        leader.advanceControlState();
        if (refreshes)
            for (std::size_t i = 1; i < 4; ++i)
                filters[i]->followRefreshOf (leader);

        // Without a refresh the path stays the stereo step's: the tests read
        // the per-channel control, which only a refresh moves, and the mono
        // test fails on every filter once the stereo step has begun.
        if (stereoCount > 0)
        {
            ++stereoCount;
            continue;
        }

        bool mono = true, stereo = true;
        for (std::size_t i = 0; i < 4; ++i)
        {
            mono = mono && filters[i]->canProcessCurrentSymmetricFilterBatch (left[i][k], right[i][k]);
            stereo = stereo && filters[i]->qualifiesForStereoBatch();
        }
        if (stereo && !mono)
        {
            beginFormantStereoInStep (filters);
            stereoFrom = k;
            stereoCount = 1;
            continue;
        }

        LaneSamples inLeft, inRight, outLeft, outRight;
        for (std::size_t i = 0; i < 4; ++i)
        {
            inLeft[i] = left[i][k];
            inRight[i] = right[i][k];
        }
        processGroupAfterControl (filters, mono, stereo, inLeft, inRight, outLeft, outRight);
        for (std::size_t i = 0; i < 4; ++i)
        {
            left[i][k] = outLeft[i];
            right[i][k] = outRight[i];
        }
    }

    if (stereoCount > 0)
        filterStereoSamples();
    leader.refreshesShared = true;
    for (std::size_t i = 1; i < 4; ++i)
        filters[i]->followControlOf (leader);
    return true;
}
} // namespace marlume::synth

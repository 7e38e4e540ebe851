#include "fx/effects/shared/HardwareFxStage.h"

#include "common/SampleSanitiser.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/FastVectorMathAvx.h"
#include "fx/effects/shared/SplitMix64.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

namespace marlume::fx
{
const std::array<HardwareFxProfileSpecification, 4> HardwareFxStageConfig::profiles{{
    {0, 5.0f, 22000.0f, 5.0f, 22000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f},
    {1, 7.0f, 36000.0f, 8.0f, 30000.0f, 0.9f, 1.05f, 0.12f, 1.2f, 95.0f, 0.0025f, 0.02f},
    {2, 16.0f, 18500.0f, 18.0f, 15800.0f, 0.48f, 0.72f, 0.055f, 0.85f, 180.0f, 0.006f, 0.018f},
    {3, 12.0f, 20500.0f, 14.0f, 19000.0f, 0.24f, 0.4f, 0.025f, 0.25f, 140.0f, 0.003f, 0.012f},
}};

namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;

/** 1 - exp (-1 / (seconds * rate)), in double, as float. */
float oneMinusExpOfTime (double seconds, double rate) noexcept
{
    return (float)(1.0 - std::exp (-1.0 / (seconds * rate)));
}

HardwareFxStageParameters clampParameters (HardwareFxStageParameters p) noexcept
{
    p.amount = std::clamp (Sanitise::finiteOr (p.amount, 0.0f), 0.0f, 1.0f);
    p.driveDb = std::clamp (Sanitise::finiteOr (p.driveDb, 0.0f), -18.0f, 18.0f);
    p.trimDb = std::clamp (Sanitise::finiteOr (p.trimDb, 0.0f), -18.0f, 18.0f);
    return p;
}

std::pair<float, float> safePair (float left, float right) noexcept
{
    return {Sanitise::clamped (left, HardwareFxStage::limit), Sanitise::clamped (right, HardwareFxStage::limit)};
}

void safeBlock (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = Sanitise::clamped (left[i], HardwareFxStage::limit);
        right[i] = Sanitise::clamped (right[i], HardwareFxStage::limit);
    }
}

/** attack in the lanes where rising is set, release elsewhere (SSE4.1's
    blend, in its AVX encoding). Not forced inline: the recursions' lambdas
    that call it are plain SSE2 functions until they are inlined into their
    AVX caller, which inlines it by flattening. */
__attribute__ ((target ("avx"))) __m128 attackWhereRising (__m128 release, __m128 attack, __m128 rising) noexcept
{
    return _mm_blendv_ps (release, attack, rising);
}

/** What the recursions' loop steps beside its frames when nothing else runs there. */
struct NothingBeside
{
    void alongside (int) noexcept {}
};

#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

/** The four-lane clamp of colourFrames on eight lanes. */
MARLUME_AVX __m256 clampedEight (__m256 v) noexcept
{
    const auto finite = _mm256_cmp_ps (_mm256_sub_ps (v, v), _mm256_setzero_ps(), _CMP_EQ_OQ);
    return _mm256_and_ps (finite, _mm256_min_ps (_mm256_set1_ps (HardwareFxStage::limit), _mm256_max_ps (_mm256_set1_ps (-HardwareFxStage::limit), v)));
}

/** Each frame's left and right swapped. */
MARLUME_AVX __m256 swappedEight (__m256 v) noexcept
{
    return _mm256_permute_ps (v, _MM_SHUFFLE (2, 3, 0, 1));
}

/** The level matcher's power targets of four frames of the dry pairs x
    and the coloured pairs wet: half the sum of each frame's two squares,
    (dry, coloured) frame by frame. Each sum is the four-lane form's
    (its two squares, added in either order, are the same sum), taken for
    the dry and the coloured frames in one vector: one product and one sum
    fewer than a vector each. */
MARLUME_AVX __m256 powerTargetsEight (__m256 x, __m256 wet) noexcept
{
    const auto dry = _mm256_mul_ps (x, x), coloured = _mm256_mul_ps (wet, wet);
    const auto lefts = _mm256_shuffle_ps (dry, coloured, _MM_SHUFFLE (2, 0, 2, 0));
    const auto rights = _mm256_shuffle_ps (dry, coloured, _MM_SHUFFLE (3, 1, 3, 1));
    const auto halves = _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_add_ps (lefts, rights));
    return _mm256_permute_ps (halves, _MM_SHUFFLE (3, 1, 2, 0));
}

using ColourPassTerms = HardwareFxStage::StageCore::ColourPass;

/** The scratch rows colourFramesEight's passes read and write. */
struct ColourPassRows
{
    const float *x, *envelope, *lowPassed, *bias;
    float *wet, *powerTerms;
};

/** colourFramesEight's steps on `width` vectors from offset i, every step
    on all of them before the next: a vector's steps form one long chain
    (10^x, two tanh, two divisions), and chains side by side keep the
    processor busy while each waits on its own. Lane for lane the same
    operations, whatever the width. */
template <std::size_t width>
MARLUME_AVX void colourVectors (const ColourPassTerms& t, const ColourPassRows& rows, std::size_t i) noexcept
{
    std::size_t j[width];
    __m256 o[width];
    for (std::size_t h = 0; h < width; ++h)
    {
        j[h] = i + 8 * h;
        auto compressionDb = _mm256_mul_ps (_mm256_min_ps (t.onePointFive, _mm256_loadu_ps (rows.envelope + j[h])), t.compression);
        if (!t.amountIsOne)
            compressionDb = _mm256_mul_ps (compressionDb, t.amount);
        const auto gainDb = _mm256_sub_ps (t.driveTerm, compressionDb);
        o[h] = _mm256_div_ps (gainDb, _mm256_set1_ps (20.0f));
    }
    if (t.gainsNearUnity)
        for (std::size_t h = 0; h < width; ++h)
            o[h] = _mm256_mul_ps (_mm256_loadu_ps (rows.lowPassed + j[h]), FastVectorMathAvx::exp10NearZero (o[h]));
    else if (t.gainsInRange)
        for (std::size_t h = 0; h < width; ++h)
            o[h] = _mm256_mul_ps (_mm256_loadu_ps (rows.lowPassed + j[h]), FastVectorMathAvx::exp10WithinRange (o[h]));
    else
        for (std::size_t h = 0; h < width; ++h)
            o[h] = _mm256_mul_ps (_mm256_loadu_ps (rows.lowPassed + j[h]), FastVectorMathAvx::exp10 (o[h]));
    if (t.saturate)
    {
        __m256 b[width], f[width], g[width];
        for (std::size_t h = 0; h < width; ++h)
        {
            b[h] = _mm256_mul_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (0.07f), _mm256_loadu_ps (rows.bias + j[h])), _mm256_set1_ps (0.18f)), t.biasAmount), t.biasScale);
            if (!t.amountIsOne)
                b[h] = _mm256_mul_ps (b[h], t.amount);
        }
        if (t.biasesSmall)
            for (std::size_t h = 0; h < width; ++h)
                f[h] = FastVectorMathAvx::tanhOfSmall (_mm256_mul_ps (t.k, b[h]));
        else
            for (std::size_t h = 0; h < width; ++h)
                f[h] = FastVectorMathAvx::tanh (_mm256_mul_ps (t.k, b[h]));
        // The arguments are finite: o is a low-passed value within ±limit
        // times a finite 10^x, b within ±2 and k within 1 … 3.
        for (std::size_t h = 0; h < width; ++h)
            g[h] = FastVectorMathAvx::tanhOfFinite (_mm256_mul_ps (t.k, _mm256_add_ps (o[h], b[h])));
        for (std::size_t h = 0; h < width; ++h)
        {
            const auto slope = _mm256_max_ps (_mm256_mul_ps (t.k, _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (f[h], f[h]))), _mm256_set1_ps (0.2f));
            o[h] = _mm256_div_ps (_mm256_sub_ps (g[h], f[h]), slope);
        }
    }
    for (std::size_t h = 0; h < width; ++h)
    {
        // The inputs are read only here, where they are needed: kept from
        // the start, they would be stored aside and read back all the same.
        const auto x = _mm256_loadu_ps (rows.x + j[h]);
        auto difference = _mm256_sub_ps (_mm256_mul_ps (o[h], t.gainTrim), x);
        if (!t.amountIsOne)
            difference = _mm256_mul_ps (t.amount, difference);
        auto wet = _mm256_add_ps (x, difference);
        if (!t.mixInside)
            wet = clampedEight (wet);
        if (t.isOutputStage)
            wet = _mm256_mul_ps (_mm256_add_ps (wet, _mm256_mul_ps (swappedEight (wet), t.crosstalk)), t.normaliser);
        wet = _mm256_mul_ps (wet, t.trim);
        if (!t.trimmedInside)
            wet = clampedEight (wet);
        _mm256_storeu_ps (rows.wet + j[h], wet);

        _mm256_storeu_ps (rows.powerTerms + j[h], powerTargetsEight (x, wet));
    }
}

#undef MARLUME_AVX
} // namespace

//==============================================================================
void HardwareFxStage::StageCore::prepare (double newSampleRate, const HardwareFxProfileSpecification& newProfile, std::uint64_t seed, HardwareFxStageParameters newParameters, bool outputStage)
{
    sampleRate = newSampleRate;
    profile = newProfile;
    isOutputStage = outputStage;
    calibration = makeCalibration (seed, profile.calibrationSpread);
    parameters = clampParameters (newParameters);

    const auto sr = sampleRate;
    const auto smoothing = oneMinusExpOfTime (0.025, sr);
    amount.coefficient = driveDb.coefficient = trimDb.coefficient = smoothing;

    const auto matcherRate = std::clamp (std::isfinite (sr) ? sr : 48000.0, 8000.0, 768000.0);
    levelMatcher.sampleRate = matcherRate;
    levelMatcher.powerCoefficient = oneMinusExpOfTime (0.02, matcherRate);
    levelMatcher.fallCoefficient = oneMinusExpOfTime (0.003, matcherRate);
    levelMatcher.riseCoefficient = oneMinusExpOfTime (0.3, matcherRate);
    levelMatcher.reset();

    const auto hp = (double)(isOutputStage ? profile.outputHighPassHz : profile.inputHighPassHz);
    const auto lp = (double)(isOutputStage ? profile.outputLowPassHz : profile.inputLowPassHz);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto hpHz = std::max (2.0, std::min (0.2 * sr, hp * calibration.filterScale[c]));
        const auto lpHz = std::max (20.0, std::min (0.475 * sr, lp * calibration.filterScale[c]));
        highPassPole[c] = (float)std::exp (-twoPi * hpHz / sr);
        lowPassCoefficient[c] = (float)(1.0 - std::exp (-twoPi * lpHz / sr));
    }

    useEightLanes = juce::SystemStats::hasAVX();
    envelopeAttackCoefficient = oneMinusExpOfTime (0.004, sr);
    envelopeReleaseCoefficient = oneMinusExpOfTime (std::max (0.001 * profile.releaseMilliseconds, 0.001), sr);
    biasFollowerCoefficient = oneMinusExpOfTime (0.036, sr);

    channels = {};
    amount.current = amount.target = parameters.amount;
    driveDb.current = driveDb.target = parameters.driveDb;
    trimDb.current = trimDb.target = parameters.trimDb;
    cacheValid = false;
    colourPassValid = false;
}

HardwareFxStage::StageCore::Calibration HardwareFxStage::StageCore::makeCalibration (std::uint64_t seed, float spread) noexcept
{
    const auto state = seed == 0 ? 0x7f4a7c159e3779b9ull : seed;
    std::array<float, 6> r{};
    for (std::uint64_t k = 1; k <= 6; ++k)
    {
        const auto u = SplitMix64::toUnit (SplitMix64::mix (state + k * SplitMix64::increment));
        r[(size_t)(k - 1)] = (float)(2.0 * u - 1.0);
    }

    Calibration result;
    for (size_t c = 0; c < 2; ++c)
    {
        result.outputGainTrim[c] = 1.0f + 0.35f * spread * r[3 * c];
        result.filterScale[c] = 1.0f + spread * r[3 * c + 1];
        result.biasScale[c] = 1.0f + 0.7f * spread * r[3 * c + 2];
    }
    return result;
}

// Inlined into the frame loops below, which run it twice per frame.
[[gnu::always_inline]] inline HardwareFxStage::StageCore::ChannelTerms HardwareFxStage::StageCore::advanceChannel (ChannelState& state, float input, std::size_t c, float currentAmount,
                                                                                    float currentDriveDb) const noexcept
{
    const auto x = Sanitise::clamped (input, HardwareFxStage::limit);

    state.dcBlocked = Sanitise::clamped (highPassPole[c] * state.dcBlocked + x - state.previousInput, HardwareFxStage::limit);
    state.previousInput = x;
    state.lowPassed = Sanitise::clamped (state.lowPassed + (state.dcBlocked - state.lowPassed) * lowPassCoefficient[c], HardwareFxStage::limit);

    const auto level = std::abs (state.lowPassed);
    state.envelope += (level - state.envelope) * (level > state.envelope ? envelopeAttackCoefficient : envelopeReleaseCoefficient);
    state.envelope = std::clamp (Sanitise::finiteOr (state.envelope, 0.0f), 0.0f, 8.0f);

    state.biasFollower = Sanitise::clamped (state.biasFollower + (state.lowPassed - state.biasFollower) * biasFollowerCoefficient, HardwareFxStage::limit);

    const auto gainDb = currentAmount * currentDriveDb - std::min (state.envelope, 1.5f) * profile.envelopeCompressionDb * currentAmount;
    const auto b = (0.07f * state.biasFollower + 0.18f) * profile.bias * calibration.biasScale[c] * currentAmount;
    return {x, state.lowPassed, gainDb / 20.0f, b};
}

float HardwareFxStage::StageCore::processChannel (ChannelState& state, float input, int channel, float currentAmount, float currentDriveDb) noexcept
{
    const auto c = (size_t)channel;
    const auto t = advanceChannel (state, input, c, currentAmount, currentDriveDb);
    auto o = t.lowPassed * FastVectorMath::exp10 (t.gainExponent);

    const auto drive = (isOutputStage ? profile.outputSaturation : profile.inputSaturation) * currentAmount;
    if (drive > 1.0e-7f)
    {
        const auto k = 1.0f + 1.85f * drive;
        const auto f = FastVectorMath::tanh (k * t.bias);
        const auto g = FastVectorMath::tanh (k * (o + t.bias));
        o = (g - f) / std::max (0.2f, k * (1.0f - f * f));
    }

    return Sanitise::clamped (t.x + currentAmount * (o * calibration.outputGainTrim[c] - t.x), HardwareFxStage::limit);
}

std::pair<float, float> HardwareFxStage::StageCore::processWithParameters (float left, float right, float currentAmount, float currentDriveDb) noexcept
{
    // Both channels as processChannel runs them, with the two 10^x and the
    // four tanh of the frame in one vector call each (lane for lane the same
    // arithmetic, so the results equal processChannel's).
    const auto dryL = Sanitise::clamped (left, HardwareFxStage::limit);
    const auto dryR = Sanitise::clamped (right, HardwareFxStage::limit);
    const auto l = advanceChannel (channels[0], dryL, 0, currentAmount, currentDriveDb);
    const auto r = advanceChannel (channels[1], dryR, 1, currentAmount, currentDriveDb);

    alignas (16) float o[4];
    _mm_store_ps (o, _mm_mul_ps (_mm_setr_ps (l.lowPassed, r.lowPassed, 0.0f, 0.0f),
                                 FastVectorMath::exp10 (_mm_setr_ps (l.gainExponent, r.gainExponent, 0.0f, 0.0f))));

    const auto drive = (isOutputStage ? profile.outputSaturation : profile.inputSaturation) * currentAmount;
    if (drive > 1.0e-7f)
    {
        const auto k = 1.0f + 1.85f * drive;
        alignas (16) float t[4];
        _mm_store_ps (t, FastVectorMath::tanh (_mm_setr_ps (k * l.bias, k * r.bias, k * (o[0] + l.bias), k * (o[1] + r.bias))));
        o[0] = (t[2] - t[0]) / std::max (0.2f, k * (1.0f - t[0] * t[0]));
        o[1] = (t[3] - t[1]) / std::max (0.2f, k * (1.0f - t[1] * t[1]));
    }

    auto wetL = Sanitise::clamped (l.x + currentAmount * (o[0] * calibration.outputGainTrim[0] - l.x), HardwareFxStage::limit);
    auto wetR = Sanitise::clamped (r.x + currentAmount * (o[1] * calibration.outputGainTrim[1] - r.x), HardwareFxStage::limit);

    if (isOutputStage)
    {
        const auto mixedL = (wetL + wetR * crosstalkAmount) * crosstalkNormaliser;
        const auto mixedR = (wetR + wetL * crosstalkAmount) * crosstalkNormaliser;
        wetL = mixedL;
        wetR = mixedR;
    }

    wetL = Sanitise::clamped (wetL * trimGain, HardwareFxStage::limit);
    wetR = Sanitise::clamped (wetR * trimGain, HardwareFxStage::limit);
    return levelMatcher.process (dryL, dryR, wetL, wetR);
}

void HardwareFxStage::StageCore::stepSmoothers() noexcept
{
    driveDb.step();
    amount.step();
    trimDb.step();
}

void HardwareFxStage::StageCore::refreshCacheIfNeeded() noexcept
{
    if (cacheValid && amount.current == cachedAmount && trimDb.current == cachedTrimDb)
        return;

    cachedAmount = amount.current;
    cachedTrimDb = trimDb.current;
    colourPassValid = false;
    trimGain = std::pow (10.0f, cachedAmount * cachedTrimDb / 20.0f);
    crosstalkAmount = profile.crosstalk * cachedAmount;
    crosstalkNormaliser = 1.0f / (1.0f + crosstalkAmount);
    cacheValid = true;
}

bool HardwareFxStage::StageCore::settledBlockTakes (float* left, float* right, int numSamples, HeldLowPassPairRun* before, HeldHighPassPairRun* after) noexcept
{
    if (!(amount.isSettled() && driveDb.isSettled() && trimDb.isSettled()))
        return false;
    refreshCacheIfNeeded();
    if (useEightLanes)
        settledBlockVex (left, right, numSamples, before, after);
    else
        settledBlock (left, right, numSamples, before, after);
    return true;
}

void HardwareFxStage::StageCore::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || settledBlockTakes (left, right, numSamples, nullptr, nullptr))
        return;

    for (int i = 0; i < numSamples; ++i)
        std::tie (left[i], right[i]) = processFrame (left[i], right[i]);
}

void HardwareFxStage::StageCore::processBlockAfter (float* left, float* right, int numSamples, HeldLowPassPairRun& before) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || settledBlockTakes (left, right, numSamples, &before, nullptr))
        return;
    before.runChunk<PairedOnePoleStages::BaselinePairs> (0, numSamples);
    processBlock (left, right, numSamples);
}

void HardwareFxStage::StageCore::processBlockThen (float* left, float* right, int numSamples, HeldHighPassPairRun& after) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0 || settledBlockTakes (left, right, numSamples, nullptr, &after))
        return;
    processBlock (left, right, numSamples);
    after.runChunk<PairedOnePoleStages::BaselinePairs> (0, numSamples);
}

[[gnu::always_inline]] inline void HardwareFxStage::StageCore::settledBlock (float* left, float* right, int numSamples, HeldLowPassPairRun* before,
                                                                             HeldHighPassPairRun* after) noexcept
{
    // processWithParameters for the block with constant parameters, a
    // chunk (128 frames) at a time in passes (see the passes below). The level
    // matcher's powers of one chunk run in the same loop as the next
    // chunk's filters and followers, which do not depend on them, so the
    // two recursions' waits overlap; every value is still the one its
    // own pass gives.
    //
    // With `before` (filters whose output this core takes), its chunk
    // after the one loaded runs in that loop too; with `after` (filters
    // that take this core's output), its chunk two before the one loaded,
    // which this core has finished by then (the last loop, which runs the
    // last chunk's powers alone, takes the one two before it). Where a
    // chunk of theirs is not as long as the loop, or the loop runs the
    // powers of part of a chunk, it runs on its own instead, at the same
    // point.
    const auto frames = [numSamples] (int start) { return std::min (chunkFrames, numSamples - start); };
    static_assert (chunkFrames <= HeldLowPassPairRun::maximumChunk && chunkFrames <= HeldHighPassPairRun::maximumChunk);
    // runRecursions stays out of line (inlined here, its loops draw false
    // bounds warnings), in the encoding of this pass. `loaded` is the
    // start of the chunk whose recursions run (n frames; the chunk after
    // the last for none).
    const auto recursions = [this, before, after, numSamples, &frames] (bool unclamped, int n, int matcherFrames, int loaded)
    {
        const auto besideStart = before != nullptr ? loaded + chunkFrames : loaded - 2 * chunkFrames;
        const auto besideRuns = (before != nullptr || after != nullptr) && besideStart >= 0 && besideStart < numSamples;
        // With no frames to load (n = 0), the loop runs the powers alone, and beside them a chunk as long.
        const auto loopFrames = n > 0 ? n : matcherFrames;
        const auto steppable = besideRuns && frames (besideStart) == loopFrames && (matcherFrames == 0 || matcherFrames == loopFrames)
                               && (before != nullptr ? before->steppable() : after->steppable());
        if (besideRuns && !steppable)
        {
            if (before != nullptr)
                runChunkAlone (*before, besideStart, frames (besideStart));
            else
                runChunkAlone (*after, besideStart, frames (besideStart));
        }
        const auto run = [&] (auto* beside)
        {
            if (useEightLanes)
                runRecursionsVex (unclamped, n, matcherFrames, beside, besideStart);
            else
                runRecursions (unclamped, n, matcherFrames, beside, besideStart);
        };
        if (steppable && before != nullptr)
            run (before);
        else if (steppable)
            run (after);
        else
            run ((HeldLowPassPairRun*)nullptr);
    };
    if (before != nullptr)
        runChunkAlone (*before, 0, frames (0));
    recursions (loadSettledChunk (left, right, frames (0)), frames (0), 0, 0);
    colourSettledChunk (frames (0));
    auto last = 0;
    for (int start = 0; start < numSamples; start += chunkFrames)
    {
        const auto next = start + chunkFrames;
        if (next < numSamples)
            recursions (loadSettledChunk (left + next, right + next, frames (next)), frames (next), frames (start), next);
        else
            recursions (true, 0, frames (start), next);
        finishSettledChunk (left + start, right + start, frames (start));
        if (next < numSamples)
            colourSettledChunk (frames (next));
        last = start;
    }
    if (after != nullptr)
        runChunkAlone (*after, last, frames (last));
}

__attribute__ ((target ("avx"))) void HardwareFxStage::StageCore::settledBlockVex (float* left, float* right, int numSamples, HeldLowPassPairRun* before,
                                                                                HeldHighPassPairRun* after) noexcept
{
    // settledBlock's operations, every one of them, encoded with three
    // operands: the compiler needs no copies of the states it reuses.
    settledBlock (left, right, numSamples, before, after);
}

[[gnu::always_inline]] inline bool HardwareFxStage::StageCore::recursionsStayInside (int n, __m128 largest) const noexcept
{
    // Every coefficient a weight within 0..1 (prepare makes them so; asked
    // here so the bound below never rests on it unseen) and the envelopes
    // within their range.
    const auto unit = [] (float c) { return c >= 0.0f && c <= 1.0f; };
    if (!(unit (highPassPole[0]) && unit (highPassPole[1]) && unit (lowPassCoefficient[0]) && unit (lowPassCoefficient[1]) && unit (envelopeAttackCoefficient)
          && unit (envelopeReleaseCoefficient) && unit (biasFollowerCoefficient)))
        return false;
    for (const auto& state : channels)
        if (!(state.envelope >= 0.0f && state.envelope <= 8.0f))
            return false;

    // The DC blocker's output y = p y' + x - x' (0 <= p <= 1) is x plus
    // s = y - x, where s = p s' - (1 - p) x' moves towards −x' and so stays
    // within max (|s| before the chunk, the largest |x|): |y| is at most
    // the largest |x| plus that, or the sum of the steps on its state,
    // whichever is lower. The low-pass, envelope and bias follow it inside
    // these bounds. The bound is kept from rounding by a relative and an
    // absolute margin far above what a chunk of float rounding can add.
    // The first bound needs only the largest |x| (from the load); the sum
    // of the steps is taken only where that bound alone is too high.
    alignas (16) float peaks[4];
    _mm_store_ps (peaks, largest);
    const auto inside = [this, &peaks] (const float* sums)
    {
        auto bound = 0.0f;
        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto& state = channels[c];
            const auto peak = std::max ({std::abs (state.previousInput), peaks[c], peaks[c + 2]});
            const auto peakBound = peak + std::max (std::abs (state.dcBlocked - state.previousInput), peak);
            const auto dcBound = sums == nullptr ? peakBound : std::min (std::abs (state.dcBlocked) + sums[c] + sums[c + 2], peakBound);
            bound = std::max ({bound, dcBound, std::abs (state.lowPassed), std::abs (state.biasFollower)});
        }
        return bound * 1.001f + 0.01f <= 7.9f;
    };
    if (inside (nullptr))
        return true;

    // The chunk's steps |x[i] - x[i - 1]| per channel (lanes 0 and 2 left,
    // 1 and 3 right), the first from the input the chunk starts after.
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto previous = _mm_setr_ps (channels[0].previousInput, channels[1].previousInput, 0.0f, 0.0f);
    const auto first = _mm_loadl_pi (_mm_setzero_ps(), (const __m64*)&scratch.x[0]);
    auto steps = _mm_and_ps (absMask, _mm_sub_ps (first, previous));
    auto moreSteps = _mm_setzero_ps();
    auto f = 1;
    for (; f + 4 <= n; f += 4)
    {
        const auto j = (std::size_t)(2 * f);
        const auto now = _mm_loadu_ps (&scratch.x[j]), later = _mm_loadu_ps (&scratch.x[j + 4]);
        steps = _mm_add_ps (steps, _mm_and_ps (absMask, _mm_sub_ps (now, _mm_loadu_ps (&scratch.x[j - 2]))));
        moreSteps = _mm_add_ps (moreSteps, _mm_and_ps (absMask, _mm_sub_ps (later, _mm_loadu_ps (&scratch.x[j + 2]))));
    }
    for (; f < n; ++f)
    {
        const auto j = (std::size_t)(2 * f);
        const auto now = _mm_loadl_pi (_mm_setzero_ps(), (const __m64*)&scratch.x[j]);
        steps = _mm_add_ps (steps, _mm_and_ps (absMask, _mm_sub_ps (now, _mm_loadl_pi (_mm_setzero_ps(), (const __m64*)&scratch.x[j - 2]))));
    }
    alignas (16) float sums[4];
    _mm_store_ps (sums, _mm_add_ps (steps, moreSteps));
    return inside (sums);
}

[[gnu::always_inline]] inline bool HardwareFxStage::StageCore::loadSettledChunk (const float* left, const float* right, int n) noexcept
{
    // The settled block path, lane for lane the arithmetic of advanceChannel,
    // processChannel and the matcher in the same order, so the samples are
    // theirs: the inputs made safe and interleaved here, two frames per
    // vector (the odd frame of an odd chunk through a vector of its own);
    // the recursive filters and followers frame by frame, left and right in
    // two lanes of one vector (runRecursions); the 10^x, tanh, mix,
    // crosstalk and trim two frames per vector, four with AVX
    // (colourSettledChunk); then the level matcher (runRecursions and
    // finishSettledChunk).
    const auto zero = _mm_setzero_ps();
    const auto limitLow = _mm_set1_ps (-HardwareFxStage::limit), limitHigh = _mm_set1_ps (HardwareFxStage::limit);
    // Sanitise::clamped: non-finite → 0 (x − x is 0 only for a finite x), else
    // std::clamp, whose max/min operand order keeps a signed zero as it is.
    const auto clampedLanes = [zero, limitLow, limitHigh] (__m128 v)
    {
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (v, v), zero);
        return _mm_and_ps (finite, _mm_min_ps (limitHigh, _mm_max_ps (limitLow, v)));
    };

    // The largest |x| of each channel on the way (lanes 0 and 2 left, 1 and 3 right).
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto largest = zero;
    auto f = useEightLanes ? loadFramesEight (left, right, n, largest) : 0;
    for (; f + 4 <= n; f += 4)
    {
        const auto l = _mm_loadu_ps (left + f), r = _mm_loadu_ps (right + f);
        const auto first = clampedLanes (_mm_unpacklo_ps (l, r)), second = clampedLanes (_mm_unpackhi_ps (l, r));
        _mm_store_ps (&scratch.x[(std::size_t)(2 * f)], first);
        _mm_store_ps (&scratch.x[(std::size_t)(2 * f + 4)], second);
        largest = _mm_max_ps (largest, _mm_max_ps (_mm_and_ps (absMask, first), _mm_and_ps (absMask, second)));
    }
    for (; f < n; ++f)
    {
        const auto x = clampedLanes (_mm_setr_ps (left[f], right[f], 0.0f, 0.0f));
        _mm_storel_pi ((__m64*)&scratch.x[(std::size_t)(2 * f)], x);
        largest = _mm_max_ps (largest, _mm_and_ps (absMask, x));
    }

    return recursionsStayInside (n, largest);
}

__attribute__ ((target ("avx"))) int HardwareFxStage::StageCore::loadFramesEight (const float* left, const float* right, int n, __m128& largest) noexcept
{
    // The four-frame loop's clamp and interleave on eight lanes: the
    // unpacks pair frames within each half, the half swaps put them in
    // order (frames 0 … 3, then 4 … 7). The largest magnitudes' maximum
    // is the same whatever the order it is taken in.
    const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    auto largestEight = _mm256_setzero_ps();
    auto f = 0;
    for (; f + 8 <= n; f += 8)
    {
        const auto l = _mm256_loadu_ps (left + f), r = _mm256_loadu_ps (right + f);
        const auto low = _mm256_unpacklo_ps (l, r), high = _mm256_unpackhi_ps (l, r);
        const auto first = clampedEight (_mm256_permute2f128_ps (low, high, 0x20)), second = clampedEight (_mm256_permute2f128_ps (low, high, 0x31));
        _mm256_storeu_ps (&scratch.x[(std::size_t)(2 * f)], first);
        _mm256_storeu_ps (&scratch.x[(std::size_t)(2 * f + 8)], second);
        largestEight = _mm256_max_ps (largestEight, _mm256_max_ps (_mm256_and_ps (absMask, first), _mm256_and_ps (absMask, second)));
    }
    largest = _mm_max_ps (largest, _mm_max_ps (_mm256_castps256_ps128 (largestEight), _mm256_extractf128_ps (largestEight, 1)));
    return f;
}

__attribute__ ((target ("avx"))) int HardwareFxStage::StageCore::pairsOutEight (float* left, float* right, int n, __m128& anyLouder) const noexcept
{
    // finishSettledChunk's louder test and pairs out on eight lanes. The
    // test takes each half's frames in its own order (any frame louder is
    // all it asks); the pairs are put in order by half swaps first.
    const auto* powers = scratch.powers.data();
    const auto* wet = scratch.wet.data();
    auto louder = _mm256_setzero_ps();
    auto i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto first = _mm256_loadu_ps (powers + 2 * i), second = _mm256_loadu_ps (powers + 2 * i + 8);
        const auto reference = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
        const auto coloured = _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
        louder = _mm256_or_ps (louder, _mm256_and_ps (_mm256_cmp_ps (coloured, _mm256_mul_ps (_mm256_set1_ps (1.002f), reference), _CMP_GT_OS),
                                                      _mm256_cmp_ps (_mm256_add_ps (coloured, reference), _mm256_set1_ps (1.0e-10f), _CMP_GT_OS)));

        const auto pairs = _mm256_loadu_ps (wet + 2 * i), laterPairs = _mm256_loadu_ps (wet + 2 * i + 8);
        const auto frames0to1and4to5 = _mm256_permute2f128_ps (pairs, laterPairs, 0x20), frames2to3and6to7 = _mm256_permute2f128_ps (pairs, laterPairs, 0x31);
        _mm256_storeu_ps (left + i, _mm256_shuffle_ps (frames0to1and4to5, frames2to3and6to7, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm256_storeu_ps (right + i, _mm256_shuffle_ps (frames0to1and4to5, frames2to3and6to7, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    anyLouder = _mm_or_ps (anyLouder, _mm_or_ps (_mm256_castps256_ps128 (louder), _mm256_extractf128_ps (louder, 1)));
    return i;
}

template <typename Run>
void HardwareFxStage::StageCore::runChunkAlone (Run& run, int start, int n) noexcept
{
    if (useEightLanes)
        runChunkAloneVex (run, start, n);
    else
        run.template runChunk<PairedOnePoleStages::BaselinePairs> (start, n);
}

// Flattened, so the run's loops take the AVX encoding, in which LanePairs'
// element moves are single inserts and extracts.
template <typename Run>
__attribute__ ((target ("avx"), flatten)) void HardwareFxStage::StageCore::runChunkAloneVex (Run& run, int start, int n) noexcept
{
    run.template runChunk<PairedOnePoleStages::LanePairs> (start, n);
}

template <typename Run>
void HardwareFxStage::StageCore::runRecursions (bool unclamped, int n, int matcherFrames, Run* beside, int besideStart) noexcept
{
    recursionPass<false> (unclamped, n, matcherFrames, beside, besideStart);
}

// Flattened: the blend (an AVX function) is inlined into the loop's
// lambdas only once they are inlined here.
template <typename Run>
__attribute__ ((target ("avx"), flatten)) void HardwareFxStage::StageCore::runRecursionsVex (bool unclamped, int n, int matcherFrames, Run* beside, int besideStart) noexcept
{
    recursionPass<true> (unclamped, n, matcherFrames, beside, besideStart);
}

template <bool blendCoefficient, typename Run>
[[gnu::always_inline]] inline void HardwareFxStage::StageCore::recursionPass (bool unclamped, int n, int matcherFrames, Run* beside, int besideStart) noexcept
{
    // Lanes 0 and 1 carry left and right. Lanes 2 and 3 of the bias
    // followers' vector carry the level matcher's two powers (reference,
    // coloured, of the chunk coloured before), which step in the same form,
    // e + (x − e) × coefficient, with their own coefficient; the other
    // vectors' lanes 2 and 3 run on zeros and are never stored.
    const auto zero = _mm_setzero_ps();
    const auto limitLow = _mm_set1_ps (-HardwareFxStage::limit), limitHigh = _mm_set1_ps (HardwareFxStage::limit);
    const auto pole = _mm_setr_ps (highPassPole[0], highPassPole[1], 0.0f, 0.0f);
    const auto lowPass = _mm_setr_ps (lowPassCoefficient[0], lowPassCoefficient[1], 0.0f, 0.0f);
    const auto release = _mm_set1_ps (envelopeReleaseCoefficient);
    // The bits that turn the release coefficient into the attack one: the
    // envelope's coefficient is the release's with them flipped where it rises.
    const auto attack = _mm_set1_ps (envelopeAttackCoefficient);
    const auto attackFlip = _mm_xor_ps (attack, release);
    auto& matcher = levelMatcher;
    const auto follower = _mm_setr_ps (biasFollowerCoefficient, biasFollowerCoefficient, matcher.powerCoefficient, matcher.powerCoefficient);
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto eight = _mm_set1_ps (8.0f);

    auto previous = _mm_setr_ps (channels[0].previousInput, channels[1].previousInput, 0.0f, 0.0f);
    auto dc = _mm_setr_ps (channels[0].dcBlocked, channels[1].dcBlocked, 0.0f, 0.0f);
    auto lp = _mm_setr_ps (channels[0].lowPassed, channels[1].lowPassed, 0.0f, 0.0f);
    auto envelope = _mm_setr_ps (channels[0].envelope, channels[1].envelope, 0.0f, 0.0f);
    auto bias = _mm_setr_ps (channels[0].biasFollower, channels[1].biasFollower, matcher.referencePower, matcher.colouredPower);

    // The filters' inputs and states are finite and bounded (the input
    // clamped, the states stored from these clamps), so every result is
    // finite and its clamp is the limit alone. Where loadSettledChunk found
    // that none of these clamps can bind, they are left out (a min or max
    // that does not bind hands its value back bit for bit). The powers are
    // finite too (see finishSettledChunk), so their lanes' bounds of
    // ±infinity hand them back as they are.
    const auto infinity = std::numeric_limits<float>::infinity();
    const auto biasLow = _mm_setr_ps (-HardwareFxStage::limit, -HardwareFxStage::limit, -infinity, -infinity);
    const auto biasHigh = _mm_setr_ps (HardwareFxStage::limit, HardwareFxStage::limit, infinity, infinity);
    // The powers alone over frames from .. to, in lanes 0 and 1 of a vector
    // of their own; `beside` steps its frames in the same loop, copied in
    // and out as in `run` below.
    const auto powersAlone = [&] (int from, int to, auto& beside) __attribute__ ((always_inline))
    {
        auto powers = _mm_movehl_ps (bias, bias);
        const auto powerCoefficient = _mm_set1_ps (matcher.powerCoefficient);
        auto besideSteps = beside;
        for (int i = from; i < to; ++i)
        {
            const auto j = (std::size_t)(2 * i);
            powers = _mm_add_ps (powers, _mm_mul_ps (_mm_sub_ps (_mm_loadl_pi (zero, (const __m64*)&scratch.powerTerms[j]), powers), powerCoefficient));
            _mm_storel_pi ((__m64*)&scratch.powers[j], powers);
            besideSteps.alongside (i);
        }
        bias = _mm_movelh_ps (bias, powers);
        beside = besideSteps;
    };
    // The lambdas are inlined by force: one out-of-line copy would serve
    // both runRecursions and runRecursionsVex in the plain encoding.
    const auto recursions = [&] (auto clampedTag) __attribute__ ((always_inline))
    {
        constexpr bool clamped = decltype (clampedTag)::value;
        const auto limitedLanes = [] (__m128 v, __m128 low, __m128 high)
        {
            if constexpr (clamped)
                return _mm_min_ps (high, _mm_max_ps (low, v));
            else
                return v;
        };
        // Frames from .. to; with the powers, the bias followers' vector
        // takes the frames' power targets as the inputs of its lanes 2 and 3,
        // and without them, it takes the low-pass's zeros and the powers are
        // put back after the run. The states are copied in and out, so the
        // loop keeps them in registers.
        // `beside` steps its own frames in the same loop, copied in and out too.
        const auto run = [&] (int from, int to, auto withPowersTag, auto& beside) __attribute__ ((always_inline))
        {
            constexpr bool withPowers = decltype (withPowersTag)::value;
            auto x0 = previous, d = dc, l = lp, e = envelope, b = bias;
            auto besideSteps = beside;
            const auto step = [&] (int i) __attribute__ ((always_inline))
            {
                const auto j = (std::size_t)(2 * i);
                // Frame i's pair, zeros above (the same bits as a low half loaded into zeros).
                const auto x = _mm_castpd_ps (_mm_load_sd ((const double*)&scratch.x[j]));
                d = limitedLanes (_mm_sub_ps (_mm_add_ps (_mm_mul_ps (pole, d), x), x0), limitLow, limitHigh);
                x0 = x;
                l = limitedLanes (_mm_add_ps (l, _mm_mul_ps (_mm_sub_ps (d, l), lowPass)), limitLow, limitHigh);

                const auto level = _mm_and_ps (l, absMask);
                const auto rising = _mm_cmpgt_ps (level, e);
                // The same bits either way; the blend takes one step where
                // the masking takes two, on the envelope's own chain.
                __m128 coefficient;
                if constexpr (blendCoefficient)
                    coefficient = attackWhereRising (release, attack, rising);
                else
                    coefficient = _mm_xor_ps (release, _mm_and_ps (rising, attackFlip));
                e = _mm_add_ps (e, _mm_mul_ps (_mm_sub_ps (level, e), coefficient));
                if constexpr (clamped)
                    e = _mm_min_ps (eight, _mm_max_ps (zero, e));

                const auto in = withPowers ? _mm_loadh_pi (l, (const __m64*)&scratch.powerTerms[j]) : l;
                b = limitedLanes (_mm_add_ps (b, _mm_mul_ps (_mm_sub_ps (in, b), follower)), biasLow, biasHigh);

                _mm_storel_pi ((__m64*)&scratch.lowPassed[j], l);
                _mm_storel_pi ((__m64*)&scratch.envelope[j], e);
                _mm_storel_pi ((__m64*)&scratch.bias[j], b);
                if constexpr (withPowers)
                    _mm_storeh_pi ((__m64*)&scratch.powers[j], b);
                besideSteps.alongside (i);
            };
            // Two frames per pass: half the loop's counting, and the input
            // carried to the next frame mostly stays where it was loaded.
            auto i = from;
            for (; i + 2 <= to; i += 2)
            {
                step (i);
                step (i + 1);
            }
            if (i < to)
                step (i);
            previous = x0;
            dc = d;
            lp = l;
            envelope = e;
            bias = b;
            beside = besideSteps;
        };
        NothingBeside nothing;
        if (beside != nullptr)
        {
            // beside's chunk of n frames: its frames 1 … n − 1 beside this
            // chunk's frames 0 … n − 2, the powers for all frames or none.
            // With no frames of this chunk (n = 0), the chunk is as long as
            // the powers, and its frames run beside theirs instead.
            using Pairs = std::conditional_t<blendCoefficient, PairedOnePoleStages::LanePairs, PairedOnePoleStages::BaselinePairs>;
            const auto besideFrames = n > 0 ? n : matcherFrames;
            auto steps = beside->template beginChunk<Pairs> (besideStart, besideFrames);
            const auto runBeside = [&] (auto withPowersTag) __attribute__ ((always_inline))
            {
                run (0, n - 1, withPowersTag, steps);
                run (n - 1, n, withPowersTag, nothing);
            };
            if (n == 0)
            {
                powersAlone (0, besideFrames - 1, steps);
                powersAlone (besideFrames - 1, besideFrames, nothing);
            }
            else if (matcherFrames == n)
                runBeside (std::true_type{});
            else
            {
                const auto powers = bias;
                runBeside (std::false_type{});
                bias = _mm_shuffle_ps (bias, powers, _MM_SHUFFLE (3, 2, 1, 0));
            }
            beside->endChunk (steps);
            return;
        }
        const auto both = std::min (n, matcherFrames);
        run (0, both, std::true_type{}, nothing);
        if (both < n)
        {
            const auto powers = bias;
            run (both, n, std::false_type{}, nothing);
            bias = _mm_shuffle_ps (bias, powers, _MM_SHUFFLE (3, 2, 1, 0));
        }
        if (both < matcherFrames)
            powersAlone (both, matcherFrames, nothing);
    };
    if (unclamped)
        recursions (std::false_type{});
    else
        recursions (std::true_type{});

    alignas (16) float state[5][4];
    _mm_store_ps (state[0], previous);
    _mm_store_ps (state[1], dc);
    _mm_store_ps (state[2], lp);
    _mm_store_ps (state[3], envelope);
    _mm_store_ps (state[4], bias);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c] = {state[0][c], state[1][c], state[2][c], state[3][c], state[4][c]};
    matcher.referencePower = state[4][2];
    matcher.colouredPower = state[4][3];
}

void HardwareFxStage::StageCore::colourSettledChunk (int n) noexcept
{
    const auto a = amount.current;
    const auto drive = (isOutputStage ? profile.outputSaturation : profile.inputSaturation) * a;
    const ColourTerms terms{a, a * driveDb.current, 1.0f + 1.85f * drive, drive > 1.0e-7f};
    if (useEightLanes)
        colourFramesEight (n, terms);
    else
        colourFrames (n, terms);
}

[[gnu::always_inline]] inline void HardwareFxStage::StageCore::finishSettledChunk (float* left, float* right, int n) noexcept
{
    // CharacterLevelMatcher::process over the chunk, operation for operation:
    // the two powers frame by frame (runRecursions), the gain targets four
    // frames at a time, the gain frame by frame, and the coloured pairs scaled
    // four frames at a time. The powers of finite inputs within ±24 stay
    // finite and the gain moves between finite values (its targets lie in
    // 0.1 … 1), so the matcher's resets of non-finite values never fire here.
    auto& matcher = levelMatcher;
    const auto zero = _mm_setzero_ps();
    const auto one = _mm_set1_ps (1.0f);
    const auto louderLanes = [] (__m128 reference, __m128 coloured)
    { return _mm_and_ps (_mm_cmpgt_ps (coloured, _mm_mul_ps (_mm_set1_ps (1.002f), reference)), _mm_cmpgt_ps (_mm_add_ps (coloured, reference), _mm_set1_ps (1.0e-10f))); };
    const auto insideLanes = [n] (int i) { return _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_setr_epi32 (0, 1, 2, 3), _mm_set1_epi32 (n - i))); };
    // The coloured pairs out as they are: frames i to i + 3 in one vector
    // each way, and from frame `from` (a multiple of four) to the chunk's
    // end, the frames past the last whole group one by one.
    const auto* wet = scratch.wet.data();
    const auto groupOut = [left, right, wet] (int i)
    {
        const auto first = _mm_load_ps (wet + 2 * i), second = _mm_load_ps (wet + 2 * i + 4);
        _mm_storeu_ps (left + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
    };
    const auto pairsOut = [left, right, wet, n, groupOut] (int from)
    {
        auto i = from;
        for (; i + 4 <= n; i += 4)
            groupOut (i);
        for (; i < n; ++i)
        {
            left[i] = wet[2 * i];
            right[i] = wet[2 * i + 1];
        }
    };
    // A target other than 1 needs a louder frame: with the gain at 1 and no
    // frame of the chunk louder (the last group's lanes past its end left
    // out), the gain stays at 1 and the matcher hands the coloured pairs
    // back as they are (finite and within ±24), so only that is asked
    // first. The pairs go out in the same loop: where a frame is louder,
    // the full pass below writes every frame again.
    if (matcher.gain == 1.0f)
    {
        const auto louderGroup = [this, louderLanes] (int i)
        {
            const auto first = _mm_load_ps (&scratch.powers[(std::size_t)(2 * i)]), second = _mm_load_ps (&scratch.powers[(std::size_t)(2 * i + 4)]);
            return louderLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
        };
        auto anyLouder = zero;
        auto i = useEightLanes ? pairsOutEight (left, right, n, anyLouder) : 0;
        for (; i + 4 <= n; i += 4)
        {
            anyLouder = _mm_or_ps (anyLouder, louderGroup (i));
            groupOut (i);
        }
        if (i < n)
        {
            anyLouder = _mm_or_ps (anyLouder, _mm_and_ps (louderGroup (i), insideLanes (i)));
            pairsOut (i);
        }
        if (_mm_movemask_ps (anyLouder) == 0)
            return;
    }

    // Lanes of the chunk's frames (the last group's past its end left out)
    // whose target is not 1.
    auto notOne = zero;
    for (int i = 0; i < n; i += 4)
    {
        const auto j = (std::size_t)(2 * i);
        const auto first = _mm_load_ps (&scratch.powers[j]), second = _mm_load_ps (&scratch.powers[j + 4]);
        const auto reference = _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
        const auto coloured = _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
        const auto louder = louderLanes (reference, coloured);
        // No frame louder: every target is 1 whatever the ratio.
        auto target = one;
        if (_mm_movemask_ps (louder) != 0)
        {
            const auto ratio = _mm_sqrt_ps (_mm_div_ps (_mm_add_ps (reference, _mm_set1_ps (1.0e-12f)), _mm_add_ps (coloured, _mm_set1_ps (1.0e-12f))));
            const auto limited = _mm_min_ps (_mm_max_ps (ratio, _mm_set1_ps (0.1f)), one);
            target = _mm_or_ps (_mm_and_ps (louder, limited), _mm_andnot_ps (louder, one));
        }
        _mm_store_ps (&scratch.gainTarget[(std::size_t)i], target);
        notOne = _mm_or_ps (notOne, _mm_and_ps (insideLanes (i), _mm_cmpneq_ps (target, one)));
    }
    // A gain at 1 with every target at 1 stays at 1, and the matcher then
    // hands the coloured pairs back as they are (finite and within ±24).
    const auto unity = matcher.gain == 1.0f && _mm_movemask_ps (notOne) == 0;
    if (unity)
    {
        pairsOut (0);
        return;
    }
    {
        auto g = matcher.gain;
        for (int i = 0; i < n; ++i)
        {
            const auto target = scratch.gainTarget[(std::size_t)i];
            const auto before = g;
            g += (target - g) * (g > target ? matcher.fallCoefficient : matcher.riseCoefficient);
            if (std::abs (target - g) < 1.0e-6f || (g == before && g < target))
                g = target;
            scratch.gain[(std::size_t)i] = g;
        }
        matcher.gain = g;
    }

    const auto matcherLow = _mm_set1_ps (-CharacterLevelMatcher::limit), matcherHigh = _mm_set1_ps (CharacterLevelMatcher::limit);
    const auto matcherClean = [zero, matcherLow, matcherHigh] (__m128 v)
    {
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (v, v), zero);
        return _mm_and_ps (finite, _mm_min_ps (matcherHigh, _mm_max_ps (matcherLow, v)));
    };
    auto i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto j = (std::size_t)i;
        const auto g = _mm_load_ps (&scratch.gain[j]);
        const auto first = matcherClean (_mm_mul_ps (_mm_unpacklo_ps (g, g), _mm_load_ps (&scratch.wet[2 * j])));
        const auto second = matcherClean (_mm_mul_ps (_mm_unpackhi_ps (g, g), _mm_load_ps (&scratch.wet[2 * j + 4])));
        _mm_storeu_ps (left + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    for (; i < n; ++i)
    {
        const auto j = (std::size_t)i;
        const auto g = scratch.gain[j];
        const auto wetLeft = g * scratch.wet[2 * j], wetRight = g * scratch.wet[2 * j + 1];
        left[i] = std::isfinite (wetLeft) ? std::clamp (wetLeft, -CharacterLevelMatcher::limit, CharacterLevelMatcher::limit) : 0.0f;
        right[i] = std::isfinite (wetRight) ? std::clamp (wetRight, -CharacterLevelMatcher::limit, CharacterLevelMatcher::limit) : 0.0f;
    }
}

void HardwareFxStage::StageCore::colourFrames (int n, const ColourTerms& terms) noexcept
{
    // processChannel's gain and saturation terms of the followers, the mix,
    // processWithParameters' crosstalk (output core) and trim, and the level
    // matcher's power targets, two frames per vector.
    const auto zero = _mm_setzero_ps();
    const auto limitLow = _mm_set1_ps (-HardwareFxStage::limit), limitHigh = _mm_set1_ps (HardwareFxStage::limit);
    const auto clampedLanes = [zero, limitLow, limitHigh] (__m128 v)
    {
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (v, v), zero);
        return _mm_and_ps (finite, _mm_min_ps (limitHigh, _mm_max_ps (limitLow, v)));
    };
    const auto onePointFive = _mm_set1_ps (1.5f);
    const auto driveTerm = _mm_set1_ps (terms.driveTerm);
    const auto compression = _mm_set1_ps (profile.envelopeCompressionDb);
    const auto amountLanes = _mm_set1_ps (terms.amount);
    const auto biasAmount = _mm_set1_ps (profile.bias);
    const auto k = _mm_set1_ps (terms.k);
    const auto gainTrim = _mm_setr_ps (calibration.outputGainTrim[0], calibration.outputGainTrim[1], calibration.outputGainTrim[0], calibration.outputGainTrim[1]);
    const auto crosstalk = _mm_set1_ps (crosstalkAmount), normaliser = _mm_set1_ps (crosstalkNormaliser), trim = _mm_set1_ps (trimGain);
    const auto half = _mm_set1_ps (0.5f);
    // Each frame's left and right swapped, and the sum of its two squares in both lanes.
    const auto swapped = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); };
    const auto halfPower = [half, swapped] (__m128 v)
    {
        const auto squares = _mm_mul_ps (v, v);
        return _mm_mul_ps (half, _mm_add_ps (squares, swapped (squares)));
    };
    const auto biasScalePairs = _mm_setr_ps (calibration.biasScale[0], calibration.biasScale[1], calibration.biasScale[0], calibration.biasScale[1]);
    for (int i = 0; i < 2 * n; i += 4)
    {
        const auto j = (std::size_t)i;
        const auto x = _mm_load_ps (&scratch.x[j]);
        const auto gainDb = _mm_sub_ps (driveTerm, _mm_mul_ps (_mm_mul_ps (_mm_min_ps (onePointFive, _mm_load_ps (&scratch.envelope[j])), compression), amountLanes));
        auto o = _mm_mul_ps (_mm_load_ps (&scratch.lowPassed[j]), FastVectorMath::exp10 (_mm_div_ps (gainDb, _mm_set1_ps (20.0f))));
        if (terms.saturate)
        {
            const auto b = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.07f), _mm_load_ps (&scratch.bias[j])), _mm_set1_ps (0.18f)), biasAmount), biasScalePairs), amountLanes);
            const auto f = FastVectorMath::tanh (_mm_mul_ps (k, b));
            const auto g = FastVectorMath::tanh (_mm_mul_ps (k, _mm_add_ps (o, b)));
            const auto slope = _mm_max_ps (_mm_mul_ps (k, _mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (f, f))), _mm_set1_ps (0.2f));
            o = _mm_div_ps (_mm_sub_ps (g, f), slope);
        }
        auto wet = clampedLanes (_mm_add_ps (x, _mm_mul_ps (amountLanes, _mm_sub_ps (_mm_mul_ps (o, gainTrim), x))));

        if (isOutputStage)
            wet = _mm_mul_ps (_mm_add_ps (wet, _mm_mul_ps (swapped (wet), crosstalk)), normaliser);
        wet = clampedLanes (_mm_mul_ps (wet, trim));
        _mm_store_ps (&scratch.wet[j], wet);

        // The level matcher's power targets, (reference, coloured) frame by
        // frame. Its inputs are finite and within ±24 here, so its own
        // cleaning leaves them as they are.
        const auto targets = _mm_shuffle_ps (halfPower (x), halfPower (wet), _MM_SHUFFLE (2, 0, 2, 0));
        _mm_store_ps (&scratch.powerTerms[j], _mm_shuffle_ps (targets, targets, _MM_SHUFFLE (3, 1, 2, 0)));
    }
}

__attribute__ ((target ("avx"))) void HardwareFxStage::StageCore::colourFramesEight (int n, const ColourTerms& terms) noexcept
{
    // colourFrames four frames per vector: lane for lane its operations in
    // its order (the shuffles work within each half as the four-lane ones
    // do), so the same values. Thirty-two frames per pass (eight vectors
    // side by side) while that many remain, then four per pass, so a short
    // chunk costs no more than its frames.
    // The terms on eight lanes and the bounds that choose the passes' forms
    // depend on the chunk's terms and on what prepare and the cache set
    // alone: made again only where those have changed since the last chunk.
    // Compared bit for bit: −0 and +0 compare equal but reach the lanes as
    // they are, and a NaN term (which equals nothing) may be kept as well.
    const auto same = [] (float a, float b) noexcept { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };
    if (!(colourPassValid && same (terms.amount, colourPassMadeFrom.amount) && same (terms.driveTerm, colourPassMadeFrom.driveTerm)
          && same (terms.k, colourPassMadeFrom.k) && terms.saturate == colourPassMadeFrom.saturate))
    {
        const auto trimPair = _mm256_setr_ps (calibration.outputGainTrim[0], calibration.outputGainTrim[1], calibration.outputGainTrim[0], calibration.outputGainTrim[1],
                                              calibration.outputGainTrim[0], calibration.outputGainTrim[1], calibration.outputGainTrim[0], calibration.outputGainTrim[1]);
        const auto biasScalePairs = _mm256_setr_ps (calibration.biasScale[0], calibration.biasScale[1], calibration.biasScale[0], calibration.biasScale[1],
                                                    calibration.biasScale[0], calibration.biasScale[1], calibration.biasScale[0], calibration.biasScale[1]);
        // The scratch's envelopes lie within 0 … 8 (clamped there, or proven
        // to stay inside by recursionsStayInside), so min (1.5, envelope) lies
        // within 0 … 1.5, and its bias followers within ±limit: bounds on the
        // gain exponents and on the bias terms' tanh arguments, with a margin
        // far above the rounding of the few products that form them. A NaN
        // anywhere fails the comparisons and keeps the full forms.
        const auto gainsInRange = std::abs (terms.driveTerm) + 1.5f * std::abs (profile.envelopeCompressionDb * terms.amount) <= 700.0f;
        const auto biasBound = std::abs (terms.k) * (0.07f * HardwareFxStage::limit + 0.18f) * std::abs (profile.bias)
                               * std::max (std::abs (calibration.biasScale[0]), std::abs (calibration.biasScale[1])) * std::abs (terms.amount);
        const auto biasesSmall = biasBound * 1.001f < 0.6f;
        // Within ±0.15 every exponent's x log2 10 rounds to 0 (see
        // FastVectorMathAvx::exp10NearZero).
        const auto gainBound = std::abs (terms.driveTerm) + 1.5f * std::abs (profile.envelopeCompressionDb * terms.amount);
        const auto gainsNearUnity = gainBound * 1.001f <= 20.0f * 0.15f;
        // The saturated o = (g − f) / slope lies within ±10 (g and f are tanh
        // values, slope at least 0.2): with a gain trim below 2.4 in magnitude
        // the mix x + amount (o trim − x), amount within 0 … 1 and x within
        // ±limit, lies between x and o trim but for a rounding far inside the
        // margin, so within ±limit. The crosstalk's normaliser undoes its
        // growth, so a trim gain below 1 by a margin keeps the output inside
        // too (without the first clamp's proof, its clamp has already held the
        // mix inside).
        const auto mixInside = terms.saturate && terms.amount >= 0.0f && terms.amount <= 1.0f
                               && std::max (std::abs (calibration.outputGainTrim[0]), std::abs (calibration.outputGainTrim[1])) * 10.0f * 1.001f <= 0.9f * HardwareFxStage::limit;
        const auto growth = isOutputStage ? (1.0f + std::abs (crosstalkAmount)) * std::abs (crosstalkNormaliser) : 1.0f;
        const auto trimmedInside = growth * std::abs (trimGain) * 1.001f <= 1.0f;
        colourPass = {_mm256_set1_ps (1.5f),
                      _mm256_set1_ps (terms.driveTerm),
                      _mm256_set1_ps (profile.envelopeCompressionDb),
                      _mm256_set1_ps (terms.amount),
                      _mm256_set1_ps (profile.bias),
                      _mm256_set1_ps (terms.k),
                      trimPair,
                      _mm256_set1_ps (crosstalkAmount),
                      _mm256_set1_ps (crosstalkNormaliser),
                      _mm256_set1_ps (trimGain),
                      biasScalePairs,
                      terms.saturate,
                      isOutputStage,
                      gainsInRange,
                      gainsNearUnity,
                      mixInside,
                      trimmedInside,
                      biasesSmall,
                      terms.amount == 1.0f};
        colourPassMadeFrom = terms;
        colourPassValid = true;
    }
    // A copy, which the stores to the scratch cannot touch, so its terms stay in registers.
    const auto t = colourPass;
    const ColourPassRows rows{scratch.x.data(), scratch.envelope.data(), scratch.lowPassed.data(), scratch.bias.data(), scratch.wet.data(), scratch.powerTerms.data()};
    constexpr int wide = 8;
    const auto values = 2 * n;
    auto i = 0;
    for (; i + 8 * wide <= values; i += 8 * wide)
        colourVectors<wide> (t, rows, (std::size_t)i);
    for (; i < values; i += 8)
        colourVectors<1> (t, rows, (std::size_t)i);
}

std::pair<float, float> HardwareFxStage::StageCore::processFrame (float left, float right) noexcept
{
    stepSmoothers();
    refreshCacheIfNeeded();
    return processWithParameters (left, right, amount.current, driveDb.current);
}

void HardwareFxStage::StageCore::reset() noexcept
{
    channels = {};
    amount.current = amount.target = Sanitise::finiteOr (parameters.amount, 0.0f);
    driveDb.current = driveDb.target = Sanitise::finiteOr (parameters.driveDb, 0.0f);
    trimDb.current = trimDb.target = Sanitise::finiteOr (parameters.trimDb, 0.0f);
    levelMatcher.reset();
    cacheValid = false;
}

void HardwareFxStage::StageCore::setParameters (HardwareFxStageParameters newParameters) noexcept
{
    parameters = newParameters;
    amount.target = parameters.amount;
    driveDb.target = parameters.driveDb;
    trimDb.target = parameters.trimDb;
}

//==============================================================================
void HardwareFxStage::prepare (double newSampleRate, HardwareFxStageParameters newParameters, std::uint64_t inputSeed, std::uint64_t outputSeed, int newProfileIndex)
{
    sampleRate = std::clamp (std::isfinite (newSampleRate) ? newSampleRate : 48000.0, 8000.0, 384000.0);
    profileIndex = (std::uint8_t)std::clamp (newProfileIndex, 0, 3);
    profile = HardwareFxStageConfig::profiles[profileIndex];
    parameters = clampParameters (newParameters);
    inputCore.prepare (sampleRate, profile, inputSeed, parameters, false);
    outputCore.prepare (sampleRate, profile, outputSeed, parameters, true);
    prepared = true;
}

void HardwareFxStage::setEightLanes (bool enabled) noexcept
{
    inputCore.setEightLanes (enabled);
    outputCore.setEightLanes (enabled);
}

void HardwareFxStage::StageCore::setEightLanes (bool enabled) noexcept
{
    useEightLanes = enabled && juce::SystemStats::hasAVX();
}

void HardwareFxStage::reset() noexcept
{
    inputCore.reset();
    outputCore.reset();
}

void HardwareFxStage::setParameters (HardwareFxStageParameters newParameters) noexcept
{
    const auto p = clampParameters (newParameters);
    if (p.amount == parameters.amount && p.driveDb == parameters.driveDb && p.trimDb == parameters.trimDb)
        return;

    parameters = p;
    inputCore.setParameters (p);
    outputCore.setParameters (p);
}

std::pair<float, float> HardwareFxStage::processInput (float left, float right) noexcept
{
    return prepared ? inputCore.processFrame (left, right) : safePair (left, right);
}

std::pair<float, float> HardwareFxStage::processOutput (float left, float right) noexcept
{
    return prepared ? outputCore.processFrame (left, right) : safePair (left, right);
}

void HardwareFxStage::processInputBlock (float* left, float* right, int numSamples) noexcept
{
    if (prepared)
        inputCore.processBlock (left, right, numSamples);
    else
        safeBlock (left, right, numSamples);
}

void HardwareFxStage::processOutputBlock (float* left, float* right, int numSamples) noexcept
{
    if (prepared)
        outputCore.processBlock (left, right, numSamples);
    else
        safeBlock (left, right, numSamples);
}

void HardwareFxStage::processInputBlockThen (float* left, float* right, int numSamples, HeldHighPassPairRun& after) noexcept
{
    if (prepared)
    {
        inputCore.processBlockThen (left, right, numSamples, after);
        return;
    }
    safeBlock (left, right, numSamples);
    if (numSamples > 0)
        after.runChunk<PairedOnePoleStages::BaselinePairs> (0, numSamples);
}

void HardwareFxStage::processOutputBlockAfter (float* left, float* right, int numSamples, HeldLowPassPairRun& before) noexcept
{
    if (prepared)
    {
        outputCore.processBlockAfter (left, right, numSamples, before);
        return;
    }
    if (numSamples > 0)
        before.runChunk<PairedOnePoleStages::BaselinePairs> (0, numSamples);
    safeBlock (left, right, numSamples);
}
} // namespace marlume::fx

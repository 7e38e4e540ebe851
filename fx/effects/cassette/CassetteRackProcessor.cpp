/*
 * Runs a stereo buffer through the cassette chain: oversampled magnetic stage, modulated
 * transport, high loss, ageing and noise, then a dry/wet mix and a bypass fade. setParameterState
 * only stores targets; prepare builds the stages and snaps the smoothers to those targets, and
 * process glides towards them. The wet signal lives in its own buffers while the caller's buffer
 * holds the dry signal, delayed by the oversampler's latency so both line up. Two counters cut the
 * audio into control ticks and carry over between calls, so tick spacing does not follow the block
 * size.
 */
#include "fx/effects/cassette/CassetteRackProcessor.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ull;
constexpr float halfPi = 1.57079632679489661923f;
constexpr float sampleLimit = 8.0f;

/** Non-finite to 0, then clamped to ±8. */
inline float clamp8 (float x) noexcept
{
    // Tested first because std::clamp passes a NaN through; an infinity becomes 0 too, not ±8.
    if (!std::isfinite (x))
        return 0.0f;
    return std::clamp (x, -sampleLimit, sampleLimit);
}

/** clamp8 on four lanes (a NaN lane fails the comparison). */
inline __m128 clamp8Four (__m128 x) noexcept
{
    // Clearing the sign bit gives |x|, and an infinite lane fails against FLT_MAX as well.
    // _mm_max_ps turns a NaN into −8 here, so the mask has to zero that lane at the end.
    const auto finite = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (FLT_MAX));
    return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-sampleLimit)), _mm_set1_ps (sampleLimit)));
}

std::uint64_t splitMix64 (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

float readValue (const RackEffectParameterBlock& block, int index, float fallback, float low, float high) noexcept
{
    // A block too short to reach index does not carry the parameter: index 135 needs a count of at
    // least 136.
    if (block.count <= index)
        return fallback;
    const auto v = block.values[(std::size_t)index];
    return std::isfinite (v) ? std::clamp (v, low, high) : fallback;
}

/** Per-tick smoothing coefficient: exp (−ticks / (t × rate)), t at least 1 ms, at most 2 s. */
float tickCoefficient (float milliseconds, int samplesPerTick, double rate) noexcept
{
    const auto seconds = milliseconds < 1.0f ? 0.001 : std::min (2000.0, (double)milliseconds) * 0.001;
    // The share of the distance left after one tick: 40 ms with 16 samples at 48 kHz gives exp
    // (−16 / 1920), about 0.992.
    return (float)std::exp (-(double)samplesPerTick / (seconds * rate));
}

float sampleCoefficient (float milliseconds, double rate) noexcept
{
    const auto seconds = std::max (0.001, (double)milliseconds * 0.001);
    return (float)std::exp (-1.0 / (seconds * rate));
}
} // namespace

bool CassetteRackProcessor::Smoothed::step (float target) noexcept
{
    if (value == target)
        return false;

    // An exponential approach in float stalls short of its target once the
    // remaining distance times (1 − coefficient) is below half a unit in the
    // last place (about 3e-5 below 1 for a 20 ms sample-rate smoother). A
    // step that no longer moves the value lands on the target instead, so
    // every smoothing ends and the settled paths take over.
    const auto next = target + coefficient * (value - target);
    value = next == value ? target : next;
    return true;
}

CassetteRackProcessor::CassetteRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
    , profile (classicCassetteProfile())
{
}

CassetteRackProcessor::~CassetteRackProcessor() = default;

// Only the low 32 bits of seed count. The sums may wrap, which is well defined for unsigned
// integers. Each k is mixed separately to give each generator a seed of its own, and the same uuid
// and seed give the same five at each prepare.
void CassetteRackProcessor::deriveStreamSeeds (const juce::String& instanceUuid, std::uint64_t seed, std::uint32_t (&streams)[5]) noexcept
{
    const auto base = static_cast<std::uint64_t> (instanceUuid.hashCode64()) + static_cast<std::uint64_t> (static_cast<std::uint32_t> (seed)) * golden;
    for (int k = 1; k <= 5; ++k)
        streams[k - 1] = static_cast<std::uint32_t> (splitMix64 (base + static_cast<std::uint64_t> (k) * golden));
}

// Stores targets and touches no audio state, so a change is heard as a glide from the next block
// on. A bypass value that is absent or NaN counts as off.
void CassetteRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    drive = readValue (block, 135, Fallbacks::drive, 0.0f, 1.0f);
    bias = readValue (block, 136, Fallbacks::bias, -1.0f, 1.0f);
    wow = readValue (block, 137, Fallbacks::wow, 0.0f, 1.0f);
    flutter = readValue (block, 138, Fallbacks::flutter, 0.0f, 1.0f);
    age = readValue (block, 139, Fallbacks::age, 0.0f, 1.0f);
    noise = readValue (block, 140, Fallbacks::noise, 0.0f, 1.0f);
    highLoss = readValue (block, 141, Fallbacks::highLoss, 0.0f, 1.0f);
    mix = readValue (block, 142, Fallbacks::mix, 0.0f, 1.0f);
    bypass = block.count > bypassIndex && block.values[(std::size_t)bypassIndex] >= 0.5f;
}

void CassetteRackProcessor::prepare (const RackProcessSpec& spec)
{
    // Negated so that a NaN rate is refused too. An unprepared processor leaves its buffers as
    // they are.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    prepared = spec.numChannels >= 2;
    if (!prepared)
        return;

    sampleRate = spec.sampleRate;
    maximumBlockSize = spec.maximumBlockSize;

    std::uint32_t streams[5];
    deriveStreamSeeds (getIdentity().instanceUuid, getCreationContext().seed, streams);
    wowGenerator.prepare (CassetteMotionGenerator::wow (profile), profile, sampleRate, streams[0]);
    flutterGenerator.prepare (CassetteMotionGenerator::flutter (profile), profile, sampleRate, streams[1]);
    ageDrift.prepare (profile, sampleRate, streams[2]);
    ageModel.prepare (profile, sampleRate, streams[3]);
    noiseModel.prepare (profile, sampleRate, streams[4]);

    transport.prepare (profile, sampleRate);
    highLossStage.prepare (profile, sampleRate);

    // Keeps the magnetic stage at or below 192 kHz for host rates up to that: 44.1 kHz × 4 = 176.4
    // kHz, 96 kHz × 2 = 192 kHz.
    oversamplingFactor = !std::isfinite (sampleRate) ? 1 : sampleRate <= 48000.0 ? 4
                                                       : sampleRate <= 96000.0   ? 2
                                                                                 : 1;
    oversampler.prepare (oversamplingFactor == 4 ? 2 : oversamplingFactor == 2 ? 1 : 0, maximumBlockSize);
    const auto reported = oversampler.getLatencySamples();
    // The dry ring delays by whole samples, so a fractional latency is rounded; below 1 there is
    // no delay.
    latencySamples = reported < 1.0 ? 0 : (int)std::lround (reported);

    magnetic.prepare (profile, (double)oversamplingFactor * sampleRate);

    wetLeft.assign ((size_t)maximumBlockSize, 0.0f);
    wetRight.assign ((size_t)maximumBlockSize, 0.0f);
    dryDelayLeft.assign ((size_t)latencySamples + 1, 0.0f);
    dryDelayRight.assign ((size_t)latencySamples + 1, 0.0f);
    dryDelayIndex = 0;

    const auto ticks = profile.controlBlockSamples;
    smoothedDrive.coefficient = tickCoefficient (profile.driveSmoothingMs, ticks, sampleRate);
    smoothedBias.coefficient = tickCoefficient (profile.biasSmoothingMs, ticks, sampleRate);
    smoothedWow.coefficient = tickCoefficient (profile.wowSmoothingMs, ticks, sampleRate);
    smoothedFlutter.coefficient = tickCoefficient (profile.flutterSmoothingMs, ticks, sampleRate);
    smoothedAge.coefficient = tickCoefficient (profile.ageSmoothingMs, ticks, sampleRate);
    smoothedNoise.coefficient = tickCoefficient (profile.noiseSmoothingMs, ticks, sampleRate);
    smoothedHighLoss.coefficient = tickCoefficient (profile.highLossSmoothingMs, ticks, sampleRate);
    // Mix and bypass step per sample and the others per tick, so their coefficients must come from
    // the matching function.
    smoothedMix.coefficient = sampleCoefficient (profile.mixSmoothingMs, sampleRate);
    smoothedBypass.coefficient = sampleCoefficient (profile.bypassSmoothingMs, sampleRate);

    smoothedDrive.snap (drive);
    smoothedBias.snap (bias);
    smoothedWow.snap (wow);
    smoothedFlutter.snap (flutter);
    smoothedAge.snap (age);
    smoothedNoise.snap (noise);
    smoothedHighLoss.snap (highLoss);
    smoothedMix.snap (mix);
    smoothedBypass.snap (bypass ? 1.0f : 0.0f);

    // processChunk refreshes the magnetic character only while drive or bias move, so it has to be
    // set once here, after their smoothers have been snapped.
    updateMagneticCharacter();
    mixCacheValid = false;
    oversampledTickCounter = 0;
    tickCounter = 0;
    warmUpSamples = (int)std::lround (0.05 * sampleRate);
    warmUpRemaining = 0;
    slotBypassed = wetStale = false;
}

// Silences delay lines and filters but leaves smoothers, motion, ageing and noise where they were.
// dryDelayIndex can stay too, since the ring is all zeros.
void CassetteRackProcessor::reset() noexcept
{
    if (!prepared)
        return;

    std::fill (dryDelayLeft.begin(), dryDelayLeft.end(), 0.0f);
    std::fill (dryDelayRight.begin(), dryDelayRight.end(), 0.0f);
    clearWetState();
}

void CassetteRackProcessor::clearWetState() noexcept
{
    magnetic.reset();
    highLossStage.reset();
    oversampler.reset();
    transport.reset();
}

void CassetteRackProcessor::refreshMixCache (float value) noexcept
{
    // An equal-power law: the squares of the two gains add up to 1, so 0.5 gives about 0.707 for
    // both.
    cachedMix = value;
    mixCos = std::cos (halfPi * value);
    mixSin = std::sin (halfPi * value);
    mixCacheValid = true;
}

// One control tick. The smoothers step first, then the age models and both generators advance with
// the same smoothed age, and only then do the transport, tone and noise stages get the results.
// Moving a stage update above the advances would feed it the previous tick's values.
void CassetteRackProcessor::runTransportTick() noexcept
{
    if (tickSmoothingActive)
    {
        smoothedWow.step (wow);
        smoothedFlutter.step (flutter);
        smoothedAge.step (age);
        smoothedNoise.step (noise);
        smoothedHighLoss.step (highLoss);
    }

    const auto a = smoothedAge.value;
    ageDrift.advance (a);
    ageModel.tick (a);
    const auto w = wowGenerator.advance (smoothedWow.value, a);
    const auto f = flutterGenerator.advance (smoothedFlutter.value, a);

    transport.setTransportTargets (w, f, ageDrift.commonMs, ageDrift.leftMs, ageDrift.rightMs, profile.controlBlockSamples);

    highLossStage.updateControl (smoothedDrive.value, smoothedBias.value, smoothedHighLoss.value,
                                 ageModel.toneLoss, ageModel.shelfLeft, ageModel.shelfRight);
    noiseModel.updateLevel (smoothedNoise.value, ageModel.noiseDb);
}

void CassetteRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!prepared || buffer.getNumChannels() < 2 || buffer.getNumSamples() < 1 || maximumBlockSize < 1)
        return;

    if (wetStale)
    {
        // Back from a slot bypass that had faded out: the wet path starts
        // from silence and the fade (still at 1) brings it in.
        clearWetState();
        smoothedBypass.snap (1.0f);
        // The fade waits for 50 ms, longer than the profile's 18 ms base delay, so the emptied wet
        // path can fill while the dry signal plays.
        warmUpRemaining = warmUpSamples;
        wetStale = false;
    }
    slotBypassed = false;
    processWet (buffer);
}

// The wet buffers and the oversampler are prepared for maximumBlockSize: with 480, a buffer of
// 1000 samples runs as 480, 480 and 40.
void CassetteRackProcessor::processWet (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto total = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The rack may hand a whole host block: take it in chunks of the prepared size.
    for (int start = 0; start < total; start += maximumBlockSize)
        processChunk (left + start, right + start, std::min (maximumBlockSize, total - start));
}

void CassetteRackProcessor::stageInput (float* left, float* right, int n) noexcept
{
    // Rounds down to a multiple of four: 10 samples give two groups of four and two single ones.
    const auto whole = n & ~3;
    for (int i = 0; i < whole; i += 4)
    {
        _mm_storeu_ps (wetLeft.data() + i, clamp8Four (_mm_loadu_ps (left + i)));
        _mm_storeu_ps (wetRight.data() + i, clamp8Four (_mm_loadu_ps (right + i)));
    }
    for (int i = whole; i < n; ++i)
    {
        wetLeft[(size_t)i] = clamp8 (left[i]);
        wetRight[(size_t)i] = clamp8 (right[i]);
    }
    if (latencySamples < 1)
    {
        std::copy_n (wetLeft.data(), n, left);
        std::copy_n (wetRight.data(), n, right);
    }
    else
    {
        for (int i = 0; i < n;)
        {
            // Stops at the ring's end so the inner loop needs no wrap; there each slot is read
            // before it is overwritten, which makes the delay exactly latencySamples. With a
            // latency of 3, 5 samples run as 3 and 2, and the last two outputs are this chunk's
            // first two inputs.
            const auto count = std::min (n - i, latencySamples - dryDelayIndex);
            auto* delayedLeft = dryDelayLeft.data() + dryDelayIndex;
            auto* delayedRight = dryDelayRight.data() + dryDelayIndex;
            for (int k = 0; k < count; ++k)
            {
                left[i + k] = delayedLeft[k];
                right[i + k] = delayedRight[k];
                delayedLeft[k] = wetLeft[(size_t)(i + k)];
                delayedRight[k] = wetRight[(size_t)(i + k)];
            }
            i += count;
            dryDelayIndex += count;
            if (dryDelayIndex >= latencySamples)
                dryDelayIndex = 0;
        }
    }
}

void CassetteRackProcessor::processChunk (float* left, float* right, int n) noexcept
{
    // 1. Input staging: the wet path takes the sanitised input, the buffer the
    //    dry signal aligned with the oversampler's latency.
    stageInput (left, right, n);

    // 2.–5. The magnetic stage on the oversampled signal.
    auto upBlock = oversampler.processUp (wetLeft.data(), wetRight.data(), n);

    const auto magneticMoving = smoothedDrive.value != drive || smoothedBias.value != bias;
    const auto upSamples = (int)upBlock.getNumSamples();
    auto* upLeft = upBlock.getChannelPointer (0);
    auto* upRight = upBlock.getChannelPointer (1);
    // Tick by tick, the character stepping at each while drive or bias move.
    for (int i = 0; i < upSamples;)
    {
        if (oversampledTickCounter <= 0)
        {
            oversampledTickCounter = oversamplingFactor * profile.controlBlockSamples;
            if (magneticMoving)
            {
                smoothedDrive.step (drive);
                smoothedBias.step (bias);
                updateMagneticCharacter();
            }
        }
        // A tick at 4× is 4 × 16 = 64 samples, so 100 give runs of 64 and 36 and leave 28 on the
        // counter for the next chunk. The lower bound of 1 keeps the loop moving.
        const auto stretch = std::max (1, std::min (upSamples - i, oversampledTickCounter));
        oversampledTickCounter -= stretch;
        magnetic.processBlock (upLeft + i, upRight + i, stretch);
        i += stretch;
    }

    oversampler.processDown (wetLeft.data(), wetRight.data(), n);

    // 6.–7. Block decisions.
    const auto mixMoving = smoothedMix.value != mix;
    // While the mix moves, the gains are renewed sample by sample below; this covers a mix at rest
    // whose gains are not cached yet, as after prepare.
    if (!mixMoving && !(mixCacheValid && cachedMix == mix))
        refreshMixCache (mix);

    const auto bypassTarget = bypass || slotBypassed ? 1.0f : 0.0f;
    // Decided once per chunk: a fade that ends midway stays in the blending branch, where b then
    // equals the target exactly.
    const auto bypassMoving = smoothedBypass.value != bypassTarget;
    tickSmoothingActive = smoothedWow.value != wow || smoothedFlutter.value != flutter || smoothedAge.value != age || smoothedNoise.value != noise || smoothedHighLoss.value != highLoss;

    // 8. Transport, tone, ageing and noise, stage by stage over each
    //    control tick's stretch, then mix and bypass sample by sample.
    for (int start = 0; start < n;)
    {
        if (tickCounter <= 0)
        {
            tickCounter = profile.controlBlockSamples;
            runTransportTick();
        }
        const auto stretch = std::max (1, std::min (n - start, tickCounter));
        tickCounter -= stretch;

        auto* wl = wetLeft.data() + start;
        auto* wr = wetRight.data() + start;
        transport.processBlock (wl, wr, stretch);
        highLossStage.processBlock (wl, wr, stretch);
        ageModel.processBlock (wl, wr, stretch);
        // Added after transport and tone, so neither the speed wobble nor the high loss acts on
        // the noise.
        noiseModel.addBlock (wl, wr, stretch);

        auto i = start;
        // Needs both smoothers settled and bypass off; the scalar loop takes the remaining 0 to 3
        // samples, or all of them otherwise.
        if (!mixMoving && !bypassMoving && bypassTarget == 0.0f)
        {
            // The mix at rest: four at a time, as below.
            const auto dryGain = _mm_set1_ps (mixCos), wetGain = _mm_set1_ps (mixSin);
            for (; i + 4 <= start + stretch; i += 4)
            {
                const auto wetL = clamp8Four (_mm_loadu_ps (wetLeft.data() + i)), wetR = clamp8Four (_mm_loadu_ps (wetRight.data() + i));
                // Clamped again since the two gains can add up to 1.41: dry and wet both at 8 with
                // mix 0.5 would give 11.3.
                _mm_storeu_ps (left + i, clamp8Four (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (left + i), dryGain), _mm_mul_ps (wetL, wetGain))));
                _mm_storeu_ps (right + i, clamp8Four (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (right + i), dryGain), _mm_mul_ps (wetR, wetGain))));
            }
        }
        for (; i < start + stretch; ++i)
        {
            const auto dryLeft = left[i];
            const auto dryRight = right[i];

            if (mixMoving)
            {
                smoothedMix.step (mix);
                if (!mixCacheValid || smoothedMix.value != cachedMix)
                    refreshMixCache (smoothedMix.value);
            }

            const auto mixedLeft = dryLeft * mixCos + clamp8 (wetLeft[(size_t)i]) * mixSin;
            const auto mixedRight = dryRight * mixCos + clamp8 (wetRight[(size_t)i]) * mixSin;

            if (!bypassMoving)
            {
                left[i] = clamp8 (bypassTarget == 0.0f ? mixedLeft : dryLeft);
                right[i] = clamp8 (bypassTarget == 0.0f ? mixedRight : dryRight);
            }
            else
            {
                if (warmUpRemaining > 0)
                    --warmUpRemaining;
                else
                    smoothedBypass.step (bypassTarget);
                const auto b = smoothedBypass.value;
                // b is the dry share: at 0.25 the output is 0.75 of the mix plus 0.25 of the dry
                // signal.
                left[i] = clamp8 ((1.0f - b) * mixedLeft + b * dryLeft);
                right[i] = clamp8 ((1.0f - b) * mixedRight + b * dryRight);
            }
        }
        start += stretch;
    }
}

// Slot bypass in two stages: the wet path runs on with the bypass target at 1 until the smoother
// gets there, then only the dry delay is served. The comparison with 1 below can end the fade
// because the smoother lands exactly on its target.
void CassetteRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || n < 1)
        return;

    // While the wet signal is still audible it fades out over 20 ms.
    if (!wetStale && smoothedBypass.value != 1.0f && maximumBlockSize >= 1)
    {
        slotBypassed = true;
        processWet (buffer);
        return;
    }

    // From here the wet stages stand still with old audio in them; the flag makes the next process
    // call clear them before use.
    wetStale = true;
    processDryOnly (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
}

void CassetteRackProcessor::processDryOnly (float* left, float* right, int n) noexcept
{
    // The input staging alone, a prepared block at a time: the dry signal
    // keeps the oversampler's latency while the wet path rests.
    for (int start = 0; start < n; start += maximumBlockSize)
        stageInput (left + start, right + start, std::min (maximumBlockSize, n - start));
}
} // namespace marlume::fx

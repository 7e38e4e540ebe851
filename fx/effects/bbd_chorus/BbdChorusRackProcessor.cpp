/*
 * Runs a stereo two-voice chorus in place on the rack's buffer. process and processBypassed both
 * lead to render, which refreshes the block's settings and then works in stretches of up to 64
 * samples: modulation, voice inputs and delays, the two delay voices, noise, and finally width,
 * mix and bypass. Parameters are only stored when set; render picks them up at the next block,
 * where the mode weights, width, mix and bypass approach them gradually. The gains derived from
 * width and mix are cached across blocks, and a four-lane mix is used only while those caches are
 * valid and nothing moves.
 */
#include "fx/effects/bbd_chorus/BbdChorusRackProcessor.h"

#include "common/SampleSanitiser.h"
#include "fx/RackParameterBankKind.h"
#include "fx/effects/shared/MagnitudeRangeScan.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
// One-pole factor for a time held between 1 and 500 ms. 40 ms at 48 kHz is 1920 samples, giving
// exp (-1 / 1920), about 0.99948.
float smoothingCoefficient (float milliseconds, double rate) noexcept
{
    const auto seconds = milliseconds < 1.0f ? 0.001 : std::min (500.0, (double)milliseconds) * 0.001;
    return (float)std::exp (-1.0 / (seconds * rate));
}

// A block too short to hold the index and a non-finite value both give the fallback; anything else
// is clamped to 0..1.
float unitOr (const RackEffectParameterBlock& block, int index, float fallback) noexcept
{
    if (block.count < index + 1)
        return fallback;
    const auto v = block.values[(size_t)index];
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : fallback;
}

// Only a missing entry gives the fallback. A NaN compares false and reads as off, whatever the
// fallback is.
bool toggleOr (const RackEffectParameterBlock& block, int index, bool fallback) noexcept
{
    return block.count < index + 1 ? fallback : block.values[(size_t)index] >= 0.5f;
}
} // namespace

BbdChorusRackProcessor::BbdChorusRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
}

BbdChorusRackProcessor::~BbdChorusRackProcessor()
{
    voiceA.release();
    voiceB.release();
}

int BbdChorusRackProcessor::getParameterBankKind() const noexcept
{
    return (int)RackParameterBankKind::bbdChorus;
}

void BbdChorusRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    modeI = toggleOr (block, 125, true);
    modeII = toggleOr (block, 126, false);
    width = unitOr (block, 127, 1.0f);
    mix = unitOr (block, 128, 1.0f);
    bypass = toggleOr (block, 129, false);
}

void BbdChorusRackProcessor::prepare (const RackProcessSpec& spec)
{
    // The negated comparison also rejects a NaN rate. The rest of the state keeps its former
    // values, but render does nothing while prepared is false.
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    prepared = spec.numChannels > 1;
    if (!prepared)
        return;

    sampleRate = spec.sampleRate;
    // Must come before modulation.prepare, which jumps the weights to whatever targets are stored;
    // set afterwards, they would glide in from the old ones.
    if (modeI && modeII)
        modulation.setWeightTargets (profile.combinedWeightI, profile.combinedWeightII, profile.driftDepthMs > 0.0f ? 1.0f : 0.0f);
    else
        modulation.setWeightTargets (modeI ? 1.0f : 0.0f, modeII ? 1.0f : 0.0f, 0.0f);

    modulation.prepare (sampleRate, profile);
    // With the default maxDelayMs of 12 the voices are prepared for 30 ms.
    const auto voiceMs = std::max (30.0f, profile.maxDelayMs);
    voiceA.prepare (sampleRate, voiceMs);
    voiceB.prepare (sampleRate, voiceMs);
    // Modulated delays stop 1 ms short of the length the voices were prepared with, so at 29 ms by
    // default.
    maxModulatedDelayMs = voiceMs - 1.0f;

    const auto& context = getCreationContext();
    const auto h = (std::uint64_t)context.identity.instanceUuid.hashCode64();
    // Seed, UUID hash and profile id are XORed, so instances created with the same seed but
    // different hashes still start from different values.
    noise.prepare (sampleRate, context.seed ^ h ^ ((std::uint64_t)profile.profileId << 48));

    widthCoefficient = smoothingCoefficient (profile.widthSmoothingMs, sampleRate);
    mixCoefficient = smoothingCoefficient (profile.mixSmoothingMs, sampleRate);
    // A 20 ms time constant: 960 samples at 48 kHz.
    bypassCoefficient = (float)std::exp (-1.0 / (0.02 * sampleRate));

    // Width, mix and bypass start on their targets, so playback does not open with a fade.
    // bypassGain is the share of the input in the output: 1 is fully bypassed.
    smoothedWidth = width;
    smoothedMix = mix;
    bypassGain = bypass ? 1.0f : 0.0f;
    // The cached gains may stem from an earlier prepare; clearing the flags makes render's sample
    // loop derive them again before the four-lane mix may use them.
    spreadValid = mixValid = false;
    slotBypass.prepare (sampleRate);
    // Comes last because it reads the weights that modulation.prepare has just set and configures
    // the voices and the noise prepared above.
    updateControlTargets();
}

// Clears the voices only. The modulation phases, the smoothed width and mix and the noise carry
// on.
void BbdChorusRackProcessor::reset() noexcept
{
    voiceA.reset();
    voiceB.reset();
}

// Sets the weight targets from the mode switches, then derives delay, depth, filter, gain and
// noise settings from the weights as they stand now. During a mode switch these settings therefore
// follow the glide, one step per rendered block. Drift is asked for only with both modes on and a
// positive drift depth.
void BbdChorusRackProcessor::updateControlTargets() noexcept
{
    if (modeI && modeII)
        modulation.setWeightTargets (profile.combinedWeightI, profile.combinedWeightII, profile.driftDepthMs > 0.0f ? 1.0f : 0.0f);
    else
        modulation.setWeightTargets (modeI ? 1.0f : 0.0f, modeII ? 1.0f : 0.0f, 0.0f);

    const auto& w = modulation.getWeights();
    // m is the overlap of the two modes: 0 when either weight is 0, so the combined offsets below
    // fade in only as both modes sound together.
    const auto e = w[0], f = w[1], m = std::min (e, f);
    // A weighted mean, so the sum of the weights does not scale the result: with both at 0.62,
    // base delays of 3.26 and 3.52 ms give 3.39 ms. With both weights near 0 it returns mode I's
    // value instead of dividing by almost nothing.
    const auto blend = [e, f] (float vI, float vII)
    { return e + f > 0.001f ? (vI * e + vII * f) / (e + f) : vI; };

    centreDelayMs = blend (profile.modeIBaseDelayMs, profile.modeIIBaseDelayMs) + profile.combinedBaseDelayMs * m;
    depthMs = blend (profile.modeIDepthMs, profile.modeIIDepthMs);
    const auto outputCutoff = blend (profile.modeIOutputCutoffHz, profile.modeIIOutputCutoffHz) + profile.combinedOutputCutoffHz * m;
    const auto gainDb = blend (profile.modeIOutputGainDb, profile.modeIIOutputGainDb) + profile.combinedGainDb * m;
    const auto inputCutoff = blend (profile.modeIInputCutoffHz, profile.modeIIInputCutoffHz);
    const auto saturation = blend (profile.modeISaturation, profile.modeIISaturation);

    // A voice's cutoff offset shifts its input and output filters alike.
    voiceA.setCharacter (inputCutoff + profile.voiceACutoffOffsetHz, outputCutoff + profile.voiceACutoffOffsetHz, saturation, gainDb + profile.voiceAGainOffsetDb, 1.0f);
    voiceB.setCharacter (inputCutoff + profile.voiceBCutoffOffsetHz, outputCutoff + profile.voiceBCutoffOffsetHz, saturation, gainDb + profile.voiceBGainOffsetDb, 1.0f);

    auto level = blend (profile.modeINoiseDb, profile.modeIINoiseDb);
    // A non-finite level becomes -80 dB; finite ones are held to -140..-40.
    level = std::isfinite (level) ? std::clamp (level, -140.0f, -40.0f) : -80.0f;
    const auto cutoff = std::isfinite (profile.noiseCutoffHz) ? std::clamp (profile.noiseCutoffHz, 500.0f, 16000.0f) : 6500.0f;
    const auto correlation = std::isfinite (profile.noiseCorrelation) ? std::clamp (profile.noiseCorrelation, 0.0f, 1.0f) : 0.5f;
    noise.configure (level, cutoff, correlation);
}

void BbdChorusRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (slotBypass.beginProcess (prepared))
    {
        // Back from a slot bypass that let blocks pass untouched: the voices
        // start again from silence and fade in from dry.
        reset();
        bypassGain = 1.0f;
    }
    render (buffer);
}

void BbdChorusRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    // Faded out, or nothing heard since prepare: the buffer passes on, held
    // within ±8 with a non-finite sample as 0, as the running path takes it
    // in; a clean buffer is only scanned.
    if (slotBypass.beginBypassed (prepared, bypassGain))
        render (buffer);
    else
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            MagnitudeRangeScan::holdWithin (buffer.getWritePointer (channel), buffer.getNumSamples(), Sanitise::Limit::plus18dB, wideScan);
}

// Processes channels 0 and 1 in place; further channels are left as they are. An unprepared
// processor, a buffer with fewer than two channels or an empty one returns before anything
// changes.
void BbdChorusRackProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || numSamples < 1)
        return;
    // Placed after the early return, so a block that was not processed is not marked as rendered.
    slotBypass.markRendered();

    juce::ScopedNoDenormals noDenormals;
    updateControlTargets();
    buffer.setNotClear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The voices' depth and centre are the block's: only the modulation
    // and the drift move per sample.
    struct VoiceDelay
    {
        float depth, centre;
    };
    // A negative or non-finite depth becomes 0, which leaves a fixed delay. The centre is at least
    // 0.1 ms, or 1 ms when it is not finite.
    const auto voiceDelayOf = [this] (float depthScale, float baseOffset)
    {
        auto depth = depthMs * depthScale;
        if (!(depth >= 0.0f) || !std::isfinite (depth))
            depth = 0.0f;
        auto centre = centreDelayMs + baseOffset;
        centre = std::isfinite (centre) ? std::max (0.1f, centre) : 1.0f;
        return VoiceDelay{depth, centre};
    };
    const auto delayA = voiceDelayOf (profile.voiceADepthScale, profile.voiceABaseOffsetMs);
    const auto delayB = voiceDelayOf (profile.voiceBDepthScale, profile.voiceBBaseOffsetMs);
    const auto maximumDelay = maxModulatedDelayMs;
    // With depth 1.95, centre 3.26 and no drift, modulation from -1 to 1 sweeps the delay from
    // 1.31 to 5.21 ms. The result is then held between 0.5 ms and the prepared maximum.
    const auto voiceDelay = [maximumDelay] (const VoiceDelay& v, float modulationValue, float driftMs)
    {
        const auto mod = std::isfinite (modulationValue) ? std::clamp (modulationValue, -1.0f, 1.0f) : 0.0f;
        const auto delay = v.depth * mod + v.centre + driftMs;
        return delay < 0.5f ? 0.5f : std::min (delay, maximumDelay);
    };
    const auto sideScale = profile.inputSideScale;

    // voiceDelay and the voices' inputs, four samples at a time.
    const auto limit = _mm_set1_ps (Sanitise::Limit::plus18dB), largest = _mm_set1_ps (FLT_MAX), signBit = _mm_set1_ps (-0.0f);
    // Clearing the sign bit gives the magnitude; NaN and infinity fail the comparison with
    // FLT_MAX, and the zero mask turns them into 0.
    const auto clamped = [&] (__m128 x)
    { return _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (signBit, x), largest), _mm_min_ps (_mm_max_ps (x, _mm_xor_ps (limit, signBit)), limit)); };
    const auto unitBound = _mm_set1_ps (1.0f), shortest = _mm_set1_ps (0.5f), longest = _mm_set1_ps (maximumDelay);
    const auto voiceDelayFour = [&] (const VoiceDelay& v, __m128 modulationValue, __m128 driftMs)
    {
        const auto mod = _mm_and_ps (_mm_cmple_ps (_mm_andnot_ps (signBit, modulationValue), largest),
                                     _mm_min_ps (_mm_max_ps (modulationValue, _mm_xor_ps (unitBound, signBit)), unitBound));
        const auto delay = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (v.depth), mod), _mm_set1_ps (v.centre)), driftMs);
        const auto low = _mm_cmplt_ps (delay, shortest);
        // The operand order matters: _mm_min_ps returns its second operand when the values do not
        // compare, which agrees with std::min (delay, maximumDelay) in voiceDelay.
        return _mm_or_ps (_mm_and_ps (low, shortest), _mm_andnot_ps (low, _mm_min_ps (longest, delay)));
    };
    const auto half = _mm_set1_ps (0.5f), sideScaleLanes = _mm_set1_ps (sideScale);

    // A stretch at a time, stage by stage: the modulation gives both
    // voices' inputs and delays, the two voices run the stretch side by side
    // with their states in registers, then noise, width, mix and bypass sample by
    // sample. Every stage keeps its own order, so the samples are those of
    // running the stages together sample by sample.
    constexpr int stretchLength = 64;
    alignas (16) float inputA[stretchLength], inputB[stretchLength];
    alignas (16) float delaysA[stretchLength], delaysB[stretchLength], wetFactors[stretchLength];
    alignas (16) float modulationA[stretchLength], modulationB[stretchLength], driftMs[stretchLength];
    for (int start = 0; start < numSamples; start += stretchLength)
    {
        const auto n = std::min (stretchLength, numSamples - start);
        modulation.advanceRun (modulationA, modulationB, driftMs, wetFactors, n);
        auto k = 0;
        for (; k + 4 <= n; k += 4)
        {
            const auto inL = clamped (_mm_loadu_ps (left + start + k)), inR = clamped (_mm_loadu_ps (right + start + k));
            const auto mid = _mm_mul_ps (half, _mm_add_ps (inL, inR));
            // The side signal goes to the voices with opposite signs. At a side scale of 0.35,
            // left 1 and right 0 give mid 0.5 and side 0.175, so the voices receive 0.675 and
            // 0.325.
            const auto side = _mm_mul_ps (_mm_mul_ps (half, _mm_sub_ps (inL, inR)), sideScaleLanes);
            _mm_store_ps (inputA + k, _mm_add_ps (mid, side));
            _mm_store_ps (inputB + k, _mm_sub_ps (mid, side));
            const auto drift = _mm_load_ps (driftMs + k);
            _mm_store_ps (delaysA + k, voiceDelayFour (delayA, _mm_load_ps (modulationA + k), drift));
            _mm_store_ps (delaysB + k, voiceDelayFour (delayB, _mm_load_ps (modulationB + k), drift));
        }
        for (; k < n; ++k)
        {
            const auto inL = Sanitise::clamped (left[start + k], Sanitise::Limit::plus18dB);
            const auto inR = Sanitise::clamped (right[start + k], Sanitise::Limit::plus18dB);
            const auto mid = 0.5f * (inL + inR);
            const auto side = 0.5f * (inL - inR) * sideScale;
            inputA[k] = mid + side;
            inputB[k] = mid - side;
            delaysA[k] = voiceDelay (delayA, modulationA[k], driftMs[k]);
            delaysB[k] = voiceDelay (delayB, modulationB[k], driftMs[k]);
        }
        // The delays at the stretch's last sample; each stretch overwrites them, so the block's
        // final values remain.
        lastDelaysMs = {delaysA[n - 1], delaysB[n - 1]};
        // Input and output arrays are the same, so from here on inputA and inputB hold the voices'
        // wet signal. The dry signal is read again from the buffer, which this stretch has not yet
        // written.
        BbdDelayVoice::processPair (voiceA, voiceB, inputA, inputB, delaysA, delaysB, inputA, inputB, n);

        alignas (16) float hissA[stretchLength], hissB[stretchLength], bypassGains[stretchLength];
        noise.fill (hissA, hissB, n);
        const auto gainBefore = bypassGain;
        // The bypass fade is advanced for the whole stretch up front, so that its end value can be
        // compared with gainBefore before choosing how to mix.
        for (int j = 0; j < n; ++j)
        {
            slotBypass.advance (bypass, bypassGain, bypassCoefficient);
            bypassGains[j] = bypassGain;
        }

        k = 0;
        auto wetFactorsSteady = true;
        // Compared with the factor that dryGain and wetGain were computed from; one differing
        // sample sends the stretch to the scalar loop.
        for (int j = 0; j < n; ++j)
            wetFactorsSteady = wetFactorsSteady && wetFactors[j] == cachedWetFactor;
        // A smoothing step that leaves width or mix where it is leaves it
        // there for good: on its target, or stalled a unit in the last place
        // short of it, where the step rounds back to the same value.
        const auto widthHolds = width + widthCoefficient * (smoothedWidth - width) == smoothedWidth;
        const auto mixHolds = mix + mixCoefficient * (smoothedMix - mix) == smoothedMix;
        // The four-lane mix reads the cached gains and never refreshes them, so the caches must be
        // valid and match the smoothed values, which in turn must have stopped moving.
        if (widthHolds && spreadValid && cachedWidth == smoothedWidth && mixHolds && mixValid && cachedMix == smoothedMix && wetFactorsSteady
            && bypassGain == gainBefore)
        {
            // Width, mix and bypass at rest (the bypass fade moves one way
            // only, so one that ends the stretch where it began held all
            // through): the mix below, four samples at a time.
            const auto g0 = _mm_set1_ps (spreadGains[0]), g1 = _mm_set1_ps (spreadGains[1]), normaliser = _mm_set1_ps (spreadNormaliser);
            const auto dry = _mm_set1_ps (dryGain), wet = _mm_set1_ps (wetGain), b = _mm_set1_ps (bypassGain), rest = _mm_set1_ps (1.0f - bypassGain);
            for (; k + 4 <= n; k += 4)
            {
                const auto i = start + k;
                const auto inL = clamped (_mm_loadu_ps (left + i)), inR = clamped (_mm_loadu_ps (right + i));
                // These locals hide the member voices of the same name inside this loop.
                const auto voiceA = _mm_add_ps (_mm_load_ps (inputA + k), _mm_load_ps (hissA + k));
                const auto voiceB = _mm_add_ps (_mm_load_ps (inputB + k), _mm_load_ps (hissB + k));
                const auto wetL = _mm_mul_ps (_mm_mul_ps (normaliser, _mm_add_ps (_mm_mul_ps (g0, voiceA), _mm_mul_ps (g1, voiceB))), wet);
                const auto wetR = _mm_mul_ps (_mm_mul_ps (normaliser, _mm_add_ps (_mm_mul_ps (g0, voiceB), _mm_mul_ps (g1, voiceA))), wet);
                _mm_storeu_ps (left + i, clamped (_mm_add_ps (_mm_mul_ps (b, inL), _mm_mul_ps (rest, _mm_add_ps (_mm_mul_ps (dry, inL), wetL)))));
                _mm_storeu_ps (right + i, clamped (_mm_add_ps (_mm_mul_ps (b, inR), _mm_mul_ps (rest, _mm_add_ps (_mm_mul_ps (dry, inR), wetR)))));
            }
        }
        // Takes the last one to three samples after the four-lane mix, or the whole stretch when
        // something is still moving, since k is then still 0.
        for (; k < n; ++k)
        {
            const auto i = start + k;
            const auto inL = Sanitise::clamped (left[i], Sanitise::Limit::plus18dB);
            const auto inR = Sanitise::clamped (right[i], Sanitise::Limit::plus18dB);
            const auto a = inputA[k] + hissA[k];
            const auto b = inputB[k] + hissB[k];

            smoothedWidth = width + widthCoefficient * (smoothedWidth - width);
            if (!spreadValid || smoothedWidth != cachedWidth)
            {
                cachedWidth = smoothedWidth;
                // Width 1 gives gains 1 and 0, each voice on its own side; width 0 gives 0.5 and
                // 0.5, the same sum on both sides.
                spreadGains = {0.5f + 0.5f * smoothedWidth, 0.5f - 0.5f * smoothedWidth};
                // Evens out the power across widths: the squares sum to 1 at width 1, for a factor
                // of 1, and to 0.5 at width 0, for a factor of about 1.41.
                spreadNormaliser = 1.0f / std::sqrt (std::max (0.25f, spreadGains[0] * spreadGains[0] + spreadGains[1] * spreadGains[1]));
                spreadValid = true;
            }

            smoothedMix = mix + mixCoefficient * (smoothedMix - mix);
            if (!mixValid || smoothedMix != cachedMix || wetFactors[k] != cachedWetFactor)
            {
                cachedMix = smoothedMix;
                cachedWetFactor = wetFactors[k];
                // The wet factor scales the mix, so with both modes off x glides to 0 and the dry
                // path returns to unity.
                const auto x = smoothedMix * wetFactors[k];
                // With the default scale 1.344 and exponent 2.7, x = 0 gives dry 1 and wet 0, x =
                // 0.5 about 0.91 and 0.455, and x = 1 about 0.653 for both. The power and root are
                // costly, hence the cache.
                dryGain = 1.0f / std::sqrt (1.0f + profile.mixLawScale * std::pow (x, profile.mixLawExponent));
                wetGain = x * dryGain;
                mixValid = true;
            }

            const auto bypassNow = bypassGains[k];
            const auto g0 = spreadGains[0], g1 = spreadGains[1];
            const auto wetL = spreadNormaliser * (g0 * a + g1 * b) * wetGain;
            const auto wetR = spreadNormaliser * (g0 * b + g1 * a) * wetGain;
            // At a bypass gain of 1 only the clamped input remains; at 0 only the chorus mix.
            // Right uses the same gains with the voices exchanged.
            left[i] = Sanitise::clamped (bypassNow * inL + (1.0f - bypassNow) * (dryGain * inL + wetL), Sanitise::Limit::plus18dB);
            right[i] = Sanitise::clamped (bypassNow * inR + (1.0f - bypassNow) * (dryGain * inR + wetR), Sanitise::Limit::plus18dB);
        }
    }
}
} // namespace marlume::fx

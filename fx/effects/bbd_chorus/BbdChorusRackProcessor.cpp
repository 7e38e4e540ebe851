#include "fx/effects/bbd_chorus/BbdChorusRackProcessor.h"

#include "common/SampleSanitiser.h"
#include "fx/RackParameterBankKind.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
float smoothingCoefficient (float milliseconds, double rate) noexcept
{
    const auto seconds = milliseconds < 1.0f ? 0.001 : std::min (500.0, (double)milliseconds) * 0.001;
    return (float)std::exp (-1.0 / (seconds * rate));
}

float unitOr (const RackEffectParameterBlock& block, int index, float fallback) noexcept
{
    if (block.count < index + 1)
        return fallback;
    const auto v = block.values[(size_t)index];
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : fallback;
}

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
    if (!(spec.sampleRate > 0.0) || spec.maximumBlockSize <= 0)
    {
        prepared = false;
        return;
    }
    prepared = spec.numChannels > 1;
    if (!prepared)
        return;

    sampleRate = spec.sampleRate;
    if (modeI && modeII)
        modulation.setWeightTargets (profile.combinedWeightI, profile.combinedWeightII, profile.driftDepthMs > 0.0f ? 1.0f : 0.0f);
    else
        modulation.setWeightTargets (modeI ? 1.0f : 0.0f, modeII ? 1.0f : 0.0f, 0.0f);

    modulation.prepare (sampleRate, profile);
    const auto voiceMs = std::max (30.0f, profile.maxDelayMs);
    voiceA.prepare (sampleRate, voiceMs);
    voiceB.prepare (sampleRate, voiceMs);
    maxModulatedDelayMs = voiceMs - 1.0f;

    const auto& context = getCreationContext();
    const auto h = (std::uint64_t)context.identity.instanceUuid.hashCode64();
    noise.prepare (sampleRate, context.seed ^ h ^ ((std::uint64_t)profile.profileId << 48));

    widthCoefficient = smoothingCoefficient (profile.widthSmoothingMs, sampleRate);
    mixCoefficient = smoothingCoefficient (profile.mixSmoothingMs, sampleRate);
    bypassCoefficient = (float)std::exp (-1.0 / (0.02 * sampleRate));

    smoothedWidth = width;
    smoothedMix = mix;
    bypassGain = bypass ? 1.0f : 0.0f;
    spreadValid = mixValid = false;
    slotBypass.prepare (sampleRate);
    updateControlTargets();
}

void BbdChorusRackProcessor::reset() noexcept
{
    voiceA.reset();
    voiceB.reset();
}

void BbdChorusRackProcessor::updateControlTargets() noexcept
{
    if (modeI && modeII)
        modulation.setWeightTargets (profile.combinedWeightI, profile.combinedWeightII, profile.driftDepthMs > 0.0f ? 1.0f : 0.0f);
    else
        modulation.setWeightTargets (modeI ? 1.0f : 0.0f, modeII ? 1.0f : 0.0f, 0.0f);

    const auto& w = modulation.getWeights();
    const auto e = w[0], f = w[1], m = std::min (e, f);
    const auto blend = [e, f] (float vI, float vII)
    { return e + f > 0.001f ? (vI * e + vII * f) / (e + f) : vI; };

    centreDelayMs = blend (profile.modeIBaseDelayMs, profile.modeIIBaseDelayMs) + profile.combinedBaseDelayMs * m;
    depthMs = blend (profile.modeIDepthMs, profile.modeIIDepthMs);
    const auto outputCutoff = blend (profile.modeIOutputCutoffHz, profile.modeIIOutputCutoffHz) + profile.combinedOutputCutoffHz * m;
    const auto gainDb = blend (profile.modeIOutputGainDb, profile.modeIIOutputGainDb) + profile.combinedGainDb * m;
    const auto inputCutoff = blend (profile.modeIInputCutoffHz, profile.modeIIInputCutoffHz);
    const auto saturation = blend (profile.modeISaturation, profile.modeIISaturation);

    voiceA.setCharacter (inputCutoff + profile.voiceACutoffOffsetHz, outputCutoff + profile.voiceACutoffOffsetHz, saturation, gainDb + profile.voiceAGainOffsetDb, 1.0f);
    voiceB.setCharacter (inputCutoff + profile.voiceBCutoffOffsetHz, outputCutoff + profile.voiceBCutoffOffsetHz, saturation, gainDb + profile.voiceBGainOffsetDb, 1.0f);

    auto level = blend (profile.modeINoiseDb, profile.modeIINoiseDb);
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
    // Faded out, or nothing heard since prepare: the buffer passes untouched.
    if (slotBypass.beginBypassed (prepared, bypassGain))
        render (buffer);
}

void BbdChorusRackProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || numSamples < 1)
        return;
    slotBypass.markRendered();

    juce::ScopedNoDenormals noDenormals;
    updateControlTargets();
    buffer.setNotClear();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto voiceDelay = [this] (float modulationValue, float depthScale, float baseOffset, float driftMs)
    {
        const auto mod = std::isfinite (modulationValue) ? std::clamp (modulationValue, -1.0f, 1.0f) : 0.0f;
        auto depth = depthMs * depthScale;
        if (!(depth >= 0.0f) || !std::isfinite (depth))
            depth = 0.0f;
        auto centre = centreDelayMs + baseOffset;
        centre = std::isfinite (centre) ? std::max (0.1f, centre) : 1.0f;
        const auto delay = depth * mod + centre + driftMs;
        return delay < 0.5f ? 0.5f : std::min (delay, maxModulatedDelayMs);
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = Sanitise::clamped (left[i], Sanitise::Limit::plus18dB);
        const auto inR = Sanitise::clamped (right[i], Sanitise::Limit::plus18dB);
        const auto m = modulation.advance();

        const auto mid = 0.5f * (inL + inR);
        const auto side = 0.5f * (inL - inR) * profile.inputSideScale;
        lastDelaysMs = {voiceDelay (m.modulationA, profile.voiceADepthScale, profile.voiceABaseOffsetMs, m.driftMs),
                        voiceDelay (m.modulationB, profile.voiceBDepthScale, profile.voiceBBaseOffsetMs, m.driftMs)};
        auto a = voiceA.processSample (mid + side, lastDelaysMs[0]);
        auto b = voiceB.processSample (mid - side, lastDelaysMs[1]);
        const auto hiss = noise.next();
        a += hiss[0];
        b += hiss[1];

        smoothedWidth = width + widthCoefficient * (smoothedWidth - width);
        if (!spreadValid || smoothedWidth != cachedWidth)
        {
            cachedWidth = smoothedWidth;
            spreadGains = {0.5f + 0.5f * smoothedWidth, 0.5f - 0.5f * smoothedWidth};
            spreadNormaliser = 1.0f / std::sqrt (std::max (0.25f, spreadGains[0] * spreadGains[0] + spreadGains[1] * spreadGains[1]));
            spreadValid = true;
        }

        smoothedMix = mix + mixCoefficient * (smoothedMix - mix);
        if (!mixValid || smoothedMix != cachedMix || m.wetFactor != cachedWetFactor)
        {
            cachedMix = smoothedMix;
            cachedWetFactor = m.wetFactor;
            const auto x = smoothedMix * m.wetFactor;
            dryGain = 1.0f / std::sqrt (1.0f + profile.mixLawScale * std::pow (x, profile.mixLawExponent));
            wetGain = x * dryGain;
            mixValid = true;
        }

        slotBypass.advance (bypass, bypassGain, bypassCoefficient);

        const auto g0 = spreadGains[0], g1 = spreadGains[1];
        const auto wetL = spreadNormaliser * (g0 * a + g1 * b) * wetGain;
        const auto wetR = spreadNormaliser * (g0 * b + g1 * a) * wetGain;
        left[i] = Sanitise::clamped (bypassGain * inL + (1.0f - bypassGain) * (dryGain * inL + wetL), Sanitise::Limit::plus18dB);
        right[i] = Sanitise::clamped (bypassGain * inR + (1.0f - bypassGain) * (dryGain * inR + wetR), Sanitise::Limit::plus18dB);
    }
}
} // namespace marlume::fx

#include "fx/effects/shimmer/ShimmerFeedbackPath.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float ladderLimit = 12.0f;

/** Any of four values not finite or beyond the ladder's limit: |x| <= 12
    fails for NaN as well as for a large or infinite x. */
bool anyRunaway (float a, float b, float c, float d) noexcept
{
    const auto magnitudes = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_setr_ps (a, b, c, d));
    return _mm_movemask_ps (_mm_cmple_ps (magnitudes, _mm_set1_ps (ladderLimit))) != 0xf;
}

float clampedShift (float shift) noexcept
{
    return std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
}
} // namespace

float ShimmerFeedbackPath::feedbackDelayFor (float x) const noexcept
{
    if (x < 0.0f)
        return (float)(0.22 * sampleRate);
    return (float)(sampleRate * (3.0 + 217.0 * std::pow (1.0 - std::min (1.0, (double)x), 1.65)) / 1000.0);
}

void ShimmerFeedbackPath::prepare (double newSampleRate, float newTone, float shift, std::int64_t seed, float newDiffusion, ShimmerCharacter newCharacter)
{
    sampleRate = std::max (1.0, newSampleRate);
    shiftSemitones = clampedShift (shift);
    diffusion = std::clamp (std::isfinite (newDiffusion) ? newDiffusion : 0.0f, 0.0f, 1.0f);
    tone = std::clamp (std::isfinite (newTone) ? newTone : 0.0f, 0.0f, 1.0f);
    character = newCharacter;

    window.fill();
    entryShifter.prepare (sampleRate, shiftSemitones, seed ^ (std::int64_t)0x1637a9d21f4b6801ll, window);
    feedbackShifter.prepare (sampleRate, shiftSemitones, seed ^ (std::int64_t)0x5a17d34b2c6e190fll, window);
    pitchRatio = std::pow (2.0f, shiftSemitones / 12.0f);
    filter.prepare (sampleRate, tone, pitchRatio);
    vintageStage.prepare (sampleRate, (std::uint64_t)seed ^ 0x7d3cb52a9104e6f8ull, shiftSemitones, character);
    feedbackDelayLeft.prepare (sampleRate, 0.24);
    feedbackDelayRight.prepare (sampleRate, 0.24);

    const auto rampSteps = dsp::LinearRamp::stepsFor (sampleRate, 0.14);
    diffusionRamp.reset (rampSteps);
    delayRamp.reset (rampSteps);
    diffusionRamp.setCurrentAndTargetValue (diffusion);
    delayRamp.setCurrentAndTargetValue (feedbackDelayFor (diffusion));
    muteLength = std::max (1, (int)std::round (0.1 * sampleRate));
    prepared = true;
    reset();
}

void ShimmerFeedbackPath::reset() noexcept
{
    entryShifter.reset();
    feedbackShifter.reset();
    filter.resetState();
    vintageStage.reset();
    feedbackDelayLeft.reset();
    feedbackDelayRight.reset();
    delayRamp.setCurrentAndTargetValue (feedbackDelayFor (diffusion));
    diffusionRamp.setCurrentAndTargetValue (diffusion);
    muteRemaining = 0;
}

void ShimmerFeedbackPath::setParameters (float newTone, float shift, float newDiffusion, ShimmerCharacter newCharacter) noexcept
{
    shift = clampedShift (shift);
    auto updateFilters = false;
    if (shift != shiftSemitones)
    {
        shiftSemitones = shift;
        pitchRatio = std::pow (2.0f, shift / 12.0f);
        entryShifter.setShiftSemitones (shift);
        feedbackShifter.setShiftSemitones (shift);
        vintageStage.setShiftSemitones (shift);
        updateFilters = true;
    }

    newTone = std::clamp (std::isfinite (newTone) ? newTone : tone, 0.0f, 1.0f);
    if (newTone != tone || updateFilters)
    {
        tone = newTone;
        filter.setParameters (tone, pitchRatio);
    }

    newCharacter = shimmerCharacterFrom ((int)newCharacter);
    if (newCharacter != character)
    {
        character = newCharacter;
        vintageStage.setCharacterAndAmount (character, characterAmount);
    }

    newDiffusion = std::clamp (std::isfinite (newDiffusion) ? newDiffusion : diffusion, 0.0f, 1.0f);
    if (newDiffusion != diffusion)
    {
        diffusion = newDiffusion;
        diffusionRamp.setTargetValue (diffusion);
        delayRamp.setTargetValue (feedbackDelayFor (diffusion));
    }
}

void ShimmerFeedbackPath::setCharacterAmount (float amount) noexcept
{
    amount = std::clamp (std::isfinite (amount) ? amount : 1.0f, 0.0f, 1.0f);
    if (amount == characterAmount)
        return;
    characterAmount = amount;
    vintageStage.setCharacterAndAmount (character, characterAmount);
}

void ShimmerFeedbackPath::triggerEmergencyMute() noexcept
{
    muteRemaining = muteLength;
    ++emergencyMuteCount;
    filter.resetState();
}

void ShimmerFeedbackPath::advanceMutedPath() noexcept
{
    const float silence[4]{};
    float discard[4];
    ShimmerGranularPitchShifter::processFinitePair (entryShifter, feedbackShifter, silence, discard);
    const auto d = delayRamp.getNextValue();
    (void)feedbackDelayLeft.readSample (d);
    (void)feedbackDelayRight.readSample (d);
    if (feedbackDelayLeft.getSize() > 0)
        feedbackDelayLeft.writeSample (0.0f);
    if (feedbackDelayRight.getSize() > 0)
        feedbackDelayRight.writeSample (0.0f);
}

void ShimmerFeedbackPath::processLadderSample (float entryLeft, float entryRight, float feedbackLeft, float feedbackRight, float& out0, float& out1, float& out2, float& out3) noexcept
{
    out0 = out1 = out2 = out3 = 0.0f;
    if (!prepared)
        return;

    diffusionRamp.getNextValue();

    if (anyRunaway (entryLeft, entryRight, feedbackLeft, feedbackRight))
    {
        triggerEmergencyMute();
        return;
    }

    if (muteRemaining >= 1)
    {
        advanceMutedPath();
        --muteRemaining;
        return;
    }

    // Both ladders' filters in one pass (the ladders share no state, so each
    // stage may run for both before the next).
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, filter.processPrePitch (_mm_setr_ps (entryLeft, entryRight, feedbackLeft, feedbackRight)));
    const auto shifted = ShimmerGranularPitchShifter::processFinitePairLanes (entryShifter, feedbackShifter, lanes);
    float x, y;
    _mm_store_ps (lanes, filter.processPostPitch (shifted));
    out0 = lanes[0];
    out1 = lanes[1];
    x = lanes[2];
    y = lanes[3];
    if (!vintageStage.pitchSectionsAtRest())
        vintageStage.processPitchSamples (out0, out1, x, y);

    readFeedbackDelays (delayRamp.getNextValue(), out2, out3);
    if (feedbackDelayLeft.getSize() > 0)
        feedbackDelayLeft.writeSample (x);
    if (feedbackDelayRight.getSize() > 0)
        feedbackDelayRight.writeSample (y);

    if (anyRunaway (out0, out1, out2, out3))
    {
        triggerEmergencyMute();
        out0 = out1 = out2 = out3 = 0.0f;
    }
}

void ShimmerFeedbackPath::processLadderSpan (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept
{
    for (int i = 0; i < numFrames; ++i)
        processLadderSample (inputs[i][0], inputs[i][1], inputs[i][2], inputs[i][3], outputs[i][0], outputs[i][1], outputs[i][2], outputs[i][3]);
}
} // namespace marlume::fx

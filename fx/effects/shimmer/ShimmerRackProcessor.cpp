/*
 * Runs a stereo shimmer reverb over a rack buffer in place. A buffer is cut into sub-blocks no
 * longer than the prepared maximum; in each, the input is copied and passes the hardware, vintage,
 * conditioner and diffuser stages, then the network, which calls on the feedback path, and the wet
 * result goes back out through the vintage and hardware stages to be narrowed and mixed with the
 * dry signal. prepare must succeed before process changes a buffer. The bypass fade, the tail flag
 * and the silence counter are shared between calls and decide whether input is fed, whether the
 * network keeps ringing and when a bypassed effect may stop its work. The vector and scalar loops
 * split each sub-block between them, so their start and end indices have to stay in step.
 */
#include "fx/effects/shimmer/ShimmerRackProcessor.h"

#include "common/SampleSanitiser.h"
#include "common/Numbers.h"
#include "fx/RackParameterBankKind.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
// Each constant is XORed with the creation context's seed in prepare, so the vintage stage and the
// hardware stage's input and output start from three different seeds while the same context still
// gives the same result.
constexpr std::uint64_t vintageSeedConstant = 0x19d4a7c35e806b2full;
constexpr std::uint64_t hardwareInputSeedConstant = 0x28616b8a201f2ae8ull;
constexpr std::uint64_t hardwareOutputSeedConstant = 0xba33d76cdfa1d959ull;
/** Sanitise::clamped on four lanes. */
__m128 clampedLanes (__m128 x, float limit) noexcept
{
    // For a finite x, x - x is 0 and the comparison sets the lane's mask; for an infinity or NaN
    // it is NaN, which equals nothing, so the mask is empty and the final AND turns the lane into
    // 0 whatever min and max made of it.
    const auto finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
    return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-limit)), _mm_set1_ps (limit)));
}

/** Sanitise::clamped and Sanitise::flushedAndClamped on eight lanes: the
    four-lane forms' operations lane for lane. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 clampedLanes (__m256 x, float limit) noexcept
{
    // The ordered comparison is false on NaN, as in the four-lane form, so non-finite lanes end as
    // 0 here too.
    const auto finite = _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ);
    return _mm256_and_ps (finite, _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-limit)), _mm256_set1_ps (limit)));
}

__attribute__ ((target ("avx"), always_inline)) inline __m256 flushedAndClampedLanes (__m256 x, float limit) noexcept
{
    const auto finite = _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ);
    // The andnot with -0.0 clears the sign bit and leaves the magnitude. Lanes below
    // Sanitise::tiny get an empty mask and become 0, so a decaying tail ends in true zeros instead
    // of ever smaller values.
    const auto audible = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (Sanitise::tiny), _CMP_GE_OS);
    const auto held = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-limit)), _mm256_set1_ps (limit));
    return _mm256_and_ps (_mm256_and_ps (finite, audible), held);
}

/** The steps of the wet signal after the network, eight frames per AVX
    vector, each over the block's first n & ~7 frames (the four-lane steps
    take the rest): the same operations lane for lane. */
struct WetStepsInEightLanes
{
    /** wet = flushedAndClamped (wet 1.55 + copy 0.08). */
    __attribute__ ((target ("avx"))) static void scale (float* wet, const float* copy, int n) noexcept
    {
        for (int i = 0; i + 8 <= n; i += 8)
            _mm256_storeu_ps (wet + i, flushedAndClampedLanes (_mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (wet + i), _mm256_set1_ps (1.55f)),
                                                                             _mm256_mul_ps (_mm256_loadu_ps (copy + i), _mm256_set1_ps (0.08f))),
                                                               Sanitise::Limit::plus12dB));
    }

    /** The side narrowed to 0.8; the peak magnitude into peaks' lanes. */
    __attribute__ ((target ("avx"))) static void narrow (float* wetL, float* wetR, int n, __m128& peaks) noexcept
    {
        // Keeps a running maximum per lane; the eight lanes are joined after the loop, which
        // spares a horizontal step for each vector.
        auto peaksEight = _mm256_setzero_ps();
        for (int i = 0; i + 8 <= n; i += 8)
        {
            const auto l = _mm256_loadu_ps (wetL + i), r = _mm256_loadu_ps (wetR + i);
            const auto mid = _mm256_mul_ps (_mm256_add_ps (l, r), _mm256_set1_ps (0.5f));
            // The 0.5 belongs to the mid/side split and the 0.8 is the narrowing. With l = 1 and r
            // = 0, mid is 0.5 and side 0.4, so the pair becomes 0.9 and 0.1; equal channels have
            // no side and pass unchanged.
            const auto side = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (l, r), _mm256_set1_ps (0.5f)), _mm256_set1_ps (0.8f));
            const auto newL = flushedAndClampedLanes (_mm256_add_ps (mid, side), Sanitise::Limit::plus12dB);
            const auto newR = flushedAndClampedLanes (_mm256_sub_ps (mid, side), Sanitise::Limit::plus12dB);
            _mm256_storeu_ps (wetL + i, newL);
            _mm256_storeu_ps (wetR + i, newR);
            const auto magnitude = _mm256_set1_ps (-0.0f);
            peaksEight = _mm256_max_ps (peaksEight, _mm256_max_ps (_mm256_andnot_ps (magnitude, newL), _mm256_andnot_ps (magnitude, newR)));
        }
        // Folds the upper four lanes onto the lower four and keeps what peaks already held, so the
        // caller's four-lane loop can go on with the same accumulator.
        peaks = _mm_max_ps (peaks, _mm_max_ps (_mm256_castps256_ps128 (peaksEight), _mm256_extractf128_ps (peaksEight, 1)));
    }

    /** narrow then mix over the same frames in one pass: the narrowed
        side goes straight into the mix (the wet buffer keeps what it had:
        nothing reads it after the mix). */
    __attribute__ ((target ("avx"))) static void narrowAndMix (float* outL, float* outR, const float* wetL, const float* wetR, int n, __m128& peaks, float dryGain,
                                                              float wetGain) noexcept
    {
        auto peaksEight = _mm256_setzero_ps();
        const auto dry = _mm256_set1_ps (dryGain), wetLanes = _mm256_set1_ps (wetGain);
        for (int i = 0; i + 8 <= n; i += 8)
        {
            const auto l = _mm256_loadu_ps (wetL + i), r = _mm256_loadu_ps (wetR + i);
            const auto mid = _mm256_mul_ps (_mm256_add_ps (l, r), _mm256_set1_ps (0.5f));
            const auto side = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (l, r), _mm256_set1_ps (0.5f)), _mm256_set1_ps (0.8f));
            const auto newL = flushedAndClampedLanes (_mm256_add_ps (mid, side), Sanitise::Limit::plus12dB);
            const auto newR = flushedAndClampedLanes (_mm256_sub_ps (mid, side), Sanitise::Limit::plus12dB);
            const auto magnitude = _mm256_set1_ps (-0.0f);
            peaksEight = _mm256_max_ps (peaksEight, _mm256_max_ps (_mm256_andnot_ps (magnitude, newL), _mm256_andnot_ps (magnitude, newR)));
            // The output buffer still holds the dry input at this point, so it is read, held to
            // its limit and overwritten in one statement. These frames are finished here and must
            // not be mixed again by the later loops.
            _mm256_storeu_ps (outL + i, _mm256_add_ps (_mm256_mul_ps (clampedLanes (_mm256_loadu_ps (outL + i), Sanitise::Limit::plus30dB), dry), _mm256_mul_ps (newL, wetLanes)));
            _mm256_storeu_ps (outR + i, _mm256_add_ps (_mm256_mul_ps (clampedLanes (_mm256_loadu_ps (outR + i), Sanitise::Limit::plus30dB), dry), _mm256_mul_ps (newR, wetLanes)));
        }
        peaks = _mm_max_ps (peaks, _mm_max_ps (_mm256_castps256_ps128 (peaksEight), _mm256_extractf128_ps (peaksEight, 1)));
    }
};

// Stops at the first sample above 1e-7 in magnitude, so a block with sound is usually settled
// early and a silent one is read to its end. A NaN compares false and does not count as signal.
bool hasSignal (const float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (std::abs (samples[i]) > 1.0e-7f)
            return true;
    return false;
}
} // namespace

ShimmerRackProcessor::ShimmerRackProcessor (const RackProcessorCreationContext& context)
    : RackEffectProcessor (context)
{
}

ShimmerRackProcessor::~ShimmerRackProcessor() = default;

int ShimmerRackProcessor::getParameterBankKind() const noexcept
{
    return (int)RackParameterBankKind::shimmerReverb;
}

// Just stores the block. The stages receive its values when updateParameters runs at the next
// processed buffer, while process and prepare read the bypass switch in slot 9 directly.
void ShimmerRackProcessor::setParameterState (const RackEffectParameterBlock& block) noexcept
{
    parameterBlock = block;
}

// The fallback covers a block too short to hold the slot: index 7 needs a count of at least 8. A
// value that is present comes back as it is, even if non-finite, so range checks are the caller's
// part.
float ShimmerRackProcessor::read (int index, float fallback) const noexcept
{
    return parameterBlock.count > index ? parameterBlock.values[(size_t)index] : fallback;
}

// Half rounds to even, so 0.5 becomes 0 and stays Modern, while 0.6 becomes 1 and selects Vintage.
// Negative and non-finite values also give Modern.
ShimmerCharacter ShimmerRackProcessor::readCharacter() const noexcept
{
    const auto value = read (56, 0.0f);
    if (!std::isfinite (value))
        return ShimmerCharacter::Modern;
    return common::roundHalfToEven ((double)value) > 0.0 ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;
}

// A missing slot means an octave up, but a non-finite value means no shift at all.
float ShimmerRackProcessor::readShift() const noexcept
{
    const auto value = read (7, 12.0f);
    return std::isfinite (value) ? std::clamp (value, -12.0f, 12.0f) : 0.0f;
}

float ShimmerRackProcessor::readVintageAmount() const noexcept
{
    const auto value = read (57, 1.0f);
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 1.0f;
}

// Reads the same slot as readVintageAmount, so one control drives both stages. They differ on a
// non-finite value: the vintage amount becomes 1 and the hardware amount 0.
float ShimmerRackProcessor::readHardwareAmount() const noexcept
{
    const auto value = read (57, 1.0f);
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
}

float ShimmerRackProcessor::readMotion() const noexcept
{
    const auto motion = std::clamp (read (6, 0.2f), 0.0f, 1.0f);
    return 0.16f * motion * motion;
}

void ShimmerRackProcessor::prepare (const RackProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maximumBlockSize = spec.maximumBlockSize;
    numChannels = spec.numChannels;
    // The wet path is written for exactly two channels, and the sub-block loop advances by
    // maximumBlockSize, which would never end at 0. Everything that processes audio relies on this
    // flag.
    prepared = sampleRate > 0.0 && std::isfinite (sampleRate) && numChannels == 2 && maximumBlockSize > 0;
    if (!prepared)
    {
        wetBuffer.setSize (0, 0);
        tailActive = false;
        return;
    }

    // The buffers are resized only when their shape changes. Since a kept buffer still holds old
    // samples, both are cleared afterwards, and the two flags record that so reset can skip the
    // work.
    if (wetBuffer.getNumChannels() != 2 || wetBuffer.getNumSamples() != maximumBlockSize)
        wetBuffer.setSize (2, maximumBlockSize);
    if (inputCopyBuffer.getNumChannels() != 2 || inputCopyBuffer.getNumSamples() != maximumBlockSize)
        inputCopyBuffer.setSize (2, maximumBlockSize);
    wetBuffer.clear();
    inputCopyBuffer.clear();
    wetClear = inputCopyClear = true;

    useAvx = juce::SystemStats::hasAVX();
    inputConditioner.prepare (sampleRate);

    const auto seed = getCreationContext().seed;
    const auto character = readCharacter();
    const auto shift = readShift();
    vintageStage.setCharacterAndAmount (character, readVintageAmount());
    vintageStage.prepare (sampleRate, seed ^ vintageSeedConstant, shift, character);
    hardwareStage.prepare (sampleRate, {readHardwareAmount(), hardwareDriveDb, hardwareTrimDb}, seed ^ hardwareInputSeedConstant, seed ^ hardwareOutputSeedConstant);

    const auto size = read (1, 0.72f), decay = read (2, 8.5f), shimmer = read (3, 0.56f), diffusion = read (4, 0.84f), tone = read (5, 0.42f);
    diffuser.prepare (sampleRate, size, diffusion);
    network.prepare (sampleRate, size, decay, tone, readMotion(), (std::int64_t)seed, shimmer);
    feedbackPath.setCharacterAmount (readVintageAmount());
    feedbackPath.prepare (sampleRate, tone, shift, (std::int64_t)seed, diffusion, character);

    // Sized for the largest sub-block here, so that the audio thread can fill it during a fade
    // without allocating.
    bypassGains.assign ((size_t)maximumBlockSize, 0.0f);
    bypassFade.reset (dsp::LinearRamp::stepsFor (sampleRate, bypassFadeSeconds));
    // The fade starts settled on the current switch position, 1 for bypassed and 0 for active, so
    // preparing an effect that is already bypassed does not begin with a crossfade.
    bypassFade.setCurrentAndTargetValue (parameterBlock.count >= 10 && parameterBlock.values[9] >= 0.5f ? 1.0f : 0.0f);
    mix.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.015));
    const auto m = read (0, 0.24f);
    mix.setCurrentAndTargetValue (std::isfinite (m) ? std::clamp (m, 0.0f, 1.0f) : 0.24f);
    // Half a second of silence, for example 24000 samples at 48 kHz, has to pass before the tail
    // counts as finished. The minimum of 1 keeps the hold from being zero at very low rates.
    tailHoldSamples = std::max (1, (int)std::round (0.5 * sampleRate));
    tailActive = false;
    silentSampleCount = 0;
}

void ShimmerRackProcessor::reset() noexcept
{
    inputConditioner.reset();
    diffuser.reset();
    network.reset();
    feedbackPath.reset();
    vintageStage.reset();
    hardwareStage.reset();
    // The flags avoid clearing buffers that are known to be zero; processSubBlockSteps drops them
    // when it writes. The flags and the buffers must change together, or stale samples would
    // survive a reset.
    if (!wetClear)
        wetBuffer.clear();
    if (!inputCopyClear)
        inputCopyBuffer.clear();
    wetClear = inputCopyClear = true;
    tailActive = false;
    silentSampleCount = 0;
    // Ends a running fade at the value it was heading for, so no half-finished crossfade carries
    // over into the audio after the reset.
    bypassFade.setCurrentAndTargetValue (bypassFade.getTargetValue());
}

double ShimmerRackProcessor::getEstimatedTailSeconds() const noexcept
{
    if (!prepared)
        return 0.0;
    auto d = parameterBlock.count < 3 ? 8.5 : (double)parameterBlock.values[2];
    d = std::isfinite (d) ? std::clamp (d, 0.8, 30.0) : 8.5;
    auto s = parameterBlock.count < 4 ? 0.0 : (double)parameterBlock.values[3];
    s = std::isfinite (s) ? std::clamp (s, 0.0, 1.0) : 0.0;
    // Up to a decay of 24 s the estimate is the decay itself. From 24 to 30 s it moves towards 180
    // s in proportion to the shimmer: a decay of 27 with shimmer 1 gives 27 + 153 x 0.5 = 103.5 s,
    // and 30 with shimmer 1 gives 180 s.
    return d + (180.0 - d) * std::clamp ((d - 24.0) / 6.0, 0.0, 1.0) * s;
}

void ShimmerRackProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Written as a negated comparison so that a NaN in slot 9, like a missing slot, leaves the
    // effect active.
    const auto active = parameterBlock.count < 10 || !(parameterBlock.values[9] >= 0.5f);
    if (!active && !tailActive && prepared && buffer.getNumChannels() >= 2)
    {
        // Holding the fade at fully bypassed means that switching the effect on again fades from
        // the dry signal instead of jumping.
        bypassFade.setCurrentAndTargetValue (1.0f);
        // Its own bypass with nothing left to ring: the dry signal as it came,
        // only made finite and held to ±32 like every dry sample here.
        for (int c = 0; c < 2; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = Sanitise::clamped (samples[i], Sanitise::Limit::plus30dB);
        }
        return;
    }
    processInternal (buffer, active);
}

// Forces the bypassed state whatever slot 9 says. It still goes through processInternal, so the
// input fades out of the effect and a ringing tail is played to its end over the dry signal.
void ShimmerRackProcessor::processBypassed (juce::AudioBuffer<float>& buffer) noexcept
{
    processInternal (buffer, false);
}

void ShimmerRackProcessor::updateParameters() noexcept
{
    const auto size = read (1, 0.72f), decay = read (2, 8.5f), shimmer = read (3, 0.56f), diffusion = read (4, 0.84f), tone = read (5, 0.42f);
    const auto character = readCharacter();
    const auto shift = readShift();
    const auto vintageAmount = readVintageAmount();

    diffuser.setParameters (size, diffusion);
    network.setParameters (size, decay, tone, readMotion(), shimmer);
    feedbackPath.setParameters (tone, shift, diffusion, character);
    feedbackPath.setCharacterAmount (vintageAmount);
    vintageStage.setShiftSemitones (shift);
    vintageStage.setCharacterAndAmount (character, vintageAmount);
    hardwareStage.setParameters ({readHardwareAmount(), hardwareDriveDb, hardwareTrimDb});

    // A non-finite mix leaves the previous target in place. The new target is reached by the ramp,
    // whose steps are taken per frame in processSubBlockSteps.
    const auto m = read (0, 0.24f);
    if (std::isfinite (m))
        mix.setTargetValue (std::clamp (m, 0.0f, 1.0f));
}

void ShimmerRackProcessor::processInternal (juce::AudioBuffer<float>& buffer, bool active) noexcept
{
    const auto total = buffer.getNumSamples();
    if (!prepared || buffer.getNumChannels() < 2 || total <= 0)
        return;

    // Must come before the isSmoothing test below: on the buffer where bypass is switched on, it
    // starts the fade, and that is what keeps the input feeding the effect until the fade is over.
    updateBypassFade (active);
    bool feedInput = false;
    // Once bypassed and settled, feedInput stays false, so new sound no longer enters and only the
    // existing tail rings. If there is no tail either, the buffer is left untouched.
    if (active || bypassFade.isSmoothing())
        feedInput = hasSignal (buffer.getReadPointer (0), total) || hasSignal (buffer.getReadPointer (1), total);
    else if (!tailActive)
        return;

    updateParameters();

    float peak = 0.0f;
    // A buffer longer than the prepared maximum is cut up: 1200 frames with a maximum of 512 run
    // as 512, 512 and 176. feedInput was decided for the whole buffer, and peak collects the
    // loudest wet sample over all its pieces.
    for (int start = 0; start < total; start += maximumBlockSize)
        processSubBlock (buffer, start, std::min (maximumBlockSize, total - start), feedInput, active, peak);

    // Input, energy in the network or an audible wet peak each restart the silence count, so a
    // quiet gap inside a long tail does not end it early.
    if (feedInput || network.getOutputEnergy() > 1.0e-9f || peak > 1.0e-5f)
    {
        tailActive = true;
        silentSampleCount = 0;
    }
    else if (tailActive)
    {
        // The sum is formed in 64 bits and capped at the hold length, so the counter cannot
        // overflow. At 48 kHz with 512-frame buffers the tail is released at the 47th silent one.
        silentSampleCount = (int)std::min<std::int64_t> ((std::int64_t)silentSampleCount + total, tailHoldSamples);
        if (silentSampleCount >= tailHoldSamples)
            tailActive = false;
    }
}

// The fade's value is the share of bypass, 0 for the effect and 1 for the plain dry signal.
void ShimmerRackProcessor::updateBypassFade (bool active) noexcept
{
    // Nothing ringing: nothing to fade out, and the input has been silent
    // for half a second, so the dry gain may jump.
    if (!active && !tailActive)
        bypassFade.setCurrentAndTargetValue (1.0f);
    else
        bypassFade.setTargetValue (active ? 0.0f : 1.0f);
}

void ShimmerRackProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept
{
    if (useAvx)
        processSubBlockAvx (buffer, start, n, feedInput, active, peak);
    else
        processSubBlockSteps (buffer, start, n, feedInput, active, peak);
}

void ShimmerRackProcessor::processSubBlockAvx (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept
{
    processSubBlockSteps (buffer, start, n, feedInput, active, peak);
}

// n must not exceed maximumBlockSize: the wet and copy buffers hold that many frames and are used
// from their beginning for each piece, while start applies to the caller's buffer alone.
void ShimmerRackProcessor::processSubBlockSteps (juce::AudioBuffer<float>& buffer, int start, int n, bool feedInput, bool active, float& peak) noexcept
{
    auto* wetL = wetBuffer.getWritePointer (0);
    auto* wetR = wetBuffer.getWritePointer (1);
    auto* copyL = inputCopyBuffer.getWritePointer (0);
    auto* copyR = inputCopyBuffer.getWritePointer (1);
    auto* outL = buffer.getWritePointer (0, start);
    auto* outR = buffer.getWritePointer (1, start);

    // Sets the processor to flush denormals for the rest of this scope, as a feedback network
    // decaying towards silence would otherwise spend much time on tiny values.
    juce::ScopedNoDenormals noDenormals;

    // Read before the ramp advances and kept for the whole piece. The fade may reach its end
    // inside the loop below, yet the stored gains still have to be used for all n frames. They are
    // stored because the input gain and the final dry gain both need them, and getNextValue moves
    // the ramp.
    const auto fading = bypassFade.isSmoothing() && (int)bypassGains.size() >= n;
    if (fading)
        for (int i = 0; i < n; ++i)
            bypassGains[(size_t)i] = std::clamp (bypassFade.getNextValue(), 0.0f, 1.0f);

    if (feedInput)
    {
        // The input stages run in the copy kept for the wet sum, and the
        // network reads it from there into the wet buffer.
        std::copy (outL, outL + n, copyL);
        std::copy (outR, outR + n, copyR);
        if (fading)
            for (int i = 0; i < n; ++i)
            {
                // The input leaves the effect as the bypass share rises, so what is already
                // ringing is not cut off. At a share of 0.25 three quarters of the input still go
                // in.
                copyL[i] *= 1.0f - bypassGains[(size_t)i];
                copyR[i] *= 1.0f - bypassGains[(size_t)i];
            }
        hardwareStage.processInputBlock (copyL, copyR, n);
        vintageStage.processInputBlock (copyL, copyR, n);
        inputConditioner.processStereo (copyL, copyR, n);
        diffuser.processStereo (copyL, copyR, n);
        inputCopyClear = false;
        // If the network is not prepared, the conditioned and diffused input stands in for its
        // output, so the stages after it still have defined samples to work on.
        if (network.isPrepared())
            network.processBlock (copyL, copyR, wetL, wetR, n, &feedbackPath);
        else
        {
            std::copy (copyL, copyL + n, wetL);
            std::copy (copyR, copyR + n, wetR);
        }
    }
    else
    {
        // The zeroed wet buffers serve as the network's silent input and receive its output in
        // place, which lets the tail ring on.
        std::fill (wetL, wetL + n, 0.0f);
        std::fill (wetR, wetR + n, 0.0f);
        if (!inputCopyClear)
        {
            // The wet sum below still adds a share of the copy, so old input has to go. The whole
            // buffer is cleared rather than n frames, because the flag promises silence for later,
            // longer pieces too.
            inputCopyBuffer.clear();
            inputCopyClear = true;
        }
        if (network.isPrepared())
            network.processBlock (wetL, wetR, wetL, wetR, n, &feedbackPath);
    }
    wetClear = false;

    // Eight frames per vector with AVX, then four where the block allows,
    // each lane the scalar steps.
    const auto whole = n & ~3, inEight = useAvx ? n & ~7 : 0;
    // With n = 15 and AVX, inEight is 8 and whole is 12: frames 0 to 7 go through the eight-lane
    // step, 8 to 11 through the four-lane loop and 12 to 14 through the scalar one. Without AVX
    // inEight is 0 and the four-lane loop starts at the first frame.
    if (useAvx)
    {
        WetStepsInEightLanes::scale (wetL, copyL, n);
        WetStepsInEightLanes::scale (wetR, copyR, n);
    }
    const auto wetScale = _mm_set1_ps (1.55f), copyScale = _mm_set1_ps (0.08f);
    for (int i = inEight; i < whole; i += 4)
    {
        _mm_storeu_ps (wetL + i, Sanitise::flushedAndClamped (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (wetL + i), wetScale), _mm_mul_ps (_mm_loadu_ps (copyL + i), copyScale)), Sanitise::Limit::plus12dB));
        _mm_storeu_ps (wetR + i, Sanitise::flushedAndClamped (_mm_add_ps (_mm_mul_ps (_mm_loadu_ps (wetR + i), wetScale), _mm_mul_ps (_mm_loadu_ps (copyR + i), copyScale)), Sanitise::Limit::plus12dB));
    }
    for (int i = whole; i < n; ++i)
    {
        wetL[i] = Sanitise::flushedAndClamped (wetL[i] * 1.55f + copyL[i] * 0.08f, Sanitise::Limit::plus12dB);
        wetR[i] = Sanitise::flushedAndClamped (wetR[i] * 1.55f + copyR[i] * 0.08f, Sanitise::Limit::plus12dB);
    }

    // The order is the reverse of the input side, where the hardware stage came first, so the
    // hardware stage encloses the vintage stage at both ends.
    vintageStage.processOutputBlock (wetL, wetR, n);
    hardwareStage.processOutputBlock (wetL, wetR, n);

    // Settled (no mix glide, no bypass fade), every frame takes the same
    // gains: with AVX the narrowing and the mix share one pass.
    const auto settled = !mix.isSmoothing() && !fading;
    const auto settledGain = std::clamp (mix.getCurrentValue(), 0.0f, 1.0f);
    // Square roots keep the summed power of dry and wet constant: a mix of 0.36 gives a wet gain
    // of 0.6 and a dry gain of 0.8, whose squares add up to 1.
    const auto settledWetGain = std::sqrt (settledGain);
    // When bypassed the dry signal is at full level, while the wet gain stays as it is so that the
    // tail can ring out on top.
    const auto settledDryGain = active ? std::sqrt (1.0f - settledGain) : 1.0f;
    auto peaks = _mm_setzero_ps();
    // The combined pass also writes the output for the first inEight frames. The unsettled case
    // narrows alone, because its gains change from frame to frame and the last loop does the
    // mixing.
    if (useAvx && settled)
        WetStepsInEightLanes::narrowAndMix (outL, outR, wetL, wetR, n, peaks, settledDryGain, settledWetGain);
    else if (useAvx)
        WetStepsInEightLanes::narrow (wetL, wetR, n, peaks);
    for (int i = inEight; i < whole; i += 4)
    {
        const auto l = _mm_loadu_ps (wetL + i), r = _mm_loadu_ps (wetR + i);
        const auto mid = _mm_mul_ps (_mm_add_ps (l, r), _mm_set1_ps (0.5f));
        const auto side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, r), _mm_set1_ps (0.5f)), _mm_set1_ps (0.8f));
        const auto newL = Sanitise::flushedAndClamped (_mm_add_ps (mid, side), Sanitise::Limit::plus12dB);
        const auto newR = Sanitise::flushedAndClamped (_mm_sub_ps (mid, side), Sanitise::Limit::plus12dB);
        _mm_storeu_ps (wetL + i, newL);
        _mm_storeu_ps (wetR + i, newR);
        const auto magnitude = _mm_set1_ps (-0.0f);
        peaks = _mm_max_ps (peaks, _mm_max_ps (_mm_andnot_ps (magnitude, newL), _mm_andnot_ps (magnitude, newR)));
    }
    alignas (16) float peakLanes[4];
    _mm_store_ps (peakLanes, peaks);
    // Merges the vector lanes into the running peak; the scalar loop below adds the remaining
    // frames. The peak is taken before the mix gain, so a low mix setting does not make the tail
    // look finished.
    for (const auto p : peakLanes)
        peak = std::max (peak, p);
    for (int i = whole; i < n; ++i)
    {
        const auto mid = (wetL[i] + wetR[i]) * 0.5f;
        const auto side = (wetL[i] - wetR[i]) * 0.5f * 0.8f;
        wetL[i] = Sanitise::flushedAndClamped (mid + side, Sanitise::Limit::plus12dB);
        wetR[i] = Sanitise::flushedAndClamped (mid - side, Sanitise::Limit::plus12dB);
        peak = std::max (peak, std::max (std::abs (wetL[i]), std::abs (wetR[i])));
    }

    if (settled)
    {
        const auto wetGain = settledWetGain, dryGain = settledDryGain;
        const auto dryLanes = _mm_set1_ps (dryGain), wetLanes = _mm_set1_ps (wetGain);
        // Starts at inEight because narrowAndMix has already mixed the frames before it. Starting
        // at 0 would take their finished output for dry signal and add the wet a second time.
        for (int i = inEight; i < whole; i += 4)
        {
            _mm_storeu_ps (outL + i, _mm_add_ps (_mm_mul_ps (clampedLanes (_mm_loadu_ps (outL + i), Sanitise::Limit::plus30dB), dryLanes), _mm_mul_ps (_mm_loadu_ps (wetL + i), wetLanes)));
            _mm_storeu_ps (outR + i, _mm_add_ps (_mm_mul_ps (clampedLanes (_mm_loadu_ps (outR + i), Sanitise::Limit::plus30dB), dryLanes), _mm_mul_ps (_mm_loadu_ps (wetR + i), wetLanes)));
        }
        for (int i = whole; i < n; ++i)
        {
            outL[i] = Sanitise::clamped (outL[i], Sanitise::Limit::plus30dB) * dryGain + wetL[i] * wetGain;
            outR[i] = Sanitise::clamped (outR[i], Sanitise::Limit::plus30dB) * dryGain + wetR[i] * wetGain;
        }
        return;
    }

    // Covers all frames from 0, since nothing has been mixed yet while a gain is moving. It
    // advances the mix ramp once per frame.
    for (int i = 0; i < n; ++i)
    {
        const auto g = std::clamp (mix.getNextValue(), 0.0f, 1.0f);
        const auto wetGain = std::sqrt (g);
        // If just the mix is gliding, no bypass gains were filled for this piece, so the share is
        // the settled 0 or 1.
        const auto b = fading ? bypassGains[(size_t)i] : (active ? 0.0f : 1.0f);
        // Blends the mix's dry gain towards 1 as the bypass share rises: with g = 0.36 and b = 0.5
        // it is 0.5 x 0.8 + 0.5 = 0.9. At b = 0 and b = 1 it equals the settled gains, so the
        // change to the settled path makes no step.
        const auto dryGain = (1.0f - b) * std::sqrt (1.0f - g) + b;
        outL[i] = Sanitise::clamped (outL[i], Sanitise::Limit::plus30dB) * dryGain + wetL[i] * wetGain;
        outR[i] = Sanitise::clamped (outR[i], Sanitise::Limit::plus30dB) * dryGain + wetR[i] * wetGain;
    }
}
} // namespace marlume::fx

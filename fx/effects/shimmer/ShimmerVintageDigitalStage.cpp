/*
 * Colours stereo audio in four places (input, output and two pitch-path sections) with one shared
 * chain: a two-pole low-pass, a logarithmic companded quantiser with error feedback, soft
 * saturation and a blend with the untouched signal. The input and output sections take whole
 * blocks, the pitch sections one sample at a time. Each section has its own mix smoother and its
 * own pair of channels in the shared state arrays, while the control setters mostly move smoother
 * targets so that changes glide. prepare has to run first, because until then the sections return
 * the audio as it came.
 */
#include "fx/effects/shimmer/ShimmerVintageDigitalStage.h"

#include "common/SampleSanitiser.h"
#include "fx/effects/shared/FastVectorMath.h"
#include "fx/effects/shared/SplitMix64.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;
// Through levelsFor these become 2047, 4095 and 511 steps on each side of zero, so the pitch
// sections are the coarsest.
constexpr int inputBits = 12, outputBits = 13, pitchBits = 10;
constexpr float entryDrive = 1.055f, feedbackDrive = 1.075f;

/** The sign of each lane as 1, -1 or 0 (0 for either zero and for NaN). */
__m128 signLanes (__m128 x) noexcept
{
    const auto zero = _mm_setzero_ps();
    return _mm_or_ps (_mm_and_ps (_mm_cmpgt_ps (x, zero), _mm_set1_ps (1.0f)), _mm_and_ps (_mm_cmplt_ps (x, zero), _mm_set1_ps (-1.0f)));
}

__m128 clampLanes (__m128 x, __m128 low, __m128 high) noexcept
{
    // The operand order matters: _mm_max_ps returns its second operand when a lane is NaN, so a
    // NaN in x comes out as low instead of spreading into the stored state.
    return _mm_min_ps (_mm_max_ps (x, low), high);
}

/** The quantiser levels of a section: 2^(bits - 1) - 1. */
float levelsFor (int bits) noexcept
{
    return (float)((1 << (bits - 1)) - 1);
}
} // namespace

float ShimmerVintageDigitalStage::coefficientFor (float hz) const noexcept
{
    const auto sr = (float)sampleRate;
    // The cap keeps the cut-off below Nyquist at low rates: at 8000 Hz a request for 13800 Hz
    // becomes 3600 Hz, while at 48000 Hz the cap is 21600 Hz and the request stands.
    const auto f = hz < 20.0f ? 20.0f : std::min (0.45f * sr, hz);
    return 1.0f - std::exp (-(float)twoPi * f / sr);
}

float ShimmerVintageDigitalStage::mixValue() const noexcept
{
    // Modern is expressed as a mix of zero, so switching character is a fade of the same smoothers
    // and not a separate signal path.
    return character == ShimmerCharacter::Vintage ? amount : 0.0f;
}

void ShimmerVintageDigitalStage::updatePitchCoefficient (float shift) noexcept
{
    shiftSemitones = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    const auto rho = std::sqrt (std::pow (2.0f, shiftSemitones / 12.0f));
    // Taking the smaller of rho and 1 / rho makes shifts up and down darken alike: 0 semitones
    // gives 11500 Hz, and both +12 and -12 give 11500 / 1.414, about 8132 Hz.
    pitchCutoffHz = std::clamp (std::min (rho, 1.0f / rho) * 11500.0f, 6500.0f, 11500.0f);
    pitchCoefficient = coefficientFor (pitchCutoffHz);
}

// Sets every smoother to its target at once, so playback starts without a fade. The amount is not
// a parameter here: the mix uses whatever amount the object already holds.
void ShimmerVintageDigitalStage::prepare (double newSampleRate, std::uint64_t newSeed, float shift, ShimmerCharacter newCharacter)
{
    sampleRate = std::max (8000.0, newSampleRate);
    seed = newSeed == 0 ? 0x53a48b1cd62e709full : newSeed;
    character = newCharacter == ShimmerCharacter::Vintage ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;

    const auto r = std::max (1.0, sampleRate);
    const auto m = mixValue();
    // The last value is a one-pole coefficient with a time constant of 100 ms; the pitch cut-offs
    // below use 50 ms.
    for (auto& mix : mixes)
        mix = {m, m, (float)(1.0 - std::exp (-1.0 / (0.1 * r)))};

    const auto n = SplitMix64::mix (seed) & 0xffffu;
    // Maps the 16 seed bits from 0..65535 onto -0.012..0.012, so one seed always gives the same
    // filters. The input and output cut-offs move in opposite directions: at the top end the input
    // sits at about 13966 Hz and the output at 11856 Hz.
    detune = ((float)n / 32767.5f - 1.0f) * 0.012f;
    inputCoefficient = coefficientFor (13800.0f * (1.0f + detune));
    outputCoefficient = coefficientFor (12000.0f * (1.0f - detune));
    dcPole = (float)std::exp (-twoPi * 18.0 / sampleRate);

    updatePitchCoefficient (shift);
    for (auto& pitch : pitchCoefficients)
        pitch = {pitchCoefficient, pitchCoefficient, (float)(1.0 - std::exp (-1.0 / (0.05 * r)))};

    states = {};
    useAvx = juce::SystemStats::hasAVX();
    prepared = true;
    // Discards the cached answer of workOutPitchRest, which depends on the smoothers just
    // replaced. Any new code that touches the pitch mixes or coefficients has to do the same.
    pitchRestKnown = false;
}

// Clears the filter and quantiser memory and ends any glide by jumping to the current settings.
// The settings themselves and the derived coefficients are kept.
void ShimmerVintageDigitalStage::reset() noexcept
{
    states = {};
    for (auto& mix : mixes)
        mix.current = mix.target = mixValue();
    for (auto& pitch : pitchCoefficients)
        pitch.current = pitch.target = pitchCoefficient;
    pitchRestKnown = false;
}

void ShimmerVintageDigitalStage::setShiftSemitones (float shift) noexcept
{
    // Clamped exactly as in updatePitchCoefficient, so the comparison with the stored shift is
    // like for like. A repeated value then returns early and keeps the cached rest state valid.
    const auto clamped = std::clamp (std::isfinite (shift) ? shift : 0.0f, -12.0f, 12.0f);
    if (clamped == shiftSemitones)
        return;
    updatePitchCoefficient (clamped);
    // Only the targets move; the pitch sections glide to the new cut-off as their samples are
    // processed.
    for (auto& pitch : pitchCoefficients)
        pitch.target = pitchCoefficient;
    pitchRestKnown = false;
}

void ShimmerVintageDigitalStage::setCharacterAndAmount (ShimmerCharacter newCharacter, float newAmount) noexcept
{
    newCharacter = newCharacter == ShimmerCharacter::Vintage ? ShimmerCharacter::Vintage : ShimmerCharacter::Modern;
    // A non-finite amount counts as full, not as none.
    newAmount = std::clamp (std::isfinite (newAmount) ? newAmount : 1.0f, 0.0f, 1.0f);
    if (newCharacter == character && newAmount == amount)
        return;
    character = newCharacter;
    amount = newAmount;
    for (auto& mix : mixes)
        mix.target = mixValue();
    pitchRestKnown = false;
}

float ShimmerVintageDigitalStage::roundHalfAwayFromZero (float x) noexcept
{
    // Goes through the vector version so that scalar and vector callers round identically.
    return _mm_cvtss_f32 (roundHalfAwayFromZeroLanes (_mm_set_ss (x)));
}

__m128 ShimmerVintageDigitalStage::roundHalfAwayFromZeroLanes (__m128 x) noexcept
{
    // Below 2^23 the whole part (truncated, with the sign of x) and the
    // remainder are exact; from 2^23 on every float is whole, and std::round
    // returns it (and a non-finite x) as it is.
    const auto signBit = _mm_set1_ps (-0.0f);
    // The comparison is also false for NaN, so those lanes are zeroed before the integer
    // conversion, which could not represent them, and are taken from x again at the end.
    const auto inRange = _mm_cmplt_ps (_mm_andnot_ps (signBit, x), _mm_set1_ps (8388608.0f));
    const auto truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_and_ps (inRange, x)));
    // The sign comes from x because the integer conversion loses it for zero: -0.3 truncates to 0
    // and has to return as -0.
    const auto whole = _mm_or_ps (_mm_andnot_ps (signBit, truncated), _mm_and_ps (signBit, x));
    const auto remainder = _mm_sub_ps (x, whole);
    const auto one = _mm_set1_ps (1.0f);
    // Testing the remainder avoids adding 0.5 first, which would push 0.49999997 up to 1. For -2.5
    // the whole part is -2 and the remainder -0.5, so the result is -3.
    const auto up = _mm_cmpge_ps (remainder, _mm_set1_ps (0.5f)), down = _mm_cmple_ps (remainder, _mm_set1_ps (-0.5f));
    auto rounded = _mm_or_ps (_mm_and_ps (up, _mm_add_ps (whole, one)), _mm_andnot_ps (up, whole));
    rounded = _mm_or_ps (_mm_and_ps (down, _mm_sub_ps (whole, one)), _mm_andnot_ps (down, rounded));
    return _mm_or_ps (_mm_and_ps (inRange, rounded), _mm_andnot_ps (inRange, x));
}

// Single-value form of the quantiser. The caller owns the error and must hand the same variable
// back for the next sample, since it is both read and replaced.
float ShimmerVintageDigitalStage::compandedQuantise (float x, float& error, int bits) const noexcept
{
    auto errors = _mm_set_ss (error);
    const auto y = compandedQuantiseLanes (_mm_set_ss (x), errors, _mm_set1_ps (levelsFor (bits)));
    error = _mm_cvtss_f32 (errors);
    return _mm_cvtss_f32 (y);
}

__m128 ShimmerVintageDigitalStage::compandedQuantiseLanes (__m128 x, __m128& error, __m128 levels) noexcept
{
    const auto one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const auto logDenominator = _mm_set1_ps (companderLogDenominator);
    // Halving before tanh and doubling on expansion gives about unity gain to small signals and
    // bends large ones: rounding aside, the round trip is 2 tanh (x / 2), so 0.1 stays near 0.1
    // and 1 becomes about 0.924.
    const auto b = clampLanes (FastVectorMath::tanh (_mm_mul_ps (_mm_set1_ps (0.5f), x)), minusOne, one);
    const auto magnitudeB = _mm_andnot_ps (_mm_set1_ps (-0.0f), b);
    auto c = _mm_div_ps (_mm_mul_ps (signLanes (b), FastVectorMath::log1pNonNegative (_mm_mul_ps (_mm_set1_ps (31.0f), magnitudeB))), logDenominator);
    // Adds 0.68 of the previous sample's rounding error, which shapes the quantisation noise
    // instead of leaving it flat. With 511 levels, c = 0.5 scales to 255.5 and rounds to 256,
    // leaving an error of -0.5 / 511; the next sample is then lowered by 0.34 / 511.
    c = clampLanes (_mm_add_ps (c, _mm_mul_ps (_mm_set1_ps (0.68f), error)), minusOne, one);
    // Quantising happens in the logarithmic domain, so the steps are fine near silence and coarse
    // at high level.
    const auto q = _mm_div_ps (roundHalfAwayFromZeroLanes (_mm_mul_ps (c, levels)), levels);
    const auto step = _mm_div_ps (one, levels);
    error = clampLanes (_mm_sub_ps (c, q), _mm_div_ps (minusOne, levels), step);
    const auto magnitudeQ = _mm_andnot_ps (_mm_set1_ps (-0.0f), q);
    // Uses the same denominator as the compression above, so the two curves cancel; changing one
    // alone would alter the gain. A q of zero has sign 0 and therefore gives exact silence.
    const auto expanded = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (2.0f), signLanes (q)), FastVectorMath::expm1 (_mm_mul_ps (magnitudeQ, logDenominator)));
    return Sanitise::flushedAndClamped (_mm_div_ps (expanded, _mm_set1_ps (31.0f)), Sanitise::Limit::plus18dB);
}

// Runs one sample of the chain on one section (two lanes) or two neighbouring sections (four
// lanes), with first as the index of the first channel in the state arrays. Mix, k and drive are
// per lane, so paired sections can differ in them.
__m128 ShimmerVintageDigitalStage::processLanes (std::size_t first, int lanes, __m128 x, __m128 mix, __m128 k, __m128 levels, __m128 drive, bool dcBlock,
                                                 bool crosstalk) noexcept
{
    constexpr auto limit = Sanitise::Limit::plus18dB;
    const auto h = Sanitise::flushedAndClamped (x, limit);
    // Four floats are loaded even for two lanes, so the state arrays must extend at least two
    // floats beyond the last pair.
    auto smooth1 = _mm_loadu_ps (&states.smooth1[first]), smooth2 = _mm_loadu_ps (&states.smooth2[first]);
    smooth1 = _mm_add_ps (smooth1, _mm_mul_ps (_mm_sub_ps (h, smooth1), k));
    // Feeds on the smooth1 just updated, so the two one-poles in series add no extra sample of
    // delay.
    smooth2 = _mm_add_ps (smooth2, _mm_mul_ps (_mm_sub_ps (smooth1, smooth2), k));
    auto u = Sanitise::flushedAndClamped (smooth2, limit);
    __m128 dcInput{}, dcOutput{};
    if (dcBlock)
    {
        // One-pole DC blocker, y = pole * y1 + u - u1, where a constant input cancels itself and
        // the remainder decays. Both the input and output of this sample have to be stored for the
        // next.
        const auto y = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (dcPole), _mm_loadu_ps (&states.dcPreviousOutput[first])), u), _mm_loadu_ps (&states.dcPreviousInput[first]));
        dcInput = u;
        u = Sanitise::flushedAndClamped (y, limit);
        dcOutput = u;
    }
    auto error = _mm_loadu_ps (&states.quantiserError[first]);
    // Dividing by the drive after tanh keeps small signals at unity gain and sets the ceiling at 1
    // / drive, about 0.893 for a drive of 1.12.
    auto v = Sanitise::flushedAndClamped (_mm_div_ps (FastVectorMath::tanh (_mm_mul_ps (compandedQuantiseLanes (u, error, levels), drive)), drive), limit);

    if (crosstalk)
    {
        // (v + x v') / (1 + x), v' the other channel of the pair.
        const auto talk = _mm_mul_ps (_mm_set1_ps (0.008f), mix);
        const auto other = _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1));
        // Dividing by 1 + talk keeps equal channels at their level. At full mix, left 1 and right
        // 0 become about 0.992 and 0.008.
        v = _mm_div_ps (_mm_add_ps (v, _mm_mul_ps (talk, other)), _mm_add_ps (_mm_set1_ps (1.0f), talk));
    }
    const auto out = Sanitise::flushedAndClamped (_mm_add_ps (h, _mm_mul_ps (_mm_sub_ps (v, h), _mm_min_ps (mix, _mm_set1_ps (1.0f)))), limit);

    // With two lanes only the lower half is written, because the upper half belongs to the next
    // section and must keep its own state.
    const auto store = [lanes] (float* to, __m128 value) noexcept
    {
        if (lanes == 4)
            _mm_storeu_ps (to, value);
        else
            _mm_storel_pi ((__m64*)to, value);
    };
    store (&states.smooth1[first], smooth1);
    store (&states.smooth2[first], smooth2);
    if (dcBlock)
    {
        store (&states.dcPreviousInput[first], dcInput);
        store (&states.dcPreviousOutput[first], dcOutput);
    }
    store (&states.quantiserError[first], error);
    return out;
}

void ShimmerVintageDigitalStage::processStereoSection (Section section, float& left, float& right, float mix, float k, int bits, float drive, bool dcBlock) noexcept
{
    // Written as a negated comparison so that a NaN mix is skipped too. A skipped section leaves
    // the audio untouched and its state frozen, not cleared.
    if (!(mix > 1.0e-7f) || !prepared)
        return;

    // Twice the section number is its place in the state arrays, so the order of the Section
    // values fixes the memory layout. Only the output section has crosstalk.
    alignas (16) float out[4];
    _mm_store_ps (out, processLanes (2 * (std::size_t)section, 2, _mm_setr_ps (left, right, 0.0f, 0.0f), _mm_set1_ps (mix), _mm_set1_ps (k), _mm_set1_ps (levelsFor (bits)),
                                     _mm_set1_ps (drive), dcBlock, section == Section::Output));
    left = out[0];
    right = out[1];
}

void ShimmerVintageDigitalStage::processBlock (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return;
    // The AVX route is entered only when useAvx is set, and that happens only where the processor
    // reports support.
    if (useAvx)
        processBlockAvx (section, left, right, numSamples, coefficient, bits, drive, dcBlock);
    else
        processBlockSteps (section, left, right, numSamples, coefficient, bits, drive, dcBlock);
}

void ShimmerVintageDigitalStage::processBlockAvx (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept
{
    processBlockSteps (section, left, right, numSamples, coefficient, bits, drive, dcBlock);
}

void ShimmerVintageDigitalStage::processBlockSteps (Section section, float* left, float* right, int numSamples, float coefficient, int bits, float drive, bool dcBlock) noexcept
{

    auto& mix = mixes[(size_t)section];
    // While the mix glides it has to advance once per sample, even at values too small to process.
    // Once it equals its target, the loop below can hold it constant, or the whole block can be
    // skipped when it is off.
    if (mix.current != mix.target)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            mix.step();
            processStereoSection (section, left[i], right[i], mix.current, coefficient, bits, drive, dcBlock);
        }
        return;
    }

    if (!(mix.current > 1.0e-7f) || !prepared)
        return;
    for (int i = 0; i < numSamples; ++i)
        processStereoSection (section, left[i], right[i], mix.current, coefficient, bits, drive, dcBlock);
}

void ShimmerVintageDigitalStage::setAvx (bool enabled) noexcept
{
    // Can turn AVX off but never on where the processor lacks it. The choice lasts until the next
    // prepare, which selects by processor again.
    useAvx = enabled && juce::SystemStats::hasAVX();
}

void ShimmerVintageDigitalStage::processInputBlock (float* left, float* right, int numSamples) noexcept
{
    processBlock (Section::Input, left, right, numSamples, inputCoefficient, inputBits, 1.12f, false);
}

void ShimmerVintageDigitalStage::processOutputBlock (float* left, float* right, int numSamples) noexcept
{
    // The output section runs one bit finer than the input and is the only one that blocks DC.
    processBlock (Section::Output, left, right, numSamples, outputCoefficient, outputBits, 1.12f, true);
}

void ShimmerVintageDigitalStage::processEntryPitchSample (float& left, float& right) noexcept
{
    // Each pitch sample moves the smoothers, so an earlier rest answer no longer holds. Call this
    // once per sample and not together with processPitchSamples, or the entry glides would run at
    // double speed.
    pitchRestKnown = false;
    const auto mix = mixes[(size_t)Section::EntryPitch].step();
    const auto k = pitchCoefficients[0].step();
    processStereoSection (Section::EntryPitch, left, right, mix, k, pitchBits, entryDrive, false);
}

void ShimmerVintageDigitalStage::processFeedbackPitchSample (float& left, float& right) noexcept
{
    pitchRestKnown = false;
    const auto mix = mixes[(size_t)Section::FeedbackPitch].step();
    const auto k = pitchCoefficients[1].step();
    processStereoSection (Section::FeedbackPitch, left, right, mix, k, pitchBits, feedbackDrive, false);
}

// Does the work of processEntryPitchSample and processFeedbackPitchSample in one call, using a
// single four-lane pass when both sections are on.
void ShimmerVintageDigitalStage::processPitchSamples (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept
{
    pitchRestKnown = false;
    if (useAvx)
        processPitchSamplesAvx (entryLeft, entryRight, feedbackLeft, feedbackRight);
    else
        processPitchSamplesSteps (entryLeft, entryRight, feedbackLeft, feedbackRight);
}

void ShimmerVintageDigitalStage::processPitchSamplesAvx (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept
{
    processPitchSamplesSteps (entryLeft, entryRight, feedbackLeft, feedbackRight);
}

void ShimmerVintageDigitalStage::processPitchSamplesSteps (float& entryLeft, float& entryRight, float& feedbackLeft, float& feedbackRight) noexcept
{
    // The smoothers step before the check below, so mixes and cut-offs keep gliding while a
    // section is inaudible.
    const auto entryMix = mixes[(size_t)Section::EntryPitch].step();
    const auto entryK = pitchCoefficients[0].step();
    const auto feedbackMix = mixes[(size_t)Section::FeedbackPitch].step();
    const auto feedbackK = pitchCoefficients[1].step();
    // If either section is off they are handled apart, since the four-lane pass would also advance
    // the filter and quantiser state of the one that should stay frozen.
    if (!(entryMix > 1.0e-7f) || !(feedbackMix > 1.0e-7f) || !prepared)
    {
        processStereoSection (Section::EntryPitch, entryLeft, entryRight, entryMix, entryK, pitchBits, entryDrive, false);
        processStereoSection (Section::FeedbackPitch, feedbackLeft, feedbackRight, feedbackMix, feedbackK, pitchBits, feedbackDrive, false);
        return;
    }

    // The two sections' channels side by side: entry left, right, feedback left, right.
    alignas (16) float out[4];
    // Relies on FeedbackPitch directly following EntryPitch in Section, so that the four lanes
    // meet four consecutive state entries.
    _mm_store_ps (out, processLanes (2 * (std::size_t)Section::EntryPitch, 4, _mm_setr_ps (entryLeft, entryRight, feedbackLeft, feedbackRight),
                                     _mm_setr_ps (entryMix, entryMix, feedbackMix, feedbackMix), _mm_setr_ps (entryK, entryK, feedbackK, feedbackK),
                                     _mm_set1_ps (levelsFor (pitchBits)), _mm_setr_ps (entryDrive, entryDrive, feedbackDrive, feedbackDrive), false, false));
    entryLeft = out[0];
    entryRight = out[1];
    feedbackLeft = out[2];
    feedbackRight = out[3];
}

// Works out whether both pitch sections are off and all four of their smoothers at rest, and
// caches the answer although the method is const. The cache holds until a pitch sample, a changed
// setting, reset or prepare clears pitchRestKnown.
bool ShimmerVintageDigitalStage::workOutPitchRest() const noexcept
{
    const auto resting = [] (const Smoother& s) noexcept { return s.stays(); };
    const auto& entry = mixes[(size_t)Section::EntryPitch];
    const auto& feedback = mixes[(size_t)Section::FeedbackPitch];
    // A mix of zero is not enough by itself: a smoother still moving needs its per-sample steps,
    // or a later fade would start from a stale value.
    pitchResting = resting (entry) && resting (feedback) && !(entry.current > 1.0e-7f) && !(feedback.current > 1.0e-7f) && resting (pitchCoefficients[0])
                   && resting (pitchCoefficients[1]);
    pitchRestKnown = true;
    return pitchResting;
}
} // namespace marlume::fx

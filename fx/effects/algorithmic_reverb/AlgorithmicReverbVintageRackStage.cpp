/*
 * Adds the colour of coarse converters to a stereo reverb at three points: before the network,
 * after it and in its eight feedback lines. Each point low-passes the signal, quantises it with
 * dither to a step that follows the recent peak, saturates it with tanh and mixes the result with
 * the dry value. The mixes glide towards a shared target, the amount in Vintage and 0 otherwise.
 * prepare comes first; advanceTankMix gives the mix that the feedback calls take. The scalar and
 * vector forms share states and quantisers, so either may continue where the other stopped.
 */
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbVintageRackStage.h"

#include "common/OnePoleSmoother.h"

#include "common/SampleSanitiser.h"
#include "fx/effects/shared/FastVectorMath.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
constexpr double twoPi = 6.283185307179586;

std::uint32_t xorshift32 (std::uint32_t v) noexcept
{
    // Zero maps to zero, so a generator must not start there; from any other state it can't reach
    // zero. 1 becomes 270,369.
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

/** The step of a converter of `bits` bits whose exponent follows the recent peak. */
float stepOfPeak (float peak, int bits) noexcept
{
    int exponent = 0;
    // frexp writes 2 × peak as m × 2^exponent with m in [0.5, 1). For a peak of 0.5 and 12 bits
    // that is 0.5 × 2^1, so the step is 2^(1 − 11) = 2^−10. The floor of 2^−16 serves silence:
    // frexp gives 0 the exponent 0, which would mean a coarse step of 2^−11.
    std::frexp (std::max (0x1.0p-16f, 2.0f * peak), &exponent);
    return std::ldexp (1.0f, exponent - (bits - 1));
}

/** xorshift32 on four lanes. */
__m128i xorshift32 (__m128i v) noexcept
{
    v = _mm_xor_si128 (v, _mm_slli_epi32 (v, 13));
    v = _mm_xor_si128 (v, _mm_srli_epi32 (v, 17));
    return _mm_xor_si128 (v, _mm_slli_epi32 (v, 5));
}

/** Sanitise::flushedAndClamped on four lanes: not finite or below the tiny
    size → 0, else std::clamp (whose operand order keeps the value at a tie). */
__m128 flushedAndClamped (__m128 x, float limit) noexcept
{
    const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    const auto keep = _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()), _mm_cmpge_ps (magnitude, _mm_set1_ps (Sanitise::tiny)));
    return _mm_and_ps (keep, _mm_min_ps (_mm_set1_ps (limit), _mm_max_ps (_mm_set1_ps (-limit), x)));
}
} // namespace

// The order matters: retune reads sampleRate and seed, and mixTarget reads character, so those are
// set first. amount isn't touched and keeps what setCharacter last gave.
void AlgorithmicReverbVintageRackStage::prepare (double rate, std::uint64_t newSeed, AlgorithmicReverbMode newMode, AlgorithmicReverbCharacter newCharacter)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 8000.0);
    fastPeakDecay = (float)std::exp (-1.0 / (0.02 * sampleRate));
    slowPeakDecay = (float)std::exp (-1.0 / (0.05 * sampleRate));
    seed = newSeed;

    // 80 ms time constant at one step per sample, about 0.00026 at 48 kHz; stepping a mix less or
    // more than once a frame would change the glide's length.
    mixCoefficient = (float)(1.0 - std::exp (-1.0 / (std::max (sampleRate, 1.0) * 0.08)));
    character = AlgorithmicReverbConfig::characterInForce (newCharacter);
    inputMix.current = inputMix.target = outputMix.current = outputMix.target = tankMix.current = tankMix.target = mixTarget();

    retune (newMode);

    inputLowPass1 = inputLowPass2 = outputLowPass = outputHighPassInput = outputHighPassOutput = {};
    tankState = {};
    quantisers.fill (FloatingQuantiser{});
    tankQuantisers.fill (FloatingQuantiser{});
    prepared = true;
}

// Clears what the signal left behind but keeps the coefficients, seed and character. A glide under
// way is cut short: each mix jumps to its target.
void AlgorithmicReverbVintageRackStage::reset() noexcept
{
    inputLowPass1 = inputLowPass2 = outputLowPass = outputHighPassInput = outputHighPassOutput = {};
    tankState = {};
    quantisers.fill (FloatingQuantiser{});
    tankQuantisers.fill (FloatingQuantiser{});
    inputMix.current = inputMix.target = outputMix.current = outputMix.target = tankMix.current = tankMix.target = mixTarget();
}

// Recomputes the coefficients at once and leaves the filter states and quantisers running, so a
// mode change while sounding doesn't restart from silence. The mode in force indexes the cutoff
// tables.
void AlgorithmicReverbVintageRackStage::retune (AlgorithmicReverbMode newMode) noexcept
{
    mode = AlgorithmicReverbConfig::modeInForce (newMode);
    const auto m = (std::size_t)mode;

    // The same jitter at every retune: it belongs to the instance, not the mode.
    const auto h = (double)(AlgorithmicReverbConfig::mix64 (seed) & 0xffffu);
    // h runs from 0 to 65,535, so j runs from 0.982 to 1.018: at most 1.8 % off in either
    // direction.
    const auto j = 1.0 + 0.018 * (h / 32767.5 - 1.0);
    const auto r = sampleRate;
    const auto lowPass = [r] (double f)
    {
        const auto limited = f < 20.0 ? 20.0 : std::min (f, 0.45 * r);
        return (float)(1.0 - std::exp (-twoPi * limited / r));
    };

    inputCoefficient = lowPass (inputCutoffsHz[m] * j);
    // Divided where the other two multiply: a j of 1.018 opens the input and output and darkens
    // the feedback by nearly as much.
    tankCoefficient = lowPass (tankCutoffsHz[m] / j);
    outputCoefficient = lowPass (outputCutoffsHz[m] * j);
    highPassPole = (float)std::exp (-twoPi * outputHighPassHz[m] / r);
}

void AlgorithmicReverbVintageRackStage::setCharacter (AlgorithmicReverbCharacter newCharacter, float newAmount) noexcept
{
    character = AlgorithmicReverbConfig::characterInForce (newCharacter);
    amount = std::isfinite (newAmount) ? std::clamp (newAmount, 0.0f, 1.0f) : 1.0f;
    inputMix.target = outputMix.target = tankMix.target = mixTarget();
}

float AlgorithmicReverbVintageRackStage::mixTarget() const noexcept
{
    return character == AlgorithmicReverbCharacter::Vintage ? amount : 0.0f;
}

float AlgorithmicReverbVintageRackStage::smooth (SmoothedMix& mix) noexcept
{
    dsp::OnePoleSmoother::approach (mix.current, mix.target, mixCoefficient, {1.0e-6f, true});
    return mix.current;
}

void AlgorithmicReverbVintageRackStage::processInputSample (float& left, float& right) noexcept
{
    // The mix advances before the early return; were it the other way round, a mix at 0 could
    // never rise again.
    const auto a = smooth (inputMix);
    // With no colour the samples stay bit for bit as they are, not even clamped, and the filter
    // states wait at their last values.
    if (!prepared || a <= 1.0e-7f)
        return;

    const auto wet = std::min (a, 1.0f);
    float* samples[2]{&left, &right};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto x = Sanitise::flushedAndClamped (*samples[c], Sanitise::Limit::plus18dB);
        // y += (x − y) × coefficient; the second stage reads the first one's new value, which
        // steepens the roll-off without a frame of delay between them.
        inputLowPass1[c] = Sanitise::flushedAndClamped (inputLowPass1[c] + (x - inputLowPass1[c]) * inputCoefficient, Sanitise::Limit::plus18dB);
        inputLowPass2[c] = Sanitise::flushedAndClamped (inputLowPass2[c] + (inputLowPass1[c] - inputLowPass2[c]) * inputCoefficient, Sanitise::Limit::plus18dB);
        const auto q = quantiseFloating (inputLowPass2[c], quantisers[c], 12, fastPeakDecay);
        // Dividing by the drive gives small signals unity gain and puts the ceiling at 1 / 1.28 ≈
        // 0.78; a q of 1 comes out near 0.67.
        const auto y = Sanitise::flushedAndClamped (FastVectorMath::tanh (1.28f * q) / 1.28f, Sanitise::Limit::plus18dB);
        *samples[c] = Sanitise::flushedAndClamped (x + (y - x) * wet, Sanitise::Limit::plus18dB);
    }
}

void AlgorithmicReverbVintageRackStage::processOutputSample (float& left, float& right) noexcept
{
    const auto a = smooth (outputMix);
    if (!prepared || a <= 1.0e-7f)
        return;

    const auto wet = std::min (a, 1.0f);
    float* samples[2]{&left, &right};
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto x = Sanitise::flushedAndClamped (*samples[c], Sanitise::Limit::plus18dB);
        outputLowPass[c] = Sanitise::flushedAndClamped (outputLowPass[c] + (x - outputLowPass[c]) * outputCoefficient, Sanitise::Limit::plus18dB);
        // One-pole high-pass: the change of the low-passed input plus the decayed last output. The
        // stored input is replaced afterwards, as the difference needs the previous frame's.
        const auto h = Sanitise::flushedAndClamped (highPassPole * outputHighPassOutput[c] + (outputLowPass[c] - outputHighPassInput[c]), Sanitise::Limit::plus18dB);
        outputHighPassInput[c] = outputLowPass[c];
        outputHighPassOutput[c] = h;
        // Quantisers 0 and 1 belong to the input, 2 and 3 to the output, so that each path and
        // channel follows its own peak.
        const auto q = quantiseFloating (h, quantisers[2 + c], 13, fastPeakDecay);
        const auto y = Sanitise::flushedAndClamped (FastVectorMath::tanh (1.22f * q) / 1.22f, Sanitise::Limit::plus18dB);
        *samples[c] = Sanitise::flushedAndClamped (x + (y - x) * wet, Sanitise::Limit::plus18dB);
    }
}

// Takes the feedback mix one frame on. Call it once per frame and give the result to all lines of
// that frame; calling it per line would glide eight times as fast.
float AlgorithmicReverbVintageRackStage::advanceTankMix() noexcept
{
    return smooth (tankMix);
}

float AlgorithmicReverbVintageRackStage::processTankFeedback (float value, int lineIndex, float mix) noexcept
{
    // Written as !(mix > …) so that a NaN mix also takes this way out. Unlike at the input and
    // output, even the bypassed value is flushed and clamped here.
    if (lineIndex < 0 || lineIndex > 7 || !(mix > 1.0e-7f) || !prepared)
        return Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);

    const auto k = (std::size_t)lineIndex;
    const auto b = Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);
    tankState[k] = Sanitise::flushedAndClamped (tankState[k] + (b - tankState[k]) * tankCoefficient, Sanitise::Limit::plus18dB);
    const auto q = quantiseFloating (tankState[k], tankQuantisers[k], 15, slowPeakDecay);
    const auto e = Sanitise::flushedAndClamped (FastVectorMath::tanh (1.11f * q) / 1.11f, Sanitise::Limit::plus18dB);
    return Sanitise::flushedAndClamped (b + (e - b) * std::min (mix, 1.0f), Sanitise::Limit::plus18dB);
}

// quantiseFloating on count lanes at once; q must point to count consecutive quantisers, which are
// read and written back here. Peak, step and random draws follow the scalar order, so that both
// forms give the same samples.
template <int count>
[[gnu::always_inline]] inline __m128 AlgorithmicReverbVintageRackStage::quantiseLanes (__m128 value, FloatingQuantiser* q, int bits, float peakDecay) noexcept
{
    // Lanes from count on run on a resting quantiser's values and are dropped.
    static_assert (count == 2 || count == 4);
    constexpr auto limit = Sanitise::Limit::plus18dB;

    const auto x = flushedAndClamped (value, limit);
    const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    __m128 step;
    __m128i a, c;
    if constexpr (count == 4)
    {
        // Four records of four 32-bit fields side by side: one transpose
        // gives the peaks, the random states, the countdowns and the steps
        // in four vectors, and one puts them back.
        static_assert (sizeof (FloatingQuantiser) == 4 * sizeof (float));
        // Each load takes one whole quantiser; the names fit just after the transpose. It relies
        // on the fields lying in the order peak, random state, countdown, step.
        auto peak = _mm_loadu_ps (reinterpret_cast<const float*> (&q[0]));
        auto state = _mm_loadu_ps (reinterpret_cast<const float*> (&q[1]));
        auto counts = _mm_loadu_ps (reinterpret_cast<const float*> (&q[2]));
        step = _mm_loadu_ps (reinterpret_cast<const float*> (&q[3]));
        _MM_TRANSPOSE4_PS (peak, state, counts, step);

        const auto rising = _mm_cmplt_ps (peak, magnitude);
        peak = _mm_or_ps (_mm_and_ps (rising, magnitude), _mm_andnot_ps (rising, _mm_mul_ps (peak, _mm_set1_ps (peakDecay))));
        const auto before = _mm_castps_si128 (counts);
        auto countdown = _mm_sub_epi32 (before, _mm_set1_epi32 (1));
        // before < 2 is the scalar test before <= 1. Few calls get here, so the scalar detour
        // through frexp is confined to those.
        if (_mm_movemask_epi8 (_mm_cmplt_epi32 (before, _mm_set1_epi32 (2))) != 0)
        {
            // Every 32nd call a lane takes the step of its recent peak.
            alignas (16) float peaks[4], steps[4];
            alignas (16) std::int32_t befores[4], countdowns[4];
            _mm_store_ps (peaks, peak);
            _mm_store_ps (steps, step);
            _mm_store_si128 ((__m128i*)befores, before);
            _mm_store_si128 ((__m128i*)countdowns, countdown);
            for (std::size_t k = 0; k < 4; ++k)
                if (befores[k] <= 1)
                {
                    countdowns[k] = 32;
                    steps[k] = stepOfPeak (peaks[k], bits);
                }
            step = _mm_load_ps (steps);
            countdown = _mm_load_si128 ((const __m128i*)countdowns);
        }
        a = xorshift32 (_mm_castps_si128 (state));
        c = xorshift32 (a);

        auto fields0 = peak, fields1 = _mm_castsi128_ps (c), fields2 = _mm_castsi128_ps (countdown), fields3 = step;
        _MM_TRANSPOSE4_PS (fields0, fields1, fields2, fields3);
        _mm_storeu_ps (reinterpret_cast<float*> (&q[0]), fields0);
        _mm_storeu_ps (reinterpret_cast<float*> (&q[1]), fields1);
        _mm_storeu_ps (reinterpret_cast<float*> (&q[2]), fields2);
        _mm_storeu_ps (reinterpret_cast<float*> (&q[3]), fields3);
    }
    else
    {
        const auto lanes = [q] (auto field, auto spare)
        {
            using T = decltype (spare);
            return std::array<T, 4>{q[0].*field, q[1].*field, spare, spare};
        };
        const auto peaksBefore = lanes (&FloatingQuantiser::peak, 0.0f);
        auto peak = _mm_setr_ps (peaksBefore[0], peaksBefore[1], peaksBefore[2], peaksBefore[3]);
        const auto rising = _mm_cmplt_ps (peak, magnitude);
        peak = _mm_or_ps (_mm_and_ps (rising, magnitude), _mm_andnot_ps (rising, _mm_mul_ps (peak, _mm_set1_ps (peakDecay))));
        alignas (16) float peaks[4];
        _mm_store_ps (peaks, peak);
        for (std::size_t k = 0; k < (std::size_t)count; ++k)
        {
            auto& quantiser = q[k];
            quantiser.peak = peaks[k];
            const auto before = quantiser.countdown--;
            if (before <= 1)
            {
                quantiser.countdown = 32;
                quantiser.step = stepOfPeak (quantiser.peak, bits);
            }
        }
        // The spare step of 1 keeps the unused lanes from dividing by zero.
        const auto steps = lanes (&FloatingQuantiser::step, 1.0f);
        step = _mm_setr_ps (steps[0], steps[1], steps[2], steps[3]);
        const auto seeds = lanes (&FloatingQuantiser::rngState, 1u);
        a = xorshift32 (_mm_setr_epi32 ((int)seeds[0], (int)seeds[1], (int)seeds[2], (int)seeds[3]));
        c = xorshift32 (a);
        alignas (16) std::uint32_t states[4];
        _mm_store_si128 ((__m128i*)states, c);
        for (std::size_t k = 0; k < (std::size_t)count; ++k)
            q[k].rngState = states[k];
    }
    // (v >> 8) has 24 bits, so the signed conversion gives the unsigned one's value.
    const auto unit = _mm_set1_ps (0x1.0p-24f);
    // Two uniform draws in [0, 1) added, less 1 and halved: triangular dither within half a step
    // either way. Draws of 0.25 and 0.5 give −0.125 steps.
    const auto dither = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_add_ps (_mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (a, 8)), unit), _mm_mul_ps (_mm_cvtepi32_ps (_mm_srli_epi32 (c, 8)), unit)), _mm_set1_ps (1.0f)), _mm_set1_ps (0.5f)), step);
    const auto scaled = _mm_div_ps (_mm_add_ps (x, dither), step);
    // Rounds to the nearest whole: half of the value's own sign is added, then the fraction is
    // cut. 2.6 becomes 3.1 and then 3, −2.6 becomes −3. The constant is a hair under 0.5 so that a
    // value just below 0.5 doesn't round up to 1.
    const auto shifted = _mm_add_ps (scaled, _mm_or_ps (_mm_and_ps (scaled, _mm_set1_ps (-0.0f)), _mm_set1_ps (0.49999997f)));
    // std::trunc: whole below 2^23 through the integers (a zero may lose its
    // sign, which the flush below makes +0 either way); larger values are whole.
    const auto small = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), shifted), _mm_set1_ps (0x1.0p23f));
    const auto whole = _mm_or_ps (_mm_and_ps (small, _mm_cvtepi32_ps (_mm_cvttps_epi32 (shifted))), _mm_andnot_ps (small, shifted));
    return flushedAndClamped (_mm_mul_ps (whole, step), limit);
}

__m128 AlgorithmicReverbVintageRackStage::processTankFeedbackFour (__m128 values, int firstLine, float mix) noexcept
{
    constexpr auto limit = Sanitise::Limit::plus18dB;
    // Just the two halves of the eight lines are accepted, so that the four-wide loads stay inside
    // the tank arrays. Other indices get the values back flushed and clamped.
    if (!(firstLine == 0 || firstLine == 4) || !(mix > 1.0e-7f) || !prepared)
        return flushedAndClamped (values, limit);

    const auto first = (std::size_t)firstLine;
    const auto b = flushedAndClamped (values, limit);
    auto state = _mm_loadu_ps (&tankState[first]);
    state = flushedAndClamped (_mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (b, state), _mm_set1_ps (tankCoefficient))), limit);
    _mm_storeu_ps (&tankState[first], state);

    // quantiseFloating on each lane with its own quantiser (15 bits, the slow peak).
    const auto quantised = quantiseLanes<4> (state, &tankQuantisers[first], 15, slowPeakDecay);

    const auto e = flushedAndClamped (_mm_div_ps (FastVectorMath::tanh (_mm_mul_ps (_mm_set1_ps (1.11f), quantised)), _mm_set1_ps (1.11f)), limit);
    return flushedAndClamped (_mm_add_ps (b, _mm_mul_ps (_mm_sub_ps (e, b), _mm_set1_ps (std::min (mix, 1.0f)))), limit);
}

void AlgorithmicReverbVintageRackStage::processInputFrames (float* left, float* right, int numSamples) noexcept
{
    // processInputSample frame by frame, left and right in two lanes.
    constexpr auto limit = Sanitise::Limit::plus18dB;
    const auto coefficient = _mm_set1_ps (inputCoefficient);
    // The filter states live in registers for the loop and go back to the members after it, so
    // processInputSample can take over at the next frame.
    auto low1 = _mm_setr_ps (inputLowPass1[0], inputLowPass1[1], 0.0f, 0.0f);
    auto low2 = _mm_setr_ps (inputLowPass2[0], inputLowPass2[1], 0.0f, 0.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = smooth (inputMix);
        // continue, not return: the mix may rise above the threshold later in this block.
        if (!prepared || a <= 1.0e-7f)
            continue;
        const auto x = flushedAndClamped (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), limit);
        low1 = flushedAndClamped (_mm_add_ps (low1, _mm_mul_ps (_mm_sub_ps (x, low1), coefficient)), limit);
        low2 = flushedAndClamped (_mm_add_ps (low2, _mm_mul_ps (_mm_sub_ps (low1, low2), coefficient)), limit);
        const auto q = quantiseLanes<2> (low2, quantisers.data(), 12, fastPeakDecay);
        const auto y = flushedAndClamped (_mm_div_ps (FastVectorMath::tanh (_mm_mul_ps (_mm_set1_ps (1.28f), q)), _mm_set1_ps (1.28f)), limit);
        alignas (16) float out[4];
        _mm_store_ps (out, flushedAndClamped (_mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), _mm_set1_ps (std::min (a, 1.0f)))), limit));
        left[i] = out[0];
        right[i] = out[1];
    }
    alignas (16) float state[2][4];
    _mm_store_ps (state[0], low1);
    _mm_store_ps (state[1], low2);
    inputLowPass1 = {state[0][0], state[0][1]};
    inputLowPass2 = {state[1][0], state[1][1]};
}

void AlgorithmicReverbVintageRackStage::processOutputFrames (float* left, float* right, int numSamples) noexcept
{
    // processOutputSample frame by frame, left and right in two lanes.
    constexpr auto limit = Sanitise::Limit::plus18dB;
    const auto coefficient = _mm_set1_ps (outputCoefficient);
    const auto pole = _mm_set1_ps (highPassPole);
    auto low = _mm_setr_ps (outputLowPass[0], outputLowPass[1], 0.0f, 0.0f);
    auto highInput = _mm_setr_ps (outputHighPassInput[0], outputHighPassInput[1], 0.0f, 0.0f);
    auto highOutput = _mm_setr_ps (outputHighPassOutput[0], outputHighPassOutput[1], 0.0f, 0.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = smooth (outputMix);
        if (!prepared || a <= 1.0e-7f)
            continue;
        const auto x = flushedAndClamped (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), limit);
        low = flushedAndClamped (_mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (x, low), coefficient)), limit);
        // Reads highInput and highOutput of the frame before, so both are replaced just after
        // this.
        const auto h = flushedAndClamped (_mm_add_ps (_mm_mul_ps (pole, highOutput), _mm_sub_ps (low, highInput)), limit);
        highInput = low;
        highOutput = h;
        const auto q = quantiseLanes<2> (h, quantisers.data() + 2, 13, fastPeakDecay);
        const auto y = flushedAndClamped (_mm_div_ps (FastVectorMath::tanh (_mm_mul_ps (_mm_set1_ps (1.22f), q)), _mm_set1_ps (1.22f)), limit);
        alignas (16) float out[4];
        _mm_store_ps (out, flushedAndClamped (_mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), _mm_set1_ps (std::min (a, 1.0f)))), limit));
        left[i] = out[0];
        right[i] = out[1];
    }
    alignas (16) float state[3][4];
    _mm_store_ps (state[0], low);
    _mm_store_ps (state[1], highInput);
    _mm_store_ps (state[2], highOutput);
    outputLowPass = {state[0][0], state[0][1]};
    outputHighPassInput = {state[1][0], state[1][1]};
    outputHighPassOutput = {state[2][0], state[2][1]};
}

// Rounds value to a step held for 32 calls, with dither. It changes q in each call, so one q must
// serve one signal, called once per frame.
float AlgorithmicReverbVintageRackStage::quantiseFloating (float value, FloatingQuantiser& q, int bits, float peakDecay) noexcept
{
    const auto x = Sanitise::flushedAndClamped (value, Sanitise::Limit::plus18dB);
    const auto magnitude = std::abs (x);
    q.peak = q.peak < magnitude ? magnitude : q.peak * peakDecay;

    // The old count decides: after a refresh the calls see 32, 31 and so on down to 1, and that
    // 32nd call refreshes. Between refreshes the step stays, even when the peak jumps.
    const auto before = q.countdown--;
    if (before <= 1)
    {
        q.countdown = 32;
        q.step = stepOfPeak (q.peak, bits);
    }

    const auto a = xorshift32 (q.rngState);
    const auto b = xorshift32 (a);
    q.rngState = b;
    const auto d = ((float)(a >> 8) * 0x1.0p-24f + (float)(b >> 8) * 0x1.0p-24f - 1.0f) * 0.5f * q.step;

    const auto scaled = (x + d) / q.step;
    // With a step of 2^−10 and no dither, 0.3 scales to 307.2, gains 0.5, is cut to 307 and comes
    // back as about 0.2998.
    const auto y = std::trunc (scaled + std::copysign (0.49999997f, scaled)) * q.step;
    return Sanitise::flushedAndClamped (y, Sanitise::Limit::plus18dB);
}
} // namespace marlume::fx

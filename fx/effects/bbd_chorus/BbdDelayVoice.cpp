/*
 * Turns each input sample into a filtered, saturated and delayed output, for one voice or for two
 * side by side in SSE lanes. A two-pole low-pass and a saturator feed the line, and the delayed
 * read goes through a one-pole low-pass and a gain; nothing read returns to the line. The scalar
 * step and the two paired paths do the same arithmetic in the same order, so a change to one
 * belongs in the others too, or the samples differ when processPair switches paths. setCharacter
 * derives its coefficients from the sample rate that prepare stores, so prepare goes first.
 */
#include "fx/effects/bbd_chorus/BbdDelayVoice.h"

#include "fx/effects/shared/FilledLinePairRun.h"


#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double pi = 3.141592653589793;

double cornerHz (float cutoff, double rate) noexcept
{
    // A cutoff that is not finite falls back to a fixed corner instead of reaching tan and exp.
    if (!std::isfinite (cutoff))
        return 8000.0;
    if (cutoff < 200.0f)
        return 200.0;
    // Staying below half the rate keeps the tan in setCharacter finite: at 0.45 of the rate it is
    // tan(0.45 pi), about 6.3.
    return std::min (0.45 * rate, (double)cutoff);
}

float flush (float x) noexcept
{
    // Decaying states are zeroed long before they reach the subnormal range, where arithmetic can
    // be very slow.
    return std::abs (x) < 1.0e-24f ? 0.0f : x;
}
} // namespace

void BbdDelayVoice::prepare (double rate, float maxDelayMs)
{
    sampleRate = std::max (8000.0, rate);
    // Rounded up to whole samples: 29 ms at 44.1 kHz is 1278.9 samples, so n is 1279 and the
    // buffer holds 1287.
    const auto n = (std::uint64_t)std::ceil (std::max (1.0, (double)maxDelayMs) * 0.001 * sampleRate);
    buffer.assign ((size_t)n + 8, 0.0f);
    // Attached only after the assign, which may move the storage the line points into.
    line.attach (buffer.data(), buffer.size(), std::max (FractionalDelayLine::minimumSafeDelaySamples, (double)n));
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::release()
{
    // The line lets go of the storage before it is freed; the swap gives the memory back, which
    // clear() would not.
    line.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (buffer);
}

void BbdDelayVoice::reset() noexcept
{
    line.clear();
    ic1 = ic2 = outputState = 0.0f;
}

void BbdDelayVoice::setCharacter (float inCutoff, float outCutoff, float sat, float gain, float clock) noexcept
{
    clock = std::isfinite (clock) ? std::clamp (clock, 0.5f, 2.0f) : 1.0f;
    gain = std::isfinite (gain) ? gain : 0.0f;
    // Zero, subnormal and non-finite amounts all become 0, which turns the saturator into a plain
    // pass-through.
    sat = (std::isfinite (sat) && std::isnormal (sat)) ? std::clamp (sat, 0.0f, 2.0f) : 0.0f;
    if (characterSet && inCutoff == inputCutoffHz && outCutoff == outputCutoffHz && sat == saturation && gain == gainDb && clock == clockScale)
        return;

    inputCutoffHz = inCutoff;
    outputCutoffHz = outCutoff;
    gainDb = gain;
    clockScale = clock;

    // The clock moves both corners only slightly: 2.0 scales them by 1.08 and 0.5 by 0.96.
    const auto scale = (clock - 1.0f) * 0.08f + 1.0f;
    // g is the prewarped corner and k = sqrt(2) the damping of a Butterworth response, flat up to
    // the corner.
    const auto g = std::tan (pi * cornerHz (inCutoff * scale, sampleRate) / sampleRate);
    const auto k = std::sqrt (2.0);
    a1 = (float)(1.0 / (1.0 + g * (g + k)));
    a2 = (float)(g * a1);
    a3 = (float)(g * a2);

    // The one-pole's share of each new sample: near 0 for a low corner, nearer 1 for a high one.
    outputCoefficient = (float)(1.0 - std::exp (-2.0 * pi * cornerHz (outCutoff * scale, sampleRate) / sampleRate));
    outputGain = std::pow (10.0f, gain / 20.0f);
    saturation = sat;
    characterSet = true;
}

__attribute__ ((always_inline)) inline float BbdDelayVoice::step (FilterState& state, float x, float delayMs) noexcept
{
    auto& ic1 = state.ic1;
    auto& ic2 = state.ic2;
    // w1 is the band-pass and w2 the low-pass output; the two states then advance by the
    // trapezoidal rule, 2w minus the old state.
    const auto w3 = x - ic2;
    const auto w1 = a1 * ic1 + a2 * w3;
    auto w2 = ic2 + a2 * ic1 + a3 * w3;
    ic1 = 2.0f * w1 - ic1;
    ic2 = 2.0f * w2 - ic2;
    // A runaway filter restarts from zero and writes silence for this sample, so a single NaN
    // input cannot stay in the states.
    if (!std::isfinite (ic1) || !std::isfinite (ic2) || std::abs (ic1) > 1.0e6f || std::abs (ic2) > 1.0e6f)
    {
        ic1 = ic2 = 0.0f;
        w2 = 0.0f;
    }
    ic1 = flush (ic1);
    ic2 = flush (ic2);

    // With saturation 0.5, an input of 1 gives 1 / 1.5 = 0.67. The curve peaks at 1 /
    // sqrt(saturation) and falls again beyond it.
    const auto y = w2 / (saturation * w2 * w2 + 1.0f);
    if (!std::isfinite (y))
        line.nonFiniteSeen = true;
    line.write (y);

    // The line's clampDelay, inline: d is finite here.
    const auto d = std::isfinite (delayMs) ? (double)delayMs * 0.001 * sampleRate : 0.001 * sampleRate;
    // The lower limit is applied last, so it wins if the two ever conflict. A non-finite delay has
    // become 1 ms by now, 48 samples at 48 kHz.
    const auto clamped = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));
    const auto read = line.readFilled (clamped);

    auto& out = state.output;
    out += outputCoefficient * (read - out);
    if (!std::isfinite (out) || std::abs (out) > 1.0e6f)
        out = 0.0f;
    out = flush (out);
    // The gain stays outside the state, so changing it does not disturb the filter's memory.
    return out * outputGain;
}

float BbdDelayVoice::processSample (float x, float delayMs) noexcept
{
    FilterState state{ic1, ic2, outputState};
    const auto y = step (state, x, delayMs);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
    return y;
}

void BbdDelayVoice::processBlock (const float* input, const float* delaysMs, float* output, int n) noexcept
{
    // For all the compiler knows, output could overlap the float members, so filtering directly on
    // them would force loads and stores for every sample.
    FilterState state{ic1, ic2, outputState};
    for (int i = 0; i < n; ++i)
        output[i] = step (state, input[i], delaysMs[i]);
    ic1 = state.ic1;
    ic2 = state.ic2;
    outputState = state.output;
}
void BbdDelayVoice::processPair (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA, const float* delaysB,
                                 float* outputA, float* outputB, int n) noexcept
{
    if (!a.line.readsFilled() || !b.line.readsFilled())
    {
        // Voice a finishes before b starts, so outputA must not overlap inputB or delaysB.
        a.processBlock (inputA, delaysA, outputA, n);
        b.processBlock (inputB, delaysB, outputB, n);
        return;
    }

    // 150 samples go as runs of 64, 64 and 22. The path is chosen anew for each run, so one long
    // delay slows only its own run.
    for (int start = 0; start < n; start += pairRunLength)
    {
        const auto count = std::min (pairRunLength, n - start);
        if (!processPairInStages (a, b, inputA + start, inputB + start, delaysA + start, delaysB + start, outputA + start, outputB + start, count))
            processPairInterleaved (a, b, inputA + start, inputB + start, delaysA + start, delaysB + start, outputA + start, outputB + start, count);
    }
}

namespace
{
__m128 pairOf (float x, float y) noexcept
{
    // The two spare lanes hold zeros and stay zero through the filters; the saturator divides them
    // by 1.
    return _mm_setr_ps (x, y, 0.0f, 0.0f);
}

__m128 magnitude (__m128 x) noexcept
{
    // Clears the sign bit of each lane.
    return _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
}

/** Within ±1e6 (a NaN or an infinity fails the comparison). */
__m128 bounded (__m128 x) noexcept
{
    return _mm_cmple_ps (magnitude (x), _mm_set1_ps (1.0e6f));
}

__m128 flushed (__m128 x) noexcept
{
    // flush() per lane; a NaN fails the comparison and passes through unchanged, as it does there.
    return _mm_andnot_ps (_mm_cmplt_ps (magnitude (x), _mm_set1_ps (1.0e-24f)), x);
}
} // namespace

BbdDelayVoice::PairCoefficients BbdDelayVoice::PairCoefficients::of (const BbdDelayVoice& a, const BbdDelayVoice& b) noexcept
{
    return {pairOf (a.a1, b.a1), pairOf (a.a2, b.a2), pairOf (a.a3, b.a3), pairOf (a.saturation, b.saturation),
            pairOf (a.outputCoefficient, b.outputCoefficient), pairOf (a.outputGain, b.outputGain)};
}

__attribute__ ((always_inline)) inline __m128 BbdDelayVoice::PairCoefficients::input (__m128& ic1, __m128& ic2, __m128 x) const noexcept
{
    const auto one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
    const auto w3 = _mm_sub_ps (x, ic2);
    const auto w1 = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, w3));
    // Grouped as in step(): float addition is not associative, so another order could change the
    // last bit.
    auto w2 = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, w3));
    ic1 = _mm_sub_ps (_mm_mul_ps (two, w1), ic1);
    ic2 = _mm_sub_ps (_mm_mul_ps (two, w2), ic2);
    // A lane survives only if both of its states are in bounds. The mask works per lane, so a
    // reset of one voice leaves the other alone.
    const auto keep = _mm_and_ps (bounded (ic1), bounded (ic2));
    ic1 = flushed (_mm_and_ps (keep, ic1));
    ic2 = flushed (_mm_and_ps (keep, ic2));
    w2 = _mm_and_ps (keep, w2);
    return _mm_div_ps (w2, _mm_add_ps (_mm_mul_ps (_mm_mul_ps (saturation, w2), w2), one));
}

__attribute__ ((always_inline)) inline __m128 BbdDelayVoice::PairCoefficients::output (__m128& out, __m128 read) const noexcept
{
    out = _mm_add_ps (out, _mm_mul_ps (outputCoefficient, _mm_sub_ps (read, out)));
    out = flushed (_mm_and_ps (bounded (out), out));
    return _mm_mul_ps (out, outputGain);
}

void BbdDelayVoice::processPairInterleaved (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA,
                                            const float* delaysB, float* outputA, float* outputB, int n) noexcept
{
    const auto k = PairCoefficients::of (a, b);
    auto ic1 = pairOf (a.ic1, b.ic1), ic2 = pairOf (a.ic2, b.ic2), out = pairOf (a.outputState, b.outputState);

    FractionalDelayLine* lines[2]{&a.line, &b.line};
    const double rates[2]{a.sampleRate, b.sampleRate};
    const float* delays[2]{delaysA, delaysB};
    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read before either output is stored, which is what lets the outputs be
        // the inputs.
        const auto y = k.input (ic1, ic2, pairOf (inputA[i], inputB[i]));
        alignas (16) float written[4];
        _mm_store_ps (written, y);

        // Each line's write, then both reads at once (readFilled's, lane by lane).
        double clamped[2];
        for (int v = 0; v < 2; ++v)
        {
            auto& line = *lines[v];
            if (!std::isfinite (written[v]))
                line.nonFiniteSeen = true;
            line.write (written[v]);

            const auto delayMs = delays[v][i];
            const auto d = std::isfinite (delayMs) ? (double)delayMs * 0.001 * rates[v] : 0.001 * rates[v];
            clamped[v] = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));
        }
        const auto read = FractionalDelayLine::readFilledPair (a.line, clamped[0], b.line, clamped[1]);

        const auto result = k.output (out, read);
        _mm_store_ss (outputA + i, result);
        // Voice b's result is moved from lane 1 to lane 0, the only lane _mm_store_ss writes.
        _mm_store_ss (outputB + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    a.storePairState (b, ic1, ic2, out);
}

void BbdDelayVoice::storePairState (BbdDelayVoice& b, __m128 ic1, __m128 ic2, __m128 out) noexcept
{
    alignas (16) float lanes[3][4];
    _mm_store_ps (lanes[0], ic1);
    _mm_store_ps (lanes[1], ic2);
    _mm_store_ps (lanes[2], out);
    this->ic1 = lanes[0][0], b.ic1 = lanes[0][1];
    this->ic2 = lanes[1][0], b.ic2 = lanes[1][1];
    outputState = lanes[2][0], b.outputState = lanes[2][1];
}

bool BbdDelayVoice::processPairInStages (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA,
                                         const float* delaysB, float* outputA, float* outputB, int n) noexcept
{
    static_assert (pairRunLength <= FilledLinePairRun::maximumLength);

    // The interleaved loop's clamped delays, then the reads' positions:
    // sample i writes at writePosition + i and reads from one sample on. A
    // delay at most size - n - 2 keeps the taps (delay + 1 back at most)
    // clear of the run's later writes.
    BbdDelayVoice* voices[2]{&a, &b};
    const float* delaysMs[2]{delaysA, delaysB};
    alignas (16) double delays[2][pairRunLength + 2];
    for (int v = 0; v < 2; ++v)
    {
        const auto rate = voices[v]->sampleRate;
        const auto perMs = _mm_set1_pd (0.001), rateLanes = _mm_set1_pd (rate), fallback = _mm_set1_pd (0.001 * rate);
        const auto shortest = _mm_set1_pd (FractionalDelayLine::minimumSafeDelaySamples), longest = _mm_set1_pd (voices[v]->line.maximumDelaySamples);
        const auto largest = _mm_set1_pd (DBL_MAX), signBit = _mm_set1_pd (-0.0);
        for (int i = 0; i < n; i += 2)
        {
            // An odd run repeats its last delay rather than read past the array: with n = 5 the
            // last pair is delay 4 twice, and the copy lands in a spare slot.
            const auto ms = _mm_cvtps_pd (_mm_setr_ps (delaysMs[v][i], delaysMs[v][i + 1 < n ? i + 1 : i], 0.0f, 0.0f));
            // False for NaN and both infinities, whose lanes then take the 1 ms fallback.
            const auto finite = _mm_cmple_pd (_mm_andnot_pd (signBit, ms), largest);
            const auto d = _mm_or_pd (_mm_and_pd (finite, _mm_mul_pd (_mm_mul_pd (ms, perMs), rateLanes)), _mm_andnot_pd (finite, fallback));
            // The operand order gives the same choice as step()'s std::min and std::max, with the
            // lower limit again applied last.
            _mm_store_pd (delays[v] + i, _mm_max_pd (_mm_min_pd (longest, d), shortest));
        }
    }
    FilledLinePairRun reads;
    // This comes before any filter state or line is touched, so after a false the interleaved path
    // starts from the same state. With a ring of 1287 samples and n = 64, the longest delay
    // allowed is 1221.
    if (!reads.locate (a.line, delays[0], b.line, delays[1], n, 1, 0.0, n + 2))
        return false;

    // The input filters over the run, both voices side by side, then each
    // line's writes.
    alignas (16) float written[2][pairRunLength];
    const auto k = PairCoefficients::of (a, b);
    auto ic1 = pairOf (a.ic1, b.ic1), ic2 = pairOf (a.ic2, b.ic2), out = pairOf (a.outputState, b.outputState);
    // The inputs can be filtered ahead of the reads only because no read feeds back into them; a
    // feedback path would rule out this staging. All inputs are also consumed before the first
    // output is stored.
    for (int i = 0; i < n; ++i)
    {
        alignas (16) float y[4];
        _mm_store_ps (y, k.input (ic1, ic2, pairOf (inputA[i], inputB[i])));
        written[0][i] = y[0];
        written[1][i] = y[1];
    }
    // The writes must be complete before the reads: a delay of 48 samples in a run of 64 reaches
    // samples written earlier in the same run.
    for (int v = 0; v < 2; ++v)
        if (FilledLinePairRun::writeRun (voices[v]->line, written[v], n))
            voices[v]->line.nonFiniteSeen = true;

    // The reads and the output filters.
    for (int i = 0; i < n; ++i)
    {
        const auto result = k.output (out, reads.read (i));
        _mm_store_ss (outputA + i, result);
        _mm_store_ss (outputB + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    // The states go back once per run, and the next run may take either path from them.
    a.storePairState (b, ic1, ic2, out);
    return true;
}
} // namespace marlume::fx

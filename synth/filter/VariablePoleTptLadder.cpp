/*
 * Runs a ladder of N one-pole stages with saturating feedback, solving the feedback loop within
 * the sample instead of delaying it. The update method turns the controls into per-channel
 * coefficients and, above the critical feedback, seeds a silent ladder with a ready-made
 * oscillation. processSample is the scalar form of the step; stepLanes repeats it on four lanes
 * for the stereo and batch paths, which load the ladder's state into registers, step it and write
 * it back. Set the rate first, then reset, then update both channels before processing. Scalar and
 * lane forms have to change together to keep their results equal.
 */
#include "synth/filter/VariablePoleTptLadder.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
constexpr float stateLimit = 4.0f;
constexpr float inputLimit = 8.0f;
constexpr float outputLimit = 3.0f;
} // namespace

template <int N>
void VariablePoleTptLadder<N>::setSampleRate (double newSampleRate) noexcept
{
    // The coefficients are not recomputed here, and update returns early when the controls are
    // unchanged. A reset has to follow, or a channel with the same cutoff would keep the gains of
    // the old rate.
    sampleRate = sanitiseSampleRate (newSampleRate);
}

template <int N>
void VariablePoleTptLadder<N>::reset() noexcept
{
    for (auto& channelStages : stage)
        channelStages.fill (0.0f);
    lastOutput.fill (0.0f);
    // Minus one lies outside the clamped range of all three controls, so the next update cannot
    // take its early return, nor can a channel copy gains from one not yet updated. Processing
    // before that update would run with a feedback of -1.
    cutoffHz.fill (-1.0f);
    feedback.fill (-1.0f);
    saturation.fill (-1.0f);
    primed.fill (false);
    // Restoring the fixed seeds makes the dither after each reset repeat the same sequence; the
    // two channels start from different seeds.
    noiseState = {0x6A09E667u, 0xBB67AE85u};
}

template <int N>
void VariablePoleTptLadder<N>::update (int channel, float newCutoffHz, float newFeedback, float newSaturation) noexcept
{
    const auto c = channelIndex (channel);
    const auto ceiling = std::max (static_cast<float> (0.455 * sampleRate), 8.0f);
    // NaN is tested by itself because it fails the comparison with 8. Positive infinity ends at
    // the ceiling.
    const auto cutoff = (std::isnan (newCutoffHz) || newCutoffHz < 8.0f) ? 8.0f : std::min (ceiling, newCutoffHz);
    const auto k = std::isnan (newFeedback) ? 0.0f : laneClamp (newFeedback, 0.0f, maximumFeedback);
    // The lower bound of 0.1 also keeps the division by the saturation in primeSelfOscillation
    // away from zero.
    const auto s = std::isnan (newSaturation) ? 0.1f : laneClamp (newSaturation, 0.1f, 4.0f);

    if (cutoffHz[c] == cutoff && feedback[c] == k && saturation[c] == s)
        return;

    cutoffHz[c] = cutoff;
    feedback[c] = k;
    saturation[c] = s;

    // The coefficients follow from the cutoff alone: a channel that takes the
    // other's cutoff takes its coefficients too.
    const auto o = 1 - c;
    const auto gains = cutoffHz[o] == cutoff ? LadderGains{g[o], oneMinusG[o], gPowerN[o]}
                                             : ladderGains<N> (static_cast<float> (filterTangent (mathCache, pi * cutoff / sampleRate)));
    g[c] = gains.g;
    oneMinusG[c] = gains.oneMinusG;
    gPowerN[c] = gains.gPowerN;

    // Falling to the threshold or below allows a new seeding later. While the feedback stays above
    // it, primed remains set and control moves leave the running oscillation alone.
    if (k <= criticalFeedback)
        primed[c] = false;

    primeSelfOscillation (c);
}

// Writes the integrators and the last output as they would stand in the middle of a steady
// oscillation, so that a silent ladder sounds at once at its final level instead of building up
// from noise.
template <int N>
void VariablePoleTptLadder<N>::primeSelfOscillation (std::size_t c) noexcept
{
    const auto k = feedback[c];
    if (k <= criticalFeedback || primed[c])
        return;

    const auto y = lastOutput[c];
    auto energy = y * y;
    for (const auto s : stage[c])
        energy = energy + s * s;

    // A ladder that already carries signal is left to grow into oscillation by itself, since
    // overwriting its state would cause a jump.
    if (energy >= 1.0e-8f)
    {
        primed[c] = true;
        return;
    }

    // Output amplitude at which the saturated feedback equals kCrit.
    const auto ratio = N == 3 ? k * 0.125f : k / criticalFeedback;
    // Solves k / (saturation * a^2 + 1) = kCrit for a. With feedback 5 percent over the threshold
    // and saturation 0.27, a = sqrt(0.05 / 0.27), about 0.43.
    const auto a = std::sqrt ((ratio - 1.0f) / saturation[c]);

    // The cascade oscillates where every stage shifts the phase by pi / N.
    const auto T = filterTangent (mathCache, pi * cutoffHz[c] / sampleRate);
    // The oscillation in radians per sample. A stage lags by pi / N where the frequency's tangent
    // is tan(pi / N) times that of the pole: sqrt(3) times for three stages, 1/sqrt(3) times for
    // six.
    const auto w = 2.0 * std::atan (std::tan (pi / N) * T);
    const auto cosW = static_cast<float> (std::cos (w));
    const auto sinW = static_cast<float> (std::sin (w));
    const auto G = g[c];

    using Complex = std::complex<float>;
    const auto oneMinusTwoG = 1.0f - 2.0f * G;
    // An integrator steps as s' = (1 - 2G) * s + 2G * in. D is the steady ratio of s' to the stage
    // input at w; P delays it by one sample and so gives the integrator as the sample finds it.
    const auto D = Complex (2.0f * G) / Complex (1.0f - oneMinusTwoG * cosW, oneMinusTwoG * sinW);
    const auto P = D * Complex (cosW, -sinW);
    // The stage output is G * in + (1 - G) * s, with P standing for s / in.
    const auto Q = Complex (G) + Complex (1.0f - G) * P;

    // Starts from the chain input that the feedback of an output a would produce. The N stages
    // turn it by half a cycle and shrink it by kCrit (0.5^3 = 1/8 for three, 0.866^6 = 27/64 for
    // six), so V comes back to about +a.
    auto V = Complex (-criticalFeedback * a);
    for (auto& integrator : stage[c])
    {
        integrator = flush ((P * V).real(), stateLimit);
        V = Q * V;
    }
    lastOutput[c] = flush (V.real(), stateLimit);
    primed[c] = true;
}

template <int N>
float VariablePoleTptLadder<N>::processSample (int channel, float input) noexcept
{
    const auto c = channelIndex (channel);
    auto& s = stage[c];
    const auto y = lastOutput[c];
    const auto G = g[c];
    const auto oneMinus = oneMinusG[c];

    // Taking the saturation from the previous output leaves the loop equation linear in the new
    // one, so it can be solved without iteration. With k = 8.4, saturation 0.27 and y = 0.43 the
    // effective feedback is about 8.0.
    const auto kEff = feedback[c] / (saturation[c] * y * y + 1.0f);
    auto x = isFinite (input) ? laneClamp (input, -inputLimit, inputLimit) : 0.0f;
    if (kEff > criticalFeedback)
        x = x + ditherNoise (noiseState[c]);

    // Gathers what the integrators alone contribute to the final output: each stage scales the sum
    // so far by G and adds its own share.
    auto sum = 0.0f;
    for (const auto integrator : s)
        sum = sum * G + oneMinus * integrator;

    // Solves y = gPowerN * (x - kEff * y) + sum for y. Since kEff is not negative after an update,
    // the divisor is at least 1 for positive gains.
    const auto estimate = (gPowerN[c] * x + sum) / (gPowerN[c] * kEff + 1.0f);
    auto in = x - kEff * estimate;

    // The chain runs on the stages' unflushed outputs; only the integrators
    // it leaves behind are flushed, so they are flushed together in lanes.
    float next[N];
    for (std::size_t n = 0; n < (std::size_t)N; ++n)
    {
        const auto v = (in - s[n]) * G;
        const auto out = s[n] + v;
        // Adding v twice gives s + 2v, the trapezoidal step; the output in between, s + v, feeds
        // the next stage.
        next[n] = out + v;
        in = out;
    }
    storeFlushedStages (s, next);

    const auto output = flush (in, stateLimit);
    lastOutput[c] = output;
    // lastOutput keeps the value before this clamp, so the next sample's saturation sees the real
    // level of the loop and not the clipped one.
    return laneClamp (output, -outputLimit, outputLimit);
}

// Covers just the two sizes in use: six values as four plus two, and any other N as if it were
// three.
template <int N>
void VariablePoleTptLadder<N>::storeFlushedStages (std::array<float, N>& target, const float (&next)[N]) noexcept
{
    using namespace filterlanes;
    if constexpr (N == 6)
    {
        _mm_storeu_ps (target.data(), flush (_mm_setr_ps (next[0], next[1], next[2], next[3]), stateLimit));
        // Writes exactly two floats; a full four-lane store would run past the end of the
        // six-element array.
        _mm_storel_pi (reinterpret_cast<__m64*> (target.data() + 4), flush (_mm_setr_ps (next[4], next[5], 0.0f, 0.0f), stateLimit));
    }
    else
    {
        const auto flushed = flush (_mm_setr_ps (next[0], next[1], next[2], 0.0f), stateLimit);
        _mm_storel_pi (reinterpret_cast<__m64*> (target.data()), flushed);
        // Moves lane 2 to the bottom and stores that one float, again to stay inside the array.
        _mm_store_ss (target.data() + 2, _mm_movehl_ps (flushed, flushed));
    }
}

namespace
{
/** The run's state of one group of four ladders on one channel, in registers. */
template <int N>
struct TptLadderLanes
{
    // The first five hold for a whole run and are not written back. Only y, the integrators and
    // the noise state change in stepLanes.
    filterlanes::Lanes G, oneMinus, gN, k, sat, y;
    filterlanes::Lanes s[N];
    filterlanes::LaneBits noise;
};

/** processSample's operations in its order on every lane: one sample of
    the lanes' ladders, their state stepped in place; returns the clamped
    outputs. A lane steps its dither state only on the samples where it
    adds dither. */
template <int N>
inline filterlanes::Lanes stepLanes (TptLadderLanes<N>& q, filterlanes::Lanes raw) noexcept
{
    using namespace filterlanes;
    constexpr auto criticalFeedback = VariablePoleTptLadder<N>::criticalFeedback;

    // Multiplies in the scalar order, (sat * y) * y; regrouping the product could round
    // differently and break the match with processSample.
    const auto kEff = _mm_div_ps (q.k, _mm_add_ps (_mm_mul_ps (_mm_mul_ps (q.sat, q.y), q.y), splat (1.0f)));
    // The mask turns a lane with a non-finite input into 0, as the scalar branch does, without
    // touching the other lanes.
    auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -inputLimit, inputLimit));

    const auto oscillating = _mm_cmpgt_ps (kEff, splat (criticalFeedback));
    if (anySet (oscillating))
        x = addDitherWhere (oscillating, x, q.noise);

    auto sum = splat (0.0f);
    for (const auto integrator : q.s)
        sum = _mm_add_ps (_mm_mul_ps (sum, q.G), _mm_mul_ps (q.oneMinus, integrator));

    const auto estimate = _mm_div_ps (_mm_add_ps (_mm_mul_ps (q.gN, x), sum),
                                      _mm_add_ps (_mm_mul_ps (q.gN, kEff), splat (1.0f)));
    auto in = _mm_sub_ps (x, _mm_mul_ps (kEff, estimate));

    for (auto& integrator : q.s)
    {
        const auto v = _mm_mul_ps (_mm_sub_ps (in, integrator), q.G);
        const auto out = _mm_add_ps (integrator, v);
        integrator = flush (_mm_add_ps (out, v), stateLimit);
        in = out;
    }

    q.y = flush (in, stateLimit);
    return clamp (q.y, -outputLimit, outputLimit);
}
} // namespace

template <int N>
FilterStereoSample VariablePoleTptLadder<N>::processStereo (float left, float right) noexcept
{
    std::array<float, 2> outputs;
    filterlanes::storePair (processStereoLanes (_mm_setr_ps (left, right, 0.0f, 0.0f)), outputs);
    return {outputs[0], outputs[1]};
}

template <int N>
filterlanes::Lanes VariablePoleTptLadder<N>::processStereoLanes (filterlanes::Lanes x) noexcept
{
    using namespace filterlanes;

    // The left channel in lane 0, the right in lane 1; lanes 2 and 3 hold a
    // silent ladder with no feedback (never dithered) and are dropped.
    TptLadderLanes<N> q;
    q.G = loadPair (g);
    q.oneMinus = loadPair (oneMinusG);
    q.gN = loadPair (gPowerN);
    q.k = loadPair (feedback);
    q.sat = loadPair (saturation);
    q.y = loadPair (lastOutput);
    for (std::size_t n = 0; n < (std::size_t)N; ++n)
        q.s[n] = _mm_unpacklo_ps (_mm_load_ss (&stage[0][n]), _mm_load_ss (&stage[1][n]));
    std::uint64_t noiseBits;
    // Packs the two 32-bit noise states into one 64-bit move, left channel in the low lane; the
    // move clears the upper two lanes.
    std::memcpy (&noiseBits, noiseState.data(), sizeof noiseBits);
    q.noise = _mm_cvtsi64_si128 (static_cast<long long> (noiseBits));

    const auto out = stepLanes (q, x);

    storePair (q.y, lastOutput);
    for (std::size_t n = 0; n < (std::size_t)N; ++n)
    {
        stage[0][n] = _mm_cvtss_f32 (q.s[n]);
        stage[1][n] = _mm_cvtss_f32 (_mm_shuffle_ps (q.s[n], q.s[n], _MM_SHUFFLE (1, 1, 1, 1)));
    }
    noiseBits = static_cast<std::uint64_t> (_mm_cvtsi128_si64 (q.noise));
    std::memcpy (noiseState.data(), &noiseBits, sizeof noiseBits);
    return out;
}

// Each samples[g] is an interleaved block of 4 * numSamples floats, overwritten in place. One
// ladder may appear in two groups on different channels, but not twice on the same channel,
// because state is loaded once at the start and the last write-back would win.
template <int N>
template <int Groups>
inline void VariablePoleTptLadder<N>::runGroups (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                          const int* channels, int numSamples) noexcept
{
    using namespace filterlanes;

    TptLadderLanes<N> l[Groups];
    for (int g = 0; g < Groups; ++g)
    {
        const auto& group = ladders[g];
        const auto c = channelIndex (channels[g]);
        const auto field = [&] (auto member)
        {
            return gather ([&] (int i)
                           { return (group[(std::size_t)i]->*member)[c]; });
        };
        l[g].G = field (&VariablePoleTptLadder::g);
        l[g].oneMinus = field (&VariablePoleTptLadder::oneMinusG);
        l[g].gN = field (&VariablePoleTptLadder::gPowerN);
        l[g].k = field (&VariablePoleTptLadder::feedback);
        l[g].sat = field (&VariablePoleTptLadder::saturation);
        l[g].y = field (&VariablePoleTptLadder::lastOutput);
        for (std::size_t n = 0; n < (std::size_t)N; ++n)
            l[g].s[n] = gather ([&] (int i)
                                { return group[(std::size_t)i]->stage[c][n]; });
        l[g].noise = gatherBits ([&] (int i)
                                 { return group[(std::size_t)i]->noiseState[c]; });
    }

    // processSample's operations in its order, four lanes at a time and
    // sample after sample; the groups share nothing, so their chains
    // interleave. A lane steps its dither state only on the samples where it
    // adds dither.
    for (int j = 0; j < numSamples; ++j)
        for (int g = 0; g < Groups; ++g)
        {
            // Sample j of ladder i sits at 4 * j + i, so sample 2 of ladder 3 is element 11.
            float* const lanes = samples[g] + 4 * j;
            _mm_storeu_ps (lanes, stepLanes (l[g], _mm_loadu_ps (lanes)));
        }

    for (int g = 0; g < Groups; ++g)
    {
        const auto c = channelIndex (channels[g]);
        const auto last = store (l[g].y);
        const auto noise = storeBits (l[g].noise);
        std::array<std::array<float, 4>, N> states;
        for (std::size_t n = 0; n < (std::size_t)N; ++n)
            states[n] = store (l[g].s[n]);

        // Writes back the moving state of the processed channel alone, which is what lets another
        // group run the same ladder's other channel. With zero samples the loaded values return
        // unchanged.
        for (std::size_t i = 0; i < 4; ++i)
        {
            auto& ladder = *ladders[g][i];
            for (std::size_t n = 0; n < (std::size_t)N; ++n)
                ladder.stage[c][n] = states[n][i];
            ladder.lastOutput[c] = last[i];
            ladder.noiseState[c] = noise[i];
        }
    }
}

template <int N>
void VariablePoleTptLadder<N>::processBatch (const std::array<VariablePoleTptLadder*, 4>& ladders,
                                             const std::array<float, 4>& inputs,
                                             std::array<float, 4>& outputs,
                                             int channel) noexcept
{
    // One sample is a run of one: the same operations in the same order.
    outputs = inputs;
    float* const samples = outputs.data();
    runGroups<1> (&ladders, &samples, &channel, 1);
}

template <int N>
void VariablePoleTptLadder<N>::runGroupsOf (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                            const int* channels, int groups, int numSamples) noexcept
{
    switch (groups)
    {
        case 1: runGroups<1> (ladders, samples, channels, numSamples); break;
        case 2: runGroups<2> (ladders, samples, channels, numSamples); break;
        case 4: runGroups<4> (ladders, samples, channels, numSamples); break;
        // Three groups, for example, become three runs of one. Grouping affects speed and not the
        // result, and a count of zero does nothing.
        default:
            for (int g = 0; g < groups; ++g)
                runGroups<1> (ladders + g, samples + g, channels + g, numSamples);
            break;
    }
}

template <int N>
void VariablePoleTptLadder<N>::processBatchRuns (const std::array<VariablePoleTptLadder*, 4>* ladders, float* const* samples,
                                                 const int* channels, int groups, int numSamples) noexcept
{
    runGroupsOf (ladders, samples, channels, groups, numSamples);
}

// The caller must make sure the processor and system support AVX before calling. The attribute
// does not itself enable fused multiply-add, which would round differently from processBatchRuns.
template <int N>
__attribute__ ((target ("avx"))) void VariablePoleTptLadder<N>::processBatchRunsAvx (const std::array<VariablePoleTptLadder*, 4>* ladders,
                                                                                     float* const* samples, const int* channels,
                                                                                     int groups, int numSamples) noexcept
{
    runGroupsOf (ladders, samples, channels, groups, numSamples);
}


// Controls, gains, primed flag and noise state are not copied. The right channel continues like
// the left only if its controls match, and differs by its dither while oscillating.
template <int N>
void VariablePoleTptLadder<N>::copyLeftStateToRight() noexcept
{
    stage[1] = stage[0];
    lastOutput[1] = lastOutput[0];
}

// Compares integrators and last outputs alone, so a true result does not promise equal outputs
// when the channels' controls differ or dither is running.
template <int N>
bool VariablePoleTptLadder<N>::hasSymmetricState() const noexcept
{
    return sameStateBits (stage[0], stage[1]) && sameStateBits (lastOutput[0], lastOutput[1]);
}

// The member bodies live here, so a further stage count needs its own instantiation, as well as a
// matching branch in storeFlushedStages.
template class VariablePoleTptLadder<3>;
template class VariablePoleTptLadder<6>;
} // namespace marlume::synth

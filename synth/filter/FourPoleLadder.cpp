/*
 * Runs a two-channel four-pole ladder low-pass whose feedback loop is solved within the sample,
 * not delayed by one. The update methods turn cutoff and resonance into coefficients per channel,
 * and the process methods combine these with four integrator states and the last output, which
 * sets how far the next sample's feedback is reduced. Above the oscillation threshold the scalar
 * path adds dither noise, and the stereo lane path hands over to it. The batch paths gather one
 * channel of four ladders into lanes, step them and scatter the state back, so coefficients must
 * be up to date before a run starts.
 */
#include "synth/filter/FourPoleLadder.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

#include <cmath>
#include <complex>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
// At the cutoff each pole passes 1/√2 with 45 degrees of lag, so four poles pass a quarter,
// inverted. A feedback gain of 4 therefore just sustains an oscillation.
constexpr float oscillationThreshold = 4.0f;
} // namespace

void FourPoleLadder::reset() noexcept
{
    for (auto& channelStages : stage)
        channelStages.fill (0.0f);
    lastOutput.fill (0.0f);
    // The value -1 lies outside both ranges, so the next update finds no match, computes the
    // coefficients and may prime the oscillation again.
    cutoffHz.fill (-1.0f);
    resonance.fill (-1.0f);
    // Fixed seeds make the noise repeat after each reset, and two different ones keep the
    // channels' noise apart.
    noiseState = {0xB7E15162u, 0x8AED2A6Bu};
}

void FourPoleLadder::update (int channel, double sampleRate, float newCutoffHz, float newResonance) noexcept
{
    const auto rate = sanitiseSampleRate (sampleRate);
    const auto cutoff = clampCutoff (newCutoffHz, rate, 0.455);
    const auto r = clampUnit (newResonance);
    const auto c = channelIndex (channel);

    // An unchanged setting skips the priming below as well as the coefficients.
    if (cutoffHz[c] == cutoff && resonance[c] == r)
        return;

    cutoffHz[c] = cutoff;
    resonance[c] = r;

    // The tangent prewarps the cutoff so that the trapezoidal stages have their corner exactly
    // there. A cutoff of a quarter of the rate gives t = 1 and G = 0.5.
    const auto t = static_cast<float> (filterTangent (mathCache, pi * cutoff / rate));
    const auto G = t / (t + 1.0f);
    g[c] = G;
    oneMinusG[c] = 1.0f - G;
    gSquared[c] = G * G;
    gCubed[c] = gSquared[c] * G;
    gFourth[c] = gCubed[c] * G;
    // Resonance 0.5 gives 1.2 and resonance 1 gives 4.8; the threshold of 4 is passed at about
    // 0.913.
    feedback[c] = filterPower (mathCache, r, 2.0f) * 4.8f;

    // Has to come last, because the priming reads the g and feedback just set.
    primeSelfOscillation (c, rate, cutoff);
}

void FourPoleLadder::updateSymmetric (double sampleRate, float newCutoffHz, float newResonance) noexcept
{
    const auto rate = sanitiseSampleRate (sampleRate);
    const auto cutoff = clampCutoff (newCutoffHz, rate, 0.455);
    const auto r = clampUnit (newResonance);
    const auto rightAlreadySet = cutoffHz[1] == cutoff && resonance[1] == r;

    update (0, rate, cutoff, r);

    if (rightAlreadySet)
        return;

    // The copies hold even if update returned early, since channel 0 then already had this
    // setting. They spare the right channel a second tangent and power.
    cutoffHz[1] = cutoffHz[0];
    resonance[1] = resonance[0];
    g[1] = g[0];
    oneMinusG[1] = oneMinusG[0];
    gSquared[1] = gSquared[0];
    gCubed[1] = gCubed[0];
    gFourth[1] = gFourth[0];
    feedback[1] = feedback[0];
    // Priming depends on the channel's own stages and last output, so it is run for the right
    // channel rather than copied from the left.
    primeSelfOscillation (1, rate, cutoff);
}

// Puts a nearly silent, self-oscillating channel straight into its steady oscillation, so that it
// need not build up slowly from noise.
void FourPoleLadder::primeSelfOscillation (std::size_t c, double sampleRate, float cutoff) noexcept
{
    const auto k = feedback[c];
    if (k <= oscillationThreshold)
        return;

    const auto& s = stage[c];
    const auto y = lastOutput[c];
    const auto energy = y * y + s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3];
    // A channel that still sounds is left alone, so moving the cutoff does not restart its phase.
    // One state at 0.001 already gives 1e-6, well above the limit.
    if (energy >= 1.0e-8f)
        return;

    // Output amplitude at which the saturated feedback k / (1 + 0.8 a²) is exactly 4.
    const auto a = std::sqrt ((k * 0.25f - 1.0f) / 0.8f);

    // The cutoff in radians per sample, the frequency at which the loop oscillates.
    const auto w = static_cast<float> (static_cast<double> (cutoff) * twoPi / sampleRate);
    const auto cosW = std::cos (w);
    const auto sinW = std::sin (w);
    const auto G = g[c];

    // Steady state of one trapezoidal stage driven by a unit sinusoid at w:
    // P is the integrator value, Q the stage output.
    using Complex = std::complex<float>;
    const auto oneMinusTwoG = 1.0f - 2.0f * G;
    // With G = 0.5 and w = pi/2, D is 1, P is -j and Q is 0.5 - 0.5j: a gain of 1/√2 with 45
    // degrees of lag.
    const auto D = Complex (2.0f * G) / Complex (1.0f - oneMinusTwoG * cosW, oneMinusTwoG * sinW);
    const auto P = D * Complex (cosW, -sinW);
    const auto Q = Complex (G) + Complex (1.0f - G) * P;

    // With no input, the first stage receives the output times -4. For k = 4.8, a is 0.5 and V
    // starts at -2; four stages multiply it by -1/4, which brings it back to 0.5.
    auto V = Complex (-4.0f * a);
    for (auto& integrator : stage[c])
    {
        // The integrator answers to its own stage's input, so it is set before V moves on to the
        // stage output.
        integrator = (P * V).real();
        V = Q * V;
    }
    lastOutput[c] = V.real();
}

float FourPoleLadder::processSample (int channel, float input) noexcept
{
    const auto c = channelIndex (channel);
    auto& s = stage[c];
    const auto y = lastOutput[c];
    const auto G = g[c];
    const auto oneMinus = oneMinusG[c];

    // The previous output lowers the feedback, which limits the oscillation and keeps the loop
    // below linear in the current sample. For k = 4.8, an output of 0.5 gives 4.8 / 1.2 = 4.
    const auto kEff = feedback[c] / (0.8f * y * y + 1.0f);
    auto x = input;
    // Noise comes in only while the last output is small enough to leave the gain above 4, which
    // lets an oscillation start from silence.
    if (kEff > oscillationThreshold)
        x = x + ditherNoise (noiseState[c]);

    // The part of the output that the stored states already determine: each state passes its own
    // stage with 1 - G and each later stage with G.
    const auto sum = oneMinus * s[0] * gCubed[c] + oneMinus * s[1] * gSquared[c] + oneMinus * s[2] * G + oneMinus * s[3];
    // Solves y = G⁴(x - kEff·y) + sum for y. The divisor is at least 1, as neither G⁴ nor kEff is
    // negative.
    const auto estimate = (gFourth[c] * x + sum) / (gFourth[c] * kEff + 1.0f);
    auto in = x - kEff * estimate;

    for (auto& integrator : s)
    {
        const auto v = (in - integrator) * G;
        const auto out = integrator + v;
        // Trapezoidal step: the output moves by v and the state by 2v. From state 0 with input 1
        // and G = 0.5, the output is 0.5 and the new state 1.
        integrator = flush (out + v, stateLimit);
        in = out;
    }

    const auto output = flush (in, stateLimit);
    lastOutput[c] = output;
    return output;
}

FilterStereoSample FourPoleLadder::processStereo (float left, float right) noexcept
{
    const auto y = processStereoLanes (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)));
    return {_mm_cvtss_f32 (y), _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)))};
}

filterlanes::Lanes FourPoleLadder::processStereoLanes (filterlanes::Lanes x) noexcept
{
    using namespace filterlanes;
    // Lanes 0 and 1 hold the channels; lanes 2 and 3 run on zeros and are dropped.
    x = _mm_movelh_ps (x, _mm_setzero_ps());
    // Loads both channels' floats as one 64-bit value into lanes 0 and 1 and zeroes the upper
    // lanes, without reading past the two-element array.
    const auto pair = [] (const std::array<float, 2>& v) noexcept
    { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (v.data()))); };
    const auto y = pair (lastOutput);
    const auto k = pair (feedback);
    const auto kEff = _mm_div_ps (k, _mm_add_ps (_mm_mul_ps (_mm_mul_ps (splat (0.8f), y), y), splat (1.0f)));
    // The mask keeps only the two channel lanes. If either channel needs noise, both go through
    // processSample, which tests each again; no state has been written yet, so it starts from the
    // right values.
    if ((_mm_movemask_ps (_mm_cmpgt_ps (kEff, splat (oscillationThreshold))) & 3) != 0)
    {
        const auto l = processSample (0, _mm_cvtss_f32 (x));
        return _mm_setr_ps (l, processSample (1, _mm_cvtss_f32 (_mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)))), 0.0f, 0.0f);
    }

    const auto g0 = pair (g);
    const auto oneMinus = pair (oneMinusG);
    // Interleaves the channels so that s[m] has stage m of the left in lane 0 and of the right in
    // lane 1. The upper lanes hold other stage values, which are not written back.
    const auto lowStages = _mm_unpacklo_ps (_mm_loadu_ps (stage[0].data()), _mm_loadu_ps (stage[1].data()));
    const auto highStages = _mm_unpackhi_ps (_mm_loadu_ps (stage[0].data()), _mm_loadu_ps (stage[1].data()));
    Lanes s[4] = {lowStages, _mm_movehl_ps (lowStages, lowStages), highStages, _mm_movehl_ps (highStages, highStages)};
    // Keeps the grouping and order of the sum in processSample; a change to one belongs in the
    // other too, as a voice can switch between the paths from sample to sample.
    auto sum = _mm_mul_ps (_mm_mul_ps (oneMinus, s[0]), pair (gCubed));
    sum = _mm_add_ps (sum, _mm_mul_ps (_mm_mul_ps (oneMinus, s[1]), pair (gSquared)));
    sum = _mm_add_ps (sum, _mm_mul_ps (_mm_mul_ps (oneMinus, s[2]), g0));
    sum = _mm_add_ps (sum, _mm_mul_ps (oneMinus, s[3]));

    const auto g4 = pair (gFourth);
    const auto estimate = _mm_div_ps (_mm_add_ps (_mm_mul_ps (g4, x), sum), _mm_add_ps (_mm_mul_ps (g4, kEff), splat (1.0f)));
    auto in = _mm_sub_ps (x, _mm_mul_ps (kEff, estimate));

    for (auto& integrator : s)
    {
        const auto v = _mm_mul_ps (_mm_sub_ps (in, integrator), g0);
        const auto out = _mm_add_ps (integrator, v);
        integrator = flush (_mm_add_ps (out, v), stateLimit);
        in = out;
    }
    const auto output = flush (in, stateLimit);

    // Writes the lower two lanes only, since a full register would run past lastOutput.
    _mm_store_sd (reinterpret_cast<double*> (lastOutput.data()), _mm_castps_pd (output));
    // Undoes the interleaving: t01 and t23 have the left channel's stages in their lower halves
    // and the right's in their upper halves.
    const auto t01 = _mm_unpacklo_ps (s[0], s[1]);
    const auto t23 = _mm_unpacklo_ps (s[2], s[3]);
    _mm_storeu_ps (stage[0].data(), _mm_movelh_ps (t01, t23));
    _mm_storeu_ps (stage[1].data(), _mm_movehl_ps (t23, t01));
    return output;
}

// Lane i belongs to group[i], so all four pointers must be valid, and l.s[m] holds stage m of all
// four ladders.
FourPoleLadder::LadderLanes FourPoleLadder::gatherLanes (const std::array<FourPoleLadder*, 4>& group, int channel) noexcept
{
    using namespace filterlanes;
    const auto c = channelIndex (channel);
    const auto field = [&] (auto member)
    {
        return gather ([&] (int i)
                       { return (group[(std::size_t)i]->*member)[c]; });
    };
    LadderLanes l;
    l.g = field (&FourPoleLadder::g);
    l.oneMinus = field (&FourPoleLadder::oneMinusG);
    l.g2 = field (&FourPoleLadder::gSquared);
    l.g3 = field (&FourPoleLadder::gCubed);
    l.g4 = field (&FourPoleLadder::gFourth);
    l.k = field (&FourPoleLadder::feedback);
    l.y = field (&FourPoleLadder::lastOutput);
    for (std::size_t m = 0; m < 4; ++m)
        l.s[m] = gather ([&] (int i)
                         { return group[(std::size_t)i]->stage[c][m]; });
    return l;
}

// Writes back only what a run changes, the stages and the last output. The four ladders must be
// distinct: if one stood in two lanes, the higher lane's state would win.
void FourPoleLadder::scatterLanes (const LadderLanes& lanes, const std::array<FourPoleLadder*, 4>& group, int channel) noexcept
{
    const auto c = channelIndex (channel);
    const auto output = filterlanes::store (lanes.y);
    std::array<std::array<float, 4>, 4> states;
    for (std::size_t m = 0; m < 4; ++m)
        states[m] = filterlanes::store (lanes.s[m]);

    for (std::size_t i = 0; i < 4; ++i)
    {
        auto& ladder = *group[i];
        for (std::size_t m = 0; m < 4; ++m)
            ladder.stage[c][m] = states[m][i];
        ladder.lastOutput[c] = output[i];
    }
}

template <int Groups>
inline void FourPoleLadder::runNoiseFreeGroups (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                         int numSamples) noexcept
{
    // The state lives in these copies until the final scatter, so the ladders hold old values
    // during the run, and no two groups may share a ladder's channel.
    LadderLanes l[Groups];
    for (int n = 0; n < Groups; ++n)
        l[n] = gatherLanes (ladders[n], channels[n]);

    // Sample after sample; the groups share nothing, so their chains interleave.
    const auto run = [&]<Feedback F>() [[gnu::always_inline]]
    {
        for (int j = 0; j < numSamples; ++j)
            for (int n = 0; n < Groups; ++n)
            {
                // Each buffer is interleaved by ladder and processed in place, so it needs 4 ×
                // numSamples floats; ladder 2 of sample 3 is at index 14.
                float* const lanes = samples[n] + 4 * j;
                _mm_storeu_ps (lanes, stepNoiseFree<F> (l[n], _mm_loadu_ps (lanes)));
            }
    };
    // Feedback coefficients stay fixed during a run, so one test before the loop picks the variant
    // for all groups.
    if (areFeedbackFree (l, Groups))
        run.template operator()<Feedback::none>();
    else
        run.template operator()<Feedback::full>();

    for (int n = 0; n < Groups; ++n)
        scatterLanes (l[n], ladders[n], channels[n]);
}

void FourPoleLadder::processNoiseFreeStereoLanes (const std::array<FourPoleLadder*, 4>& group, filterlanes::Lanes& left,
                                                   filterlanes::Lanes& right) noexcept
{
    using namespace filterlanes;

    // Channel 0 in l[0], channel 1 in l[1]: each field's pairs in two
    // registers, the stages of a channel through a transpose.
    LadderLanes l[2];
    // Member pointers let one lambda split any per-channel field of the four ladders into a left
    // and a right register.
    const auto take = [&] (Lanes LadderLanes::*lanes, std::array<float, 2> FourPoleLadder::*field)
    {
        const auto pair = gatherPairs ([&] (int i) -> const std::array<float, 2>& { return group[(std::size_t)i]->*field; });
        l[0].*lanes = pair.left;
        l[1].*lanes = pair.right;
    };
    take (&LadderLanes::g, &FourPoleLadder::g);
    take (&LadderLanes::oneMinus, &FourPoleLadder::oneMinusG);
    take (&LadderLanes::g2, &FourPoleLadder::gSquared);
    take (&LadderLanes::g3, &FourPoleLadder::gCubed);
    take (&LadderLanes::g4, &FourPoleLadder::gFourth);
    take (&LadderLanes::k, &FourPoleLadder::feedback);
    take (&LadderLanes::y, &FourPoleLadder::lastOutput);
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& s = l[c].s;
        s[0] = _mm_loadu_ps (group[0]->stage[c].data());
        s[1] = _mm_loadu_ps (group[1]->stage[c].data());
        s[2] = _mm_loadu_ps (group[2]->stage[c].data());
        s[3] = _mm_loadu_ps (group[3]->stage[c].data());
        // Turns rows of one ladder's four stages into rows of one stage across the four ladders.
        _MM_TRANSPOSE4_PS (s[0], s[1], s[2], s[3]);
    }

    // Each call advances one channel by one sample and replaces the input lanes with the output.
    left = stepNoiseFree (l[0], left);
    right = stepNoiseFree (l[1], right);

    scatterPairs ({l[0].y, l[1].y}, [&] (int i) -> std::array<float, 2>& { return group[(std::size_t)i]->lastOutput; });
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto* s = l[c].s;
        // A second transpose restores one row per ladder, ready to store whole.
        _MM_TRANSPOSE4_PS (s[0], s[1], s[2], s[3]);
        for (std::size_t i = 0; i < 4; ++i)
            _mm_storeu_ps (group[i]->stage[c].data(), s[i]);
    }
}

void FourPoleLadder::processNoiseFreeBatchRun (const std::array<FourPoleLadder*, 4>& ladders, float* samples, int numSamples,
                                               int channel) noexcept
{
    // A single group needs no arrays: the addresses of the parameters serve as arrays of one.
    runNoiseFreeGroups<1> (&ladders, &samples, &channel, numSamples);
}

void FourPoleLadder::processNoiseFreeBatchRuns (const std::array<FourPoleLadder*, 4>& first, float* firstSamples,
                                                const std::array<FourPoleLadder*, 4>& second, float* secondSamples,
                                                int numSamples, int channel) noexcept
{
    // Copies the pointers side by side because the runner expects its groups in one array; both
    // groups use the same channel.
    const std::array<FourPoleLadder*, 4> ladders[2] = {first, second};
    float* const samples[2] = {firstSamples, secondSamples};
    const int channels[2] = {channel, channel};
    runNoiseFreeGroups<2> (ladders, samples, channels, numSamples);
}

void FourPoleLadder::runNoiseFreeGroupsOf (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                           int groups, int numSamples) noexcept
{
    // The group count is a template argument, so a run-time count has to be mapped to a fixed
    // instance.
    switch (groups)
    {
        case 1: runNoiseFreeGroups<1> (ladders, samples, channels, numSamples); break;
        case 2: runNoiseFreeGroups<2> (ladders, samples, channels, numSamples); break;
        case 4: runNoiseFreeGroups<4> (ladders, samples, channels, numSamples); break;
        default:
            // Other counts, such as 3, run one group after another over the whole block; a count
            // of 0 does nothing.
            for (int g = 0; g < groups; ++g)
                runNoiseFreeGroups<1> (ladders + g, samples + g, channels + g, numSamples);
            break;
    }
}

void FourPoleLadder::processNoiseFreeRuns (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                           int groups, int numSamples) noexcept
{
    runNoiseFreeGroupsOf (ladders, samples, channels, groups, numSamples);
}

// Does the work of processNoiseFreeRuns in a function built for AVX. It does not test the
// processor, so the caller must know that AVX is available.
__attribute__ ((target ("avx"))) void FourPoleLadder::processNoiseFreeRunsAvx (const std::array<FourPoleLadder*, 4>* ladders,
                                                                               float* const* samples, const int* channels, int groups,
                                                                               int numSamples) noexcept
{
    runNoiseFreeGroupsOf (ladders, samples, channels, groups, numSamples);
}

void FourPoleLadder::processNoiseFreeBatch (const std::array<FourPoleLadder*, 4>& ladders,
                                            const std::array<float, 4>& inputs,
                                            std::array<float, 4>& outputs,
                                            int channel) noexcept
{
    // One sample is a run of one: the same operations in the same order.
    outputs = inputs;
    processNoiseFreeBatchRun (ladders, outputs.data(), 1, channel);
}

// Coefficients and noise state stay as they are, so the right channel still needs its own setting
// through an update.
void FourPoleLadder::copyLeftStateToRight() noexcept
{
    stage[1] = stage[0];
    lastOutput[1] = lastOutput[0];
}

bool FourPoleLadder::hasSymmetricState() const noexcept
{
    // Compares the signal state alone. Channels that match here can still part later through
    // different coefficients or their separate noise.
    return sameStateBits (stage[0], stage[1]) && sameStateBits (lastOutput[0], lastOutput[1]);
}
} // namespace marlume::synth

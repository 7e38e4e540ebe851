/*
 * Runs a two-integrator filter as one recurrence, written once for single samples and once for
 * four vector lanes. Settings enter through update, which leaves per-channel coefficients that the
 * sample paths only read, so a change of sound needs an update before the next sample. Each sample
 * solves for the high-pass value, derives band and low from it, then stores both integrators for
 * the next one. The lane versions gather fields from stages, share stepLanes and write the states
 * back, differing mainly in what fills the lanes and how long states stay in registers. Scalar and
 * lane arithmetic must change together, down to the order of additions, or their results stop
 * matching bit for bit.
 */
#include "synth/filter/StateVariableStage.h"

#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

#include <algorithm>
#include <cmath>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
constexpr float stateLimit = 14.0f;
constexpr float outputLimit = 3.0f;
// Together with lowestDamping this sets the level of self-oscillation: at full resonance the two
// cancel at an energy of 0.018 / 0.055 ≈ 0.327. With the energy capped at 4, the term adds at most
// 0.22 of damping.
constexpr float energyDamping = 0.055f;
constexpr float lowestDamping = -0.018f;

// The solved outputs satisfy hp + damp * bp + lp = x, so the notch sum equals x - damp * bp. Only
// the band-pass reads bandGain, which lets the batch paths pass zeros for it with other types.
float selectOutput (FilterType type, float lp, float bp, float hp, float bandGain) noexcept
{
    switch (type)
    {
        case FilterType::notch:
            return lp + hp;
        case FilterType::bandPass:
            return bp * bandGain;
        case FilterType::highPass:
            return hp;
        default:
            return lp;
    }
}
} // namespace

// The coefficients and the cache pointer stay as they were; only update replaces the coefficients.
// The two dither seeds differ, so the channels do not receive the same noise, and resetting to
// fixed seeds makes a render repeatable.
void StateVariableStage::reset() noexcept
{
    bandState.fill (0.0f);
    lowState.fill (0.0f);
    // -1 lies below every clamped setting, so the next update cannot take its early return and
    // must rebuild the coefficients.
    cutoffHz.fill (-1.0f);
    q.fill (-1.0f);
    resonance.fill (-1.0f);
    coefficientRate.fill (0.0);
    noiseState = {0x9E3779B9u, 0x243F6A88u};
}

void StateVariableStage::update (int channel, double sampleRate, float newCutoffHz, float newQ, float newResonance) noexcept
{
    const auto rate = sanitiseSampleRate (sampleRate);
    const auto cutoff = clampCutoff (newCutoffHz, rate, 0.455);
    const auto quality = std::isnan (newQ) ? 0.70710677f : laneClamp (newQ, 0.25f, 36.0f);
    const auto r = clampUnit (newResonance);
    const auto c = channelIndex (channel);

    // Compares the clamped values, so requests beyond a limit count as unchanged once the limit is
    // reached. Returning here also skips the seeding at the end: a repeated call never touches the
    // integrators.
    if (cutoffHz[c] == cutoff && q[c] == quality && resonance[c] == r)
        return;

    cutoffHz[c] = cutoff;
    q[c] = quality;
    resonance[c] = r;

    // A channel that takes the other's settings at the same rate takes its
    // coefficients too.
    const auto o = 1 - c;
    // The rate is tested as well because the other channel may still hold coefficients from an
    // earlier rate. A match saves the tangent and the divisions, which is the usual gain when both
    // channels are set alike.
    if (cutoffHz[o] == cutoff && q[o] == quality && resonance[o] == r && coefficientRate[o] == rate)
    {
        g[c] = g[o];
        gSquared[c] = gSquared[o];
        inverseQ[c] = inverseQ[o];
        resonanceBlend[c] = resonanceBlend[o];
        damping[c] = damping[o];
        bandGain[c] = bandGain[o];
    }
    else
    {
        // The tangent prewarps the cutoff for the trapezoidal integrators: 12 kHz at 48 kHz gives
        // tan(pi / 4), about 1. The 0.455 limit above keeps the angle short of pi / 2, where the
        // tangent diverges.
        g[c] = static_cast<float> (filterTangent (mathCache, pi * cutoff / rate));
        gSquared[c] = g[c] * g[c];
        const auto R = 1.0f / quality;
        inverseQ[c] = R;

        // 0 up to resonance 0.88, 1 at resonance 1.
        const auto t = laneClamp ((r - 0.88f) / 0.12f, 0.0f, 1.0f);
        // The blend moves damping from 1/q to lowestDamping and the band gain from 1/q to 1. With
        // q = 10 and r = 0.94, t is 0.5, damping 0.041 and bandGain 0.55. At t = 0 a band-pass
        // peak of about 1/damping times 1/q stays near unity.
        resonanceBlend[c] = t;
        damping[c] = (lowestDamping - R) * t + R;
        bandGain[c] = (1.0f - R) * t + R;
    }
    coefficientRate[c] = rate;

    const auto d = damping[c];
    auto& s1 = bandState[c];
    auto& s2 = lowState[c];
    // Starts a silent oscillator at its settled level instead of letting it creep up from the
    // dither. For d = -0.018 the root is about 0.572, so each integrator gets about 0.405. Energy
    // of 1e-8 or more counts as sound already running and is left alone.
    if (d < 0.0f && s1 * s1 + s2 * s2 < 1.0e-8f)
    {
        // The amplitude at which the energy term cancels the negative damping,
        // split evenly over the two integrators.
        s1 = s2 = std::sqrt (d / -energyDamping) * 0.70710677f;
    }
}

// Solves the implicit filter equations in closed form, without iteration. With G = 1, damping 1,
// empty integrators and x = 1, h is 1/3, hp, bp and lp are each 1/3, and both integrators end at
// 2/3.
float StateVariableStage::processSample (int channel, float input, FilterType type) noexcept
{
    const auto c = channelIndex (channel);
    const auto s1 = bandState[c];
    const auto s2 = lowState[c];
    const auto G = g[c];

    // Uses the energy of the stored states, not of the sample being solved, which keeps the
    // equation for hp linear. The upper clamp matters at q = 0.25, where the base damping is
    // already 4 before the energy term is added.
    const auto damp = laneClamp (energyDamping * laneMin (s1 * s1 + s2 * s2, 4.0f) + damping[c], lowestDamping, 4.0f);
    // The divisor stays positive for any G: with damping no lower than -0.018 its minimum is 1 -
    // 0.018² / 4, just under 1.
    const auto h = 1.0f / ((damp * G + 1.0f) + gSquared[c]);

    auto x = input;
    // Dither enters before hp is solved so that it excites the loop itself. The test leaves the
    // noise state untouched while the filter is damped.
    if (damp < 0.0f)
        x = x + ditherNoise (noiseState[c]);

    const auto hp = h * (x - (G + damp) * s1 - s2);
    const auto dBand = hp * G;
    const auto bp = s1 + dBand;
    // The trapezoidal rule advances a state by twice its increment: s1 + 2 * dBand. The low
    // integrator below takes the unflushed bp, so limiting the stored state does not alter the
    // current sample.
    bandState[c] = flush (dBand + bp, stateLimit);
    const auto dLow = G * bp;
    const auto lp = s2 + dLow;
    lowState[c] = flush (dLow + lp, stateLimit);

    // Limits only what leaves the filter; the integrators keep their own wider range and the loop
    // never sees this clamp.
    return outputClamp (selectOutput (sanitiseFilterType (type), lp, bp, hp, bandGain[c]), outputLimit);
}

namespace
{
// Results are returned rather than stored, so each caller decides whether the states go back to
// the stages every sample or stay in registers for a whole run.
struct LaneStep
{
    filterlanes::Lanes band, low, output;
};

/** processSample's operations lane by lane. Lanes whose damping falls below
    0 take their dither from noise (read and written only then). */
template <typename Noise>
LaneStep stepLanes (filterlanes::Lanes s1, filterlanes::Lanes s2, filterlanes::Lanes G, filterlanes::Lanes G2, filterlanes::Lanes d,
                    filterlanes::Lanes bandGain, filterlanes::Lanes x, FilterType type, Noise&& noise) noexcept
{
    using namespace filterlanes;

    // The operand order matters: _mm_min_ps returns its second operand when either is NaN, so a
    // NaN energy becomes 4.
    const auto energy = _mm_min_ps (_mm_add_ps (_mm_mul_ps (s1, s1), _mm_mul_ps (s2, s2)), splat (4.0f));
    const auto damp = clamp (_mm_add_ps (_mm_mul_ps (splat (energyDamping), energy), d), lowestDamping, 4.0f);
    const auto h = _mm_div_ps (splat (1.0f), _mm_add_ps (_mm_add_ps (_mm_mul_ps (damp, G), splat (1.0f)), G2));

    const auto oscillating = _mm_cmplt_ps (damp, splat (0.0f));
    // The callback gets the mask because one oscillating lane triggers it for all four; lanes
    // outside the mask must come back with x and noise unchanged.
    if (anySet (oscillating))
        x = noise (oscillating, x);

    const auto hp = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (_mm_add_ps (G, damp), s1)), s2));
    const auto dBand = _mm_mul_ps (hp, G);
    const auto bp = _mm_add_ps (s1, dBand);
    const auto newBand = flush (_mm_add_ps (dBand, bp), stateLimit);
    const auto dLow = _mm_mul_ps (G, bp);
    const auto lp = _mm_add_ps (s2, dLow);
    const auto newLow = flush (_mm_add_ps (dLow, lp), stateLimit);

    Lanes selected;
    // One type serves all four lanes, so a plain branch replaces per-lane blending. The cases must
    // match selectOutput.
    switch (sanitiseFilterType (type))
    {
        case FilterType::notch:
            selected = _mm_add_ps (lp, hp);
            break;
        case FilterType::bandPass:
            selected = _mm_mul_ps (bp, bandGain);
            break;
        case FilterType::highPass:
            selected = hp;
            break;
        default:
            selected = lp;
            break;
    }
    return {newBand, newLow, outputClamp (selected, outputLimit)};
}

filterlanes::Lanes pairLanes (const std::array<float, 2>& values) noexcept
{
    return _mm_setr_ps (values[0], values[1], 0.0f, 0.0f);
}
} // namespace

FilterStereoSample StateVariableStage::processStereo (float left, float right, FilterType type) noexcept
{
    using namespace filterlanes;

    // Lanes 2 and 3 run on zeros: no gain, no damping, never oscillating.
    const auto step = stepLanes (pairLanes (bandState), pairLanes (lowState), pairLanes (g), pairLanes (gSquared), pairLanes (damping),
                                 pairLanes (bandGain), _mm_setr_ps (left, right, 0.0f, 0.0f), type,
                                 [this] (LaneMask oscillating, Lanes x) noexcept
                                 {
                                     // The casts only satisfy the signed intrinsic; the bits of
                                     // the noise states are carried through unchanged.
                                     auto noise = _mm_setr_epi32 (static_cast<int> (noiseState[0]), static_cast<int> (noiseState[1]), 0, 0);
                                     x = addDitherWhere (oscillating, x, noise);
                                     const auto states = storeBits (noise);
                                     noiseState = {states[0], states[1]};
                                     return x;
                                 });
    const auto band = store (step.band);
    const auto low = store (step.low);
    const auto output = store (step.output);
    bandState = {band[0], band[1]};
    lowState = {low[0], low[1]};
    return {output[0], output[1]};
}

// Stages may differ in settings, while type and channel are common to the group. Every lane is
// gathered before any state is written, so a stage listed twice steps both lanes from the same old
// state and keeps the higher lane's result. The inputs are loaded before outputs is written, so
// both may be the same array.
void StateVariableStage::processBatch (const std::array<StateVariableStage*, 4>& stages,
                                       const std::array<float, 4>& inputs,
                                       std::array<float, 4>& outputs,
                                       FilterType type,
                                       int channel) noexcept
{
    using namespace filterlanes;
    const auto c = channelIndex (channel);
    const auto field = [&] (auto member)
    {
        return gather ([&] (int i)
                       { return (stages[(std::size_t)i]->*member)[c]; });
    };

    // Skipping bandGain for other types saves four scattered reads. The test sanitises the type
    // just as stepLanes does, so both agree on when the gain is needed.
    const auto step = stepLanes (field (&StateVariableStage::bandState), field (&StateVariableStage::lowState), field (&StateVariableStage::g),
                                 field (&StateVariableStage::gSquared), field (&StateVariableStage::damping),
                                 sanitiseFilterType (type) == FilterType::bandPass ? field (&StateVariableStage::bandGain) : splat (0.0f),
                                 load (inputs), type,
                                 [&] (LaneMask oscillating, Lanes x) noexcept
                                 {
                                     auto noise = gatherBits ([&] (int i)
                                                              { return stages[(std::size_t)i]->noiseState[c]; });
                                     x = addDitherWhere (oscillating, x, noise);
                                     const auto states = storeBits (noise);
                                     for (std::size_t i = 0; i < 4; ++i)
                                         stages[i]->noiseState[c] = states[i];
                                     return x;
                                 });

    const auto newBand = store (step.band);
    const auto newLow = store (step.low);
    const auto result = store (step.output);
    for (std::size_t i = 0; i < 4; ++i)
    {
        stages[i]->bandState[c] = newBand[i];
        stages[i]->lowState[c] = newLow[i];
        outputs[i] = result[i];
    }
}

void StateVariableStage::processBatchRuns (const std::array<StateVariableStage*, 4>* groups, float* const* samples, const int* channels,
                                           int runs, int numSamples, FilterType type) noexcept
{
    using namespace filterlanes;
    // Each run writes its states back before the next one gathers, so a stage may appear again in
    // a later run and continues from where it stopped.
    for (int r = 0; r < runs; ++r)
    {
        const auto& stages = groups[r];
        float* const run = samples[r];

        bool distinct = true;
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = i + 1; j < 4; ++j)
                distinct = distinct && stages[i] != stages[j];
        // Registers would give each lane of a repeated stage its own private state for the whole
        // run. processBatch instead writes back after every sample, so the lanes start each sample
        // from a common state.
        if (!distinct)
        {
            for (int k = 0; k < numSamples; ++k)
            {
                std::array<float, 4> in, out;
                // Sample k occupies four neighbouring floats: for k = 2 the lanes are run[8] to
                // run[11].
                std::copy (run + 4 * k, run + 4 * k + 4, in.begin());
                processBatch (stages, in, out, type, channels[r]);
                std::copy (out.begin(), out.end(), run + 4 * k);
            }
            continue;
        }

        const auto c = channelIndex (channels[r]);
        const auto field = [&] (auto member)
        {
            return gather ([&] (int i)
                           { return (stages[(std::size_t)i]->*member)[c]; });
        };
        // Only band, low and noise change from sample to sample. The coefficients can be gathered
        // once because nothing in the loop calls update.
        auto band = field (&StateVariableStage::bandState);
        auto low = field (&StateVariableStage::lowState);
        const auto G = field (&StateVariableStage::g);
        const auto G2 = field (&StateVariableStage::gSquared);
        const auto d = field (&StateVariableStage::damping);
        const auto bandGain = sanitiseFilterType (type) == FilterType::bandPass ? field (&StateVariableStage::bandGain) : splat (0.0f);
        auto noise = gatherBits ([&] (int i)
                                 { return stages[(std::size_t)i]->noiseState[c]; });

        for (int k = 0; k < numSamples; ++k)
        {
            // Unaligned loads and stores, so the caller's buffers need no 16-byte alignment. The
            // dither advances the register copy here, without a trip to the stages per sample.
            const auto step = stepLanes (band, low, G, G2, d, bandGain, _mm_loadu_ps (run + 4 * k), type,
                                         [&noise] (LaneMask oscillating, Lanes x) noexcept
                                         { return addDitherWhere (oscillating, x, noise); });
            band = step.band;
            low = step.low;
            _mm_storeu_ps (run + 4 * k, step.output);
        }

        // With no samples to process, this returns the gathered values unchanged.
        const auto newBand = store (band);
        const auto newLow = store (low);
        const auto states = storeBits (noise);
        for (std::size_t i = 0; i < 4; ++i)
        {
            stages[i]->bandState[c] = newBand[i];
            stages[i]->lowState[c] = newLow[i];
            stages[i]->noiseState[c] = states[i];
        }
    }
}

void StateVariableStage::processStereoBatchLanes (const std::array<StateVariableStage*, 4>& stages, FilterType type,
                                                  filterlanes::Lanes& left, filterlanes::Lanes& right) noexcept
{
    using namespace filterlanes;
    // Each stage keeps left and right next to each other, so one gather yields the lanes of both
    // channels, with stage i in lane i of each.
    const auto pairs = [&] (std::array<float, 2> StateVariableStage::*field)
    {
        return gatherPairs ([&] (int i) -> const std::array<float, 2>& { return stages[(std::size_t)i]->*field; });
    };
    const auto band = pairs (&StateVariableStage::bandState);
    const auto low = pairs (&StateVariableStage::lowState);
    const auto g = pairs (&StateVariableStage::g);
    const auto gSquared = pairs (&StateVariableStage::gSquared);
    const auto damping = pairs (&StateVariableStage::damping);
    const auto bandGain = sanitiseFilterType (type) == FilterType::bandPass ? pairs (&StateVariableStage::bandGain) : LanePair{splat (0.0f), splat (0.0f)};

    // Each channel as processBatch steps it; the dither's states move only
    // where a lane oscillates, as there.
    const auto step = [&] (std::size_t c, const LanePair& bandLanes, const LanePair& lowLanes, Lanes x)
    {
        const auto of = [c] (const LanePair& pair) { return c == 0 ? pair.left : pair.right; };
        return stepLanes (of (bandLanes), of (lowLanes), of (g), of (gSquared), of (damping), of (bandGain), x, type,
                          [&] (LaneMask oscillating, Lanes input) noexcept
                          {
                              auto noise = gatherBits ([&] (int i) { return stages[(std::size_t)i]->noiseState[c]; });
                              input = addDitherWhere (oscillating, input, noise);
                              const auto states = storeBits (noise);
                              for (std::size_t i = 0; i < 4; ++i)
                                  stages[i]->noiseState[c] = states[i];
                              return input;
                          });
    };
    const auto l = step (0, band, low, left);
    const auto r = step (1, band, low, right);

    // Scattering writes both channels of a stage together, so it has to wait until both steps are
    // done.
    scatterPairs ({l.band, r.band}, [&] (int i) -> std::array<float, 2>& { return stages[(std::size_t)i]->bandState; });
    scatterPairs ({l.low, r.low}, [&] (int i) -> std::array<float, 2>& { return stages[(std::size_t)i]->lowState; });
    left = l.output;
    right = r.output;
}

// Copies the integrators alone. Coefficients and noise states stay separate, so the channels can
// drift apart again if their settings differ or dither is active.
void StateVariableStage::copyLeftStateToRight() noexcept
{
    bandState[1] = bandState[0];
    lowState[1] = lowState[0];
}

bool StateVariableStage::hasSymmetricState() const noexcept
{
    // Covers the integrators only; equal settings and equal dither states are not implied by a
    // true result.
    return sameStateBits (bandState[0], bandState[1]) && sameStateBits (lowState[0], lowState[1]);
}
} // namespace marlume::synth

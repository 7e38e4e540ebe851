/*
 * Filters a stereo reverb signal in place, once before the network and once after it, with
 * per-channel states that live in channels between blocks. prepare must come first: until then the
 * filters leave the buffer as it was. Each block first tries a held run, possible when the
 * cutoff's ramp stands still and the values are modest; the run works on copies of the states,
 * which keepStates writes back. Otherwise a general loop takes one ramp value per frame and tests
 * each result for finiteness. The colour variants put the held run inside another stage's loops.
 */
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbToneSection.h"

#include "fx/effects/shared/PairedOnePoleStages.h"

#include <juce_core/juce_core.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace marlume::fx
{
namespace
{
constexpr double pi = 3.141592653589793;

float clampLowCut (float hz) noexcept
{
    // The finiteness test comes first because std::clamp hands a NaN back unchanged. An infinite
    // cutoff also lands on 20, not on 1,000.
    return std::isfinite (hz) ? std::clamp (hz, 20.0f, 1000.0f) : 20.0f;
}

float clampHighCut (float hz) noexcept
{
    return std::isfinite (hz) ? std::clamp (hz, 2000.0f, 22000.0f) : 2000.0f;
}
} // namespace

float AlgorithmicReverbToneSection::coefficientFor (double cutoffHz, double rate) noexcept
{
    // The tangent warps the cutoff so that the trapezoidal stage hits it at this rate; the 0.475
    // limit keeps the argument short of π/2, where the tangent runs off to infinity. 100 Hz at 48
    // kHz gives k ≈ 0.00655 and a coefficient of about 0.0065; the limit gives k ≈ 12.7 and about
    // 0.927.
    const auto k = std::tan (pi * std::clamp (cutoffHz / rate, 0.0, 0.475));
    return (float)(k / (1.0 + k));
}

void AlgorithmicReverbToneSection::prepare (double rate, float lowCut, float highCut) noexcept
{
    // Non-finite rates become 48,000 and the floor of 1 keeps the divisions by the rate defined.
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    dcPole = (float)std::exp (-2.0 * pi * 8.0 / sampleRate);
    lowCutHz = clampLowCut (lowCut);
    highCutHz = clampHighCut (highCut);
    const auto limit = (float)(0.475 * sampleRate);
    // The cap matters at low rates: at 44.1 kHz it is 20,947.5 Hz, so a high cut of 22,000 Hz is
    // applied as 20,947.5, while at 48 kHz the cap of 22,800 leaves it alone.
    appliedLowCutHz = std::min (lowCutHz, limit);
    appliedHighCutHz = std::min (highCutHz, limit);
    lowCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    highCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    // Both ramps start on their targets, so the first block doesn't glide in from an old
    // coefficient.
    lowCutCoefficient.setCurrentAndTargetValue (coefficientFor (appliedLowCutHz, sampleRate));
    highCutCoefficient.setCurrentAndTargetValue (coefficientFor (appliedHighCutHz, sampleRate));
    channels = {};
    vexEncoding = vexAllowed && juce::SystemStats::hasAVX();
    prepared = true;
}

void AlgorithmicReverbToneSection::reset() noexcept
{
    channels = {};
}

void AlgorithmicReverbToneSection::setCutoffs (float lowCut, float highCut) noexcept
{
    lowCutHz = clampLowCut (lowCut);
    highCutHz = clampHighCut (highCut);

    const auto limit = (float)(0.475 * sampleRate);
    const auto low = std::min (limit, lowCutHz);
    // The comparison is with the cutoff last applied, not the last one asked for, so slow drifts
    // add up until they pass 0.01 Hz: from 100, requests of 100.006 and then 100.012 move the ramp
    // on the second. Equal requests leave the ramp held, which the fast paths depend on.
    if (std::abs (low - appliedLowCutHz) > 0.01f)
    {
        appliedLowCutHz = low;
        lowCutCoefficient.setTargetValue (coefficientFor (low, sampleRate));
    }
    const auto high = std::min (limit, highCutHz);
    if (std::abs (high - appliedHighCutHz) > 0.01f)
    {
        appliedHighCutHz = high;
        highCutCoefficient.setTargetValue (coefficientFor (high, sampleRate));
    }
}

namespace
{
using Lanes = PairedOnePoleStages;
using BaselinePairs = Lanes::BaselinePairs;
using LanePairs = Lanes::LanePairs;

/** Lanes 0 and 1 whose value is finite (x − x is 0 only for finite x). */
inline __m128 finiteLanes (__m128 x) noexcept
{
    return _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
}

/** Every value finite and within ±1e30: a stage of these filters fed such
    values from such states cannot leave the finite range (each state moves
    towards its input, and the DC blocker's gain is about 2), so its results
    need no finiteness test. */
bool allModest (const float* left, const float* right, int numSamples, std::initializer_list<float> states) noexcept
{
    const auto bound = _mm_set1_ps (1.0e30f), signBit = _mm_set1_ps (-0.0f);
    // Starts all ones and loses a lane's bits at the first value outside the bound. A NaN fails
    // the ≤ comparison, so it counts as outside too.
    auto inside = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    const auto check = [&] (__m128 x) { inside = _mm_and_ps (inside, _mm_cmple_ps (_mm_andnot_ps (signBit, x), bound)); };
    auto i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        check (_mm_loadu_ps (left + i));
        check (_mm_loadu_ps (right + i));
    }
    for (; i < numSamples; ++i)
        check (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f));
    for (const auto v : states)
        check (_mm_set1_ps (v));
    return _mm_movemask_ps (inside) == 0xf;
}

/** Lanes 0 and 1 of x into left[i] and right[i]. */
inline void storePair (__m128 x, float* left, float* right, int i) noexcept
{
    _mm_store_ss (left + i, x);
    _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
}
} // namespace

// Both channels run in lanes 0 and 1 of one vector (lanes 2 and 3 carry
// zeros), each lane the scalar steps in their order, so the samples are the
// channel-by-channel ones. A channel whose result is not finite starts again
// from rest, all of its states cleared.
void AlgorithmicReverbToneSection::processWetInput (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    // A held coefficient over modest values: the DC blocker frame by frame
    // and the two high-pass stages a frame apart in one vector.
    if (vexEncoding ? heldWetInputVex (left, right, numSamples) : runHeld<BaselinePairs> (heldWetInputRun (left, right, numSamples, false), numSamples))
        return;

    const auto lanes = [this] (auto member) { return _mm_setr_ps (member (channels[0]), member (channels[1]), 0.0f, 0.0f); };
    auto dcInput = lanes ([] (const ChannelState& s) { return s.dcPreviousInput; });
    auto dcOutput = lanes ([] (const ChannelState& s) { return s.dcPreviousOutput; });
    auto first = lanes ([] (const ChannelState& s) { return s.highPassState[0]; });
    auto second = lanes ([] (const ChannelState& s) { return s.highPassState[1]; });
    const auto pole = _mm_set1_ps (dcPole), inputGain = _mm_set1_ps (0.7079458f);
    // High-pass as input minus low-pass; lowPass also moves the state it gets by reference, so
    // each call must happen once per stage and frame.
    const auto highPass = [] (__m128 in, __m128& state, __m128 g) { return Lanes::flushLanes (_mm_sub_ps (in, Lanes::lowPass (in, state, g))); };
    auto cleared = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        // One ramp value per frame serves both channels; drawing one per channel would run the
        // glide at twice its speed.
        const auto g = _mm_set1_ps (lowCutCoefficient.getNextValue());
        // −3 dB and the DC blocker.
        const auto x = _mm_mul_ps (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), inputGain);
        // y = x − previous x + pole × previous y: a constant input cancels in the difference and
        // what remains decays by the pole each frame.
        auto out = _mm_add_ps (_mm_sub_ps (x, dcInput), _mm_mul_ps (pole, dcOutput));
        dcInput = x;
        dcOutput = Lanes::flushLanes (out);
        out = highPass (out, first, g);
        out = highPass (out, second, g);

        const auto finite = finiteLanes (out);
        if ((_mm_movemask_ps (finite) & 3) != 3)
        {
            // The inverted mask has a bit set per failed lane: a bad right sample alone gives 2.
            // The other channel's states pass through the masks below untouched.
            cleared |= ~_mm_movemask_ps (finite) & 3;
            dcInput = _mm_and_ps (finite, dcInput);
            dcOutput = _mm_and_ps (finite, dcOutput);
            first = _mm_and_ps (finite, first);
            second = _mm_and_ps (finite, second);
            out = _mm_and_ps (finite, out);
        }
        storePair (out, left, right, i);
    }

    alignas (16) float state[4][4];
    _mm_store_ps (state[0], dcInput);
    _mm_store_ps (state[1], dcOutput);
    _mm_store_ps (state[2], first);
    _mm_store_ps (state[3], second);
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& s = channels[c];
        // The low-pass states aren't in the loop's vectors, so a channel that failed has them
        // cleared here, even if it recovered later in the block.
        if ((cleared & (1 << c)) != 0)
            s.lowPassState = {};
        s.dcPreviousInput = state[0][c];
        s.dcPreviousOutput = state[1][c];
        s.highPassState = {state[2][c], state[3][c]};
    }
}

std::optional<HeldHighPassPairRun> AlgorithmicReverbToneSection::heldWetInputRun (float* left, float* right, int numSamples, bool boundedInput) noexcept
{
    // The scan over the block stands last, so that a gliding coefficient or a short block is
    // turned away before any sample is read.
    if (numSamples < 2 || left == nullptr || right == nullptr || !prepared || !lowCutCoefficient.holdsValue()
        || !allModest (left, right, boundedInput ? 0 : numSamples, {channels[0].dcPreviousInput, channels[1].dcPreviousInput, channels[0].dcPreviousOutput, channels[1].dcPreviousOutput,
                                                 channels[0].highPassState[0], channels[1].highPassState[0], channels[0].highPassState[1], channels[1].highPassState[1]}))
        return std::nullopt;
    // From here the run is committed: the ramp is moved past the whole block, so the caller must
    // process all numSamples frames and then call keepStates. Up to this point nothing has
    // changed, which lets a caller that got nullopt start the general path from the same state.
    const auto g = lowCutCoefficient.getTargetValue();
    lowCutCoefficient.skipHeld (numSamples);

    // Nothing can leave the finite range here (see allModest), so no
    // finiteness tests; the flushes come off the recursions where they
    // change nothing (HeldStagePairRun).
    const auto lanes = [this] (auto member) { return _mm_setr_ps (member (channels[0]), member (channels[1]), 0.0f, 0.0f); };
    return HeldHighPassPairRun{left, right,
                               {_mm_set1_ps (g), _mm_set1_ps (dcPole), _mm_set1_ps (0.7079458f), lanes ([] (const ChannelState& s) { return s.dcPreviousInput; }),
                                lanes ([] (const ChannelState& s) { return s.dcPreviousOutput; }), lanes ([] (const ChannelState& s) { return s.highPassState[0]; }),
                                lanes ([] (const ChannelState& s) { return s.highPassState[1]; })}};
}

// Stores the states the run ended with, so call it after the last chunk. The low-pass states
// aren't part of this filter and stay.
void AlgorithmicReverbToneSection::keepStates (const HeldHighPassPairRun& run) noexcept
{
    const auto& stages = run.getStages();
    alignas (16) float state[4][4];
    _mm_store_ps (state[0], stages.dcInput);
    _mm_store_ps (state[1], stages.dcOutput);
    _mm_store_ps (state[2], stages.first);
    _mm_store_ps (state[3], stages.second);
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& s = channels[c];
        s.dcPreviousInput = state[0][c];
        s.dcPreviousOutput = state[1][c];
        s.highPassState = {state[2][c], state[3][c]};
    }
}

template <typename Pairs, typename Run>
[[gnu::always_inline]] inline bool AlgorithmicReverbToneSection::runHeld (std::optional<Run> run, int numSamples) noexcept
{
    if (!run)
        return false;
    run->template runChunk<Pairs> (0, numSamples);
    keepStates (*run);
    return true;
}

// Call it just when vexEncoding is set: on a processor without AVX these instructions fault.
// flatten inlines the calls below into this function, so that they are compiled for AVX as well.
__attribute__ ((target ("avx"), flatten)) bool AlgorithmicReverbToneSection::heldWetInputVex (float* left, float* right, int numSamples) noexcept
{
    // The held low cut's operations, every one of them, encoded with three operands.
    return runHeld<LanePairs> (heldWetInputRun (left, right, numSamples, false), numSamples);
}

void AlgorithmicReverbToneSection::processWetOutput (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    // A held coefficient over modest values: the two stages a frame apart in one vector.
    if (vexEncoding ? heldWetOutputVex (left, right, numSamples) : runHeld<BaselinePairs> (heldWetOutputRun (left, right, numSamples), numSamples))
        return;

    auto first = _mm_setr_ps (channels[0].lowPassState[0], channels[1].lowPassState[0], 0.0f, 0.0f);
    auto second = _mm_setr_ps (channels[0].lowPassState[1], channels[1].lowPassState[1], 0.0f, 0.0f);
    auto cleared = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = _mm_set1_ps (highCutCoefficient.getNextValue());
        auto out = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
        out = Lanes::lowPass (out, first, g);
        out = Lanes::lowPass (out, second, g);

        const auto finite = finiteLanes (out);
        if ((_mm_movemask_ps (finite) & 3) != 3)
        {
            cleared |= ~_mm_movemask_ps (finite) & 3;
            first = _mm_and_ps (finite, first);
            second = _mm_and_ps (finite, second);
            out = _mm_and_ps (finite, out);
        }
        storePair (out, left, right, i);
    }

    alignas (16) float state[2][4];
    _mm_store_ps (state[0], first);
    _mm_store_ps (state[1], second);
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& s = channels[c];
        // The whole record goes, the DC blocker and high-pass states included; the low-pass pair
        // is assigned afterwards because it already holds what the lane built up since its
        // restart.
        if ((cleared & (1 << c)) != 0)
            s = ChannelState{};
        s.lowPassState = {state[0][c], state[1][c]};
    }
}

std::optional<HeldLowPassPairRun> AlgorithmicReverbToneSection::heldWetOutputRun (float* left, float* right, int numSamples, bool boundedInput) noexcept
{
    // As heldWetInputRun: no finiteness tests, the flushes off where they change nothing.
    if (numSamples < 2 || left == nullptr || right == nullptr || !prepared || !highCutCoefficient.holdsValue()
        || !allModest (left, right, boundedInput ? 0 : numSamples, {channels[0].lowPassState[0], channels[1].lowPassState[0], channels[0].lowPassState[1], channels[1].lowPassState[1]}))
        return std::nullopt;
    const auto g = highCutCoefficient.getTargetValue();
    highCutCoefficient.skipHeld (numSamples);
    return HeldLowPassPairRun{left, right,
                              {_mm_set1_ps (g), _mm_setr_ps (channels[0].lowPassState[0], channels[1].lowPassState[0], 0.0f, 0.0f),
                               _mm_setr_ps (channels[0].lowPassState[1], channels[1].lowPassState[1], 0.0f, 0.0f)}};
}

void AlgorithmicReverbToneSection::keepStates (const HeldLowPassPairRun& run) noexcept
{
    alignas (16) float state[2][4];
    _mm_store_ps (state[0], run.getStages().first);
    _mm_store_ps (state[1], run.getStages().second);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c].lowPassState = {state[0][c], state[1][c]};
}

__attribute__ ((target ("avx"), flatten)) bool AlgorithmicReverbToneSection::heldWetOutputVex (float* left, float* right, int numSamples) noexcept
{
    // The held high cut's operations, every one of them, encoded with three operands.
    return runHeld<LanePairs> (heldWetOutputRun (left, right, numSamples), numSamples);
}
void AlgorithmicReverbToneSection::processColourThenWetInput (HardwareFxStage& colour, float* left, float* right, int numSamples) noexcept
{
    // true because the samples here are still the colour stage's input; what the filters will read
    // is its output, which doesn't exist yet, so scanning the block now would test the wrong
    // values.
    if (auto lowCut = heldWetInputRun (left, right, numSamples, true))
    {
        colour.processInputBlockThen (left, right, numSamples, *lowCut);
        keepStates (*lowCut);
        return;
    }
    // No run was returned, so neither ramp nor states have moved and the two passes can start from
    // the top of the block.
    colour.processInputBlock (left, right, numSamples);
    processWetInput (left, right, numSamples);
}

void AlgorithmicReverbToneSection::processWetOutputThenColour (HardwareFxStage& colour, float* left, float* right, int numSamples, bool bounded) noexcept
{
    // Here the filter comes first and reads the samples as they are now, so they are scanned
    // unless the caller vouches for them.
    if (auto highCut = heldWetOutputRun (left, right, numSamples, bounded))
    {
        colour.processOutputBlockAfter (left, right, numSamples, *highCut);
        keepStates (*highCut);
        return;
    }
    processWetOutput (left, right, numSamples);
    colour.processOutputBlock (left, right, numSamples);
}
} // namespace marlume::fx

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbToneSection.h"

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
    return std::isfinite (hz) ? std::clamp (hz, 20.0f, 1000.0f) : 20.0f;
}

float clampHighCut (float hz) noexcept
{
    return std::isfinite (hz) ? std::clamp (hz, 2000.0f, 22000.0f) : 2000.0f;
}
} // namespace

float AlgorithmicReverbToneSection::coefficientFor (double cutoffHz, double rate) noexcept
{
    const auto k = std::tan (pi * std::clamp (cutoffHz / rate, 0.0, 0.475));
    return (float)(k / (1.0 + k));
}

void AlgorithmicReverbToneSection::prepare (double rate, float lowCut, float highCut) noexcept
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    dcPole = (float)std::exp (-2.0 * pi * 8.0 / sampleRate);
    lowCutHz = clampLowCut (lowCut);
    highCutHz = clampHighCut (highCut);
    const auto limit = (float)(0.475 * sampleRate);
    appliedLowCutHz = std::min (lowCutHz, limit);
    appliedHighCutHz = std::min (highCutHz, limit);
    lowCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.06));
    highCutCoefficient.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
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
/** flush() on every lane: below 1e-30 in magnitude → 0 (a NaN is kept). */
inline __m128 flushLanes (__m128 x) noexcept
{
    return _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f)), x);
}

/** flushLanes, for the passes that take it. `low` is the flush of a value
    whose lanes 2 and 3 are never used (the same flush here). */
struct FlushedLanes
{
    __m128 operator() (__m128 x) const noexcept { return flushLanes (x); }
    __m128 low (__m128 x) const noexcept { return flushLanes (x); }
};

/** In place of flushLanes for a pass run without the flush: hands x back
    as it is and keeps in `smallest` the smallest magnitude of every lane
    (of lanes 0 and 1 alone for `low`: lanes 2 and 3 take 1 or more). A
    pass whose smallest magnitudes all stay at 1e-30 or above gave the
    flushed pass's values: no flush could change a value. Cheaper than
    NotedLanes, but an exact zero counts as small here. */
struct SmallestLanes
{
    __m128& smallest;
    __m128 operator() (__m128 x) const noexcept
    {
        smallest = _mm_min_ps (smallest, _mm_andnot_ps (_mm_set1_ps (-0.0f), x));
        return x;
    }
    __m128 low (__m128 x) const noexcept
    {
        smallest = _mm_min_ps (smallest, _mm_or_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_setr_ps (0.0f, 0.0f, 1.0f, 1.0f)));
        return x;
    }
};

/** In place of flushLanes for a pass run without the flush: hands x back
    as it is and notes in `changed` the bits of every lane the flush would
    have changed (below 1e-30 in magnitude and not +0). A pass that noted
    nothing gave the flushed pass's values: every flush was the identity. */
struct NotedLanes
{
    __m128& changed;
    __m128 operator() (__m128 x) const noexcept
    {
        const auto tiny = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f));
        changed = _mm_or_ps (changed, _mm_and_ps (tiny, x));
        return x;
    }
    __m128 low (__m128 x) const noexcept { return (*this) (x); }
};

inline bool anyNoted (__m128 changed) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (changed), _mm_setzero_si128())) != 0xffff;
}

/** One trapezoidal one-pole stage on every lane; returns the low-pass output. */
template <typename Flush = FlushedLanes>
inline __m128 onePoleLowPassLanes (__m128 in, __m128& state, __m128 g, Flush flush = {}) noexcept
{
    const auto v = _mm_mul_ps (_mm_sub_ps (in, state), g);
    const auto lp = _mm_add_ps (state, v);
    state = flush (_mm_add_ps (lp, v));
    return flush (lp);
}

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

/** Frames in and out of the paired stages' vectors in SSE2. */
struct BaselinePairs
{
    /** left[i] and right[i] in lanes 0 and 1, zeros above. */
    static __m128 load (const float* left, const float* right, int i) noexcept { return _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)); }

    /** left[i] and right[i] in lanes 0 and 1, lanes 0 and 1 of `above` in lanes 2 and 3. */
    static __m128 loadBelow (const float* left, const float* right, int i, __m128 above) noexcept { return _mm_movelh_ps (load (left, right, i), above); }

    /** Lanes 2 and 3 of x into left[i] and right[i]. */
    static void storeHigh (__m128 x, float* left, float* right, int i) noexcept
    {
        x = _mm_movehl_ps (x, x);
        _mm_store_ss (left + i, x);
        _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }
};

/** BaselinePairs for the AVX form (heldWetInputVex, heldWetOutputVex): the
    same lanes moved by element access, which that encoding turns into
    single inserts and extracts (no arithmetic, so the same values). */
struct LanePairs
{
    static __m128 load (const float* left, const float* right, int i) noexcept
    {
        auto pair = _mm_load_ss (left + i);
        pair[1] = right[i];
        return pair;
    }

    /** The frame's pair is put together first and `above` joins it last, in
        one move: `above` is the previous frame's result, so only that move
        lies on the filters' chain from frame to frame. */
    static __m128 loadBelow (const float* left, const float* right, int i, __m128 above) noexcept { return _mm_movelh_ps (load (left, right, i), above); }

    static void storeHigh (__m128 x, float* left, float* right, int i) noexcept
    {
        left[i] = x[2];
        right[i] = x[3];
    }
};

/** Lanes 0 and 1 of x into left[i] and right[i]. */
inline void storePair (__m128 x, float* left, float* right, int i) noexcept
{
    _mm_store_ss (left + i, x);
    _mm_store_ss (right + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
}

/**
    A pair of like stages per channel run one frame apart in one vector:
    lanes 0 and 1 take the first stage of frame i (left, right), lanes 2 and
    3 the second stage of frame i − 1, from the first stage's result of the
    step before. `stage (input, state)` is one stage on every lane. Lane for
    lane the same operations as the stages one after the other, so the same
    values. `first` and `second` hold both channels' states in lanes 0 and 1.
    `input (i)` gives frame 0 in lanes 0 and 1 (zeros above), `inputBelow
    (i, above)` frame i in lanes 0 and 1 with lanes 0 and 1 of `above` in
    lanes 2 and 3; frame i's result goes to left[i], right[i] (Pairs).
*/
template <typename Pairs, typename Stage, typename Input, typename InputBelow>
inline void runPairedStages (float* left, float* right, int numSamples, __m128& first, __m128& second, Stage stage, Input input, InputBelow inputBelow) noexcept
{
    // The first frame through the first stage alone: lanes 2 and 3 keep their state.
    auto state = _mm_movelh_ps (first, second);
    auto previous = stage (input (0), state);
    state = _mm_shuffle_ps (state, _mm_movelh_ps (second, second), _MM_SHUFFLE (3, 2, 1, 0));
    for (int i = 1; i < numSamples; ++i)
    {
        previous = stage (inputBelow (i, previous), state);
        Pairs::storeHigh (previous, left, right, i - 1);
    }
    // The last frame through the second stage alone: lanes 0 and 1 keep their state.
    const auto kept = state;
    const auto last = stage (_mm_movelh_ps (_mm_setzero_ps(), previous), state);
    Pairs::storeHigh (last, left, right, numSamples - 1);
    first = kept;
    second = _mm_movehl_ps (state, state);
}
/**
    A run of the paired stages with their flushes (below 1e-30 → 0) taken off
    the recursions: the flush sits on every state's loop, and it changes a
    value only where one falls below the floor, which settled audio seldom
    does. Chunk by chunk, `run (flush, left, right, n)` first goes without
    the flush, keeping the smallest magnitude it met (SmallestLanes); a
    chunk that met one below the floor (or an exact zero) is run again from
    its saved states and input, noting whether any flush would have changed
    a value (NotedLanes), and only a chunk where one would is run a third
    time, with the flush (FlushedLanes). Either way the samples and states
    are those of the flushed run. After a chunk that met a small magnitude
    (silence, say) the call's later chunks start from the noting run.
    `states` are the run's carried vectors (a vector may be named twice).
*/
template <typename Run>
inline void runWithoutFlushes (float* left, float* right, int numSamples, __m128* const (&states)[4], Run run) noexcept
{
    constexpr int chunk = 64;
    auto trySmallest = true;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;
        alignas (16) float inputLeft[chunk], inputRight[chunk];
        std::copy_n (l, n, inputLeft);
        std::copy_n (r, n, inputRight);
        __m128 saved[4];
        for (std::size_t k = 0; k < 4; ++k)
            saved[k] = *states[k];
        const auto restore = [&]
        {
            for (std::size_t k = 0; k < 4; ++k)
                *states[k] = saved[k];
            std::copy_n (inputLeft, n, l);
            std::copy_n (inputRight, n, r);
        };

        if (trySmallest)
        {
            // The values are finite here (allModest), so every magnitude is a number.
            auto smallest = _mm_set1_ps (1.0f);
            run (SmallestLanes{smallest}, l, r, n);
            if (_mm_movemask_ps (_mm_cmpge_ps (smallest, _mm_set1_ps (1.0e-30f))) == 0xf)
                continue;
            trySmallest = false;
            restore();
        }

        auto changed = _mm_setzero_ps();
        run (NotedLanes{changed}, l, r, n);
        if (!anyNoted (changed))
            continue;

        restore();
        run (FlushedLanes{}, l, r, n);
    }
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
    if (numSamples >= 2 && lowCutCoefficient.holdsValue() && (vexEncoding ? heldWetInputVex (left, right, numSamples) : heldWetInput<BaselinePairs> (left, right, numSamples)))
        return;

    const auto lanes = [this] (auto member) { return _mm_setr_ps (member (channels[0]), member (channels[1]), 0.0f, 0.0f); };
    auto dcInput = lanes ([] (const ChannelState& s) { return s.dcPreviousInput; });
    auto dcOutput = lanes ([] (const ChannelState& s) { return s.dcPreviousOutput; });
    auto first = lanes ([] (const ChannelState& s) { return s.highPassState[0]; });
    auto second = lanes ([] (const ChannelState& s) { return s.highPassState[1]; });
    const auto pole = _mm_set1_ps (dcPole), inputGain = _mm_set1_ps (0.7079458f);
    const auto highPass = [] (__m128 in, __m128& state, __m128 g) { return flushLanes (_mm_sub_ps (in, onePoleLowPassLanes (in, state, g))); };
    auto cleared = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = _mm_set1_ps (lowCutCoefficient.getNextValue());
        // −3 dB and the DC blocker.
        const auto x = _mm_mul_ps (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), inputGain);
        auto out = _mm_add_ps (_mm_sub_ps (x, dcInput), _mm_mul_ps (pole, dcOutput));
        dcInput = x;
        dcOutput = flushLanes (out);
        out = highPass (out, first, g);
        out = highPass (out, second, g);

        const auto finite = finiteLanes (out);
        if ((_mm_movemask_ps (finite) & 3) != 3)
        {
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
        if ((cleared & (1 << c)) != 0)
            s.lowPassState = {};
        s.dcPreviousInput = state[0][c];
        s.dcPreviousOutput = state[1][c];
        s.highPassState = {state[2][c], state[3][c]};
    }
}

template <typename Pairs>
[[gnu::always_inline]] inline bool AlgorithmicReverbToneSection::heldWetInput (float* left, float* right, int numSamples) noexcept
{
    if (!allModest (left, right, numSamples, {channels[0].dcPreviousInput, channels[1].dcPreviousInput, channels[0].dcPreviousOutput, channels[1].dcPreviousOutput,
                                              channels[0].highPassState[0], channels[1].highPassState[0], channels[0].highPassState[1], channels[1].highPassState[1]}))
        return false;
    const auto g = _mm_set1_ps (lowCutCoefficient.getTargetValue());
    lowCutCoefficient.skipHeld (numSamples);

    // Nothing can leave the finite range here (see allModest), so no
    // finiteness tests; the flushes come off the recursions where they
    // change nothing (runWithoutFlushes).
    const auto lanes = [this] (auto member) { return _mm_setr_ps (member (channels[0]), member (channels[1]), 0.0f, 0.0f); };
    auto dcInput = lanes ([] (const ChannelState& s) { return s.dcPreviousInput; });
    auto dcOutput = lanes ([] (const ChannelState& s) { return s.dcPreviousOutput; });
    auto first = lanes ([] (const ChannelState& s) { return s.highPassState[0]; });
    auto second = lanes ([] (const ChannelState& s) { return s.highPassState[1]; });
    const auto pole = _mm_set1_ps (dcPole), inputGain = _mm_set1_ps (0.7079458f);

    __m128* const carried[4]{&dcInput, &dcOutput, &first, &second};
    runWithoutFlushes (left, right, numSamples, carried,
                       [&] (auto flush, float* l, float* r, int n)
                       {
                           // −3 dB and the DC blocker on a frame (its output flushed through `flush`), unflushed.
                           const auto block = [&] (__m128 in)
                           {
                               const auto x = _mm_mul_ps (in, inputGain);
                               const auto y = _mm_add_ps (_mm_sub_ps (x, dcInput), _mm_mul_ps (pole, dcOutput));
                               dcInput = x;
                               dcOutput = flush.low (y);
                               return y;
                           };
                           runPairedStages<Pairs> (
                               l, r, n, first, second, [g, flush] (__m128 in, __m128& state) { return flush (_mm_sub_ps (in, onePoleLowPassLanes (in, state, g, flush))); },
                               [&] (int i) { return block (Pairs::load (l, r, i)); },
                               [&] (int i, __m128 above) { return _mm_movelh_ps (block (Pairs::load (l, r, i)), above); });
                       });

    alignas (16) float state[4][4];
    _mm_store_ps (state[0], dcInput);
    _mm_store_ps (state[1], dcOutput);
    _mm_store_ps (state[2], first);
    _mm_store_ps (state[3], second);
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& s = channels[c];
        s.dcPreviousInput = state[0][c];
        s.dcPreviousOutput = state[1][c];
        s.highPassState = {state[2][c], state[3][c]};
    }
    return true;
}

__attribute__ ((target ("avx"), flatten)) bool AlgorithmicReverbToneSection::heldWetInputVex (float* left, float* right, int numSamples) noexcept
{
    // heldWetInput's operations, every one of them, encoded with three operands.
    return heldWetInput<LanePairs> (left, right, numSamples);
}

void AlgorithmicReverbToneSection::processWetOutput (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || !prepared)
        return;

    // A held coefficient over modest values: the two stages a frame apart in one vector.
    if (numSamples >= 2 && highCutCoefficient.holdsValue() && (vexEncoding ? heldWetOutputVex (left, right, numSamples) : heldWetOutput<BaselinePairs> (left, right, numSamples)))
        return;

    auto first = _mm_setr_ps (channels[0].lowPassState[0], channels[1].lowPassState[0], 0.0f, 0.0f);
    auto second = _mm_setr_ps (channels[0].lowPassState[1], channels[1].lowPassState[1], 0.0f, 0.0f);
    auto cleared = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = _mm_set1_ps (highCutCoefficient.getNextValue());
        auto out = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
        out = onePoleLowPassLanes (out, first, g);
        out = onePoleLowPassLanes (out, second, g);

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
        if ((cleared & (1 << c)) != 0)
            s = ChannelState{};
        s.lowPassState = {state[0][c], state[1][c]};
    }
}

template <typename Pairs>
[[gnu::always_inline]] inline bool AlgorithmicReverbToneSection::heldWetOutput (float* left, float* right, int numSamples) noexcept
{
    if (!allModest (left, right, numSamples, {channels[0].lowPassState[0], channels[1].lowPassState[0], channels[0].lowPassState[1], channels[1].lowPassState[1]}))
        return false;
    const auto g = _mm_set1_ps (highCutCoefficient.getTargetValue());
    highCutCoefficient.skipHeld (numSamples);

    // As heldWetInput: no finiteness tests, the flushes off where they change nothing.
    auto first = _mm_setr_ps (channels[0].lowPassState[0], channels[1].lowPassState[0], 0.0f, 0.0f);
    auto second = _mm_setr_ps (channels[0].lowPassState[1], channels[1].lowPassState[1], 0.0f, 0.0f);

    __m128* const carried[4]{&first, &second, &first, &second};
    runWithoutFlushes (left, right, numSamples, carried,
                       [&] (auto flush, float* l, float* r, int n)
                       {
                           runPairedStages<Pairs> (
                               l, r, n, first, second, [g, flush] (__m128 in, __m128& state) { return onePoleLowPassLanes (in, state, g, flush); },
                               [l, r] (int i) { return Pairs::load (l, r, i); },
                               [l, r] (int i, __m128 above) { return Pairs::loadBelow (l, r, i, above); });
                       });

    alignas (16) float state[2][4];
    _mm_store_ps (state[0], first);
    _mm_store_ps (state[1], second);
    for (std::size_t c = 0; c < 2; ++c)
        channels[c].lowPassState = {state[0][c], state[1][c]};
    return true;
}

__attribute__ ((target ("avx"), flatten)) bool AlgorithmicReverbToneSection::heldWetOutputVex (float* left, float* right, int numSamples) noexcept
{
    // heldWetOutput's operations, every one of them, encoded with three operands.
    return heldWetOutput<LanePairs> (left, right, numSamples);
}
} // namespace marlume::fx

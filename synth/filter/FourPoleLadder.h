#pragma once

#include "synth/filter/FilterLanes.h"
#include "synth/filter/FilterTypes.h"
#include "synth/filter/FilterMathCache.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace marlume::synth
{
/**
    The clean 24 dB low-pass (LP 24): four trapezoidal one-pole stages in a
    zero-delay feedback loop whose gain k = 4.8·r² is saturated by the last
    output, k / (0.8·y² + 1). Above k = 4 the loop oscillates at the cutoff and
    the saturation holds the amplitude where the effective gain is exactly 4;
    a silent channel is seeded by update with the steady state of that
    oscillation so it sounds at once, and a dither of about 1e-7 keeps it alive.

    Two channels (left 0, right 1: any channel above 0 is right) with their
    own coefficients and state. States and output are flushed and held within
    ±4.

    Threads: audio thread only; no allocation, no lock. The voice filter
    attaches the engine's math cache, resets the ladder and calls update when
    its control moves.
*/
class FourPoleLadder
{
public:
    FourPoleLadder() noexcept { reset(); }

    void setMathCache (FilterMathCache* cache) noexcept { mathCache = cache; }

    /** Clears the state and forgets the stored parameters so the next update
        recomputes; the coefficients stay until then. */
    void reset() noexcept;

    /** Recomputes one channel's coefficients when its clamped cutoff (8 Hz to
        0.455 × rate, NaN → 8) or resonance (0..1, NaN → 0) changed, then seeds
        it if it is silent and above the oscillation threshold. */
    void update (int channel, double sampleRate, float cutoffHz, float resonance) noexcept;

    /** Both channels to one cutoff and resonance. */
    void updateSymmetric (double sampleRate, float cutoffHz, float resonance) noexcept;

    /** What update leaves of a channel's settings: the clamped cutoff and
        resonance it last took and the coefficients made from them. */
    struct ControlState
    {
        std::array<float, 2> g, oneMinusG, gSquared, gCubed, gFourth, feedback, cutoffHz, resonance;
    };
    ControlState getControlState() const noexcept { return {g, oneMinusG, gSquared, gCubed, gFourth, feedback, cutoffHz, resonance}; }
    /** Takes the settings another ladder's updates made (its filter state stays). */
    void setControlState (const ControlState& control) noexcept
    {
        g = control.g;
        oneMinusG = control.oneMinusG;
        gSquared = control.gSquared;
        gCubed = control.gCubed;
        gFourth = control.gFourth;
        feedback = control.feedback;
        cutoffHz = control.cutoffHz;
        resonance = control.resonance;
    }

    float processSample (int channel, float input) noexcept;

    /** processSample on channel 0 with left, then on channel 1 with right:
        the two channels side by side in one register, operation for
        operation, unless either adds dither (then the two calls). */
    FilterStereoSample processStereo (float left, float right) noexcept;
    /** processStereo on lanes 0 (left) and 1 (right) of x; lanes 2 and 3 of the result are 0. */
    filterlanes::Lanes processStereoLanes (filterlanes::Lanes x) noexcept;

    /** One sample of four ladders on one channel without the dither. Equal to
        four processSample calls bit for bit while no lane's effective feedback
        exceeds 4 (the only case in which processSample adds dither). */
    static void processNoiseFreeBatch (const std::array<FourPoleLadder*, 4>& ladders,
                                       const std::array<float, 4>& inputs,
                                       std::array<float, 4>& outputs,
                                       int channel) noexcept;

    /** processNoiseFreeBatch on channel 0 of the four ladders with left and
        on channel 1 with right, in lanes, each replaced by its outputs: the
        same results (the channels share nothing), both channels' fields
        moved in pairs and their two chains side by side. */
    static void processNoiseFreeStereoLanes (const std::array<FourPoleLadder*, 4>& ladders, filterlanes::Lanes& left,
                                             filterlanes::Lanes& right) noexcept;
    /** processNoiseFreeBatch over a run of samples: samples holds numSamples
        groups of four lane inputs (lane i of sample k at samples[4 k + i]),
        each replaced by its outputs. The state is read once and written once;
        every sample equals one processNoiseFreeBatch call. */
    static void processNoiseFreeBatchRun (const std::array<FourPoleLadder*, 4>& ladders, float* samples, int numSamples,
                                          int channel) noexcept;

    /** processNoiseFreeBatchRun on two groups of four ladders (no ladder in
        both) over the same number of samples, side by side: the same
        results, each group's chain of operations interleaved with the
        other's. */
    static void processNoiseFreeBatchRuns (const std::array<FourPoleLadder*, 4>& first, float* firstSamples,
                                           const std::array<FourPoleLadder*, 4>& second, float* secondSamples,
                                           int numSamples, int channel) noexcept;

    /** processNoiseFreeBatchRun on several groups side by side, each a
        group of four ladders on one channel (groups[g] on channels[g]; no
        ladder's channel in two groups), over the same number of samples: the
        same results, the groups' chains of operations interleaved. */
    static void processNoiseFreeRuns (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples, const int* channels,
                                      int groups, int numSamples) noexcept;

    /** processNoiseFreeRuns in AVX's three-operand encoding of the same
        128-bit operations: the same results with fewer register copies. Only
        for a processor with AVX (checked by the caller). */
    __attribute__ ((target ("avx"))) static void processNoiseFreeRunsAvx (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples,
                                                                       const int* channels, int groups, int numSamples) noexcept;
    /** processNoiseFreeRuns with the samples taken from and given to io
        instead of interleaved buffers: io.read (group, start, count, x)
        gives the lane inputs of samples start .. start + count (count at
        most 4) into x[0 .. count), io.write (group, start, count, y) takes
        their outputs; reads run ahead of writes by at most four samples, so
        io may fill and drain the buffers it reads and writes there. Groups
        is 1, 2 or 4 (no ladder's channel in two groups). */
    template <int Groups, typename Io>
    static void runNoiseFreeGroupsThrough (const std::array<FourPoleLadder*, 4>* ladders, const int* channels, int numSamples,
                                           const Io& io) noexcept;

    /** runNoiseFreeGroupsThrough<2> with the two groups in one eight-lane
        register (lanes 0-3 the first group, 4-7 the second): every lane the
        same operations in the same order, so the same results, with one
        chain of operations in place of two. io.read (start, count, x) gives
        the eight lane inputs of samples start .. start + count (count at most
        4) into x[0 .. count) as __m256, io.write (start, count, y) takes
        their outputs; reads run ahead of writes by at most four samples.
        Only for a processor with AVX (checked by the caller). */
    template <typename Io>
    __attribute__ ((target ("avx"))) static void runNoiseFreePairThroughEightLanes (const std::array<FourPoleLadder*, 4>* ladders,
                                                                                  const int* channels, int numSamples,
                                                                                  const Io& io) noexcept;

    /** Channel 1 takes channel 0's filter state (not its coefficients or dither). */
    void copyLeftStateToRight() noexcept;

    /** Whether both channels hold bit-identical filter state, so one channel
        may stand for both (the voice filter's mono fast path). */
    bool hasSymmetricState() const noexcept;

private:
    // Inlined into each entry, so the AVX one encodes it its way.
    template <int Groups>
    [[gnu::always_inline]] static inline void runNoiseFreeGroups (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples,
                                                                  const int* channels, int numSamples) noexcept;
    [[gnu::always_inline]] static inline void runNoiseFreeGroupsOf (const std::array<FourPoleLadder*, 4>* ladders, float* const* samples,
                                                                    const int* channels, int groups, int numSamples) noexcept;
    void primeSelfOscillation (std::size_t channel, double sampleRate, float cutoffHz) noexcept;

    static constexpr float stateLimit = 4.0f; // states and output are held within ±stateLimit

    /** The noise-free run's state of one group of four ladders, in registers. */
    struct LadderLanes
    {
        filterlanes::Lanes g, oneMinus, g2, g3, g4, k, y;
        filterlanes::Lanes s[4];
    };
    static LadderLanes gatherLanes (const std::array<FourPoleLadder*, 4>& group, int channel) noexcept;
    static void scatterLanes (const LadderLanes& lanes, const std::array<FourPoleLadder*, 4>& group, int channel) noexcept;
    /** How a run's samples take the feedback, from the most general:
        - full: as processSample does;
        - none: for a group that isFeedbackFree. The saturated feedback
          k / (0.8·y² + 1) is then k itself on every sample (a divisor of at
          least 1 or +∞; each step leaves y flushed to a number) and the
          estimate's divisor g⁴·k + 1 stays exactly 1, so the estimate is its
          numerator: the same values with neither division;
        - noneOnNormalInput: as none, for inputs that are all normal numbers.
          k·estimate is then a zero (the estimate is a number: so are the
          input, the coefficients and the flushed states), and x less a zero
          is x, so the first stage takes x as it is and the estimate is not
          needed: the stages no longer wait on the last one's state. */
    enum class Feedback
    {
        full,
        none,
        noneOnNormalInput
    };

    /** Whether a group's run may step with Feedback::none: every lane's
        feedback k is ±0, its last output a number, its states finite and
        g⁴·k + 1 exactly 1. */
    static bool isFeedbackFree (const LadderLanes& q) noexcept
    {
        using namespace filterlanes;
        const auto zero = _mm_cmpeq_ps (q.k, _mm_setzero_ps());
        const auto number = _mm_cmpeq_ps (q.y, q.y);
        const auto unitDivisor = _mm_cmpeq_ps (_mm_add_ps (_mm_mul_ps (q.g4, q.k), splat (1.0f)), splat (1.0f));
        auto qualifies = _mm_and_ps (_mm_and_ps (zero, number), unitDivisor);
        for (const auto& integrator : q.s)
            qualifies = _mm_and_ps (qualifies, finiteMask (integrator));
        return _mm_movemask_ps (qualifies) == 0xf;
    }

    /** Whether every lane of count inputs is a normal number (not 0, not
        subnormal, finite), for Feedback::noneOnNormalInput. */
    static bool areNormal (const filterlanes::Lanes* x, int count) noexcept
    {
        using namespace filterlanes;
        int normal = 0xf;
        for (int j = 0; j < count; ++j)
        {
            const auto magnitude = absolute (x[j]);
            normal &= _mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (magnitude, splat (FLT_MIN)), _mm_cmplt_ps (magnitude, splat (INFINITY))));
        }
        return normal == 0xf;
    }

    /** One sample of processNoiseFreeBatch on a group's lanes: its output. */
    template <Feedback F = Feedback::full>
    static filterlanes::Lanes stepNoiseFree (LadderLanes& q, filterlanes::Lanes x) noexcept
    {
        using namespace filterlanes;
        auto in = x;
        if constexpr (F != Feedback::noneOnNormalInput)
        {
            auto kEff = q.k;
            if constexpr (F == Feedback::full)
                kEff = _mm_div_ps (q.k, _mm_add_ps (_mm_mul_ps (_mm_mul_ps (splat (0.8f), q.y), q.y), splat (1.0f)));

            auto sum = _mm_mul_ps (_mm_mul_ps (q.oneMinus, q.s[0]), q.g3);
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_mul_ps (q.oneMinus, q.s[1]), q.g2));
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_mul_ps (q.oneMinus, q.s[2]), q.g));
            sum = _mm_add_ps (sum, _mm_mul_ps (q.oneMinus, q.s[3]));

            auto estimate = _mm_add_ps (_mm_mul_ps (q.g4, x), sum);
            if constexpr (F == Feedback::full)
                estimate = _mm_div_ps (estimate, _mm_add_ps (_mm_mul_ps (q.g4, kEff), splat (1.0f)));
            in = _mm_sub_ps (x, _mm_mul_ps (kEff, estimate));
        }

        for (auto& integrator : q.s)
        {
            const auto v = _mm_mul_ps (_mm_sub_ps (in, integrator), q.g);
            const auto out = _mm_add_ps (integrator, v);
            integrator = flush (_mm_add_ps (out, v), stateLimit);
            in = out;
        }

        q.y = flush (in, stateLimit);
        return q.y;
    }

    /** LadderLanes of two groups in one eight-lane register each. */
    struct EightLadderLanes
    {
        __m256 g, oneMinus, g2, g3, g4, k, y;
        __m256 s[4];
    };

#define MARLUME_LADDER_AVX __attribute__ ((target ("avx"), always_inline)) static inline
    MARLUME_LADDER_AVX __m256 joinLanes (filterlanes::Lanes low, filterlanes::Lanes high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
    }

    /** filterlanes::flush on eight lanes. */
    MARLUME_LADDER_AVX __m256 flushEight (__m256 x) noexcept
    {
        const auto magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
        const auto keep = _mm256_and_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (1.0e-20f), _CMP_GE_OS),
                                         _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OS));
        return _mm256_and_ps (keep, _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-stateLimit)), _mm256_set1_ps (stateLimit)));
    }

    /** areNormal on eight lanes. */
    MARLUME_LADDER_AVX bool areNormalEight (const __m256* x, int count) noexcept
    {
        int normal = 0xff;
        for (int j = 0; j < count; ++j)
        {
            const auto magnitude = _mm256_and_ps (x[j], _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
            normal &= _mm256_movemask_ps (_mm256_and_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (FLT_MIN), _CMP_GE_OQ),
                                                         _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OQ)));
        }
        return normal == 0xff;
    }

    /** stepNoiseFree on eight lanes, operation for operation. */
    template <Feedback F>
    MARLUME_LADDER_AVX __m256 stepNoiseFreeEight (EightLadderLanes& q, __m256 x) noexcept
    {
        auto in = x;
        if constexpr (F != Feedback::noneOnNormalInput)
        {
            const auto one = _mm256_set1_ps (1.0f);
            auto kEff = q.k;
            if constexpr (F == Feedback::full)
                kEff = _mm256_div_ps (q.k, _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (0.8f), q.y), q.y), one));

            auto sum = _mm256_mul_ps (_mm256_mul_ps (q.oneMinus, q.s[0]), q.g3);
            sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_mul_ps (q.oneMinus, q.s[1]), q.g2));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (_mm256_mul_ps (q.oneMinus, q.s[2]), q.g));
            sum = _mm256_add_ps (sum, _mm256_mul_ps (q.oneMinus, q.s[3]));

            auto estimate = _mm256_add_ps (_mm256_mul_ps (q.g4, x), sum);
            if constexpr (F == Feedback::full)
                estimate = _mm256_div_ps (estimate, _mm256_add_ps (_mm256_mul_ps (q.g4, kEff), one));
            in = _mm256_sub_ps (x, _mm256_mul_ps (kEff, estimate));
        }

        for (auto& integrator : q.s)
        {
            const auto v = _mm256_mul_ps (_mm256_sub_ps (in, integrator), q.g);
            const auto out = _mm256_add_ps (integrator, v);
            integrator = flushEight (_mm256_add_ps (out, v));
            in = out;
        }

        q.y = flushEight (in);
        return q.y;
    }
#undef MARLUME_LADDER_AVX

    /** Whether every one of count groups isFeedbackFree. */
    static bool areFeedbackFree (const LadderLanes* groups, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            if (!isFeedbackFree (groups[n]))
                return false;
        return true;
    }
    /** runNoiseFreeGroupsThrough's samples on gathered lanes (F full or none). */
    template <Feedback F, int Groups, typename Io>
    static void stepGroupsThrough (LadderLanes* lanes, int numSamples, const Io& io) noexcept;
    /** runNoiseFreePairThroughEightLanes' samples on gathered lanes (F full or none). */
    template <Feedback F, typename Io>
    __attribute__ ((target ("avx"))) static void stepEightLanesThrough (EightLadderLanes& lanes, int numSamples, const Io& io) noexcept;

    std::array<std::array<float, 4>, 2> stage{};
    std::array<float, 2> g{};
    std::array<float, 2> oneMinusG{};
    std::array<float, 2> gSquared{};
    std::array<float, 2> gCubed{};
    std::array<float, 2> gFourth{};
    std::array<float, 2> feedback{};
    std::array<float, 2> lastOutput{};
    std::array<float, 2> cutoffHz{};
    std::array<float, 2> resonance{};
    std::array<std::uint32_t, 2> noiseState{};
    FilterMathCache* mathCache = nullptr;

    friend struct FilterCoreTestAccess;
};

template <int Groups, typename Io>
void FourPoleLadder::runNoiseFreeGroupsThrough (const std::array<FourPoleLadder*, 4>* ladders, const int* channels, int numSamples,
                                                const Io& io) noexcept
{
    LadderLanes l[Groups];
    for (int n = 0; n < Groups; ++n)
        l[n] = gatherLanes (ladders[n], channels[n]);

    if (areFeedbackFree (l, Groups))
        stepGroupsThrough<Feedback::none, Groups> (l, numSamples, io);
    else
        stepGroupsThrough<Feedback::full, Groups> (l, numSamples, io);

    for (int n = 0; n < Groups; ++n)
        scatterLanes (l[n], ladders[n], channels[n]);
}
template <FourPoleLadder::Feedback F, int Groups, typename Io>
void FourPoleLadder::stepGroupsThrough (LadderLanes* l, int numSamples, const Io& io) noexcept
{
    // Sample after sample in steps of four; the groups share nothing, so
    // their chains interleave, and io's work beside them.
    filterlanes::Lanes x[Groups][4];
    for (int start = 0; start < numSamples; start += 4)
    {
        const int count = numSamples - start < 4 ? numSamples - start : 4;
        bool normal = F == Feedback::none;
        for (int n = 0; n < Groups; ++n)
        {
            io.read (n, start, count, x[n]);
            normal = normal && areNormal (x[n], count);
        }
        if (normal)
            for (int j = 0; j < count; ++j)
                for (int n = 0; n < Groups; ++n)
                    x[n][j] = stepNoiseFree<Feedback::noneOnNormalInput> (l[n], x[n][j]);
        else
            for (int j = 0; j < count; ++j)
                for (int n = 0; n < Groups; ++n)
                    x[n][j] = stepNoiseFree<F> (l[n], x[n][j]);
        for (int n = 0; n < Groups; ++n)
            io.write (n, start, count, x[n]);
    }
}
template <typename Io>
__attribute__ ((target ("avx"))) void FourPoleLadder::runNoiseFreePairThroughEightLanes (const std::array<FourPoleLadder*, 4>* ladders,
                                                                                       const int* channels, int numSamples,
                                                                                       const Io& io) noexcept
{
    const auto low = gatherLanes (ladders[0], channels[0]);
    const auto high = gatherLanes (ladders[1], channels[1]);
    EightLadderLanes l{joinLanes (low.g, high.g),   joinLanes (low.oneMinus, high.oneMinus), joinLanes (low.g2, high.g2),
                       joinLanes (low.g3, high.g3), joinLanes (low.g4, high.g4),             joinLanes (low.k, high.k),
                       joinLanes (low.y, high.y),   {}};
    for (std::size_t m = 0; m < 4; ++m)
        l.s[m] = joinLanes (low.s[m], high.s[m]);

    const LadderLanes groups[2] = {low, high};
    if (areFeedbackFree (groups, 2))
        stepEightLanesThrough<Feedback::none> (l, numSamples, io);
    else
        stepEightLanesThrough<Feedback::full> (l, numSamples, io);

    LadderLanes lanes[2];
    lanes[0].y = _mm256_castps256_ps128 (l.y);
    lanes[1].y = _mm256_extractf128_ps (l.y, 1);
    for (std::size_t m = 0; m < 4; ++m)
    {
        lanes[0].s[m] = _mm256_castps256_ps128 (l.s[m]);
        lanes[1].s[m] = _mm256_extractf128_ps (l.s[m], 1);
    }
    scatterLanes (lanes[0], ladders[0], channels[0]);
    scatterLanes (lanes[1], ladders[1], channels[1]);
}
template <FourPoleLadder::Feedback F, typename Io>
__attribute__ ((target ("avx"))) void FourPoleLadder::stepEightLanesThrough (EightLadderLanes& l, int numSamples, const Io& io) noexcept
{
    __m256 x[4];
    for (int start = 0; start < numSamples; start += 4)
    {
        const int count = numSamples - start < 4 ? numSamples - start : 4;
        io.read (start, count, x);
        if (F == Feedback::none && areNormalEight (x, count))
            for (int j = 0; j < count; ++j)
                x[j] = stepNoiseFreeEight<Feedback::noneOnNormalInput> (l, x[j]);
        else
            for (int j = 0; j < count; ++j)
                x[j] = stepNoiseFreeEight<F> (l, x[j]);
        io.write (start, count, x);
    }
}
} // namespace marlume::synth

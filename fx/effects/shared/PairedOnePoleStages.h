#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

namespace marlume::fx
{
/**
    Trapezoidal (zero-delay) one-pole stages in four lanes, and the way the
    reverb's tone filters run two of them in series per channel: lanes 0
    and 1 take the first stage of frame i (left, right), lanes 2 and 3 the
    second stage of frame i − 1, from the first stage's result of the step
    before. Lane for lane the same operations as the stages one after the
    other, so the same values.

    A held stage's recursion waits on its own chain (a subtraction, a
    product and two sums per frame), so a loop of nothing else runs at that
    chain's pace. PairedOnePoleStages::Steps gives the frames one at a time,
    for a caller that steps them inside a loop of its own with other
    independent chains (HardwareFxStage's recursions) and lets the
    processor overlap the waits.

    The flush to 0 below 1e-30 in magnitude sits on every state's loop; it
    changes a value only where one falls below that floor, which settled
    audio seldom does. The Flush policies below run a stage with the flush
    (Flushed), or without it while keeping the smallest magnitude met
    (Smallest) or noting whether a flush would have changed a value
    (Noted); runWithoutFlushes combines them so that the samples and states
    are always the flushed run's.

    Threads: the audio thread; nothing allocates.
*/
struct PairedOnePoleStages
{
    /** Below 1e-30 in magnitude → 0 on every lane (a NaN is kept). */
    static __m128 flushLanes (__m128 x) noexcept
    {
        return _mm_andnot_ps (_mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f)), x);
    }

    /** flushLanes, for the passes that take it. `low` is the flush of a
        value whose lanes 2 and 3 are never used (the same flush here). */
    struct FlushedLanes
    {
        __m128 operator() (__m128 x) const noexcept { return flushLanes (x); }
        __m128 low (__m128 x) const noexcept { return flushLanes (x); }
    };

    /** In place of flushLanes for a pass run without the flush: hands x
        back as it is and keeps in `smallest` the smallest magnitude of every
        lane (of lanes 0 and 1 alone for `low`: lanes 2 and 3 take 1 or
        more). A pass whose smallest magnitudes all stay at 1e-30 or above
        gave the flushed pass's values: no flush could change a value.
        Cheaper than NotedLanes, but an exact zero counts as small here. */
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

    /** Whether a SmallestLanes pass stayed clear of the floor on every lane. */
    static bool clearOfTheFloor (__m128 smallest) noexcept { return _mm_movemask_ps (_mm_cmpge_ps (smallest, _mm_set1_ps (1.0e-30f))) == 0xf; }

    /** In place of flushLanes for a pass run without the flush: hands x
        back as it is and notes in `changed` the bits of every lane the
        flush would have changed (below 1e-30 in magnitude and not +0). A
        pass that noted nothing gave the flushed pass's values: every flush
        was the identity. */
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

    static bool anyNoted (__m128 changed) noexcept
    {
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (changed), _mm_setzero_si128())) != 0xffff;
    }

    /** One trapezoidal one-pole stage on every lane; returns the low-pass output. */
    template <typename Flush = FlushedLanes>
    static __m128 lowPass (__m128 in, __m128& state, __m128 g, Flush flush = {}) noexcept
    {
        const auto v = _mm_mul_ps (_mm_sub_ps (in, state), g);
        const auto lp = _mm_add_ps (state, v);
        state = flush (_mm_add_ps (lp, v));
        return flush (lp);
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

    /** BaselinePairs for the AVX forms: the same lanes moved by element
        access, which that encoding turns into single inserts and extracts
        (no arithmetic, so the same values). */
    struct LanePairs
    {
        static __m128 load (const float* left, const float* right, int i) noexcept
        {
            auto pair = _mm_load_ss (left + i);
            pair[1] = right[i];
            return pair;
        }

        /** The frame's pair is put together first and `above` joins it last,
            in one move: `above` is the previous frame's result, so only that
            move lies on the filters' chain from frame to frame. */
        static __m128 loadBelow (const float* left, const float* right, int i, __m128 above) noexcept { return _mm_movelh_ps (load (left, right, i), above); }

        static void storeHigh (__m128 x, float* left, float* right, int i) noexcept
        {
            left[i] = x[2];
            right[i] = x[3];
        }
    };

    /**
        A run of the paired stages, a frame at a time. `stage (input, state)`
        is one stage on every lane. start takes frame 0 (lanes 0 and 1 of its
        input, zeros above) through the first stage alone, from the stages'
        states `first` and `second` (both channels in lanes 0 and 1); step
        takes frame i (i ≥ 1) in lanes 0 and 1 of `inputBelow (i, above)`,
        with lanes 0 and 1 of `above` in lanes 2 and 3, and stores frame
        i − 1's result; finish takes the last frame through the second stage
        alone and hands the states back. A value: copied into a loop, it
        stays in registers.
    */
    template <typename Pairs>
    struct Steps
    {
        __m128 state{}, previous{};

        template <typename Stage>
        void start (__m128 first, __m128 second, __m128 input, Stage&& stage) noexcept
        {
            // Lanes 2 and 3 keep the second stage's state.
            state = _mm_movelh_ps (first, second);
            previous = stage (input, state);
            state = _mm_shuffle_ps (state, _mm_movelh_ps (second, second), _MM_SHUFFLE (3, 2, 1, 0));
        }

        template <typename Stage, typename InputBelow>
        void step (float* left, float* right, int i, Stage&& stage, InputBelow&& inputBelow) noexcept
        {
            previous = stage (inputBelow (i, previous), state);
            Pairs::storeHigh (previous, left, right, i - 1);
        }

        template <typename Stage>
        void finish (float* left, float* right, int n, __m128& first, __m128& second, Stage&& stage) noexcept
        {
            // Lanes 0 and 1 keep the first stage's state.
            const auto kept = state;
            const auto last = stage (_mm_movelh_ps (_mm_setzero_ps(), previous), state);
            Pairs::storeHigh (last, left, right, n - 1);
            first = kept;
            second = _mm_movehl_ps (state, state);
        }
    };

    /** Steps over frames 0 … numSamples − 1 in one loop; `input (i)` gives
        frame 0's pair, `inputBelow` as Steps::step. */
    template <typename Pairs, typename Stage, typename Input, typename InputBelow>
    static void run (float* left, float* right, int numSamples, __m128& first, __m128& second, Stage stage, Input input, InputBelow inputBelow) noexcept
    {
        Steps<Pairs> steps;
        steps.start (first, second, input (0), stage);
        for (int i = 1; i < numSamples; ++i)
            steps.step (left, right, i, stage, inputBelow);
        steps.finish (left, right, numSamples, first, second, stage);
    }

    /**
        Runs of the paired stages with their flushes taken off the
        recursions. Chunk by chunk, `run (flush, left, right, n)` first goes
        without the flush, keeping the smallest magnitude it met
        (SmallestLanes); a chunk that met one below the floor (or an exact
        zero) is run again from its saved states and input, noting whether
        any flush would have changed a value (NotedLanes), and only a chunk
        where one would is run a third time, with the flush (FlushedLanes).
        Either way the samples and states are those of the flushed run.
        After a chunk that met a small magnitude (silence, say) the later
        chunks start from the noting run: `trySmallest` turns false, and a
        caller that holds it across calls keeps that choice. `states` are
        the run's four carried vectors (a vector may be named twice).
    */
    template <typename Run>
    static void runWithoutFlushes (float* left, float* right, int numSamples, __m128* const* states, Run run, bool& trySmallest) noexcept
    {
        constexpr int chunk = 64;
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
                // The values are finite here (the callers check), so every magnitude is a number.
                auto smallest = _mm_set1_ps (1.0f);
                run (SmallestLanes{smallest}, l, r, n);
                if (clearOfTheFloor (smallest))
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

    template <typename Run>
    static void runWithoutFlushes (float* left, float* right, int numSamples, __m128* const* states, Run run) noexcept
    {
        auto trySmallest = true;
        runWithoutFlushes (left, right, numSamples, states, run, trySmallest);
    }
};
} // namespace marlume::fx

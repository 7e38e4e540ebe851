#pragma once

#include "fx/effects/shared/PairedOnePoleStages.h"

#include <algorithm>

namespace marlume::fx
{
/** A low-pass pair: two trapezoidal one-pole low-pass stages in series. */
struct LowPassPairStages
{
    __m128 g;                 ///< the coefficient on every lane
    __m128 first, second;     ///< the stages' states, both channels in lanes 0 and 1

    template <typename Flush>
    __m128 stage (__m128 in, __m128& state, Flush flush) const noexcept
    {
        return PairedOnePoleStages::lowPass (in, state, g, flush);
    }

    /** Frame i's pair, zeros above. */
    template <typename Pairs, typename Flush>
    __m128 input (const float* left, const float* right, int i, Flush) noexcept
    {
        return Pairs::load (left, right, i);
    }

    /** The vectors a run carries from frame to frame (one may be named twice). */
    void carried (__m128* (&states)[4]) noexcept
    {
        states[0] = states[2] = &first;
        states[1] = states[3] = &second;
    }
};

/** A high-pass pair: a gain and a DC blocker (its output flushed, not
    its value handed on), then two trapezoidal one-pole high-pass stages in
    series, each its input less a low-pass stage's output, flushed. */
struct HighPassPairStages
{
    __m128 g, pole, inputGain;           ///< on every lane
    __m128 dcInput, dcOutput, first, second; ///< both channels in lanes 0 and 1

    template <typename Flush>
    __m128 stage (__m128 in, __m128& state, Flush flush) const noexcept
    {
        return flush (_mm_sub_ps (in, PairedOnePoleStages::lowPass (in, state, g, flush)));
    }

    /** Frame i's pair through the gain and the DC blocker, zeros above. */
    template <typename Pairs, typename Flush>
    __m128 input (const float* left, const float* right, int i, Flush flush) noexcept
    {
        const auto x = _mm_mul_ps (Pairs::load (left, right, i), inputGain);
        const auto y = _mm_add_ps (_mm_sub_ps (x, dcInput), _mm_mul_ps (pole, dcOutput));
        dcInput = x;
        dcOutput = flush.low (y);
        return y;
    }

    void carried (__m128* (&states)[4]) noexcept
    {
        states[0] = &dcInput;
        states[1] = &dcOutput;
        states[2] = &first;
        states[3] = &second;
    }
};

/**
    A pair of held one-pole stages per channel (Stages: LowPassPairStages
    or HighPassPairStages) over one block of both channels, chunk by chunk
    (PairedOnePoleStages: the stages a frame apart in one vector, the
    flushes off the recursions where they change nothing). A chunk either
    runs on its own (runChunk) or is stepped by a caller inside a loop of
    its own (beginChunk, Steps::alongside, endChunk), so that this
    recursion's waits overlap the caller's; either way the samples and
    states are those of the flushed stages run frame by frame.

    A stepped chunk runs without the flush, keeping the smallest magnitude
    it met; where that fell below the flush floor, endChunk runs the chunk
    again from its saved input and states through the noting and flushed
    passes, and the later chunks run on their own from the noting pass
    (steppable() turns false), as a run of silence would.

    The caller has checked that the inputs and states are finite and
    modest (within ±1e30): the stages then cannot leave the finite range.

    Threads: the audio thread; nothing allocates.
*/
template <typename Stages>
class HeldStagePairRun
{
public:
    /** The longest chunk beginChunk takes. */
    static constexpr int maximumChunk = 128;

    /** The block (left, right) and the stages with their states. */
    HeldStagePairRun (float* left, float* right, Stages stages) noexcept : left (left), right (right), stages (stages) {}

    /** A stepped chunk: a value the caller copies into its loop, so it stays in registers. */
    template <typename Pairs>
    struct Steps
    {
        float* left;
        float* right;
        Stages stages;
        __m128 smallest = _mm_set1_ps (1.0f);
        PairedOnePoleStages::Steps<Pairs> paired{};

        __m128 stage (__m128 in, __m128& state) noexcept { return stages.stage (in, state, PairedOnePoleStages::SmallestLanes{smallest}); }
        __m128 input (int i) noexcept { return stages.template input<Pairs> (left, right, i, PairedOnePoleStages::SmallestLanes{smallest}); }

        /** Frame i + 1 of the chunk, beside the caller's frame i (0 … n − 2). */
        void alongside (int i) noexcept
        {
            paired.step (
                left, right, i + 1, [this] (__m128 in, __m128& state) { return stage (in, state); },
                [this] (int k, __m128 above) { return _mm_movelh_ps (input (k), above); });
        }
    };

    /** Whether the next chunk can be stepped (false once a chunk met the flush floor). */
    bool steppable() const noexcept { return trySmallest; }

    /** Frames start … start + n − 1 (n in 1 … maximumChunk): their input and
        the states saved, frame 0 through the first stage. The caller steps
        frames 1 … n − 1 (Steps::alongside) and hands the steps to endChunk. */
    template <typename Pairs>
    Steps<Pairs> beginChunk (int start, int n) noexcept
    {
        chunkStart = start;
        chunkFrames = n;
        std::copy_n (left + start, n, inputLeft);
        std::copy_n (right + start, n, inputRight);
        Steps<Pairs> steps{left + start, right + start, stages};
        steps.paired.start (stages.first, stages.second, steps.input (0), [&steps] (__m128 in, __m128& state) { return steps.stage (in, state); });
        return steps;
    }

    /** The chunk's last frame through the second stage; the chunk again
        with the flushes where it met the floor. */
    template <typename Pairs>
    void endChunk (Steps<Pairs>& steps) noexcept
    {
        steps.paired.finish (steps.left, steps.right, chunkFrames, steps.stages.first, steps.stages.second,
                             [&steps] (__m128 in, __m128& state) { return steps.stage (in, state); });
        if (PairedOnePoleStages::clearOfTheFloor (steps.smallest))
        {
            stages = steps.stages;
            return;
        }
        trySmallest = false;
        std::copy_n (inputLeft, chunkFrames, steps.left);
        std::copy_n (inputRight, chunkFrames, steps.right);
        runChunk<Pairs> (chunkStart, chunkFrames);
    }

    /** Frames start … start + n − 1 on their own. */
    template <typename Pairs>
    void runChunk (int start, int n) noexcept
    {
        // The stages copied in and out, so the loops keep their states in registers.
        auto s = stages;
        __m128* states[4];
        s.carried (states);
        PairedOnePoleStages::runWithoutFlushes (
            left + start, right + start, n, states,
            [&s] (auto flush, float* l, float* r, int frames)
            {
                PairedOnePoleStages::run<Pairs> (
                    l, r, frames, s.first, s.second, [&s, flush] (__m128 in, __m128& state) { return s.stage (in, state, flush); },
                    [&s, l, r, flush] (int i) { return s.template input<Pairs> (l, r, i, flush); },
                    [&s, l, r, flush] (int i, __m128 above) { return _mm_movelh_ps (s.template input<Pairs> (l, r, i, flush), above); });
            },
            trySmallest);
        stages = s;
    }

    const Stages& getStages() const noexcept { return stages; }

private:
    float* left;
    float* right;
    Stages stages;
    int chunkStart = 0, chunkFrames = 0;
    bool trySmallest = true;
    alignas (16) float inputLeft[maximumChunk];
    alignas (16) float inputRight[maximumChunk];
};

using HeldLowPassPairRun = HeldStagePairRun<LowPassPairStages>;
using HeldHighPassPairRun = HeldStagePairRun<HighPassPairStages>;
} // namespace marlume::fx

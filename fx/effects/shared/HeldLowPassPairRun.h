#pragma once

#include "fx/effects/shared/PairedOnePoleStages.h"

#include <algorithm>

namespace marlume::fx
{
/**
    Two trapezoidal one-pole low-pass stages in series per channel, at a
    held coefficient, over one block of both channels, chunk by chunk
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
class HeldLowPassPairRun
{
public:
    /** The longest chunk beginChunk takes. */
    static constexpr int maximumChunk = 128;

    /** The block (left, right), the coefficient and the two stages' states
        (both channels in lanes 0 and 1 of first and second). */
    HeldLowPassPairRun (float* left, float* right, float coefficient, __m128 first, __m128 second) noexcept
        : left (left), right (right), g (_mm_set1_ps (coefficient)), first (first), second (second)
    {
    }

    /** The stages with the smallest magnitude kept (PairedOnePoleStages::SmallestLanes). */
    struct SmallestStage
    {
        __m128 g;
        __m128 smallest = _mm_set1_ps (1.0f);
        __m128 operator() (__m128 in, __m128& state) noexcept { return PairedOnePoleStages::lowPass (in, state, g, PairedOnePoleStages::SmallestLanes{smallest}); }
    };

    /** A stepped chunk: a value the caller copies into its loop, so it stays in registers. */
    template <typename Pairs>
    struct Steps
    {
        float* left;
        float* right;
        PairedOnePoleStages::Steps<Pairs, SmallestStage> stages;

        /** Frame i + 1 of the chunk, beside the caller's frame i (0 … n − 2). */
        void alongside (int i) noexcept
        {
            stages.step (left, right, i + 1, [this] (int k, __m128 above) { return Pairs::loadBelow (left, right, k, above); });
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
        Steps<Pairs> steps{left + start, right + start, {SmallestStage{g}}};
        steps.stages.start (first, second, Pairs::load (steps.left, steps.right, 0));
        return steps;
    }

    /** The chunk's last frame through the second stage; the chunk again
        with the flushes where it met the floor. */
    template <typename Pairs>
    void endChunk (Steps<Pairs>& steps) noexcept
    {
        const auto savedFirst = first, savedSecond = second;
        steps.stages.finish (steps.left, steps.right, chunkFrames, first, second);
        if (PairedOnePoleStages::clearOfTheFloor (steps.stages.stage.smallest))
            return;
        trySmallest = false;
        first = savedFirst;
        second = savedSecond;
        std::copy_n (inputLeft, chunkFrames, steps.left);
        std::copy_n (inputRight, chunkFrames, steps.right);
        runChunk<Pairs> (chunkStart, chunkFrames);
    }

    /** Frames start … start + n − 1 on their own. */
    template <typename Pairs>
    void runChunk (int start, int n) noexcept
    {
        __m128* const carried[4]{&first, &second, &first, &second};
        PairedOnePoleStages::runWithoutFlushes (
            left + start, right + start, n, carried,
            [this] (auto flush, float* l, float* r, int frames)
            {
                PairedOnePoleStages::run<Pairs> (
                    l, r, frames, first, second, [g = g, flush] (__m128 in, __m128& state) { return PairedOnePoleStages::lowPass (in, state, g, flush); },
                    [l, r] (int i) { return Pairs::load (l, r, i); }, [l, r] (int i, __m128 above) { return Pairs::loadBelow (l, r, i, above); });
            },
            trySmallest);
    }

    __m128 getFirst() const noexcept { return first; }
    __m128 getSecond() const noexcept { return second; }

private:
    float* left;
    float* right;
    __m128 g, first, second;
    int chunkStart = 0, chunkFrames = 0;
    bool trySmallest = true;
    alignas (16) float inputLeft[maximumChunk];
    alignas (16) float inputRight[maximumChunk];
};
} // namespace marlume::fx

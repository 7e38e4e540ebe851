#pragma once

#include <immintrin.h>

namespace marlume::fx
{
/**
    Two biquads in series on four lanes (transposed direct form, the
    coefficients {b0, b1, b2, a1, a2} each in every lane of a vector),
    frame after frame with their states in registers.

    Each stage's recursion waits on its own last output, so a frame's two
    stages one after the other leave most of the processor idle. Here the
    second stage runs one frame behind the first in the upper half of the
    same eight-lane vectors: frame k's first stage and frame k − 1's second
    share each step. Frame 0's first stage and the last frame's second run
    alone. Every lane takes the same operations in the same order as the
    four-lane steps, so the values are the same bit for bit.

    Every function is compiled for AVX: call them only from functions that
    are, chosen at run time where the processor has AVX.
*/
namespace BiquadCascade
{
/** One step on four lanes: y = b0 x + s0; s0 = b1 x − a1 y + s1; s1 = b2 x − a2 y. */
__attribute__ ((target ("avx"), always_inline)) inline __m128 step (const __m128 (&c)[5], __m128& s0, __m128& s1, __m128 x) noexcept
{
    const auto y = _mm_add_ps (_mm_mul_ps (c[0], x), s0);
    s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), s1);
    s1 = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
    return y;
}

/** step on eight lanes (two four-lane steps side by side). */
__attribute__ ((target ("avx"), always_inline)) inline __m256 step (const __m256 (&c)[5], __m256& s0, __m256& s1, __m256 x) noexcept
{
    const auto y = _mm256_add_ps (_mm256_mul_ps (c[0], x), s0);
    s0 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (c[1], x), _mm256_mul_ps (c[3], y)), s1);
    s1 = _mm256_sub_ps (_mm256_mul_ps (c[2], x), _mm256_mul_ps (c[4], y));
    return y;
}

/** low in lanes 0-3, high in lanes 4-7. */
__attribute__ ((target ("avx"), always_inline)) inline __m256 join (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

/** numFrames (at least 1) frames through both stages: input (k) gives
    frame k's input to the first stage (asked for in frame order), output
    (k, y) takes the second stage's output of frame k (given in frame
    order). The states ({s0, s1} of each stage) are read and left updated. */
template <typename Input, typename Output>
__attribute__ ((target ("avx"), always_inline)) inline void run (const __m128 (&first)[5], const __m128 (&second)[5], __m128 (&firstStates)[2], __m128 (&secondStates)[2], int numFrames, Input&& input, Output&& output) noexcept;

/** run with the two stages' coefficients already joined for the eight-lane
    steps (c[k]: first stage's coefficient k in lanes 0-3, the second's in
    lanes 4-7). */
template <typename Input, typename Output>
__attribute__ ((target ("avx"), always_inline)) inline void runWithJoined (const __m128 (&first)[5], const __m128 (&second)[5], const __m256 (&c)[5], __m128 (&firstStates)[2], __m128 (&secondStates)[2], int numFrames,
                                                                          Input&& input, Output&& output) noexcept
{
    auto between = step (first, firstStates[0], firstStates[1], input (0));
    if (numFrames > 1)
    {
        auto s0 = join (firstStates[0], secondStates[0]), s1 = join (firstStates[1], secondStates[1]);
        for (int k = 1; k < numFrames; ++k)
        {
            const auto y = step (c, s0, s1, join (input (k), between));
            between = _mm256_castps256_ps128 (y);
            output (k - 1, _mm256_extractf128_ps (y, 1));
        }
        firstStates[0] = _mm256_castps256_ps128 (s0);
        firstStates[1] = _mm256_castps256_ps128 (s1);
        secondStates[0] = _mm256_extractf128_ps (s0, 1);
        secondStates[1] = _mm256_extractf128_ps (s1, 1);
    }
    output (numFrames - 1, step (second, secondStates[0], secondStates[1], between));
}

/** runWithJoined over a span whose length (even) is known when compiled,
    with its outputs taken two frames at a time: outputPair (k, y) takes
    frame k's output in the low half of y and frame k + 1's in the high
    half (k even, in frame order). The same steps in the same order; each
    pair only waits for its second frame. */
template <int numFrames, typename Input, typename OutputPair>
__attribute__ ((target ("avx"), always_inline)) inline void runWithJoinedInPairs (const __m128 (&first)[5], const __m128 (&second)[5], const __m256 (&c)[5], __m128 (&firstStates)[2], __m128 (&secondStates)[2],
                                                                                 Input&& input, OutputPair&& outputPair) noexcept
{
    static_assert (numFrames >= 2 && numFrames % 2 == 0, "whole pairs of frames");
    auto between = step (first, firstStates[0], firstStates[1], input (0));
    auto s0 = join (firstStates[0], secondStates[0]), s1 = join (firstStates[1], secondStates[1]);
    // The step before: its high half holds the frame before this one's.
    auto previous = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int k = 1; k < numFrames; ++k)
    {
        const auto y = step (c, s0, s1, join (input (k), between));
        between = _mm256_castps256_ps128 (y);
        if (k % 2 == 0)
            outputPair (k - 2, _mm256_permute2f128_ps (previous, y, 0x31));
        previous = y;
    }
    firstStates[0] = _mm256_castps256_ps128 (s0);
    firstStates[1] = _mm256_castps256_ps128 (s1);
    secondStates[0] = _mm256_extractf128_ps (s0, 1);
    secondStates[1] = _mm256_extractf128_ps (s1, 1);
    const auto last = step (second, secondStates[0], secondStates[1], between);
    outputPair (numFrames - 2, _mm256_permute2f128_ps (previous, _mm256_castps128_ps256 (last), 0x21));
}

/** run with both stages' coefficients also given joined (joined[k]: first
    stage's coefficient k in lanes 0-3, the second's in lanes 4-7), kept by
    a caller that runs the same stages span after span. */
template <typename Input, typename Output>
__attribute__ ((target ("avx"), always_inline)) inline void runJoined (const __m128 (&first)[5], const __m128 (&second)[5], const float (&joined)[5][8], __m128 (&firstStates)[2], __m128 (&secondStates)[2], int numFrames,
                                                                      Input&& input, Output&& output) noexcept
{
    const __m256 c[5]{_mm256_loadu_ps (joined[0]), _mm256_loadu_ps (joined[1]), _mm256_loadu_ps (joined[2]), _mm256_loadu_ps (joined[3]), _mm256_loadu_ps (joined[4])};
    runWithJoined (first, second, c, firstStates, secondStates, numFrames, input, output);
}

template <typename Input, typename Output>
__attribute__ ((target ("avx"), always_inline)) inline void run (const __m128 (&first)[5], const __m128 (&second)[5], __m128 (&firstStates)[2], __m128 (&secondStates)[2], int numFrames, Input&& input, Output&& output) noexcept
{
    const __m256 c[5]{join (first[0], second[0]), join (first[1], second[1]), join (first[2], second[2]), join (first[3], second[3]), join (first[4], second[4])};
    runWithJoined (first, second, c, firstStates, secondStates, numFrames, input, output);
}

/** runWithJoinedInPairs with the stages' coefficients joined here. */
template <int numFrames, typename Input, typename OutputPair>
__attribute__ ((target ("avx"), always_inline)) inline void runInPairs (const __m128 (&first)[5], const __m128 (&second)[5], __m128 (&firstStates)[2], __m128 (&secondStates)[2], Input&& input, OutputPair&& outputPair) noexcept
{
    const __m256 c[5]{join (first[0], second[0]), join (first[1], second[1]), join (first[2], second[2]), join (first[3], second[3]), join (first[4], second[4])};
    runWithJoinedInPairs<numFrames> (first, second, c, firstStates, secondStates, input, outputPair);
}

/** runWithJoinedInPairs with the joined coefficients kept by the caller (as runJoined takes them). */
template <int numFrames, typename Input, typename OutputPair>
__attribute__ ((target ("avx"), always_inline)) inline void runJoinedInPairs (const __m128 (&first)[5], const __m128 (&second)[5], const float (&joined)[5][8], __m128 (&firstStates)[2], __m128 (&secondStates)[2], Input&& input,
                                                                             OutputPair&& outputPair) noexcept
{
    const __m256 c[5]{_mm256_loadu_ps (joined[0]), _mm256_loadu_ps (joined[1]), _mm256_loadu_ps (joined[2]), _mm256_loadu_ps (joined[3]), _mm256_loadu_ps (joined[4])};
    runWithJoinedInPairs<numFrames> (first, second, c, firstStates, secondStates, input, outputPair);
}
} // namespace BiquadCascade
} // namespace marlume::fx

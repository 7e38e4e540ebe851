#pragma once

#include "fx/effects/micro_grain/PlaybackRateAntiAliasFilter.h"
#include "fx/effects/micro_grain/StereoFrame.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The input history run once through the anti-alias low-passes of the
    playback ratios 2 and 4 (the filter's own designed sets), frame by frame
    as the history is written. Every reader that steps at an octave or two
    above the source reads its filtered frames here instead of filtering the
    source itself: one filter pass per input sample serves every voice.

    The copies run continuously over the whole history, in the recording
    direction, from the last prepare or reset, so they serve readers that
    play forward; a reverse reader filters its own stream backwards in time
    (FractionalHistoryReader).

    Both ratios' cascades run as one four-lane vector (left and right of
    ratio 2, then of ratio 4), lane for lane the arithmetic of
    `PlaybackRateAntiAliasFilter::processStereoFrame`; each copy stores
    its frames as interleaved pairs at the history's index (a reader's
    two neighbouring frames share a cache line), so the two copies hold
    twice the history's samples.

    Threads: `prepare` on the message thread (allocates); everything else on
    the audio thread, lock- and allocation-free.
*/
class OctaveFilteredHistory
{
public:
    /** Bank entries of `PlaybackRateAntiAliasFilter` kept here: ratio 2 is
        entry 2, ratio 4 entry 3. */
    static constexpr int firstBankIndex = 2;
    static constexpr int lastBankIndex = 3;

    /** Designs both cascades at the rate (as the filter clamps it) and sizes
        the copies for `capacityFrames`; memories cleared. */
    void prepare (double sampleRate, std::uint64_t capacityFrames);

    /** Memories to 0: the next frame written starts the copies afresh. */
    void reset() noexcept;

    bool isPrepared() const noexcept { return capacity != 0 && octave.size() == capacity * 2 && twoOctaves.size() == capacity * 2; }

    /** The rate the cascades were designed at (the filter's clamped rate); 0 before prepare. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Filters one recorded frame into both copies at a history index. A
        non-finite sample is taken as 0; a lane whose output or memories
        turn non-finite is cleared and stores 0. */
    void write (std::size_t index, float left, float right) noexcept
    {
        if (!isPrepared() || index >= capacity)
            return;

        const auto l = left - left == 0.0f ? left : 0.0f; // x − x is 0 exactly for finite x
        const auto r = right - right == 0.0f ? right : 0.0f;
        auto v = _mm_setr_ps (l, r, l, r);
        auto finite = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        const auto zero = _mm_setzero_ps();
        for (std::size_t k = 0; k < 3; ++k)
        {
            const auto& c = coefficients[k];
            auto& z = memory[k];
            const auto y = _mm_add_ps (_mm_mul_ps (c.b0, v), z[0]);
            z[0] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c.b1, v), _mm_mul_ps (c.a1, y)), z[1]);
            z[1] = _mm_sub_ps (_mm_mul_ps (c.b2, v), _mm_mul_ps (c.a2, y));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (y, y), zero));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z[0], z[0]), zero));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z[1], z[1]), zero));
            v = y;
        }
        for (auto& z : memory)
        {
            z[0] = _mm_and_ps (z[0], finite);
            z[1] = _mm_and_ps (z[1], finite);
        }
        const auto out = _mm_and_ps (v, finite);
        _mm_storel_pi (reinterpret_cast<__m64*> (octave.data() + index * 2), out);
        _mm_storeh_pi (reinterpret_cast<__m64*> (twoOctaves.data() + index * 2), out);
    }

    /** The filtered frame of a bank entry (2 or 3) at a history index; the
        caller has checked the index and the entry. */
    StereoFrame read (int bankIndex, std::size_t index) const noexcept
    {
        const auto* p = (bankIndex == lastBankIndex ? twoOctaves : octave).data() + index * 2;
        return {p[0], p[1]};
    }

    /** A cache hint for a bank entry's frame at a history index (no effect on any value). */
    void prefetch (int bankIndex, std::size_t index) const noexcept
    {
        if (index < capacity)
            __builtin_prefetch ((bankIndex == lastBankIndex ? twoOctaves : octave).data() + index * 2);
    }

private:
    struct LaneSection
    {
        __m128 b0, b1, b2, a1, a2;
    };

    std::vector<float> octave, twoOctaves; ///< ratio 2 and ratio 4, (left, right) per frame
    LaneSection coefficients[3]{};
    /** Per section the two memories of the four lanes. */
    __m128 memory[3][2]{};
    double sampleRate = 0.0;
    std::uint64_t capacity = 0;
};
} // namespace marlume::fx

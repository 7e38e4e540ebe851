#pragma once

#include "fx/effects/micro_grain/StereoFrame.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace marlume::fx
{
/**
    The low-pass a sample reader runs its source through before it steps
    faster than one frame per output sample: a sixth-order Butterworth at
    0.45 × sample rate / ratio, as three biquads (Q 0.5176, 0.7071, 1.9319)
    in transposed direct form II. At ratios up to 1 it passes frames
    unchanged. The sets for ratios 2 and 4 are designed at prepare; other
    ratios design theirs when selected (three sine and cosine pairs).

    Audio thread, except `prepare`; lock- and allocation-free.
*/
class PlaybackRateAntiAliasFilter
{
public:
    /** One biquad, normalised so that a0 = 1. In the sections of an
        active filter b2 holds b0's bits: the runs take b0 · v for b2 · v. */
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    using Sections = std::array<Section, 3>;

    static constexpr double minimumSampleRate = 44100.0;
    static constexpr double maximumSampleRate = 192000.0;

    /** Clamps the rate (non-finite as 192 kHz), designs the bank for the
        ratios 0.5, 1, 2 and 4, and leaves the filter inactive at ratio 1. */
    void prepare (double sampleRate) noexcept;

    /** The three sections for a ratio under a cutoff limit (a limit that is
        not a positive finite number means none: 0.49 × rate). Identities for
        ratios up to 1 or before prepare. */
    Sections makeCoefficientBank (double ratio, double cutoffLimitHz) const noexcept;

    /** Designs (or takes from the bank) the sections for a ratio of
        0.5..4; the memories are kept. False, changing nothing, for a ratio
        outside that range or not finite, or before prepare. */
    bool selectPlaybackRatio (double ratio, double cutoffLimitHz) noexcept;

    /** One frame through both channels' cascades. A non-finite input is
        taken as 0; a channel whose output or memories turn non-finite is
        cleared and gives 0. */
    StereoFrame processStereoFrame (StereoFrame input) noexcept
    {
        // Every grain runs this per source frame: inline, with the left and
        // right cascades as lanes 0 and 1 of one vector (lane for lane the
        // arithmetic of one channel's cascade).
        const auto left = std::isfinite (input.left) ? input.left : 0.0f;
        const auto right = std::isfinite (input.right) ? input.right : 0.0f;
        if (!active)
            return {left, right};

        auto v = _mm_setr_ps (left, right, 0.0f, 0.0f);
        auto finite = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (std::size_t k = 0; k < 3; ++k)
        {
            const auto& s = sections[k];
            auto& z = memory[k];
            const auto y = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (s.b0), v), z[0]);
            z[0] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (s.b1), v), _mm_mul_ps (_mm_set1_ps (s.a1), y)), z[1]);
            z[1] = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (s.b2), v), _mm_mul_ps (_mm_set1_ps (s.a2), y));
            // x − x is 0 exactly for finite x.
            const auto zero = _mm_setzero_ps();
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (y, y), zero));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z[0], z[0]), zero));
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (z[1], z[1]), zero));
            v = y;
        }

        // A channel that turned non-finite is cleared and gives 0.
        for (auto& z : memory)
        {
            z[0] = _mm_and_ps (z[0], finite);
            z[1] = _mm_and_ps (z[1], finite);
        }
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_and_ps (v, finite));
        return {out[0], out[1]};
    }

    /** `processStereoFrame` over `count` frames in a row: interleaved
        (left, right) pairs from `input` (finite) to `output`, the same
        values. The cascades run without the per-frame checks; a channel
        whose memories are not finite after the run (a non-finite value
        stays in them once it appears) runs again frame by frame from where
        it began. */
    void processStereoRun (const float* input, float* output, std::size_t count) noexcept;

    /** `processStereoRun` of two active filters over as many frames each,
        one filter's lanes beside the other's: the same values. */
    static void processStereoRunPair (PlaybackRateAntiAliasFilter& a, const float* inputA, float* outputA, PlaybackRateAntiAliasFilter& b,
                                      const float* inputB, float* outputB, std::size_t count) noexcept;

    /** `processStereoRun` of four filters over as many frames each: the
        same values. When all four are active and the first found AVX at
        prepare, they run side by side in eight lanes; otherwise as two
        pairs. */
    static void processStereoRunQuad (const std::array<PlaybackRateAntiAliasFilter*, 4>& filters, const std::array<const float*, 4>& inputs,
                                      const std::array<float*, 4>& outputs, std::size_t count) noexcept;

    /** Whether the runs may use AVX's eight lanes (set at prepare from the
        processor's features): `processStereoRunQuad` four filters side by
        side, `processStereoRun` and `processStereoRunPair` their first two
        sections side by side, a frame apart. */
    bool usesEightLanes() const noexcept { return eightLanes; }
    void setEightLanesForTesting (bool shouldUse) noexcept { eightLanes = shouldUse; }

    /** Memories to 0. */
    void clearState() noexcept;

    /** Back to ratio 1 (inactive, identity sections) with cleared memories,
        when prepared. */
    void resetToUnity() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getRatio() const noexcept { return ratio; }
    double getCutoffHz() const noexcept { return cutoffHz; }
    bool isActive() const noexcept { return active; }
    const Sections& getSections() const noexcept { return sections; }
    /** The bank entry the sections in use came from (2 for ratio 2, 3 for
        ratio 4), or -1 when they were designed for the ratio or the filter
        is inactive. */
    int getBankIndex() const noexcept { return bankIndex; }
    const Sections& getBankEntry (int index) const noexcept { return coefficientBank[static_cast<std::size_t> (index & 3)]; }

private:
    double effectiveLimit (double cutoffLimitHz) const noexcept;
    /** `processStereoRun` frame by frame, with the checks. */
    void processStereoRunChecked (const float* input, float* output, std::size_t count) noexcept;

    std::array<Sections, 4> coefficientBank{};
    Sections sections{};
    /** Per section the two memories, left in lane 0 and right in lane 1. */
    __m128 memory[3][2]{};
    double sampleRate = 0.0;
    double ratio = 1.0;
    double cutoffHz = 0.0;
    int bankIndex = -1;
    bool active = false;
    bool eightLanes = false;
};
} // namespace marlume::fx

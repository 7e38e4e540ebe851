#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>

namespace marlume::fx
{
/** Per-line damping of one bank of the shimmer tank: an 18 Hz DC blocker and
    a one-pole low-pass whose corner follows the tone (2.2-19 kHz, spread by a
    fixed multiplier per line so the lines do not damp in step).

    Threads: prepare on the message thread; the rest on the audio thread. */
class EightLineFdnDampingBank
{
public:
    static constexpr std::array<float, 8> cutoffMultipliers{0.91f, 1.04f, 0.96f, 1.09f, 0.88f, 1.01f, 0.94f, 1.07f};

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setTone (float tone) noexcept;

    /** In place; a line whose state turned non-finite is cleared. Inline: the network calls it twice a frame. */
    void process (std::array<float, 8>& values) noexcept;

    /** process with the eight lines in one AVX vector: the same operations
        lane for lane. Only from functions compiled for AVX. */
    __attribute__ ((target ("avx"), always_inline)) inline void processEight (std::array<float, 8>& values) noexcept
    {
        const auto x = _mm256_loadu_ps (values.data());
        const auto y = _mm256_add_ps (_mm256_sub_ps (x, _mm256_loadu_ps (previousInput.data())), _mm256_mul_ps (_mm256_set1_ps (dcPole), _mm256_loadu_ps (highPassed.data())));
        auto low = _mm256_loadu_ps (lowPassed.data());
        low = _mm256_add_ps (low, _mm256_mul_ps (_mm256_sub_ps (y, low), _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_loadu_ps (lowPassPole.data()))));
        const auto finite = _mm256_cmp_ps (_mm256_sub_ps (low, low), _mm256_setzero_ps(), _CMP_EQ_OQ);
        _mm256_storeu_ps (previousInput.data(), _mm256_and_ps (finite, x));
        _mm256_storeu_ps (highPassed.data(), _mm256_and_ps (finite, y));
        low = _mm256_and_ps (finite, low);
        _mm256_storeu_ps (lowPassed.data(), low);
        _mm256_storeu_ps (values.data(), low);
    }

    /** Frames processEightFrames takes without a check per frame. */
    static constexpr int uncheckedFrames = 8;

    /** processEight on numFrames frames in turn, the states held in
        registers from the first frame to the last.

        Up to uncheckedFrames frames run first without processEight's
        check: a low-pass that is not finite stays so to the last frame (it
        carries a NaN or an infinity that the next step turns to NaN, the
        gain being positive), and an input or a high-pass that is not finite
        makes the low-pass so, so where the last frame's low-passes are all
        finite every check would have passed and changed nothing. Otherwise
        the frames run again from their inputs with the checks. */
    __attribute__ ((target ("avx"), always_inline)) inline void processEightFrames (std::array<float, 8>* frames, int numFrames) noexcept
    {
        const auto pole = _mm256_set1_ps (dcPole), zero = _mm256_setzero_ps();
        const auto lowPassGain = _mm256_sub_ps (_mm256_set1_ps (1.0f), _mm256_loadu_ps (lowPassPole.data()));
        auto previous = _mm256_loadu_ps (previousInput.data()), high = _mm256_loadu_ps (highPassed.data()), low = _mm256_loadu_ps (lowPassed.data());
        if (numFrames <= uncheckedFrames)
        {
            __m256 inputs[uncheckedFrames];
            auto p = previous, h = high, l = low;
            for (int i = 0; i < numFrames; ++i)
            {
                const auto x = _mm256_loadu_ps (frames[i].data());
                inputs[i] = x;
                const auto y = _mm256_add_ps (_mm256_sub_ps (x, p), _mm256_mul_ps (pole, h));
                l = _mm256_add_ps (l, _mm256_mul_ps (_mm256_sub_ps (y, l), lowPassGain));
                p = x;
                h = y;
                _mm256_storeu_ps (frames[i].data(), l);
            }
            if (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_sub_ps (l, l), zero, _CMP_EQ_OQ)) == 0xff)
            {
                _mm256_storeu_ps (previousInput.data(), p);
                _mm256_storeu_ps (highPassed.data(), h);
                _mm256_storeu_ps (lowPassed.data(), l);
                return;
            }
            for (int i = 0; i < numFrames; ++i)
                _mm256_storeu_ps (frames[i].data(), inputs[i]);
        }
        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = _mm256_loadu_ps (frames[i].data());
            const auto y = _mm256_add_ps (_mm256_sub_ps (x, previous), _mm256_mul_ps (pole, high));
            low = _mm256_add_ps (low, _mm256_mul_ps (_mm256_sub_ps (y, low), lowPassGain));
            const auto finite = _mm256_cmp_ps (_mm256_sub_ps (low, low), zero, _CMP_EQ_OQ);
            previous = _mm256_and_ps (finite, x);
            high = _mm256_and_ps (finite, y);
            low = _mm256_and_ps (finite, low);
            _mm256_storeu_ps (frames[i].data(), low);
        }
        _mm256_storeu_ps (previousInput.data(), previous);
        _mm256_storeu_ps (highPassed.data(), high);
        _mm256_storeu_ps (lowPassed.data(), low);
    }

    float getCutoffHz (int line) const noexcept { return cutoffHz[(size_t)line]; }

private:
    std::array<float, 8> multiplier = cutoffMultipliers;
    std::array<float, 8> cutoffHz{}, lowPassPole{};
    std::array<float, 8> previousInput{}, highPassed{}, lowPassed{};
    double sampleRate = 48000.0;
    float dcPole = 0.0f;
};

inline void EightLineFdnDampingBank::process (std::array<float, 8>& values) noexcept
{
    // Four lines per vector, each lane the scalar steps in their order; a
    // lane whose low-pass is not finite clears its three states and gives 0.
    const auto zero = _mm_setzero_ps();
    const auto pole = _mm_set1_ps (dcPole), one = _mm_set1_ps (1.0f);
    for (size_t j = 0; j < 8; j += 4)
    {
        const auto x = _mm_loadu_ps (&values[j]);
        const auto y = _mm_add_ps (_mm_sub_ps (x, _mm_loadu_ps (&previousInput[j])), _mm_mul_ps (pole, _mm_loadu_ps (&highPassed[j])));
        auto low = _mm_loadu_ps (&lowPassed[j]);
        low = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (y, low), _mm_sub_ps (one, _mm_loadu_ps (&lowPassPole[j]))));
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (low, low), zero);
        _mm_storeu_ps (&previousInput[j], _mm_and_ps (finite, x));
        _mm_storeu_ps (&highPassed[j], _mm_and_ps (finite, y));
        low = _mm_and_ps (finite, low);
        _mm_storeu_ps (&lowPassed[j], low);
        _mm_storeu_ps (&values[j], low);
    }
}
} // namespace marlume::fx

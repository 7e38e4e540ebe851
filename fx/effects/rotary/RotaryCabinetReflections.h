#pragma once

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/** Three early reflections of the cabinet (0.55, 1.17 and 1.93 ms) from a
    3.6 kHz low-passed copy of the rotor mix, in a power-of-two ring.
    prepare on the message thread; process and reset on the audio thread. */
struct RotaryCabinetReflections
{
    struct StereoSample
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    static_assert (sizeof (StereoSample) == 2 * sizeof (float), "a ring entry loads as one pair");

    std::vector<StereoSample> ring;
    std::uint32_t mask = 0;
    std::uint32_t writeIndex = 0;
    std::array<std::uint32_t, 3> taps{};
    float lowPassCoefficient = 0.0f;
    float lowPassComplement = 1.0f;
    StereoSample lowPassState;

    void prepare (double rate)
    {
        const auto tapLength = [rate] (double seconds)
        {
            const auto n = (std::uint32_t)std::lround (seconds * rate);
            return n < 2 ? 1u : n;
        };
        taps = {tapLength (0.00055), tapLength (0.00117), tapLength (0.00193)};
        std::uint32_t size = 8;
        while (size <= taps[2])
            size <<= 1;
        ring.assign (size, StereoSample{});
        mask = size - 1;
        lowPassCoefficient = (float)std::exp (-2.0 * 3.141592653589793 * 3600.0 / rate);
        lowPassComplement = 1.0f - lowPassCoefficient;
        reset();
    }

    void release() { std::vector<StereoSample>().swap (ring); }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), StereoSample{});
        writeIndex = 0;
        lowPassState = {};
    }

    /** process on n samples of both channels, (left, right) pairs in lanes
        0 and 1 of in[i], out the same: the same operations channel for
        channel, the low-pass state held in a register over the stretch. */
    void processBlock (const __m128* in, __m128* out, int n) noexcept
    {
        const auto pairAt = [this] (std::uint32_t index)
        { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (&ring[index]))); };
        const auto complement = _mm_set1_ps (lowPassComplement), coefficient = _mm_set1_ps (lowPassCoefficient);
        auto state = _mm_setr_ps (lowPassState.left, lowPassState.right, 0.0f, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const auto x = in[i];
            state = _mm_add_ps (_mm_mul_ps (complement, x), _mm_mul_ps (coefficient, state));
            _mm_storel_pi (reinterpret_cast<__m64*> (&ring[writeIndex]), state);
            const auto t1 = pairAt ((writeIndex - taps[0]) & mask);
            const auto t2 = pairAt ((writeIndex - taps[1]) & mask);
            const auto t3 = pairAt ((writeIndex - taps[2]) & mask);
            writeIndex = (writeIndex + 1) & mask;
            auto y = _mm_add_ps (x, _mm_mul_ps (_mm_set1_ps (0.075f), t1));
            y = _mm_add_ps (y, _mm_mul_ps (_mm_set1_ps (0.045f), t2));
            y = _mm_add_ps (y, _mm_mul_ps (_mm_set1_ps (0.03f), t3));
            out[i] = _mm_sub_ps (y, _mm_mul_ps (_mm_set1_ps (0.15f), state));
        }
        _mm_storel_pi (reinterpret_cast<__m64*> (&lowPassState), state);
    }

    /** The rotor mix with its reflections. */
    StereoSample process (float left, float right) noexcept
    {
        lowPassState.left = lowPassComplement * left + lowPassCoefficient * lowPassState.left;
        lowPassState.right = lowPassComplement * right + lowPassCoefficient * lowPassState.right;
        ring[writeIndex] = lowPassState;
        const auto& t1 = ring[(writeIndex - taps[0]) & mask];
        const auto& t2 = ring[(writeIndex - taps[1]) & mask];
        const auto& t3 = ring[(writeIndex - taps[2]) & mask];
        writeIndex = (writeIndex + 1) & mask;
        return {left + 0.075f * t1.left + 0.045f * t2.left + 0.03f * t3.left - 0.15f * lowPassState.left,
                right + 0.075f * t1.right + 0.045f * t2.right + 0.03f * t3.right - 0.15f * lowPassState.right};
    }
};
} // namespace marlume::fx

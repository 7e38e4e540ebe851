#pragma once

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

#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace marlume::synth::analog
{
/**
    The DC blocker after the analog cores: the one-pole high-pass the comb's
    loop and the noise colours use, y[n] = x[n] − x[n−1] + R·y[n−1] with
    R = e^(−2π·5 Hz / rate), a corner near 5 Hz. The cores' biased
    saturation is part of their colour; the offset it leaves (up to a few
    tenths of full scale under heavy drive, and more once the voice filter's
    clamp clips the lopsided waveform) is not, and would thump at note
    start and end. At 110 Hz the blocker takes 0.01 dB off.

    Stereo, with a channel copy for the voice filter's mono period. State is
    float, flushed below 1e-25 so a silent tail never runs into denormals.

    Threads: audio thread only; no allocation, no lock.
*/
class AnalogDcBlocker
{
public:
    static constexpr double cornerHz = 5.0;

    /** Rate in Hz (positive); clears both channels. */
    void reset (double sampleRate) noexcept
    {
        pole = static_cast<float> (std::exp (-2.0 * std::numbers::pi * cornerHz / sampleRate));
        previousInput = {};
        previousOutput = {};
    }

    float processSample (int channel, float x) noexcept
    {
        const auto c = static_cast<std::size_t> (channel == 0 ? 0 : 1);
        auto y = x - previousInput[c] + pole * previousOutput[c];
        if (std::abs (y) < 1.0e-25f)
            y = 0.0f;
        previousInput[c] = x;
        previousOutput[c] = y;
        return y;
    }

    /** Channel 1 takes channel 0's state. */
    void copyLeftStateToRight() noexcept
    {
        previousInput[1] = previousInput[0];
        previousOutput[1] = previousOutput[0];
    }

    float getPole() const noexcept { return pole; }

private:
    float pole = 0.0f;
    std::array<float, 2> previousInput{};
    std::array<float, 2> previousOutput{};
};
} // namespace marlume::synth::analog

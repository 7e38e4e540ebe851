#pragma once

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

    /** In place; a line whose state turned non-finite is cleared. */
    void process (std::array<float, 8>& values) noexcept;

    float getCutoffHz (int line) const noexcept { return cutoffHz[(size_t)line]; }

private:
    std::array<float, 8> multiplier = cutoffMultipliers;
    std::array<float, 8> cutoffHz{}, lowPassPole{};
    std::array<float, 8> previousInput{}, highPassed{}, lowPassed{};
    double sampleRate = 48000.0;
    float dcPole = 0.0f;
};
} // namespace marlume::fx

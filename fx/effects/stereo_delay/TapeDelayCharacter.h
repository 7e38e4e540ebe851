#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The tape character of the delay: Jiles-Atherton magnetic hysteresis on the
    write side (four explicit sub-steps per sample), head low-pass, head bump
    and DC blocking on the read side, and wow (0.37/0.73 Hz), flutter
    (5.1/7.3 Hz) and a slow random drift of the read position.

    Threads: the delay's audio thread; prepare in its prepare.
*/
class TapeDelayCharacter
{
public:
    struct ChannelState
    {
        double fieldH = 0.0;
        double magnetisation = 0.0;
        float headLowPass1 = 0.0f;
        float headLowPass2 = 0.0f;
        float headBump = 0.0f;
        float previousBumped = 0.0f;
        float dcBlocked = 0.0f;
    };

    /** Wow left, wow right, flutter left, flutter right (radians). */
    static constexpr std::array<double, 4> initialPhase{0.13, 1.71, 2.47, 0.86};

    /** A seed of 0 takes "MARLUME" as its bytes. */
    void prepare (double sampleRate, std::uint64_t seed) noexcept;
    void reset() noexcept;

    std::array<float, 2> processRead (const std::array<float, 2>& x) noexcept;
    std::array<float, 2> processWrite (const std::array<float, 2>& x) noexcept;

    /** One write-side sample of one channel through the hysteresis. */
    static float processHysteresis (ChannelState& state, float x) noexcept;

    /** The read-position offsets of this sample, in samples. */
    std::array<double, 2> advanceReadModulationSamples() noexcept;

private:
    std::array<ChannelState, 2> channels{};
    std::array<double, 2> wowPhase{};
    std::array<double, 2> flutterPhase{};
    std::array<float, 2> drift{};
    std::array<float, 2> driftTarget{};
    std::uint64_t seed = 0;
    std::uint64_t randomState = 0;
    double sampleRate = 48000.0;
    float headLowPassCoefficient = 1.0f;
    float headBumpCoefficient = 0.0f;
    float driftSmoothing = 0.0f;
    std::int32_t driftInterval = 1;
    std::int32_t driftCounter = 0;
};
} // namespace marlume::fx

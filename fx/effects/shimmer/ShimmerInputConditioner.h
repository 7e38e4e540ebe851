#pragma once

#include <array>

namespace marlume::fx
{
/** What the shimmer does to its input before the diffuser: a gain of 0.84,
    an 8 Hz DC blocker, a 90 Hz high-pass and a 19 kHz low-pass (both
    second-order Butterworth, limited to 0.2 and 0.45 x the rate).

    Threads: prepare on the message thread; the rest on the audio thread. */
class ShimmerInputConditioner
{
public:
    /** Message thread. */
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** Audio thread. In place, both channels side by side (the same samples
        as left whole before right); nothing for numSamples <= 0, a null
        pointer or before prepare. */
    void processStereo (float* left, float* right, int numSamples) noexcept;

    double getHighPassHz() const noexcept { return highPassHz; }
    double getLowPassHz() const noexcept { return lowPassHz; }

private:
    /** processStereo's steps (inline, so that processStereoAvx takes them
        with the same operations in the processor's three-operand forms). */
    [[gnu::always_inline]] inline void processStereoSteps (float* left, float* right, int numSamples) noexcept;
    /** processStereoSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processStereoAvx (float* left, float* right, int numSamples) noexcept;

    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;

    };

    struct Channel
    {
        Biquad highPass, lowPass;
        float dcPreviousInput = 0.0f, dcPreviousOutput = 0.0f;
    };

    std::array<Channel, 2> channels{};
    double sampleRate = 48000.0;
    double highPassHz = 90.0, lowPassHz = 19000.0;
    float dcPole = 0.0f;
    bool prepared = false, useAvx = false;
};
} // namespace marlume::fx

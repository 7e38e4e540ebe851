#pragma once

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The delay chips' hiss: three xorshift32 generators, low-passed, shared in
    part between the two voices. The built-in profile sets it 140 dB down.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
struct BbdNoiseModel
{
    double sampleRate = 48000.0;
    std::array<std::uint32_t, 2> stereoState{1u, 2u};
    std::uint32_t monoState = 3u;
    std::array<float, 2> stereoNoise{};
    float monoNoise = 0.0f;
    float smoothing = 0.0f;
    float gain = 0.0f;
    float cutoffHz = 6500.0f;
    float correlation = 0.5f;
    float independence = 0.8660254f;
    float levelDb = -140.0f;
    bool ready = false;

    void prepare (double rate, std::uint64_t seed) noexcept;

    /** Level, cutoff and correlation, already clamped; recomputes only on change. */
    void configure (float level, float cutoff, float correlationToUse) noexcept;

    /** The noise each voice gets this sample (already scaled by the gain). */
    std::array<float, 2> next() noexcept;

    /** next() for n samples into a and b: the three generators side by side
        in the lanes of one register, the same samples. */
    void fill (float* a, float* b, int n) noexcept;
};
} // namespace marlume::fx

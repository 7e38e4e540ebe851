#pragma once

#include <cstdint>

namespace marlume::synth
{
class NoisePitchSourceBank;

/**
    One voice's playback position in one noise type of the pitched-noise bank.
    It plays 32,768 level-0 samples from one place, spends the last 2,048 of
    them crossfading (at constant power) into a random new place, and jumps,
    so that the 131,072-sample loop is never heard repeating. Metallic noise
    is tonal: its reader never jumps and simply loops.

    Audio thread; a plain value owned by the noise generator.
*/
struct NoisePitchSourceReader
{
    static constexpr double jumpInterval = 32768.0;
    static constexpr double jumpFadeLength = 2048.0;

    std::uint32_t state = 1;   // the reader's own random generator
    double position = 0.0;     // level-0 samples, 0..131,072
    double nextPosition = 0.0; // where the next jump lands
    double sinceJump = 0.0;    // level-0 samples played since the last jump

    /** Seeds the generator and the two positions from x (1 when x is 0). */
    void reset (std::uint32_t x) noexcept;

    /** One sample of a type at octave, faded by blend towards octave + 1, times
        gain; advances by ratio level-0 samples. */
    float processWithMixGain (const NoisePitchSourceBank& bank, int type, int octave, bool crossfadeJumps,
                              double ratio, float blend, float gain) noexcept;
};
} // namespace marlume::synth

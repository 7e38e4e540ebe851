#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::synth
{
/** The sub oscillator's waveforms, in table order. */
enum class WavetableShape : std::int32_t
{
    sine = 0,
    triangle = 1,
    saw = 2,
    square = 3
};

/** How a sub-table read interpolates: the six-point cubic, or linearly. */
enum class WavetableInterpolation : std::int32_t
{
    linear = 0,
    cubic = 1
};

/** A chosen table level and the level with half the harmonics that it fades
    into near its band limit. Pointers into the bank: valid until the bank
    rebuilds that shape's chain. */
struct WavetableMipReadView
{
    const float* samples = nullptr;
    std::int32_t size = 0; // 2,048 or 0
    std::int32_t harmonics = 0;
    double maxFrequencyHz = 0.0;

    const float* nextSamples = nullptr; // null when nothing of the next level is heard
    std::int32_t nextSize = 0;
    std::int32_t nextHarmonics = 0;
    double nextMaxFrequencyHz = 0.0;

    float blend = 0.0f; // weight of the next level, 0 .. 1
};

/**
    The synth's own additive tables for the sub oscillator: for each shape a
    chain of single-cycle tables of 2,048 samples whose harmonic count halves
    from level to level (1,024 down to 1), so that a level played no faster
    than its maxFrequencyHz has no partial above half the sample rate. The
    sine is one level.

    Each table is summed in double from its partials, stored as float and
    scaled so that its peak (the Gibbs overshoot of the saw and square, not
    the plateau) is exactly 1; a guard copy of sample 0 follows sample 2,047
    for the linear read.

    Threads: the synth engine takes the bank of its rate at every prepare
    (none before), on its own thread while no voice renders (building frees and
    reallocates the level vectors, so every sub oscillator refreshes its read
    views afterwards). Reads (getSample, getLevels) are then lock-free and
    allocation-free on the audio thread.
*/
class WavetableBank
{
public:
    static constexpr int tableSize = 2048;
    static constexpr int numShapes = 4;
    static constexpr int maxHarmonics = 1024;

    struct MipLevel
    {
        std::vector<float> samples; // tableSize + 1 values (the last is the guard)
        std::int32_t harmonics = 1;
        double maxFrequencyHz = 0.0; // nyquistHz / harmonics
    };

    /** At 44,100 Hz, with no chains built. */
    WavetableBank() = default;

    /** Sets the rate the band limits are computed for (44,100 when not positive
        or not finite) and half of it. The chains keep their levels until they
        are rebuilt. Engine thread. */
    void setSampleRate (double newSampleRate) noexcept;

    /** setSampleRate, then buildMipChain for all four shapes. Engine thread;
        allocates. */
    void prepare (double newSampleRate);

    /** A bank prepared for the rate, built once and shared read-only by
        every engine in the process at that rate. Not the audio thread. */
    static std::shared_ptr<const WavetableBank> sharedForRate (double sampleRate);

    /** Frees the shape's levels (shape clamped to 0..3) and builds them again
        for the current Nyquist frequency. Engine thread; allocates. */
    void buildMipChain (WavetableShape shape);

    /** One additive table of the shape with harmonics clamped to 1..1,024. */
    MipLevel createLevel (WavetableShape shape, int harmonics) const;

    /** One read of a view at phase (cycles, any finite value) with the level
        blend; 0 for an empty view or a non-finite phase. Audio thread. */
    static float getSample (const WavetableMipReadView& view, double phase, WavetableInterpolation interpolation) noexcept;

    /** The chain of a shape (empty before it is built), most harmonics first. */
    const std::vector<MipLevel>& getLevels (WavetableShape shape) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getNyquistHz() const noexcept { return nyquistHz; }

private:
    double sampleRate = 44100.0;
    double nyquistHz = 22050.0;
    std::array<std::vector<MipLevel>, numShapes> levels;
};
} // namespace marlume::synth

#pragma once

#include <array>
#include <cstddef>

namespace marlume::fx
{
/** Levels of the three bands below 180 Hz, 180 Hz to 2.5 kHz and above
    2.5 kHz: each the RMS of the band over the two channels, never negative.
    Laid out as one vector, the bands in lanes 0..2 and 0 in lane 3, so the
    detectors load a sample's levels at once. */
struct alignas (16) ThreeBandLevels
{
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
    float zero = 0.0f; ///< lane 3, always 0
};

/** Clamps a rate to the range the onset analysis supports: 44,100 Hz when it
    is not finite, otherwise 44,100..192,000 Hz. */
double clampOnsetAnalysisRate (double sampleRate) noexcept;

namespace activity_detail
{
/**
    The band split shared by the onset and activity detectors: two one-pole
    low-passes per channel (180 Hz and 2.5 kHz) give low, mid (the difference
    of the two) and high (the input minus the upper low-pass). The two
    channels are linked by taking the RMS of each band over both.

    Threads: prepare and clear on the message thread (or the audio thread
    while the owner resets); processStereo on the audio thread.
*/
class StereoLinkedThreeBandAnalyzer
{
public:
    /** Coefficients for the clamped rate; the states are cleared. */
    void prepare (double sampleRate) noexcept;
    void clear() noexcept;

    ThreeBandLevels processStereo (float left, float right) noexcept;
    /** processStereo of `count` samples in a row into `levels`. */
    void processStereoRun (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept;
    /** Test seam: false runs the baseline form of processStereoRun on a
        processor with AVX too (prepare chooses the other). */
    void setVexRunsForTesting (bool enabled) noexcept;
    /** processStereo one channel at a time (the same values): the form the
        vector one follows lane by lane. */
    ThreeBandLevels processStereoScalar (float left, float right) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** Same coefficients and the same memories: the two give the same levels
        for the same input from here on. */
    bool sameStateAs (const StereoLinkedThreeBandAnalyzer& other) const noexcept
    {
        return lowCoefficient == other.lowCoefficient && splitCoefficient == other.splitCoefficient && lowState == other.lowState && splitState == other.splitState;
    }

private:
    /** processStereoRun's body, compiled twice: as is, and for a processor
        with AVX in its three-operand encoding (fewer register copies; the
        same operations, so the same values). */
    [[gnu::always_inline]] inline void runStages (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept;
    void runBaseline (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept;
    __attribute__ ((target ("avx"))) void runVex (const float* left, const float* right, std::size_t count, ThreeBandLevels* levels) noexcept;

    std::array<float, 2> lowState{};
    std::array<float, 2> splitState{};
    double sampleRate = 44100.0;
    float lowCoefficient = 0.0f;
    float splitCoefficient = 0.0f;
    bool vexRuns = false; ///< processStereoRun takes runVex (AVX, found at prepare)
};
} // namespace activity_detail
} // namespace marlume::fx

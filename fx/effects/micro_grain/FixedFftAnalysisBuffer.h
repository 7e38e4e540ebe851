#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    The spectral confirmer's analysis front end: a 512-sample ring of the
    stereo input folded to one signed mono sample, analysed every 128
    analysis samples through a Hann window and a 512-point radix-2 FFT of its
    own (precomputed twiddles and bit reversal, magnitudes scaled by 1/256).
    At 176.4 kHz and above the input is low-passed (two equal Butterworth
    sections, a fourth-order slope) and only every second sample is analysed,
    so the bins keep roughly the same width in Hz at every rate.

    Threads: prepare on the message thread; clear on the message thread or
    from the owner's reset; pushStereo on the audio thread. All storage lives
    in the object.
*/
class FixedFftAnalysisBuffer
{
public:
    static constexpr int fftSize = 512;
    static constexpr int binCount = fftSize / 2 + 1;
    static constexpr int hopSize = 128;

    FixedFftAnalysisBuffer() noexcept;

    /** Rate (non-finite as 44.1 kHz, clamped to 44.1..192 kHz), decimation,
        anti-alias filter, window and FFT tables; then cleared. */
    void prepare (double sampleRate) noexcept;

    /** Zeroes the ring, the filter states, the spectrum and the counters;
        the rate and the tables stay. */
    void clear() noexcept;

    /** One sanitised stereo sample at its position on the rack's timeline;
        true when it completed a frame, whose spectrum getMagnitudes() then
        holds. */
    bool pushStereo (float left, float right, std::uint64_t sampleIndex) noexcept;

    /** pushStereo over up to `count` samples at sampleIndex firstSample,
        firstSample + 1, ..., stopping after one that completes a frame:
        returns how many it took, and `frameCompleted` tells whether the last
        of them completed a frame. Ring, spectrum and counters as pushing them
        one at a time. */
    std::size_t pushStereoRun (const float* left, const float* right, std::size_t count, std::uint64_t firstSample, bool& frameCompleted) noexcept;

    /** Bins 0..256 of the last frame: |X[k]| / 256 of the windowed ring. */
    const std::array<float, binCount>& getMagnitudes() const noexcept { return magnitudes; }

    double getSampleRate() const noexcept { return sampleRate; }
    double getAnalysisRate() const noexcept { return analysisRate; }
    int getDecimation() const noexcept { return decimation; }
    std::uint64_t getLastFrameSample() const noexcept { return lastFrameSample; }
    std::uint64_t getFrameCount() const noexcept { return frameCount; }

    /** One bin's magnitude as the analysis gives it: |re + i im| / 256
        through the library's hypot, 0 when not finite. */
    static float magnitude (float re, float im) noexcept;
    /** magnitude of `count` bins, the same values, four at a time. */
    static void magnitudesOf (const float* re, const float* im, float* out, int count) noexcept;

    /** Test seam: false analyses frames in the baseline form on a
        processor with AVX too (prepare chooses the other there). */
    void setVexFramesForTesting (bool enabled) noexcept;

private:
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x) noexcept;
    };

    void analyseFrame() noexcept;
    /** The frame's transform, compiled twice: as is, and for a processor
        with AVX, in its three-operand encoding and with the sizes 32 to 512
        eight butterflies at a time (`eightLanes`), where the baseline form
        takes four. The same butterflies on the same values either way. */
    [[gnu::always_inline]] inline void analyseFrameAs (bool eightLanes) noexcept;
    void analyseFrameBaseline() noexcept;
    __attribute__ ((target ("avx"))) void analyseFrameVex() noexcept;
    /** The frame's bookkeeping and spectrum, at the sample that completed it. */
    void completeFrame (std::uint64_t sampleIndex) noexcept;
    /** Folds `count` samples into the ring from the write position on
        without passing its end; updates the count of non-zero samples. */
    void foldIntoRing (const float* left, const float* right, std::size_t count) noexcept;

    std::array<float, fftSize> ring{};
    alignas (16) std::array<float, fftSize> window{};
    alignas (16) std::array<float, fftSize> windowed{};
    alignas (16) std::array<float, fftSize> real{};
    alignas (16) std::array<float, fftSize> imaginary{};
    std::array<float, binCount> magnitudes{};
    std::array<std::uint16_t, fftSize> bitReversed{};
    std::array<float, fftSize / 2> twiddleCos{};
    std::array<float, fftSize / 2> twiddleMinusSin{};
    /** The twiddles of the stages with four or more butterflies per group
        (sizes 8 to 512), laid out stage after stage in the order the
        butterflies use them, so four neighbours load as one vector. */
    alignas (16) std::array<float, fftSize> stageTwiddleCos{};
    alignas (16) std::array<float, fftSize> stageTwiddleMinusSin{};
    double sampleRate = 44100.0;
    double analysisRate = 44100.0;
    int decimation = 1;
    int decimationCounter = 0;
    std::array<Biquad, 2> antiAlias{};
    std::uint64_t writeIndex = 0;
    std::uint64_t filledSamples = 0;
    std::uint64_t samplesSinceFrame = 0;
    std::uint64_t lastFrameSample = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t nonZeroSamples = 0;
    bool vexFrames = false; ///< analyseFrame takes analyseFrameVex (AVX, found at prepare)
};
} // namespace marlume::fx

#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The early reflections of Room (14 taps) and Hall (16 taps): each tap is
    a delayed copy of the pre-delayed input with a gain, a polarity and a
    pan, its left and right reads crossed by a small stereo angle. The first
    half of the taps (the early group) and the second half (the late group)
    are low-passed separately, the late group darker, as later reflections
    have met more walls. The lines are allocated for the longest mode and
    take the length the mode in force needs at reset. Tap times scale with
    the mode's size scale; while
    the size glides (50 ms) the taps are read at fractional delays, and once
    it settles at whole-sample delays recomputed only on a change.

    Plate, Bloom and Infinite have no reflections: the output is silence and
    the lines are left unwritten.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbEarlyReflections
{
public:
    struct Tap
    {
        float delayMilliseconds;
        float gain;
        float pan; ///< −1 left … +1 right
        std::int32_t polarity;
    };

    static constexpr int maximumTaps = 16;
    static constexpr double maximumSeconds = 0.246;
    static const std::array<Tap, 14> roomTaps;
    static const std::array<Tap, 16> hallTaps;

    /** Message thread; allocates the lines. */
    void prepare (double sampleRate, AlgorithmicReverbMode mode, float size);

    /** Clears the lines and filters and snaps the size factor to the mode's scale at `size`. */
    void reset() noexcept;

    /** Stores the size (0-1, non-finite → 0.7) and glides the size factor to the mode's scale at it. */
    void setSize (float size) noexcept;

    /** Takes the row's mode; on a change the pattern is rebuilt and the size factor glides. */
    void setMode (AlgorithmicReverbMode mode) noexcept;

    /** The mode's taps, levels, stereo angle and filter coefficients. */
    void updatePatternState() noexcept;

    /** The reflections of the frames inLeft/inRight into outLeft/outRight,
        which may be the same arrays (each frame is read before it is written). */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    /** In place. */
    void process (float* left, float* right, int numSamples) noexcept { process (left, right, left, right, numSamples); }

    int getTapCount() const noexcept { return tapCount; }
    int getTapDelaySamples (int tap) const noexcept { return tapDelaySamples[(std::size_t)tap]; }
    float getTapWeight (int tap) const noexcept { return tapWeight[(std::size_t)tap]; }
    float getSizeFactor() const noexcept { return sizeFactor.getCurrentValue(); }
    bool isSizeMoving() const noexcept { return sizeFactor.isSmoothing(); }
    AlgorithmicReverbMode getMode() const noexcept { return mode; }
    bool isPrepared() const noexcept { return prepared; }

    /** Settled taps summed eight frames per vector where the processor has
        AVX (chosen at prepare); false forces four frames per vector, which
        gives the same samples. */
    void setEightFrames (bool enabled) noexcept;

    /** Tests: false keeps the lines at the length prepare allocates (the
        longest mode's), which gives the same samples; from the next reset. */
    void setLinesAtModeLength (bool enabled) noexcept { linesAtModeLength = enabled; }
    int getLineLength() const noexcept { return lines[0].getSize(); }

private:
    /** The lines' length for a mode, in seconds: its last tap at its
        largest size with room for the reads (0 without taps; at most
        maximumSeconds, the length prepare allocates). */
    static double lineSecondsFor (AlgorithmicReverbMode mode) noexcept;
    /** Both lines at the mode's length, cleared. */
    void layOutLines() noexcept;
    double laidOutSeconds = maximumSeconds;
    bool linesAtModeLength = true;

    /** The block with settled whole-sample taps (both lines at least 7 long). */
    void processSettled (const float* inLeft, const float* inRight, float* left, float* right, int numSamples, int half) noexcept;

    /** What processSettled reads of the taps: per pair i (early tap i, late
        tap half + i) the weights (early left, early right, late left, late
        right) and the delays held to 1 … length − 6, the delays again side
        by side, and the shortest; for the lines' length and `half` they
        were taken at. */
    struct SettledTables
    {
        alignas (16) std::array<std::array<float, 4>, maximumTaps> weights{};
        std::array<std::array<std::int32_t, 2>, maximumTaps> delays{};
        alignas (16) std::array<std::int32_t, 2 * maximumTaps> tapDelay{};
        int shortestDelay = 0;
        int half = -1;
        int lineSize = -1;
    };
    /** settledTables from the taps as they are now. */
    void makeSettledTables (int half) noexcept;
    SettledTables settledTables;
    /** The taps' delays, weights or the lines' length have changed since settledTables were taken. */
    bool settledTablesStale = true;

    /** What the eight-frame steps read for a tap that reaches before the
        start of lines still filling: silence, for up to silentSteps steps. */
    static constexpr int silentSteps = 16;
    static constexpr std::array<float, 8 * silentSteps> silence{};

    std::array<ModulatedDelayLine, 2> lines;
    /** Each frame's stereo crossing of the two lines, kept beside them at
        the same length and write position: left × cos ε + right × sin ε
        and right × cos ε + left × sin ε, the mixes every tap takes of its
        reads. The eight-frame steps read a tap's mixes from them ready-made
        (the same products and sums as mixing the reads, so the same
        values) instead of mixing them again for every tap that reads them.
        Each is stored twice, the copy right after it (frame t of a line of
        length N at t and at N + t; room for twice the longest line), so a
        tap's run of reads that passes the end of the line reads on in the
        copy, and the steps run on until the writes reach the end. */
    std::array<std::vector<float>, 2> crossedLines;
    /** crossedLines worked out again from the lines, for a new stereo angle. */
    void crossLines() noexcept;
    /** One frame into the lines and their crossings. */
    void writeFrame (float left, float right) noexcept;
    /** Four frames into the lines and their crossings. */
    void writeFourFrames (__m128 left, __m128 right) noexcept;
    std::array<std::int32_t, maximumTaps> tapDelaySamples{};
    std::array<float, maximumTaps> panLeftGain{}, panRightGain{}, tapWeight{};
    dsp::LinearRamp sizeFactor;
    const Tap* taps = nullptr;
    std::int32_t tapCount = 0;
    float earlyCutoffHz = 20000.0f, lateCutoffHz = 20000.0f;
    float stereoCosine = 1.0f, stereoSine = 0.0f;
    float normalisedLevel = 0.0f;
    std::array<float, 4> filterState{};        // early left, early right, late left, late right
    std::array<float, 2> filterCoefficients{}; // early, late
    double sampleRate = 48000.0;
    float size = 0.7f;
    AlgorithmicReverbMode mode = AlgorithmicReverbMode::Hall;
    float lastSizeFactor = -1.0f;
    bool prepared = false;
    bool useEightFrames = false;
};
} // namespace marlume::fx

#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    Smears the reverb's input into an eight-channel cloud before the delay
    network: four stages of eight short delay lines, each stage followed by
    an orthogonal mix built from three butterfly passes of one rotation
    (angle θ, so the whole stage is R ⊗ R ⊗ R). The line order rotates by one
    from stage to stage and each stage has its own polarity pattern, so no
    input path lines up with another.

    Diffusion sets θ: 0 leaves the lines unmixed and π/4 (diffusion 1) gives
    the full ±1/√8 mix; each mode's minimum diffusion keeps some mixing even
    at 0. Bloom feeds the stage outputs back into the first stage (0.62),
    which makes its swell. Sizes scale the stage times by 0.8 … 1.2.

    While diffusion or size glide, the lines are read at fractional delays;
    once both settle, at whole-sample delays recomputed only on a change.

    A stage's eight lines share one length and one write position, so they
    live in one store, line after line, and their reads share one index
    computation. Each line reads as a ModulatedDelayLine would. The store is
    allocated at prepare for the longest mode; at reset the lines take the
    length the mode in force needs (its stage time at the largest size) and
    lie packed one after the other at that length, so a short mode's lines
    wrap within a small, dense block of memory. Each line is stored twice,
    the copy right after it, so that once a line has been written all the
    way round, a run of reads never wraps: the eight-frame pass then runs
    on until the writes reach the end of a line or the block ends.

    A settled block runs four frames at a time when every read delay is at
    least four frames: no read of the four then touches a sample written
    among them, so each line's four reads are one vector load and each
    butterfly works on four frames of two lines at once (the same
    arithmetic per sample as frame by frame, so the same samples). With AVX
    (and every read delay at least eight) eight frames go at once.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbInputDiffuser
{
public:
    static constexpr int numStages = 4;
    static constexpr int numLinesPerStage = 8;
    static const std::array<std::array<float, 8>, numStages> lineFactors;
    static const std::array<float, numStages * numLinesPerStage> polarity;

    /** Message thread; allocates the lines. */
    void prepare (double sampleRate, AlgorithmicReverbMode mode, float size, float diffusion);

    /** Size and diffusion 0-1 (non-finite → 0.7 and 0.78); each glides when it moves. */
    void setParameters (float size, float diffusion) noexcept;

    /** The row's stage times, feedback and minimum diffusion. */
    void setMode (AlgorithmicReverbMode mode) noexcept;

    /** Clears the lines; the ramps keep their values. */
    void reset() noexcept;

    void updateStableDelays (float sizeFactor) noexcept;

    void processSample (float left, float right, std::array<float, 8>& out) noexcept;

    /** processSample for n frames: out holds eight values per frame (8 n). */
    void processBlock (const float* left, const float* right, float* out, int numSamples) noexcept;

    float getSize() const noexcept { return size; }
    float getDiffusion() const noexcept { return diffusion; }
    /** The mixing angle θ in radians. */
    float getMixAngle() const noexcept { return std::atan2 (mixSine, mixCosine); }
    float getCoefficient() const noexcept { return coefficient.getCurrentValue(); }
    float getFeedback() const noexcept { return feedback; }
    int getStableDelaySamples (int stage, int line) const noexcept { return stableDelaySamples[(std::size_t) (stage * numLinesPerStage + line)]; }
    AlgorithmicReverbMode getMode() const noexcept { return mode; }

    /** Tests: false keeps the lines at the length prepare allocates (the
        longest mode's), which gives the same samples; from the next reset. */
    void setLinesAtModeLength (bool enabled) noexcept { linesAtModeLength = enabled; }
    int getStageLength (int stage) const noexcept { return stages[(std::size_t)stage].size; }

private:
    /** processSample with both ramps settled. */
    void processSettledSample (float left, float right, std::array<float, 8>& out) noexcept;

    /** processSample while a ramp moves, for read delays that are all
        finite: stage s's eight reads at delays[8 s + j] (output j's line,
        rotated order), four lines per vector. */
    void processMovingSample (float left, float right, const float* delays, std::array<float, 8>& out) noexcept;

    /** The frame both of those share: the input, then per stage its reads
        (whole-sample ones settled, else StageLines::readSample's at the
        given delays), its write, polarity and butterflies, then the output. */
    template <bool fractional>
    void mixFrame (float left, float right, const float* delays, std::array<float, 8>& out) noexcept;
    /** Stage s's eight settled reads in the rotated order, four per vector. */
    void wholeReads (std::size_t s, __m128& readLo, __m128& readHi) const noexcept;

    /** Four settled frames at once; every read delay at least four. */
    void processSettledFour (const float* left, const float* right, float* out) noexcept;

    /** Where the next eight frames' reads of stage s's eight outputs
        (rotated order) lie in a row: in the store (in the lines or their
        copies), or, for a line still filling, in silence for a run behind
        the start of the line or, for a run that crosses the start of the
        line, gathered into crossing[j]; and for
        how many eight-frame steps (at least one) the stage's reads and
        writes then lie eight frames further on each step, in the store
        (one step where the next eight writes cross the end of the lines:
        they then go through crossingWrites). */
    int eightReads (int s, const float** from, float (*crossing)[8]) const noexcept;
    /** The eight-frame pass's gathered reads, one run of eight per output. */
    float crossingReads[numStages][numLinesPerStage][8]{};
    /** The eight-frame pass's writes of a stage whose next eight frames
        cross the end of its lines, one run of eight per line, stored round
        the end by writeEightAcrossEnd after the step. */
    float crossingWrites[numStages][numLinesPerStage][8]{};

    /** The eight lines of one stage, one after the other, each followed by
        a copy of itself: line k's sample of frame t at data[2 k N + t] and
        at data[2 k N + N + t], so that a run of reads that passes the
        start of the line (behind the write position) lies in a row in the
        store. Sized, written, reset and read by the rules of
        ModulatedDelayLine. */
    struct StageLines
    {
        std::vector<float> data;
        int size = 0;
        /** The longest line the store holds (prepare's length). */
        int capacity = 0;
        int writeIndex = 0;
        /** Written all the way round since the last reset; until then only
            the frames below writeIndex hold samples. */
        bool wroteAround = true;

        void prepare (double sampleRate, double maximumDelaySeconds);
        void reset() noexcept;
        /** ModulatedDelayLine's length for maximumDelaySeconds at sampleRate. */
        static int lengthFor (double sampleRate, double maximumDelaySeconds) noexcept;
        /** The lines at a new length (at most the capacity), packed one
            after the other from the store's start, and reset. */
        void layOut (int length) noexcept;
        /** The distance between two lines in the store. */
        int stride() const noexcept { return 2 * size; }
        /** The distance from a frame of a line to its copy. */
        int mirror() const noexcept { return size; }
        /** ModulatedDelayLine::readSample of line k. */
        float readSample (int k, float delaySamples) const noexcept;
        /** readSample of four lines at once, lane j reading the line that
            starts at lineStart[j] in the store at lane j's finite delay:
            the same operations lane for lane. */
        __m128 readFractionalFour (const std::int32_t* lineStart, __m128 delays) const noexcept;
        /** Stores one frame of the eight lines and advances. */
        void writeFrame (__m128 low, __m128 high) noexcept;
        /** The whole-delay reads of line k for the next four frames (delay
            4 … N − 6, so none of them is among the four frames written next). */
        __m128 readFour (int k, int delay) const noexcept;
        /** Stores four frames of line k at the write position (no advance). */
        void writeFour (int k, __m128 frames) noexcept;
        /** Advances past frames written in place that end at the end of
            the store at the latest. */
        void advanceWithin (int frames) noexcept;
        /** Advances past four frames written by writeFour. */
        void advanceFour() noexcept;
        /** Stores eight frames of each line (frames[k] for line k) from the
            write position on, round the end of the store, and advances past
            them (the write position within eight of the end). */
        void writeEightAcrossEnd (const float (*frames)[8]) noexcept;
    };

    void takeRow() noexcept;
    /** Stage s's line length for the mode in force: its stage time at the
        largest size, plus 4 ms for the reads. */
    int modeStageLength (std::size_t s) const noexcept;
    /** Every stage at the mode's length, packed, and reset. */
    void layOutStages() noexcept;
    void updateMixAngle (float value) noexcept;

    std::array<StageLines, numStages> stages;
    std::array<float, numStages * numLinesPerStage> lineMilliseconds{};
    /** lineMilliseconds in the rotated order of rotatedReadDelaySamples. */
    alignas (16) std::array<float, numStages * numLinesPerStage> rotatedLineMilliseconds{};
    std::array<std::int32_t, numStages * numLinesPerStage> stableDelaySamples{};
    std::array<std::int32_t, numStages * numLinesPerStage> readDelaySamples{}; ///< stable delays held to 1 … N − 6
    /** readDelaySamples in the order a stage's outputs take them: entry j of
        stage s is line (s + 1 + j) mod 8 (the lines rotate by one per stage). */
    alignas (16) std::array<std::int32_t, numStages * numLinesPerStage> rotatedReadDelaySamples{};
    /** Where the line of each entry of rotatedReadDelaySamples starts in its store. */
    alignas (16) std::array<std::int32_t, numStages * numLinesPerStage> rotatedLineStart{};
    /** Where the settled read of each entry of rotatedReadDelaySamples lies
        in its store, less the write position, once the line has been
        written all the way round: in the copy of its line, from where its
        reads run on without wrapping (taken with the read delays). */
    std::array<std::ptrdiff_t, numStages * numLinesPerStage> rotatedReadOffset{};
    /** Zeros: what the eight-frame pass reads behind the start of a line
        still filling (written nothing there since its reset). */
    std::vector<float> silence;
    int shortestReadDelay = 0;
    /** Eight frames at once where the processor has AVX (chosen at prepare). */
    bool useEightFrames = false;
    std::array<float, 8> previousOutput{};
    dsp::LinearRamp coefficient, sizeFactor;
    float size = 0.7f, diffusion = 0.78f, feedback = 0.0f, millisecondsToSamples = 48.0f;
    float mixCosine = 1.0f, mixSine = 0.0f, lastCoefficient = -1.0f, lastStableSizeFactor = -1.0f;
    double sampleRate = 48000.0;
    AlgorithmicReverbMode mode = AlgorithmicReverbMode::Hall;
    bool prepared = false;
    bool linesAtModeLength = true;
};
} // namespace marlume::fx

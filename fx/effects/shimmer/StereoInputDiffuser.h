#pragma once

#include "common/LinearRamp.h"

#include <emmintrin.h>

#include <array>
#include <vector>

namespace marlume::fx
{
/**
    Smears the shimmer's conditioned input before it enters the tank: four
    fractional all-pass stages per channel (5-19 ms, scaled 0.75-1.75 x by
    the size), their gain 0.15-0.86 by the diffusion. A fractional delay is
    read with first-order all-pass interpolation, which keeps the stage
    all-pass and moves smoothly while the size ramps.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class StereoInputDiffuser
{
public:
    /** Message thread. */
    void prepare (double sampleRate, float size, float diffusion);
    void reset() noexcept;

    /** Audio thread, once per block; size and diffusion clamped 0-1, ramped over 100 ms. */
    void setParameters (float size, float diffusion) noexcept;

    /** Audio thread. In place; nothing for a null pointer, numSamples <= 0 or before prepare. */
    void processStereo (float* left, float* right, int numSamples) noexcept;

    float getSizeScale() const noexcept { return sizeScale.getCurrentValue(); }
    /** Spans the settled path has run with every stage side by side (for the tests). */
    int getSpanCount() const noexcept { return spanCount; }
    /** Spans run again with the flush because a value fell below its floor (for the tests). */
    int getFlushedSpanCount() const noexcept { return flushedSpanCount; }
    float getGain() const noexcept { return gain.getCurrentValue(); }

    static constexpr std::array<float, 8> baseDelayMilliseconds{5.11f, 7.73f, 11.37f, 17.19f, 5.83f, 8.41f, 12.61f, 18.77f};

private:
    struct FractionalAllPass
    {
        std::vector<float> buffer;
        double sampleRate = 48000.0;
        float maximumDelay = 4.0f;
        float previousRead = 0.0f, previousInterpolated = 0.0f, lastDelay = -1.0f, interpolationCoefficient = 0.0f;
        int integerDelay = 0;
        bool integerOnly = true;
        int writeIndex = 0;

        void clear() noexcept;
        void setDelay (float delay) noexcept;
        float process (float x, float delay, float g) noexcept;

        /** process() over a run of samples in place at one delay and gain:
            the same steps in the same order, the delay settled once. */
        void processRun (float* samples, int numSamples, float delay, float g) noexcept;

        /** processRun of a left stage over left and a right stage over
            right, the two in the lanes of one vector: the same steps lane for
            lane. */
        static void processRunPair (FractionalAllPass& leftStage, FractionalAllPass& rightStage, float* left, float* right, int numSamples,
                                    float leftDelay, float rightDelay, float g) noexcept;
    };

    /** The settled path over a span of frames no longer than any stage's
        whole delay: every read of the span then lies before the span's
        first write, so each stage's reads come first, the eight
        interpolation recursions (the only per-sample chains) run side by
        side, four stages per vector (all eight in one where the processor
        has AVX), and each stage's mix and writes follow four frames per
        vector (eight with AVX), stage after stage. The same steps per stage
        in the same order, so the samples of processRunPair. */
    [[gnu::always_inline]] inline void processSettledSpan (float* left, float* right, int numFrames, float g) noexcept;

    /** processStereo's steps (inline, so that processStereoAvx takes them,
        the settled spans included, with the same operations in the
        processor's three-operand forms). */
    [[gnu::always_inline]] inline void processStereoSteps (float* left, float* right, int numSamples) noexcept;
    /** processStereoSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processStereoAvx (float* left, float* right, int numSamples) noexcept;

    /** Frames per span at most (a multiple of four): a span's set-up (the
        stages' states into lanes and back) spread over up to a few hundred
        frames, the shortest stage's whole delay bounding it below that. */
    static constexpr int spanFrames = 256;
    /** The span's reads of a stage whose reads run across its buffer's
        end, its interpolated reads, and the writes of a stage whose writes
        do, stage by stage. */
    struct SpanScratch
    {
        alignas (16) float reads[8][spanFrames];
        alignas (16) float interpolated[8][spanFrames];
        alignas (16) float written[4][spanFrames];
    };

    /** The eight interpolation recursions, four stages per vector (left
        stages lo, right hi), over a span's reads. */
    struct Recursions
    {
        __m128 etaLo, etaHi, wholeLo, wholeHi, readLo, readHi, interpolatedLo, interpolatedHi;

        /** Writes the span's interpolated reads. With flushing, each value
            takes the 1e-30 flush; without, none does, and the result is
            the smallest magnitude a fractional stage made (above 1 if none
            was smaller), NaN passed over. */
        template <bool flushing, bool someWhole>
        [[gnu::always_inline]] inline __m128 run (const float* const (&reads)[8], SpanScratch& span, int n) noexcept;

        /** run with all eight stages in one AVX vector (the left stages in
            its low half, the right in its high): the same steps lane for
            lane, so the same values. */
        template <bool flushing, bool someWhole>
        __attribute__ ((target ("avx"))) __m128 runEight (const float* const (&reads)[8], SpanScratch& span, int n) noexcept;

        /** run or runEight, whichever the processor takes. */
        template <bool flushing, bool someWhole>
        [[gnu::always_inline]] inline __m128 runOn (bool eightLanes, const float* const (&reads)[8], SpanScratch& span, int n) noexcept
        {
            return eightLanes ? runEight<flushing, someWhole> (reads, span, n) : run<flushing, someWhole> (reads, span, n);
        }
    };

    /** A channel's four stages' mixes and writes over a span of n frames (a
        multiple of four), four frames per vector through all four stages in
        turn: from stage k's interpolated reads (interpolated[k]), the
        values it stores into written[k] and its output into the next
        stage's input, the last stage's into samples. Frames from on (a
        multiple of four) up to n. */
    [[gnu::always_inline]] static inline void mixChannel (const float (*interpolated)[spanFrames], float* samples, float* const (&written)[4], int from, int n, float g) noexcept;
    /** mixChannel of frames 0 to n eight frames per AVX vector (four for a
        last four): the same steps lane for lane. */
    __attribute__ ((target ("avx"))) static void mixChannelEight (const float (*interpolated)[spanFrames], float* samples, float* const (&written)[4], int n, float g) noexcept;

    std::array<FractionalAllPass, 8> stages; // left 0-3, right 4-7
    SpanScratch span{};
    int spanCount = 0, flushedSpanCount = 0;
    dsp::LinearRamp gain, sizeScale;
    double sampleRate = 48000.0;
    float storedSize = 0.0f, storedDiffusion = 0.0f;
    bool prepared = false, useAvx = false;
};
} // namespace marlume::fx

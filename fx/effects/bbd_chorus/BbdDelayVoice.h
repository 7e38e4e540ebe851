#pragma once

#include "common/FractionalDelayLine.h"

#include <xmmintrin.h>

#include <vector>

namespace marlume::fx
{
/**
    One delay voice of the bucket-brigade chorus: an input low-pass (a
    trapezoidal state-variable filter), optional soft saturation, a short
    modulated line and a one-pole output low-pass with a gain, like the
    anti-aliasing and reconstruction stages around a delay chip.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class BbdDelayVoice
{
public:
    /** Sizes the line for maxDelayMs at the rate (at least 8 kHz), zeroed. */
    void prepare (double sampleRate, float maxDelayMs);
    void release();

    /** Zeroes the line and the filter states. */
    void reset() noexcept;

    /** Recomputes the filters only when an argument changed. */
    void setCharacter (float inputCutoffHz, float outputCutoffHz, float saturation, float gainDb, float clockScale) noexcept;

    /** Writes one input and returns the output delayed by delayMs. */
    float processSample (float input, float delayMs) noexcept;

    /** processSample over n samples: output[i] from input[i] and
        delaysMs[i], the filter states held in locals over the stretch (the
        same step, so the same samples). output may be input. */
    void processBlock (const float* input, const float* delaysMs, float* output, int n) noexcept;

    /** processBlock of two voices over the same n samples, the two side by
        side in the lanes of one register (their filters in float, their
        reads as FractionalDelayLine::readFilledPair's) once both lines
        are written all the way round; before that, each voice's
        processBlock. The same samples as the two processBlock calls. The
        outputs may be the inputs.

        It goes in runs of pairRunLength samples, each run stage by stage
        (the read positions, the input filters, the lines' writes, then the
        reads and the output filters) where the run's delays keep every
        read clear of the run's later writes and inside the ring; a run
        that does not (a delay within a run's length of the ring's end)
        goes sample by sample. */
    static void processPair (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA, const float* delaysB,
                             float* outputA, float* outputB, int n) noexcept;

    static constexpr int pairRunLength = 64;

private:
    /** Two voices' coefficients side by side, voice a in lane 0 and b in
        lane 1, and step()'s filters on them lane by lane. */
    struct PairCoefficients
    {
        __m128 a1, a2, a3, saturation, outputCoefficient, outputGain;

        static PairCoefficients of (const BbdDelayVoice& a, const BbdDelayVoice& b) noexcept;
        /** The input filter and saturation: the sample each line writes. */
        __m128 input (__m128& ic1, __m128& ic2, __m128 x) const noexcept;
        /** The output filter on the lines' reads. */
        __m128 output (__m128& out, __m128 read) const noexcept;
    };

    /** processPair's run sample by sample: each sample's filters, writes and reads in turn. */
    static void processPairInterleaved (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA,
                                        const float* delaysB, float* outputA, float* outputB, int n) noexcept;

    /** processPair's run stage by stage, at most pairRunLength samples; false,
        with nothing changed, where the run's delays do not allow it. */
    static bool processPairInStages (BbdDelayVoice& a, BbdDelayVoice& b, const float* inputA, const float* inputB, const float* delaysA,
                                     const float* delaysB, float* outputA, float* outputB, int n) noexcept;

    /** The pair's filter states back into a (lane 0) and b (lane 1). */
    void storePairState (BbdDelayVoice& b, __m128 ic1, __m128 ic2, __m128 out) noexcept;

    struct FilterState
    {
        float ic1, ic2, output;
    };

    /** One sample: the input filter and saturation, the line's write and
        read, the output filter. */
    __attribute__ ((always_inline)) inline float step (FilterState& state, float x, float delayMs) noexcept;

    std::vector<float> buffer;
    FractionalDelayLine line;
    double sampleRate = 48000.0;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float saturation = 0.0f;
    float outputGain = 1.0f;
    float outputCoefficient = 1.0f;
    int outputFilterKind = 1;
    float ic1 = 0.0f, ic2 = 0.0f;
    float outputState = 0.0f;
    float inputCutoffHz = 0.0f, outputCutoffHz = 0.0f, gainDb = 0.0f, clockScale = 1.0f;
    bool characterSet = false;
};
} // namespace marlume::fx

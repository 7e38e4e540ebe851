#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/shared/ModulatedDelayLine.h"
#include "fx/effects/shimmer/ShimmerCharacter.h"
#include "fx/effects/shimmer/ShimmerFeedbackFilter.h"
#include "fx/effects/shimmer/ShimmerGrainWindow.h"
#include "fx/effects/shimmer/ShimmerGranularPitchShifter.h"
#include "fx/effects/shimmer/ShimmerVintageDigitalStage.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/**
    Where the shimmer is made: two pitch ladders the eight-line network calls
    once per sample.

    - The entry ladder pitch-shifts a mix of the tank and hands it to the
      network's second bank (outputs 0 and 1).
    - The feedback ladder pitch-shifts two of that bank's lines, delays them
      by 3-220 ms (by the diffusion) and hands them back (outputs 2 and 3), so
      the tail climbs one more step on every pass.

    Each ladder: ShimmerFeedbackFilter before the shifter, a
    ShimmerGranularPitchShifter, the filter's clipper and low-pass, and a
    section of the path's own vintage stage. The two ladders' filters take
    the same settings at the same moments, so one four-lane filter serves
    both.

    A non-finite or runaway value (above 12) in or out mutes all four outputs
    for 100 ms; meanwhile the shifters run on silence and the delay lines fill
    with zeros, so the path starts again from a clean state.

    Threads: prepare on the message thread; the rest on the audio thread,
    allocation- and lock-free.
*/
class ShimmerFeedbackPath
{
public:
    /** Message thread. */
    void prepare (double sampleRate, float tone, float shiftSemitones, std::int64_t seed, float diffusion, ShimmerCharacter character);

    /** Audio thread. */
    void reset() noexcept;

    /** Audio thread, once per block: shift ±12 (non-finite -> 0), tone and diffusion 0-1. */
    void setParameters (float tone, float shiftSemitones, float diffusion, ShimmerCharacter character) noexcept;

    /** Audio thread. The character amount for the path's vintage sections. */
    void setCharacterAmount (float amount) noexcept;

    /** Audio thread. One frame of both ladders. */
    void processLadderSample (float entryLeft, float entryRight, float feedbackLeft, float feedbackRight, float& out0, float& out1, float& out2, float& out3) noexcept;

    /** Audio thread. processLadderSample over numFrames frames (at most
        maximumSpan) whose inputs are all known: frame i's entry left and
        right and feedback left and right in inputs[i], its four outputs
        into outputs[i]. The same samples as frame by frame. */
    static constexpr int maximumSpan = 8;
    void processLadderSpan (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept;

    void triggerEmergencyMute() noexcept;
    void advanceMutedPath() noexcept;

    /** The ramped diffusion the network blends its send by. */
    float getDiffusion() const noexcept { return diffusionRamp.getCurrentValue(); }
    bool isDiffusionGliding() const noexcept { return diffusionRamp.isSmoothing(); }
    float getShiftSemitones() const noexcept { return shiftSemitones; }
    float getFeedbackDelaySamples() const noexcept { return delayRamp.getCurrentValue(); }
    int getEmergencyMuteCount() const noexcept { return emergencyMuteCount; }
    /** Frames processLadderSpan ran on its own path (not frame by frame). */
    int getSpanFrameCount() const noexcept { return spanFrames; }
    int getMuteRemaining() const noexcept { return muteRemaining; }
    bool isPrepared() const noexcept { return prepared; }

    const ShimmerVintageDigitalStage& getVintageStage() const noexcept { return vintageStage; }
    const ShimmerGranularPitchShifter& getEntryShifter() const noexcept { return entryShifter; }

    /** The feedback delay for a diffusion: 220 ms at 0, 3 ms at 1, in samples. */
    float feedbackDelayFor (float diffusion) const noexcept;

    const ModulatedDelayLine& getFeedbackDelayLine (int channel) const noexcept { return channel == 0 ? feedbackDelayLeft : feedbackDelayRight; }

    /** readFeedbackDelays of the next numFrames frames (at most maximumSpan)
        before any of them writes, while the delay rests; false (nothing
        read) where the span's path cannot read ahead. */
    [[gnu::always_inline]] inline bool readSpanAhead (int numFrames, float (&left)[maximumSpan], float (&right)[maximumSpan]) const noexcept;

    /** Both feedback delays read at d (their readSample), left and right. */
    void readFeedbackDelays (float d, float& left, float& right) const noexcept;

private:
    /** processLadderSpan's steps (inline, so that processLadderSpanAvx
        takes them with the same operations in three-operand forms).
        readAhead: the span's checks passed and its delays' reads are in
        delayedLeft and delayedRight already; else the steps make both.
        eightLanes: compiled for AVX, a whole span's rows then made in eight
        lanes. */
    template <bool eightLanes>
    [[gnu::always_inline]] inline void processLadderSpanSteps (const float (*inputs)[4], float (*outputs)[4], int numFrames, bool readAhead,
                                                               float (&delayedLeft)[maximumSpan], float (&delayedRight)[maximumSpan]) noexcept;
    /** processLadderSpanSteps compiled for AVX, where the processor has it (chosen at prepare). */
    __attribute__ ((target ("avx"))) void processLadderSpanAvx (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept;
    /** processLadderSpanSteps without AVX: a function of its own, so that
        processLadderSpan passes each span straight on. */
    [[gnu::noinline]] void processLadderSpanPlain (const float (*inputs)[4], float (*outputs)[4], int numFrames) noexcept;

    /** readSpanAhead's checks and weights: whether the span may read ahead,
        and if so where its first frame's taps start (the first tap's index). */
    [[gnu::always_inline]] inline bool spanTapsStart (int numFrames, int& firstTap) const noexcept;
    /** readSpanAhead of a whole span (maximumSpan frames), each line's eight
        sums side by side in one AVX vector: the same operations lane for
        lane. For callers compiled for AVX. */
    __attribute__ ((target ("avx"), always_inline)) inline bool readWholeSpanAheadEight (float (&left)[maximumSpan], float (&right)[maximumSpan]) const noexcept;

    /** numFrames frames' writes into both feedback delays, in order. */
    [[gnu::always_inline]] inline void writeSpan (const float* left, const float* right, int numFrames) noexcept;

    ShimmerGrainWindow window;
    ShimmerGranularPitchShifter entryShifter, feedbackShifter;
    ShimmerFeedbackFilter filter; // lanes: entry left, right, feedback left, right
    // What a span's quiet pitch run keeps for a mute part-way: scratch that
    // each run fills before it is read, kept here so that no span builds
    // (and zeroes) one on the stack.
    ShimmerGranularPitchShifter::PairSpanUndo pitchUndo;
    ShimmerVintageDigitalStage vintageStage;
    ModulatedDelayLine feedbackDelayLeft, feedbackDelayRight;
    // readFeedbackDelays' weights and the fraction they belong to (never a
    // fraction, which lies in [0, 1), until the first read).
    mutable std::array<float, 4> feedbackWeights{};
    mutable float feedbackWeightsFraction = -1.0f;
    dsp::LinearRamp delayRamp, diffusionRamp;
    double sampleRate = 48000.0;
    float shiftSemitones = 0.0f, diffusion = 0.0f, tone = 0.0f, pitchRatio = 1.0f;
    ShimmerCharacter character = ShimmerCharacter::Modern;
    float characterAmount = 1.0f;
    int muteLength = 1, muteRemaining = 0, emergencyMuteCount = 0, spanFrames = 0;
    bool prepared = false, useAvx = false;
};

inline void ShimmerFeedbackPath::readFeedbackDelays (float d, float& left, float& right) const noexcept
{
    // The two lines are prepared, reset and written together: one length,
    // one write position, so both reads share the position, the taps'
    // index and the weights. Where the two lines' taps lie side by side
    // inside full lines and are finite, the two sums run side by side in
    // the order of the line's own read; otherwise each line reads itself.
    const auto& a = feedbackDelayLeft;
    const auto& b = feedbackDelayRight;
    const auto n = a.getSize();
    if (n >= 7 && std::isfinite (d) && b.getSize() == n && a.getWriteIndex() == b.getWriteIndex() && a.isWrittenAround() && b.isWrittenAround())
    {
        // readSample's clamp and the line's float read position.
        const auto t = d < 2.0f ? 2.0f : std::min (d, (float)(n - 6));
        const auto position = FractionalDelayLine::floatPosition (a.getWriteIndex(), n, t);
        const auto i = position.index;
        if (i >= 1 && i + 2 < n)
        {
            const auto x = _mm_loadu_ps (a.getData() + i - 1), y = _mm_loadu_ps (b.getData() + i - 1);
            const auto zero = _mm_setzero_ps();
            if (_mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (x, x), zero), _mm_cmpeq_ps (_mm_sub_ps (y, y), zero))) == 0xf)
            {
                // The weights rest with the delay: worked out again only when the fraction moves.
                if (position.fraction != feedbackWeightsFraction)
                {
                    feedbackWeightsFraction = position.fraction;
                    feedbackWeights = FractionalDelayLine::lagrangeWeights (position.fraction);
                }
                const auto& w = feedbackWeights;
                // Lanes {a, b}: ((x0 w0 + x1 w1) + x2 w2) + x3 w3.
                const auto low = _mm_mul_ps (_mm_unpacklo_ps (x, y), _mm_setr_ps (w[0], w[0], w[1], w[1]));
                const auto high = _mm_mul_ps (_mm_unpackhi_ps (x, y), _mm_setr_ps (w[2], w[2], w[3], w[3]));
                auto sum = _mm_add_ps (low, _mm_movehl_ps (low, low));
                sum = _mm_add_ps (sum, high);
                sum = _mm_add_ps (sum, _mm_movehl_ps (high, high));
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, sum);
                left = lanes[0];
                right = lanes[1];
                return;
            }
        }
    }
    left = a.readSample (d);
    right = b.readSample (d);
}
} // namespace marlume::fx

#pragma once

#include "common/FractionalDelayLine.h"
#include "common/GlobalPitchTrackingState.h"
#include "common/LinearRamp.h"

#include <xmmintrin.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace marlume::fx
{
enum class CombFeedbackPolarity
{
    positive,
    negative
};

/**
    The comb mode: a stereo feedback comb whose loop holds a fractional delay
    (four-point Lagrange reads), a one-pole damping low-pass, a 5 Hz DC
    blocker and a tanh saturator. The comb frequency follows the cutoff; the
    resonance sets the feedback (0.985 · r²) and the tone the damping corner.
    The saturator's tanh is FastVectorMath's, both channels in one call: each
    loop pass is within 1.5e-7 (relative) of the library's tanh, and with the
    loop gain below 0.985 the ring stays within about 1e-5 of its level with
    the library function.

    Tuning. The loop delay is sr/f less the phase the damping low-pass and
    the DC blocker add at f, so the fundamental rings on the requested pitch
    whatever the tone. Moves under a semitone glide the delay (20 ms
    smoothing); larger ones cross-fade between two read taps over 60 ms, so a
    jump never sweeps through every pitch in between.

    Tail. A peak follower of the output (50 ms release) keeps tailActive up
    while the comb rings or takes input, and lets it fall 0.5 s after the
    level drops below 1e-5. Once its input is retired (acceptInput false) the
    comb rings out on its own; the filter and the rack processor use this to
    keep the ring audible after the comb mode is left or the effect is
    bypassed or removed.

    Threads: prepare allocates the delay memory on the message thread while
    audio is stopped; everything else runs on the audio thread and never
    allocates.
*/
class CombFilterCore
{
public:
    struct TapFrame
    {
        double delayA = 3.0, delayB = 3.0;
        float fade = 1.0f;
        bool crossfading = false;
    };

    void prepare (double sampleRate, float cutoffHz, float resonance, float tone, CombFeedbackPolarity polarity);

    /** Clears the ring without reallocating (see the class comment). */
    void reset() noexcept;

    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;

    /** resonance → feedback 0.985 · r², ramped over 50 ms (immediate in prepare). */
    void setResonance (float resonance, bool immediate = false) noexcept;

    /** tone → damping corner max(1.5 · f, 900 · 20^(1 − tone²)), ramped over 30 ms. */
    void setTone (float tone) noexcept;

    void updateDelayTarget (bool immediate) noexcept;

    std::pair<float, float> processStereo (float left, float right, bool acceptInput) noexcept;

    /** No cross-fade, the delay on its target and the feedback and damping
        ramps holding their values: a block may take processBlock. */
    bool isSettled() const noexcept;

    /** processStereo on two buffers in place while isSettled holds (it holds
        for the whole block): the same samples, with the tap positions, the
        feedback and the damping taken once for the block. inputsHeld says
        every input is finite and within ±32 already, so that the input's
        guard can be left out. */
    void processBlock (float* left, float* right, int numSamples, bool acceptInput, bool inputsHeld = false) noexcept;

    float readTap (const FractionalDelayLine& line, const TapFrame& frame) const noexcept;

    /** Tests: false keeps the four-sample reads and writes in SSE on a
        processor with AVX (chosen at prepare). */
    void setWideReads (bool enabled) noexcept;
    bool usesWideReads() const noexcept { return wideReads; }

    void setAcceptInput (bool accept) noexcept { acceptingInput = accept; }
    bool isAcceptingInput() const noexcept { return acceptingInput; }
    bool isTailActive() const noexcept { return tailActive; }
    bool isPrepared() const noexcept { return prepared; }
    float getCutoffHz() const noexcept { return cutoffHz; }
    float getResonance() const noexcept { return resonance; }
    float getDampingHz() const noexcept { return dampingHz; }
    double getTargetDelay() const noexcept { return targetDelay; }
    bool isCrossfading() const noexcept { return crossfadeRemaining > 0; }

    /** The loop delay in samples that tunes the comb to f with damping coefficient c. */
    double loopDelayFor (float frequencyHz, float dampingCoefficient) const noexcept;

private:
    float dampingCoefficientFor (float hz) const noexcept;

    /** The loop's filters for one sample: the damping low-pass and the DC
        blocker, channel k in lane k (every lane independent); the taps in,
        the DC blocker's outputs (flushed, non-finite as 0) out. Unguarded,
        the non-finite checks go: for finite taps and states within
        loopStateBound, which cannot give anything non-finite (see
        processChunks). */
    struct LoopLanes
    {
        __m128 damping, previousInput, previousOutput;
    };
    template <bool guarded = true>
    __attribute__ ((always_inline)) inline static __m128 filterStep (LoopLanes& lanes, __m128 taps, __m128 damping, __m128 dc) noexcept;

    /** The largest loop state the unguarded steps start from. */
    static constexpr float loopStateBound = 1.0e20f;

    /** The tail follower's step for one sample's input and output peaks. */
    __attribute__ ((always_inline)) inline void followTail (float inputPeak, float outputPeak) noexcept;

    /** followTail for four samples' peaks in order. */
    __attribute__ ((always_inline)) inline void followTailFour (__m128 inputPeaks, __m128 outputPeaks) noexcept;

    /** processBlock's loop four samples at a time, for a resting tap at
        least six samples back: the four samples' reads come before their
        writes. Returns the samples it did. Where the processor has AVX, the
        four reads of a channel go as one vector of four doubles and both
        channels' four line writes saturate in one eight-lane vector
        (processChunksWide, the same operations lane by lane). */
    int processChunks (float* left, float* right, int numSamples, bool takeInput, bool inputsHeld, float feedback, float damping, std::int64_t whole,
                       const double (&weights)[4]) noexcept;
    __attribute__ ((target ("avx"), flatten)) int processChunksWide (float* left, float* right, int numSamples, bool takeInput, bool inputsHeld,
                                                                     float feedback, float damping, std::int64_t whole, const double (&weights)[4]) noexcept;
    template <typename FourTaps>
    __attribute__ ((always_inline)) inline int chunkLoop (float* left, float* right, int numSamples, bool takeInput, bool inputsHeld, float feedback,
                                                          float damping, std::int64_t whole, FourTaps fourTaps) noexcept;

    template <typename ReadTap>
    std::pair<float, float> runSample (float left, float right, bool takeInput, float feedback, float damping, ReadTap readTap) noexcept;
    void recomputeDamping (bool immediate) noexcept;

    std::vector<float> storage;
    std::array<FractionalDelayLine, 2> lines;
    std::array<float, 2> dampingState{};
    struct DcState
    {
        float previousInput = 0.0f, previousOutput = 0.0f;
    };
    std::array<DcState, 2> dcState{};
    dsp::LinearRamp feedbackRamp, dampingRamp;

    double sampleRate = 44100.0;
    double currentDelay = 3.0, targetDelay = 3.0, tapADelay = 3.0, tapBDelay = 3.0;
    float cutoffHz = 8000.0f;
    float resonance = 0.0f;
    float tone = 0.5f;
    float dampingHz = 900.0f;
    float delaySmoothing = 0.0f;
    float crossfadePosition = 1.0f, crossfadeIncrement = 0.0f;
    int crossfadeRemaining = 0;
    float dcCoefficient = 0.0f;
    float tailEnvelope = 0.0f;
    float envelopeDecay = 0.0f;
    float tailThreshold = 1.0e-5f;
    int holdCounter = 0, holdLength = 1;
    bool negativePolarity = false;
    bool prepared = false;
    bool tailActive = false;
    bool acceptingInput = true;
    bool wideReads = false;
};
} // namespace marlume::fx

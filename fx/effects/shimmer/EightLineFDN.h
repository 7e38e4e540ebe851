#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/shared/ModulatedDelayLine.h"
#include "fx/effects/shimmer/EightLineFdnDampingBank.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
class ShimmerFeedbackPath;

/**
    The shimmer's tank: a feedback delay network of two banks of eight lines.

    Bank A is the reverb proper: eight lines (31-62 ms x size), each slowly
    modulated by a sine and a smoothed random walk, damped, mixed by an
    8-point Hadamard matrix and fed back with per-line gains that give the
    decay time. Bank B, unmodulated, carries the pitch-shifted feedback: once
    per sample the network sends a blend of bank A (or of the input, at low
    diffusion) into the feedback path's entry ladder, and the path's outputs
    come back into bank B (the entry ladder spread over all lines, the
    feedback ladder cross-faded at equal power into lines 0 and 3). The wet
    output is two taps of each bank's Hadamard mix.

    Every control glides on its own linear ramp; a size jump of 0.18 or more
    cross-fades between the two read positions over 100 ms instead of
    sweeping the delays (which would pitch-bend the tail). Anything
    non-finite, or a line input above 16, raises a fault: for 100 ms bank A
    hears only the input and bank B nothing, then the tail grows back.

    Threads: prepare on the message thread; the rest on the audio thread,
    allocation- and lock-free.
*/
class EightLineFDN
{
public:
    static constexpr std::array<float, 8> baseDelayMilliseconds{31.13f, 34.37f, 37.91f, 41.59f, 46.21f, 50.83f, 56.17f, 61.73f};
    static constexpr std::array<float, 8> maximumMotionDepthMilliseconds{0.82f, 0.91f, 1.0f, 1.09f, 1.18f, 1.27f, 1.36f, 1.45f};
    static constexpr std::array<float, 8> modulationRatesHz{0.057f, 0.073f, 0.094f, 0.121f, 0.157f, 0.203f, 0.271f, 0.397f};
    static constexpr std::array<float, 8> modulationPhases{0.17f, 1.09f, 2.31f, 3.47f, 4.29f, 5.11f, 5.83f, 0.71f};
    static constexpr std::array<int, 8> inputLeftSigns{1, 1, 1, 1, -1, -1, -1, -1};
    static constexpr std::array<int, 8> inputRightSigns{1, -1, 1, -1, 1, -1, 1, -1};

    /** Message thread. Decay clamped to 0.8-30 s, the others to 0-1 (motion
        arrives already mapped to 0-0.16). */
    void prepare (double sampleRate, float size, float decaySeconds, float tone, float motion, std::int64_t seed, float shimmer);
    void reset() noexcept;

    /** Audio thread, once per block. Non-finite values keep the stored ones. */
    void setParameters (float size, float decaySeconds, float tone, float motion, float shimmer) noexcept;

    /** Audio thread. One frame; path may be null (no pitch feedback). */
    void processSample (float inLeft, float inRight, float& outLeft, float& outRight, ShimmerFeedbackPath* path) noexcept;

    /** Audio thread. numFrames frames of processSample (the outputs may be
        the inputs: frame i reads its inputs before it writes its outputs).
        While the size and the motion rest, runs of eight frames whose reads
        all reach back before the run go as a group: both banks' reads eight
        lines per AVX vector (where the processor has AVX), the group's
        writes made together afterwards. The same samples either way. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames, ShimmerFeedbackPath* path) noexcept;

    /** Groups run where the processor has AVX (chosen at prepare); off,
        every frame runs alone. For the tests, which compare the two. */
    void setEightLanes (bool enabled) noexcept;
    bool usesEightLanes() const noexcept { return useEightLanes; }

    void updateControlValues (float sizeScale, float decaySeconds, float tone) noexcept;
    /** Inline in the network's own source: the cache check runs every frame. */
    void updateShimmerRuntimeValues (float decaySeconds, float shimmer, const ShimmerFeedbackPath* path) noexcept;

    /** The Sylvester-ordered 8-point Walsh-Hadamard transform, scaled by 1/sqrt 8 (orthonormal). */
    static std::array<float, 8> hadamard (std::array<float, 8> x) noexcept;

    /** sin on four lanes, within 2e-7 of the sine for phases of a few turns. */
    static __m128 sine (__m128 phase) noexcept;

    /** hadamard on lines 0-3 (lo) and 4-7 (hi) held in registers. */
    static void hadamardInPlace (__m128& lo, __m128& hi) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isCrossfading() const noexcept { return crossfading; }
    float getSizeScale() const noexcept { return sizeScale.getCurrentValue(); }
    float getOutputEnergy() const noexcept { return outputEnergy; }
    float getShimmerEnergy() const noexcept { return shimmerEnergy; }
    const std::array<float, 8>& getDecayGains() const noexcept { return decayGains; }
    const std::array<float, 8>& getGainsA() const noexcept { return gainsA; }
    const std::array<float, 8>& getGainsB() const noexcept { return gainsB; }
    int getFaultCount() const noexcept { return faultCount; }
    int getFeedbackMuteSamples() const noexcept { return feedbackMuteSamples; }
    int getLadderCallCount() const noexcept { return ladderCalls; }
    int getGroupCount() const noexcept { return groupCount; }
    /** The groups among getGroupCount whose reads or writes crossed a line's end. */
    int getGroupsAcrossEndsCount() const noexcept { return groupsAcrossEnds; }
    /** The groups among getGroupCount that ran settled while the decay glided. */
    int getDecayGlideGroupCount() const noexcept { return decayGlideGroups; }
    /** The groups in a row that can run from the write positions now, as
        processBlock counts them (0 where frames run alone). */
    int getGroupsThatFit() noexcept { return useEightLanes && prepared ? groupsThatFit() : 0; }

private:
    /** The eight modulators, lane j of each vector being line j's: the
        phases, increments, random walks and countdowns step four lines at a
        time with the scalar operations lane for lane; the random draws (one
        per line every 64 steps) and a restart stay per line. */
    struct ModulatorBank
    {
        alignas (16) std::array<float, 8> phase{}, phaseIncrement{}, randomCurrent{}, randomStep{};
        alignas (16) std::array<std::int32_t, 8> countdown{};
        std::array<float, 8> rateHz{}, initialPhase{}, randomTarget{}, randomSmoothing{};
        std::array<std::uint64_t, 8> seed{}, rngState{};
        double sampleRate = 48000.0;

        void restart (std::size_t line) noexcept;

        /** One step of every line: the random parts move (line j draws a new
            target when its countdown is 0) and the phases advance; phases
            receives the phases the step started from, randoms the random
            values after the step. */
        [[gnu::always_inline]] inline void advance (__m128 (&phases)[2], __m128 (&randoms)[2]) noexcept;
        /** advance with the phases and randoms eight lines per AVX vector:
            the same operations lane for lane. */
        __attribute__ ((target ("avx"), always_inline)) inline void advanceEight (__m256& phases, __m256& randoms) noexcept;
        /** The new random targets and steps of the lines whose countdown is
            0 among lines first .. first + 3 (rare: once in 64 steps). */
        void drawTargets (std::size_t first) noexcept;
        /** Line j's new random target and step, from its random value now. */
        void drawTarget (std::size_t j) noexcept;
        /** drawTarget on every line at once: the same steps lane for lane. */
        __attribute__ ((target ("avx"))) void drawAllTargets() noexcept;
        /** Lines first .. first + 3's countdowns one step on, drawing where one is 0. */
        [[gnu::always_inline]] inline void stepCountdowns (std::size_t first) noexcept;
    };

    void raiseFault() noexcept;
    /** The frames a fault mutes the feedback for (100 ms). */
    int faultMuteSamples() const noexcept;

    /** What a frame's control steps leave for the rest of it. */
    struct FrameControls
    {
        float decay = 0.0f, motion = 0.0f, shimmer = 0.0f, scale = 1.0f, progress = 1.0f;
        bool reading = false; ///< reads cross-fade between two sizes
    };

    /** A frame's start, before its reads: the input check (non-finite → 0
        and a fault), the ramps, the size cross-fade, the control values
        every 64 frames, the send blend and the modulators' rates. */
    [[gnu::always_inline]] inline FrameControls beginFrame (float& inLeft, float& inRight, const ShimmerFeedbackPath* path) noexcept;

    /** What beginFrame gives for every frame of a group while the ramps,
        the send blend and the modulators' rates hold their values (the
        group then needs only heldFrame per frame); false when they do not. */
    bool heldControls (const ShimmerFeedbackPath* path, FrameControls& held, bool decayMayGlide = false) const noexcept;

    /** beginFrame while heldControls holds: the input check and the
        control values' countdown, the rest of it being the held values. */
    [[gnu::always_inline]] inline void heldFrame (float& inLeft, float& inRight, const FrameControls& held) noexcept;
    /** A frame's input check: a non-finite input makes both 0 and raises a fault. */
    [[gnu::always_inline]] inline void checkInputs (float& inLeft, float& inRight) noexcept;

    /** Each frame's feedback gains of a group whose decay glides: row i
        frame i's gainsA and gainsB (a group's eight frames). */
    struct GlidingGains
    {
        alignas (32) float a[8][8], b[8][8];
        bool uniform = false; ///< every frame's gains the same (the runtime values worked out again, if at all, at the group's first frame)
    };

    /** Where the decay glides and every other control holds (heldControls
        otherwise), with no tone or size the control values would take up
        within the group: the decay's steps, the control values' countdown
        and the runtime values for each frame of the group, in the frames'
        order, each frame's gains into gains; false, with nothing done,
        where not. Nothing a frame reads or mixes before its line inputs
        depends on the decay, so the group then runs settled. */
    bool glideDecayOverGroup (const ShimmerFeedbackPath* path, FrameControls& held, GlidingGains& gains) noexcept;

    /** mixFrame's steps between the damping and the line inputs: the two
        mixes, the output, the pitch path and the energies. */
    struct FrameMix
    {
        // Left unset: every step that makes one sets all its fields (a
        // group keeps eight, which a clearing would cost every group).
        std::array<float, 8> hA;
        __m128 hBPrime[2], p[2];
    };
    [[gnu::always_inline]] inline FrameMix mixDamped (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path) noexcept;

    /** mixDamped before the pitch path, from the damped reads: bank A's mix
        into m.hA, the output and the energies; true when the send runs,
        with the ladder's four inputs in send. */
    [[gnu::always_inline]] inline bool mixBeforePitch (float inLeft, float inRight, const std::array<float, 8>& dampedA, const std::array<float, 8>& dampedB, bool hasPath, FrameMix& m,
                                                       float& outLeft, float& outRight, float (&send)[4]) noexcept;
    /** mixDamped after the pitch path: bank B with the ladder's return (when
        sent) into m.hBPrime, the ladder's entry into m.p. */
    [[gnu::always_inline]] inline void mixAfterPitch (const std::array<float, 8>& dampedB, bool sent, const float (&returned)[4], FrameMix& m) const noexcept;

    /** mixFrameEight's sixteen line inputs from a frame's mix into writeA and
        writeB; true when one faulted. */
    __attribute__ ((target ("avx"), always_inline)) inline bool lineInputsEight (float inLeft, float inRight, const FrameMix& m, float* writeA, float* writeB) const noexcept;
    /** mixFrame with the damping and the line inputs eight lines per AVX
        vector: the same operations lane for lane, so the same values. */
    __attribute__ ((target ("avx"), always_inline)) inline bool mixFrameEight (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path, float* writeA, float* writeB) noexcept;
    [[gnu::always_inline]] inline bool mixFrame (float inLeft, float inRight, const FrameControls& c, float& outLeft, float& outRight, ShimmerFeedbackPath* path, float* writeA, float* writeB) noexcept;

    /** A frame's end after its writes: the mute counts down, and a faulted
        line input or a non-finite output silences the frame and raises a fault. */
    [[gnu::always_inline]] inline void endFrame (float& outLeft, float& outRight, bool limitFault) noexcept;

    /** Frames per group: a group writes each line once per four frames. */
    static constexpr int groupFrames = 8;

    /** How many groups in a row can run from the write positions now, each
        moving them on by a group (see processBlock): 0 where none can.
        Compiled for AVX: asked only where the groups run (useEightLanes). */
    __attribute__ ((target ("avx"))) int groupsThatFit() noexcept;
    /** Where no group fits at a line's end: a settled group can still run
        when its reads stay clear of its own writes and their span is short
        enough for a wrapWindowLength window (the reads or writes that cross
        an end then go through one). */
    __attribute__ ((target ("avx"))) bool groupFitsAcrossEnds() noexcept;

    /** groupsThatFit's and groupFitsAcrossEnds' bounds for the size and motion
        depth they were worked out at, per line as write positions: a group
        fits where, in both banks, w lies past beforeInside (the reads before
        w) or short of pastWrapped (the reads wrapped to the line's far end),
        and short of pastLastStart (the writes before the end). */
    struct GroupBounds
    {
        alignas (16) std::array<std::int32_t, 8> beforeInsideA{}, pastWrappedA{}, beforeInsideB{}, pastWrappedB{}, pastLastStart{};
        float scale = 0.0f, motion = 0.0f;
        bool valid = false, acrossEnds = false;
    };
    /** The bounds were worked out at the size and motion depth in use. */
    [[gnu::always_inline]] inline bool groupBoundsCurrent() const noexcept;
    /** The bounds worked out for the size and motion depth in use. */
    void refreshGroupBounds() noexcept;

    /** The samples a read that crosses a line's end is gathered into. */
    static constexpr int wrapWindowLength = 64;
    /** One group that fits: settled (true, with held what heldControls
        gave) or not (false). */
    __attribute__ ((target ("avx"))) bool processGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path,
                                                        FrameControls& held) noexcept;
    /** processBlock where the groups run (useEightLanes): compiled for AVX,
        so that the groups' checks and calls inline into its loop. */
    __attribute__ ((target ("avx"), noinline)) void processBlockInGroups (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames,
                                                                          ShimmerFeedbackPath* path) noexcept;
    /** processGroup where the group does not run settled (held: what
        heldControls gave, controlsHeld its answer); apart, so that the
        settled groups' way through processGroup keeps a small frame. */
    __attribute__ ((target ("avx"), noinline)) void processUnsettledGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path,
                                                                           FrameControls& held, bool controlsHeld) noexcept;

    /** While heldControls holds and no control or runtime value can change
        within the group, so that no frame's pitch path feeds a later frame's
        reads or mix (bank B's reads reach back before the group). */
    bool groupSettled (const FrameControls& held, const ShimmerFeedbackPath* path) const noexcept;
    /** groupSettled's question of the control values alone: the only one
        whose answer can change from one settled group to the next. */
    [[gnu::always_inline]] inline bool controlsCachedFor (const FrameControls& held) const noexcept;

    /** processGroup in stages over the group's frames: all the reads (the
        taps' loads overlap), then the damping and mixes, then the pitch path
        for every frame that sends, then the line inputs and the frames' ends.
        A fault raised in the first two stages takes effect at its own
        frame in the last, as it would frame by frame. acrossEnds: where
        no group fits and groupFitsAcrossEnds holds. gliding: the
        frames' gains where glideDecayOverGroup took the controls' steps
        (else null, the controls held). */
    __attribute__ ((target ("avx"))) void processSettledGroup (const float* inLeft, const float* inRight, float* outLeft, float* outRight, ShimmerFeedbackPath* path,
                                                               const FrameControls& held, bool acrossEnds = false, const GlidingGains* gliding = nullptr) noexcept;

    /** Bank B's settled reads at one size scale: the delays' whole parts
        and carries, and the Lagrange weights of their fractions (lane j line
        j's), which hold while the scale does. */
    struct SettledReadsB
    {
        float whole[8], carry[8]; ///< carry: 1 where the delay has a fractional part, else 0
        float weights[4][8];
        float scale = 0.0f;
        bool valid = false;
    };
    /** settledReadsB worked out for the scale where it was not (from the
        settled delays at that scale). */
    __attribute__ ((target ("avx"))) void refreshSettledReadsB (float scale, __m256 settled) noexcept;

    /** How far ahead of a settled group its lines' slots are asked for. */
    static constexpr int prefetchFrames = 32;
    /** The group's writes into both banks' stores and the positions moved on. */
    __attribute__ ((target ("avx"))) void commitGroupWrites (const float (&writtenA)[groupFrames][8], const float (&writtenB)[groupFrames][8]) noexcept;
    /** The write positions a group on, after its writes. */
    __attribute__ ((target ("avx"))) void advanceGroupPositions() noexcept;

    /** A group's mixes with its frames in the lanes: x[j] lane i holds
        frame i's line j. */
    struct FrameLanes
    {
        __m256 hA[8], dampedB[8];
        alignas (32) float outLeft[groupFrames], outRight[groupFrames]; ///< the frames' outputs
    };

    /** mixBeforePitch for every frame of a group whose inputs are finite,
        with the frames in the lanes (the outputs in lanes.outLeft and
        outRight); the sends and the energies frame by frame. */
    __attribute__ ((target ("avx"))) void mixBeforePitchInLanes (const float* inLeft, const float* inRight, const std::array<float, 8>* dampedA, const std::array<float, 8>* dampedB,
                                                                 bool hasPath, FrameLanes& lanes, bool* sent, float (*sends)[4]) noexcept;

    /** mixAfterPitch and lineInputsEight for every frame of an unmuted
        group (allSent: every frame sent), the line inputs written straight
        into both banks' stores at the group's slots; false where a frame
        faults, the slots then to be written again (nothing reads them
        before). */
    __attribute__ ((target ("avx"))) bool lineInputsInLanes (const float* inLeft, const float* inRight, const FrameLanes& lanes, const bool* sent, bool allSent,
                                                             const float (*returned)[4], const GlidingGains* gliding) const noexcept;

    /** The output and shimmer energies' step for a frame. */
    void followEnergies (float outLeft, float outRight, float bankLeft, float bankRight) noexcept;

    /** updateShimmerRuntimeValues past its cache check (k: the path's finite shift, or 0). */
    void recomputeShimmerRuntimeValues (float decaySeconds, float shimmer, float k, bool hasPath) noexcept;
    /** The runtime values' long-decay boost at this decay and shimmer. */
    static float longDecayBoostFor (float decaySeconds, float shimmer) noexcept;

    /** ModulatedDelayLine::readFour of lines group .. group + 3 of a
        bank, with the line lengths and the shared write positions this
        network keeps: the same operations lane for lane, so the same values. */
    [[gnu::always_inline]] inline __m128 readFour (const std::array<ModulatedDelayLine, 8>& bank, std::size_t group, __m128 delays) noexcept;

    /** The general read readFour falls back on (lines still filling, taps
        across the end of a line), through the lines' own state. */
    [[gnu::noinline, gnu::cold]] __m128 readFourGeneral (const std::array<ModulatedDelayLine, 8>& bank, std::size_t group, __m128 delays) noexcept;

    /** The network writes its lines' stores itself and keeps their write
        positions; before a line is read through its own calls, its position
        and fill are brought in line with the network's. */
    void syncLineStates() noexcept;

    /** The eight modulators' next values, 0.76 sin (phase) + 0.24 random: a
        modulator whose value is not finite starts again and raises a fault. */
    [[gnu::always_inline]] inline void nextModulation (__m128& lo, __m128& hi) noexcept;
    /** nextModulation in one AVX vector (lane j line j's value): the same
        operations lane for lane, so the same values. */
    __attribute__ ((target ("avx"), always_inline)) inline __m256 nextModulationEight() noexcept;
    /** nextModulationEight for each frame of a group, the phases and random
        walks in registers from frame to frame and the countdowns moved on
        once; false, with nothing changed, where a value would not be
        finite (the frames then take nextModulationEight one by one). */
    __attribute__ ((target ("avx"), always_inline)) inline bool modulationForGroup (__m256 (&values)[groupFrames]) noexcept;
    /** modulationForGroup where a line draws a new target within the group
        (one group in eight): each draw at its own frame. */
    __attribute__ ((target ("avx"), noinline)) bool modulationDrawingInGroup (__m256 (&values)[groupFrames]) noexcept;
    float crossfadeScale() const noexcept;

    std::array<ModulatedDelayLine, 8> linesA, linesB;
    EightLineFdnDampingBank dampingA, dampingB;
    ModulatorBank modulators;
    std::array<float, 8> outputsA{}, outputsB{};
    std::array<float, 8> decayGains{}, gainsA{}, gainsB{};
    // Bank B's weight caches, cleared at reset; the four-line reads compute
    // the weights themselves, as cheaply as a cache hit.
    std::array<ModulatedDelayLine::InterpolationCache, 8> caches{};
    std::array<float, 8> baseDelaySamples{};

    // Line j of either bank is N_j samples long, and both banks are written
    // together: the lengths (as floats and as ints) and the write positions
    // every line j shares, kept here for the four-line reads.
    alignas (16) std::array<float, 8> lineSizes{};
    alignas (16) std::array<std::int32_t, 8> lineSizeInts{}, writePositions{};
    std::array<float*, 8> storesA{}, storesB{};
    // Frames written since reset, counted until every line has been written
    // all the way round (the longest line's length).
    std::int32_t framesWritten = 0, longestLine = 0;
    bool linesWrittenAround = false, lineStatesCurrent = true;

    dsp::LinearRamp sizeScale, decay, toneRamp, motionRamp, shimmerRamp, crossfade;
    double sampleRate = 48000.0;
    float size = 0.72f, decaySeconds = 8.5f, tone = 0.42f, motion = 0.0f, shimmer = 0.56f;
    float crossfadeFromScale = 1.0f, crossfadeToScale = 1.0f;
    float outputEnergy = 0.0f, shimmerEnergy = 0.0f;

    float shimmerSend = 0.0f, shimmerFeedbackGain = 0.0f, bankBDecayScale = 0.9f, longDecayBoost = 0.0f, returnGain = 0.0f, returnComplement = 0.0f;

    float cachedControlScale = 0.0f, cachedControlDecay = 0.0f, cachedControlTone = 0.0f;
    float cachedRuntimeDecay = 0.0f, cachedRuntimeShimmer = 0.0f, cachedRuntimeShift = 0.0f;
    bool cachedRuntimeHadPath = false;
    float cachedMotion = -1.0f, cachedPathDiffusion = -1.0f, blend = 1.0f;

    int controlCountdown = 0, feedbackMuteSamples = 0, faultCount = 0, ladderCalls = 0, groupCount = 0, groupsAcrossEnds = 0, decayGlideGroups = 0;
    bool prepared = false, crossfading = false, controlCacheValid = false, runtimeCacheValid = false;
    bool useEightLanes = false; ///< groups in AVX (chosen at prepare)
    GroupBounds groupBounds;
    SettledReadsB settledReadsB;
};
} // namespace marlume::fx

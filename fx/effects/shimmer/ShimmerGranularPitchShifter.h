#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/shimmer/GranularPitchRingBuffer.h"
#include "fx/effects/shimmer/ShimmerGrainWindow.h"

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/**
    A two-grain delay-line pitch shifter for the shimmer's feedback ladders
    (±12 semitones).

    The input is band-limited (a fourth-order Butterworth at 0.42 x rate /
    ratio) and written into a half-second ring. Two grains half a period
    apart read it back through complementary windows; each grain's read delay
    drifts by (1 - ratio) samples per sample and jumps back every 0.095 s.

    Where a grain restarts decides whether the tail warbles. While a grain is
    in the last 30 % of its period, a four-stage correlation search (65, 17, 9
    and 3 candidates over ±20 ms, ending with a parabolic fit) looks for the
    restart delay whose waveform lines up with what the other grain will be
    playing at that moment; it works on two of sixteen taps per call, one call
    every `decimation` samples (752 calls per search), so its cost per sample
    is small and fixed. Every tap lies at least 60 ms behind the write
    position, where the ring does not change while a candidate is scored, so
    from 1 kHz up a candidate's sixteen taps are read together in its last
    call (their loads overlap), with the same values and sums. A search that finds nothing convincing (or a silent
    ring) falls back to the nominal 0.11 s with a small seeded jitter. With no
    shift the grains never move, the jitter vanishes and no search runs.

    Ratio changes glide geometrically over 0.1 s; no search starts meanwhile.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class ShimmerGranularPitchShifter
{
public:
    /** Two cascaded biquads (the anti-alias filter) whose coefficient changes
        glide linearly over 32 samples. */
    class StereoLowPass
    {
    public:
        /** Coefficients {b0, b1, b2, a1, a2}; jump or glide over 32 samples. */
        void setCoefficients (const std::array<float, 5>& coefficients, bool jump) noexcept;
        void resetState() noexcept
        {
            state0 = {};
            state1 = {};
        }
        void process (float& left, float& right) noexcept;

        /** process() on a vector whose lanes 0 and 1 are left and right (the
            other lanes are carried along and mean nothing). Inline: the
            shifter runs two stages a frame. */
        __m128 processLanes (__m128 x) noexcept;

        const std::array<float, 5>& getCoefficients() const noexcept { return current; }

    private:
        friend class ShimmerGranularPitchShifter; // a pair's span keeps the states in registers

        /** Each coefficient of current in every lane of a vector. */
        void broadcastCurrent() noexcept
        {
            for (size_t k = 0; k < 5; ++k)
                currentLanes[k] = _mm_set1_ps (current[k]);
        }

        std::array<float, 5> current{}, target{}, increments{};
        __m128 currentLanes[5]{};
        // The two transposed-direct-form states, lane 0 left and lane 1 right.
        alignas (16) std::array<float, 4> state0{}, state1{};
        int glideSteps = 0;
    };

    /** Message thread. Shift non-finite -> 0, clamped ±12; the seed gets its lowest bit set. */
    void prepare (double sampleRate, float shiftSemitones, std::int64_t seed, const ShimmerGrainWindow& window);

    /** Audio thread. Clears the ring and filters, snaps the ratio and restarts both grains. */
    void reset() noexcept;

    /** Audio thread. A changed shift glides the ratio and cancels a running search. */
    void setShiftSemitones (float shiftSemitones) noexcept;

    /** Audio thread. New anti-alias coefficients for a ratio (at most every 32 samples). */
    void updateAntiAlias (float ratio) noexcept;

    /** Audio thread. One frame; the caller guarantees finite inputs. */
    void processFiniteSample (float left, float right, float& outLeft, float& outRight) noexcept;

    /** Audio thread. One frame of two shifters that share their settings
        (prepared, reset and shifted together, as the feedback path's two
        are); inputs and outputs: a's left and right, then b's. Both
        anti-alias filters run in one set of four lanes, a's filters
        carrying b's channels in their spare lanes, then each shifter plays
        its grains: the same samples as processFiniteSample on each, as
        long as the two are only ever run through here. */
    static void processFinitePair (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float (&inputs)[4], float (&outputs)[4]) noexcept;

    /** processFinitePair with the four outputs in the lanes of a vector, in
        their order, for a caller that goes on in lanes: the outputs come
        together in registers, never through four single stores that a
        vector read would wait for. */
    static __m128 processFinitePairLanes (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float (&inputs)[4]) noexcept;

    /** Internal steps of the correlation search, public for the owner's tests. */
    void beginAlignment (int grain, float writePosition, float ratio) noexcept;
    void advanceAlignment() noexcept;
    /** For the owner's tests: false reads each call's two taps in that call,
        as rates below 1 kHz do (the general path). */
    void setCandidatesReadTogether (bool together) noexcept { candidatesReadTogether = together && sampleRate >= 1000.0; }

    struct Grain
    {
        double phase = 0.0;
        double delaySamples = 0.0;
        bool alignmentRequested = false;
    };

    /** What a quiet pair span changes, kept from before it ran, so that the
        caller can take the pair back to the end of any of its frames. */
    struct PairSpanUndo
    {
        struct Kept
        {
            int writeIndex, antiAliasCountdown;
            bool searching; ///< a search ran (search holds its progress)
            struct
            {
                int stage, candidateIndex, tapIndex, decimationCounter;
                float chosenDelay, step, centreOffset, candidateOffset, bestOffset, bestScore, dotAccumulator, energyAccumulator;
                std::array<float, 3> fineScores;
                bool done;
            } search;
        };
        static constexpr int maximumFrames = 8;
        Kept a, b;
        /** a's filter states: each stage's two (b's filters run nothing in a pair). */
        __m128 filterStates[2][2];
        /** The grains' phases (grain 0 of a and of b, then grain 1 of a and
            of b) and delays (a's grains 0 and 1, then b's); a span changes
            nothing else of a grain. */
        alignas (32) double phases[4], delays[4];
        alignas (32) float ringA[2 * maximumFrames], ringB[2 * maximumFrames]; ///< the frames the span overwrote
        int numFrames = 0;
    };

    /** numFrames (at most PairSpanUndo::maximumFrames) frames of a pair
        whose inputs are all known (inputs[i] and outputs[i] frame i's lanes,
        as processFinitePairLanes takes and gives them): a's filters on every
        frame in turn, both rings' writes, then every frame's grain reads
        and sums, the grains' steps and the search's, as long as the span is
        quiet (every grain read inside the rings and, while they fill, of
        frames all written or all not yet written, no ratio or
        filter glide, no grain restart and no new search in it) and the
        processor has AVX. The same samples and state as processFinitePairLanes
        frame by frame; false, with nothing done, where the span is not quiet. */
    static bool processQuietPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const __m128* inputs, __m128* outputs, int numFrames, PairSpanUndo& undo) noexcept;

    /** After processQuietPairSpan: the pair as processFinitePairLanes would
        have left it after the span's first framesKept frames (the same
        inputs given again). */
    static void keepFramesOfPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const PairSpanUndo& undo, const __m128* inputs, int framesKept) noexcept;

    const Grain& getGrain (int index) const noexcept { return grains[(size_t)(index & 1)]; }
    float getRatio() const noexcept { return ratio.getCurrentValue(); }
    bool isRatioGliding() const noexcept { return ratio.isSmoothing(); }
    float getShiftSemitones() const noexcept { return shiftSemitones; }
    int getDecimation() const noexcept { return decimation; }
    int getAlignedGrain() const noexcept { return alignedGrain; }
    bool isAlignmentDone() const noexcept { return done; }
    float getChosenDelay() const noexcept { return chosenDelay; }
    float getNominalDelay() const noexcept { return nominalDelay; }
    float getBestScore() const noexcept { return bestScore; }
    float getReferenceEnergy() const noexcept { return referenceEnergy; }
    int getSearchCount() const noexcept { return searchCount; }
    double getBaseDelay() const noexcept { return baseDelay; }
    bool isPrepared() const noexcept { return prepared; }

private:
    float nextRandom() noexcept;
    double randomGrainDelay() noexcept;
    void idleAlignment() noexcept;
    void restartGrain (int index) noexcept;
    /** The current candidate's sixteen taps read and summed in tap order. */
    void scoreWholeCandidate() noexcept;
    /** scoreWholeCandidate with its reads eight taps a vector, on a
        processor with AVX: the same sums; false, with nothing done, where a
        tap needs the general read. */
    __attribute__ ((target ("avx"))) bool scoreWholeCandidateInEightLanes() noexcept;
    /** Asks for the cache lines of the taps of the current stage's
        candidate index (nothing past the stage's last). */
    void prefetchCandidate (int index) const noexcept;
    /** prefetchCandidate of the current stage's first candidatesAsked candidates. */
    void prefetchStageStart() const noexcept;
    /** How many candidates ahead their taps are asked for: in a quiet span
        one candidate is read every eight calls, and in a rack of shimmers
        the lines come from memory. */
    static constexpr int candidatesAsked = 3;
    /** The ratio's next step, and the anti-alias coefficients every 32 steps. */
    float nextRatio() noexcept;
    /** A frame after the anti-alias filter: the ring, both grains and the search. */
    void playGrains (float filteredLeft, float filteredRight, float q, float& outLeft, float& outRight) noexcept;

    /** Grain 0's window at its phase (grain 1's is 1 minus it). */
    float windowWeight() const noexcept;
    /** windowWeight of a and of b in lanes 0 and 1 (the others mean nothing). */
    static __m128 windowWeightsOfPair (const ShimmerGranularPitchShifter& a, const ShimmerGranularPitchShifter& b) noexcept;

    /** playGrains after the ring's write and the grains' reads (reads: left
        and right of grain 0, then of grain 1; p: the write position): the
        sums, the grains' steps and restarts, and the search. Inline in
        both callers: it runs twice a frame. */
    [[gnu::always_inline]] inline void finishGrains (const float* reads, float w, int p, float q, float& outLeft, float& outRight) noexcept;
    /** finishGrains after its sums: the grains' steps and restarts, and the search. */
    [[gnu::always_inline]] inline void stepGrains (int p, float q) noexcept;

    /** playGrains of a pair, both shifters' grains read side by side in
        eight lanes where both rings are full and every position lies within
        a ring of its write position: the same samples. */
    __attribute__ ((target ("avx"))) static __m128 playGrainsOfPair (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const float* filtered, float qa, float qb) noexcept;

    /** processQuietPairSpan on a processor with AVX. */
    __attribute__ ((target ("avx"))) static bool runQuietPairSpan (ShimmerGranularPitchShifter& a, ShimmerGranularPitchShifter& b, const __m128* inputs, __m128* outputs, int numFrames, PairSpanUndo& undo) noexcept;
    /** While a candidate's taps are read together: of the next calls
        (at most calls), those before the one that reads and scores the
        candidate, counted as advanceAlignment counts them; how many. 0
        where candidates are read call by call. */
    int countCallsBeforeScoring (int calls) noexcept;
    /** How far ahead of a quiet span its rings' slots are asked for. */
    static constexpr int spanPrefetchFrames = 32;
    /** What a quiet span changes in this shifter, kept and given back. */
    [[gnu::always_inline]] inline void keepSpanState (PairSpanUndo::Kept& kept) const noexcept;
    void restoreSpanState (const PairSpanUndo::Kept& kept) noexcept;
    /** Grain 0's windows (windowWeight) of two shifters at two phases, in
        lanes 0 and 1, where both table positions lie in [0, 4096). */
    [[gnu::always_inline]] static inline bool windowWeightsAt (const ShimmerGrainWindow& windowA, const ShimmerGrainWindow& windowB, double phaseA, double phaseB, __m128& weights) noexcept;

    std::array<Grain, 2> grains{};
    GranularPitchRingBuffer ring;

    int alignedGrain = -1, stage = 0, candidateIndex = 0, tapIndex = 0, decimationCounter = 0;
    float referenceStart = 0.0f, nominalDelay = 0.0f, chosenDelay = 0.0f, step = 0.0f, centreOffset = 0.0f, candidateOffset = 0.0f, bestOffset = 0.0f, bestScore = -1.0f;
    float referenceEnergy = 0.0f, dotAccumulator = 0.0f, energyAccumulator = 0.0f;
    std::array<float, 16> referenceLeft{}, referenceRight{};
    std::array<float, 3> fineScores{};
    bool done = false;
    int searchCount = 0;

    std::array<float, 16> tapOffsets{};
    int decimation = 1;
    bool candidatesReadTogether = true;

    std::array<StereoLowPass, 2> antiAlias;
    const ShimmerGrainWindow* window = nullptr;

    float shiftSemitones = 0.0f;
    dsp::MultiplicativeRamp ratio;

    double sampleRate = 48000.0, grainLength = 4560.0, phaseIncrement = 1.0 / 4560.0, baseDelay = 5280.0, jitter = 9.6;
    float antiAliasRatio = 0.0f;
    int antiAliasCountdown = 0;
    std::uint64_t seed = 1, rngState = 1;
    bool prepared = false;
    bool eightLanes = false; ///< the processor has AVX (found at prepare)
};

inline __m128 ShimmerGranularPitchShifter::StereoLowPass::processLanes (__m128 x) noexcept
{
    if (glideSteps > 0)
    {
        --glideSteps;
        if (glideSteps == 0)
            current = target;
        else
            for (size_t k = 0; k < 5; ++k)
                current[k] += increments[k];
        broadcastCurrent();
    }

    // Each lane: out = b0 in + s0; s0 = b1 in − a1 out + s1; s1 = b2 in − a2 out.
    const auto s0 = _mm_load_ps (state0.data()), s1 = _mm_load_ps (state1.data());
    const auto& c = currentLanes;
    const auto out = _mm_add_ps (_mm_mul_ps (c[0], x), s0);
    _mm_store_ps (state0.data(), _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], out)), s1));
    _mm_store_ps (state1.data(), _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], out)));
    return out;
}
} // namespace marlume::fx

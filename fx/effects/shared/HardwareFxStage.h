#pragma once

#include "common/OnePoleSmoother.h"
#include "common/SampleSanitiser.h"
#include "fx/effects/shared/CharacterLevelMatcher.h"
#include "fx/effects/shared/HeldStagePairRun.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace marlume::fx
{
/** One row of the colour stage's profile table. */
struct HardwareFxProfileSpecification
{
    std::int32_t id = 0;
    float inputHighPassHz = 5.0f;    ///< DC-blocking corner of the input core
    float inputLowPassHz = 22000.0f; ///< band-limit corner of the input core
    float outputHighPassHz = 5.0f;
    float outputLowPassHz = 22000.0f;
    float inputSaturation = 0.0f; ///< soft-clip drive of the input core (0 = no clipping)
    float outputSaturation = 0.0f;
    float bias = 0.0f;                  ///< asymmetry of the soft clipper
    float envelopeCompressionDb = 0.0f; ///< dB of gain reduction per unit of envelope
    float releaseMilliseconds = 100.0f;
    float crosstalk = 0.0f;         ///< output-core stereo crosstalk per unit of amount
    float calibrationSpread = 0.0f; ///< size of the per-instance left/right mismatch
};

/** The four profiles, in id order. Both reverbs use row 3. */
struct HardwareFxStageConfig
{
    static constexpr int reverbProfileIndex = 3;
    static const std::array<HardwareFxProfileSpecification, 4> profiles;
};

/** The character amount (0 = transparent) and the drive and trim in dB, both
    scaled by the amount. */
struct HardwareFxStageParameters
{
    float amount = 0.0f;  ///< 0-1
    float driveDb = 0.0f; ///< ±18
    float trimDb = 0.0f;  ///< ±18
};

/**
    The reverbs' analog colour: per channel a DC blocker, a one-pole band
    limit, envelope-driven gain reduction and a biased soft clipper, mixed
    against the clean input by the character amount. The output core adds a
    trace of stereo crosstalk and a trim, and a CharacterLevelMatcher keeps the
    coloured signal from ever being louder than what came in.

    Small left/right mismatches of gain, filter corners and bias are drawn
    once per instance from the owner's seed (SplitMix64), so one instance
    always sounds the same and two never quite alike.

    Two cores: the input core colours what enters a reverb, the output core
    its wet output.

    10^x and tanh come from FastVectorMath (within 1.5e-7 relative of the
    library functions), both channels of a frame in one vector call; the
    settled block path takes two frames per call, or four through
    FastVectorMathAvx where the processor has AVX (the same values lane for
    lane). Constructed with row 0 and unprepared, the stage passes audio
    through with only a ±24 clamp.

    Threads: prepare on the message thread with the owner idle; reset,
    setParameters and processing on the audio thread, allocation- and
    lock-free.
*/
class HardwareFxStage
{
public:
    class StageCore
    {
    public:
        struct ChannelState
        {
            float previousInput = 0.0f;
            float dcBlocked = 0.0f;
            float lowPassed = 0.0f;
            float envelope = 0.0f;     ///< 0-8
            float biasFollower = 0.0f; ///< ±24
        };

        struct Calibration
        {
            std::array<float, 2> outputGainTrim{1.0f, 1.0f};
            std::array<float, 2> filterScale{1.0f, 1.0f};
            std::array<float, 2> biasScale{1.0f, 1.0f};
        };

        struct SmoothedParameter
        {
            float current = 0.0f;
            float target = 0.0f;
            float coefficient = 1.0f;

            void step() noexcept { dsp::OnePoleSmoother::approach (current, target, coefficient); } // never lands early
            bool isSettled() const noexcept { return current == target || current + (target - current) * coefficient == current; }
        };

        /** Message thread. The caller passes a finite rate (owners clamp it to 8-384 kHz). */
        void prepare (double sampleRate, const HardwareFxProfileSpecification& profile, std::uint64_t seed, HardwareFxStageParameters parameters, bool isOutputStage);

        /** The six calibration values for a seed (0 counts as 0x7f4a7c159e3779b9). */
        static Calibration makeCalibration (std::uint64_t seed, float spread) noexcept;

        /** One coloured sample of one channel. */
        float processChannel (ChannelState& state, float input, int channel, float amount, float driveDb) noexcept;

        /** One coloured, level-matched stereo frame. */
        std::pair<float, float> processWithParameters (float left, float right, float amount, float driveDb) noexcept;

        /** In place; nothing for a null pointer or numSamples <= 0. */
        void processBlock (float* left, float* right, int numSamples) noexcept;

        /** `before` over the block (its own block, the same as left and
            right), then processBlock: the same samples. In the settled
            block path each chunk of `before` runs inside the recursion
            loop of this core's chunk before it, so the two recursions'
            waits overlap. */
        void processBlockAfter (float* left, float* right, int numSamples, HeldLowPassPairRun& before) noexcept;

        /** processBlock, then `after` over the block (its own block, the
            same as left and right): the same samples. In the settled block
            path each chunk of `after` runs, once this core has finished it,
            inside the recursion loop of this core's chunk two later (the
            last but one beside the last chunk's level-matcher powers). */
        void processBlockThen (float* left, float* right, int numSamples, HeldHighPassPairRun& after) noexcept;

        /** One smoothing step, a cache refresh if needed, then one frame. */
        std::pair<float, float> processFrame (float left, float right) noexcept;

        /** Channel states, smoothers and the level matcher back to rest; keeps parameters and calibration. */
        void reset() noexcept;

        /** New targets; the currents glide at 25 ms. */
        void setParameters (HardwareFxStageParameters newParameters) noexcept;

        const HardwareFxStageParameters& getParameters() const noexcept { return parameters; }
        const Calibration& getCalibration() const noexcept { return calibration; }
        const SmoothedParameter& getAmount() const noexcept { return amount; }

        /** The settled chunk's constants on eight lanes for the AVX colour
            pass (colourFramesEight), and the bounds that choose its forms. */
        struct ColourPass
        {
            __m256 onePointFive, driveTerm, compression, amount, biasAmount, k, gainTrim, crosstalk, normaliser, trim, biasScale;
            bool saturate, isOutputStage;
            /** Every gain exponent within 10^x's range, so its clamp is left out. */
            bool gainsInRange;
            /** Every gain exponent within ±0.15, so 10^x is its polynomial alone. */
            bool gainsNearUnity;
            /** The mix and the trimmed output provably within ±limit (and finite),
                so their clamps, which would hand them back, are left out. */
            bool mixInside, trimmedInside;
            /** Every bias term's tanh argument below 0.625 in magnitude, so its tanh is the polynomial alone. */
            bool biasesSmall;
            /** The amount exactly 1, whose products hand their other factor back
                as it is, so they are left out. */
            bool amountIsOne;
        };

        /** Four frames per vector in the settled block path where the
            processor has AVX (chosen at prepare); false forces the two-frame
            form, which gives the same samples. */
        void setEightLanes (bool enabled) noexcept;

    private:
        /** One channel's filters, envelope and bias follower advanced by one
            sample; what the saturation still needs. */
        struct ChannelTerms
        {
            float x;            ///< the clamped input
            float lowPassed;
            float gainExponent; ///< gain in dB / 20
            float bias;
        };
        ChannelTerms advanceChannel (ChannelState& state, float input, std::size_t channel, float amount, float driveDb) const noexcept;

        void stepSmoothers() noexcept;
        /** settledBlock (in its encoding) where the parameters are settled, and whether they were. */
        bool settledBlockTakes (float* left, float* right, int numSamples, HeldLowPassPairRun* before, HeldHighPassPairRun* after) noexcept;
        /** The block path with settled parameters (the cache refreshed), in
            chunks: load, recursions, colour, level matcher. */
        void settledBlock (float* left, float* right, int numSamples, HeldLowPassPairRun* before, HeldHighPassPairRun* after) noexcept;
        /** settledBlock where the processor has AVX (useEightLanes): the
            same operations, only their encoding differs. */
        __attribute__ ((target ("avx"))) void settledBlockVex (float* left, float* right, int numSamples, HeldLowPassPairRun* before, HeldHighPassPairRun* after) noexcept;
        void refreshCacheIfNeeded() noexcept;
        /** A settled chunk's inputs, made safe, into the scratch; whether
            recursionsStayInside. */
        bool loadSettledChunk (const float* left, const float* right, int numSamples) noexcept;
        /** loadSettledChunk's loop eight frames per pass where the processor
            has AVX (useEightLanes): the frames of the whole passes made safe
            into the scratch, their largest magnitudes folded into `largest`
            (lanes 0 and 2 left, 1 and 3 right); returns how many frames. */
        __attribute__ ((target ("avx"))) int loadFramesEight (const float* left, const float* right, int numSamples, __m128& largest) noexcept;
        /** Whether the settled chunk's filters, envelope and bias follower
            stay so far inside their ranges that none of their clamps can
            bind (the chunk's inputs already in the scratch, each channel's
            largest magnitude in `largest`, lanes 0 and 2 left, 1 and 3 right). */
        bool recursionsStayInside (int numSamples, __m128 largest) const noexcept;
        /** The filters and followers over the loaded chunk's numSamples
            frames (without their clamps where unclamped), and in the same
            loop the level matcher's powers over the coloured chunk's
            matcherFrames frames (0 for none). With `beside`, its chunk
            from besideStart (numSamples frames long, matcherFrames 0 or
            numSamples; or, with numSamples 0, matcherFrames long) is
            stepped in the same loop. */
        template <typename Run>
        void runRecursions (bool unclamped, int numSamples, int matcherFrames, Run* beside, int besideStart) noexcept;
        /** runRecursions where the processor has AVX (useEightLanes): the
            same operations, only their encoding differs. */
        template <typename Run>
        __attribute__ ((target ("avx"))) void runRecursionsVex (bool unclamped, int numSamples, int matcherFrames, Run* beside, int besideStart) noexcept;
        /** A chunk of `run` on its own, in the settled block path: in the AVX
            form (useEightLanes) with LanePairs, the same values. */
        template <typename Run>
        void runChunkAlone (Run& run, int start, int numSamples) noexcept;
        template <typename Run>
        __attribute__ ((target ("avx"))) void runChunkAloneVex (Run& run, int start, int numSamples) noexcept;
        /** runRecursions' loop, inlined into both of its forms; with
            blendCoefficient (AVX only) the envelope's coefficient is picked
            by one blend rather than by masking bits into it. */
        template <bool blendCoefficient, typename Run>
        void recursionPass (bool unclamped, int numSamples, int matcherFrames, Run* beside, int besideStart) noexcept;
        /** colourFrames or colourFramesEight on the chunk in the scratch. */
        void colourSettledChunk (int numSamples) noexcept;
        /** The level matcher's gain on the coloured chunk (its powers already
            run), written out. */
        void finishSettledChunk (float* left, float* right, int numSamples) noexcept;
        /** finishSettledChunk's first pass eight frames per pass where the
            processor has AVX (useEightLanes): the coloured pairs of the whole
            passes written out as they are, and whether a frame among them is
            louder (its lanes or-ed into `anyLouder`); returns how many frames. */
        __attribute__ ((target ("avx"))) int pairsOutEight (float* left, float* right, int numSamples, __m128& anyLouder) const noexcept;

        /** The settled chunk's per-frame constants. */
        struct ColourTerms
        {
            float amount;
            float driveTerm; ///< amount × drive in dB
            float k;         ///< the soft clipper's slope
            bool saturate;
        };
        /** The chunk's gain, saturation, mix, crosstalk, trim and matcher
            power targets from the followers in the scratch; two frames per
            vector, or four in the AVX form. */
        void colourFrames (int n, const ColourTerms& terms) noexcept;
        __attribute__ ((target ("avx"))) void colourFramesEight (int n, const ColourTerms& terms) noexcept;

        /** The settled block path's scratch, one chunk long, both channels
            interleaved (left, right, left, right, ...), so one vector holds
            two frames (four with AVX); the vector passes read whole
            vectors, so a chunk's last vector may hold stale but finite
            values past its end. 128 frames: the passes' setup (their
            constants, the bounds that choose their forms) is paid per
            chunk, and the scratch still sits in L1 beside the reverb's
            own data. */
        static constexpr int chunkFrames = 128;
        struct ChunkScratch
        {
            alignas (16) std::array<float, 2 * chunkFrames + 8> x{};
            alignas (16) std::array<float, 2 * chunkFrames + 8> lowPassed{};
            alignas (16) std::array<float, 2 * chunkFrames + 8> envelope{};
            alignas (16) std::array<float, 2 * chunkFrames + 8> bias{}; ///< the bias followers
            alignas (16) std::array<float, 2 * chunkFrames + 8> wet{};
            /** The level matcher's power targets, (reference, coloured) per frame. */
            alignas (16) std::array<float, 2 * chunkFrames + 8> powerTerms{};
            /** Per frame: the two smoothed powers (reference, coloured), the
                gain target, the gain; the vector passes read whole groups of
                four frames. */
            alignas (16) std::array<float, 2 * chunkFrames + 8> powers{};
            alignas (16) std::array<float, chunkFrames + 4> gainTarget{};
            alignas (16) std::array<float, chunkFrames + 4> gain{};
        };
        ChunkScratch scratch{};
        /** colourFramesEight's constants, kept from chunk to chunk while the
            chunk's terms (colourPassMadeFrom) and the cache stay the same. */
        ColourPass colourPass{};
        ColourTerms colourPassMadeFrom{};
        bool colourPassValid = false;

        std::array<ChannelState, 2> channels{};
        std::array<float, 2> highPassPole{};
        std::array<float, 2> lowPassCoefficient{1.0f, 1.0f};
        HardwareFxProfileSpecification profile{};
        HardwareFxStageParameters parameters{};
        Calibration calibration{};
        SmoothedParameter amount, driveDb, trimDb;
        CharacterLevelMatcher levelMatcher;
        double sampleRate = 48000.0;
        float envelopeAttackCoefficient = 1.0f;
        float envelopeReleaseCoefficient = 1.0f;
        float biasFollowerCoefficient = 1.0f;
        float cachedAmount = 0.0f;
        float cachedTrimDb = 0.0f;
        float trimGain = 1.0f;
        float crosstalkAmount = 0.0f;
        float crosstalkNormaliser = 1.0f;
        bool cacheValid = false;
        bool isOutputStage = false;
        bool useEightLanes = false;
    };

    /** Message thread. Rate (non-finite: 48 kHz) clamped to 8-384 kHz; loads the
        profile row (clamped 0-3); amount non-finite -> 0, clamped 0-1; the owner
        gives each core its seed (its slot seed XOR its own constant). */
    void prepare (double sampleRate, HardwareFxStageParameters parameters, std::uint64_t inputSeed, std::uint64_t outputSeed,
                  int profileIndex = HardwareFxStageConfig::reverbProfileIndex);

    /** Both cores' choice of the four-frame AVX form (see StageCore). */
    void setEightLanes (bool enabled) noexcept;

    /** Audio thread. Both cores to rest, parameters and calibration kept. */
    void reset() noexcept;

    /** Audio thread. Hands both cores new targets when anything differs from
        the parameters in force (amount non-finite -> 0, clamped 0-1). */
    void setParameters (HardwareFxStageParameters newParameters) noexcept;

    /** Audio thread. One frame through a core; unprepared, only made finite and clamped to ±24. */
    std::pair<float, float> processInput (float left, float right) noexcept;
    std::pair<float, float> processOutput (float left, float right) noexcept;

    /** Audio thread. Blocks through a core; unprepared, only made finite and clamped to ±24. */
    void processInputBlock (float* left, float* right, int numSamples) noexcept;
    void processOutputBlock (float* left, float* right, int numSamples) noexcept;

    /** Audio thread. `before` over the block, then processOutputBlock (see StageCore::processBlockAfter). */
    void processOutputBlockAfter (float* left, float* right, int numSamples, HeldLowPassPairRun& before) noexcept;

    /** Audio thread. processInputBlock, then `after` over the block (see StageCore::processBlockThen). */
    void processInputBlockThen (float* left, float* right, int numSamples, HeldHighPassPairRun& after) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    const HardwareFxStageParameters& getParameters() const noexcept { return parameters; }
    const HardwareFxProfileSpecification& getProfile() const noexcept { return profile; }
    const StageCore& getInputCore() const noexcept { return inputCore; }
    const StageCore& getOutputCore() const noexcept { return outputCore; }

    static constexpr float limit = dsp::SampleSanitiser::Limit::plus27dB;

private:
    StageCore inputCore, outputCore;
    HardwareFxProfileSpecification profile = HardwareFxStageConfig::profiles[0];
    HardwareFxStageParameters parameters{};
    std::uint8_t profileIndex = 0;
    double sampleRate = 48000.0;
    bool prepared = false;
};
} // namespace marlume::fx

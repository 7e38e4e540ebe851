#pragma once

#include "common/FractionalDelayLine.h"
#include "common/LinearRamp.h"
#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlume::fx
{
/**
    The small space on the micro-grain wet signal: four independent
    four-line feedback tanks, one per space mode, crossfaded over 160 ms when
    the mode changes. A tank that is neither the current nor the previous mode
    keeps ringing unheard until its energy has decayed, then only advances its
    lines with zeros, once per block in bulk.

    Per block the processor calls setParameters and beginBlock, then
    processSample per sample and finishBlock at the end.

    Threads: prepare on the message thread (allocates the lines); everything
    else on the audio thread without allocation.
*/
class MicroGrainSpaceProcessor
{
public:
    static constexpr int numModes = 4;

    struct Profile
    {
        const char* name;
        std::array<float, 4> delayMs;
        float feedback;
        float damping;
        float spread;
        float crossfeed;
        float wetLevel;
        double tailSeconds;
    };

    static const std::array<Profile, numModes> profiles;

    /** One feedback tank: four damped lines mixed by a scaled Hadamard matrix. */
    class Tank
    {
    public:
        void prepare (double sampleRate, const Profile& profile);
        void reset() noexcept;

        MicroGrainStereoFrame processSample (MicroGrainStereoFrame x, float send) noexcept;

        /** processSample over the frames of a stretch (at most `longestBlock`)
            from the first, for as long as it runs: while its send is not 0
            or the tank still rings (`ringing` in and out, as the space keeps
            it). Returns the frames processed, their outputs in `outs`. */
        std::size_t processWhileRinging (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs,
                                         std::size_t count, bool& ringing) noexcept;

        /** The feedback write step in its two forms, which compute the same values. */
        void processFeedbackScalar (const std::array<float, 4>& feedback, const std::array<float, 4>& input, float send) noexcept;
        void processFeedbackSimd (const std::array<float, 4>& feedback, const std::array<float, 4>& input, float send) noexcept;

        /** The idle form: the lines advance with zeros, one sample or many. */
        void advancePristine (MicroGrainStereoFrame x) noexcept;
        void advancePristineBlock (MicroGrainStereoFrame x, std::uint64_t count) noexcept;

        double getEnergy() const noexcept { return energy; }
        double getTailSeconds() const noexcept { return tailSeconds; }
        const FractionalDelayLine& getLine (int k) const noexcept { return lines[(size_t)k]; }
        void setUseSimd (bool shouldUseSimd) noexcept { useSimd = shouldUseSimd; }

    private:
        /** The four line outputs of the next sample, the read of processSample. */
        std::array<float, 4> readLines() const noexcept;
        /** The rest of processSample from the four line outputs. */
        MicroGrainStereoFrame finishSample (const std::array<float, 4>& o, MicroGrainStereoFrame x, float send) noexcept;
        /** The reads of the next `count` samples, line by line, into
            `reads` (line-major): false, reading nothing, where a tap of the
            stretch would reach a frame the stretch itself writes. A line
            still filling reads as readAttachedSample would, and the stretch
            then ends where it fills (`count` comes back shortened). */
        bool readSettledStretch (std::size_t& count) noexcept;
        /** readAttachedSample's values at the next `count` samples of line
            k, which stays unfilled over them, into reads[k]: false where
            its taps do not step a frame a sample from a row before the
            write position (the caller then reads sample by sample). */
        bool readFillingLine (std::size_t k, std::size_t count) noexcept;
        /** The rest of processWhileRinging from the stretch's reads, one
            body compiled twice: as is, and for a processor with AVX in its
            three-operand encoding (the same operations, without the
            register copies). */
        std::size_t runReadStretch (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs, std::size_t count,
                                    bool& ringing) noexcept;
        __attribute__ ((target ("avx"))) std::size_t runReadStretchVex (const MicroGrainStereoFrame* x, const float* sends,
                                                                         MicroGrainStereoFrame* outs, std::size_t count, bool& ringing) noexcept;
        __attribute__ ((always_inline)) std::size_t runReadStretchInline (const MicroGrainStereoFrame* x, const float* sends,
                                                                           MicroGrainStereoFrame* outs, std::size_t count, bool& ringing) noexcept;

        std::array<FractionalDelayLine, 4> lines{};
        std::array<std::vector<float>, 4> buffers;
        std::array<double, 4> delaySamples{};
        /** The settled read of each line (its delay is fixed at prepare):
            the first of its four taps lies readBack samples behind the write
            position, weighted by readWeights (the line's own four-point
            Lagrange weights at its constant fraction). */
        std::array<std::uint64_t, 4> readBack{};
        std::array<std::array<double, 4>, 4> readWeights{};
        std::array<float, 4> dampingState{};
        std::array<float, 2> previousInput{};
        Profile profile = profiles[0];
        double tailSeconds = 0.0;
        double sampleRate = 44100.0;
        double energy = 0.0;
        /** Zero frames written to every line since anything else was (at
            most the rings' length, which all four lines share). */
        std::uint64_t zeroFramesWritten = 0;
        bool useSimd = false;
        bool wideReads = false; ///< the stretch reads take four samples per vector (AVX, found at prepare)
        std::array<std::array<float, 256>, 4> reads{};  ///< readSettledStretch's, line by line
        // processWhileRinging's per-sample values: the Hadamard mixes, the
        // line inputs times the send, the samples written and the energy terms.
        std::array<std::array<float, 4>, 256> mixes{}, sentInputs{}, writes{};
        std::array<double, 256> energyTerms{};
        std::array<double, 256> fillingFractions{}; ///< readFillingLine's, sample by sample
    };

    /** The most frames one processBlock call takes. */
    static constexpr std::size_t longestBlock = 256;

    void prepare (double sampleRate);
    void reset() noexcept;

    /** Amount 0..1 (non-finite 0) over 160 ms; a mode of 4 or more reads as 0. */
    void setParameters (float amount, std::uint8_t mode) noexcept;
    void beginBlock() noexcept;
    MicroGrainStereoFrame processSample (MicroGrainStereoFrame x) noexcept;

    /** processSample over `count` frames in place, in order (the same
        values): the tanks a stretch at a time, each on its own. */
    void processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept;

    /** Advances the tanks that slept this block by the block's length. */
    void finishBlock() noexcept;

    bool isRinging (int mode) const noexcept { return ringing[(size_t)mode]; }
    bool isIdleInBulk (int mode) const noexcept { return idleInBulk[(size_t)mode]; }
    std::uint8_t getCurrentMode() const noexcept { return currentMode; }
    std::uint8_t getPreviousMode() const noexcept { return previousMode; }
    std::int32_t getModeSteps() const noexcept { return modeSteps; }
    /** The amount rests at its target and no mode crossfade runs. */
    bool isSettled() const noexcept { return !amount.isSmoothing() && modeSteps == 0; }
    float getAmountCurrent() const noexcept { return amount.getCurrentValue(); }
    float getAmountTarget() const noexcept { return amount.getTargetValue(); }
    const Tank& getTank (int mode) const noexcept { return tanks[(size_t)mode]; }
    void setUseSimd (bool shouldUseSimd) noexcept;

private:
    /** A sample's crossfade gains (gIn 1, gOut 0 outside one) and the
        tanks' gains before the amount, at a countdown and previous mode;
        true while the modes crossfade. */
    bool modeGains (std::int32_t steps, std::uint8_t previous, std::array<float, numModes>& gains, float& gIn, float& gOut) const noexcept;
    /** The space's output of one sample from the tanks' outputs. */
    MicroGrainStereoFrame mixSample (MicroGrainStereoFrame x, float g, bool crossfading, float gIn, float gOut,
                                     MicroGrainStereoFrame previous, MicroGrainStereoFrame current) noexcept;
    /** processBlock's mix of a block without a mode crossfade: mixSample
        of each frame with the current tank's output. */
    void mixSettled (MicroGrainStereoFrame* frames, std::size_t count) noexcept;

    std::array<Tank, numModes> tanks;
    std::array<bool, numModes> ringing{};
    std::array<bool, numModes> idleInBulk{};
    MicroGrainStereoFrame lastIdleInput{};
    std::uint64_t idleSampleCount = 0;
    bool collectIdle = false;
    bool collectIdleThisBlock = false;
    dsp::LinearRamp amount;
    double sampleRate = 44100.0;
    std::int32_t modeFadeSteps = 1; ///< 160 ms, fixed at prepare
    /** (sin, cos) of the crossfade's angle by the steps still to go
        (1 .. modeFadeSteps), as floats. */
    std::vector<std::array<float, 2>> modeFadeGains;
    std::int32_t modeSteps = 0;
    std::uint8_t previousMode = 0;
    std::uint8_t currentMode = 0;
    bool prepared = false;

    // processBlock's per-sample values and the tanks' outputs.
    std::array<float, longestBlock> blockAmounts{}, blockGainsIn{}, blockGainsOut{};
    std::array<std::uint8_t, longestBlock> blockFading{}, blockPreviousModes{};
    std::array<std::array<float, longestBlock>, numModes> blockSends{};
    std::array<std::array<MicroGrainStereoFrame, longestBlock>, numModes> blockOuts{};
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"
#include "fx/effects/flexible_distortion/DistortionMode.h"
#include "fx/effects/shared/CharacterLevelMatcher.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace marlume::fx
{
/**
    The waveshaper of the flexible distortion: nine transfer curves behind a
    drive gain (up to 24..42 dB by mode, rising with the square of drive) and
    a bias offset. Drive, bias and the circuit-model share ("character")
    glide with a 40 ms one-pole and snap to their targets within 0.0005; the
    per-mode coefficients are cached and recomputed only while they move.

    Tube, Diode and Asymmetric blend the shaped sample with the circuit model
    (by character) and hold the blend to the shaped signal's level with a
    CharacterLevelMatcher. Bit Crush quantises to 24..2 bits; Downsample holds
    each value for 1..64 frames. Every output is finite and within ±4.

    A plain value: the lane copies it whole for its transient snapshot.
    Threads: prepare and prepareCircuitRestStates on the message thread; the
    rest on the audio thread, allocation-free.
*/
class DistortionNonlinearCore
{
public:
    static constexpr std::array<int, 12> bitDepths{24, 20, 16, 14, 12, 10, 8, 6, 5, 4, 3, 2};

    /** The coefficients of the current mode, drive and bias. */
    struct TransferCache
    {
        float preGain = 1.0f, biasOffset = 0.0f, shapeK = 1.0f, shapeNorm = 1.0f;
        float tubePositiveScale = 1.0f, tubeNegativeScale = 1.0f;
        float tubeSecondK = 1.0f, tubeSecondNorm = 1.0f, tubeSecondOffset = 0.0f, tubeSecondOffsetTanh = 0.0f;
        float diodePositiveThreshold = 1.0f, diodeNegativeThreshold = 1.0f, diodeSharpness = 1.0f;
        float diodePositiveGain = 1.0f, diodeNegativeGain = 1.0f;
        float asymmetricPositiveK = 1.0f, asymmetricNegativeK = 1.0f;
        float crushLevels = 1.0f, crushOffset = 0.0f;
    };

    /** Message thread: settles the circuit model's triode for the two rates
        the core may run at and hands it the diode table for the first (the
        analogue modes' rate; the caller keeps it alive, null for none). */
    void prepareCircuitRestStates (double firstRate, double secondRate, const DistortionDiodeLimiterTable* diodeTableForFirstRate)
    {
        circuit.prepareRestStates (firstRate, secondRate, diodeTableForFirstRate);
    }

    /** Rate, mode, and drive, bias and character as both current and target
        values; prepares the circuit model and the level matcher; clears the
        Downsample state and the cache. */
    void prepare (double sampleRate, DistortionMode mode, float drive, float bias, float character) noexcept;

    /** The lane's targets (clamped, non-finite drive and bias → 0, character → 1). */
    void setTargets (float drive, float bias, float character) noexcept;

    /** A different mode resets the circuit model and the Downsample state first. */
    void setMode (DistortionMode mode) noexcept;

    /** Smoothed values at their targets; circuit model, level matcher and
        Downsample state reset; cache invalid. */
    void reset() noexcept;

    /** Every sample of the block in place (two channels at most are shaped). */
    void processBlock (juce::dsp::AudioBlock<float>& block) noexcept;

    /** Recomputes the cache when mode, drive or bias moved or it is invalid. */
    void updateTransferCache() noexcept;

    /** One shaped sample (modes 0–7) with the current cache. */
    float processCurrentSample (float x) const noexcept;

    DistortionMode getMode() const noexcept { return mode; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isPrepared() const noexcept { return prepared; }

    /** Drive, bias and character sit exactly at their targets. */
    bool isSettled() const noexcept
    {
        return driveCurrent == driveTarget && biasCurrent == biasTarget && characterCurrent == characterTarget;
    }

    const TransferCache& getTransferCache() const noexcept { return cache; }

    /** Tests: false keeps the settled shapers at four samples per register
        even where the processor has AVX (eight), and the settled analogue
        block in the plain SSE encoding; from the next prepare. */
    void setEightLanes (bool allowed) noexcept { eightLanesAllowed = allowed; }
    bool usesEightLanes() const noexcept { return eightLanes; }

private:
    void smoothControls() noexcept;
    void processAnalogueFrame (juce::dsp::AudioBlock<float>& block, size_t index) noexcept;
    void processDownsampleFrame (juce::dsp::AudioBlock<float>& block, size_t index) noexcept;
    void refreshCircuitDrive (float drive, float bias) noexcept;
    void clearDownsample() noexcept;

    /** The settled analogue block on two channels: false (nothing done)
        where it does not run, a Tube whose cathodes lie outside
        DistortionTriodeChain's range, a diode limiter without its table (in
        Diode mode, or with a read beyond ±3.4 V) or a level matcher
        DistortionMatcherSteps does not run, which take the per-frame path. */
    template <DistortionMode shape, typename V>
    bool processSettledAnalogueBlock (juce::dsp::AudioBlock<float>& block) noexcept;

    /** processSettledAnalogueBlock in the VEX encoding (where the processor
        has AVX): the same operations, so the same samples, in fewer instructions. */
    template <DistortionMode shape>
    __attribute__ ((target ("avx"))) bool processSettledAnalogueBlockVex (juce::dsp::AudioBlock<float>& block) noexcept;

    template <DistortionMode shape>
    bool runSettledAnalogueBlock (juce::dsp::AudioBlock<float>& block) noexcept
    {
        return eightLanes ? processSettledAnalogueBlockVex<shape> (block) : processSettledAnalogueBlock<shape, distortion::Float4> (block);
    }

    /** The settled analogue block: what the circuit takes of each frame
        worked out ahead of its chain from one frame to the next, the blend
        and the matcher's two recursions a group and two groups of four
        frames behind it, and the next chunk's shaper beside it (V: the
        shaper's registers); the samples of the per-frame path. */
    template <DistortionMode shape, typename V>
    void processSettledChain (juce::dsp::AudioBlock<float>& block, float bias) noexcept;

    template <DistortionMode shape>
    void processSettledBlock (juce::dsp::AudioBlock<float>& block) noexcept;

    double sampleRate = 44100.0;
    float driveCurrent = 0.0f, driveTarget = 0.0f;
    float biasCurrent = 0.0f, biasTarget = 0.0f;
    float characterCurrent = 1.0f, characterTarget = 1.0f;
    float smoothingCoefficient = 1.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    DistortionCircuitModel circuit;
    CharacterLevelMatcher levelMatcher;
    bool cacheValid = false;
    DistortionMode cachedMode = DistortionMode::softClip;
    float cachedDrive = 0.0f, cachedBias = 0.0f;
    TransferCache cache;
    float downsamplePhase = 0.0f;
    DistortionMode mode = DistortionMode::softClip;
    bool heldValid = false;
    bool prepared = false;
    /** The settled shapers run eight samples per AVX register (chosen at prepare). */
    bool eightLanes = false;
    bool eightLanesAllowed = true;
};
} // namespace marlume::fx

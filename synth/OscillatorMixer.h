#pragma once

#include "common/LinearRamp.h"
#include "synth/OscillatorStereoSample.h"
#include "synth/SynthControlBlock.h"

#include <utility>

namespace marlume::synth
{
/** The mixer's control values of one sample. */
struct OscillatorMixerFrame
{
    float vco1Gain = 0.70710677f; // balance gain × level of oscillator 1
    float vco2Gain = 0.0f;        // balance gain × level of oscillator 2
    float routingA = 0.0f;        // filled by the voice for its own routing
    float routingB = 0.0f;
    float driveGain = 1.0f; // linear, 1 .. 15.85
    float outputGain = 0.85f;
};

/**
    The voice's oscillator mixer: smooths the two oscillator levels, the
    equal-power balance between the oscillators, the drive and the output
    level into per-sample gains, and saturates the voice's two filter buses.

    Ramps: levels and output 5 ms, balance 10 ms, drive 20 ms (on the linear
    gain, so the saturation moves evenly). The saturation is a [7/6] Padé
    approximant of tanh, exact to float rounding well inside ±5 and limited
    to ±1 beyond; silent buses and buses with equal channels are evaluated
    at most once.

    The voice owns it by value: prepare, setParameters on change and at note
    start, getNextControlFrame while any ramp moves (isRamping), processBusPair
    every sample. Audio thread; nothing allocates, locks or throws.
*/
class OscillatorMixer
{
public:
    OscillatorMixer() noexcept;

    /** Rate (44,100 when not positive or not finite) and ramp lengths; every
        ramp jumps to its parameter. */
    void prepare (double newSampleRate) noexcept;

    /** Clamps every field (a non-finite one takes its default) and retargets the
        ramps; nothing when all five are unchanged. */
    void setParameters (const OscillatorMixerParameters& newParameters) noexcept;

    /** Advances all five ramps one sample. */
    OscillatorMixerFrame getNextControlFrame() noexcept;

    /** True while any of the five ramps moves. */
    bool isRamping() const noexcept;

    /** Both buses through the drive saturation and the output gain. */
    std::pair<OscillatorStereoSample, OscillatorStereoSample> processBusPair (OscillatorStereoSample busA,
                                                                              OscillatorStereoSample busB,
                                                                              const OscillatorMixerFrame& frame) const noexcept;

    /** The rational tanh: u (135135 + 17325 u² + 378 u⁴ + u⁶) / (135135 + 62370 u²
        + 3150 u⁴ + 28 u⁶) inside ±5, ±1 outside, 0 for a non-finite input. */
    static float saturate (float u) noexcept;

    const OscillatorMixerParameters& getParameters() const noexcept { return parameters; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    OscillatorStereoSample processBus (OscillatorStereoSample bus, float drive, float output) const noexcept;

    double sampleRate = 44100.0;
    OscillatorMixerParameters parameters;

    dsp::LinearRamp vco1LevelRamp, vco2LevelRamp, balanceRamp, driveGainRamp, outputRamp;

    float cachedBalance;
    float vco1BalanceGain = 0.70710677f;
    float vco2BalanceGain = 0.70710677f;
};
} // namespace marlume::synth

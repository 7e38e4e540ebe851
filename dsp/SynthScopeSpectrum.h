#pragma once

#include "dsp/EngineTelemetry.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace marlume::dsp
{
/**
    The live spectrum behind the filter display: a 2,048-point FFT of the
    synth scope's last frame under a 4-term Blackman-Harris window, grouped
    into 96 logarithmic bands from 8 Hz to 20 kHz and smoothed per band
    (rise 0.45, fall 0.86 per 1/30 s). A full-scale sine reads 0 dB in its
    band: magnitudes are scaled by the window's coherent gain for a one-sided
    amplitude.

    The FFT object, the window and every buffer are members, so an update
    allocates nothing. Message thread (one owner); the scope it reads is
    written by the audio thread under its sequence counter.
*/
class SynthScopeSpectrum
{
public:
    static constexpr int numBands = 96;
    static constexpr int frameSize = SynthScopeTelemetry::frameSize;
    static constexpr float floorDb = -90.0f;
    static constexpr float drawThresholdDb = -84.0f;

    SynthScopeSpectrum();

    /** Reads the scope (at most four attempts, never waiting) and analyses the
        frame; when every attempt met a write, the levels stay as they are and
        the result is false. */
    bool update (const SynthScopeTelemetry& scope, double frameSeconds);

    /** Analyses one frame taken at `sampleRate` (0 or less reads bin 1 alone)
        and moves the levels towards it by `frameSeconds` (clamped to 0..1).
        A frame equal to the last one (bit for bit, at the same rate) is not
        transformed again: the levels move towards the bands already found. */
    void analyse (const std::array<float, frameSize>& frame, double sampleRate, double frameSeconds);

    /** The smoothed level of each band in dB, −90 before the first frame. */
    const std::array<float, numBands>& getBandLevels() const noexcept { return levels; }

    /** True when some band is above −84 dB (a silent output draws nothing). */
    bool hasVisibleLevel() const noexcept;

    /** Lower edge of band i (i = 0..96; 96 is the top edge, just below 20 kHz). */
    static float bandEdge (int i) noexcept;

    /** How many frames have been transformed (a repeated frame is not). */
    int getTransformCount() const noexcept { return transforms; }

private:
    void computeTargets (const std::array<float, frameSize>& frame, double sampleRate);

    juce::dsp::FFT fft { 11 };
    std::array<float, frameSize> samples {};
    std::array<float, 2 * frameSize> fftBuffer {};
    std::array<float, frameSize> window {};
    std::array<float, numBands> levels {};
    std::array<float, numBands> targets {};
    std::array<float, frameSize> analysedFrame {};
    double analysedRate = 0.0;
    bool targetsValid = false;
    int transforms = 0;
};
} // namespace marlume::dsp

#pragma once

#include "common/GlobalPitchTrackingState.h"
#include "common/LinearRamp.h"
#include "fx/effects/multimode_filter/StateVariableStage.h"

#include <array>
#include <utility>

namespace marlume::fx
{
/**
    The formant mode: three band-pass state-variable stages in parallel, one
    per formant of the vowel at a continuous position 0..4 (A, E, I, O, U;
    VowelFormantTable). The cutoff knob shifts every formant log-linearly by
    up to two octaves each way (20 Hz → ×0.25, 8 kHz → ×1, top → ×4), and the
    semitone offset and key tracking shift them further. Resonance scales
    every band's Q by 2^(2 · (r − 0.18)); Q stays within 0.7..30.

    Audio thread only; nothing allocates.
*/
class FormantFilterCore
{
public:
    struct BandFrame
    {
        float g = 0.0f, k = 0.0f, gain = 0.0f;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        bool valid = false;
    };

    void prepare (double sampleRate, float vowelPosition, float cutoffHz, float resonance) noexcept;
    void setCutoffControl (float cutoffHz, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept;

    /** Recomputes every band's targets from the vowel, shift and resonance. */
    void rebuildCoefficientTargets (int rampSamples, bool immediate) noexcept;

    /** Store a new position or resonance (sanitised); the caller rebuilds. */
    void setVowelPosition (float position) noexcept;
    void setResonance (float resonance) noexcept;

    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** processStereo on two buffers in place; while no ramp moves the band
        coefficients are computed once for the block (the same values). */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    float getCutoffHz() const noexcept { return cutoffHz; }
    float getFormantShift() const noexcept { return formantShift; }
    float getVowelPosition() const noexcept { return vowelPosition; }
    float getResonance() const noexcept { return resonance; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The band targets the ramps head for: centre frequency, damping, gain. */
    struct BandTarget
    {
        float frequencyHz, damping, gain;
    };
    BandTarget getBandTarget (int band) const noexcept;

    /** The two-octave shift of a (sanitised) knob cutoff at a rate: 0.25 at 20 Hz, 1 at 8 kHz, 4 at the top. */
    static float knobShift (float cutoffHz, double sanitisedRate) noexcept;

private:
    void advanceFrames() noexcept;
    void runBands (float* left, float* right, int numSamples) noexcept;

    struct Band
    {
        dsp::LinearRamp g, k, gain, frequency;
    };

    std::array<std::array<StateVariableStage, 3>, 2> channels;
    std::array<Band, 3> bands;
    std::array<BandFrame, 3> frames;

    double sampleRate = 44100.0;
    float vowelPosition = 0.0f;
    float cutoffHz = 8000.0f;
    float formantShift = 1.0f;
    float resonance = 0.18f;
    bool prepared = false;
};
} // namespace marlume::fx

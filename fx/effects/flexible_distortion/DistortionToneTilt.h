#pragma once

#include "common/LinearRamp.h"

#include <utility>

namespace marlume::fx
{
/**
    Tilts the spectrum around 1200 Hz: a one-pole (trapezoidal) low-pass
    splits each side, and the low and high parts take gains of
    10^(∓4.5 · tone / 20), normalised together to keep the power of a flat
    spectrum, so tone +1 lifts the highs and lowers the lows by 4.5 dB each
    before the normalisation. A tone change glides both gains over 60 ms.

    Threads: prepare anywhere before use; the rest on the audio thread.
*/
class DistortionToneTilt
{
public:
    /** Rate (sanitised), coefficient, the tone's gains at once; states cleared. */
    void prepare (double sampleRate, float tone) noexcept;

    /** A tone (non-finite → 0, clamped ±1) more than 1e-6 from the stored one glides to its gains. */
    void setTone (float tone) noexcept;

    void reset() noexcept;

    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** processStereo on every frame of two buffers in place. */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** The low and high gains of a tone value. */
    static std::pair<float, float> gainsFor (float tone) noexcept;

private:
    float processSide (float& state, float x, float lowGain, float highGain) const noexcept;

    float lowPassLeft = 0.0f, lowPassRight = 0.0f;
    dsp::LinearRamp lowGain, highGain;
    double sampleRate = 44100.0;
    float coefficient = 0.0f;
    float tone = 0.0f;
    bool enabled = false;
};
} // namespace marlume::fx

#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/flexible_distortion/DistortionFastMath.h"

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

    bool isEnabled() const noexcept { return enabled; }

    /** Neither gain glides: every sample takes the gains' targets. */
    bool isAtRest() const noexcept { return !lowGain.isSmoothing() && !highGain.isSmoothing(); }
    float getLowGain() const noexcept { return lowGain.getTargetValue(); }
    float getHighGain() const noexcept { return highGain.getTargetValue(); }
    float getCoefficient() const noexcept { return coefficient; }

    /** Both low-pass states as a stereo frame (left in lanes 0 and 2, right in 1 and 3). */
    distortion::Float4 loadLanes() const noexcept { return distortion::Float4{lowPassLeft, lowPassRight, lowPassLeft, lowPassRight}; }
    void storeLanes (distortion::Float4 s) noexcept
    {
        lowPassLeft = s[0];
        lowPassRight = s[1];
    }

    /** One side's sample (a float) or a stereo frame (lanes), the same
        operations on each: non-finite input counts as 0; a non-finite
        output clears the state and gives 0; values below 1e-25 flushed.
        finiteInput: the caller's x is finite already (a stage's output), so
        the input's check, which would leave it as it is, is left out. */
    template <typename T, bool finiteInput = false>
    __attribute__ ((always_inline)) static T stepSide (T& s, T x, float coefficient, float low, float high) noexcept
    {
        namespace lanes = distortion::lanes;
        if constexpr (!finiteInput)
            x = lanes::finiteOrZero (x);
        const T v = (x - s) * coefficient;
        const T lp = lanes::flushTiny (s + v);
        const T next = lanes::flushTiny (lp + v);
        const T out = lp * low + lanes::flushTiny (x - lp) * high;
        const auto finite = out - out == 0.0f;
        s = lanes::select (finite, next, lanes::splat<T> (0.0f));
        return lanes::select (finite, lanes::flushTiny (out), lanes::splat<T> (0.0f));
    }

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

#pragma once

#include "fx/effects/flexible_distortion/DistortionFilterParameters.h"
#include "common/LinearRamp.h"

#include <array>
#include <utility>

namespace marlume::fx
{
/**
    The distortion's resonant stereo filter: a trapezoidal state-variable
    stage whose low-, high-, band-pass and notch outputs (or the input, for
    "Off") are picked by type. A type change crossfades the five outputs'
    weights over 50 ms; cutoff and damping glide linearly over 40 and 60 ms.
    Up to q = 10 the damping is 1/q; from 10 to 18 the effective Q rises
    smoothly to 160, so the top of the range rings while the state stays
    bounded (a runaway state is cleared).

    Threads: prepare anywhere before use; the rest on the audio thread, where
    it never allocates.
*/
class DistortionMultimodeFilter
{
public:
    struct ChannelState
    {
        float ic1 = 0.0f, ic2 = 0.0f;
    };

    struct CoreCoefficients
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;
    };

    /** Rate (sanitised), type, sanitised cutoff and q applied at once; states cleared. */
    void prepare (double sampleRate, DistortionFilterParameters parameters) noexcept;

    /** A new type starts the response crossfade; a new cutoff or q starts its glide. */
    void setParameters (DistortionFilterParameters parameters) noexcept;

    /** Clears both channels' states. */
    void reset() noexcept;

    /** One stereo sample, every ramp advanced. */
    std::pair<float, float> processStereo (float left, float right) noexcept;

    /** Two buffers in place; nothing happens before prepare or for null pointers. */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** The damping k for a q (see the class comment). */
    static float dampingForQ (float q) noexcept;

    /** tan (π · min (cutoff / rate, 0.45)). */
    static float warpedCutoff (float cutoffHz, double sampleRate) noexcept;

    float getCutoffHz() const noexcept { return cutoffHz; }
    float getQ() const noexcept { return q; }
    DistortionFilterType getType() const noexcept { return static_cast<DistortionFilterType> (type); }

private:
    static bool stepCore (ChannelState& state, float& x, const CoreCoefficients& c, float& band, float& low) noexcept;
    float processChannel (ChannelState& state, float x, const CoreCoefficients& c) noexcept;

    /** processBlock's settled case for one response: no ramp, no crossfade. */
    template <int response>
    void processSettledBlock (float* left, float* right, int numSamples, const CoreCoefficients& c) noexcept;
    bool computeCoefficients (CoreCoefficients& c) const noexcept;
    void advanceWeights() noexcept;

    ChannelState left, right;
    std::array<float, 5> weights{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 5> targetWeights{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    dsp::LinearRamp g, k;
    double sampleRate = 44100.0;
    float cutoffHz = 12000.0f, q = 0.707f;
    std::uint8_t type = 0;
    int weightFadeRemaining = 0;
    bool enabled = false;
};
} // namespace marlume::fx

#pragma once

#include "fx/effects/flexible_distortion/DistortionFilterParameters.h"
#include "common/LinearRamp.h"
#include "fx/effects/flexible_distortion/DistortionFastMath.h"

#include <array>
#include <cmath>
#include <type_traits>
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

    /** No glide and no crossfade runs: the coefficients every sample of
        processBlock takes (false while anything moves, or when they are invalid). */
    bool getSettledCoefficients (CoreCoefficients& c) const noexcept
    {
        return enabled && !g.isSmoothing() && !k.isSmoothing() && weightFadeRemaining <= 0 && computeCoefficients (c);
    }

    /** Both channels' states as a stereo frame (left in lanes 0 and 2, right in 1 and 3). */
    struct Lanes
    {
        distortion::Float4 ic1, ic2;
    };

    Lanes loadLanes() const noexcept
    {
        using distortion::Float4;
        return {Float4{left.ic1, right.ic1, left.ic1, right.ic1}, Float4{left.ic2, right.ic2, left.ic2, right.ic2}};
    }
    void storeLanes (const Lanes& s) noexcept
    {
        left = {s.ic1[0], s.ic2[0]};
        right = {s.ic1[1], s.ic2[1]};
    }

    /** The core's arithmetic on a float or on lanes (the same operations in
        the same order): the input held finite and within ±32, the band and
        low outputs, the two memories' next values (flushed below 1e-25).
        finiteInput: x is finite already, only held within ±32. */
    template <typename T, bool finiteInput = false>
    __attribute__ ((always_inline)) static void coreArithmetic (T& x, T& ic1, T& ic2, const CoreCoefficients& c, T& band, T& low) noexcept
    {
        namespace lanes = distortion::lanes;
        if constexpr (finiteInput)
            x = lanes::clamp (x, -32.0f, 32.0f);
        else
            x = lanes::select (x - x == 0.0f, lanes::clamp (x, -32.0f, 32.0f), lanes::splat<T> (0.0f));
        const T t = x - ic2;
        band = c.a1 * ic1 + c.a2 * t;
        low = ic2 + c.a2 * ic1 + c.a3 * t;
        const T next1 = 2.0f * band - ic1;
        const T next2 = 2.0f * low - ic2;
        ic1 = lanes::select (lanes::magnitude (next1) < 1.0e-25f, lanes::splat<T> (0.0f), next1);
        ic2 = lanes::select (lanes::magnitude (next2) < 1.0e-25f, lanes::splat<T> (0.0f), next2);
    }

    /** The memories are finite and within ±1e6 (else the filter has run away). */
    template <typename T>
    __attribute__ ((always_inline)) static auto memoriesHold (T ic1, T ic2) noexcept
    {
        namespace lanes = distortion::lanes;
        if constexpr (std::is_same_v<T, float>)
            return std::isfinite (ic1) && std::isfinite (ic2) && !(std::abs (ic1) > 1.0e6f) && !(std::abs (ic2) > 1.0e6f);
        else
            return (ic1 - ic1 == 0.0f) & (ic2 - ic2 == 0.0f) & (lanes::magnitude (ic1) <= 1.0e6f) & (lanes::magnitude (ic2) <= 1.0e6f);
    }

    /** One settled sample of one response (0 off, 1 LP, 2 HP, 3 BP, 4 notch)
        on a stereo frame: processChannel's operations on each lane without
        a crossfade, so the same samples; a lane that runs away (or gives a
        non-finite output) is cleared and gives 0, as processChannel does.
        finiteInput: x is finite already (see coreArithmetic). The output is
        finite. */
    template <int response, bool finiteInput = false>
    __attribute__ ((always_inline)) static distortion::Float4 settledFrame (distortion::Float4& ic1, distortion::Float4& ic2, distortion::Float4 x,
                                                                            const CoreCoefficients& c) noexcept
    {
        namespace lanes = distortion::lanes;
        using distortion::Float4;
        const auto zero = lanes::splat<Float4> (0.0f);
        Float4 band, low;
        coreArithmetic<Float4, finiteInput> (x, ic1, ic2, c, band, low);
        const auto holding = memoriesHold (ic1, ic2);
        Float4 out;
        if constexpr (response == 1)
            out = low;
        else if constexpr (response == 2)
            out = x - c.k * band - low;
        else if constexpr (response == 3)
            out = band;
        else if constexpr (response == 4)
            out = low + (x - c.k * band - low);
        else
            out = x;
        const auto keep = holding & (out - out == 0.0f);
        ic1 = lanes::select (keep, ic1, zero);
        ic2 = lanes::select (keep, ic2, zero);
        return lanes::select (keep & (lanes::magnitude (out) >= 1.0e-25f), out, zero);
    }

    /** Tests: false keeps the settled block in the plain SSE encoding even
        where the processor has AVX (the VEX encoding: same operations, same
        samples, fewer instructions); from the next prepare. */
    void setVexEncoding (bool allowed) noexcept { vexAllowed = allowed; }

    float getCutoffHz() const noexcept { return cutoffHz; }
    float getQ() const noexcept { return q; }
    DistortionFilterType getType() const noexcept { return static_cast<DistortionFilterType> (type); }

private:
    static bool stepCore (ChannelState& state, float& x, const CoreCoefficients& c, float& band, float& low) noexcept;
    float processChannel (ChannelState& state, float x, const CoreCoefficients& c) noexcept;

    /** processBlock's settled case for one response: no ramp, no crossfade. */
    template <int response>
    void processSettledBlock (float* left, float* right, int numSamples, const CoreCoefficients& c) noexcept;

    /** processSettledBlock in the VEX encoding (where the processor has AVX): the same samples. */
    template <int response>
    __attribute__ ((target ("avx"))) void processSettledBlockVex (float* left, float* right, int numSamples, const CoreCoefficients& c) noexcept;

    /** processSettledBlock's off response where nothing but the input moves
        the memories: false, with nothing written, where the general loop must run. */
    bool passSettledOffBlock (float* left, float* right, int numSamples, const CoreCoefficients& c) noexcept;

    template <int response>
    void runSettledBlock (float* left, float* right, int numSamples, const CoreCoefficients& c) noexcept
    {
        if (vexEncoding)
            processSettledBlockVex<response> (left, right, numSamples, c);
        else
            processSettledBlock<response> (left, right, numSamples, c);
    }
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
    bool vexEncoding = false;
    bool vexAllowed = true;
};
} // namespace marlume::fx

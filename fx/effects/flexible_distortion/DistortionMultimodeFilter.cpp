/*
 * Filters a stereo signal with a state-variable core that gives low, band, high and notch outputs
 * from two memories per channel. Cutoff and Q reach the core as the smoothed values g and k, from
 * which computeCoefficients derives the factors both channels share, and a change of type
 * crossfades the outputs by weights. processBlock takes the cheapest path the state allows:
 * per-sample coefficients while g or k glides, fixed coefficients during a crossfade alone, and a
 * loop specialised for one response once everything has settled. prepare must come first, since it
 * sets the rate that the fade lengths and the cutoff limit depend on.
 */
#include "fx/effects/flexible_distortion/DistortionMultimodeFilter.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionRates.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>

namespace marlume::fx
{
using distortion::flush;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::array<float, 5> oneHot (std::uint8_t type) noexcept
{
    // The index is the filter type's value, with 0 the unfiltered input, so a type out of range
    // falls back to passing the signal.
    std::array<float, 5> w{};
    w[type < 5 ? type : 0] = 1.0f;
    return w;
}
} // namespace

// Damping is 1 / Q up to Q = 10; above that a squared smoothstep adds up to 142 to the divisor, so
// resonance sharpens much faster. Q = 14 gives s = 0.5 and 1 / (14 + 35.5) ≈ 0.0202, and Q = 18
// gives 1 / 160 = 0.00625, exactly the floor.
float DistortionMultimodeFilter::dampingForQ (float qValue) noexcept
{
    const auto qq = std::max (0.35f, qValue);
    const auto s = std::clamp ((qq - 10.0f) / 8.0f, 0.0f, 1.0f);
    const auto smooth = s * s * (3.0f - 2.0f * s);
    return std::max (0.00625f, 1.0f / (qq + 142.0f * smooth * smooth));
}

float DistortionMultimodeFilter::warpedCutoff (float cutoff, double rate) noexcept
{
    // The tangent grows without bound towards half the sample rate, so the ratio stops at 0.45,
    // where the result is about 6.3. A cutoff of 12 kHz at 48 kHz gives 1.
    return (float)std::tan (pi * std::min ((double)cutoff / rate, 0.45));
}

void DistortionMultimodeFilter::prepare (double rate, DistortionFilterParameters parameters) noexcept
{
    sampleRate = distortion::sanitisedRate (rate);
    parameters = DistortionFilterParameters::sanitised (parameters, sampleRate);
    type = parameters.type;
    cutoffHz = parameters.cutoffHz;
    q = parameters.q;
    g.setCurrentAndTargetValue (warpedCutoff (cutoffHz, sampleRate));
    k.setCurrentAndTargetValue (dampingForQ (q));
    weights = targetWeights = oneHot (type);
    weightFadeRemaining = 0;
    vexEncoding = vexAllowed && juce::SystemStats::hasAVX();
    reset();
    enabled = true;
}

void DistortionMultimodeFilter::setParameters (DistortionFilterParameters parameters) noexcept
{
    parameters = DistortionFilterParameters::sanitised (parameters, sampleRate);
    if (parameters.type != type)
    {
        type = parameters.type;
        targetWeights = oneHot (type);
        // The weights themselves are not touched, so a type change in the middle of a fade carries
        // on from the present mix without a jump.
        weightFadeRemaining = distortion::samplesFor (0.05, sampleRate);
    }
    // The comparison is with the last accepted cutoff, which moves only when a glide starts, so
    // tiny steps add up until together they pass the threshold. Q works the same way.
    if (std::abs (parameters.cutoffHz - cutoffHz) > 1.0e-4f)
    {
        cutoffHz = parameters.cutoffHz;
        g.restart (warpedCutoff (cutoffHz, sampleRate), distortion::samplesFor (0.04, sampleRate));
    }
    if (std::abs (parameters.q - q) > 1.0e-5f)
    {
        q = parameters.q;
        k.restart (dampingForQ (q), distortion::samplesFor (0.06, sampleRate));
    }
}

void DistortionMultimodeFilter::reset() noexcept
{
    left = {};
    right = {};
}

bool DistortionMultimodeFilter::computeCoefficients (CoreCoefficients& c) const noexcept
{
    const auto gv = g.getCurrentValue();
    // Solves the core's feedback loop in closed form, so no sample of delay is needed in it. With
    // g = 1 and k = 1, d is 3 and a1, a2 and a3 are each 1/3. On failure c stays unset and the
    // callers must not use it.
    const auto d = 1.0f + gv * (gv + k.getCurrentValue());
    if (!(std::isfinite (d) && d > 0.0f))
        return false;
    c.a1 = 1.0f / d;
    c.a2 = gv * c.a1;
    c.a3 = gv * c.a2;
    c.k = k.getCurrentValue();
    return true;
}

void DistortionMultimodeFilter::advanceWeights() noexcept
{
    if (weightFadeRemaining <= 0)
        return;
    // Dividing what is left by the samples left makes equal steps: from 0 to 1 with four
    // remaining, the weight moves by 1/4, then (3/4) / 3 = 1/4, and so on.
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] += (targetWeights[i] - weights[i]) / (float)weightFadeRemaining;
    // Lands on the exact target, so rounding cannot leave a trace of the old type when
    // processChannel changes from the weighted mix to the single output.
    if (--weightFadeRemaining == 0)
        weights = targetWeights;
}

namespace
{
using distortion::Float4;
using distortion::Int4;
namespace lanes = distortion::lanes;
} // namespace

// The core's step: the band and low outputs, the two memories advanced;
// false, with the channel cleared, when a memory runs away.
__attribute__ ((always_inline)) inline bool DistortionMultimodeFilter::stepCore (ChannelState& s, float& x, const CoreCoefficients& c,
                                                                                 float& band, float& low) noexcept
{
    coreArithmetic (x, s.ic1, s.ic2, c, band, low);
    if (!memoriesHold (s.ic1, s.ic2))
    {
        s = {};
        return false;
    }
    return true;
}

float DistortionMultimodeFilter::processChannel (ChannelState& s, float x, const CoreCoefficients& c) noexcept
{
    float band, low;
    if (!stepCore (s, x, c, band, low))
        return 0.0f;

    // The high output is what remains of the input after the damped band and the low, so notch
    // comes to x − k · band. This x is the one stepCore may have rewritten through its reference,
    // not necessarily the caller's sample.
    const auto high = x - c.k * band - low;
    const auto notch = low + high;

    float out;
    if (weightFadeRemaining > 0)
        out = weights[0] * x + weights[1] * low + weights[2] * high + weights[3] * band + weights[4] * notch;
    else
        switch (static_cast<DistortionFilterType> (type))
        {
            case DistortionFilterType::lowPass:
                out = low;
                break;
            case DistortionFilterType::highPass:
                out = high;
                break;
            case DistortionFilterType::bandPass:
                out = band;
                break;
            case DistortionFilterType::notch:
                out = notch;
                break;
            case DistortionFilterType::off:
            default:
                out = x;
                break;
        }

    // Only this channel's memories are cleared, so the other one plays on undisturbed.
    if (!std::isfinite (out))
    {
        s = {};
        return 0.0f;
    }
    return flush (out);
}

std::pair<float, float> DistortionMultimodeFilter::processStereo (float l, float r) noexcept
{
    // Weights, g and k move once per frame, before the coefficients are made, so both channels of
    // a frame are filtered identically.
    advanceWeights();
    g.getNextValue();
    k.getNextValue();
    CoreCoefficients c;
    if (!computeCoefficients (c))
    {
        reset();
        return {0.0f, 0.0f};
    }
    return {processChannel (left, l, c), processChannel (right, r, c)};
}

void DistortionMultimodeFilter::processBlock (float* l, float* r, int numSamples) noexcept
{
    if (numSamples <= 0 || l == nullptr || r == nullptr || !enabled)
        return;

    // This is decided once per block: if a glide ends midway, the remaining samples still take the
    // per-sample path, and the faster ones wait for the next block.
    if (g.isSmoothing() || k.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
            std::tie (l[i], r[i]) = processStereo (l[i], r[i]);
        return;
    }

    CoreCoefficients c;
    if (!computeCoefficients (c))
    {
        reset();
        std::fill (l, l + numSamples, 0.0f);
        std::fill (r, r + numSamples, 0.0f);
        return;
    }
    // The type becomes a template argument here, so the loop needs no switch per sample. The
    // numbers match the enum values and the weight indices.
    if (weightFadeRemaining <= 0)
    {
        switch (static_cast<DistortionFilterType> (type))
        {
            case DistortionFilterType::lowPass:
                return runSettledBlock<1> (l, r, numSamples, c);
            case DistortionFilterType::highPass:
                return runSettledBlock<2> (l, r, numSamples, c);
            case DistortionFilterType::bandPass:
                return runSettledBlock<3> (l, r, numSamples, c);
            case DistortionFilterType::notch:
                return runSettledBlock<4> (l, r, numSamples, c);
            case DistortionFilterType::off:
            default:
                return runSettledBlock<0> (l, r, numSamples, c);
        }
    }
    // Only the type is fading, so one set of coefficients serves the block. If the fade ends
    // inside it, processChannel goes over to the single output by itself.
    for (int i = 0; i < numSamples; ++i)
    {
        advanceWeights();
        l[i] = processChannel (left, l[i], c);
        r[i] = processChannel (right, r[i], c);
    }
}

// processSettledBlock is always inlined, so its body is compiled here for AVX. This may therefore
// be called only on a processor that has AVX.
template <int response>
__attribute__ ((target ("avx"))) void DistortionMultimodeFilter::processSettledBlockVex (float* l, float* r, int numSamples, const CoreCoefficients& c) noexcept
{
    processSettledBlock<response> (l, r, numSamples, c);
}

template <int response>
__attribute__ ((always_inline)) inline void DistortionMultimodeFilter::processSettledBlock (float* l, float* r, int numSamples, const CoreCoefficients& c) noexcept
{
    // processChannel without a crossfade, for one response, with the left
    // channel in lane 0 and the right in lane 1: the same operations on each
    // lane, so the same samples; a lane that runs away (or gives a
    // non-finite output) is cleared and gives 0, as processChannel does.
    if constexpr (response == 0)
        if (passSettledOffBlock (l, r, numSamples, c))
            return;
    // The memories live in local registers during the loop and must be stored back after it, or
    // the next block would start from old state.
    auto [ic1, ic2] = loadLanes();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto out = settledFrame<response> (ic1, ic2, Float4{l[i], r[i], 0.0f, 0.0f}, c);
        l[i] = out[0];
        r[i] = out[1];
    }
    storeLanes ({ic1, ic2});
}

__attribute__ ((always_inline)) inline bool DistortionMultimodeFilter::passSettledOffBlock (float* l, float* r, int numSamples, const CoreCoefficients& c) noexcept
{
    // With the type off the output is the sanitised input and the memories
    // only follow it; they feed nothing of this block's output unless one
    // runs away. So the memories' chain runs alone, without the flush and
    // the runaway check between one sample and the next; the block is only
    // kept when neither would have done anything (no memory came to a
    // non-zero magnitude below 1e-25, none left ±1e6), and then its samples
    // and memories are the general loop's. Otherwise nothing is written and
    // the general loop runs from the same memories.
    const auto zero = lanes::splat<Float4> (0.0f);
    auto ic1 = Float4{left.ic1, right.ic1, 0.0f, 0.0f};
    auto ic2 = Float4{left.ic2, right.ic2, 0.0f, 0.0f};
    Int4 changed{};
    for (int i = 0; i < numSamples; ++i)
    {
        auto x = Float4{l[i], r[i], 0.0f, 0.0f};
        x = lanes::select (x - x == 0.0f, lanes::clamp (x, -32.0f, 32.0f), zero);
        const auto t = x - ic2;
        const auto band = c.a1 * ic1 + c.a2 * t;
        const auto low = ic2 + c.a2 * ic1 + c.a3 * t;
        // Each memory becomes twice its output less its old value, the trapezoidal integrator's
        // update. With g = k = 1 and a first input of 1 from cleared memories, band and low are
        // 1/3 and both memories become 2/3.
        ic1 = 2.0f * band - ic1;
        ic2 = 2.0f * low - ic2;
        // Both memories' magnitudes in one register (left, right of ic1, then of ic2).
        const auto m = __builtin_shuffle (lanes::magnitude (ic1), lanes::magnitude (ic2), Int4{0, 1, 4, 5});
        // The upper limit is tested as a negated "at most", so a NaN memory, which fails every
        // ordered comparison, is caught as well. Marks gather over the whole block, keeping the
        // loop free of branches.
        changed |= ((m < 1.0e-25f) & (m != 0.0f)) | ~(m <= 1.0e6f);
    }
    // This has to come before the first write to the samples or the members, because the caller
    // then filters the same block again from the start.
    if (changed[0] | changed[1] | changed[2] | changed[3])
        return false;

    left = {ic1[0], ic2[0]};
    right = {ic1[1], ic2[1]};
    for (auto* x : {l, r})
    {
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            auto v = lanes::load (x + i);
            v = lanes::select (v - v == 0.0f, lanes::clamp (v, -32.0f, 32.0f), zero);
            // Magnitudes below 1e-25 come out as 0, matching the flush on processChannel's output.
            lanes::store (x + i, lanes::select (lanes::magnitude (v) >= 1.0e-25f, v, zero));
        }
        // The last one to three samples get the same treatment one at a time, so a result does not
        // depend on where the block ends.
        for (; i < numSamples; ++i)
        {
            auto v = std::isfinite (x[i]) ? std::clamp (x[i], -32.0f, 32.0f) : 0.0f;
            x[i] = std::abs (v) >= 1.0e-25f ? v : 0.0f;
        }
    }
    return true;
}
} // namespace marlume::fx

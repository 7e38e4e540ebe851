/*
 * Runs a stereo low-pass as a cascade: a one-pole and one state-variable stage for Poles 3, or
 * three state-variable stages for Poles 6, followed by an output gain. The setters turn cutoff and
 * resonance into ramp targets; updateCoefficients advances the ramps in use by one step and
 * derives the coefficients the audio loop reads. processBlock refreshes them once for a settled
 * block and otherwise goes frame by frame through processStereo. Both routes end in
 * processSettledBlock, which filters the two channels in SSE lanes and falls back to the scalar
 * processChannel when a stage's coefficients are invalid. Until prepare has run, audio passes
 * through with just the input sanitising.
 */
#include "fx/effects/multimode_filter/RackVariablePoleLowPass.h"

#include "fx/effects/multimode_filter/FxFilterMode.h"
#include "fx/effects/multimode_filter/MultimodeFilterLanes.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <emmintrin.h>

namespace marlume::fx
{
namespace
{
using Config = MultimodeFilterConfig;

// Floor for the ramped damping; it matches the largest Q that qualities returns, 18 for three
// poles at resonance 1.
constexpr float minimumDamping = 1.0f / 18.0f;

float clampResonance (float r) noexcept
{
    // std::clamp would hand a NaN straight back, so non-finite values are replaced before
    // clamping.
    return std::isfinite (r) ? std::clamp (r, 0.0f, 1.0f) : 0.0f;
}

/** The stage Qs of a pole count at a resonance (unused stages 1). */
std::array<float, 3> qualities (int poles, float r) noexcept
{
    // Squaring keeps the low end of the control gentle: with three poles, r = 0.5 gives 18^0.25,
    // about 2.06, while r = 1 gives 18.
    const auto r2 = r * r;
    if (poles == 3)
        return {std::pow (18.0f, r2), 1.0f, 1.0f};
    return {0.5176381f * std::pow (1.8352591f, r2), 0.7071068f * std::pow (2.1920309f, r2), 1.9318516f * std::pow (7.2469335f, r2)};
}

bool outOfRange (float v, float limit) noexcept
{
    // A NaN compares false against the limit, so finiteness has to be tested separately.
    return !std::isfinite (v) || std::abs (v) > limit;
}
} // namespace

template <int Poles>
float RackVariablePoleLowPass<Poles>::compensationGain (float newResonance) noexcept
{
    const auto r = clampResonance (newResonance);
    const auto r2 = r * r;
    const auto q = qualities (Poles, r);
    // At r = 0 the Q terms cancel the 0.7071 and both branches give 1. At r = 1 three poles give
    // 15.87 / 18, about 0.88, and six give 15.85 / 20.6, about 0.77.
    if constexpr (Poles == 3)
        return std::clamp (0.7071068f * std::pow (10.0f, 24.0103f * r2 / 20.0f) / std::max (1.0e-6f, 0.7071068f * q[0]), 0.12f, 1.0f);
    else
        return std::clamp (0.7071068f * std::pow (10.0f, 27.0103f * r2 / 20.0f) / std::max (1.0e-6f, q[0] * q[1] * q[2]), 0.12f, 1.0f);
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::prepare (double rate, float cutoff, float newResonance) noexcept
{
    // The rate comes first because the cutoff limit, the warped coefficient and the ramp lengths
    // below are computed from it.
    sampleRate = Config::sanitiseSampleRate (rate);
    cutoffHz = Config::sanitiseCutoff (cutoff, Config::highestCutoffHz (sampleRate));
    cutoffRamp.setCurrentAndTargetValue (Config::warpedCoefficient (cutoffHz, sampleRate));
    setResonanceTargets (newResonance, true);
    for (auto& c : channels)
        c.clear();
    prepared = true;
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::setCutoffControl (float cutoff, float semitoneOffset, const GlobalPitchTrackingState& pitch, float keyTrack) noexcept
{
    const auto mode = Poles == 3 ? FxFilterMode::lowPass18 : FxFilterMode::lowPass36;
    const auto f = Config::sanitiseCutoff (Config::effectiveCutoffHz (cutoff, semitoneOffset, pitch, keyTrack, mode, sampleRate),
                                           Config::highestCutoffHz (sampleRate));
    // An unchanged cutoff leaves a running ramp alone; restarting it on each repeated control
    // update would keep stretching the glide.
    if (std::abs (f - cutoffHz) <= 1.0e-4f)
        return;
    cutoffHz = f;
    // The ramp runs on the warped coefficient, not on hertz, so no warping has to be computed per
    // sample.
    cutoffRamp.restart (Config::warpedCoefficient (f, sampleRate), Config::rampSamples (0.03, sampleRate));
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::setResonanceTargets (float newResonance, bool immediate) noexcept
{
    resonance = clampResonance (newResonance);
    const auto q = qualities (Poles, resonance);
    const auto n = Config::rampSamples (0.05, sampleRate);
    // The ramps carry damping, 1/Q, which is what the stage coefficients take. The immediate form
    // jumps to the target, as prepare needs, so that a fresh start does not glide from old values.
    for (size_t i = 0; i < 3; ++i)
    {
        if (immediate)
            dampings[i].setCurrentAndTargetValue (1.0f / q[i]);
        else
            dampings[i].restart (1.0f / q[i], n);
    }
    if (immediate)
        comp.setCurrentAndTargetValue (compensationGain (resonance));
    else
        comp.restart (compensationGain (resonance), n);
}

// Scalar path for one channel, reached when a stage in use has invalid coefficients. Such a stage
// clears itself and outputs zero, so the fallback reuses that handling instead of repeating it in
// the lanes.
template <int Poles>
__attribute__ ((always_inline)) inline float RackVariablePoleLowPass<Poles>::processChannel (ChannelState& s, float in) noexcept
{
    const auto x = Config::sanitiseInput (in);
    StateVariableStage::Outputs o;
    float y = 0.0f;

    if constexpr (Poles == 3)
    {
        // Trapezoidal one-pole: v is half the change of the memory. With a coefficient of 0.5,
        // memory 0 and input 1, v = 0.5, the output is 0.5 and the memory becomes 1.
        const auto v = (x - s.onePole) * onePoleCoefficient;
        const auto lp = s.onePole + v;
        s.onePole = Config::flushTiny (lp + v);
        s.stages[0].process (coefficients[0], dampingInUse[0], lp, o);
        y = gain * o.low;
    }
    else
    {
        auto signal = x;
        for (size_t i = 0; i < 3; ++i)
        {
            s.stages[i].process (coefficients[i], dampingInUse[i], signal, o);
            signal = o.low;
        }
        y = gain * signal;
    }

    // The output and the memories are both checked, since a bad memory would feed into later
    // samples. Clearing the whole channel lets it recover from the next sample on.
    auto bad = outOfRange (y, 128.0f) || outOfRange (s.onePole, 1.0e6f);
    for (const auto& stage : s.stages)
        bad = bad || outOfRange (stage.ic1, 1.0e6f) || outOfRange (stage.ic2, 1.0e6f);
    if (bad)
    {
        s.clear();
        return 0.0f;
    }
    return Config::flushTiny (y);
}

template <int Poles>
std::pair<float, float> RackVariablePoleLowPass<Poles>::processStereo (float left, float right) noexcept
{
    if (!prepared)
        return {Config::sanitiseInput (left), Config::sanitiseInput (right)};

    // Advances the ramps by one frame and then filters a block of one, so moving and settled audio
    // share the same filter code.
    updateCoefficients();
    processSettledBlock (&left, &right, 1);
    return {left, right};
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::updateCoefficients() noexcept
{
    const auto g = cutoffRamp.getNextValue();
    // The implicit one-pole equation solved for its step: g = 1 gives 0.5, and the result stays
    // below 1 for any finite g that is not negative.
    onePoleCoefficient = g / (1.0f + g);
    constexpr size_t usedStages = Poles == 3 ? 1 : 3;
    for (size_t i = 0; i < usedStages; ++i)
    {
        // Caps the stage Q at 18 even if the ramp lands slightly under its target through
        // rounding.
        dampingInUse[i] = std::max (dampings[i].getNextValue(), minimumDamping);
        coefficients[i] = SecondOrderCoefficients::make (g, dampingInUse[i]);
    }
    gain = std::clamp (comp.getNextValue(), 0.12f, 1.0f);
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    if (!prepared)
    {
        for (int i = 0; i < n; ++i)
            left[i] = Config::sanitiseInput (left[i]), right[i] = Config::sanitiseInput (right[i]);
        return;
    }

    // A ramp that does not move returns its value at every advance, so the
    // coefficients of the first frame are those of every frame.
    auto moving = cutoffRamp.isSmoothing() || comp.isSmoothing();
    for (const auto& d : dampings)
        moving = moving || d.isSmoothing();
    // Coefficients differ from frame to frame here, so each frame takes its own ramp step. The
    // choice holds for the whole block, even if the ramps finish partway through.
    if (moving)
    {
        for (int i = 0; i < n; ++i)
            std::tie (left[i], right[i]) = processStereo (left[i], right[i]);
        return;
    }

    updateCoefficients();
    processSettledBlock (left, right, n);
}

template <int Poles>
void RackVariablePoleLowPass<Poles>::processSettledBlock (float* left, float* right, int n) noexcept
{
    // Both channels at once, left in lane 0 and right in lane 1. Each stage
    // runs the update rearranged so that a memory's own term stays exact and
    // the sample-to-sample dependency is a multiply and two adds:
    //   ic1' = 2 band − ic1 = (2 a1 − 1) ic1 + 2 a2 t,
    //   ic2' = 2 low − ic2 = (ic2 + 2 a2 ic1) + 2 a3 t,  t = x − ic2,
    // the same values as the stage within float rounding. An output out of
    // range clears its channel at that sample; the memories' range and the
    // 1e-25 flush are checked once per call (a memory cannot leave the range
    // while the output stays within it, and the processor's denormal guard
    // covers the flush in between).
    constexpr int usedStages = Poles == 3 ? 1 : 3;
    // Clears the sign bit, which gives the absolute value per lane.
    const auto magnitude = [] (__m128 v) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); };
    const auto tiny = _mm_set1_ps (1.0e-25f);
    // Lanes under the threshold become zero. A NaN compares false and is kept, so the range checks
    // further down still see it.
    const auto flushTiny = [magnitude, tiny] (__m128 v) { return _mm_andnot_ps (_mm_cmplt_ps (magnitude (v), tiny), v); };
    const auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };

    bool valid = true;
    __m128 a2[3], a3[3], m11[3], b1[3], m21[3], b2[3];
    for (int s = 0; s < usedStages; ++s)
    {
        const auto& c = coefficients[(size_t)s];
        valid = valid && c.valid;
        a2[s] = _mm_set1_ps (c.a2);
        a3[s] = _mm_set1_ps (c.a3);
        // Follows from band = a1 ic1 + a2 t. For g = k = 1, a1 = a2 = a3 = 1/3, so this factor is
        // -1/3 and the input factors are 2/3; from zero memories an input of 1 sets both to 2/3,
        // as the scalar stage does.
        m11[s] = _mm_set1_ps (2.0f * c.a1 - 1.0f);
        b1[s] = _mm_set1_ps (2.0f * c.a2);
        m21[s] = _mm_set1_ps (2.0f * c.a2);
        b2[s] = _mm_set1_ps (2.0f * c.a3);
    }
    // Decided before the memories are loaded into registers, because processChannel works on the
    // stored channel state directly.
    if (!valid)
    {
        for (int i = 0; i < n; ++i)
            left[i] = processChannel (channels[0], left[i]), right[i] = processChannel (channels[1], right[i]);
        return;
    }

    auto& l = channels[0];
    auto& r = channels[1];
    __m128 ic1[3], ic2[3];
    for (int s = 0; s < usedStages; ++s)
    {
        ic1[s] = pair (l.stages[(size_t)s].ic1, r.stages[(size_t)s].ic1);
        ic2[s] = pair (l.stages[(size_t)s].ic2, r.stages[(size_t)s].ic2);
    }
    auto onePole = pair (l.onePole, r.onePole);
    const auto onePoleK = _mm_set1_ps (onePoleCoefficient), outputLimit = _mm_set1_ps (128.0f);
    const auto outputGain = _mm_set1_ps (gain);
    const auto laneMask = [] (bool keepLeft, bool keepRight)
    { return _mm_castsi128_ps (_mm_setr_epi32 (keepLeft ? -1 : 0, keepRight ? -1 : 0, 0, 0)); };

    for (int i = 0; i < n; ++i)
    {
        const auto x = MultimodeFilterLanes::sanitised (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)), 32.0f);
        auto signal = x;
        if constexpr (Poles == 3)
        {
            const auto v = _mm_mul_ps (_mm_sub_ps (x, onePole), onePoleK);
            signal = _mm_add_ps (onePole, v);
            onePole = _mm_add_ps (signal, v);
        }
        for (int s = 0; s < usedStages; ++s)
        {
            // t and low need the old ic2, and the ic2 update needs the old ic1, so the new ic1
            // waits in next1 until both have been used.
            const auto t = _mm_sub_ps (signal, ic2[s]);
            const auto low = _mm_add_ps (_mm_add_ps (ic2[s], _mm_mul_ps (a2[s], ic1[s])), _mm_mul_ps (a3[s], t));
            const auto next1 = _mm_add_ps (_mm_mul_ps (m11[s], ic1[s]), _mm_mul_ps (b1[s], t));
            ic2[s] = _mm_add_ps (_mm_add_ps (ic2[s], _mm_mul_ps (m21[s], ic1[s])), _mm_mul_ps (b2[s], t));
            ic1[s] = next1;
            signal = low;
        }
        auto y = flushTiny (_mm_mul_ps (outputGain, signal));
        // One bit per channel, set when the output is in range; a NaN leaves it clear. A result of
        // 2 means left failed and right passed, so left alone is cleared.
        const auto inRange = _mm_movemask_ps (_mm_cmple_ps (magnitude (y), outputLimit)) & 3;
        if (__builtin_expect (inRange != 3, 0))
        {
            // The channel's whole state cleared, silence for this sample.
            const auto keep = laneMask ((inRange & 1) != 0, (inRange & 2) != 0);
            for (int s = 0; s < usedStages; ++s)
                ic1[s] = _mm_and_ps (keep, ic1[s]), ic2[s] = _mm_and_ps (keep, ic2[s]);
            onePole = _mm_and_ps (keep, onePole);
            y = _mm_and_ps (keep, y);
        }
        _mm_store_ss (left + i, y);
        // _mm_store_ss writes lane 0, so the right channel is first copied there from lane 1.
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // The memories' range and flush, once per call.
    const auto stateLimit = _mm_set1_ps (1.0e6f);
    // For six poles onePole is still carried, but no stage reads it. A channel failing here
    // restarts from zero memories in the next call; samples already written stay as they are.
    auto inRange = _mm_cmple_ps (magnitude (onePole), stateLimit);
    for (int s = 0; s < usedStages; ++s)
        inRange = _mm_and_ps (inRange, _mm_and_ps (_mm_cmple_ps (magnitude (ic1[s]), stateLimit), _mm_cmple_ps (magnitude (ic2[s]), stateLimit)));
    const auto bits = _mm_movemask_ps (inRange);
    const auto keep = laneMask ((bits & 1) != 0, (bits & 2) != 0);
    // Writes one memory back for both channels, zeroed where the channel failed the range check or
    // the value is tiny.
    const auto finish = [&] (__m128 v, float& leftValue, float& rightValue)
    {
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_and_ps (keep, flushTiny (v)));
        leftValue = out[0], rightValue = out[1];
    };
    for (int s = 0; s < usedStages; ++s)
    {
        finish (ic1[s], l.stages[(size_t)s].ic1, r.stages[(size_t)s].ic1);
        finish (ic2[s], l.stages[(size_t)s].ic2, r.stages[(size_t)s].ic2);
    }
    finish (onePole, l.onePole, r.onePole);
}

// The header declares these two instantiations extern, so their member bodies are generated here.
template class RackVariablePoleLowPass<3>;
template class RackVariablePoleLowPass<6>;
} // namespace marlume::fx

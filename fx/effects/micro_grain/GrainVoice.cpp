/*
 * Renders a grain voice on top of the sample voice core: the core's frames get gain and envelope,
 * then an optional state-variable filter, then the grain window, and are added to double-precision
 * sums. `start` fixes window, filter and rotations for the whole grain. After that the window
 * comes one sample at a time from `windowValue` or in runs from `renderPlainRun` and
 * `renderPlainRunPair`. Both ways share the phasors and `windowIndex`, which names the sample the
 * phasor stands at, so each must leave them in step for the other.
 */
#include "fx/effects/micro_grain/GrainVoice.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlume::fx
{
namespace
{
// Multiplies two unit complex numbers held as {cos, sin}, which adds their angles. This advances a
// window by one sample without calling cos or sin.
void rotate (std::array<double, 2>& p, const std::array<double, 2>& r) noexcept
{
    // Both parts are computed before `p` is written, because each needs the old cosine and the old
    // sine.
    const auto c = p[0] * r[0] - p[1] * r[1];
    const auto s = p[1] * r[0] + p[0] * r[1];
    p = {c, s};
}

float clampUnitOrZero (float v) noexcept
{
    // `std::clamp` would let NaN through, so the finite test has to come first.
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

float finite (float v) noexcept
{
    return v - v == 0.0f ? v : 0.0f; // x − x is 0 exactly for finite x
}

__m128 finiteLanes (__m128 x) noexcept
{
    // The comparison yields all ones for a finite lane and zero for NaN or infinity, where x − x
    // is NaN. This relies on strict floating-point rules; a fast-math build may fold the test
    // away.
    return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()));
}

/** `StateVariableStep::clampValue` in four lanes: a non-finite lane 0, the others clamped. */
__m128 clampLanes (__m128 x) noexcept
{
    const auto limit = _mm_set1_ps (StateVariableStep::limit);
    // The mask is taken from the unclamped input because clamping hides the bad lanes:
    // `_mm_max_ps` returns its second operand for NaN, which would leave −limit instead of 0.
    const auto finiteMask = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
    return _mm_and_ps (_mm_min_ps (_mm_max_ps (x, _mm_sub_ps (_mm_setzero_ps(), limit)), limit), finiteMask);
}

/** `StateVariableStep::step` in four lanes without its limiting: the new
    states, the band and low outputs, and the lanes whose input error and new
    states stay within the limit (bit k for lane k). A lane outside must take
    the scalar step instead, which limits. */
struct StateVariableLanes
{
    __m128 a1, a2, a3;

    int step (__m128 x, __m128 state1, __m128 state2, __m128& band, __m128& low, __m128& n1, __m128& n2) const noexcept
    {
        // The states are trapezoidal integrators, so each new state is twice the output minus the
        // old state. An output of 0.5 from a state of 0.2 gives 0.8.
        const auto two = _mm_set1_ps (2.0f), limit = _mm_set1_ps (StateVariableStep::limit);
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto e = _mm_sub_ps (x, state2);
        band = _mm_add_ps (_mm_mul_ps (a1, state1), _mm_mul_ps (a2, e));
        low = _mm_add_ps (_mm_add_ps (state2, _mm_mul_ps (a2, state1)), _mm_mul_ps (a3, e));
        n1 = _mm_sub_ps (_mm_mul_ps (two, band), state1);
        n2 = _mm_sub_ps (_mm_mul_ps (two, low), state2);
        // Ordered comparisons are false for NaN, so a NaN lane also clears its bit and goes to the
        // scalar step.
        const auto inside = _mm_and_ps (_mm_and_ps (_mm_cmple_ps (_mm_and_ps (e, magnitude), limit), _mm_cmple_ps (_mm_and_ps (n1, magnitude), limit)),
                                        _mm_cmple_ps (_mm_and_ps (n2, magnitude), limit));
        return _mm_movemask_ps (inside);
    }
};

void addToSums (double* sums, __m128 x) noexcept
{
    // Widens the four floats to double in two halves; `sums` must have room for four doubles but
    // needs no alignment.
    _mm_storeu_pd (sums, _mm_add_pd (_mm_loadu_pd (sums), _mm_cvtps_pd (x)));
    _mm_storeu_pd (sums + 2, _mm_add_pd (_mm_loadu_pd (sums + 2), _mm_cvtps_pd (_mm_movehl_ps (x, x))));
}
} // namespace

void GrainVoice::clearKind() noexcept
{
    // Puts the grain's own fields in a neutral state: no filter, empty filter memory, and
    // rotations of {1, 0}, which leave a phasor where it is.
    grainLengthSamples = 0;
    windowShape = 0;
    filterMode = 0;
    filterStateLeft = filterStateRight = {};
    filterResonance = filterAmount = 0.0f;
    filterA1 = filterA2 = filterA3 = 0.0f;
    windowIndex = 0;
    fullCyclePhasor = fullCycleRotation = halfCyclePhasor = halfCycleRotation = {1.0, 0.0};
}

void GrainVoice::prepare (double rate) noexcept
{
    ReactiveSampleVoiceCore::prepare (rate);
    clearKind();
}

void GrainVoice::returnToIdle() noexcept
{
    ReactiveSampleVoiceCore::returnToIdle();
    clearKind();
}

bool GrainVoice::start (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    // A voice is reused for many grains, so filter memory and window position from the last one
    // must go, or the new grain would begin with its ringing.
    filterStateLeft = filterStateRight = {};
    windowIndex = 0;
    fullCyclePhasor = halfCyclePhasor = {1.0, 0.0};

    grainLengthSamples = e.durationSamples;
    windowShape = e.grainWindowShape;
    if (grainLengthSamples >= 2)
    {
        // Divides by n − 1 so that the first and last samples fall exactly on the window's ends.
        // With n = 5 the full cycle turns by 90° a sample, and the raised cosine reads 0, 0.5, 1,
        // 0.5, 0.
        const auto n1 = static_cast<double> (grainLengthSamples - 1);
        fullCycleRotation = {std::cos (2.0 * std::numbers::pi / n1), std::sin (2.0 * std::numbers::pi / n1)};
        halfCycleRotation = {std::cos (std::numbers::pi / n1), std::sin (std::numbers::pi / n1)};
    }
    else
    {
        // Length 0 would wrap and length 1 would divide by zero; such grains use a constant window
        // of 1 instead.
        fullCycleRotation = halfCycleRotation = {1.0, 0.0};
    }

    // An unknown mode counts as 0, no filter, and also forces the amount to 0 below.
    filterMode = e.filterMode < 3 ? e.filterMode : 0;
    filterResonance = clampUnitOrZero (e.filterResonance);
    filterAmount = filterMode != 0 ? clampUnitOrZero (e.filterAmount) : 0.0f;
    // The coefficients are designed once per grain, so the cutoff cannot move while it sounds. The
    // design uses the stored sample rate, so `prepare` has to come before `start`.
    const auto c = StateVariableStep::design (StateVariableStep::clampCutoff (e.filterCutoffHz, sampleRate), sampleRate, filterResonance, 11.45f);
    filterA1 = c.a1;
    filterA2 = c.a2;
    filterA3 = c.a3;

    // The core starts last and decides the result; the grain fields above are written even when it
    // returns false.
    return ReactiveSampleVoiceCore::start (e, kind);
}

float GrainVoice::taperedWindow (std::uint32_t k, std::uint32_t n) noexcept
{
    // Needs n of at least 2, which the callers check. The limit of 1 keeps positions past the end
    // at the closing zero.
    const auto x = std::min (static_cast<float> (k) / static_cast<float> (n - 1), 1.0f);
    constexpr auto pi = static_cast<float> (std::numbers::pi);
    // Cosine ramps cover the first and last 30 % with a flat top between them. For n = 11, k = 1
    // gives x = 0.1 and (1 − cos 60°) / 2 = 0.25, while k = 5 gives 1.
    if (x < 0.3f)
        return (1.0f - std::cos (pi * x / 0.3f)) / 2.0f;
    if (x > 0.7f)
        return (1.0f - std::cos (pi * (1.0f - x) / 0.3f)) / 2.0f;
    return 1.0f;
}

void GrainVoice::placePhasors (std::uint32_t k) noexcept
{
    // Computes both angles directly from the position, which also drops any rounding gathered by
    // repeated turns. The caller still has to bring `windowIndex` up to date.
    const auto x = std::min (static_cast<double> (k) / static_cast<double> (grainLengthSamples - 1), 1.0);
    fullCyclePhasor = {std::cos (2.0 * std::numbers::pi * x), std::sin (2.0 * std::numbers::pi * x)};
    halfCyclePhasor = {std::cos (std::numbers::pi * x), std::sin (std::numbers::pi * x)};
}

float GrainVoice::windowValue() noexcept
{
    const auto n = grainLengthSamples;
    // `renderedSamples` already counts the current sample here, hence the minus one; the test for
    // 0 prevents an unsigned wrap. The run path reads the counter before advancing it and needs no
    // correction.
    const std::uint32_t k = transform.renderedSamples == 0 ? 0 : transform.renderedSamples - 1;
    if (n < 2)
        return 1.0f;

    if (windowShape == 3)
        return taperedWindow (k, n);

    // In sequence the phasor already stands at k and only turns; after a jump it is placed anew.
    if (windowIndex != k)
        placePhasors (k);

    double w = 0.0;
    if (windowShape == 2)
    {
        // 2c² − 1 is the cosine of the doubled angle, so one phasor serves both cosine terms. The
        // window is 0.42 − 0.5 + 0.08 = 0 at c = 1 and 1 at c = −1.
        const auto c = fullCyclePhasor[0];
        w = 0.42 - 0.5 * c + 0.08 * (2.0 * c * c - 1.0);
        rotate (fullCyclePhasor, fullCycleRotation);
    }
    else if (windowShape == 1)
    {
        // A half sine: the half-cycle angle runs from 0 to π over the grain, so its sine rises
        // from 0 to 1 and falls back.
        w = halfCyclePhasor[1];
        rotate (halfCyclePhasor, halfCycleRotation);
    }
    else
    {
        // The raised cosine also serves every shape value not handled above.
        w = 0.5 - 0.5 * fullCyclePhasor[0];
        rotate (fullCyclePhasor, fullCycleRotation);
    }
    windowIndex = k + 1;
    return windowSample (w);
}

GrainVoice::TurningWindow GrainVoice::turningWindowAt (std::uint32_t k) noexcept
{
    // Hands out a copy of the phasor so that a loop can turn it locally. The caller must return it
    // with `keepTurnedPhasor` and set `windowIndex`, otherwise the voice keeps a stale position.
    if (windowIndex != k)
        placePhasors (k);
    return windowShape == 1 ? TurningWindow{halfCyclePhasor, halfCycleRotation, windowShape} : TurningWindow{fullCyclePhasor, fullCycleRotation, windowShape};
}

void GrainVoice::keepTurnedPhasor (const TurningWindow& window) noexcept
{
    (window.shape == 1 ? halfCyclePhasor : fullCyclePhasor) = window.phasor;
}

float GrainVoice::TurningWindow::next() noexcept
{
    // The formulas must stay equal to those in `windowValue`, or a grain would change its shape
    // when rendering switches between single samples and runs.
    double w = 0.0;
    if (shape == 2)
    {
        const auto c = phasor[0];
        w = 0.42 - 0.5 * c + 0.08 * (2.0 * c * c - 1.0);
    }
    else if (shape == 1)
    {
        w = phasor[1];
    }
    else
    {
        w = 0.5 - 0.5 * phasor[0];
    }
    rotate (phasor, rotation);
    return windowSample (w);
}

void GrainVoice::windowRun (std::uint32_t k, float* out, std::size_t count) noexcept
{
    const auto n = grainLengthSamples;
    if (n < 2)
    {
        std::fill_n (out, count, 1.0f);
        return;
    }
    if (windowShape == 3)
    {
        // The tapered shape is computed from the index alone, so neither phasor nor `windowIndex`
        // is touched.
        for (std::size_t j = 0; j < count; ++j)
            out[j] = taperedWindow (k + static_cast<std::uint32_t> (j), n);
        return;
    }

    // Only the first sample can jump; the rest turn the phasor, kept in registers.
    auto window = turningWindowAt (k);
    for (std::size_t j = 0; j < count; ++j)
        out[j] = window.next();
    keepTurnedPhasor (window);
    windowIndex = k + static_cast<std::uint32_t> (count);
}

std::uint32_t GrainVoice::readRunInputs (SampleVoiceReadBatchContext& context, bool countdownRuns, std::size_t count, float* left, float* right) noexcept
{
    // Moves the whole voice, except window and filter, on by `count` samples and leaves the gained
    // input in `left` and `right`. `count` must be 1 to `longestPlainRun`: the stack buffers end
    // there and the last frame is read at count − 1. Both callers ensure this.
    if (countdownRuns)
        crossfadeCountdown -= static_cast<std::int32_t> (count);
    primary.readPlainRun (context.prevalidatedView (sourceKind), left, right, count);
    samplesWithoutValidation -= count;

    // The envelope: the sustain's inline step holds 1; in the attack or the
    // release each sample takes its full step.
    float envelope[longestPlainRun];
    // The stage is checked once for the whole run, so a run that begins in the sustain gets 1
    // throughout and must not reach into the release.
    if (envelopeStage == sustain)
    {
        envelopeValue = 1.0f;
        envelopeElapsed += static_cast<std::uint32_t> (count);
        std::fill_n (envelope, count, 1.0f);
    }
    else
    {
        for (std::size_t j = 0; j < count; ++j)
            envelope[j] = stepEnvelope();
    }

    const auto k = transform.renderedSamples; // the window index of the run's first sample
    transform.renderedSamples += static_cast<std::uint32_t> (count);

    float gainsLeft[longestPlainRun], gainsRight[longestPlainRun];
    stepChannelGainsRun (gainsLeft, gainsRight, count);

    // Each input, four at a time: the frame (non-finite as 0) by its gain
    // and its envelope, non-finite as 0. It replaces the frame.
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const auto e = _mm_loadu_ps (envelope + j);
        _mm_storeu_ps (left + j, finiteLanes (_mm_mul_ps (_mm_mul_ps (finiteLanes (_mm_loadu_ps (left + j)), _mm_loadu_ps (gainsLeft + j)), e)));
        _mm_storeu_ps (right + j, finiteLanes (_mm_mul_ps (_mm_mul_ps (finiteLanes (_mm_loadu_ps (right + j)), _mm_loadu_ps (gainsRight + j)), e)));
    }
    for (; j < count; ++j)
    {
        // Follows the same order of products and finite tests as the four-lane loop, so a sample's
        // value does not depend on whether it falls in the remainder.
        left[j] = finite (finite (left[j]) * gainsLeft[j] * envelope[j]);
        right[j] = finite (finite (right[j]) * gainsRight[j] * envelope[j]);
    }
    // Taken before filter and window, unlike the frame the render methods return.
    lastInputFrame = {left[count - 1], right[count - 1]};
    return k;
}

std::array<float, 2> GrainVoice::renderPlainRun (SampleVoiceReadBatchContext& context, bool countdownRuns, std::size_t count, double* sumLeft,
                                                 double* sumRight) noexcept
{
    // A longer request is cut, not split: the caller has to ask again for the rest. An empty run
    // changes nothing and returns silence.
    count = std::min (count, longestPlainRun);
    if (count == 0)
        return {};

    float left[longestPlainRun], right[longestPlainRun];
    const auto k = readRunInputs (context, countdownRuns, count, left, right);

    // With amount 0 the filter would not be heard, so it is skipped and its states stay as they
    // are.
    const bool filtered = filterMode != 0 && filterAmount > 0.0f;
    if (filtersUnderTurningWindow())
    {
        // The phasor turns in the filter's loop: two chains from sample to
        // sample, side by side.
        auto turning = turningWindowAt (k);
        const auto out = finishFilteredRun (left, right, turning, count, sumLeft, sumRight);
        keepTurnedPhasor (turning);
        windowIndex = k + static_cast<std::uint32_t> (count);
        return out;
    }

    float window[longestPlainRun];
    windowRun (k, window, count);

    if (filtered)
    {
        // Gives the precomputed window the same `next` interface as the turning one, so a single
        // filter loop serves both.
        StoredWindow stored{window};
        return finishFilteredRun (left, right, stored, count, sumLeft, sumRight);
    }

    // No filter: every sample stands alone, four at a time.
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const auto w = _mm_loadu_ps (window + j);
        addToSums (sumLeft + j, clampLanes (_mm_mul_ps (w, _mm_loadu_ps (left + j))));
        addToSums (sumRight + j, clampLanes (_mm_mul_ps (w, _mm_loadu_ps (right + j))));
    }
    for (; j < count; ++j)
    {
        sumLeft[j] += StateVariableStep::clampValue (window[j] * left[j]);
        sumRight[j] += StateVariableStep::clampValue (window[j] * right[j]);
    }
    // The last output is computed again because the sums may already hold other voices.
    const auto last = count - 1;
    return {StateVariableStep::clampValue (window[last] * left[last]), StateVariableStep::clampValue (window[last] * right[last])};
}

template <typename Window>
std::array<float, 2> GrainVoice::finishFilteredRun (const float* inLeft, const float* inRight, Window& window, std::size_t count, double* sumLeft,
                                                    double* sumRight) noexcept
{
    // Each filter step needs the states of the one before, so the samples cannot be done four at a
    // time; the lanes carry the channels instead.
    const StateVariableStep::Coefficients c{filterA1, filterA2, filterA3};
    const StateVariableLanes lanes{_mm_set1_ps (c.a1), _mm_set1_ps (c.a2), _mm_set1_ps (c.a3)};
    const auto amount = _mm_set1_ps (filterAmount);
    const bool bandPass = filterMode == 2;

    // Lanes: left, right, then two idle lanes that stay 0.
    alignas (16) float s1[4]{filterStateLeft[0], filterStateRight[0], 0.0f, 0.0f};
    alignas (16) float s2[4]{filterStateLeft[1], filterStateRight[1], 0.0f, 0.0f};
    auto state1 = _mm_load_ps (s1), state2 = _mm_load_ps (s2);
    auto y = _mm_setzero_ps();
    for (std::size_t j = 0; j < count; ++j)
    {
        const auto x = _mm_unpacklo_ps (_mm_load_ss (inLeft + j), _mm_load_ss (inRight + j));
        __m128 band, low, n1, n2;
        // Only bits 0 and 1 count, as the other lanes are idle. The states are replaced only when
        // both channels pass, so the scalar branch still starts from the old ones.
        if ((lanes.step (x, state1, state2, band, low, n1, n2) & 3) == 3)
        {
            state1 = n1;
            state2 = n2;
        }
        else
        {
            // A channel leaves ±16: both take the scalar step, which limits.
            _mm_store_ps (s1, state1);
            _mm_store_ps (s2, state2);
            const auto l = StateVariableStep::step (c, inLeft[j], s1[0], s2[0]);
            const auto r = StateVariableStep::step (c, inRight[j], s1[1], s2[1]);
            state1 = _mm_load_ps (s1);
            state2 = _mm_load_ps (s2);
            band = _mm_setr_ps (l.band, r.band, 0.0f, 0.0f);
            low = _mm_setr_ps (l.low, r.low, 0.0f, 0.0f);
        }
        const auto wet = bandPass ? band : low;
        // Blends dry and filtered, then applies the window, so filter ringing fades with the grain
        // too. With x = 1, wet = 0 and amount 0.25 the blend is 0.75. `next` must run exactly once
        // per sample.
        y = clampLanes (_mm_mul_ps (_mm_set1_ps (window.next()), _mm_add_ps (x, _mm_mul_ps (amount, _mm_sub_ps (wet, x)))));
        // Packs the left and right sums into one register so that a single addition updates both.
        const auto sums = _mm_add_pd (_mm_loadh_pd (_mm_load_sd (sumLeft + j), sumRight + j), _mm_cvtps_pd (y));
        _mm_storel_pd (sumLeft + j, sums);
        _mm_storeh_pd (sumRight + j, sums);
    }
    _mm_store_ps (s1, state1);
    _mm_store_ps (s2, state2);
    filterStateLeft = {s1[0], s2[0]};
    filterStateRight = {s1[1], s2[1]};
    alignas (16) float out[4];
    _mm_store_ps (out, y);
    return {out[0], out[1]};
}

std::array<std::array<float, 2>, 2> GrainVoice::renderPlainRunPair (SampleVoiceReadBatchContext& context, GrainVoice& a, bool countdownRunsA, GrainVoice& b,
                                                                    bool countdownRunsB, std::size_t count, double* sumLeft, double* sumRight) noexcept
{
    // Renders two filtered voices in one register with the same results per voice as
    // `finishFilteredRun`. The turning window is taken without a check, so both grains need at
    // least two samples and a shape other than the tapered one.
    count = std::min (count, longestPlainRun);
    if (count == 0)
        return {};

    float leftA[longestPlainRun], rightA[longestPlainRun], leftB[longestPlainRun], rightB[longestPlainRun];
    const auto kA = a.readRunInputs (context, countdownRunsA, count, leftA, rightA);
    const auto kB = b.readRunInputs (context, countdownRunsB, count, leftB, rightB);
    auto turningA = a.turningWindowAt (kA);
    auto turningB = b.turningWindowAt (kB);

    // Lanes: a's left and right, then b's.
    const auto lanes = [] (float forA, float forB) noexcept { return _mm_setr_ps (forA, forA, forB, forB); };
    const StateVariableLanes filters{lanes (a.filterA1, b.filterA1), lanes (a.filterA2, b.filterA2), lanes (a.filterA3, b.filterA3)};
    const auto amount = lanes (a.filterAmount, b.filterAmount);
    // All ones for a band-pass voice, zero otherwise, so the two voices may use different filter
    // modes within one loop.
    const auto bandPass = _mm_cmpneq_ps (lanes (a.filterMode == 2 ? 1.0f : 0.0f, b.filterMode == 2 ? 1.0f : 0.0f), _mm_setzero_ps());

    alignas (16) float s1[4]{a.filterStateLeft[0], a.filterStateRight[0], b.filterStateLeft[0], b.filterStateRight[0]};
    alignas (16) float s2[4]{a.filterStateLeft[1], a.filterStateRight[1], b.filterStateLeft[1], b.filterStateRight[1]};
    auto state1 = _mm_load_ps (s1), state2 = _mm_load_ps (s2);
    auto y = _mm_setzero_ps();
    for (std::size_t j = 0; j < count; ++j)
    {
        const auto x = _mm_movelh_ps (_mm_unpacklo_ps (_mm_load_ss (leftA + j), _mm_load_ss (rightA + j)),
                                      _mm_unpacklo_ps (_mm_load_ss (leftB + j), _mm_load_ss (rightB + j)));
        __m128 band, low, n1, n2;
        // All four channels must pass. One that leaves the limit sends both voices through the
        // scalar step, again from the old states.
        if (filters.step (x, state1, state2, band, low, n1, n2) == 15)
        {
            state1 = n1;
            state2 = n2;
        }
        else
        {
            // A channel leaves ±16: every channel takes the scalar step, which limits.
            _mm_store_ps (s1, state1);
            _mm_store_ps (s2, state2);
            const StateVariableStep::Coefficients cA{a.filterA1, a.filterA2, a.filterA3}, cB{b.filterA1, b.filterA2, b.filterA3};
            const auto la = StateVariableStep::step (cA, leftA[j], s1[0], s2[0]);
            const auto ra = StateVariableStep::step (cA, rightA[j], s1[1], s2[1]);
            const auto lb = StateVariableStep::step (cB, leftB[j], s1[2], s2[2]);
            const auto rb = StateVariableStep::step (cB, rightB[j], s1[3], s2[3]);
            state1 = _mm_load_ps (s1);
            state2 = _mm_load_ps (s2);
            band = _mm_setr_ps (la.band, ra.band, lb.band, rb.band);
            low = _mm_setr_ps (la.low, ra.low, lb.low, rb.low);
        }
        const auto wet = _mm_or_ps (_mm_and_ps (bandPass, band), _mm_andnot_ps (bandPass, low));
        const auto w = lanes (turningA.next(), turningB.next());
        y = clampLanes (_mm_mul_ps (w, _mm_add_ps (x, _mm_mul_ps (amount, _mm_sub_ps (wet, x)))));
        // a's output joins the sums first, then b's: the order of one voice after the other.
        const auto withA = _mm_add_pd (_mm_loadh_pd (_mm_load_sd (sumLeft + j), sumRight + j), _mm_cvtps_pd (y));
        const auto withB = _mm_add_pd (withA, _mm_cvtps_pd (_mm_movehl_ps (y, y)));
        _mm_storel_pd (sumLeft + j, withB);
        _mm_storeh_pd (sumRight + j, withB);
    }
    _mm_store_ps (s1, state1);
    _mm_store_ps (s2, state2);
    // Each state pair goes back to its own voice and channel in the order it was loaded; the next
    // run continues from here.
    a.filterStateLeft = {s1[0], s2[0]};
    a.filterStateRight = {s1[1], s2[1]};
    b.filterStateLeft = {s1[2], s2[2]};
    b.filterStateRight = {s1[3], s2[3]};
    a.keepTurnedPhasor (turningA);
    b.keepTurnedPhasor (turningB);
    // Matches the phasors just stored. Without it the next window call would see a jump and place
    // them again with cos and sin.
    a.windowIndex = kA + static_cast<std::uint32_t> (count);
    b.windowIndex = kB + static_cast<std::uint32_t> (count);
    alignas (16) float out[4];
    _mm_store_ps (out, y);
    return {{{out[0], out[1]}, {out[2], out[3]}}};
}

} // namespace marlume::fx

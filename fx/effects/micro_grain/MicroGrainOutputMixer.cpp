/*
 * Blends the wet signal into the dry buffers in place while the mix rests. processSettledRun picks
 * one of two entry points to the same body, which works in chunks of three passes: clean the input
 * and scale the dry part, run the wet changes through a DC blocker while tracking wet energy, then
 * sum and limit. The previous wet sample, the blocker's state and the energy carry over between
 * chunks and calls, so runs must arrive in order. One mix value serves a whole run, so a moving
 * mix would be stepped, not ramped.
 */
#include "fx/effects/micro_grain/MicroGrainOutputMixer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <juce_core/juce_core.h>

namespace marlume::fx
{
namespace
{
constexpr float halfPi = 1.57079632679489661923f;

/** std::clamp (x, lo, hi) lane by lane, by selection: lo where x < lo,
    else hi where hi < x, else x with its bits (a denormal too, where
    denormals are read as 0). */
__m128 clampLanes (__m128 x, __m128 lo, __m128 hi) noexcept
{
    const auto below = _mm_cmplt_ps (x, lo), above = _mm_cmplt_ps (hi, x);
    x = _mm_or_ps (_mm_and_ps (below, lo), _mm_andnot_ps (below, x));
    return _mm_or_ps (_mm_and_ps (above, hi), _mm_andnot_ps (above, x));
}

/** Lanes whose value is finite: x − x is 0 exactly for finite x. */
__m128 finiteMask (__m128 x) noexcept
{
    // An infinity or NaN minus itself is NaN, which compares unequal to 0.
    return _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
}

/** sanitiseMicroGrainSample lane by lane (non-finite as 0). */
__m128 sanitiseLanes (__m128 x) noexcept
{
    // The mask is taken from x before clamping, because an infinity clamps to the limit and would
    // then pass as finite.
    return _mm_and_ps (finiteMask (x), clampLanes (x, _mm_set1_ps (-microGrainSampleLimit), _mm_set1_ps (microGrainSampleLimit)));
}

/** Each lane's value one lane before: `carried` in lane 0, lanes 0..2 of v above it. */
__m128 previousLanes (__m128 v, float carried) noexcept
{
    return _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4)), _mm_set_ss (carried));
}
} // namespace

void MicroGrainOutputMixer::prepare (double sampleRate) noexcept
{
    vexRuns = juce::SystemStats::hasAVX();
    mix.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.015));
    reset();
}

void MicroGrainOutputMixer::setVexRunsForTesting (bool enabled) noexcept
{
    // The switch can turn this path off anywhere, but on only where the CPU reports AVX, the
    // condition prepare uses.
    vexRuns = enabled && juce::SystemStats::hasAVX();
}

void MicroGrainOutputMixer::reset() noexcept
{
    // The cached cosine and sine stay as they are; settledRun refreshes them when the mix value
    // differs.
    mix.setCurrentAndTargetValue (0.5f);
    previousWet = {};
    dcState = {};
    wetEnergy = 0.0;
}

void MicroGrainOutputMixer::setMix (float newMix) noexcept
{
    mix.setTargetValue (std::isfinite (newMix) ? std::clamp (newMix, 0.0f, 1.0f) : 0.5f);
}

void MicroGrainOutputMixer::processSettledRun (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept
{
    if (vexRuns)
        settledRunVex (left, right, wet, dryGains, count);
    else
        settledRunBaseline (left, right, wet, dryGains, count);
}

void MicroGrainOutputMixer::settledRunBaseline (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept
{
    settledRun (left, right, wet, dryGains, count);
}

void MicroGrainOutputMixer::settledRunVex (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept
{
    settledRun (left, right, wet, dryGains, count);
}

// The shared body of both entry points, so a change to the arithmetic reaches the two alike.
inline void MicroGrainOutputMixer::settledRun (float* left, float* right, const MicroGrainStereoFrame* wet, const float* dryGains, std::size_t count) noexcept
{
    // A resting mix gives its target every sample; the pair follows it.
    const auto m = mix.getNextValue();
    if (m != pairMix)
        setPair (m);
    const auto wetScale = pairSin;

    // Bounds the stack arrays whatever the run length: 150 samples go as 64, 64 and 22. Within a
    // chunk the dry input is read in full before the last pass overwrites it.
    constexpr std::size_t chunk = 64;
    // The wet changes, then the blocker's outputs, as (left, right) pairs:
    // the blocker runs both channels in the low lanes of one vector.
    alignas (16) float dryLeft[chunk], dryRight[chunk], wetPairs[2 * chunk];
    alignas (16) double energyTerms[chunk];
    const auto one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    const auto mixLanes = _mm_set1_ps (m), cosLanes = _mm_set1_ps (pairCos), sinLanes = _mm_set1_ps (wetScale);
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));

    for (std::size_t done = 0; done < count;)
    {
        const auto n = std::min (count - done, chunk);
        auto* l = left + done;
        auto* r = right + done;
        const auto* w = wet + done;
        const auto* gains = dryGains + done;

        // Each sample's dry products and the wet change the DC blocker
        // takes (the wet input less the one before).
        std::size_t j = 0;
        for (; j + 4 <= n; j += 4)
        {
            const auto g = _mm_loadu_ps (gains + j);
            // A non-finite gain reads as 1, which means no ducking.
            const auto clamped = _mm_or_ps (_mm_and_ps (finiteMask (g), clampLanes (g, zero, one)), _mm_andnot_ps (finiteMask (g), one));
            // Ducking deepens with the mix: a gain of 0.2 at mix 0.5 leaves 1 - 0.5 * 0.8 = 0.6 of
            // the dry level, and at mix 0 it has no effect.
            const auto duck = _mm_sub_ps (one, _mm_mul_ps (mixLanes, _mm_sub_ps (one, clamped)));
            const auto dryScale = _mm_mul_ps (cosLanes, duck);
            _mm_store_ps (dryLeft + j, _mm_mul_ps (sanitiseLanes (_mm_loadu_ps (l + j)), dryScale));
            _mm_store_ps (dryRight + j, _mm_mul_ps (sanitiseLanes (_mm_loadu_ps (r + j)), dryScale));

            // Each load takes two frames, so a frame must be exactly two adjacent floats, left
            // then right. The shuffles turn l0 r0 l1 r1 and l2 r2 l3 r3 into four lefts and four
            // rights.
            const auto first = _mm_loadu_ps (&w[j].left), second = _mm_loadu_ps (&w[j + 2].left);
            const auto wl = sanitiseLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
            const auto wr = sanitiseLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
            const auto changeLeft = _mm_sub_ps (wl, previousLanes (wl, previousWet[0]));
            const auto changeRight = _mm_sub_ps (wr, previousLanes (wr, previousWet[1]));
            // Interleaves the changes again, because the blocker takes one left and right pair per
            // step.
            _mm_store_ps (wetPairs + 2 * j, _mm_unpacklo_ps (changeLeft, changeRight));
            _mm_store_ps (wetPairs + 2 * j + 4, _mm_unpackhi_ps (changeLeft, changeRight));
            // energyTerm of the four samples, in double lanes.
            const auto energyScale = _mm_set1_pd (0.0008 * 0.5);
            const auto squares = [] (__m128 x) noexcept
            {
                // Widened before squaring, so the squares are formed in double precision.
                const auto low = _mm_cvtps_pd (x), high = _mm_cvtps_pd (_mm_movehl_ps (x, x));
                return std::pair{_mm_mul_pd (low, low), _mm_mul_pd (high, high)};
            };
            const auto [leftLow, leftHigh] = squares (wl);
            const auto [rightLow, rightHigh] = squares (wr);
            _mm_store_pd (energyTerms + j, _mm_mul_pd (energyScale, _mm_add_pd (leftLow, rightLow)));
            _mm_store_pd (energyTerms + j + 2, _mm_mul_pd (energyScale, _mm_add_pd (leftHigh, rightHigh)));
            // The last lane of each channel is the sample before the next group, or before the
            // scalar tail.
            previousWet = {_mm_cvtss_f32 (_mm_shuffle_ps (wl, wl, _MM_SHUFFLE (3, 3, 3, 3))), _mm_cvtss_f32 (_mm_shuffle_ps (wr, wr, _MM_SHUFFLE (3, 3, 3, 3)))};
        }
        // The up to three samples left over, with the same arithmetic as the lanes, so that where
        // a run is split does not change the sound.
        for (; j < n; ++j)
        {
            const auto g = std::isfinite (gains[j]) ? std::clamp (gains[j], 0.0f, 1.0f) : 1.0f;
            const auto dryScale = pairCos * (1.0f - m * (1.0f - g));
            dryLeft[j] = sanitiseMicroGrainSample (l[j]) * dryScale;
            dryRight[j] = sanitiseMicroGrainSample (r[j]) * dryScale;
            const float wetIn[2]{sanitiseMicroGrainSample (w[j].left), sanitiseMicroGrainSample (w[j].right)};
            wetPairs[2 * j] = wetIn[0] - previousWet[0];
            wetPairs[2 * j + 1] = wetIn[1] - previousWet[1];
            energyTerms[j] = energyTerm (wetIn[0], wetIn[1]);
            previousWet = {wetIn[0], wetIn[1]};
        }

        // The DC blocker, both channels' chains side by side (its outputs
        // over the changes; an output below 1e-30 in magnitude as 0, a
        // non-finite one kept), beside the wet energy's chain.
        auto state = _mm_setr_ps (dcState[0], dcState[1], 0.0f, 0.0f);
        const auto decay = _mm_set1_ps (0.9975f), smallest = _mm_set1_ps (1.0e-30f);
        auto energy = wetEnergy;
        for (j = 0; j < n; ++j)
        {
            // The weights 0.9992 and 0.0008 add up to 1, so the value settles at the mean square
            // of the two channels: a steady 0.5 on both tends to 0.25.
            energy = 0.9992 * energy + energyTerms[j];
            // The two floats travel as one 64-bit load and store; no arithmetic is done on them as
            // a double.
            auto* pair = reinterpret_cast<double*> (wetPairs + 2 * j);
            // A constant wet input gives changes of 0, so its offset dies away: a step from 0 to 1
            // comes out as 1, 0.9975, 0.995 and so on.
            const auto y = _mm_add_ps (_mm_mul_ps (decay, state), _mm_castpd_ps (_mm_load_sd (pair)));
            // Without the cut to 0 a fading tail would sink into denormals, which are slow on many
            // CPUs. Not-less-than also holds for NaN, which is how a non-finite value is kept.
            state = _mm_and_ps (y, _mm_cmpnlt_ps (_mm_and_ps (y, absMask), smallest));
            _mm_store_sd (pair, _mm_castps_pd (state));
        }
        alignas (16) float states[4];
        _mm_store_ps (states, state);
        dcState = {states[0], states[1]};
        wetEnergy = energy;

        // The outputs: within ±4 the sum itself, otherwise the limit.
        const auto four = _mm_set1_ps (4.0f);
        for (j = 0; j + 4 <= n; j += 4)
        {
            const auto first = _mm_load_ps (wetPairs + 2 * j), second = _mm_load_ps (wetPairs + 2 * j + 4);
            const auto wetLeft = _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
            const auto wetRight = _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
            const auto yl = _mm_add_ps (_mm_load_ps (dryLeft + j), _mm_mul_ps (wetLeft, sinLanes));
            const auto yr = _mm_add_ps (_mm_load_ps (dryRight + j), _mm_mul_ps (wetRight, sinLanes));
            // A NaN fails the comparison too, so it takes the sample-by-sample path. One lane
            // outside sends all four samples there.
            const auto inside = _mm_and_ps (_mm_cmple_ps (_mm_and_ps (yl, absMask), four), _mm_cmple_ps (_mm_and_ps (yr, absMask), four));
            if (_mm_movemask_ps (inside) == 0xF)
            {
                _mm_storeu_ps (l + j, yl);
                _mm_storeu_ps (r + j, yr);
                continue;
            }
            alignas (16) float sums[2][4];
            _mm_store_ps (sums[0], yl);
            _mm_store_ps (sums[1], yr);
            for (std::size_t k = 0; k < 4; ++k)
            {
                l[j + k] = softLimit (sums[0][k]);
                r[j + k] = softLimit (sums[1][k]);
            }
        }
        for (; j < n; ++j)
        {
            l[j] = softLimit (dryLeft[j] + wetPairs[2 * j] * wetScale);
            r[j] = softLimit (dryRight[j] + wetPairs[2 * j + 1] * wetScale);
        }
        done += n;
    }
}

void MicroGrainOutputMixer::setPair (float m) noexcept
{
    // The pair keeps the summed power constant, since the squares of cosine and sine add up to 1:
    // mix 0 is dry only, 0.5 gives about 0.707 each and 1 is wet only. pairMix records the value
    // they belong to, so a resting mix costs no trigonometry.
    pairMix = m;
    pairCos = std::cos (halfPi * m);
    pairSin = std::sin (halfPi * m);
}

float MicroGrainOutputMixer::softLimitAbove (float v) noexcept
{
    // Joins the straight part at 4 with the same value and slope, then flattens towards 5. An
    // input of -5 gives -(4 + tanh 1), about -4.76.
    return std::copysign (4.0f + std::tanh (std::abs (v) - 4.0f), v);
}
} // namespace marlume::fx

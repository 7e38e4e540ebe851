#include "synth/VcoUnisonMix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <emmintrin.h>

namespace marlume::synth
{
namespace
{
constexpr double halfPi = std::numbers::pi / 2.0;
constexpr double halfPiRest = 6.123233995736766e-17; // π/2 − halfPi

// The pan's angle, (pan + 1) π/4, and the angle its series take.
struct PanAngle
{
    double theta = 0.0;
    double x = 0.0;   // theta up to π/4, else π/2 − theta, whose cos and sin swap
    bool low = true;  // theta <= π/4
    bool inTravel = false; // pan within −1 .. 1 (not NaN)
};

PanAngle panAngle (float pan) noexcept
{
    PanAngle a;
    a.theta = ((double)pan + 1.0) * std::numbers::pi / 4.0;
    a.inTravel = pan >= -1.0f && pan <= 1.0f;
    // Above π/4 the angle is taken from π/2 in two parts (the difference to
    // the double of π/2 is exact there).
    a.low = a.theta <= std::numbers::pi / 4.0;
    a.x = a.low ? a.theta : (halfPi - a.theta) + halfPiRest;
    return a;
}

// sin (lane 0) and cos (lane 1) of each x in 0 .. π/4 by their series, to
// terms far below a double's resolution: within a few units in the last
// place. The N series are independent chains, stepped side by side.
template <int N>
void sinCosSeries (const double (&x)[N], __m128d (&out)[N]) noexcept
{
    constexpr double s[] = {0.0, 1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
                            1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0};
    constexpr double c[] = {-1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
                            1.0 / 40320.0, -1.0 / 720.0, 1.0 / 24.0, -0.5};
    __m128d x2[N], p[N];
    for (int i = 0; i < N; ++i)
    {
        x2[i] = _mm_set1_pd (x[i] * x[i]);
        p[i] = _mm_setr_pd (s[0], c[0]);
    }
    for (int k = 1; k < 9; ++k)
    {
        const auto coefficients = _mm_setr_pd (s[k], c[k]);
        for (int i = 0; i < N; ++i)
            p[i] = _mm_add_pd (_mm_mul_pd (p[i], x2[i]), coefficients);
    }

    // sin = x + x (x² p), cos = 1 + x² p.
    for (int i = 0; i < N; ++i)
    {
        const auto lead = _mm_setr_pd (x[i], 1.0);
        out[i] = _mm_add_pd (lead, _mm_mul_pd (lead, _mm_mul_pd (x2[i], p[i])));
    }
}

// The gains from an angle's series as doubles (cos, sin), and whether
// their floats are surely the library's: in the travel, and a band of
// ±2^-36 around each rounds to one float (both library values lie within
// 2^-48, relative, of these). Without branches, so that several angles'
// series run side by side.
__m128d seriesGains (const PanAngle& a, __m128d series, double sqrtTwo, bool& surely) noexcept
{
    const auto swap = _mm_castsi128_pd (_mm_set1_epi64x (a.low ? -1 : 0));
    const auto cosSin = _mm_or_pd (_mm_and_pd (swap, _mm_shuffle_pd (series, series, 1)), _mm_andnot_pd (swap, series));
    const auto gains = _mm_mul_pd (cosSin, _mm_set1_pd (sqrtTwo));

    constexpr double band = 0x1p-36;
    const auto below = _mm_cvtpd_ps (_mm_mul_pd (gains, _mm_set1_pd (1.0 - band)));
    const auto above = _mm_cvtpd_ps (_mm_mul_pd (gains, _mm_set1_pd (1.0 + band)));
    surely = a.inTravel & ((_mm_movemask_ps (_mm_cmpeq_ps (below, above)) & 3) == 3);
    return gains;
}

void takeFloats (__m128d gains, float& left, float& right) noexcept
{
    const auto floats = _mm_cvtpd_ps (gains);
    left = _mm_cvtss_f32 (floats);
    right = _mm_cvtss_f32 (_mm_shuffle_ps (floats, floats, 1));
}

void libraryGains (const PanAngle& a, double sqrtTwo, float& left, float& right) noexcept
{
    left = static_cast<float> (std::cos (a.theta) * sqrtTwo);
    right = static_cast<float> (std::sin (a.theta) * sqrtTwo);
}
} // namespace

void VcoUnisonMix::computePanGains (float pan) noexcept
{
    const auto a = panAngle (pan);
    const double x[1] = {a.x};
    __m128d series[1];
    sinCosSeries (x, series);
    bool surely;
    const auto gains = seriesGains (a, series[0], (double)sqrtTwo, surely);
    if (surely)
        takeFloats (gains, panGainLeft, panGainRight);
    else
        libraryGains (a, (double)sqrtTwo, panGainLeft, panGainRight);
}

void VcoUnisonMix::computePanGainsFour (const float* pans, float* left, float* right) noexcept
{
    PanAngle a[4];
    double x[4];
    for (int i = 0; i < 4; ++i)
    {
        a[i] = panAngle (pans[i]);
        x[i] = a[i].x;
    }
    __m128d series[4], gains[4];
    sinCosSeries (x, series);
    bool surely[4];
    for (int i = 0; i < 4; ++i)
        gains[i] = seriesGains (a[i], series[i], (double)sqrtTwo, surely[i]);
    for (int i = 0; i < 4; ++i)
    {
        if (surely[i])
            takeFloats (gains[i], left[i], right[i]);
        else
            libraryGains (a[i], (double)sqrtTwo, left[i], right[i]);
    }
}

void VcoUnisonMix::updatePanRun (const float* pans, float* left, float* right, int n, const SharedPanGainCache::Stretch& shared) noexcept
{
    if (n <= 0)
        return;

    // A run that only repeats the pan computed last keeps its gains.
    int k = 0;
    while (k < n && pans[k] == cachedPan)
        ++k;
    if (k == n)
    {
        std::fill (left, left + n, panGainLeft);
        std::fill (right, right + n, panGainRight);
        return;
    }

    // The gains depend on the pan's value alone, and a call that computes
    // none keeps those of an equal pan: every call's gains are those its
    // own pan gives, worked out four pans side by side, or taken from the
    // shared entries when these hold the same four pans (compared as ==: a
    // NaN never matches, −0 matches +0, whose gains are the same).
    for (k = 0; k + 4 <= n; k += 4)
    {
        const bool sharedHere = k + 4 <= shared.count;
        const auto group = _mm_loadu_ps (pans + k);
        if (sharedHere && _mm_movemask_ps (_mm_cmpeq_ps (group, _mm_loadu_ps (shared.pans + k))) == 0xf)
        {
            _mm_storeu_ps (left + k, _mm_loadu_ps (shared.left + k));
            _mm_storeu_ps (right + k, _mm_loadu_ps (shared.right + k));
            continue;
        }
        computePanGainsFour (pans + k, left + k, right + k);
        if (sharedHere)
        {
            _mm_storeu_ps (shared.pans + k, group);
            _mm_storeu_ps (shared.left + k, _mm_loadu_ps (left + k));
            _mm_storeu_ps (shared.right + k, _mm_loadu_ps (right + k));
        }
    }
    if (k < n)
    {
        // The last group repeats its last pan; it is not shared.
        float group[4], groupLeft[4], groupRight[4];
        for (int i = 0; i < 4; ++i)
            group[i] = pans[std::min (k + i, n - 1)];
        computePanGainsFour (group, groupLeft, groupRight);
        std::copy (groupLeft, groupLeft + (n - k), left + k);
        std::copy (groupRight, groupRight + (n - k), right + k);
    }

    // As the last call leaves it (an equal pan's bits, such as −0 for +0,
    // compare as the same pan).
    cachedPan = pans[n - 1];
    panGainLeft = left[n - 1];
    panGainRight = right[n - 1];
}

double VcoUnisonMix::lanePosition (int k, int n) noexcept
{
    return n == 2 ? 1.0 : 2.0 * (double)(k - 1) / (double)(n - 2) - 1.0;
}

void VcoUnisonMix::tick (int samples) noexcept
{
    // The countdown cycles 7, 6, .. 0 (a value below 0 steps as 0 does).
    if (samples > 0)
        countdown = ((std::max (countdown, 0) - samples) % 8 + 8) % 8;
}

void VcoUnisonMix::update (float spread, float blend, int laneCount) noexcept
{
    if (countdown > 0)
    {
        --countdown;
        return;
    }

    countdown = 7;

    const auto n = std::clamp (laneCount, 1, maxLanes);
    if (spread == gainSpread && blend == gainBlend && n == gainLanes)
        return;

    std::array<double, maxLanes> x{};
    laneWeight = {};
    laneWeight[0] = 1.0f;
    for (int k = 1; k < n; ++k)
    {
        laneWeight[(std::size_t)k] = blend;
        x[(std::size_t)k] = lanePosition (k, n);
    }

    const auto u = std::max (1.0, 1.0 + (double)(n - 1) * (double)blend);
    double centre = 0.0;
    for (int k = 1; k < n; ++k)
        centre += (double)laneWeight[(std::size_t)k] * x[(std::size_t)k];
    centre /= u;

    double width = 0.0;
    for (int k = 0; k < n; ++k)
        if (laneWeight[(std::size_t)k] > audibleWeight)
            width = std::max (width, std::abs (x[(std::size_t)k] - centre));

    for (int k = 0; k < maxLanes; ++k)
    {
        const auto i = (std::size_t)k;
        if (laneWeight[i] > audibleWeight)
        {
            const auto v = width > 0.0 ? (x[i] - centre) / width : 0.0;
            const auto theta = (v * (double)spread + 1.0) * std::numbers::pi / 4.0;
            const auto g = (double)laneWeight[i] / u * (double)sqrtTwo;
            laneGainLeft[i] = static_cast<float> (std::cos (theta) * g);
            laneGainRight[i] = static_cast<float> (std::sin (theta) * g);
        }
        else
        {
            laneWeight[i] = laneGainLeft[i] = laneGainRight[i] = 0.0f;
        }
    }

    gainSpread = spread;
    gainBlend = blend;
    gainLanes = n;
}

} // namespace marlume::synth

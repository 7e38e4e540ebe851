#include "synth/filter/SynthFormantFilter.h"

#include "common/VowelFormantTable.h"
#include "synth/filter/CombFormantRate.h"
#include "synth/filter/FilterCoreMath.h"
#include "synth/filter/FilterLanes.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
using namespace filtercore;

namespace
{
constexpr float inputLimit = 3.0f;
constexpr float resonatorLimit = 4.0f;
constexpr float outputLimit = 3.0f;
constexpr float tiny = 1.0e-24f;
constexpr float maximumEnergy = 16.0f;
constexpr float energyPull = 0.025f;
constexpr float highestRadius = 1.002f;
constexpr float lowestInputGain = 9.999999747378752e-6f;

bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

float topCutoff (double rate) noexcept
{
    return std::min (static_cast<float> (rate * 0.455), 20000.0f);
}
} // namespace

void SynthFormantFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = combFormantSampleRate (newSampleRate);
    built = {};
    const auto top = topCutoff (sampleRate);
    const auto neutral = std::min (8000.0f, top);
    lowSpan = std::log (0.125f * neutral);
    highSpan = std::log (top / neutral);
    spanRate = sampleRate;
    eightLanes = __builtin_cpu_supports ("avx");
    energySmoothing = 1.0f - filterExponential (mathCache, -1.0f / static_cast<float> (sampleRate * 0.004));
    rebuildChannel (0);
    rebuildChannel (1);
    prepared = true;
    reset();
}

void SynthFormantFilter::reset() noexcept
{
    recoveryCount = 0;
    clearChannel (0);
    clearChannel (1);
    primeSupercriticalBands (0);
    primeSupercriticalBands (1);
}

void SynthFormantFilter::clearChannel (std::size_t c) noexcept
{
    state[c] = {};
    bandOutput[c] = {};
    input[c] = {};
}

float SynthFormantFilter::cutoffControlToShiftRatio (float cutoff) const noexcept
{
    const auto top = topCutoff (sampleRate);
    const auto neutral = std::min (8000.0f, top);
    auto f = std::isfinite (cutoff) ? cutoff : 8000.0f;
    f = f < 8.0f ? 8.0f : std::min (top, f);

    if (f <= neutral)
    {
        const auto span = spanRate == sampleRate ? lowSpan : std::log (0.125f * neutral);
        const auto h = span > 0.0f ? std::log (0.125f * f) / span : 1.0f;
        return filterPower (mathCache, 4.0f, h) * 0.25f;
    }

    const auto span = spanRate == sampleRate ? highSpan : std::log (top / neutral);
    const auto h = span > 0.0f ? std::log (f / neutral) / span : 0.0f;
    return filterPower (mathCache, 4.0f, h);
}

void SynthFormantFilter::update (int channel, float newVowel, float newCutoffHz, float newResonance) noexcept
{
    const auto c = channelIndex (channel);
    const auto v = std::isfinite (newVowel) ? std::clamp (newVowel, 0.0f, 4.0f) : 0.0f;
    auto cutoff = std::isfinite (newCutoffHz) ? newCutoffHz : 8000.0f;
    cutoff = cutoff < 8.0f ? 8.0f : std::min (topCutoff (sampleRate), cutoff);
    auto r = (std::isfinite (newResonance) && newResonance >= 0.0f) ? newResonance : 0.0f;
    r = std::min (r, 1.0f);

    if (v == vowel[c] && cutoff == cutoffHz[c] && r == resonance[c])
        return;

    std::array<float, 3> radiusBefore;
    for (std::size_t k = 0; k < 3; ++k)
        radiusBefore[k] = band[c][k].radius;

    vowel[c] = v;
    cutoffHz[c] = cutoff;
    resonance[c] = r;
    rebuildChannel (c);

    for (std::size_t k = 0; k < 3; ++k)
    {
        if (radiusBefore[k] <= 1.0f && band[c][k].radius > 1.0f)
            seedBand (c, k);
    }
}

bool SynthFormantFilter::sameSettings (std::size_t c, std::size_t o) const noexcept
{
    return built[o] && sameBits (vowel[o], vowel[c]) && sameBits (cutoffHz[o], cutoffHz[c]) && sameBits (resonance[o], resonance[c]);
}

void SynthFormantFilter::rebuildChannel (unsigned long channel) noexcept
{
    const auto c = static_cast<std::size_t> (channel == 0 ? 0 : 1);
    const auto o = 1 - c;

    // Both channels usually follow one cutoff: the second takes the first's bands.
    if (sameSettings (c, o))
    {
        band[c] = band[o];
        laneRadius[c] = laneRadius[o];
        laneOutputGain[c] = laneOutputGain[o];
        cosine[c] = cosine[o];
        inputGain[c] = inputGain[o];
        shiftRatio[c] = shiftRatio[o];
        vowelBands[c] = vowelBands[o];
        builtVowel[c] = builtVowel[o];
        builtCutoff[c] = builtCutoff[o];
        built[c] = true;
        return;
    }

    buildBands (c);
}

void SynthFormantFilter::buildBands (std::size_t c) noexcept
{
    // Voices that follow one setting share its build through the engine's memo.
    const FormantBandMemo::Key key{vowel[c], cutoffHz[c], resonance[c], sampleRate};
    if (mathCache != nullptr)
    {
        if (const auto* kept = mathCache->getFormantBandMemo().find (key))
        {
            takeBuild (c, *kept);
            return;
        }
    }

    computeBands (c);

    if (mathCache != nullptr)
        mathCache->getFormantBandMemo().store (key, buildOf (c));
}

void SynthFormantFilter::takeBuild (std::size_t c, const FormantBandBuild& build) noexcept
{
    for (std::size_t k = 0; k < 3; ++k)
    {
        band[c][k] = {build.frequencyHz[k], build.bandwidthHz[k], build.vowel.outputGain[k], build.radius[k]};
        laneRadius[c][k] = build.radius[k];
        laneOutputGain[c][k] = build.vowel.outputGain[k];
        cosine[c][k] = build.cosine[k];
        inputGain[c][k] = build.inputGain[k];
    }
    shiftRatio[c] = build.shiftRatio;
    vowelBands[c] = build.vowel;
    builtVowel[c] = vowel[c];
    builtCutoff[c] = cutoffHz[c];
    built[c] = true;
}

FormantBandBuild SynthFormantFilter::buildOf (std::size_t c) const noexcept
{
    FormantBandBuild build;
    for (std::size_t k = 0; k < 3; ++k)
    {
        build.frequencyHz[k] = band[c][k].frequencyHz;
        build.bandwidthHz[k] = band[c][k].bandwidthHz;
        build.radius[k] = band[c][k].radius;
        build.cosine[k] = cosine[c][k];
        build.inputGain[k] = inputGain[c][k];
    }
    build.shiftRatio = shiftRatio[c];
    build.vowel = vowelBands[c];
    return build;
}

void SynthFormantFilter::computeBands (std::size_t c) noexcept
{
    // A build whose vowel or shift moved gives every band a new level,
    // centre and bandwidth: the engine's math cache would miss on each of
    // them, so they are computed directly (the very values a miss computes).
    // With both held only the resonance moved, and the cache still knows the
    // bandwidths' exponentials.
    auto* transcendentals = mathCache;
    auto& bands = vowelBands[c];
    if (!(built[c] && sameBits (builtVowel[c], vowel[c])))
    {
        transcendentals = nullptr;
        const auto formants = fx::VowelFormantTable::interpolate (vowel[c]).formants;
        std::array<float, 3> level;
        for (std::size_t k = 0; k < 3; ++k)
            level[k] = FilterMathCache::directPower (10.0f, formants[k].gainDb / 20.0f);
        const auto sum = level[0] * level[0] + level[1] * level[1] + level[2] * level[2];
        const auto norm = 1.05f / std::sqrt (std::max (1.0e-12f, sum));
        for (std::size_t k = 0; k < 3; ++k)
        {
            bands.frequencyHz[k] = formants[k].frequencyHz;
            bands.bandwidthHz[k] = formants[k].bandwidthHz;
            bands.outputGain[k] = level[k] * norm;
        }
        builtVowel[c] = vowel[c];
    }

    if (!(built[c] && sameBits (builtCutoff[c], cutoffHz[c])))
    {
        const auto shift = cutoffControlToShiftRatio (cutoffHz[c]);
        if (!sameBits (shift, shiftRatio[c]))
            transcendentals = nullptr;
        shiftRatio[c] = shift;
        builtCutoff[c] = cutoffHz[c];
    }
    built[c] = true;
    const auto shift = shiftRatio[c];

    const auto r = clampUnit (resonance[c]);
    const auto a = 1.16f * (r * r);
    const auto highestFrequency = static_cast<float> (0.45 * sampleRate);

    // Above a = 1 the radius passes 1 by at most 0.0012 and the band rings by
    // itself; that radius depends on the resonance alone.
    const auto supercriticalRadius = a > 1.0f ? 1.0f + 0.0012f * std::tanh ((a - 1.0f) / 0.045f) / std::tanh (3.5555546f) : 1.0f;

    for (std::size_t k = 0; k < 3; ++k)
    {
        auto frequency = bands.frequencyHz[k] * shift;
        if (!std::isfinite (frequency))
            frequency = 1000.0f;
        frequency = frequency < 20.0f ? 20.0f : std::min (highestFrequency, frequency);

        auto bandwidth = bands.bandwidthHz[k] * shift;
        bandwidth = std::isnan (bandwidth) ? 8.0f : std::max (bandwidth, 8.0f);

        // Up to a = 1 the radius moves from the natural one towards 1.
        float radius = supercriticalRadius;
        if (a <= 1.0f)
        {
            const auto naturalRadius = filterExponential (transcendentals, -pi * bandwidth / sampleRate);
            const auto q = std::clamp (naturalRadius, 0.0, 0.999999);
            radius = static_cast<float> ((1.0 - q) * a + q);
        }

        band[c][k] = {frequency, bandwidth, bands.outputGain[k], radius};
        laneRadius[c][k] = radius;
        laneOutputGain[c][k] = bands.outputGain[k];

        // 20 Hz <= frequency <= 0.45 x rate, so 0 < w < pi and sin w > 0.
        const auto w = twoPi * frequency / sampleRate;
        const auto sinW = std::sin (w);
        cosine[c][k] = static_cast<float> (std::cos (w));

        // Peak normalisation: the resonator's gain at its centre is about 1,
        // (1 - m) |1 - m e^-2iw| / |1 - e^-2iw| with the pole radius m kept
        // below 0.9995. In closed form |1 - e^-2iw| = 2 sin w and
        // |1 - m e^-2iw|^2 = (1 - m)^2 + 4 m sin^2 w: one sine and cosine of w
        // instead of three and two hypotenuses, equal to double rounding (no
        // float gain differed from the hypotenuse form over 2e7 random bands
        // at 22.05, 48 and 384 kHz).
        const auto n = 2.0 * sinW;
        float gain = 1.0e-5f;
        if (n > 1.0e-9)
        {
            const auto m = static_cast<double> (std::min (radius, 0.9995f));
            const auto oneMinusM = 1.0 - m;
            const auto peak = oneMinusM * std::sqrt (oneMinusM * oneMinusM + 4.0 * m * (sinW * sinW)) / n;
            gain = std::clamp (static_cast<float> (peak), lowestInputGain, 1.0f);
        }
        inputGain[c][k] = gain;
    }
}

void SynthFormantFilter::seedBand (std::size_t c, std::size_t k) noexcept
{
    const auto& b = band[c][k];
    auto& s = state[c];
    if (b.radius <= 1.0f || s.y1[k] * s.y1[k] + s.y2[k] * s.y2[k] > 1.0e-9f)
        return;

    // The amplitude and phase of a band already running at its centre frequency.
    const auto phase = primerPhases[c][k];
    const auto t = twoPi * b.frequencyHz / sampleRate;
    const auto a = 0.004f * std::clamp ((b.radius - 1.0f) / 0.0012f, 0.0f, 1.0f);
    s.y1[k] = a * static_cast<float> (std::sin (phase - t));
    s.y2[k] = a * static_cast<float> (std::sin (phase - 2.0 * t));
    s.energy[k] = 0.5f * a * a;
}

void SynthFormantFilter::primeSupercriticalBands (unsigned long channel) noexcept
{
    const auto c = static_cast<std::size_t> (channel == 0 ? 0 : 1);
    for (std::size_t k = 0; k < 3; ++k)
        seedBand (c, k);
}

void SynthFormantFilter::recover (std::size_t c) noexcept
{
    ++recoveryCount;
    clearChannel (c);
    primeSupercriticalBands (c);
}

float SynthFormantFilter::processSample (int channel, float sample) noexcept
{
    using namespace filterlanes;

    if (!prepared)
        return 0.0f;

    const auto c = channelIndex (channel);
    const auto x = isFinite (sample) ? laneClamp (sample, -inputLimit, inputLimit) : 0.0f;
    const auto u = splat (x - input[c].x2);

    // The three bands at once, band k in lane k; each lane is the one band's
    // recursion. A supercritical band's radius is pulled back by its energy.
    auto& s = state[c];
    const auto y1 = _mm_load_ps (s.y1.data());
    const auto y2 = _mm_load_ps (s.y2.data());
    const auto energy = _mm_load_ps (s.energy.data());
    const auto natural = _mm_load_ps (laneRadius[c].data());
    const auto supercritical = _mm_cmpgt_ps (natural, splat (1.0f));
    auto R = natural;
    if (maskBits (supercritical) != 0) [[unlikely]]
    {
        const auto pulled = clamp (_mm_div_ps (natural, _mm_add_ps (_mm_mul_ps (energy, splat (energyPull)), splat (1.0f))), 0.0f, highestRadius);
        R = select (supercritical, pulled, natural);
    }

    auto y = _mm_add_ps (_mm_mul_ps (_mm_load_ps (inputGain[c].data()), u),
                         _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (splat (2.0f), R), _mm_load_ps (cosine[c].data())), y1));
    y = _mm_sub_ps (y, _mm_mul_ps (_mm_mul_ps (R, R), y2));
    if (maskBits (finiteMask (y)) != 0xf) [[unlikely]]
    {
        recover (c);
        return 0.0f;
    }

    y = flush (y, resonatorLimit, tiny);
    const auto e = _mm_add_ps (energy, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (y, y), energy), splat (energySmoothing)));
    _mm_store_ps (s.y2.data(), y1);
    _mm_store_ps (s.y1.data(), y);
    _mm_store_ps (s.energy.data(), _mm_and_ps (finiteMask (e), clamp (e, 0.0f, maximumEnergy)));
    _mm_store_ps (bandOutput[c].data(), _mm_mul_ps (y, _mm_load_ps (laneOutputGain[c].data())));

    return finishChannel (c, x);
}

float SynthFormantFilter::finishChannel (std::size_t c, float x) noexcept
{
    input[c].x2 = input[c].x1;
    input[c].x1 = x;

    const auto& b = bandOutput[c];
    const auto out = b[0] + 0.0f + b[1] + b[2];
    return flush (out, outputLimit, tiny);
}

namespace
{
#define MARLUME_FORMANT_AVX __attribute__ ((target ("avx"), always_inline)) inline

MARLUME_FORMANT_AVX __m256 bothChannels (const std::array<float, 4>& left, const std::array<float, 4>& right) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (left.data())), _mm_load_ps (right.data()), 1);
}

MARLUME_FORMANT_AVX void storeBothChannels (__m256 lanes, std::array<float, 4>& left, std::array<float, 4>& right, int skipped) noexcept
{
    if ((skipped & 1) == 0)
        _mm_store_ps (left.data(), _mm256_castps256_ps128 (lanes));
    if ((skipped & 2) == 0)
        _mm_store_ps (right.data(), _mm256_extractf128_ps (lanes, 1));
}

MARLUME_FORMANT_AVX __m256 splat8 (float value) noexcept
{
    return _mm256_set1_ps (value);
}

MARLUME_FORMANT_AVX __m256 absolute8 (__m256 x) noexcept
{
    return _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}

MARLUME_FORMANT_AVX __m256 finiteMask8 (__m256 x) noexcept
{
    return _mm256_cmp_ps (absolute8 (x), splat8 (INFINITY), _CMP_LT_OS);
}

MARLUME_FORMANT_AVX __m256 clamp8 (__m256 x, float low, float high) noexcept
{
    return _mm256_min_ps (_mm256_max_ps (x, splat8 (low)), splat8 (high));
}

MARLUME_FORMANT_AVX __m256 flush8 (__m256 x, float limit, float smallest) noexcept
{
    const auto magnitude = absolute8 (x);
    const auto keep = _mm256_and_ps (_mm256_cmp_ps (magnitude, splat8 (smallest), _CMP_GE_OS), _mm256_cmp_ps (magnitude, splat8 (INFINITY), _CMP_LT_OS));
    return _mm256_and_ps (keep, clamp8 (x, -limit, limit));
}
#undef MARLUME_FORMANT_AVX
} // namespace

// Both channels' coefficients are read in one load each.
static_assert (sizeof (std::array<std::array<float, 4>, 2>) == 8 * sizeof (float));

// One filter's resonators and inputs, both channels: what the eight-lane
// step reads, held in registers over a run of samples.
struct SynthFormantFilter::EightLaneState
{
    __m256 y1, y2, energy, output;
    // Both channels' input memory: {x1, x2} left, then right.
    __m128 memory;
};

// One filter's coefficients in the eight-lane step's form, both channels
// side by side. With no band above self-oscillation (pulled false) every
// band's radius is its natural one for as long as the bands hold, and so
// are the recursion's terms 2 R cos w and R^2.
struct SynthFormantFilter::EightLaneCoefficients
{
    __m256 radius, cosine, inputGain, outputGain, feedback, decay, smoothing;
    bool pulled;
};

// One filter's eight-lane step held in registers between its two halves:
// four filters' steps then run side by side, their recursions independent.
struct SynthFormantFilter::EightLaneStep
{
    // y1 is the resonators' y1 before the step (their y2 after it).
    __m256 y1, y, energy, output;
    // The limited inputs (left in lane 0, right in lane 1) and both
    // channels' input memory as it was: {x1, x2} left, then right.
    __m128 x, memory;
    // Bit j set when lane j of y stayed finite.
    int finite;
};

__attribute__ ((target ("avx"), always_inline)) inline SynthFormantFilter::EightLaneState SynthFormantFilter::loadEightLanes() const noexcept
{
    // Both channels' input memory is read (and written back) in one move.
    static_assert (sizeof (input) == 4 * sizeof (float));
    return {bothChannels (state[0].y1, state[1].y1), bothChannels (state[0].y2, state[1].y2), bothChannels (state[0].energy, state[1].energy),
            bothChannels (bandOutput[0], bandOutput[1]), _mm_loadu_ps (&input[0].x1)};
}

__attribute__ ((target ("avx"), always_inline)) inline void SynthFormantFilter::storeEightLanes (const EightLaneState& lanes) noexcept
{
    storeBothChannels (lanes.y1, state[0].y1, state[1].y1, 0);
    storeBothChannels (lanes.y2, state[0].y2, state[1].y2, 0);
    storeBothChannels (lanes.energy, state[0].energy, state[1].energy, 0);
    storeBothChannels (lanes.output, bandOutput[0], bandOutput[1], 0);
    _mm_storeu_ps (&input[0].x1, lanes.memory);
}

__attribute__ ((target ("avx"), always_inline)) inline SynthFormantFilter::EightLaneCoefficients
    SynthFormantFilter::loadEightLaneCoefficients() const noexcept
{
    // Each coefficient's two channels lie side by side: one load for both.
    EightLaneCoefficients k;
    k.radius = _mm256_loadu_ps (laneRadius[0].data());
    k.cosine = _mm256_loadu_ps (cosine[0].data());
    k.inputGain = _mm256_loadu_ps (inputGain[0].data());
    k.outputGain = _mm256_loadu_ps (laneOutputGain[0].data());
    k.smoothing = splat8 (energySmoothing);
    // Most bands ring below self-oscillation: their radius is the natural one
    // and the energy's pull, which only such a band takes, is not computed.
    k.pulled = _mm256_movemask_ps (_mm256_cmp_ps (k.radius, splat8 (1.0f), _CMP_GT_OS)) != 0;
    k.feedback = _mm256_mul_ps (_mm256_mul_ps (splat8 (2.0f), k.radius), k.cosine);
    k.decay = _mm256_mul_ps (k.radius, k.radius);
    return k;
}

namespace
{
// A finite step's state after it: each channel's x2 takes its x1 and its
// x1 the new input, {x left, x1 left, x right, x1 right}.
__attribute__ ((target ("avx"), always_inline)) inline __m128 nextInputMemory (__m128 x, __m128 memory) noexcept
{
    const auto x1 = _mm_shuffle_ps (memory, memory, _MM_SHUFFLE (2, 0, 2, 0));
    return _mm_unpacklo_ps (x, x1);
}

// finishChannel of both channels of a finite step, the left in lane 0 and
// the right in lane 1: the band sum in its order, then the flush.
__attribute__ ((target ("avx"), always_inline)) inline filterlanes::Lanes bandSum (__m256 output) noexcept
{
    using namespace filterlanes;
    const auto left = _mm256_castps256_ps128 (output);
    const auto right = _mm256_extractf128_ps (output, 1);
    const auto first = _mm_unpacklo_ps (left, right);
    auto sum = _mm_add_ps (first, _mm_setzero_ps());
    sum = _mm_add_ps (sum, _mm_movehl_ps (first, first));
    sum = _mm_add_ps (sum, _mm_unpackhi_ps (left, right));
    return flush (sum, outputLimit, tiny);
}
} // namespace

// The four-lane step of processSample, left channel in lanes 0..3 and right
// in 4..7: the same operations in the same order, so the same bits. Nothing
// is stored: finishEightLaneStep keeps the state of a channel that stayed
// finite.
__attribute__ ((target ("avx"), always_inline)) inline void SynthFormantFilter::beginEightLaneStep (const EightLaneCoefficients& k,
                                                                                                      const EightLaneState& lanes,
                                                                                                      filterlanes::Lanes raw,
                                                                                                      EightLaneStep& step) noexcept
{
    using namespace filterlanes;

    // processSample's input limit and difference, the left channel in lane 0
    // and the right in lane 1.
    step.x = _mm_and_ps (finiteMask (raw), clamp (raw, -inputLimit, inputLimit));
    step.memory = lanes.memory;
    // Lanes 0 and 1: each channel's x2 (lanes 2 and 3 go unused).
    const auto u2 = _mm_sub_ps (step.x, _mm_shuffle_ps (step.memory, step.memory, _MM_SHUFFLE (3, 1, 3, 1)));
    const auto u = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_shuffle_ps (u2, u2, _MM_SHUFFLE (0, 0, 0, 0))),
                                         _mm_shuffle_ps (u2, u2, _MM_SHUFFLE (1, 1, 1, 1)), 1);
    step.y1 = lanes.y1;
    const auto y2 = lanes.y2;
    const auto energy = lanes.energy;
    auto feedback = k.feedback;
    auto decay = k.decay;
    if (k.pulled) [[unlikely]]
    {
        const auto supercritical = _mm256_cmp_ps (k.radius, splat8 (1.0f), _CMP_GT_OS);
        const auto pulled = clamp8 (_mm256_div_ps (k.radius, _mm256_add_ps (_mm256_mul_ps (energy, splat8 (energyPull)), splat8 (1.0f))), 0.0f, highestRadius);
        const auto R = _mm256_or_ps (_mm256_and_ps (supercritical, pulled), _mm256_andnot_ps (supercritical, k.radius));
        feedback = _mm256_mul_ps (_mm256_mul_ps (splat8 (2.0f), R), k.cosine);
        decay = _mm256_mul_ps (R, R);
    }

    auto y = _mm256_add_ps (_mm256_mul_ps (k.inputGain, u), _mm256_mul_ps (feedback, step.y1));
    y = _mm256_sub_ps (y, _mm256_mul_ps (decay, y2));
    step.finite = _mm256_movemask_ps (finiteMask8 (y));

    step.y = flush8 (y, resonatorLimit, tiny);
    const auto e = _mm256_add_ps (energy, _mm256_mul_ps (_mm256_sub_ps (_mm256_mul_ps (step.y, step.y), energy), k.smoothing));
    step.energy = _mm256_and_ps (finiteMask8 (e), clamp8 (e, 0.0f, maximumEnergy));
    step.output = _mm256_mul_ps (step.y, k.outputGain);
}

__attribute__ ((target ("avx"), always_inline)) inline filterlanes::Lanes SynthFormantFilter::finishEightLaneStep (const EightLaneStep& step) noexcept
{
    if (step.finite == 0xff) [[likely]]
    {
        storeEightLanes ({step.y, step.y1, step.energy, step.output, nextInputMemory (step.x, step.memory)});
        return bandSum (step.output);
    }

    const auto failed = ((step.finite & 0x0f) != 0x0f ? 1 : 0) | ((step.finite & 0xf0) != 0xf0 ? 2 : 0);
    storeBothChannels (step.y1, state[0].y2, state[1].y2, failed);
    storeBothChannels (step.y, state[0].y1, state[1].y1, failed);
    storeBothChannels (step.energy, state[0].energy, state[1].energy, failed);
    storeBothChannels (step.output, bandOutput[0], bandOutput[1], failed);

    // A channel that turned non-finite recovers (its state was left alone)
    // and gives 0, as processSample does; the other finishes its sample.
    const auto xLeft = _mm_cvtss_f32 (step.x);
    const auto xRight = _mm_cvtss_f32 (_mm_shuffle_ps (step.x, step.x, _MM_SHUFFLE (1, 1, 1, 1)));
    std::array<float, 2> out{};
    const std::array<float, 2> inputs{xLeft, xRight};
    for (std::size_t c = 0; c < 2; ++c)
    {
        if ((failed >> c) & 1)
            recover (c);
        else
            out[c] = finishChannel (c, inputs[c]);
    }
    return _mm_setr_ps (out[0], out[1], 0.0f, 0.0f);
}

FilterStereoSample SynthFormantFilter::processStereo (float left, float right) noexcept
{
    if (!(eightLanes && eightLanesAllowed && prepared))
    {
        const auto l = processSample (0, left);
        return {l, processSample (1, right)};
    }

    std::array<float, 2> out;
    filterlanes::storePair (stepStereoLanes (_mm_setr_ps (left, right, 0.0f, 0.0f)), out);
    return {out[0], out[1]};
}

filterlanes::Lanes SynthFormantFilter::processStereoOneByOne (filterlanes::Lanes x) noexcept
{
    const auto in = filterlanes::store (x);
    const auto out = processStereo (in[0], in[1]);
    return _mm_setr_ps (out.left, out.right, 0.0f, 0.0f);
}

__attribute__ ((target ("avx"))) filterlanes::Lanes SynthFormantFilter::stepStereoLanes (filterlanes::Lanes raw) noexcept
{
    EightLaneStep step;
    beginEightLaneStep (loadEightLaneCoefficients(), loadEightLanes(), raw, step);
    return finishEightLaneStep (step);
}

void SynthFormantFilter::processFourStereoPairRun (const std::array<SynthFormantFilter*, 4>& filters, filterlanes::Lanes (*pairs)[4], int count) noexcept
{
    const auto stepsInEightLanes = [] (const SynthFormantFilter* f) { return f->eightLanes && f->eightLanesAllowed && f->prepared; };
    const bool distinct = filters[0] != filters[1] && filters[0] != filters[2] && filters[0] != filters[3] && filters[1] != filters[2]
                          && filters[1] != filters[3] && filters[2] != filters[3];
    if (distinct && stepsInEightLanes (filters[0]) && stepsInEightLanes (filters[1]) && stepsInEightLanes (filters[2])
        && stepsInEightLanes (filters[3]))
    {
        stepFourStereoPairRun (filters, pairs, count);
        return;
    }
    for (int n = 0; n < count; ++n)
        for (std::size_t i = 0; i < 4; ++i)
            pairs[n][i] = filters[i]->processStereoLanes (pairs[n][i]);
}

__attribute__ ((target ("avx"))) void SynthFormantFilter::stepFourStereoPairRun (const std::array<SynthFormantFilter*, 4>& filters,
                                                                                 filterlanes::Lanes (*pairs)[4], int count) noexcept
{
    // Every filter's step of a sample computed before the next filter's: no
    // filter reads another's state, and the four recursions overlap instead
    // of waiting on each other. Each filter's state goes to memory only
    // after the run, or where a step turns non-finite and recovers there;
    // its coefficients hold through the run.
    EightLaneCoefficients coefficients[4];
    EightLaneState lanes[4];
    for (std::size_t i = 0; i < 4; ++i)
    {
        coefficients[i] = filters[i]->loadEightLaneCoefficients();
        lanes[i] = filters[i]->loadEightLanes();
    }
    for (int n = 0; n < count; ++n)
    {
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i)
        {
            EightLaneStep step;
            beginEightLaneStep (coefficients[i], lanes[i], pairs[n][i], step);
            if (step.finite == 0xff) [[likely]]
            {
                lanes[i] = {step.y, step.y1, step.energy, step.output, nextInputMemory (step.x, step.memory)};
                pairs[n][i] = bandSum (step.output);
                continue;
            }
            filters[i]->storeEightLanes (lanes[i]);
            pairs[n][i] = filters[i]->finishEightLaneStep (step);
            lanes[i] = filters[i]->loadEightLanes();
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
        filters[i]->storeEightLanes (lanes[i]);
}

void SynthFormantFilter::processBatch (const std::array<SynthFormantFilter*, 4>& filters,
                                       const std::array<float, 4>& inputs,
                                       std::array<float, 4>& outputs,
                                       int channel) noexcept
{
    using namespace filterlanes;

    if (!(filters[0]->prepared && filters[1]->prepared && filters[2]->prepared && filters[3]->prepared))
    {
        for (std::size_t i = 0; i < 4; ++i)
            outputs[i] = filters[i]->processSample (channel, inputs[i]);
        return;
    }

    const auto c = channelIndex (channel);
    const auto raw = load (inputs);
    const auto x = _mm_and_ps (finiteMask (raw), clamp (raw, -inputLimit, inputLimit));
    const auto u = _mm_sub_ps (x, gather ([&] (int i)
                                          { return filters[(std::size_t)i]->input[c].x2; }));
    const auto smoothing = gather ([&] (int i)
                                   { return filters[(std::size_t)i]->energySmoothing; });

    auto failed = _mm_setzero_ps();
    auto sum = splat (0.0f);
    std::array<std::array<float, 4>, 3> newY1, newY2, newEnergy;

    for (std::size_t k = 0; k < 3; ++k)
    {
        const auto y1 = gather ([&] (int i)
                                { return filters[(std::size_t)i]->state[c].y1[k]; });
        const auto y2 = gather ([&] (int i)
                                { return filters[(std::size_t)i]->state[c].y2[k]; });
        const auto energy = gather ([&] (int i)
                                    { return filters[(std::size_t)i]->state[c].energy[k]; });
        const auto radius = gather ([&] (int i)
                                    { return filters[(std::size_t)i]->band[c][k].radius; });
        const auto cosW = gather ([&] (int i)
                                  { return filters[(std::size_t)i]->cosine[c][k]; });
        const auto gain = gather ([&] (int i)
                                  { return filters[(std::size_t)i]->inputGain[c][k]; });
        const auto outputGain = gather ([&] (int i)
                                        { return filters[(std::size_t)i]->band[c][k].outputGain; });

        const auto pulled = clamp (_mm_div_ps (radius, _mm_add_ps (_mm_mul_ps (energy, splat (energyPull)), splat (1.0f))),
                                   0.0f, highestRadius);
        const auto R = select (_mm_cmpgt_ps (radius, splat (1.0f)), pulled, radius);

        auto y = _mm_add_ps (_mm_mul_ps (gain, u), _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (splat (2.0f), R), cosW), y1));
        y = _mm_sub_ps (y, _mm_mul_ps (_mm_mul_ps (R, R), y2));
        failed = _mm_or_ps (failed, _mm_andnot_ps (finiteMask (y), _mm_castsi128_ps (_mm_set1_epi32 (-1))));

        y = flush (y, resonatorLimit, tiny);
        const auto e = _mm_add_ps (energy, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (y, y), energy), smoothing));
        const auto bandLanes = _mm_mul_ps (y, outputGain);
        sum = k == 0 ? _mm_add_ps (bandLanes, splat (0.0f)) : _mm_add_ps (sum, bandLanes);

        newY2[k] = store (y1);
        newY1[k] = store (y);
        newEnergy[k] = store (_mm_and_ps (finiteMask (e), clamp (e, 0.0f, maximumEnergy)));
        const auto bands = store (bandLanes);
        for (std::size_t i = 0; i < 4; ++i)
            filters[i]->bandOutput[c][k] = bands[i];
    }

    const auto result = store (flush (sum, outputLimit, tiny));
    const auto inputsNow = store (x);
    const auto failedLanes = maskBits (failed);

    for (std::size_t i = 0; i < 4; ++i)
    {
        auto& filter = *filters[i];
        if ((failedLanes >> i) & 1)
        {
            filter.recover (c);
            outputs[i] = 0.0f;
            continue;
        }

        for (std::size_t k = 0; k < 3; ++k)
        {
            filter.state[c].y1[k] = newY1[k][i];
            filter.state[c].y2[k] = newY2[k][i];
            filter.state[c].energy[k] = newEnergy[k][i];
        }
        filter.input[c].x2 = filter.input[c].x1;
        filter.input[c].x1 = inputsNow[i];
        outputs[i] = result[i];
    }
}

SynthFormantFilter::ControlState SynthFormantFilter::getControlState() const noexcept
{
    return {vowel, cutoffHz, resonance, shiftRatio, builtVowel, builtCutoff, band, laneRadius, laneOutputGain, cosine, inputGain, vowelBands, built};
}

void SynthFormantFilter::setControlState (const ControlState& control) noexcept
{
    vowel = control.vowel;
    cutoffHz = control.cutoffHz;
    resonance = control.resonance;
    shiftRatio = control.shiftRatio;
    builtVowel = control.builtVowel;
    builtCutoff = control.builtCutoff;
    band = control.band;
    laneRadius = control.laneRadius;
    laneOutputGain = control.laneOutputGain;
    cosine = control.cosine;
    inputGain = control.inputGain;
    vowelBands = control.vowelBands;
    built = control.built;
}

bool SynthFormantFilter::hasControlStateOf (const SynthFormantFilter& other) const noexcept
{
    const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    return prepared == other.prepared && mathCache == other.mathCache && same (sampleRate, other.sampleRate) && same (vowel, other.vowel)
           && same (cutoffHz, other.cutoffHz) && same (resonance, other.resonance) && same (shiftRatio, other.shiftRatio)
           && same (builtVowel, other.builtVowel) && same (builtCutoff, other.builtCutoff) && same (band, other.band)
           && same (laneRadius, other.laneRadius) && same (laneOutputGain, other.laneOutputGain) && same (cosine, other.cosine)
           && same (inputGain, other.inputGain) && same (vowelBands, other.vowelBands) && built == other.built;
}

void SynthFormantFilter::copyLeftStateToRight() noexcept
{
    state[1] = state[0];
    bandOutput[1] = bandOutput[0];
    input[1] = input[0];
}

bool SynthFormantFilter::hasSymmetricState() const noexcept
{
    return sameStateBits (state[0], state[1]) && sameStateBits (bandOutput[0], bandOutput[1]) && sameStateBits (input[0], input[1]);
}
} // namespace marlume::synth

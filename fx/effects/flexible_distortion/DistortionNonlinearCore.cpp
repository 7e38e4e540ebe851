/*
 * Distorts up to two channels of a block in place, with one of several memoryless waveshapers, a
 * sample-and-hold, or a shaper followed by a simulated triode or diode circuit. A control change
 * sets targets that the current values glide to; the current drive and bias are turned into a
 * cache of shaper constants, so that cache must be refreshed before any sample is shaped. The
 * circuit modes blend the plain shaped signal with the circuit's output by character and pass both
 * to a level matcher. Blocks whose controls have settled take vectorised loops, and the rest go
 * frame by frame. Circuit, matcher and hold state carry over from block to block, so blocks must
 * arrive in order, after prepare.
 */
#include "fx/effects/flexible_distortion/DistortionNonlinearCore.h"

#include "common/OnePoleSmoother.h"
#include "common/SampleSanitiser.h"
#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionMatcherSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <tuple>

// The shapers' lane forms take Float8 too; they are always inlined, and
// only into functions compiled for AVX (see DistortionFastMath.h).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace marlume::fx
{
namespace
{
using Sanitise = dsp::SampleSanitiser;
using Cache = DistortionNonlinearCore::TransferCache;

// Indexed by the mode's numeric value, so the order of entries must follow the enum. A mode past
// the end of this table gets 0 dB, and one past the end of biasScales gets no bias offset from it.
constexpr std::array<float, 7> maximumDriveDb{30.0f, 36.0f, 30.0f, 32.0f, 42.0f, 24.0f, 34.0f};
constexpr std::array<float, 6> biasScales{0.3f, 0.35f, 0.3f, 0.4f, 1.0f, 0.5f};

// Computes log (1 + e^z) as log1p (e^-|z|) + max (0, z), so the exponential never exceeds 1 and
// cannot overflow. For z = 2 that is log1p (0.135) + 2, about 2.127.
float softplus (float z) noexcept
{
    z = std::clamp (z, -80.0f, 80.0f);
    return distortion::fastLog1p (distortion::fastExpOfNonPositive (-std::abs (z))) + std::max (0.0f, z);
}

/** One control's glide: lands within 0.0005 of the target, flushes below 1e-25. */
constexpr dsp::OnePoleLanding<float> controlLanding{0.0005f, false, 1.0e-25f};

// The scalar reference for one sample: hold the input, apply drive gain and bias, shape, hold the
// output. It reads the constants of its own shape from the cache, so the cache must have been
// built for that same mode. shapeLanes repeats these operations in the same order; a change here
// has to be made there too, or the settled and the gliding paths will differ.
template <DistortionMode shape>
float shapeSample (const Cache& c, float x) noexcept
{
    // A non-finite input becomes 0 and the rest is held within ±64, which bounds d for the steps
    // below, such as the truncation in the fold.
    x = std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f;
    // Asymmetric takes no offset because its bias is already worked into the two slopes by
    // updateTransferCache.
    auto d = c.preGain * x;
    if constexpr (shape != DistortionMode::asymmetric)
        d += c.biasOffset;

    float y;
    if constexpr (shape == DistortionMode::softClip)
    {
        // Dividing by tanh (shapeK) makes d = ±1 come out as ±1 at any drive. Beyond that the
        // curve can pass 1: at drive 0, shapeK is 0.15 and the ceiling about 6.7, which the final
        // hold cuts to 4.
        y = distortion::fastTanh (c.shapeK * d) / c.shapeNorm;
    }
    else if constexpr (shape == DistortionMode::hardClip)
    {
        y = std::clamp (d, -1.0f, 1.0f);
    }
    else if constexpr (shape == DistortionMode::tube)
    {
        // Two tanh stages in series. The first uses a different slope for each polarity; the
        // second is shifted by an offset whose own tanh is subtracted again, so a d of 0 gives
        // exactly 0.
        const auto y1 = distortion::fastTanh ((d >= 0.0f ? c.tubePositiveScale : c.tubeNegativeScale) * c.shapeK * d);
        y = (distortion::fastTanh (y1 / c.shapeNorm * c.tubeSecondK + c.tubeSecondOffset) - c.tubeSecondOffsetTanh) / c.tubeSecondNorm;
    }
    else if constexpr (shape == DistortionMode::diode)
    {
        const auto s = c.diodeSharpness;
        // Each softplus removes what exceeds its threshold, with a knee that sharpness narrows. At
        // drive 0 and bias 0 the thresholds are 2.4 and the sharpness 3, so d = 4 loses softplus
        // (4.8) / 3, about 1.603, and gives 2.397. The gains then scale the two polarities apart.
        y = d - softplus (s * (d - c.diodePositiveThreshold)) / s + softplus (s * (-d - c.diodeNegativeThreshold)) / s;
        y *= y < 0.0f ? c.diodeNegativeGain : c.diodePositiveGain;
    }
    else if constexpr (shape == DistortionMode::fold)
    {
        // A triangle wave of period 4 in d: u is wrapped into 0..4 and measured from the middle. d
        // = 1 gives r = 2 and y = 1; d = 1.5 gives r = 2.5 and y = 0.5; d = 3 wraps to r = 0 and y
        // = -1.
        const auto u = d + 1.0f;
        auto r = u - 4.0f * std::trunc (u / 4.0f);
        // trunc rounds towards zero, so a negative u leaves a negative remainder. For d = -2, u is
        // -1 and r goes from -1 to 3, which gives y = 0.
        if (r < 0.0f)
            r += 4.0f;
        y = 1.0f - std::abs (r - 2.0f);
    }
    else if constexpr (shape == DistortionMode::rectify)
    {
        // The magnitude 0..1 is stretched to -1..1, so d = 0 rests at -1, not at 0. Values of |d|
        // above 1 can push t past 1, where the output stays at 1.
        const auto t = std::abs (distortion::fastTanh (c.shapeK * d) / c.shapeNorm);
        y = t > 1.0f ? 1.0f : 2.0f * t - 1.0f;
    }
    else if constexpr (shape == DistortionMode::asymmetric)
    {
        // The positive side follows tanh. The negative side follows v / (1 - v) with v = d *
        // asymmetricNegativeK, which approaches -1 more slowly: v = -1 gives -0.5 and v = -9 gives
        // -0.9.
        y = d >= 0.0f ? distortion::fastTanh (c.asymmetricPositiveK * d) : d * c.asymmetricNegativeK / (1.0f - d * c.asymmetricNegativeK);
    }
    else // bit crush: works on x, not d
    {
        // Rounds to steps of 1 / crushLevels after adding the bias offset, at most half a step.
        // With 8 levels, x = 0.3 becomes 2.4, rounds to 2 and gives 0.25; at bias 1 the offset
        // 0.0625 makes it 2.9, so 3 and 0.375.
        const auto q = std::round ((std::clamp (x, -1.0f, 1.0f) + c.crushOffset) * c.crushLevels);
        y = std::clamp (q / c.crushLevels, -1.0f, 1.0f);
    }

    // The ±4 bound and the finite result are a promise to processSettledChain, which feeds the
    // circuit and the matcher without holding these samples again.
    return std::isfinite (y) ? std::clamp (y, -4.0f, 4.0f) : 0.0f;
}
/** softplus on four or eight lanes, each bit for bit the scalar call. */
template <typename V>
__attribute__ ((always_inline)) inline V softplusLanes (V z) noexcept
{
    using namespace distortion;
    z = lanes::clamp (z, -80.0f, 80.0f);
    // −|z| by setting the sign bit; the exponential lies in (0, 1].
    const auto negativeMagnitude = lanes::fromBits (lanes::bitsOf (z) | (std::int32_t)0x80000000);
    return fastLog1pOfUnit (fastExpOfNonPositive (negativeMagnitude)) + lanes::maximum (z, lanes::splat<V> (0.0f));
}

/** shapeSample<shape> on four or eight samples for every shape but Bit
    Crush, each lane bit for bit the scalar call. */
template <DistortionMode shape, typename V>
__attribute__ ((always_inline)) inline V shapeLanes (const Cache& c, V x) noexcept
{
    using namespace distortion;
    using Float4 = V;
    const auto zero = lanes::splat<V> (0.0f);
    // x - x is 0 for a finite lane and NaN for an infinite or NaN one, so the comparison is a
    // finiteness test per lane. Compiler options that assume finite maths would fold it to true
    // and let such lanes through.
    x = lanes::select (x - x == 0.0f, lanes::clamp (x, -64.0f, 64.0f), zero);
    auto d = c.preGain * x;
    if constexpr (shape != DistortionMode::asymmetric)
        d += c.biasOffset;
    // Float4 is an alias for V in this function, so y has eight lanes when V is Float8.
    Float4 y;
    if constexpr (shape == DistortionMode::softClip)
    {
        y = fastTanh (c.shapeK * d) / c.shapeNorm;
    }
    else if constexpr (shape == DistortionMode::hardClip)
    {
        y = lanes::clamp (d, -1.0f, 1.0f);
    }
    else if constexpr (shape == DistortionMode::tube)
    {
        // Lanes cannot branch, so here and below both alternatives are computed and the comparison
        // picks one per lane.
        const auto scale = lanes::select (d >= 0.0f, lanes::splat<Float4> (c.tubePositiveScale), lanes::splat<Float4> (c.tubeNegativeScale));
        const auto y1 = fastTanh (scale * c.shapeK * d);
        y = (fastTanh (y1 / c.shapeNorm * c.tubeSecondK + c.tubeSecondOffset) - c.tubeSecondOffsetTanh) / c.tubeSecondNorm;
    }
    else if constexpr (shape == DistortionMode::diode)
    {
        const auto s = c.diodeSharpness;
        y = d - softplusLanes (s * (d - c.diodePositiveThreshold)) / s + softplusLanes (s * (-d - c.diodeNegativeThreshold)) / s;
        y = lanes::select (y < 0.0f, y * c.diodeNegativeGain, y * c.diodePositiveGain);
    }
    else if constexpr (shape == DistortionMode::fold)
    {
        // |u / 4| stays far below 2^31 (|d| ≤ 64 · 10^(42/20) + 1), where the conversion truncates exactly.
        const auto u = d + 1.0f;
        auto r = u - 4.0f * lanes::toFloat (lanes::truncate (u / 4.0f));
        r = lanes::select (r < 0.0f, r + 4.0f, r);
        y = 1.0f - lanes::magnitude (r - 2.0f);
    }
    else if constexpr (shape == DistortionMode::rectify)
    {
        const auto t = lanes::magnitude (fastTanh (c.shapeK * d) / c.shapeNorm);
        y = lanes::select (t > 1.0f, lanes::splat<Float4> (1.0f), 2.0f * t - 1.0f);
    }
    else
    {
        // Bit Crush has no lane form, so this stops it from compiling as Asymmetric;
        // processSettledBlock sends it to the scalar loop instead.
        static_assert (shape == DistortionMode::asymmetric);
        // Also evaluated for lanes with d >= 0, where the denominator can reach 0 (d *
        // asymmetricNegativeK = 1). The select below drops the infinity or NaN that results.
        const auto negative = d * c.asymmetricNegativeK / (1.0f - d * c.asymmetricNegativeK);
        y = lanes::select (d >= 0.0f, fastTanh (c.asymmetricPositiveK * d), negative);
    }
    return lanes::select (y - y == 0.0f, lanes::clamp (y, -4.0f, 4.0f), zero);
}

/** shapeLanes over a run of samples, four at a time (the tail one by one). */
template <DistortionMode shape>
__attribute__ ((always_inline)) inline void shapeRunFour (const Cache& c, const float* in, float* out, size_t n) noexcept
{
    // Each group is loaded before it is stored, so in and out may be the same buffer, as
    // processSettledBlock has it.
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        distortion::lanes::store (out + i, shapeLanes<shape> (c, distortion::lanes::load (in + i)));
    for (; i < n; ++i)
        out[i] = shapeSample<shape> (c, in[i]);
}

/** shapeRunFour eight samples at a time, where the processor has AVX: the
    same operations on each lane, so the same samples. */
template <DistortionMode shape>
__attribute__ ((target ("avx"))) void shapeRunEight (const Cache& c, const float* in, float* out, size_t n) noexcept
{
    // Whole groups of eight first, then the rest through the narrower loop: 15 samples go as 8,
    // then 4, then 3 single ones.
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        distortion::lanes::store (out + i, shapeLanes<shape> (c, distortion::lanes::load<distortion::Float8> (in + i)));
    shapeRunFour<shape> (c, in + i, out + i, n - i);
}

/** shapeSample<shape> over a run (every shape but Bit Crush), in place or not. */
template <DistortionMode shape>
void shapeRun (const Cache& c, const float* in, float* out, size_t n, bool eightLanes) noexcept
{
    // eightLanes may be true only on a processor with AVX, since shapeRunEight would otherwise hit
    // an illegal instruction. prepare makes that check.
    if (eightLanes)
        shapeRunEight<shape> (c, in, out, n);
    else
        shapeRunFour<shape> (c, in, out, n);
}
} // namespace

// Sets the controls without a glide, since current and target become equal, and clears all running
// state. processBlock leaves its buffer untouched until this has run.
void DistortionNonlinearCore::prepare (double rate, DistortionMode newMode, float drive, float bias, float character) noexcept
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
    mode = newMode;
    driveCurrent = driveTarget = std::clamp (Sanitise::finiteOr (drive, 0.0f), 0.0f, 1.0f);
    biasCurrent = biasTarget = std::clamp (Sanitise::finiteOr (bias, 0.0f), -1.0f, 1.0f);
    characterCurrent = characterTarget = std::clamp (Sanitise::finiteOr (character, 1.0f), 0.0f, 1.0f);
    // The share of the remaining distance covered per sample for a 40 ms time constant. At 48 kHz
    // that is 1 - exp (-1 / 1920), about 0.00052, so 63 % of a step is done after 1920 samples.
    smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.04 * sampleRate)));
    // The lane width is settled here, so a change of eightLanesAllowed takes effect at the next
    // prepare.
    eightLanes = eightLanesAllowed && juce::SystemStats::hasAVX();

    circuit.prepare (sampleRate);

    // The matcher's time constants use a rate held within 8 to 768 kHz, which may differ from the
    // rate the circuit gets. The three constants are 20 ms for the powers, 3 ms for the fall and
    // 300 ms for the rise.
    const auto matcherRate = std::isfinite (sampleRate) ? std::clamp (sampleRate, 8000.0, 768000.0) : 48000.0;
    levelMatcher.sampleRate = matcherRate;
    levelMatcher.powerCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * matcherRate)));
    levelMatcher.fallCoefficient = (float)(1.0 - std::exp (-1.0 / (0.003 * matcherRate)));
    levelMatcher.riseCoefficient = (float)(1.0 - std::exp (-1.0 / (0.3 * matcherRate)));
    levelMatcher.reset();

    clearDownsample();
    // Forces the next updateTransferCache to rebuild, whatever mode, drive and bias it finds.
    cacheValid = false;
    prepared = true;
}

// Moves only the targets; smoothControls walks the current values there, frame by frame. A
// non-finite drive or bias falls back to 0, a non-finite character to 1, the full circuit sound.
void DistortionNonlinearCore::setTargets (float drive, float bias, float character) noexcept
{
    driveTarget = std::clamp (Sanitise::finiteOr (drive, 0.0f), 0.0f, 1.0f);
    biasTarget = std::clamp (Sanitise::finiteOr (bias, 0.0f), -1.0f, 1.0f);
    characterTarget = std::clamp (Sanitise::finiteOr (character, 1.0f), 0.0f, 1.0f);
}

// Switches at once, without a crossfade. Setting the same mode again returns early, so it does not
// wipe the circuit's state. The transfer cache needs no flag here because its key includes the
// mode; the level matcher keeps its state.
void DistortionNonlinearCore::setMode (DistortionMode newMode) noexcept
{
    if (newMode == mode)
        return;
    circuit.reset();
    clearDownsample();
    mode = newMode;
}

// Lands the glides on their targets as well as clearing the state, so the next block starts with
// settled controls.
void DistortionNonlinearCore::reset() noexcept
{
    driveCurrent = driveTarget;
    biasCurrent = biasTarget;
    characterCurrent = characterTarget;
    circuit.reset();
    levelMatcher.reset();
    clearDownsample();
    cacheValid = false;
}

void DistortionNonlinearCore::clearDownsample() noexcept
{
    heldLeft = heldRight = 0.0f;
    downsamplePhase = 0.0f;
    // Makes the next frame take a new sample straight away instead of repeating the cleared 0 for
    // a whole hold.
    heldValid = false;
}

// Rebuilds the shaper constants when mode, drive or bias differ from the ones they were built for.
// With resting controls a call costs a few comparisons, so it can run per frame; during a drive or
// bias glide the powers and tanh values are recomputed at each step.
void DistortionNonlinearCore::updateTransferCache() noexcept
{
    const auto d = Sanitise::finiteOr (driveCurrent, 0.0f);
    const auto b = biasCurrent;
    if (cacheValid && cachedMode == mode && cachedDrive == d && cachedBias == b)
        return;

    // Starts from defaults so that no constant of the previous mode stays behind.
    cache = {};
    cacheValid = true;
    cachedMode = mode;
    cachedDrive = d;
    cachedBias = b;

    const auto index = static_cast<size_t> (mode);
    const auto dc = std::clamp (d, 0.0f, 1.0f);
    const auto maxDb = index < maximumDriveDb.size() ? maximumDriveDb[index] : 0.0f;
    // The gain in dB follows the square of the drive, which leaves finer control at the low end.
    // With a maximum of 36 dB, drive 0.5 gives 9 dB, a factor of about 2.82.
    cache.preGain = std::pow (10.0f, maxDb * dc * dc / 20.0f);
    if (index < biasScales.size())
        cache.biasOffset = biasScales[index] * b;

    switch (mode)
    {
        case DistortionMode::softClip:
            // The curve hardens from 0.15 at drive 0, close to a straight line, to 2.85 at drive
            // 1. The floor on the norm keeps the division in shapeSample away from 0.
            cache.shapeK = 2.7f * d + 0.15f;
            cache.shapeNorm = std::max (1.0e-4f, std::tanh (cache.shapeK));
            break;
        case DistortionMode::tube:
        {
            // Skews the two polarities in opposite directions. At bias 0 and drive 0.5, m is 0.18,
            // so the positive slope is 1.18 and the negative one 0.874.
            const auto m = std::clamp (0.22f * b + 0.2f * d + 0.08f, -0.3f, 0.48f);
            cache.tubePositiveScale = 1.0f + m;
            cache.tubeNegativeScale = 1.0f - 0.7f * m;
            cache.shapeK = 1.25f * d + 0.45f;
            cache.shapeNorm = std::max (1.0e-4f, std::tanh (cache.shapeK));
            cache.tubeSecondK = 0.62f * d + 0.48f;
            cache.tubeSecondNorm = std::max (1.0e-4f, std::tanh (cache.tubeSecondK));
            cache.tubeSecondOffset = 0.075f * b + 0.018f;
            cache.tubeSecondOffsetTanh = distortion::fastTanh (cache.tubeSecondOffset); // as the per-sample path computes it, so silence stays 0
            break;
        }
        case DistortionMode::diode:
        {
            // The threshold falls fastest at low drive: 2.4 at drive 0, 1.54 at 0.25 and 0.68 at
            // 1. Bias moves the two sides apart, so drive 1 with bias 1 clips at 0.544 above and
            // 0.816 below.
            const auto s = 2.4f - 1.72f * std::sqrt (d);
            cache.diodePositiveThreshold = s * (1.0f - 0.2f * b);
            cache.diodeNegativeThreshold = s * (1.0f + 0.2f * b);
            cache.diodeSharpness = 3.0f + 13.0f * d;
            cache.diodePositiveGain = 1.0f + 0.1f * b;
            cache.diodeNegativeGain = 1.0f - 0.1f * b;
            break;
        }
        case DistortionMode::rectify:
            cache.shapeK = 1.6f * d + 0.8f;
            cache.shapeNorm = std::max (1.0e-4f, std::tanh (cache.shapeK));
            break;
        case DistortionMode::asymmetric:
        {
            // Bias steepens the positive side while it flattens the negative one. At drive 0, bias
            // 0 gives slopes of 0.98 and 1.011, bias 1 gives 1.56 and 0.634.
            const auto shifted = std::clamp (0.58f * b + 0.26f, -0.3f, 0.84f);
            cache.asymmetricPositiveK = 1.9f * d + 0.72f + shifted;
            cache.asymmetricNegativeK = std::max (0.2f, 2.8f * d + 1.18f - 0.65f * shifted);
            break;
        }
        case DistortionMode::bitCrush:
        {
            // Splits the drive into twelve equal steps; drive 1 would give index 12 and is held at
            // 11. One bit of the depth goes to the sign, so 8 bits make 128 levels on each side of
            // zero.
            const auto depth = bitDepths[(size_t)std::min ((int)std::floor (dc * 12.0f), 11)];
            cache.crushLevels = std::ldexp (1.0f, depth - 1);
            cache.crushOffset = 0.5f * b / cache.crushLevels;
            break;
        }
        // Hard clip and fold need only the pre-gain and bias offset set above; downsample reads
        // the current controls directly.
        case DistortionMode::hardClip:
        case DistortionMode::fold:
        case DistortionMode::downsample:
        default:
            break;
    }
}

// Shapes one sample with the cache as it stands, so updateTransferCache must have run for the
// current mode and controls. Downsample has no memoryless form and gives 0 here;
// processDownsampleFrame handles it.
float DistortionNonlinearCore::processCurrentSample (float x) const noexcept
{
    switch (mode)
    {
        case DistortionMode::softClip:
            return shapeSample<DistortionMode::softClip> (cache, x);
        case DistortionMode::hardClip:
            return shapeSample<DistortionMode::hardClip> (cache, x);
        case DistortionMode::tube:
            return shapeSample<DistortionMode::tube> (cache, x);
        case DistortionMode::diode:
            return shapeSample<DistortionMode::diode> (cache, x);
        case DistortionMode::fold:
            return shapeSample<DistortionMode::fold> (cache, x);
        case DistortionMode::rectify:
            return shapeSample<DistortionMode::rectify> (cache, x);
        case DistortionMode::asymmetric:
            return shapeSample<DistortionMode::asymmetric> (cache, x);
        case DistortionMode::bitCrush:
            return shapeSample<DistortionMode::bitCrush> (cache, x);
        case DistortionMode::downsample:
        default:
            return 0.0f;
    }
}

// Called once per frame, not per channel, so both channels hear the same control values and the
// glide time does not depend on the channel count.
void DistortionNonlinearCore::smoothControls() noexcept
{
    dsp::OnePoleSmoother::approach (driveCurrent, driveTarget, smoothingCoefficient, controlLanding);
    dsp::OnePoleSmoother::approach (biasCurrent, biasTarget, smoothingCoefficient, controlLanding);
    dsp::OnePoleSmoother::approach (characterCurrent, characterTarget, smoothingCoefficient, controlLanding);
}

// The circuit's own drive settings, cached apart from the shaper's. Both paths into the circuit
// call this before running it, because the input gain is read from here.
void DistortionNonlinearCore::refreshCircuitDrive (float drive, float bias) noexcept
{
    auto& c = circuit.drive;
    const auto modeByte = static_cast<std::uint8_t> (mode);
    if (c.cacheValid && c.cachedMode == modeByte && c.cachedDrive == drive && c.cachedBias == bias)
        return;

    // Full-drive gain in dB: 24 for the tube, 18 for the diode, 20 for asymmetric, again scaled by
    // the drive squared. Tube at drive 0.5 gets 6 dB, about a factor of 2.
    const auto g = mode == DistortionMode::tube ? 24.0f : mode == DistortionMode::diode ? 18.0f
                                                                                        : 20.0f;
    c.inputGain = std::pow (10.0f, g * drive * drive / 20.0f);
    c.diodeFactors = {1.0f, 1.0f};
    // Bias pulls the two factors apart: 0.82 and 2.04 at bias 1, against 1.18 and 1.6 at bias -1.
    // The other modes keep both at 1.
    if (mode == DistortionMode::asymmetric)
        c.diodeFactors = {std::clamp (1.0f - 0.18f * bias, 0.82f, 1.18f), std::clamp (1.82f + 0.22f * bias, 1.55f, 2.1f)};
    c.cachedMode = modeByte;
    c.cachedDrive = drive;
    c.cachedBias = bias;
    c.cacheValid = true;
}

// One frame of a circuit mode: shape, run the circuit, blend by character, match the level.
// processSettledChain does the same work for settled stereo blocks, so the two have to change
// together.
void DistortionNonlinearCore::processAnalogueFrame (juce::dsp::AudioBlock<float>& block, size_t n) noexcept
{
    const auto channels = std::min<size_t> (block.getNumChannels(), 2);
    // A missing channel stays 0 in both pairs, so the matcher can be given a stereo frame for mono
    // input too.
    float reference[2]{0.0f, 0.0f};
    float coloured[2]{0.0f, 0.0f};

    for (size_t ch = 0; ch < channels; ++ch)
    {
        reference[ch] = processCurrentSample (block.getSample ((int)ch, (int)n));
        coloured[ch] = std::clamp (Sanitise::finiteOr (reference[ch], 0.0f), -16.0f, 16.0f);
    }

    if (circuit.enabled && channels > 0)
    {
        const auto drive = std::clamp (Sanitise::finiteOr (driveCurrent, 0.0f), 0.0f, 1.0f);
        const auto bias = std::clamp (Sanitise::finiteOr (biasCurrent, 0.0f), -1.0f, 1.0f);
        refreshCircuitDrive (drive, bias);
        // The pair form needs both channels; mono goes through processTriode alone.
        if (mode == DistortionMode::tube && channels == 2)
        {
            std::tie (coloured[0], coloured[1]) = circuit.processTriodePair (coloured[0], coloured[1], bias);
        }
        else
        {
            for (size_t ch = 0; ch < channels; ++ch)
            {
                // Diode and Asymmetric each have their own capacitor voltage, so one mode's charge
                // is not read by the other.
                auto& state = circuit.channels[ch];
                if (mode == DistortionMode::tube)
                    coloured[ch] = circuit.processTriode (state, coloured[ch], bias);
                else if (mode == DistortionMode::diode)
                    coloured[ch] = circuit.processDiodeLimiter (state.diodeVoltage, coloured[ch], bias, false);
                else
                    coloured[ch] = circuit.processDiodeLimiter (state.asymmetricDiodeVoltage, coloured[ch], bias, true);
            }
        }
    }

    // Character 0 leaves the plain shaped sample and 1 the circuit's output; a reference of 0.8
    // and a circuit output of 0.6 at character 0.25 give 0.75. With the circuit disabled both are
    // equal and character changes nothing.
    for (size_t ch = 0; ch < channels; ++ch)
        coloured[ch] = reference[ch] + (coloured[ch] - reference[ch]) * characterCurrent;

    // Runs behind the blend, so the matcher compares the reference with the mix that is really
    // sent out, not with the bare circuit.
    const auto [left, right] = levelMatcher.process (reference[0], reference[1], coloured[0], coloured[1]);
    if (channels > 0)
        block.setSample (0, (int)n, left);
    if (channels > 1)
        block.setSample (1, (int)n, right);
}

// Repeats one input sample for a number of frames set by the drive. Both channels share the phase,
// so they take their new samples in the same frame.
void DistortionNonlinearCore::processDownsampleFrame (juce::dsp::AudioBlock<float>& block, size_t n) noexcept
{
    const auto channels = std::min<size_t> (block.getNumChannels(), 2);
    if (!heldValid || downsamplePhase >= 1.0f)
    {
        // Keeps the fraction beyond 1, so a hold that overshoots shortens the next one and the
        // average rate stays right while the drive moves.
        downsamplePhase -= std::floor (downsamplePhase);
        const auto hold = [this] (float x)
        {
            x = std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f;
            return std::clamp (x + 0.2f * biasCurrent, -4.0f, 4.0f);
        };
        if (channels > 0)
            heldLeft = hold (block.getSample (0, (int)n));
        if (channels > 1)
            heldRight = hold (block.getSample (1, (int)n));
        heldValid = true;
    }

    if (channels > 0)
        block.setSample (0, (int)n, heldLeft);
    if (channels > 1)
        block.setSample (1, (int)n, heldRight);

    const auto d = std::clamp (driveCurrent, 0.0f, 1.0f);
    // From 1 frame at drive 0, where each frame takes a new sample, to 64 at drive 1; drive 0.5
    // gives round (15.75) + 1 = 17. The phase grows by the current share, so a drive change also
    // alters a hold that is under way.
    const auto holdFrames = std::lround (63.0f * d * d) + 1;
    downsamplePhase += 1.0f / (float)holdFrames;
}

template <DistortionMode shape>
void DistortionNonlinearCore::processSettledBlock (juce::dsp::AudioBlock<float>& block) noexcept
{
    // A local copy, since writes through x could otherwise alias the cache and force its constants
    // to be reloaded for each sample.
    const auto c = cache;
    const auto samples = block.getNumSamples();
    for (size_t ch = 0; ch < std::min<size_t> (block.getNumChannels(), 2); ++ch)
    {
        auto* x = block.getChannelPointer (ch);
        if constexpr (shape != DistortionMode::bitCrush)
            shapeRun<shape> (c, x, x, samples, eightLanes);
        else
            for (size_t i = 0; i < samples; ++i)
                x[i] = shapeSample<shape> (c, x[i]);
    }
}

// Expects what processSettledAnalogueBlock and processBlock have checked: two channels, resting
// controls, a fresh transfer cache and circuit drive, and states the fast steps accept. Gain, bias
// and character are read once for the whole block.
template <DistortionMode shape, typename V>
__attribute__ ((always_inline)) inline void DistortionNonlinearCore::processSettledChain (juce::dsp::AudioBlock<float>& block, float bias) noexcept
{
    // Per chunk: what the circuit takes of each frame four frames at a time,
    // then the circuit's chain frame by frame with the character blend and
    // the level matcher's two recursions behind it (three short recursions
    // side by side) and the next chunk's shaper in the room they leave.
    // Tube: the grid voltages, per frame (left, left, right, right) for
    // DistortionTriodeChain. Diode and Asymmetric: the input's move of each
    // capacitor's step, the step's solution read from the diode table.
    using namespace distortion;
    constexpr auto tube = shape == DistortionMode::tube;
    constexpr auto asymmetric = shape == DistortionMode::asymmetric;
    const auto c = cache;
    const auto character = characterCurrent;
    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);
    const auto samples = block.getNumSamples();
    const auto settings = circuit.triodeChainSettings();
    const auto gain = circuit.drive.inputGain;
    const auto biasTerm = (tube ? 0.42f : asymmetric ? 0.24f : 0.16f) * bias;
    const auto diodeStep = circuit.getDiodeStep();
    const auto* diodeTable = circuit.getDiodeTable();
    DistortionDiodeLimiterTable::AsymmetricRows diodeRows{};
    // The rows depend on the bias alone, which does not move during the block, so one look-up
    // serves it.
    if constexpr (asymmetric)
        diodeRows = diodeTable->asymmetricRowsFor (bias);
    // The states as locals for the block (the output stores could otherwise alias them).
    auto matcher = DistortionMatcherSteps::load (levelMatcher);
    // Diode and Asymmetric: the blend lies within ±4 (between the shaped
    // sample and the capacitor), and a gain that starts the block within
    // 0..2 stays there (each step moves it towards a target within 0.1..1),
    // so the outputs are finite and within ±8, where the matcher's clean
    // leaves them as they are.
    const auto plainOutputs = !tube && matcher.gain >= 0.0f && matcher.gain <= 2.0f;
    auto triode = circuit.loadTriodeChain();
    DistortionTriodeChain::Reads reads;
    // The same choice of state as in processAnalogueFrame, so a block can go on where a
    // frame-by-frame block stopped. The references are written back after the last chunk.
    auto& capacitorLeft = asymmetric ? circuit.channels[0].asymmetricDiodeVoltage : circuit.channels[0].diodeVoltage;
    auto& capacitorRight = asymmetric ? circuit.channels[1].asymmetricDiodeVoltage : circuit.channels[1].diodeVoltage;
    auto capacitors = Float4{capacitorLeft, capacitorRight, 0.0f, 0.0f};

    constexpr size_t chunk = 64;
    // Two sets of shaped samples: the chunk now in the circuit reads one while the next chunk's
    // shaper fills the other.
    alignas (32) float references[2][2][chunk]; // by chunk parity: left, right
    alignas (16) float outLeft[chunk], outRight[chunk];
    alignas (16) float referenceTerms[chunk], colouredLeft[chunk], colouredRight[chunk], targets[chunk], gains[chunk];
    alignas (16) float terms[2 * chunk], powers[2 * chunk]; // per frame (reference, coloured)
    alignas (16) float inputs[(chunk + 1) * 4]; // Tube: per frame (left, left, right, right), and one frame beyond; else per frame (left, right)
    // The shaper: a chunk's first run whole; every next chunk's in the
    // circuit's loop of the chunk before, a register of samples per group of
    // four frames (the circuit's chain leaves the processor room for it),
    // what is left after that loop.
    constexpr size_t shaperWidth = sizeof (V) / sizeof (float), shaperRun = 8;
    // Shapes a chunk from sample "from" to its end, then pads with zeros to a multiple of four,
    // because later loops load whole groups. A chunk of 61 is padded to 64. Outputs are not
    // written for the padded frames.
    const auto shapeRest = [&] (size_t from, size_t start, float (&reference)[2][chunk])
    {
        const auto count = std::min (chunk, samples - start);
        if (from < count)
        {
            shapeRun<shape> (c, left + start + from, reference[0] + from, count - from, eightLanes);
            shapeRun<shape> (c, right + start + from, reference[1] + from, count - from, eightLanes);
        }
        for (auto i = count; i < ((count + 3) & ~(size_t)3); ++i)
            reference[0][i] = reference[1][i] = 0.0f;
    };
    shapeRest (0, 0, references[0]);
    for (size_t start = 0, parity = 0; start < samples; start += chunk, parity ^= 1)
    {
        const auto count = std::min (chunk, samples - start);
        auto* l = left + start;
        auto* r = right + start;
        const auto* referenceLeft = references[parity][0];
        const auto* referenceRight = references[parity][1];
        auto& nextReferences = references[parity ^ 1];
        const auto nextStart = start + chunk;
        // Whole runs of eight of the next chunk's samples, per channel, shaped in this chunk's groups.
        const auto nextRuns = nextStart < samples ? std::min (chunk, samples - nextStart) / shaperRun : 0;

        // The circuit takes the shaped sample (not finite → 0, within ±16)
        // times the drive gain plus the bias. The shaped samples here are
        // finite and within ±4 (shapeLanes, shapeSample), which that hold
        // leaves as they are; so are they for the matcher's clean below.
        const auto driven = [gain, biasTerm] (Float4 x) { return x * gain + biasTerm; };
        for (size_t i = 0; i < count; i += 4)
        {
            const auto dl = driven (lanes::load (referenceLeft + i)), dr = driven (lanes::load (referenceRight + i));
            if constexpr (tube)
            {
                // Indices 0 to 3 pick from the left vector and 4 to 7 from the right, so each
                // store holds one frame as left, left, right, right.
                lanes::store (inputs + 4 * i, __builtin_shuffle (dl, dr, Int4{0, 0, 4, 4}));
                lanes::store (inputs + 4 * i + 4, __builtin_shuffle (dl, dr, Int4{1, 1, 5, 5}));
                lanes::store (inputs + 4 * i + 8, __builtin_shuffle (dl, dr, Int4{2, 2, 6, 6}));
                lanes::store (inputs + 4 * i + 12, __builtin_shuffle (dl, dr, Int4{3, 3, 7, 7}));
            }
            else
            {
                // Two frames per store as left, right, left, right, already multiplied by the
                // capacitor's step so that circuitFrame only has to add them.
                lanes::store (inputs + 2 * i, __builtin_shuffle (diodeStep * dl, diodeStep * dr, Int4{0, 4, 1, 5}));
                lanes::store (inputs + 2 * i + 4, __builtin_shuffle (diodeStep * dl, diodeStep * dr, Int4{2, 6, 3, 7}));
            }
        }
        // The triode step is also handed the frame after its own. The chunk's last frame has none
        // in the buffer, so a copy of itself is put there; otherwise the step would load padding
        // or an unset value.
        if constexpr (tube)
            std::memcpy (inputs + 4 * count, inputs + 4 * (count - 1), 4 * sizeof (float));

        // The matcher's terms of the reference pairs, four frames at a time.
        for (size_t i = 0; i < count; i += 4)
        {
            using Steps = DistortionMatcherSteps;
            lanes::store (referenceTerms + i, Steps::halfPower (lanes::load (referenceLeft + i), lanes::load (referenceRight + i)));
        }

        // Groups of four frames: frame k of group g through the circuit beside
        // frame k of group g − 1 through the matcher's powers and frame k of
        // group g − 2 through its gain; the blend, the gains the powers ask
        // for and the outputs four frames at a time. The frames past the last
        // whole group one by one after it.
        const auto circuitFrame = [&] (size_t i) __attribute__ ((always_inline))
        {
            if constexpr (tube)
            {
                const auto out = DistortionTriodeChain::step (settings, triode, reads, lanes::load (inputs + 4 * i), lanes::load (inputs + 4 * i + 4));
                // The output lanes are paired per channel like the inputs, so lane 0 is left and
                // lane 2 right.
                outLeft[i] = out[0];
                outRight[i] = out[2];
            }
            else
            {
                // Both capacitors' steps; the voltage read, held within ±3.5 V (not finite → 0).
                const auto steps = capacitors + (Float4)_mm_loadl_epi64 ((const __m128i*)(inputs + 2 * i));
                const auto positions = DistortionDiodeLimiterTable::positions (steps);
                if constexpr (asymmetric)
                {
                    const auto voltage = [&] (float step, float position)
                    {
                        const auto w = DistortionDiodeLimiterTable::asymmetricVoltage (step, position, diodeRows);
                        return w - w == 0.0f ? (w < -3.5f ? -3.5f : (w > 3.5f ? 3.5f : w)) : 0.0f;
                    };
                    // The voltage is both this frame's output and the state the next frame starts
                    // from, so the frames must run in order.
                    outLeft[i] = capacitors[0] = voltage (steps[0], positions[0]);
                    outRight[i] = capacitors[1] = voltage (steps[1], positions[1]);
                }
                else
                {
                    // Both channels in lanes 0 and 1 (2 and 3 carry finite filler).
                    // The block runs only on a table whose reads all lie
                    // within ±3.4 V (getSymmetricBound), where the hold
                    // within ±3.5 V (not finite → 0) leaves them as they are.
                    capacitors = diodeTable->symmetricVoltagePair (steps, positions);
                    outLeft[i] = capacitors[0];
                    outRight[i] = capacitors[1];
                }
            }
        };
        using Steps = DistortionMatcherSteps;
        // Reference power in lane 0 and coloured power in lane 1, held outside the matcher while
        // the groups run.
        auto pairPowers = Float4{matcher.referencePower, matcher.colouredPower, 0.0f, 0.0f};
        const auto blend = [&] (size_t i) __attribute__ ((always_inline))
        {
            // Diode and Asymmetric: the capacitor's voltage is held within
            // ±3.5 V and the character within 0..1, so the blend lies between
            // it and the shaped sample, finite and far within the matcher's
            // ±32, where clean leaves it as it is.
            const auto refLeft = lanes::load (referenceLeft + i), refRight = lanes::load (referenceRight + i);
            auto cl = refLeft + (lanes::load (outLeft + i) - refLeft) * character;
            auto cr = refRight + (lanes::load (outRight + i) - refRight) * character;
            if constexpr (tube)
            {
                cl = Steps::clean (cl);
                cr = Steps::clean (cr);
            }
            lanes::store (colouredLeft + i, cl);
            lanes::store (colouredRight + i, cr);
            // The frames' reference and coloured terms side by side, for the powers' step.
            const auto colouredTerm = Steps::halfPower (cl, cr), referenceTerm = lanes::load (referenceTerms + i);
            lanes::store (terms + 2 * i, __builtin_shuffle (referenceTerm, colouredTerm, Int4{0, 4, 1, 5}));
            lanes::store (terms + 2 * i + 4, __builtin_shuffle (referenceTerm, colouredTerm, Int4{2, 6, 3, 7}));
        };
        const auto finish = [&] (size_t i) __attribute__ ((always_inline))
        {
            // This overwrites the block's input, which is possible because this chunk was shaped
            // into references beforehand and the shaper running ahead reads only from nextStart
            // on.
            const auto g = lanes::load (gains + i);
            const auto outLeftSamples = g * lanes::load (colouredLeft + i), outRightSamples = g * lanes::load (colouredRight + i);
            if (plainOutputs)
            {
                _mm_storeu_ps (l + i, (__m128)outLeftSamples);
                _mm_storeu_ps (r + i, (__m128)outRightSamples);
            }
            else
            {
                _mm_storeu_ps (l + i, (__m128)Steps::clean (outLeftSamples));
                _mm_storeu_ps (r + i, (__m128)Steps::clean (outRightSamples));
            }
        };
        // The flags say which stages have work in a pass: the circuit on group g, the powers on g
        // - 1 and the gain on g - 2. A pass stores the gain targets of g - 1 at its end, and the
        // next pass reads them.
        const auto group = [&]<bool circuitGroup, bool powersGroup, bool gainGroup> (size_t g) __attribute__ ((always_inline))
        {
            for (size_t k = 0; k < 4; ++k)
            {
                if constexpr (circuitGroup)
                    circuitFrame (4 * g + k);
                if constexpr (powersGroup)
                {
                    const auto i = 4 * (g - 1) + k;
                    // stepPowers on both powers at once (lanes 0 and 1).
                    pairPowers = pairPowers + matcher.powerCoefficient * ((Float4)_mm_loadl_epi64 ((const __m128i*)(terms + 2 * i)) - pairPowers);
                    _mm_storel_epi64 ((__m128i*)(powers + 2 * i), (__m128i)pairPowers);
                }
                if constexpr (gainGroup)
                {
                    const auto i = 4 * (g - 2) + k;
                    // stepGain moves the matcher's gain with each call, so it must see the frames
                    // in order and once each.
                    gains[i] = matcher.stepGain (targets[i]);
                }
            }
            if constexpr (circuitGroup)
            {
                blend (4 * g);
                // The first nextRuns groups shape the left channel and the next as many the right:
                // with 8 runs, group 10 shapes right samples 16 to 23. A next chunk exists only
                // when this one is full, with 16 groups, so all of at most 2 * 8 runs get their
                // turn.
                if (g < 2 * nextRuns)
                {
                    const auto channel = g < nextRuns ? 0 : 1;
                    const auto at = (g - (size_t)channel * nextRuns) * shaperRun;
                    const auto* from = (channel == 0 ? left : right) + nextStart + at;
                    for (size_t k = 0; k < shaperRun; k += shaperWidth)
                        lanes::store (nextReferences[channel] + at + k, shapeLanes<shape> (c, lanes::load<V> (from + k)));
                }
            }
            if constexpr (powersGroup)
            {
                // The powers are stored as (reference, coloured) per frame; the even lanes gather
                // the four references and the odd ones the four coloured powers.
                const auto first = lanes::load (powers + 8 * (g - 1)), second = lanes::load (powers + 8 * (g - 1) + 4);
                lanes::store (targets + 4 * (g - 1), Steps::gainTarget (__builtin_shuffle (first, second, Int4{0, 2, 4, 6}), __builtin_shuffle (first, second, Int4{1, 3, 5, 7})));
            }
            if constexpr (gainGroup)
                finish (4 * (g - 2));
        };
        // A full chunk has 16 groups: passes 0 and 1 fill the pipeline, 2 to 15 run all three
        // stages, and 16 and 17 drain it. With a single group, the two passes after it have one
        // stage each.
        const auto groups = count / 4;
        if (groups >= 1)
            group.template operator()<true, false, false> (0);
        if (groups >= 2)
            group.template operator()<true, true, false> (1);
        for (size_t g = 2; g < groups; ++g)
            group.template operator()<true, true, true> (g);
        if (groups == 1)
        {
            group.template operator()<false, true, false> (1);
            group.template operator()<false, false, true> (2);
        }
        else if (groups >= 2)
        {
            group.template operator()<false, true, true> (groups);
            group.template operator()<false, false, true> (groups + 1);
        }
        // The tail below steps the matcher's own fields, and the next chunk loads its lanes from
        // them, so both powers must be written back first.
        matcher.referencePower = pairPowers[0];
        matcher.colouredPower = pairPowers[1];
        // Up to three frames, which occur only in the block's last chunk: 70 samples make one
        // chunk of 64, then one of 6 with a single group and two frames here.
        for (auto i = groups * 4; i < count; ++i)
        {
            circuitFrame (i);
            const auto cl = Steps::clean (referenceLeft[i] + (outLeft[i] - referenceLeft[i]) * character);
            const auto cr = Steps::clean (referenceRight[i] + (outRight[i] - referenceRight[i]) * character);
            matcher.stepPowers (referenceTerms[i], Steps::halfPower (cl, cr));
            const auto g = matcher.stepGain (Steps::gainTarget (matcher.referencePower, matcher.colouredPower));
            l[i] = Steps::clean (g * cl);
            r[i] = Steps::clean (g * cr);
        }
        // Finishes the next chunk's samples beyond the whole runs of eight and pads them, before
        // the parity flips and that chunk is read.
        if (nextStart < samples)
            shapeRest (nextRuns * shaperRun, nextStart, nextReferences);
    }
    if constexpr (tube)
        circuit.storeTriodeChain (triode);
    else
    {
        capacitorLeft = capacitors[0];
        capacitorRight = capacitors[1];
    }
    matcher.store (levelMatcher);
}

// Returns false, with the block's samples unwritten, when a state or table rules out the fast
// chain; processBlock then runs the general loop on the same input.
template <DistortionMode shape, typename V>
__attribute__ ((always_inline)) inline bool DistortionNonlinearCore::processSettledAnalogueBlock (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto drive = std::clamp (Sanitise::finiteOr (driveCurrent, 0.0f), 0.0f, 1.0f);
    const auto bias = std::clamp (Sanitise::finiteOr (biasCurrent, 0.0f), -1.0f, 1.0f);
    refreshCircuitDrive (drive, bias);
    // The tube needs both cathode voltages accepted; the diode modes need a table, and Diode also
    // reads within 3.4, since its chain leaves out the ±3.5 hold. The matcher has its own
    // condition.
    if (!(shape == DistortionMode::tube         ? DistortionTriodeChain::accepts (circuit.channels[0].cathodeVoltage, circuit.channels[1].cathodeVoltage)
          : shape == DistortionMode::asymmetric ? circuit.getDiodeTable() != nullptr
                                                : circuit.getDiodeTable() != nullptr && circuit.getDiodeTable()->getSymmetricBound() <= 3.4f)
        || !DistortionMatcherSteps::runs (levelMatcher))
        return false;
    processSettledChain<shape, V> (block, bias);
    return true;
}

// The chain is always inlined, so its eight-lane form is compiled for AVX inside this function. It
// may be called only where the processor has AVX.
template <DistortionMode shape>
__attribute__ ((target ("avx"))) bool DistortionNonlinearCore::processSettledAnalogueBlockVex (juce::dsp::AudioBlock<float>& block) noexcept
{
    return processSettledAnalogueBlock<shape, distortion::Float8> (block);
}

// Picks the fastest path the state allows: the circuit chain, a per-channel shaper loop, or the
// general loop. Channels beyond the second are left as they are.
void DistortionNonlinearCore::processBlock (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto samples = block.getNumSamples();
    if (!prepared || samples == 0)
        return;

    if (isSettled() && isAnalogueMode (mode) && circuit.enabled && block.getNumChannels() >= 2)
    {
        // Must come before the chain, which copies the cache and does not check that it is
        // current.
        updateTransferCache();
        const auto done = mode == DistortionMode::tube    ? runSettledAnalogueBlock<DistortionMode::tube> (block)
                          : mode == DistortionMode::diode ? runSettledAnalogueBlock<DistortionMode::diode> (block)
                                                          : runSettledAnalogueBlock<DistortionMode::asymmetric> (block);
        if (done)
            return;
    }

    // The memoryless shapes with settled controls take a tight loop per channel.
    if (isSettled() && !isAnalogueMode (mode) && mode != DistortionMode::downsample)
    {
        updateTransferCache();
        switch (mode)
        {
            case DistortionMode::softClip:
                processSettledBlock<DistortionMode::softClip> (block);
                return;
            case DistortionMode::hardClip:
                processSettledBlock<DistortionMode::hardClip> (block);
                return;
            case DistortionMode::fold:
                processSettledBlock<DistortionMode::fold> (block);
                return;
            case DistortionMode::rectify:
                processSettledBlock<DistortionMode::rectify> (block);
                return;
            case DistortionMode::bitCrush:
                processSettledBlock<DistortionMode::bitCrush> (block);
                return;
            default:
                break;
        }
    }

    const auto channels = std::min<size_t> (block.getNumChannels(), 2);
    // Handles moving controls, downsample, mono circuit modes, a disabled circuit and blocks the
    // fast chain turned down.
    for (size_t n = 0; n < samples; ++n)
    {
        // Order matters: the controls move first, then the cache follows them, then the frame is
        // shaped with the constants of this very step.
        smoothControls();
        updateTransferCache();

        if (isAnalogueMode (mode))
            processAnalogueFrame (block, n);
        else if (mode == DistortionMode::downsample)
            processDownsampleFrame (block, n);
        else
            for (size_t ch = 0; ch < channels; ++ch)
                block.setSample ((int)ch, (int)n, processCurrentSample (block.getSample ((int)ch, (int)n)));
    }
}
} // namespace marlume::fx

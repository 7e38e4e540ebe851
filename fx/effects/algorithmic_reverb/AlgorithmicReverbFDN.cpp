#include "fx/effects/algorithmic_reverb/AlgorithmicReverbFDN.h"

#include "fx/effects/algorithmic_reverb/AlgorithmicReverbLineAccess.h"
#include "fx/effects/shared/EightLaneDelayRead.h"
#include "fx/effects/shared/CachePrefetch.h"
#include "fx/effects/shared/LaneHalves.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float unit = 0.35355338f;   // 1 / √8
constexpr float wide = 0.46193975f;   // (cos π/8 + sin π/8) / √8
constexpr float narrow = 0.19134171f; // (cos π/8 − sin π/8) / √8

using Matrix = std::array<std::array<float, 8>, 8>;

constexpr float entry (char c)
{
    switch (c)
    {
        case '+':
            return unit;
        case '-':
            return -unit;
        case 'A':
            return wide;
        case 'a':
            return -wide;
        case 'B':
            return narrow;
        case 'b':
            return -narrow;
        default:
            return 0.0f;
    }
}

/** Row i is output i, column j input j. */
constexpr Matrix parse (const char* const (&rows)[8])
{
    Matrix m{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            m[i][j] = entry (rows[i][j]);
    return m;
}

// clang-format off
constexpr std::array<Matrix, 5> feedbackMatrices{
    parse ({"--+--+-+", "++-+-+-+", "-+--+--+", "-+---++-", "-+++++++", "-+++----", "+++-++--", "+++---++"}),
    parse ({"++++++++", "+-+-+-+-", "++--++--", "+--++--+", "++++----", "+-+--+-+", "++----++", "+--+-++-"}),
    parse ({"+--+-+++", "-+++-++-", "++++---+", "+++-++++", "--++++-+", "+-+++-+-", "-+-++-++", "++-+++--"}),
    parse ({"ABABBABA", "BBAAaabb", "BbAaAaBb", "ABabbaBA", "AAbbBBaa", "BaBaaBaB", "BabAAbaB", "AabBbBAa"}),
    parse ({"+--++--+", "--++++--", "+-+-+-+-", "++++----", "-++-+--+", "++++++++", "-+-++-+-", "++--++--"}),
};
// clang-format on

/** Each matrix by columns, so four outputs build up together from one input at a time. */
constexpr std::array<Matrix, 5> transposedMatrices = []
{
    std::array<Matrix, 5> t{};
    for (std::size_t m = 0; m < 5; ++m)
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t j = 0; j < 8; ++j)
                t[m][j][i] = feedbackMatrices[m][i][j];
    return t;
}();

/** Lanes that are not finite or whose magnitude exceeds the limit. */
inline __m128 outside (__m128 x, float limit) noexcept
{
    const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return _mm_or_ps (_mm_cmpunord_ps (x, x), _mm_cmpgt_ps (magnitude, _mm_set1_ps (limit)));
}

/** bound() on four lanes: within ±8, 0 when not finite (x − x is 0 only for finite x). */
/** boundLanes of a finite x: its clamp to ±8. */
inline __m128 clampLanes (__m128 x) noexcept
{
    return _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f));
}

inline __m128 boundLanes (__m128 x) noexcept
{
    const auto finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
    return _mm_and_ps (finite, clampLanes (x));
}

/** The vintage stage's sanitise() on four lanes: not finite or below 1e-30 → 0, else within ±8. */
inline __m128 sanitiseLanes (__m128 x) noexcept
{
    const auto keep = _mm_cmpge_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0e-30f));
    return _mm_and_ps (_mm_and_ps (keep, boundLanes (x)), _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()));
}

float clampSize (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.7f;
}
float clampDecay (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.2f, 30.0f) : 5.5f;
}
float clampDamping (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.5f;
}
float clampModulation (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

/** Within ±8, 0 when not finite. */
float bound (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f;
}

float modulatorRate (int line, AlgorithmicReverbMode mode) noexcept
{
    const auto product = AlgorithmicReverbFDN::modulationRatesHz[(std::size_t)line] * AlgorithmicReverbConfig::row (mode).modulationRateScale;
    return std::isfinite (product) ? std::clamp (product, 0.005f, 4.0f) : 0.1f;
}

float onePole (double rate, double hz) noexcept
{
    return (float)(1.0 - std::exp (-twoPi * hz / rate));
}

float coefficient (double seconds, double rate) noexcept
{
    return (float)(1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

void AlgorithmicReverbFDN::prepare (double rate, AlgorithmicReverbMode newMode, float newSize, float newDecay, float newDamping, float newModulation, std::uint64_t newSeed, AlgorithmicReverbCharacter character)
{
    sampleRate = std::max (std::isfinite (rate) ? rate : 48000.0, 1.0);
    seed = newSeed;
    mode = AlgorithmicReverbConfig::modeInForce (newMode);

    lowShelfCoefficient = onePole (sampleRate, 220.0);
    highShelfCoefficient = onePole (sampleRate, 2600.0);
    for (int j = 0; j < numLines; ++j)
    {
        const auto index = (std::size_t)j;
        lines[index].prepare (sampleRate, maximumLineSeconds);
        lowShelfState[index] = highShelfState[index] = 0.0f;

        auto& modulator = modulators[index];
        modulator.sampleRate = sampleRate;
        modulator.rateHz = modulatorRate (j, mode);
        auto phase = std::fmod ((double)modulationPhases[index], twoPi);
        if (!std::isfinite (phase))
            phase = 0.0;
        if (phase < 0.0)
            phase += twoPi;
        modulator.initialPhase = modulator.phase = (float)phase;
        const auto k = SplitMix64::increment * (std::uint64_t) (j + 1);
        modulator.initialSeed = modulator.rngState = k == seed ? SplitMix64::increment : AlgorithmicReverbConfig::mix64 (k ^ seed);
        modulator.value = modulator.target = modulator.increment = modulator.noise = 0.0f;
        modulator.countdown = 0;
    }

    sizeScale.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    sizeFade.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    decay.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.18));
    damping.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.08));
    modulation.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.15));

    size = clampSize (newSize);
    decaySeconds = clampDecay (newDecay);
    dampingAmount = clampDamping (newDamping);
    modulationAmount = clampModulation (newModulation);
    const auto scale = AlgorithmicReverbConfig::sizeScale (mode, size);
    sizeScale.setCurrentAndTargetValue (scale);
    fadeFromScale = fadeToScale = pendingScale = scale;
    sizeFade.setCurrentAndTargetValue (1.0f);
    sizeFading = sizePending = false;
    decay.setCurrentAndTargetValue (decaySeconds);
    damping.setCurrentAndTargetValue (dampingAmount);
    modulation.setCurrentAndTargetValue (modulationAmount);

    tankStage.prepare (sampleRate, seed ^ 0x56494e5441474554ull, mode, character);

    dcPole = (float)std::exp (-twoPi * 12.0 / sampleRate);
    energyAttack = coefficient (0.025, sampleRate);
    energyRelease = coefficient (1.5, sampleRate);
    inputGainFall = coefficient (0.035, sampleRate);
    inputGainRise = coefficient (0.4, sampleRate);
    infiniteGainFall = coefficient (0.12, sampleRate);
    infiniteGainRise = coefficient (1.2, sampleRate);
    faultHoldLength = holdLength = std::max (1, (int)std::ceil (0.75 * sampleRate));

    useEightLanes = juce::SystemStats::hasAVX();
    prepared = true;
    reset();
}

void AlgorithmicReverbFDN::setEightLanes (bool enabled) noexcept
{
    useEightLanes = enabled && juce::SystemStats::hasAVX();
}

void AlgorithmicReverbFDN::reset() noexcept
{
    layOutLines();
    lowShelfState = highShelfState = {};
    rewindModulators();
    tankStage.reset();

    lineOutput = dcOutput = dampedOutput = {};
    currentDelaySamples = modulationValue = feedbackGain = {};
    dcPreviousInput = dcPreviousOutput = {};

    sizeScale.setCurrentAndTargetValue (AlgorithmicReverbConfig::sizeScale (mode, size));
    decay.setCurrentAndTargetValue (decaySeconds);
    damping.setCurrentAndTargetValue (dampingAmount);
    modulation.setCurrentAndTargetValue (modulationAmount);

    outputEnergy = energy = rms = targetLevel = 0.0f;
    infiniteGain = inputGain = 1.0f;
    holdCounter = faultHold = controlCounter = 0;
    controlsReady = false;
    updateControlValues (sizeScale.getCurrentValue(), decay.getCurrentValue(), damping.getCurrentValue());
}

double AlgorithmicReverbFDN::lineSecondsFor (AlgorithmicReverbMode m) noexcept
{
    // The mode's longest line at its largest size, its deepest modulation
    // and 4 ms for the reads: no read of the mode is ever held shorter.
    const auto& row = AlgorithmicReverbConfig::row (m);
    const auto longest = *std::max_element (row.delayMilliseconds.begin(), row.delayMilliseconds.end());
    const auto milliseconds = (double)longest * (double)row.sizeScaleMaximum + (double)row.modulationDepthMilliseconds + 4.0;
    return std::min (milliseconds * 0.001, maximumLineSeconds);
}

void AlgorithmicReverbFDN::layOutLines() noexcept
{
    laidOutSeconds = linesAtModeLength ? lineSecondsFor (mode) : maximumLineSeconds;
    for (auto& line : lines)
        line.useLength (groupedLineLength (sampleRate, laidOutSeconds));
}

void AlgorithmicReverbFDN::rewindModulators() noexcept
{
    for (auto& modulator : modulators)
        modulator.rewind();
    modulatorValue = modulatorIncrement = {};
    modulatorCountdown = 0;
}

void AlgorithmicReverbFDN::drawModulatorTargets() noexcept
{
    AlgorithmicReverbDelayModulator::drawTargets (modulators.data(), modulatorValue.data(), modulatorIncrement.data(), numLines);
    modulatorCountdown = modulators[0].countdown;
}

void AlgorithmicReverbFDN::setParameters (float newSize, float newDecay, float newDamping, float newModulation) noexcept
{
    newSize = clampSize (newSize);
    newDecay = clampDecay (newDecay);
    newDamping = clampDamping (newDamping);
    newModulation = clampModulation (newModulation);

    if (std::abs (newSize - size) > 1.0e-6f)
    {
        size = newSize;
        requestSizeScale (AlgorithmicReverbConfig::sizeScale (mode, size));
    }
    if (std::abs (newDecay - decaySeconds) > 1.0e-6f)
    {
        decaySeconds = newDecay;
        decay.setTargetValue (decaySeconds);
    }
    if (std::abs (newDamping - dampingAmount) > 1.0e-6f)
    {
        dampingAmount = newDamping;
        damping.setTargetValue (dampingAmount);
    }
    if (std::abs (newModulation - modulationAmount) > 1.0e-6f)
    {
        modulationAmount = newModulation;
        modulation.setTargetValue (modulationAmount);
    }
}

void AlgorithmicReverbFDN::requestSizeScale (float x) noexcept
{
    x = std::isfinite (x) ? std::clamp (x, 0.4f, 2.2f) : 1.0f;

    if (!prepared)
    {
        sizeScale.setCurrentAndTargetValue (x);
        fadeFromScale = fadeToScale = x;
        return;
    }
    if (sizeFading)
    {
        pendingScale = x;
        sizePending = true;
        return;
    }
    if (std::abs (x - sizeScale.getCurrentValue()) <= 1.0e-6f)
        return;
    startSizeFade (sizeScale.getCurrentValue(), x);
}

void AlgorithmicReverbFDN::startSizeFade (float from, float to) noexcept
{
    fadeFromScale = from;
    fadeToScale = to;
    sizeScale.setTargetValue (to);
    sizeFade.setCurrentAndTargetValue (0.0f);
    sizeFade.setTargetValue (1.0f);
    sizeFading = true;
    controlCounter = 0;
}

void AlgorithmicReverbFDN::setMode (AlgorithmicReverbMode newMode) noexcept
{
    const auto m = AlgorithmicReverbConfig::modeInForce (newMode);
    if (m == mode)
        return;

    mode = m;
    // Lines too short for the new mode are laid out afresh, which clears
    // them (the reverb resets an engine whose mode changes anyway); longer
    // ones keep their tail and take the mode's length at the next reset.
    if (prepared && lineSecondsFor (m) > laidOutSeconds)
        layOutLines();
    tankStage.retune (m);
    dcPreviousInput = dcPreviousOutput = {};
    energy = rms = targetLevel = 0.0f;
    infiniteGain = inputGain = 1.0f;
    holdCounter = 0;
    requestSizeScale (AlgorithmicReverbConfig::sizeScale (m, size));
    for (int j = 0; j < numLines; ++j)
        modulators[(std::size_t)j].rateHz = modulatorRate (j, m);
    controlsReady = false;
    controlCounter = 0;
}

void AlgorithmicReverbFDN::updateControlValues (float e, float d, float c) noexcept
{
    const auto all = !controlsReady;
    const auto scaleChanged = all || e != lastSizeScale;
    const auto decayChanged = all || d != lastDecay;
    const auto dampingChanged = all || c != lastDamping;
    const auto fadeFromChanged = all || fadeFromScale != lastFadeFromScale;
    const auto fadeToChanged = all || fadeToScale != lastFadeToScale;

    const auto& row = AlgorithmicReverbConfig::row (mode);
    const auto p = std::clamp (AlgorithmicReverbConfig::dampingOffset[(std::size_t)mode] + c, 0.0f, 1.0f);
    const auto highRatio = std::pow (row.highDecayRatioUndamped, 1.0f - p) * std::pow (row.highDecayRatioDamped, p);
    const auto lowRatio = row.lowDecayRatio;

    if (decayChanged)
        freeze = d >= 29.5f;

    const auto exponentFactor = [] (float ratio)
    { return std::isfinite (ratio) ? 1.0f / std::clamp (ratio, 0.05f, 4.0f) - 1.0f : 0.0f; };
    const auto kLow = exponentFactor (lowRatio);
    const auto kHigh = exponentFactor (highRatio);
    const auto t = clampDecay (d);

    for (std::size_t i = 0; i < (std::size_t)numLines; ++i)
    {
        const auto w = row.delayMilliseconds[i] * 0.001f;
        const auto a = e * w;
        if (scaleChanged)
            delaySamples[i] = (float)(sampleRate * a);

        const auto b = -3.0f * std::max (a, 0.0f) / t;
        if (scaleChanged || decayChanged)
            feedbackGain[i] = std::min (std::pow (10.0f, b), 0.99995f);

        if (scaleChanged || decayChanged || dampingChanged)
        {
            auto lowGain = std::pow (10.0f, b * kLow);
            lowGain = std::isinf (lowGain) ? 1.0f : std::clamp (lowGain, 0.05f, 4.0f);
            auto highGain = std::pow (10.0f, b * kHigh);
            highGain = std::isinf (highGain) ? 1.0f : std::min (highGain, 1.5f);
            lowShelfAmount[i] = lowGain - 1.0f;
            highShelfAmount[i] = highGain - 1.0f;
        }
        if (fadeFromChanged)
            fadeFromDelaySamples[i] = (float)(sampleRate * fadeFromScale * w);
        if (fadeToChanged)
            fadeToDelaySamples[i] = (float)(sampleRate * fadeToScale * w);
    }

    lastSizeScale = e;
    lastDecay = d;
    lastDamping = c;
    lastFadeFromScale = fadeFromScale;
    lastFadeToScale = fadeToScale;
    controlsReady = true;
}

float AlgorithmicReverbFDN::readLine (int line, float delay) const noexcept
{
    return lines[(std::size_t)line].readSample (delay);
}

void AlgorithmicReverbFDN::fault() noexcept
{
    faultRaised = true;
    faultHold = faultHoldLength;
    lowShelfState = highShelfState = {};
    dcPreviousInput = dcPreviousOutput = {};
    energy = rms = targetLevel = 0.0f;
    infiniteGain = 1.0f;
    inputGain = 0.0f;
    holdCounter = 0;
}

[[gnu::always_inline]] inline void AlgorithmicReverbFDN::readLines (const float* delays, float* out, int writePosition) const noexcept
{
    // Delays already held to [2, N − 6]: the clamped read is the prepared one,
    // ModulatedDelayLine::readFour operation for operation. The eight
    // lines are prepared, reset and written together, so they share one
    // length and one write position: both are taken once for all eight.
    const auto& first = lines[0];
    const auto n = first.getSize();
    const auto sizes = _mm_set1_epi32 (n);
    const auto writePositions = _mm_set1_epi32 (writePosition);
    const auto wroteAround = first.isWrittenAround();

    for (std::size_t group = 0; group < 8; group += 4)
    {
        __m128i whole;
        __m128 f;
        FractionalDelayLine::positionFour (writePositions, _mm_load_ps (delays + group), sizes, whole, f);

        // Every tap inside the store (index 1 … N − 3): four loads and a
        // transpose; otherwise the general read.
        // A line still filling reads the same there when each lane's taps all
        // lie before the write position (written since the line was
        // cleared) or all at or after it (never written: the general read
        // takes them as 0, and its sum of the four zero products is +0).
        auto inside = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()), _mm_cmplt_epi32 (whole, _mm_set1_epi32 (n - 2)));
        auto unwritten = _mm_setzero_si128();
        if (!wroteAround)
        {
            const auto position = _mm_set1_epi32 (writePosition);
            unwritten = _mm_cmpgt_epi32 (whole, position);
            inside = _mm_and_si128 (inside, _mm_or_si128 (_mm_cmplt_epi32 (_mm_add_epi32 (whole, _mm_set1_epi32 (2)), position), unwritten));
        }
        if (_mm_movemask_epi8 (inside) != 0xffff)
        {
            const ModulatedDelayLine* four[4]{&lines[group], &lines[group + 1], &lines[group + 2], &lines[group + 3]};
            _mm_store_ps (out + group, ModulatedDelayLine::readFour (four, _mm_load_ps (delays + group)));
            continue;
        }

        alignas (16) std::int32_t index[4];
        _mm_store_si128 ((__m128i*)index, whole);
        const float* const data[4]{lines[group].getData(), lines[group + 1].getData(), lines[group + 2].getData(), lines[group + 3].getData()};
        __m128 x0, x1, x2, x3;
        FractionalDelayLine::loadInteriorTapsFour (data, index, x0, x1, x2, x3);
        _mm_store_ps (out + group, _mm_andnot_ps (_mm_castsi128_ps (unwritten), FractionalDelayLine::lagrangeFour (f, x0, x1, x2, x3)));
    }
}

[[gnu::always_inline]] inline void AlgorithmicReverbFDN::filterLines() noexcept
{
    const auto pole = _mm_set1_ps (dcPole);
    const auto lowCoefficient = _mm_set1_ps (lowShelfCoefficient);
    const auto highCoefficient = _mm_set1_ps (highShelfCoefficient);
    for (std::size_t i = 0; i < 8; i += 4)
    {
        // Fault-free reads are finite and within ±7.5, so bound() keeps them.
        const auto y = _mm_load_ps (&lineOutput[i]);
        const auto z = boundLanes (_mm_add_ps (_mm_mul_ps (pole, _mm_load_ps (&dcPreviousOutput[i])), _mm_sub_ps (y, _mm_load_ps (&dcPreviousInput[i]))));
        _mm_store_ps (&dcPreviousInput[i], y);
        _mm_store_ps (&dcPreviousOutput[i], z);
        _mm_store_ps (&dcOutput[i], z);

        // Two shelves: the low band's gain is 1 + low amount, the high band's 1 + high amount.
        auto low = _mm_load_ps (&lowShelfState[i]);
        low = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (z, low), lowCoefficient));
        const auto u = _mm_add_ps (z, _mm_mul_ps (low, _mm_load_ps (&lowShelfAmount[i])));
        auto high = _mm_load_ps (&highShelfState[i]);
        high = _mm_add_ps (high, _mm_mul_ps (_mm_sub_ps (u, high), highCoefficient));
        auto v = _mm_add_ps (u, _mm_mul_ps (_mm_sub_ps (u, high), _mm_load_ps (&highShelfAmount[i])));

        // A line whose result is not finite starts its shelves again from rest.
        const auto finite = _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps());
        _mm_store_ps (&lowShelfState[i], _mm_and_ps (finite, low));
        _mm_store_ps (&highShelfState[i], _mm_and_ps (finite, high));
        v = _mm_and_ps (finite, v);
        const auto tiny = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), v), _mm_set1_ps (1.0e-30f));
        _mm_store_ps (&dampedOutput[i], _mm_andnot_ps (tiny, v));
    }
}

void AlgorithmicReverbFDN::filterLinesWithFaults (const float* reads) noexcept
{
    for (std::size_t i = 0; i < (std::size_t)numLines; ++i)
    {
        const auto y = reads[i];
        if (!std::isfinite (y) || std::abs (y) > 7.5f)
            fault();
        lineOutput[i] = bound (y);

        const auto z = bound (dcPole * dcPreviousOutput[i] + (lineOutput[i] - dcPreviousInput[i]));
        dcPreviousInput[i] = lineOutput[i];
        dcPreviousOutput[i] = z;
        dcOutput[i] = z;

        auto& low = lowShelfState[i];
        auto& high = highShelfState[i];
        low += (z - low) * lowShelfCoefficient;
        const auto u = z + low * lowShelfAmount[i];
        high += (u - high) * highShelfCoefficient;
        auto v = u + (u - high) * highShelfAmount[i];
        if (!std::isfinite (v))
        {
            low = high = 0.0f;
            v = 0.0f;
        }
        dampedOutput[i] = std::abs (v) < 1.0e-30f ? 0.0f : v;
    }
}

void AlgorithmicReverbFDN::processSampleVector (const std::array<float, numLines>& input, float& outLeft, float& outRight) noexcept
{
    if (!prepared)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    const auto in0 = _mm_loadu_ps (input.data()), in1 = _mm_loadu_ps (input.data() + 4);
    if (_mm_movemask_ps (_mm_or_ps (outside (in0, 4.0f), outside (in1, 4.0f))) != 0)
        fault();

    auto f = 1.0f;
    if (sizeFading)
        f = std::clamp (sizeFade.getNextValue(), 0.0f, 1.0f);
    const auto m = stepControls();

    __m128 written0, written1;
    runFrame<false> (in0, in1, f, m, lines[0].getWriteIndex(), written0, written1);
    stereoOutput (outLeft, outRight);

    alignas (16) std::array<float, numLines> written;
    _mm_store_ps (written.data(), written0);
    _mm_store_ps (written.data() + 4, written1);
    for (std::size_t k = 0; k < (std::size_t)numLines; ++k)
        lines[k].writeSample (written[k]);

    followOutputEnergy (outLeft, outRight);

    if (sizeFading && !sizeFade.isSmoothing())
    {
        sizeScale.setCurrentAndTargetValue (fadeToScale);
        fadeFromScale = fadeToScale;
        sizeFade.setCurrentAndTargetValue (1.0f);
        sizeFading = false;
        if (sizePending)
        {
            sizePending = false;
            if (std::abs (pendingScale - fadeToScale) > 1.0e-6f)
                startSizeFade (fadeToScale, pendingScale);
        }
    }
}

template <bool deferEnergy>
[[gnu::always_inline]] inline bool AlgorithmicReverbFDN::runFrame (__m128 in0, __m128 in1, float f, float m, int writePosition, __m128& written0, __m128& written1) noexcept
{
    const auto& row = AlgorithmicReverbConfig::row (mode);
    const auto infinite = mode == AlgorithmicReverbMode::Infinite;
    const auto depthSamples = (float)((double)row.modulationDepthMilliseconds * 0.001 * sampleRate) * m;
    const auto highestDelay = (float)(lineLength (lines[0]) - 6);

    alignas (16) std::array<float, numLines> reads;
    // The modulators' values straight into registers (a vector load of
    // values stored one by one would wait for the stores).
    __m128 modulation4[2];
    if (modulatorCountdown > 0)
    {
        // AlgorithmicReverbDelayModulator::getNextValue between draws, four lines at once.
        --modulatorCountdown;
        const auto low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);
        for (std::size_t i = 0; i < (std::size_t)numLines; i += 4)
        {
            const auto value = _mm_add_ps (_mm_load_ps (&modulatorValue[i]), _mm_load_ps (&modulatorIncrement[i]));
            _mm_store_ps (&modulatorValue[i], value);
            const auto below = _mm_cmplt_ps (value, low), above = _mm_cmplt_ps (high, value);
            const auto held = _mm_or_ps (_mm_and_ps (above, high), _mm_andnot_ps (above, value));
            modulation4[i / 4] = _mm_or_ps (_mm_and_ps (below, low), _mm_andnot_ps (below, held));
            _mm_store_ps (&modulationValue[i], modulation4[i / 4]);
        }
    }
    else
    {
        for (std::size_t i = 0; i < (std::size_t)numLines; ++i)
        {
            auto& modulator = modulators[i];
            modulator.value = modulatorValue[i];
            modulator.countdown = 0;
            modulationValue[i] = modulator.getNextValue();
            modulatorValue[i] = modulator.value;
            modulatorIncrement[i] = modulator.increment;
        }
        modulatorCountdown = modulators[0].countdown;
        modulation4[0] = _mm_load_ps (&modulationValue[0]);
        modulation4[1] = _mm_load_ps (&modulationValue[4]);
    }

    for (std::size_t i = 0; i < (std::size_t)numLines; i += 4)
    {
        const auto offset = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (depthSamples), _mm_loadu_ps (&lineModulationDepth[i])), modulation4[i / 4]);
        const auto t = _mm_min_ps (_mm_max_ps (_mm_add_ps (_mm_load_ps (&delaySamples[i]), offset), _mm_set1_ps (2.0f)), _mm_set1_ps (highestDelay));
        _mm_store_ps (&currentDelaySamples[i], t);
    }

    if (sizeFading && lineLength (lines[0]) >= 8)
    {
        // The fade's two reads per line, four lines at a time: both delays
        // are held to [2, N − 6] (finite: the depth, the modulators' values
        // and the delays are), where readLines reads as readLine does.
        alignas (16) std::array<float, numLines> from, to, fromReads, toReads;
        const auto lowest = _mm_set1_ps (2.0f), highest = _mm_set1_ps (highestDelay);
        for (std::size_t i = 0; i < (std::size_t)numLines; i += 4)
        {
            const auto offset = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (depthSamples), _mm_loadu_ps (&lineModulationDepth[i])), modulation4[i / 4]);
            _mm_store_ps (&from[i], _mm_min_ps (_mm_max_ps (_mm_add_ps (_mm_load_ps (&fadeFromDelaySamples[i]), offset), lowest), highest));
            _mm_store_ps (&to[i], _mm_min_ps (_mm_max_ps (_mm_add_ps (_mm_load_ps (&fadeToDelaySamples[i]), offset), lowest), highest));
        }
        readLines (from.data(), fromReads.data(), writePosition);
        readLines (to.data(), toReads.data(), writePosition);
        const auto fade = _mm_set1_ps (f);
        for (std::size_t i = 0; i < (std::size_t)numLines; i += 4)
        {
            const auto tA = _mm_load_ps (&from[i]), tB = _mm_load_ps (&to[i]);
            const auto yA = _mm_load_ps (&fromReads[i]), yB = _mm_load_ps (&toReads[i]);
            _mm_store_ps (&reads[i], _mm_add_ps (yA, _mm_mul_ps (_mm_sub_ps (yB, yA), fade)));
            _mm_store_ps (&currentDelaySamples[i], _mm_add_ps (tA, _mm_mul_ps (_mm_sub_ps (tB, tA), fade)));
        }
    }
    else if (sizeFading || lineLength (lines[0]) < 7)
    {
        for (std::size_t i = 0; i < (std::size_t)numLines; ++i)
        {
            const auto line = (int)i;
            const auto offset = depthSamples * lineModulationDepth[i] * modulationValue[i];
            if (sizeFading)
            {
                const auto tA = std::clamp (fadeFromDelaySamples[i] + offset, 2.0f, highestDelay);
                const auto tB = std::clamp (fadeToDelaySamples[i] + offset, 2.0f, highestDelay);
                const auto yA = readLine (line, tA);
                reads[i] = yA + (readLine (line, tB) - yA) * f;
                currentDelaySamples[i] = tA + (tB - tA) * f;
            }
            else
            {
                reads[i] = readLine (line, currentDelaySamples[i]);
            }
        }
    }
    else
    {
        readLines (currentDelaySamples.data(), reads.data(), writePosition);
    }

    const auto read0 = _mm_load_ps (reads.data()), read1 = _mm_load_ps (reads.data() + 4);
    if (_mm_movemask_ps (_mm_or_ps (outside (read0, 7.5f), outside (read1, 7.5f))) == 0)
    {
        _mm_store_ps (lineOutput.data(), read0);
        _mm_store_ps (lineOutput.data() + 4, read1);
        filterLines();
    }
    else
    {
        filterLinesWithFaults (reads.data());
    }

    auto energyFault = false;
    if constexpr (deferEnergy)
    {
        // The energy's fault test alone (a mean square above 4): the DC
        // outputs are finite and within ±8, and with every one within ±2
        // the mean square cannot pass 4, so only a larger one needs the sum.
        const auto magnitude = _mm_max_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_load_ps (dcOutput.data())), _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_load_ps (dcOutput.data() + 4)));
        if (_mm_movemask_ps (_mm_cmpgt_ps (magnitude, _mm_set1_ps (2.0f))) != 0)
            energyFault = faultOnLoudMeanSquare();
    }
    else
    {
        updateEnergyManagement();
    }

    __m128 v0, v1;
    if (infinite)
    {
        const auto gInfinite = _mm_set1_ps (infiniteGain * 0.999995f);
        if (freeze)
        {
            v0 = _mm_mul_ps (_mm_load_ps (dcOutput.data()), gInfinite);
            v1 = _mm_mul_ps (_mm_load_ps (dcOutput.data() + 4), gInfinite);
        }
        else
        {
            v0 = _mm_mul_ps (_mm_mul_ps (_mm_load_ps (dcOutput.data()), _mm_load_ps (feedbackGain.data())), gInfinite);
            v1 = _mm_mul_ps (_mm_mul_ps (_mm_load_ps (dcOutput.data() + 4), _mm_load_ps (feedbackGain.data() + 4)), gInfinite);
        }
    }
    else
    {
        v0 = _mm_mul_ps (_mm_load_ps (dampedOutput.data()), _mm_load_ps (feedbackGain.data()));
        v1 = _mm_mul_ps (_mm_load_ps (dampedOutput.data() + 4), _mm_load_ps (feedbackGain.data() + 4));
    }

    // y = M v, column by column in the order of the scalar sum.
    alignas (16) std::array<float, numLines> x;
    _mm_store_ps (x.data(), v0);
    _mm_store_ps (x.data() + 4, v1);
    const auto& columns = transposedMatrices[(std::size_t)row.feedbackMatrix];
    v0 = _mm_mul_ps (_mm_loadu_ps (columns[0].data()), _mm_set1_ps (x[0]));
    v1 = _mm_mul_ps (_mm_loadu_ps (columns[0].data() + 4), _mm_set1_ps (x[0]));
    for (std::size_t j = 1; j < 8; ++j)
    {
        const auto xj = _mm_set1_ps (x[j]);
        v0 = _mm_add_ps (v0, _mm_mul_ps (_mm_loadu_ps (columns[j].data()), xj));
        v1 = _mm_add_ps (v1, _mm_mul_ps (_mm_loadu_ps (columns[j].data() + 4), xj));
    }

    if (tankStage.isPrepared())
    {
        const auto mix = tankStage.advanceTankMix();
        if (mix > 1.0e-7f)
        {
            v0 = tankStage.processTankFeedbackFour (v0, 0, mix);
            v1 = tankStage.processTankFeedbackFour (v1, 4, mix);
        }
        else
        {
            // The stage's own answer at mix 0: the value only sanitised.
            v0 = sanitiseLanes (v0);
            v1 = sanitiseLanes (v1);
        }
    }

    const auto silenced = faultHold > 0;
    if (faultHold > 0)
        --faultHold;

    if (silenced)
    {
        written0 = written1 = _mm_setzero_ps();
    }
    else
    {
        const auto gIn = _mm_set1_ps (infinite ? inputGain : 1.0f);
        written0 = boundLanes (_mm_add_ps (_mm_mul_ps (gIn, boundLanes (in0)), v0));
        written1 = boundLanes (_mm_add_ps (_mm_mul_ps (gIn, boundLanes (in1)), v1));
    }
    return energyFault;
}

namespace
{
#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

/** boundLanes on eight lanes. */
MARLUME_AVX __m256 boundEight (__m256 x) noexcept
{
    const auto finite = _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ);
    return _mm256_and_ps (finite, _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-8.0f)), _mm256_set1_ps (8.0f)));
}

/** boundEight of a finite x: its clamp to ±8. */
MARLUME_AVX __m256 clampEight (__m256 x) noexcept
{
    return _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-8.0f)), _mm256_set1_ps (8.0f));
}

/** sanitiseLanes on eight lanes. */
MARLUME_AVX __m256 sanitiseEight (__m256 x) noexcept
{
    const auto keep = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (1.0e-30f), _CMP_GE_OS);
    return _mm256_and_ps (_mm256_and_ps (keep, boundEight (x)), _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ));
}

/** outside() on eight lanes, as a lane mask. */
MARLUME_AVX int outsideEight (__m256 x, float limit) noexcept
{
    const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
    return _mm256_movemask_ps (_mm256_or_ps (_mm256_cmp_ps (x, x, _CMP_UNORD_Q), _mm256_cmp_ps (magnitude, _mm256_set1_ps (limit), _CMP_GT_OS)));
}

/** Two four-lane halves as one eight-lane vector. */
MARLUME_AVX __m256 joined (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

#undef MARLUME_AVX
} // namespace

/** How far ahead of a group its reads and writes fetch their lines' samples:
    eight groups, so a line's next cache line is in place well before the
    group that needs it and does not wait long in the first-level cache. */
constexpr int groupPrefetchFrames = 32;

struct AlgorithmicReverbFDN::EightLaneGroup
{
    __m256 depths;       ///< each line's modulation depth in samples, before µ
    __m256 highestDelay; ///< N − 6
    __m256 sizes;        ///< N
    __m256 dcPole, lowShelfCoefficient, highShelfCoefficient;
    const float* data[8];
    const Matrix* columns;
    float tankMix;     ///< the tank mix in force when it is settled
    bool tankSettled;  ///< advanceTankMix would change nothing
    bool tankPrepared;
    bool writtenAround;
    bool infinite;
    bool deferEnergy;
};

__attribute__ ((target ("avx"), always_inline)) inline bool AlgorithmicReverbFDN::runFrameEight (__m128 in0, __m128 in1, const EightLaneGroup& group, int writePosition, float* written) noexcept
{
    // runFrame for a frame of a group (fault-free lines' interior reads,
    // modulators between draws, no size fade), the eight lines in the eight
    // lanes of one vector: lane for lane the same operations, so the same
    // values. The group's constants come ready-made: the same values the
    // frame would compute.
    const auto zero = _mm256_setzero_ps();

    --modulatorCountdown;
    const auto low = _mm256_set1_ps (-1.0f), high = _mm256_set1_ps (1.0f);
    const auto value = _mm256_add_ps (_mm256_loadu_ps (modulatorValue.data()), _mm256_loadu_ps (modulatorIncrement.data()));
    _mm256_storeu_ps (modulatorValue.data(), value);
    const auto below = _mm256_cmp_ps (value, low, _CMP_LT_OS), above = _mm256_cmp_ps (high, value, _CMP_LT_OS);
    const auto held = _mm256_or_ps (_mm256_and_ps (above, high), _mm256_andnot_ps (above, value));
    const auto modulationLanes = _mm256_or_ps (_mm256_and_ps (below, low), _mm256_andnot_ps (below, held));
    _mm256_storeu_ps (modulationValue.data(), modulationLanes);

    const auto offset = _mm256_mul_ps (group.depths, modulationLanes);
    const auto t = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (_mm256_loadu_ps (delaySamples.data()), offset), _mm256_set1_ps (2.0f)), group.highestDelay);
    _mm256_storeu_ps (currentDelaySamples.data(), t);

    // The reads: FractionalDelayLine::positionFour's index and fraction, the taps
    // side by side (groupsThatFit guarantees every one inside its line), a
    // transpose and lagrangeFour; a line still filling reads +0 where all
    // four taps are unwritten (readLines).
    const auto positionNow = _mm256_set1_ps ((float)writePosition);
    __m256i whole;
    __m256 f;
    EightLaneDelayRead::position (positionNow, t, group.sizes, whole, f);
    const auto wholeValue = _mm256_cvtepi32_ps (whole);
    const auto unwritten = group.writtenAround ? zero : _mm256_cmp_ps (wholeValue, positionNow, _CMP_GT_OS);
    alignas (32) std::int32_t index[8];
    _mm256_store_si256 ((__m256i*)index, whole);
    __m256 x0, x1, x2, x3;
    EightLaneDelayRead::loadInteriorTaps (group.data, index, x0, x1, x2, x3);
    const auto negate = _mm256_set1_ps (-0.0f);
    auto y = _mm256_andnot_ps (unwritten, EightLaneDelayRead::lagrange (f, x0, x1, x2, x3));

    if (outsideEight (y, 7.5f) == 0)
    {
        // filterLines, eight lanes.
        _mm256_storeu_ps (lineOutput.data(), y);
        const auto z = boundEight (_mm256_add_ps (_mm256_mul_ps (group.dcPole, _mm256_loadu_ps (dcPreviousOutput.data())), _mm256_sub_ps (y, _mm256_loadu_ps (dcPreviousInput.data()))));
        _mm256_storeu_ps (dcPreviousInput.data(), y);
        _mm256_storeu_ps (dcPreviousOutput.data(), z);
        _mm256_storeu_ps (dcOutput.data(), z);
        auto lowState = _mm256_loadu_ps (lowShelfState.data());
        lowState = _mm256_add_ps (lowState, _mm256_mul_ps (_mm256_sub_ps (z, lowState), group.lowShelfCoefficient));
        const auto u = _mm256_add_ps (z, _mm256_mul_ps (lowState, _mm256_loadu_ps (lowShelfAmount.data())));
        auto highState = _mm256_loadu_ps (highShelfState.data());
        highState = _mm256_add_ps (highState, _mm256_mul_ps (_mm256_sub_ps (u, highState), group.highShelfCoefficient));
        auto v = _mm256_add_ps (u, _mm256_mul_ps (_mm256_sub_ps (u, highState), _mm256_loadu_ps (highShelfAmount.data())));
        const auto finite = _mm256_cmp_ps (_mm256_sub_ps (v, v), zero, _CMP_EQ_OQ);
        _mm256_storeu_ps (lowShelfState.data(), _mm256_and_ps (finite, lowState));
        _mm256_storeu_ps (highShelfState.data(), _mm256_and_ps (finite, highState));
        v = _mm256_and_ps (finite, v);
        const auto tiny = _mm256_cmp_ps (_mm256_andnot_ps (negate, v), _mm256_set1_ps (1.0e-30f), _CMP_LT_OS);
        _mm256_storeu_ps (dampedOutput.data(), _mm256_andnot_ps (tiny, v));
    }
    else
    {
        alignas (32) float reads[8];
        _mm256_store_ps (reads, y);
        filterLinesWithFaults (reads);
    }

    auto energyFault = false;
    const auto dc = _mm256_loadu_ps (dcOutput.data());
    if (group.deferEnergy)
    {
        // runFrame's fault test of the energy alone.
        const auto magnitude = _mm256_andnot_ps (negate, dc);
        if (_mm256_movemask_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (2.0f), _CMP_GT_OS)) != 0)
            energyFault = faultOnLoudMeanSquare();
    }
    else
    {
        updateEnergyManagement();
    }

    __m256 feedback;
    if (group.infinite)
    {
        const auto gInfinite = _mm256_set1_ps (infiniteGain * 0.999995f);
        feedback = freeze ? _mm256_mul_ps (_mm256_loadu_ps (dcOutput.data()), gInfinite)
                          : _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (dcOutput.data()), _mm256_loadu_ps (feedbackGain.data())), gInfinite);
    }
    else
    {
        feedback = _mm256_mul_ps (_mm256_loadu_ps (dampedOutput.data()), _mm256_loadu_ps (feedbackGain.data()));
    }

    // y = M v, column by column in the order of the scalar sum.
    alignas (32) float x[8];
    _mm256_store_ps (x, feedback);
    const auto& columns = *group.columns;
    auto mixed = _mm256_mul_ps (_mm256_loadu_ps (columns[0].data()), _mm256_broadcast_ss (&x[0]));
    for (std::size_t j = 1; j < 8; ++j)
        mixed = _mm256_add_ps (mixed, _mm256_mul_ps (_mm256_loadu_ps (columns[j].data()), _mm256_broadcast_ss (&x[j])));

    if (group.tankPrepared)
    {
        // A settled mix: the step the stage would take changes nothing.
        const auto mix = group.tankSettled ? group.tankMix : tankStage.advanceTankMix();
        if (mix > 1.0e-7f)
        {
            const auto first = tankStage.processTankFeedbackFour (_mm256_castps256_ps128 (mixed), 0, mix);
            const auto second = tankStage.processTankFeedbackFour (_mm256_extractf128_ps (mixed, 1), 4, mix);
            mixed = joined (first, second);
        }
        else
        {
            mixed = sanitiseEight (mixed);
        }
    }

    const auto silenced = faultHold > 0;
    if (faultHold > 0)
        --faultHold;

    if (silenced)
    {
        _mm256_storeu_ps (written, zero);
    }
    else
    {
        const auto in = joined (in0, in1);
        const auto gIn = _mm256_set1_ps (group.infinite ? inputGain : 1.0f);
        _mm256_storeu_ps (written, boundEight (_mm256_add_ps (_mm256_mul_ps (gIn, boundEight (in)), mixed)));
    }
    return energyFault;
}

bool AlgorithmicReverbFDN::faultOnLoudMeanSquare() noexcept
{
    auto sum = 0.0f;
    for (const auto x : dcOutput)
        sum += x * x;
    const auto meanSquare = sum * 0.125f;
    if (std::isfinite (meanSquare) && meanSquare <= 4.0f)
        return false;
    fault();
    return true;
}

void AlgorithmicReverbFDN::stereoOutput (float& outLeft, float& outRight) const noexcept
{
    const auto& o = mode == AlgorithmicReverbMode::Infinite ? dcOutput : lineOutput;
    const auto a = (o[0] + o[1] - o[2] - o[3] + o[4] + o[5] - o[6] - o[7]) * unit;
    const auto b = (o[0] - o[1] - o[2] + o[3] - o[4] + o[5] + o[6] - o[7]) * unit;
    const auto mid = (a + b) * 0.5f;
    const auto side = (a - b) * 0.5f * AlgorithmicReverbConfig::outputWidth[(std::size_t)mode];
    outLeft = bound ((mid + side) * 0.68f);
    outRight = bound ((mid - side) * 0.68f);
}

void AlgorithmicReverbFDN::followOutputEnergy (float outLeft, float outRight) noexcept
{
    auto energyNow = outputEnergy + ((outLeft * outLeft + outRight * outRight) * 0.5f - outputEnergy) * 0.0005f;
    outputEnergy = (!std::isfinite (energyNow) || energyNow < 1.0e-30f) ? 0.0f : energyNow;
}

bool AlgorithmicReverbFDN::controlsAtRest() const noexcept
{
    if (!controlsReady || sizeFading || sizeScale.isSmoothing() || decay.isSmoothing() || damping.isSmoothing() || modulation.isSmoothing())
        return false;
    // updateControlValues with these inputs changes nothing.
    return sizeScale.getTargetValue() == lastSizeScale && decay.getTargetValue() == lastDecay && damping.getTargetValue() == lastDamping
           && fadeFromScale == lastFadeFromScale && fadeToScale == lastFadeToScale;
}

bool AlgorithmicReverbFDN::rampsMoveAlone() const noexcept
{
    // updateControlValues then changes no delay: the size's values are the
    // ones the delays were last derived from.
    return controlsReady && !sizeFading && !sizeScale.isSmoothing() && sizeScale.getTargetValue() == lastSizeScale && fadeFromScale == lastFadeFromScale
           && fadeToScale == lastFadeToScale;
}

int AlgorithmicReverbFDN::groupsThatFit (int w, int wanted, bool& wrappedReads) const noexcept
{
    wrappedReads = false;
    const auto n = lineLength (lines[0]);
    // A run goes on across the modulators' draws where each falls between two
    // of its groups (a countdown of whole groups); otherwise it stops short
    // of the next one.
    const auto drawsBetweenGroups = modulatorCountdown % 4 == 0;
    const auto groups = std::min ({wanted, maximumGroupRun, drawsBetweenGroups ? maximumGroupRun : modulatorCountdown / 4, (n - w) / 4});
    if (groups <= 0 || n < 7)
        return 0;
    if (groups > 1 && groupsFit (w, groups, true))
        return groups;
    if (groupsFit (w, 1, true))
    {
        // The run stops short of where a read first crosses its ring's
        // start: the longest run that fits, by halving the range (a run
        // fits whenever a longer one from w does).
        auto fitting = 1, failing = groups;
        while (failing - fitting > 1)
        {
            const auto middle = (fitting + failing) / 2;
            (groupsFit (w, middle, true) ? fitting : failing) = middle;
        }
        return fitting;
    }
    // Once per pass round the ring, each line's reads cross its start.
    wrappedReads = useEightLanes && lines[0].isWrittenAround() && groupsFit (w, 1, false);
    return wrappedReads ? 1 : 0;
}

bool AlgorithmicReverbFDN::groupsFit (int w, int groups, bool sideBySide) const noexcept
{
    const auto n = lineLength (lines[0]);

    // The frames' modulator values lie between the value now and 4 g slope
    // steps on (held to ±1), so every read of the g groups is at a delay t
    // within [lowest, highest] of its line, widened by a sample for the
    // rounding of the steps (at most 16 groups between two draws, so the
    // steps' rounding stays far below it). A run that reaches a draw takes
    // the whole of ±1 instead: the targets drawn inside it are not known
    // yet, but every value a read takes is held to ±1. The taps of frame f lie at whole
    // positions from w + f − t − 1 to w + f − t + 2: with t >= 6 all before
    // the frame's group, and all inside the ring without a wrap when
    // w − t >= 4 for every t, or all wrapped once to the far end when
    // w + 4 g − 1 − t <= −5 (where a line still filling has nothing written
    // yet: readLines reads 0 there). The writes end at w + 4 g <= N.
    // A moving modulation ramp's amounts lie between its value now and its
    // target, so each offset lies between the four products of the two
    // depths and the two modulator values.
    const auto& row = AlgorithmicReverbConfig::row (mode);
    const auto depthBase = (float)((double)row.modulationDepthMilliseconds * 0.001 * sampleRate);
    const auto depthTarget = _mm_set1_ps (depthBase * modulation.getTargetValue()), depthNow = _mm_set1_ps (depthBase * modulation.getCurrentValue());
    const auto highestDelay = _mm_set1_ps ((float)(n - 6));
    const auto position = _mm_set1_ps ((float)w);
    const auto one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const auto reachesDraw = 4 * groups > modulatorCountdown;
    auto fits = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    for (std::size_t i = 0; i < (std::size_t)numLines; i += 4)
    {
        const auto now = _mm_load_ps (&modulatorValue[i]);
        const auto later = _mm_add_ps (now, _mm_mul_ps (_mm_set1_ps ((float)(4 * groups)), _mm_load_ps (&modulatorIncrement[i])));
        const auto lineDepth = _mm_loadu_ps (&lineModulationDepth[i]);
        const auto depth = _mm_mul_ps (depthTarget, lineDepth), otherDepth = _mm_mul_ps (depthNow, lineDepth);
        const auto held = reachesDraw ? minusOne : _mm_min_ps (_mm_max_ps (now, minusOne), one);
        const auto heldLater = reachesDraw ? one : _mm_min_ps (_mm_max_ps (later, minusOne), one);
        const auto first = _mm_mul_ps (depth, held), last = _mm_mul_ps (depth, heldLater);
        const auto otherFirst = _mm_mul_ps (otherDepth, held), otherLast = _mm_mul_ps (otherDepth, heldLater);
        const auto smallest = _mm_min_ps (_mm_min_ps (first, last), _mm_min_ps (otherFirst, otherLast));
        const auto largest = _mm_max_ps (_mm_max_ps (first, last), _mm_max_ps (otherFirst, otherLast));
        const auto base = _mm_load_ps (&delaySamples[i]);
        const auto lowest = _mm_max_ps (_mm_sub_ps (_mm_add_ps (base, smallest), one), _mm_set1_ps (2.0f));
        const auto highest = _mm_min_ps (_mm_add_ps (_mm_add_ps (base, largest), one), highestDelay);
        const auto inside = _mm_cmpge_ps (_mm_sub_ps (position, highest), _mm_set1_ps (4.0f));
        const auto wrapped = _mm_cmple_ps (_mm_sub_ps (_mm_add_ps (position, _mm_set1_ps ((float)(4 * groups - 1))), lowest), _mm_set1_ps (-5.0f));
        const auto before = _mm_cmpge_ps (lowest, _mm_set1_ps (6.0f));
        fits = _mm_and_ps (fits, sideBySide ? _mm_and_ps (before, _mm_or_ps (inside, wrapped)) : before);
    }
    return _mm_movemask_ps (fits) == 0xf;
}

void AlgorithmicReverbFDN::processBlock (const float* input, float* outLeft, float* outRight, int numFrames) noexcept
{
    if (!prepared)
    {
        std::fill (outLeft, outLeft + std::max (numFrames, 0), 0.0f);
        std::fill (outRight, outRight + std::max (numFrames, 0), 0.0f);
        return;
    }

    auto atRest = controlsAtRest();
    auto ramping = !atRest && rampsMoveAlone();
    for (int i = 0; i < numFrames;)
    {
        // A frame that draws the modulators' targets takes the draw first
        // and its step like any other, so it can lead a group.
        if (modulatorCountdown <= 0)
            drawModulatorTargets();

        if ((atRest || ramping) && i + 4 <= numFrames)
        {
            // Draws fall between the run's groups, each taken before the
            // group it leads, so each group goes as it would alone.
            auto wrappedReads = false;
            auto groups = groupsThatFit (lines[0].getWriteIndex(), (numFrames - i) / 4, wrappedReads);
            if (wrappedReads)
            {
                // A group reading round the ring's start runs only when
                // quiet; otherwise its frames go one by one.
                groups = atRest ? runQuietGroupsEight<false, true, false> (input + 8 * i, outLeft + i, outRight + i, 1)
                                : runQuietGroupsEight<true, true, false> (input + 8 * i, outLeft + i, outRight + i, 1);
                i += 4 * groups;
            }
            for (int g = 0; g < groups && !wrappedReads;)
            {
                if (modulatorCountdown <= 0)
                    drawModulatorTargets();
                // The quiet groups as a run, any other one alone.
                const auto filling = !lines[0].isWrittenAround();
                const auto quiet = !useEightLanes ? 0
                                   : atRest       ? (filling ? runQuietGroupsEight<false, false, true> (input + 8 * i, outLeft + i, outRight + i, groups - g)
                                                             : runQuietGroupsEight<false, false, false> (input + 8 * i, outLeft + i, outRight + i, groups - g))
                                                  : (filling ? runQuietGroupsEight<true, false, true> (input + 8 * i, outLeft + i, outRight + i, groups - g)
                                                             : runQuietGroupsEight<true, false, false> (input + 8 * i, outLeft + i, outRight + i, groups - g));
                g += quiet;
                i += 4 * quiet;
                if (g == groups)
                    break;
                processGroup (input + 8 * i, outLeft + i, outRight + i, ramping);
                ++g;
                i += 4;
            }
            if (groups > 0)
            {
                if (ramping)
                {
                    atRest = controlsAtRest();
                    ramping = !atRest && rampsMoveAlone();
                }
                continue;
            }
        }

        std::array<float, numLines> frame;
        std::copy_n (input + 8 * i, numLines, frame.begin());
        processSampleVector (frame, outLeft[i], outRight[i]);
        atRest = controlsAtRest();
        ramping = !atRest && rampsMoveAlone();
        ++i;
    }
}

void AlgorithmicReverbFDN::startGroupFrame() noexcept
{
    faultRaised = false;
    // The control steps at rest: only the counter moves.
    if (controlCounter <= 0)
        controlCounter = 32;
    --controlCounter;
}

float AlgorithmicReverbFDN::stepGroupFrame() noexcept
{
    // processSampleVector's steps without a size fade (its fade value unused).
    faultRaised = false;
    return stepControls();
}

float AlgorithmicReverbFDN::stepControls() noexcept
{
    const auto e = sizeScale.getNextValue();
    const auto d = decay.getNextValue();
    const auto c = damping.getNextValue();
    const auto m = modulation.getNextValue();
    if (controlCounter <= 0)
    {
        updateControlValues (e, d, c);
        controlCounter = 32;
    }
    --controlCounter;
    return m;
}

void AlgorithmicReverbFDN::runGroupFrames (const float* input, GroupFrames& frames, bool ramping) noexcept
{
    const auto infinite = mode == AlgorithmicReverbMode::Infinite;
    const auto w = lines[0].getWriteIndex();
    auto m = modulation.getTargetValue();
    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto* frame = input + 8 * i;
        const auto in0 = _mm_loadu_ps (frame), in1 = _mm_loadu_ps (frame + 4);
        if (ramping)
            m = stepGroupFrame();
        else
            startGroupFrame();
        if (_mm_movemask_ps (_mm_or_ps (outside (in0, 4.0f), outside (in1, 4.0f))) != 0)
            fault();

        __m128 written0, written1;
        const auto at = w + (int)i;
        frames.energyFaulted[i] = infinite ? runFrame<false> (in0, in1, 1.0f, m, at, written0, written1) : runFrame<true> (in0, in1, 1.0f, m, at, written0, written1);
        frames.faulted[i] = faultRaised;
        _mm_store_ps (frames.written[i], written0);
        _mm_store_ps (frames.written[i] + 4, written1);

        const auto& o = infinite ? dcOutput : lineOutput;
        _mm_store_ps (frames.outputs[i], _mm_load_ps (o.data()));
        _mm_store_ps (frames.outputs[i] + 4, _mm_load_ps (o.data() + 4));
        _mm_store_ps (frames.dcOutputs[i], _mm_load_ps (dcOutput.data()));
        _mm_store_ps (frames.dcOutputs[i] + 4, _mm_load_ps (dcOutput.data() + 4));
    }
}

__attribute__ ((target ("avx"))) void AlgorithmicReverbFDN::runGroupFramesEight (const float* input, GroupFrames& frames, bool ramping) noexcept
{
    // runGroupFrames with runFrameEight. The values a frame derives from
    // the controls are the group's, but for the modulation depth, which a
    // ramping frame takes from its own modulation step.
    const auto infinite = mode == AlgorithmicReverbMode::Infinite;
    const auto w = lines[0].getWriteIndex();
    const auto m = modulation.getTargetValue();
    const auto& row = AlgorithmicReverbConfig::row (mode);
    const auto depthBase = (float)((double)row.modulationDepthMilliseconds * 0.001 * sampleRate);
    const auto n = lineLength (lines[0]);

    EightLaneGroup group;
    group.depths = _mm256_mul_ps (_mm256_set1_ps (depthBase * m), _mm256_loadu_ps (lineModulationDepth.data()));
    group.highestDelay = _mm256_set1_ps ((float)(n - 6));
    group.sizes = _mm256_set1_ps ((float)n);
    group.dcPole = _mm256_set1_ps (dcPole);
    group.lowShelfCoefficient = _mm256_set1_ps (lowShelfCoefficient);
    group.highShelfCoefficient = _mm256_set1_ps (highShelfCoefficient);
    for (std::size_t k = 0; k < 8; ++k)
        group.data[k] = lines[k].getData();
    group.columns = &transposedMatrices[(std::size_t)row.feedbackMatrix];
    group.tankPrepared = tankStage.isPrepared();
    group.tankSettled = tankStage.isTankMixSettled();
    group.tankMix = tankStage.getTankMix();
    // The lines are written after the group, so none wraps inside it.
    group.writtenAround = lines[0].isWrittenAround();
    group.infinite = infinite;
    group.deferEnergy = !infinite;

    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto* frame = input + 8 * i;
        const auto in0 = _mm_loadu_ps (frame), in1 = _mm_loadu_ps (frame + 4);
        if (ramping)
            group.depths = _mm256_mul_ps (_mm256_set1_ps (depthBase * stepGroupFrame()), _mm256_loadu_ps (lineModulationDepth.data()));
        else
            startGroupFrame();
        if (outsideEight (joined (in0, in1), 4.0f) != 0)
            fault();

        frames.energyFaulted[i] = runFrameEight (in0, in1, group, w + (int)i, frames.written[i]);
        frames.faulted[i] = faultRaised;

        _mm256_storeu_ps (frames.outputs[i], _mm256_loadu_ps ((infinite ? dcOutput : lineOutput).data()));
        _mm256_storeu_ps (frames.dcOutputs[i], _mm256_loadu_ps (dcOutput.data()));
    }
}

namespace
{
/** Four rows of four samples per 128-bit half as four columns, half by half. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeHalves (const __m256 (&r)[4], __m256* x) noexcept
{
    __m256 t[4] = { r[0], r[1], r[2], r[3] };
    LaneHalves::transposeWithinHalves (t);
    for (int k = 0; k < 4; ++k)
        x[k] = t[k];
}

/** Lane k's seven samples data[k][index[k] − 1 … index[k] + 5] (the caller
    guarantees them inside the store) as seven vectors: runs[0 … 3] are
    the taps at index (EightLaneDelayRead::loadInteriorTaps'), runs[j … j + 3]
    those of a position j samples on. Lines k and k + 4 share a vector:
    rows of four samples, then two transposes. */
__attribute__ ((target ("avx"), always_inline)) inline void loadTapRuns (const float* const* data, const std::int32_t* index, __m256 (&runs)[7]) noexcept
{
    __m256 first[4], later[4], laterRuns[4];
    for (int k = 0; k < 4; ++k)
    {
        first[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data[k] + index[k] - 1)), _mm_loadu_ps (data[k + 4] + index[k + 4] - 1), 1);
        later[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (data[k] + index[k] + 2)), _mm_loadu_ps (data[k + 4] + index[k + 4] + 2), 1);
    }
    transposeHalves (first, runs);
    transposeHalves (later, laterRuns);
    runs[4] = laterRuns[1];
    runs[5] = laterRuns[2];
    runs[6] = laterRuns[3];
}

/** Four frames' rows of eight lines (frame i in rows[i]) as the eight
    lines' columns of four frames, oldest first: two 4 × 4 transposes side
    by side, lines 0 … 3 in the low halves and 4 … 7 in the high ones. */
__attribute__ ((target ("avx"), always_inline)) inline void transposeFourRows (const __m256 (&rows)[4], __m128 (&columns)[8]) noexcept
{
    const auto t0 = _mm256_unpacklo_ps (rows[0], rows[1]), t1 = _mm256_unpacklo_ps (rows[2], rows[3]);
    const auto t2 = _mm256_unpackhi_ps (rows[0], rows[1]), t3 = _mm256_unpackhi_ps (rows[2], rows[3]);
    const __m256 c[4]{_mm256_shuffle_ps (t0, t1, 0x44), _mm256_shuffle_ps (t0, t1, 0xee), _mm256_shuffle_ps (t2, t3, 0x44), _mm256_shuffle_ps (t2, t3, 0xee)};
    for (std::size_t k = 0; k < 4; ++k)
    {
        columns[k] = _mm256_castps256_ps128 (c[k]);
        columns[k + 4] = _mm256_extractf128_ps (c[k], 1);
    }
}

/** Each matrix's entries laid out for outputs in pairs: lanes[m][k][j]
    holds entry (k, j) of matrix m in its low four lanes and entry (k + 4, j)
    in its high four, so one product gives column j's term of outputs k and
    k + 4 for four frames. */
struct PairedMatrices
{
    alignas (32) float lanes[5][4][8][8];
};

constexpr PairedMatrices pairedMatrices = []
{
    PairedMatrices p{};
    for (std::size_t m = 0; m < 5; ++m)
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t j = 0; j < 8; ++j)
                for (std::size_t lane = 0; lane < 8; ++lane)
                    p.lanes[m][k][j][lane] = feedbackMatrices[m][lane < 4 ? k : k + 4][j];
    return p;
}();

template <std::size_t m>
__attribute__ ((target ("avx"), always_inline)) inline void mixFourFramesWith (const __m256 (&columns)[4], __m256 (&mixed)[4]) noexcept
{
    // The entries as constants of their own (one table per matrix), so each
    // product reads its operand straight from the table. Input by input, the
    // four sums each in column order: only the input in hand and the sums
    // are live at once.
    const auto& entries = pairedMatrices.lanes[m];
    for (std::size_t j = 0; j < 8; ++j)
    {
        // Input j in both halves: column j's low half (lines 0 … 3), or its
        // high half (lines 4 … 7) for j of 4 and on.
        const auto input = j < 4 ? _mm256_permute2f128_ps (columns[j], columns[j], 0x00) : _mm256_permute2f128_ps (columns[j - 4], columns[j - 4], 0x11);
        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto product = _mm256_mul_ps (input, _mm256_load_ps (entries[k][j]));
            mixed[k] = j == 0 ? product : _mm256_add_ps (mixed[k], product);
        }
    }
}

/** The feedback matrix `matrix` (0 … 3; any other value matrix 4) on four
    frames at once: gained[i] holds frame i's eight line values, and
    mixed[k] comes out with outputs k and k + 4 of the four frames in its
    two halves, as the line writes take them. Each output is the sum of its
    row's products in column order, as a frame's mix takes it: a product
    with a negative entry is its positive twin negated bit for bit, and
    adding it is subtracting that twin, so the values are the frame's. */
__attribute__ ((target ("avx"), always_inline)) inline void mixFourFrames (std::int32_t matrix, const __m256 (&gained)[4], __m256 (&mixed)[4]) noexcept
{
    // Column k holds lines k and k + 4.
    __m256 columns[4];
    transposeHalves (gained, columns);
    switch (matrix)
    {
        case 0:
            mixFourFramesWith<0> (columns, mixed);
            break;
        case 1:
            mixFourFramesWith<1> (columns, mixed);
            break;
        case 2:
            mixFourFramesWith<2> (columns, mixed);
            break;
        case 3:
            mixFourFramesWith<3> (columns, mixed);
            break;
        default:
            mixFourFramesWith<4> (columns, mixed);
            break;
    }
}
} // namespace

AlgorithmicReverbFDN::ControlSteps AlgorithmicReverbFDN::saveControlSteps() const noexcept
{
    return {sizeScale, decay, damping, modulation, feedbackGain, lowShelfAmount, highShelfAmount, lastDecay, lastDamping, controlCounter, freeze};
}

void AlgorithmicReverbFDN::restoreControlSteps (const ControlSteps& saved) noexcept
{
    sizeScale = saved.sizeScale;
    decay = saved.decay;
    damping = saved.damping;
    modulation = saved.modulation;
    feedbackGain = saved.feedbackGain;
    lowShelfAmount = saved.lowShelfAmount;
    highShelfAmount = saved.highShelfAmount;
    lastDecay = saved.lastDecay;
    lastDamping = saved.lastDamping;
    controlCounter = saved.controlCounter;
    freeze = saved.freeze;
}

namespace
{
/** One frame's step of the two energy followers side by side:
    followOutputEnergy's in lane 0 and the energy follower's in lane 1, on
    the frame's half power and mean square there: e + (x − e) · coefficient
    (the rise coefficient where x > e), then 0 where the result is below
    1e-30. The followers' test for a result that is not finite is left
    out: in a quiet group the half powers lie within 64 (outputs within ±8)
    and the mean squares within 4, the followers start finite (each one's
    own step stores nothing else), and a step of a weight within 0 … 1
    between finite values stays finite. */
__attribute__ ((target ("avx"), always_inline)) inline __m128 followEnergies (__m128 energies, __m128 target, __m128 riseCoefficients, __m128 fallCoefficients, __m128 floor) noexcept
{
    const auto coefficient = _mm_blendv_ps (fallCoefficients, riseCoefficients, _mm_cmpgt_ps (target, energies));
    const auto next = _mm_add_ps (energies, _mm_mul_ps (_mm_sub_ps (target, energies), coefficient));
    return _mm_and_ps (_mm_cmpge_ps (next, floor), next);
}

/** x as a value the compiler cannot look into. A constant that a loop
    takes many times, passed through here once before it, stays where the
    compiler keeps it (a register, or a stack slot its operations take it
    from) instead of being broadcast from the constant pool again, and
    often stored to the stack again, inside the loop. */
template <typename Vector>
__attribute__ ((target ("avx"), always_inline)) inline Vector setUpOnce (Vector x) noexcept
{
    asm ("" : "+x" (x));
    return x;
}

/** The constants of the quiet runs' groups, set up once for a run. */
struct QuietConstants
{
    EightLaneDelayRead::ReadConstants read;
    __m256 low, high;                    ///< the modulators' hold, ±1
    __m256 shortestDelay;                ///< 2
    __m256 inputLimit, readLimit;        ///< 4 and 7.5
    __m256 tiny;                         ///< 1e-30
    __m256 lowestInput, highestInput;    ///< ±8
    __m128 floor;                        ///< the followers' 1e-30
    __m128 lowestOutput, highestOutput;  ///< ±8
    __m128 eighth, meanSquareLimit;      ///< 1/8 and 4
};

__attribute__ ((target ("avx"), always_inline)) inline QuietConstants quietConstants() noexcept
{
    const auto read = EightLaneDelayRead::readConstants();
    return {{setUpOnce (read.zero), setUpOnce (read.one), setUpOnce (read.two), setUpOnce (read.six), setUpOnce (read.minusSix), setUpOnce (read.half), setUpOnce (read.minusHalf)},
            setUpOnce (_mm256_set1_ps (-1.0f)),
            setUpOnce (_mm256_set1_ps (1.0f)),
            setUpOnce (_mm256_set1_ps (2.0f)),
            setUpOnce (_mm256_set1_ps (4.0f)),
            setUpOnce (_mm256_set1_ps (7.5f)),
            setUpOnce (_mm256_set1_ps (1.0e-30f)),
            setUpOnce (_mm256_set1_ps (-8.0f)),
            setUpOnce (_mm256_set1_ps (8.0f)),
            setUpOnce (_mm_set1_ps (1.0e-30f)),
            setUpOnce (_mm_set1_ps (-8.0f)),
            setUpOnce (_mm_set1_ps (8.0f)),
            setUpOnce (_mm_set1_ps (0.125f)),
            setUpOnce (_mm_set1_ps (4.0f))};
}
} // namespace

template <bool ramping, bool wrappedReads, bool filling>
__attribute__ ((target ("avx"))) int AlgorithmicReverbFDN::runQuietGroupsEight (const float* input, float* outLeft, float* outRight, int groups) noexcept
{
    // processGroup with runGroupFramesEight for groups in which nothing
    // unusual happens, with every value a frame hands the next (modulators,
    // DC blockers, shelves, the two energy followers) kept in registers
    // across the run and each group's independent work (reads, matrix) side
    // by side. Lane for lane and frame for frame the operations of
    // runFrameEight and processGroup, so the same values. A group counts as
    // quiet when none of its inputs is outside ±4, no read outside ±7.5, no
    // frame's mean square of its DC outputs above 4 (the energy's fault
    // test; below it no DC output reaches its bound of 8), with no tank
    // colour to run and outside Infinite (every shelf result is then finite,
    // so their masks keep every lane). Nothing of a group is kept until it is
    // known to be quiet.
    if (mode == AlgorithmicReverbMode::Infinite || groups <= 0)
        return 0;
    const auto tankPrepared = tankStage.isPrepared();
    if (tankPrepared && !(tankStage.isTankMixSettled() && tankStage.getTankMix() <= 1.0e-7f))
        return 0;

    const auto w = lines[0].getWriteIndex();
    const auto& row = AlgorithmicReverbConfig::row (mode);
    const auto depthSamples = (float)((double)row.modulationDepthMilliseconds * 0.001 * sampleRate) * modulation.getTargetValue();
    const auto n = lineLength (lines[0]);
    const auto depths = _mm256_mul_ps (_mm256_set1_ps (depthSamples), _mm256_loadu_ps (lineModulationDepth.data()));
    const auto highestDelay = _mm256_set1_ps ((float)(n - 6));
    const auto sizes = _mm256_set1_ps ((float)n);
    float* data[8];
    for (std::size_t k = 0; k < 8; ++k)
        data[k] = lines[k].getWritableData();
    // The lines are written group by group inside the run, wrapping at most
    // after its last group (groupsThatFit), so none wraps before then: the
    // caller's choice of `filling` holds for the whole run.
    constexpr auto writtenAround = !filling;
    if (lines[0].isWrittenAround() != writtenAround)
        return 0;
    const auto zero = _mm256_setzero_ps();
    // Magnitudes as x AND the mask (x AND NOT −0, the same bits): the mask
    // then comes into each operation from memory, where a −0 that the
    // complement takes from a register would be loaded again at every use.
    const auto magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    // The loop's constants, set up once (see setUpOnce).
    const auto constants = quietConstants();
    const auto low = constants.low, high = constants.high;
    auto increment = _mm256_loadu_ps (modulatorIncrement.data());
    // The run's frame at which the modulators draw next (a group's start).
    auto drawAt = modulatorCountdown;
    const auto base = _mm256_loadu_ps (delaySamples.data());
    const auto pole = _mm256_set1_ps (dcPole);
    const auto lowCoefficient = _mm256_set1_ps (lowShelfCoefficient), highCoefficient = _mm256_set1_ps (highShelfCoefficient);
    const auto lowAmount = _mm256_loadu_ps (lowShelfAmount.data()), highAmount = _mm256_loadu_ps (highShelfAmount.data());
    const auto gains = _mm256_loadu_ps (feedbackGain.data());
    const auto unitLanes = _mm_set1_ps (unit), half = _mm_set1_ps (0.5f), level = _mm_set1_ps (0.68f);
    const auto width = _mm_set1_ps (AlgorithmicReverbConfig::outputWidth[(std::size_t)mode]);

    // What each frame hands the next, and the last frame's values the
    // network keeps.
    auto value = _mm256_loadu_ps (modulatorValue.data());
    auto previousInput = _mm256_loadu_ps (dcPreviousInput.data());
    auto previousOutput = _mm256_loadu_ps (dcPreviousOutput.data());
    auto lowState = _mm256_loadu_ps (lowShelfState.data());
    auto highState = _mm256_loadu_ps (highShelfState.data());
    // (The last frame's read and DC output are the DC blocker's states, its
    // modulation follows from the modulators' values and, at rest, its
    // delays and shelf result from those and the shelves' states: none is
    // carried through the run.)
    auto lastDelays = zero, lastDamped = zero;
    // followOutputEnergy's value in lane 0 and the energy follower's in lane
    // 1, stepped side by side (lanes 2 and 3 run on copies and are never kept).
    auto energies = _mm_setr_ps (outputEnergy, energy, 0.0f, 0.0f);
    const auto riseCoefficients = _mm_setr_ps (0.0005f, energyAttack, 0.0f, 0.0f), fallCoefficients = _mm_setr_ps (0.0005f, energyRelease, 0.0f, 0.0f);
    // The followers' serial chain runs one group late, its four steps
    // spread over the next group's work (step i at the group's i-th of four
    // points), so it overlaps that work instead of holding up the end of its
    // own group: the last quiet group's frame targets, and how many of them
    // the group that ends the run stepped. Before the first group they are
    // the followers' own values, a step that changes nothing (x − e is 0,
    // and e is 0 or at least 1e-30). Frames 0 and 1's targets side by side
    // in the first, 2 and 3's in the last (each frame's in a pair of
    // lanes); the odd frames' steps take theirs from the high pair.
    auto pendingFirst = _mm_movelh_ps (energies, energies), pendingLast = pendingFirst;
    auto pendingStepped = 0;
    auto hold = faultHold;

    // Ramping, each frame's depths, line gains and shelf amounts after its
    // control steps (and what they were before the group's first step).
    __m256 frameDepths[4], frameGains[4], frameLowAmounts[4], frameHighAmounts[4];
    ControlSteps beforeGroup;
    const auto depthBase = (float)((double)row.modulationDepthMilliseconds * 0.001 * sampleRate);
    const auto matrix = row.feedbackMatrix;

    auto done = 0;
    for (; done < groups; ++done)
    {
        if (4 * done == drawAt)
        {
            // The draw this group's first frame takes before its step.
            _mm256_storeu_ps (modulatorValue.data(), value);
            drawModulatorTargets();
            increment = _mm256_loadu_ps (modulatorIncrement.data());
            drawAt = 4 * done + modulatorCountdown;
        }
        if constexpr (ramping)
        {
            beforeGroup = saveControlSteps();
            for (std::size_t i = 0; i < 4; ++i)
            {
                frameDepths[i] = _mm256_mul_ps (_mm256_set1_ps (depthBase * stepControls()), _mm256_loadu_ps (lineModulationDepth.data()));
                frameGains[i] = _mm256_loadu_ps (feedbackGain.data());
                frameLowAmounts[i] = _mm256_loadu_ps (lowShelfAmount.data());
                frameHighAmounts[i] = _mm256_loadu_ps (highShelfAmount.data());
            }
        }
        energies = followEnergies (energies, pendingFirst, riseCoefficients, fallCoefficients, constants.floor);
        const auto* frames = input + 32 * done;
        const auto position = w + 4 * done;
        // outsideEight's lanes, the four frames' together: not finite or
        // above 4 in magnitude (neither ordered nor at most 4). A loud input
        // ends the run where a loud read does, after the reads (which do not
        // depend on it) and with the same states put back, so the two take
        // one test.
        auto loudInput = zero;
        for (std::size_t i = 0; i < 4; ++i)
            loudInput = _mm256_or_ps (loudInput, _mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (frames + 8 * i), magnitudeMask), constants.inputLimit, _CMP_NLE_UQ));

        // The reads of the four frames. A line's read position moves on by
        // one sample a frame while its delay keeps its whole part (and
        // whether it has a fractional one), which it mostly does over a
        // group (the modulation moves a delay by a few thousandths of a
        // sample a frame): frame 0 loads each line's seven samples from its
        // first tap on, and a later frame whose every line's delay splits as
        // frame 0's takes its taps from them, at frame 0's positions plus
        // the frame's number. No line's reads of the group cross the ring's
        // start between frames (groupsFit), so those are the positions its
        // own delays give, and its reads lie past the writes exactly where
        // frame 0's do. The seven samples lie inside each line wherever the
        // group's reads may fall (groupsFit). A group reading round the
        // ring's start (wrappedReads) takes every frame's taps on their own.
        // The group steps the states in place; one found not quiet puts
        // back those it started from.
        const auto valueBefore = value, previousInputBefore = previousInput, previousOutputBefore = previousOutput;
        const auto lowStateBefore = lowState, highStateBefore = highState;
        auto& v = value;
        __m256 m = zero, t = zero, y[4], firstWhole = zero, firstCarry = zero, firstUnwritten = zero, runs[7];
        auto loudRead = loudInput;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i)
        {
            // The modulators' values are finite (their draws' targets are
            // held to ±1 and their slopes are steps between such values), so
            // their hold to ±1 is a clamp: the same value, signed zeros kept.
            v = _mm256_add_ps (v, increment);
            m = _mm256_min_ps (_mm256_max_ps (v, low), high);
            t = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (base, _mm256_mul_ps (ramping ? frameDepths[i] : depths, m)), constants.shortestDelay), highestDelay);

            __m256 whole, carry, f, x0, x1, x2, x3, unwritten;
            EightLaneDelayRead::splitDelays (t, constants.read, whole, carry, f);
            const auto split = i == 0 ? 0 : _mm256_movemask_ps (_mm256_or_ps (_mm256_cmp_ps (whole, firstWhole, _CMP_NEQ_UQ), _mm256_xor_ps (carry, firstCarry)));
            if (wrappedReads || i == 0 || split != 0)
            {
                // position + i, exact in float (below 2^24).
                const auto positionNow = _mm256_set1_ps ((float)(position + (int)i));
                __m256i index;
                EightLaneDelayRead::position (positionNow, t, sizes, constants.read, index, f);
                // Whole positions below 2^24, so exact as floats.
                unwritten = writtenAround ? zero : _mm256_cmp_ps (_mm256_cvtepi32_ps (index), positionNow, _CMP_GT_OS);
                alignas (32) std::int32_t at[8];
                _mm256_store_si256 ((__m256i*)at, index);
                if constexpr (wrappedReads)
                {
                    // Each frame's own taps, one by one round the ring.
                    alignas (32) float taps[4][8];
                    loadWrappedTaps (data, at, n, taps);
                    x0 = _mm256_load_ps (taps[0]), x1 = _mm256_load_ps (taps[1]), x2 = _mm256_load_ps (taps[2]), x3 = _mm256_load_ps (taps[3]);
                    if (i == 0 && ((position >> 2) & 3) == 0)
                        for (std::size_t k = 0; k < 8; ++k)
                            prefetchAhead (data[k], position + groupPrefetchFrames);
                }
                else if (i == 0)
                {
                    loadTapRuns (data, at, runs);
                    x0 = runs[0], x1 = runs[1], x2 = runs[2], x3 = runs[3];
                    firstWhole = whole;
                    firstCarry = carry;
                    firstUnwritten = unwritten;
                    // Every fourth group asks for the cache lines
                    // groupPrefetchFrames on of its reads and of its writes
                    // (one line of samples each per four groups).
                    if (((position >> 2) & 3) == 0)
                        for (std::size_t k = 0; k < 8; ++k)
                        {
                            prefetchAhead (data[k], at[k] + groupPrefetchFrames);
                            prefetchAhead (data[k], position + groupPrefetchFrames);
                        }
                }
                else
                {
                    EightLaneDelayRead::loadInteriorTaps (data, at, x0, x1, x2, x3);
                }
            }
            else
            {
                x0 = runs[i], x1 = runs[i + 1], x2 = runs[i + 2], x3 = runs[i + 3];
                unwritten = firstUnwritten;
            }
            y[i] = EightLaneDelayRead::lagrange (f, x0, x1, x2, x3, constants.read);
            // Once the lines are written around, no tap is unwritten.
            if (!writtenAround)
                y[i] = _mm256_andnot_ps (unwritten, y[i]);
            // outsideEight's lanes, the four frames' together.
            loudRead = _mm256_or_ps (loudRead, _mm256_cmp_ps (_mm256_and_ps (y[i], magnitudeMask), constants.readLimit, _CMP_NLE_UQ));
        }
        if (_mm256_movemask_ps (loudRead) != 0)
        {
            value = valueBefore;
            pendingStepped = 1;
            break;
        }

        // stereoOutput for the four frames, lane i being frame i: the same
        // sums in the same order, and their half powers (followOutputEnergy's
        // targets), taken while only the reads are live. A group found not
        // quiet below has its outputs written again by the path that takes
        // it.
        __m128 o[8];
        transposeFourRows (y, o);
        const auto a = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]), o[7]), unitLanes);
        const auto b = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]), o[7]), unitLanes);
        const auto mid = _mm_mul_ps (_mm_add_ps (a, b), half);
        const auto side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (a, b), half), width);
        // Sums of finite reads within ±7.5 are finite: boundLanes' finite
        // mask keeps every lane, and its clamp is all that is left.
        const auto left = _mm_min_ps (_mm_max_ps (_mm_mul_ps (_mm_add_ps (mid, side), level), constants.lowestOutput), constants.highestOutput);
        const auto right = _mm_min_ps (_mm_max_ps (_mm_mul_ps (_mm_sub_ps (mid, side), level), constants.lowestOutput), constants.highestOutput);
        _mm_storeu_ps (outLeft + 4 * done, left);
        _mm_storeu_ps (outRight + 4 * done, right);

        const auto power = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (left, left), _mm_mul_ps (right, right)), half);

        energies = followEnergies (energies, _mm_movehl_ps (pendingFirst, pendingFirst), riseCoefficients, fallCoefficients, constants.floor);

        // The filters frame by frame (filterLines), the shelf states' finite
        // masks left out: they keep every lane here. The reads are finite and
        // within ±7.5, and the states the network keeps are finite and small
        // (the DC states within ±8; each shelf state a weighted mean of its
        // filter's inputs, with weights between 0 and 1, so within a few
        // tens), and so are the shelf amounts (−0.95 … 3 and −1 … 0.5): no
        // sum or product of a frame comes near the float range's end, so
        // every shelf result is finite.
        auto &pi = previousInput, &po = previousOutput, &ls = lowState, &hs = highState;
        // The DC outputs go on only as their squares (for the mean square
        // below), taken eight lines at a time as each frame's come out: the
        // same products as the four frames' lines squared one by one.
        __m256 squares[4], damped[4];
        for (std::size_t i = 0; i < 4; ++i)
        {
            // y and the states are finite and bounded, so the sum is finite
            // and boundEight would be its clamp to ±8 alone; that clamp is
            // left out: where it would bind, the frame's mean square is above
            // 8 and the group goes the full way (and where it does not, it
            // hands the sum back as it is).
            const auto z = _mm256_add_ps (_mm256_mul_ps (pole, po), _mm256_sub_ps (y[i], pi));
            pi = y[i];
            po = z;
            squares[i] = _mm256_mul_ps (z, z);
            ls = _mm256_add_ps (ls, _mm256_mul_ps (_mm256_sub_ps (z, ls), lowCoefficient));
            const auto u = _mm256_add_ps (z, _mm256_mul_ps (ls, ramping ? frameLowAmounts[i] : lowAmount));
            hs = _mm256_add_ps (hs, _mm256_mul_ps (_mm256_sub_ps (u, hs), highCoefficient));
            const auto d = _mm256_add_ps (u, _mm256_mul_ps (_mm256_sub_ps (u, hs), ramping ? frameHighAmounts[i] : highAmount));
            const auto tiny = _mm256_cmp_ps (_mm256_and_ps (d, magnitudeMask), constants.tiny, _CMP_LT_OS);
            damped[i] = _mm256_andnot_ps (tiny, d);
        }

        // Each frame's mean square of its DC outputs, in the scalar order of
        // the sum (updateEnergyManagement's, and the fault test's, which
        // fires above 4: such a group goes the full way, as does one with a
        // DC output above √32).
        energies = followEnergies (energies, pendingLast, riseCoefficients, fallCoefficients, constants.floor);
        __m128 dcSquares[8];
        transposeFourRows (squares, dcSquares);
        auto sum = dcSquares[0];
        for (std::size_t k = 1; k < 8; ++k)
            sum = _mm_add_ps (sum, dcSquares[k]);
        const auto meanSquare = _mm_mul_ps (sum, constants.eighth);
        if (_mm_movemask_ps (_mm_cmpgt_ps (meanSquare, constants.meanSquareLimit)) != 0)
        {
            value = valueBefore;
            previousInput = previousInputBefore;
            previousOutput = previousOutputBefore;
            lowState = lowStateBefore;
            highState = highStateBefore;
            pendingStepped = 3;
            break;
        }

        energies = followEnergies (energies, _mm_movehl_ps (pendingLast, pendingLast), riseCoefficients, fallCoefficients, constants.floor);
        // The group is quiet: its states go on to the next.
        if constexpr (ramping)
        {
            lastDelays = t;
            lastDamped = damped[3];
        }

        // followOutputEnergy's and the energy follower's targets for the
        // next group to step: frame i's half power and mean square side by
        // side in lanes 0 and 1.
        pendingFirst = _mm_unpacklo_ps (power, meanSquare);
        pendingLast = _mm_unpackhi_ps (power, meanSquare);

        // The feedback matrix and the line inputs, four frames per half
        // vector, lines k and k + 4 side by side (the frames' gained values
        // and inputs turned into the lines' columns of four frames).
        __m256 gained[4], frameInputs[4];
        for (std::size_t i = 0; i < 4; ++i)
        {
            gained[i] = _mm256_mul_ps (damped[i], ramping ? frameGains[i] : gains);
            // The input again from the frames (not kept from the group's start).
            frameInputs[i] = _mm256_loadu_ps (frames + 8 * i);
        }
        __m256 mixed[4];
        mixFourFrames (matrix, gained, mixed);
        // The inputs as line pairs: lines k and k + 4 in the halves of one
        // vector, so the bounds below take two lines per operation.
        __m256 lineInputs[4];
        transposeHalves (frameInputs, lineInputs);
        // The frames a fault's hold silences: the group's first `hold` (none
        // once the hold has run out, the usual case).
        const auto holding = hold > 0;
        auto silenced = zero;
        if (holding)
        {
            const auto silencedFrames = _mm_castsi128_ps (_mm_cmplt_epi32 (_mm_setr_epi32 (0, 1, 2, 3), _mm_set1_epi32 (hold)));
            silenced = joined (silencedFrames, silencedFrames);
            hold = std::max (hold - 4, 0);
        }
        const auto lowestInput = constants.lowestInput, highestInput = constants.highestInput;
        for (std::size_t k = 0; k < 4; ++k)
        {
            // In a quiet group every value here is finite (the shelf results
            // are, and the inputs lie within ±4), so the finite masks of the
            // tank colour's sanitising and of the two bounds keep every lane
            // and are left out, as is the bound of the input, which cannot
            // bind; the clamps and the 1e-30 floor stay.
            auto m = mixed[k];
            if (tankPrepared)
                m = _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (m, magnitudeMask), constants.tiny, _CMP_GE_OS), _mm256_min_ps (_mm256_max_ps (m, lowestInput), highestInput));
            // The input gain of 1 outside Infinite left out: x × 1 is x.
            auto written = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (lineInputs[k], m), lowestInput), highestInput);
            if (holding)
                written = _mm256_andnot_ps (silenced, written);
            // The four frames' line inputs, one store per line.
            _mm_storeu_ps (data[k] + position, _mm256_castps256_ps128 (written));
            _mm_storeu_ps (data[k + 4] + position, _mm256_extractf128_ps (written, 1));
        }
    }
    // A group left for processGroup starts from its own control steps.
    if constexpr (ramping)
        if (done < groups)
            restoreControlSteps (beforeGroup);
    if (done == 0)
        return 0;

    // What the run leaves behind.
    faultHold = hold;
    faultRaised = false;
    if constexpr (!ramping)
    {
        // startGroupFrame's counter after 4 × done steps: down to 0, then
        // round from 31 every 32 steps.
        const auto steps = 4 * done, counter = std::max (controlCounter, 0);
        controlCounter = steps <= counter ? counter - steps : 31 - (steps - counter - 1) % 32;
    }
    modulatorCountdown = drawAt - 4 * done;
    _mm256_storeu_ps (modulatorValue.data(), value);
    // The last frame's modulation and delays, as its reads took them.
    const auto lastModulation = _mm256_min_ps (_mm256_max_ps (value, low), high);
    if constexpr (!ramping)
    {
        lastDelays = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (base, _mm256_mul_ps (depths, lastModulation)), _mm256_set1_ps (2.0f)), highestDelay);
        const auto u = _mm256_add_ps (previousOutput, _mm256_mul_ps (lowState, lowAmount));
        const auto d = _mm256_add_ps (u, _mm256_mul_ps (_mm256_sub_ps (u, highState), highAmount));
        lastDamped = _mm256_andnot_ps (_mm256_cmp_ps (_mm256_and_ps (d, magnitudeMask), _mm256_set1_ps (1.0e-30f), _CMP_LT_OS), d);
    }
    _mm256_storeu_ps (modulationValue.data(), lastModulation);
    _mm256_storeu_ps (currentDelaySamples.data(), lastDelays);
    _mm256_storeu_ps (lineOutput.data(), previousInput);
    _mm256_storeu_ps (dcPreviousInput.data(), previousInput);
    _mm256_storeu_ps (dcPreviousOutput.data(), previousOutput);
    _mm256_storeu_ps (dcOutput.data(), previousOutput);
    _mm256_storeu_ps (lowShelfState.data(), lowState);
    _mm256_storeu_ps (highShelfState.data(), highState);
    _mm256_storeu_ps (dampedOutput.data(), lastDamped);
    // The last quiet group's steps, or those a group found not quiet left.
    const __m128 pendingTargets[4]{pendingFirst, _mm_movehl_ps (pendingFirst, pendingFirst), pendingLast, _mm_movehl_ps (pendingLast, pendingLast)};
    for (auto i = pendingStepped; i < 4; ++i)
        energies = followEnergies (energies, pendingTargets[i], riseCoefficients, fallCoefficients, constants.floor);
    alignas (16) float kept[4];
    _mm_store_ps (kept, energies);
    outputEnergy = kept[0];
    energy = kept[1];
    targetLevel = 0.0f;
    infiniteGain = inputGain = 1.0f;

    auto end = w + 4 * done;
    auto around = writtenAround;
    if (end >= n)
    {
        end = 0;
        around = true;
    }
    for (auto& line : lines)
        line.setWriteState (end, around);
    return done;
}

void AlgorithmicReverbFDN::processGroup (const float* input, float* outLeft, float* outRight, bool ramping) noexcept
{
    const auto infinite = mode == AlgorithmicReverbMode::Infinite;
    const auto startEnergy = energy;

    GroupFrames frames;
    if (useEightLanes)
        runGroupFramesEight (input, frames, ramping);
    else
        runGroupFrames (input, frames, ramping);
    auto& outputs = frames.outputs;
    auto& dcOutputs = frames.dcOutputs;
    auto& written = frames.written;
    const auto& faulted = frames.faulted;
    const auto& energyFaulted = frames.energyFaulted;

    // stereoOutput for the four frames, lane i being frame i: the same sums
    // in the same order.
    __m128 o[8];
    transposeFourFrames (outputs, o);
    const auto unitLanes = _mm_set1_ps (unit);
    const auto a = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_add_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]), o[7]), unitLanes);
    const auto b = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_sub_ps (o[0], o[1]), o[2]), o[3]), o[4]), o[5]), o[6]), o[7]), unitLanes);
    const auto half = _mm_set1_ps (0.5f);
    const auto mid = _mm_mul_ps (_mm_add_ps (a, b), half);
    const auto side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (a, b), half), _mm_set1_ps (AlgorithmicReverbConfig::outputWidth[(std::size_t)mode]));
    const auto level = _mm_set1_ps (0.68f);
    const auto left = boundLanes (_mm_mul_ps (_mm_add_ps (mid, side), level));
    const auto right = boundLanes (_mm_mul_ps (_mm_sub_ps (mid, side), level));
    _mm_storeu_ps (outLeft, left);
    _mm_storeu_ps (outRight, right);
    for (int i = 0; i < 4; ++i)
        followOutputEnergy (outLeft[i], outRight[i]);

    if (!infinite)
    {
        // updateEnergyManagement outside Infinite, four frames late: each
        // frame's mean square in the scalar order of its sum, then the
        // follower frame by frame (a fault in a frame had cleared it there).
        __m128 z[8];
        transposeFourFrames (dcOutputs, z);
        auto sum = _mm_mul_ps (z[0], z[0]);
        for (std::size_t k = 1; k < 8; ++k)
            sum = _mm_add_ps (sum, _mm_mul_ps (z[k], z[k]));
        alignas (16) float meanSquare[4];
        _mm_store_ps (meanSquare, _mm_mul_ps (sum, _mm_set1_ps (0.125f)));

        energy = startEnergy;
        for (int i = 0; i < 4; ++i)
        {
            auto ms = meanSquare[i];
            if (faulted[i])
                energy = 0.0f;
            if (energyFaulted[i])
                ms = 0.0f;
            energy += (ms - energy) * (ms > energy ? energyAttack : energyRelease);
            if (!std::isfinite (energy) || energy < 1.0e-30f)
                energy = 0.0f;
        }
        targetLevel = 0.0f;
        infiniteGain = inputGain = 1.0f;
    }

    __m128 columns[8];
    transposeFourFrames (written, columns);
    const auto writePosition = lines[0].getWriteIndex();
    for (std::size_t k = 0; k < (std::size_t)numLines; ++k)
    {
        prefetchAhead (lines[k].getData(), writePosition + groupPrefetchFrames);
        lines[k].writeFourSamples (columns[k]);
    }
}

void AlgorithmicReverbFDN::updateEnergyManagement() noexcept
{
    auto sum = 0.0f;
    for (const auto x : dcOutput)
        sum += x * x;
    auto m = sum * 0.125f;
    if (!std::isfinite (m) || m > 4.0f)
    {
        fault();
        m = 0.0f;
        energy = 0.0f;
    }

    energy += (m - energy) * (m > energy ? energyAttack : energyRelease);
    if (!std::isfinite (energy) || energy < 1.0e-30f)
        energy = 0.0f;
    if (mode != AlgorithmicReverbMode::Infinite)
    {
        // Only Infinite steers by the level; getRms() takes it from the energy.
        targetLevel = 0.0f;
        infiniteGain = inputGain = 1.0f;
        return;
    }
    rms = std::sqrt (energy);

    const auto level = std::min (0.18f, rms);
    auto holding = false;
    if (freeze)
    {
        // The level the tail had when it first rose, raised during the first
        // 0.75 s while the input is still building it up.
        if (targetLevel <= 0.0f && rms >= 0.0025f)
        {
            targetLevel = level;
            holdCounter = holdLength;
        }
        if (holdCounter > 0)
        {
            targetLevel = std::max (targetLevel, level);
            --holdCounter;
            holding = holdCounter != 0;
        }
    }
    else
    {
        targetLevel = rms >= 0.0025f ? level : 0.0f;
        holdCounter = 0;
    }

    const auto q = (rms / 0.015f) * (rms / 0.015f);
    const auto w = std::clamp (1.0f / (q * q + 1.0f), 0.015f, 1.0f);
    inputGain += (w - inputGain) * (inputGain > w ? inputGainFall : inputGainRise);

    const auto hold = freeze && !holding && targetLevel > 0.0f && rms > 0.0025f ? std::clamp (targetLevel / rms, 0.9f, 1.02f) : 1.0f;
    infiniteGain += (hold - infiniteGain) * (infiniteGain > hold ? infiniteGainFall : infiniteGainRise);
    infiniteGain = std::isfinite (infiniteGain) ? std::clamp (infiniteGain, -8.0f, 8.0f) : 0.0f;
}

void AlgorithmicReverbFDN::applyFeedbackMatrix (AlgorithmicReverbMode mode, std::array<float, numLines>& vector) noexcept
{
    const auto& matrix = feedbackMatrices[(std::size_t)AlgorithmicReverbConfig::row (mode).feedbackMatrix];
    const auto x = vector;
    for (std::size_t i = 0; i < 8; ++i)
    {
        const auto& r = matrix[i];
        vector[i] = r[0] * x[0] + r[1] * x[1] + r[2] * x[2] + r[3] * x[3] + r[4] * x[4] + r[5] * x[5] + r[6] * x[6] + r[7] * x[7];
    }
}
} // namespace marlume::fx

#include "fx/effects/stereo_delay/MarlumeStereoDelay.h"

#include "fx/effects/shared/FastVectorMath.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float halfPi = 1.5707963267948966f;

/** Finite and within ±limit (a NaN fails the comparison). */
bool withinLimit (float x) noexcept
{
    return std::abs (x) <= MarlumeStereoDelay::limit;
}

float flushTiny (float x, float floor) noexcept
{
    return std::abs (x) < floor ? 0.0f : x;
}

[[gnu::noinline]] float softLimitAbove (float x) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;
    const auto magnitude = std::abs (x);
    return std::copysign (0.9f + 0.6f * std::tanh ((magnitude - 0.9f) / 0.6f), x);
}

/** x itself within ±0.9 (the common case, inline), a tanh knee above, 0 for
    a non-finite x. */
inline float softLimit (float x) noexcept
{
    return std::abs (x) <= 0.9f ? x : softLimitAbove (x);
}

void approach (float& value, float target, float coefficient) noexcept
{
    value += coefficient * (target - value);
    if (std::abs (target - value) <= 1.0e-7f)
        value = target;
}
} // namespace

void MarlumeStereoDelay::prepare (double rate, std::uint64_t seed)
{
    sampleRate = StereoDelayConfig::clampSampleRate (rate);
    smoothingCoefficient = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));

    lines.prepare (sampleRate);
    timeController.prepare (sampleRate);

    routingSampleRate = sampleRate;
    routingStart = routingTarget = routing != 0 ? 1.0f : 0.0f;
    routingCounter = 0;
    routingLength = std::max (1, (int)std::lround (0.1f * sampleRate));
    routingFading = false;
    routingFadeEnabled = true;

    toneSampleRate = sampleRate;
    toneSmoothing = (float)(1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    toneReady = true;
    updateToneTargets();
    highPassCoefficient = highPassTarget;
    lowPassCoefficient = lowPassTarget;
    previousInput = highPassState = lowPassState = {};

    character.prepare (sampleRate, seed);
    ducking.prepare (sampleRate);

    prepared = true;
    reset();
}

void MarlumeStereoDelay::release()
{
    lines.release();
    prepared = false;
}

void MarlumeStereoDelay::updateToneTargets() noexcept
{
    const auto w = std::min (22000.0, 0.475 * toneSampleRate);
    const auto floorHz = std::min (500.0, w);
    highCutInForce = (float)std::max (floorHz, std::min (w, (double)highCutHz));
    const auto u = std::min (2000.0, 0.8 * (double)highCutInForce);
    lowCutInForce = (float)std::clamp ((double)lowCutHz, std::min (20.0, u), u);
    highPassTarget = (float)std::exp (-twoPi * lowCutInForce / toneSampleRate);
    lowPassTarget = (float)(1.0 - std::exp (-twoPi * highCutInForce / toneSampleRate));
    toneSettled = false;
}

void MarlumeStereoDelay::setMixGains (float mix) noexcept
{
    const auto m = std::isfinite (mix) ? std::clamp (mix, 0.0f, 1.0f) : 0.0f;
    dryGain = std::max (0.0f, std::cos (m * halfPi));
    wetGain = std::max (0.0f, std::sin (m * halfPi));
}

void MarlumeStereoDelay::setParameters (const StereoDelayParameters& input) noexcept
{
    const auto p = StereoDelayConfig::sanitiseParameters (input);
    current = p;
    timeController.applyParameterState (p, true);

    routing = p.routing < 2 ? p.routing : 0;
    const auto r = routing != 0 ? 1.0f : 0.0f;
    if (routingFadeEnabled)
    {
        if (std::abs (r - routingTarget) > 1.0e-6f)
        {
            routingStart = routingValue();
            routingTarget = r;
            routingCounter = 0;
            routingLength = std::max (1, (int)std::lround (0.1f * routingSampleRate));
            routingFading = std::abs (routingStart - r) > 1.0e-6f;
        }
    }
    else
    {
        routingStart = routingTarget = r;
    }

    const auto low = std::isfinite (p.lowCutHz) ? p.lowCutHz : 90.0f;
    const auto high = std::isfinite (p.highCutHz) ? p.highCutHz : 10000.0f;
    if (low != lowCutHz || high != highCutHz)
    {
        lowCutHz = low;
        highCutHz = high;
        if (toneReady)
            updateToneTargets();
    }

    character.setType (p.character);
    character.setAmountTarget (p.characterAmount);

    if (!prepared)
    {
        smoothedFeedback = p.feedback;
        smoothedCross = p.crossFeedback;
        smoothedWidth = p.width;
        smoothedDucking = p.ducking;
        smoothedMix = p.mix;
        setMixGains (p.mix);
        applyCurrentContinuousParameters();
    }
}

void MarlumeStereoDelay::applyCurrentContinuousParameters() noexcept
{
    const auto f = std::isfinite (smoothedFeedback) ? std::clamp (smoothedFeedback, 0.0f, 1.0f) : 0.0f;
    if (f != feedbackAmount)
    {
        feedbackAmount = f;
        feedbackGain = 0.995f * f;
    }

    const auto c = std::isfinite (smoothedCross) ? std::clamp (smoothedCross, 0.0f, 1.0f) : 0.0f;
    if (c != crossAmount)
    {
        crossAmount = c;
        const auto a = std::max (0.0f, std::cos (c * halfPi));
        const auto b = std::max (0.0f, std::sin (c * halfPi));
        const auto n = std::max (1.0f, a + b);
        directGain = a / n;
        crossGain = b / n;
    }

    widthInForce = std::isfinite (smoothedWidth) ? std::clamp (smoothedWidth, 0.0f, 2.0f) : 1.0f;

    ducking.amount = std::isfinite (smoothedDucking) ? std::clamp (smoothedDucking, 0.0f, 1.0f) : 0.0f;
    if (ducking.amount <= 0.0f)
        ducking.envelope = 0.0f;
}

void MarlumeStereoDelay::advanceContinuousParameters() noexcept
{
    // Every smoother on its target: a step would change nothing, and the
    // values in force were applied when the smoothers last moved.
    if (smoothedFeedback == current.feedback && smoothedCross == current.crossFeedback && smoothedWidth == current.width
        && smoothedDucking == current.ducking && smoothedMix == current.mix)
        return;

    approach (smoothedFeedback, current.feedback, smoothingCoefficient);
    approach (smoothedCross, current.crossFeedback, smoothingCoefficient);
    approach (smoothedWidth, current.width, smoothingCoefficient);
    approach (smoothedDucking, current.ducking, smoothingCoefficient);

    const auto previousMix = smoothedMix;
    approach (smoothedMix, current.mix, smoothingCoefficient);
    if (smoothedMix != previousMix)
        setMixGains (smoothedMix);

    applyCurrentContinuousParameters();
}

float MarlumeStereoDelay::routingValue() const noexcept
{
    if (!routingFading)
        return routingTarget;
    return routingStart + (routingTarget - routingStart) * std::clamp ((float)routingCounter / (float)routingLength, 0.0f, 1.0f);
}

std::array<float, 2> MarlumeStereoDelay::recoverFromEmergency() noexcept
{
    lines.clear();
    previousInput = highPassState = lowPassState = {};
    character.reset();
    wetOutput = {};
    ducking.envelope = 0.0f;
    ++recoveryCount;
    return {0.0f, 0.0f};
}

void MarlumeStereoDelay::reset() noexcept
{
    lines.clear();
    timeController.reset();
    routingStart = routingTarget = routing != 0 ? 1.0f : 0.0f;
    routingCounter = 0;
    routingLength = std::max (1, (int)std::lround (0.1f * routingSampleRate));
    routingFading = false;
    previousInput = highPassState = lowPassState = {};
    character.reset();
    ducking.envelope = 0.0f;
    wetOutput = {};

    smoothedFeedback = current.feedback;
    smoothedCross = current.crossFeedback;
    smoothedWidth = current.width;
    smoothedDucking = current.ducking;
    smoothedMix = current.mix;
    setMixGains (smoothedMix);
    applyCurrentContinuousParameters();
}

float MarlumeStereoDelay::readLine (int channel, double requested) noexcept
{
    auto& line = lines.line (channel);
    if (!line.isAttached())
        return 0.0f;

    // The line's clampDelay, inline (a NaN request gives 3, as there).
    const auto delay = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (requested, line.maximumDelaySamples));
    auto& settled = settledReads[(size_t)channel];
    if (delay != settled.delay)
    {
        // A moving delay (a glide, the tape's wow) reads through the line's
        // own read; a delay that holds from the next sample on takes the
        // settled read below.
        // The read position (write position - delay) keeps one fraction, so
        // the taps stay at fixed distances behind the write position.
        const auto whole = std::floor (delay);
        const auto part = delay - whole;
        const auto f = part > 0.0 ? 1.0 - part : 0.0;
        settled.delay = delay;
        settled.back = (std::uint64_t)whole + (part > 0.0 ? 2 : 1);
        settled.weights = {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0,
                           -(f + 1.0) * f * (f - 2.0) / 2.0, (f + 1.0) * f * (f - 1.0) / 6.0};
        return line.readAttachedSample (delay);
    }

    // Until every tap has been written since the last clear, the line's own
    // read, which takes unwritten samples as silence.
    if (line.validCount < settled.back || settled.back >= line.size)
        return line.readAttachedSample (delay);

    // The lines store finite samples only (non-finite ones are written as 0),
    // so the four taps need no check: the line's own four-point read within
    // double rounding.
    const auto size = line.size;
    auto tap = line.writePosition + size - settled.back;
    tap = tap >= size ? tap - size : tap;
    const auto& w = settled.weights;
    double y = 0.0;
    for (std::size_t k = 0; k < 4; ++k)
    {
        y += w[k] * (double)line.data[tap];
        tap = tap + 1 == size ? 0 : tap + 1;
    }
    return std::isfinite (y) ? (float)y : 0.0f;
}

std::array<float, 2> MarlumeStereoDelay::processWetSampleSanitised (float inL, float inR, bool active) noexcept
{
    (void)active; // the caller already silenced an inactive input
    advanceContinuousParameters();

    const auto lengths = timeController.nextLengths();
    character.advance (lengths);
    const auto& offsets = character.getModulationOffsets();

    auto& left = lines.line (0);
    auto& right = lines.line (1);
    std::array<float, 2> read{};
    for (int c = 0; c < 2; ++c)
    {
        auto d = lengths[(size_t)c] + offsets[(size_t)c];
        if (d < 1.0)
            d = 1.0;
        if (d > left.maximumDelaySamples)
            d = left.maximumDelaySamples;

        read[(size_t)c] = readLine (c, d);
    }

    if (left.nonFiniteSeen || right.nonFiniteSeen || !withinLimit (read[0]) || !withinLimit (read[1]))
        return recoverFromEmergency();

    const auto coloured = character.processRead (read);
    if (!withinLimit (coloured[0]) || !withinLimit (coloured[1]))
        return recoverFromEmergency();

    // The coefficients approach their targets until a step no longer moves
    // them; from there on they are left as they are (the same values).
    if (!toneSettled)
    {
        const auto highPass = highPassCoefficient + toneSmoothing * (highPassTarget - highPassCoefficient);
        const auto lowPass = lowPassCoefficient + toneSmoothing * (lowPassTarget - lowPassCoefficient);
        toneSettled = highPass == highPassCoefficient && lowPass == lowPassCoefficient;
        highPassCoefficient = highPass;
        lowPassCoefficient = lowPass;
    }
    std::array<float, 2> filtered{};
    for (size_t c = 0; c < 2; ++c)
    {
        const auto r = coloured[c];
        highPassState[c] = flushTiny (highPassCoefficient * (highPassState[c] + r - previousInput[c]), 1.0e-20f);
        previousInput[c] = r;
        lowPassState[c] = flushTiny (lowPassState[c] + lowPassCoefficient * (highPassState[c] - lowPassState[c]), 1.0e-20f);
        filtered[c] = std::isfinite (lowPassState[c]) ? lowPassState[c] : 0.0f;
    }
    if (std::abs (filtered[0]) > limit || std::abs (filtered[1]) > limit)
        return recoverFromEmergency();
    const auto fL = filtered[0], fR = filtered[1];

    const auto g = routingValue();
    const auto m = directGain * fL + crossGain * fR;
    const auto mr = crossGain * fL + directGain * fR;
    const auto fbL = softLimit (feedbackGain * (m + g * (fR - m)));
    const auto fbR = softLimit (feedbackGain * (mr + g * (fL - mr)));

    if (routingFading && ++routingCounter >= routingLength)
    {
        routingStart = routingTarget;
        routingCounter = 0;
        routingFading = false;
    }

    if (!withinLimit (fbL) || !withinLimit (fbR))
        return recoverFromEmergency();

    const auto wL = inL + g * ((inL + inR) * 0.5f - inL) + fbL;
    const auto wR = (1.0f - g) * inR + fbR;
    if (!withinLimit (wL) || !withinLimit (wR))
        return recoverFromEmergency();

    const auto written = character.processWrite ({wL, wR});
    if (!withinLimit (written[0]) || !withinLimit (written[1]))
        return recoverFromEmergency();
    lines.writeSample (written[0], written[1]);

    const auto mid = 0.5f * (fL + fR);
    const auto side = 0.5f * (fL - fR) * widthInForce;
    const auto k = ducking.processGain (inL, inR);
    wetOutput = {flushTiny (k * (mid + side), 1.0e-30f), flushTiny (k * (mid - side), 1.0e-30f)};

    if (!withinLimit (wetOutput[0]) || !withinLimit (wetOutput[1]))
        return recoverFromEmergency();
    return wetOutput;
}

int MarlumeStereoDelay::settledRunLength (int available) const noexcept
{
    if (!(smoothedFeedback == current.feedback && smoothedCross == current.crossFeedback && smoothedWidth == current.width
          && smoothedDucking == current.ducking && smoothedMix == current.mix))
        return 0;
    if (timeController.isGliding() || routingFading || !toneSettled || !character.isResting())
        return 0;

    auto run = (std::uint64_t)std::min (available, maximumRun);
    const auto& lengths = timeController.getTargetSamples();
    const auto maximum = lines.line (0).maximumDelaySamples;
    for (int c = 0; c < 2; ++c)
    {
        const auto& line = lines.line (c);
        if (!line.isAttached() || line.nonFiniteSeen)
            return 0;

        // The delay the per-sample path reads at (resting, the offsets are 0).
        auto d = lengths[(size_t)c];
        if (d < 1.0)
            d = 1.0;
        if (d > maximum)
            d = maximum;
        const auto delay = std::max (FractionalDelayLine::minimumSafeDelaySamples, std::min (d, line.maximumDelaySamples));

        const auto& settled = settledReads[(size_t)c];
        if (delay != settled.delay || line.validCount < settled.back || settled.back >= line.size || settled.back < 4)
            return 0;
        // Sample i of the run reads back to i - back + 3 behind the run's
        // start: before it while i <= back - 4; its writes stay clear of the
        // oldest tap while i < size - back.
        run = std::min ({run, settled.back - 3, line.size - settled.back});
    }
    return (int)run;
}

bool MarlumeStereoDelay::processSettledRun (const float* inL, const float* inR, float* wetL, float* wetR, int n) noexcept
{
    alignas (16) float read[2][maximumRun];
    alignas (16) float coloured[2][maximumRun];
    alignas (16) float filtered[2][maximumRun];
    alignas (16) float written[2][maximumRun];
    alignas (16) float exponent[maximumRun];

    // The reads: every tap was written before the run (settledRunLength), so
    // the settled four-point read of readLine, sample by sample.
    auto healthy = true;
    for (int c = 0; c < 2; ++c)
    {
        const auto& line = lines.line (c);
        const auto& settled = settledReads[(size_t)c];
        const auto size = line.size;
        auto tap = line.writePosition + size - settled.back;
        tap = tap >= size ? tap - size : tap;
        const auto w0 = settled.weights[0], w1 = settled.weights[1], w2 = settled.weights[2], w3 = settled.weights[3];
        auto* out = read[c];
        if (tap + (std::uint64_t)n + 3 <= size)
        {
            const auto* x = line.data + tap;
            for (int i = 0; i < n; ++i)
            {
                double y = 0.0;
                y += w0 * (double)x[i];
                y += w1 * (double)x[i + 1];
                y += w2 * (double)x[i + 2];
                y += w3 * (double)x[i + 3];
                out[i] = std::isfinite (y) ? (float)y : 0.0f;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                auto t = tap;
                double y = 0.0;
                for (std::size_t k = 0; k < 4; ++k)
                {
                    y += settled.weights[k] * (double)line.data[t];
                    t = t + 1 == size ? 0 : t + 1;
                }
                out[i] = std::isfinite (y) ? (float)y : 0.0f;
                tap = tap + 1 == size ? 0 : tap + 1;
            }
        }

        // The read side at rest: each read within the limit, then to ±16.
        auto* clean = coloured[c];
        for (int i = 0; i < n; ++i)
        {
            const auto x = out[i];
            healthy &= std::abs (x) <= limit;
            clean[i] = DelayCharacterProcessor::clean16 (x);
        }
    }
    if (!healthy)
        return false;

    // One pass over the states that carry from sample to sample (tone,
    // matcher powers, ducking envelope), so their chains overlap: the tone
    // (its coefficients rest), routing, feedback, the write side at rest.
    auto powers = character.getRestingPowers();
    auto hpL = highPassState[0], hpR = highPassState[1], lpL = lowPassState[0], lpR = lowPassState[1];
    auto previousL = previousInput[0], previousR = previousInput[1];
    auto envelope = ducking.envelope;
    const auto duck = ducking.amount > 0.0f;
    const auto scale = -0.11512925f * 30.0f * ducking.amount;
    const auto g = routingTarget;
    for (int i = 0; i < n; ++i)
    {
        const auto rL = coloured[0][i], rR = coloured[1][i];
        powers.read = DelayCharacterProcessor::stepRestingPower (powers.read, powers.readCoefficient, rL, rR);

        hpL = flushTiny (highPassCoefficient * (hpL + rL - previousL), 1.0e-20f);
        hpR = flushTiny (highPassCoefficient * (hpR + rR - previousR), 1.0e-20f);
        previousL = rL;
        previousR = rR;
        lpL = flushTiny (lpL + lowPassCoefficient * (hpL - lpL), 1.0e-20f);
        lpR = flushTiny (lpR + lowPassCoefficient * (hpR - lpR), 1.0e-20f);
        const auto fL = std::isfinite (lpL) ? lpL : 0.0f;
        const auto fR = std::isfinite (lpR) ? lpR : 0.0f;
        filtered[0][i] = fL;
        filtered[1][i] = fR;

        const auto m = directGain * fL + crossGain * fR;
        const auto mr = crossGain * fL + directGain * fR;
        const auto fbL = softLimit (feedbackGain * (m + g * (fR - m)));
        const auto fbR = softLimit (feedbackGain * (mr + g * (fL - mr)));
        const auto x = inL[i], y = inR[i];
        const auto wL = x + g * ((x + y) * 0.5f - x) + fbL;
        const auto wR = (1.0f - g) * y + fbR;
        healthy &= !(std::abs (fL) > limit) & !(std::abs (fR) > limit) & withinLimit (fbL) & withinLimit (fbR) & withinLimit (wL) & withinLimit (wR);
        const auto writtenL = DelayCharacterProcessor::clean16 (wL);
        const auto writtenR = DelayCharacterProcessor::clean16 (wR);
        written[0][i] = writtenL;
        written[1][i] = writtenR;
        powers.write = DelayCharacterProcessor::stepRestingPower (powers.write, powers.writeCoefficient, writtenL, writtenR);

        if (duck)
        {
            const auto l = std::isfinite (x) ? x : 0.0f;
            const auto r = std::isfinite (y) ? y : 0.0f;
            const auto e = std::min (1.0f, std::sqrt (0.5f * (l * l + r * r)));
            const auto c = e > envelope ? ducking.attackCoefficient : ducking.releaseCoefficient;
            envelope = c * envelope + (1.0f - c) * e;
            exponent[i] = scale * envelope;
        }
    }
    if (!healthy)
        return false;

    // Width and ducking, the ducking gains four at a time.
    if (duck)
    {
        for (int i = n; i < ((n + 3) & ~3); ++i)
            exponent[i] = 0.0f;
        for (int i = 0; i < n; i += 4)
            _mm_store_ps (exponent + i, FastVectorMath::exp (_mm_load_ps (exponent + i)));
    }
    for (int i = 0; i < n; ++i)
    {
        const auto fL = filtered[0][i], fR = filtered[1][i];
        const auto mid = 0.5f * (fL + fR);
        const auto side = 0.5f * (fL - fR) * widthInForce;
        const auto k = duck ? exponent[i] : 1.0f;
        const auto outL = flushTiny (k * (mid + side), 1.0e-30f);
        const auto outR = flushTiny (k * (mid - side), 1.0e-30f);
        healthy &= withinLimit (outL) & withinLimit (outR);
        wetL[i] = outL;
        wetR[i] = outR;
    }
    if (!healthy)
        return false;

    // Nothing called for the recovery: the run's states stand.
    character.setRestingPowers (powers.read, powers.write);
    ducking.envelope = envelope;
    highPassState = {hpL, hpR};
    lowPassState = {lpL, lpR};
    previousInput = {previousL, previousR};
    lines.writeFiniteBlock (written[0], written[1], n);
    wetOutput = {wetL[n - 1], wetR[n - 1]};
    return true;
}

void MarlumeStereoDelay::processBlock (const float* inL, const float* inR, float* wetL, float* wetR, float* dryGains, float* wetGains, int n) noexcept
{
    for (int i = 0; i < n;)
    {
        if (const auto run = settledRunLength (n - i); run > 0 && processSettledRun (inL + i, inR + i, wetL + i, wetR + i, run))
        {
            for (int k = 0; k < run; ++k)
            {
                dryGains[i + k] = dryGain;
                wetGains[i + k] = wetGain;
            }
            i += run;
            continue;
        }

        // Something moves (or a sample needs the recovery): sample by sample
        // up to the next settled stretch.
        const auto end = std::min (n, i + maximumRun);
        for (; i < end; ++i)
        {
            const auto wet = processWetSampleSanitised (inL[i], inR[i], true);
            wetL[i] = wet[0];
            wetR[i] = wet[1];
            dryGains[i] = dryGain;
            wetGains[i] = wetGain;
            if (settledRunLength (n - i - 1) > 0)
            {
                ++i;
                break;
            }
        }
    }
}
} // namespace marlume::fx

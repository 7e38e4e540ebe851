/*
 * Renders a low-frequency oscillator as centre, left and right values mapped to 0..1, either one
 * sample at a time, as a block, or skipped without output. A step reads the shape at the current
 * phase, applies depth, fade-in and an optional one-pole lag, then moves the counters and the
 * phase. The block and skipping paths repeat the arithmetic of getNextOutput and advancePhase,
 * including one random draw per wrap, so a change to one has to be carried to the others.
 * setParameters starts a crossfade from the outgoing shape before it stores the new one, then
 * refreshes the cached increments, lengths and coefficients that the per-sample code reads. noteOn
 * restarts the delay and the fade, and restarts the phase only for retriggered or one-shot use.
 */
#include "modulation/ModulationLFO.h"

#include "common/Numbers.h"
#include "common/PhaseRunSkip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace marlume::modulation
{

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    // Each rotation adds a little rounding error, so the sine is read afresh from the phase after
    // this many steps to keep the drift bounded.
    constexpr int sineResyncInterval = 64;
    // Also the number of segments between table points: phase 0 lies on the first sample and phase
    // 1 on this one.
    constexpr int lastTableIndex = CustomLfoTable::numSamples - 1;

    // Crossfade times, kept in double so 0.005 s is 221 samples at 44.1 kHz.
    constexpr double builtInCrossfadeSeconds = 0.005;
    constexpr double customCrossfadeSeconds = 0.02;

    using common::clampOrKeep;

    // max (0, ceil (seconds x rate)), kept inside the int range.
    std::int32_t countSamples (float seconds, double sampleRate) noexcept
    {
        // Rounding up keeps a short but non-zero time at one sample or more: 0.001 s at 44.1 kHz
        // is 44.1 and gives 45.
        const auto samples = std::ceil ((double) seconds * sampleRate);

        // Written as a negated comparison so that NaN lands here too, along with zero and negative
        // times.
        if (! (samples > 0.0))
            return 0;

        return (std::int32_t) std::min (samples, (double) std::numeric_limits<std::int32_t>::max());
    }

    // Maps -1..1 to 0..1, so -1 gives 0, 0 gives 0.5 and 1 gives 1; anything beyond is clamped.
    float toUnipolar (float bipolar) noexcept
    {
        // std::clamp would pass NaN through, because its comparisons are false, so NaN becomes the
        // midpoint here.
        if (std::isnan (bipolar))
            return 0.5f;

        return std::clamp (0.5f * bipolar + 0.5f, 0.0f, 1.0f);
    }

    // The destination must have room for every source sample. Non-finite points become 0 and the
    // rest are limited to -1..1, so the interpolation in tableValue works on bounded values.
    void copySanitised (const CustomLfoTable& source, float* destination) noexcept
    {
        for (size_t i = 0; i < source.samples.size(); ++i)
        {
            const auto v = source.samples[i];
            destination[i] = std::isfinite (v) ? std::clamp (v, -1.0f, 1.0f) : 0.0f;
        }
    }
    // The sine's state at a phase, read afresh: sin and cos of the wrapped
    // angle, good for sineResyncInterval rotations.
    void resyncSine (double phase, double& sinValue, double& cosValue, std::int32_t& stepsLeft) noexcept
    {
        // The whole cycles are removed in double before the cast, so the float angle stays within
        // one turn and keeps its precision.
        const auto angle = (float) (twoPi * (phase - std::floor (phase)));
        sinValue = (double) std::sin (angle);
        cosValue = (double) std::cos (angle);
        stepsLeft = sineResyncInterval;
    }

    // The sine's state one phase step on: rotated by the step's angle, one
    // rotation nearer the next resync.
    void rotateSine (double& sinValue, double& cosValue, double stepCos, double stepSin, std::int32_t& stepsLeft) noexcept
    {
        // Both old values are needed by both formulas; writing sinValue first without these copies
        // would feed the new sine into the cosine.
        const auto s = sinValue;
        const auto c = cosValue;
        sinValue = s * stepCos + c * stepSin;
        cosValue = c * stepCos - s * stepSin;

        if (stepsLeft > 0)
            --stepsLeft;
    }
} // namespace

// The rotation pair has to match the initial increment from the start, because recomputeIncrement
// refreshes it only when the increment changes.
ModulationLFO::ModulationLFO()
{
    incrementSin = std::sin (twoPi * phaseIncrement);
    incrementCos = std::cos (twoPi * phaseIncrement);
}

// Expects t already wrapped or clamped to 0..1 and returns -1..1 for the fixed shapes. The
// triangle starts at -1, crosses 0 at t = 0.25, peaks at 1 for t = 0.5 and returns to -1. The two
// random shapes depend only on held and next, which change when the phase wraps.
float ModulationLFO::builtInValue (std::int32_t wave, double t, float held, float next) noexcept
{
    switch ((LfoWaveform) wave)
    {
        case LfoWaveform::triangle:      return (float) (1.0 - 4.0 * std::abs (t - 0.5));
        case LfoWaveform::sawUp:         return (float) (2.0 * t - 1.0);
        case LfoWaveform::sawDown:       return (float) (1.0 - 2.0 * t);
        case LfoWaveform::square:        return t < 0.5 ? 1.0f : -1.0f;
        case LfoWaveform::sampleAndHold: return held;
        // A straight line from held to next. At a wrap next becomes held, so the new cycle starts
        // where the old one ended.
        case LfoWaveform::smoothRandom:  return held + (next - held) * (float) t;
        case LfoWaveform::sine:
        default:                         return std::sin ((float) (twoPi * t));
    }
}

// Returns 0 while no custom shape is enabled; an index outside the table reads the nearest end
// point.
float ModulationLFO::getCustomShapeSample (int index) const noexcept
{
    return customEnabled ? customPoints.values[std::clamp (index, 0, lastTableIndex)] : 0.0f;
}

// Linear interpolation between neighbouring points. Without endRule the phase wraps, so 1.0 reads
// the first point; with it, phases at or beyond either end hold the end point, so 1.0 reads the
// last. The phase must be finite, which the callers see to.
float ModulationLFO::tableValue (const TablePoints& table, double atPhase, bool endRule) noexcept
{
    const auto* s = table.values;

    if (endRule)
    {
        if (atPhase >= 1.0)
            return s[(size_t) lastTableIndex];

        if (atPhase <= 0.0)
            return s[0];
    }

    const auto y = (float) (atPhase - std::floor (atPhase)) * (float) (lastTableIndex);
    // Stopping one short of the last index keeps s[i + 1] inside the table. If the cast to float
    // rounds a phase just below 1 up to 1, the weight becomes 1 and the result is the last point.
    const auto i = std::clamp ((int) y, 0, lastTableIndex - 1);
    const auto a = s[(size_t) i];
    const auto b = s[(size_t) i + 1];
    return a + (y - (float) i) * (b - a);
}

double ModulationLFO::phasePosition (double atPhase) const noexcept
{
    return oneShot ? std::clamp (atPhase, 0.0, 1.0) : atPhase - std::floor (atPhase);
}

// Reads the shape at any phase without changing state, which lets the stereo sides call it with
// their own offsets. While a crossfade runs, the outgoing shape is evaluated at the same phase and
// blended in.
float ModulationLFO::getCrossfadedRawValueAtPhase (double atPhase) const noexcept
{
    if (! std::isfinite (atPhase))
        atPhase = 0.0;

    const auto current = customEnabled
                             ? tableValue (customPoints, atPhase, oneShot)
                             : builtInValue (waveform, phasePosition (atPhase), heldRandom, nextRandom);

    if (crossfadeRemaining <= 0 || crossfadeLength <= 0)
        return current;

    const auto endRule = oneShot || customEnabled;
    float old;

    if (crossfadeEnabled)
        old = tableValue (crossfadePoints, atPhase, endRule);
    else
        old = builtInValue (crossfadeFromWaveform,
                            endRule ? std::clamp (atPhase, 0.0, 1.0) : atPhase - std::floor (atPhase),
                            heldRandom, nextRandom);

    // The weight is 0 on the first sample of a fade, when remaining equals length, and rises
    // evenly. With a length of 4 the samples get 0, 0.25, 0.5 and 0.75; the next one takes the
    // early return above and is the new shape alone.
    const auto k = std::clamp (1.0f - (float) crossfadeRemaining / (float) crossfadeLength, 0.0f, 1.0f);
    return old + k * (current - old);
}

// Makes the next sine read recompute its state from the phase. Clearing the flag also stops
// advancePhase from rotating a state that no longer belongs to the phase.
void ModulationLFO::invalidateSineState() noexcept
{
    sineStateValid = false;
    sineStepsLeft = 0;
}

// Reads the three values at the current phase without moving it; the caller advances afterwards.
// The plain built-in sine avoids a std::sin call per sample by using the rotated state, while
// one-shots, custom shapes and running crossfades go through the general path.
LfoStereoValues ModulationLFO::getRawStereoValuesAtCurrentPhase() noexcept
{
    const auto sineFastPath = waveform == 0 && ! customEnabled && ! oneShot && crossfadeRemaining <= 0;

    if (! sineFastPath)
    {
        LfoStereoValues v;
        v.centre = getCrossfadedRawValueAtPhase (phase);

        if (stereoActive)
        {
            v.left = getCrossfadedRawValueAtPhase (phase - stereoOffset);
            v.right = getCrossfadedRawValueAtPhase (phase + stereoOffset);
        }
        else
        {
            v.left = v.right = v.centre;
        }

        return v;
    }

    if (! (sineStateValid && sineStepsLeft > 0))
    {
        resyncSine (phase, sineState[0], sineState[1], sineStepsLeft);
        sineStateValid = true;
    }

    const auto s = (float) sineState[0];
    const auto c = (float) sineState[1];
    LfoStereoValues v { s, s, s };

    if (stereoActive)
    {
        // The angle-difference and angle-sum formulas give both sides from one sine and cosine.
        // With lrPhase at 180 each side is a quarter cycle away, so at phase 0 the centre is 0,
        // the left about -1 and the right about 1.
        v.left = s * stereoCos - c * stereoSin;
        v.right = s * stereoCos + c * stereoSin;
    }

    return v;
}

// Each call moves the generator on, so the number and order of draws are part of the LFO's state;
// rendering and skipping must draw equally often to stay in step.
float ModulationLFO::nextRandomValue() noexcept
{
    return random.nextFloat() * 2.0f - 1.0f;
}

// Both counters stop at their ends, fadeCounter at fadeSamples and crossfadeRemaining at 0, so
// neither can run past its range on a long note.
void ModulationLFO::advanceCounters() noexcept
{
    if (fadeCounter < fadeSamples)
        ++fadeCounter;

    if (crossfadeRemaining > 0)
        --crossfadeRemaining;
}

void ModulationLFO::advancePhase() noexcept
{
    if (oneShot)
    {
        // The phase sticks at exactly 1 once it gets there, so a finished one-shot keeps reading
        // the end of its shape and draws no random values.
        phase = std::min (phase + phaseIncrement, 1.0);
        return;
    }

    if (sineStateValid)
        rotateSine (sineState[0], sineState[1], incrementCos, incrementSin, sineStepsLeft);

    phase += phaseIncrement;

    // Taking off the floor rather than 1 also brings a phase back into range when one step covers
    // more than a cycle; such a step still draws a single random value.
    if (phase >= 1.0)
    {
        phase -= std::floor (phase);
        heldRandom = nextRandom;
        nextRandom = nextRandomValue();
    }
}

// The value is computed before the counters and the phase move, so the first sample after a
// restart is read at the start phase. The early returns leave the phase and fade where they are;
// an unstarted one-shot repeats its last output.
LfoStereoValues ModulationLFO::getNextOutput() noexcept
{
    if (! (sampleRate > 0.0))
        return {};

    if (oneShot && ! running)
        return outputs;

    // The phase and the fade stand still during the delay, so both begin only once it has run out.
    if (delayCounter < delaySamples)
    {
        ++delayCounter;
        outputs = {};
        return outputs;
    }

    // fadeCounter is read before it is advanced: with fadeSamples at 4 the gains run 0, 0.25, 0.5,
    // 0.75 and then stay at 1.
    const auto fadeGain = fadeSamples > 0
                              ? std::clamp ((float) fadeCounter / (float) fadeSamples, 0.0f, 1.0f)
                              : 1.0f;
    const auto gain = depth * fadeGain;
    const auto raw = getRawStereoValuesAtCurrentPhase();

    if (smooth > 0.0001f)
    {
        const auto m = smoothingCoefficient;
        // One-pole lag towards target times gain. With m = 0.9, a gain of 1 and a target of 1, a
        // start from 0 gives 0.1 and then 0.19. A non-finite result restarts from 0, since it
        // would otherwise feed back into every later sample.
        const auto lag = [m, gain] (float previous, float target)
        {
            const auto v = previous * m + target * gain * (1.0f - m);
            return std::isfinite (v) ? v : 0.0f;
        };

        smoothedValues[0] = lag (smoothedValues[0], raw.centre);

        if (stereoActive)
        {
            smoothedValues[1] = lag (smoothedValues[1], raw.left);
            smoothedValues[2] = lag (smoothedValues[2], raw.right);
        }
        else
        {
            // The sides follow the centre while stereo is off, so they continue from its value
            // when stereo is switched on.
            smoothedValues[1] = smoothedValues[2] = smoothedValues[0];
        }
    }
    else
    {
        // Stored even without smoothing, so a lag that is switched on later starts from the
        // current value and does not jump.
        smoothedValues[0] = raw.centre * gain;
        smoothedValues[1] = stereoActive ? raw.left * gain : smoothedValues[0];
        smoothedValues[2] = stereoActive ? raw.right * gain : smoothedValues[0];
    }

    outputs = { toUnipolar (smoothedValues[0]), toUnipolar (smoothedValues[1]), toUnipolar (smoothedValues[2]) };

    advanceCounters();
    advancePhase();
    return outputs;
}

// Samples still in a delay, fade or crossfade, and all samples of a one-shot, are stepped singly;
// the rest of the block is handed over as soon as it is steady. centre must hold numSamples
// floats, while left and right may be null. With no samples a default value is returned and the
// state is untouched.
LfoStereoValues ModulationLFO::getNextOutputs (int numSamples, float* centre, float* left, float* right) noexcept
{
    LfoStereoValues out;

    for (int k = 0; k < numSamples; ++k)
    {
        // Once steady, nothing inside the span can leave that state.
        if (sampleRate > 0.0 && ! oneShot && delayCounter >= delaySamples && fadeCounter >= fadeSamples && crossfadeRemaining <= 0)
        {
            return renderSteadyOutputs (numSamples - k, centre + k, left != nullptr ? left + k : nullptr,
                                        right != nullptr ? right + k : nullptr);
        }

        out = getNextOutput();
        centre[k] = out.centre;
        if (left != nullptr)
            left[k] = out.left;
        if (right != nullptr)
            right[k] = out.right;
    }

    return out;
}

// Works on local copies of the state and writes them back after the loop, so the next call
// continues from there. Sine selects the rotated state at compile time, in which case
// steadyRawValue is never called.
template <bool Sine, typename RawValue>
LfoStereoValues ModulationLFO::renderSteadySpan (int numSamples, float* centre, float* left, float* right, RawValue steadyRawValue) noexcept
{
    // getNextOutput with its per-sample checks decided once: no delay, the
    // fade at its end, no crossfade (the sine reads its rotation whenever the
    // waveform is the built-in sine), and advanceCounters moves nothing.
    const auto fadeGain = fadeSamples > 0
                              ? std::clamp ((float) fadeCounter / (float) fadeSamples, 0.0f, 1.0f)
                              : 1.0f;
    const auto gain = depth * fadeGain;
    const auto smoothing = smooth > 0.0001f;
    const auto m = smoothingCoefficient;
    const auto stereo = stereoActive;
    const auto increment = phaseIncrement;
    const auto rotationSin = incrementSin;
    const auto rotationCos = incrementCos;

    auto p = phase;
    auto sinValue = sineState[0];
    auto cosValue = sineState[1];
    auto stepsLeft = sineStepsLeft;
    auto valid = sineStateValid;
    auto s0 = smoothedValues[0];
    auto s1 = smoothedValues[1];
    auto s2 = smoothedValues[2];
    float o0 = outputs.centre, o1 = outputs.left, o2 = outputs.right;

    const auto lag = [m, gain] (float previous, float target)
    {
        const auto v = previous * m + target * gain * (1.0f - m);
        return std::isfinite (v) ? v : 0.0f;
    };

    for (int k = 0; k < numSamples; ++k)
    {
        LfoStereoValues raw;

        if constexpr (Sine)
        {
            if (! (valid && stepsLeft > 0))
            {
                resyncSine (p, sinValue, cosValue, stepsLeft);
                valid = true;
            }

            const auto s = (float) sinValue;
            const auto c = (float) cosValue;
            raw = { s, s, s };

            if (stereo)
            {
                raw.left = s * stereoCos - c * stereoSin;
                raw.right = s * stereoCos + c * stereoSin;
            }
        }
        else
        {
            raw.centre = steadyRawValue (p);

            if (stereo)
            {
                raw.left = steadyRawValue (p - stereoOffset);
                raw.right = steadyRawValue (p + stereoOffset);
            }
            else
            {
                raw.left = raw.right = raw.centre;
            }
        }

        if (smoothing)
        {
            s0 = lag (s0, raw.centre);

            if (stereo)
            {
                s1 = lag (s1, raw.left);
                s2 = lag (s2, raw.right);
            }
            else
            {
                s1 = s2 = s0;
            }
        }
        else
        {
            s0 = raw.centre * gain;
            s1 = stereo ? raw.left * gain : s0;
            s2 = stereo ? raw.right * gain : s0;
        }

        o0 = toUnipolar (s0);
        // Without stereo sides both hold the centre's value, and so its mapping.
        o1 = stereo ? toUnipolar (s1) : o0;
        o2 = stereo ? toUnipolar (s2) : o0;
        centre[k] = o0;
        if (left != nullptr)
            left[k] = o1;
        if (right != nullptr)
            right[k] = o2;

        // advancePhase, not one-shot.
        if (valid)
            rotateSine (sinValue, cosValue, rotationCos, rotationSin, stepsLeft);

        p += increment;

        if (p >= 1.0)
        {
            p -= std::floor (p);
            // These two stay members, not locals, because steadyRawValue reads them through the
            // object and must see the new values from the next sample on.
            heldRandom = nextRandom;
            nextRandom = nextRandomValue();
        }
    }

    phase = p;
    sineState = { sinValue, cosValue };
    sineStepsLeft = stepsLeft;
    sineStateValid = valid;
    smoothedValues = { s0, s1, s2 };
    outputs = { o0, o1, o2 };
    return outputs;
}

LfoStereoValues ModulationLFO::renderSteadyOutputs (int numSamples, float* centre, float* left, float* right) noexcept
{
    // The shape is decided once for the span: each has a loop of its own,
    // so a sample reads its value without the waveform's switch.
    if (waveform == 0 && ! customEnabled)
        return renderSteadySpan<true> (numSamples, centre, left, right, [] (double) { return 0.0f; });

    // getCrossfadedRawValueAtPhase without a crossfade, not one-shot.
    if (customEnabled)
        return renderSteadySpan<false> (numSamples, centre, left, right, [this] (double atPhase)
                                        { return tableValue (customPoints, std::isfinite (atPhase) ? atPhase : 0.0, false); });

    // The waveform arrives as a type holding a constant, so each instantiation of the loop can
    // have the switch in builtInValue resolved at compile time.
    const auto builtIn = [&] (auto wave)
    {
        return renderSteadySpan<false> (numSamples, centre, left, right, [this, wave] (double atPhase)
                                        {
                                            if (! std::isfinite (atPhase))
                                                atPhase = 0.0;
                                            return builtInValue (wave, atPhase - std::floor (atPhase), heldRandom, nextRandom);
                                        });
    };
    using Wave = std::underlying_type_t<LfoWaveform>;
    switch ((LfoWaveform) waveform)
    {
        case LfoWaveform::triangle:      return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::triangle>{});
        case LfoWaveform::sawUp:         return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::sawUp>{});
        case LfoWaveform::sawDown:       return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::sawDown>{});
        case LfoWaveform::square:        return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::square>{});
        case LfoWaveform::sampleAndHold: return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::sampleAndHold>{});
        case LfoWaveform::smoothRandom:  return builtIn (std::integral_constant<Wave, (Wave) LfoWaveform::smoothRandom>{});
        case LfoWaveform::sine:
        default:                         return builtIn (waveform);
    }
}

void ModulationLFO::advanceWithoutOutput() noexcept
{
    if (! (sampleRate > 0.0) || (oneShot && ! running))
        return;

    if (delayCounter < delaySamples)
    {
        ++delayCounter;
        outputs = {};
        return;
    }

    if (smooth > 0.0001f)
    {
        getNextOutput(); // the lag must see every sample
        return;
    }

    advanceCounters();
    advancePhase();
}

// Skips in bulk and leaves the phase, counters and random values as the same number of single
// steps would. The delay is used up first and only the remainder moves the rest: 100 samples with
// 30 of delay left move the phase by 70.
void ModulationLFO::advanceWithoutOutput (std::int64_t numSamples) noexcept
{
    if (numSamples <= 0 || ! (sampleRate > 0.0) || (oneShot && ! running))
        return;

    if (delayCounter < delaySamples)
    {
        const auto steps = std::min<std::int64_t> (numSamples, delaySamples - delayCounter);
        delayCounter += (std::int32_t) steps;
        outputs = {};
        numSamples -= steps;

        if (numSamples == 0)
            return;
    }

    if (advancesWithOutput())
    {
        for (std::int64_t k = 0; k < numSamples; ++k)
            getNextOutput();
        return;
    }

    if (fadeCounter < fadeSamples)
        fadeCounter = (std::int32_t) std::min<std::int64_t> (fadeSamples, fadeCounter + numSamples);

    if (crossfadeRemaining > 0)
        crossfadeRemaining = (std::int32_t) std::max<std::int64_t> (0, crossfadeRemaining - numSamples);

    if (oneShot)
    {
        // min (phase + increment, 1) stops moving once it reaches 1.
        for (std::int64_t k = 0; k < numSamples && phase < 1.0; ++k)
            phase = std::min (phase + phaseIncrement, 1.0);
        return;
    }

    // Rotations past the last one before a resynchronisation are never
    // read: the next read recomputes the state from the phase.
    if (sineStateValid)
    {
        // With 10 steps left and 25 samples to skip, 10 rotations are done and the count drops to
        // 0, which forces a resync at the next read.
        const auto rotations = std::min<std::int64_t> (numSamples, sineStepsLeft);
        auto s = sineState[0];
        auto c = sineState[1];

        for (std::int64_t k = 0; k < rotations; ++k)
        {
            const auto s1 = s * incrementCos + c * incrementSin;
            c = c * incrementCos - s * incrementSin;
            s = s1;
        }

        sineState = { s, c };
        sineStepsLeft = (std::int32_t) std::max<std::int64_t> (0, sineStepsLeft - numSamples);
    }

    // The phase must land on the very double the per-sample additions give,
    // and every wrap draws the next random value.
    const auto increment = phaseIncrement;
    const auto step = [this, increment] (double p)
    {
        p += increment;

        if (p >= 1.0)
        {
            p -= std::floor (p);
            heldRandom = nextRandom;
            nextRandom = nextRandomValue();
        }
        return p;
    };

    // Inside (0, 1) the step wraps at most once and takes off exactly 1, so
    // stretches between wraps can be skipped; outside it, a step that leaves
    // the phase where it was may still wrap, so every sample is stepped.
    if (increment > 0.0 && increment < 1.0)
    {
        phase = common::PhaseRunSkip::advance (phase, increment, numSamples, step);
        return;
    }

    auto p = phase;
    for (std::int64_t k = 0; k < numSamples; ++k)
        p = step (p);
    phase = p;
}

// The delay and fade restart on every note, but without retrigger or one-shot the phase runs on
// freely across notes.
void ModulationLFO::noteOn() noexcept
{
    delayCounter = 0;
    fadeCounter = 0;

    if (! (retrigger || oneShot))
        return;

    running = true;
    phase = startPhase;
    invalidateSineState();
    heldRandom = nextRandomValue();
    nextRandom = nextRandomValue();

    // Read after the phase and the random values are set, so the lag starts from this note's own
    // first value and not from the tail of the last one. With a fade the starting gain is 0, which
    // puts the outputs at the 0.5 midpoint.
    const auto raw = getRawStereoValuesAtCurrentPhase();
    const auto gain = depth * (fadeSamples > 0 ? 0.0f : 1.0f);
    smoothedValues = { raw.centre * gain, raw.left * gain, raw.right * gain };
    outputs = { toUnipolar (smoothedValues[0]), toUnipolar (smoothedValues[1]), toUnipolar (smoothedValues[2]) };
}

// Leaves a one-shot stopped until the next noteOn. The random values are drawn anew, and any
// running crossfade is dropped by making the outgoing shape equal to the current one.
void ModulationLFO::reset() noexcept
{
    running = false;
    phase = startPhase;
    invalidateSineState();
    delayCounter = 0;
    fadeCounter = 0;
    heldRandom = nextRandomValue();
    nextRandom = nextRandomValue();
    smoothedValues = {};
    outputs = {};
    crossfadeFromWaveform = waveform;
    copyCustomShapeToCrossfade();
    crossfadeRemaining = 0;
    // Kept at 1 rather than 0 because the length is used as a divisor.
    crossfadeLength = 1;
}

// Writes the mix heard at this moment into crossfadePoints, so it can serve as the outgoing side
// of a new fade. With old at 0.2, now at 1.0 and k = 0.5, the point becomes 0.6. It must run
// before the remaining count, the length or either shape is overwritten.
void ModulationLFO::freezeCrossfadeMix() noexcept
{
    const auto k = std::clamp (1.0f - (float) crossfadeRemaining / (float) crossfadeLength, 0.0f, 1.0f);

    for (int i = 0; i <= lastTableIndex; ++i)
    {
        const auto t = phasePosition ((double) i / (double) lastTableIndex);
        const auto index = (size_t) i;
        const auto old = crossfadeEnabled ? crossfadePoints.values[index]
                                          : builtInValue (crossfadeFromWaveform, t, heldRandom, nextRandom);
        const auto now = customEnabled ? customPoints.values[index]
                                       : builtInValue (waveform, t, heldRandom, nextRandom);
        crossfadePoints.values[index] = old + (now - old) * k;
    }

    // Set only after the loop, which still needs the previous flag to know where the outgoing
    // shape comes from.
    crossfadeEnabled = true;
}

// When no custom shape is enabled the old points stay in place, but the cleared flag keeps them
// from being read.
void ModulationLFO::copyCustomShapeToCrossfade() noexcept
{
    crossfadeEnabled = customEnabled;

    if (customEnabled)
        std::copy (std::begin (customPoints.values), std::end (customPoints.values), crossfadePoints.values);
}

// Captures the outgoing side, so it has to be called while waveform, customEnabled and
// customPoints still hold the old shape.
void ModulationLFO::startCrossfade (double seconds, bool fromCurrentCustomShape) noexcept
{
    if (crossfadeRemaining > 0 && crossfadeLength > 0)
        freezeCrossfadeMix();
    else if (fromCurrentCustomShape)
        copyCustomShapeToCrossfade();
    else
        crossfadeEnabled = false;

    crossfadeFromWaveform = waveform;

    const auto samples = std::round (seconds * sampleRate); // halves away from zero
    // Very short fades and a NaN product fall back to one sample, so the length is never zero; the
    // upper limit keeps the cast inside the int range.
    const auto length = samples >= 1.0 ? (std::int32_t) std::min (samples, 1.0e9) : 1;
    crossfadeLength = length;
    crossfadeRemaining = length;
}

void ModulationLFO::setParameters (const LfoParameters& p) noexcept
{
    // This and the old start position compare with the stored values, so both must be taken before
    // the fields are overwritten below.
    const auto oneShotSwitchedOn = p.oneShot && ! oneShot;
    const auto oldStartPosition = (double) phaseDegrees / 360.0;
    const auto newPhaseDegrees = clampOrKeep (p.phase, 0.0f, 360.0f, phaseDegrees);
    const auto newWaveform = std::clamp (p.waveform, 0, 6);
    // Table contents and their enabled flag are taken over only when the generation differs, so an
    // edited table has to arrive with a new generation number to be heard.
    const auto newGeneration = p.customShapeGeneration != customShapeGeneration;
    const auto newTableEnabled = p.customShape != nullptr && p.customShape->enabled;

    // A change that arrives while a crossfade runs always fades onwards from
    // the audible mix (freeze), so a second change mid-fade never jumps.
    if (! newGeneration)
    {
        // With a custom shape enabled the built-in waveform is not heard, so changing it needs no
        // fade.
        if (! customEnabled && newWaveform != waveform)
            startCrossfade (builtInCrossfadeSeconds, false);
    }
    else if (customEnabled)
    {
        startCrossfade (customCrossfadeSeconds, true);
    }
    else if (newTableEnabled)
    {
        startCrossfade (customCrossfadeSeconds, false);
    }
    else if (newWaveform != waveform)
    {
        startCrossfade (builtInCrossfadeSeconds, false);
    }

    // Comes after startCrossfade, which may still have to copy the outgoing table from
    // customPoints.
    if (newGeneration)
    {
        customEnabled = newTableEnabled;

        if (customEnabled)
            copySanitised (*p.customShape, customPoints.values);
    }

    customShapeSource = p.customShape;
    customShapeGeneration = p.customShapeGeneration;
    mode = p.mode;
    rate = clampOrKeep (p.rate, 0.01f, 20.0f, rate);
    depth = clampOrKeep (p.depth, 0.0f, 1.0f, depth);
    waveform = newWaveform;
    sync = p.sync;
    // recomputeIncrement uses this as an index without checking it, so it is limited to the table
    // here.
    syncRate = std::clamp (p.syncRate, 0, (std::int32_t) lfoSyncDivisions.size() - 1);
    phaseDegrees = newPhaseDegrees;
    lrPhase = clampOrKeep (p.lrPhase, 0.0f, 360.0f, lrPhase);
    fade = clampOrKeep (p.fade, 0.0f, 10.0f, fade);
    delay = clampOrKeep (p.delay, 0.0f, 10.0f, delay);
    retrigger = p.retrigger;
    oneShot = p.oneShot;
    smooth = clampOrKeep (p.smooth, 0.0f, 1.0f, smooth);

    // Needs all the new fields in place, and provides the startPhase used further down.
    updateCachedControlValues();

    // Move the running phase by the change of start phase; an unchanged
    // start leaves it bit for bit alone (parameters may arrive per sample).
    const auto startChange = (double) phaseDegrees / 360.0 - oldStartPosition;

    if (startChange != 0.0)
    {
        const auto q = phase + startChange;
        phase = oneShot ? std::clamp (q, 0.0, 1.0) : q - std::floor (q);
    }

    // Switching to one-shot stops the LFO at its start phase, where it waits for the next noteOn.
    if (oneShotSwitchedOn)
    {
        running = false;
        phase = startPhase;
        outputs = {};
        invalidateSineState();
    }
}

void ModulationLFO::recomputeIncrement() noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    // Beats per second divided by beats per cycle: 120 BPM with a 4-beat division gives 2 / 4 =
    // 0.5 cycles per second. The lower limit on the beats prevents a division by zero.
    const auto cyclesPerSecond = sync
                                     ? (tempoBpm / 60.0) / std::max (lfoSyncDivisions[(size_t) syncRate].beats, 0.0001)
                                     : (double) rate;
    const auto increment = cyclesPerSecond / sampleRate;

    // Parameters may arrive for every sample; an unchanged increment keeps the sine state and
    // avoids the trigonometric calls.
    if (increment != phaseIncrement)
    {
        phaseIncrement = increment;
        incrementSin = std::sin (twoPi * increment);
        incrementCos = std::cos (twoPi * increment);
        invalidateSineState();
    }
}

void ModulationLFO::updateCachedControlValues() noexcept
{
    delaySamples = countSamples (delay, sampleRate);
    fadeSamples = countSamples (fade, sampleRate);
    startPhase = (double) phaseDegrees / 360.0;
    // Half of lrPhase in cycles, because left and right move apart in opposite directions: 180
    // degrees gives 0.25 each way.
    stereoOffset = (double) lrPhase / 720.0;
    stereoActive = std::abs (lrPhase) > 0.0001f;

    const auto stereoAngle = (float) (twoPi * stereoOffset);
    stereoSin = std::sin (stereoAngle);
    stereoCos = std::cos (stereoAngle);

    // Uses the same threshold as the rendering code, so a coefficient is ready whenever the lag is
    // used.
    if (smooth > 0.0001f && sampleRate > 0.0)
    {
        // The square gives finer control at short times: smooth at 0.5 gives about 63 ms, not half
        // of 250 ms.
        const auto timeConstant = 0.001 + 0.249 * (double) smooth * (double) smooth; // 1 ms .. 250 ms
        smoothingCoefficient = (float) std::exp (-1.0 / (timeConstant * sampleRate));
    }
    else
    {
        smoothingCoefficient = 0.0f;
    }

    recomputeIncrement();
}

// An unusable tempo is replaced by 120 before the comparison, so repeated bad values cost nothing.
// Without sync the increment does not depend on the tempo, and recomputeIncrement leaves the sine
// state alone.
void ModulationLFO::setTempoBpm (double bpm) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;

    if (bpm == tempoBpm)
        return;

    tempoBpm = bpm;
    recomputeIncrement();
}

} // namespace marlume::modulation

#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace marlume::dsp
{

/** A linear parameter ramp: the value walks from where it is to a new target in
    a fixed number of equal steps, and lands exactly on the target.

    It behaves like a linear juce::SmoothedValue with one difference that matters
    for automation: a new target counts as unchanged when it is approximately equal
    to the current one (both finite and |a - b| <= FLT_MIN, or
    |a - b| <= FLT_EPSILON * max (|a|, |b|); compared exactly otherwise, so a NaN
    is never equal). An unchanged target therefore never restarts a running ramp,
    which keeps jittering host values from stretching a fade.

    The same rule holds for the double ramp (DoubleLinearRamp) with DBL_MIN and
    DBL_EPSILON; it serves values that need more than a float's resolution over
    a long ramp, such as a playback ratio.

    A ramp whose step no longer moves the value (current + step == current:
    no distance left, or less than the value's resolution can express per
    step) ends at once on its target. Without that, an owner that restarts
    the ramp every block towards the same target would creep closer by ever
    smaller steps and stop some hundred ulps short for good, never holding
    its value.

    Threads: one owner thread (in practice the audio thread). reset() and the
    setters are cheap and never allocate.
*/
template <typename Value>
class BasicLinearRamp
{
    static_assert (std::is_floating_point_v<Value>);

public:
    BasicLinearRamp() noexcept = default;

    /** Whole steps in a ramp of the given duration: floor (seconds * rate).
        A rate that is not finite or not positive gives 0 steps (ramps then jump). */
    static int stepsFor (double sampleRate, double seconds) noexcept
    {
        const auto steps = std::floor (sampleRate * seconds);
        if (! std::isfinite (steps) || steps <= 0.0)
            return 0;
        return steps >= 2147483647.0 ? 2147483647 : static_cast<int> (steps);
    }

    /** True when two targets count as the same target (see the class comment). */
    static bool targetsEqual (Value a, Value b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<Value>::min()
            || difference <= std::numeric_limits<Value>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    /** Sets the ramp length in steps and jumps to the current target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = std::max (0, numSteps);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (Value newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    /** Starts a ramp from the current value to the new target, unless the target
        is unchanged. With a length of 0 steps the value jumps. */
    void setTargetValue (Value newValue) noexcept
    {
        if (targetsEqual (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        start (newValue, stepsToTarget);
    }

    /** Starts a ramp of max (1, numSteps) steps from the current value to
        newTarget whatever the target was: no same-target check, and the length
        is this call's, not the one reset() set. For owners that pick a length
        per change (filter coefficients that glide over a time of their own):
        retargeting a running ramp to its own target restarts it over the new
        length. */
    void restart (Value newTarget, int numSteps) noexcept
    {
        start (newTarget, std::max (1, numSteps));
    }

    /** Advances one sample and returns the new value. */
    Value getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    /** Ends a running ramp on its target. */
    void settle() noexcept { setCurrentAndTargetValue (target); }

    /** The next getNextValue() calls return the current value unchanged: the
        ramp has ended (a restart towards the value it holds ends at once). */
    bool holdsValue() const noexcept { return countdown <= 0; }

    /** What n getNextValue() calls do to a ramp that holdsValue(). */
    void skipHeld (int n) noexcept
    {
        countdown = std::max (0, countdown - n);
        if (countdown == 0)
            current = target;
    }

    /** Advances numSamples samples and returns the value afterwards. */
    Value skip (int numSamples) noexcept
    {
        if (numSamples <= 0)
            return current;

        if (numSamples >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }

        current += step * static_cast<Value> (numSamples);
        countdown -= numSamples;
        return current;
    }

    bool isSmoothing() const noexcept       { return countdown > 0; }
    Value getCurrentValue() const noexcept  { return current; }
    Value getTargetValue() const noexcept   { return target; }
    int getNumSteps() const noexcept        { return stepsToTarget; }
    int getRemainingSteps() const noexcept  { return countdown; }

private:
    /** A ramp of numSteps (at least 1) steps towards newTarget; one whose
        step would not move the value lands on the target at once. */
    void start (Value newTarget, int numSteps) noexcept
    {
        target = newTarget;
        countdown = numSteps;
        step = (newTarget - current) / static_cast<Value> (numSteps);
        if (current + step == current)
            setCurrentAndTargetValue (newTarget);
    }

    Value current {};
    Value target {};
    Value step {};
    int countdown = 0;
    int stepsToTarget = 0;
};

/** A multiplicative ramp: the value walks from where it is to a new target by
    a constant factor per step (equal steps in log scale, as a cutoff in Hz
    should move) and lands exactly on the target. The same-target rule and the
    jump for a length below one step are those of BasicLinearRamp. Both ends
    must be positive for a ramp; a value that is not (or a non-finite factor)
    jumps instead, so the ramp never produces a NaN from a valid target. A
    factor that no longer moves the value ends the ramp on its target, as the
    linear ramp's step does.

    Threads: one owner thread. No allocation.
*/
template <typename Value>
class BasicMultiplicativeRamp
{
    static_assert (std::is_floating_point_v<Value>);

public:
    BasicMultiplicativeRamp() noexcept = default;

    /** Sets the ramp length in steps and jumps to the current target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = std::max (0, numSteps);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (Value newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    void setTargetValue (Value newValue) noexcept
    {
        if (BasicLinearRamp<Value>::targetsEqual (newValue, target))
            return;

        if (stepsToTarget <= 0 || ! (current > Value (0)) || ! (newValue > Value (0))
            || ! std::isfinite (current) || ! std::isfinite (newValue))
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        const auto factor = std::exp (std::log (newValue / current) / static_cast<Value> (stepsToTarget));
        if (! std::isfinite (factor) || current * factor == current)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = factor;
    }

    /** Advances one sample and returns the new value. */
    Value getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current * step : target;
        return current;
    }

    bool isSmoothing() const noexcept       { return countdown > 0; }
    Value getCurrentValue() const noexcept  { return current; }
    Value getTargetValue() const noexcept   { return target; }
    int getNumSteps() const noexcept        { return stepsToTarget; }
    int getRemainingSteps() const noexcept  { return countdown; }

private:
    Value current {};
    Value target {};
    Value step { 1 };
    int countdown = 0;
    int stepsToTarget = 0;
};

using LinearRamp = BasicLinearRamp<float>;
using DoubleLinearRamp = BasicLinearRamp<double>;
using MultiplicativeRamp = BasicMultiplicativeRamp<float>;

} // namespace marlume::dsp

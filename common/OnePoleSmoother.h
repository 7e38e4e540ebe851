#pragma once

#include <cmath>
#include <type_traits>

namespace marlume::dsp
{
/** Where a one-pole smoother stops creeping: it lands on its target once the
    distance left is within `within` (or strictly below it, when `exclusive`),
    and a value whose magnitude falls below `flushBelow` becomes 0, so that a
    smoother gliding to 0 never runs on in denormals. The defaults (0, false,
    0) never land early and never flush. */
template <typename Value>
struct OnePoleLanding
{
    Value within = Value (0);
    bool exclusive = false;
    Value flushBelow = Value (0);
};

/**
    The one-pole smoother of control values: each step moves the value by a
    fixed fraction (the coefficient, 1 - exp (-1 / (seconds * rate)) for a
    time constant) of the distance left to its target. Owners keep the value
    and the target where their loops want them and name, at each call, the
    landing their control needs.

    Two arithmetics, both kept because pinned outputs depend on them:
    - approach: current += (target - current) * coefficient, then the
      landing the caller names, if any.
    - decayTowards: target + pole * (current - target), the form that carries
      the pole (1 - coefficient) rather than the coefficient.

    Pure functions on the caller's state: any thread, no allocation.
*/
template <typename Value>
struct BasicOnePoleSmoother
{
    static_assert (std::is_floating_point_v<Value>);

    using Landing = OnePoleLanding<Value>;

    /** The plain step, for glides that never land early: nothing but
        current += (target - current) * coefficient. */
    static void approach (Value& current, Value target, Value coefficient) noexcept
    {
        current += (target - current) * coefficient;
    }

    /** The step with a landing; a value already on its target stays there
        untouched (so a settled value below the flush level is kept). */
    static void approach (Value& current, Value target, Value coefficient, const Landing& landing) noexcept
    {
        if (current == target)
            return;

        current += (target - current) * coefficient;

        const auto distance = std::abs (target - current);
        if (landing.exclusive ? distance < landing.within : distance <= landing.within)
            current = target;

        if (std::abs (current) < landing.flushBelow)
            current = Value (0);
    }

    static Value decayTowards (Value current, Value target, Value pole) noexcept
    {
        return target + pole * (current - target);
    }
};

using OnePoleSmoother = BasicOnePoleSmoother<float>;
using DoubleOnePoleSmoother = BasicOnePoleSmoother<double>;
} // namespace marlume::dsp

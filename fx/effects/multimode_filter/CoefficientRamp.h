#pragma once

#include "common/LinearRamp.h"

namespace marlume::fx
{
/**
    The filter cores' name for the common linear ramp: one per coefficient,
    advanced once per sample before the value is used, restarted per change
    over a length of the change's own (no same-target check), landing exactly
    on its target.
*/
struct CoefficientRamp : dsp::LinearRamp
{
    float advance() noexcept { return getNextValue(); }
    void retarget (float newTarget, int samples) noexcept { restart (newTarget, samples); }
    void setImmediately (float value) noexcept { setCurrentAndTargetValue (value); }
    bool isMoving() const noexcept { return isSmoothing(); }
};
} // namespace marlume::fx

#pragma once

#include "modulation/ModulationTypes.h"
#include "modulation/RouteExpression.h"

namespace marlume::modulation
{

// One modulation route as it is compiled: plain value type.
struct Assignment
{
    SourceID source;
    TargetID target;
    float amount = 0.0f;         // depth in the target's engine units (see scaleAssignmentAmount)
    std::int32_t polarity = 0;   // 0 unipolar (source 0 to 1), 1 bipolar (source mapped to -1 to 1)
    bool enabled = true;
    bool builtIn = false;        // belongs to the program, not to the stored rows
    RouteExpression expression;
};

} // namespace marlume::modulation

#pragma once

#include "modulation/Assignment.h"

namespace marlume::modulation::test
{

// A user route with the default (plain) expression.
inline Assignment route (int source, int target, float amount, int polarity = 0)
{
    Assignment a;
    a.source = SourceID (source);
    a.target = TargetID (target);
    a.amount = amount;
    a.polarity = polarity;
    return a;
}

} // namespace marlume::modulation::test

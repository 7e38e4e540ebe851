#include "common/VowelFormantTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
double geometric (float a, float b, double t) noexcept
{
    // Each value taken as at least 1e-6 so the logarithm stays finite.
    const auto logA = std::log (std::max (1.0e-6, static_cast<double> (a)));
    const auto logB = std::log (std::max (1.0e-6, static_cast<double> (b)));
    return std::exp (logA + (logB - logA) * t);
}
} // namespace

VowelFormantSet VowelFormantTable::interpolate (float vowel) noexcept
{
    const auto position = std::isfinite (vowel) ? std::clamp (static_cast<double> (vowel), 0.0, 4.0) : 0.0;
    const auto lower = static_cast<int> (std::floor (position));
    const auto upper = std::min (lower + 1, numVowels - 1);
    const auto t = position - lower;

    const auto& a = profiles[static_cast<std::size_t> (lower)].set.formants;
    const auto& b = profiles[static_cast<std::size_t> (upper)].set.formants;

    VowelFormantSet result;
    for (std::size_t k = 0; k < result.formants.size(); ++k)
    {
        result.formants[k].frequencyHz = static_cast<float> (geometric (a[k].frequencyHz, b[k].frequencyHz, t));
        result.formants[k].bandwidthHz = static_cast<float> (geometric (a[k].bandwidthHz, b[k].bandwidthHz, t));
        result.formants[k].gainDb = static_cast<float> (a[k].gainDb + (static_cast<double> (b[k].gainDb) - a[k].gainDb) * t);
    }
    return result;
}
} // namespace marlume::fx

#include "common/VowelFormantTable.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
// The natural logarithms of every row's frequencies and bandwidths, each
// value taken as at least 1e-6 so the logarithm stays finite. Computed once
// at load time with the same std::log the interpolation used to call per
// request, so the in-between values are bit for bit what they were.
struct LogRow
{
    std::array<double, 3> frequency;
    std::array<double, 3> bandwidth;
};

double logOf (float value) noexcept
{
    return std::log (std::max (1.0e-6, static_cast<double> (value)));
}

std::array<LogRow, VowelFormantTable::numVowels> makeLogRows() noexcept
{
    std::array<LogRow, VowelFormantTable::numVowels> rows{};
    for (std::size_t v = 0; v < rows.size(); ++v)
        for (std::size_t k = 0; k < 3; ++k)
        {
            const auto& formant = VowelFormantTable::profiles[v].set.formants[k];
            rows[v].frequency[k] = logOf (formant.frequencyHz);
            rows[v].bandwidth[k] = logOf (formant.bandwidthHz);
        }
    return rows;
}

const std::array<LogRow, VowelFormantTable::numVowels> logRows = makeLogRows();

double geometric (double logA, double logB, double t) noexcept
{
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
    const auto& logA = logRows[static_cast<std::size_t> (lower)];
    const auto& logB = logRows[static_cast<std::size_t> (upper)];

    VowelFormantSet result;
    for (std::size_t k = 0; k < result.formants.size(); ++k)
    {
        result.formants[k].frequencyHz = static_cast<float> (geometric (logA.frequency[k], logB.frequency[k], t));
        result.formants[k].bandwidthHz = static_cast<float> (geometric (logA.bandwidth[k], logB.bandwidth[k], t));
        result.formants[k].gainDb = static_cast<float> (a[k].gainDb + (static_cast<double> (b[k].gainDb) - a[k].gainDb) * t);
    }
    return result;
}
} // namespace marlume::fx

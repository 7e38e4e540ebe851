/*
 * Hands out one shared table per clamped rate: forRate drops dead entries, searches the live ones
 * and builds a table only when none matches, all under the lock.
 */
#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTableCache.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
std::shared_ptr<const DistortionDiodeLimiterTable> DistortionDiodeLimiterTableCache::forRate (double rate)
{
    // Clamped before the search because rates are compared exactly: NaN, infinity and 22050 all
    // become 44100.
    const auto clamped = std::isfinite (rate) && rate >= 44100.0 ? std::min (rate, 768000.0) : 44100.0;
    const std::scoped_lock hold (lock);
    std::erase_if (tables, [] (const auto& table) { return table.expired(); });
    for (const auto& weak : tables)
        if (auto table = weak.lock(); table != nullptr && table->getSampleRate() == clamped)
            return table;
    auto table = std::make_shared<const DistortionDiodeLimiterTable> (clamped);
    tables.push_back (table);
    return table;
}

std::size_t DistortionDiodeLimiterTableCache::liveTableCount() const
{
    const std::scoped_lock hold (lock);
    return (std::size_t)std::count_if (tables.begin(), tables.end(), [] (const auto& table) { return !table.expired(); });
}
} // namespace marlume::fx

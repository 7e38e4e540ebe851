/*
 * Resolves parameter ids to their raw value and range objects through an open-addressed table
 * keyed by pointer, then turns stored floats into safe numbers. The inline readers try the first
 * probe themselves and fall into the linear probing here only on a miss.
 */
#include "dsp/ParameterReader.h"

#include "common/Numbers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace marlume::dsp
{

const ParameterReader::Entry* ParameterReader::lookupEntry (const char* id, Entry& uncached) const noexcept
{
    if (id == nullptr)
        return nullptr;

    auto slot = slotFor (id);

    for (std::size_t probes = 0; probes < cacheSize; ++probes)
    {
        auto& entry = cache.entries[slot];

        if (entry.id == id)
            return &entry;

        // An empty entry ends the search, because entries are never removed and so no match can
        // lie beyond a gap.
        if (entry.id == nullptr)
        {
            entry.id = id;
            entry.value = state.getRawParameterValue (id);
            entry.parameter = entry.value != nullptr ? state.getParameter (id) : nullptr;
            return &entry;
        }

        // The mask wraps slot 4095 to 0, which works only while cacheSize is a power of two.
        slot = (slot + 1) & (cacheSize - 1);
    }

    // With the table full, the result lives in the caller's entry, so the returned pointer is good
    // only as long as that object.
    uncached.id = id;
    uncached.value = state.getRawParameterValue (id);
    uncached.parameter = uncached.value != nullptr ? state.getParameter (id) : nullptr;
    return &uncached;
}

std::atomic<float>* ParameterReader::lookupBeyondFirstProbe (const char* id) const noexcept
{
    Entry uncached;
    const auto* entry = lookupEntry (id, uncached);
    return entry != nullptr ? entry->value : nullptr;
}

float ParameterReader::readClamped (const char* id, float fallback) const noexcept
{
    Entry uncached;
    const auto* entry = findAtFirstProbe (id);
    if (entry == nullptr)
        entry = lookupEntry (id, uncached);

    if (entry == nullptr || entry->value == nullptr)
        return fallback;

    const auto value = entry->value->load (std::memory_order_relaxed);

    if (! std::isfinite (value))
        return fallback;

    if (entry->parameter == nullptr)
        return value;

    const auto& range = entry->parameter->getNormalisableRange();
    // std::clamp needs its low bound first, so a range running from high to low is put in order.
    return std::clamp (value, std::min (range.start, range.end), std::max (range.start, range.end));
}

int ParameterReader::nearest (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    const auto rounded = std::round (value);

    // Converting an out-of-range double to int is undefined, so both limits are tested before the
    // cast; -2.5 passes them and gives -3.
    if (rounded >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();

    if (rounded <= static_cast<double> (std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();

    return static_cast<int> (rounded);
}

int ParameterReader::nearestEven (double value) noexcept
{
    return common::roundHalfToEvenToInt (value);
}

} // namespace marlume::dsp

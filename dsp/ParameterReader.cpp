#include "dsp/ParameterReader.h"

#include <bit>
#include <cmath>
#include <limits>

namespace marlume::dsp
{

std::atomic<float>* ParameterReader::lookup (const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;

    auto slot = slotFor (id);

    for (std::size_t probes = 0; probes < cacheSize; ++probes)
    {
        auto& entry = cache.entries[slot];

        if (entry.id == id)
            return entry.value;

        if (entry.id == nullptr)
        {
            entry.id = id;
            entry.value = state.getRawParameterValue (id);
            return entry.value;
        }

        slot = (slot + 1) & (cacheSize - 1);
    }

    return state.getRawParameterValue (id);
}

int ParameterReader::nearest (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    const auto rounded = std::round (value);

    if (rounded >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();

    if (rounded <= static_cast<double> (std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();

    return static_cast<int> (rounded);
}

int ParameterReader::nearestEven (double value) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (value + 6755399441055744.0);
    return static_cast<int> (static_cast<std::uint32_t> (bits & 0xFFFFFFFFu));
}

} // namespace marlume::dsp

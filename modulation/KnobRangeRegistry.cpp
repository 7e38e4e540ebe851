/*
 * Keeps one range slot and one flag per target; registerRange fills the slot before raising the
 * flag, and find tests the flag before handing out the slot.
 */
#include "modulation/KnobRangeRegistry.h"

#include <cmath>

namespace marlume::modulation
{

KnobRangeRegistry::KnobRangeRegistry()
{
    for (auto& flag : registered)
        flag.store (false, std::memory_order_relaxed);
}

KnobRangeRegistry& KnobRangeRegistry::getInstance()
{
    static KnobRangeRegistry instance;
    return instance;
}

void KnobRangeRegistry::registerRange (TargetID target, const juce::NormalisableRange<float>& range)
{
    if (! target.isValid()
        || ! std::isfinite (range.start) || ! std::isfinite (range.end)
        || ! (range.start < range.end))
        return;

    const std::lock_guard<std::mutex> lock (registrationMutex);
    const auto index = target.index();

    // Relaxed order is enough here because writers hold the mutex. Leaving early also keeps ranges
    // constant behind pointers that find has already returned.
    if (registered[index].load (std::memory_order_relaxed))
        return;

    ranges[index] = range;
    registered[index].store (true, std::memory_order_release);
}

const juce::NormalisableRange<float>* KnobRangeRegistry::find (TargetID target) const noexcept
{
    if (! target.isValid() || ! registered[target.index()].load (std::memory_order_acquire))
        return nullptr;

    // Points into the registry itself, so it lasts as long as the registry does.
    return &ranges[target.index()];
}

} // namespace marlume::modulation

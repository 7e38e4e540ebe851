/*
 * Compares freshly read shapes with the cached ones and renders those that differ, keeping shapes,
 * tables and generation in step under one lock.
 */
#include "modulation/CustomLfoTableCache.h"

#include <algorithm>

namespace marlume::modulation
{

CustomLfoTableCache::CustomLfoTableCache() = default;

bool CustomLfoTableCache::refresh (const juce::ValueTree& state, const Publisher& publish)
{
    const juce::ScopedLock sl (lock);
    auto changed = false;

    for (size_t i = 0; i < shapes.size(); ++i)
    {
        const auto shape = CustomLfoShape::read (state, (int) i);

        // The flags are compared too, so switching enabled alone also takes a new generation.
        if (shape.hasSameShapeAs (shapes[i]))
            continue;

        shapes[i] = shape;
        ++generation;

        auto& table = tables[i];
        table.enabled = shape.enabled;
        table.generation = generation;
        shape.render (table.samples);
        changed = true;
    }

    // The lock is still held during this call, so a slow publisher delays the getters on other
    // threads.
    if (changed && publish)
        publish (tables);

    return changed;
}

CustomLfoShape CustomLfoTableCache::getShape (int index) const
{
    const juce::ScopedLock sl (lock);
    return shapes[(size_t) std::clamp (index, 0, 3)];
}

CustomLfoTableSet CustomLfoTableCache::getTables() const
{
    const juce::ScopedLock sl (lock);
    return tables;
}

std::uint64_t CustomLfoTableCache::getGeneration() const
{
    const juce::ScopedLock sl (lock);
    return generation;
}

} // namespace marlume::modulation

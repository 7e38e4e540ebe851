#pragma once

#include "modulation/CustomLfoShape.h"
#include "modulation/CustomLfoTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <functional>

namespace marlume::modulation
{

/** The processor-side cache of the four custom LFO shapes and their rendered
    tables.

    refresh reads the four shapes from the state tree, re-renders only those
    that changed (each rendering takes the next generation number, in LFO
    order, and generations never repeat) and, when any changed, hands all
    four tables to the given publisher, typically the engine's custom-LFO
    triple buffer. Reading, rendering and publishing happen under one lock,
    so the timer and the editor's setter never publish out of order; the
    publisher may take its own writer lock inside.

    A fresh cache holds four default shapes with disabled tables of
    generation 0, so a state without "custom_lfos" publishes nothing.

    Threads: message thread (any thread serialised by the processor); the
    audio thread never touches it.
*/
class CustomLfoTableCache
{
public:
    using Publisher = std::function<void (const CustomLfoTableSet&)>;

    CustomLfoTableCache();

    /** Returns true (after calling publish) when any shape changed. */
    bool refresh (const juce::ValueTree& state, const Publisher& publish);

    /** Copies of the cached shapes and tables, taken under the lock. */
    CustomLfoShape getShape (int index) const;
    CustomLfoTableSet getTables() const;
    std::uint64_t getGeneration() const;

private:
    juce::CriticalSection lock;
    std::array<CustomLfoShape, 4> shapes;
    CustomLfoTableSet tables {};
    std::uint64_t generation = 0;
};

} // namespace marlume::modulation

#pragma once

#include "modulation/ModulationTypes.h"

namespace marlume::modulation
{

// One row of the source table. Constant data; any thread.
struct SourceDescriptor
{
    std::uint32_t id;
    const char* key;
    const char* label;
    bool perVoice;          // a value per voice (note); false for engine-wide sources
    bool ampEnvelope;       // only ENV 1, the envelope of the built-in amplitude route
    std::int32_t defaultPolarity; // 0 unipolar, 1 bipolar
};

// The 30-row source table, indexed by SourceID. Any thread.
const SourceDescriptor* getSourceTable() noexcept;

// The row of a source, or null when the id is out of range. Any thread.
const SourceDescriptor* findSourceDescriptor (SourceID source) noexcept;

} // namespace marlume::modulation

#pragma once

#include "fx/FxDescriptor.h"

#include <vector>

namespace marlume::fx
{
/** The process-wide table of effect types, built on first use. Any thread
    after construction; the table never changes. */
class FxRegistry
{
public:
    static const FxRegistry& getInstance();

    const std::vector<FxDescriptor>& getDescriptors() const noexcept { return descriptors; }

    /** The first descriptor with this type id, or nullptr. */
    const FxDescriptor* find (const juce::String& typeId) const noexcept;

private:
    FxRegistry();

    std::vector<FxDescriptor> descriptors;
};
} // namespace marlume::fx

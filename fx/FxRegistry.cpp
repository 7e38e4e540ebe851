#include "fx/FxRegistry.h"

namespace marlume::fx
{
const FxRegistry& FxRegistry::getInstance()
{
    static const FxRegistry registry;
    return registry;
}

// Effect types register here as they are built.
FxRegistry::FxRegistry() = default;

const FxDescriptor* FxRegistry::find (const juce::String& typeId) const noexcept
{
    for (const auto& descriptor : descriptors)
        if (descriptor.typeId == typeId)
            return &descriptor;

    return nullptr;
}
} // namespace marlume::fx

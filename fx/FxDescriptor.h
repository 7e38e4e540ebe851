#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

#include <functional>
#include <memory>

namespace marlume::fx
{
class RackEffectProcessor;

/** What the processor needs to create a rack effect for a slot. */
struct RackProcessorCreationContext
{
    int slotId = 0;
    std::int64_t generation = 0;
    juce::String instanceUuid;
    int slotIndex = 0;

    bool isValid() const noexcept
    {
        return slotId >= 1 && slotId <= 16 && generation > 0 && instanceUuid.isNotEmpty()
            && slotIndex == slotId - 1;
    }
};

/** One registered effect type. */
struct FxDescriptor
{
    juce::String typeId;
    juce::String displayName;
    bool browserVisible = true;
    bool hasTail = false;
    double maximumTailSeconds = 0.0;
    std::function<std::unique_ptr<RackEffectProcessor> (const RackProcessorCreationContext&)> createProcessor;
    bool hasEditorFactory = false;
};
} // namespace marlume::fx

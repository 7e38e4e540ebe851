/*
 * Keeps the effect descriptors in one vector and answers lookups, browser lists, processor
 * creation and tail queries by scanning it in order. The vector is filled in a constructor and
 * left alone after that, which is what keeps the pointers handed out by find and getBrowserEntries
 * valid while the registry lives. Creation and listing both pass through isOffered; find and
 * getTailSeconds do not.
 */
#include "fx/registry/FxRegistry.h"

#include "fx/RackEffectProcessor.h"
#include "fx/effects/EffectDescriptors.h"

#include <algorithm>

namespace marlume::fx
{
const FxRegistry& FxRegistry::getInstance()
{
    static const FxRegistry registry;
    return registry;
}

FxRegistry::FxRegistry()
{
    // The capacity matches the eleven calls below, so the vector does not reallocate. Their order
    // becomes the browser order.
    descriptors.reserve (11);
    descriptors.push_back (createMicroGrainDescriptor());
    descriptors.push_back (createShimmerDescriptor());
    descriptors.push_back (createOttDescriptor());
    descriptors.push_back (createBbdChorusDescriptor());
    descriptors.push_back (createMultimodeFilterDescriptor());
    descriptors.push_back (createAlgorithmicReverbDescriptor());
    descriptors.push_back (createStereoDelayDescriptor());
    descriptors.push_back (createPingPongDelayDescriptor());
    descriptors.push_back (createFlexibleDistortionDescriptor());
    descriptors.push_back (createRotaryDescriptor());
    descriptors.push_back (createCassetteDescriptor());
}

FxRegistry::FxRegistry (std::vector<FxDescriptor> descriptorsToHold)
    : descriptors (std::move (descriptorsToHold))
{
}

FxRegistry::~FxRegistry() = default;

const FxDescriptor* FxRegistry::find (const juce::String& effectId) const noexcept
{
    // The first match wins, so a later descriptor with the same id can still be listed but is not
    // reached by id.
    const auto found = std::find_if (descriptors.begin(), descriptors.end(),
                                     [&] (const FxDescriptor& d) { return d.id == effectId; });
    return found == descriptors.end() ? nullptr : &*found;
}

std::vector<const FxDescriptor*> FxRegistry::getBrowserEntries (FxCategory category) const
{
    std::vector<const FxDescriptor*> entries;

    for (const auto& descriptor : descriptors)
        if (descriptor.isOffered() && (category == FxCategory::All || descriptor.category == category))
            entries.push_back (&descriptor);

    return entries;
}

juce::StringArray FxRegistry::getSupportedEffectIds() const
{
    juce::StringArray ids;

    for (const auto* descriptor : getBrowserEntries (FxCategory::All))
        ids.add (descriptor->id);

    return ids;
}

std::unique_ptr<RackEffectProcessor> FxRegistry::createProcessor (const juce::String& effectId,
                                                                  const RackProcessorCreationContext& context) const
{
    const auto* descriptor = find (effectId);
    // The null test must come first because isOffered is called through the pointer.
    if (descriptor == nullptr || ! descriptor->isOffered() || ! context.isConsistent())
        return nullptr;

    return descriptor->createProcessor (context);
}

double FxRegistry::getTailSeconds (const std::vector<FxSlotSnapshot>& slots) const noexcept
{
    auto tail = 0.0;

    // Tails are combined by maximum, not added: 2 and 5 seconds give 5. A slot whose type is
    // unknown contributes nothing.
    for (const auto& slot : slots)
        if (slot.isActive() && ! slot.bypass)
            if (const auto* descriptor = find (slot.type); descriptor != nullptr && descriptor->hasTail)
                tail = std::max (tail, descriptor->tailSeconds);

    return tail;
}
} // namespace marlume::fx

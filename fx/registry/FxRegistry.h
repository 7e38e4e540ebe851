#pragma once

#include "fx/FxDescriptor.h"
#include "fx/FxSlotSnapshot.h"

#include <memory>
#include <vector>

namespace marlume::fx
{
class RackEffectProcessor;

/**
    The catalogue of the rack's effects: their descriptors in a fixed order.
    The product's one registry, getInstance, holds the eleven effects and is
    built on first use from the effects' own descriptor functions; it never
    changes afterwards. Tests build registries of their own descriptors.

    Completeness. Only a descriptor that is shown in the browser and has an
    id, a name and both factories is offered: listed in the browser, created
    in a slot, and kept by state migration. Until an effect's processor
    exists its descriptor is incomplete and the effect is passed over. The
    tail the host is told about reads every descriptor, complete or not.

    Threads: read-only after construction, any thread; the factories are
    called on the message thread only.
*/
class FxRegistry
{
public:
    /** The product's registry (thread-safe static initialisation). */
    static const FxRegistry& getInstance();

    /** A registry of the given descriptors, in that order. */
    explicit FxRegistry (std::vector<FxDescriptor> descriptors);
    ~FxRegistry();

    FxRegistry (const FxRegistry&) = delete;
    FxRegistry& operator= (const FxRegistry&) = delete;

    /** Every descriptor in registry order. */
    const std::vector<FxDescriptor>& getDescriptors() const noexcept { return descriptors; }

    /** The first descriptor with this id, or null. */
    const FxDescriptor* find (const juce::String& effectId) const noexcept;

    /** The offered descriptors of the category (All: of every category), in registry order. */
    std::vector<const FxDescriptor*> getBrowserEntries (FxCategory category) const;

    /** The ids of the offered descriptors, in registry order: what state
        migration keeps. */
    juce::StringArray getSupportedEffectIds() const;

    /** Message thread. A processor for the slot from the first descriptor
        with the id, when that descriptor is offered and the context is
        consistent (a valid identity whose slot index is its slot id minus
        1); otherwise, or when the factory fails, null. */
    std::unique_ptr<RackEffectProcessor> createProcessor (const juce::String& effectId,
                                                          const RackProcessorCreationContext& context) const;

    /** The tail to report to the host: the longest tail among the effects of
        the active, non-bypassed slots whose descriptor has one; 0 without. */
    double getTailSeconds (const std::vector<FxSlotSnapshot>& slots) const noexcept;

private:
    FxRegistry();

    std::vector<FxDescriptor> descriptors;
};
} // namespace marlume::fx

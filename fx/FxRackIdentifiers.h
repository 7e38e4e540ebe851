#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace marlume::fx
{
// Keys of the stored rack: the "fx_rack" child of the plug-in state, its
// sixteen "fx_slot" children and its "parallel_fx" child. These texts are
// part of every saved state and preset; never rename them.

inline const juce::Identifier fxRackTreeType { "fx_rack" };
inline const juce::Identifier fxSlotTreeType { "fx_slot" };

inline const juce::Identifier slotIdProperty { "slotId" };
inline const juce::Identifier instanceUuidProperty { "instanceUuid" };
inline const juce::Identifier generationProperty { "generation" };
inline const juce::Identifier typeProperty { "type" };
inline const juce::Identifier orderProperty { "order" };
inline const juce::Identifier bypassProperty { "bypass" };
inline const juce::Identifier rackBypassProperty { "rackBypass" };
inline const juce::Identifier collapseProperty { "collapse" };
inline const juce::Identifier seedProperty { "seed" };
inline const juce::Identifier parallelFxBranchProperty { "parallelBranch" };

inline const juce::Identifier parallelFxTreeType { "parallel_fx" };
inline const juce::Identifier parallelFxVersionProperty { "version" };
inline const juce::Identifier parallelFxEnabledProperty { "enabled" };
inline const juce::Identifier parallelFxBlendProperty { "blend" };

/** Indexed by branch: A, B. */
inline const std::array<juce::Identifier, 2> parallelFxLevelProperties { juce::Identifier ("levelA"),
                                                                          juce::Identifier ("levelB") };
inline const std::array<juce::Identifier, 2> parallelFxPanProperties { juce::Identifier ("panA"),
                                                                        juce::Identifier ("panB") };
} // namespace marlume::fx

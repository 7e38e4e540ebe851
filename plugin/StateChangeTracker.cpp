/*
 * Hooks the tracker onto the caller's tree for its whole lifetime and raises both flags on a
 * property edit, unless the edited node is a parameter.
 */
#include "plugin/StateChangeTracker.h"

namespace marlume::product
{
namespace
{
const juce::Identifier parameterNodeType { "PARAM" };
} // namespace

StateChangeTracker::StateChangeTracker (juce::ValueTree& stateToWatch) : state (stateToWatch)
{
    state.addListener (this);
}

StateChangeTracker::~StateChangeTracker()
{
    // The caller's tree must still exist here.
    state.removeListener (this);
}

void StateChangeTracker::markAllChanged() noexcept
{
    modulationChanged.store (true, std::memory_order_release);
    rackChanged.store (true, std::memory_order_release);
}

void StateChangeTracker::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! tree.hasType (parameterNodeType))
        markAllChanged();
}
} // namespace marlume::product

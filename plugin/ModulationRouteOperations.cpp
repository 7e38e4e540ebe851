#include "plugin/ModulationRouteOperations.h"

#include "modulation/AssignmentState.h"
#include "plugin/PluginProcessor.h"

namespace marlume::product
{
namespace state = modulation::assignment_state;

ModulationRouteOperations::ModulationRouteOperations (MARLUMEAudioProcessor& owner) : processor (owner) {}

std::vector<ModulationRouteOperations::RowKey> ModulationRouteOperations::getRowsOfSource (int source) const
{
    std::vector<RowKey> rows;
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return rows;

    const auto root = state::getRoot (processor.getParameterState().state);
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto row = root.getChild (i);
        if (row.hasType (state::assignmentTreeType) && state::getSourceIndex (row, -1) == source)
            rows.push_back ({ i, source, state::getTargetIndex (row, -1) });
    }
    return rows;
}

template <typename Edit>
ModulationRouteOperations::Outcome ModulationRouteOperations::withRows (const juce::String& undoName,
                                                                         const std::vector<RowKey>& keys, Edit&& edit)
{
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return Outcome::busy;

    auto root = state::getRoot (processor.getParameterState().state);
    std::vector<juce::ValueTree> rows;
    for (const auto& key : keys)
    {
        if (! root.isValid() || key.row < 0 || key.row >= root.getNumChildren())
            continue;
        auto row = root.getChild (key.row);
        if (row.hasType (state::assignmentTreeType) && state::getSourceIndex (row, -1) == key.source
            && state::getTargetIndex (row, -1) == key.target)
            rows.push_back (row);
    }

    if (rows.empty())
        return Outcome::skipped;

    // The lock is recursive: the transaction opens under the lock held here.
    if (undoName.isNotEmpty() && ! processor.beginUndoTransaction (undoName))
        return Outcome::busy;

    auto* undoManager = &processor.getUndoManager();
    for (auto& row : rows)
        edit (row, undoManager);

    processor.publishModulationAssignmentSnapshot();
    return Outcome::applied;
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setEnabled (RowKey key, bool enabled, bool ownUndo)
{
    return withRows (ownUndo ? "Toggle modulation" : "", { key }, [enabled] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, enabled, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::clear (RowKey key, bool zeroAmount, bool ownUndo)
{
    return withRows (ownUndo ? "Clear modulation" : "", { key }, [zeroAmount] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
        if (zeroAmount)
            row.setProperty (state::amountProperty, 0.0f, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::setPolarity (RowKey key, int polarity)
{
    return withRows ("Modulation polarity", { key }, [polarity] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::polarityProperty, polarity > 0 ? 1 : 0, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::bypassAll (const std::vector<RowKey>& keys)
{
    return withRows ("Bypass modulators", keys, [] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
    });
}

ModulationRouteOperations::Outcome ModulationRouteOperations::removeAll (const std::vector<RowKey>& keys)
{
    return withRows ("Remove modulators", keys, [] (juce::ValueTree& row, juce::UndoManager* undo) {
        row.setProperty (state::enabledProperty, false, undo);
        row.setProperty (state::amountProperty, 0.0f, undo);
    });
}
} // namespace marlume::product

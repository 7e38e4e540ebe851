#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The stored modulation routes: the "mod_assignments" child of the plug-in
// state tree, one "mod_assignment" child per row, in compilation order.
// Every function runs on the message thread; edits go through the given undo
// manager when there is one (editors pass the processor's, bookkeeping passes
// none).
namespace marlume::modulation::assignment_state
{

inline const juce::Identifier rootTreeType { "mod_assignments" };
inline const juce::Identifier assignmentTreeType { "mod_assignment" };
inline const juce::Identifier enabledProperty { "enabled" };
inline const juce::Identifier sourceProperty { "source" };
inline const juce::Identifier targetProperty { "target" };
inline const juce::Identifier amountProperty { "amount" };
inline const juce::Identifier polarityProperty { "polarity" };

// The "mod_assignments" child; created empty and appended last when missing.
juce::ValueTree getOrCreateRoot (juce::ValueTree& state, juce::UndoManager* undoManager);

// The "mod_assignments" child, or an invalid tree.
juce::ValueTree getRoot (const juce::ValueTree& state);

// Index (counting every child of the root) of the first row whose "source"
// and "target" (missing reads as 0) equal the arguments; -1 when none.
int findAssignmentRow (const juce::ValueTree& root, int source, int target);

float getAmount (const juce::ValueTree& row, float defaultValue);
bool isEnabled (const juce::ValueTree& row, bool defaultValue);
int getPolarityIndex (const juce::ValueTree& row, int defaultValue);
int getSourceIndex (const juce::ValueTree& row, int defaultValue);
int getTargetIndex (const juce::ValueTree& row, int defaultValue);

// Child `index` of the root, appending disabled rows (source 0, target 0,
// amount 0, polarity 0) until it exists; invalid for a negative index.
juce::ValueTree ensureRow (juce::ValueTree& root, int index, juce::UndoManager* undoManager);

// Writes a route. A row whose source or target changes gets a default route
// expression; a row that keeps both keeps its expression. The amount is
// clamped to -1..1 and the polarity stored as 0 or 1.
void setRowProperties (juce::ValueTree& row, int source, int target, float amount, int polarity,
                       bool enabled, juce::UndoManager* undoManager);

// Index of the first row whose "enabled" (missing reads false) is false; -1 when none.
int findFirstDisabledRow (const juce::ValueTree& root);

//==============================================================================
// Sanitising, without undo (state metadata and restore bookkeeping).

// Removes every row whose "target" (missing reads -1) lies in 0..1725 and is
// not user-assignable (the built-in amplitude target). Returns the number removed.
int removeUnassignableRows (juce::ValueTree& root);

// Sets "amount" to 0 on every row whose stored amount is not finite. Returns
// the number of rows changed.
int resetNonFiniteAmounts (juce::ValueTree& root);

} // namespace marlume::modulation::assignment_state

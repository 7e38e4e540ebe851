#pragma once

#include "modulation/RouteExpression.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::product
{
/**
    Edits of single rows of "mod_assignments" that the editor's menus make:
    bypass, remove and polarity of one route, and bypass or remove of every
    route of a source in one undo step.

    A menu captures the rows it lists when it opens and answers later; by
    then a host restore or a reused row may hold another route. Each edit
    therefore names the row with the source and target it held when captured
    and changes it only while it still holds them; other rows are skipped.

    The edits take the processor's state-work lock without waiting: while a
    host save or restore holds it they change nothing and answer `busy`, and
    the caller tries again later. After a change the routes are republished
    to the audio thread. Message thread. GUI-free.
*/
class ModulationRouteOperations
{
public:
    /** A row as captured: its index and the route it held. */
    struct RowKey
    {
        int row = -1;
        int source = 0;
        int target = 0;
    };

    enum class Outcome
    {
        applied, // at least one row changed
        skipped, // nothing to change (no such row, or it holds another route now)
        busy     // the state is held by a host save or restore; nothing changed
    };

    /** One enabled row as the controls show it: source clamped to 0..29,
        target to 0..1725, a non-finite amount read as 0, polarity 0 or 1. */
    struct Route
    {
        int row = -1;
        int source = 0;
        int target = 0;
        float amount = 0.0f;
        int polarity = 0;
        modulation::RouteExpression expression; // sanitised
    };

    explicit ModulationRouteOperations (MARLUMEAudioProcessor& processor);

    /** Every enabled row, in row order; nothing while busy (what is shown stays). */
    std::optional<std::vector<Route>> readEnabledRoutes() const;

    /** Makes or revives the route source -> target as the undo step
        "Assign modulation". The same pair revives its row, keeping an amount
        above 0.0001 (else 0.35) and its polarity; otherwise a removed row
        (bypassed with no amount left) is reused, or a row appended, with
        amount 0.35 and the source's default polarity. A bypassed route that
        still has an amount is never overwritten. The LFO waveform targets
        (80..83), targets outside the table and, in an edition that narrows
        its sources, a source it does not offer are refused with `skipped`
        and no undo step. */
    Outcome assign (int source, int target);

    /** Removes (bypass and amount 0) every enabled row of the target whose
        source is `source`, or of any source when `source` is negative, as
        the undo step "Clear modulation". */
    Outcome clearTarget (int target, int source);

    /** Enables or bypasses a row; opens the undo step "Toggle modulation" when asked. */
    Outcome setEnabled (RowKey key, bool enabled, bool ownUndo);

    /** Bypasses a row and, when asked, sets its amount to 0; opens the undo
        step "Clear modulation" when asked. */
    Outcome clear (RowKey key, bool zeroAmount, bool ownUndo);

    /** Sets the polarity (0 unipolar, 1 bipolar) as the undo step "Modulation polarity". */
    Outcome setPolarity (RowKey key, int polarity);

    /** Writes a row's amount (clamped to -1..1; not finite reads 0) inside
        the transaction the caller opened: opens none itself, so the writes of
        one badge drag make one undo step. */
    Outcome setAmount (RowKey key, float amount);

    /** Bypasses every row given, as one undo step "Bypass modulators". */
    Outcome bypassAll (const std::vector<RowKey>& keys);

    /** Removes every row given, as one undo step "Remove modulators". */
    Outcome removeAll (const std::vector<RowKey>& keys);

    /** Puts the performance editor's curve tree ("performance_curve_ui")
        into the state in place of the one there, through the undo manager
        and inside the step the caller opened, unless the stored child is
        already equivalent (`skipped`). The given tree itself is stored, so
        the editor that listens to it sees the processor's undo and redo.
        Tells the host that non-parameter state changed. */
    Outcome storeCurveEditorState (const juce::ValueTree& curves);

    //==============================================================================
    // Edits of the matrix page. Each names its row with the RowKey the page
    // last loaded: a row that holds another route by now, or no longer
    // exists, is `skipped` and nothing is written.

    /** What a matrix row writes. The amount is clamped to -1..1 (a
        non-finite amount keeps the stored one); the VIA source, when given,
        is written as -1 for "None" or the source index. */
    struct MatrixRowValues
    {
        int source = 0;
        int target = 0;
        float amount = 0.0f;
        int polarity = 0;
        bool enabled = true;
        std::optional<int> viaSource;
    };

    /** Appends the route source -> target (amount 0, enabled) as the undo
        step "Add modulation route", creating "mod_assignments" inside the
        same step. Refuses (`skipped`) a source outside 0..29 or a target the
        matrix does not offer (outside the table, 0, or 80..83). The new row's
        index is written to newRow when given. */
    Outcome addMatrixRoute (int source, int target, int polarity, int* newRow = nullptr);

    /** Writes a row's source, target, amount, polarity, enable and VIA
        source. Opens the named undo step first unless the name is empty (the
        caller's step is open: a depth drag's). A new source or target resets
        the route's expression; a row that already holds every value is
        `skipped` without an undo step. Refuses a source outside 0..29, an
        unassignable target, and a waveform target (80..83) the row did not
        already hold. */
    Outcome editMatrixRow (RowKey key, const MatrixRowValues& values, const juce::String& undoName);

    /** Removes a row as the undo step "Delete modulation route". */
    Outcome deleteMatrixRoute (RowKey key);

    /** Writes a row's route expression (sanitised) inside the step the
        caller opened, or opens the named step first when a name is given;
        an expression equal to the stored one is `skipped`. */
    Outcome setRouteExpression (RowKey key, modulation::RouteExpression expression, const juce::String& undoName);

private:
    template <typename Edit>
    Outcome withRows (const juce::String& undoName, const std::vector<RowKey>& keys, Edit&& edit);

    MARLUMEAudioProcessor& processor;

    //==============================================================================
    // Connection lists: the knob connections popup and the macro connections
    // list of the preset authoring editor.
public:
    /** One row edit of a connection list, as its rows report it. */
    struct ConnectionEdit
    {
        float amount = 0.0f;          ///< -1..1 (clamped); a non-finite amount leaves the stored one
        bool enabled = true;          ///< written with the amount
        bool remove = false;          ///< removes the row from "mod_assignments" instead
        bool beginTransaction = true; ///< false while a drag adds to the step its start opened
    };

    /** Writes one row of the knob connections popup: its "amount" and
        "enabled", or its removal, through the undo manager. With
        `beginTransaction` the step "Edit connection" or "Delete connection"
        opens first. Only a `route` that is still a "mod_assignment" child of
        "mod_assignments" is written (else `skipped`); the list checks before
        calling that the row still holds the source and target it shows.
        While a host save or restore holds the state nothing is written and
        no step opens (`busy`). Publishes the routes after a change. */
    Outcome editConnection (const juce::ValueTree& route, ConnectionEdit edit);

    /** The same for a row of the macro connections list, as the steps
        "Edit Macro connection" and "Delete Macro connection". A row whose
        source is no longer a macro (8..15) is `skipped`. The list's commit
        callback (route, amount, enabled, remove, new transaction) binds as
        `editMacroConnection (route, { amount, enabled, remove, newTransaction })`. */
    Outcome editMacroConnection (const juce::ValueTree& route, ConnectionEdit edit);

private:
    Outcome writeConnection (const juce::ValueTree& route, ConnectionEdit edit, const juce::String& editName,
                             const juce::String& deleteName, bool macroOnly);
};
} // namespace marlume::product

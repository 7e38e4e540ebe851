#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace marlume::fx { class FxRegistry; }

namespace marlume::product
{
/**
    Brings a plug-in state tree saved by any earlier version up to the
    current schema, and keeps the stored modulation routes consistent with
    the legacy matrix parameters.

    Data flow. A restored state or a loaded preset arrives as a detached
    tree (root "MARLUME"). Its root property "state_schema_version" says
    which version wrote it (missing, unreadable or negative reads as 0).
    migrateLegacyState runs a fixed ladder of steps over it: each step either
    always runs or runs only up to a last version, and fills in parameters an
    older version did not have ("default": only when the parameter has no
    usable value), resets parameters whose meaning changed ("set": always),
    converts values to a newer convention, or retires effects and routes the
    current version no longer supports. A tree stored by version 59 or later
    therefore sees only the steps that always run, all of which leave a
    migrated tree as it is. Finally the ladder stamps the tree with version 59
    when it was older, so a second migration of the same tree changes nothing
    (the cutoff conversion, for one, must never scale a cutoff twice). A newer
    version is kept as it is.

    Parameters are "PARAM" children of the root with "id" and a plain "value".
    A value is usable when it reads as a finite number (int, int64, double,
    bool, or decimal text as XML gives it back); anything else counts as no
    value, so a default step repairs it. Old choice values are rounded to the
    nearest integer, halves to even.

    Legacy matrix rows. Versions before 59 kept modulation in sixteen fixed
    rows of host parameters ("matrix_rowN_*"); version 59 keeps routes as
    "mod_assignment" rows under "mod_assignments". The legacy rows are copied
    into the route list only while migrating a tree older than 59 whose route
    list is empty. A current tree is never copied into: a user who deleted
    every route keeps an empty list, although the legacy parameters (which
    stay in the tree) may still describe enabled rows.

    Everything here changes the tree without undo, allocates freely and
    takes no lock.

    Threads: message thread only, on a tree the audio thread does not see
    (the processor holds its state lock while restoring).
*/
class StateMigration
{
public:
    static constexpr int currentSchemaVersion = 59;

    //==============================================================================
    /** Runs the ladder on the tree; `supportedEffectIds` are the effect types
        the rack may keep in a tree older than version 35 (every other effect
        is removed from such a tree). Never fails: missing parameters are
        created, out-of-range numbers are clamped or ignored, children the
        migration does not know are left alone. */
    static void migrateLegacyState (juce::ValueTree& state, const juce::StringArray& supportedEffectIds);

    /** The same, with the effect types the registry offers (its complete,
        browser-visible descriptors). */
    static void migrateLegacyState (juce::ValueTree& state, const fx::FxRegistry& registry);

    /** Rescales "filter_cutoff" stored by a version up to 54 to the current
        cutoff convention; the factor depends on the filter type and the
        resonance. Not idempotent: the ladder runs it once per old tree. */
    static void migrateFilterCutoffConvention (juce::ValueTree& state);

    /** Copies the enabled legacy matrix rows (|depth| above 0.0001) into
        "mod_assignments", creating the child when missing, when the tree is
        older than version 59 and the route list is empty. Does nothing to a
        tree at version 59 or later. Returns the number of rows copied. */
    static int copyLegacyMatrixRowsToDynamicStateIfNeeded (juce::ValueTree& state);

    /** For the state metadata of a live tree: appends an empty
        "mod_assignments" when missing, removes every route whose target is
        in the table but not user-assignable, and switches off (enabled and
        depth 0) every legacy matrix row that points at such a target.
        Copies nothing. */
    static void ensureRouteMetadata (juce::ValueTree& state);

    //==============================================================================
    /** The first "PARAM" child whose "id" is `parameterId`; invalid when none. */
    static juce::ValueTree findParameterTree (const juce::ValueTree& state, const juce::String& parameterId);

    /** Writes the plain value, appending a "PARAM" child with that id first
        when there is none. No undo. */
    static void setParameterPlainValue (juce::ValueTree& state, const juce::String& parameterId, float value);

    /** "state_schema_version" as an integer; 0 when missing or unreadable. */
    static int readSchemaVersion (const juce::ValueTree& state);

    StateMigration() = delete;
};
} // namespace marlume::product

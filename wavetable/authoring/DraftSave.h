#pragma once

#include "wavetable/authoring/Document.h"

namespace marlume::wavetable::authoring
{
/**
    What "Save as new" makes of the wavetable editor's draft: the shape
    settings not yet applied are baked into the scope (one frame, or all for
    -1), the conditioning (remove DC, normalise) then reaches every frame
    once, and the result becomes a new table under the typed name. The draft
    itself is left as it was, so a failed save can be corrected and tried
    again; every success gives a new id.

    Message thread (it copies the draft).
*/
struct DraftSave
{
    /** The shape sliders (phase, bend, fold) and the conditioning toggles. */
    Bake settings;
    /** -1 all frames, else the frame the shape is baked into. */
    int scope = -1;

    /** The saved table in `saved`, or the first failed step's message
        ("Enter a table name of 1-64 characters." for a bad name). */
    juce::Result run (const Document& draft, const juce::String& name, Document& saved) const;
};
} // namespace marlume::wavetable::authoring

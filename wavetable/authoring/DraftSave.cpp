/*
 * Bakes and renames a copy of the draft in two passes, because the shape follows scope while the
 * conditioning covers all frames.
 */
#include "wavetable/authoring/DraftSave.h"

namespace marlume::wavetable::authoring
{
juce::Result DraftSave::run (const Document& draft, const juce::String& name, Document& saved) const
{
    auto copy = draft;

    auto shape = settings;
    shape.removeDc = false;
    shape.normalise = false;
    auto result = copy.bake (shape, scope);

    if (result.wasOk())
    {
        Bake conditioning;
        conditioning.removeDc = settings.removeDc;
        conditioning.normalise = settings.normalise;
        result = copy.bake (conditioning, -1);
    }

    if (result.failed())
        return result;

    // A separate target means that saved is assigned only after saveAs succeeds.
    Document named;
    result = copy.saveAs (name, named);
    if (result.wasOk())
        saved = std::move (named);
    return result;
}
} // namespace marlume::wavetable::authoring

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace marlume::presets
{
/**
    Reading and writing the preset subsystem's XML files.

    Reading treats every file as outside input: a plain file larger than the
    limit given, or whose elements nest deeper than the bounded XML reader
    allows, is refused before JUCE's recursive parser sees it. Files inside the
    authenticated resource pack are read through the resource layer.

    Writing is atomic: the text goes to a hidden temporary file beside the
    target, which is then renamed over the target in one step, so a reader
    (another instance, a library scan) sees the former file or the complete
    new one, never a part. A failed write leaves the target untouched.

    Message thread; no shared state.
*/
struct PresetFileIo
{
    static std::unique_ptr<juce::XmlElement> readXml (const juce::File& file, juce::int64 maximumBytes);

    /** Creates the folder (and its parents) when missing. */
    static juce::Result ensureWritableDirectory (const juce::File& folder);

    /** `description` names the file in messages, as "the preset file". */
    static juce::Result writeXmlAtomically (const juce::File& target, const juce::XmlElement& xml,
                                            const juce::String& description);
};
} // namespace marlume::presets

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace marlume::presets
{
/**
    Reading and writing the preset subsystem's files.

    Reading treats every file as outside input: a plain file larger than the
    limit given, or whose elements nest deeper than the bounded XML reader
    allows, is refused before JUCE's recursive parser sees it. Files inside the
    authenticated resource pack are read through the resource layer.

    Writing (writePresetXmlAtomically below) never changes the target until the
    new content is complete, on disk and accepted: the text goes to a hidden
    temporary file beside the target, created exclusively (an existing name,
    a dangling link included, is never reused or written through), is flushed
    to the disk, is read back and checked by the caller's verifier, and only
    then is renamed over the target in one step. A reader (another instance, a
    library scan) sees the former file or the complete new one; a failed
    write or a refused verification leaves the target byte for byte as it was
    and removes the temporary file.

    Message thread; no shared state.
*/
struct PresetFileIo
{
    static std::unique_ptr<juce::XmlElement> readXml (const juce::File& file, juce::int64 maximumBytes);

    /** Creates `file` only if no entry of that name exists (not even a
        link), and writes `bytes` into it; on a failed write the new file is
        removed again. False when the name was taken or anything failed. */
    static bool createFileExclusively (const juce::File& file, const juce::MemoryBlock& bytes);

    /** The temporary files a write of `target` tries, in order:
        "." + name + "_temp.tmp", then "_temp2.tmp", "_temp3.tmp" and so on. */
    static juce::File temporaryFileCandidate (const juce::File& target, int attempt);
};

/** Checks the complete temporary file before it replaces the target; a failed
    result stops the write and is returned unchanged. */
using WrittenFileVerifier = std::function<juce::Result (const juce::File& writtenFile)>;

/** Failures, `description` naming the file (as "the preset file"):
    "Could not prepare <description>: <folder failure>",
    "Could not write <description>: <system error> [<target path>]",
    "Could not replace <description>: <system error>. Check whether the file
    is locked. [<target path>]", or the verifier's own text. */
juce::Result writePresetXmlAtomically (const juce::File& target, const juce::XmlElement& xml,
                                       const juce::String& description, const WrittenFileVerifier& verify = {});
} // namespace marlume::presets

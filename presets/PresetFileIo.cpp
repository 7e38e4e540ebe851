#include "presets/PresetFileIo.h"

#include "common/BoundedXmlReader.h"
#include "resources/ResourceLookups.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace marlume::presets
{
std::unique_ptr<juce::XmlElement> PresetFileIo::readXml (const juce::File& file, juce::int64 maximumBytes)
{
    if (resources::isProtected (file))
        return resources::readXml (file);

    if (! file.existsAsFile() || file.getSize() > maximumBytes)
        return {};

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > maximumBytes || bytes.isEmpty())
        return {};

    return product::BoundedXmlReader::parseText (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

juce::Result PresetFileIo::ensureWritableDirectory (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();

    const auto created = folder.createDirectory();
    if (created.failed())
        return juce::Result::fail (created.getErrorMessage() + " [" + folder.getFullPathName() + "]");

    return juce::Result::ok();
}

juce::Result PresetFileIo::writeXmlAtomically (const juce::File& target, const juce::XmlElement& xml,
                                               const juce::String& description)
{
    const auto folder = target.getParentDirectory();
    if (const auto prepared = ensureWritableDirectory (folder); prepared.failed())
        return juce::Result::fail ("Could not prepare " + description + ": " + prepared.getErrorMessage());

    const auto temporaryFile = folder.getNonexistentChildFile ("." + target.getFileName() + "_temp", ".tmp", false);
    const juce::TemporaryFile temporary (target, temporaryFile);
    const auto writeFailure = [&] (const juce::String& status)
    {
        return juce::Result::fail ("Could not write " + description + ": " + status + " [" + target.getFullPathName() + "]");
    };

    {
        juce::FileOutputStream stream (temporaryFile, 16384);
        if (stream.failedToOpen() || stream.getStatus().failed())
            return writeFailure (stream.getStatus().getErrorMessage());

        const auto text = xml.toString().replace ("\r\n", "\n");
        const auto written = stream.writeText (text, false, false, "\n");
        stream.flush();

        if (! written || stream.getStatus().failed())
            return writeFailure (stream.getStatus().getErrorMessage());
    }

    if (std::rename (temporaryFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("Could not replace " + description + ": " + juce::String (std::strerror (errno))
                                   + ". Check whether the file is locked. [" + target.getFullPathName() + "]");

    return juce::Result::ok();
}
} // namespace marlume::presets

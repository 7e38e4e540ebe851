#include "presets/PresetFileIo.h"

#include "common/BoundedXmlReader.h"
#include "presets/WritablePresetDirectory.h"
#include "resources/ResourceLookups.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace marlume::presets
{
namespace
{
/** Temporary names a write tries: stale files of earlier crashed writes
    never block a save, and a folder filled with them still ends the search. */
constexpr int maximumTemporaryAttempts = 1000;

/** Writes all bytes, resuming after interruptions and short writes. */
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        size -= (size_t) written;
    }

    return true;
}

int openExclusively (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
} // namespace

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

bool PresetFileIo::createFileExclusively (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto fd = openExclusively (file);
    if (fd < 0)
        return false;

    const auto written = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto closed = ::close (fd) == 0;

    if (written && closed)
        return true;

    file.deleteFile();
    return false;
}

juce::File PresetFileIo::temporaryFileCandidate (const juce::File& target, int attempt)
{
    const auto number = attempt <= 1 ? juce::String() : juce::String (attempt);
    return target.getSiblingFile ("." + target.getFileName() + "_temp" + number + ".tmp");
}

juce::Result writePresetXmlAtomically (const juce::File& target, const juce::XmlElement& xml,
                                       const juce::String& description, const WrittenFileVerifier& verify)
{
    const auto writeFailure = [&] (int error)
    {
        return juce::Result::fail ("Could not write " + description + ": " + juce::String (std::strerror (error))
                                   + " [" + target.getFullPathName() + "]");
    };

    if (const auto prepared = ensureWritablePresetDirectory (target.getParentDirectory()); prepared.failed())
        return juce::Result::fail ("Could not prepare " + description + ": " + prepared.getErrorMessage());

    // The first free candidate, created exclusively, so that a name appearing
    // meanwhile (or a dangling link planted under it) is skipped, not used.
    juce::File temporaryFile;
    auto fd = -1;

    for (int attempt = 1; attempt <= maximumTemporaryAttempts && fd < 0; ++attempt)
    {
        temporaryFile = PresetFileIo::temporaryFileCandidate (target, attempt);
        fd = openExclusively (temporaryFile);

        if (fd < 0 && errno != EEXIST)
            return writeFailure (errno);
    }

    if (fd < 0)
        return writeFailure (EEXIST);

    // Owns the temporary file from here on: removes it on every way out
    // unless the rename has consumed it.
    const juce::TemporaryFile temporary (target, temporaryFile);

    // Unix line ends straight from the formatter: replacing JUCE's "\r\n"
    // afterwards copies the whole text once per line, which made a save of a
    // full state take a quarter of a second.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    const auto text = xml.toString (format);
    const auto written = writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto writeError = errno;

    // On the disk before it can replace anything, so a power cut after the
    // rename cannot leave an empty preset behind.
    const auto synced = written && ::fsync (fd) == 0;
    const auto syncError = errno;
    const auto closed = ::close (fd) == 0;
    const auto closeError = errno;

    if (! written)
        return writeFailure (writeError);

    if (! synced)
        return writeFailure (syncError);

    if (! closed)
        return writeFailure (closeError);

    if (verify != nullptr)
        if (const auto verified = verify (temporaryFile); verified.failed())
            return verified;

    if (std::rename (temporaryFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("Could not replace " + description + ": " + juce::String (std::strerror (errno))
                                   + ". Check whether the file is locked. [" + target.getFullPathName() + "]");

    return juce::Result::ok();
}
} // namespace marlume::presets

#pragma once

// The bundle's first plug-in class as JUCE's VST3 scan describes it (its
// description's XML), scanned in a child process that exits afterwards, as a
// host scans once and keeps its list: the scan creates an instance, which
// would otherwise load everything before the instance a probe measures. An
// empty text when the scan found none.

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/wait.h>
#include <unistd.h>

namespace marlume::test
{
inline juce::String describeInChild (const char* bundle)
{
    int fds[2];

    if (pipe (fds) != 0)
        return {};

    const auto child = fork();

    if (child == 0)
    {
        close (fds[0]);
        int status = 1;

        {
            juce::ScopedJuceInitialiser_GUI runtime;
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, juce::String (bundle));

            if (! found.isEmpty())
            {
                const auto text = found.getFirst()->createXml()->toString();
                status = write (fds[1], text.toRawUTF8(), text.getNumBytesAsUTF8()) > 0 ? 0 : 1;
            }
        }

        _exit (status);
    }

    close (fds[1]);
    juce::MemoryOutputStream text;
    char buffer[4096];

    for (ssize_t got; (got = read (fds[0], buffer, sizeof (buffer))) > 0;)
        text.write (buffer, (size_t) got);

    close (fds[0]);
    int status = 0;
    waitpid (child, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? text.toString() : juce::String();
}
} // namespace marlume::test

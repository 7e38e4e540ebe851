/*
 * Takes an exclusive flock on the folder in the constructor by polling until a deadline, and
 * releases it in the destructor.
 */
#include "presets/PresetFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace marlume::presets
{
PresetFolderLock::PresetFolderLock (const juce::File& folder, juce::RelativeTime maximumWait)
{
    // Close-on-exec keeps a launched program from inheriting the descriptor and with it the lock.
    descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + maximumWait.inMilliseconds();

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            state = State::held;
            return;
        }

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            break; // no locking here: state stays unsupported

        // Tested after an attempt, so even a zero wait tries once.
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            state = State::timedOut;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ::close (descriptor);
    // Keeps the destructor from closing a number that may since belong to another file.
    descriptor = -1;
}

PresetFolderLock::~PresetFolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // closing the last descriptor releases the lock
}
} // namespace marlume::presets

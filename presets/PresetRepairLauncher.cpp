/*
 * Verifies the repair tool, runs it as a child process and turns the way it ended into one
 * juce::Result. repairPresetFolderAccess wraps runRepair, which works in a fixed order: compare
 * the digest, start, wait, then read output and exit status. Only the exit status for missing
 * rights leads on to runPrivileged, which leaves the work to a runner object. The cancel predicate
 * is asked before each of the two starts and between polls while waiting. Limits and replaceable
 * collaborators come in through PresetRepairLaunch, and no state is kept between calls.
 */
#include "presets/PresetRepairLauncher.h"

#include "resources/ResourceLookups.h"
#include "resources/VirtualFolder.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace marlume::presets
{
namespace
{
const juce::String missingOrChangedText{"The preset repair tool is missing or changed. Reinstall the complete MARLUME plugin bundle."};
const juce::String cancelledText{"Folder repair was cancelled."};
const juce::String couldNotStartText{"The system could not start the preset folder repair tool."};
const juce::String timedOutText{"Preset folder repair timed out. No preset was saved."};
const juce::String noResultText{"The preset repair tool ended without a result. No preset was saved."};
// Ends in a space because the tool's output is appended; fail() trims the space when that output
// is empty.
const juce::String needsAdministratorText{"Restoring preset folder access needs administrator rights. "};
const juce::String authorizationCouldNotStartText{"The system could not show the preset folder authorization dialog."};
const juce::String authorizationTimedOutText{"Authorization timed out. Save again when ready."};
const juce::String authorizationCancelledText{"Folder repair was cancelled. Nothing saved; your sound is unchanged."};
const juce::String privilegedFailureText{"The system could not restore preset folder access. "};
const juce::String unexpectedFailureText{"Folder repair failed unexpectedly. No preset was saved."};

constexpr const char* toolName = "MARLUME-Preset-Repair";
constexpr int pollMs = 100;
constexpr int needsMoreRightsStatus = 77;

/** The tool writes one line; a megabyte is more than any run can produce
    before it has to wait for the pipe to be read. */
constexpr int outputLimitBytes = 1 << 20;

bool cancelRequested (const RepairCancelPredicate& cancel)
{
    if (!cancel)
        return false;

    try
    {
        return cancel();
    }
    catch (...)
    {
        return true; // a predicate that cannot answer stops the run
    }
}

// Closes the descriptor on every return path of sha256OfFile. A failed open is held as a negative
// number and never closed; copying is deleted because two owners would close the same descriptor
// twice.
class FileDescriptor
{
public:
    explicit FileDescriptor (int descriptor)
        : fd (descriptor)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int get() const noexcept { return fd; }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

private:
    int fd;
};

/** Lower-case hexadecimal SHA-256 of the whole file, or empty when it is not
    a regular file, is larger than `largest` (checked before the first read)
    or cannot be read completely. Opened non-blocking, so a FIFO put in the
    tool's place cannot stall the caller. */
juce::String sha256OfFile (const juce::File& file, juce::int64 largest)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    const FileDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status
    {
    };
    // fstat asks the opened descriptor, not the path, so type and size belong to the file that is
    // read below. The size test also bounds the buffer: with the default limit it holds at most
    // 4194305 bytes.
    if (fd.get() < 0 || ::fstat (fd.get(), &status) != 0 || !S_ISREG (status.st_mode) || status.st_size < 0 || status.st_size > largest)
        return {};

    // One byte of room beyond the size seen: filling it means the file grew
    // after the check, and it is refused.
    std::vector<unsigned char> content ((size_t)status.st_size + 1);
    size_t filled = 0;
    // read() may return fewer bytes than asked for, so this repeats until end of file or a full
    // buffer; a call interrupted by a signal is tried again.
    while (filled < content.size())
    {
        const auto got = ::read (fd.get(), content.data() + filled, content.size() - filled);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        filled += (size_t)got;
    }

    if (filled == content.size())
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    // The length test protects the fixed array below: 32 bytes become 64 digits plus the
    // terminating NUL.
    if (EVP_Digest (content.data(), filled, digest, &digestBytes, EVP_sha256(), nullptr) != 1 || digestBytes != 32)
        return {};

    static constexpr char digits[] = "0123456789abcdef";
    char text[65];
    for (unsigned int i = 0; i < digestBytes; ++i)
    {
        // High half first: 0xa7 becomes "a7".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    text[64] = 0;
    return juce::String (text);
}

/** Everything the child wrote (both streams share one pipe), up to the
    limit, trimmed. Called once the child has ended, so it does not block. */
juce::String readOutput (juce::ChildProcess& process)
{
    juce::MemoryOutputStream output;
    char buffer[4096];

    // The size is tested before each read, so the result can pass the limit by less than one
    // buffer of 4096 bytes.
    while (output.getDataSize() < (size_t)outputLimitBytes)
    {
        const auto got = process.readProcessOutput (buffer, (int)sizeof (buffer));
        if (got <= 0)
            break;
        output.write (buffer, (size_t)got);
    }

    return output.toUTF8().trim();
}

bool reportsSuccess (const juce::String& output)
{
    // The success line must match a whole line, case included; the same words inside a longer line
    // do not count.
    return juce::StringArray::fromLines (output).contains (presetRepairSuccessLine);
}

juce::Result fail (const juce::String& text)
{
    return juce::Result::fail (text.trimEnd());
}

juce::Result runPrivileged (const juce::File& tool, const RepairCancelPredicate& cancel, const PresetRepairLaunch& launch,
                            const juce::String& directOutput)
{
    // The direct run may have lasted a while; a cancellation since then must stop the launch
    // before a runner is made.
    if (cancelRequested (cancel))
        return fail (cancelledText);

    const auto runner = launch.makePrivilegedRunner ? launch.makePrivilegedRunner() : nullptr;
    if (runner == nullptr)
        return fail (needsAdministratorText + directOutput);

    const auto outcome = runner->run (tool, launch.user, cancel);
    using Status = PrivilegedRepairOutcome::Status;

    switch (outcome.status)
    {
        case Status::repaired:
            return juce::Result::ok();
        case Status::authorizationCancelled:
            return fail (authorizationCancelledText);
        case Status::timedOut:
            return fail (authorizationTimedOutText);
        case Status::couldNotStart:
            return fail (authorizationCouldNotStartText);
        case Status::failed:
            break;
    }

    return fail (privilegedFailureText + outcome.output.trim());
}

juce::Result runRepair (const juce::File& tool, const RepairCancelPredicate& cancel, const PresetRepairLaunch& launch)
{
    if (!presetRepairHelperIsValid (tool, launch.expectedDigest, launch.largestTool))
        return fail (missingOrChangedText);

    if (cancelRequested (cancel))
        return fail (cancelledText);

    const juce::StringArray arguments{tool.getFullPathName(), "--user", juce::String ((juce::uint64)launch.user)};
    juce::ChildProcess process;
    const bool started = launch.startProcess
                             ? launch.startProcess (process, arguments)
                             : process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);

    if (!started)
        return fail (couldNotStartText);

    if (!waitForPresetRepairProcess (process, launch.directRunLimitMs, cancel, launch.killWaitMs))
        return fail (timedOutText);

    const auto output = readOutput (process);
    const auto status = process.getExitCode();

    if (status == 0 && reportsSuccess (output))
        return juce::Result::ok();

    if (status == needsMoreRightsStatus)
        return runPrivileged (tool, cancel, launch, output);

    // Every other ending lands here, including status 0 without the success line; with no output
    // at all the fixed text stands in.
    return fail (output.isNotEmpty() ? output : noResultText);
}
} // namespace

juce::File presetRepairHelper()
{
    try
    {
        const auto module = resources::moduleFile();
        if (module == juce::File())
            return {};

        // Only builds the path; whether the tool exists shows when presetRepairHelperIsValid tries
        // to open it.
        return resources::VirtualFolder::resourcesFolderOf (module).getChildFile (toolName);
    }
    catch (...)
    {
        return {};
    }
}

bool presetRepairHelperIsValid (const juce::File& tool, const juce::String& expectedDigest, juce::int64 largestTool)
{
    try
    {
        const auto actual = sha256OfFile (tool, largestTool);
        // An unreadable tool yields an empty digest; without the first test it would match an
        // empty expectedDigest.
        return actual.isNotEmpty() && actual == expectedDigest;
    }
    catch (...)
    {
        return false;
    }
}

bool waitForPresetRepairProcess (juce::ChildProcess& process, int limitMs, const RepairCancelPredicate& cancel, int killWaitMs)
{
    const auto started = juce::Time::getMillisecondCounter();
    // A negative limit becomes 0; cast directly, -1 would turn into a wait of 4294967295 ms.
    const auto limit = (juce::uint32)juce::jmax (0, limitMs);

    for (;;)
    {
        // Finishing is tested before cancel and time, so a child that ends in the last step still
        // counts as finished. Even a limit of 0 allows one step of up to 100 ms.
        if (process.waitForProcessToFinish (pollMs))
            return true;

        // Unsigned subtraction survives the counter's wrap: started at 4294967200 and now at 104
        // gives 200 ms.
        if (cancelRequested (cancel) || juce::Time::getMillisecondCounter() - started >= limit)
        {
            process.kill();

            // A second kill only while the first has not ended it: once the
            // child is reaped its id may already belong to someone else.
            if (!process.waitForProcessToFinish (juce::jmax (0, killWaitMs)))
                process.kill();

            return false;
        }
    }
}

juce::Result repairPresetFolderAccess (const juce::File& tool, const RepairCancelPredicate& cancel, const PresetRepairLaunch& launch)
{
    // Catches what the runner, startProcess or an allocation may throw, so callers see only a
    // failed Result.
    try
    {
        return runRepair (tool, cancel, launch);
    }
    catch (...)
    {
        return fail (unexpectedFailureText);
    }
}
} // namespace marlume::presets

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

#include <sys/types.h>

namespace marlume::presets
{
/** Asked while a repair runs; a cancellation is requested only when the
    function is set and returns true. */
using RepairCancelPredicate = std::function<bool()>;

/** How a run with administrator rights ended. The launcher turns it into
    the text the user sees. */
struct PrivilegedRepairOutcome
{
    enum class Status
    {
        repaired,               ///< the tool ran as root and succeeded
        authorizationCancelled, ///< the user dismissed the authorization prompt
        timedOut,               ///< not finished in time, or cancelled while running
        couldNotStart,          ///< the authorization helper could not be started
        failed                  ///< anything else; `output` says what
    };

    Status status = Status::failed;
    /** What the helper and the tool wrote, trimmed. */
    juce::String output;
};

/**
    Runs the repair tool with administrator rights after the user authorized
    it. The launcher hands over a run whose first, unprivileged attempt
    reported that it lacks rights (the tool's exit status 77).

    The default build has no such runner: the file in the plug-in bundle is
    writable by the user who installed it and must never run as root, and the
    plug-in has no trustworthy way to hand a user id or a digest to a root
    process. A packager who installs a root-owned copy of the tool at a fixed
    path can supply a runner through the CMake setting
    MARLUME_PRIVILEGED_REPAIR_RUNNER_SOURCES (sources that define
    makePrivilegedRepairRunner), for example one that starts that copy with
    pkexec and a polkit action, where the copy takes the user from what
    pkexec authenticated (PKEXEC_UID), never from its caller. Such a runner
    starts no shell, waits at most `authorizationLimitMs`, polls `cancel` at
    least every 100 ms and kills what it started when cancelled or out of
    time.

    Runs on the repair task's thread; blocks until the run ends.
*/
class PrivilegedRepairRunner
{
public:
    virtual ~PrivilegedRepairRunner() = default;

    /** `tool` is the verified file in the bundle, `user` the plug-in
        process's effective user id. */
    virtual PrivilegedRepairOutcome run (const juce::File& tool, uid_t user, const RepairCancelPredicate& cancel) = 0;

    /** How long the user has to answer the authorization prompt. */
    static constexpr int authorizationLimitMs = 180000;
};

/** The build's runner; none (nullptr) in the default build. */
std::unique_ptr<PrivilegedRepairRunner> makePrivilegedRepairRunner();
} // namespace marlume::presets

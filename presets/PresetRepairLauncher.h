#pragma once

#include "presets/PresetRepairDigest.h"
#include "presets/PrivilegedRepairRunner.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace marlume::presets
{
/**
    Finds the preset repair tool in the plug-in bundle, proves that it is the
    file the build placed there, and runs it for the current user.

    The direct run starts the tool as the plug-in's own user with
    "--user <effective user id>", both output streams captured together,
    polls it every 100 ms and kills it when cancelled or after 30 s. When the
    tool reports that it lacks rights (exit status 77), the run goes to the
    build's PrivilegedRepairRunner; without one it fails with the tool's own
    explanation. No shell is involved anywhere, and the file in the bundle
    never runs as root.

    The tool speaks only through its output and exit status: on success it
    exits 0 and prints its success line; otherwise one line naming the failed
    step. A run counts as repaired only when both hold: juce::ChildProcess
    reports a tool killed by a signal (or reaped by someone else) with exit
    code 0, so status 0 alone proves nothing.

    Everything here runs on the repair task's thread, touches no plug-in
    state, blocks while the tool runs, and never throws: every failure is a
    failed juce::Result whose text the user sees unchanged.
*/

/** The largest tool the launcher reads; a larger file is refused unread. */
inline constexpr juce::int64 maximumPresetRepairToolBytes = 4194304;

/** What the tool prints, alone on its line, after a verified repair. */
inline constexpr const char* presetRepairSuccessLine = "Preset access restored and verified in the original folder.";

/** The limits and collaborators of one launch; the defaults are the
    product's. Tests shorten the limits and record or replace the runners. */
struct PresetRepairLaunch
{
    /** Compared case-sensitively with the tool's SHA-256 in lower-case hex. */
    juce::String expectedDigest{presetRepairDigest};
    juce::int64 largestTool = maximumPresetRepairToolBytes;

    int directRunLimitMs = 30000;
    int killWaitMs = 2000;

    /** Starts the direct run: the arguments are the tool's full path,
        "--user" and the user id. Empty: juce::ChildProcess::start with both
        output streams. */
    std::function<bool (juce::ChildProcess&, const juce::StringArray&)> startProcess;

    /** The runner for a tool that needs administrator rights; returns
        nullptr when there is none. */
    std::function<std::unique_ptr<PrivilegedRepairRunner>()> makePrivilegedRunner = makePrivilegedRepairRunner;

    /** The id handed to the tool; the process's effective user id. */
    uid_t user = ::geteuid();
};

/** The tool's file: "MARLUME-Preset-Repair" in the resources folder of the
    module holding this code ("Contents/Resources" of the bundle for a module
    in "Contents/<arch>-linux"). An empty File when the module cannot be
    located; never throws. Any thread. */
juce::File presetRepairHelper();

/** True only when the tool is a regular file of at most `largestTool` bytes
    (a larger one is refused before anything is read), it reads completely,
    and the SHA-256 of its whole content, in lower-case hexadecimal, equals
    `expectedDigest` exactly. Any thread. */
bool presetRepairHelperIsValid (const juce::File& tool,
                                const juce::String& expectedDigest = presetRepairDigest,
                                juce::int64 largestTool = maximumPresetRepairToolBytes);

/** Waits for `process` in steps of at most 100 ms; returns true when it
    finished. When `cancel` asks for it or `limitMs` has passed, kills the
    process, waits up to `killWaitMs` for it to end, kills it once more if it
    has not, and returns false. */
bool waitForPresetRepairProcess (juce::ChildProcess& process, int limitMs, const RepairCancelPredicate& cancel,
                                 int killWaitMs = 2000);

/** Verifies and runs the tool; see the comment at the top of this file for
    the outcomes. */
juce::Result repairPresetFolderAccess (const juce::File& tool, const RepairCancelPredicate& cancel,
                                       const PresetRepairLaunch& launch = {});
} // namespace marlume::presets

#pragma once

#include "tools/preset-repair/SystemCalls.h"

namespace marlume::repair
{
/**
    The repair tool's whole run: read the command line, look up the user,
    repair the folder chain and the "User" tree, prove access as the user,
    and report.

    The output is the interface to the plug-in's launcher: on success one
    line on standard output, "Preset access restored and verified in the
    original folder.", and status 0; on a failure one line on standard error
    (the failed step and the system's error text, or a fixed refusal) and
    status 77 when a system call was refused for lack of rights (EACCES or
    EPERM: a run as root may succeed) or 1 otherwise. The first failure ends
    the run; nothing is retried or undone but the access check's own files.
    Reads no environment variable, no configuration and no standard input.
*/
int runRepairTool (int argumentCount, const char* const* arguments, SystemCalls& system);

/** The status of a run that needs more rights. */
inline constexpr int needsMoreRightsStatus = 77;
} // namespace marlume::repair

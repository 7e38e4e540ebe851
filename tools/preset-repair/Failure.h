#pragma once

#include <stdexcept>

namespace marlume::repair
{
/**
    The failure of one system call of the repair: the step that failed and the
    errno value the call left. what() reads "<step>: <system error text>".

    Refusals that are no system call's failure are plain std::runtime_error
    with a fixed text and no error number. The tool's exit status follows
    from the difference: only a Failure with EACCES or EPERM asks the launcher
    for a run with more rights.
*/
class Failure : public std::runtime_error
{
public:
    Failure (const char* step, int errorNumber);

    /** The errno value of the failed call. */
    const int errorNumber;
};

/** Throws a Failure of `step` with the current errno when `succeeded` is false.
    Call it straight after the system call it checks. */
void check (bool succeeded, const char* step);
} // namespace marlume::repair

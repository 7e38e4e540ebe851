#pragma once

#include "tools/preset-repair/SystemCalls.h"

#include <optional>
#include <string>

namespace marlume::repair
{
/** Whose preset folder a run repairs, and from which home folder. */
struct RepairTarget
{
    uid_t user = 0;
    /** The resolved test folder in test mode; none in the normal form, where
        the home folder comes from the password database. */
    std::optional<std::string> testHome;
};

/**
    Reads the command line: "--user <id>" (the normal form, used by the
    plug-in for both of its runs) or "--test-root <folder>" (test mode: the
    calling user's own tree under an isolated folder in /tmp, never as
    root). Throws a fixed-text std::runtime_error, or the Failure of
    resolving the test folder, when the line or the caller's identity is
    refused.

    The user id is read with strtoul in base 10 from the whole argument, so
    leading white space and a plus sign pass and a minus sign wraps to a
    value out of range; ids from 500 to 2147483647 are accepted. Only root
    may name another user than itself.
*/
RepairTarget readCommandLine (int argumentCount, const char* const* arguments, SystemCalls& system);

/** Test folders must resolve to a path that begins with this. */
inline constexpr const char* isolatedTestPrefix = "/tmp/marlume-repair-test-";
} // namespace marlume::repair

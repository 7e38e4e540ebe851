/*
 * Turns the three arguments, program name included, into the user and home folder to repair, or
 * throws. The option picks one of two readers, and each checks the effective user before it
 * returns a target.
 */
#include "tools/preset-repair/CommandLine.h"

#include "tools/preset-repair/Failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace marlume::repair
{
namespace
{
constexpr unsigned long lowestUser = 500;
constexpr unsigned long highestUser = 0x7FFFFFFF;

RepairTarget readUserForm (const char* option, const char* identity, SystemCalls& system)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul (identity, &end, 10);
    // Empty text needs its own test: strtoul() converts nothing and leaves end on the terminator,
    // just as after a complete number. "501x" leaves end on the x and 499 is below the range, so
    // both are refused.
    if (std::strcmp (option, "--user") != 0 || *identity == '\0' || *end != '\0' || value < lowestUser || value > highestUser)
        throw std::runtime_error ("Invalid user identity");

    const auto user = static_cast<uid_t> (value);
    const uid_t effective = system.geteuid();
    if (effective != 0 && effective != user)
        throw std::runtime_error ("Cannot repair another user's presets");

    return {user, std::nullopt};
}

RepairTarget readTestForm (const char* folder, SystemCalls& system)
{
    if (system.geteuid() == 0)
        throw std::runtime_error ("Test mode is never allowed as administrator");

    const std::unique_ptr<char, decltype (&std::free)> resolved (system.resolvePath (folder), &std::free);
    check (resolved != nullptr, "Resolve isolated test folder");

    // Compares the resolved path, so a link or ".." in the argument cannot lead to a folder
    // without the prefix.
    if (std::strncmp (resolved.get(), isolatedTestPrefix, std::strlen (isolatedTestPrefix)) != 0)
        throw std::runtime_error ("Test mode requires an isolated temporary fixture");

    return {system.getuid(), std::string (resolved.get())};
}
} // namespace

RepairTarget readCommandLine (int argumentCount, const char* const* arguments, SystemCalls& system)
{
    if (argumentCount != 3)
        throw std::runtime_error ("Expected a user identity");

    if (std::strcmp (arguments[1], "--test-root") == 0)
        return readTestForm (arguments[2], system);

    return readUserForm (arguments[1], arguments[2], system);
}
} // namespace marlume::repair

/*
 * Runs the repair, then the access check, and turns the outcome into an exit status. The order is
 * fixed: verify() gives up root rights for good, and it needs the descriptor that repairChain()
 * returns.
 */
#include "tools/preset-repair/RepairTool.h"

#include "tools/preset-repair/AccessVerifier.h"
#include "tools/preset-repair/CommandLine.h"
#include "tools/preset-repair/Failure.h"
#include "tools/preset-repair/Repair.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace marlume::repair
{
int runRepairTool (int argumentCount, const char* const* arguments, SystemCalls& system)
{
    try
    {
        const RepairTarget target = readCommandLine (argumentCount, arguments, system);

        const passwd* entry = system.getpwuid (target.user);
        if (entry == nullptr)
            throw std::runtime_error ("The signed-in user could not be found");
        // Taken at once, because a later getpwuid() may overwrite the entry. A missing home path
        // becomes an empty one, which cannot be opened.
        const gid_t group = entry->pw_gid;
        const std::string home = target.testHome ? *target.testHome : std::string (entry->pw_dir != nullptr ? entry->pw_dir : "");

        Repair repair (system, target.user, group);
        const Descriptor uncategorized = repair.repairChain (home);

        AccessVerifier (system, target.user, group).verify (AccessVerifier::originalFolderPath (home), uncategorized.fd);

        std::puts ("Preset access restored and verified in the original folder.");
        return 0;
    }
    catch (const Failure& failure)
    {
        std::fprintf (stderr, "%s\n", failure.what());
        // EACCES gives needsMoreRightsStatus, ENOENT gives 1. Failure derives from std::exception,
        // so its handler must stay the first.
        return (failure.errorNumber == EACCES || failure.errorNumber == EPERM) ? needsMoreRightsStatus : 1;
    }
    catch (const std::exception& refusal)
    {
        std::fprintf (stderr, "%s\n", refusal.what());
        return 1;
    }
}
} // namespace marlume::repair

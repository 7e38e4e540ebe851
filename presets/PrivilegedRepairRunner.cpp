#include "presets/PrivilegedRepairRunner.h"

namespace marlume::presets
{
// A packager's runner replaces this definition; see the header.
#if !MARLUME_HAS_PRIVILEGED_REPAIR_RUNNER
std::unique_ptr<PrivilegedRepairRunner> makePrivilegedRepairRunner()
{
    return nullptr;
}
#endif
} // namespace marlume::presets

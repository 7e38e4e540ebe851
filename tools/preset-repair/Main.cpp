// MARLUME-Preset-Repair: restores and proves access to the user preset
// folder. Started by the plug-in when a preset save is refused, first as the
// user and then, when that run reports missing rights, as root.

#include "tools/preset-repair/RepairTool.h"

int main (int argc, char** argv)
{
    marlume::repair::SystemCalls system;
    return marlume::repair::runRepairTool (argc, argv, system);
}

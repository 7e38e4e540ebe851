// A small program that runs the preset repair launcher once, as whoever
// starts it, so the launcher can be tested as another user without forking
// the multi-threaded test process:
//
//   marlume_preset_repair_launch_probe <tool> [default|succeed|cancel]
//
// "default" keeps the build's privileged runner (none in the default build);
// "succeed" and "cancel" put a runner in its place that reports that outcome.
// Prints "runner <tool> <user id>" for each call of that runner, then
// "result ok" or "result <error text>".

#include "presets/PresetRepairLauncher.h"

#include <cstdio>

namespace
{
using marlume::presets::PrivilegedRepairOutcome;

class ProbeRunner final : public marlume::presets::PrivilegedRepairRunner
{
public:
    explicit ProbeRunner (PrivilegedRepairOutcome::Status statusToReport)
        : status (statusToReport)
    {
    }

    PrivilegedRepairOutcome run (const juce::File& tool, uid_t user, const marlume::presets::RepairCancelPredicate&) override
    {
        std::printf ("runner %s %u\n", tool.getFullPathName().toRawUTF8(), (unsigned)user);
        return {status, {}};
    }

private:
    PrivilegedRepairOutcome::Status status;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: %s <tool> [default|succeed|cancel]\n", argv[0]);
        return 2;
    }

    const juce::File tool (juce::String::fromUTF8 (argv[1]));
    const juce::String mode (argc > 2 ? argv[2] : "default");

    marlume::presets::PresetRepairLaunch launch;
    if (mode != "default")
    {
        const auto status = mode == "succeed" ? PrivilegedRepairOutcome::Status::repaired
                                              : PrivilegedRepairOutcome::Status::authorizationCancelled;
        launch.makePrivilegedRunner = [status]
        { return std::make_unique<ProbeRunner> (status); };
    }

    const auto result = marlume::presets::repairPresetFolderAccess (tool, {}, launch);
    std::printf ("result %s\n", result.wasOk() ? "ok" : result.getErrorMessage().toRawUTF8());
    return 0;
}

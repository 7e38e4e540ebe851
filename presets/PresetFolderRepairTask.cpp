#include "presets/PresetFolderRepairTask.h"

namespace marlume::presets
{
PresetFolderRepairTask::PresetFolderRepairTask (juce::File tool, std::function<void (juce::Result)> finished,
                                                PresetRepairLaunch launchSettings)
    : juce::Thread ("MARLUME preset folder access")
    , toolFile (std::move (tool))
    , onFinished (std::move (finished))
    , launch (std::move (launchSettings))
{
}

PresetFolderRepairTask::~PresetFolderRepairTask()
{
    stopThread (stopTimeoutMs);
}

void PresetFolderRepairTask::run()
{
    const auto result = repairPresetFolderAccess (
        toolFile, [this]
        { return threadShouldExit(); },
        launch);

    if (threadShouldExit() || !onFinished)
        return;

    juce::MessageManager::callAsync ([finished = onFinished, result]
                                     { finished (result); });
}
} // namespace marlume::presets

/*
 * Runs the launcher's repair on its own thread, with the thread's exit flag as the cancel test,
 * and posts the outcome to the message thread.
 */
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
    // The stop belongs here, not in the base destructor: run() uses members that are destroyed
    // before juce::Thread is.
    stopThread (stopTimeoutMs);
    [[maybe_unused]] const bool ended = runEnded.load (std::memory_order_acquire);
}

void PresetFolderRepairTask::run()
{
    const auto result = repairPresetFolderAccess (
        toolFile, [this]
        { return threadShouldExit(); },
        launch);

    // Stopped: the owner is going, and nothing is reported.
    if (!threadShouldExit() && onFinished)
        juce::MessageManager::callAsync ([finished = onFinished, result]
                                         { finished (result); });

    // Stored last, after the final use of any member.
    runEnded.store (true, std::memory_order_release);
}
} // namespace marlume::presets

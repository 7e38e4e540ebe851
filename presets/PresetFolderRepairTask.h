#pragma once

#include "presets/PresetRepairLauncher.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace marlume::presets
{
/**
    The background thread of one preset folder repair.

    Its inputs (the tool and the launch settings) are copies, so the run
    shares nothing with the popup or the processor; the result crosses back
    by value through juce::MessageManager::callAsync. When the thread is asked
    to exit, the launcher kills the tool within about 100 ms plus the kill,
    and nothing is reported. The owner (the preset library popup) keeps at
    most one task and stops it with stopThread (stopTimeoutMs) before it
    goes; the destructor does the same for a task destroyed directly.
*/
class PresetFolderRepairTask : public juce::Thread
{
public:
    PresetFolderRepairTask (juce::File toolFile, std::function<void (juce::Result)> onFinished,
                            PresetRepairLaunch launch = {});
    ~PresetFolderRepairTask() override;

    void run() override;

    static constexpr int stopTimeoutMs = 5000;

private:
    const juce::File toolFile;
    const std::function<void (juce::Result)> onFinished;
    const PresetRepairLaunch launch;

    // Set as run() returns and read once the thread is stopped: the visible
    // hand-over from the task's thread to the one destroying it. JUCE marks
    // a thread's end by clearing an atomic inside its own code, which race
    // detectors do not see when JUCE is built without them.
    std::atomic<bool> runEnded { false };

    JUCE_DECLARE_NON_COPYABLE (PresetFolderRepairTask)
};
} // namespace marlume::presets

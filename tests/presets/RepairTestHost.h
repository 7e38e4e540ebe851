#pragma once

#include "presets/PresetFolderRepairOffer.h"

#include <memory>
#include <vector>

namespace juce
{
// JUCE's own dispatch step (juce_events); plug-in builds have no modal loops,
// so tests that wait for callAsync messages pump with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace marlume::test
{
/** Dispatches messages on this (the message) thread until `done` or the time
    is up; returns `done()`. */
template <typename Predicate>
bool pumpMessagesUntil (Predicate done, int timeoutMs = 10000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (!done() && juce::Time::getMillisecondCounter() - start < (juce::uint32)timeoutMs)
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return done();
}

inline void pumpMessagesFor (int ms)
{
    pumpMessagesUntil ([]
                       { return false; },
                       ms);
}

/**
    The preset library popup as the repair offer sees it, recording what the
    offer does to it. Its log outlives it, so a test can check that nothing
    arrives after it was closed. Like the popup, it stops its repair first
    thing when it goes, and its save offers a repair only when asked to.
*/
class RepairTestHost final : public presets::PresetFolderRepairHost
{
public:
    struct Save
    {
        juce::String name, replaceId, successText;
        bool offerRepair = false;
    };

    struct Log
    {
        std::vector<std::pair<juce::String, juce::uint32>> statuses;
        std::vector<Save> saves;
        std::vector<juce::String> questions;
        std::vector<bool> enabledChanges;
    };

    RepairTestHost (juce::File userFolder, presets::PresetFolderRepairSetup setupToUse)
        : folder (std::move (userFolder))
        , setup (std::move (setupToUse))
    {
        state.setProperty ("volume", 0.5, nullptr);
    }

    ~RepairTestHost() override
    {
        if (auto running = std::move (task))
            running->stopThread (presets::PresetFolderRepairTask::stopTimeoutMs);
    }

    juce::File getUserPresetDirectory() const override { return folder; }
    juce::ValueTree copyPluginState() const override { return state.createCopy(); }

    void askToRepairPresetFolder (const juce::String& message, std::function<void (int)> answer) override
    {
        log->questions.push_back (message);
        pendingAnswer = std::move (answer);
    }

    void setStatusLine (const juce::String& text, juce::Colour colour) override { log->statuses.emplace_back (text, colour.getARGB()); }
    void setInputEnabled (bool enabled) override
    {
        inputEnabled = enabled;
        log->enabledChanges.push_back (enabled);
    }
    bool isShowingOnScreen() const override { return showing; }

    /** Every save fails for lack of permission, as a save into the broken
        folder would. */
    void performSave (const juce::String& name, const juce::String& replaceId, const juce::String& successText,
                      bool offerRepair) override
    {
        log->saves.push_back ({name, replaceId, successText, offerRepair});
        setStatusLine ("Permission denied [" + folder.getFullPathName() + "]", juce::Colour (presets::PresetFolderRepairOffer::errorColour));
        if (offerRepair)
            presets::PresetFolderRepairOffer::offer (*this, {name, replaceId, successText}, setup);
    }

    std::unique_ptr<presets::PresetFolderRepairTask>& repairTask() override { return task; }

    /** Answers the open question with a button index. */
    void answer (int button)
    {
        auto callback = std::move (pendingAnswer);
        if (callback)
            callback (button);
    }

    juce::File folder;
    presets::PresetFolderRepairSetup setup;
    juce::ValueTree state{"MARLUME"};
    bool showing = true;
    bool inputEnabled = true;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::function<void (int)> pendingAnswer;
    std::unique_ptr<presets::PresetFolderRepairTask> task;
};
} // namespace marlume::test

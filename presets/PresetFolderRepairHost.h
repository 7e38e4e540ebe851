#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace marlume::presets
{
class PresetFolderRepairTask;

/**
    What the folder repair offer needs of the window that saves presets (the
    preset library popup): the processor's folder and state, its status
    line, its save, its input switch and the slot that holds the running
    repair. The offer reaches the host only through a juce::WeakReference,
    so an answer or a completion that arrives after the host is gone does
    nothing. Message thread only.

    The host stops and destroys the task in `repairTask()` (stopThread with
    PresetFolderRepairTask::stopTimeoutMs) first thing in its destructor,
    before any of its other members go.
*/
class PresetFolderRepairHost
{
public:
    virtual ~PresetFolderRepairHost() = default;

    /** The processor's user preset folder, exactly as its preset manager
        reports it. */
    virtual juce::File getUserPresetDirectory() const = 0;

    /** A detached copy of the processor's whole state tree (copyState of
        its parameter state). */
    virtual juce::ValueTree copyPluginState() const = 0;

    /** Shows the repair question asynchronously with `message` and calls
        `answer` with the index of the chosen button: 0 "Repair & Save",
        1 "Cancel" (also for a dismissed box). */
    virtual void askToRepairPresetFolder (const juce::String& message, std::function<void (int)> answer) = 0;

    /** Sets the status line: its text colour, its text (no notification),
        and the remembered status text. */
    virtual void setStatusLine (const juce::String& text, juce::Colour colour) = 0;

    /** Lets the host take input again, or not while a repair runs. */
    virtual void setInputEnabled (bool enabled) = 0;

    /** Whether the host is on screen now. */
    virtual bool isShowingOnScreen() const = 0;

    /** Saves the current sound under `name`, replacing the preset with
        `replaceId` when that is not empty; on success shows `successText`.
        A permission failure makes a repair offer only when `offerRepair`. */
    virtual void performSave (const juce::String& name, const juce::String& replaceId,
                              const juce::String& successText, bool offerRepair) = 0;

    /** The running repair, empty when none runs. */
    virtual std::unique_ptr<PresetFolderRepairTask>& repairTask() = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetFolderRepairHost)
};
} // namespace marlume::presets

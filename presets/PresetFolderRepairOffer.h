#pragma once

#include "presets/PresetFolderRepairHost.h"
#include "presets/PresetFolderRepairTask.h"

namespace marlume::presets
{
/** The effective user's home folder from the password database, the one the
    repair tool walks; an empty File when there is none. */
juce::File presetRepairToolHome();

/** Where the folder repair offer finds its collaborators; the defaults are
    the product's. */
struct PresetFolderRepairSetup
{
    std::function<juce::File()> locateTool = presetRepairHelper;
    /** The home folder the repair tool walks. */
    juce::File repairHome = presetRepairToolHome();
    PresetRepairLaunch launch;
    std::function<bool (juce::Thread&)> startTask = [] (juce::Thread& task)
    { return task.startThread(); };
    /** The question mentions an authorization prompt only when one can
        appear. */
    bool mayAskForAuthorization = makePrivilegedRepairRunner() != nullptr;
};

/**
    The offer to repair the user preset folder after a save was refused for
    lack of permission, and the one retried save.

    Flow, all on the message thread except the repair itself:
    offer (a save failed with a permission error) -> the host asks the user ->
    answer ("Repair & Save": the host is disabled, the state is copied, a
    PresetFolderRepairTask starts) -> the task's thread runs the launcher ->
    complete (the task is stopped and destroyed, the host enabled again; a
    failure goes to the status line; a success repeats the save once, with no
    second offer, but only when the sound is the one the user tried to save).

    The offer is made only for the default user folder, and only when that
    folder is the one the repair tool will repair: the tool starts from the
    home folder in the password database, while JUCE resolves "~" through
    $HOME (and may take the application-data folder from
    ~/.config/user-dirs.dirs). When the two disagree, a repair would change
    another folder than the one the save failed in, so no offer is made and
    the save's error stays on the status line.
*/
class PresetFolderRepairOffer
{
public:
    /** A save the offer repeats: the arguments of the failed performSave. */
    struct SaveRequest
    {
        juce::String name, replaceId, successText;
    };

    /** Called by the host's save after a failure with a permission error,
        with that save's arguments. */
    static void offer (PresetFolderRepairHost& host, const SaveRequest& request, const PresetFolderRepairSetup& setup = {});

    /** The handler of the host's question; `button` 0 means "Repair & Save". */
    static void answer (const juce::WeakReference<PresetFolderRepairHost>& host, int button,
                        const SaveRequest& request, const PresetFolderRepairSetup& setup);

    /** The task's result, delivered on the message thread. */
    static void complete (const juce::WeakReference<PresetFolderRepairHost>& host, const SaveRequest& request,
                          const juce::ValueTree& snapshot, const juce::Result& result);

    /** Whether a save refused in `userFolder` gets the offer; see the class
        comment. */
    static bool isOffered (const juce::File& userFolder, const juce::File& repairHome);

    static juce::String questionMessage (bool mayAskForAuthorization);

    static constexpr const char* questionTitle = "Restore Preset Folder Access";
    static constexpr const char* repairButton = "Repair & Save";
    static constexpr const char* cancelButton = "Cancel";
    static constexpr int repairButtonIndex = 0;

    static constexpr juce::uint32 progressColour = 0xFF43553D;
    static constexpr juce::uint32 errorColour = 0xFF8B3828;

    static constexpr const char* restoringText = "Restoring preset folder access. Your sound stays loaded...";
    static constexpr const char* startFailedText = "Could not start folder repair. Nothing saved; try Save again.";
    static constexpr const char* soundChangedText = "Folder access restored. Your sound changed during repair; press Save to save the current sound.";
};
} // namespace marlume::presets

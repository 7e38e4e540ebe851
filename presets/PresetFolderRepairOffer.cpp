/*
 * Turns a save refused for lack of permission into a question, a background repair and one retry.
 * Control returns to the message loop between these steps, so the later ones reach the host
 * through a weak reference and test it again. The host owns the task in the slot that repairTask()
 * returns; answer fills it, and complete or a failed start empties it and enables the input that
 * answer disabled.
 */
#include "presets/PresetFolderRepairOffer.h"

#include "presets/PresetFolderChain.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace marlume::presets
{
namespace
{
/** Equal paths, or two paths to one existing folder (a home reached through
    a link, say). */
bool sameFolder (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat first
    {
    }, second{};
    // stat follows links, so two routes to one folder give the same device and inode; a path that
    // does not exist gives false. One S_ISDIR test is enough, since equal identities mean the same
    // folder.
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0 && S_ISDIR (first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Taking the pointer by value leaves the owner's slot empty while the thread is waited for; a null
// task is accepted.
void stopAndDestroy (std::unique_ptr<PresetFolderRepairTask> task)
{
    if (task != nullptr)
        task->stopThread (PresetFolderRepairTask::stopTimeoutMs);
}
} // namespace

void PresetFolderRepairOffer::offer (PresetFolderRepairHost& host, const SaveRequest& request, const PresetFolderRepairSetup& setup)
{
    if (!isOffered (host.getUserPresetDirectory(), setup.repairHome))
        return;

    host.askToRepairPresetFolder (questionMessage (setup.mayAskForAuthorization),
                                  [weakHost = juce::WeakReference<PresetFolderRepairHost> (&host), request, setup] (int button)
                                  { answer (weakHost, button, request, setup); });
}

void PresetFolderRepairOffer::answer (const juce::WeakReference<PresetFolderRepairHost>& weakHost, int button,
                                      const SaveRequest& request, const PresetFolderRepairSetup& setup)
{
    if (button != repairButtonIndex)
        return;

    auto* host = weakHost.get();
    if (host == nullptr || !host->isShowingOnScreen())
        return;

    host->setInputEnabled (false);
    host->setStatusLine (restoringText, juce::Colour (progressColour));

    const auto tool = setup.locateTool ? setup.locateTool() : juce::File();
    const auto snapshot = host->copyPluginState();

    auto task = std::make_unique<PresetFolderRepairTask> (
        tool,
        [weakHost, request, snapshot] (juce::Result result)
        { complete (weakHost, request, snapshot, result); },
        setup.launch);

    // The new task is in the slot before an earlier one is stopped; that wait can hold the message
    // thread for up to stopTimeoutMs.
    stopAndDestroy (std::exchange (host->repairTask(), std::move (task)));

    auto& current = host->repairTask();
    const bool started = setup.startTask ? setup.startTask (*current) : current->startThread();

    if (!started)
    {
        // No thread runs, so complete will not be called and the host has to be released here.
        stopAndDestroy (std::move (current));
        host->setInputEnabled (true);
        host->setStatusLine (startFailedText, juce::Colour (errorColour));
    }
}

void PresetFolderRepairOffer::complete (const juce::WeakReference<PresetFolderRepairHost>& weakHost, const SaveRequest& request,
                                        const juce::ValueTree& snapshot, const juce::Result& result)
{
    auto* host = weakHost.get();
    if (host == nullptr)
        return;

    // This destroys the task and its callback, yet the current call survives because run() posted
    // a copy of the callback. The thread may still be leaving run(), hence the stop.
    stopAndDestroy (std::move (host->repairTask()));
    host->setInputEnabled (true);

    if (result.failed())
    {
        host->setStatusLine (result.getErrorMessage(), juce::Colour (errorColour));
        return;
    }

    if (!host->copyPluginState().isEquivalentTo (snapshot))
    {
        host->setStatusLine (soundChangedText, juce::Colour (progressColour));
        return;
    }

    if (host->isShowingOnScreen())
        host->performSave (request.name, request.replaceId, request.successText, false);
}

bool PresetFolderRepairOffer::isOffered (const juce::File& userFolder, const juce::File& repairHome)
{
    const auto applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    auto defaultFolder = applicationData;
    for (const auto* name : folder_chain::userFolder)
        defaultFolder = defaultFolder.getChildFile (name);

    if (userFolder != defaultFolder || repairHome == juce::File())
        return false;

    return sameFolder (applicationData, repairHome.getChildFile (folder_chain::applicationDataFolderInHome));
}

juce::File presetRepairToolHome()
{
    const auto suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer (suggested > 0 ? (size_t)suggested : 16384);
    passwd entry{};
    passwd* found = nullptr;

    // A user without an entry is reported as return value 0 with a null found, so both are tested.
    // A home path that is not absolute is refused.
    if (::getpwuid_r (::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};

    // pw_dir points into buffer, so its text is copied into the String before buffer is destroyed.
    return juce::File (juce::String::fromUTF8 (found->pw_dir));
}

juce::String PresetFolderRepairOffer::questionMessage (bool mayAskForAuthorization)
{
    juce::String message ("The system blocked saving to MARLUME's preset folder. Restore access and retry this save?\n\n"
                          "Existing presets stay in the same folder and will not be deleted. "
                          "Only MARLUME's own preset access is repaired.");

    if (mayAskForAuthorization)
        message << " The system may ask for administrator authorization.";

    return message;
}
} // namespace marlume::presets

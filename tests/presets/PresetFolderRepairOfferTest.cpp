#include "presets/PresetFolderChain.h"
#include "presets/RepairStandIn.h"
#include "presets/RepairTestHost.h"

#include <gtest/gtest.h>

using namespace marlume::presets;
using namespace marlume::test;

namespace
{
constexpr auto progress = PresetFolderRepairOffer::progressColour;
constexpr auto error = PresetFolderRepairOffer::errorColour;

// Builds the path from the same list of folder names that the presets code declares, so the
// fixture does not carry its own copy of them.
juce::File defaultUserFolder (const juce::File& home)
{
    auto folder = home.getChildFile (".config");
    for (const auto* name : folder_chain::userFolder)
        folder = folder.getChildFile (name);
    return folder;
}

/** A scratch home that is both JUCE's "~" and the home the tool walks, a
    stand-in tool, and a popup on the default user folder whose save has
    just failed with a permission error. */
class RepairOffer : public ::testing::Test
{
protected:
    explicit RepairOffer (const juce::String& script = stand_in::succeeds)
        : standIn (script)
    {
        setup.locateTool = [tool = standIn.tool]
        { return tool; };
        setup.repairHome = home.folder();
        setup.launch = standIn.launch;
        setup.mayAskForAuthorization = false;
        makeHost();
    }

    // A new host starts with an empty log. saveAndAnswer relies on this, as it expects exactly one
    // question.
    void makeHost() { host = std::make_unique<RepairTestHost> (defaultUserFolder (home.folder()), setup); }

    /** The failed save of the popup, and the user's answer. */
    void saveAndAnswer (int button)
    {
        // The final true permits the repair offer. Button 0 is "Repair & Save" and 1 is cancel.
        host->performSave ("Bright Pad", "", "Saved Bright Pad", true);
        ASSERT_EQ (host->log->questions.size(), 1u);
        host->answer (button);
    }

    // Waits by pumping messages, not by sleeping, so that the host can handle the end of the task
    // on this thread.
    bool waitForRepairToEnd()
    {
        return pumpMessagesUntil ([this]
                                  { return host->task == nullptr; });
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ScopedHome home;
    RepairStandIn standIn;
    PresetFolderRepairSetup setup;
    std::unique_ptr<RepairTestHost> host;
};

class FailingRepairOffer : public RepairOffer
{
protected:
    FailingRepairOffer()
        : RepairOffer (stand_in::wrongOwner)
    {
    }
};

class HangingRepairOffer : public RepairOffer
{
protected:
    HangingRepairOffer()
        : RepairOffer (stand_in::sleeps)
    {
    }
};
} // namespace

TEST_F (RepairOffer, IsMadeOnlyForTheDefaultFolderOfTheHomeTheToolRepairs)
{
    const auto folder = defaultUserFolder (home.folder());
    EXPECT_TRUE (PresetFolderRepairOffer::isOffered (folder, home.folder()));

    // A folder from a constructor argument or MARLUME_USER_PRESET_DIR.
    EXPECT_FALSE (PresetFolderRepairOffer::isOffered (home.folder().getChildFile ("Custom"), home.folder()));
    // $HOME is not the home in the password database: the tool would repair
    // another folder than the one the save failed in.
    EXPECT_FALSE (PresetFolderRepairOffer::isOffered (folder, home.folder().getChildFile ("elsewhere")));
    // An empty file stands for an unknown home, which gets no offer.
    EXPECT_FALSE (PresetFolderRepairOffer::isOffered (folder, juce::File()));

    // The same home reached through a link is the same folder.
    ASSERT_TRUE (home.folder().getChildFile (".config").createDirectory());
    // The link lies in a scratch folder of its own, so the two paths have no text in common that a
    // plain comparison could match.
    const auto link = juce::File (scratch::makeFolder ("marlume-home-link")).getChildFile ("home");
    ASSERT_TRUE (home.folder().createSymbolicLink (link, true));
    EXPECT_TRUE (PresetFolderRepairOffer::isOffered (folder, link));
    scratch::removeFolder (link.getParentDirectory().getFullPathName().toStdString());
}

TEST_F (RepairOffer, ACustomFolderGetsNoQuestion)
{
    // The save below still permits an offer, so the folder alone is what prevents the question.
    host->folder = home.folder().getChildFile ("Custom");
    host->performSave ("Bright Pad", "", "Saved Bright Pad", true);

    EXPECT_TRUE (host->log->questions.empty());
    ASSERT_EQ (host->log->statuses.size(), 1u);
    EXPECT_TRUE (host->log->statuses.back().first.startsWith ("Permission denied")) << "the save's error stays";
}

TEST_F (RepairOffer, TheQuestionNamesTheSystemAndAnAuthorizationOnlyWhenOneCanAppear)
{
    host->performSave ("Bright Pad", "", "Saved Bright Pad", true);
    ASSERT_EQ (host->log->questions.size(), 1u);
    EXPECT_EQ (host->log->questions.front(),
               "The system blocked saving to MARLUME's preset folder. Restore access and retry this save?\n\n"
               "Existing presets stay in the same folder and will not be deleted. Only MARLUME's own preset access is repaired.");

    EXPECT_TRUE (PresetFolderRepairOffer::questionMessage (true).endsWith (
        "repaired. The system may ask for administrator authorization."));
    // By default the authorization sentence appears exactly when this platform has a privileged
    // runner to ask with.
    EXPECT_EQ (PresetFolderRepairSetup().mayAskForAuthorization, makePrivilegedRepairRunner() != nullptr);
}

TEST_F (RepairOffer, CancelOrAClosedPopupChangesNothing)
{
    saveAndAnswer (1);
    // The one status is the error of the failed save. No change of the enabled state means that
    // input was never blocked.
    EXPECT_EQ (host->log->statuses.size(), 1u);
    EXPECT_TRUE (host->log->enabledChanges.empty());
    EXPECT_EQ (host->task, nullptr);

    // "Repair & Save" for a popup no longer showing, or gone.
    makeHost();
    // The question is still asked, but its answer must have no effect because the popup is hidden.
    host->showing = false;
    saveAndAnswer (0);
    EXPECT_EQ (host->task, nullptr);
    EXPECT_TRUE (host->log->enabledChanges.empty());

    makeHost();
    host->performSave ("Bright Pad", "", "Saved Bright Pad", true);
    // The answer callback and the log are taken out so that both outlive the popup. Calling the
    // answer afterwards must not touch the destroyed host.
    auto answer = std::move (host->pendingAnswer);
    const auto log = host->log;
    host.reset();
    answer (0);
    EXPECT_TRUE (log->enabledChanges.empty());
    EXPECT_EQ (log->statuses.size(), 1u);
}

TEST_F (RepairOffer, AThreadThatCannotStartLeavesThePopupUsable)
{
    // Stands for a thread that fails to start. No end of task will follow, so the popup must take
    // input again at once.
    setup.startTask = [] (juce::Thread&)
    { return false; };
    makeHost();

    saveAndAnswer (0);
    EXPECT_EQ (host->task, nullptr);
    EXPECT_TRUE (host->inputEnabled);
    ASSERT_FALSE (host->log->statuses.empty());
    EXPECT_EQ (host->log->statuses.back(),
               std::make_pair (juce::String ("Could not start folder repair. Nothing saved; try Save again."), error));
}

TEST_F (RepairOffer, ASuccessOnAnUnchangedSoundRepeatsTheSaveOnceWithoutASecondOffer)
{
    saveAndAnswer (0);
    // No messages have been pumped since the answer, so the host still holds the task however
    // quickly the tool finishes.
    EXPECT_FALSE (host->inputEnabled) << "no input while the repair runs";
    EXPECT_NE (host->task, nullptr);
    EXPECT_EQ (host->log->statuses.back(),
               std::make_pair (juce::String ("Restoring preset folder access. Your sound stays loaded..."), progress));

    ASSERT_TRUE (waitForRepairToEnd());
    EXPECT_TRUE (host->inputEnabled);
    ASSERT_EQ (host->log->saves.size(), 2u);
    const auto& retried = host->log->saves.back();
    EXPECT_EQ (retried.name, "Bright Pad");
    EXPECT_EQ (retried.replaceId, "");
    EXPECT_EQ (retried.successText, "Saved Bright Pad");
    // The repeated save does not permit an offer, which keeps a lasting failure from asking again
    // and again.
    EXPECT_FALSE (retried.offerRepair);

    // The repeated save failed again: its error is shown, no second question.
    pumpMessagesFor (50);
    EXPECT_EQ (host->log->questions.size(), 1u);
    EXPECT_TRUE (host->log->statuses.back().first.startsWith ("Permission denied"));
}

TEST_F (RepairOffer, ASoundChangedDuringTheRepairIsNotSaved)
{
    saveAndAnswer (0);
    // Changing a property of the state while the task runs counts as a changed sound. The log then
    // keeps just the first save.
    host->state.setProperty ("volume", 0.25, nullptr);

    ASSERT_TRUE (waitForRepairToEnd());
    EXPECT_EQ (host->log->saves.size(), 1u);
    EXPECT_EQ (host->log->statuses.back(),
               std::make_pair (juce::String ("Folder access restored. Your sound changed during repair; press Save to save the current sound."),
                               progress));
}

TEST_F (RepairOffer, APopupHiddenWhenTheRepairEndsSavesNothing)
{
    saveAndAnswer (0);
    // Hiding the popup stops the repeated save, but its input must still be enabled again for the
    // next time it is shown.
    host->showing = false;

    ASSERT_TRUE (waitForRepairToEnd());
    EXPECT_EQ (host->log->saves.size(), 1u);
    EXPECT_TRUE (host->inputEnabled);
}

TEST_F (FailingRepairOffer, ShowsTheToolsTextAsAnErrorAndEnablesThePopup)
{
    saveAndAnswer (0);

    ASSERT_TRUE (waitForRepairToEnd());
    EXPECT_TRUE (host->inputEnabled);
    EXPECT_EQ (host->log->saves.size(), 1u);
    // The tool's own text is shown unchanged, in the error colour.
    EXPECT_EQ (host->log->statuses.back(), std::make_pair (juce::String ("Unexpected user folder owner"), error));
}

TEST_F (HangingRepairOffer, ClosingThePopupMidRepairStopsTheTaskAndReportsNothing)
{
    saveAndAnswer (0);
    // Waits until the tool has a process id. Without this the popup could close before the tool
    // was launched, and stopping a running process would go untested.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return standIn.pid() != 0; }));

    // The log is held here because it is read after the host is gone.
    const auto log = host->log;
    const auto statuses = log->statuses.size();
    const auto start = juce::Time::getMillisecondCounter();
    host.reset();
    const auto stopped = juce::Time::getMillisecondCounter() - start;

    EXPECT_LT (stopped, 1000u) << "well within the 5,000 ms stop";
    EXPECT_FALSE (RepairStandIn::processExists (standIn.pid()));

    // Gives a late message from the stopped task time to arrive. It must neither add a status nor
    // repeat the save.
    pumpMessagesFor (200);
    EXPECT_EQ (log->statuses.size(), statuses);
    EXPECT_EQ (log->saves.size(), 1u);
}

// Under ThreadSanitizer: preset folder repairs start, finish and post their
// results from their own threads while the message thread takes completions,
// edits the sound, and closes popups at random moments: before the tool has
// ended, while the task posts, and after the completion ran. The popup is
// reached only through its weak reference and the task's inputs are copies,
// so nothing but the result crosses between the threads.

#include "presets/RepairStandIn.h"
#include "presets/RepairTestHost.h"

#include <gtest/gtest.h>

#include <random>

using namespace marlume::presets;
using namespace marlume::test;

TEST (PresetFolderRepairStress, StartFinishAndCloseRaceTheCompletion)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScopedHome home;
    RepairStandIn succeeding (stand_in::succeeds);
    RepairStandIn failing (stand_in::wrongOwner);

    auto userFolder = home.folder().getChildFile (".config");
    for (const auto* name : {"Application Support", "brasswillow", "MARLUME", "Presets", "User"})
        userFolder = userFolder.getChildFile (name);

    std::mt19937 random (7);
    int completed = 0, closedEarly = 0;

    for (int round = 0; round < 80; ++round)
    {
        auto& standIn = round % 2 == 0 ? succeeding : failing;
        PresetFolderRepairSetup setup;
        setup.locateTool = [tool = standIn.tool]
        { return tool; };
        setup.repairHome = home.folder();
        setup.launch = standIn.launch;
        setup.mayAskForAuthorization = false;

        auto host = std::make_unique<RepairTestHost> (userFolder, setup);
        host->performSave ("Bright Pad", "", "Saved Bright Pad", true);
        ASSERT_EQ (host->log->questions.size(), 1u);
        host->answer (0);
        ASSERT_NE (host->task, nullptr);

        if (random() % 4 == 0)
            host->state.setProperty ("volume", (double)round, nullptr);

        const int closeAfterMs = (int)(random() % 30);
        pumpMessagesUntil ([&]
                           { return host->task == nullptr; },
                           closeAfterMs);

        if (random() % 2 == 0)
        {
            closedEarly += host->task != nullptr ? 1 : 0;
            host.reset();
        }
        else
        {
            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return host->task == nullptr; }));
            EXPECT_TRUE (host->inputEnabled);
            ++completed;
        }

        pumpMessagesFor (2); // a completion posted for a closed popup arrives here
    }

    EXPECT_GT (completed, 0);
    EXPECT_GT (closedEarly, 0);
}

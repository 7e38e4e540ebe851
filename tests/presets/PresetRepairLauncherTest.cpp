/*
 * Runs the preset repair launcher mostly against shell scripts in the tool's place and checks the
 * text it gives back. RepairStandIn writes a script and launch settings that accept it; a test
 * adjusts them, calls repairPresetFolderAccess and compares the outcome through resultText.
 * RecordingStarter and RecordingRunner replace the direct and the privileged run to show what
 * would have been started. The later tests let real processes hang, flood or be cancelled, then
 * check that they are gone.
 */
#include "presets/RepairStandIn.h"
#include "resources/ResourceLookups.h"
#include "resources/VirtualFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace marlume::presets;
using marlume::test::RepairStandIn;
namespace stand_in = marlume::test::stand_in;

namespace
{
const juce::String missingOrChanged = "The preset repair tool is missing or changed. Reinstall the complete MARLUME plugin bundle.";
const juce::String timedOut = "Preset folder repair timed out. No preset was saved.";
const juce::String needsAdministrator = "Restoring preset folder access needs administrator rights. ";
const juce::String noResult = "The preset repair tool ended without a result. No preset was saved.";

/** Bytes this thread has read through read(2) and friends so far. */
juce::int64 bytesReadByThisThread()
{
    // thread-self keeps reads by other threads out of the count. The file holds pairs such as
    // "rchar: 1234", so a word and a number are taken at a time; -1 means that no counter was
    // found.
    std::ifstream io ("/proc/thread-self/io");
    std::string key;
    juce::int64 value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

/** Records starts of the direct run and starts nothing. */
struct RecordingStarter
{
    // Shared because the launch settings hold a copy of the function, and what that copy records
    // must reach the starter the test still holds.
    std::shared_ptr<std::vector<juce::StringArray>> calls = std::make_shared<std::vector<juce::StringArray>>();

    std::function<bool (juce::ChildProcess&, const juce::StringArray&)> function() const
    {
        return [calls = calls] (juce::ChildProcess&, const juce::StringArray& arguments)
        {
            calls->push_back (arguments);
            return false;
        };
    }
};

/** A privileged runner that records what it is handed and reports a fixed
    outcome. */
struct RecordingRunner final : PrivilegedRepairRunner
{
    // Kept apart from the runner, which the launcher receives as a unique_ptr and may have
    // destroyed before the test looks at the calls.
    struct Log
    {
        std::vector<std::pair<juce::File, uid_t>> calls;
    };

    RecordingRunner (std::shared_ptr<Log> logToUse, PrivilegedRepairOutcome outcomeToGive)
        : log (std::move (logToUse))
        , outcome (std::move (outcomeToGive))
    {
    }

    PrivilegedRepairOutcome run (const juce::File& tool, uid_t user, const RepairCancelPredicate&) override
    {
        log->calls.emplace_back (tool, user);
        return outcome;
    }

    static std::function<std::unique_ptr<PrivilegedRepairRunner>()> factory (std::shared_ptr<Log> log, PrivilegedRepairOutcome outcome)
    {
        return [log, outcome]
        { return std::make_unique<RecordingRunner> (log, outcome); };
    }

    std::shared_ptr<Log> log;
    PrivilegedRepairOutcome outcome;
};

juce::String resultText (const juce::Result& result)
{
    return result.wasOk() ? juce::String ("ok") : result.getErrorMessage();
}
} // namespace

TEST (PresetRepairHelper, LiesInTheResourcesFolderOfTheModuleHoldingTheLauncher)
{
    const auto module = marlume::resources::moduleFile();
    EXPECT_EQ (module, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    EXPECT_EQ (presetRepairHelper(),
               module.getParentDirectory().getChildFile ("Resources").getChildFile ("MARLUME-Preset-Repair"));

    // In a bundle: Contents/x86_64-linux/MARLUME.so finds Contents/Resources.
    const juce::File so ("/opt/MARLUME.vst3/Contents/x86_64-linux/MARLUME.so");
    EXPECT_EQ (marlume::resources::VirtualFolder::resourcesFolderOf (so).getChildFile ("MARLUME-Preset-Repair"),
               juce::File ("/opt/MARLUME.vst3/Contents/Resources/MARLUME-Preset-Repair"));
}

TEST (PresetRepairHelperIsValid, HashesUpToTheCeilingAndRefusesALargerFileUnread)
{
    const auto folder = marlume::test::scratch::makeFolder ("marlume-repair-ceiling");
    const juce::File tool = juce::File (folder).getChildFile ("tool");

    juce::MemoryBlock bytes ((size_t)maximumPresetRepairToolBytes);
    // i * 131 alone repeats every 256 bytes; adding i >> 12 shifts each 4096-byte block by one
    // against the block before. Byte 0 is 0 and byte 4096 is 1, so swapping neighbouring blocks
    // would change the digest.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char)(i * 131 + (i >> 12));
    ASSERT_TRUE (tool.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto digest = marlume::test::sha256Hex (bytes.getData(), bytes.getSize());

    EXPECT_TRUE (presetRepairHelperIsValid (tool, digest));
    EXPECT_FALSE (presetRepairHelperIsValid (tool, digest.toUpperCase())) << "the digest compares case-sensitively";
    EXPECT_FALSE (presetRepairHelperIsValid (tool, digest.dropLastCharacters (1)));

    // One byte more: refused before a byte is read, even though its first
    // 4,194,304 bytes carry the expected digest.
    ASSERT_TRUE (tool.appendData ("x", 1));
    // Taken before the counter is read, since hashing the file here reads all of it on this
    // thread.
    const auto wholeDigest = marlume::test::sha256Hex (tool);
    const auto before = bytesReadByThisThread();
    EXPECT_FALSE (presetRepairHelperIsValid (tool, digest));
    EXPECT_FALSE (presetRepairHelperIsValid (tool, wholeDigest));
    if (before >= 0)
    {
        // The difference is not zero even without a read of the tool: the first call's own read of
        // the proc file is counted by the second. 4096 leaves room for that and stays far below
        // the 4 MiB a full hash would read.
        EXPECT_LT (bytesReadByThisThread() - before, 4096);
    }

    // One changed byte of a valid tool.
    bytes[1000] = (char)(bytes[1000] ^ 1);
    ASSERT_TRUE (tool.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_FALSE (presetRepairHelperIsValid (tool, digest));

    marlume::test::scratch::removeFolder (folder);
}

TEST (PresetRepairHelperIsValid, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    const auto folder = marlume::test::scratch::makeFolder ("marlume-repair-kinds");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // check that opened it that way would hang the test.
    const juce::File fifo = juce::File (folder).getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    // The digest of zero bytes, which would match if an unreadable file were taken for one with no
    // content.
    const auto empty = marlume::test::sha256Hex ("", 0);
    for (const auto& file : {juce::File(), juce::File (folder), fifo, juce::File (folder).getChildFile ("missing")})
        EXPECT_FALSE (presetRepairHelperIsValid (file, empty)) << file.getFullPathName();

    marlume::test::scratch::removeFolder (folder);
}

TEST (RepairPresetFolderAccess, AChangedToolIsNeverStarted)
{
    RepairStandIn standIn (stand_in::succeeds);
    RecordingStarter starter;
    standIn.launch.startProcess = starter.function();

    standIn.tool.appendText (" ");
    EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)), missingOrChanged);
    EXPECT_EQ (resultText (repairPresetFolderAccess ({}, {}, standIn.launch)), missingOrChanged);
    EXPECT_TRUE (starter.calls->empty());
}

TEST (RepairPresetFolderAccess, StartsTheVerifiedToolWithTheUserAndNothingElse)
{
    RepairStandIn standIn (stand_in::succeeds);
    RecordingStarter starter;
    standIn.launch.startProcess = starter.function();

    EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)),
               "The system could not start the preset folder repair tool.");
    ASSERT_EQ (starter.calls->size(), 1u);
    EXPECT_EQ (starter.calls->front().joinIntoString ("|"), standIn.tool.getFullPathName() + "|--user|4242");

    // Emptied so that the last check speaks for the cancelled call alone. Its predicate is true
    // from the outset, which stops the run before the start.
    starter.calls->clear();
    EXPECT_EQ (resultText (repairPresetFolderAccess (
                   standIn.tool, []
                   { return true; },
                   standIn.launch)),
               "Folder repair was cancelled.");
    EXPECT_TRUE (starter.calls->empty());
}

TEST (RepairPresetFolderAccess, TheToolsOutputAndStatusDecide)
{
    struct Row
    {
        const char* what;
        juce::String script;
        juce::String expected;
    };

    const Row rows[]{
        {"success line and status 0", stand_in::succeeds, "ok"},
        {"the tool's refusal, exactly", stand_in::wrongOwner, "Unexpected user folder owner"},
        {"output trimmed", "printf '\\n  Invalid user identity \\n\\n'; exit 1", "Invalid user identity"},
        {"arguments as the tool sees them", "echo \"$0|$1|$2|$#\"; exit 2", "TOOL|--user|4242|2"},
        {"status 77 without a privileged runner", stand_in::needsRights,
         needsAdministrator + "Restore preset folder ownership: Operation not permitted"},
        {"status 0 without the success line", "exit 0", noResult},
        {"status 0 with other output", "echo done; exit 0", "done"},
        {"killed by a signal", "kill -KILL $$", noResult},
        {"killed by a signal after writing", "echo 'Scanning'; kill -SEGV $$", "Scanning"},
        {"a status other than 77 that is silent", "exit 3", noResult},
    };

    for (const auto& row : rows)
    {
        RepairStandIn standIn (row.script);
        const auto expected = row.expected.replace ("TOOL", standIn.tool.getFullPathName());
        EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)), expected) << row.what;
    }
}

TEST (RepairPresetFolderAccess, StatusSeventySevenGoesToThePrivilegedRunnerOnce)
{
    using Status = PrivilegedRepairOutcome::Status;
    struct Row
    {
        PrivilegedRepairOutcome outcome;
        juce::String expected;
    };

    // The failed outcome carries text from the runner, which is trimmed like the direct run's
    // output: " Invalid user identity\n" loses its space and its newline.
    const Row rows[]{
        {{Status::repaired, {}}, "ok"},
        {{Status::authorizationCancelled, {}}, "Folder repair was cancelled. Nothing saved; your sound is unchanged."},
        {{Status::timedOut, {}}, "Authorization timed out. Save again when ready."},
        {{Status::couldNotStart, {}}, "The system could not show the preset folder authorization dialog."},
        {{Status::failed, " Invalid user identity\n"}, "The system could not restore preset folder access. Invalid user identity"},
    };

    for (const auto& row : rows)
    {
        RepairStandIn standIn (stand_in::needsRights);
        auto log = std::make_shared<RecordingRunner::Log>();
        standIn.launch.makePrivilegedRunner = RecordingRunner::factory (log, row.outcome);

        EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)), row.expected);
        ASSERT_EQ (log->calls.size(), 1u);
        EXPECT_EQ (log->calls.front().first, standIn.tool);
        EXPECT_EQ (log->calls.front().second, 4242u);
    }

    // A cancellation requested while the direct run ends reaches no runner.
    RepairStandIn standIn ("touch \"$0.ran\"; exit 77");
    // The script creates this file just before it exits with 77. The predicate is therefore false
    // at the start, which lets the direct run begin, and true once status 77 is known.
    const juce::File ran (standIn.tool.getFullPathName() + ".ran");
    auto log = std::make_shared<RecordingRunner::Log>();
    standIn.launch.makePrivilegedRunner = RecordingRunner::factory (log, {Status::repaired, {}});
    const auto result = repairPresetFolderAccess (
        standIn.tool, [&]
        { return ran.exists(); },
        standIn.launch);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (log->calls.empty());
}

TEST (RepairPresetFolderAccess, AHangingToolIsKilledAtTheLimitAndReaped)
{
    // exec lets sleep take over the shell's process id, so the id in the file is that of the
    // process the launcher has to kill.
    RepairStandIn standIn (stand_in::sleeps);
    standIn.launch.directRunLimitMs = 400;

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)), timedOut);
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    // The lower bound rules out a kill before the limit; the upper one leaves 1100 ms for killing
    // and reaping, far from the script's 30 s sleep.
    EXPECT_GE (elapsed, 400u);
    EXPECT_LT (elapsed, 1500u);
    // processExists is false for 0, so without an id from the script the next check would pass and
    // prove nothing.
    ASSERT_GT (standIn.pid(), 0);
    EXPECT_FALSE (RepairStandIn::processExists (standIn.pid())) << "killed and reaped, no zombie";
}

TEST (RepairPresetFolderAccess, ACancelEndsTheRunWithinAPollAndTheKill)
{
    RepairStandIn standIn (stand_in::sleeps);
    // Flag and timestamp in one: 0 means no cancel yet, another value is when it was requested.
    // Atomic because the canceller thread writes it while the launcher's predicate reads it.
    std::atomic<juce::uint32> cancelledAt{0};

    std::thread canceller ([&]
                           {
        for (int i = 0; i < 1000 && standIn.pid() == 0; ++i) // the script has started
            juce::Thread::sleep (5);
        juce::Thread::sleep (150);
        cancelledAt = juce::Time::getMillisecondCounter(); });

    const auto result = repairPresetFolderAccess (
        standIn.tool, [&]
        { return cancelledAt.load() != 0; },
        standIn.launch);
    const auto ended = juce::Time::getMillisecondCounter();
    canceller.join();

    // A cancel during the run gives the timeout text, unlike one present before the start, which
    // gives "Folder repair was cancelled."
    EXPECT_EQ (resultText (result), timedOut);
    // The subtraction is unsigned: had the run ended before the cancel, the difference would wrap
    // to a huge number and fail here.
    EXPECT_LT (ended - cancelledAt.load(), 400u) << "about 100 ms of polling plus the kill";
    EXPECT_FALSE (RepairStandIn::processExists (standIn.pid()));
}

TEST (RepairPresetFolderAccess, AFloodingToolEndsAtTheLimit)
{
    // The output never ends, so the limit has to hold while data keeps coming; reading until the
    // stream closes would never return.
    RepairStandIn standIn ("echo $$ > $PIDFILE; exec yes 'flood flood flood flood'");
    standIn.launch.directRunLimitMs = 400;

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (resultText (repairPresetFolderAccess (standIn.tool, {}, standIn.launch)), timedOut);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
    EXPECT_FALSE (RepairStandIn::processExists (standIn.pid()));
}

TEST (WaitForPresetRepairProcess, ReportsAFinishedProcessAndKillsAnOverdueOne)
{
    juce::ChildProcess quick;
    ASSERT_TRUE (quick.start (juce::StringArray{"/bin/sh", "-c", "exit 0"}));
    EXPECT_TRUE (waitForPresetRepairProcess (quick, 5000, {}));

    juce::ChildProcess slow;
    ASSERT_TRUE (slow.start (juce::StringArray{"/bin/sleep", "30"}));
    const auto start = juce::Time::getMillisecondCounter();
    // The call itself kills the overdue process before it returns; otherwise sleep would run on
    // for 30 s and isRunning would still be true.
    EXPECT_FALSE (waitForPresetRepairProcess (slow, 250, {}));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
    EXPECT_FALSE (slow.isRunning());
}

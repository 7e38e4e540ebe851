// The launcher with the real repair tool, on trees made by the tool's own
// fixture builder. The launcher runs in a program of its own
// (marlume_preset_repair_launch_probe), started as the fixture's test user,
// so the tool sees exactly what it sees inside a plug-in: the user's id and
// that user's home from the password database. Only as root: the tool's
// normal form repairs the home of whoever runs it, and without root that
// would be the real one.

#include "tools/preset-repair/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

using namespace marlume::repair::test;

namespace
{
struct ProbeReport
{
    std::vector<std::string> runnerCalls;
    std::string result;
    std::string raw;
};

/** Copies the probe beside the fixture's tool, where the test user can run it. */
const std::string& probeCopy()
{
    static const std::string copy = []
    {
        const auto& env = RepairEnvironment::get();
        const std::string target = env.top + "/tool/launch-probe";
        std::filesystem::copy_file (MARLUME_LAUNCH_PROBE, target, std::filesystem::copy_options::overwrite_existing);
        ::chmod (target.c_str(), 0755);
        return target;
    }();
    return copy;
}

/** Runs the probe with `arguments`, as the test user or as root, and reads
    what it printed. Between fork and exec the child only changes its
    identity. */
ProbeReport runProbe (const std::vector<std::string>& arguments, bool asUser)
{
    const auto& env = RepairEnvironment::get();
    const std::string program = probeCopy();
    std::vector<char*> argv{const_cast<char*> (program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* environment[]{path, nullptr};

    int channel[2];
    if (::pipe2 (channel, O_CLOEXEC) != 0)
        return {{}, {}, "pipe failed"};

    const gid_t group = env.gid;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2 (channel[1], STDOUT_FILENO);
        ::dup2 (channel[1], STDERR_FILENO);
        if (asUser && (::setgroups (1, &group) != 0 || ::setgid (env.gid) != 0 || ::setuid (env.uid) != 0))
            ::_exit (126);
        if (::chdir ("/") != 0)
            ::_exit (125);
        ::execve (program.c_str(), argv.data(), environment);
        ::_exit (127);
    }
    ::close (channel[1]);

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd stream{channel[0], POLLIN, 0};
        if (left <= 0 || ::poll (&stream, 1, (int)left) <= 0)
        {
            ::kill (child, SIGKILL);
            output += "[probe killed after the time limit]";
            break;
        }
        char buffer[1024];
        const auto got = ::read (channel[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        output.append (buffer, (size_t)got);
    }
    ::close (channel[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    ProbeReport report;
    report.raw = output + " [status " + std::to_string (status) + "]";
    std::istringstream lines (output);
    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("runner ", 0) == 0)
            report.runnerCalls.push_back (line.substr (7));
        else if (line.rfind ("result ", 0) == 0)
            report.result = line.substr (7);
    }
    return report;
}

class LauncherWithTheRealTool : public RepairTreeTest
{
protected:
    void SetUp() override
    {
        RepairTreeTest::SetUp();
        if (!env.isRoot())
            GTEST_SKIP() << "the tool's normal form repairs the caller's real home; needs root and a test user";
    }

    /** The "User" tree with one root-owned preset the user cannot take back. */
    void buildRootOwnedPreset()
    {
        makeFolder (product, 0755, env.uid, env.gid);
        makeFolder (presets, 0755, env.uid, env.gid);
        makeFolder (user, 0755, env.uid, env.gid);
        makeFile (user + "/Root Owned.marlumepreset", 0644, 0, 0);
    }

    std::string uidText() const { return std::to_string (env.uid); }
};
} // namespace

TEST_F (LauncherWithTheRealTool, RepairsACleanTree)
{
    const auto report = runProbe ({env.tool}, true);
    EXPECT_EQ (report.result, "ok") << report.raw;
    EXPECT_TRUE (report.runnerCalls.empty());
    EXPECT_TRUE (exists (uncategorized));
}

TEST_F (LauncherWithTheRealTool, ARootOwnedPresetNeedsAdministratorRights)
{
    buildRootOwnedPreset();

    // The default build: no privileged run, the tool's own explanation.
    auto report = runProbe ({env.tool}, true);
    EXPECT_EQ (report.result, "Restoring preset folder access needs administrator rights. "
                              "Restore preset folder ownership: Operation not permitted")
        << report.raw;
    EXPECT_TRUE (report.runnerCalls.empty());

    // A packager's runner gets the verified tool and the user once.
    report = runProbe ({env.tool, "succeed"}, true);
    EXPECT_EQ (report.result, "ok") << report.raw;
    EXPECT_EQ (report.runnerCalls, std::vector<std::string>{env.tool + " " + uidText()});

    report = runProbe ({env.tool, "cancel"}, true);
    EXPECT_EQ (report.result, "Folder repair was cancelled. Nothing saved; your sound is unchanged.") << report.raw;
    EXPECT_EQ (report.runnerCalls.size(), 1u);
}

TEST_F (LauncherWithTheRealTool, AHomeOfAnotherOwnerIsRefusedWithTheToolsText)
{
    ASSERT_EQ (::lchown (home.c_str(), 0, 0), 0);
    ASSERT_EQ (::chmod (home.c_str(), 0755), 0);

    const auto report = runProbe ({env.tool}, true);
    EXPECT_EQ (report.result, "Unexpected user folder owner") << report.raw;
}

TEST_F (LauncherWithTheRealTool, AsRootTheToolRefusesTheUserIdentity)
{
    const auto report = runProbe ({env.tool}, false);
    EXPECT_EQ (report.result, "Invalid user identity") << report.raw;
}

TEST_F (LauncherWithTheRealTool, AChangedToolIsNotRun)
{
    const std::string changed = env.top + "/tool/changed";
    std::filesystem::copy_file (env.tool, changed, std::filesystem::copy_options::overwrite_existing);
    {
        const int fd = ::open (changed.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, "", 1), 1);
        ::close (fd);
    }
    ::chmod (changed.c_str(), 0755);

    const auto report = runProbe ({changed}, true);
    EXPECT_EQ (report.result, "The preset repair tool is missing or changed. Reinstall the complete MARLUME plugin bundle.") << report.raw;
    EXPECT_FALSE (exists (product)) << "nothing ran";
    ::unlink (changed.c_str());
}

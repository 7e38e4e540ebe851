#pragma once

#include "tools/preset-repair/SystemCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace marlume::repair::test
{
/** What a run of the tool printed and how it ended (the exit status, or
    minus the signal that ended it). */
struct RunResult
{
    int status = -1;
    std::string out;
    std::string err;
};

/** Who runs the tool: root, or the user whose presets are repaired. */
enum class As
{
    root,
    user
};

/**
    The identity and the fixture every test of the tool shares, set up once
    per process.

    As root: a test user made with useradd (the first free id from 61000,
    its own group, no login) whose home is "home" inside a mkdtemp folder
    under /tmp/marlume-repair-test-; the tool is copied beside it, mode 0755,
    so the user can run it after the drop. The user is deleted and the folder
    removed at the end, pass or fail; a user left by a run that was killed
    (its process no longer exists) is deleted at the next start.

    Not root: the caller is the user, and runs use test mode on the same
    kind of folder; rows that need root skip.
*/
class RepairEnvironment : public ::testing::Environment
{
public:
    static RepairEnvironment& get();

    void SetUp() override;
    void TearDown() override;

    bool isRoot() const { return root; }

    uid_t uid = 0;
    gid_t gid = 0;
    std::string userName;
    std::string top;  ///< the mkdtemp folder under the test prefix
    std::string home; ///< the user's home folder inside it
    std::string tool; ///< the copy of the tool that the test user runs

private:
    void createUser();
    void deleteUser();
    static void deleteStaleUsers();

    bool root = false;
    bool userCreated = false;
};

/** Runs the built tool (its copy in the fixture) with `arguments`, as
    `who`: root runs it as root; the user as the test user (dropping from
    root when the tests run as root). No environment, at most 20 s. */
RunResult runTool (const std::vector<std::string>& arguments, As who);

/** Runs the tool's code with the system-call layer `calls` in a child
    process, as `who`, and collects the same output as runTool. */
RunResult runWithCalls (const std::vector<std::string>& arguments, SystemCalls& calls, As who);

/** The arguments that repair the test user's folder: "--user <uid>" as root,
    test mode on the home folder otherwise. */
std::vector<std::string> repairArguments();

/** The text of a successful run. */
inline const std::string successLine = "Preset access restored and verified in the original folder.\n";

// Tree building. Paths are absolute; owner and group are given explicitly
// (root-owned items need a run as root). Failures are fatal to the test.
void makeFolder (const std::string& path, mode_t mode, uid_t owner, gid_t group);
void makeFile (const std::string& path, mode_t mode, uid_t owner, gid_t group);
void makeLink (const std::string& target, const std::string& path);
void makeFifo (const std::string& path, uid_t owner, gid_t group);

/** Gives `path` a POSIX access (or a folder's default) ACL with an entry for
    `user`, as a raw xattr. False when the file system refuses ACLs. */
bool giveAcl (const std::string& path, bool defaultRules, uid_t user);
bool hasAcl (const std::string& path, bool defaultRules);

/** Sets the immutable/append-only flags; false when refused. */
bool setLockFlags (const std::string& path, unsigned flags);

struct stat inspect (const std::string& path); // lstat: links are not followed
bool exists (const std::string& path);
std::vector<std::string> entryNames (const std::string& folder);

/** Removes a tree without following links, clearing lock flags and giving
    back the permission to list folders on the way. */
void removeTree (const std::string& path);

/**
    A fresh home folder for each test, with the maker's folders in place:
    home / ".config" / "Application Support" / "brasswillow", all the user's.
    The product folders below are the test's own.
*/
class RepairTreeTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    RepairEnvironment& env = RepairEnvironment::get();
    std::string home, config, maker, product, presets, user, uncategorized;
};
} // namespace marlume::repair::test

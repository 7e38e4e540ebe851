/*
 * Checks how preset folders are created and how their owner's permission bits are restored, by
 * setting real modes on scratch folders and reading them back. Since permission checks mean little
 * to root, most cases call the code in a child process that drops to an ordinary user and sends
 * back a line of text. The parent then compares that text and inspects the folders, whose changes
 * outlive the child. Where the child cannot switch user, the case is skipped.
 */
#include "presets/PresetFileIo.h"
#include "presets/WritablePresetDirectory.h"
#include "presets/UnprivilegedRun.h"
#include "support/ScopedPresetFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

using marlume::presets::ensureWritablePresetDirectory;
using marlume::test::runUnprivileged;

namespace
{
// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky. A link would report its own mode, not that of its target.
mode_t modeOf (const juce::File& file)
{
    struct stat status {};
    ::lstat (file.getFullPathName().toRawUTF8(), &status);
    return status.st_mode & 07777;
}

/** A folder with the given mode, owned by the user the checks run as. */
juce::File makeFolder (const juce::File& folder, mode_t mode)
{
    // The mode is set by chmod afterwards because the one a new folder gets depends on the umask.
    // Ownership goes to the test user only under root, as only root can give a folder away.
    folder.createDirectory();
    if (::geteuid() == 0)
    {
        EXPECT_EQ (::chown (folder.getFullPathName().toRawUTF8(), marlume::test::unprivilegedUser, marlume::test::unprivilegedGroup), 0);
    }

    EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), mode), 0);
    return folder;
}

std::string resultText (const juce::Result& result)
{
    return result.wasOk() ? "ok" : result.getErrorMessage().toStdString();
}

class WritablePresetDirectory : public ::testing::Test
{
protected:
    // Links resolved, so no link lies above the folders unless a case puts one there.
    const std::string rootPath = marlume::test::scratch::makeFolder ("marlume-permissions");
    const juce::File root { rootPath };

    // The child may run as another user, who needs read and search permission here to reach the
    // folders below.
    void SetUp() override { ASSERT_EQ (::chmod (rootPath.c_str(), 0755), 0); }
    void TearDown() override { marlume::test::scratch::removeFolder (rootPath); }
};

TEST_F (WritablePresetDirectory, OwnerGetsTheThreeBitsBackAndEveryOtherBitIsKept)
{
    // Only the owner's digit may change, and it becomes 7: 01654 turns into 01754, with the sticky
    // bit, group 5 and other 4 as before.
    const struct { mode_t before, after; } cases[] {
        { 01654, 01754 }, // lacks only x; sticky, group and other bits kept
        { 0000, 0700 },
        { 0500, 0700 },
        { 02070, 02770 },
        { 0755, 0755 },   // nothing missing: untouched
    };

    for (const auto& c : cases)
    {
        // The mode appears in decimal, so 01654 gives Folder940; what matters is that each case
        // has its own folder.
        const auto folder = makeFolder (root.getChildFile ("Folder" + juce::String (c.before)), c.before);
        // The child returns text because an expectation that failed inside it would be lost when
        // it exits.
        const auto report = runUnprivileged ([&] { return resultText (ensureWritablePresetDirectory (folder)); });
        if (report.rfind ("skip", 0) == 0)
            GTEST_SKIP() << report;

        EXPECT_EQ (report, "ok");
        EXPECT_EQ (modeOf (folder), c.after) << std::oct << c.before;
    }
}

TEST_F (WritablePresetDirectory, MissingFoldersAreCreatedWithTheirParents)
{
    const auto folder = root.getChildFile ("a/b/c");
    EXPECT_TRUE (ensureWritablePresetDirectory (folder).wasOk());
    EXPECT_TRUE (folder.isDirectory());

    // A plain file where a parent folder is needed makes creation fail. Only the end of the
    // message is compared, which must name the requested folder and not the file in its way.
    const auto blockedByFile = root.getChildFile ("file");
    ASSERT_TRUE (blockedByFile.replaceWithText ("x"));
    const auto result = ensureWritablePresetDirectory (blockedByFile.getChildFile ("sub"));
    EXPECT_TRUE (result.getErrorMessage().endsWith (" [" + blockedByFile.getChildFile ("sub").getFullPathName() + "]"))
        << result.getErrorMessage();
}

TEST_F (WritablePresetDirectory, FoldersBehindLinksAreLeftAlone)
{
    // 0654 lacks the owner's x and would become 0754 if the folder were reached directly, so an
    // unchanged mode shows that the link made the difference.
    const auto real = makeFolder (root.getChildFile ("Real"), 0654);
    const auto realParent = root.getChildFile ("RealParent");
    ASSERT_TRUE (realParent.createDirectory());
    const auto inner = makeFolder (realParent.getChildFile ("Inner"), 0654);

    const auto link = root.getChildFile ("Link");
    const auto linkedParent = root.getChildFile ("LinkedParent");
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    ASSERT_TRUE (realParent.createSymbolicLink (linkedParent, true));

    // Covers a link as the folder itself and a link further up the path. Both calls report ok
    // although nothing is repaired.
    const auto report = runUnprivileged ([&]
    {
        return resultText (ensureWritablePresetDirectory (link)) + " "
               + resultText (ensureWritablePresetDirectory (linkedParent.getChildFile ("Inner")));
    });
    if (report.rfind ("skip", 0) == 0)
        GTEST_SKIP() << report;

    EXPECT_EQ (report, "ok ok");
    EXPECT_EQ (modeOf (real), 0654u);
    EXPECT_EQ (modeOf (inner), 0654u);
}

// Called directly and not through the child, which would give up root first.
TEST_F (WritablePresetDirectory, RootChangesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";

    const auto folder = root.getChildFile ("RootOwned");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0654), 0);

    EXPECT_TRUE (ensureWritablePresetDirectory (folder).wasOk());
    EXPECT_EQ (modeOf (folder), 0654u);
}

TEST_F (WritablePresetDirectory, AnotherOwnersFolderReportsPermissionDeniedAndStaysAsItWas)
{
    // Owned by root: a fresh folder when the tests run as root (the check runs
    // as the test user), the file-system root otherwise.
    const auto folder = ::geteuid() == 0 ? root.getChildFile ("Foreign") : juce::File ("/");
    if (::geteuid() == 0)
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    }
    else if (::access ("/", W_OK) == 0)
    {
        GTEST_SKIP() << "the file-system root is writable";
    }

    // The expected mode is read and not assumed, because the file-system root's mode differs
    // between machines.
    const auto modeBefore = modeOf (folder);
    const auto target = folder.getChildFile ("Bass.marlumepreset");
    const juce::XmlElement xml ("TEST");

    const auto report = runUnprivileged ([&]
    { return resultText (marlume::presets::writePresetXmlAtomically (target, xml, "the preset file")); });
    if (report.rfind ("skip", 0) == 0)
        GTEST_SKIP() << report;

    // The message names the file that was to be written, not the folder that refused it.
    EXPECT_EQ (report, ("Could not write the preset file: Permission denied [" + target.getFullPathName() + "]").toStdString());
    EXPECT_EQ (modeOf (folder), modeBefore);
    EXPECT_FALSE (target.exists());
}
} // namespace

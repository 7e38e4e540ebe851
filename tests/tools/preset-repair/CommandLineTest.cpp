// The command line and the caller's identity, through the built program,
// as root and as the user.

#include "RepairTestSupport.h"

namespace marlume::repair::test
{
namespace
{
// Runs the repair program with chosen argument lists and compares its exit status, standard output
// and error text exactly, then looks at the fixture's folders for what it did or left alone.
// `everyCaller` repeats a check as root and as the user when the tests themselves run as root, and
// as the user alone otherwise. The cases go from lines refused for their form, through ids refused
// for whom they name, to accepted spellings and the separate test mode.
class CommandLine : public RepairTreeTest
{
protected:
    std::vector<As> everyCaller() const
    {
        if (env.isRoot())
            return {As::root, As::user};
        return {As::user};
    }

    /** A user id that is not the caller's. */
    std::string otherUser() const { return std::to_string (env.uid == 60999 ? 60998 : 60999); }
};

TEST_F (CommandLine, RefusesMalformedLinesWithStatusOne)
{
    const std::string uid = std::to_string (env.uid);
    // The number cases sit at the edges of the accepted form: 2147483648 is one above the largest
    // 32-bit signed value, and 0x1F5 is 501 written in hexadecimal, refused although plain digits
    // are expected to pass. A valid pair followed by one more argument fails on the count, and
    // near misses of an option's name are not matched by prefix or regardless of case.
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
    } cases[]{
        {{}, "Expected a user identity\n"},
        {{"--user"}, "Expected a user identity\n"},
        {{"--user", uid, "--user"}, "Expected a user identity\n"},
        {{"--user", "499"}, "Invalid user identity\n"},
        {{"--user", "2147483648"}, "Invalid user identity\n"},
        {{"--user", "501x"}, "Invalid user identity\n"},
        {{"--user", ""}, "Invalid user identity\n"},
        {{"--user", " "}, "Invalid user identity\n"},
        {{"--user", "-1"}, "Invalid user identity\n"},
        {{"--user", "0x1F5"}, "Invalid user identity\n"},
        {{"--users", uid}, "Invalid user identity\n"},
        {{"--User", uid}, "Invalid user identity\n"},
        {{"--test-roots", home}, "Invalid user identity\n"},
    };

    for (As who : everyCaller())
        for (const auto& c : cases)
        {
            const auto result = runTool (c.arguments, who);
            const auto shown = ::testing::PrintToString (c.arguments) + (who == As::root ? " as root" : " as the user");
            EXPECT_EQ (result.status, 1) << shown;
            EXPECT_EQ (result.err, c.error) << shown;
            EXPECT_EQ (result.out, "") << shown;
        }
    EXPECT_FALSE (exists (product)) << "a refused line changes nothing";
}

TEST_F (CommandLine, OnlyRootMayNameAnotherUser)
{
    // Leading white space and a plus sign pass the number rule: what stops
    // these is the identity rule that follows it.
    const std::string other = otherUser();
    // The last id is the largest the number rule lets through, so it too gets as far as the
    // identity rule.
    for (const auto& spelled : {other, std::string (" ").append (other), std::string ("+").append (other), std::string ("2147483647")})
    {
        const auto result = runTool ({"--user", spelled}, As::user);
        EXPECT_EQ (result.status, 1) << spelled;
        EXPECT_EQ (result.err, "Cannot repair another user's presets\n") << spelled;
    }

    if (env.isRoot())
    {
        // Root may name others, so the same id now passes the identity rule and fails only when
        // the account is looked up.
        const auto result = runTool ({"--user", "2147483647"}, As::root);
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, "The signed-in user could not be found\n");
    }
}

TEST_F (CommandLine, WhiteSpaceAndPlusBeforeTheIdAreAccepted)
{
    if (!env.isRoot())
    {
        GTEST_SKIP() << "the only id a user may name is its own, whose real home the tests never touch";
    }

    const std::string uid = std::to_string (env.uid);
    for (As who : everyCaller())
        for (const auto& spelled : {std::string (" ").append (uid), std::string ("+").append (uid), std::string ("\t+").append (uid)})
        {
            const auto result = runTool ({"--user", spelled}, who);
            // The odd spelling has to carry through the whole repair, not just the parsing, so the
            // run must end in success.
            EXPECT_EQ (result.status, 0) << spelled << ": " << result.err;
            EXPECT_EQ (result.out, successLine);
        }
}

TEST_F (CommandLine, TestModeIsTheUsersOwnTreeInAnIsolatedFixture)
{
    if (env.isRoot())
    {
        const auto result = runTool ({"--test-root", home}, As::root);
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, "Test mode is never allowed as administrator\n");
        EXPECT_FALSE (exists (product));
    }

    // Two links inside the fixture, one leading out to /tmp and one back to the fixture itself.
    // Their results below show that the resolved target decides, not the spelled path: "outside"
    // is refused although its path starts in the fixture, and "inside" is accepted.
    makeLink ("/tmp", home + "/outside");
    makeLink (home, home + "/inside");
    const struct
    {
        std::string folder;
        int status;
        std::string out, err;
    } cases[]{
        {"/tmp", 1, "", "Test mode requires an isolated temporary fixture\n"},
        {home + "/outside", 1, "", "Test mode requires an isolated temporary fixture\n"},
        {home + "/missing", 1, "", "Resolve isolated test folder: No such file or directory\n"},
        {home + "/inside", 0, successLine, ""},
    };
    for (const auto& c : cases)
    {
        const auto result = runTool ({"--test-root", c.folder}, As::user);
        EXPECT_EQ (result.status, c.status) << c.folder;
        EXPECT_EQ (result.out, c.out) << c.folder;
        EXPECT_EQ (result.err, c.err) << c.folder;
    }
    // The accepted case did real work: the folder exists and belongs to the user.
    EXPECT_EQ (inspect (uncategorized).st_uid, env.uid);
}
} // namespace
} // namespace marlume::repair::test

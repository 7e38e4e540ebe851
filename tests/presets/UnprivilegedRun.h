#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace marlume::test
{
/** The user permission cases run as when the tests run as root. */
inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr gid_t unprivilegedGroup = 65534;

/** Runs `body` in a child process as an ordinary user (the unprivileged user
    when running as root, else the current one) and returns what it
    reported, or "skip: ..." when the child could not drop root. The child
    is a copy of the test process, objects built before the call included. */
inline std::string runUnprivileged (const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe (channel) != 0)
        return "pipe failed";

    const auto child = ::fork();
    if (child == 0)
    {
        ::close (channel[0]);
        ::alarm (30); // a stuck child must not hang the suite

        std::string report;
        if (::geteuid() == 0
            && (::setgroups (0, nullptr) != 0 || ::setresgid (unprivilegedGroup, unprivilegedGroup, unprivilegedGroup) != 0
                || ::setresuid (unprivilegedUser, unprivilegedUser, unprivilegedUser) != 0))
            report = "skip: cannot switch to the test user";
        else
            report = body();

        [[maybe_unused]] const auto written = ::write (channel[1], report.data(), report.size());
        ::_exit (0);
    }

    ::close (channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
        report.append (buffer, (size_t) n);

    ::close (channel[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    return WIFEXITED (status) ? report : "child died";
}

inline bool isSkipReport (const std::string& report)
{
    return report.rfind ("skip", 0) == 0;
}
} // namespace marlume::test

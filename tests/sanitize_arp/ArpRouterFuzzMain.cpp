// The arpeggiators' block path under AddressSanitizer and
// UndefinedBehaviorSanitizer, with the standard library's bounds checks: the
// hung-notes fuzz of the router with both engines, over a few seeds. A
// memory or undefined-behaviour error stops the run; a hung note or an event
// outside its block fails it.

#include "tests/arp/ArpRouterFuzz.h"

#include <cstdio>

int main()
{
    int failures = 0;

    for (std::uint32_t seed = 1; seed <= 3; ++seed)
    {
        const auto report = marlume::arp::test::runArpRouterFuzz (seed, 20000, [] (bool, auto&& work)
                                                                  { work(); });

        for (const auto& failure : report.failures)
        {
            std::printf ("seed %u: %s\n", seed, failure.c_str());
            ++failures;
        }

        if (report.notesHeard < 2000)
        {
            std::printf ("seed %u: only %d notes played\n", seed, report.notesHeard);
            ++failures;
        }
    }

    std::printf (failures == 0 ? "arpeggiator router fuzz passed\n" : "arpeggiator router fuzz failed\n");
    return failures == 0 ? 0 : 1;
}

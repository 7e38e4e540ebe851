// ThreadSanitizer stress of the generative arpeggiator's lock-free rings:
// the source-pattern exchange and the visual-event ring, each hammered from
// a producer thread while a consumer thread reads. Built from the two rings
// alone (no JUCE) with -fsanitize=thread; a data race makes the sanitizer
// fail the run, and the checks of the stress functions fail it otherwise.

#include "tests/arp/ArpRingStress.h"

#include <cstdio>
#include <cstdlib>

// With no argument every seed runs; "marlume_tsan_arp_rings 3" runs seed 3
// alone (the test runner starts the seeds side by side).
int main (int argc, char** argv)
{
    std::uint32_t firstSeed = 1, lastSeed = 4;
    if (argc > 1)
    {
        const auto seed = std::strtoul (argv[1], nullptr, 10);
        if (seed < 1 || seed > 4)
        {
            std::printf ("seed must be 1 to 4\n");
            return 2;
        }
        firstSeed = lastSeed = static_cast<std::uint32_t> (seed);
    }

    int failures = 0;

    for (std::uint32_t seed = firstSeed; seed <= lastSeed; ++seed)
    {
        const auto patterns = marlume::arp::test::stressSourcePatternExchange (seed, 30000);
        if (!patterns.empty())
        {
            std::printf ("source pattern exchange, seed %u: %s\n", seed, patterns.c_str());
            ++failures;
        }

        const auto visuals = marlume::arp::test::stressVisualEvents (seed, 30000);
        if (!visuals.empty())
        {
            std::printf ("visual events, seed %u: %s\n", seed, visuals.c_str());
            ++failures;
        }
    }

    std::printf (failures == 0 ? "arpeggiator ring stress passed\n" : "arpeggiator ring stress failed\n");
    return failures == 0 ? 0 : 1;
}

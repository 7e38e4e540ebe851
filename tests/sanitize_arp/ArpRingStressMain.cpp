// ThreadSanitizer stress of the generative arpeggiator's lock-free rings:
// the source-pattern exchange and the visual-event ring, each hammered from
// a producer thread while a consumer thread reads. Built from the two rings
// alone (no JUCE) with -fsanitize=thread; a data race makes the sanitizer
// fail the run, and the checks of the stress functions fail it otherwise.

#include "tests/arp/ArpRingStress.h"

#include <cstdio>

int main()
{
    int failures = 0;

    for (std::uint32_t seed = 1; seed <= 4; ++seed)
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

// ThreadSanitizer stress of the DSP engine's lock-free hand-overs: the triple
// buffer and the user-wavetable exchange, each hammered from a writer thread
// while a reader thread plays the audio side. Built from these headers alone
// (no JUCE) with -fsanitize=thread; any data race or a use of a freed table
// makes the sanitizer fail the run, and the checks below fail it otherwise.

#include "tests/support/ExchangeStress.h"

#include <cstdio>

int main()
{
    int failures = 0;

    for (std::uint32_t seed = 1; seed <= 4; ++seed)
    {
        const auto tripleBuffer = marlume::test::stressTripleBuffer (seed, 200000);
        if (! tripleBuffer.empty())
        {
            std::printf ("triple buffer, seed %u: %s\n", seed, tripleBuffer.c_str());
            ++failures;
        }

        const auto userWavetables = marlume::test::stressUserWavetableHandOver (seed, 20000);
        if (! userWavetables.empty())
        {
            std::printf ("user wavetable exchange, seed %u: %s\n", seed, userWavetables.c_str());
            ++failures;
        }
    }

    std::printf (failures == 0 ? "exchange stress passed\n" : "exchange stress failed\n");
    return failures == 0 ? 0 : 1;
}

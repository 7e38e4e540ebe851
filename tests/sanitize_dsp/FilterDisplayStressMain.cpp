// ThreadSanitizer stress of the filter display's sequence counter: one writer
// publishing records whose fields all derive from one counter, one reader
// that must never see a record mixed from two publications.
#include "synth/FilterDisplayState.h"

#include <atomic>
#include <cstdio>
#include <thread>

int main()
{
    using marlume::synth::FilterDisplayState;
    FilterDisplayState display;
    std::atomic<bool> done{false};
    constexpr int publications = 200000;

    std::thread writer ([&]
                        {
        for (int n = 1; n <= publications; ++n)
        {
            const auto f = (float)n;
            display.publish ({n % 9, f, f + 1.0f, f + 2.0f, f + 3.0f, f + 4.0f, f + 5.0f, (n & 1) != 0, (std::uint64_t)n});
        }
        done.store (true); });

    long reads = 0, torn = 0;
    while (!done.load())
    {
        FilterDisplayState::Values v;
        if (!display.tryRead (v))
            continue;
        ++reads;
        const auto n = (float)v.noteOrder;
        if (v.noteOrder == 0)
            continue; // the initial record
        const bool whole = v.type == (int)(v.noteOrder % 9) && v.cutoffHz == n && v.cutoffLeftHz == n + 1.0f && v.cutoffRightHz == n + 2.0f && v.resonance == n + 3.0f && v.drive == n + 4.0f && v.keyTracking == n + 5.0f && v.voiceActive == ((v.noteOrder & 1) != 0);
        torn += whole ? 0 : 1;
    }
    writer.join();

    std::printf ("filter display: %ld consistent reads, %ld torn\n", reads, torn);
    return torn == 0 ? 0 : 1;
}

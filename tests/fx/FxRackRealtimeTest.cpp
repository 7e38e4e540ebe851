// The rack's audio thread under the real-time trap: no allocation and no
// lock while slots are added, moved, removed and rerouted.

#include "tests/fx/RackEngineFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

using namespace marlume::test::rack;
using marlume::fx::FxRackLayout;
using marlume::fx::ParallelFxBranch;

TEST_F (Rack, TheAudioThreadNeitherAllocatesNorLocksWhileSlotsChange)
{
    // Neighbouring layouts differ by more than one edit: the second drops slot 2, adds slot 4 and
    // puts slot 3 first. The empty one comes last, so the next round starts by filling an empty
    // rack.
    const FxRackLayout layouts[] = {
        makeLayout ({{1, "pass"}, {2, "ringer"}, {3, "latency64"}}),
        makeLayout ({{3, "latency64"}, {1, "pass"}, {4, "gain20"}}),
        makeLayout ({{4, "gain20", 1, false, ParallelFxBranch::B}, {1, "pass"}}, false, true),
        makeLayout ({{5, "ringer"}}, true),
        makeLayout ({}),
    };

    marlume::fx::RackMidiEventBlock midi;
    midi.count = 2;
    midi.events[0].numBytes = midi.events[1].numBytes = 1;
    marlume::fx::RackHostContext host;
    juce::AudioBuffer<float> buffer (2, 3 * blockSize);

    std::size_t allocations = 0, locks = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& layout : layouts)
        {
            // Publishing a layout and collecting retired processors stay outside the counters,
            // because only the audio thread's work has to be free of allocations and locks.
            ASSERT_TRUE (sync (layout));
            rack->collectRetiredProcessors();
            for (int i = 0; i < 3; ++i)
            {
                buffer.clear();
                // Both counters live for one pass, so clearing the buffer is not counted. Three
                // rounds of five layouts with three passes each give 45 measured passes.
                const marlume::test::ScopedAllocationCounter allocationCounter;
                const marlume::test::ScopedLockCounter lockCounter;
                rack->copyPublishedSnapshot (copy);
                rack->processInternal (buffer, &blocks, &host, &midi, &copy);
                // Sums are kept in plain integers and checked after the loops, which keeps the
                // assertion macros out of the counted scope.
                allocations += allocationCounter.getCount();
                locks += lockCounter.getCount();
            }
        }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
}

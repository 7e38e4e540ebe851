// Two synthesiser engines created at once, from two threads, in a process
// whose own resources folder holds the factory pack (this executable's
// "Resources", as a module's bundle would): the process-wide wavetable bank
// and sample bank are built once, by whichever thread comes first, while
// the other waits; both engines then see the same ready banks, every asset
// was read exactly once, and no decoding thread outlives the construction.

#include "resources/ResourceLookups.h"
#include "synth/EmbeddedSampleBank.h"
#include "synth/MarlumeSynthEngine.h"
#include "wavetable/WavetableBank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

TEST (SharedBanksStart, TwoEnginesCreatedAtOnceDecodeOnceAndBothGetReadyBanks)
{
    using namespace marlume;
    ASSERT_EQ (resources::reads(), 0) << "nothing may have read the pack before";

    const auto threadsBefore = threadCount();
    std::atomic<int> waiting { 2 };
    std::unique_ptr<synth::MarlumeSynthEngine> engines[2];
    const wavetable::WavetableBank* banks[2] {};
    const synth::EmbeddedSampleBank* samples[2] {};

    const auto start = [&] (int i)
    {
        // Both threads reach the constructor together.
        for (--waiting; waiting.load() > 0;)
            std::this_thread::yield();

        engines[i] = std::make_unique<synth::MarlumeSynthEngine>();
        banks[i] = &wavetable::WavetableBank::getShared();
        samples[i] = &synth::EmbeddedSampleBank::getShared();
    };

    std::thread first (start, 0), second (start, 1);
    first.join();
    second.join();

    EXPECT_EQ (banks[0], banks[1]);
    EXPECT_EQ (samples[0], samples[1]);
    ASSERT_TRUE (banks[0]->isReady()) << banks[0]->getLoadError();
    EXPECT_TRUE (banks[0]->isDiscreteReady()) << banks[0]->getDiscreteLoadError();
    EXPECT_EQ (banks[0]->getDecodedByteSize(), 495042680u);

    for (int n = 1; n <= synth::EmbeddedSampleBank::numSamples; ++n)
        EXPECT_GT (samples[0]->getSample (n).length, 0) << "sample " << n;

    // 25 tables, 5 banks and 6 samples, each read once for both engines.
    EXPECT_EQ (resources::reads(), 36);
    EXPECT_EQ (threadCount(), threadsBefore);
}
} // namespace

#include "dsp/MicroGrainHoldChunks.h"
#include "fx/FxChainSnapshot.h"
#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"
#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace marlume;
using S = fx::MicroGrainParameterStore;

// The micro-grain effect's hold saved, restored and cleared from the message
// side while the audio thread runs blocks that capture, release and replay
// it: every exchange goes through the hold carrier and the hold engine's bank
// flags, so there is no data race, and every saved chunk restores.
TEST (MicroGrainHoldStress, SavesAndRestoresAgainstRunningBlocksWithCaptures)
{
    test::MicroGrainRig rig (48000.0, 512, 91, 2, 3, "0123456789abcdef0123456789abcdef");
    fx::FxChainSnapshot chain;
    chain.entries[0].processor = rig.processor.get();
    chain.count = 1;

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio ([&]
                       {
                           auto signal = test::sineBuffer (260.0, 48000.0, 48000);
                           int start = 0;
                           while (running.load (std::memory_order_relaxed))
                           {
                               const auto n = blocks.load() % 3 == 0 ? 64 : 480;
                               if (start + n > signal.getNumSamples())
                                   start = 0;
                               // Notes about every 120 ms make slices a capture can take; the
                               // switch goes off for 10 blocks in every 80, so captures repeat.
                               const auto b = blocks.load();
                               const auto hold = b >= 40 && b % 80 >= 10;
                               rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::triggerSourceIndex, 1.0f}, {S::holdIndex, hold ? 1.0f : 0.0f}});
                               if (b % 16 == 0)
                                   rig.block (signal, start, n, {{3, 60}});
                               else
                                   rig.block (signal, start, n);
                               start += n;
                               blocks.fetch_add (1);
                           } });

    int saved = 0, restored = 0;
    std::vector<juce::MemoryBlock> last;
    // Until the audio thread has run a few hold cycles and the message side has
    // saved and restored (both slow under the sanitizer on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    for (int i = 0; (blocks.load() < 300 || saved == 0 || restored == 0) && std::chrono::steady_clock::now() < deadline; ++i)
    {
        auto chunks = dsp::createMicroGrainHoldStateChunks (chain);
        saved += (int)chunks.size();
        if (!chunks.empty())
            last = std::move (chunks);
        if (i % 5 == 0 && !last.empty())
            restored += dsp::restoreMicroGrainHoldStateChunks (chain, last);
        if (i % 17 == 0)
            dsp::clearMicroGrainHoldState (chain);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    running = false;
    audio.join();
    EXPECT_GE (blocks.load(), 300);
    EXPECT_GT (saved, 0);
    EXPECT_GT (restored, 0);
}

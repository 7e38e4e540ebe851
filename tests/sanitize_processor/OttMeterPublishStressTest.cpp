// Under ThreadSanitizer: an OTT processes blocks on an audio thread and
// publishes its meters while an editor thread reads its slot as fast as it
// can and toggles the telemetry switch. Every accepted read must be one of
// the snapshots the processor published, whole.

#include "fx/effects/ott/OttRackProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

TEST (OttMeterPublishStress, ReadsNeverMixTwoBlocks)
{
    using namespace marlume::fx;
    using Values = std::array<float, OttMeterSnapshot::numValues>;

    OttMeterBank bank;
    std::atomic<bool> telemetry { true };
    RackProcessorCreationContext context;
    context.identity = { 4, 11, "0123456789abcdef0123456789abcdef" };
    context.slotIndex = 3;
    context.ottMeters = &bank;
    context.telemetryEnabled = &telemetry;

    OttRackProcessor processor (context);
    processor.prepare ({ 48000.0, 64, 2 });

    constexpr int blocks = 6000;
    std::vector<Values> published;
    published.reserve (blocks);
    std::atomic<bool> done { false };

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        RackEffectParameterBlock block;
        block.count = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int n = 0; n < 64; ++n)
            {
                const auto x = 0.3f * std::sin (0.01f * (float) (b * 64 + n)) * (float) (b % 40) / 40.0f;
                buffer.setSample (0, n, x);
                buffer.setSample (1, n, -x);
            }
            block.values[124] = (b / 100) % 2 == 0 ? 0.0f : 1.0f;
            block.count = 125;
            processor.setParameterState (block);
            processor.process (buffer);
            published.push_back (processor.getMeterSnapshot());
        }
        done = true; });

    std::vector<Values> reads;
    reads.reserve (1 << 20);
    int toggles = 0;
    while (! done.load())
    {
        const auto s = bank.read (4, 11);
        if (s.slotId == 4 && reads.size() < reads.capacity())
            reads.push_back (s.values);
        if (++toggles % 5000 == 0)
            telemetry = ! telemetry.load();
    }
    audio.join();

    const std::set<Values> known (published.begin(), published.end());
    int unknown = 0;
    for (const auto& r : reads)
        unknown += known.count (r) == 0 ? 1 : 0;
    EXPECT_GT (reads.size(), 0u);
    EXPECT_EQ (unknown, 0);
}

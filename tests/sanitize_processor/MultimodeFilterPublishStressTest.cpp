// Under ThreadSanitizer: a multimode filter processes blocks on an audio
// thread, publishing its state, while an editor thread reads its slot as
// fast as it can and toggles the telemetry switch. Every accepted read must
// be one of the states the processor published, whole.

#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

TEST (MultimodeFilterPublishStress, ReadsNeverMixTwoBlocks)
{
    using namespace marlume::fx;
    using Key = std::tuple<int, float, float, float, float, float, float>;

    // The context keeps pointers to the bank and the switch, so both are declared before the
    // processor and outlive it.
    MultimodeFilterTelemetryBank bank;
    std::atomic<bool> telemetry{true};
    RackProcessorCreationContext context;
    context.identity = {6, 21, "0123456789abcdef0123456789abcdef"};
    context.slotIndex = 5;
    context.filterTelemetry = &bank;
    context.telemetryEnabled = &telemetry;

    MultimodeFilterRackProcessor processor (context);
    processor.prepare ({48000.0, 64, 2});

    constexpr int blocks = 6000;
    std::vector<Key> published;
    published.reserve (blocks + 1);
    const auto keyOf = [] (const MultimodeFilterTelemetryBank::Values& v)
    { return Key{v.mode, v.cutoffHz, v.effectiveCutoffHz, v.resonance, v.mix, v.vowel, v.trackedNote}; };
    // Records the state before any block, so that a read landing ahead of the first block can be
    // matched too. This is the extra element in the reservation.
    published.push_back (keyOf (processor.makeTelemetry()));
    std::atomic<bool> done{false};

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        RackEffectParameterBlock block;
        for (int b = 0; b < blocks; ++b)
        {
            for (int n = 0; n < 64; ++n)
            {
                const auto x = 0.3f * std::sin (0.01f * (float) (b * 64 + n));
                buffer.setSample (0, n, x);
                buffer.setSample (1, n, -x);
            }
            // The values step with different periods, so neighbouring blocks differ in several
            // fields and a mixed read is unlikely to equal a published state. From block 199 to
            // 200, value 77 goes from 0 to 1, 78 from 1493 to 1500 and 79 from 0.98 to 0.99.
            block.values[77] = (float) ((b / 200) % 11);
            block.values[78] = 100.0f + (float) (b % 997) * 7.0f;
            block.values[79] = (float) (b % 101) / 100.0f;
            block.values[82] = (float) (b % 13) / 12.0f;
            block.values[83] = (float) (b % 41) / 10.0f;
            block.count = 86;
            RackHostContext host;
            host.globalPitchTracking.note = 40.0f + (float) (b % 50);
            host.globalPitchTracking.weight = 1.0f;
            host.globalPitchTracking.valid = true;
            processor.setParameterState (block);
            processor.setHostContext (host);
            processor.process (buffer);
            // Only the audio thread appends while it runs; the test thread looks at the list after
            // the join, so it needs no lock.
            published.push_back (keyOf (processor.makeTelemetry()));
        }
        done = true; });

    std::vector<Key> reads;
    reads.reserve (1 << 20);
    int toggles = 0;
    while (!done.load())
    {
        const auto s = bank.read (6, 21);
        // Reads for another slot id are dropped. Once the reserved 1,048,576 entries are full,
        // reading goes on but nothing more is stored, so the vector never reallocates.
        if (s.slotId == 6 && reads.size() < reads.capacity())
            reads.push_back (Key{s.mode, s.cutoffHz, s.effectiveCutoffHz, s.resonance, s.mix, s.vowel, s.trackedNote});
        // Flips the switch on every 5,000th pass. This thread is its only writer here, so loading
        // and then storing loses no update.
        if (++toggles % 5000 == 0)
            telemetry = !telemetry.load();
    }
    audio.join();

    const std::set<Key> known (published.begin(), published.end());
    int unknown = 0;
    // Keys are compared exactly, with no tolerance, because an accepted read should carry the very
    // floats that were published.
    for (const auto& r : reads)
        unknown += known.count (r) == 0 ? 1 : 0;
    // Without an accepted read the check below would pass having tested nothing.
    EXPECT_GT (reads.size(), 0u);
    EXPECT_EQ (unknown, 0);
}

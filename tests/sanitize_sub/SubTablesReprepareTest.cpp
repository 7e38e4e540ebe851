#include "synth/SubOscillator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace marlume::synth::test
{
// The engine's order at every prepare: the bank rebuilds its chains (freeing
// the old levels), then every voice prepares its sub, which refreshes its
// views before the next read. Any read through a view into a freed level is
// a heap-use-after-free here.
TEST (SubTablesUnderAddressSanitizer, ReprepareRefreshesEveryViewBeforeARead)
{
    WavetableBank bank;
    bank.prepare (44100.0);

    std::array<SubOscillator, 4> subs;
    for (std::int32_t shape = 0; shape < 4; ++shape)
    {
        SubParameters p;
        p.enabled = true;
        p.shape = shape;
        auto& s = subs[(std::size_t)shape];
        s.setParameters (p);
        s.setBank (&bank);
        s.prepare (44100.0);
        s.startNote (55.0 * (shape + 1));
    }

    float sum = 0.0f;
    for (const double rate : {96000.0, 48000.0, 0.0, 192000.0, 44100.0})
    {
        bank.prepare (rate);

        for (std::int32_t shape = 0; shape < 4; ++shape)
        {
            auto& s = subs[(std::size_t)shape];
            s.prepare (rate);

            // The first reads after the rebuild go through the views prepare chose.
            for (int i = 0; i < 64; ++i)
                sum += s.getNextSample();

            SubParameters p = s.getParameters();
            p.shape = (shape + 1) % 4; // a crossfade reads both views
            s.setParameters (p);

            for (int i = 0; i < 512; ++i)
            {
                if (i % 64 == 0)
                    s.setFrequency (20.0 * std::pow (1.7, i / 64));
                sum += s.getNextSample();
            }
        }
    }

    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace marlume::synth::test

// Under ThreadSanitizer: one audio-thread writer publishes a multimode
// filter's and an OTT's state as fast as it can while two editor threads
// read the same slots. Every field of one write derives from one counter; a
// read that mixed two writes would mix counters, and a plain (non-atomic)
// field would fail the sanitizer.

#include "fx/MultimodeFilterTelemetryBank.h"
#include "fx/OttMeterBank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

TEST (RackTelemetryStress, OneWriterAgainstReadersNeverTears)
{
    using marlume::fx::MultimodeFilterTelemetryBank;
    auto filters = std::make_unique<MultimodeFilterTelemetryBank>();
    auto meters = std::make_unique<marlume::fx::OttMeterBank>();
    constexpr int slot = 7;
    constexpr std::int64_t writes = 200000;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, consistent { 0 };
    std::int64_t written = 0;

    // At least `writes`, and on until a reader has seen a write (on a busy
    // machine the readers may start late), within a minute.
    std::thread writer ([&]
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
        for (std::int64_t n = 1;
             n <= writes || (consistent.load() == 0 && (n % 1024 != 0 || std::chrono::steady_clock::now() < giveUpAt));
             ++n, ++written)
        {
            MultimodeFilterTelemetryBank::Values v;
            v.generation = n;
            v.mode = (std::int32_t) (n % 11);
            v.cutoffHz = (float) (100 + n % 1000);
            v.effectiveCutoffHz = v.cutoffHz + 1.0f;
            v.resonance = (float) (n % 100) / 100.0f;
            v.flags = MultimodeFilterTelemetryBank::liveFlag;
            filters->write (slot, v);

            marlume::fx::OttMeterBank::Values m;
            m.generation = n;
            m.values.fill ((float) (n % 4096));
            m.active = (n & 1) != 0;
            meters->write (slot, m);
        }
        done = true;
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
    {
        readers.emplace_back ([&]
        {
            while (! done.load())
            {
                const auto f = filters->read (slot, 0);
                if (f.generation > 0)
                {
                    const auto n = f.generation;
                    const auto ok = f.mode == n % 11 && f.cutoffHz == (float) (100 + n % 1000)
                                 && f.effectiveCutoffHz == f.cutoffHz + 1.0f && f.resonance == (float) (n % 100) / 100.0f && f.live;
                    (ok ? consistent : torn)++;
                }

                const auto m = meters->read (slot, 0);
                if (m.generation > 0)
                {
                    auto ok = m.active == ((m.generation & 1) != 0);
                    for (const auto value : m.values)
                        ok = ok && value == (float) (m.generation % 4096);
                    (ok ? consistent : torn)++;
                }
            }
        });
    }

    writer.join();
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (consistent.load(), 0);
    EXPECT_EQ (filters->read (slot, written).generation, written);
}

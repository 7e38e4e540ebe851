/*
 * Tests handing heap objects to an audio thread through a mailbox that owns them. The posting side
 * calls post and collectGarbage, the audio side calls consume, which lends the item by const
 * reference, so freeing stays with the posting side. One test counts live objects on a single
 * thread, the other races the two sides.
 */
#include "common/SingleSlotMailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using marlume::dsp::SingleSlotMailbox;

namespace
{
struct HeldAudio
{
    // The count of live objects exposes both a leak (above 0 at the end) and a double free (below
    // 0).
    explicit HeldAudio (int v) : value (v) { ++alive; }
    ~HeldAudio() { --alive; }
    int value;
    static inline std::atomic<int> alive { 0 };
};
} // namespace

TEST (SingleSlotMailbox, OnlyTheNewestPostIsTakenAndEachItemIsFreedOnce)
{
    {
        SingleSlotMailbox<HeldAudio> mailbox;
        mailbox.post (std::make_unique<HeldAudio> (1));
        mailbox.post (std::make_unique<HeldAudio> (2)); // replaces 1 before the audio thread saw it

        std::vector<int> taken;
        EXPECT_TRUE (mailbox.consume ([&] (const HeldAudio& item) { taken.push_back (item.value); }));
        EXPECT_FALSE (mailbox.consume ([&] (const HeldAudio& item) { taken.push_back (item.value); }));
        EXPECT_EQ (taken, std::vector<int> { 2 });

        mailbox.collectGarbage();
        EXPECT_EQ (mailbox.getNumOwned(), 0u);
        EXPECT_EQ (HeldAudio::alive.load(), 0);

        mailbox.post (std::make_unique<HeldAudio> (3));
        EXPECT_TRUE (mailbox.hasPending());
        mailbox.collectGarbage();
        EXPECT_EQ (mailbox.getNumOwned(), 1u); // still waiting: never freed under the audio thread
    }
    // Item 3 was not consumed, so it is the mailbox's destructor at the end of the scope that has
    // to free it.
    EXPECT_EQ (HeldAudio::alive.load(), 0);
}

TEST (SingleSlotMailbox, AudioThreadNeverSeesAFreedItem)
{
    SingleSlotMailbox<std::vector<int>> mailbox;
    std::atomic<bool> running { true };
    std::atomic<long> checksum { 0 };

    std::thread audio ([&]
    {
        while (running.load())
            mailbox.consume ([&] (const std::vector<int>& item)
            {
                long sum = 0;
                for (auto v : item) sum += v;
                // Despite its name this counts bad items: a vector holds 64 copies of i, so its
                // sum must be 64 * i, and an intact item adds 0.
                checksum += sum == (long) item.size() * item.front() ? 0 : 1;
            });
    });

    for (int i = 1; i <= 20000; ++i)
        mailbox.post (std::make_unique<std::vector<int>> (64, i));

    running = false;
    audio.join();
    mailbox.collectGarbage();
    EXPECT_EQ (checksum.load(), 0);
    EXPECT_LE (mailbox.getNumOwned(), 1u);
}

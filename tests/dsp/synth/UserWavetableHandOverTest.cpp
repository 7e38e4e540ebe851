/*
 * Checks how tables pass from a publishing side to an audio side: which revision is current, when
 * it is acknowledged, and when old tables are freed. Except for the final stress run, one thread
 * plays both roles, so each interleaving is fixed by the order of the calls. Tests publish pairs,
 * run simulated audio blocks, then call collectRetired, and compare revisions with the tables
 * still alive. The fake tables and the recording synth share no ownership, so a table's lifetime
 * rests on the hand-over and the test's own pointers.
 */
#include <gtest/gtest.h>

#include "dsp/synth/UserWavetableHandOver.h"
#include "tests/support/ExchangeStress.h"

#include <set>
#include <stdexcept>

namespace
{
using marlume::wavetable::UserWavetablePublicationStatus;

// A stand-in for a compiled user wavetable that registers itself while alive
// and fails the test when it is destroyed inside an audio-thread call.
struct Table;

struct TableRegistry
{
    // Addresses serve only as identities and are never dereferenced, so looking up a table that
    // has already been destroyed is valid.
    std::set<const Table*> alive;
    bool insideAudioCall = false;
    // Counted here and checked in TearDown, because the destructor may run deep inside a hand-over
    // call.
    int destroyedDuringAudioCall = 0;
};

struct Table
{
    // Keeps a reference, so the registry must outlive every table built with it.
    explicit Table (TableRegistry& r) : registry (r) { registry.alive.insert (this); }
    ~Table()
    {
        registry.alive.erase (this);
        if (registry.insideAudioCall)
            ++registry.destroyedDuringAudioCall;
    }

    TableRegistry& registry;
};

using HandOver = marlume::dsp::UserWavetableHandOver<Table>;
using Exchange = HandOver::Exchange;
using Pair = HandOver::TablePair;
using RawPair = std::array<const Table*, 2>;

// Records what the synth engine is given and keeps every table it may still be
// crossfading from, as the voices do, until its transitions are finished.
struct RecordingSynth
{
    // Null means an empty slot. Both slots start null, so finishing transitions before any table
    // is set leaves nothing referenced.
    RawPair current {};
    std::set<const Table*> referenced;
    int setCalls = 0;
    int finishCalls = 0;

    // Adds to the referenced set without dropping the earlier tables: after pair A and then pair
    // B, both count as readable until the transitions are finished.
    void setUserWavetables (const RawPair& tables)
    {
        ++setCalls;
        current = tables;
        for (auto* t : tables)
            if (t != nullptr)
                referenced.insert (t);
    }

    // Narrows the set to the current pair. From this call on, the hand-over may let go of the
    // older tables.
    void finishUserWavetableTransitions()
    {
        ++finishCalls;
        referenced.clear();
        for (auto* t : current)
            if (t != nullptr)
                referenced.insert (t);
    }
};

class UserWavetableHandOverTest : public ::testing::Test
{
protected:
    std::shared_ptr<const Table> makeTable() { return std::make_shared<const Table> (registry); }

    // One audio callback: take the newest pair first, then count numSamples towards its crossfade.
    // The flag spans both calls, so a table released by either one is counted as destroyed on the
    // audio side.
    void block (int numSamples)
    {
        registry.insideAudioCall = true;
        handOver->takeCurrent (synth);
        handOver->finishBlock (synth, numSamples);
        registry.insideAudioCall = false;
    }

    // Every table the synth may still read must be alive.
    void expectSynthTablesAlive() const
    {
        for (auto* t : synth.referenced)
            EXPECT_EQ (registry.alive.count (t), 1u) << "a table the synth still reads was freed";
    }

    void TearDown() override
    {
        EXPECT_EQ (registry.destroyedDuringAudioCall, 0);
    }

    // Declared first so that it is destroyed last: tables still held by the hand-over unregister
    // themselves here when the fixture goes away.
    TableRegistry registry;
    RecordingSynth synth;
    // Held by pointer so that a test can swap in a hand-over that starts at another revision.
    std::unique_ptr<HandOver> handOver = std::make_unique<HandOver>();
};

TEST_F (UserWavetableHandOverTest, SamePairTwiceIsUnchanged)
{
    Exchange exchange;
    const auto a = makeTable();

    const auto first = exchange.publish ({ a, nullptr });
    EXPECT_EQ (first.status, UserWavetablePublicationStatus::published);
    EXPECT_EQ (first.revision, 1u);

    const auto second = exchange.publish ({ a, nullptr });
    EXPECT_EQ (second.status, UserWavetablePublicationStatus::unchanged);
    EXPECT_EQ (second.revision, 1u);
    EXPECT_EQ (exchange.getCurrentRevision(), 1u);

    // An empty pair differs from the current one, so clearing the tables counts as a real
    // publication.
    EXPECT_EQ (exchange.publish ({ nullptr, nullptr }).status, UserWavetablePublicationStatus::published);
}

TEST_F (UserWavetableHandOverTest, AcknowledgesAtTheEndOfTheBlockThatCompletesTheCrossfade)
{
    handOver->prepare (48000.0, synth);
    // The crossfade lasts 20 ms: 0.02 × 48000 = 960 samples.
    EXPECT_EQ (handOver->getCrossfadeLength(), 960u);
    EXPECT_EQ (synth.setCalls, 0);   // nothing published yet: prepare leaves the synth alone

    const auto a = makeTable();
    handOver->publish ({ a, nullptr });

    // 512 of the 960 samples pass, leaving 448, so the pair is in use but not yet acknowledged.
    block (512);
    EXPECT_EQ (synth.current, (RawPair { a.get(), nullptr }));
    EXPECT_TRUE (handOver->isAcknowledgementPending());
    EXPECT_EQ (synth.finishCalls, 0);
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), 0u);

    // The remaining 448 samples run out inside this block, and the acknowledgement comes at its
    // end.
    block (512);
    EXPECT_FALSE (handOver->isAcknowledgementPending());
    EXPECT_EQ (synth.finishCalls, 1);
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), 1u);
}

TEST_F (UserWavetableHandOverTest, FullExchangeRefusesThenRetriesAfterTheAcknowledgement)
{
    Exchange exchange;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (exchange.publish ({ makeTable(), nullptr }).status, UserWavetablePublicationStatus::published);

    // Four heap snapshots alive (the initial empty pair of revision 0 does not count).
    const auto refused = exchange.publish ({ makeTable(), nullptr });
    EXPECT_EQ (refused.status, UserWavetablePublicationStatus::noRoom);
    // A refusal reports the revision that is still current and uses up no number.
    EXPECT_EQ (refused.revision, 4u);

    // The engine's path keeps a refused pair pending and offers it again.
    std::vector<std::weak_ptr<const Table>> published;
    // The local pointer dies with each pass, so only the hand-over keeps these tables alive, and
    // the weak pointers show when it lets go. Four pairs fill the exchange and the fifth waits.
    for (int i = 0; i < 5; ++i)
    {
        auto t = makeTable();
        published.push_back (t);
        handOver->publish ({ t, nullptr });
    }
    EXPECT_EQ (handOver->getExchange().getCurrentRevision(), 4u);

    // Nothing the audio thread has not acknowledged is freed, however often we collect.
    handOver->collectRetired();
    for (const auto& w : published)
        EXPECT_FALSE (w.expired());

    block (960);   // takes revision 4 and completes its crossfade in one block
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), 4u);
    for (const auto& w : published)
        EXPECT_FALSE (w.expired()) << "freed on the audio thread";
    expectSynthTablesAlive();

    handOver->collectRetired();   // frees revisions 1 to 3, publishes the pending pair
    EXPECT_TRUE (published[0].expired());
    EXPECT_TRUE (published[2].expired());
    // Revision 4 has been acknowledged but is still the synth's current pair, so it must survive
    // the collection that frees its predecessors.
    EXPECT_FALSE (published[3].expired());
    EXPECT_FALSE (published[4].expired());
    EXPECT_EQ (handOver->getExchange().getCurrentRevision(), 5u);

    block (480);
    expectSynthTablesAlive();
    EXPECT_EQ (synth.current[0], published[4].lock().get());
}

TEST_F (UserWavetableHandOverTest, NewerPairDuringACrossfadeRestartsItAndOnlyTheNewerIsAcknowledged)
{
    handOver->prepare (48000.0, synth);
    auto a = makeTable();
    auto b = makeTable();
    std::weak_ptr<const Table> aWeak = a;

    handOver->publish ({ a, nullptr });
    block (512);
    handOver->publish ({ b, nullptr });
    // Leaves the hand-over as the only owner of the first table, which the synth is still fading
    // in.
    a.reset();
    handOver->collectRetired();
    EXPECT_FALSE (aWeak.expired());

    // Had the count carried on from the first pair, its remaining 448 samples would have ended
    // here. After the restart, 960 - 512 = 448 are still to go.
    block (512);   // takes revision 2: the count restarts at 960
    expectSynthTablesAlive();
    EXPECT_TRUE (handOver->isAcknowledgementPending());
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), 0u);

    block (448);
    // The acknowledged revision jumps from 0 to 2; the interrupted revision 1 is never
    // acknowledged by itself.
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), 2u);

    handOver->collectRetired();
    EXPECT_TRUE (aWeak.expired());
    expectSynthTablesAlive();
}

TEST_F (UserWavetableHandOverTest, EmptyBlocksDoNotAdvanceTheCrossfade)
{
    handOver->prepare (1000.0, synth);   // crossfade of 20 samples
    handOver->publish ({ makeTable(), nullptr });

    // A block of zero samples still takes the pair, but leaves all 20 samples of the crossfade to
    // run.
    block (0);
    block (0);
    EXPECT_TRUE (handOver->isAcknowledgementPending());
    block (20);
    EXPECT_FALSE (handOver->isAcknowledgementPending());
}

TEST_F (UserWavetableHandOverTest, PrepareLeavesOneLiveSnapshotWithoutACrossfade)
{
    handOver->prepare (48000.0, synth);
    std::vector<std::weak_ptr<const Table>> old;
    // Each pair gets only 100 of its 960 samples before the next replaces it, so none is
    // acknowledged and all three tables stay held when prepare is called.
    for (int i = 0; i < 3; ++i)
    {
        auto t = makeTable();
        old.push_back (t);
        handOver->publish ({ t, t });
        block (100);
    }

    auto last = makeTable();
    handOver->publish ({ last, nullptr });
    const auto revisionBefore = handOver->getExchange().getCurrentRevision();
    const std::weak_ptr<const Table> lastWeak = last;
    // The newest pair has not been taken by any block, and now only the hand-over owns it. Prepare
    // has to carry it over to the synth.
    last.reset();

    handOver->prepare (44100.0, synth);

    // Prepare publishes the same tables again under a new revision, then applies and acknowledges
    // it at once.
    EXPECT_EQ (handOver->getExchange().getCurrentRevision(), revisionBefore + 1);
    EXPECT_EQ (handOver->getAppliedRevision(), revisionBefore + 1);
    EXPECT_EQ (handOver->getExchange().getAcknowledgedRevision(), revisionBefore + 1);
    EXPECT_FALSE (handOver->isAcknowledgementPending());
    EXPECT_EQ (handOver->getCrossfadeLength(), 882u);
    EXPECT_EQ (synth.current, (RawPair { lastWeak.lock().get(), nullptr }));
    EXPECT_EQ (synth.referenced.size(), 1u);   // transitions finished: no crossfade
    // The old tables are gone without a call to collectRetired, so prepare itself releases them.
    for (const auto& w : old)
        EXPECT_TRUE (w.expired());

    const auto setCalls = synth.setCalls;
    block (512);   // the prepared revision is not taken again
    EXPECT_EQ (synth.setCalls, setCalls);
    EXPECT_FALSE (handOver->isAcknowledgementPending());
}

TEST_F (UserWavetableHandOverTest, ExhaustedRevisionsRefusePublicationAndFailPrepare)
{
    constexpr auto last = Exchange::lastRevision;
    // The argument is the starting revision, so exactly two publications fit before the last
    // number is reached.
    handOver = std::make_unique<HandOver> (last - 2);

    handOver->publish ({ makeTable(), nullptr });
    handOver->publish ({ makeTable(), nullptr });
    EXPECT_EQ (handOver->getExchange().getCurrentRevision(), last);

    handOver->publish ({ nullptr, makeTable() });
    EXPECT_EQ (handOver->getExchange().getCurrentRevision(), last);

    Exchange exchange (last - 1);
    EXPECT_EQ (exchange.publish ({ makeTable(), nullptr }).status, UserWavetablePublicationStatus::published);
    const auto refused = exchange.publish ({ nullptr, makeTable() });
    EXPECT_EQ (refused.status, UserWavetablePublicationStatus::revisionsExhausted);
    EXPECT_EQ (refused.revision, last);
    // Replacing also needs a fresh revision, so it is refused in the same way, even for an empty
    // pair.
    EXPECT_EQ (exchange.replaceWhileQuiescent ({}).status, UserWavetablePublicationStatus::revisionsExhausted);

    try
    {
        // Publishing at the limit is refused quietly, but prepare cannot go on without a new
        // revision and throws.
        handOver->prepare (48000.0, synth);
        FAIL() << "prepare must throw";
    }
    catch (const std::overflow_error& e)
    {
        EXPECT_STREQ (e.what(), "User wavetable publication revision exhausted.");
    }

    // The lock was released on the way out.
    handOver->publish ({ nullptr, nullptr });
}

TEST (UserWavetableHandOverStress, AudioThreadNeverReadsAFreedTableAndNeverFreesOne)
{
    // Runs the shared stress helper once per fixed seed, and names the seed in the failure message
    // so that the failing run can be picked out.
    for (std::uint32_t seed : { 11u, 12u })
        EXPECT_EQ (marlume::test::stressUserWavetableHandOver (seed, 3000), "") << "seed " << seed;
}
} // namespace

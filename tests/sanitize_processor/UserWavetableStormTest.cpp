// An editor applies, selects and removes user wavetables and undoes and redoes
// those steps, a host saves and restores the state now and then, and the
// 30 Hz timer publishes, while the audio thread plays blocks. After each block
// the audio thread reads every table the voices may still be crossfading
// from, as the voices will: every snapshot the engine's exchange has not yet
// seen acknowledged past. Built under ThreadSanitizer and under
// AddressSanitizer: a table freed while the audio thread may still read it is
// a race in one and a use after free in the other.

#include "dsp/synth/DspEngine.h"
#include "../support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process
#include "plugin/PluginProcessor.h"
#include "wavetable/UserWavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
using marlume::wavetable::UserWavetable;
using marlume::wavetable::UserWavetableExchange;
using marlume::wavetable::authoring::Document;

Document makeDocument (std::mt19937& random)
{
    const auto harmonic = 1 + (int)(random() % 20);
    std::vector<float> samples (64);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = (float)std::sin (juce::MathConstants<double>::twoPi * harmonic * (double)n / 64.0);

    Document document;
    Document::fromFrames ("Storm", 64, samples, marlume::wavetable::authoring::SourceKind::newTable, {}, document);
    return document;
}

/** What the voices read of a table: its first and last samples at a few levels. */
float touch (const UserWavetable& table)
{
    auto sum = (float)table.gain + table.document.samples.front();
    for (const auto level : {0, 17, 37})
    {
        const auto& samples = table.levels[(size_t)level];
        sum += samples.front() + samples[samples.size() / 2] + samples.back();
    }
    return sum;
}
} // namespace

TEST (UserWavetableStorm, TablesOutliveEveryReadWhileApplySelectRemoveAndUndoRun)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64); // a 20 ms crossfade spans 15 blocks

    juce::MemoryBlock emptyState;
    processor.getStateInformation (emptyState);

    const auto& handOver = processor.getEngine().getUserWavetableHandOverForDiagnostics();
    const auto& exchange = handOver.getExchange();

    std::atomic<bool> running{true}, hostRunning{true}, stallAudio{false};
    std::atomic<int> blocks{0}, ticks{0}, applied{0}, selected{0}, removed{0}, undone{0}, restores{0};
    std::atomic<int> tablesRead{0}, fullExchange{0};

    // What the audio thread plays, as it last saw it after a block.
    std::atomic<const UserWavetable*> playing[2]{nullptr, nullptr};
    std::atomic<bool> playingCurrent{false};

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        // Every pair the voices may still read: from the last acknowledged
        // revision on, the exchange keeps each snapshot alive.
        struct Seen
        {
            std::uint64_t revision;
            UserWavetableExchange::RawTablePair tables;
        };
        std::vector<Seen> seen;
        seen.reserve (64);
        float sink = 0.0f;

        while (running.load())
        {
            midi.clear();
            processor.processBlock (buffer, midi);

            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (100));

            // The host stalls while the editor switches tables in a burst:
            // publications pile up unacknowledged and the exchange refuses some.
            while (stallAudio.load() && running.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            const auto acknowledged = exchange.getAcknowledgedRevision();
            seen.erase (std::remove_if (seen.begin(), seen.end(), [acknowledged] (const Seen& s) { return s.revision < acknowledged; }),
                        seen.end());

            const auto& current = exchange.acquireCurrent();
            if (seen.empty() || seen.back().revision != current.revision)
                seen.push_back ({ current.revision, UserWavetableExchange::rawTables (current) });

            for (const auto& s : seen)
                for (const auto* table : s.tables)
                    if (table != nullptr)
                    {
                        sink += touch (*table);
                        ++tablesRead;
                    }


            playing[0] = current.tables[0].get();
            playing[1] = current.tables[1].get();
            playingCurrent = handOver.getAppliedRevision() == current.revision && ! handOver.isAcknowledgementPending();
        }

        EXPECT_TRUE (std::isfinite (sink)); });

    std::thread timer ([&]
                       {
        while (running.load())
        {
            processor.timerCallback();
            ++ticks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        } });

    std::thread host ([&]
                      {
        std::mt19937 random (11);
        while (hostRunning.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            const auto& next = random() % 4 == 0 ? emptyState : saved;
            processor.setStateInformation (next.getData(), (int) next.getSize());
            ++restores;
        } });

    std::mt19937 random (5);
    // Until every kind of step has gone through a few times (an edit while a
    // host restore holds the state is refused as busy and counts nothing).
    const auto enough = [&]
    { return applied.load() >= 8 && selected.load() >= 6 && removed.load() >= 2 && undone.load() >= 4; };
    const auto stormEnd = std::chrono::steady_clock::now() + std::chrono::seconds (90);
    for (int step = 0; !enough() && std::chrono::steady_clock::now() < stormEnd; ++step)
    {
        if (step % 20 == 10)
        {
            stallAudio = true;
            const auto documents = processor.getUserWavetableDocuments();
            for (int i = 0; i < 8 && documents.size() >= 2; ++i)
                selected += (int)processor.selectUserWavetable (0, documents[(size_t)i % 2].id).wasOk();
            if (exchange.getCurrentRevision() > exchange.getAcknowledgedRevision() + 3)
                ++fullExchange;
            stallAudio = false;
        }

        const auto osc = (int)(random() % 2);
        const auto documents = processor.getUserWavetableDocuments();
        const auto pick = [&]() -> juce::String
        { return documents.empty() ? juce::String() : documents[random() % documents.size()].id; };

        switch (random() % 6)
        {
            case 0:
            case 1:
                applied += (int)processor.applyUserWavetable (osc, makeDocument (random)).wasOk();
                break;
            case 2:
                selected += (int)processor.selectUserWavetable (osc, random() % 4 == 0 ? juce::String() : pick()).wasOk();
                break;
            case 3:
            {
                // Preferably a table neither oscillator plays. Each table is
                // read once: the other threads may swap it between two reads.
                auto id = pick();
                const auto first = processor.getUserWavetable (0), second = processor.getUserWavetable (1);
                for (const auto& document : documents)
                    if (first == nullptr || first->document.id != document.id)
                        if (second == nullptr || second->document.id != document.id)
                            id = document.id;
                removed += (int)processor.removeUserWavetable (id).wasOk();
            }
            break;
            default:
            {
                const juce::ScopedLock lock (processor.getStateLock());
                undone += (int)(random() % 3 == 0 ? processor.getUndoManager().redo() : processor.getUndoManager().undo());
                break;
            }
        }

        if (step % 16 != 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    hostRunning = false;
    host.join();

    // On a heavily loaded machine the storm may never catch a table that is
    // free to remove; with the host quiet, one must go while audio still runs.
    // A table neither oscillator plays is taken first (the storm may have
    // filled the bank, when every further apply is refused); only with none
    // are new ones applied to make one.
    const auto playedBy = [&] (int osc, const juce::String& id)
    {
        const auto table = processor.getUserWavetable (osc);
        return table != nullptr && table->document.id == id;
    };
    // Each step takes the state lock only if it is free (the timer thread
    // holds it often under the sanitiser), so the attempts run until a time
    // limit rather than for a count.
    const auto removalEnd = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (removed.load() == 0 && std::chrono::steady_clock::now() < removalEnd)
    {
        for (const auto& document : processor.getUserWavetableDocuments())
            if (removed.load() == 0 && ! playedBy (0, document.id) && ! playedBy (1, document.id))
                removed += (int) processor.removeUserWavetable (document.id).wasOk();
        if (removed.load() == 0)
        {
            processor.applyUserWavetable (0, makeDocument (random));
            processor.applyUserWavetable (0, makeDocument (random));
            processor.applyUserWavetable (1, makeDocument (random));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    // Whatever was refused on the way, the pair the slots hold reaches the
    // audio thread once it acknowledges again and the timer offers it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    const auto arrived = [&]
    {
        return playingCurrent.load() && playing[0].load() == processor.getUserWavetable (0).get() && playing[1].load() == processor.getUserWavetable (1).get();
    };
    while (std::chrono::steady_clock::now() < deadline && !arrived())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    running = false;
    audio.join();
    timer.join();

    const auto& current = exchange.acquireCurrent();
    EXPECT_EQ (current.tables[0], processor.getUserWavetable (0));
    EXPECT_EQ (current.tables[1], processor.getUserWavetable (1));
    EXPECT_EQ (handOver.getAppliedRevision(), current.revision);
    EXPECT_GT (applied.load(), 0);
    EXPECT_GT (selected.load(), 0);
    EXPECT_GT (removed.load(), 0);
    EXPECT_GT (undone.load(), 0);
    EXPECT_GT (restores.load(), 0);
    EXPECT_GT (tablesRead.load(), 0);
    std::printf ("storm: %d applied, %d selected, %d removed, %d undo/redo, %d restores, %d blocks, %d ticks, "
                 "%d table reads, %d bursts that filled the exchange\n",
                 applied.load(), selected.load(), removed.load(), undone.load(), restores.load(), blocks.load(), ticks.load(),
                 tablesRead.load(), fullExchange.load());
}

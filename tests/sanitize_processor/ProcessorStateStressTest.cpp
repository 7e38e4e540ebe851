// Under ThreadSanitizer: a host thread saves and restores the state in a loop
// while the message thread's timer ticks, an editor edits the stored settings,
// renames macros and drags knobs, and the host's audio thread processes
// blocks, releasing and preparing the processor now and then as hosts do
// between blocks. Every piece of state work is serialised by the processor's
// state lock, and the audio thread only ever reads through lock-free
// exchanges. The message thread also loads the init preset now and then,
// which takes the same lock without waiting for the host.

#include "plugin/PluginProcessor.h"
#include "../support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

// The 150 save/restore rounds run as three independent runs of 50, each with
// its own seeds, so that a test runner can spread them over its workers.
class ProcessorStateStress : public ::testing::TestWithParam<unsigned int> {};

TEST_P (ProcessorStateStress, SaveRestoreTimerAndAudioRunTogether)
{
    constexpr int rounds = 50;
    const auto run = GetParam();
    juce::ScopedJuceInitialiser_GUI juce;
    MARLUMEAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    juce::MemoryBlock quiet, loud;
    processor.getStateInformation (quiet);
    processor.getParameterState().getParameter ("master_volume")->setValueNotifyingHost (0.9f);
    processor.getParameterState().getParameter ("stereo_width")->setValueNotifyingHost (0.2f);
    processor.getStateInformation (loud);

    std::atomic<bool> running { true };
    std::atomic<int> restores { 0 }, ticks { 0 }, blocks { 0 }, initLoads { 0 }, prepares { 0 }, edits { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        std::mt19937 random (1 + 10 * run);
        while (running.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (int) (random() % 40), (juce::uint8) 90), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (int) (random() % 128)), 10);
            processor.processBlock (buffer, midi);
            ++blocks;

            if (blocks % 64 == 0)
            {
                processor.releaseResources();
                processor.prepareToPlay (blocks % 128 == 0 ? 44100.0 : 48000.0, 256);
                ++prepares;
            }
        }
    });

    std::thread editor ([&]
    {
        std::mt19937 random (3 + 10 * run);
        auto* volume = processor.getParameterState().getParameter ("master_volume");
        while (running.load())
        {
            auto sources = processor.getPerformanceSourceSettings();
            sources.randomSeed = random();
            auto loop = processor.getEnvelopeLoopSettings ((int) (random() % 4));
            loop.enabled = ! loop.enabled;
            auto shape = processor.getCustomLfoShape ((int) (random() % 4));
            shape.enabled = ! shape.enabled;

            // Each write succeeds only when no host save or restore holds
            // the state lock: count every one that got through.
            const int written = (int) processor.setPerformanceSourceSettings (sources).wasOk()
                              + (int) processor.setEnvelopeLoopSettings ((int) (random() % 4), loop).wasOk()
                              + (int) processor.beginUndoTransaction ("Toggle custom LFO")
                              + (int) processor.setCustomLfoShape ((int) (random() % 4), shape).wasOk()
                              + (int) processor.setMacroName ((int) (random() % 8), "Macro " + juce::String ((int) (random() % 100))).wasOk();
            juce::ignoreUnused (processor.getMacroName ((int) (random() % 8)));

            volume->beginChangeGesture();
            volume->setValueNotifyingHost ((float) (random() % 1000) / 999.0f);
            volume->endChangeGesture();

            edits += written;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread timer ([&]
    {
        std::mt19937 random (2 + 10 * run);
        while (running.load())
        {
            processor.timerCallback();
            processor.setGuiPitchWheelValue ((int) (random() % 16384));
            if (ticks % 8 == 0 && processor.resetToInitPreset().wasOk())
                ++initLoads;
            ++ticks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread host ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            const auto& next = (i % 2 == 0) ? loud : quiet;
            processor.setStateInformation (next.getData(), (int) next.getSize());
            ++restores;
            // A host does other work between saves; the threads that only try
            // the state lock get their windows here.
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        // On a slow machine the threads that only try the lock may not have
        // got through yet: let them run on, alone with the audio thread, until
        // each has, so the checks below never depend on scheduling.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < deadline
               && (initLoads.load() == 0 || edits.load() == 0 || ticks.load() == 0 || prepares.load() == 0))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        running = false;
    });

    host.join();
    editor.join();
    timer.join();
    audio.join();

    EXPECT_EQ (restores.load(), rounds);
    EXPECT_GT (ticks.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (initLoads.load(), 0);
    EXPECT_GT (prepares.load(), 0);
    EXPECT_GT (edits.load(), 0);
    EXPECT_EQ (processor.getStateRestoreGeneration(), (unsigned int) rounds);
}

INSTANTIATE_TEST_SUITE_P (ThreeRuns, ProcessorStateStress, ::testing::Values (0u, 1u, 2u));

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

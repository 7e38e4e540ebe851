#include "support/AllocationCounter.h"
#include "support/HostHoldsState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/UiFrameClient.h"

#include <algorithm>
#include <future>
#include <thread>

// The frame timer on a display, with its clock in the test's hands.
namespace
{
using Editor = MARLUMEAudioProcessorEditor;

/** Records the frame times it is handed. */
class RecordingClient final : public juce::Component, public marlume::ui::UiFrameClient
{
public:
    void refreshUiFrame (double dt) override { frames.push_back (dt); }
    std::vector<double> frames;
};

class FrameTimer : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setFrameClockForTesting ([this] { return clock; });
        editor->getContent().addAndMakeVisible (client);
        client.setBounds (0, 0, 4, 4);
        ASSERT_TRUE (editor->isShowing());
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->getContent().removeChildComponent (&client);
    }

    double clock = 1000.0;
    RecordingClient client;
    std::unique_ptr<Editor> editor;
};
} // namespace

TEST_F (FrameTimer, FrameTimesAreClampedAndAHiddenEditorOnlyChecksItsVisibility)
{
    editor->advanceUiFrameForTesting();
    clock = 1041.0;
    editor->advanceUiFrameForTesting();
    clock = 4041.0;
    editor->advanceUiFrameForTesting();
    clock = 4000.0;
    editor->advanceUiFrameForTesting();
    ASSERT_EQ (client.frames.size(), 4u);
    EXPECT_NEAR (client.frames[1], 0.041, 1.0e-9);
    EXPECT_DOUBLE_EQ (client.frames[2], 0.1) << "a 3 s gap";
    EXPECT_DOUBLE_EQ (client.frames[3], 0.0) << "a clock that goes backwards";

    // Hidden: no frame is counted, nothing is refreshed.
    const auto frames = editor->getFrameCounter();
    client.frames.clear();
    editor->setVisible (false);
    for (int i = 0; i < 5; ++i)
        editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getFrameCounter(), frames);
    EXPECT_TRUE (client.frames.empty());

    // Shown again: the first frame takes 1/24 s, and an invisible parent hides its clients.
    editor->setVisible (true);
    clock = 9000.0;
    editor->advanceUiFrameForTesting();
    ASSERT_EQ (client.frames.size(), 1u);
    EXPECT_DOUBLE_EQ (client.frames[0], 1.0 / 24.0);
    client.setVisible (false);
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (client.frames.size(), 1u);

    EXPECT_DOUBLE_EQ (Editor::displayTempo (0.0), 120.0);
    EXPECT_DOUBLE_EQ (Editor::displayTempo (std::numeric_limits<double>::quiet_NaN()), 120.0);
    EXPECT_DOUBLE_EQ (Editor::displayTempo (-5.0), 120.0);
    EXPECT_DOUBLE_EQ (Editor::displayTempo (97.5), 97.5);
}

TEST_F (FrameTimer, AHostRestoreBringsPageTabAndPresetNameBackWithinTwoFrames)
{
    editor->selectMainPage (Editor::MainPage::fx);
    editor->selectFilterTab (1);
    editor->setCurrentPresetName ("Warm Keys", "user:warm", true);
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    ASSERT_EQ (editor->getCurrentPage(), Editor::MainPage::fx);

    const auto saved = saveState (*processor);
    // A preset load from the host's thread: the state and the stored
    // navigation are replaced behind the editor's back.
    std::thread host ([&] {
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        processor->editorNavigation.store (0);
    });
    host.join();

    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getCurrentPage(), Editor::MainPage::synth) << "the restored navigation";
    EXPECT_EQ (editor->getSelectedFilterTab(), 0);
    EXPECT_FALSE (editor->getDisplayedPresetNameForTesting().endsWith (" *")) << editor->getDisplayedPresetNameForTesting();
    EXPECT_TRUE (editor->findKnobControl ("master_volume")->isVisible());
}

TEST_F (FrameTimer, AnUnchangedTreeKeepsTheModifiedMarkThroughAResynchronisation)
{
    editor->setCurrentPresetName ("Warm Keys", "", true);
    editor->advanceUiFrameForTesting();
    editor->setVisible (false);
    editor->advanceUiFrameForTesting();
    editor->setVisible (true);
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    EXPECT_TRUE (editor->getDisplayedPresetNameForTesting().endsWith (" *")) << editor->getDisplayedPresetNameForTesting();
}

TEST_F (FrameTimer, TheIdleLfoPreviewRestsWithoutAnLfoOnTheWaveKnobs)
{
    for (int i = 0; i < 6; ++i)
    {
        clock += 41.0;
        editor->advanceUiFrameForTesting();
    }
    EXPECT_EQ (editor->getLastLfoPreviewTime(), 0.0);
}

TEST_F (FrameTimer, TheShellPartOfAnIdleFrameAllocatesNothing)
{
    // Warm up: the first frames resynchronise and build caches.
    for (int i = 0; i < 6; ++i)
    {
        clock += 41.0;
        editor->advanceUiFrameForTesting();
    }
    editor->getContent().removeChildComponent (&client);

    // The frame asks the window system once whether the window shows; on X11
    // that query allocates inside Xlib, more when events happen to be queued
    // (a busy display server). The allowance per frame is the most any of
    // several queries took, and a frame may exceed it now and then when an
    // event arrives during it; an allocation of the shell's own would show in
    // every frame.
    std::size_t visibilityQuery = 0;
    for (int i = 0; i < 8; ++i)
    {
        marlume::test::ScopedAllocationCounter counter;
        EXPECT_TRUE (editor->isShowing());
        visibilityQuery = std::max (visibilityQuery, counter.getCount());
    }

    constexpr int frames = 24;
    int framesOverAllowance = 0;
    juce::String counts;
    for (int i = 0; i < frames; ++i)
    {
        clock += 41.0;
        marlume::test::ScopedAllocationCounter counter;
        editor->advanceUiFrameForTesting();
        const auto allocations = counter.getCount();
        counts << (int) allocations << " ";
        if (allocations > visibilityQuery)
            ++framesOverAllowance;
    }
    EXPECT_LE (framesOverAllowance, frames / 4)
        << visibilityQuery << " per visibility query; frames: " << counts;
}

TEST_F (FrameTimer, AHostRestoringStatesInALoopWhileFramesRun)
{
    const auto saved = saveState (*processor);
    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    std::thread host ([&] {
        while (! stop.load())
        {
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
            processor->editorNavigation.store (0);
            restores.fetch_add (1);
        }
    });

    // At least 200 frames, and on until the host thread has restored a few
    // times: on a loaded machine it may not be scheduled for a while.
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    for (int i = 0; i < 200 || (restores.load() < 3 && juce::Time::getMillisecondCounterHiRes() < giveUpAt); ++i)
    {
        clock += 41.0;
        editor->advanceUiFrameForTesting();
        if (i % 40 == 0)
            editor->selectMainPage ((i / 40) % 4);
    }
    stop = true;
    host.join();
    EXPECT_GE (restores.load(), 3);

    // Once the host is done the editor settles on the restored navigation.
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getCurrentPage(), Editor::MainPage::synth);
}

TEST_F (FrameTimer, AResynchronisationWaitsWhileTheHostHoldsTheState)
{
    editor->selectMainPage (Editor::MainPage::fx);
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();

    const auto saved = saveState (*processor);
    std::thread restore ([&] {
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        processor->editorNavigation.store (0);
    });
    restore.join();

    marlume::test::HostHoldsState host (processor->getStateLock());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 4; ++i)
        editor->advanceUiFrameForTesting();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0) << "the message thread never waits for the host";
    EXPECT_EQ (editor->getCurrentPage(), Editor::MainPage::fx) << "nothing read while the state is busy";

    host.release();
    editor->advanceUiFrameForTesting();
    editor->advanceUiFrameForTesting();
    EXPECT_EQ (editor->getCurrentPage(), Editor::MainPage::synth) << "the kept flag retries";
}

/*
 * Drives the plugin editor in a real window by triggering its buttons, then checks both what the
 * interface shows and what the processor holds. Nothing else runs the message loop during a test,
 * so each test acts, pumps the queue for a while and only then looks. The browser is found by
 * walking the editor's children and lives no longer than its box, so a pointer to it has to be
 * looked up again after a step that closes the box.
 */
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"

#include <cmath>

// The wavetable browser in its call-out box and the notices that follow its
// choices, on a real display (run through with_display.sh), and the editor's
// file chooser while it is open.
namespace juce
{
// JUCE defines this function, but its public headers do not declare it, so the parameter list must
// match the library's or the link fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::WavetableBrowserComponent;
using marlume::wavetable::authoring::Document;

void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // Passing true makes the call return when the queue is empty, so the deadline is still
    // checked; the short sleep keeps the wait from spinning. A slow callback can stretch the wait
    // past the deadline.
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

/** The browser in the call-out box the editor holds, if one is open. */
WavetableBrowserComponent* shownBrowser (juce::Component& editor)
{
    // Searches direct children only and treats a hidden box as closed, so null means that no
    // browser is on show.
    for (auto* child : editor.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child); box != nullptr && box->isVisible())
            for (auto* content : box->getChildren())
                if (auto* browser = dynamic_cast<WavetableBrowserComponent*> (content))
                    return browser;
    return nullptr;
}

Document sineTable (const juce::String& name)
{
    std::vector<float> samples (2048);
    for (int n = 0; n < 2048; ++n)
        samples[(std::size_t) n] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * n / 2048.0);
    Document document;
    EXPECT_TRUE (Document::fromFrames (name, 2048, samples, marlume::wavetable::authoring::SourceKind::newTable, {}, document).wasOk());
    return document;
}

class WavetableBrowserOnScreen : public marlume::test::ProcessorFixture
{
protected:
    // The caller owns the editor, which therefore dies with the test body, before the fixture and
    // its processor.
    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        return editor;
    }
};
} // namespace

TEST_F (WavetableBrowserOnScreen, ACatalogChoiceClosesTheBoxAndWritesTheSource)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    auto* knob = editor->findKnobControl ("osc1_wave_position");
    ASSERT_NE (knob, nullptr);

    // The click is posted as a message, so nothing opens until the pump below delivers it.
    knob->getWavetableNameButton().triggerClick();
    runMessagesFor (100);
    auto* browser = shownBrowser (*editor);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->selectedTab, 0);

    browser->getCategoryTab (6).triggerClick(); // HARDWARE
    runMessagesFor (50);
    // Guards the next click: with another catalogue order, row 1 would be a different table and
    // the later checks would mislead.
    ASSERT_EQ (browser->getRowEntry (1), 25);
    browser->getEntryRow (1).triggerClick(); // "DDS CORE"
    runMessagesFor (300);
    EXPECT_EQ (shownBrowser (*editor), nullptr);
    EXPECT_EQ (processor->getParameterState().getRawParameterValue ("osc1_discrete_source")->load(), 1.0f);
    EXPECT_EQ (knob->getWavetableNameButton().getButtonText(), "DDS CORE");
}

TEST_F (WavetableBrowserOnScreen, RemovingAsksFirstAndReopensOnTheUserTab)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    ASSERT_TRUE (processor->applyUserWavetable (1, sineTable ("Spare")).wasOk());
    // Moves the selection off the table just applied. The document stays stored, as the next check
    // shows, and so can be removed as an unused one.
    ASSERT_TRUE (processor->selectUserWavetable (1, {}).wasOk());
    ASSERT_EQ (processor->getUserWavetableDocuments().size(), 1u);
    auto* knob = editor->findKnobControl ("osc1_wave_position");

    knob->showWavetableBrowser (true);
    runMessagesFor (100);
    auto* browser = shownBrowser (*editor);
    ASSERT_NE (browser, nullptr);
    ASSERT_EQ (browser->getNumUserRows(), 1);
    browser->getRemoveButton (0).triggerClick();
    runMessagesFor (300);
    EXPECT_EQ (shownBrowser (*editor), nullptr);

    auto& confirmation = *editor->getExpansionConfirmation();
    ASSERT_TRUE (confirmation.isVisible());
    EXPECT_EQ (confirmation.getTitle(), "Remove unused table?");
    confirmation.finish (true);
    runMessagesFor (100);
    EXPECT_TRUE (processor->getUserWavetableDocuments().empty());
    // The first browser went with its box, so the old pointer must not be read again.
    browser = shownBrowser (*editor);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->selectedTab, WavetableBrowserComponent::userTabIndex);
    EXPECT_EQ (browser->getStorageLabel().getText().toStdString(), "0/8 tables   0.0/16 MiB");
}

TEST_F (WavetableBrowserOnScreen, TheChooserOpensOnceAndDiesWithItsEditor)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    ASSERT_TRUE (processor->applyUserWavetable (0, sineTable ("Mine")).wasOk());
    editor->showWavetableAuthoringEditor (0);
    auto* wavetableEditor = editor->getWavetableAuthoringEditor();
    ASSERT_NE (wavetableEditor, nullptr);
    auto* import = dynamic_cast<juce::Button*> (wavetableEditor->findControl ("Import WAV"));
    ASSERT_NE (import, nullptr);

    wavetableEditor->chooseFile();
    runMessagesFor (100);
    EXPECT_TRUE (wavetableEditor->isChooserBusy());
    EXPECT_FALSE (import->isEnabled());
    wavetableEditor->chooseFile(); // a second chooser never opens
    EXPECT_TRUE (wavetableEditor->isChooserBusy());

    // Opening again replaces the editor; the old chooser goes with it.
    editor->showWavetableAuthoringEditor (0);
    // Gives late messages from the replaced chooser time to arrive while the new editor is up.
    runMessagesFor (100);
    EXPECT_NE (editor->getWavetableAuthoringEditor(), nullptr);
    EXPECT_FALSE (editor->getWavetableAuthoringEditor()->isChooserBusy());
}

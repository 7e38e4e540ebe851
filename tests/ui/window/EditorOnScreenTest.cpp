/*
 * Puts a real editor window on the desktop and calls the editor, the engine and the processor in
 * turn from the test's own thread. The visibility tests follow one chain: window, page and
 * covering popups decide whether the particle field is active, and the field's reader shows in the
 * parity of the engine's epoch. The two playing tests alternate processBlock with editor frames
 * advanced by hand, then look at counters or at the samples. The epoch and telemetry flag belong
 * to the processor's engine, so they can still be read after the editor is gone.
 */
#include "arp/NuvraArpVisualEvents.h"
#include "dsp/synth/DspEngine.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/PeerClick.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/synth/NuvraArpParticleField.h"

// The editor on a real display (run through with_display.sh): showing,
// hiding and closing switch the engine's telemetry and the arpeggiator
// ring's reader, and the audio thread stays free of allocations and locks
// while the window is up.
class EditorOnScreen : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> openOnScreen()
    {
        // createEditor returns a raw pointer that the caller owns. Holding it in a unique_ptr
        // closes the window when the test's scope ends, including when an ASSERT returns early.
        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setVisible (true);
        // isShowing needs both the visible flag and a window on the desktop, so a test may rely on
        // it only after this call.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        return editor;
    }

    // Only the parity matters to the tests: odd while a reader is on the ring, even while none is.
    // The number itself is not compared, so extra start and stop pairs do not disturb a check.
    std::uint64_t epoch() { return processor->getEngine().getNuvraArpVisualEvents()->getEpoch(); }
};

TEST_F (EditorOnScreen, ShowingHidingAndClosingSwitchTelemetryAndTheArpReader)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto& engine = processor->getEngine();
    {
        // The inner scope destroys the editor before the last two checks, which is how closing is
        // told apart from hiding.
        auto editor = openOnScreen();
        ASSERT_TRUE (editor->isShowing());
        EXPECT_TRUE (engine.isUiTelemetryEnabled());
        EXPECT_TRUE (editor->isShowingFlagSet());

        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::arp);
        EXPECT_EQ (epoch() % 2, 1u) << "the particle field reads the ring while its page is on screen";
        EXPECT_TRUE (editor->getArpParticleField()->isActive());

        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::synth);
        EXPECT_EQ (epoch() % 2, 0u);

        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::arp);
        editor->showCredits();
        EXPECT_EQ (epoch() % 2, 0u) << "the credits cover the page";
        editor->getCreditsOverlay().setVisible (false);
        // The overlay was hidden directly and no frame is advanced here, so visibility is worked
        // out again by hand before the parity is read.
        editor->updateUiVisibility();
        EXPECT_EQ (epoch() % 2, 1u);

        editor->setVisible (false);
        EXPECT_FALSE (engine.isUiTelemetryEnabled());
        EXPECT_EQ (epoch() % 2, 0u);
        EXPECT_FALSE (editor->isShowingFlagSet());

        // The arp page is still selected from before the window was hidden, so showing the window
        // alone has to bring the reader back.
        editor->setVisible (true);
        EXPECT_EQ (epoch() % 2, 1u);
        EXPECT_TRUE (engine.isUiTelemetryEnabled());
    }
    EXPECT_EQ (epoch() % 2, 0u) << "a closed window reads nothing";
    EXPECT_FALSE (engine.isUiTelemetryEnabled());
}

TEST_F (EditorOnScreen, ThePresetLibraryCoversTheParticleFieldLikeTheCredits)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto editor = openOnScreen();
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::arp);
    auto& field = *editor->getArpParticleField();
    auto& popup = *editor->getPresetBrowserPopup();
    ASSERT_TRUE (field.isActive());

    // The bar's name opens the library; the next frame stops the field.
    auto& name = editor->getPresetBar().nameButton;
    // These clicks are ASSERTs because the checks that follow mean nothing unless the popup really
    // opened or closed.
    ASSERT_TRUE (marlume::test::clickThroughPeer (*editor, name, name.getLocalBounds().getCentre()));
    ASSERT_TRUE (popup.isShowing());
    editor->advanceUiFrameForTesting();
    EXPECT_FALSE (field.isActive());
    EXPECT_EQ (epoch() % 2, 0u) << "nothing reads the ring under the library";

    // A press on the dimmed margin closes it and the field resumes.
    ASSERT_TRUE (marlume::test::clickThroughPeer (*editor, popup, { 6, 400 }));
    ASSERT_FALSE (popup.isVisible());
    editor->advanceUiFrameForTesting();
    EXPECT_TRUE (field.isActive());
    EXPECT_EQ (epoch() % 2, 1u);
}

TEST_F (EditorOnScreen, TheAudioThreadAllocatesAndLocksNothingWithTheEditorShown)
{
    constexpr int blockSize = 512;
    processor->prepareToPlay (48000.0, blockSize);
    // setValueNotifyingHost takes the normalised range, so 1.0 is the parameter's top value, here
    // the arpeggiator switched on before the first block.
    if (auto* power = processor->getParameterState().getParameter ("nuvra_arp_power"))
        power->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto editor = openOnScreen();
    editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::arp);
    ASSERT_TRUE (editor->getArpParticleField()->isActive());

    std::size_t allocations = 0, locks = 0;
    for (int block = 0; block < 200; ++block)
    {
        midi.clear();
        // Notes start at blocks 0, 8, 16 and so on, and end four blocks later. Block 8 starts note
        // 56 at sample 8, and block 12 ends it, since 48 + (12 - 4) % 24 is 56 again. The pitches
        // cycle through 48, 56 and 64.
        if (block % 8 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), block % blockSize);
        if (block % 8 == 4)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block - 4) % 24), 0);
        // Room is reserved before counting starts. Events that processBlock adds to the buffer
        // then fit in 4096 spare bytes, and growth of the test's own buffer is not counted as an
        // allocation of the processor.
        midi.data.ensureStorageAllocated (midi.data.size() + 4096);

        {
            // The counters live only around processBlock. Editor frames and page changes further
            // down may allocate and lock, and must stay outside this scope.
            marlume::test::ScopedAllocationCounter allocationCounter;
            marlume::test::ScopedLockCounter lockCounter;
            // The synth render lock is the one lock exempted from the count; another lock taken
            // during the block raises the total.
            lockCounter.allow (processor->getEngine().getSynthRenderLock());
            processor->processBlock (buffer, midi);
            allocations += allocationCounter.getCount();
            locks += lockCounter.getCount();
            EXPECT_EQ (allocationCounter.getCount(), 0u) << "block " << block;
        }

        if (block % 4 == 0)
            editor->advanceUiFrameForTesting();
        // Pages change every 25 blocks: blocks 0, 50, 100 and 150 select page 1, blocks 25, 75,
        // 125 and 175 select page 0. Both states of the window are therefore met while notes play.
        if (block % 25 == 0)
            editor->selectMainPage (block % 50 == 0 ? 1 : 0);
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    // The buffer is reused, so this looks at the output of the last block only.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
}

TEST_F (EditorOnScreen, MenusOpenInsideTheCanvasAndCloseWithTheEditor)
{
    auto editor = openOnScreen();
    const auto before = editor->getContent().getNumChildComponents();
    editor->showMainMenu();
    ASSERT_EQ (editor->getContent().getNumChildComponents(), before + 1);
    // A new child goes to the end of the list, so the old count is the menu's index: with 7
    // children before, the menu is child 7.
    auto* menu = editor->getContent().getChildComponent (before);
    EXPECT_TRUE (menu->isVisible());
    EXPECT_FALSE (menu->isOpaque());
    EXPECT_TRUE (editor->getContent().getLocalBounds().contains (menu->getBounds()));
    juce::PopupMenu::dismissAllActiveMenus();
    editor.reset(); // a result arriving now is ignored
}

// A user's rough pass over every page: every slider, choice and button is
// moved or pressed, every parameter menu opened; the processor keeps playing
// finite audio and the editor survives.
TEST_F (EditorOnScreen, MonkeyPassOverEveryPage)
{
    constexpr int blockSize = 256;
    processor->prepareToPlay (48000.0, blockSize);
    auto editor = openOnScreen();
    // The fixed seed repeats the same sequence of random numbers on each run, which helps to
    // reproduce a failure.
    juce::Random random (48);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // A click may rebuild what a popup shows: components are held safely.
    using Held = juce::Component::SafePointer<juce::Component>;
    // A std::function lets the lambda call itself through the captured reference. An invisible
    // component ends the descent, so its children are left out even if their own flags say
    // visible.
    const std::function<void (juce::Component&, std::vector<Held>&)> collect =
        [&collect] (juce::Component& component, std::vector<Held>& found) {
            if (! component.isVisible())
                return;
            found.emplace_back (&component);
            for (auto* child : component.getChildren())
                collect (*child, found);
        };

    for (int round = 0; round < 2; ++round)
        for (int page = 0; page < 4; ++page)
        {
            editor->selectMainPage (page);
            editor->selectFilterTab (round);
            std::vector<Held> components;
            // The list is complete before the first press. Components that a press creates are not
            // visited in this pass, and those it deletes turn up as null below.
            collect (editor->getContent(), components);

            for (auto& held : components)
            {
                auto* component = held.getComponent();
                if (component == nullptr)
                    continue;
                // The random number is a position along the slider, which the slider maps to a
                // value within its own range. Synchronous notification runs the listeners before
                // the next component is touched. The main menu's button is left out because
                // showMainMenu is called below, and onClick is tested first because calling an
                // empty std::function throws.
                if (auto* slider = dynamic_cast<juce::Slider*> (component))
                    slider->setValue (slider->proportionOfLengthToValue (random.nextDouble()), juce::sendNotificationSync);
                else if (auto* combo = dynamic_cast<juce::ComboBox*> (component); combo != nullptr && combo->getNumItems() > 0)
                    combo->setSelectedItemIndex (random.nextInt (combo->getNumItems()), juce::sendNotificationSync);
                else if (auto* button = dynamic_cast<juce::Button*> (component);
                         button != nullptr && button != &editor->getMenuButton() && button->isEnabled() && button->onClick)
                    button->onClick();
            }

            // About one showing knob in eight gets its menu opened, and the menu is dismissed
            // before the next one.
            for (const auto& knob : editor->getKnobs())
                if (knob->isShowing() && random.nextInt (8) == 0)
                {
                    editor->showMidiLearnMenu (knob->getParameterId(), knob.get());
                    juce::PopupMenu::dismissAllActiveMenus();
                }
            for (int source : { 4, 9, 20 })
            {
                editor->showSourceAssignmentsMenu (source, &editor->getMenuButton(), {});
                juce::PopupMenu::dismissAllActiveMenus();
            }
            editor->showMainMenu();
            juce::PopupMenu::dismissAllActiveMenus();
            // A press in this pass may have opened the credits, which would cover the next page.
            editor->getCreditsOverlay().setVisible (false);

            for (int block = 0; block < 8; ++block)
            {
                midi.clear();
                // Pitches run from 40 to 79. The test sends no note-offs, so notes can overlap as
                // the eight passes start 64 of them.
                midi.addEvent (juce::MidiMessage::noteOn (1, 40 + random.nextInt (40), (juce::uint8) 100), 0);
                processor->processBlock (buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << "page " << page;
            }
            editor->advanceUiFrameForTesting();
            // Asks for a width of 580 to 2319 and a height of 371 to 1483, so the next page is
            // collected and pressed at a new size.
            editor->setSize (580 + random.nextInt (1740), 371 + random.nextInt (1113));
        }

    // Read once after the eight passes, so an edit still pending from an earlier page fails here
    // too.
    EXPECT_EQ (editor->getPendingEditCount(), 0u);
}

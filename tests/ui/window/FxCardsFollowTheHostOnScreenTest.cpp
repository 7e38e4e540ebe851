#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "plugin/FxRackOperations.h"
#include "support/AllocationCounter.h"
#include "support/HostHoldsState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/sections/SectionTestSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

// The FX page's cards on a display, moved by the editor's own frame timer
// (one frame = one call of the window's timer), with every change arriving
// the way a host delivers it: automation and MIDI-learned moves written on
// another thread, a state restored from the host's thread, an undo. Each
// change must show at the first frame after it.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::fx::ParallelFxBranch;
using marlume::test::setPlainValue;
using marlume::ui::FxSlotModule;
using Editor = MARLUMEAudioProcessorEditor;

/** The rack the page shows: one card of each kind of discrete control. */
constexpr const char* rackTypes[] { "stereo_delay", "algorithmic_reverb", "micro_grain", "multimode_filter",
                                    "rotary",       "ping_pong_delay",    "ott",         "cassette" };

class FxCardsFollowTheHost : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        for (int slot = 1; slot <= (int) std::size (rackTypes); ++slot)
            ASSERT_TRUE (processor->assignFxSlot (slot, rackTypes[slot - 1], -1, 0, ParallelFxBranch::A).isValid());
        processor->getUndoManager().clearUndoHistory();
        openEditorOnTheRack();
        ASSERT_TRUE (card (2).isVisible());
    }

    void openEditorOnTheRack()
    {
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->selectMainPage (Editor::MainPage::fx);
        frame();
        frame();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump (30);
        editor.reset();
    }

    void frame() { editor->advanceUiFrameForTesting(); }
    FxSlotModule& card (int slot) { return editor->getFxRackPage()->getRackViewport().getCard (slot); }
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }

    /** Writes a parameter the way host automation or a learned controller does: on a thread of its own. */
    void writeFromAnotherThread (const juce::String& id, float plain)
    {
        std::thread ([this, id, plain] { setPlainValue (state(), id, plain); }).join();
    }

    static void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    bool storedFlag (int slot)
    {
        return marlume::fx::FxRackState::snapshotFromTree (marlume::fx::FxRackState::getSlotState (state().state, slot)).bypass;
    }

    /** What the card shows for its bypass: its switch and its overlay. */
    bool showsBypassed (int slot)
    {
        auto& c = card (slot);
        const auto overlay = c.getSnapshot().type == "micro_grain" ? c.getMicroGrainBypassOverlay().isVisible()
                                                                    : c.getCardBypassOverlay().isVisible();
        EXPECT_EQ (overlay, c.activeBypassButton().getToggleState()) << c.getSnapshot().type;
        return overlay;
    }
};
} // namespace

TEST_F (FxCardsFollowTheHost, EveryDiscreteCardControlShowsAChangeFromAnotherThreadAtTheNextFrame)
{
    struct Case
    {
        const char* id;
        float plain;
        std::function<juce::String (FxCardsFollowTheHost&)> shown;
        const char* expected;
    };
    const auto text = [] (juce::Button& b) { return b.getButtonText(); };
    // The link lamp and which delay times the card offers.
    const auto link = [] (FxCardsFollowTheHost& t) {
        auto& c = t.card (1);
        return juce::String (c.getDelayLinkToggle().getButton().getAlpha() == 1.0f ? "lit" : "dim") + " "
               + (c.getDelayTimeControl (2).isVisible() && ! c.getDelayTimeControl (0).isVisible() ? "Time" : "Time L/R");
    };
    const Case cases[] {
        { "fx_slot_02_reverb_mode", 4.0f, [&] (auto& t) { return text (t.card (2).getSpaceMenu().getButton()); }, "Infinite" },
        { "fx_slot_02_reverb_mode", 1.0f, [&] (auto& t) { return text (t.card (2).getSpaceMenu().getButton()); }, "Hall" },
        { "fx_slot_01_delay_time_mode", 0.0f, [&] (auto& t) { return text (t.card (1).getDelayTimeModeToggle().getButton()); }, "FREE" },
        { "fx_slot_01_delay_time_mode", 1.0f, [&] (auto& t) { return text (t.card (1).getDelayTimeModeToggle().getButton()); }, "SYNC" },
        { "fx_slot_01_delay_link", 1.0f, link, "lit Time" },
        { "fx_slot_01_delay_link", 0.0f, link, "dim Time L/R" },
        { "fx_slot_06_ping_pong_time_mode", 0.0f, [&] (auto& t) { return text (t.card (6).getPingPongTimeModeToggle().getButton()); }, "FREE" },
        { "fx_slot_04_filter_model", 5.0f, [&] (auto& t) { return text (t.card (4).getFilterModelMenu().getButton()); }, "HP 12" },
        { "fx_slot_03_micro_grain_algorithm", 3.0f,
          [&] (auto& t) { return text (t.card (3).getMicroGrainMenu (marlume::ui::MicroGrainMenuControl::Kind::algorithm).getButton()); },
          "Cloud Veil" },
        { "fx_slot_03_micro_grain_variation", 3.0f,
          [] (auto& t) {
              juce::String lit;
              for (int i = 0; i < 4; ++i)
                  lit << (t.card (3).getMicroGrainStyleControl().getButton (i).getToggleState() ? "x" : "-");
              return lit;
          },
          "---x" },
        { "fx_slot_05_rotary_speed", 1.0f,
          [] (auto& t) {
              auto& c = t.card (5);
              return juce::String (c.getRotarySpeedButton (0).getToggleState() ? "SLOW" : "")
                     + (c.getRotarySpeedButton (1).getToggleState() ? "FAST" : "");
          },
          "FAST" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.plain));
        writeFromAnotherThread (c.id, c.plain);
        frame();
        EXPECT_EQ (c.shown (*this), c.expected);
    }

    // Hidden behind another page, the cards catch up with the first frame
    // after the FX page shows again.
    editor->selectMainPage (Editor::MainPage::synth);
    frame();
    writeFromAnotherThread ("fx_slot_02_reverb_mode", 3.0f);
    frame();
    editor->selectMainPage (Editor::MainPage::fx);
    frame();
    EXPECT_EQ (card (2).getSpaceMenu().getButton().getButtonText(), "Bloom");
}

TEST_F (FxCardsFollowTheHost, EveryBypassSwitchTheRackAndTheHostAgreeWhateverMovedIt)
{
    for (int slot = 1; slot <= (int) std::size (rackTypes); ++slot)
    {
        const juce::String type (rackTypes[slot - 1]);
        SCOPED_TRACE (type);
        const juce::String id (marlume::product::FxRackOperations::bypassParameterId (type, slot));
        auto* parameter = state().getParameter (id);
        ASSERT_NE (parameter, nullptr);

        // Automation from another thread: the card and the rack follow at the next frame.
        writeFromAnotherThread (id, 1.0f);
        frame();
        EXPECT_TRUE (showsBypassed (slot));
        const auto slots = processor->getOrderedFxSlots();
        ASSERT_EQ (slots.size(), std::size (rackTypes));
        EXPECT_TRUE (slots[(size_t) (slot - 1)].bypass) << "the rack plays the parameter";

        writeFromAnotherThread (id, 0.0f);
        frame();
        EXPECT_FALSE (showsBypassed (slot));

        // The user's click: one step that moves the parameter, which the host reads.
        processor->commitPendingParameterSyncs();
        processor->getUndoManager().clearUndoHistory();
        card (slot).activeBypassButton().triggerClick();
        pump (10);
        EXPECT_EQ (parameter->getValue(), 1.0f);
        EXPECT_TRUE (storedFlag (slot));
        frame();
        EXPECT_TRUE (showsBypassed (slot));
        EXPECT_EQ (processor->getUndoManager().getUndoDescriptions().joinIntoString ("|"), "Bypass effect");

        // Undo brings all three back at once.
        processor->commitPendingParameterSyncs();
        ASSERT_TRUE (processor->getUndoManager().undo());
        frame();
        EXPECT_FALSE (showsBypassed (slot));
        EXPECT_EQ (parameter->getValue(), 0.0f);
        EXPECT_FALSE (storedFlag (slot));
        processor->getUndoManager().clearUndoHistory();
    }
}

TEST_F (FxCardsFollowTheHost, UndoAndRedoOfAClickMoveTheParameterAndTheFlagTogetherAfterTheHostMovedIt)
{
    const juce::String id ("fx_slot_02_reverb_bypass");
    const auto undoKey = [this] (bool redo) {
        const auto modifiers = juce::ModifierKeys::commandModifier | (redo ? juce::ModifierKeys::shiftModifier : 0);
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', modifiers, 0)));
        frame();
    };
    const auto parameterSays = [this, &id] { return state().getRawParameterValue (id)->load() >= 0.5f; };

    // Bypassed by a click, then un-bypassed by the host's automation, and
    // at once (before the processor's next tick) bypassed by a click again.
    card (2).activeBypassButton().triggerClick();
    pump (10);
    ASSERT_TRUE (parameterSays());
    writeFromAnotherThread (id, 0.0f);
    frame();
    ASSERT_FALSE (showsBypassed (2));
    card (2).activeBypassButton().triggerClick();
    pump (10);
    frame();
    ASSERT_TRUE (showsBypassed (2));
    ASSERT_TRUE (storedFlag (2));

    // Undo from the editor's key: the sound (the parameter), the card and
    // the stored flag all go back to playing.
    undoKey (false);
    EXPECT_FALSE (parameterSays());
    EXPECT_FALSE (showsBypassed (2));
    EXPECT_FALSE (storedFlag (2)) << "the flag moved with the parameter";

    // Saved and reopened, the session plays as it did.
    const auto saved = saveState (*processor);
    std::thread ([&] { processor->setStateInformation (saved.getData(), (int) saved.getSize()); }).join();
    frame();
    EXPECT_FALSE (parameterSays());
    EXPECT_FALSE (showsBypassed (2));
    EXPECT_FALSE (processor->getOrderedFxSlots()[1].bypass);

    // A new click and its undo and redo after the reopening.
    card (2).activeBypassButton().triggerClick();
    pump (10);
    undoKey (false);
    EXPECT_FALSE (parameterSays());
    EXPECT_FALSE (storedFlag (2));
    undoKey (true);
    EXPECT_TRUE (parameterSays());
    EXPECT_TRUE (storedFlag (2));
    EXPECT_TRUE (showsBypassed (2));
}

TEST_F (FxCardsFollowTheHost, ARestoreFromTheHostThreadShowsTheRestoredSwitchesAtTheNextFrame)
{
    // A session whose reverb was bypassed from its card and then un-bypassed
    // by the host's automation (the parameter, what the host shows and
    // automates, read 0 while the flag still said bypassed): it played, so
    // after the restore the parameter, the flag and the card all say "playing".
    auto tree = state().copyState();
    marlume::fx::FxRackState::setBypassed (tree, 2, true, nullptr);
    tree.getChildWithProperty ("id", "fx_slot_02_reverb_bypass").setProperty ("value", 0.0f, nullptr);
    // And a delay whose parameter says bypassed while its flag does not.
    marlume::fx::FxRackState::setBypassed (tree, 1, false, nullptr);
    tree.getChildWithProperty ("id", "fx_slot_01_delay_bypass").setProperty ("value", 1.0f, nullptr);
    tree.getChildWithProperty ("id", "fx_slot_02_reverb_mode").setProperty ("value", 2.0f, nullptr);
    juce::MemoryBlock saved;
    processor->copyXmlToBinary (*tree.createXml(), saved);

    setPlainValue (state(), "fx_slot_02_reverb_mode", 0.0f);
    frame();
    ASSERT_EQ (card (2).getSpaceMenu().getButton().getButtonText(), "Room");

    std::thread ([&] { processor->setStateInformation (saved.getData(), (int) saved.getSize()); }).join();
    processor->editorNavigation.store (marlume::ui::EditorNavigation::encode (Editor::MainPage::fx, 0));
    frame();
    frame(); // the restored navigation is taken at the first frame, the page shows at the second at the latest

    EXPECT_EQ (card (2).getSpaceMenu().getButton().getButtonText(), "Plate");
    EXPECT_FALSE (showsBypassed (2));
    EXPECT_FALSE (storedFlag (2));
    EXPECT_EQ (state().getRawParameterValue ("fx_slot_02_reverb_bypass")->load(), 0.0f);
    EXPECT_TRUE (showsBypassed (1));
    EXPECT_TRUE (storedFlag (1));
    EXPECT_EQ (state().getRawParameterValue ("fx_slot_01_delay_bypass")->load(), 1.0f);
    const auto slots = processor->getOrderedFxSlots();
    ASSERT_GE (slots.size(), 2u);
    EXPECT_TRUE (slots[0].bypass);
    EXPECT_FALSE (slots[1].bypass);
}

TEST_F (FxCardsFollowTheHost, AMenuAnsweredAfterARestoreWritesNothingIntoTheRestoredState)
{
    setPlainValue (state(), "fx_slot_02_reverb_mode", 4.0f);
    const auto saved = saveState (*processor);
    setPlainValue (state(), "fx_slot_02_reverb_mode", 0.0f);
    frame();

    auto& button = card (2).getSpaceMenu().getButton();
    button.triggerClick();
    // The menu opens through the message loop: wait for it, not for a fixed time.
    juce::Component* menu = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int waited = 0; menu == nullptr && waited < 5000; waited += 10)
    {
        pump (10);
        for (int i = desktop.getNumComponents(); --i >= 0 && menu == nullptr;)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
                menu = c;
    }
    ASSERT_NE (menu, nullptr);

    // The host restores while the menu is open; the user then picks "Hall".
    std::thread ([&] { processor->setStateInformation (saved.getData(), (int) saved.getSize()); }).join();
    bool pressed = false;
    for (auto* child : menu->getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == "Hall")
            pressed = handler->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_TRUE (pressed);
    pump (50);
    frame();

    EXPECT_EQ (state().getRawParameterValue ("fx_slot_02_reverb_mode")->load(), 4.0f) << "the restored value stays";
    EXPECT_EQ (button.getButtonText(), "Infinite");
}

TEST_F (FxCardsFollowTheHost, ClosingTheEditorWithUpdatesPendingLeavesTheStateAlone)
{
    // Changes left for a frame that never comes.
    writeFromAnotherThread ("fx_slot_01_delay_link", 1.0f);
    writeFromAnotherThread ("fx_slot_02_reverb_mode", 3.0f);
    writeFromAnotherThread ("fx_slot_02_reverb_bypass", 1.0f);
    // The processor's own timer brings the slot's stored flag in line with its bypass parameter.
    for (int waited = 0; ! storedFlag (2) && waited < 2000; waited += 10)
        pump (10);
    const auto rackBefore = state().state.getChildWithName (marlume::fx::fxRackTreeType).toXmlString();
    editor.reset();
    pump (50);

    // More automation after the window is gone reaches no card.
    writeFromAnotherThread ("fx_slot_01_delay_link", 0.0f);
    writeFromAnotherThread ("fx_slot_02_reverb_bypass", 0.0f);
    writeFromAnotherThread ("fx_slot_02_reverb_bypass", 1.0f);
    pump (300); // the processor's timer, dozing at 10 Hz without a window, ticks meanwhile
    EXPECT_EQ (state().state.getChildWithName (marlume::fx::fxRackTreeType).toXmlString(), rackBefore) << "no card wrote into the rack";

    // A new window shows what the host left.
    openEditorOnTheRack();
    EXPECT_TRUE (showsBypassed (2));
    EXPECT_EQ (card (2).getSpaceMenu().getButton().getButtonText(), "Bloom");
    EXPECT_TRUE (card (1).getDelayTimeControl (0).isVisible()) << "unlinked";
}

TEST_F (FxCardsFollowTheHost, AHostFloodingThousandsOfParametersFromSeveralThreadsLeavesTheLastValueShown)
{
    // Three host threads each write every product parameter of the rack's
    // slots over and over, while the window runs its frames.
    std::vector<juce::RangedAudioParameter*> rackParameters;
    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID().startsWith ("fx_slot_0"))
            rackParameters.push_back (ranged);
    ASSERT_GT (rackParameters.size(), 1000u);

    std::atomic<bool> stop { false };
    std::atomic<long> writes { 0 };
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t)
        hosts.emplace_back ([&, t] {
            juce::Random random (t + 1);
            while (! stop.load())
            {
                for (auto* p : rackParameters)
                    p->setValueNotifyingHost (random.nextFloat());
                writes.fetch_add ((long) rackParameters.size());
            }
        });

    std::vector<double> frameMs;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 1500.0;
    while (juce::Time::getMillisecondCounterHiRes() < until || frameMs.size() < 24)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        frame();
        frameMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        juce::Thread::sleep (1000 / 24);
    }

    // What reaches only the cards' own followers (menus, switches, the
    // bypass) allocates nothing on the thread that writes it, as on a host's
    // audio thread, while the flood goes on.
    std::vector<juce::AudioProcessorParameter*> discrete;
    for (const auto* id : { "fx_slot_02_reverb_mode", "fx_slot_01_delay_link", "fx_slot_01_delay_time_mode",
                            "fx_slot_06_ping_pong_time_mode", "fx_slot_04_filter_model", "fx_slot_03_micro_grain_algorithm",
                            "fx_slot_03_micro_grain_variation", "fx_slot_05_rotary_speed", "fx_slot_02_reverb_bypass",
                            "fx_slot_07_ott_bypass" })
        discrete.push_back (state().getParameter (id));
    std::size_t allocations = 1;
    std::thread ([&] {
        marlume::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 500; ++block)
            for (auto* p : discrete)
                p->setValueNotifyingHost ((float) ((block * 7 + 3) % 11) / 10.0f);
        allocations = counter.getCount();
    }).join();
    EXPECT_EQ (allocations, 0u);

    stop = true;
    for (auto& h : hosts)
        h.join();

    std::sort (frameMs.begin(), frameMs.end());
    std::cout << "[ frame    ] " << frameMs.size() << " frames under " << writes.load() << " writes: median "
              << frameMs[frameMs.size() / 2] << " ms, 95th " << frameMs[frameMs.size() * 95 / 100] << " ms, max " << frameMs.back()
              << " ms\n";

    // The last values written (on yet another thread) are what shows.
    std::thread ([this] {
        setPlainValue (state(), "fx_slot_02_reverb_mode", 2.0f);
        setPlainValue (state(), "fx_slot_02_reverb_bypass", 0.0f);
        setPlainValue (state(), "fx_slot_01_delay_link", 0.0f);
        setPlainValue (state(), "fx_slot_01_delay_time_mode", 1.0f);
        setPlainValue (state(), "fx_slot_04_filter_model", 5.0f);
        setPlainValue (state(), "fx_slot_05_rotary_speed", 0.0f);
    }).join();
    frame();
    EXPECT_EQ (card (2).getSpaceMenu().getButton().getButtonText(), "Plate");
    EXPECT_FALSE (showsBypassed (2));
    EXPECT_TRUE (card (1).getDelayTimeControl (0).isVisible());
    EXPECT_EQ (card (1).getDelayTimeModeToggle().getButton().getButtonText(), "SYNC");
    EXPECT_EQ (card (4).getFilterModelMenu().getButton().getButtonText(), "HP 12");
    EXPECT_TRUE (card (5).getRotarySpeedButton (0).getToggleState());
}

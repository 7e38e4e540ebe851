#include "fx/FxRackState.h"
#include "support/HostHoldsState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackPageComponent.h"

// The FX page on a display (run through with_display.sh), driven by mouse
// events through the window's peer, the way the window system delivers
// them: a card dragged by its grip and a browser row dragged onto the rack
// scroll the rack at its edge and land as one undo step; the routing menu
// and the routing editor's lane menu open as real menus under their
// buttons, tick the current choice and answer through their items.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::fx::ParallelFxBranch;

class FxRackPageOnScreen : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::fx);
        // The real pointer rests outside the window, so only these events move it.
        juce::Desktop::setMousePosition ({ 1900, 1060 });
        pump (200);
        processor->getUndoManager().clearUndoHistory();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump (50);
        editor.reset();
    }

    /** Runs the message loop (timers, window events, async calls) for a while. */
    static void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    /** Runs the message loop until the condition holds (at most two seconds). */
    static bool pumpUntil (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 200 && ! condition(); ++i)
            pump (10);
        return condition();
    }

    marlume::ui::FxRackPageComponent& page() { return *editor->getFxRackPage(); }
    juce::String steps() { return processor->getUndoManager().getUndoDescriptions().joinIntoString ("|"); }

    /** A mouse event at a point of a component, as the peer receives it. */
    void send (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto inPeer = editor->getLocalPoint (&target, at).toFloat();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** Presses at `from`, moves in small steps to `to` (both in from's
        component) and holds there for `holdMs` with the button down. */
    void dragTo (juce::Component& from, juce::Point<int> start, juce::Component& over, juce::Point<int> end, int holdMs)
    {
        const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
        send (from, start, left);
        pump (20);
        const auto a = editor->getLocalPoint (&from, start), b = editor->getLocalPoint (&over, end);
        for (int i = 1; i <= 10; ++i)
        {
            send (*editor, a + (b - a) * i / 10, left);
            pump (10);
        }
        pump (holdMs);
    }

    void release (juce::Component& over, juce::Point<int> at)
    {
        send (over, at, {});
        pump (100);
    }

    /** The popup menu window now open. */
    static juce::Component* openMenu()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    /** Each item of a menu window: its text and whether it is ticked. */
    static std::vector<std::pair<juce::String, bool>> itemsOf (juce::Component& menu)
    {
        std::vector<std::pair<juce::String, bool>> items;
        for (auto* child : menu.getChildren())
            if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
                items.emplace_back (handler->getTitle(), handler->getCurrentState().isChecked());
        return items;
    }

    static bool pressItem (juce::Component& menu, const juce::String& text)
    {
        for (auto* child : menu.getChildren())
            if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                return handler->getActions().invoke (juce::AccessibilityActionType::press);
        return false;
    }

    /** The menu hangs under (or over) the anchor and starts at its left. */
    static void expectAnchoredOn (juce::Component& menu, juce::Component& anchor)
    {
        const auto button = anchor.getScreenBounds(), shown = menu.getScreenBounds();
        EXPECT_NEAR (shown.getX(), button.getX(), 12) << "menu " << shown.toString() << ", anchor " << button.toString();
        EXPECT_TRUE (std::abs (shown.getY() - button.getBottom()) <= 12 || std::abs (shown.getBottom() - button.getY()) <= 12)
            << "menu " << shown.toString() << ", anchor " << button.toString();
    }
};
} // namespace

TEST_F (FxRackPageOnScreen, ACardDraggedToTheEdgeScrollsTheRackAndMovesOnce)
{
    for (int id = 1; id <= 5; ++id)
        ASSERT_TRUE (processor->assignFxSlot (id, "micro_grain", -1, 1, ParallelFxBranch::A).isValid());
    page().refresh();
    pump (50);
    processor->getUndoManager().clearUndoHistory();
    auto& rack = page().getRackViewport();
    auto& view = rack.getViewport();
    ASSERT_GT (rack.getContent().getWidth(), view.getWidth());
    ASSERT_EQ (view.getViewPositionX(), 0);

    // Slot 1's grip to the rack's right edge zone, held there.
    auto& grip = rack.getCard (1).getDragHandle();
    ASSERT_TRUE (grip.isShowing());
    const auto centre = grip.getLocalBounds().getCentre();
    const juce::Point<int> edge (view.getRight() - 12, view.getBottom() / 2);
    dragTo (grip, centre, rack, edge, 400);
    EXPECT_TRUE (rack.isDragActive());
    EXPECT_EQ (rack.getAutoScrollDirection(), 1);
    const auto scrolled = view.getViewPositionX();
    EXPECT_GT (scrolled, 0) << "the rack scrolls at its edge";

    release (rack, edge);
    EXPECT_FALSE (rack.isDragActive());
    EXPECT_EQ (steps(), "Move effect");
    const auto moved = marlume::fx::FxRackState::snapshotFromTree (
        marlume::fx::FxRackState::getSlotState (processor->getParameterState().state, 1));
    EXPECT_GT (moved.order, 0);
}

TEST_F (FxRackPageOnScreen, ABrowserRowDroppedOnTheRackAddsThere)
{
    ASSERT_TRUE (processor->assignFxSlot (1, "rotary", -1, 1, ParallelFxBranch::A).isValid());
    page().refresh();
    pump (50);
    processor->getUndoManager().clearUndoHistory();

    auto& row = page().getBrowser().getRow (2);
    ASSERT_EQ (row.descriptor.id, "ott");
    auto& rack = page().getRackViewport();
    // Onto the left half of the one card: the new effect goes first.
    dragTo (row, { 20, 20 }, rack, { 40, 100 }, 100);
    EXPECT_TRUE (rack.isDragActive());
    EXPECT_EQ (rack.getDropIndex(), 0);
    release (rack, { 40, 100 });
    EXPECT_EQ (steps(), "Add effect");
    const auto slots = processor->getOrderedFxSlots();
    ASSERT_EQ (slots.size(), 2u);
    EXPECT_EQ (slots[0].type, "ott");
}

TEST_F (FxRackPageOnScreen, MenusOpenOnTheirButtonsTickedAndAnswer)
{
    // The routing menu, clicked open.
    auto& routingButton = page().getRoutingButton();
    const auto middle = routingButton.getLocalBounds().getCentre();
    send (routingButton, middle, juce::ModifierKeys::leftButtonModifier);
    send (routingButton, middle, {});
    // The click builds the menu window at once; it is read before anything
    // else on the display can take the focus away and dismiss it.
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    expectAnchoredOn (*menu, routingButton);
    EXPECT_EQ (itemsOf (*menu), (std::vector<std::pair<juce::String, bool>> { { "Serial", true }, { "Parallel", false } }));
    EXPECT_TRUE (pressItem (*menu, "Parallel"));
    EXPECT_TRUE (pumpUntil ([this] { return steps().isNotEmpty(); }));
    EXPECT_EQ (steps(), "Edit FX routing");
    EXPECT_TRUE (processor->getParallelFxSettings().enabled);

    // The routing editor's lane menu on a lane-A node.
    ASSERT_TRUE (processor->assignFxSlot (1, "rotary", -1, 1, ParallelFxBranch::A).isValid());
    ASSERT_TRUE (processor->assignFxSlot (2, "ott", -1, 1, ParallelFxBranch::B).isValid());
    processor->getUndoManager().clearUndoHistory();
    page().getRoutingEditorButton().onClick();
    pump (100);
    auto& routing = page().getRoutingEditor();
    ASSERT_TRUE (routing.isShowing());
    auto& node = routing.getNode (0);
    ASSERT_TRUE (node.isShowing());
    send (node, node.getLocalBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
    send (node, node.getLocalBounds().getCentre(), {});
    menu = openMenu();
    ASSERT_NE (menu, nullptr);
    expectAnchoredOn (*menu, node);
    EXPECT_EQ (itemsOf (*menu), (std::vector<std::pair<juce::String, bool>> { { "Move to lane A", true }, { "Move to lane B", false } }));
    EXPECT_TRUE (pressItem (*menu, "Move to lane B"));
    EXPECT_TRUE (pumpUntil ([this] { return steps().isNotEmpty(); }));
    EXPECT_EQ (steps(), "Move effect to branch");
    EXPECT_EQ (routing.getChain (ParallelFxBranch::B).getNumChildComponents(), 2);

    // A right press on a node opens the same menu and writes nothing.
    auto& moved = routing.getNode (0);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    send (moved, moved.getLocalBounds().getCentre(), right);
    menu = openMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (itemsOf (*menu), (std::vector<std::pair<juce::String, bool>> { { "Move to lane A", false }, { "Move to lane B", true } }));
    send (moved, moved.getLocalBounds().getCentre(), {});
    juce::PopupMenu::dismissAllActiveMenus();
    pump (100);
    EXPECT_EQ (steps(), "Move effect to branch");
}

namespace
{
// The shown page reads the rack only at frames after a change: each change
// of the stored rack, whoever makes it, shows at the next frame, and a frame
// that finds the state busy shows it at the one after.
TEST_F (FxRackPageOnScreen, EveryChangeOfTheStoredRackShowsAtTheNextFrame)
{
    auto& rack = page().getRackViewport();
    const auto frame = [this] { editor->advanceUiFrameForTesting(); };
    frame();
    ASSERT_EQ (rack.getVisibleSlotCount(), 0);

    juce::MemoryBlock twoEffects;
    const struct
    {
        const char* change;
        std::function<void()> make;
        std::function<bool()> shown;
    } cases[] {
        { "assigned", [this] { processor->assignFxSlot (1, "rotary", -1, 1, ParallelFxBranch::A);
                               processor->assignFxSlot (2, "ott", -1, 1, ParallelFxBranch::B); },
          [&rack] { return rack.getVisibleSlotCount() == 2; } },
        { "slot bypassed", [this] { processor->setFxSlotBypassed (2, true); },
          [&rack] { return rack.getCard (2).getSnapshot().bypass; } },
        { "rack bypassed", [this] { processor->setFxRackBypassed (true); },
          [this] { return page().getBypassAllButton().getToggleState(); } },
        { "parallel", [this] { auto s = processor->getParallelFxSettings(); s.enabled = true; processor->setParallelFxSettings (s, true); },
          [this, &rack] { return page().getLaneButton (ParallelFxBranch::B).isVisible() && rack.getVisibleSlotCount() == 1; } },
        { "undone", [this] { processor->getUndoManager().undo(); },
          [&rack] { return rack.getVisibleSlotCount() == 2; } },
        { "saved, then cleared", [this, &twoEffects] { processor->getStateInformation (twoEffects); processor->clearFxRack(); },
          [&rack] { return rack.getVisibleSlotCount() == 0; } },
        { "restored", [this, &twoEffects] { processor->setStateInformation (twoEffects.getData(), (int) twoEffects.getSize()); },
          [&rack] { return rack.getVisibleSlotCount() == 2; } },
    };

    for (const auto& c : cases)
    {
        c.make();
        frame();
        EXPECT_TRUE (c.shown()) << c.change;
    }

    processor->clearFxRack();
    {
        marlume::test::HostHoldsState host (*processor);
        frame();
        EXPECT_EQ (rack.getVisibleSlotCount(), 2) << "busy: what was shown stays";
    }
    frame();
    EXPECT_EQ (rack.getVisibleSlotCount(), 0);
}
} // namespace

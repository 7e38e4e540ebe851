/*
 * Opens the editor in a desktop window and checks it from three sides: which component a point
 * reaches, which child components are visible, and what colour the pixels of a snapshot have.
 * Input goes in through the window's peer, and the parameter values held by the processor tell
 * whether it took effect. Two clocks have to be moved by hand: runMessagesFor delivers posted
 * messages and timers, while frames calls the editor's frame update directly. A test therefore
 * acts, lets messages run, advances frames where the display depends on them, and only then looks.
 */
#include "fx/FxRackState.h"
#include "support/PeerClick.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxCardGeometry.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/wavetable/authoring/WavetableBrowserComponent.h"
#include "wavetable/authoring/WavetableCatalog.h"

// What the editor draws, and where, on a real display (run through
// with_display.sh), driven the way a user drives it: mouse events through
// the window's peer and the editor's own frames. Nothing is drawn over an
// overlay that covers it, route pills follow a wave knob's source, menus
// opened with the right button sit inside the canvas like the MENU popup,
// and the linked stereo delay card leaves the place of "Time R" bare.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Editor = MARLUMEAudioProcessorEditor;

// Keeps delivering messages until the time is up, even when the queue runs empty in between, so
// that timers and delayed callbacks due within that span get their turn. The short sleep keeps an
// empty queue from spinning the processor.
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

class DrawnInPlaceOnScreen : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs; it copes with an
        // editor that was never created.
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
        // This creates the peer that send needs; without it getPeer returns null.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        ASSERT_TRUE (editor->isShowing());
        runMessagesFor (100);
    }

    void TearDown() override
    {
        // Menus can be children of the editor's canvas and finish closing through posted messages,
        // so they are dismissed and given time before the editor is destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        runMessagesFor (50);
        editor.reset();
    }

    /** One mouse event at a point of a component, as the window's peer gets it. */
    void send (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        // The peer expects positions relative to its own component, so the point is converted from
        // the target's coordinates first.
        const auto inPeer = peer->getComponent().getLocalPoint (&target, at).toFloat();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    void click (juce::Component& target, juce::Point<int> at)
    {
        ASSERT_TRUE (marlume::test::clickThroughPeer (*editor, target, at));
        runMessagesFor (30);
    }

    // The peer tells press from release by the change in the button modifiers: the first event
    // puts the right button down, the second, with none, lets it go.
    void rightPress (juce::Component& target, juce::Point<int> at)
    {
        send (target, at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        send (target, at, {});
        runMessagesFor (30);
    }

    void frames (int count)
    {
        for (int i = 0; i < count; ++i)
            editor->advanceUiFrameForTesting();
    }

    // The id must belong to an existing parameter, as the pointer is used unchecked. The result is
    // in the parameter's own range, not 0 to 1.
    float raw (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    // Takes a value in the parameter's own range and converts it, because setValueNotifyingHost
    // expects 0 to 1.
    void setPlain (const char* id, float value)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The component a press at a point of `target` reaches. */
    juce::Component* hitAt (juce::Component& target, juce::Point<int> at)
    {
        // The search goes down to the innermost child, so the result may be a part of the control
        // one has in mind. Callers that mean a whole control also accept its descendants.
        return editor->getComponentAt (editor->getLocalPoint (&target, at));
    }

    /** Menu windows now open inside the canvas, oldest first. */
    std::vector<juce::Component*> menusInCanvas()
    {
        // Children are stored from back to front, so a sub-menu opened over its parent comes after
        // it: menus[0] is the menu, menus[1] its sub-menu. "menu" is the name JUCE gives its popup
        // windows.
        std::vector<juce::Component*> menus;
        for (auto* child : editor->getContent().getChildren())
            if (child->getName() == "menu" && child->isVisible())
                menus.push_back (child);
        return menus;
    }

    static bool menuWindowOnDesktop()
    {
        // A menu inside the canvas is a child of the editor and not a desktop component, so only a
        // menu with a window of its own is found here.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
                return true;
        return false;
    }

    /** The wavetable browser in the call-out box the editor holds, if open. */
    marlume::ui::WavetableBrowserComponent* shownBrowser()
    {
        // Looks exactly two levels down: the call-out box has to be a direct child of the editor,
        // and the browser a direct child of the box. The pointer is good only while the box is
        // open.
        for (auto* child : editor->getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child); box != nullptr && box->isVisible())
                for (auto* content : box->getChildren())
                    if (auto* browser = dynamic_cast<marlume::ui::WavetableBrowserComponent*> (content))
                        return browser;
        return nullptr;
    }

    /** Opens the browser with the knob's name button and clicks a catalogue entry. */
    void chooseCatalogEntry (marlume::ui::KnobControl& knob, int entry)
    {
        auto& name = knob.getWavetableNameButton();
        click (name, name.getLocalBounds().getCentre());
        runMessagesFor (100);
        auto* browser = shownBrowser();
        ASSERT_NE (browser, nullptr);
        // Rows stand for the entries of the open tab, so the entry's own tab has to be opened
        // before its row can be looked for.
        auto& tab = browser->getCategoryTab (marlume::wavetable::catalog::categoryIndexForEntry (entry));
        click (tab, tab.getLocalBounds().getCentre());
        runMessagesFor (50);
        for (int row = 0;; ++row)
        {
            // Ends the search when no row carries the entry; otherwise the loop would have no
            // limit. The assertion leaves only this helper, and the calling test goes on.
            ASSERT_LT (row, 64) << "entry " << entry << " is not on its tab";
            if (browser->getRowEntry (row) != entry)
                continue;
            auto& button = browser->getEntryRow (row);
            click (button, button.getLocalBounds().getCentre());
            break;
        }
        // The box closes after the click has been handled, so it gets time to go before the check
        // that choosing an entry closes the browser.
        runMessagesFor (300);
        ASSERT_EQ (shownBrowser(), nullptr);
    }

    // As a member of the derived class it is destroyed before the processor in the base fixture,
    // which the editor refers to.
    std::unique_ptr<Editor> editor;
};
} // namespace

TEST_F (DrawnInPlaceOnScreen, TheNotePriorityWordStaysUnderThePresetLibrary)
{
    setPlain ("voice_mode", 1.0f); // Mono: LEGATO | LATEST in the VOICE panel
    editor->selectMainPage (Editor::MainPage::synth);
    frames (2);
    auto* priority = editor->findChoiceControl ("note_priority");
    ASSERT_NE (priority, nullptr);
    ASSERT_TRUE (priority->isShowing());
    const auto word = priority->getLocalBounds().getCentre();
    auto* before = hitAt (*priority, word);
    // Establishes that the point reaches the control while nothing covers it; otherwise the later
    // hit on the library would prove nothing.
    ASSERT_TRUE (before == priority || priority->isParentOf (before));

    auto& name = editor->getPresetBar().nameButton;
    click (name, name.getLocalBounds().getCentre());
    auto& library = *editor->getPresetBrowserPopup();
    ASSERT_TRUE (library.isShowing());
    // Should a frame bring the control to the front again, the hit test below would land on it
    // instead of the library.
    frames (4);

    auto* hit = hitAt (*priority, word);
    EXPECT_TRUE (hit == &library || library.isParentOf (hit)) << "the word is drawn over the library";
    // A higher child index is painted later and so lies in front.
    EXPECT_GT (editor->getContent().getIndexOfChildComponent (&library), editor->getContent().getIndexOfChildComponent (priority));
    const auto shown = raw ("note_priority");
    click (*priority, word);
    frames (2);
    EXPECT_EQ (raw ("note_priority"), shown) << "a press there belongs to the library";
    EXPECT_TRUE (library.isShowing());
}

TEST_F (DrawnInPlaceOnScreen, RoutePillsOfAWaveKnobFollowItsSampleChoice)
{
    editor->selectMainPage (Editor::MainPage::synth);
    auto* knob = editor->findKnobControl ("osc1_wave_position");
    ASSERT_NE (knob, nullptr);
    editor->assignModulationFromDrag (4, knob->getTarget()); // LFO 1
    frames (2);
    auto& pill = knob->getBadgeHandle (0);
    ASSERT_TRUE (pill.isVisible());
    // Taken while the pill is visible, in the knob's coordinates, so the same spot can be tested
    // once the pill is hidden.
    const auto pillCentre = pill.getBounds().getCentre();
    ASSERT_EQ (hitAt (*knob, pillCentre), &pill);

    chooseCatalogEntry (*knob, marlume::wavetable::catalog::firstSampleEntry);
    ASSERT_EQ (raw ("osc1_sample_source"), 1.0f);
    frames (2);
    EXPECT_FALSE (pill.isVisible()) << "a sample shows no route pills";
    EXPECT_NE (hitAt (*knob, pillCentre), &pill) << "nor can one be dragged";

    // Entry 0 is a table, so choosing it sets the sample source back to 0. The route itself was
    // never removed, which is why the same pill can return.
    chooseCatalogEntry (*knob, 0);
    ASSERT_EQ (raw ("osc1_sample_source"), 0.0f);
    frames (2);
    EXPECT_TRUE (pill.isVisible()) << "leaving the sample shows the pill again";
    EXPECT_EQ (hitAt (*knob, pillCentre), &pill);
}

TEST_F (DrawnInPlaceOnScreen, TheWavetableNameButtonPointsWithAHand)
{
    editor->selectMainPage (Editor::MainPage::synth);
    auto* knob = editor->findKnobControl ("osc2_wave_position");
    ASSERT_NE (knob, nullptr);
    auto& name = knob->getWavetableNameButton();
    ASSERT_TRUE (name.isShowing());

    // With no button held this is a plain move, enough for JUCE to update the component under the
    // mouse.
    send (name, name.getLocalBounds().getCentre(), {});
    runMessagesFor (30);
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    ASSERT_EQ (under, &name);
    // JUCE asks the component's look and feel for the cursor to show, so the same question is
    // asked here.
    EXPECT_TRUE (under->getLookAndFeel().getMouseCursorFor (*under) == juce::MouseCursor::PointingHandCursor);
}

TEST_F (DrawnInPlaceOnScreen, RightClickMenusOpenInsideTheCanvasLikeTheMainMenu)
{
    editor->selectMainPage (Editor::MainPage::synth);
    auto* knob = editor->findKnobControl ("osc1_level");
    ASSERT_NE (knob, nullptr);
    ASSERT_TRUE (knob->isModulatable() && knob->isShowing());
    // The menu needs at least one route, or there would be no entry with a sub-menu to open below.
    editor->assignModulationFromDrag (4, knob->getTarget());
    frames (2);

    // The knob's assignment menu, one entry per route with a sub-menu.
    auto& slider = knob->getSlider();
    rightPress (slider, slider.getLocalBounds().getCentre());
    auto menus = menusInCanvas();
    ASSERT_EQ (menus.size(), 1u) << "the menu opens in the canvas";
    EXPECT_FALSE (menuWindowOnDesktop());
    EXPECT_FALSE (menus[0]->isOpaque()) << "its rounded corners show the page below";
    EXPECT_TRUE (editor->getContent().getLocalBounds().contains (menus[0]->getBounds()));

    juce::AccessibilityHandler* route = nullptr;
    for (auto* child : menus[0]->getChildren())
        if (auto* handler = child->getAccessibilityHandler();
            handler != nullptr && handler->getActions().contains (juce::AccessibilityActionType::showMenu))
            route = handler;
    ASSERT_NE (route, nullptr);
    // Invoking the accessibility action opens the sub-menu without hovering over the entry and
    // waiting.
    ASSERT_TRUE (route->getActions().invoke (juce::AccessibilityActionType::showMenu));
    runMessagesFor (30);
    menus = menusInCanvas();
    ASSERT_EQ (menus.size(), 2u) << "the route's sub-menu opens in the canvas too";
    EXPECT_FALSE (menus[1]->isOpaque());
    // Clears both menus so that the count for the XY pad's menu starts from none.
    juce::PopupMenu::dismissAllActiveMenus();
    runMessagesFor (30);

    // The sub-menus of a menu the editor opened in the canvas before (the
    // XY pad's axes) are drawn the same way.
    auto* pad = editor->getXYPad();
    ASSERT_NE (pad, nullptr);
    editor->showXyPadMidiMenu (pad);
    menus = menusInCanvas();
    ASSERT_EQ (menus.size(), 1u);
    for (auto* child : menus[0]->getChildren())
        if (auto* handler = child->getAccessibilityHandler();
            handler != nullptr && handler->getActions().contains (juce::AccessibilityActionType::showMenu))
        {
            ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::showMenu));
            // Only the first entry with a sub-menu is opened, which gives exactly two menus in the
            // canvas.
            break;
        }
    runMessagesFor (30);
    menus = menusInCanvas();
    ASSERT_EQ (menus.size(), 2u);
    EXPECT_FALSE (menus[1]->isOpaque()) << "the axis sub-menu";
}

TEST_F (DrawnInPlaceOnScreen, TheLinkedStereoDelayCardLeavesThePlaceOfTimeRBare)
{
    ASSERT_TRUE (processor->assignFxSlot (1, "stereo_delay", -1, 1, marlume::fx::ParallelFxBranch::A).isValid());
    editor->selectMainPage (Editor::MainPage::fx);
    frames (2);
    auto& card = editor->getFxRackPage()->getRackViewport().getCard (1);
    ASSERT_TRUE (card.isShowing());
    ASSERT_FALSE (card.isDelayLinked());

    namespace geometry = marlume::ui::fx_card_geometry;
    const auto& table = *geometry::find ("stereo_delay");
    const geometry::Knob* timeR = nullptr;
    for (int i = 0; i < table.knobCount; ++i)
        if (juce::String (table.knobs[i].label) == "Time R")
            timeR = &table.knobs[i];
    ASSERT_NE (timeR, nullptr);
    // Pins the table's position, from which the sampled areas follow: the place starts 6 further
    // out, at (298, 35), and is 12 larger than the knob each way.
    ASSERT_EQ (juce::Point<int> (timeR->x, timeR->y), juce::Point<int> (304, 41));
    // Time R's place: its knob and the disc around it.
    const auto place = geometry::Area { timeR->x - 6, timeR->y - 6, timeR->size + 12, timeR->size + 12 };

    // The card as drawn, at the scale of its art; the body beside it.
    const auto picture = [&card] { return card.createComponentSnapshot (card.getLocalBounds(), true, 2.0f); };
    // One reference pixel on the bare card, level with the middle of the place and 8 units left of
    // its edge: x is 304 - 14 = 290, or pixel 580 in the snapshot at scale 2.
    const auto body = [&] (const juce::Image& image) { return image.getPixelAt ((timeR->x - 14) * 2, (place.y + place.h / 2) * 2); };
    const auto differingPixels = [&] (const juce::Image& image) {
        int count = 0;
        // Counts every pixel of the place that is not exactly the reference colour. A count of 0
        // thus requires the bare card to be one flat colour there.
        for (int y = place.y * 2; y < (place.y + place.h) * 2; ++y)
            for (int x = place.x * 2; x < (place.x + place.w) * 2; ++x)
                count += image.getPixelAt (x, y) != body (image) ? 1 : 0;
        return count;
    };

    const auto unlinked = picture();
    EXPECT_GT (differingPixels (unlinked), 1000) << "unlinked, Time R sits in its well";

    auto& link = card.getDelayLinkToggle();
    click (link, link.getLocalBounds().getCentre());
    frames (2);
    ASSERT_TRUE (card.isDelayLinked());
    EXPECT_FALSE (card.getDelayTimeControl (1).isVisible());
    EXPECT_TRUE (card.getDelayTimeControl (2).isVisible());
    const auto linked = picture();
    EXPECT_EQ (differingPixels (linked), 0) << "linked, nothing is drawn where Time R was";
    // Shows that the reference pixel itself did not change, so the 0 above means that the place
    // took on the card's usual colour.
    EXPECT_EQ (body (linked), body (unlinked));

    click (link, link.getLocalBounds().getCentre());
    frames (2);
    ASSERT_FALSE (card.isDelayLinked());
    EXPECT_GT (differingPixels (picture()), 1000) << "unlinking brings the well back under Time R";
}

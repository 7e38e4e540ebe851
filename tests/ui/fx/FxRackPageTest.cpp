/*
 * Opens the plugin editor on its effects page and drives the rack through the page's own buttons,
 * sliders, menus and drag texts. A test usually fills slots through the processor, refreshes the
 * page so its cards match, empties the undo history, acts, and then compares the stored slots and
 * the names of the recorded steps. The page shows what its last refresh read, so a change made
 * straight on the processor needs a refresh before cards or lanes are compared. Busy states are
 * made by holding the state for a block; the editor's timer callback, called by hand afterwards,
 * stands for the next frame and runs the edits that waited.
 */
#include "fx/FxRackState.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackDragText.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/sections/SectionTestSupport.h"

#include <set>

using marlume::fx::ParallelFxBranch;
using marlume::ui::FxRackDragText;
using marlume::ui::FxRackPageComponent;
using marlume::ui::FxRackViewport;

namespace
{
/** A drag over the rack at x (the rack viewport's coordinates), no mouse. */
juce::DragAndDropTarget::SourceDetails dragAt (const juce::String& text, int x)
{
    // With a null source component the rack has just the text and the position to go by. The
    // height is fixed at 100 because the drop place depends on x alone.
    return { juce::var (text), nullptr, { x, 100 } };
}
} // namespace

// Keeps one editor for the whole test, so page state such as the shown lane carries over from one
// step of a test to the next. A test that loops over cases has to reset it itself.
class FxRackPage : public marlume::test::ProcessorFixture
{
public: // the case table's set-ups reach them

    void SetUp() override
    {
        editor.reset (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()));
        editor->selectMainPage (MARLUMEAudioProcessorEditor::MainPage::fx);
        // Opening the editor and choosing the page must not count, so the history starts empty and
        // steps() lists what the test did.
        undo().clearUndoHistory();
    }

    juce::UndoManager& undo() { return processor->getUndoManager(); }
    // The newest step comes first: "Edit FX blend|Edit FX routing" means the routing edit was made
    // before the blend edit. An empty string means no step at all.
    juce::String steps() { return undo().getUndoDescriptions().joinIntoString ("|"); }
    FxRackPageComponent& page() { return *editor->getFxRackPage(); }
    FxRackViewport& rack() { return page().getRackViewport(); }

    void setParallel (bool parallel)
    {
        // Reads the settings, changes one flag and writes them back, so blend, levels and pans
        // keep their values. The page is not refreshed here; a test that looks at lanes afterwards
        // does that itself.
        auto s = processor->getParallelFxSettings();
        s.enabled = parallel;
        processor->setParallelFxSettings (s, false);
        undo().clearUndoHistory();
    }

    /** Effects in the given slots, then a refreshed page and a clean history. */
    void fill (std::initializer_list<int> slots, const char* type = "rotary", ParallelFxBranch branch = ParallelFxBranch::A)
    {
        // Orders follow the sequence of the list, not the slot ids: { 1, 2, 4 } ends with orders
        // 0, 1 and 2. A failed assertion leaves this helper alone, not the calling test, and then
        // skips the refresh and the clearing below.
        for (auto s : slots)
            ASSERT_TRUE (processor->assignFxSlot (s, type, -1, 1, branch).isValid()) << s;
        page().refresh();
        undo().clearUndoHistory();
    }

    marlume::fx::FxSlotSnapshot slot (int id)
    {
        // Reads the stored tree by slot id and not the page's cards, so a check on the result
        // shows that an edit reached the state.
        return marlume::fx::FxRackState::snapshotFromTree (marlume::fx::FxRackState::getSlotState (processor->getParameterState().state, id));
    }

    std::unique_ptr<MARLUMEAudioProcessorEditor> editor;
};

// Runs one add per table row against a freshly prepared rack. A successful add must give exactly
// one step, a refused one none. The slot id and the order are checked apart, since the id is the
// lowest free one while the order is the place in the chain.
TEST_F (FxRackPage, AddingFollowsTheRacksRoom)
{
    struct Case
    {
        const char* name;
        // Takes the fixture as an argument because the table's lambdas capture nothing.
        std::function<void (FxRackPage&)> setUp;
        // Handed to addEffect as it is; -1 means append.
        int order;
        int expectedSlot; // 0: refused
        // Not looked at when the add is refused.
        int expectedOrder;
    };
    // In the first row ids 1, 2 and 4 are taken, so the new effect gets id 3 but goes to the end
    // of the chain at order 3. Order 99 in a rack of three is cut to 3, and order 0 puts slot 4 in
    // front. The ninth serial effect is refused although ids 9 to 16 are still free: a serial
    // chain takes 8.
    const std::vector<Case> cases {
        { "lowest free slot", [] (FxRackPage& t) { t.fill ({ 1, 2, 4 }); }, -1, 3, 3 },
        { "click appends", [] (FxRackPage& t) { t.fill ({ 1, 2 }); }, -1, 3, 2 },
        { "order past the end appends", [] (FxRackPage& t) { t.fill ({ 1, 2, 3 }); }, 99, 4, 3 },
        { "order 0 inserts first", [] (FxRackPage& t) { t.fill ({ 1, 2, 3 }); }, 0, 4, 0 },
        { "ninth serial effect", [] (FxRackPage& t) { t.fill ({ 1, 2, 3, 4, 5, 6, 7, 8 }); }, -1, 0, 0 },
        { "lane B full, lane A empty",
          [] (FxRackPage& t) {
              // The add goes to the lane on show, so lane B has to be shown here. It holds 8 and
              // refuses, and the effect does not spill over into the empty lane A.
              t.setParallel (true);
              t.fill ({ 1, 2, 3, 4, 5, 6, 7, 8 }, "rotary", ParallelFxBranch::B);
              t.page().showLane (ParallelFxBranch::B);
          },
          -1, 0, 0 },
        { "all 16 slot ids used",
          [] (FxRackPage& t) {
              // Both fills are needed to reach 16, as each lane takes at most 8. No id is left to
              // hand out afterwards.
              t.setParallel (true);
              t.fill ({ 1, 2, 3, 4, 5, 6, 7, 8 }, "rotary", ParallelFxBranch::A);
              t.fill ({ 9, 10, 11, 12, 13, 14, 15, 16 }, "rotary", ParallelFxBranch::B);
          },
          -1, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The rows share one processor and one editor. Without this reset the effects, the routing
        // or the shown lane of one row would decide the outcome of the next.
        processor->clearFxRack();
        setParallel (false);
        page().showLane (ParallelFxBranch::A);
        c.setUp (*this);
        undo().clearUndoHistory();
        // A refused add must leave this count as it was, be it 8 or 16.
        const auto before = processor->getOrderedFxSlots();

        page().addEffect ("ott", c.order);

        if (c.expectedSlot == 0)
        {
            EXPECT_EQ (processor->getOrderedFxSlots().size(), before.size());
            EXPECT_EQ (steps(), "");
            // Expected slot 0 stands for a refusal and is no slot id, so the slot checks below
            // must not run for it.
            continue;
        }
        EXPECT_EQ (steps(), "Add effect");
        EXPECT_EQ (slot (c.expectedSlot).type, "ott");
        EXPECT_EQ (slot (c.expectedSlot).order, c.expectedOrder);
    }

    // A lane-B add in a parallel rack goes to lane B; two adds, two seeds.
    processor->clearFxRack();
    // The rack is empty again, so the two adds that follow take ids 1 and 2, the ones compared
    // below.
    setParallel (true);
    page().showLane (ParallelFxBranch::B);
    page().addEffect ("ott", -1);
    page().addEffect ("ott", -1);
    EXPECT_EQ (slot (1).branch, ParallelFxBranch::B);
    EXPECT_NE (slot (1).seed, slot (2).seed);

    // A type the browser does not offer adds nothing.
    undo().clearUndoHistory();
    page().addEffect ("no_such_effect", -1);
    EXPECT_EQ (steps(), "");
}

// An edit made while the host holds the state is neither lost nor forced through: the page keeps
// its last picture, and the edit waits for the editor's next frame.
TEST_F (FxRackPage, ABusyStateKeepsThePageAndRetriesTheEdit)
{
    fill ({ 1, 2, 3 });
    // Comes after the fill, whose refresh saw a serial rack, so the page needs the second refresh
    // below to learn of the lanes.
    setParallel (true);
    page().refresh();
    ASSERT_EQ (rack().getVisibleSlotCount(), 3);
    // Taken while the state is free, as the picture the busy refresh has to keep.
    const auto summary = page().getRoutingSummary();

    {
        // The state stays held until this block ends, so each call inside meets a busy state.
        marlume::test::HostHoldsState host (*processor);
        page().refresh();
        // Nothing flickers to an empty serial rack.
        EXPECT_EQ (rack().getVisibleSlotCount(), 3);
        EXPECT_TRUE (page().getLaneButton (ParallelFxBranch::A).isVisible());
        EXPECT_EQ (page().getRoutingSummary(), summary);
        page().addEffect ("ott", -1);
        EXPECT_EQ (steps(), "");
    }

    // The waiting add runs at the next frame, against the state as it is then.
    editor->timerCallback();
    EXPECT_EQ (steps(), "Add effect");
    // Slots 1 to 3 are taken, so the late add finds 4 as the lowest free id.
    EXPECT_EQ (slot (4).type, "ott");
}

// A refresh that reads the same state must cause no layout, no card change and no repaint, so the
// test compares counters before and after. One real change at the end shows that the counters do
// move.
TEST_F (FxRackPage, AnUnchangedRefreshTouchesNothing)
{
    fill ({ 1, 2, 3, 4, 5, 6, 7, 8 });
    page().refresh();
    // Read after a refresh, so the layouts caused by filling the rack are already part of the
    // baseline.
    const auto layouts = rack().getLayoutCount();
    const auto toolbar = page().getToolbarLayoutCount();
    const auto cardChanges = rack().getCard (1).getSnapshotChangeCount();
    auto& repaints = marlume::test::RepaintCounter::attachTo (page());
    // The routing editor, shown, repaints at every setModel: its count shows none came.
    page().getRoutingEditorButton().onClick();
    ASSERT_TRUE (page().getRoutingEditor().isVisible());
    auto& routingRepaints = marlume::test::RepaintCounter::attachTo (page().getRoutingEditor());
    repaints.count = routingRepaints.count = 0; // attaching repaints once

    page().refresh();
    EXPECT_EQ (rack().getLayoutCount(), layouts);
    EXPECT_EQ (page().getToolbarLayoutCount(), toolbar);
    EXPECT_EQ (rack().getCard (1).getSnapshotChangeCount(), cardChanges);
    EXPECT_EQ (repaints.count, 0);
    EXPECT_EQ (routingRepaints.count, 0);

    // The counter-check: one bypassed effect has to give exactly one more rack layout and at least
    // one repaint of the routing editor. Zeros from counters that never moved would prove nothing.
    processor->setFxSlotBypassed (5, true);
    page().refresh();
    EXPECT_EQ (rack().getLayoutCount(), layouts + 1);
    EXPECT_TRUE (rack().getCard (5).getSnapshot().bypass);
    EXPECT_GT (routingRepaints.count, 0);
    // Takes the repaint counters off both components again; neither reference may be used after
    // this.
    page().setCachedComponentImage (nullptr);
    page().getRoutingEditor().setCachedComponentImage (nullptr);
}

TEST_F (FxRackPage, ToolbarFollowsRoutingLanesAndBypass)
{
    page().refresh();
    // The button's x tells which toolbar layout is active: 342 in serial and 722 in parallel,
    // where the blend slider appears as well.
    EXPECT_EQ (page().getRoutingEditorButton().getX(), 342);
    EXPECT_EQ (page().getRoutingSummary(), "SERIAL   Empty rack");
    EXPECT_FALSE (page().getBlendSlider().isVisible());

    processor->setFxRackBypassed (true);
    page().refresh();
    // On an empty rack the bypass button stays enabled while the bypass is on, so it can still be
    // switched off from the page. Clear All has nothing to act on and is disabled.
    EXPECT_TRUE (page().getBypassAllButton().isEnabled());
    EXPECT_FALSE (page().getClearAllButton().isEnabled());
    processor->setFxRackBypassed (false);

    fill ({ 1, 2 });
    // Looks the display name up by the stored type, so the expected summary follows the registry
    // and not a copied text. The type must be registered, as the result is dereferenced at once.
    const auto name = [this] (int id) { return processor->getFxRegistry().find (slot (id).type)->name; };
    EXPECT_EQ (page().getRoutingSummary(), "SERIAL   " + name (1) + "  >  " + name (2));

    // The numbers are menu results: 2 is parallel, 1 is serial and 0 is a menu closed without a
    // choice. The page follows by itself, with no refresh from the test.
    page().applyRoutingChoice (2);
    EXPECT_EQ (steps(), "Edit FX routing");
    EXPECT_EQ (page().getRoutingEditorButton().getX(), 722);
    EXPECT_TRUE (page().getBlendSlider().isVisible());
    // A lane button shows its letter and the number of effects in that lane. Both effects were
    // filled into A, so B reads 0.
    EXPECT_EQ (page().getLaneButton (ParallelFxBranch::A).getButtonText(), "A 2");
    EXPECT_EQ (page().getLaneButton (ParallelFxBranch::B).getButtonText(), "B 0");
    page().showLane (ParallelFxBranch::B);
    // In parallel the summary and the cards describe the shown lane alone, so an empty lane B
    // reads as empty although the rack holds two effects.
    EXPECT_EQ (page().getRoutingSummary(), "LANE B   Empty rack");
    EXPECT_EQ (rack().getVisibleSlotCount(), 0);
    page().showLane (ParallelFxBranch::A);

    page().applyRoutingChoice (1);
    EXPECT_EQ (page().getRoutingEditorButton().getX(), 342);
    page().applyRoutingChoice (0); // dismissed
    // Two steps for choices 2 and 1; the dismissed menu adds no third.
    EXPECT_EQ (steps(), "Edit FX routing|Edit FX routing");
}

TEST_F (FxRackPage, BlendEditsAreOneNamedStepEach)
{
    setParallel (true);
    page().refresh();
    auto& slider = page().getBlendSlider();
    // The drag below starts at the position of 0.5, so the default has to hold before it means
    // anything.
    ASSERT_NEAR (slider.getValue(), 0.5, 1e-6);
    EXPECT_EQ (slider.getTextFromValue (0.5), "50% B");

    // A drag from 0.5 to 0.8.
    const auto y = (float) slider.getHeight() / 2.0f;
    // The pixel positions come from the slider's own mapping, so the drag holds for whatever width
    // the toolbar gives it.
    const juce::Point<float> from ((float) slider.getPositionOfValue (0.5), y), to ((float) slider.getPositionOfValue (0.8), y);
    slider.mouseDown (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, from, from));
    slider.mouseDrag (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, to, from));
    slider.mouseUp (marlume::test::mouseEventOn (slider, juce::ModifierKeys(), to, from));
    // The wide tolerance allows for the way from value to pixel and back. The typed value further
    // down skips the pixels and is compared within 1e-6.
    EXPECT_NEAR (processor->getParallelFxSettings().blend, 0.8f, 0.01f);
    EXPECT_EQ (steps(), "Edit FX blend");

    // Typed values; text without a number or a non-finite one keeps the value.
    for (const auto& typed : { "30", "abc", "inf" })
    {
        // The value box is expected as the slider's first child. The synchronous notification
        // makes each edit arrive before the next text is typed. "30" is read as percent and gives
        // 0.3; the two other texts must leave that 0.3 in place.
        if (auto* box = dynamic_cast<juce::Label*> (slider.getChildComponent (0)))
            box->setText (typed, juce::sendNotificationSync);
    }
    EXPECT_NEAR (processor->getParallelFxSettings().blend, 0.3f, 1e-6f);
    EXPECT_EQ (steps(), "Edit FX blend|Edit FX blend");

    // A drag that starts while the state is busy opens its own step at its
    // first write, never joining the typed value's.
    const juce::Point<float> at ((float) slider.getPositionOfValue (0.3), y), end ((float) slider.getPositionOfValue (0.6), y);
    {
        marlume::test::HostHoldsState host (*processor);
        // The press falls into the hold, so no step can be opened at this point; the drag and the
        // release come after it.
        slider.mouseDown (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, at, at));
    }
    slider.mouseDrag (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, end, at));
    slider.mouseUp (marlume::test::mouseEventOn (slider, juce::ModifierKeys(), end, at));
    EXPECT_NEAR (processor->getParallelFxSettings().blend, 0.6f, 0.01f);
    EXPECT_EQ (steps(), "Edit FX blend|Edit FX blend|Edit FX blend");
}

// The confirmation remembers the rack it was opened on and clears just that one. Escape closes it,
// and a rack changed in between is left alone.
TEST_F (FxRackPage, ClearingAsksAndChecksTheRackFirst)
{
    fill ({ 1, 2, 3 });
    // Switched on so that the end of the test can show the bypass going away together with the
    // effects.
    processor->setFxRackBypassed (true);
    undo().clearUndoHistory();
    page().refresh();

    auto& confirmation = page().getClearConfirmation();
    page().getClearAllButton().onClick();
    ASSERT_TRUE (confirmation.isVisible());
    EXPECT_EQ (confirmation.getPanelBounds().getPosition(), juce::Point<int> (391, 284));
    // Cancel ends at 582 + 72 = 654, ten pixels before the confirm button at 664.
    EXPECT_EQ (confirmation.getCancelButton().getBounds(), juce::Rectangle<int> (582, 404, 72, 30));
    EXPECT_EQ (confirmation.getConfirmButton().getBounds(), juce::Rectangle<int> (664, 404, 81, 30));
    // A key the panel has no use for is reported as not handled, while escape is consumed and
    // closes it.
    EXPECT_FALSE (confirmation.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (confirmation.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (confirmation.isVisible());

    // The rack changed meanwhile (a move by undo): nothing is cleared.
    page().openClearConfirmation();
    // Goes straight to the processor while the panel is open. The number of effects stays 3 and
    // only their order differs, so a comparison by count would miss the change.
    processor->moveFxSlot (3, 0);
    confirmation.getConfirmButton().onClick();
    EXPECT_FALSE (confirmation.isVisible());
    EXPECT_EQ (processor->getOrderedFxSlots().size(), 3u);

    undo().clearUndoHistory();
    // Opened anew so that it takes the current order; the earlier one would be refused again.
    page().openClearConfirmation();
    page().confirmClear();
    EXPECT_TRUE (processor->getOrderedFxSlots().empty());
    EXPECT_FALSE (processor->isFxRackBypassed());
    // Removing the effects and lifting the bypass together make one step.
    EXPECT_EQ (steps(), "Clear all effects");
}

TEST_F (FxRackPage, DragTextsAreReadStrictly)
{
    const juce::String slotPrefix (FxRackDragText::slotPrefix), browserPrefix (FxRackDragText::browserPrefix);
    // A slot text needs exactly two positive numbers, slot and generation. 4294967299 is 2^32 + 3
    // and would pass as slot 3 if it were cut to 32 bits; the row of nines does not fit into 64
    // bits. The rest lack a part, have one too many, or hold a zero or a negative number.
    for (const auto* rest : { "3:0", "0:5", "3:5:7", "3", "3:12:", "4294967299:5", "3:99999999999999999999", "-3:5" })
    {
        int slotId = -1;
        std::int64_t generation = -1;
        EXPECT_FALSE (FxRackDragText::parseSlot (slotPrefix + rest, slotId, generation)) << rest;
        // The rack applies the same strict reading when a drag comes over it, so a bad text never
        // gets as far as a drop.
        EXPECT_FALSE (rack().isInterestedInDragSource (dragAt (slotPrefix + rest, 10))) << rest;
    }

    int slotId = 0;
    std::int64_t generation = 0;
    EXPECT_TRUE (FxRackDragText::parseSlot (slotPrefix + "3:5", slotId, generation));
    EXPECT_EQ (slotId, 3);
    EXPECT_EQ (generation, 5);

    juce::String type;
    // Blanks around the type are trimmed, so the result can be looked up as it is.
    EXPECT_TRUE (FxRackDragText::parseBrowser (browserPrefix + "  ott ", type));
    EXPECT_EQ (type, "ott");
    // A prefix with no type after it is refused, and so is the text without its colon.
    EXPECT_FALSE (rack().isInterestedInDragSource (dragAt (browserPrefix, 10)));
    EXPECT_FALSE (rack().isInterestedInDragSource (dragAt ("marlume.fx.browser", 10)));

    // A browser text dropped on an empty rack adds at order 0; the marker sits at 8.
    rack().itemDragEnter (dragAt (browserPrefix + "  ott ", 300));
    EXPECT_EQ (rack().getDropIndex(), 0);
    EXPECT_EQ (rack().markerXForIndex (0), 8);
    rack().itemDropped (dragAt (browserPrefix + "  ott ", 300));
    EXPECT_EQ (steps(), "Add effect");
    EXPECT_EQ (slot (1).type, "ott");
    // The drop also ends the drag, or the insertion marker would stay on screen.
    EXPECT_FALSE (rack().isDragActive());
}

// Where a drop lands depends on which half of a card the pointer is over. A card's drag text also
// names its generation, so a drag of an effect that is no longer in the slot is ignored.
TEST_F (FxRackPage, DropsMoveCardsByHalves)
{
    fill ({ 1 }, "shimmer_reverb");
    fill ({ 2 }, "micro_grain");
    fill ({ 3 }, "rotary");
    // These bounds carry the numbers below. Card 1 covers x 2 to 411, so its middle is near 206: x
    // 205 is still in front of it and x 206 is behind it. Card 2 starts after a gap of two pixels
    // at 413, and the marker at 412 stands in the middle of that gap.
    ASSERT_EQ (rack().getCard (1).getBounds(), juce::Rectangle<int> (2, 2, 409, 256));
    ASSERT_EQ (rack().getCard (2).getX(), 413);

    rack().itemDragEnter (dragAt ("marlume.fx.browser:ott", 205));
    EXPECT_EQ (rack().getDropIndex(), 0);
    rack().itemDragMove (dragAt ("marlume.fx.browser:ott", 206));
    EXPECT_EQ (rack().getDropIndex(), 1);
    EXPECT_EQ (rack().markerXForIndex (1), 412);
    rack().itemDragExit (dragAt ("marlume.fx.browser:ott", 206));

    const auto grip = [this] (int id) { return rack().getCard (id).getDragDescription(); };
    // Onto its own left half: no step.
    rack().itemDropped (dragAt (grip (1), 100));
    EXPECT_EQ (steps(), "");
    // Order 0 onto the right half of order 1: one "Move effect", to order 1.
    rack().itemDropped (dragAt (grip (1), 413 + 400));
    EXPECT_EQ (steps(), "Move effect");
    EXPECT_EQ (slot (1).order, 1);

    // A stale generation changes nothing.
    const auto stale = FxRackDragText::forSlot (3, slot (3).generation + 1);
    rack().itemDropped (dragAt (stale, 5));
    EXPECT_EQ (steps(), "Move effect");

    // Parallel, lane B shown: a move that also changes the lane is one step.
    setParallel (true);
    processor->setFxSlotBranch (slot (3).getIdentity(), ParallelFxBranch::B, false);
    page().showLane (ParallelFxBranch::B);
    undo().clearUndoHistory();
    // Written by hand, since slot 2 is on lane A and so has no card in the lane shown.
    const auto moveToB = FxRackDragText::forSlot (2, slot (2).generation);
    rack().itemDropped (dragAt (moveToB, 5));
    EXPECT_EQ (steps(), "Move effect");
    EXPECT_EQ (slot (2).branch, ParallelFxBranch::B);
    // Orders run through both lanes. Before the drop they are slot 2 at 0, slot 1 at 1 and slot 3
    // at 2; landing in front of slot 3 leaves slot 2 behind slot 1, at order 1, though it is first
    // in its lane.
    EXPECT_EQ (slot (2).order, 1);
}

TEST_F (FxRackPage, ScrollingByWheelAndAtTheEdges)
{
    auto& browser = page().getBrowser();
    EXPECT_EQ (browser.getContent().getHeight(), 708);
    EXPECT_EQ (browser.getViewport().getHeight(), 260);

    // The two deltas have opposite signs, so the direction of the scroll tells which one counts:
    // going back from 100 to 81 follows the larger deltaX, not deltaY.
    juce::MouseWheelDetails wheel { 0.3f, -0.1f, false, false, false };
    browser.getViewport().setViewPosition (0, 100);
    browser.mouseWheelMove (marlume::test::mouseEventOn (browser, {}), wheel);
    EXPECT_EQ (browser.getViewport().getViewPositionY(), 81);

    fill ({ 1, 2, 3, 4, 5 }, "micro_grain");
    auto& view = rack().getViewport();
    // Without content wider than the view, the positions set below would be cut to 0.
    ASSERT_GT (rack().getContent().getWidth(), view.getWidth());
    for (const auto smooth : { false, true })
    {
        view.setViewPosition (100, 0);
        juce::MouseWheelDetails w { 0.2f, -0.1f, false, smooth, false };
        rack().mouseWheelMove (marlume::test::mouseEventOn (rack(), {}), w);
        // The same wheel delta moves 16 px with a stepped wheel and 24 px with a smooth one,
        // always towards the start here.
        EXPECT_EQ (view.getViewPositionX(), smooth ? 76 : 84);
    }

    // An edge zone scrolls 12 px a tick, down to 0 and no further.
    view.setViewPosition (20, 0);
    rack().itemDragEnter (dragAt ("marlume.fx.browser:ott", 30));
    EXPECT_EQ (rack().getAutoScrollDirection(), -1);
    // The ticks are called by hand, so no timer has to run: 20 - 12 = 8, and the next would be -4
    // and stops at 0.
    rack().stepAutoScroll();
    EXPECT_EQ (view.getViewPositionX(), 8);
    rack().stepAutoScroll();
    EXPECT_EQ (view.getViewPositionX(), 0);
    rack().itemDragExit (dragAt ("marlume.fx.browser:ott", 30));
}

TEST_F (FxRackPage, RackButtonsSizeFromTheirText)
{
    auto& clear = page().getClearAllButton();
    const auto textWidth = clear.getTextFont().getStringWidthFloat ("Clear All");
    // The expected widths are computed from the font and not written down, as text widths differ
    // between systems. The text is rounded up before the padding is added, 27 here and 12 for
    // Cancel, so it is not clipped by a fraction.
    EXPECT_EQ (clear.getPreferredWidth(), (int) std::ceil (textWidth) + 27);
    auto& cancel = page().getClearConfirmation().getCancelButton();
    EXPECT_EQ (cancel.getPreferredWidth(), (int) std::ceil (cancel.getTextFont().getStringWidthFloat ("Cancel")) + 12);
    EXPECT_EQ (clear.getRight(), 1150);
    // Clear All is fixed at its right edge, 1150, so a wider text moves Bypass All to the left and
    // keeps the distance of 27.
    EXPECT_EQ (page().getBypassAllButton().getRight(), clear.getX() - 27);
}

// Each row's artwork must load at 324 by 124; the effect id in the message names the row that
// fails. An id without artwork gives an invalid image and no substitute.
TEST_F (FxRackPage, EveryOfferedEffectHasItsTile)
{
    auto& browser = page().getBrowser();
    ASSERT_EQ (browser.getRowCount(), 11);
    for (int i = 0; i < browser.getRowCount(); ++i)
    {
        const auto& artwork = browser.getRow (i).getArtwork();
        EXPECT_EQ (artwork.getWidth(), 324) << browser.getRow (i).descriptor.id;
        EXPECT_EQ (artwork.getHeight(), 124) << browser.getRow (i).descriptor.id;
    }
    EXPECT_FALSE (marlume::ui::FxBrowserComponent::artworkFor ("none").isValid());
}

TEST_F (FxRackPage, ABrowserRowDragsFromSixPixelsAndThenAddsNothing)
{
    auto& row = page().getBrowser().getRow (2); // "ott" in registry order
    ASSERT_EQ (row.descriptor.id, "ott");
    const juce::Point<float> start (20.0f, 20.0f);
    // Presses and moves without a release, and returns whether that began a drag. The test then
    // calls onClick itself where the release would.
    const auto drag = [&] (float dx, juce::ModifierKeys mods) {
        row.mouseDown (marlume::test::mouseEventOn (row, mods, start, start));
        row.mouseDrag (marlume::test::mouseEventOn (row, mods, start + juce::Point<float> (dx, 0.0f), start));
        return row.dragStarted;
    };

    EXPECT_FALSE (drag (5.0f, juce::ModifierKeys::leftButtonModifier));
    row.onClick(); // the release over the row is a click
    EXPECT_EQ (steps(), "Add effect");

    // Twelve pixels is well past the threshold, so what stops this drag is the right button.
    EXPECT_FALSE (drag (12.0f, juce::ModifierKeys::rightButtonModifier));

    EXPECT_TRUE (drag (6.0f, juce::ModifierKeys::leftButtonModifier));
    row.onClick(); // the release that ends the drag adds nothing
    EXPECT_EQ (steps(), "Add effect");
    // Swallowing that click also resets the flag; if it stayed set, the next real click would add
    // nothing.
    EXPECT_FALSE (row.dragStarted);
}

namespace
{
/** A left drag of a horizontal slider from one value to another. */
void dragSlider (juce::Slider& slider, double from, double to)
{
    const auto y = (float) slider.getHeight() / 2.0f;
    const juce::Point<float> a ((float) slider.getPositionOfValue (from), y), b ((float) slider.getPositionOfValue (to), y);
    // Press, move and release are all sent, as a step should span the whole gesture. The slider
    // must be laid out already, because the positions depend on its size.
    slider.mouseDown (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, a, a));
    slider.mouseDrag (marlume::test::mouseEventOn (slider, juce::ModifierKeys::leftButtonModifier, b, a));
    slider.mouseUp (marlume::test::mouseEventOn (slider, juce::ModifierKeys(), b, a));
}

void typeInto (juce::Slider& slider, const juce::String& text)
{
    // Finds the value box by its type and not by its position among the children. The synchronous
    // notification means the edit has been handled when this returns.
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            box->setText (text, juce::sendNotificationSync);
}
} // namespace

// Follows edits from the routing editor to the processor and back: the popup shows the settings
// the processor returns, and the page's toolbar and lanes move along with it.
TEST_F (FxRackPage, RoutingEditorEditsAreOneNamedStepEach)
{
    fill ({ 1, 2 });
    auto& routing = page().getRoutingEditor();
    auto& popup = page().getRoutingEditorHost();
    page().getRoutingEditorButton().onClick();
    ASSERT_TRUE (popup.isVisible());
    EXPECT_TRUE (popup.shows (routing));
    EXPECT_EQ (routing.getBounds().getWidth(), 790);
    EXPECT_EQ (routing.getBounds().getHeight(), 356);
    const auto name = processor->getFxRegistry().find ("rotary")->name;
    EXPECT_EQ (routing.getNode (0).getButtonText(), name) << "nodes show display names";
    // In a serial rack the chain of lane A carries the effects.
    EXPECT_EQ (routing.getChain (ParallelFxBranch::A).getNumChildComponents(), 2);

    routing.getParallelButton().onClick();
    EXPECT_EQ (steps(), "Edit FX routing");
    EXPECT_TRUE (routing.getSettings().enabled) << "the processor's answer came back";
    EXPECT_TRUE (page().getBlendSlider().isVisible());

    // A drag, a typed value: one "Edit parallel FX" each; text without a number: none.
    undo().clearUndoHistory();
    dragSlider (routing.getLevelSlider (ParallelFxBranch::A), 1.0, 0.5);
    EXPECT_NEAR (processor->getParallelFxSettings().levelA, 0.5f, 0.01f);
    // Typed levels are in decibels: -6 dB is 10^(-6/20), about 0.501. The level itself is stored
    // as a linear factor.
    typeInto (routing.getLevelSlider (ParallelFxBranch::B), "-6");
    EXPECT_NEAR (processor->getParallelFxSettings().levelB, 0.501f, 0.001f);
    // "30 L" is 30 percent to the left and is stored as -0.3. "wide" holds no number, so the pan
    // stays and the three steps below are the drag, the level and this pan.
    typeInto (routing.getPanSlider (ParallelFxBranch::A), "30 L");
    typeInto (routing.getPanSlider (ParallelFxBranch::A), "wide");
    EXPECT_NEAR (processor->getParallelFxSettings().panA, -0.3f, 1e-6f);
    EXPECT_EQ (steps(), "Edit parallel FX|Edit parallel FX|Edit parallel FX");

    // Lane moves name the slot as the menu showed it; a stale one is left alone.
    undo().clearUndoHistory();
    // The identity names the slot together with its generation. Raising the generation by one
    // makes it look like a menu opened on an effect that is gone.
    const auto second = slot (2).getIdentity();
    auto stale = second;
    stale.generation += 1;
    routing.onBranchChanged (stale, ParallelFxBranch::B);
    EXPECT_EQ (steps(), "");
    routing.onBranchChanged (second, ParallelFxBranch::B);
    EXPECT_EQ (steps(), "Move effect to branch");
    EXPECT_EQ (page().getLaneButton (ParallelFxBranch::B).getButtonText(), "B 1");
    EXPECT_EQ (routing.getChain (ParallelFxBranch::B).getNumChildComponents(), 1);

    // A lane chosen in the editor is the lane the page shows, and back.
    routing.getLaneButton (ParallelFxBranch::B).onClick();
    EXPECT_EQ (page().getShownLane(), ParallelFxBranch::B);
    EXPECT_EQ (rack().getVisibleSlotCount(), 1);
    page().getLaneButton (ParallelFxBranch::A).onClick();
    EXPECT_TRUE (routing.getLaneButton (ParallelFxBranch::A).getToggleState());

    // The mix view sits under the toolbar; close hides the popup.
    page().getMixButton().onClick();
    EXPECT_TRUE (routing.isMixOnly());
    EXPECT_EQ (popup.getPanelBounds(), juce::Rectangle<int> (475, 98, 422, 211));
    routing.getCloseButton().onClick();
    EXPECT_FALSE (popup.isVisible());
}

// Opening the popup, slider edits, lane moves and clearing all take the same way when the state is
// busy: they wait, and one timer callback runs them in the order they were made.
TEST_F (FxRackPage, BusyRoutingEditsAndClearWaitForTheNextFrame)
{
    fill ({ 1, 2, 3 });
    setParallel (true);
    page().refresh();
    auto& routing = page().getRoutingEditor();
    auto& popup = page().getRoutingEditorHost();
    // Taken while the state is free, for use inside the hold further down.
    const auto third = slot (3).getIdentity();

    {
        marlume::test::HostHoldsState host (*processor);
        // Nothing is shown from a busy read's defaults.
        page().getRoutingEditorButton().onClick();
        EXPECT_FALSE (popup.isVisible());
        page().getClearAllButton().onClick();
        EXPECT_FALSE (page().getClearConfirmation().isVisible());
    }
    editor->timerCallback();
    ASSERT_TRUE (popup.isVisible());
    EXPECT_TRUE (routing.getSettings().enabled);
    ASSERT_TRUE (page().getClearConfirmation().isVisible());
    // Hidden so that its next appearance can come only from the click made during the second hold.
    page().getClearConfirmation().setVisible (false);

    {
        marlume::test::HostHoldsState host (*processor);
        // A drag begun busy, a lane move and a click on Clear All wait.
        dragSlider (routing.getPanSlider (ParallelFxBranch::B), 0.0, 0.5);
        routing.onBranchChanged (third, ParallelFxBranch::B);
        page().getClearAllButton().onClick();
        page().refresh();
        EXPECT_EQ (routing.getChain (ParallelFxBranch::A).getNumChildComponents(), 3) << "a busy frame keeps the model";
        EXPECT_TRUE (routing.getSettings().enabled);
        EXPECT_EQ (steps(), "");
    }

    // At the next frame, in order: the pan as its own step, the move, and the
    // confirmation with the rack as it is then (steps read newest first).
    editor->timerCallback();
    EXPECT_EQ (steps(), "Move effect to branch|Edit parallel FX");
    EXPECT_NEAR (processor->getParallelFxSettings().panB, 0.5f, 0.01f);
    EXPECT_EQ (slot (3).branch, ParallelFxBranch::B);
    ASSERT_TRUE (page().getClearConfirmation().isVisible());
    // The confirmation opened after the lane move had run, so the rack it compares with already
    // has slot 3 on lane B and the clearing goes through.
    page().getClearConfirmation().getConfirmButton().onClick();
    EXPECT_TRUE (processor->getOrderedFxSlots().empty());

    // A click's step waiting with a later slider edit keeps its place: both
    // land, in order.
    undo().clearUndoHistory();
    {
        marlume::test::HostHoldsState host (*processor);
        routing.getSerialButton().onClick();
        typeInto (page().getBlendSlider(), "30");
    }
    editor->timerCallback();
    // Newest first, so the routing click ran before the typed blend, as they were made.
    EXPECT_EQ (steps(), "Edit FX blend|Edit FX routing");
    EXPECT_FALSE (processor->getParallelFxSettings().enabled);
    EXPECT_NEAR (processor->getParallelFxSettings().blend, 0.3f, 1e-6f);

    // A confirm that finds the state busy clears at the next frame.
    undo().clearUndoHistory();
    fill ({ 1, 2 });
    page().openClearConfirmation();
    {
        marlume::test::HostHoldsState host (*processor);
        page().getClearConfirmation().getConfirmButton().onClick();
    }
    // The hold is over but no frame has run yet, so both effects are still there.
    EXPECT_EQ (processor->getOrderedFxSlots().size(), 2u);
    editor->timerCallback();
    EXPECT_TRUE (processor->getOrderedFxSlots().empty());
    EXPECT_EQ (steps(), "Clear all effects");
}

// A parallel rack may hold up to 16 effects; switched to serial it keeps
// them all in one chain, and the page shows every one (adds stay refused
// until it holds fewer than 8).
TEST_F (FxRackPage, ASerialRackShowsEveryEffectAfterParallel)
{
    // Twelve effects exceed the serial limit of 8, so they can be filled in only while the rack is
    // parallel, six to a lane.
    setParallel (true);
    fill ({ 1, 2, 3, 4, 5, 6 }, "rotary", ParallelFxBranch::A);
    fill ({ 7, 8, 9, 10, 11, 12 }, "ott", ParallelFxBranch::B);
    // Changes the routing flag alone. The slots keep their lanes, which is why the button for B
    // still counts 6 below.
    setParallel (false);
    page().refresh();

    EXPECT_EQ (rack().getVisibleSlotCount(), 12);
    EXPECT_GT (rack().getContent().getWidth(), rack().getViewport().getWidth());
    EXPECT_EQ (page().getRoutingEditor().getChain (ParallelFxBranch::A).getNumChildComponents(), 12);
    EXPECT_EQ (page().getLaneButton (ParallelFxBranch::B).getButtonText(), "B 6") << "lanes are still counted";
    // Drops the prefix and counts the names between the ">" signs, which holds as long as no
    // display name contains one.
    EXPECT_EQ (juce::StringArray::fromTokens (page().getRoutingSummary().fromFirstOccurrenceOf ("SERIAL   ", false, false), ">", {}).size(), 12);

    // The rack holds 12 and the limit is 8, so the add is refused and leaves no step.
    page().addEffect ("rotary", -1);
    EXPECT_EQ (steps(), "");
}

/*
 * Shows the rack's slots as one horizontal row of cards, scrolls it, and turns drags over it into
 * adds and moves. Slot snapshots come in through refresh, which filters them, compares them with
 * the row on show, and lays the cards out again when they differ. A drag turns the pointer
 * position into a drop index, and the drop turns that index into a rack order. Moves and removals
 * go through the host's run-or-retry call and then refresh from the processor, so the row follows
 * the rack state and is not edited directly. The scroll bar, the wheel and the drag timer all move
 * the same view position.
 */
#include "ui/fx/FxRackViewport.h"

#include "fx/FxRackState.h"
#include "plugin/PluginProcessor.h"
#include "ui/controls/ControlHost.h"
#include "ui/fx/FxRackDragText.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
namespace
{
// Order counts: the same slots in another sequence are a different row, so a pure reorder still
// triggers a new layout.
bool sameRow (const std::vector<fx::FxSlotSnapshot>& a, const std::vector<fx::FxSlotSnapshot>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! FxSlotModule::sameSnapshot (a[i], b[i]))
            return false;
    return true;
}

bool isSlotNumber (int slotId) noexcept { return slotId >= 1 && slotId <= fx::FxRackState::numSlots; }
} // namespace

FxRackViewport::FxRackViewport (MARLUMEAudioProcessor& owner, ControlHost& controlHost, bool threeKnobFilter)
    : processor (owner), host (controlHost), threeKnobFilterCards (threeKnobFilter)
{
    setComponentID ("fx_serial_rack");
    // Listening to nested children as well brings wheel events over a card, or a control inside
    // it, to mouseWheelMove here.
    content.addMouseListener (this, true);
    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&content, false);
    // The viewport's own bars stay off; the separate scroll bar below the row takes their place
    // and is kept in step by the callback set next.
    viewport.setScrollBarsShown (false, false, false, false);
    viewport.onVisibleAreaChanged = [this] (const juce::Rectangle<int>&) { updateScrollBar(); };

    scrollBar.setLookAndFeel (&scrollBarLookAndFeel);
    scrollBar.addListener (this);
    scrollBar.setAutoHide (false);
    addAndMakeVisible (scrollBar);

    refresh();
}

FxRackViewport::~FxRackViewport()
{
    // The listener and look-and-feel links are undone by hand so that none is left pointing at a
    // member already destroyed.
    stopTimer();
    content.removeMouseListener (this);
    scrollBar.removeListener (this);
    scrollBar.setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

FxSlotModule& FxRackViewport::getCard (int slotId)
{
    // Cards are built on first use and kept at index id - 1. The id is clamped, so 0 gives the
    // first card and the array is never indexed out of range.
    auto& card = cards[(size_t) (juce::jlimit (1, fx::FxRackState::numSlots, slotId) - 1)];
    if (card == nullptr)
    {
        // A new card reads every value as it is now; the cards do not overlap,
        // so their order among the content's children draws nothing else.
        card = std::make_unique<FxSlotModule> (processor, host, juce::jlimit (1, fx::FxRackState::numSlots, slotId),
                                               threeKnobFilterCards);
        card->onRemove = [this] (int id) { removeSlot (id); };
        // Added hidden; refresh makes it visible once it has a snapshot.
        content.addChildComponent (*card);
        if (onCardBuilt != nullptr)
            onCardBuilt (*card);
    }
    return *card;
}

FxSlotModule* FxRackViewport::findBuiltCard (int slotId) const noexcept
{
    // Unlike getCard, this builds nothing and answers null for an id out of range or a card not
    // built yet.
    return isSlotNumber (slotId) ? cards[(size_t) (slotId - 1)].get() : nullptr;
}

//==============================================================================
void FxRackViewport::refreshUiFrame (double)
{
    for (auto& card : cards)
        if (card != nullptr)
            card->applyPendingUpdate();
}

void FxRackViewport::refresh()
{
    // When no reading can be had, the row simply stays as it is.
    if (auto reading = processor.tryReadFxRack())
        refresh (std::move (reading->slots));
}

void FxRackViewport::refresh (std::vector<fx::FxSlotSnapshot> slots)
{
    // Counted before any filtering, because drop orders refer to the whole rack and not just to
    // the lane on show.
    totalSlotCount = (int) slots.size();
    if (laneFilterEnabled)
        slots.erase (std::remove_if (slots.begin(), slots.end(), [this] (const auto& s) { return s.branch != shownLane; }), slots.end());

    // Slot ids outside 1 to 16 (a damaged restored state) never index a card.
    slots.erase (std::remove_if (slots.begin(), slots.end(), [] (const auto& s) { return ! isSlotNumber (s.slotId); }), slots.end());

    // An unchanged row costs no layout or repaint, which lets callers refresh as often as they
    // like.
    if (modelValid && sameRow (slots, shownSlots))
        return;

    modelValid = true;
    shownSlots = std::move (slots);

    std::array<bool, 16> shown {};
    const auto count = (int) shownSlots.size();
    for (int i = 0; i < count; ++i)
    {
        auto snapshot = shownSlots[(size_t) i];
        // The card gets its place in the visible row, while shownSlots keeps the rack-wide order
        // that drops need. Lane slots with orders 1 and 3 give cards numbered 0 and 1.
        snapshot.order = i;
        auto& card = getCard (snapshot.slotId);
        card.setSnapshot (snapshot, count);
        card.setVisible (true);
        shown[(size_t) (snapshot.slotId - 1)] = true;
    }
    // Cards without a slot in this row are hidden, not deleted, so they can be reused when the
    // slot returns.
    for (size_t i = 0; i < cards.size(); ++i)
        if (! shown[i] && cards[i] != nullptr)
            cards[i]->setVisible (false);

    layoutModules();
    repaint();
}

void FxRackViewport::setLaneFilter (bool filterByLane, fx::ParallelFxBranch lane)
{
    if (filterByLane == laneFilterEnabled && lane == shownLane)
        return;

    laneFilterEnabled = filterByLane;
    shownLane = lane;
    // Forces the next refresh to rebuild. If the read below fails, the flag stays false and a
    // later refresh still does the work.
    modelValid = false;
    // A running drag holds an index into the old lane's row, so it is dropped here.
    endDrag();
    viewport.setViewPosition (0, 0);
    refresh();
}

void FxRackViewport::scrollToSlot (int slotId)
{
    const auto* card = findBuiltCard (slotId);
    if (card == nullptr || ! card->isVisible())
        return;
    viewport.setViewPosition (juce::jmax (0, card->getX() - 2), 0);
    updateScrollBar();
}

//==============================================================================
bool FxRackViewport::rackHasRoom() const
{
    // Stays false when the edit cannot run, so a busy state counts as a full rack.
    bool room = false;
    processor.tryEditFxRack ([&] (product::FxRackOperations& rack) { room = rack.canAddEffect (shownLane); });
    return room;
}

int FxRackViewport::maxViewX() const
{
    return juce::jmax (0, content.getWidth() - juce::jmax (1, viewport.getMaximumVisibleWidth()));
}

void FxRackViewport::layoutModules()
{
    // Without a usable size there is nothing to lay out; resized calls this again once bounds are
    // set.
    if (viewport.getWidth() <= 0 || viewport.getHeight() < 28)
        return;

    ++layoutCount;
    const auto h = viewport.getHeight();
    int x = 2;
    for (const auto& slot : shownSlots)
    {
        auto& card = getCard (slot.slotId);
        const auto w = card.getPreferredWidth();
        card.setBounds (x, 2, w, juce::jmax (h, 5) - 4);
        // Two pixels separate the cards: two cards 200 wide start at 2 and 204, leaving x at 406.
        x += w + 2;
    }

    const auto v = juce::jmax (1, viewport.getMaximumVisibleWidth());
    // A row that overflows gets extra space after its last card, giving a new effect somewhere to
    // be dropped at the end.
    if (x > v && rackHasRoom())
        x += overflowDropZone;

    content.setSize (juce::jmax (x, v, viewport.getMaximumVisibleWidth()), juce::jmax (1, h));
    updateScrollBar();
}

void FxRackViewport::updateScrollBar()
{
    const auto v = juce::jmax (1, viewport.getMaximumVisibleWidth());
    scrollBar.setRangeLimits (0.0, (double) juce::jmax (content.getWidth(), v), juce::sendNotificationAsync);
    // Set without notification, so following the view does not come back through scrollBarMoved.
    scrollBar.setCurrentRange ((double) viewport.getViewPositionX(), (double) v, juce::dontSendNotification);
}

void FxRackViewport::resized()
{
    viewport.setBounds (0, 0, getWidth(), rowHeight);
    scrollBar.setBounds (0, rowHeight + 2, getWidth(), 8);
    layoutModules();
}

void FxRackViewport::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &scrollBar)
        viewport.setViewPosition (juce::roundToInt (newRangeStart), 0);
}

void FxRackViewport::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Handled once here, whichever card it came over, and never passed on:
    // the wheel over the rack never scrolls anything else.
    const auto delta = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    // A non-finite delta must not reach the rounding below.
    if (delta == 0.0f || ! std::isfinite (delta))
        return;

    // A notched wheel delta of 0.5 gives a step of 41 pixels; it is subtracted below, so a
    // positive delta moves the view left.
    const auto step = juce::roundToInt (delta * (wheel.isSmooth ? 118.0f : 82.0f));
    viewport.setViewPosition (juce::jlimit (0, maxViewX(), viewport.getViewPositionX() - step), 0);
    updateScrollBar();
}

//==============================================================================
int FxRackViewport::orderForDropIndex (int index) const
{
    // With no card to take an order from, the drop goes after all slots of the rack.
    if (shownSlots.empty())
        return totalSlotCount;
    const auto count = (int) shownSlots.size();
    const auto i = juce::jlimit (0, count, index);
    // Maps a place in the visible row to a rack-wide order. For shown orders 1 and 3, index 0
    // gives 1, index 1 gives 3 and index 2 gives 4.
    return i == count ? shownSlots.back().order + 1 : shownSlots[(size_t) i].order;
}

int FxRackViewport::markerXForIndex (int index) const
{
    const auto n = (int) shownSlots.size();
    if (n == 0)
        return 8;
    const auto k = juce::jmin (n, index);
    // Direct indexing holds because refresh has dropped invalid ids and built a card for each
    // shown slot.
    auto bounds = [this] (int i) { return cards[(size_t) (shownSlots[(size_t) i].slotId - 1)]->getBounds(); };
    if (k <= 0)
        return bounds (0).getX() - 4;
    if (k == n)
        return bounds (n - 1).getRight() + 4;
    // Middle of the gap: a card ending at 202 and the next starting at 204 put the marker at 203.
    return (bounds (k - 1).getRight() + bounds (k).getX()) / 2;
}

void FxRackViewport::updateDragPosition (int x)
{
    // Kept in this component's coordinates, so auto-scroll can work out the index again while the
    // pointer rests.
    dragX = x;
    const auto contentX = dragX + viewport.getViewPositionX() - viewport.getX();
    // The default is the end of the row, used when the pointer is past the middle of the last
    // card.
    dropIndex = (int) shownSlots.size();
    for (size_t i = 0; i < shownSlots.size(); ++i)
    {
        const auto card = getCard (shownSlots[i].slotId).getBounds();
        // The card's middle decides. For a card at 2 that is 200 wide, content x 101 drops before
        // it and 102 moves on to the next.
        if (contentX < card.getX() + card.getWidth() / 2)
        {
            dropIndex = (int) i;
            break;
        }
    }

    autoScrollDirection = dragX < viewport.getX() + edgeZone ? -1 : (dragX > viewport.getRight() - edgeZone ? 1 : 0);
}

void FxRackViewport::endDrag()
{
    dragActive = false;
    dropIndex = -1;
    autoScrollDirection = 0;
    stopTimer();
    repaint();
}

bool FxRackViewport::isInterestedInDragSource (const SourceDetails& details)
{
    juce::String type;
    int slot = 0;
    std::int64_t generation = 0;
    return FxRackDragText::parseBrowser (details.description, type) || FxRackDragText::parseSlot (details.description, slot, generation);
}

void FxRackViewport::itemDragEnter (const SourceDetails& details)
{
    dragActive = true;
    updateDragPosition (details.localPosition.x);
    repaint();
    // The timer keeps the row scrolling at an edge even when no move events arrive.
    startTimerHz (60);
}

void FxRackViewport::itemDragMove (const SourceDetails& details)
{
    dragActive = true;
    updateDragPosition (details.localPosition.x);
    repaint();
}

void FxRackViewport::itemDragExit (const SourceDetails&) { endDrag(); }

void FxRackViewport::itemDropped (const SourceDetails& details)
{
    dragActive = true;
    updateDragPosition (details.localPosition.x);
    repaint();

    juce::String type;
    int slot = 0;
    std::int64_t generation = 0;
    if (FxRackDragText::parseBrowser (details.description, type))
    {
        // Room is checked again at the drop, since the rack may have filled during the drag.
        if (onAddEffect && rackHasRoom())
            onAddEffect (type, orderForDropIndex (dropIndex));
    }
    else if (FxRackDragText::parseSlot (details.description, slot, generation))
    {
        moveSlot (slot, generation, orderForDropIndex (dropIndex));
    }

    // Comes last because it resets dropIndex, which the calls above still read.
    endDrag();
}

void FxRackViewport::moveSlot (int slotId, std::int64_t generation, int dropAt)
{
    // Lane, filter and count are captured at the drop, so a retry uses the row the user aimed at
    // even if the lane has changed since.
    const auto filtered = laneFilterEnabled;
    const auto lane = shownLane;
    const auto total = totalSlotCount;
    juce::Component::SafePointer<FxRackViewport> self (this);

    // Runs now, or at a later frame when a host save or restore holds the
    // state: every check reads the state as it is then.
    host.runOrRetry ([this, self, slotId, generation, dropAt, filtered, lane, total] {
        // Checked before any member is touched, as a retry may outlive this component; true ends
        // the retries.
        if (self == nullptr)
            return true;

        bool changed = false;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) {
            // The slot may have been refilled since the drag began; another generation means
            // another effect, which must stay where it is.
            if (! rack.isCurrentFxSlotGeneration (slotId, generation))
                return;
            const auto slots = rack.getOrderedFxSlots();
            const auto found = std::find_if (slots.begin(), slots.end(), [slotId] (const auto& s) { return s.slotId == slotId; });
            if (found == slots.end())
                return;
            if (filtered && ! rack.canUseBranch (lane, slotId))
                return;

            const auto current = found->order;
            // Taking the slot out shifts later ones down by one. Moving order 1 to drop point 3
            // therefore targets 2, while moving 3 to drop point 1 targets 1.
            auto target = dropAt > current ? dropAt - 1 : dropAt;
            target = juce::jlimit (0, juce::jmax (0, total - 1), target);

            auto moved = false;
            if (target != current)
                moved = rack.moveFxSlot (slotId, target);
            // Runs even when the order stays the same, so a drop can still change the lane. The
            // identity comes from the local copy of the slots, which the move does not alter.
            if (filtered)
                rack.setFxSlotBranch (found->getIdentity(), lane, ! moved);
            changed = true;
        });

        // False asks the host to try again later.
        if (! ran)
            return false;
        if (changed)
            refresh();
        return true;
    });
}

void FxRackViewport::removeSlot (int slotId)
{
    juce::Component::SafePointer<FxRackViewport> self (this);
    // Taken at the moment of the request, so a delayed run can tell whether the slot still holds
    // the same effect.
    const auto identity = getCard (slotId).getSnapshot().getIdentity();
    host.runOrRetry ([this, self, slotId, identity] {
        if (self == nullptr)
            return true;
        const auto ran = processor.tryEditFxRack ([&] (product::FxRackOperations& rack) {
            // A slot refilled meanwhile (undo, a restore) is not removed.
            if (rack.isCurrentFxSlotGeneration (slotId, identity.generation))
                rack.removeFxSlot (slotId);
        });
        if (ran)
            refresh();
        return ran;
    });
}

//==============================================================================
void FxRackViewport::timerCallback()
{
    // Ends the drag if the rack is hidden midway, so neither marker nor timer is left running.
    if (! isShowing())
        endDrag();
    else
        stepAutoScroll();
}

void FxRackViewport::stepAutoScroll()
{
    if (! dragActive || autoScrollDirection == 0)
        return;

    const auto x = juce::jlimit (0, maxViewX(), viewport.getViewPositionX() + autoScrollStep * autoScrollDirection);
    if (x == viewport.getViewPositionX())
        return;

    viewport.setViewPosition (x, 0);
    // The cards have slid under a resting pointer, so the drop index and edge direction are worked
    // out again from the stored position.
    updateDragPosition (dragX);
    repaint();
}

void FxRackViewport::paintOverChildren (juce::Graphics& g)
{
    if (! dragActive || dropIndex < 0)
        return;

    // The marker position is in content coordinates and is shifted by the scroll offset to this
    // component's own; just outside the viewport it is not drawn.
    const auto sx = markerXForIndex (dropIndex) + viewport.getX() - viewport.getViewPositionX();
    if (sx < viewport.getX() - 2 || sx > viewport.getRight() + 2)
        return;

    const auto y = viewport.getY();
    const auto h = viewport.getHeight();
    g.setColour (juce::Colour (0xff327dff).withAlpha (0.96f));
    g.fillRect (sx - 1, y + 5, 3, juce::jmax (1, h - 13));
    juce::Path triangle;
    triangle.addTriangle ((float) (sx - 5), (float) (y + 5), (float) (sx + 6), (float) (y + 5), (float) sx, (float) (y + 11));
    g.fillPath (triangle);
}
} // namespace marlume::ui

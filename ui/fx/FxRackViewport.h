#pragma once

#include "fx/FxSlotSnapshot.h"
#include "fx/ParallelFxBranch.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/fx/FxScrollBarLookAndFeel.h"
#include "ui/fx/FxSlotModule.h"
#include "ui/fx/TrackingViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
class ControlHost;

/**
    The rack row of the FX page: the 16 cards (slot ids 1 to 16, each built
    when its slot is first shown or asked for, then kept) of which those holding an effect in the shown row are shown in rack
    order, 2 px apart; a horizontal scroll bar of its own and the wheel
    scroll it. It is the drop target of the rack's drag texts: a browser row
    adds an effect at the drop position (through onAddEffect), a card's grip
    moves that effect (and to the shown lane). While a drag is over it, it
    marks the insertion point and scrolls at its 42 px edges, 12 px a tick.

    Edits run inside the processor's state hold; while a host save or
    restore holds the state they wait and run at a later frame, checking
    the slot's identity again.

    At each of the editor's frames it hands every card (shown or not) what
    its parameter callbacks left since the last one, so a change from any
    thread shows within a frame. Message thread.
*/
class FxRackViewport final : public juce::Component,
                             public UiFrameClient,
                             public juce::DragAndDropTarget,
                             public juce::ScrollBar::Listener,
                             private juce::Timer
{
public:
    static constexpr int rowHeight = 260;
    static constexpr int edgeZone = 42;
    static constexpr int autoScrollStep = 12;
    static constexpr int overflowDropZone = 144;

    /** `threeKnobFilter`: the effect edition's multimode filter cards. */
    FxRackViewport (MARLUMEAudioProcessor&, ControlHost&, bool threeKnobFilter = false);
    ~FxRackViewport() override;

    std::function<void (const juce::String& effectType, int order)> onAddEffect;
    /** After a card was built (its slot first shown, or first asked for). */
    std::function<void (FxSlotModule&)> onCardBuilt;

    /** Re-reads the rack (nothing while the state is busy). */
    void refresh();
    /** Shows `slots` (the whole rack in order); nothing when the shown row is
        the same in all nine fields. */
    void refresh (std::vector<fx::FxSlotSnapshot> slots);

    /** The frame: every card takes its pending parameter updates. */
    void refreshUiFrame (double dt) override;

    void setLaneFilter (bool filterByLane, fx::ParallelFxBranch lane);
    int getTotalSlotCount() const noexcept { return totalSlotCount; }
    int getVisibleSlotCount() const noexcept { return (int) shownSlots.size(); }
    const std::vector<fx::FxSlotSnapshot>& getShownSlots() const noexcept { return shownSlots; }
    void scrollToSlot (int slotId);

    /** The card of a slot (1 to 16), built on first request: a card holds
        the controls of every effect, so only slots that are shown (or asked
        for) pay for theirs. */
    FxSlotModule& getCard (int slotId);
    /** The card when it was built, else null. */
    FxSlotModule* findBuiltCard (int slotId) const noexcept;
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getContent() noexcept { return content; }
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }
    int getDropIndex() const noexcept { return dropIndex; }
    bool isDragActive() const noexcept { return dragActive; }
    int getAutoScrollDirection() const noexcept { return autoScrollDirection; }
    int getLayoutCount() const noexcept { return layoutCount; }

    /** The insertion marker's x in content coordinates for `index`. */
    int markerXForIndex (int index) const;
    /** The rack order a drop at `index` of the shown row inserts at. */
    int orderForDropIndex (int index) const;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

    /** One auto-scroll step of 12 px towards the edge the drag rests in. */
    void stepAutoScroll();

private:
    void timerCallback() override;
    void layoutModules();
    void updateScrollBar();
    void updateDragPosition (int x);
    void endDrag();
    bool rackHasRoom() const;
    int maxViewX() const;
    void removeSlot (int slotId);
    void moveSlot (int slotId, std::int64_t generation, int dropAt);

    MARLUMEAudioProcessor& processor;
    ControlHost& host;
    juce::Component content;
    TrackingViewport viewport;
    FxScrollBarLookAndFeel scrollBarLookAndFeel;
    juce::ScrollBar scrollBar { false };
    const bool threeKnobFilterCards;
    std::array<std::unique_ptr<FxSlotModule>, 16> cards;
    std::vector<fx::FxSlotSnapshot> shownSlots;
    int totalSlotCount = 0;
    bool laneFilterEnabled = false;
    fx::ParallelFxBranch shownLane = fx::ParallelFxBranch::A;
    bool modelValid = false;
    int dropIndex = -1, dragX = 0, autoScrollDirection = 0;
    bool dragActive = false;
    int layoutCount = 0;
};
} // namespace marlume::ui

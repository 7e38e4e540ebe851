#pragma once

#include "ui/controls/BadgeAmountDrag.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/KnobControl.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/UiFrameClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    One knob place for a rate that runs free (Hz) or in step with the host
    tempo (a note division): two bound knobs on one rectangle, of which the
    sync parameter shows one, followed at frame rate so automation and undo
    swap them within a frame. The control is a modulation target like a knob:
    it takes the knob's badges, arcs, drop glow and assignment menu (whose
    MIDI-learn items follow the knob shown), and its caption shows the rate
    while a knob is hovered or turned.

    The LFO pages' and the arpeggiators' rate controls are the two twins of
    this core; a `Twin` says how they differ: the caption's text and how long
    it outlives a release, which knob carries the arcs, and how a missing
    sync parameter reads. A missing parameter leaves its knob unbound and
    disabled, so nothing is written to it.

    A pill handle opens the assignment menu on a right-click and the
    target's connections on a plain click; dragging it changes its route's
    amount through the same amount drag as a knob's pills.

    Message thread.
*/
class RateControlCore : public juce::Component,
                        public juce::DragAndDropTarget,
                        public juce::Slider::Listener,
                        public UiFrameClient
{
public:
    using ModulationBadge = KnobControl::ModulationBadge;

    /** What tells the two twins apart. */
    struct Twin
    {
        juce::String freeId, divisionId, syncId;
        modulation::TargetID target { 0 };
        std::function<juce::String (double hz)> freeText;
        int captionHoldMs = 0;          // 0: the caption returns at once unless a knob is hovered
        bool arcsOnDivision = false;    // false: no arcs while the division knob shows
        bool syncWhenMissing = false;   // how a missing sync parameter reads
    };

    /** The area of one pill; the owner paints it. */
    class BadgeHandle final : public juce::Component
    {
    public:
        BadgeHandle (RateControlCore& owner, int index);
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        const int index;

    private:
        RateControlCore& owner;
        bool menuClick = false;
    };

    RateControlCore (juce::AudioProcessorValueTreeState& state, ControlHost& host, Twin twin);
    ~RateControlCore() override;

    ParameterSlider& getFreeKnob() noexcept { return freeKnob; }
    ParameterSlider& getDivisionKnob() noexcept { return divisionKnob; }
    ParameterSlider& getShownKnob() noexcept { return isSynced() ? divisionKnob : freeKnob; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    BadgeHandle& getBadgeHandle (int index) { return *badgeHandles[(size_t) juce::jlimit (0, 3, index)]; }
    modulation::TargetID getTarget() const noexcept { return twin.target; }
    const Twin& getTwin() const noexcept { return twin; }

    /** Whether the sync parameter selects the division knob now. */
    bool isSynced() const;

    /** Replaces the routes shown (the editor does after every route edit). */
    void setModulationBadges (std::vector<ModulationBadge> badges);
    const std::vector<ModulationBadge>& getModulationBadges() const noexcept { return badges; }
    const BadgeAmountDrag& getBadgeDrag() const noexcept { return badgeDrag; }

    /** A caption owned by the page that mirrors this control's caption. */
    void setExternalCaptionLabel (juce::Label* label, const juce::String& restingText);
    juce::Label* getExternalCaptionLabel() const noexcept { return externalCaptionLabel; }
    const juce::String& getCaptionText() const noexcept { return captionText; }

    /** The caption while hovered or turned: the rate of the knob shown. */
    juce::String getValueText();

    /** The route states of the arcs drawn now (none where the twin draws none). */
    std::vector<ModulationVisualState> getModulationVisualStates();

    void showAssignmentMenu (juce::Component& anchor);
    juce::PopupMenu makeAssignmentMenu();
    void handleAssignmentMenuResult (int itemId, const std::vector<ModulationBadge>& shown);

    /** Number of repaints asked for by the frame refresh, for the tests. */
    int getFrameRepaintCount() const noexcept { return frameRepaints; }

    //==============================================================================
    void refreshUiFrame (double dt) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override { return false; }
    bool isDropHoverActive() const noexcept { return dropHover; }

protected:
    /** Places the knobs (both on one rectangle) and the twin's own parts;
        the pills follow. */
    virtual void layoutKnobs() = 0;
    /** The knob style's arc layout for a knob of this size. */
    virtual KnobControl::ArcStyle arcStyle (int badgeCount) const = 0;
    /** Whether a mouse event's component belongs to a knob. */
    bool isKnobEvent (const juce::MouseEvent& e) const noexcept;
    /** Sets the caption (own and page's) to the value or the resting text. */
    void updateCaption();
    void restCaption();
    /** Shows the knob the sync parameter selects; true when that changed. */
    bool updateVisibleSlider();
    void layoutBadgeHandles();

    juce::AudioProcessorValueTreeState& parameterState;
    ControlHost& host;
    const Twin twin;
    juce::Label nameLabel;
    ParameterSlider freeKnob, divisionKnob;
    juce::Label* externalCaptionLabel = nullptr;
    juce::String captionText { "Rate" };
    bool sliderPressed = false, hovering = false;
    juce::uint32 captionResetAt = 0;

private:
    friend class BadgeHandle;
    void beginBadgeAmountDrag (int index);
    void dragBadgeAmount (int index, const juce::MouseEvent& e);
    void badgeReleased (int index, const juce::MouseEvent& e, bool menuClick);
    void drawModulationArcs (juce::Graphics& g);

    std::vector<ModulationBadge> badges;
    std::vector<float> lastLiveValues;
    std::array<std::unique_ptr<BadgeHandle>, 4> badgeHandles;
    BadgeAmountDrag badgeDrag;
    std::atomic<float>* syncValue = nullptr;
    bool dropHover = false;
    int dropSource = -1;
    bool shownSynced = false;
    int frameRepaints = 0;
};
} // namespace marlume::ui

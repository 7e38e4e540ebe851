#pragma once

#include "modulation/CustomLfoShape.h"
#include "modulation/ModulationTypes.h"
#include "ui/controls/BadgeAmountDrag.h"
#include "ui/controls/KnobWaveDisplay.h"
#include "ui/controls/ModulationRouteDisplay.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/PopupMenuClickButton.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The knob of one host parameter: a wheel-safe slider (or a vertical fader
    for the two oscillator levels), a caption that shows the value in the
    parameter's unit while the knob is touched, an optional external caption
    owned by a page that holds the value for half a second after release,
    the depth arcs and source pills of the routes that reach its target, a
    drop target that turns a dragged modulation source into a route, and the
    assignment menu (add a source, bypass, remove, polarity, connections,
    MIDI learn). Drawing styles are chosen by flags that the editor's style
    switches set and by slider properties the look and feel reads.

    The pills under the knob are handles: dragging one changes its route's
    amount (BadgeAmountDrag), a plain click opens the knob's connections, a
    context click its assignment menu. On the coarse pitch knobs the drag
    lands the route on whole semitones and the captions show its reach.

    Wave knobs: the two oscillator wave-position knobs take their styles
    and name button from here, and everything about the oscillator's source
    (picture, name, browser) from the KnobWaveDisplay the edition gives them;
    without one they stay plain knobs. An LFO wave knob mirrors its LFO's
    custom shape and gives way to the drawn curve while the shape is on.

    Message thread.
*/
class KnobControl final : public juce::Component, public juce::DragAndDropTarget
{
public:
    /** One route into the knob's target, as the badge row shows it. */
    struct ModulationBadge
    {
        int row = -1;
        int source = 0;
        float amount = 0.0f;       // as stored
        int polarity = 0;          // above 0: bipolar
        ModulationRouteDisplay route;
        float scaledAmount = 0.0f; // the amount in the target's units
    };

    /** The item ids of the assignment menu. */
    enum MenuItem
    {
        viewConnectionsItem = 90002,
        addSourceItemBase = 100,
        bypassRowItemBase = 100000,
        removeRowItemBase = 200000,
        unipolarRowItemBase = 300000,
        bipolarRowItemBase = 400000,
        bypassAllItem = 90000,
        removeAllItem = 90001,
        midiLearnItem = 10000,
        clearMidiLearnItem = 10001
    };

    /** The source name above an oscillator wave knob; a click opens the
        wavetable browser. */
    class WavetableNameButton final : public PopupMenuClickButton<juce::Button>
    {
    public:
        WavetableNameButton() : PopupMenuClickButton<juce::Button> ("Wavetable")
        {
            setMouseCursor (juce::MouseCursor::PointingHandCursor);
        }

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** The area of one pill, which the knob paints: dragging it up or down
        changes the route's amount, a click opens the knob's connections, a
        context click the knob's assignment menu. */
    class BadgeHandle final : public juce::Component
    {
    public:
        BadgeHandle (KnobControl& owner, int index);
        const int index;

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;

    private:
        KnobControl& knob;
    };

    KnobControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                 const juce::String& label, ControlHost& editor, bool modulatable, modulation::TargetID target);
    ~KnobControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    modulation::TargetID getTarget() const noexcept { return target; }
    bool isModulatable() const noexcept { return modulatable; }
    ParameterSlider& getSlider() noexcept { return slider; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    WavetableNameButton& getWavetableNameButton() noexcept { return wavetableNameButton; }
    juce::TextButton& getClearModulationButton() noexcept { return clearModulationButton; }
    BadgeHandle& getBadgeHandle (int index) { return *badgeHandles[(size_t) juce::jlimit (0, 3, index)]; }

    /** Makes the label show the value while dragging and the caption otherwise. */
    void setExternalValueLabel (juce::Label* label, const juce::String& caption);
    juce::Label* getExternalValueLabel() const noexcept { return externalValueLabel; }
    const juce::String& getExternalValueCaption() const noexcept { return externalValueCaption; }

    /** The caption text of the current value (also the slider's own text of a value). */
    void setValueFormatter (std::function<juce::String (double)> formatter);
    juce::String getValueText();
    void updateDragValueLabel();
    /** Writes the value text again into the captions that show it now (the
        knob hovered or pressed), for a text that depends on another
        parameter; nothing at rest. */
    void refreshValueCaption();

    void setModulationBadges (std::vector<ModulationBadge> badges);
    const std::vector<ModulationBadge>& getModulationBadges() const noexcept { return modulationBadges; }
    void layoutBadgeHandles();
    int getPreferredBadgeRowWidth() const;
    bool shouldPlaceBadgeAboveKnob() const;
    bool shouldPlaceBadgeRightOfKnob() const;

    /** The route states drawn now (one per badge). */
    std::vector<ModulationVisualState> getModulationVisualStates();

    /** For coarse-pitch knobs with a semitone-step route: the proportion of
        travel where the routes land now, on whole steps. */
    std::pair<bool, float> getSteppedDisplayPosition();

    /** Stores the layout rectangle and places the knob from it. */
    void setLayoutBounds (juce::Rectangle<int> bounds);
    bool hasLayoutBounds() const noexcept { return layoutBoundsSet; }
    juce::Rectangle<int> getLayoutBounds() const noexcept { return layoutBounds; }

    void showAssignmentMenu (juce::Component& anchor);
    juce::PopupMenu makeAssignmentMenu();
    void handleAssignmentMenuResult (int itemId);
    /** Acts on the routes shown when the menu opened. */
    void handleAssignmentMenuResult (int itemId, const std::vector<ModulationBadge>& shown);

    bool isEnvelopeTimeParameter() const;

    //==============================================================================
    // Badge amount drag.

    /** Starts the amount drag of pill `index` (nothing when it shows no route). */
    void beginBadgeAmountDrag (int index, const juce::MouseEvent& event);
    void dragBadgeAmount (int index, const juce::MouseEvent& event);
    /** Ends the drag; the coarse reach readout leaves the captions. */
    void endBadgeAmountDrag();
    bool isBadgeDragActive() const noexcept { return badgeDrag.isActive(); }
    const BadgeAmountDrag& getBadgeDrag() const noexcept { return badgeDrag; }
    /** The reach of the dragged route in semitones ("> +12 st", "±12 st"). */
    juce::String formatCoarseModulationRangeText (float amount) const;
    void hideCoarseModulationRange();
    bool isCoarseModulationRangeShown() const noexcept { return coarseRangeShown; }
    /** The idle preview's output of LFO 0..3, read for Poly LFOs by the wave
        display; the editor sets it on the oscillator wave knobs. */
    void setPolyLfoValueSource (std::function<float (int lfo)> source) { polyLfoValue = std::move (source); }

    //==============================================================================
    // Wave knobs.

    /** LFO wave knobs: mirrors LFO 0..3's custom shape; while it is on, the
        slider and the handles are hidden and drops are refused, and the
        slider's "customLfoCurve" holds the curve at 129 points. */
    void refreshCustomLfoShape (int lfo);
    const modulation::CustomLfoShape& getCachedCustomLfoShape() const noexcept { return customLfoShape; }
    bool isCustomLfoShapeShown() const noexcept { return customLfoShape.enabled; }

    /** Oscillator wave knobs: gives the knob its oscillator side (null
        leaves a plain knob); the display attaches itself to the knob. */
    void setWaveDisplay (std::unique_ptr<KnobWaveDisplay> display);
    KnobWaveDisplay* getWaveDisplay() const noexcept { return waveDisplay.get(); }

    /** The wave display's calls, doing nothing (false, 0) without one. */
    bool refreshWaveDisplayPosition (float snapshotPosition, bool snapshotLive, bool previewEnabled);
    bool refreshPmWaveDisplay (KnobControl& vco1, KnobControl& vco2);
    void updateWavetableDisplay();
    void showWavetableBrowser (bool showUserTab);
    void selectWavetableCatalogEntry (int entry);
    int getWavetableIndex() const noexcept { return waveDisplay != nullptr ? waveDisplay->getWavetableIndex() : 0; }
    int getDiscreteSourceIndex() const noexcept { return waveDisplay != nullptr ? waveDisplay->getDiscreteSourceIndex() : 0; }
    int getSampleSourceIndex() const noexcept { return waveDisplay != nullptr ? waveDisplay->getSampleSourceIndex() : 0; }

    /** Source 0..n's live value for drawing, sanitised; a Poly LFO reads the
        editor's idle preview (setPolyLfoValueSource) while its LFO is poly. */
    float liveSourceValue (int source) const;
    /** True when the knob and every parent are visible. */
    bool isShowingInParents() const;
    ControlHost& getHost() const noexcept { return host; }
    juce::AudioProcessorValueTreeState& getParameterState() const noexcept { return parameterState; }

    /** Repaints when the live modulation moved by more than 0.004 of a
        source's range, or the stepped position or the wave display changed. */
    bool refreshLiveModulationIfMoved (bool waveDisplayChanged);

    /** True when any route's live value moved by more than 0.004 of its
        source's range since the values remembered (which it then updates). */
    static bool liveModulationMoved (const ControlHost& host, const std::vector<ModulationBadge>& badges,
                                     std::vector<float>& lastValues);
    bool isSampleSelected() const;
    bool isDropHoverActive() const noexcept { return dropHoverActive; }
    int getHoveredSourceId() const noexcept { return hoveredSourceId; }

    /** Style switches of the fixed layout: each runs once, leaves its flag in
        the slider's properties for the knob look, hides the name and sets the
        drag sensitivity of its style. */
    void enableTopSectionWaveFilmstripStyle();
    void enableSynth24FilmstripStyle();
    void enableSynth36FilmstripStyle();
    void enableSynth42FilmstripStyle();
    void enableSynth50FilmstripStyle();
    void enableTopSectionOutputLevelStyle();
    void enableNuvraArp60FilmstripStyle();

    /** The effect cards' knob styles: the 40 px film strip, or the 50 px one
        when `large`, in white, brown or black, with the label (Inter Regular
        12.5) in `labelColour` (brown: 0xff222314) over the face. Unlike the
        switches above they may run again to restyle a shared knob. */
    void enableFxWhiteFilmstripStyle (bool large, juce::Colour labelColour);
    void enableFxBrownFilmstripStyle (bool large);
    void enableFxBlackFilmstripStyle (bool large, juce::Colour labelColour);

    /** Card placement (parent coordinates): the knob covers its film strip
        area grown by 8 px (12 px in the 50 px style) and its label area, and
        keeps both rectangles relative to itself for resized(). */
    void setFxFilmstripLayoutBounds (juce::Rectangle<int> filmstripArea, juce::Rectangle<int> labelArea);
    juce::Rectangle<int> getFxFilmstripBounds() const noexcept { return fxFilmstripBounds; }
    juce::Rectangle<int> getFxLabelBounds() const noexcept { return fxLabelBounds; }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override { return false; }

    bool topSectionWaveStyle = false, synth24Style = false, synth36Style = false, synth42Style = false,
         synth50Style = false, outputLevelStyle = false, nuvraArp60Style = false, nuvraArp40Style = false;
    bool fx40Style = false, fx50Style = false;
    bool pitchOverlay = false, noiseOverlay = false, levelFader = false, oscillatorWaveKnob = false;
    bool filterFilmstrip = false, topSectionFilmstrip = false;
    bool singleBadgeRow = false;

    /** How long the page's caption keeps the value after a release. */
    static constexpr int externalCaptionHoldMs = 500;
    /** The custom curve's points in "customLfoCurve": one cycle, ends included. */
    static constexpr int customCurvePoints = 129;

    //==============================================================================
    // The route drawing and the assignment menu, shared with the controls that
    // are modulation targets without being knobs (the rate controls).

    /** How the depth arcs of one control are laid around its face. */
    struct ArcStyle
    {
        bool styled = false, filterStyle = false, ringStyle = false;
        int count = 1;
        float ringSpacing = 0.0f;
    };

    /** One route's arc, end ticks and live dot, angles in radians. */
    static void drawDepthArc (juce::Graphics& g, juce::Rectangle<float> bounds, const ModulationVisualState& state, int source,
                              int index, float startAngle, float endAngle, const ArcStyle& style);
    /** A source pill in the source's colour with its short name. */
    static void drawBadgePill (juce::Graphics& g, juce::Rectangle<float> area, int source, bool highlighted);
    /** The glow and pill of a source hovering over a drop target. */
    static void drawDropHover (juce::Graphics& g, juce::Rectangle<float> bounds, int source, bool faderShape);

    /** The assignment menu of a target: connections, sources to add (when
        `withSources`), one sub-menu per route shown, the all-route items and
        the MIDI-learn items of `parameterId`. */
    static juce::PopupMenu buildAssignmentMenu (ControlHost& host, modulation::TargetID target,
                                                const std::vector<ModulationBadge>& badges, const juce::String& parameterId,
                                                bool withSources);
    /** Acts on an item of that menu for the routes shown when it opened;
        "View connections" opens at `anchor`. */
    static void applyAssignmentMenuResult (ControlHost& host, modulation::TargetID target, const juce::String& parameterId,
                                           int itemId, const std::vector<ModulationBadge>& shown, juce::Component& anchor);

private:
    bool isCoarsePitchTarget() const noexcept { return target.value == 1 || target.value == 5 || target.value == 8; }
    void showCoarseRangeText (float amount);
    bool acceptsDrops() const;
    bool isStyled() const;
    juce::Rectangle<float> getArcBounds();
    void drawModulationArcs (juce::Graphics& g);
    void paintBadgePills (juce::Graphics& g);
    void drawOutputLevelReadout (juce::Graphics& g);
    void showCaption();
    void enableSquareStripStyle (bool& styleFlag, const char* property);
    void enableFxFilmstripStyle (const char* family, bool large, juce::Colour labelColour);
    void placeForStyle();

    ControlHost& host;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String parameterId;
    const juce::String labelText;
    const bool modulatable;
    const modulation::TargetID target;
    ParameterSlider slider;
    juce::Label nameLabel;
    WavetableNameButton wavetableNameButton;
    juce::TextButton clearModulationButton { "x" };
    std::array<std::unique_ptr<BadgeHandle>, 4> badgeHandles;
    juce::Label* externalValueLabel = nullptr;
    juce::String externalValueCaption;
    std::function<juce::String (double)> valueFormatter;
    std::vector<ModulationBadge> modulationBadges;
    std::vector<float> lastLiveValues;
    float lastSteppedPosition = 0.0f;
    bool hasLastSteppedPosition = false;
    juce::Rectangle<int> layoutBounds;
    bool layoutBoundsSet = false;
    juce::Rectangle<int> fxFilmstripBounds, fxLabelBounds;
    bool dropHoverActive = false;
    int hoveredSourceId = -1;
    bool sliderMouseDown = false, sliderHovered = false;
    int labelSerial = 0;

    BadgeAmountDrag badgeDrag;
    bool coarseRangeShown = false;
    std::function<float (int)> polyLfoValue;

    modulation::CustomLfoShape customLfoShape;
    std::atomic<float>* lfoModeValues[4] {};
    // Last: it detaches from the knob's slider and name button first.
    std::unique_ptr<KnobWaveDisplay> waveDisplay;
};
} // namespace marlume::ui

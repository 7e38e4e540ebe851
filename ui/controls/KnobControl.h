#pragma once

#include "modulation/ModulationTypes.h"
#include "ui/controls/ModulationRouteDisplay.h"
#include "ui/controls/ParameterSlider.h"

#include <array>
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

    /** The wavetable name under a wave knob; empty until the wavetable
        browser fills it. */
    class WavetableNameButton final : public juce::Button
    {
    public:
        WavetableNameButton() : juce::Button ("Wavetable name") {}

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** The area of one pill; its amount drag is added by the badge editing. */
    class BadgeHandle final : public juce::Component
    {
    public:
        BadgeHandle (KnobControl& owner, int index);
        const int index;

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

    /** The caption text of the current value. */
    void setValueFormatter (std::function<juce::String (double)> formatter);
    juce::String getValueText();
    void updateDragValueLabel();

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
    void refreshCustomLfoShape (int lfo);
    bool refreshWaveDisplayPosition (float position, bool active, bool live);
    bool refreshPmWaveDisplay (KnobControl& vco1, KnobControl& vco2);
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
    bool acceptsDrops() const;
    bool isStyled() const;
    juce::Rectangle<float> getArcBounds();
    void drawModulationArcs (juce::Graphics& g);
    void paintBadgePills (juce::Graphics& g);
    void showCaption();
    void enableSquareStripStyle (bool& styleFlag, const char* property);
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
    float displayedWavePosition = -1.0f;
    bool dropHoverActive = false;
    int hoveredSourceId = -1;
    bool sliderMouseDown = false, sliderHovered = false;
    int labelSerial = 0;
};
} // namespace marlume::ui

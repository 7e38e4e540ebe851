#pragma once

#include "modulation/RouteExpression.h"
#include "ui/modulation/ExpansionLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace marlume::ui
{
/**
    The route inspector under the matrix rows: edits the route expression of
    one route (remap on a graph and in fields, VIA source and its inversion,
    the semitone step of coarse pitch targets, the legacy pitch quantiser).

    It keeps its own copy of the expression and never touches the state: a
    change is sanitised and reported whole through `onChange`, after
    `onEditStart` (once per discrete change, once per slider drag, once per
    graph gesture) has let the owner open its undo step. The owner hands the
    stored route back through `setRoute`. Message thread.
*/
class RouteExpressionEditor final : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** What a graph press or hover is on. */
    enum GraphTarget
    {
        none = 0,
        minimumHandle = 1, // input low, output low
        maximumHandle = 2, // input high, output high
        curve = 3          // the centre handle or the curve itself
    };

    /** Draws the semitone segments, the bar-style range fields and their text boxes. */
    class InspectorLookAndFeel final : public ExpansionLookAndFeel
    {
    public:
        using ExpansionLookAndFeel::ExpansionLookAndFeel;
        static inline const juce::Identifier segmentProperty { "inspectorStepSegment" };

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;
    };

    /** One scale degree of the legacy quantiser. */
    class ScaleKey final : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paintButton (juce::Graphics&, bool over, bool down) override;
    };

    RouteExpressionEditor (modulation::RouteExpression initial, bool pitchAvailable, juce::Font firstFont, juce::Font secondFont,
                           std::function<void (modulation::RouteExpression)> onChange);
    ~RouteExpressionEditor() override;

    std::function<void()> onEditStart;
    std::function<void()> onShowTarget;
    std::function<void()> onEditSource;

    /** The VIA list: "None", then every source the predicate accepts (id = index + 2). */
    void setViaSources (const juce::StringArray& labels, const std::function<bool (int)>& isAvailable);

    /** Loads a route (-1: none). Anything new ends a graph gesture; the
        layout changes only when the pitch rows come or go. */
    void setRoute (modulation::RouteExpression expression, bool pitchOptions, const juce::String& sourceName,
                   const juce::String& targetName, int routeIndex, juce::Colour colour, bool semitoneStepAvailable);
    void syncControls();
    void clearGraphHover();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void enablementChanged() override;

    // Read access for the page, tests and the snapshot tool.
    const modulation::RouteExpression& getExpression() const noexcept { return expression; }
    int getRouteIndex() const noexcept { return routeIndex; }
    const juce::String& getSourceName() const noexcept { return sourceName; }
    const juce::String& getTargetName() const noexcept { return targetName; }
    juce::Colour getSourceColour() const noexcept { return sourceColour; }
    bool isPitchAvailable() const noexcept { return pitchAvailable; }
    bool isSemitoneAvailable() const noexcept { return semitoneAvailable; }
    juce::Rectangle<int> getGraphArea() const noexcept { return graphArea; }
    int getHoverTarget() const noexcept { return hoverTarget; }
    juce::ToggleButton& getRemapToggle() noexcept { return remapToggle; }
    juce::ToggleButton& getPitchQuantizeToggle() noexcept { return pitchQuantizeToggle; }
    juce::ToggleButton& getInvertViaToggle() noexcept { return invertViaToggle; }
    juce::TextButton& getSemitoneOnButton() noexcept { return semitoneOnButton; }
    juce::TextButton& getSemitoneOffButton() noexcept { return semitoneOffButton; }
    juce::Label& getSemitoneLabel() noexcept { return semitoneLabel; }
    juce::Slider& getSlider (int index) noexcept { return sliders[(size_t) juce::jlimit (0, 4, index)]; }
    juce::Label& getSliderLabel (int index) noexcept { return sliderLabels[(size_t) juce::jlimit (0, 4, index)]; }
    ScaleKey& getScaleKey (int index) noexcept { return scaleKeys[(size_t) juce::jlimit (0, 11, index)]; }
    juce::ComboBox& getCurveShapeBox() noexcept { return curveShapeBox; }
    juce::ComboBox& getViaSourceBox() noexcept { return viaSourceBox; }
    juce::ComboBox& getPitchScaleBox() noexcept { return pitchScaleBox; }
    juce::ComboBox& getPitchRootBox() noexcept { return pitchRootBox; }
    juce::TextButton& getShowTargetButton() noexcept { return showTargetButton; }
    juce::TextButton& getEditSourceButton() noexcept { return editSourceButton; }

    /** The plot inside the graph area: input left to right, output bottom to top. */
    juce::Rectangle<float> graphPlot() const;
    /** The centre handle: on the curve at the middle of the input range. */
    juce::Point<float> bendHandle (const modulation::RouteExpression&) const;
    GraphTarget hitGraph (juce::Point<float> position, bool forDoubleClick) const;
    /** The curve that makes the remap pass through `wantedOutput` at `input`. */
    static float curveForOutput (modulation::RouteExpression, float input, float wantedOutput);

private:
    void updateValue (int changedSlider);
    juce::Path remapPath (const modulation::CompiledRouteExpression&) const;
    void applyGraphEdit (const modulation::RouteExpression&);
    void updateGraphHover (juce::Point<float> position);
    void endGraphGesture();
    void paintGraph (juce::Graphics&);
    void onCurveShapeChosen();
    void onScalePresetChosen();

    InspectorLookAndFeel lookAndFeel;
    juce::Font firstFont, secondFont;
    modulation::RouteExpression expression;
    std::function<void (modulation::RouteExpression)> onChange;
    juce::String sourceName, targetName;
    juce::Colour sourceColour { ExpansionLookAndFeel::blue };
    juce::Rectangle<int> graphArea, controlArea;
    int routeIndex = -1;
    int sourceCount = 30;
    bool pitchAvailable = false;
    bool semitoneAvailable = false;
    bool sliderDragging = false;
    int dragMode = none;
    int hoverTarget = none;
    int pressedTarget = none;
    modulation::RouteExpression dragStartExpression;
    juce::Point<float> mouseDownPosition;
    float bendAnchor = 0.5f;
    bool graphEditStarted = false;

    juce::ToggleButton remapToggle, pitchQuantizeToggle, invertViaToggle;
    juce::TextButton semitoneOnButton, semitoneOffButton;
    juce::Label semitoneLabel;
    std::array<juce::Slider, 5> sliders;
    std::array<juce::Label, 5> sliderLabels;
    std::array<ScaleKey, 12> scaleKeys;
    juce::ComboBox curveShapeBox, viaSourceBox, pitchScaleBox, pitchRootBox;
    juce::TextButton showTargetButton, editSourceButton;
    std::unique_ptr<juce::Drawable> arrowIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteExpressionEditor)
};
} // namespace marlume::ui

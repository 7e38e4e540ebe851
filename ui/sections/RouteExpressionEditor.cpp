/*
 * Draws and edits one modulation route's expression: a draggable remap graph on the left, with
 * VIA, semitone and pitch-scale controls on the right. The member `expression` is the single state
 * behind it all. Control callbacks go through `updateValue` and graph drags through
 * `applyGraphEdit`; both store the new expression, refresh the controls with `syncControls`, and
 * report it with `onEditStart` before `onChange`. `setRoute` loads a route from outside, and a
 * negative index means that none is selected, which hides the child controls and blocks edits. A
 * graph gesture lives in `dragMode`, `graphEditStarted` and the values saved at mouse down, and
 * anything that alters the route or the layout underneath it ends it.
 */
#include "ui/sections/RouteExpressionEditor.h"
#include "common/FixedDecimalText.h"

#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/SvgIcon.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
using modulation::CompiledRouteExpression;
using modulation::RouteExpression;

// The index is the bit number in a scale mask and the position in `scaleKeys`. The "#" matters
// too: `ScaleKey::paintButton` tells black keys from white ones by looking for it in the text.
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
// Bit i stands for the key i semitones above C. 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set, the
// major scale. The order has to match the first five items of `pitchScaleBox`, because a preset's
// item ID is its index here plus one.
constexpr std::uint16_t scalePresetMasks[5] = { 0xFFF, 0xAB5, 0x5AD, 0x295, 0x001 };
// Hit distances in pixels. The handles are drawn 7 or 10 pixels wide, so a radius of 9 lets a
// press land a little outside the disc.
constexpr float handleRadius = 9.0f;
constexpr float curveHitDistance = 7.0f;
const juce::String semitoneTooltip ("Land immediately on semitones at the final Coarse value after summing all routes to this "
                                    "control. Fine, Pitch Bend and Glide are unchanged.");

/** The remap table of an expression with the remap switched on, 1 unit per semitone. */
CompiledRouteExpression compileRemap (RouteExpression e)
{
    // Forced on in the local copy so that the graph has a curve to show and to hit even while the
    // route's own remap is switched off.
    e.remapEnabled = true;
    return CompiledRouteExpression (e, 1.0f);
}

/** The table read at an input position, interpolated as the engine reads it. */
float tableValueAt (const CompiledRouteExpression& compiled, float input)
{
    const auto& table = compiled.getRemapTable();
    const auto t = juce::jlimit (0.0f, 1.0f, input);
    // The table is read at 65 points, 0 to 64. Capping the index at 63 keeps `i + 1` inside it at
    // the top end: input 1.0 gives i = 63 and a fraction of 1, which is exactly entry 64. Input
    // 0.51 gives 32.64, so entry 32 plus 0.64 of the step to entry 33.
    const auto i = std::min ((int) std::floor (64.0f * t), 63);
    return table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * (64.0f * t - (float) i);
}

// Turns a mask into the item ID of `pitchScaleBox`: 0xAB5 is found at index 1 and gives 2,
// "Major". A mask that matches no preset gives 6, "Custom".
int scalePresetId (int mask)
{
    for (int i = 0; i < 5; ++i)
        if (scalePresetMasks[i] == mask)
            return i + 1;
    return 6;
}

juce::String percentText (double value)
{
    return common::fixedDecimalText (value * 100.0, 1) + "%";
}
} // namespace

//==============================================================================
void RouteExpressionEditor::InspectorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                       const juce::Colour& colour, bool highlighted, bool down)
{
    // Only buttons that carry the segment property get the joined two-part look; the others keep
    // the base class's drawing.
    if (! (bool) button.getProperties().getWithDefault (segmentProperty, false))
        return ExpansionLookAndFeel::drawButtonBackground (g, button, colour, highlighted, down);

    // A segment connected on its left is the right half of the pair, here the "On" button. That
    // one flag picks both its orange fill when selected and which corners are rounded, so that the
    // two halves meet with square edges.
    const auto onLeft = button.isConnectedOnLeft();
    juce::Colour fill;
    if (button.getToggleState())
        fill = onLeft ? orange : juce::Colour (0xff424745);
    else
        fill = (highlighted || down) ? juce::Colour (0xffbfc3bf) : background;

    const auto alpha = button.isEnabled() ? 1.0f : 0.4f;
    const auto bounds = button.getLocalBounds().toFloat();
    // Inset by half a pixel so that the one-pixel outline runs through pixel centres and isn't cut
    // off at the component's edge.
    const auto r = juce::Rectangle<float> (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                           juce::jmax (0.0f, bounds.getHeight() - 1.0f));
    juce::Path shape;
    shape.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 3.0f, 3.0f, ! onLeft, onLeft, ! onLeft, onLeft);
    g.setColour (fill.withMultipliedAlpha (alpha));
    g.fillPath (shape);
    g.setColour ((button.hasKeyboardFocus (false) ? blue : line).withMultipliedAlpha (alpha));
    g.strokePath (shape, juce::PathStrokeType (1.0f));
}

void RouteExpressionEditor::InspectorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                   float sliderPos, float minSliderPos, float maxSliderPos,
                                                                   juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // A bar-style field is its text box.
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
        return;
    ExpansionLookAndFeel::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

juce::Label* RouteExpressionEditor::InspectorLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = ExpansionLookAndFeel::createSliderTextBox (slider);
    const auto style = slider.getSliderStyle();
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setBorderSize ({ 0, 9, 0, 9 });
        // `drawLinearSlider` paints nothing for bar styles, so the label has to bring the field's
        // background itself.
        label->setColour (juce::Label::backgroundColourId, slider.findColour (juce::Slider::textBoxBackgroundColourId));
    }
    return label;
}

void RouteExpressionEditor::ScaleKey::paintButton (juce::Graphics& g, bool over, bool down)
{
    const auto black = getButtonText().contains ("#");
    const auto alpha = isEnabled() ? 1.0f : 0.38f;
    auto fill = getToggleState() ? juce::Colour (0xffb78458) : black ? juce::Colour (0xff565d59) : juce::Colour (0xffd9dcd8);
    if (over || down)
        fill = fill.brighter (0.1f);
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (fill.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (r, 2.0f);
    g.setColour (juce::Colour (0xff929a95).withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (r, 2.0f, 1.0f);

    g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()).withHeight (10.0f));
    const auto textColour = (black && ! getToggleState()) ? ExpansionLookAndFeel::background : ExpansionLookAndFeel::ink;
    g.setColour (textColour.withMultipliedAlpha (alpha));
    // Keeps the name in the lower part of the key. A key 49 pixels high gives a top of 22; one 30
    // high gives 12, which leaves 18 pixels for the text.
    const auto top = juce::jmin (getHeight(), 40) - 18;
    g.drawFittedText (getButtonText(), 0, top, getWidth(), getHeight() - top, juce::Justification::centred, 1);
}

//==============================================================================
RouteExpressionEditor::RouteExpressionEditor (RouteExpression initial, bool pitchOptions, juce::Font first, juce::Font second,
                                              std::function<void (RouteExpression)> changeCallback)
    : lookAndFeel (first, second), firstFont (first), secondFont (second), onChange (std::move (changeCallback))
{
    // The children inherit this look from the editor. The destructor has to take it off again
    // before the `lookAndFeel` member goes away.
    setLookAndFeel (&lookAndFeel);
    setName ("Route inspector");

    showTargetButton.setButtonText ("Show target");
    showTargetButton.setName ("Show target");
    showTargetButton.setTooltip ("Show this route's target");
    showTargetButton.onClick = [this] {
        if (routeIndex >= 0 && onShowTarget)
            onShowTarget();
    };
    editSourceButton.setName ("Edit source");
    editSourceButton.onClick = [this] {
        if (routeIndex >= 0 && onEditSource)
            onEditSource();
    };

    remapToggle.setButtonText ("On");
    remapToggle.setName ("Remap");
    remapToggle.setTooltip ("Enable route remapping");
    pitchQuantizeToggle.setButtonText ("On");
    pitchQuantizeToggle.setName ("Pitch quantize");
    pitchQuantizeToggle.setTooltip ("Quantize this route's pitch interval; played MIDI notes are unchanged");

    for (auto* segment : { &semitoneOnButton, &semitoneOffButton })
    {
        // Both segments share a radio group, so a click on one switches the other off, and
        // clicking the selected segment again doesn't deselect it.
        segment->setClickingTogglesState (true);
        segment->setRadioGroupId (1);
        segment->setTooltip (semitoneTooltip);
        segment->getProperties().set (InspectorLookAndFeel::segmentProperty, true);
    }
    semitoneOnButton.setButtonText ("On");
    semitoneOnButton.setName ("Semitone Step");
    semitoneOnButton.getProperties().set (ExpansionLookAndFeel::accentProperty, true);
    semitoneOnButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    semitoneOffButton.setButtonText ("Off");
    semitoneOffButton.setName ("Semitone Step Off");
    semitoneOffButton.setConnectedEdges (juce::Button::ConnectedOnRight);

    semitoneLabel.setText ("SEMITONE STEP", juce::dontSendNotification);
    semitoneLabel.setName ("Semitone Step label");
    semitoneLabel.setFont (secondFont.withHeight (11.5f));
    semitoneLabel.setBorderSize ({});
    semitoneLabel.setColour (juce::Label::textColourId, ExpansionLookAndFeel::ink);

    invertViaToggle.setButtonText ("Invert VIA");
    invertViaToggle.setTooltip ("Use one minus the VIA source value");

    curveShapeBox.setName ("Remap curve shape");
    curveShapeBox.addItemList ({ "Linear", "Ease in", "Ease out" }, 1);
    curveShapeBox.setTooltip ("Remap curve direction; Curve adjusts its strength");
    viaSourceBox.setName ("Inspector VIA source");
    // Item IDs are the source index plus 2. ID 1 is "None", which corresponds to a `viaSource` of
    // -1, and JUCE keeps 0 for "nothing selected".
    viaSourceBox.addItem ("None", 1);
    viaSourceBox.setTooltip ("VIA source");
    pitchScaleBox.setName ("Pitch scale");
    pitchScaleBox.addItemList ({ "Chromatic", "Major", "Minor", "Pentatonic", "Octaves", "Custom" }, 1);
    pitchRootBox.setName ("Pitch root");
    for (int i = 0; i < 12; ++i)
        pitchRootBox.addItem (noteNames[i], i + 1);
    pitchRootBox.setTooltip ("Root of the modulation interval scale (C = zero semitones)");
    // With the wheel disabled, scrolling over a box can't change the route by accident.
    for (auto* box : { &curveShapeBox, &viaSourceBox, &pitchScaleBox, &pitchRootBox })
        box->setScrollWheelEnabled (false);

    for (int i = 0; i < 12; ++i)
    {
        auto& key = scaleKeys[(size_t) i];
        key.setButtonText (noteNames[i]);
        key.setTooltip (juce::String (noteNames[i]) + " scale interval");
        key.setClickingTogglesState (true);
    }

    arrowIcon = parseLineIcon ("m12 19-7-7 7-7M19 12H5", "#252726", 1.6f);

    static const char* const sliderNames[5] = { "Input minimum", "Input maximum", "Output minimum", "Output maximum", "Curve" };
    static const char* const captions[5] = { "Input min", "Input max", "Output min", "Output max", "Curve" };
    for (int i = 0; i < 5; ++i)
    {
        auto& slider = sliders[(size_t) i];
        auto& caption = sliderLabels[(size_t) i];
        slider.setName (sliderNames[i]);
        // Set on each slider directly as well as on the editor, which is why the destructor clears
        // the sliders one by one.
        slider.setLookAndFeel (&lookAndFeel);
        slider.setScrollWheelEnabled (false);
        caption.setText (captions[i], juce::dontSendNotification);
        caption.setFont (firstFont.withHeight (11.5f));
        caption.setColour (juce::Label::textColourId, ExpansionLookAndFeel::muted);
        caption.setBorderSize ({});
        if (i < 4)
        {
            slider.setSliderStyle (juce::Slider::LinearBar);
            // The input maximum may go one step past 1.0 because a drag keeps it at least 0.0001
            // above the input minimum. With the minimum at 1.0, the maximum has to be able to hold
            // 1.0001.
            slider.setRange (0.0, i == 1 ? 1.0001 : 1.0, 0.0001);
            // Pressing the field doesn't make the value jump to the pointer; a drag changes it
            // from where it was.
            slider.setSliderSnapsToMousePosition (false);
            slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xffd5d7d4));
            slider.setColour (juce::Slider::textBoxOutlineColourId, ExpansionLookAndFeel::line);
            slider.textFromValueFunction = [] (double v) { return percentText (v); };
            slider.valueFromTextFunction = [] (const juce::String& text) {
                // Accepts a decimal comma and ignores the percent sign and letters: "12,5 %"
                // becomes "12.5" and then 0.125. Text without digits reads as 0.
                const auto v = text.retainCharacters ("0123456789.,-+").replaceCharacter (',', '.').getDoubleValue() / 100.0;
                return std::isfinite (v) ? v : 0.0;
            };
            slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 200, 29);
        }
        else
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setRange (-1.0, 1.0, 0.0001);
            slider.setNumDecimalPlacesToDisplay (2);
            slider.setTooltip ("Remap curve strength; independent of the VIA source");
            slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xffd5d7d4));
            slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 25);
        }
        // A new text box keeps the text of the old one, made before the
        // value had its format: the sliders at their start value would
        // show a raw number until first moved.
        slider.updateText();
        // A slider drag announces its edit once, here. While `sliderDragging` is set,
        // `updateValue` leaves out its own `onEditStart`, so the many value changes of one drag
        // belong to one edit.
        slider.onDragStart = [this] {
            sliderDragging = true;
            if (onEditStart)
                onEditStart();
        };
        slider.onDragEnd = [this] { sliderDragging = false; };
        // The index tells `updateValue` which field to take from its slider. The other controls
        // pass -1, for no slider.
        slider.onValueChange = [this, i] { updateValue (i); };
    }

    for (auto* toggle : { &remapToggle, &pitchQuantizeToggle, &invertViaToggle })
        toggle->onClick = [this] { updateValue (-1); };
    for (auto* segment : { &semitoneOnButton, &semitoneOffButton })
        segment->onClick = [this, segment] {
            // Switching a radio button off also calls its `onClick`. Only the segment that is now
            // on goes further, so one click makes one update, and none runs while both segments
            // are off for a moment.
            if (segment->getToggleState())
                updateValue (-1);
        };
    viaSourceBox.onChange = [this] { updateValue (-1); };
    pitchRootBox.onChange = [this] { updateValue (-1); };
    for (auto& key : scaleKeys)
        key.onClick = [this] { updateValue (-1); };
    // These two boxes don't map to a field of their own. Their handlers first write the choice
    // into the curve slider or the scale keys and then call `updateValue`.
    curveShapeBox.onChange = [this] { onCurveShapeChosen(); };
    pitchScaleBox.onChange = [this] { onScalePresetChosen(); };

    // Added hidden; `syncControls` decides what is visible once there is a route.
    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &showTargetButton, &editSourceButton, &remapToggle, &curveShapeBox, &viaSourceBox, &invertViaToggle, &semitoneLabel,
             &semitoneOffButton, &semitoneOnButton, &pitchQuantizeToggle, &pitchRootBox, &pitchScaleBox })
        addChildComponent (child);
    for (int i = 0; i < 5; ++i)
    {
        addChildComponent (sliderLabels[(size_t) i]);
        addChildComponent (sliders[(size_t) i]);
    }
    for (auto& key : scaleKeys)
        addChildComponent (key);

    // Starts without a route, since the index is -1. This comes before `setSize` so that the
    // layout it triggers already knows whether the semitone row takes up space.
    setRoute (initial, pitchOptions, {}, {}, -1, ExpansionLookAndFeel::blue, true);
    setSize (1112, 380);
}

RouteExpressionEditor::~RouteExpressionEditor()
{
    // JUCE requires that no component still points to a LookAndFeel when it is destroyed.
    for (auto& slider : sliders)
        slider.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Fills the VIA box with the sources that are available. IDs come from the position in the full
// list, so a source left out doesn't shift the others: with the second of three unavailable, the
// IDs are 2 and 4, and ID 4 still means source 2. A null `isAvailable` admits every label.
// Clearing the box loses its selection, so `syncControls` sets it again at the end.
void RouteExpressionEditor::setViaSources (const juce::StringArray& labels, const std::function<bool (int)>& isAvailable)
{
    // Counts the unavailable sources too, because `viaSource` is an index into the full list and
    // `sanitise` is given this count.
    sourceCount = labels.size();
    viaSourceBox.clear (juce::dontSendNotification);
    viaSourceBox.addItem ("None", 1);
    for (int i = 0; i < labels.size(); ++i)
        if (! isAvailable || isAvailable (i))
            viaSourceBox.addItem (labels[i], i + 2);
    syncControls();
}

void RouteExpressionEditor::setRoute (RouteExpression e, bool pitchOptions, const juce::String& source, const juce::String& target,
                                      int index, juce::Colour colour, bool semitoneStepAvailable)
{
    // Semitone Step needs both flags; a route without pitch options never shows it.
    const auto semitoneShown = pitchOptions && semitoneStepAvailable;
    // Has to be worked out before the members are overwritten below, since it compares the new
    // route with the one still shown.
    const auto layoutChanges = pitchOptions != pitchAvailable || semitoneShown != semitoneAvailable
                            || e.pitchQuantize != expression.pitchQuantize;
    // A running drag ends only when something really differs. `applyGraphEdit` stores the
    // expression before it calls `onChange`, so an owner that answers by passing the same route
    // back in doesn't cut off the user's drag.
    if (index != routeIndex || source != sourceName || target != targetName || layoutChanges || e != expression)
        endGraphGesture();

    expression = e;
    pitchAvailable = pitchOptions;
    semitoneAvailable = semitoneShown;
    sourceName = source;
    targetName = target;
    routeIndex = index;
    sourceColour = colour;

    editSourceButton.setButtonText (source.isEmpty() ? juce::String ("Edit source") : "Edit " + source);
    editSourceButton.setTooltip ("Edit " + source);
    syncControls();
    if (layoutChanges)
        resized();
}

// Copies `expression` into the controls and works out which are enabled and visible. The values
// are set without notification; otherwise each would call `updateValue` and start a new edit while
// the rest still showed old values.
void RouteExpressionEditor::syncControls()
{
    for (juce::Button* b : std::initializer_list<juce::Button*> { &remapToggle, &invertViaToggle, &pitchQuantizeToggle,
                                                                  &semitoneOnButton, &semitoneOffButton })
        b->setEnabled (true);
    remapToggle.setToggleState (expression.remapEnabled, juce::dontSendNotification);
    invertViaToggle.setToggleState (expression.viaInverted, juce::dontSendNotification);
    pitchQuantizeToggle.setToggleState (expression.pitchQuantize, juce::dontSendNotification);
    semitoneOnButton.setToggleState (expression.semitoneStep, juce::dontSendNotification);
    semitoneOffButton.setToggleState (! expression.semitoneStep, juce::dontSendNotification);

    viaSourceBox.setSelectedId (expression.viaSource + 2, juce::dontSendNotification);
    const float values[5] = { expression.remapInLow, expression.remapInHigh, expression.remapOutLow, expression.remapOutHigh,
                              expression.remapCurve };
    for (int i = 0; i < 5; ++i)
        sliders[(size_t) i].setValue (values[i], juce::dontSendNotification);
    // The sign of the curve is the shape and its size the strength: 0 is "Linear", 0.4 "Ease in"
    // and -0.4 "Ease out".
    curveShapeBox.setSelectedId (expression.remapCurve == 0.0f ? 1 : expression.remapCurve > 0.0f ? 2 : 3, juce::dontSendNotification);
    pitchScaleBox.setSelectedId (scalePresetId (expression.pitchScale), juce::dontSendNotification);
    pitchRootBox.setSelectedId (expression.pitchRoot + 1, juce::dontSendNotification);

    for (int i = 0; i < 12; ++i)
    {
        scaleKeys[(size_t) i].setToggleState ((expression.pitchScale & (1u << i)) != 0, juce::dontSendNotification);
        scaleKeys[(size_t) i].setEnabled (pitchAvailable);
    }
    pitchQuantizeToggle.setEnabled (pitchAvailable);
    pitchScaleBox.setEnabled (pitchAvailable);
    pitchRootBox.setEnabled (pitchAvailable);
    semitoneOnButton.setEnabled (semitoneAvailable);
    semitoneOffButton.setEnabled (semitoneAvailable);
    // Inverting means something only with a VIA source; -1 is none.
    invertViaToggle.setEnabled (expression.viaSource >= 0);

    const auto shown = routeIndex >= 0;
    // Shows or hides all children first; the loops below then hide the groups that don't apply. In
    // the opposite order this loop would bring them back.
    for (auto* child : getChildren())
        child->setVisible (shown);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &semitoneLabel, &semitoneOnButton, &semitoneOffButton })
        c->setVisible (shown && semitoneAvailable);
    // The quantize toggle belongs to the group it controls. Switching it off therefore removes the
    // whole group from view, and it returns only when an expression with `pitchQuantize` on is
    // loaded.
    const auto quantizerShown = shown && pitchAvailable && expression.pitchQuantize;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &pitchQuantizeToggle, &pitchScaleBox, &pitchRootBox })
        c->setVisible (quantizerShown);
    for (auto& key : scaleKeys)
        key.setVisible (quantizerShown);
    repaint();
}

// Drops the gesture without reporting anything; changes already sent through `onChange` stay.
// Unlike `mouseUp`, it also clears `pressedTarget`, so no handle remains highlighted.
void RouteExpressionEditor::endGraphGesture()
{
    dragMode = none;
    pressedTarget = none;
    graphEditStarted = false;
    clearGraphHover();
}

void RouteExpressionEditor::clearGraphHover()
{
    hoverTarget = none;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setTooltip ({});
    repaint (graphArea);
}

void RouteExpressionEditor::resized()
{
    // The pixel positions saved at mouse down no longer fit the new plot, so a drag can't carry on
    // across a layout change.
    endGraphGesture();
    const auto w = getWidth();
    const auto h = getHeight();
    // Two equal columns with a gap of 32: at a width of 1112 the graph column is 540 wide and the
    // control column starts at 572. The graph column's height stops growing at 380.
    const auto c = (w - 32) / 2;
    const auto d = juce::jmin (h, 380);
    const auto narrow = w < 1032;

    showTargetButton.setBounds (w - 229, 14, 99, 29);
    editSourceButton.setBounds (w - 114, 14, 114, 29);
    // At 1112 by 380 the graph is 202 pixels high. A narrow editor takes 40 more from it, because
    // the curve slider then moves from the top row to a row of its own below the graph.
    graphArea = { 0, 111, c, juce::jmax (0, (narrow ? d - 104 : d - 64) - 114) };
    controlArea = { c + 32, 69, w - c - 32, h - 72 };
    const auto x0 = controlArea.getX();
    const auto wr = controlArea.getWidth();

    controlPolish::setToggleBounds (remapToggle, { 76, 69, 50, 29 });
    curveShapeBox.setBounds (narrow ? juce::Rectangle<int> (c - 120, 69, 120, 29) : juce::Rectangle<int> (142, 69, 110, 29));
    auto& curveCaption = sliderLabels[4];
    curveCaption.setBounds (narrow ? juce::Rectangle<int> (0, d - 95, 40, 29)
                                   : juce::Rectangle<int> (curveShapeBox.getRight() + 12, 69, 40, 29));
    sliders[4].setBounds (curveCaption.getRight() + 8, curveCaption.getY(), juce::jmax (0, c - curveCaption.getRight() - 8), 29);
    sliders[4].setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 25);

    // Adding one gap of 12 to the width lets four equal steps each include their gap. For c = 540,
    // q is 552: the fields start at 0, 138, 276 and 414 and end at 126, 264, 402 and 540. The last
    // one ends at c itself, so integer division can't leave it short.
    const auto q = c + 12;
    for (int k = 0; k < 4; ++k)
    {
        const auto left = k * q / 4;
        const auto right = k == 3 ? c : (k + 1) * q / 4 - 12;
        const auto width = juce::jmax (0, right - left);
        sliderLabels[(size_t) k].setBounds (left, d - 55, width, 18);
        sliders[(size_t) k].setBounds (left, d - 32, width, 29);
        // The text box is the whole field, so its width has to follow the layout.
        sliders[(size_t) k].setTextBoxStyle (juce::Slider::TextBoxLeft, false, width, 29);
    }

    // With enough room, Invert VIA sits beside the source box, which gives up 138 pixels for it
    // (126 and a gap of 12). Otherwise it goes on a line below.
    const auto wide = w - c >= 432;
    viaSourceBox.setBounds (x0, 111, wide ? juce::jmax (0, wr - 138) : wr, 29);
    controlPolish::setToggleBounds (invertViaToggle, wide ? juce::Rectangle<int> (viaSourceBox.getRight() + 12, 113, 126, 25)
                                                          : juce::Rectangle<int> (x0, 148, 126, 25));
    // The row spacing grows with the height, from 8 up to 24. Both branches meet at 324, where
    // (324 - 300) / 3 is 8; at 380 the result of 26 is capped to 24.
    const auto gap = h < 324 ? 8 : juce::jmin ((h - 300) / 3, 24);
    const auto y = juce::jmax (viaSourceBox.getBottom(), invertViaToggle.getBottom()) + gap;
    semitoneLabel.setBounds (x0, y, 112, 29);
    semitoneOffButton.setBounds (semitoneLabel.getRight() + 8, y, 44, 29);
    semitoneOnButton.setBounds (semitoneOffButton.getRight(), y, 44, 29);

    // The quantizer rows move up when the semitone row isn't there, which is why `setRoute` lays
    // out again when its availability changes.
    const auto y2 = y + (semitoneAvailable ? gap + 29 : 0);
    controlPolish::setToggleBounds (pitchQuantizeToggle, { x0 + 120, y2, 50, 29 });
    pitchRootBox.setBounds (x0, y2 + 33, 60, 29);
    pitchScaleBox.setBounds (pitchRootBox.getRight() + 12, pitchRootBox.getY(), juce::jmax (0, w - c - 104), 29);
    const auto keyTop = pitchRootBox.getBottom() + 8;
    const auto keyHeight = juce::jmax (0, juce::jmin (h - keyTop, 52) - 3);
    for (int i = 0; i < 12; ++i)
    {
        // Both edges are computed from the full width, so rounding doesn't add up along the row. A
        // width of 540 gives steps of 45, each a 43-pixel key and a 2-pixel gap.
        const auto left = x0 + i * wr / 12;
        const auto right = x0 + (i + 1) * wr / 12;
        scaleKeys[(size_t) i].setBounds (left, keyTop, juce::jmax (0, right - left - 2), keyHeight);
    }
}

//==============================================================================
void RouteExpressionEditor::updateValue (int changedSlider)
{
    // An edit from a control takes over from a graph drag. Clearing `dragMode` also lets
    // `applyGraphEdit` notice that its gesture is gone.
    dragMode = none;
    graphEditStarted = false;
    clearGraphHover();
    if (routeIndex < 0)
        return;

    const auto before = expression;
    expression.remapEnabled = remapToggle.getToggleState();
    expression.viaInverted = invertViaToggle.getToggleState();
    // A selected ID of 0 means the box has no item for the current value, for example a source
    // that `setViaSources` left out. The stored source is then kept rather than replaced by -2.
    if (viaSourceBox.getSelectedId() != 0)
        expression.viaSource = viaSourceBox.getSelectedId() - 2;
    expression.pitchQuantize = pitchQuantizeToggle.getToggleState();
    expression.semitoneStep = semitoneOnButton.getToggleState();
    // Only the slider that moved is read. The sliders round to steps of 0.0001, so reading them
    // all would turn a stored 0.33333 into 0.3333 while the user edits something else.
    if (changedSlider >= 0 && changedSlider < 5)
    {
        const auto v = (float) sliders[(size_t) changedSlider].getValue();
        float* fields[5] = { &expression.remapInLow, &expression.remapInHigh, &expression.remapOutLow, &expression.remapOutHigh,
                             &expression.remapCurve };
        *fields[changedSlider] = v;
    }
    if (pitchRootBox.getSelectedId() != 0)
        expression.pitchRoot = pitchRootBox.getSelectedId() - 1;
    // The scale is always taken from the twelve keys; a preset gets here because
    // `onScalePresetChosen` has set the keys first.
    std::uint16_t mask = 0;
    for (int i = 0; i < 12; ++i)
        if (scaleKeys[(size_t) i].getToggleState())
            mask = (std::uint16_t) (mask | (1u << i));
    expression.pitchScale = mask;

    // Sanitising comes before both the sync and the comparison, so the controls show the value
    // actually kept, and an entry that ends up as the old expression isn't reported.
    expression.sanitise (sourceCount);
    syncControls();
    if (expression.pitchQuantize != before.pitchQuantize)
        resized();

    if (expression != before)
    {
        // Outside a slider drag each change is an edit of its own, announced before `onChange`
        // delivers the new value.
        if (! sliderDragging && onEditStart)
            onEditStart();
        if (onChange)
            onChange (expression);
    }
}

void RouteExpressionEditor::onCurveShapeChosen()
{
    // Keeps the current strength and lets the shape choose the sign: "Ease in" with the slider at
    // -0.6 gives 0.6. The minimum of 0.25 makes the choice visible when coming from 0; without it
    // the curve would stay linear and the box would jump back to "Linear".
    const auto strength = juce::jmax (std::abs ((float) sliders[4].getValue()), 0.25f);
    const auto id = curveShapeBox.getSelectedId();
    if (id == 0)
        return;
    sliders[4].setValue (id == 1 ? 0.0 : id == 2 ? strength : -strength, juce::dontSendNotification);
    updateValue (4);
}

void RouteExpressionEditor::onScalePresetChosen()
{
    const auto id = pitchScaleBox.getSelectedId();
    // "Custom" has ID 6 and no mask, so choosing it leaves the keys as they are.
    if (id < 1 || id > 5)
        return;
    // The keys are set silently and `updateValue` is called once afterwards, so a preset is one
    // edit rather than up to twelve.
    for (int i = 0; i < 12; ++i)
        scaleKeys[(size_t) i].setToggleState ((scalePresetMasks[id - 1] & (1u << i)) != 0, juce::dontSendNotification);
    updateValue (-1);
}

//==============================================================================
juce::Rectangle<float> RouteExpressionEditor::graphPlot() const
{
    // The only mapping between graph pixels and values: painting, hit tests and drags all take the
    // plot from here and so agree. An area of 540 by 202 gives a plot of 504 by 168, or 492 by 157
    // with the quantizer on, which leaves room for the percent labels below.
    const auto a = graphArea.toFloat();
    if (pitchAvailable && expression.pitchQuantize)
        return { a.getX() + 24.0f, a.getY() + 18.0f, juce::jmax (0.0f, a.getWidth() - 48.0f),
                 juce::jmax (0.0f, juce::jmax (0.0f, a.getHeight() - 36.0f) - 9.0f) };
    return { a.getX() + 18.0f, a.getY() + 17.0f, juce::jmax (0.0f, a.getWidth() - 36.0f), juce::jmax (0.0f, a.getHeight() - 34.0f) };
}

juce::Point<float> RouteExpressionEditor::bendHandle (const RouteExpression& e) const
{
    const auto plot = graphPlot();
    // The handle sits halfway between the input limits, and its height is read from the table, so
    // it lies on the drawn curve at any bend.
    const auto t = juce::jlimit (0.0f, 1.0f, (e.remapInLow + e.remapInHigh) * 0.5f);
    const auto value = tableValueAt (compileRemap (e), t);
    return { plot.getX() + t * plot.getWidth(), plot.getBottom() - value * plot.getHeight() };
}

juce::Path RouteExpressionEditor::remapPath (const CompiledRouteExpression& compiled) const
{
    const auto plot = graphPlot();
    const auto& table = compiled.getRemapTable();
    juce::Path path;
    path.startNewSubPath (plot.getX(), plot.getBottom() - table[0] * plot.getHeight());
    for (int k = 1; k <= 64; ++k)
        path.lineTo (plot.getX() + juce::jmin (1.0f, (float) k / 64.0f) * plot.getWidth(),
                     plot.getBottom() - table[(size_t) k] * plot.getHeight());
    return path;
}

// Finds what lies under a position. The endpoints go first, then the centre handle, then the line,
// so an endpoint stays reachable where they overlap. When both endpoints are equally near, the
// minimum wins.
RouteExpressionEditor::GraphTarget RouteExpressionEditor::hitGraph (juce::Point<float> position, bool forDoubleClick) const
{
    const auto plot = graphPlot();
    // An empty plot is refused here, which also protects the division by its width further down
    // and in `mouseDown`.
    if (! isEnabled() || routeIndex < 0 || plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f
        || ! graphArea.toFloat().contains (position))
        return none;

    // Has to match the handle positions in `paintGraph`. The clamp puts an input maximum of 1.0001
    // on the plot's right edge.
    const juce::Point<float> minimum { plot.getX() + juce::jlimit (0.0f, 1.0f, expression.remapInLow) * plot.getWidth(),
                                       plot.getBottom() - expression.remapOutLow * plot.getHeight() };
    const juce::Point<float> maximum { plot.getX() + juce::jlimit (0.0f, 1.0f, expression.remapInHigh) * plot.getWidth(),
                                       plot.getBottom() - expression.remapOutHigh * plot.getHeight() };
    const auto d1 = position.getDistanceFrom (minimum);
    const auto d2 = position.getDistanceFrom (maximum);
    if (juce::jmin (d1, d2) <= handleRadius)
        return d2 < d1 ? maximumHandle : minimumHandle;
    // With equal outputs a bend changes nothing, so there is nothing to drag. A double-click may
    // still go on, to reset a bend that is stored but not visible.
    if (! forDoubleClick && expression.remapOutLow == expression.remapOutHigh)
        return none;
    if (position.getDistanceFrom (bendHandle (expression)) <= handleRadius)
        return curve;

    juce::Point<float> nearest;
    remapPath (compileRemap (expression)).getNearestPoint (position, nearest);
    const auto input = (nearest.x - plot.getX()) / plot.getWidth();
    // Only the part strictly between the input limits counts as the curve. With limits of 0.25 and
    // 0.75, a press on the line at input 0.1 hits nothing.
    if (position.getDistanceFrom (nearest) <= curveHitDistance && input > expression.remapInLow && input < expression.remapInHigh)
        return curve;
    return none;
}

// Finds the curve setting at which the table gives `wanted` at `input`, by bisection. It relies on
// the output moving in one direction as the curve goes from -1 to 1: downwards when the output
// range ascends, upwards when it descends. Each probe compiles a whole table.
float RouteExpressionEditor::curveForOutput (RouteExpression e, float input, float wanted)
{
    const auto valueWith = [&e, input] (float c) {
        auto probe = e;
        probe.remapCurve = c;
        return tableValueAt (compileRemap (probe), input);
    };
    const auto a = valueWith (-1.0f);
    const auto b = valueWith (1.0f);
    // The bend has no effect at this input, so the present setting is kept.
    if (a == b)
        return e.remapCurve;

    const auto ascending = e.remapOutHigh > e.remapOutLow;
    // An output out of reach gives the nearest end. If a curve of -1 gave 0.8 on an ascending
    // range, a wanted 0.9 would return -1.
    if (ascending ? wanted >= a : a >= wanted)
        return -1.0f;
    if (ascending ? b >= wanted : wanted >= b)
        return 1.0f;
    auto lo = -1.0f, hi = 1.0f;
    // 24 halvings shrink the span of 2 to about 0.0000001, far below the slider's step of 0.0001.
    for (int step = 0; step < 24; ++step)
    {
        const auto mid = (lo + hi) * 0.5f;
        const auto v = valueWith (mid);
        // On an ascending range an output that is too high needs a larger curve value, so the
        // lower bound moves up; on a descending range the test is reversed.
        if (ascending ? v > wanted : v < wanted)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) * 0.5f;
}

void RouteExpressionEditor::applyGraphEdit (const RouteExpression& e)
{
    if (e == expression)
        return;
    if (! graphEditStarted)
    {
        // Set before the callback, so that a gesture announces its edit only once, on its first
        // real change.
        graphEditStarted = true;
        if (onEditStart)
            onEditStart();
        // `onEditStart` may lead back into `setRoute` or another call that ends the gesture. `e`
        // was derived from the old state, so it is dropped. Callers therefore need `dragMode` set
        // before they come here.
        if (dragMode == none)
            return;
    }
    // Stored before `onChange`, so that `setRoute` sees no difference if the owner hands the same
    // expression back.
    expression = e;
    syncControls();
    if (onChange)
        onChange (e);
}

void RouteExpressionEditor::updateGraphHover (juce::Point<float> position)
{
    // During a drag the target stays the one that was grabbed, even when the pointer moves off it
    // or out of the graph.
    const auto target = dragMode != none ? dragMode : (int) hitGraph (position, false);
    if (target != hoverTarget)
    {
        hoverTarget = target;
        repaint (graphArea);
    }
    setMouseCursor (target == minimumHandle || target == maximumHandle ? juce::MouseCursor::DraggingHandCursor
                    : target == curve                                  ? juce::MouseCursor::UpDownResizeCursor
                                                                       : juce::MouseCursor::NormalCursor);

    if (dragMode == none && ! graphArea.toFloat().contains (position))
    {
        setTooltip ({});
        return;
    }
    juce::String text;
    if (target == minimumHandle)
        text = "Drag to set input minimum and output minimum.";
    else if (target == maximumHandle)
        text = "Drag to set input maximum and output maximum.";
    else if (expression.remapOutLow == expression.remapOutHigh)
        text = "Flat output: drag an endpoint to set an output range. Double-click the curve to reset its bend.";
    else
        text = "Drag the curve or centre handle up/down to bend the remap. Double-click it to reset the bend.";
    if (! expression.remapEnabled)
        text << " Remap stays off until On is selected.";
    setTooltip (text);
}

void RouteExpressionEditor::mouseMove (const juce::MouseEvent& e) { updateGraphHover (e.position); }
void RouteExpressionEditor::mouseEnter (const juce::MouseEvent& e) { updateGraphHover (e.position); }

void RouteExpressionEditor::mouseExit (const juce::MouseEvent&)
{
    if (dragMode == none)
        clearGraphHover();
}

void RouteExpressionEditor::mouseDown (const juce::MouseEvent& e)
{
    dragMode = none;
    graphEditStarted = false;
    clearGraphHover();
    // The second press of a double-click starts no drag; `mouseDoubleClick` handles it. The popup
    // test is needed beside the left-button test because a Ctrl-click on macOS is a left press
    // that asks for a menu.
    if (! e.mods.isLeftButtonDown() || e.mods.isPopupMenu() || ! isEnabled() || routeIndex < 0 || e.getNumberOfClicks() > 1)
        return;

    // The position and expression saved here are the base of the whole drag. Each move is computed
    // from them, so rounding and clamping don't build up, and moving back to the start restores
    // the start values.
    dragMode = pressedTarget = hitGraph (e.position, false);
    mouseDownPosition = e.position;
    dragStartExpression = expression;
    if (dragMode == curve)
    {
        const auto plot = graphPlot();
        // The anchor is the input whose output will follow the pointer. The centre handle uses its
        // own midpoint rather than the exact pixel pressed; elsewhere on the curve it is the input
        // under the pointer.
        if (e.position.getDistanceFrom (bendHandle (expression)) <= handleRadius)
            bendAnchor = (expression.remapInLow + expression.remapInHigh) * 0.5f;
        else
            bendAnchor = juce::jlimit (expression.remapInLow, expression.remapInHigh, (e.position.x - plot.getX()) / plot.getWidth());
    }
    updateGraphHover (e.position);
    repaint (graphArea);
}

void RouteExpressionEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == none || ! isEnabled() || routeIndex < 0)
        return;
    const auto offset = e.position - mouseDownPosition;
    // Up to the first edit, movements below 2 pixels are ignored, so a plain click changes
    // nothing. After that, small offsets count, which lets the user return to the start.
    if (! graphEditStarted && offset.getDistanceFromOrigin() < 2.0f)
        return;
    const auto plot = graphPlot();
    const auto w = plot.getWidth();
    const auto h = plot.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    auto next = dragStartExpression;
    const auto& start = dragStartExpression;
    if (dragMode == minimumHandle)
    {
        // On a plot 504 wide, 50.4 pixels to the right add 0.1. The limit keeps the minimum 0.0001
        // below the maximum: with the maximum at 0.5 it stops at 0.4999.
        next.remapInLow = juce::jlimit (0.0f, juce::jmin (start.remapInHigh - 0.0001f, 1.0f), start.remapInLow + offset.x / w);
        // Screen y grows downwards, so a drag upwards has a negative offset and raises the output.
        next.remapOutLow = juce::jlimit (0.0f, 1.0f, start.remapOutLow - offset.y / h);
    }
    else if (dragMode == maximumHandle)
    {
        const auto lowest = start.remapInLow + 0.0001f;
        // The upper limit is normally 1.0. With the input minimum at 1.0 it becomes 1.0001, so
        // that the lower limit never passes it.
        next.remapInHigh = juce::jlimit (lowest, juce::jmax (lowest, 1.0f), start.remapInHigh + offset.x / w);
        next.remapOutHigh = juce::jlimit (0.0f, 1.0f, start.remapOutHigh - offset.y / h);
    }
    else if (dragMode == curve && offset.y != 0.0f)
    {
        // The wanted output may fall outside what a bend can reach; `curveForOutput` then stops at
        // -1 or 1.
        const auto wanted = tableValueAt (compileRemap (start), bendAnchor) - offset.y / h;
        next.remapCurve = curveForOutput (start, bendAnchor, wanted);
    }
    applyGraphEdit (next);
    updateGraphHover (e.position);
}

void RouteExpressionEditor::mouseUp (const juce::MouseEvent& e)
{
    // `pressedTarget` is left alone, so the handle used last stays enlarged until the next single
    // press or until the gesture state is cleared.
    dragMode = none;
    graphEditStarted = false;
    clearGraphHover();
    updateGraphHover (e.position);
}

void RouteExpressionEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    dragMode = none;
    graphEditStarted = false;
    clearGraphHover();
    if (e.mods.isLeftButtonDown() && ! e.mods.isPopupMenu() && hitGraph (e.position, true) == curve)
    {
        auto reset = expression;
        reset.remapCurve = 0.0f;
        // There is no drag at this point, but `applyGraphEdit` gives up when `dragMode` is `none`
        // after `onEditStart`. Setting it for the length of the call lets the reset through. If
        // the curve is already 0, nothing is reported.
        dragMode = curve;
        applyGraphEdit (reset);
        dragMode = none;
        graphEditStarted = false;
        clearGraphHover();
    }
    updateGraphHover (e.position);
}

void RouteExpressionEditor::visibilityChanged()
{
    // A drag can't go on in a hidden editor, and its hover state mustn't still be there when the
    // editor is shown again. `enablementChanged` does the same for a disabled one.
    if (! isVisible())
        endGraphGesture();
}

void RouteExpressionEditor::enablementChanged()
{
    if (! isEnabled())
        endGraphGesture();
}

//==============================================================================
void RouteExpressionEditor::paint (juce::Graphics& g)
{
    g.fillAll (ExpansionLookAndFeel::background);
    if (routeIndex < 0)
    {
        g.setFont (secondFont.withHeight (13.0f));
        g.setColour (ExpansionLookAndFeel::ink);
        g.drawText ("Select a route", juce::Rectangle<int> (0, 16, getWidth(), 24), juce::Justification::centredLeft, false);
        return;
    }

    const auto targetFont = secondFont.withHeight (12.5f);
    // The target name gets its text width, but ends at least 96 pixels before the button so that
    // the arrow and some of the source name still fit. With the button at 883 the cap is 787.
    const auto tw = juce::jmin (juce::jmax (showTargetButton.getX(), 96) - 96,
                                (int) std::ceil (targetFont.getStringWidthFloat (targetName)) + 4);
    g.setFont (targetFont);
    g.setColour (ExpansionLookAndFeel::ink);
    g.drawText (targetName, juce::Rectangle<int> (0, 16, juce::jmax (0, tw), 24), juce::Justification::centredLeft, true);
    if (arrowIcon != nullptr)
        drawLineIcon (g, *arrowIcon, juce::Rectangle<float> ((float) tw + 14.0f, 20.0f, 15.0f, 15.0f), 1.0f);
    g.setFont (firstFont.withHeight (12.5f));
    g.setColour (sourceColour);
    g.drawText (sourceName,
                juce::Rectangle<int> (tw + 43, 16, juce::jmax (0, juce::jmax (juce::jmax (showTargetButton.getX(), 16) - 16 - tw, 43) - 43), 24),
                juce::Justification::centredLeft, true);

    g.setColour (ExpansionLookAndFeel::line);
    g.fillRect (0, 53, getWidth(), 1);
    g.setFont (secondFont.withHeight (11.5f));
    g.setColour (ExpansionLookAndFeel::ink);
    g.drawText ("REMAP", 0, 69, 68, 29, juce::Justification::centredLeft, false);
    g.drawText ("VIA", controlArea.getX(), 69, controlArea.getWidth(), 29, juce::Justification::centredLeft, false);
    if (semitoneAvailable)
    {
        g.setColour (ExpansionLookAndFeel::line);
        g.fillRect (controlArea.getX(), semitoneLabel.getY() - 12, controlArea.getWidth(), 1);
    }
    if (pitchAvailable && expression.pitchQuantize)
    {
        g.setFont (firstFont.withHeight (11.5f));
        g.setColour (ExpansionLookAndFeel::muted);
        g.drawText ("Legacy scale", controlArea.getX(), pitchQuantizeToggle.getY(), 112, 29, juce::Justification::centredLeft, false);
    }
    paintGraph (g);
}

void RouteExpressionEditor::paintGraph (juce::Graphics& g)
{
    const auto q = pitchAvailable && expression.pitchQuantize;
    const auto area = graphArea.toFloat();
    g.setColour (ExpansionLookAndFeel::dark);
    g.fillRoundedRectangle (area, q ? 4.0f : 3.0f);

    const auto plot = graphPlot();
    g.setColour (juce::Colour (q ? 0xff494e4b : 0xff4b504e));
    const auto thickness = q ? 1.0f : 0.7f;
    const auto columns = q ? 8 : 4;
    for (int i = 0; i <= columns; ++i)
    {
        const auto x = plot.getX() + plot.getWidth() * (float) i / (float) columns;
        g.drawLine (x, plot.getY(), x, plot.getBottom(), thickness);
    }
    for (int i = 0; i <= 4; ++i)
    {
        const auto y = plot.getBottom() - plot.getHeight() * (float) i / 4.0f;
        g.drawLine (plot.getX(), y, plot.getRight(), y, thickness);
    }

    // Compiled with the remap forced on, so the curve shows even when it isn't in use; the lower
    // opacity below marks that state.
    const auto compiled = compileRemap (expression);
    const auto curveColour = (q ? juce::Colour (0xff6e9eb9) : sourceColour).withMultipliedAlpha (expression.remapEnabled ? 1.0f : 0.45f);
    g.setColour (curveColour);
    g.strokePath (remapPath (compiled), juce::PathStrokeType (q ? 1.8f : 1.5f));

    const juce::Point<float> handles[3] = {
        { plot.getX() + juce::jlimit (0.0f, 1.0f, expression.remapInLow) * plot.getWidth(),
          plot.getBottom() - expression.remapOutLow * plot.getHeight() },
        { plot.getX() + juce::jlimit (0.0f, 1.0f, expression.remapInHigh) * plot.getWidth(),
          plot.getBottom() - expression.remapOutHigh * plot.getHeight() },
        bendHandle (expression)
    };
    for (int i = 0; i < 3; ++i)
    {
        // The handles are listed in the order of the `GraphTarget` values, so index plus one can
        // be compared with the hover and pressed targets. Reordering either list would enlarge the
        // wrong handle.
        const auto target = i + 1;
        const auto d = (hoverTarget == target || pressedTarget == target) ? 10.0f : 7.0f;
        g.setColour (ExpansionLookAndFeel::dark);
        // A dark disc 3 pixels wider separates the handle from the curve and the grid lines, and
        // hides the curve inside the hollow centre handle.
        g.fillEllipse (juce::Rectangle<float> (d + 3.0f, d + 3.0f).withCentre (handles[i]));
        g.setColour (curveColour);
        const auto disc = juce::Rectangle<float> (d, d).withCentre (handles[i]);
        if (i < 2)
            g.fillEllipse (disc);
        else
            g.drawEllipse (disc, 1.3f);
    }

    if (q)
    {
        g.setFont (firstFont.withHeight (10.0f));
        g.setColour (juce::Colour (0xffa9b0ab));
        // The quantizer plot ends 27 pixels above the graph's bottom edge, so these labels start 6
        // pixels below it.
        const auto y = graphArea.getBottom() - 21;
        g.drawText ("0%", juce::roundToInt (plot.getX()), y, 32, 14, juce::Justification::centredLeft, false);
        g.drawText ("100%", juce::roundToInt (plot.getRight()) - 32, y, 32, 14, juce::Justification::centredRight, false);
    }
}
} // namespace marlume::ui

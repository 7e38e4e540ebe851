/*
 * Paints buttons, toggles, sliders, combo boxes, scrollbars, labels and text editors from two
 * supplied fonts and a fixed palette. Buttons take their appearance from boolean flags in their
 * property sets, which the background and the text methods each test. Toggles and simple linear
 * sliders are drawn through controlPolish, which also tells which labels and editors are numeric
 * fields; unmarked ones go to LookAndFeel_V4. A numeric field is painted in two passes of
 * paintNumericField, the fill before the text and the outline after it.
 */
#include "ui/modulation/ExpansionLookAndFeel.h"

#include "ui/modulation/ControlPolish.h"

namespace marlume::ui
{
namespace
{
bool flag (const juce::Component& component, const juce::Identifier& id)
{
    // A missing property counts as false, so a button without flags gets the ordinary bordered
    // look.
    return (bool) component.getProperties().getWithDefault (id, false);
}

/** The three looks of a numeric field, shared by labels and editors. */
void paintNumericField (juce::Graphics& g, juce::Rectangle<float> bounds, bool active, bool hover, bool enabled, bool outline)
{
    const auto alpha = enabled ? 1.0f : 0.35f;
    // The half-pixel inset centres the 1 px outline on whole pixels, and sharing it between both
    // passes keeps fill and outline aligned.
    const auto r = bounds.reduced (0.5f);
    if (! outline)
    {
        // Active wins over hover, here and in the outline below, so a focused field does not
        // change as the mouse crosses it.
        const auto fill = active ? juce::Colour (0xffdcddd8) : hover ? juce::Colour (0xffd9dbd6) : controlPolish::field;
        g.setColour (fill.withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (r, 3.0f);
        return;
    }
    const auto line = active ? controlPolish::orange : hover ? juce::Colour (0xff737c6e) : controlPolish::outline;
    g.setColour (line.withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

bool numericEditorActive (juce::TextEditor& editor)
{
    // A read-only editor can hold the focus, but it is not shown as active because it takes no
    // typing.
    return editor.isEnabled() && ! editor.isReadOnly() && editor.hasKeyboardFocus (true);
}

bool numericEditorHover (juce::TextEditor& editor)
{
    return editor.isEnabled() && ! editor.isReadOnly() && editor.isMouseOver (true);
}
} // namespace

ExpansionLookAndFeel::ExpansionLookAndFeel (juce::Font body, juce::Font strong) : bodyFont (std::move (body)), strongFont (std::move (strong))
{
    const auto clear = juce::Colours::transparentBlack;
    setColour (juce::Label::textColourId, ink);
    setColour (juce::TextButton::textColourOffId, ink);
    setColour (juce::TextButton::textColourOnId, background);
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::backgroundColourId, clear);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffd1d2d0));
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xffb7c0c4));
    setColour (juce::PopupMenu::highlightedTextColourId, ink);
    setColour (juce::PopupMenu::headerTextColourId, muted);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffd5d7d4));
    setColour (juce::TextEditor::textColourId, ink);
    setColour (juce::TextEditor::outlineColourId, line);
    setColour (juce::TextEditor::focusedOutlineColourId, blue);
    setColour (juce::TextEditor::highlightColourId, blue.withAlpha (0.25f));
    setColour (juce::TextEditor::highlightedTextColourId, ink);
    setColour (juce::Slider::textBoxTextColourId, ink);
    // These clear colours serve sliders such as the rotary ones; createSliderTextBox puts the
    // numeric field's colours over them for linear and inc/dec styles.
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::trackColourId, blue);
    setColour (juce::Slider::thumbColourId, blue);
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff3d3d3d));
    setColour (juce::ListBox::backgroundColourId, background);
    setColour (juce::ListBox::outlineColourId, clear);
}

ExpansionLookAndFeel::~ExpansionLookAndFeel() = default;

void ExpansionLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                          bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    g.setColour (juce::Colour (0xffb6bab6));
    g.fillRect (x, y, width, height);
    g.setColour (juce::Colour (0xff3d3d3d));
    // thumbStart and thumbSize run along the bar, so they stand in for y and height when it is
    // vertical and for x and width otherwise.
    if (vertical)
        g.fillRect (x, thumbStart, width, thumbSize);
    else
        g.fillRect (thumbStart, y, thumbSize, height);
}

void ExpansionLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool highlighted, bool down)
{
    // The half-pixel inset puts the 1 px border on whole pixels, and the limits keep a button of
    // zero width or height from giving a negative size.
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, (float) button.getWidth() - 1.0f),
                                           juce::jmax (0.0f, (float) button.getHeight() - 1.0f));
    const auto active = highlighted || down;
    const auto on = button.getToggleState();

    if (flag (button, nodeProperty))
    {
        // A node button is painted in its own colour, brightened under the mouse and darkened for
        // the border. Returning here means that its toggle state, enabled state and other flags do
        // not affect its background.
        const auto colour = button.findColour (juce::TextButton::buttonColourId);
        g.setColour (active ? colour.brighter (0.08f) : colour);
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (colour.darker (0.18f));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
        return;
    }

    if (flag (button, tabProperty))
    {
        // A tab has no body or border: it gets a faint wash while hovered or pressed and a 2 px
        // bar along the bottom while on. The two are independent, so a hovered tab that is on
        // shows both.
        if (active)
        {
            g.setColour (line.withAlpha (0.25f));
            g.fillRect (r);
        }
        if (on)
        {
            g.setColour (orange);
            g.fillRect (0, button.getHeight() - 2, button.getWidth(), 2);
        }
        return;
    }

    const auto primary = flag (button, primaryProperty);
    const auto alpha = button.isEnabled() ? 1.0f : 0.4f;
    // On and primary come before hover, so a selected button keeps its fill under the mouse. The
    // accent flag only matters in that case, where it swaps the dark fill for orange.
    const auto fill = (on || primary) ? (flag (button, accentProperty) ? orange : juce::Colour (0xff424745))
                                      : active ? juce::Colour (0xffbfc3bf) : background;
    const auto flat = flag (button, flatProperty);
    // A flat button at rest paints nothing, so whatever lies behind it shows through. Hovering,
    // pressing, switching it on or marking it primary brings the fill, but not the border.
    if (! flat || active || on || primary)
    {
        g.setColour (fill.withAlpha (alpha));
        g.fillRoundedRectangle (r, 3.0f);
    }
    if (! flat)
    {
        g.setColour (juce::Colour (0xff949a96).withAlpha (alpha));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
    }
}

juce::Font ExpansionLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return strongFont;
}

void ExpansionLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto width = button.getWidth(), height = button.getHeight();

    if (flag (button, nodeProperty))
    {
        // Text colour comes from the button, as the node's background does, so each node can pair
        // its own two colours. The 10 px margins leave 80 px for text on a 100 px button, and
        // longer text ends in an ellipsis.
        g.setColour (button.findColour (juce::TextButton::textColourOffId));
        g.setFont (bodyFont.withHeight (11.5f));
        g.drawText (button.getButtonText(), 10, 0, juce::jmax (width - 20, 0), height, juce::Justification::centred, true);
        return;
    }

    if (flag (button, closeProperty))
    {
        // The cross stands in place of the button's text and stays 10 px across at any button
        // size, centred on it.
        const auto cx = (float) width * 0.5f, cy = (float) height * 0.5f;
        g.setColour (ink);
        g.drawLine (cx - 5.0f, cy - 5.0f, cx + 5.0f, cy + 5.0f, 1.5f);
        g.drawLine (cx + 5.0f, cy - 5.0f, cx - 5.0f, cy + 5.0f, 1.5f);
        return;
    }

    // This has to agree with the fill chosen in drawButtonBackground: on and primary buttons are
    // filled and need the background colour for their text. A tab is left unfilled even when on,
    // so its text stays in ink.
    const auto filled = (button.getToggleState() || flag (button, primaryProperty)) && ! flag (button, tabProperty);
    g.setColour ((filled ? background : ink).withAlpha (button.isEnabled() ? 1.0f : 0.38f));
    g.setFont (strongFont);
    g.drawFittedText (button.getButtonText(), 8, 0, juce::jmax (width - 16, 0), height, juce::Justification::centred, 1);
}

void ExpansionLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    controlPolish::drawToggle (g, button, highlighted, down);
    g.setColour (ink.withAlpha (button.isEnabled() ? 1.0f : 0.38f));
    g.setFont (bodyFont);
    // The label bounds are in the parent's coordinates; draw in the button's.
    const auto labelArea = controlPolish::toggleLabelBounds (button) - button.getPosition();
    g.drawText (button.getButtonText(), labelArea, juce::Justification::centredLeft, true);
}

void ExpansionLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! controlPolish::isNumericEditor (editor))
        return LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
    // TextEditor asks for its background in paint() and for its outline in paintOverChildren(), so
    // this fill lies under the text and the outline pass over it.
    paintNumericField (g, { (float) width, (float) height }, numericEditorActive (editor), numericEditorHover (editor),
                       editor.isEnabled(), false);
}

void ExpansionLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! controlPolish::isNumericEditor (editor))
        return LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
    paintNumericField (g, { (float) width, (float) height }, numericEditorActive (editor), numericEditorHover (editor),
                       editor.isEnabled(), true);
}

juce::Font ExpansionLookAndFeel::getPopupMenuFont()
{
    return bodyFont;
}

void ExpansionLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto alpha = box.isEnabled() ? 1.0f : 0.35f;
    g.setColour (line.withAlpha (alpha));
    // The rule takes the second row from the bottom, directly below the label, whose height
    // positionComboBoxText cuts by 2.
    g.fillRect (0, height - 2, width, 1);

    const auto w = (float) width, h = (float) height;
    juce::Path chevron;
    chevron.startNewSubPath (w - 14.0f, h * 0.5f - 2.0f);
    chevron.lineTo (w - 10.0f, h * 0.5f + 2.0f);
    chevron.lineTo (w - 6.0f, h * 0.5f - 2.0f);
    g.setColour (muted.withAlpha (alpha));
    g.strokePath (chevron, juce::PathStrokeType (1.2f));
}

juce::Font ExpansionLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return bodyFont;
}

void ExpansionLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 22 px kept free on the right clear the chevron, whose left tip lies 14 px from the edge.
    // Boxes smaller than the margins give an empty label instead of a negative size.
    label.setBounds (0, 0, juce::jmax (0, box.getWidth() - 22), juce::jmax (0, box.getHeight() - 2));
    label.setFont (bodyFont);
}

void ExpansionLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (! controlPolish::isNumericLabel (label))
        return LookAndFeel_V4::drawLabel (g, label);
    if (label.isBeingEdited())
        return; // the editor paints itself

    const auto enabled = label.isEnabled();
    const auto editable = label.isEditable();
    const auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    // Focus on the slider counts as focus on its text box, so moving to a slider with the keyboard
    // also lights up its value field.
    const auto focused = label.hasKeyboardFocus (true) || (slider != nullptr && slider->hasKeyboardFocus (true));
    const auto active = enabled && editable && focused;
    const auto hover = enabled && editable && label.isMouseOver (true);
    const auto bounds = label.getLocalBounds().toFloat();

    paintNumericField (g, bounds, active, hover, enabled, false);

    const auto font = getLabelFont (label);
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    g.setColour (controlPolish::ink.withMultipliedAlpha (enabled ? 1.0f : 0.38f));
    g.setFont (font);
    {
        // The clip is meant for the text alone; it is restored at the closing brace, before the
        // outline is drawn around the full bounds.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (textArea);
        // The line limit is the number of whole font heights that fit: 36 / 11 gives 3, and an
        // area lower than the font still gets 1.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                  juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    }

    paintNumericField (g, bounds, active, hover, enabled, true);
}

juce::Font ExpansionLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void ExpansionLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                             juce::Slider& slider)
{
    // linearGeometry works from a single thumb position, so bars and sliders with two or three
    // values are left to the base look.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
        return LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);

    const auto hoverOrDrag = slider.isMouseOverOrDragging();
    controlPolish::drawLinear (g, controlPolish::linearGeometry (slider, x, y, width, height, sliderPos), slider.isEnabled(),
                               hoverOrDrag, slider.hasKeyboardFocus (true));
}

juce::Label* ExpansionLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base look allocates the label and the slider that asks for it takes ownership, so
    // nothing here keeps or deletes the pointer.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (bodyFont);
    label->setColour (juce::Label::textColourId, ink);
    label->setColour (juce::Label::textWhenEditingColourId, ink);
    // Marking the label as numeric is what sends it through the field painting in drawLabel, and
    // its editor through the matching editor methods. Rotary sliders are left out, so their value
    // stays plain text in the body font.
    if (slider.isHorizontal() || slider.isVertical() || slider.getSliderStyle() == juce::Slider::IncDecButtons)
        controlPolish::styleSliderTextBox (*label, bodyFont);
    return label;
}
} // namespace marlume::ui

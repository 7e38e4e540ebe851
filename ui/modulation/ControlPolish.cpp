/*
 * Places and paints switch toggles, thin sliders and numeric text fields. Components carry what is
 * needed in their own property sets: setToggleBounds stores insets that toggleLabelBounds reads
 * back, and the styling functions set a numericField mark that the isNumeric queries test. For
 * sliders, linearGeometry works out the rectangles and drawLinear paints them, so layout stays
 * apart from colour and state.
 */
#include "ui/modulation/ControlPolish.h"

namespace marlume::ui::controlPolish
{
namespace
{
int intProperty (const juce::Component& component, const juce::Identifier& id)
{
    // A property that was never set reads as 0, so a toggle not placed by setToggleBounds counts
    // as having no insets.
    return (int) component.getProperties().getWithDefault (id, 0);
}

void setEditorColours (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::textColourId, ink);
    editor.setColour (juce::TextEditor::backgroundColourId, field);
    editor.setColour (juce::TextEditor::outlineColourId, outline);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, orange);
    editor.setColour (juce::TextEditor::highlightColourId, orange.withAlpha (0.25f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, ink);
    editor.setColour (juce::CaretComponent::caretColourId, ink);
}

/** Gives the text editor a label opens the label's look: a label styled as a
    numeric field owns one of these. */
class NumericLabelEditorStyle final : public juce::Label::Listener,
                                      public juce::ReferenceCountedObject
{
public:
    // The listener never unregisters itself, so it has to live as long as the label can call it;
    // styleSliderTextBox arranges that by storing it in the same label's properties.
    explicit NumericLabelEditorStyle (juce::Label& owner) { owner.addListener (this); }

    void labelTextChanged (juce::Label*) override {}

    void editorShown (juce::Label* label, juce::TextEditor& editor) override
    {
        editor.setRepaintsOnMouseActivity (true);
        // Justification and border are copied from the label and the indents zeroed, so that the
        // text keeps its place when editing begins.
        editor.setJustification (label->getJustificationType());
        editor.setBorder (label->getBorderSize());
        editor.setIndents (0, 0);
        setEditorColours (editor);
    }
};

const juce::Identifier editorStyleProperty { "controlPolishEditorStyle" };
} // namespace

void setToggleBounds (juce::ToggleButton& button, juce::Rectangle<int> r)
{
    // The switch needs 22 px from the left of r, so a narrower r is extended on the right. A width
    // of 10 gives a right inset of 12 and a button 10 + 7 + 12 = 29 px wide. Both insets are
    // stored so that painting and label layout can find r again.
    const auto rightInset = juce::jmax (22 - r.getWidth(), 0);
    button.getProperties().set (togglePaintInset, 7);
    button.getProperties().set (togglePaintRightInset, rightInset);
    button.setBounds (r.getX() - 7, r.getY(), r.getWidth() + 7 + rightInset, r.getHeight());
}

juce::Rectangle<int> toggleLabelBounds (const juce::ToggleButton& button)
{
    const auto inset = intProperty (button, togglePaintInset);
    const auto rightInset = intProperty (button, togglePaintRightInset);
    // Takes the insets off again and skips 22 px for the switch. With r 100 px wide the button is
    // 107 px, and the text gets 107 - 7 - 0 - 22 = 78 px from r's left edge + 22. The result is in
    // the coordinates of the button's parent, as the button's own position is.
    return { button.getX() + inset + 22, button.getY(),
             juce::jmax (juce::jmax (button.getWidth() - inset, 0) - rightInset - 22, 0), button.getHeight() };
}

void drawToggle (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto inset = (float) intProperty (button, togglePaintInset);
    // With the inset of 7 the track runs from x = 4 to 25. The focus ring reaches 3 px beyond it,
    // from 1 to 28, and so still fits the narrowest button of 29 px; without the inset its left
    // end would be cut off.
    const juce::Rectangle<float> track (inset - 3.0f, (float) button.getHeight() * 0.5f - 5.5f, 21.0f, 11.0f);
    const auto enabled = button.isEnabled();
    const auto on = button.getToggleState();
    const auto alpha = enabled ? 1.0f : 0.38f;

    if (enabled && (highlighted || down))
    {
        g.setColour (orange.withAlpha (0.1f));
        g.fillRoundedRectangle ({ track.getX() - 2.0f, track.getY() - 2.0f, 25.0f, 15.0f }, 7.5f);
    }

    g.setColour ((on ? orange : juce::Colour (0xffafb4ac)).withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (track, 5.5f);

    if (! on)
    {
        g.setColour (juce::Colour (0xff929b8f).withMultipliedAlpha (alpha));
        g.drawRoundedRectangle ({ track.getX() + 0.5f, track.getY() + 0.5f, 20.0f, 10.0f }, 5.0f, 1.0f);
    }

    g.setColour ((on ? juce::Colour (0xffefe8db) : juce::Colour (0xff626c5d)).withMultipliedAlpha (alpha));
    // The knob is 6 px wide in a 21 px track, so the offsets 3 and 12 leave the same 3 px gap at
    // either end.
    g.fillEllipse (track.getX() + (on ? 12.0f : 3.0f), track.getY() + 2.5f, 6.0f, 6.0f);

    if (enabled && button.hasKeyboardFocus (false))
    {
        g.setColour (ink);
        g.drawRoundedRectangle ({ track.getX() - 3.0f, track.getY() - 3.0f, 27.0f, 17.0f }, 8.5f, 1.5f);
    }
}

bool isNumericLabel (const juce::Label& label)
{
    return (bool) label.getProperties().getWithDefault (numericField, false);
}

bool isNumericEditor (const juce::TextEditor& editor)
{
    if ((bool) editor.getProperties().getWithDefault (numericField, false))
        return true;
    // An editor opened by a label is the label's child and need not carry a mark itself, so its
    // parent is asked.
    if (const auto* label = dynamic_cast<const juce::Label*> (editor.getParentComponent()))
        return isNumericLabel (*label);
    return false;
}

LinearGeometry linearGeometry (juce::Slider& slider, int x, int y, int width, int height, float sliderPos)
{
    const auto vertical = slider.isVertical();
    const auto length = (float) juce::jmax (0, vertical ? height : width);
    const auto start = (float) (vertical ? y : x);
    const auto centre = vertical ? (float) x + (float) width * 0.5f : (float) y + (float) height * 0.5f;
    // The clamp keeps the thumb's centre on the track, and with it the end of the fill.
    const auto p = juce::jlimit (start, start + length, sliderPos);

    // Zero must lie strictly inside the range: one from 0 to 1 is not bipolar and gets no zero
    // mark.
    const auto bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    auto z = bipolar ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    // Screen y grows downwards while values grow upwards, so the proportion is flipped. On a
    // linear vertical range of -12 to 36 zero sits at 0.25, which becomes 0.75 of the length from
    // the top. A range that is not bipolar gets 1, so its fill starts at the bottom.
    if (vertical)
        z = 1.0f - z;
    const auto origin = start + z * length;

    // Built along the slider, then transposed for a vertical one.
    const auto along = [vertical] (float a, float c, float len, float thick) {
        return vertical ? juce::Rectangle<float> (c, a, thick, len) : juce::Rectangle<float> (a, c, len, thick);
    };

    LinearGeometry geometry;
    geometry.track = along (start, centre - 1.0f, length, 2.0f);
    // The fill works on either side of the origin: with the origin at 50 and the thumb at 30 it
    // starts at 30 and is 20 long. With the thumb on the origin it is empty.
    geometry.fill = along (juce::jmin (p, origin), centre - 1.0f, std::abs (p - origin), 2.0f);
    geometry.thumb = along (p - 4.5f, centre - 4.5f, 9.0f, 9.0f);
    if (bipolar)
        geometry.zeroMark = vertical ? juce::Rectangle<float> (centre - 3.0f, origin - 0.5f, 6.0f, 1.0f)
                                     : juce::Rectangle<float> (origin - 0.5f, centre - 3.0f, 1.0f, 6.0f);
    return geometry;
}

void drawLinear (juce::Graphics& g, const LinearGeometry& geometry, bool enabled, bool hoverOrDrag, bool focused)
{
    const auto alpha = enabled ? 1.0f : 0.35f;
    const auto drawn = [] (const juce::Rectangle<float>& r) { return r.getWidth() > 0.0f && r.getHeight() > 0.0f; };

    g.setColour (track.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (geometry.track, 1.0f);
    if (drawn (geometry.fill))
    {
        g.setColour (fill.withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (geometry.fill, 1.0f);
    }
    if (drawn (geometry.zeroMark))
    {
        g.setColour (juce::Colour (0xff92998e).withMultipliedAlpha (alpha));
        g.fillRect (geometry.zeroMark);
    }
    // Hover and drag count only on an enabled slider, so a disabled thumb keeps its plain colour.
    g.setColour ((enabled && hoverOrDrag ? orange : thumb).withMultipliedAlpha (alpha));
    g.fillEllipse (geometry.thumb);
    g.setColour (thumbOutline.withMultipliedAlpha (alpha));
    g.drawEllipse (geometry.thumb.reduced (0.5f), 1.0f);
    if (enabled && focused)
    {
        g.setColour (juce::Colour (0xff6c7566));
        g.drawEllipse (geometry.thumb.expanded (2.0f), 1.0f);
    }
}

void styleSliderTextBox (juce::Label& label, const juce::Font& font)
{
    label.getProperties().set (numericField, true);
    label.setRepaintsOnMouseActivity (true);
    // Only the height is replaced; the typeface and style stay those of the font passed in.
    label.setFont (font.withHeight (11.0f));
    label.setBorderSize ({ 1, 6, 1, 6 });
    label.setColour (juce::Label::textColourId, ink);
    label.setColour (juce::Label::backgroundColourId, field);
    label.setColour (juce::Label::outlineColourId, outline);
    label.setColour (juce::Label::textWhenEditingColourId, ink);
    label.setColour (juce::Label::backgroundWhenEditingColourId, field);
    label.setColour (juce::Label::outlineWhenEditingColourId, orange);
    label.setColour (juce::TextEditor::textColourId, ink);
    label.setColour (juce::TextEditor::backgroundColourId, field);
    label.setColour (juce::TextEditor::outlineColourId, outline);
    label.setColour (juce::TextEditor::focusedOutlineColourId, orange);
    label.setColour (juce::TextEditor::highlightColourId, orange.withAlpha (0.25f));
    label.setColour (juce::TextEditor::highlightedTextColourId, ink);
    label.setColour (juce::CaretComponent::caretColourId, ink);

    // One listener per label, kept in the label's properties: it goes with
    // the label, after the label's own listener list.
    if (! label.getProperties().contains (editorStyleProperty))
        label.getProperties().set (editorStyleProperty, juce::var (new NumericLabelEditorStyle (label)));
}

void styleNumericEditor (juce::TextEditor& editor, const juce::Font& font)
{
    editor.getProperties().set (numericField, true);
    editor.setRepaintsOnMouseActivity (true);
    editor.setFont (font.withHeight (11.0f));
    // setFont applies to text entered from now on; text already in the editor needs this call to
    // change.
    editor.applyFontToAllText (font.withHeight (11.0f));
    setEditorColours (editor);
}
} // namespace marlume::ui::controlPolish

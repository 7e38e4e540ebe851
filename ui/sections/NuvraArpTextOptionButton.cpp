/*
 * Shows and edits one parameter as a text button: a switch, a boolean word, a choice word or a
 * selector segment. The selection is not stored but worked out from the parameter each time it is
 * painted. A click writes the parameter, and the frame step repaints when the value has changed
 * since it last looked, which covers changes made elsewhere.
 */
#include "ui/sections/NuvraArpTextOptionButton.h"

#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

namespace marlume::ui
{
// The kind is clamped to 0..3 before the cast, so an out-of-range number takes the nearest end. An
// unknown id leaves the parameter null: the button still paints, but a click does nothing.
NuvraArpTextOptionButton::NuvraArpTextOptionButton (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                                    const juce::String& text, juce::Rectangle<int> bounds, int buttonKind,
                                                    ControlHost& editor, bool on, int choice, bool left)
    : juce::Button (text), host (editor), parameterId (id), caption (text), layoutBounds (bounds),
      parameter (state.getParameter (id)), kind ((Kind) juce::jlimit (0, 3, buttonKind)), onValue (on),
      choiceIndex (choice), leftAligned (left)
{
    setButtonText (text);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setBounds (bounds);
}

NuvraArpTextOptionButton::~NuvraArpTextOptionButton() = default;

float NuvraArpTextOptionButton::readValue() const noexcept
{
    // In the parameter's own units, so a choice reads as its index. A missing parameter reads 0,
    // which shows choice 0 as selected.
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}

bool NuvraArpTextOptionButton::isSelectedFor (float value) const noexcept
{
    switch (kind)
    {
        case toggleSwitch: return value >= 0.5f;
        // Two buttons with opposite onValue can share one parameter: at 0 the one with onValue
        // false is selected, at 1 the other.
        case booleanOption: return (value >= 0.5f) == onValue;
        case choiceOption:
        case selectorSegment: return juce::roundToInt (value) == choiceIndex;
    }
    return false;
}

juce::String NuvraArpTextOptionButton::getShownText() const
{
    if (kind == toggleSwitch && caption.isEmpty())
        return readValue() >= 0.5f ? "ON" : "OFF";
    return caption;
}

void NuvraArpTextOptionButton::clicked()
{
    if (parameter == nullptr)
        return;

    // Only the switch inverts the current value; the other kinds write a fixed one, so clicking a
    // selected option again leaves it selected. A choice index is scaled to 0..1 first: index 2 of
    // four choices becomes about 0.67.
    float normalised = 0.0f;
    switch (kind)
    {
        case toggleSwitch: normalised = readValue() >= 0.5f ? 0.0f : 1.0f; break;
        case booleanOption: normalised = onValue ? 1.0f : 0.0f; break;
        case choiceOption:
        case selectorSegment: normalised = parameter->convertTo0to1 ((float) choiceIndex); break;
    }
    // The gesture brackets the write so that the host can record the click as one complete
    // automation edit.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    parameter->endChangeGesture();
    repaint();
}

void NuvraArpTextOptionButton::mouseDown (const juce::MouseEvent& event)
{
    // A menu click never reaches the button, so its release cannot click it.
    if (event.mods.isPopupMenu())
    {
        host.showMidiLearnMenu (parameterId, this);
        return;
    }
    juce::Button::mouseDown (event);
}

void NuvraArpTextOptionButton::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    juce::Button::mouseUp (event);
}

void NuvraArpTextOptionButton::refreshUiFrame (double)
{
    const auto value = readValue();
    // Exact comparison is enough, since an unchanged parameter converts to the same float each
    // time.
    if (value != lastShownValue)
    {
        lastShownValue = value;
        repaint();
    }
}

void NuvraArpTextOptionButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    const auto w = getWidth(), h = getHeight();
    const auto selected = isSelectedFor (readValue());
    const auto enabledFactor = isEnabled() ? 1.0f : 0.35f;

    if (kind == toggleSwitch)
    {
        // The track ends 2 pixels from the right edge. Its 8-pixel dot starts at 2 when off and 16
        // when on, leaving a 2-pixel margin either way.
        const juce::Rectangle<float> track ((float) w - 28.0f, (float) h * 0.5f - 6.0f, 26.0f, 12.0f);
        const auto alpha = isEnabled() ? (over ? 1.0f : 0.88f) : 0.35f;
        g.setColour (juce::Colour (selected ? 0xffc16f35 : 0xff8c9290).withAlpha (alpha));
        g.fillRoundedRectangle (track, 6.0f);
        g.setColour (juce::Colour (0xfff4f4f0));
        g.fillEllipse (track.getX() + (selected ? 16.0f : 2.0f), track.getY() + 2.0f, 8.0f, 8.0f);

        g.setColour (juce::Colour (0xff4b4e50));
        g.setFont (MarlumeFonts::interRegular (11.5f));
        g.drawText (getShownText(), juce::Rectangle<int> (0, 0, juce::jmax (w - 36, 0), h), juce::Justification::centredLeft, true);
        return;
    }

    if (kind == selectorSegment)
    {
        // A window onto one rounded box that the two segments share.
        const auto x0 = choiceIndex == 0 ? 0.0f : -94.0f;
        // Segment 0 shows the box from its left end. For the other the box is shifted 94 pixels
        // left, so its right end falls at x = 108 in that button.
        const juce::Rectangle<float> box (x0, 0.0f, 202.0f, 20.0f);
        juce::Path clip;
        clip.addRoundedRectangle (box, 2.0f);
        g.saveState();
        g.reduceClipRegion (clip);
        const auto fill = down ? 0xff3d4241 : selected ? (over ? 0xff505654 : 0xff454a49) : (over ? 0xffb1b5b3 : 0xffa5a9a7);
        g.setColour (juce::Colour (fill));
        g.fillRect (getLocalBounds());
        g.setColour (juce::Colour (0xff919693));
        g.drawRoundedRectangle ({ x0 + 0.5f, 0.5f, 201.0f, 19.0f }, 1.5f, 1.0f);
        // Lifts the rounded clip, which is meant for the fill and outline, before the caption is
        // drawn.
        g.restoreState();

        g.setColour (juce::Colour (selected || down ? 0xffe5e5e2 : 0xff4c514f));
        g.setFont (MarlumeFonts::interSemiBold (11.5f));
        g.drawText (caption, getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    // Option words.
    auto colour = selected ? juce::Colour (0xffc16f35) : juce::Colour ((over || down) ? 0xff151517 : 0xff4b4e50);
    if (selected && down)
        colour = colour.brighter (0.12f);
    const auto font = MarlumeFonts::interSemiBold (12.5f);
    g.setFont (font);
    g.setColour (colour.withMultipliedAlpha (enabledFactor));
    // Keeps the text area clear of the bottom row, where the underline goes.
    const auto textHeight = juce::jmax (h - 2, 0);
    if (leftAligned)
        g.drawFittedText (caption, 0, 0, w, textHeight, juce::Justification::centredLeft, 1, 0.74f);
    else
        g.drawFittedText (caption, -2, 0, w + 4, textHeight, juce::Justification::centred, 1, 0.74f);

    if (selected || over)
    {
        // The underline follows the text width, limited to the button but at least 8 pixels: a
        // 50-pixel word centred in 80 pixels is underlined from x = 15 to 65.
        const auto u = juce::jmax (juce::jmin (measureTextWidth (font, caption), w), 8);
        g.setColour (colour.withAlpha ((selected ? 0.78f : 0.36f) * enabledFactor));
        g.fillRect (leftAligned ? 0 : w / 2 - u / 2, h - 1, u, 1);
    }
}
} // namespace marlume::ui

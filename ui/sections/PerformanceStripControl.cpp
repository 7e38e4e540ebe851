/*
 * Turns mouse heights on two wheels into integer values for the processor, and draws the strip
 * around them. A press or drag goes through valueAt() to send(), which stores the shown value,
 * passes it on and repaints; when a wheel is not held, refreshUiFrame() runs the other way and
 * copies the processor's displayed value back. The range dials edit their parameters themselves
 * and get only their text look here. layoutFor() places the children for both looks, and paint()
 * repeats some of its numbers, so the two have to change together.
 */
#include "ui/sections/PerformanceStripControl.h"

#include "plugin/PluginProcessor.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
// Pitch values have 14 bits with rest at 8192, mod values 7 bits, as in MIDI.
constexpr int pitchMaximum = 16383;
constexpr int pitchCentre = 8192;
constexpr int modMaximum = 127;
const juce::Colour handleColour { 0xff7b61ff };
} // namespace

//==============================================================================
PerformanceStripControl::PerformanceWheel::PerformanceWheel (MARLUMEAudioProcessor& owner, bool isPitch)
    : juce::Component (isPitch ? "Pitch wheel" : "Mod wheel"), processor (owner), pitch (isPitch)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

PerformanceStripControl::PerformanceWheel::~PerformanceWheel()
{
    // A wheel that goes away while held never sees its release.
    if (dragging && pitch)
        processor.setGuiPitchWheelValue (pitchCentre);
}

int PerformanceStripControl::PerformanceWheel::valueAt (float y) const noexcept
{
    // At height 200, y = 50 gives t = 0.75, so pitch 12287 (from 12287.25) or mod 95 (from 95.25).
    // The exact middle gives 8191.5, which the tie rule turns into the centre, 8192. A height of 0
    // divides by 1 instead, and a pointer dragged outside the wheel stays at an end of the range.
    const auto t = juce::jlimit (0.0, 1.0, 1.0 - (double) y / (double) juce::jmax (getHeight(), 1));
    const auto v = std::nearbyint (t * (pitch ? pitchMaximum : modMaximum));
    // A NaN passes through the clamp, and converting it to int would be undefined, so it becomes
    // 0.
    return std::isfinite (v) ? (int) v : 0;
}

void PerformanceStripControl::PerformanceWheel::send (int value)
{
    // Stored first so that the thumb follows the pointer at once, without waiting for the next
    // frame refresh.
    shownValue = value;
    if (pitch)
        processor.setGuiPitchWheelValue (value);
    else
        processor.setGuiModWheelValue (value);
    repaint();
}

void PerformanceStripControl::PerformanceWheel::mouseDown (const juce::MouseEvent& event)
{
    // The flag stays false for a menu click, so its drag and release are ignored too and the pitch
    // wheel does not spring.
    if (event.mods.isPopupMenu())
        return;
    dragging = true;
    send (valueAt (event.position.y));
}

void PerformanceStripControl::PerformanceWheel::mouseDrag (const juce::MouseEvent& event)
{
    if (dragging)
        send (valueAt (event.position.y));
}

void PerformanceStripControl::PerformanceWheel::mouseUp (const juce::MouseEvent&)
{
    // Clears the flag and tells whether this release ends an accepted press. Once it is false, the
    // frame refresh may move the wheel again.
    if (! std::exchange (dragging, false))
        return;
    if (pitch)
        send (pitchCentre);
}

void PerformanceStripControl::PerformanceWheel::refreshUiFrame (double)
{
    // While held, the wheel shows what the mouse chose, even if the processor reports another
    // value.
    if (dragging)
        return;
    const auto value = pitch ? processor.getDisplayedPitchWheelValue() : processor.getDisplayedModWheelValue();
    if (value == shownValue)
        return;
    shownValue = value;
    repaint();
}

void PerformanceStripControl::PerformanceWheel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto body = juce::Rectangle<float> (1.0f, 0.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h, 0.0f));
    g.setColour (juce::Colour (0xff5d6262));
    g.fillRect (body);

    // The slot keeps the middle 30 % of the body: a 34 px wheel has a 32 px body and a slot 9.6 px
    // wide.
    const auto slot = body.reduced (body.getWidth() * 0.35f, 5.0f);
    g.setColour (juce::Colour (0xff343839));
    g.fillRect (slot);

    if (pitch)
    {
        g.setColour (juce::Colour (0xffc0c3c1).withAlpha (0.42f));
        g.fillRect (6.0f, h * 0.5f, w - 12.0f, 1.0f);
    }

    const auto fraction = (float) shownValue / (float) (pitch ? pitchMaximum : modMaximum);
    // Runs from h - 6 at value 0 up to 6 at the maximum, which keeps the 4 px thumb inside the
    // wheel. With h = 100 and half the range, yv is 94 - 88 * 0.5 = 50.
    const auto yv = (h - 6.0f) + (6.0f - (h - 6.0f)) * fraction;
    if (! pitch)
    {
        g.setColour (juce::Colour (0xff6f8a92).withAlpha (0.82f));
        // The mod wheel is filled from the thumb down to the slot's end. The clamp keeps the top
        // inside the slot, so the height cannot turn negative.
        g.fillRect (slot.withTop (juce::jlimit (slot.getY(), slot.getBottom(), yv)));
    }
    g.setColour (juce::Colour (0xffd7d9d6));
    g.fillRect (5.0f, yv - 2.0f, w - 10.0f, 4.0f);
    g.setColour (juce::Colour (0xff657f87));
    g.fillRect (5.0f, yv - 0.5f, w - 10.0f, 1.0f);
}

//==============================================================================
PerformanceStripControl::ModSourceHandle::ModSourceHandle (PerformanceStripControl& owner)
    : juce::Component ("MW source"), strip (owner)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void PerformanceStripControl::ModSourceHandle::mouseDown (const juce::MouseEvent& event)
{
    // Each press begins a new gesture, so a flag left from the one before must not count.
    dragStarted = false;
    if (event.mods.isPopupMenu())
        strip.host.showSourceAssignmentsMenu (source, this, {});
}

void PerformanceStripControl::ModSourceHandle::mouseDrag (const juce::MouseEvent& event)
{
    ModulationSourceDrag::dragFromHandle (*this, source, event, dragThreshold, dragStarted);
}

void PerformanceStripControl::ModSourceHandle::mouseUp (const juce::MouseEvent&)
{
    dragStarted = false;
}

void PerformanceStripControl::ModSourceHandle::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    // The handle has no look of its own to set; it reads the strip's flag on each paint, which is
    // why setCompact() has to repaint.
    if (strip.compact)
    {
        g.setColour (handleColour.withAlpha (0.95f));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (juce::Colour (0xff151517).withAlpha (0.35f));
        g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.0f);
        g.setColour (juce::Colour (0xffe9e6e0).withAlpha (0.95f));
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 11.5f));
        g.drawText ("MW", area, juce::Justification::centred, false);
        return;
    }
    const auto circle = area.reduced (1.5f);
    g.setColour (handleColour.withAlpha (0.12f));
    g.fillEllipse (circle);
    g.setColour (handleColour.withAlpha (0.94f));
    g.drawEllipse (circle, 1.1f);
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 8.5f));
    g.drawText ("M", area, juce::Justification::centred, false);
}

//==============================================================================
PerformanceStripControl::PerformanceStripControl (MARLUMEAudioProcessor& processor, ControlHost& controlHost)
    : juce::Component ("PerformanceStripControl"), host (controlHost),
      upDial (processor.getParameterState(), "pitch_bend_range", controlHost),
      downDial (processor.getParameterState(), "pitch_bend_down_range", controlHost), pitchWheel (processor, true),
      modWheel (processor, false), modHandle (*this)
{
    configureRangeSlider (upDial, "+");
    configureRangeSlider (downDial, "-");
    for (auto* child : std::initializer_list<juce::Component*> { &upDial, &downDial, &pitchWheel, &modWheel, &modHandle })
        addAndMakeVisible (child);
}

PerformanceStripControl::~PerformanceStripControl()
{
    // The dials only borrow rangeLook, which is a member of this strip, so they let go of it
    // before the members are destroyed.
    upDial.setLookAndFeel (nullptr);
    downDial.setLookAndFeel (nullptr);
}

void PerformanceStripControl::configureRangeSlider (juce::Slider& slider, const juce::String& prefix)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // A double click, or a single click with Alt held, returns the dial to 2.
    slider.setDoubleClickReturnValue (true, 2.0, juce::ModifierKeys::altModifier);
    // A drag of 90 px covers the whole range of the dial.
    slider.setMouseDragSensitivity (90);
    slider.setScrollWheelEnabled (false);
    // PitchRangeLookAndFeel::textOf() reads this property by the same name and puts it before the
    // number.
    slider.getProperties().set ("rangePrefix", prefix);
    slider.setLookAndFeel (&rangeLook);
}

PerformanceStripControl::Layout PerformanceStripControl::layoutFor (int width, int height, bool compactLook)
{
    if (compactLook)
    {
        // Centres a group 104 px wide: two 29 px dials, a 12 px gap and the 34 px handle. At width
        // 200, b is 48, the dials start at 48 and 77 and the handle at 118, ending at 152. Below
        // 104, b is negative and the group runs over both edges. The wheels get empty bounds.
        const auto b = (width - 104) / 2;
        return { { b, 19, 29, 20 }, { b + 29, 19, 29, 20 }, {}, {}, { b + 70, 19, 34, 20 } };
    }
    const auto wheelHeight = juce::jmax (height - 20, 1);
    return { { 7, 16, 42, 17 }, { 7, 36, 42, 17 }, { 56, 15, 34, wheelHeight }, { 108, 15, 34, wheelHeight },
             { 146, height / 2 - 8, 16, 16 } };
}

void PerformanceStripControl::setCompact (bool shouldBeCompact)
{
    if (compact == shouldBeCompact)
        return;
    compact = shouldBeCompact;
    pitchWheel.setVisible (! compact);
    modWheel.setVisible (! compact);
    // The size has not changed, so JUCE would not call this by itself, yet the layout depends on
    // the flag.
    resized();
    repaint();
}

void PerformanceStripControl::resized()
{
    const auto l = layoutFor (getWidth(), getHeight(), compact);
    upDial.setBounds (l.upDial);
    downDial.setBounds (l.downDial);
    pitchWheel.setBounds (l.pitchWheel);
    modWheel.setBounds (l.modWheel);
    modHandle.setBounds (l.modHandle);
}

void PerformanceStripControl::paint (juce::Graphics& g)
{
    if (compact)
    {
        // The same b as in layoutFor(). One 58 px plate lies behind both dials, with the divider
        // at b + 29 where they meet.
        const auto b = (getWidth() - 104) / 2;
        g.setColour (textColour.withAlpha (0.8f));
        g.setFont (MarlumeFonts::interRegular (10.0f));
        g.drawText ("P.BEND", b, 2, 58, 12, juce::Justification::centred, false);
        g.drawText ("WHEEL", b + 70, 2, 34, 12, juce::Justification::centred, false);
        g.setColour (juce::Colour (0xff9a9e9c));
        g.fillRoundedRectangle ((float) b, 19.0f, 58.0f, 20.0f, 3.0f);
        g.setColour (juce::Colour (0xff777b7a).withAlpha (0.72f));
        g.drawRoundedRectangle ((float) b + 0.5f, 19.5f, 57.0f, 19.0f, 3.0f, 1.0f);
        g.fillRect ((float) (b + 29), 22.5f, 1.0f, 13.0f);
        return;
    }

    g.setColour (juce::Colour (0xffa7aaa8));
    g.fillRect (getLocalBounds());
    g.setColour (juce::Colour (0xff777b7a).withAlpha (0.62f));
    g.fillRect (0, 0, getWidth(), 1);
    g.setColour (textColour.withAlpha (0.84f));
    g.setFont (MarlumeFonts::interRegular (10.5f));
    g.drawText ("BEND", 7, 4, 42, 13, juce::Justification::centredLeft, false);
    g.drawText ("MOD", 106, 4, 38, 13, juce::Justification::centred, false);
    g.setColour (juce::Colour (0xff6f7473).withAlpha (0.42f));
    // The divider stands at the right edge of the dials (7 + 42 = 49), before the pitch wheel at
    // 56.
    g.fillRect (49, 22, 1, 43);
}
} // namespace marlume::ui

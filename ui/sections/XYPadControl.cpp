/*
 * Maps a puck on a rectangle to two parameters and back, and offers two handles from which a
 * modulation source can be dragged. A press inside the pad opens a change gesture on both
 * parameters, drags write through valuesAt(), and endDrag() closes the gestures; the dragging flag
 * pairs the two. Drawing takes its position from the raw parameter values, not from the mouse, and
 * refreshForUiFrame() repaints when these differ from the pair it last saw. One Geometry value
 * decides pad area, handle places and style for layout, painting and hit tests alike.
 */
#include "ui/sections/XYPadControl.h"

#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
const juce::Colour xColour { 0xffe08a3e };
const juce::Colour yColour { 0xffd65f78 };
const juce::Colour gridColour { 0xff70767b };

float displayValue (const std::atomic<float>* raw) noexcept
{
    // A missing parameter or a non-finite reading shows as 0.5, the same middle that a
    // double-click resets to.
    if (raw == nullptr)
        return 0.5f;
    const auto v = raw->load (std::memory_order_relaxed);
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.5f;
}
} // namespace

juce::Rectangle<int> XYPadControl::Geometry::padArea (int width, int height) const
{
    // A fixed pad ignores the component's size. Otherwise the margins are taken off, and the floor
    // of 1 px keeps valuesAt() from dividing by zero. With the regular synth margins, 168 x 130
    // leaves a pad of 144 x 87 at (12, 31).
    if (! fixedPad.isEmpty())
        return fixedPad;
    return { padMargins.getLeft(), padMargins.getTop(), juce::jmax (width - padMargins.getLeftAndRight(), 1),
             juce::jmax (height - padMargins.getTopAndBottom(), 1) };
}

XYPadControl::Geometry XYPadControl::synthGeometry (bool compactLook)
{
    Geometry g;
    if (compactLook)
    {
        g.fixedPad = { 11, 30, 133, 95 };
        g.xHandle = { 87, 7, 27, 12 };
        g.yHandle = { 117, 7, 27, 12 };
        g.chipHandles = true;
    }
    else
    {
        g.padMargins = { 31, 12, 12, 12 };
        g.xHandle = { 97, 7, 19, 12 };
        g.yHandle = { 124, 7, 19, 12 };
    }
    return g;
}

XYPadControl::Geometry XYPadControl::effectGeometry()
{
    Geometry g;
    g.fixedPad = { 12, 53, 228, 228 };
    g.xHandle = { 191, 7, 21, 12 };
    g.yHandle = { 218, 7, 21, 12 };
    g.handleInk = juce::Colour (0xffcacaca);
    g.handleFontSize = 9.8f;
    g.handleMediumFont = true;
    // Drops the gradient and the glow, rounds the cross lines to whole pixels and lets handle
    // labels end in an ellipsis.
    g.plainField = true;
    return g;
}

//==============================================================================
XYPadControl::SourceHandle::SourceHandle (XYPadControl& owner, int sourceIndex, const juce::String& text)
    : juce::Component ("XY " + text + " source"), pad (owner), source (sourceIndex), label (text)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void XYPadControl::SourceHandle::paint (juce::Graphics& g)
{
    const auto colour = ModulationSourceDrag::getSourceColour (source);
    if (pad.geometry.chipHandles)
    {
        const auto chip = getLocalBounds().toFloat().withSizeKeepingCentre (22.0f, 12.0f);
        g.setColour (colour.withAlpha (0.94f));
        g.fillRect (chip);
        g.setColour (juce::Colour (0xffcacaca));
        g.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 9.8f));
        g.drawText (label, chip, juce::Justification::centred, false);
        return;
    }
    g.setColour (colour.withAlpha (0.88f));
    g.fillRect (getLocalBounds());
    const auto& look = pad.geometry;
    g.setColour (look.handleInk);
    g.setFont (MarlumeFonts::makeFont (look.handleMediumFont ? MarlumeFonts::interMediumTypeface() : MarlumeFonts::semiboldTypeface(),
                                       look.handleFontSize));
    g.drawText (label, getLocalBounds(), juce::Justification::centred, look.plainField);
}

void XYPadControl::SourceHandle::mouseDown (const juce::MouseEvent& event)
{
    dragStarted = false;
    if (event.mods.isPopupMenu())
        pad.host.showSourceAssignmentsMenu (source, this, {});
}

void XYPadControl::SourceHandle::mouseDrag (const juce::MouseEvent& event)
{
    ModulationSourceDrag::dragFromHandle (*this, source, event, dragThreshold, dragStarted);
}

void XYPadControl::SourceHandle::mouseUp (const juce::MouseEvent&)
{
    dragStarted = false;
}

//==============================================================================
XYPadControl::XYPadControl (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost)
    : juce::Component ("XYPadControl"), host (controlHost)
{
    const char* const ids[] { "xy_pad_x", "xy_pad_y" };
    for (size_t i = 0; i < 2; ++i)
    {
        parameters[i] = state.getParameter (ids[i]);
        rawValues[i] = state.getRawParameterValue (ids[i]);
    }
    handles[0] = std::make_unique<SourceHandle> (*this, 22, "X");
    handles[1] = std::make_unique<SourceHandle> (*this, 23, "Y");
    for (auto& handle : handles)
        addAndMakeVisible (*handle);
    geometry = synthGeometry (false);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

XYPadControl::~XYPadControl()
{
    // A pad deleted in mid-drag still owes the host the end of both gestures.
    endDrag();
}

void XYPadControl::setGeometry (const Geometry& newGeometry)
{
    geometry = newGeometry;
    // New handle rectangles do not change this component's own size, so JUCE would not call
    // resized() by itself.
    resized();
    repaint();
}

void XYPadControl::setCompact (bool shouldBeCompact)
{
    compact = shouldBeCompact;
    // Replaces the whole geometry, so a layout set through setGeometry() has to come after this
    // call to last.
    setGeometry (synthGeometry (compact));
}

juce::Point<float> XYPadControl::valuesAt (juce::Point<float> position) const
{
    // Screen y grows downwards, so the second value is measured up from the bottom edge. In a 228
    // px pad at (12, 53), the point (126, 110) gives 114 / 228 = 0.5 and (281 - 110) / 228 = 0.75.
    // Points outside clamp to the edge, so a drag may leave the pad.
    const auto area = getPadArea().toFloat();
    return { juce::jlimit (0.0f, 1.0f, (position.x - area.getX()) / area.getWidth()),
             juce::jlimit (0.0f, 1.0f, (area.getBottom() - position.y) / area.getHeight()) };
}

juce::Point<float> XYPadControl::getDisplayedValues() const noexcept
{
    return { displayValue (rawValues[0]), displayValue (rawValues[1]) };
}

void XYPadControl::refreshForUiFrame()
{
    const auto values = getDisplayedValues();
    // displayValue() never yields NaN, which would differ from itself and cause a repaint on each
    // call.
    if (values == lastDrawn)
        return;
    lastDrawn = values;
    repaint();
}

void XYPadControl::showMidiMenu()
{
    host.showXyPadMidiMenu (this);
}

void XYPadControl::resized()
{
    handles[0]->setBounds (geometry.xHandle);
    handles[1]->setBounds (geometry.yHandle);
}

void XYPadControl::setValuesFrom (juce::Point<float> position)
{
    const auto values = valuesAt (position);
    const float v[] { values.x, values.y };
    // The values go out as normalised 0..1 without conversion, while drawing reads the raw values
    // as 0..1; puck and pointer agree as long as both parameters have a plain 0..1 range.
    for (size_t i = 0; i < 2; ++i)
        if (parameters[i] != nullptr)
            parameters[i]->setValueNotifyingHost (v[i]);
    repaint();
}

void XYPadControl::endDrag()
{
    // Clearing the flag first makes a second call do nothing: mouseUp(), the double-click and the
    // destructor can all come here, yet each begin gets one end.
    if (! std::exchange (dragging, false))
        return;
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->endChangeGesture();
}

void XYPadControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        showMidiMenu();
        return;
    }
    // The pad is tested at the press alone; mouseDrag() then goes by the flag. A press elsewhere
    // leaves it false, so its drags write nothing.
    if (dragging || ! getPadArea().contains (event.getPosition()))
        return;
    dragging = true;
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->beginChangeGesture();
    setValuesFrom (event.position);
}

void XYPadControl::mouseDrag (const juce::MouseEvent& event)
{
    if (dragging)
        setValuesFrom (event.position);
}

void XYPadControl::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
    {
        endDrag();
        repaint();
    }
}

void XYPadControl::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() || ! getPadArea().contains (event.getPosition()))
        return;
    // The second press of the double-click started a drag: it ends here, so
    // that the reset is a gesture of its own on each axis.
    endDrag();
    for (auto* parameter : parameters)
        if (parameter != nullptr)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (0.5f);
            parameter->endChangeGesture();
        }
    repaint();
}

void XYPadControl::paint (juce::Graphics& g)
{
    const auto area = getPadArea().toFloat();
    const auto ox = area.getX(), oy = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto values = getDisplayedValues();
    // The inverse of valuesAt(): 0 lies at the left and bottom edges, 1 at the right and top.
    const auto px = ox + values.x * w;
    const auto py = oy + h - values.y * h;

    g.setColour (juce::Colour (0xffaeb2b0));
    g.fillRect (area);
    if (! geometry.plainField)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.1f), 0.0f, oy, juce::Colours::transparentBlack, 0.0f,
                                                 oy + h, false));
        g.fillRect (area);
    }
    g.setColour (juce::Colour (0xff6f7573).withAlpha (0.55f));
    g.drawRect (area, 1.0f);

    for (const auto fraction : { 0.25f, 0.5f, 0.75f })
    {
        g.setColour (gridColour.withAlpha (fraction == 0.5f ? 0.34f : 0.2f));
        g.fillRect (ox + fraction * w, oy, 1.0f, h);
        g.fillRect (ox, oy + fraction * h, w, 1.0f);
    }

    const auto lineAlpha = dragging ? 0.85f : 0.6f;
    // A 1 px line at a fractional position is blended over two pixel columns or rows. Rounding
    // avoids that in the plain style; the puck and the edge marks keep the exact position, so they
    // can sit up to half a pixel off the line.
    const auto lineX = geometry.plainField ? std::round (px) : px;
    const auto lineY = geometry.plainField ? std::round (py) : py;
    g.setColour (xColour.withAlpha (lineAlpha));
    g.fillRect (lineX, oy, 1.0f, h);
    g.fillRect (px - 1.5f, oy + h - 3.0f, 3.0f, 3.0f);
    g.setColour (yColour.withAlpha (lineAlpha));
    g.fillRect (ox, lineY, w, 1.0f);
    g.fillRect (ox, py - 1.5f, 3.0f, 3.0f);

    if (! geometry.plainField)
    {
        g.setColour (xColour.withAlpha (dragging ? 0.24f : 0.14f));
        g.fillEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre ({ px, py }));
        g.setColour (yColour.withAlpha (dragging ? 0.22f : 0.12f));
        g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre ({ px, py }));
    }

    // Centred on the value, so at 0 or 1 it reaches 5 px past the pad, and its outline a little
    // further; the geometry has to leave that much room.
    const auto puck = juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ px, py });
    g.setColour (juce::Colour (0xff2f3335));
    g.fillEllipse (puck);
    g.setColour (juce::Colour (0xffe9e7e0));
    g.drawEllipse (puck, 1.2f);
    g.setColour (juce::Colour (0xffe9e7e0).withAlpha (0.9f));
    g.fillEllipse (juce::Rectangle<float> (2.8f, 2.8f).withCentre ({ px, py }));
}
} // namespace marlume::ui

/*
 * Puts one plugin parameter on screen as a knob or fader and lets the user see and edit the
 * modulation routes that act on it. The constructor sorts the parameter id into style flags, and
 * the enable methods can switch to another face later. Those flags steer setLayoutBounds(), which
 * grows the component around the face, resized(), which puts the slider back inside that margin,
 * and the painting of arcs and pills. Routes arrive through setModulationBadges(), and their order
 * ties badge, handle and arc together by index. Edits made by drop, menu or pill drag go out
 * through the host or the badge drag helper.
 */
#include "ui/controls/KnobControl.h"

#include "ui/controls/FxFilmstripLayout.h"

#include "modulation/ModulationMatrix.h"
#include "resources/BandedPngDecoder.h"
#include "resources/EditorArtworkLayout.h"
#include "ui/look/TrackedText.h"
#include "ui/controls/ModulationSourceDrag.h"
#include "ui/controls/ParameterValueText.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/MarlumeRotaryLookAndFeel.h"
#include "ui/look/MarlumeVerticalFaderLookAndFeel.h"

#include <BinaryData.h>

#include <cmath>

namespace marlume::ui
{
namespace
{
using modulation::ModulationMatrix;

// Compares whole ids, case included, so "osc1_fine" doesn't match a longer id that merely begins
// with it.
bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
{
    for (const auto* candidate : ids)
        if (id == candidate)
            return true;
    return false;
}

// Angles run clockwise from twelve o'clock. The end lies beyond a full turn (505 = 360 + 145
// degrees), so interpolating from start to end sweeps 290 degrees over the top and the middle of
// the travel, 360 degrees, points straight up.
constexpr float styledStartAngle = 3.752458f; // 215 degrees
constexpr float styledEndAngle = 8.813913f;   // 505 degrees
const juce::Colour pillInkColour (0xff151517);

juce::String signedWholeCents (double value)
{
    // The clamp comes before the cast because converting a double that doesn't fit the integer
    // type is undefined, and a NaN or infinity reads as 0. Only positive numbers need a sign
    // added: 12.6 gives "+13 ct", -3.2 gives "-3 ct" and 0.4 gives "0 ct".
    const auto n = (juce::int64) std::nearbyint (std::isfinite (value) ? juce::jlimit (-1.0e9, 1.0e9, value) : 0.0);
    return (n > 0 ? "+" : "") + juce::String (n) + " ct";
}

void drawPill (juce::Graphics& g, juce::Rectangle<float> area, int source, bool highlighted)
{
    // Half the height as corner radius makes the ends full semicircles at any pill size.
    const auto corner = area.getHeight() * 0.5f;
    g.setColour (ModulationSourceDrag::getSourceColour (source).withAlpha (highlighted ? 1.0f : 0.95f));
    g.fillRoundedRectangle (area, corner);
    g.setColour (pillInkColour.withAlpha (highlighted ? 0.55f : 0.3f));
    // Inset by half the line width so the one-pixel outline stays inside the area and isn't cut
    // off at its edge.
    g.drawRoundedRectangle (area.reduced (0.5f), corner, 1.0f);
    g.setColour (pillInkColour.withAlpha (0.92f));
    // The text follows the pill's height within limits: a pill 14 pixels high gets 9.8, a 20 pixel
    // one stops at 12.
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(),
                                       juce::jlimit (9.0f, 12.0f, 0.7f * area.getHeight())));
    g.drawText (ModulationSourceDrag::getShortName (source), area, juce::Justification::centred, false);
}

// Takes its two angles in either order and sorts them, so callers can pass a range that runs
// backwards. Ranges of a thousandth of a radian or less draw nothing. The butt ends keep the
// stroke from reaching past the angles it was given.
void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float width)
{
    if (std::abs (from - to) <= 0.001f)
        return;
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
    g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

// Draws a short radial line across the ring at the given angle. The angle is measured like those
// of strokeArc, so a tick and an arc end with the same angle meet.
void drawTick (juce::Graphics& g, juce::Point<float> centre, float radius, float angle, float halfLength, float width)
{
    const auto inner = centre.getPointOnCircumference (radius - halfLength, angle);
    const auto outer = centre.getPointOnCircumference (radius + halfLength, angle);
    g.drawLine ({ inner, outer }, width);
}

using ArcStyle = KnobControl::ArcStyle;

// Draws one route on a rotary face: the arc between the ends of its range, a tick at the range
// end, a second tick at the start for bipolar routes and a dot at the live value. The index
// decides which ring the route gets, so callers must pass the same order and the same count for
// all routes of a knob, or rings would overlap.
void drawDepthArc (juce::Graphics& g, juce::Rectangle<float> bounds, const ModulationVisualState& state, int source, int index,
                   float startAngle, float endAngle, const ArcStyle& style)
{
    if (std::abs (state.rangeStart - state.rangeEnd) <= 0.001f)
        return;

    const auto n = (float) juce::jmax (style.count, 1);
    const auto centre = bounds.getCentre();
    const auto halfSide = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const auto edgeInset = style.filterStyle ? 1.8f : style.styled ? 5.0f : 2.8f;
    // Two questions are settled here. A ring style with spacing puts its routes in a band outside
    // the face. A ring style without spacing counts as a ring from four routes on, but stays
    // inside the face and uses the thin strokes chosen below.
    const auto ring = style.ringStyle && (style.count >= 4 || style.ringSpacing > 0.0f);
    const auto outside = style.ringStyle && style.ringSpacing > 0.0f;
    // With several routes the spacing is divided by the gaps between them, one fewer than the
    // routes. The inner test keeps a single route from dividing by zero.
    const auto step = ring ? style.ringSpacing / (n > 1.0f ? n - 1.0f : 1.0f) : 2.5f;
    // Styles without rings stack inwards, each further route 2.8 pixels closer to the centre.
    const auto radialStep = style.ringStyle ? step : -2.8f;
    // Outside the face the routes share the band evenly: a spacing of 9 with three routes gives
    // strokes 3 pixels thick. A lone route would fill the whole band, so it is held to 3.3.
    auto thickness = style.count <= 1 ? juce::jmin (style.ringSpacing, 3.3f) : style.ringSpacing / n;
    if (! outside)
        thickness = juce::jlimit (0.55f, 1.35f, 0.72f * step);

    float radius;
    // Each route is centred in its own slice of the band. With a spacing of 9 and three routes the
    // radii lie 1.5, 4.5 and 7.5 pixels beyond the face. A single route sits with its inner edge
    // right on the face. The inside case in the other branch stops at a radius of 4, so many
    // routes on a small knob can't push it to zero or below.
    if (outside)
        radius = style.count >= 2 ? halfSide + (style.ringSpacing / n) * ((float) index + 0.5f) : halfSide + thickness * 0.5f;
    else
        radius = juce::jmax (4.0f, halfSide - edgeInset + radialStep * (float) index);

    float tickWidth = 1.35f, tickHalf = 2.2f;
    // Outside the face the ticks scale with the stroke. A half length of 0.45 times the thickness
    // keeps a tick within its own slice: at 3 pixels it is 2.7 long and doesn't touch the
    // neighbouring route.
    if (outside)
    {
        tickWidth = juce::jmax (0.82f * thickness, 0.5f);
        tickHalf = juce::jmax (0.45f * thickness, 0.3f);
    }
    else if (ring)
    {
        tickWidth = juce::jlimit (0.55f, 1.1f, 0.85f * thickness);
        tickHalf = juce::jmax (0.38f * step, 0.35f);
    }

    const auto arcWidth = state.highlighted ? (style.filterStyle ? 3.8f : 3.35f) : (style.filterStyle ? 3.3f : 2.75f);
    const auto alpha = style.filterStyle ? 1.0f : (state.highlighted ? 0.98f : 0.82f);
    const auto strokeWidth = ring ? thickness : arcWidth;
    const auto colour = ModulationSourceDrag::getSourceColour (source);
    // Maps a proportion of the knob's travel to an angle. The clamp holds ranges that go past the
    // knob's limits at the ends of the scale.
    const auto angleOf = [&] (float p) { return startAngle + (endAngle - startAngle) * juce::jlimit (0.0f, 1.0f, p); };
    // The start may lie above the end, for a negative depth for instance, so the arc uses the
    // sorted pair while the ticks below keep the real start and end.
    const auto low = juce::jmin (state.rangeStart, state.rangeEnd), high = juce::jmax (state.rangeStart, state.rangeEnd);

    g.setColour (colour.withAlpha (alpha));
    float endAlpha = 0.98f;
    if (style.styled || style.filterStyle)
    {
        strokeArc (g, centre, radius, angleOf (low), angleOf (high), strokeWidth);
        if (state.bipolar)
        {
            g.setColour (colour.withAlpha (style.filterStyle ? 1.0f : 0.82f));
            drawTick (g, centre, radius, angleOf (state.rangeStart), tickHalf, tickWidth);
        }
        endAlpha = style.filterStyle ? 1.0f : 0.98f;
    }
    else
    {
        // One pixel of arc length, expressed as a proportion of the travel. With a sweep of 5.06
        // radians and a radius of 20 the arc is about 101 pixels long, so the gap is about 0.0099.
        // The lower limit avoids a division by zero when the sweep is empty.
        const auto gapProportion = 1.0f / juce::jmax (0.001f, std::abs (endAngle - startAngle) * radius);
        // When the knob's own value lies inside the range, the arc is drawn in two pieces with a
        // gap around that value, so the unmodulated position stays readable.
        if (state.base + gapProportion > low && state.base - gapProportion < high)
        {
            strokeArc (g, centre, radius, angleOf (low), angleOf (state.base - gapProportion), strokeWidth);
            strokeArc (g, centre, radius, angleOf (state.base + gapProportion), angleOf (high), strokeWidth);
        }
        else
        {
            strokeArc (g, centre, radius, angleOf (low), angleOf (high), strokeWidth);
        }
        if (state.bipolar)
        {
            g.setColour (colour.withAlpha (0.82f));
            drawTick (g, centre, radius, angleOf (state.rangeStart), tickHalf, tickWidth);
        }
    }

    // The end tick and the live dot come after the arc so they lie on top of it. The dot is as
    // wide as the stroke and therefore fits in the ring however thin that gets.
    g.setColour (colour.withAlpha (endAlpha));
    drawTick (g, centre, radius, angleOf (state.rangeEnd), tickHalf, tickWidth);
    g.setColour (colour.brighter (0.9f));
    const auto dot = centre.getPointOnCircumference (radius, angleOf (state.live));
    g.fillEllipse (juce::Rectangle<float> (strokeWidth, strokeWidth).withCentre (dot));
}

void drawDropHover (juce::Graphics& g, juce::Rectangle<float> bounds, int sourceId, bool faderShape)
{
    // A hover without a known source has id -1. It is drawn with source 0, so the colour and name
    // lookups get a valid index.
    const auto source = juce::jmax (sourceId, 0);
    const auto colour = ModulationSourceDrag::getSourceColour (source);
    // Drawn from the widest and faintest outline to the narrowest and strongest, which together
    // read as a glow around the control.
    const struct { float grow, line, alpha; } outlines[] = { { 5.0f, 6.0f, 0.12f }, { 3.0f, 3.5f, 0.28f }, { 1.5f, 1.8f, 0.92f } };
    for (const auto& outline : outlines)
    {
        g.setColour (colour.withAlpha (outline.alpha));
        const auto area = bounds.expanded (outline.grow);
        if (faderShape)
            g.drawRoundedRectangle (area, 6.0f, outline.line);
        else
            g.drawEllipse (area, outline.line);
    }
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 11.0f);
    const auto width = measureTextWidth (font, ModulationSourceDrag::getShortName (source)) + 12.0f;
    // The pill sits across the lower edge of the face: of its 14 pixels, 6.3 lie above the edge
    // and 7.7 below.
    drawPill (g, { bounds.getCentreX() - width * 0.5f, bounds.getBottom() - 6.3f, width, 14.0f }, source, true);
}
} // namespace

void KnobControl::WavetableNameButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The table's name as a word over an underline that turns orange while pressed.
    const auto font = MarlumeFonts::interSemiBold (11.5f);
    const juce::Colour ink (0xff151517);
    const auto w = getWidth(), h = getHeight();
    g.setFont (font);
    g.setColour (ink.withAlpha (down ? 1.0f : highlighted ? 0.92f : 0.82f));
    // The text box stops two pixels short of the bottom to leave room for the underline, and moves
    // down one pixel while pressed.
    g.drawFittedText (getButtonText(), 0, down ? 1 : 0, w, h - 2, juce::Justification::centred, 1, 0.82f);

    // The underline follows the measured text but stays within the button, since a long name is
    // squeezed or shortened by the fitted drawing above.
    const auto underline = (float) juce::jmin (measureTextWidth (font, getButtonText()), w - 2);
    if (down)
        g.setColour (juce::Colour (0xffc16f35).withAlpha (0.96f));
    else
        g.setColour (ink.withAlpha (highlighted ? 0.82f : 0.62f));
    g.fillRect (((float) w - underline) / 2.0f, (float) (h - 1), underline, down ? 1.5f : 1.0f);
}

KnobControl::BadgeHandle::BadgeHandle (KnobControl& owner, int handleIndex)
    : juce::Component ("Modulation badge " + juce::String (handleIndex + 1)), index (handleIndex), knob (owner)
{
    // The id counts from zero and the visible component name from one: the first handle is
    // "modulation_badge_0" but "Modulation badge 1". Code that looks a handle up by id must use
    // the zero-based number.
    setComponentID ("modulation_badge_" + juce::String (handleIndex));
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void KnobControl::BadgeHandle::mouseDown (const juce::MouseEvent& event)
{
    // The handle keeps no drag state. It passes its index on, and the owner looks up the route
    // that currently has that index.
    if (event.mods.isPopupMenu())
        knob.showAssignmentMenu (*this);
    else
        knob.beginBadgeAmountDrag (index, event);
}

void KnobControl::BadgeHandle::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        knob.dragBadgeAmount (index, event);
}

void KnobControl::BadgeHandle::mouseUp (const juce::MouseEvent& event)
{
    // Also after a drag that stopped itself: the coarse readout leaves.
    knob.endBadgeAmountDrag();
    // A press released without movement counts as a click and opens the list of connections. The
    // drag has been ended by then, so the host isn't called with an amount edit still open.
    if (! event.mouseWasDraggedSinceMouseDown() && ! event.mods.isPopupMenu())
        knob.host.showKnobConnections (knob.target, knob);
}

KnobControl::KnobControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& label,
                          ControlHost& editor, bool isModulatable, modulation::TargetID targetId)
    : host (editor), parameterState (state), parameterId (id), labelText (label), modulatable (isModulatable),
      target (targetId), slider (state, id, editor), badgeDrag (editor)
{
    setComponentID (id);

    // This label does double duty: it shows the name at rest and the value while the slider is
    // hovered or pressed, which is why labelText keeps the original. It lets clicks through so it
    // can't block the control beneath.
    nameLabel.setText (label, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, textColour.withAlpha (0.82f));
    nameLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 14.8f));
    nameLabel.setBorderSize ({});
    nameLabel.setMinimumHorizontalScale (0.62f);
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    // The id alone picks the face. These flags are tested again in layout, painting and drag
    // handling, so an id that matches none of the lists ends up as the plain rotary with its name
    // above, unless an enable method is called later.
    pitchOverlay = isOneOf (id, { "master_coarse", "master_fine", "glide_time" });
    noiseOverlay = isOneOf (id, { "noise_level", "noise_tone", "noise_pan" });
    levelFader = isOneOf (id, { "osc1_level", "osc2_level" });
    oscillatorWaveKnob = isOneOf (id, { "osc1_wave_position", "osc2_wave_position" });
    // Builds ids such as "osc1_coarse" or "osc2_unison_blend" from both lists and keeps the flag
    // set once one of them has matched.
    for (const auto* prefix : { "osc1_", "osc2_" })
        for (const auto* suffix : { "coarse", "fine", "pan", "drift", "unison_voices", "unison_detune", "unison_spread", "unison_blend" })
            topSectionFilmstrip = topSectionFilmstrip || id == juce::String (prefix) + suffix;
    topSectionFilmstrip = topSectionFilmstrip || isOneOf (id, { "sub_octave", "sub_phase", "sub_level" });
    for (const auto* prefix : { "filter_", "filter2_" })
        for (const auto* suffix : { "cutoff", "resonance", "drive", "key_tracking" })
            filterFilmstrip = filterFilmstrip || id == juce::String (prefix) + suffix;
    slider.setSnapToWholeValues (isOneOf (id, { "master_coarse", "osc1_coarse", "osc2_coarse" }));

    slider.setSliderStyle (levelFader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff3a424b));
    slider.setColour (juce::Slider::thumbColourId, secondaryAccentColour);
    slider.setColour (juce::Slider::textBoxTextColourId, textColour);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.ownsPopupMenu = true;
    // The slider's mouse events now arrive in this class's own mouse methods, next to events on
    // the component itself. That is why those methods compare eventComponent. The destructor
    // removes the listener again.
    slider.addMouseListener (this, false);

    // Set directly and not through setValueFormatter(), so the caption uses the cents text while
    // the slider's own text functions stay as they were.
    if (isOneOf (id, { "osc1_fine", "osc2_fine" }))
        valueFormatter = signedWholeCents;

    // The style is also written onto the slider as named properties, for code that has just the
    // slider at hand. resized() reads "topSectionWaveOverlay" back from here. A style change must
    // therefore keep the flag and the property in step, as enableSynth36FilmstripStyle() does.
    auto& properties = slider.getProperties();
    if (topSectionFilmstrip)
        properties.set ("topSectionFilmstrip", true);
    if (filterFilmstrip)
        properties.set ("topSectionFilterFilmstrip", true);
    if (pitchOverlay)
        properties.set ("topSectionPitchOverlay", true);
    if (noiseOverlay)
        properties.set ("topSectionNoiseOverlay", true);
    if (oscillatorWaveKnob)
        properties.set ("topSectionWaveOverlay", true);

    if (levelFader)
        slider.setLookAndFeel (&getMarlumeVerticalFaderLookAndFeel());
    else
        slider.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    // The number is the drag distance in pixels for the full range, so a larger one means finer
    // control. Envelope times get 1400, since small changes matter over their long travel.
    if (filterFilmstrip)
        slider.setMouseDragSensitivity (620);
    else if (pitchOverlay || noiseOverlay || oscillatorWaveKnob)
        slider.setMouseDragSensitivity (360);
    if (isEnvelopeTimeParameter())
        slider.setMouseDragSensitivity (1400);

    // The slider repaints itself, but rings and pills are painted by this component and some of
    // them depend on the value, so it must repaint too. The caption changes only while the slider
    // is hovered or pressed.
    slider.onValueChange = [this] {
        if (filterFilmstrip || oscillatorWaveKnob || pitchOverlay || noiseOverlay || ! modulationBadges.empty())
            repaint();
        refreshValueCaption();
    };
    // Children added later lie in front. The slider covers the label, and the badge handles added
    // below cover the slider, so a press on a pill reaches the handle and not the knob.
    addAndMakeVisible (slider);

    clearModulationButton.setTooltip ("Clear modulation");
    clearModulationButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2c333c));
    clearModulationButton.setColour (juce::TextButton::buttonOnColourId, secondaryAccentColour);
    clearModulationButton.setColour (juce::TextButton::textColourOffId, textColour);
    // The button doesn't clear anything at once: it opens the assignment menu, where removing is
    // one of the choices.
    clearModulationButton.onClick = [this] { showAssignmentMenu (clearModulationButton); };
    addChildComponent (clearModulationButton);

    // Four handles are made once, hidden, and reused for whatever routes arrive. Routes from the
    // fifth on still get an arc and a menu entry, but no pill to drag.
    for (int i = 0; i < 4; ++i)
    {
        badgeHandles[(size_t) i] = std::make_unique<BadgeHandle> (*this, i);
        addChildComponent (*badgeHandles[(size_t) i]);
    }

    if (id == "master_volume")
    {
        // Finds the exponent that keeps the present centre of the travel in place. If half the
        // travel gives 0.25, the result is log(0.25) / -log(2) = 2, and 0.5 squared is 0.25 again.
        // The base class version is called by name, so an override in the slider's own class isn't
        // used. Outside 0 to 1 the logarithm would give no usable exponent, hence the guard.
        const auto mid = slider.juce::Slider::proportionOfLengthToValue (0.5);
        if (mid > 0.0 && mid < 1.0)
            slider.setMidMapping (mid, std::log (mid) / -std::log (2.0));
    }

    // Named by updateWavetableDisplay on the oscillator wave knobs.
    wavetableNameButton.setButtonText ({});
    wavetableNameButton.setTooltip ("Choose oscillator source");
    wavetableNameButton.onClick = [this] { showWavetableBrowser (false); };
    addChildComponent (wavetableNameButton);

    // Looks the mode parameters up once, so liveSourceValue() can read them cheaply on each call.
    // Index 0 holds "lfo1_mode". The lookup gives null for an id that doesn't exist, which the
    // reader checks.
    for (int lfo = 0; lfo < 4; ++lfo)
        lfoModeValues[lfo] = state.getRawParameterValue ("lfo" + juce::String (lfo + 1) + "_mode");
}

KnobControl::~KnobControl()
{
    // The wave display goes first, while the slider and the other members still exist. The
    // look-and-feel is detached so the slider doesn't refer to it during its own destruction.
    waveDisplay.reset();
    slider.removeMouseListener (this);
    slider.setLookAndFeel (nullptr);
}

void KnobControl::setExternalValueLabel (juce::Label* label, const juce::String& caption)
{
    externalValueLabel = label;
    externalValueCaption = caption;
    // If the label is attached in the middle of a press it shows the value at once. The caption is
    // kept because the delayed restore after a release needs it. A null label switches this second
    // readout off.
    if (externalValueLabel != nullptr)
        externalValueLabel->setText (sliderMouseDown ? getValueText() : caption, juce::dontSendNotification);
}

void KnobControl::setValueFormatter (std::function<juce::String (double)> formatter)
{
    // The formatter is needed in three places and is moved only into the last one, since the
    // variable may be empty afterwards. Passing an empty function returns the caption to the
    // parameter's standard text.
    valueFormatter = formatter;
    slider.textFromValueFunction = formatter;
    slider.numericDisplayFormatter = std::move (formatter);
}

juce::String KnobControl::getValueText()
{
    // Tries the custom formatter, then the standard text for the parameter id. An empty result
    // from either falls back to two decimals, so the caption doesn't go blank.
    juce::String text = valueFormatter ? valueFormatter (slider.getValue()) : ParameterValueText::format (parameterId, slider);
    if (text.isEmpty())
        text = ParameterValueText::fixed (slider.getValue(), 2);
    return text;
}

void KnobControl::updateDragValueLabel()
{
    const auto text = getValueText();
    nameLabel.setText (text, juce::dontSendNotification);
    // Hovering changes the control's own label but leaves the external one alone, which takes the
    // value only during a press.
    if (sliderMouseDown && externalValueLabel != nullptr)
        externalValueLabel->setText (text, juce::dontSendNotification);
}

void KnobControl::refreshValueCaption()
{
    if (sliderMouseDown || sliderHovered)
        updateDragValueLabel();
}

void KnobControl::showCaption()
{
    nameLabel.setText (labelText, juce::dontSendNotification);
}

void KnobControl::mouseEnter (const juce::MouseEvent& event)
{
    // Events on the component's margin arrive here as well and must not count as hovering the
    // slider.
    if (event.eventComponent != &slider)
        return;
    sliderHovered = true;
    updateDragValueLabel();
}

void KnobControl::mouseExit (const juce::MouseEvent& event)
{
    if (event.eventComponent != &slider)
        return;
    sliderHovered = false;
    // During a drag the pointer may leave the slider. The value then stays visible, and mouseUp()
    // puts the name back once the button is released.
    if (! sliderMouseDown)
        showCaption();
}

void KnobControl::mouseDown (const juce::MouseEvent& event)
{
    // With a sample selected the knob has nothing to edit, so presses are ignored, the one for the
    // menu included.
    if (isSampleSelected())
        return;
    // Tested before the check for the slider, so the menu also opens from the margin around the
    // face. It returns before sliderMouseDown is set, and the release that follows is then ignored
    // by mouseUp().
    if (event.mods.isPopupMenu())
    {
        showAssignmentMenu (*this);
        return;
    }
    if (event.eventComponent != &slider)
        return;
    // Makes a caption restore still waiting from an earlier release out of date, so it can't
    // overwrite the value shown during this press.
    ++labelSerial;
    sliderMouseDown = true;
    updateDragValueLabel();
    repaint();
}

void KnobControl::mouseDrag (const juce::MouseEvent& event)
{
    if (event.eventComponent != &slider || ! sliderMouseDown)
        return;
    updateDragValueLabel();
    if (filterFilmstrip)
        repaint();
}

void KnobControl::mouseUp (const juce::MouseEvent& event)
{
    // The flag is missing when the press opened the menu or was ignored for a sample, and such a
    // release has nothing to undo.
    if (event.eventComponent != &slider || ! sliderMouseDown)
        return;
    sliderMouseDown = false;
    if (externalValueLabel != nullptr)
    {
        // The delayed call can't be cancelled, so it carries the serial it was made with. If this
        // release gets 5 and a new press raises the count to 6, the call finds a mismatch and
        // leaves the label alone. The safe pointer covers a control deleted before the delay is
        // over.
        const auto serial = ++labelSerial;
        juce::Component::SafePointer<KnobControl> safeThis (this);
        juce::Timer::callAfterDelay (externalCaptionHoldMs, [safeThis, serial] {
            if (safeThis == nullptr || safeThis->sliderMouseDown || safeThis->labelSerial != serial
                || safeThis->externalValueLabel == nullptr)
                return;
            safeThis->externalValueLabel->setText (safeThis->externalValueCaption, juce::dontSendNotification);
        });
    }
    // With the pointer still on the slider the value stays up; otherwise the name returns, which
    // mouseExit() had put off during the drag.
    if (sliderHovered)
        updateDragValueLabel();
    else
        showCaption();
    repaint();
}

//==============================================================================
// Routes

bool KnobControl::acceptsDrops() const
{
    // Drops are refused while the knob doesn't act as a knob: with a sample selected, or while a
    // custom LFO curve has replaced it and hidden the slider.
    return modulatable && ! isSampleSelected() && ! customLfoShape.enabled;
}

bool KnobControl::isInterestedInDragSource (const SourceDetails& details)
{
    // The parser returns a negative number when the dragged item isn't a modulation source, and
    // such drags are turned away here.
    return acceptsDrops() && ModulationSourceDrag::parseDroppedSource (details.description) >= 0;
}

void KnobControl::itemDragEnter (const SourceDetails& details)
{
    if (! isInterestedInDragSource (details))
        return;
    dropHoverActive = true;
    hoveredSourceId = ModulationSourceDrag::parseDroppedSource (details.description);
    repaint();
}

void KnobControl::itemDragExit (const SourceDetails&)
{
    dropHoverActive = false;
    hoveredSourceId = -1;
    repaint();
}

void KnobControl::itemDropped (const SourceDetails& details)
{
    // The hover state is cleared first, whether or not the drop is accepted, so the highlight
    // can't outlast the gesture. acceptsDrops() is asked again because the state may have changed
    // since the drag entered.
    dropHoverActive = false;
    hoveredSourceId = -1;
    const auto source = ModulationSourceDrag::parseDroppedSource (details.description);
    if (acceptsDrops() && source >= 0)
        host.assignModulationFromDrag (source, target);
    repaint();
}

void KnobControl::setModulationBadges (std::vector<ModulationBadge> badges)
{
    modulationBadges = std::move (badges);
    clearModulationButton.setVisible (false);
    // A level fader gets wider with its pill row, so its bounds are worked out again from the
    // stored rectangle. The handles are laid out explicitly afterwards, because setting bounds of
    // unchanged size doesn't trigger resized().
    if (levelFader && layoutBoundsSet)
        setLayoutBounds (layoutBounds);
    layoutBadgeHandles();
    repaint();
}

int KnobControl::getPreferredBadgeRowWidth() const
{
    std::vector<int> sources;
    // Counts all routes, not just the four that have handles. setLayoutBounds() caps the width
    // that results from this.
    for (const auto& badge : modulationBadges)
        sources.push_back (badge.source);
    return BadgePillRow::preferredWidth (sources, levelFader);
}

void KnobControl::enableSquareStripStyle (bool& styleFlag, const char* property)
{
    // A second call changes nothing. The flag is passed by reference so that one method serves
    // several styles, and it must be set before placeForStyle(), which reads it through the layout
    // code.
    if (styleFlag)
        return;
    styleFlag = true;
    slider.getProperties().set (property, true);
    slider.setMouseDragSensitivity (420);
    nameLabel.setVisible (false);
    placeForStyle();
}

void KnobControl::enableTopSectionWaveFilmstripStyle()
{
    if (topSectionWaveStyle)
        return;
    topSectionWaveStyle = true;
    nameLabel.setVisible (false);
    // Only the oscillator wave knobs have a table name to choose. The other knobs with this face
    // keep the button hidden and need less room above.
    wavetableNameButton.setVisible (oscillatorWaveKnob);
    slider.getProperties().set ("topSectionWaveFilmstrip", true);
    slider.setMouseDragSensitivity (420);
    placeForStyle();
}

void KnobControl::enableSynth24FilmstripStyle() { enableSquareStripStyle (synth24Style, "synth24Filmstrip"); }
void KnobControl::enableSynth42FilmstripStyle() { enableSquareStripStyle (synth42Style, "synth42Filmstrip"); }
void KnobControl::enableSynth50FilmstripStyle() { enableSquareStripStyle (synth50Style, "synth50Filmstrip"); }
void KnobControl::enableNuvraArp60FilmstripStyle() { enableSquareStripStyle (nuvraArp60Style, "nuvraArp60Filmstrip"); }

void KnobControl::enableSynth36FilmstripStyle()
{
    if (synth36Style)
        return;
    synth36Style = true;
    // The constructor may have marked the knob as a pitch or noise overlay. Both the flags and the
    // slider properties are withdrawn, or the two records would disagree about which face applies.
    pitchOverlay = false;
    noiseOverlay = false;
    auto& properties = slider.getProperties();
    properties.remove ("topSectionPitchOverlay");
    properties.remove ("topSectionNoiseOverlay");
    properties.set ("synth36Filmstrip", true);
    // Envelope times keep the long drag distance the constructor gave them, which the usual 420 of
    // this style would otherwise replace.
    slider.setMouseDragSensitivity (isEnvelopeTimeParameter() ? 1400 : 420);
    nameLabel.setVisible (false);
    placeForStyle();
}

void KnobControl::enableTopSectionOutputLevelStyle()
{
    if (outputLevelStyle)
        return;
    outputLevelStyle = true;
    // Turns a fader into a rotary. Besides the slider style and the look-and-feel, the flag has to
    // go, because layout, pills, arcs and the drop outline all take the fader's shape from it.
    levelFader = false;
    nameLabel.setVisible (false);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setLookAndFeel (&getMarlumeRotaryLookAndFeel());
    slider.getProperties().set ("topSectionOutputLevel", true);
    slider.setMouseDragSensitivity (360);
    placeForStyle();
}

void KnobControl::enableFxFilmstripStyle (const char* family, bool large, juce::Colour labelColour)
{
    // Unlike the other enable methods this one may be called again with another family or size.
    // Exactly one of the two size flags is set.
    fx40Style = ! large;
    fx50Style = large;
    auto& properties = slider.getProperties();
    // All six properties are written, true for the chosen family and size and false for the rest,
    // so an earlier choice doesn't linger. "Brown" with large set leaves just "fxBrown50Filmstrip"
    // true.
    for (const auto* other : { "White", "Brown", "Black" })
    {
        const auto own = juce::String (other) == family;
        properties.set (juce::String ("fx") + other + "40Filmstrip", own && ! large);
        properties.set (juce::String ("fx") + other + "50Filmstrip", own && large);
    }
    slider.setMouseDragSensitivity (420);
    nameLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::interRegularTypeface(), 12.5f));
    nameLabel.setColour (juce::Label::textColourId, labelColour);
    nameLabel.setMinimumHorizontalScale (0.72f);
    resized();
    repaint();
}

void KnobControl::enableFxWhiteFilmstripStyle (bool large, juce::Colour labelColour) { enableFxFilmstripStyle ("White", large, labelColour); }
void KnobControl::enableFxBrownFilmstripStyle (bool large) { enableFxFilmstripStyle ("Brown", large, juce::Colour (0xff222314)); }
void KnobControl::enableFxBlackFilmstripStyle (bool large, juce::Colour labelColour) { enableFxFilmstripStyle ("Black", large, labelColour); }

void KnobControl::setFxFilmstripLayoutBounds (juce::Rectangle<int> filmstripArea, juce::Rectangle<int> labelArea)
{
    // Call this after the style has been enabled, since the size flag picks the 12 or 8 here. The
    // same numbers are the ring spacings in drawModulationArcs(), so change them together.
    const auto covered = FxFilmstripLayout::cover (filmstripArea, labelArea, fx50Style ? 12 : 8);
    // Both rectangles become relative to the covering one. A strip at x 100 in a cover that starts
    // at x 92 is stored at x 8.
    fxFilmstripBounds = filmstripArea - covered.getPosition();
    fxLabelBounds = labelArea - covered.getPosition();
    // Setting the bounds the component already has wouldn't call resized(), and new inner
    // rectangles would have no effect. That case calls it directly.
    if (getBounds() == covered)
        resized();
    else
        setBounds (covered);
}

void KnobControl::placeForStyle()
{
    // The component's margins around the face depend on the style.
    if (layoutBoundsSet)
        setLayoutBounds (layoutBounds);
    else
        resized();
    repaint();
}

void KnobControl::layoutBadgeHandles()
{
    std::vector<juce::Rectangle<int>> pills;
    // With a sample or a custom curve the list stays empty, and the loop below then hides all
    // handles.
    if (! isSampleSelected() && ! customLfoShape.enabled)
    {
        std::vector<int> sources;
        // Pill, handle and badge share one index. Keep this order, since dragging and painting
        // find the route through it.
        for (size_t i = 0; i < modulationBadges.size() && i < 4; ++i)
            sources.push_back (modulationBadges[i].source);
        pills = BadgePillRow::compute (slider.getBounds(), getWidth(), getHeight(), sources, levelFader, ! singleBadgeRow);
    }
    for (size_t i = 0; i < badgeHandles.size(); ++i)
    {
        auto& handle = *badgeHandles[i];
        handle.setVisible (i < pills.size());
        if (i < pills.size())
            handle.setBounds (pills[i]);
    }
}

bool KnobControl::shouldPlaceBadgeAboveKnob() const
{
    // setLayoutBounds() and resized() both ask this. The margin one adds above the face must equal
    // the offset the other gives the slider, or the face would leave its place.
    for (const auto* prefix : { "osc1_", "osc2_" })
        for (const auto* suffix : { "unison_voices", "unison_detune", "unison_spread", "unison_blend" })
            if (parameterId == juce::String (prefix) + suffix)
                return true;
    for (int envelope = 1; envelope <= 4; ++envelope)
        if (parameterId == "env" + juce::String (envelope) + "_depth" || parameterId == "env" + juce::String (envelope) + "_velocity")
            return true;
    return false;
}

bool KnobControl::shouldPlaceBadgeRightOfKnob() const
{
    return isOneOf (parameterId, { "sub_octave", "sub_phase", "sub_level" });
}

// Gives one state per route in badge order, so callers can pair the two lists by index. The route
// whose pill is being dragged is marked as highlighted.
std::vector<ModulationVisualState> KnobControl::getModulationVisualStates()
{
    std::vector<ModulationVisualState> states;
    const auto stepped = getSteppedDisplayPosition();
    for (size_t i = 0; i < modulationBadges.size(); ++i)
    {
        const auto& badge = modulationBadges[i];
        const auto value = ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (badge.source));
        const auto via = badge.route.getViaSource();
        // A route without a second source has a negative via, and 1 stands in for its value.
        const auto viaValue = via >= 0 ? ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (via)) : 1.0f;
        auto state = ModulationRouteDisplay::makeVisualState (slider, target, badge.amount, badge.polarity, value,
                                                              badgeDrag.getIndex() == (int) i, &badge.route, viaValue);
        // Stepped pitch is rounded after all routes have been added up, so there is one landing
        // point, and the dots of all routes are placed there.
        if (stepped.first)
            state.live = stepped.second;
        states.push_back (state);
    }
    return states;
}

std::pair<bool, float> KnobControl::getSteppedDisplayPosition()
{
    // The first part of the result says whether stepping applies; the second has meaning only
    // then. It takes one of three targets, a descriptor for it and at least one route with a
    // semitone step.
    if (target.value != 1 && target.value != 5 && target.value != 8)
        return { false, 0.0f };
    bool anyStep = false;
    for (const auto& badge : modulationBadges)
        anyStep = anyStep || badge.route.semitoneStep;
    const auto* descriptor = ModulationMatrix::findTarget (target);
    if (! anyStep || descriptor == nullptr)
        return { false, 0.0f };

    // Adds up all routes on the target, stepped or not, because the landing point depends on the
    // total. A contribution that isn't finite is left out, as it would spoil the whole sum.
    float offset = 0.0f;
    for (const auto& badge : modulationBadges)
    {
        const auto value = ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (badge.source));
        const auto via = badge.route.getViaSource();
        const auto viaValue = via >= 0 ? ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (via)) : 1.0f;
        const auto contribution = badge.route.evaluate (value, viaValue, badge.scaledAmount, badge.polarity > 0);
        if (std::isfinite (contribution))
            offset += contribution;
    }
    offset = juce::jlimit (descriptor->min, descriptor->max, offset);
    // Order matters: the clamped sum is first applied to the knob's value within its range, and
    // only the outcome is snapped. Snapping single contributions could land elsewhere: 0.6 and 0.6
    // would become 2, while their sum of 1.2 becomes 1.
    const auto landed = ModulationMatrix::snapCoarsePitchLanding (
        target, ModulationMatrix::applyTargetModulation (target, (float) slider.getValue(), offset, (float) slider.getMinimum(),
                                                         (float) slider.getMaximum()));
    // Turned into a proportion of the travel, as the arcs expect. A result that isn't finite shows
    // at the start of the scale.
    const auto proportion = slider.valueToProportionOfLength (landed);
    return { true, std::isfinite (proportion) ? juce::jlimit (0.0f, 1.0f, (float) proportion) : 0.0f };
}

bool KnobControl::refreshLiveModulationIfMoved (bool waveDisplayChanged)
{
    // Visibility up the parent chain only: the frame asks the window system
    // whether the window shows once, not once per knob.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    bool moved = false;
    const auto stepped = getSteppedDisplayPosition();
    if (stepped.first)
    {
        // The first frame in stepped mode counts as movement, since there is no earlier position
        // to compare with. Later frames repaint only when the landing point changes, not with each
        // small change of the source.
        moved = ! hasLastSteppedPosition || stepped.second != lastSteppedPosition;
        lastSteppedPosition = stepped.second;
    }
    else if (! modulationBadges.empty())
    {
        moved = liveModulationMoved (host, modulationBadges, lastLiveValues);
    }
    hasLastSteppedPosition = stepped.first;

    // The return value tells the caller whether a repaint was requested.
    if (! waveDisplayChanged && ! moved)
        return false;
    // When just the wave picture changed, the rings can stay as they are and a smaller area is
    // enough. On the 72 pixel face, 11 pixels are left out on each side and the 50 in the middle
    // are redrawn.
    if (! moved && topSectionWaveStyle)
        repaint (slider.getBounds().getX() + 11, slider.getBounds().getY() + 11, 50, 50);
    else
        repaint();
    return true;
}

// Compares the sources with the values stored at the last reported movement and updates lastValues
// as it goes, so asking twice in one frame gives false the second time. The caller keeps that
// vector, one per control.
bool KnobControl::liveModulationMoved (const ControlHost& host, const std::vector<ModulationBadge>& badges,
                                      std::vector<float>& lastValues)
{
    bool moved = false;
    if (lastValues.size() != badges.size())
    {
        // A different number of routes invalidates the stored values. The filler lies far from
        // real readings, so the loop below replaces it.
        lastValues.assign (badges.size(), -1000.0f);
        moved = true;
    }
    for (size_t i = 0; i < badges.size(); ++i)
    {
        const auto& badge = badges[i];
        auto value = ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (badge.source));
        // Dividing by the amount takes the depth out again and leaves the route's shaped output,
        // so the threshold below means the same for shallow and deep routes. The test for zero
        // protects that division. For bipolar routes, (value + 1) / 2 maps -1 to 0, 0 to 0.5 and 1
        // to 1.
        if (badge.route.compiled != nullptr && badge.scaledAmount != 0.0f)
        {
            const auto via = badge.route.getViaSource();
            const auto viaValue = via >= 0 ? ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (via)) : 1.0f;
            value = badge.route.evaluate (value, viaValue, badge.scaledAmount, badge.polarity > 0) / badge.scaledAmount;
            if (badge.polarity > 0)
                value = (value + 1.0f) * 0.5f;
            if (! std::isfinite (value))
                value = 0.0f;
        }
        // The stored value moves only when the threshold is passed, so slow drift adds up and
        // isn't lost. Steps of 0.001 go unreported four times and then trigger on the fifth.
        if (std::abs (value - lastValues[i]) > 0.004f)
        {
            lastValues[i] = value;
            moved = true;
        }
    }
    return moved;
}

//==============================================================================
// Menu

juce::PopupMenu KnobControl::makeAssignmentMenu()
{
    return buildAssignmentMenu (host, target, modulationBadges, parameterId, modulatable);
}

// Takes all it needs as arguments, so it can build the menu without a knob. The item numbers are a
// base plus a source or row number, and applyAssignmentMenuResult() takes them apart again, so the
// two must change together.
juce::PopupMenu KnobControl::buildAssignmentMenu (ControlHost& host, modulation::TargetID target,
                                                  const std::vector<ModulationBadge>& modulationBadges,
                                                  const juce::String& parameterId, bool withSources)
{
    juce::PopupMenu menu;
    menu.addItem (viewConnectionsItem, "View connections", ! modulationBadges.empty());
    if (withSources)
    {
        juce::PopupMenu sources;
        const auto offer = host.getModulationOffer();
        // Lists the sources that have a descriptor and that the host currently offers. The source
        // number itself becomes part of the item id.
        for (int source = 0; source < modulation::numSources; ++source)
            if (const auto* descriptor = ModulationMatrix::findSource (modulation::SourceID (source)); descriptor != nullptr && offer.offersSource (source))
                sources.addItem (addSourceItemBase + source, descriptor->label);
        menu.addSubMenu ("Add Mod Source", sources);
    }
    if (! modulationBadges.empty())
    {
        menu.addSeparator();
        for (const auto& badge : modulationBadges)
        {
            // An unknown source shows as "?" and stays in the menu, so its route can still be
            // removed. The tick marks the route's present polarity.
            const auto* descriptor = ModulationMatrix::findSource (modulation::SourceID (badge.source));
            juce::PopupMenu route;
            route.addItem (bypassRowItemBase + badge.row, "Bypass");
            route.addItem (removeRowItemBase + badge.row, "Remove");
            route.addSeparator();
            route.addItem (unipolarRowItemBase + badge.row, "Unipolar", true, badge.polarity == 0);
            route.addItem (bipolarRowItemBase + badge.row, "Bipolar", true, badge.polarity > 0);
            menu.addSubMenu (juce::String (descriptor != nullptr ? descriptor->label : "?") + "  "
                                 + host.getModulationDepthText (target.value, badge.polarity > 0, badge.amount),
                             route);
        }
        menu.addSeparator();
        menu.addItem (bypassAllItem, "Bypass All Modulators");
        menu.addItem (removeAllItem, "Remove All Modulators");
    }
    menu.addSeparator();
    host.addMidiLearnMenuItems (menu, parameterId, midiLearnItem, clearMidiLearnItem);
    return menu;
}

void KnobControl::showAssignmentMenu (juce::Component& anchor)
{
    auto menu = makeAssignmentMenu();
    menu.setLookAndFeel (&anchor.getLookAndFeel());
    juce::Component::SafePointer<KnobControl> safeThis (this);
    // The menu answers later, when the routes may have changed. The list as shown is copied into
    // the callback so that a chosen row is matched with what the user saw. The safe pointer drops
    // the answer if the knob has gone in the meantime.
    host.showPopupMenu (std::move (menu), &anchor, [safeThis, shown = modulationBadges] (int result) {
        if (safeThis != nullptr)
            safeThis->handleAssignmentMenuResult (result, shown);
    });
}

void KnobControl::handleAssignmentMenuResult (int itemId)
{
    // A copy and not a reference: should a host call below lead back to setModulationBadges(), the
    // member would be replaced while still being read.
    const auto shown = modulationBadges;
    handleAssignmentMenuResult (itemId, shown);
}

void KnobControl::handleAssignmentMenuResult (int itemId, const std::vector<ModulationBadge>& shown)
{
    applyAssignmentMenuResult (host, target, parameterId, itemId, shown, *this);
}

void KnobControl::applyAssignmentMenuResult (ControlHost& host, modulation::TargetID target, const juce::String& parameterId,
                                             int itemId, const std::vector<ModulationBadge>& shown, juce::Component& anchor)
{
    // Joins the row number with the source and target it had when the menu opened. With those the
    // host can tell a row that now holds another route from the one that was chosen.
    const auto keyOf = [target, &shown] (int row) {
        for (const auto& badge : shown)
            if (badge.row == row)
                return ControlHost::RowKey { row, badge.source, target.value };
        return ControlHost::RowKey { row, -1, -1 }; // matches no row
    };
    // Each row command owns 100000 numbers from its base, so base + 7 means row 7. The bases must
    // lie at least that far apart, or one command would be taken for another.
    const auto inRange = [itemId] (int base) { return itemId >= base && itemId < base + 100000; };

    // The order of the tests matters. A dismissed menu gives 0 and ends here, then the MIDI learn
    // items get their turn, and only then are the numbers read as sources or rows.
    if (itemId == viewConnectionsItem)
        host.showKnobConnections (target, anchor);
    else if (itemId <= 0)
        return;
    else if (host.handleMidiLearnMenuResult (itemId, parameterId, midiLearnItem, clearMidiLearnItem))
        return;
    else if (itemId >= addSourceItemBase && itemId < addSourceItemBase + 100)
        host.assignModulationFromDrag (itemId - addSourceItemBase, target);
    else if (inRange (bypassRowItemBase))
        host.setModulationAssignmentEnabledByRow (keyOf (itemId - bypassRowItemBase), false, true);
    else if (inRange (removeRowItemBase))
        host.clearModulationAssignmentByRow (keyOf (itemId - removeRowItemBase), true, true);
    else if (inRange (unipolarRowItemBase))
        host.setModulationAssignmentPolarityByRow (keyOf (itemId - unipolarRowItemBase), 0);
    else if (inRange (bipolarRowItemBase))
        host.setModulationAssignmentPolarityByRow (keyOf (itemId - bipolarRowItemBase), 1);
    else if (itemId == removeAllItem)
        host.clearModulationAssignment (target, -1);
    else if (itemId == bypassAllItem)
    {
        // Collects a key for each route the menu showed and passes them on in one call. A route
        // added while the menu was open isn't touched.
        std::vector<ControlHost::RowKey> rows;
        for (const auto& badge : shown)
            rows.push_back ({ badge.row, badge.source, target.value });
        host.bypassModulationAssignments (std::move (rows));
    }
}

//==============================================================================
// Layout and drawing

void KnobControl::setLayoutBounds (juce::Rectangle<int> r)
{
    // The rectangle is where the face should appear. The component itself becomes larger to hold
    // rings and pills, and resized() insets the slider by the same margin. A 24 pixel strip at
    // (100, 50) gets bounds (93, 43, 38, 61), and its slider at (7, 7) lands on (100, 50) again.
    // The original is stored so later calls start from it and not from bounds already grown.
    layoutBounds = r;
    layoutBoundsSet = true;
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    // Both cases add 37 pixels of height, 30 on the side of the pills and 7 on the other. Only the
    // split changes with the pill position.
    if (synth24Style || synth42Style || synth50Style)
        setBounds (x - 7, shouldPlaceBadgeAboveKnob() ? y - 30 : y - 7, w + 14, h + 37);
    else if (synth36Style)
    {
        // LFO knobs are widened to 88 pixels when that gives a margin of at least 10. A 36 pixel
        // face gets (88 - 36) / 2 = 26 on each side; a 70 pixel one would get 9 and keeps the
        // normal margin.
        auto m = 9;
        if (parameterId.startsWith ("lfo") && (88 - w) / 2 >= 10)
            m = (88 - w) / 2;
        setBounds (x - m, y - 9, w + 2 * m, h + 41);
    }
    else if (nuvraArp40Style || nuvraArp60Style)
        setBounds (x - 7, y - 7, w + 14, h + 37);
    else if (topSectionWaveStyle)
        setBounds (oscillatorWaveKnob ? juce::Rectangle<int> (x - 9, y - 42, w + 18, h + 74) : juce::Rectangle<int> (x - 9, y - 9, w + 18, h + 41));
    else if (topSectionFilmstrip)
    {
        // The 9 pixel margin holds the rings. Pills add 23 pixels above, 30 to the right or 23
        // below the face.
        if (shouldPlaceBadgeAboveKnob())
            setBounds (x - 9, y - 32, w + 18, h + 41);
        else if (shouldPlaceBadgeRightOfKnob())
            setBounds (x - 9, y - 9, w + 48, h + 18);
        else
            setBounds (x - 9, y - 9, w + 18, h + 41);
    }
    else if (modulatable && levelFader)
    {
        // A fader widens only as far as its pill row needs, by 42 pixels at most. A row of 50 on a
        // fader 30 wide gives 24 extra, half on each side. resized() centres the slider at its old
        // width, so the face stays put when routes come and go.
        const auto e = juce::jlimit (0, 42, getPreferredBadgeRowWidth() + 4 - w);
        setBounds (x - e / 2, y, w + e, h + 12);
    }
    else if (modulatable && ! oscillatorWaveKnob && shouldPlaceBadgeRightOfKnob())
        setBounds (x, y, w + 30, h);
    else if (modulatable && ! oscillatorWaveKnob && filterFilmstrip)
        setBounds (x - 11, y - 11, w + 22, h + 45);
    else if (modulatable && ! oscillatorWaveKnob)
        setBounds (shouldPlaceBadgeAboveKnob() ? juce::Rectangle<int> (x, y - 23, w, h + 23) : juce::Rectangle<int> (x, y, w, h + 23));
    else
        setBounds (r);
}

void KnobControl::resized()
{
    const auto W = getWidth(), H = getHeight();
    // Hidden by default; the two branches that use the name show it again. The styles set by
    // enable methods are tested before most flags from the constructor, because a knob can carry
    // both and the later choice must win.
    nameLabel.setVisible (false);
    clearModulationButton.setBounds (W - 25, 7, 18, 18);
    auto clearButtonRow = false;

    if (fx40Style || fx50Style)
    {
        nameLabel.setVisible (true);
        nameLabel.setBounds (fxLabelBounds);
        slider.setBounds (fxFilmstripBounds);
    }
    else if (synth24Style || synth42Style || synth50Style)
    {
        // The face fills the layout rectangle; the style's size without one.
        const auto s = synth24Style ? 24 : synth42Style ? 42 : 50;
        const auto w = layoutBoundsSet ? layoutBounds.getWidth() : s, h = layoutBoundsSet ? layoutBounds.getHeight() : s;
        // The offsets 30 and 7 repeat the margins of setLayoutBounds(). Changing one without the
        // other moves the face.
        slider.setBounds (7, shouldPlaceBadgeAboveKnob() ? 30 : 7, w, h);
    }
    else if (synth36Style)
    {
        const auto a = layoutBoundsSet ? layoutBounds.getWidth() : 36, b = layoutBoundsSet ? layoutBounds.getHeight() : 36;
        // Centred instead of using a fixed offset, since the side margin is wider for LFO knobs.
        slider.setBounds ((W - a) / 2, 9, a, b);
    }
    else if (nuvraArp40Style || nuvraArp60Style)
    {
        const auto s = nuvraArp60Style ? 60 : 40;
        slider.setBounds (7, 7, layoutBoundsSet ? layoutBounds.getWidth() : s, layoutBoundsSet ? layoutBounds.getHeight() : s);
    }
    else if (topSectionWaveStyle)
    {
        // The width serves for both sides, so this face stays square whatever height the layout
        // rectangle has.
        const auto a = layoutBoundsSet ? layoutBounds.getWidth() : 72;
        wavetableNameButton.setVisible (oscillatorWaveKnob);
        if (oscillatorWaveKnob)
        {
            wavetableNameButton.setBounds ((W - 88) / 2, 0, 89, 14);
            // The 42 pixels above match the margin in setLayoutBounds() and leave room for the
            // name button at the top.
            slider.setBounds ((W - a) / 2, 42, a, a);
        }
        else
            slider.setBounds ((W - a) / 2, 9, a, a);
    }
    else if (topSectionFilmstrip)
        slider.setBounds (9, shouldPlaceBadgeAboveKnob() ? 32 : 9, 30, 30);
    else if (filterFilmstrip)
        slider.setBounds (11, 11, 42, 42);
    else if (oscillatorWaveKnob && slider.getProperties().contains ("topSectionWaveOverlay"))
    {
        wavetableNameButton.setVisible (true);
        wavetableNameButton.setBounds (0, 0, W, 34);
        slider.setBounds ((W - 66) / 2, 37, 66, 66);
    }
    else if (pitchOverlay || noiseOverlay || outputLevelStyle)
    {
        // These faces have a fixed size and shrink only when the component is smaller than that.
        const auto s = pitchOverlay ? 44 : noiseOverlay ? 48 : 76;
        slider.setBounds (0, 0, juce::jmin (W, s), juce::jmin (H, s));
    }
    else if (levelFader)
    {
        // Takes off the 12 pixels that setLayoutBounds() added for pills. The next step takes back
        // the extra width.
        auto area = getLocalBounds().withTrimmedBottom (modulatable ? juce::jmin (12, H) : 0);
        if (layoutBoundsSet)
            area = area.withSizeKeepingCentre (juce::jmin (area.getWidth(), layoutBounds.getWidth()), area.getHeight());
        slider.setBounds (area);
    }
    else
    {
        // Keeps 23 pixels at the bottom for pills and at least 16 at the top for the name. A
        // control of 60 by 100 gives a = 77 and s = 60, so the name gets 17 pixels and the knob
        // ends at 77. The lower limits keep the sizes positive while the component is still empty.
        const auto a = juce::jmax (1, modulatable ? H - 23 : H);
        const auto s = juce::jmax (1, juce::jmin (a - 16, W));
        nameLabel.setVisible (true);
        nameLabel.setBounds (0, 0, W, juce::jmax (0, a - s));
        slider.setBounds ((W - s) / 2, a - s, s, s);
        clearButtonRow = true;
    }

    if (! clearButtonRow)
        clearModulationButton.setVisible (false);
    // Comes last, since the pills are placed around the slider's new bounds.
    layoutBadgeHandles();
}

bool KnobControl::isStyled() const
{
    // Decides on which side of the slider the arcs are painted: paint() draws them beneath it for
    // these styles, paintOverChildren() above it for the others. Top-section strips and the output
    // level are absent because their rings belong over the face.
    return synth24Style || synth36Style || synth42Style || synth50Style || topSectionWaveStyle || oscillatorWaveKnob
        || pitchOverlay || noiseOverlay || filterFilmstrip || nuvraArp40Style || nuvraArp60Style || fx40Style || fx50Style;
}

juce::Rectangle<float> KnobControl::getArcBounds()
{
    if (filterFilmstrip)
        return slider.getBounds().toFloat();
    // The look-and-feel gives the layout relative to the slider, so it is moved into this
    // component's coordinates, where the arcs are drawn.
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
    return layout.sliderBounds.translated (slider.getX(), slider.getY()).toFloat();
}

void KnobControl::drawModulationArcs (juce::Graphics& g)
{
    if (isSampleSelected() || modulationBadges.empty())
        return;

    const auto bounds = getArcBounds();
    const auto states = getModulationVisualStates();

    if (levelFader && ! outputLevelStyle)
    {
        const auto h = bounds.getHeight();
        // The travel covers only part of the fader's picture. At a height of 100, proportion 0
        // lies at 86.3 and proportion 1 at 13.1, with y running downwards.
        const auto yOf = [&] (float p) { return bounds.getY() + 0.8628f * h - 0.7317f * h * juce::jlimit (0.0f, 1.0f, p); };
        for (size_t i = 0; i < states.size(); ++i)
        {
            const auto& state = states[i];
            if (std::abs (state.rangeStart - state.rangeEnd) <= 0.001f)
                continue;
            // Routes stand side by side, the first 10 pixels right of the centre and each further
            // one 3.5 to the right of it.
            const auto x = bounds.getCentreX() + 10.0f + 3.5f * (float) i;
            const auto colour = ModulationSourceDrag::getSourceColour (modulationBadges[i].source);
            const auto width = state.highlighted ? 3.35f : 2.75f;
            g.setColour (colour.withAlpha (state.highlighted ? 0.98f : 0.82f));
            g.drawLine (x, yOf (state.rangeStart), x, yOf (state.rangeEnd), width);
            g.setColour (colour.withAlpha (0.96f));
            g.drawLine (x - 3.0f, yOf (state.rangeEnd), x + 3.0f, yOf (state.rangeEnd), 1.0f);
            if (state.bipolar)
                g.drawLine (x - 3.0f, yOf (state.rangeStart), x + 3.0f, yOf (state.rangeStart), 1.0f);
            g.setColour (colour.brighter (0.9f));
            g.fillEllipse (juce::Rectangle<float> (width, width).withCentre ({ x, yOf (state.live) }));
        }
        return;
    }

    // Styled faces use the fixed 290 degree sweep; plain ones take the angles the slider itself
    // was given, so the arcs follow its pointer.
    const auto anyStyle = isStyled() || outputLevelStyle || topSectionFilmstrip;
    auto startAngle = styledStartAngle, endAngle = styledEndAngle;
    if (! anyStyle)
    {
        const auto rotary = slider.getRotaryParameters();
        startAngle = rotary.startAngleRadians;
        endAngle = rotary.endAngleRadians;
    }

    ArcStyle style;
    style.filterStyle = filterFilmstrip;
    style.styled = synth24Style || synth36Style || synth42Style || synth50Style || topSectionFilmstrip || topSectionWaveStyle
                || oscillatorWaveKnob || pitchOverlay || noiseOverlay || outputLevelStyle || nuvraArp40Style || nuvraArp60Style
                || fx40Style || fx50Style;
    // Narrower than the list above: the pitch, noise, oscillator wave and output level faces are
    // styled without being ring styles, and unless another flag adds one, their arcs stack inwards
    // from the edge.
    style.ringStyle = synth24Style || synth36Style || synth42Style || synth50Style || topSectionFilmstrip || topSectionWaveStyle
                   || filterFilmstrip || nuvraArp40Style || nuvraArp60Style || fx40Style || fx50Style;
    style.count = (int) states.size();
    // The spacing is the full width of the band that all routes share outside the face. It has to
    // fit in the margin from setLayoutBounds(), such as 9 for the wave face or 7 for the 24, 42
    // and 50 pixel strips, or the outer rings would be clipped at the component's edge.
    if (topSectionWaveStyle) style.ringSpacing = 9.0f;
    else if (nuvraArp40Style) style.ringSpacing = 6.0f;
    else if (nuvraArp60Style) style.ringSpacing = 7.0f;
    else if (fx40Style) style.ringSpacing = 8.0f;
    else if (fx50Style) style.ringSpacing = 12.0f;
    else if (filterFilmstrip || synth24Style || topSectionFilmstrip || synth42Style || synth50Style) style.ringSpacing = 7.0f;
    else if (synth36Style) style.ringSpacing = (float) slider.getWidth() / 6.0f;

    for (size_t i = 0; i < states.size(); ++i)
        drawDepthArc (g, bounds, states[i], modulationBadges[i].source, (int) i, startAngle, endAngle, style);
}

void KnobControl::paintBadgePills (juce::Graphics& g)
{
    // The handles only take the mouse; their picture is painted here. Following their visibility
    // keeps what is drawn and what can be grabbed the same.
    for (size_t i = 0; i < badgeHandles.size() && i < modulationBadges.size(); ++i)
        if (badgeHandles[i]->isVisible())
            drawPill (g, badgeHandles[i]->getBounds().toFloat(), modulationBadges[i].source, badgeDrag.getIndex() == (int) i);
}

void KnobControl::paint (juce::Graphics& g)
{
    // A custom curve replaces the knob, so neither this method nor paintOverChildren() draws
    // anything for it.
    if (customLfoShape.enabled)
        return;
    if (synth24Style && parameterId == "osc1_pm_amount")
    {
        // The phase-modulation knob sits on its own patch of the panel art:
        // a well cut from a lower panel, so only its round part is taken
        // onto the oscillator panel.
        using Layout = resources::EditorArtworkLayout;
        constexpr auto source = Layout::pmWellPixels;
        const auto panel = resources::BandedPngDecoder::embedded (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize);
        // Skips the patch when the image didn't decode or is too small to hold the rectangle.
        if (panel.isValid() && panel.getBounds().contains (juce::Rectangle<int> (source.x, source.y, source.w, source.h)))
        {
            const auto centre = slider.getBounds().getCentre();
            // Four pixels beyond the face: a 24 pixel knob gives a radius of 16, a circle 32
            // across that fits inside the 34 by 36 pixels drawn below.
            const auto radius = 0.5f * (float) slider.getWidth() + 4.0f;
            // Restores the clip and the resampling quality at the end of the block. Without it the
            // arcs drawn afterwards would be cut to the circle.
            juce::Graphics::ScopedSaveState saved (g);
            juce::Path well;
            well.addEllipse ((float) centre.x - radius, (float) centre.y - radius, 2.0f * radius, 2.0f * radius);
            g.reduceClipRegion (well);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (panel, centre.x - 17, centre.y - 18, 34, 36, source.x, source.y, source.w, source.h);
        }
    }
    if (isStyled())
        drawModulationArcs (g);
}

void KnobControl::paintOverChildren (juce::Graphics& g)
{
    if (customLfoShape.enabled)
        return;
    // The top-section strips draw their rings over the face, like the plain knobs.
    if (! isStyled() || outputLevelStyle)
        drawModulationArcs (g);
    if (outputLevelStyle)
        drawOutputLevelReadout (g);
    // Pills go over the arcs, and the drop highlight goes over both, so the source being dropped
    // stays readable.
    paintBadgePills (g);
    if (dropHoverActive)
        drawDropHover (g, slider.getBounds().toFloat(), hoveredSourceId, levelFader);
}

void KnobControl::drawOutputLevelReadout (juce::Graphics& g)
{
    // The level as "n%" of the knob's travel, a glowing orange word on the face.
    const auto value = slider.getValue();
    // Checked before and after the conversion, so a bad value reads as "0%". A proportion of 0.736
    // reads as "74%".
    auto p = std::isfinite (value) ? slider.valueToProportionOfLength (value) : 0.0;
    p = std::isfinite (p) ? juce::jlimit (0.0, 1.0, p) : 0.0;
    const auto text = juce::String (juce::roundToInt (p * 100.0)) + "%";

    const auto box = slider.getBounds().reduced (5).toFloat();
    juce::GlyphArrangement glyphs;
    // The text is turned into a path because the glow and the fill need the same outline.
    glyphs.addFittedText (MarlumeFonts::interSemiBold (18.0f), text, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                          juce::Justification::centred, 1, 0.72f);
    juce::Path textPath;
    glyphs.createPath (textPath);

    const juce::Colour orange (0xffc16f35);
    // A tight, strong shadow and a wide, weak one, both without offset, give the glow. The solid
    // text goes on top of them.
    juce::DropShadow (orange.withAlpha (0.525f), 3, {}).drawForPath (g, textPath);
    juce::DropShadow (orange.withAlpha (0.3f), 6, {}).drawForPath (g, textPath);
    g.setColour (orange);
    g.fillPath (textPath);
}

//==============================================================================
// Badge amount drag

void KnobControl::beginBadgeAmountDrag (int index, const juce::MouseEvent&)
{
    // Handles exist for all four slots whether or not a route fills them, so the index is checked
    // against the current list.
    if (index < 0 || index >= (int) modulationBadges.size())
        return;
    const auto& badge = modulationBadges[(size_t) index];
    badgeDrag.begin (index, { badge.row, badge.source, target.value, badge.amount, badge.polarity });
    // Must follow begin(), because the text is formatted with the polarity held by the badge drag.
    if (modulatable && isCoarsePitchTarget())
        showCoarseRangeText (badge.amount);
    repaint();
}

void KnobControl::dragBadgeAmount (int index, const juce::MouseEvent& event)
{
    // Ignores movement once the drag has stopped, movement from another handle and a route without
    // a valid row.
    if (! badgeDrag.isActive() || index != badgeDrag.getIndex() || badgeDrag.getRow() < 0)
        return;

    const auto fine = event.mods.isCommandDown();
    const auto coarse = modulatable && isCoarsePitchTarget();
    BadgeAmountDrag::Bend bend;
    // The snapping function is set only for coarse pitch with a usable range. With the command key
    // held it stays empty, so fine dragging isn't pulled to whole steps.
    if (coarse && ! fine)
        if (const auto* range = ModulationMatrix::getTargetKnobRange (target); range != nullptr && range->start < range->end)
        {
            const auto reach = BadgeAmountDrag::reachOf (badgeDrag.getPolarity());
            const auto minimum = range->start, maximum = range->end;
            const auto value = slider.getValue();
            // Captures plain copies of the numbers, so it holds no reference to the knob or the
            // range. The knob's value is read anew for each mouse move.
            bend = [reach, minimum, maximum, value] (float amount) {
                return BadgeAmountDrag::snapToWholeLanding (amount, reach, minimum, maximum, value);
            };
        }

    badgeDrag.drag (index, event.getDistanceFromDragStartY(), fine, bend);
    // Asked again because the drag can end itself inside the call above, and the text would then
    // describe an edit that is over.
    if (coarse && badgeDrag.isActive())
        showCoarseRangeText (badgeDrag.getTargetAmount());
    repaint();
}

void KnobControl::endBadgeAmountDrag()
{
    // Runs on each release of a handle, also when no drag took place. hideCoarseModulationRange()
    // returns at once if no text was shown.
    badgeDrag.end();
    hideCoarseModulationRange();
    repaint();
}

juce::String KnobControl::formatCoarseModulationRangeText (float amount) const
{
    // Stands in when the target has no range, or one whose start isn't below its end.
    auto minimum = -48.0f, maximum = 48.0f;
    if (const auto* range = ModulationMatrix::getTargetKnobRange (target); range != nullptr && range->start < range->end)
        minimum = range->start, maximum = range->end;
    return BadgeAmountDrag::formatPitchReach (amount, badgeDrag.getPolarity(), minimum, maximum, slider.getValue());
}

void KnobControl::showCoarseRangeText (float amount)
{
    coarseRangeShown = true;
    const auto text = formatCoarseModulationRangeText (amount);
    nameLabel.setText (text, juce::dontSendNotification);
    if (externalValueLabel != nullptr)
    {
        // Cancels a caption restore still waiting, as mouseDown() does, so the range text isn't
        // replaced during the drag.
        ++labelSerial;
        externalValueLabel->setText (text, juce::dontSendNotification);
    }
}

void KnobControl::hideCoarseModulationRange()
{
    if (! coarseRangeShown)
        return;
    coarseRangeShown = false;
    if (externalValueLabel != nullptr)
    {
        // The same delayed restore as in mouseUp(), with one more condition: a range text shown
        // again in the meantime also stops it.
        const auto serial = ++labelSerial;
        juce::Component::SafePointer<KnobControl> safeThis (this);
        juce::Timer::callAfterDelay (externalCaptionHoldMs, [safeThis, serial] {
            if (safeThis == nullptr || safeThis->sliderMouseDown || safeThis->coarseRangeShown
                || safeThis->labelSerial != serial || safeThis->externalValueLabel == nullptr)
                return;
            safeThis->externalValueLabel->setText (safeThis->externalValueCaption, juce::dontSendNotification);
        });
    }
    if (sliderHovered || sliderMouseDown)
        updateDragValueLabel();
    else
        showCaption();
}

//==============================================================================
// Wave knobs

bool KnobControl::isEnvelopeTimeParameter() const
{
    // Matches "env1_attack" to "env4_release", four stages for each of four envelopes. Depth and
    // velocity aren't times and keep the normal drag distance.
    for (int envelope = 1; envelope <= 4; ++envelope)
        for (const auto* stage : { "attack", "hold", "decay", "release" })
            if (parameterId == "env" + juce::String (envelope) + "_" + stage)
                return true;
    return false;
}

void KnobControl::setWaveDisplay (std::unique_ptr<KnobWaveDisplay> display)
{
    waveDisplay = std::move (display);
    // Whether a sample is selected depends on the display, and that decides if the pills may show,
    // so they are laid out again.
    layoutBadgeHandles();
    repaint();
}

void KnobControl::updateWavetableDisplay()
{
    // A knob without a wave display is normal. This and the other forwarding calls then do nothing
    // or return false.
    if (waveDisplay != nullptr)
        waveDisplay->update();
}

void KnobControl::showWavetableBrowser (bool showUserTab)
{
    if (waveDisplay != nullptr)
        waveDisplay->showBrowser (showUserTab);
}

void KnobControl::selectWavetableCatalogEntry (int entry)
{
    if (waveDisplay != nullptr)
        waveDisplay->selectCatalogEntry (entry);
}

void KnobControl::refreshCustomLfoShape (int lfo)
{
    auto shape = host.getCustomLfoShape (lfo);
    if (! shape.isValid())
        shape = {}; // malformed shapes read as the default, as the engine plays them
    // Stops here when the shape is unchanged, so calling this repeatedly doesn't render the curve
    // or repaint each time.
    if (shape.hasSameShapeAs (customLfoShape))
        return;
    // Stored before the steps below, because the pill layout and the painting read the enabled
    // flag from this member.
    customLfoShape = shape;

    auto& properties = slider.getProperties();
    if (shape.enabled)
    {
        // Every 8th sample of the table the engine plays: knob, preview and
        // sound share one curve.
        std::array<float, modulation::CustomLfoTable::numSamples> samples {};
        shape.render (samples);
        juce::Array<juce::var> curve;
        curve.ensureStorageAllocated (customCurvePoints);
        // The highest index read is (customCurvePoints - 1) * 8 and must stay below the table's
        // sample count. Keep that in mind when changing either constant.
        for (int i = 0; i < customCurvePoints; ++i)
            curve.add (samples[(size_t) (i * 8)]);
        properties.set ("customLfoCurve", curve);
    }
    else
    {
        properties.remove ("customLfoCurve");
    }

    // Disabled as well as hidden, so the slider accepts no input while the curve is in charge.
    // Switching the custom shape off restores both.
    slider.setEnabled (! shape.enabled);
    slider.setVisible (! shape.enabled);
    slider.setTooltip (shape.enabled ? "Custom LFO active; use EDIT to change the curve" : juce::String());
    layoutBadgeHandles();
    repaint();
}

// Sources 4 to 7 are the four LFOs, so source 6 uses entry 2, which is "lfo3_mode". The preview is
// used only when its function is set and the mode reads 0.5 or more; otherwise the host's value is
// returned.
float KnobControl::liveSourceValue (int source) const
{
    // A Poly LFO runs inside each voice and publishes nothing of its own:
    // the editor's idle preview stands in for it.
    if (source >= 4 && source <= 7 && polyLfoValue)
        if (const auto* mode = lfoModeValues[source - 4]; mode != nullptr && mode->load() >= 0.5f)
            return ModulationRouteDisplay::sanitiseSourceValue (polyLfoValue (source - 4));
    return ModulationRouteDisplay::sanitiseSourceValue (host.getModulationSourceDisplayValue (source));
}

bool KnobControl::isShowingInParents() const
{
    // Checks the visible flags alone, as refreshLiveModulationIfMoved() does. It can return true
    // for a control that isn't in a window.
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

bool KnobControl::refreshWaveDisplayPosition (float snapshotPosition, bool snapshotLive, bool previewEnabled)
{
    return waveDisplay != nullptr && waveDisplay->refreshPosition (snapshotPosition, snapshotLive, previewEnabled);
}

bool KnobControl::refreshPmWaveDisplay (KnobControl& vco1, KnobControl& vco2)
{
    return waveDisplay != nullptr && waveDisplay->refreshPhaseModulation (vco1, vco2);
}

bool KnobControl::isSampleSelected() const
{
    // Index 0 and below mean no sample. A true result blocks presses and drops and hides arcs and
    // pills, so the knob is then only a display.
    return waveDisplay != nullptr && waveDisplay->getSampleSourceIndex() > 0;
}
//==============================================================================
// Shared drawing

void KnobControl::drawDepthArc (juce::Graphics& g, juce::Rectangle<float> bounds, const ModulationVisualState& state, int source,
                                int index, float startAngle, float endAngle, const ArcStyle& style)
{
    // The full name is needed: inside this method the short one would find the member itself and
    // recurse without end. The same goes for drawDropHover() below.
    marlume::ui::drawDepthArc (g, bounds, state, source, index, startAngle, endAngle, style);
}

void KnobControl::drawBadgePill (juce::Graphics& g, juce::Rectangle<float> area, int source, bool highlighted)
{
    drawPill (g, area, source, highlighted);
}

void KnobControl::drawDropHover (juce::Graphics& g, juce::Rectangle<float> bounds, int source, bool faderShape)
{
    marlume::ui::drawDropHover (g, bounds, source, faderShape);
}
} // namespace marlume::ui

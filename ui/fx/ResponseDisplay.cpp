/*
 * Turns a filter slot's parameters and telemetry into a response snapshot and paints it as a graph
 * that can be dragged. Each UI frame only asks for a repaint; paint then gathers a telemetry read
 * and a ParameterReading, makeResponse merges them into one snapshot, and paintResponse draws from
 * that alone. Mouse edits go straight to the host parameters in normalised 0 to 1 units, and the
 * curve picks them up at its next paint. The dragging flag pairs the change gestures: mouseDown
 * opens them and every other route out ends in endDrag.
 */
#include "ui/fx/ResponseDisplay.h"

#include "fx/FxFilterModes.h"
#include "plugin/PluginProcessor.h"
#include "parameters/FilterExpansionState.h"
#include "parameters/ParameterIds.h"
#include "common/FixedDecimalText.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
// Indexes into SlotIds and raw, so the order here has to match the order in which the caller lists
// the ids.
enum Column
{
    modeColumn,
    cutoffColumn,
    resonanceColumn,
    driveColumn,
    keyTrackColumn,
    mixColumn,
    vowelColumn,
    bypassColumn
};

constexpr float topDb = 30.0f;
constexpr float rangeDb = 72.0f;
constexpr std::uint8_t combMode = 7;

// Maps decibels to a y inside the area, clamped at both edges: 30 dB is the top, -42 dB the
// bottom, and 0 dB lies 30/72, about 42 %, of the way down. A non-finite level goes to the bottom,
// so no NaN reaches a path.
float levelY (juce::Rectangle<float> area, float db) noexcept
{
    const auto t = std::isfinite (db) ? juce::jlimit (0.0f, 1.0f, (topDb - db) / rangeDb) : 1.0f;
    return area.getY() + area.getHeight() * t;
}

float positiveOr (float value, float fallback) noexcept
{
    return std::isfinite (value) && value > 0.0f ? value : fallback;
}
} // namespace

ResponseDisplay::ResponseDisplay (MARLUMEAudioProcessor& p, juce::AudioProcessorValueTreeState& s, int slot, const SlotIds& slotIds)
    : processor (p),
      state (s),
      slotId (slot),
      ids (slotIds),
      modelId (parameters::ids::fxRack::multimodeFilterModel[(size_t) juce::jlimit (1, 16, slot) - 1][0])
{
    gridColour = panelOutlineColour.withAlpha (0.19f);
    // An id may be null when the slot lacks that parameter. Its raw pointer then stays null and
    // readParameters uses a fallback, so every use of these pointers has to allow for null.
    for (size_t i = 0; i < ids.size(); ++i)
        raw[i] = ids[i] != nullptr ? state.getRawParameterValue (ids[i]) : nullptr;
    rawModel = state.getRawParameterValue (modelId);
    cutoffParameter = ids[cutoffColumn] != nullptr ? state.getParameter (ids[cutoffColumn]) : nullptr;
    resonanceParameter = ids[resonanceColumn] != nullptr ? state.getParameter (ids[resonanceColumn]) : nullptr;

    setName ("Interactive multimode filter response");
    setTooltip ("Drag horizontally for cutoff and vertically for resonance");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

ResponseDisplay::~ResponseDisplay()
{
    // Closes a gesture still open, so the host is not left with a parameter that seems held.
    endDrag();
}

ResponseDisplay::ParameterReading ResponseDisplay::readParameters() const
{
    // Relaxed loads suffice because each value stands on its own; the reading may mix values from
    // just before and just after a change, and the next frame replaces it.
    const auto read = [this] (Column c, float fallback) {
        return raw[(size_t) c] != nullptr ? raw[(size_t) c]->load (std::memory_order_relaxed) : fallback;
    };
    ParameterReading reading;
    reading.hasMode = raw[modeColumn] != nullptr;
    reading.mode = read (modeColumn, 1.0f);
    reading.model = rawModel != nullptr ? rawModel->load (std::memory_order_relaxed) : 0.0f;
    reading.cutoffHz = read (cutoffColumn, 8000.0f);
    reading.resonance = read (resonanceColumn, 0.0f);
    reading.drive = read (driveColumn, 0.0f);
    reading.mix = read (mixColumn, 1.0f);
    reading.vowel = read (vowelColumn, 0.0f);
    reading.bypassed = read (bypassColumn, 0.0f) >= 0.5f;
    reading.sampleRate = processor.getSampleRate();
    return reading;
}

// Accepts telemetry only when its slot, generation and mode are in range and the figures are
// finite. The mode limit of 10 matches the 11 entries that makeResponse indexes as 0..10.
bool ResponseDisplay::isUsable (const fx::MultimodeFilterTelemetrySnapshot& t) noexcept
{
    return t.live && t.slotId >= 1 && t.slotId <= 16 && t.generation > 0 && t.mode <= 10
        && std::isfinite (t.sampleRate) && t.sampleRate > 0.0f && std::isfinite (t.cutoffHz)
        && std::isfinite (t.effectiveCutoffHz) && t.effectiveCutoffHz > 0.0f && std::isfinite (t.resonance);
}

float ResponseDisplay::upperCutoffLimit (double sampleRate, std::uint8_t mode) noexcept
{
    // 19845 Hz is 0.45 x 44100 and serves for an invalid rate or one below 44.1 kHz. At 48 kHz,
    // 0.45 x 48000 gives 21600, which the next cap brings down to 20000; comb mode then stops at
    // 10000.
    auto limit = 19845.0f;
    if (std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate >= 44100.0)
        limit = (float) (0.45 * std::min (sampleRate, 192000.0));
    limit = std::min (limit, 20000.0f);
    return mode == combMode ? std::min (limit, 10000.0f) : limit;
}

fx::MultimodeFilterResponseSnapshot ResponseDisplay::makeResponse (const fx::MultimodeFilterTelemetrySnapshot& telemetry,
                                                                   const ParameterReading& p, int slot,
                                                                   std::int64_t generation)
{
    // Works on a copy, so fields not overwritten below keep what the telemetry read returned.
    auto s = telemetry;
    const auto usable = isUsable (telemetry);

    // Without usable telemetry the mode comes from the parameters. A model of 1..11 wins and maps
    // to display index 0..10, so 3 gives index 2 and 14 is held at 10. Model 0 falls back to the
    // older mode parameter, translated through a nine-entry table, with 1 standing in when that
    // parameter is absent or not finite.
    if (! usable)
    {
        const auto model = std::isfinite (p.model) ? (int) std::lround (p.model) : 0;
        int displayIndex = 0;
        if (model >= 1)
            displayIndex = std::min (model, 11) - 1;
        else
        {
            const auto mode = p.hasMode && std::isfinite (p.mode) ? (int) std::lround (p.mode) : 1;
            displayIndex = parameters::filter_expansion::FilterExpansionState::fxLegacyToVisible[(size_t) juce::jlimit (0, 8, mode)];
        }
        s.mode = fx::fxFilterModesInProductOrder[(size_t) juce::jlimit (0, 10, displayIndex)];
    }

    s.slotId = slot;
    // A slotGeneration of 0 becomes 1 here, which together with live = true marks the merged
    // snapshot as a running slot even when no telemetry arrived.
    s.generation = std::max<std::int64_t> (generation, 1);
    s.sampleRate = std::isfinite (p.sampleRate) && p.sampleRate > 1000.0 ? (float) p.sampleRate : 44100.0f;
    s.cutoffHz = p.cutoffHz;
    s.resonance = p.resonance;
    s.drive = p.drive;
    s.mix = p.mix;
    s.vowel = p.vowel;
    s.bypassed = p.bypassed;
    s.live = true;

    // Has to follow the mode choice above, since comb mode has a lower limit.
    const auto upper = upperCutoffLimit (s.sampleRate, s.mode);
    auto effective = s.cutoffHz;
    // Offsets are applied to the parameter's cutoff, not to the telemetry's, so a drag shows
    // without delay. Twelve semitones double the frequency: 1000 Hz with an offset of 7 and key
    // tracking of 5 gives 2000 Hz.
    if (usable)
        effective = s.cutoffHz * std::exp2 ((telemetry.cutoffOffsetSemitones + telemetry.keyTrackSemitones) / 12.0f);
    // The finite test is needed because jlimit passes a NaN through unchanged.
    s.effectiveCutoffHz = std::isfinite (effective) ? juce::jlimit (20.0f, upper, effective) : juce::jlimit (20.0f, upper, 8000.0f);

    return fx::MultimodeFilterResponseModel::calculate (s, 20.0f, 20000.0f);
}

fx::MultimodeFilterResponseSnapshot ResponseDisplay::makeResponse() const
{
    return makeResponse (processor.getMultimodeFilterTelemetry (slotId, slotGeneration), readParameters(), slotId, slotGeneration);
}

// Picks the unit and decimals so that about three significant digits remain across the 20 Hz to 20
// kHz range.
juce::String ResponseDisplay::cutoffText (float hz)
{
    if (hz >= 1000.0f)
        return common::fixedDecimalText (hz / 1000.0f, hz < 10000.0f ? 2 : 1) + " kHz";
    if (hz < 100.0f)
        return common::fixedDecimalText (hz, 1) + " Hz";
    return juce::String ((int) std::lround (hz)) + " Hz";
}

bool ResponseDisplay::showsBaseCutoff (const fx::MultimodeFilterResponseSnapshot& response) noexcept
{
    // The positions are fractions of the width, so 0.004 is one pixel on a 250 px graph; closer
    // lines would merge with the marker.
    return std::abs (response.cutoffPosition - response.effectiveCutoffPosition) > 0.004f;
}

void ResponseDisplay::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    // Skips the telemetry read and the response calculation when there is no room to draw.
    if (area.getWidth() < 4.0f || area.getHeight() < 4.0f)
        return;
    paintResponse (g, makeResponse());
}

void ResponseDisplay::paintResponse (juce::Graphics& g, const fx::MultimodeFilterResponseSnapshot& response) const
{
    auto area = getLocalBounds().toFloat().reduced (1.0f);
    area.setSize (std::max (0.0f, area.getWidth()), std::max (0.0f, area.getHeight()));
    // Repeated from paint because this method is public and can be called directly with a prepared
    // response.
    if (area.getWidth() < 4.0f || area.getHeight() < 4.0f)
        return;

    if (drawsBackground)
    {
        g.setColour (juce::Colour (0xffc6c8c5));
        g.fillRect (area);
    }

    g.setColour (gridColour);
    // The quarter lines fall at 12, -6 and -24 dB; the middle vertical is the geometric centre of
    // the axis, about 632 Hz.
    for (const auto f : { 0.25f, 0.5f, 0.75f })
    {
        const auto x = std::round (area.getX() + area.getWidth() * f);
        const auto y = std::round (area.getY() + area.getHeight() * f);
        g.drawLine (x, area.getY(), x, area.getBottom());
        g.drawLine (area.getX(), y, area.getRight(), y);
    }

    const auto numPoints = response.points.size();
    juce::Path curve, fill;
    for (size_t i = 0; i < numPoints; ++i)
    {
        // The first point lands on the left edge and the last on the right one. The division needs
        // at least two points.
        const auto x = area.getX() + area.getWidth() * (float) i / (float) (numPoints - 1);
        const auto y = levelY (area, response.points[i].magnitudeDb);
        if (i == 0)
        {
            curve.startNewSubPath (x, y);
            // The fill starts on the bottom edge below the first point and is closed along that
            // edge, while the curve stays open so that its stroke has no baseline.
            fill.startNewSubPath (x, area.getBottom());
        }
        else
            curve.lineTo (x, y);
        fill.lineTo (x, y);
    }
    fill.lineTo (area.getRight(), area.getBottom());
    fill.closeSubPath();
    g.setColour (curveColour.withAlpha (0.12f));
    g.fillPath (fill);
    g.setColour (curveColour.withAlpha (0.96f));
    g.strokePath (curve, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (showsBaseCutoff (response))
    {
        const auto x = std::round (area.getX() + response.cutoffPosition * area.getWidth());
        g.setColour (mutedTextColour.withAlpha (0.28f));
        g.drawLine (x, area.getY() + 4.0f, x, area.getBottom() - 4.0f);
    }

    const auto& t = response.telemetry;
    const auto markerX = area.getX() + response.effectiveCutoffPosition * area.getWidth();
    // Evaluates the model at the exact cutoff instead of taking the nearest curve point, so the
    // dot does not jump between samples.
    const auto markerY = levelY (area, fx::MultimodeFilterResponseModel::magnitudeDecibels (t, t.effectiveCutoffHz));
    g.setColour (curveColour.withAlpha (0.98f));
    g.fillEllipse (markerX - 3.0f, markerY - 3.0f, 6.0f, 6.0f);
    g.setColour (panelColour.withAlpha (0.96f));
    g.fillEllipse (markerX - 1.3f, markerY - 1.3f, 2.6f, 2.6f);

    const auto lower = positiveOr (response.minHz, 20.0f);
    // Keeping the top at least 1 % above the bottom makes the logarithm of their ratio positive,
    // so the peak positions never divide by zero.
    const auto upper = std::max (positiveOr (response.maxHz, 20000.0f), 1.01f * lower);
    // Bounds the reported count by the storage, so the loop stays inside peaks.
    const auto count = std::min (response.peakCount, response.peaks.size());
    const auto step = (size_t) peakStep (count);
    g.setColour (curveColour.withAlpha (0.52f));
    for (size_t i = 0; i < count; i += step)
    {
        const auto f = juce::jlimit (lower, upper, positiveOr (response.peaks[i].frequencyHz, lower));
        // Logarithmic position between the limits: 200 Hz in 20 to 20000 Hz is log 10 / log 1000,
        // a third of the width.
        const auto x = area.getX() + area.getWidth() * juce::jlimit (0.0f, 1.0f, std::log (f / lower) / std::log (upper / lower));
        const auto y = levelY (area, response.peaks[i].magnitudeDb);
        g.fillEllipse (x - 1.4f, y - 1.4f, 2.8f, 2.8f);
    }

    g.setColour (textColour.withAlpha (0.66f));
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::mediumTypeface(), 10.2f));
    g.drawText (cutoffText (t.effectiveCutoffHz), juce::Rectangle<int> ((int) area.getX() + 6, (int) area.getY() + 4, 76, 14),
                juce::Justification::centredLeft, true);
}

void ResponseDisplay::refreshUiFrame (double)
{
    repaint();
}

void ResponseDisplay::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || cutoffParameter == nullptr || resonanceParameter == nullptr)
        return;
    // Ends a drag whose release never arrived, so gestures do not nest.
    endDrag();
    dragStart = e.position;
    dragStartCutoff = cutoffParameter->getValue();
    dragStartResonance = resonanceParameter->getValue();
    cutoffParameter->beginChangeGesture();
    resonanceParameter->beginChangeGesture();
    dragging = true;
}

void ResponseDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const auto sensitivity = e.mods.isCommandDown() ? 0.2f : 1.0f;
    // The offset is measured from the press, not from the last event, so rounding does not add up.
    // On a 200 px wide graph 50 px to the right adds 0.25, or 0.05 with Ctrl (Command on macOS).
    const auto cutoff = dragStartCutoff + (e.position.x - dragStart.x) / (float) std::max (getWidth(), 1) * sensitivity;
    // The subtraction is reversed because y grows downwards while resonance grows upwards.
    const auto resonance = dragStartResonance + (dragStart.y - e.position.y) / (float) std::max (getHeight(), 1) * sensitivity;
    cutoffParameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, cutoff));
    resonanceParameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, resonance));
    repaint();
}

void ResponseDisplay::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void ResponseDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || cutoffParameter == nullptr || resonanceParameter == nullptr)
        return;
    // Closes any open drag before the reset opens gestures of its own; each parameter then gets a
    // complete begin, set and end.
    endDrag();
    for (auto* parameter : { cutoffParameter, resonanceParameter })
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
    repaint();
}

void ResponseDisplay::visibilityChanged()
{
    if (! isVisible())
        endDrag();
}

void ResponseDisplay::parentHierarchyChanged()
{
    // The callback also fires when an ancestor moves to another parent; a drag goes on unless this
    // component itself was detached.
    if (getParentComponent() == nullptr)
        endDrag();
}

// Can be called at any time and repeatedly. The flag is cleared before the gesture calls, so a
// re-entrant call returns at once, and it is set only after mouseDown found both parameters, so
// the pointers are not null here.
void ResponseDisplay::endDrag()
{
    if (! dragging)
        return;
    dragging = false;
    cutoffParameter->endChangeGesture();
    resonanceParameter->endChangeGesture();
}
} // namespace marlume::ui

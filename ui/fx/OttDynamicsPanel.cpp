/*
 * Paints the panel and turns mouse presses on it into parameter changes. The painting code and
 * hitTest repeat the same pixel offsets by hand, so moving a number means changing both. A press
 * fills dragTarget through hitTest, and from then on a non-null parameter there means that a
 * change gesture is open; releaseDrag closes it. mouseDrag writes to the parameter and does not
 * repaint: refreshUiFrame notices the new raw value and does that.
 */
#include "ui/fx/OttDynamicsPanel.h"

#include <cstring>

#include "plugin/PluginProcessor.h"
#include "ui/controls/ControlHost.h"
#include "common/FixedDecimalText.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
const juce::Colour upwardColour { 0xff7fb4bf };
const juce::Colour downwardColour { 0xffc98a4b };
const juce::Colour trackColour { 0xff232624 };
const juce::Colour labelColour { 0xffcfd2cd };
const juce::Colour markerColour { 0xffe8e2d4 };

constexpr float thresholdGapDb = 1.5f;
constexpr float gainBarRangeDb = 36.0f;

// Offsets within a band's four columns, added by bandId to firstBandColumn + band * 4. The mid
// band's aboveThreshold is column 12 + 4 + 1 = 17, so the order here must match the id layout.
enum Role
{
    belowThreshold,
    aboveThreshold,
    upwardStrength,
    downwardStrength
};
} // namespace

OttDynamicsPanel::OttDynamicsPanel (MARLUMEAudioProcessor& p, juce::AudioProcessorValueTreeState& s, int slotNumber, const SlotIds& slotIds)
    : processor (p), state (s), slot (slotNumber), ids (slotIds)
{
    setName ("OTT dynamics panel");
    // A null id leaves a null pointer, which refreshUiFrame reads as 0, so an incomplete id list
    // still gives a comparable frame.
    for (size_t i = 0; i < ids.size(); ++i)
        rawValues[i] = ids[i] != nullptr ? state.getRawParameterValue (ids[i]) : nullptr;
}

// With ordinary float comparison a single NaN would make each frame differ from the last and
// repaint without end.
bool OttDynamicsPanel::Drawn::operator== (const Drawn& o) const noexcept
{
    // Bit for bit: a NaN that stays a NaN draws the same picture.
    return std::memcmp (values.data(), o.values.data(), sizeof (values)) == 0
        && std::memcmp (meters.values.data(), o.meters.values.data(), sizeof (meters.values)) == 0
        && meters.active == o.meters.active && meters.generation == o.meters.generation && meters.slotId == o.meters.slotId
        && generation == o.generation;
}

OttDynamicsPanel::~OttDynamicsPanel()
{
    releaseDrag();
}

// A null or unknown id reads as 0, so callers need no check of their own before drawing or
// computing with it.
float OttDynamicsPanel::value (const char* id) const
{
    if (id == nullptr)
        return 0.0f;
    const auto* raw = state.getRawParameterValue (id);
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}

OttDynamicsPanel::DragTarget OttDynamicsPanel::targetFor (const char* id, int band, int row, bool vertical, bool below, bool threshold) const
{
    DragTarget target;
    // An id without a parameter gives a target that mouseDown treats as a miss. parameterId falls
    // back to an empty string instead of null, so it can be turned into a juce::String.
    target.parameter = id != nullptr ? state.getParameter (id) : nullptr;
    target.parameterId = target.parameter != nullptr ? id : "";
    target.band = band;
    target.row = row;
    target.verticalDrag = vertical;
    target.belowSide = below;
    target.thresholdDrag = threshold;
    return target;
}

OttDynamicsPanel::DragTarget OttDynamicsPanel::hitTest (juce::Point<float> p) const
{
    const auto W = (float) getWidth();
    // Centre of the level track. The upward and downward amounts sit on either side of it, each 54
    // pixels wide with a 3 pixel gap, as paintHeader draws them.
    const auto cx = 52.0f + (float) trackWidth() / 2.0f;
    const auto x = p.x, y = p.y;

    if (y < 16.0f)
    {
        // The header accepts presses up to 2 pixels above its top edge.
        if (y < -2.0f)
            return {};
        const char* id = nullptr;
        if (x >= 2.0f && x < 56.0f)
            id = ids[lowCross];
        else if (x >= cx - 57.0f && x < cx - 3.0f)
            id = ids[upwardAmount];
        else if (x >= cx + 3.0f && x < cx + 57.0f)
            id = ids[downwardAmount];
        else if (x >= W - 56.0f && x < W - 2.0f)
            id = ids[highCross];
        // Header numbers belong to no band, so band and row stay 0 and the threshold flag is off,
        // which keeps clampThreshold out of their drags.
        return id != nullptr ? targetFor (id, 0, 0, true, false, false) : DragTarget {};
    }

    if (x < 0.0f || x >= W)
        return {};

    // At a height of 152 the rows are 40 high and start at 16, 59 and 102. The 3 pixel gaps
    // between them and the ruler below belong to no row, so a press there finds nothing.
    const auto h = rowHeight();
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (y >= (float) rowTop (r) && y < (float) (rowTop (r) + h))
            row = r;
    if (row < 0)
        return {};

    // Rows count from the top and bands from the lowest, so row 0 is band 2, HIGH.
    const auto band = 2 - row;
    const auto top = (float) rowTop (row);
    const auto upperHalf = y < top + (float) h / 2.0f;

    // The left box holds the upward side: its upper half drags the below threshold, its lower half
    // the strength behind the ratio shown there. The ratio itself is no parameter.
    if (x >= 2.0f && x < 48.0f)
        return upperHalf ? targetFor (bandId (band, belowThreshold), band, row, true, true, true)
                         : targetFor (bandId (band, upwardStrength), band, row, true, true, false);
    // The same split for the downward side, with the above threshold in the upper half.
    if (x >= W - 86.0f && x < W - 40.0f)
        return upperHalf ? targetFor (bandId (band, aboveThreshold), band, row, true, false, true)
                         : targetFor (bandId (band, downwardStrength), band, row, true, false, false);
    if (x >= W - 36.0f && x < W - 2.0f)
        return targetFor (ids[(size_t) (lowGain + band)], band, row, true, false, false);

    if (x >= 52.0f && x <= 52.0f + (float) trackWidth())
    {
        // On the track the nearer marker decides the side, and a tie goes to the below threshold.
        // This is measured from the raw values, while paintRow clamps the markers to the track.
        const auto xB = dbToX (value (bandId (band, belowThreshold)));
        const auto xA = dbToX (value (bandId (band, aboveThreshold)));
        const auto below = std::abs (x - xB) <= std::abs (x - xA);
        // The upper half plus 3 pixels moves the threshold sideways; the rest of the row drags the
        // strength up and down.
        if (y <= top + (float) h / 2.0f + 3.0f)
            return targetFor (bandId (band, below ? belowThreshold : aboveThreshold), band, row, false, below, true);
        return targetFor (bandId (band, below ? upwardStrength : downwardStrength), band, row, true, below, false);
    }

    return {};
}

// Reads the band's other threshold afresh on each call. With the above threshold at -20 dB, the
// below one stops at -21.5 dB; with the below one at -40 dB, the above one stops at -38.5 dB.
float OttDynamicsPanel::clampThreshold (const DragTarget& target, float v) const
{
    if (target.belowSide)
        return std::min (v, value (bandId (target.band, aboveThreshold)) - thresholdGapDb);
    return std::max (v, value (bandId (target.band, belowThreshold)) + thresholdGapDb);
}

juce::String OttDynamicsPanel::ratioText (int band, bool upward) const
{
    // Clamped before bandId uses it as an array index.
    band = juce::jlimit (0, 2, band);
    const auto amount = value (ids[upward ? upwardAmount : downwardAmount]);
    const auto strength = value (bandId (band, upward ? upwardStrength : downwardStrength));
    const auto factor = upward ? 0.76019186f : (band == 2 ? 1.0f : 0.85007495f);
    // e is the slope left after compression, and the ratio is its inverse. With amount, depth and
    // strength all 1, upward gives 1 - 0.76019186 = 0.2398, shown as "1:4.17"; downward gives
    // "1:6.67" for low and mid, while high reaches 0 and shows "1:Inf".
    const auto e = 1.0f - amount * value (ids[depth]) * strength * factor;
    // Written as a negated comparison so that NaN also ends up as "1:Inf"; a plain e < 0.01f would
    // let it through to the division.
    if (! (e >= 0.01f))
        return "1:Inf";
    return "1:" + common::fixedDecimalText (1.0f / e, 2);
}

juce::String OttDynamicsPanel::crossoverText (float hz)
{
    // 2500 reads "2.50k" and 120.4 reads "120". NaN fails this test and is replaced by 0 below,
    // since lround needs a finite number.
    if (hz >= 1000.0f)
        return common::fixedDecimalText (hz / 1000.0f, 2) + "k";
    return juce::String ((int) std::lround (std::isfinite (hz) ? hz : 0.0f));
}

juce::String OttDynamicsPanel::gainText (float db)
{
    // Rounded before the sign is chosen: -0.04 becomes negative zero, which the next test turns
    // into plain 0, so the text is "+0.0".
    auto rounded = std::round (db * 10.0f) / 10.0f;
    if (rounded == 0.0f || ! std::isfinite (rounded))
        rounded = 0.0f;
    return (rounded >= 0.0f ? "+" : "") + common::fixedDecimalText (rounded, 1);
}

void OttDynamicsPanel::paint (juce::Graphics& g)
{
    paintWithMeters (g, processor.getOttMeters (slot, generation));
}

void OttDynamicsPanel::paintWithMeters (juce::Graphics& g, const fx::OttMeterSnapshot& meters)
{
    paintHeader (g);
    // The rows take the meter reading as an argument, so all three bands show the same moment.
    for (int row = 0; row < 3; ++row)
        paintRow (g, row, meters);
    paintRuler (g);
}

void OttDynamicsPanel::paintHeader (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto cx = 52 + trackWidth() / 2;
    g.setFont (MarlumeFonts::interRegular (10.0f));
    g.setColour (labelColour.withAlpha (0.8f));
    g.drawText ("X " + crossoverText (value (ids[lowCross])), 2, 0, 54, 14, juce::Justification::centredLeft);
    g.drawText ("X " + crossoverText (value (ids[highCross])), W - 56, 0, 54, 14, juce::Justification::centredRight);
    g.setColour (upwardColour);
    g.drawText ("UP " + juce::String ((int) std::lround (100.0f * value (ids[upwardAmount]))) + "%", cx - 57, 0, 54, 14,
                juce::Justification::centredRight);
    g.setColour (downwardColour);
    g.drawText ("DN " + juce::String ((int) std::lround (100.0f * value (ids[downwardAmount]))) + "%", cx + 3, 0, 54, 14,
                juce::Justification::centredLeft);
    g.setColour (trackColour);
    g.fillRect (2, 14, W - 4, 1);
}

void OttDynamicsPanel::paintRow (juce::Graphics& g, int row, const fx::OttMeterSnapshot& meters)
{
    const auto W = getWidth();
    const auto band = 2 - row;
    const auto T = (float) rowTop (row);
    const auto h = (float) rowHeight();
    const auto w = (float) trackWidth();
    const auto cx = 52.0f + w / 2.0f;
    const auto below = value (bandId (band, belowThreshold));
    const auto above = value (bandId (band, aboveThreshold));
    // The markers stop at the ends of the track, while the boxes below still print the unclamped
    // thresholds.
    const auto xB = dbToX (juce::jlimit (-80.0f, 0.0f, below));
    const auto xA = dbToX (juce::jlimit (-80.0f, 0.0f, above));

    g.setColour (trackColour);
    g.fillRoundedRectangle (52.0f, T + 2.0f, w, h - 4.0f, 2.0f);
    g.setColour (upwardColour.withAlpha (0.2f));
    // The maximum keeps the width from turning negative when the panel is narrower than the 142
    // pixels around the track.
    g.fillRect (juce::Rectangle<float> (52.0f, T + 2.0f, std::max (0.0f, xB - 52.0f), h - 4.0f));
    g.setColour (downwardColour.withAlpha (0.2f));
    g.fillRect (juce::Rectangle<float> (xA, T + 2.0f, std::max (0.0f, 52.0f + w - xA), h - 4.0f));

    static const char* const bandNames[] { "LOW", "MID", "HIGH" };
    g.setFont (MarlumeFonts::makeFont (MarlumeFonts::semiboldTypeface(), 10.5f));
    g.setColour (labelColour.withAlpha (0.95f));
    g.drawText (bandNames[band], juce::Rectangle<float> (57.0f, T + 2.0f, 36.0f, h - 4.0f), juce::Justification::centredLeft);

    if (meters.active)
    {
        // Four values per band: the level, the upward gain and the downward gain as a negative
        // number come first. A level that is not finite is drawn at the left end, -80 dB.
        const auto* v = meters.values.data() + band * 4;
        const auto level = std::isfinite (v[0]) ? juce::jlimit (-80.0f, 0.0f, v[0]) : -80.0f;
        g.setColour (markerColour.withAlpha (0.9f));
        g.fillRect (juce::Rectangle<float> (dbToX (level) - 0.75f, T + 2.0f, 1.5f, h - 4.0f));
        // Each bar grows from the centre over half the track, which stands for 36 dB. An upward
        // gain of 12 dB fills a third of the right half; a downward -18 dB, negated on the way in,
        // fills half of the left one.
        const auto share = [] (float db) { return std::isfinite (db) ? juce::jlimit (0.0f, 1.0f, db / gainBarRangeDb) : 0.0f; };
        const auto up = share (v[1]) * w / 2.0f;
        const auto down = share (-v[2]) * w / 2.0f;
        g.setColour (upwardColour);
        g.fillRect (juce::Rectangle<float> (cx, T + h - 4.0f, up, 2.0f));
        g.setColour (downwardColour);
        g.fillRect (juce::Rectangle<float> (cx - down, T + h - 4.0f, down, 2.0f));
    }

    // Drawn after the level line, so a threshold marker stays visible when the level stands on it.
    g.setColour (markerColour);
    for (const auto x : { xB, xA })
    {
        g.fillRect (juce::Rectangle<float> (x - 1.0f, T + 1.0f, 2.0f, h - 2.0f));
        juce::Path triangle;
        triangle.addTriangle (x - 3.5f, T + 1.0f, x + 3.5f, T + 1.0f, x, T + 6.0f);
        g.fillPath (triangle);
    }

    const auto drawBox = [&] (float x, juce::Colour colour, juce::Justification justification, float threshold, const juce::String& ratio) {
        const juce::Rectangle<float> inner (x, T + 1.0f, 46.0f, h - 2.0f);
        // The threshold takes the upper 54 percent of the box and the ratio the rest, as its font
        // is smaller.
        const auto split = inner.getHeight() * 0.54f;
        g.setColour (colour);
        g.setFont (MarlumeFonts::interRegular (11.0f));
        g.drawText (common::fixedDecimalText (threshold, 1), inner.withHeight (split), justification);
        g.setColour (colour.withAlpha (0.85f));
        g.setFont (MarlumeFonts::interRegular (10.0f));
        g.drawText (ratio, inner.withTrimmedTop (split), justification);
    };
    drawBox (2.0f, upwardColour, juce::Justification::centredRight, below, ratioText (band, true));
    drawBox ((float) W - 86.0f, downwardColour, juce::Justification::centredLeft, above, ratioText (band, false));

    g.setFont (MarlumeFonts::interRegular (11.0f));
    g.setColour (labelColour);
    g.drawText (gainText (value (ids[(size_t) (lowGain + band)])), juce::Rectangle<float> ((float) W - 36.0f, T, 34.0f, h),
                juce::Justification::centred);
}

void OttDynamicsPanel::paintRuler (juce::Graphics& g)
{
    const auto w = (float) trackWidth();
    const auto H = (float) getHeight();
    g.setColour (juce::Colour (0xff8a8f8c).withAlpha (0.9f));
    g.setFont (MarlumeFonts::interRegular (8.5f));
    const int labels[] { 80, 60, 40, 20, 0 };
    for (int i = 0; i < 5; ++i)
    {
        // A quarter of the track is 20 dB, so each label is centred where dbToX puts that level:
        // 40 sits at 52 + w / 2. The numbers are printed without their minus sign.
        const auto x = 52.0f + w * 0.25f * (float) i;
        g.drawText (juce::String (labels[i]), juce::Rectangle<float> (x - 10.0f, H - 10.0f, 20.0f, 9.0f), juce::Justification::centred);
    }
}

void OttDynamicsPanel::refreshUiFrame (double)
{
    // Gathers what a paint would show and compares it with the last frame that asked for one.
    // lastDrawn starts empty, so the first frame repaints.
    Drawn drawn;
    for (size_t i = 0; i < rawValues.size(); ++i)
        drawn.values[i] = rawValues[i] != nullptr ? rawValues[i]->load (std::memory_order_relaxed) : 0.0f;
    drawn.meters = processor.getOttMeters (slot, generation);
    drawn.generation = generation;
    if (lastDrawn.has_value() && *lastDrawn == drawn)
        return;
    lastDrawn = drawn;
    repaint();
}

void OttDynamicsPanel::mouseDown (const juce::MouseEvent& e)
{
    // Closes a gesture still open from a press whose release did not arrive, before dragTarget is
    // overwritten.
    releaseDrag();
    dragTarget = hitTest (e.position);
    if (dragTarget.parameter == nullptr)
        return;

    // Handled before beginChangeGesture, so opening the menu leaves no gesture behind. The id is
    // copied out first because the target is cleared before the menu opens.
    if (e.mods.isPopupMenu())
    {
        const juce::String id (dragTarget.parameterId);
        dragTarget = {};
        if (auto* host = findParentComponentOfClass<ControlHost>())
            host->showMidiLearnMenu (id, this);
        return;
    }

    auto* parameter = dragTarget.parameter;
    parameter->beginChangeGesture();
    // JUCE reports a double-click as a second press with a click count of 2. The reset gets a
    // gesture of its own, and clearing the target afterwards keeps the coming mouseUp from ending
    // it again.
    if (e.getNumberOfClicks() >= 2)
    {
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
        dragTarget = {};
        return;
    }
    // Vertical drags are measured from this value and position, not from the previous event, so
    // rounding by the parameter does not build up.
    dragStartValue = value (dragTarget.parameterId);
    dragStartPosition = e.position;
}

void OttDynamicsPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragTarget.parameter == nullptr)
        return;

    const auto& range = dragTarget.parameter->getNormalisableRange();
    float v = 0.0f;
    if (dragTarget.verticalDrag)
    {
        const auto k = e.mods.isCommandDown() ? 0.25f : 1.0f;
        // Moving up raises the value. On a range of 0 to 1, 40 pixels add 0.25, or 0.0625 with the
        // modifier held.
        v = (range.end - range.start) * (dragStartPosition.y - e.position.y) * k / 160.0f + dragStartValue;
    }
    else
    {
        // Sideways drags are absolute: a quarter of the way along the track is -60 dB wherever the
        // press was. The divisor is at least 1, so a track without width cannot divide by zero.
        const auto t = (e.position.x - 52.0f) / (float) std::max (trackWidth(), 1);
        v = t < 0.0f ? -80.0f : std::min (t, 1.0f) * 80.0f - 80.0f;
    }
    if (dragTarget.thresholdDrag)
        v = clampThreshold (dragTarget, v);
    // The parameter's range has the last word, so convertTo0to1 gets a value inside it.
    v = juce::jlimit (range.start, range.end, v);
    dragTarget.parameter->setValueNotifyingHost (range.convertTo0to1 (v));
}

void OttDynamicsPanel::mouseUp (const juce::MouseEvent&)
{
    releaseDrag();
}

void OttDynamicsPanel::visibilityChanged()
{
    // A panel hidden in mid-drag may not get its mouseUp, which would leave the host with an open
    // gesture.
    if (! isVisible())
        releaseDrag();
}

void OttDynamicsPanel::parentHierarchyChanged()
{
    // Moving to another parent keeps the drag; losing the parent ends it.
    if (getParentComponent() == nullptr)
        releaseDrag();
}

// May be called at any time and repeatedly: clearing the target turns a second call into a no-op,
// which keeps each beginChangeGesture matched by one end.
void OttDynamicsPanel::releaseDrag()
{
    if (dragTarget.parameter != nullptr)
        dragTarget.parameter->endChangeGesture();
    dragTarget = {};
}
} // namespace marlume::ui

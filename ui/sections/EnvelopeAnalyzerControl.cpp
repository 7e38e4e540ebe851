/*
 * Draws one envelope as an editable curve and turns mouse drags on its handles into host parameter
 * changes. getEditorPoints is the hub: it maps eight parameter values to nine points, and
 * painting, hit testing, labels, the loop span and dragging work from those points, so a change to
 * the layout reaches them together. Dragging runs the layout backwards, trying values through
 * handleCoordinate until the handle lands on the mouse target. refreshForUiFrame fills the cache
 * from which the loop and the playback dot are painted, while parameter values are read afresh at
 * paint time. Until its first call the graph shows a default loop and playback state.
 */
#include "ui/sections/EnvelopeAnalyzerControl.h"
#include "common/FixedDecimalText.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"
#include "ui/look/TrackedText.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
// Shared by makeEnvelopePath and envelopePosition. The dot stays on the drawn line only while both
// cut a segment into the same number of pieces.
constexpr int pathPieces = 72;
constexpr float handleReach = 15.0f;
constexpr int minimumLabelWidth = 26;

// What a missing parameter reads as: attack, hold, decay, sustain, release, three curves.
constexpr std::array<float, 8> fallbackValues { 0.01f, 0.0f, 0.2f, 0.8f, 0.2f, 0.0f, 0.0f, 0.0f };

/** The attack's shape: linear at 0, bowed up for positive curves, down for negative ones. */
float attackShape (float t, float curve) noexcept
{
    // Both powers below become t at curve 0, so this shortcut joins them without a jump. At t =
    // 0.5, curve 1 gives 0.5^(1/5), about 0.87, and curve -1 gives 0.5^5, about 0.03.
    if (std::abs (curve) <= 0.0001f)
        return t;
    return curve > 0.0f ? std::pow (t, 1.0f / (4.0f * curve + 1.0f)) : std::pow (t, 1.0f - 4.0f * curve);
}

/** The decay's and release's shape; curve 0 is 1 - (1 - t)^2. */
float fallShape (float t, float curve) noexcept
{
    // The exponent runs from 0.5 at curve -1 through 2 at 0 to 8 at 1, so a higher curve falls
    // faster at the start: halfway along, the three have covered about 0.29, 0.75 and 0.996 of the
    // drop.
    return 1.0f - std::pow (1.0f - t, std::pow (2.0f, 2.0f * curve + 1.0f));
}

/** Stage widths on a square-root time scale, in units before scaling. */
float attackWidth (float seconds) noexcept
{
    // The subtracted constant is the square root of 0.002, so an attack of 0 seconds has no width
    // and the shape rises straight up at the left edge.
    return std::sqrt (juce::jmax (seconds, 0.0f) + 0.002f) - 0.04472136f;
}
float timeWidth (float seconds) noexcept
{
    // Unlike the attack, a stage of 0 seconds keeps a width of about 0.09 units here, which holds
    // neighbouring stage handles apart.
    return std::sqrt (juce::jmax (seconds, 0.0f) + 0.002f) + 0.045f;
}

juce::Font interMedium (float height)
{
    return MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), height);
}

juce::String percentText (float sustainLevel)
{
    return juce::String (juce::roundToInt (sustainLevel * 100.0f)) + " %";
}
} // namespace

modulation::EnvelopePlaybackSnapshot sanitisedPlayback (modulation::EnvelopePlaybackSnapshot snapshot) noexcept
{
    if (snapshot.stage < 0 || snapshot.stage > 6)
        snapshot.stage = 1;
    // The finite test has to come first: NaN fails both comparisons inside jlimit and would pass
    // through it. An infinite progress also becomes 0, not 1.
    snapshot.progress = std::isfinite (snapshot.progress) ? juce::jlimit (0.0f, 1.0f, snapshot.progress) : 0.0f;
    // With a fixed progress in these stages, refreshForUiFrame sees two equal snapshots and does
    // not repaint for a dot that stands still.
    if (snapshot.stage == 0 || snapshot.stage == 4)
        snapshot.progress = 0.0f;
    return snapshot;
}

// Picks the segment and shape of the stage, then moves x linearly and interpolates y between two
// neighbouring vertices of the polyline. Evaluating the shape directly at the progress would put
// the dot slightly off the straight pieces that are drawn.
juce::Point<float> envelopePosition (modulation::EnvelopePlaybackSnapshot snapshot, const std::array<juce::Point<float>, 6>& points,
                                     const std::array<float, 3>& curves) noexcept
{
    snapshot = sanitisedPlayback (snapshot);
    if (snapshot.stage == 0)
        return points[0];
    if (snapshot.stage == 4)
        return points[4];

    juce::Point<float> start, end;
    float curve = 0.0f;
    int shape = 0; // 0 attack, 1 linear, 2 fall
    switch (snapshot.stage)
    {
        case 2: start = points[1]; end = points[2]; shape = 1; break;
        case 3: start = points[2]; end = points[3]; shape = 2; curve = curves[1]; break;
        case 5:
        case 6: start = points[4]; end = points[5]; shape = 2; curve = curves[2]; break;
        // Only stage 1 arrives here, since sanitisedPlayback has removed values outside 0..6 and
        // stages 0 and 4 have returned above.
        default: start = points[0]; end = points[1]; shape = 0; curve = curves[0]; break;
    }
    const auto y = [shape, curve] (int i) {
        const auto t = (float) i / (float) pathPieces;
        return shape == 0 ? attackShape (t, curve) : shape == 1 ? t : fallShape (t, curve);
    };

    const auto d = snapshot.progress;
    // The cap matters at progress 1: floor gives 72, which would make y (i + 1) read past the end
    // of the segment. With i held at 71, f becomes 1 and the result is the end point. A progress
    // of 0.51 gives 36.72, so piece 36 and f = 0.72.
    const auto i = juce::jmin ((int) std::floor ((float) pathPieces * d), pathPieces - 1);
    const auto f = (float) pathPieces * d - (float) i;
    return { start.x + d * (end.x - start.x), start.y + (y (i) + f * (y (i + 1) - y (i))) * (end.y - start.y) };
}

void drawEnvelopePositionIndicator (juce::Graphics& g, juce::Point<float> position)
{
    const auto disc = juce::Rectangle<float> (6.0f, 6.0f).withCentre (position);
    g.setColour (juce::Colour (0xfff3eee3).withAlpha (0.55f));
    g.fillEllipse (disc);
    g.setColour (juce::Colour (0xff975d30).withAlpha (0.6f));
    g.drawEllipse (disc, 0.8f);
    g.setColour (juce::Colour (0xffae713f).withAlpha (0.55f));
    g.fillEllipse (juce::Rectangle<float> (1.8f, 1.8f).withCentre (position));
}

//==============================================================================
EnvelopeAnalyzerControl::ParameterIds EnvelopeAnalyzerControl::idsForEnvelope (int envelope)
{
    // An index outside 0..3 is clamped before it becomes a one-based prefix: 0 gives "env1_" and 7
    // gives "env4_".
    const auto prefix = "env" + juce::String (juce::jlimit (0, 3, envelope) + 1) + "_";
    return { prefix + "attack", prefix + "hold", prefix + "decay", prefix + "sustain", prefix + "release",
             prefix + "attack_curve", prefix + "decay_curve", prefix + "release_curve" };
}

EnvelopeAnalyzerControl::EnvelopeAnalyzerControl (juce::AudioProcessorValueTreeState& state, ControlHost& controlHost,
                                                  EnvelopeFeed envelopeFeed, const ParameterIds& parameterIds)
    : parameterState (state), host (controlHost), feed (std::move (envelopeFeed)), ids (parameterIds)
{
    // "env1_attack" is envelope 0.
    const auto digit = ids[0].length() > 3 ? ids[0][3] : juce::juce_wchar ('1');
    // The index comes from the fourth character of the attack id alone: "env3_attack" gives 2,
    // while an id without a digit from 1 to 4 there counts as envelope 0. The loop and playback
    // feeds are asked with this index.
    envelopeIndex = digit >= '1' && digit <= '4' ? (int) (digit - '1') : 0;

    for (size_t k = 0; k < ids.size(); ++k)
    {
        // Both lookups return null for an id the state does not know. parameterOf and readValue
        // pass that on as a dead handle and a fallback value. The pointers are not owned, so the
        // state must outlive this control.
        parameters[k] = parameterState.getParameter (ids[k]);
        rawValues[k] = parameterState.getRawParameterValue (ids[k]);
    }
    setComponentID ("envelope_graph_" + juce::String (envelopeIndex + 1));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

EnvelopeAnalyzerControl::~EnvelopeAnalyzerControl()
{
    // A window closed mid-drag still ends the host gesture it began.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
}

juce::RangedAudioParameter* EnvelopeAnalyzerControl::parameterOf (Handle handle) const noexcept
{
    // Handles count from 1 and parameters from 0, hence the shift; none yields null, which callers
    // take as nothing to edit.
    return handle >= attack && handle <= releaseCurve ? parameters[(size_t) handle - 1] : nullptr;
}

float EnvelopeAnalyzerControl::readValue (int parameterIndex) const
{
    const auto k = (size_t) juce::jlimit (0, 7, parameterIndex);
    // The fallback replaces a missing value here and a non-finite one below, so the results are
    // finite. The equality test in refreshForUiFrame relies on that, because NaN never equals
    // itself and would cause a repaint on each frame.
    auto value = rawValues[k] != nullptr ? rawValues[k]->load() : fallbackValues[k];
    if (! std::isfinite (value))
        value = fallbackValues[k];
    if (k == 3)
        return juce::jlimit (0.0f, 1.0f, value);
    if (k >= 5)
        return juce::jlimit (-1.0f, 1.0f, value);
    // The four times leave without a range limit; the width functions treat a negative time as 0.
    return value;
}

juce::Rectangle<float> EnvelopeAnalyzerControl::getPlotArea() const noexcept
{
    const auto bounds = getLocalBounds();
    const auto w = juce::jmax (bounds.getWidth() - 10, 0);
    // Takes off the 5 px margins and then the 11 px label row, never going below 0. A control of
    // 200 x 100 has a plot of 190 x 79 that starts at (5, 5).
    const auto h = juce::jmax (juce::jmax (bounds.getHeight() - 10, 0) - 11, 0);
    return { (float) bounds.getX() + 5.0f, (float) bounds.getY() + 5.0f, (float) w, (float) h };
}

// Lays out the whole shape from one set of values. The override lets handleCoordinate ask where a
// handle would be without touching the parameter, and it passes the same limits as readValue so
// that a trial and the later drawing agree.
EnvelopeAnalyzerControl::EditorPoints EnvelopeAnalyzerControl::getEditorPoints (Handle overridden, float value) const
{
    std::array<float, 8> v {};
    for (int k = 0; k < 8; ++k)
        v[(size_t) k] = readValue (k);
    if (overridden != none)
    {
        const auto k = (size_t) overridden - 1;
        v[k] = std::isfinite (value) ? value : fallbackValues[k];
        if (k == 3)
            v[k] = juce::jlimit (0.0f, 1.0f, v[k]);
        else if (k >= 5)
            v[k] = juce::jlimit (-1.0f, 1.0f, v[k]);
    }

    const auto area = getPlotArea();
    // The shape keeps 7 px clear of the plot's top and bottom. y grows downwards, so top is the
    // smaller number: in a plot 79 px high starting at 5, top is 12, bottom is 77 and a sustain of
    // 0.8 lies at 25.
    const auto top = area.getY() + 7.0f, bottom = area.getBottom() - 7.0f;
    const auto s = v[3];

    auto wa = attackWidth (v[0]);
    auto wh = 0.82f * timeWidth (v[1]);
    auto wd = timeWidth (v[2]);
    // Sustain has no duration, so it gets a fixed share before scaling.
    auto ws = 0.58f;
    auto wr = timeWidth (v[4]);
    // Stretches the five widths to fill the plot exactly, so lengthening one stage narrows the
    // others. The sum cannot be 0 because the sustain share alone is 0.58. With the fallback
    // values and 190 px, the scale is about 111 and the widths are about 7, 8, 55, 65 and 55 px.
    const auto scale = area.getWidth() / (wa + wh + wd + ws + wr);
    wa *= scale;
    wh *= scale;
    wd *= scale;
    ws *= scale;

    const auto sustainY = bottom + s * (top - bottom);
    EditorPoints p;
    p[0] = { area.getX(), bottom };
    p[1] = { p[0].x + wa, top };
    p[2] = { p[1].x + wh, top };
    p[3] = { p[2].x + wd, sustainY };
    p[4] = { p[3].x + ws, sustainY };
    // Pinned to the right edge: the release time acts only through the scale, by pushing the other
    // points left. That is why wr itself is never scaled.
    p[5] = { area.getRight(), bottom };
    // Each curve handle sits at a fixed fraction of its segment's width, with y taken from the
    // segment's own shape function. Changing a curve therefore moves its handle only vertically.
    p[6] = { p[0].x + 0.52f * (p[1].x - p[0].x), bottom + attackShape (0.52f, v[5]) * (top - bottom) };
    p[7] = { p[2].x + 0.48f * (p[3].x - p[2].x), top + fallShape (0.48f, v[6]) * (sustainY - top) };
    p[8] = { p[4].x + 0.46f * (p[5].x - p[4].x), sustainY + fallShape (0.46f, v[7]) * (bottom - sustainY) };
    return p;
}

EnvelopeAnalyzerControl::Handle EnvelopeAnalyzerControl::findHandle (juce::Point<float> position) const
{
    const auto points = getEditorPoints();
    auto best = none;
    auto bestDistance = handleReach;
    for (int k = attack; k <= releaseCurve; ++k)
    {
        const auto distance = points[(size_t) k].getDistanceFrom (position);
        // The strict comparison leaves out a handle exactly 15 px away and keeps the earlier one
        // when two are equally near, so a stage handle wins over a curve handle.
        if (distance < bestDistance)
        {
            best = (Handle) k;
            bestDistance = distance;
        }
    }
    return best;
}

juce::String EnvelopeAnalyzerControl::formatSeconds (float seconds)
{
    if (! std::isfinite (seconds))
        seconds = 0.0f;
    // The limits sit where rounding would change the number of digits: 0.9994 reads "999 ms" and
    // 0.9996 reads "1.00 s" instead of "1000 ms". Likewise 9.994 reads "9.99 s", while 9.996 reads
    // "10.0 s".
    if (seconds < 0.9995f)
        return juce::String (juce::roundToInt (seconds * 1000.0f)) + " ms";
    return juce::String (seconds, seconds < 9.995f ? 2 : 1) + " s";
}

juce::String EnvelopeAnalyzerControl::getHandleText (Handle handle) const
{
    switch (handle)
    {
        case attack: return "A " + formatSeconds (readValue (0));
        case hold: return "H " + formatSeconds (readValue (1));
        case decay: return "D " + formatSeconds (readValue (2));
        case sustain: return "S " + percentText (readValue (3));
        case release: return "R " + formatSeconds (readValue (4));
        case attackCurve:
        case decayCurve:
        case releaseCurve: return "CURVE " + common::fixedDecimalText (readValue ((int) handle - 1), 2);
        case none:
        default: return {};
    }
}

modulation::EnvelopeLoopSettings EnvelopeAnalyzerControl::readLoop() const
{
    // A loop from a preset is shown as the engine plays it: stages in 0..2, end not before start.
    return feed.loopSettings ? feed.loopSettings (envelopeIndex).sanitised() : modulation::EnvelopeLoopSettings {};
}

modulation::EnvelopePlaybackSnapshot EnvelopeAnalyzerControl::readPlayback() const
{
    return feed.playback ? sanitisedPlayback (feed.playback (envelopeIndex)) : modulation::EnvelopePlaybackSnapshot {};
}

// Collects what the graph shows, compares it with the last collected state and stores it if
// anything differs. The first call always repaints, as the cache is not yet valid.
bool EnvelopeAnalyzerControl::refreshForUiFrame()
{
    DrawnState now;
    for (int k = 0; k < 8; ++k)
        now.values[(size_t) k] = readValue (k);
    now.loop = readLoop();
    now.playback = readPlayback();
    now.valid = true;

    if (cache.valid && now.values == cache.values && now.loop == cache.loop && now.playback.stage == cache.playback.stage
        && now.playback.progress == cache.playback.progress)
        return false;

    // Has to be worked out before the cache is overwritten, or the old loop would be gone.
    const auto loopChanged = ! cache.valid || ! (now.loop == cache.loop);
    cache = now;
    repaint();
    // The bracket is painted by the parent in a strip above this component, which repaint() on
    // this component does not cover. A changed loop needs it so that a bracket just switched off
    // is erased; an enabled loop needs it because parameter edits move the bracket's ends.
    if (auto* parent = getParentComponent(); parent != nullptr && (loopChanged || cache.loop.enabled))
        parent->repaint (getX(), getY() - 14, getWidth(), 14);
    return true;
}

//==============================================================================
juce::Path EnvelopeAnalyzerControl::makeEnvelopePath (const EditorPoints& p) const
{
    const auto attackCurveValue = readValue (5), decayCurveValue = readValue (6), releaseCurveValue = readValue (7);
    juce::Path path;
    // Reserves three values per point. The path has 219 points (1 + 72 + 1 + 72 + 1 + 72), so 657
    // values fit in the 672 reserved.
    path.preallocateSpace (3 * (3 * pathPieces + 8));
    path.startNewSubPath (p[0]);
    // Starts at 1 because the path already stands on the segment's first point; the last step, t =
    // 1, reaches its end.
    for (int i = 1; i <= pathPieces; ++i)
    {
        const auto t = (float) i / (float) pathPieces;
        path.lineTo (p[0].x + t * (p[1].x - p[0].x), p[0].y + attackShape (t, attackCurveValue) * (p[1].y - p[0].y));
    }
    path.lineTo (p[2]);
    for (int i = 1; i <= pathPieces; ++i)
    {
        const auto t = (float) i / (float) pathPieces;
        path.lineTo (p[2].x + t * (p[3].x - p[2].x), p[2].y + fallShape (t, decayCurveValue) * (p[3].y - p[2].y));
    }
    path.lineTo (p[4]);
    for (int i = 1; i <= pathPieces; ++i)
    {
        const auto t = (float) i / (float) pathPieces;
        path.lineTo (p[4].x + t * (p[5].x - p[4].x), p[4].y + fallShape (t, releaseCurveValue) * (p[5].y - p[4].y));
    }
    return path;
}

void EnvelopeAnalyzerControl::drawGrid (juce::Graphics& g, juce::Rectangle<float> area, const EditorPoints& p) const
{
    g.setColour (displayPalette::gridLine.withAlpha (0.05f));
    for (int k = 1; k <= 3; ++k)
    {
        // These lines quarter the full plot, not the inset range of the shape, so they are no
        // level scale: in a plot 79 px high starting at 5 the first lies at 25, while a sustain of
        // 0.75 is drawn at 28.25.
        const auto y = (float) juce::roundToInt (area.getY() + (float) k * area.getHeight() / 4.0f);
        g.drawLine (area.getX(), y, area.getRight(), y);
    }
    g.setColour (displayPalette::gridLine.withAlpha (0.09f));
    for (int k = 1; k <= 4; ++k)
    {
        // Points 1 to 4 are the borders between the five stages.
        const auto x = (float) juce::roundToInt (p[(size_t) k].x);
        g.drawLine (x, area.getY(), x, area.getBottom());
    }

    g.setColour (displayPalette::envelope.withAlpha (0.2f));
    const float dashes[] { 3.0f, 3.5f };
    // Marks the sustain level across the whole width; points 3 and 4 share this y.
    g.drawDashedLine ({ area.getX(), p[4].y, area.getRight(), p[4].y }, dashes, 2, 0.9f);
}

std::array<EnvelopeAnalyzerControl::SegmentLabel, 5> EnvelopeAnalyzerControl::getSegmentLabels (const EditorPoints& p) const
{
    const auto area = getPlotArea();
    const std::array<std::pair<float, float>, 5> spans { { { area.getX(), p[1].x },
                                                            { p[1].x, p[2].x },
                                                            { p[2].x, p[3].x },
                                                            { p[3].x, p[4].x },
                                                            { p[4].x, area.getRight() } } };
    // Hold and sustain have no curve handle. Their none entry is harmless because isLit is false
    // for none.
    const std::array<Handle, 5> curveOf { attackCurve, none, decayCurve, none, releaseCurve };

    std::array<SegmentLabel, 5> labels;
    const auto y = juce::roundToInt (area.getBottom() + 1.0f);
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto [x1, x2] = spans[i];
        auto& label = labels[i];
        // With the fallback values in a 190 px plot, attack and hold are about 7 and 8 px wide and
        // lose their labels, while the other three keep theirs. A hidden label keeps its empty
        // text and bounds, so callers must test shown first.
        label.shown = x2 - x1 >= (float) minimumLabelWidth;
        if (! label.shown)
            continue;
        label.bounds = { juce::roundToInt (x1), y, juce::roundToInt (x2 - x1), 10 };
        // Segment i belongs to stage handle i + 1, since none takes the value 0.
        label.text = getHandleText ((Handle) (i + 1));
        label.lit = isLit ((Handle) (i + 1)) || isLit (curveOf[i]);
    }
    return labels;
}

juce::Range<float> EnvelopeAnalyzerControl::getLoopSpan (const EditorPoints& p) const
{
    if (! cache.loop.enabled)
        return {};
    const auto loop = cache.loop.sanitised();
    const auto x1 = p[(size_t) loop.start].x;
    // Stage n runs from point n to point n + 1, so the end stage contributes its right border:
    // start 1 and end 2 span from point 1 to point 3, the hold and the decay.
    return { x1, juce::jmax (x1, p[(size_t) loop.end + 1].x) };
}

juce::Rectangle<float> EnvelopeAnalyzerControl::chipBounds (juce::Rectangle<float> area, float width, juce::Point<float> handle) noexcept
{
    // 26 is the chip's height of 17 plus a gap of 9. In a plot that starts at 5, a handle at y =
    // 12 would put the chip at -14, so it goes below the handle, at 23.
    auto top = handle.y - 26.0f;
    if (top < area.getY())
        top = handle.y + 11.0f;
    const auto centred = handle.x - width * 0.5f;
    const auto x = centred < area.getX() ? area.getX() : juce::jmin (centred, area.getRight() - width);
    return { x, top, width, 17.0f };
}

void EnvelopeAnalyzerControl::drawDragChip (juce::Graphics& g, juce::Rectangle<float> area, const EditorPoints& p) const
{
    if (! dragging || activeHandle == none)
        return;
    const auto text = getHandleText (activeHandle);
    const auto font = interMedium (10.0f);
    // The width is measured with the font that draws the text, plus 7 px of padding on either
    // side.
    const auto chip = chipBounds (area, (float) measureTextWidth (font, text) + 14.0f, p[(size_t) activeHandle]);
    g.setColour (juce::Colour (0xff2a2c2e).withAlpha (0.95f));
    g.fillRoundedRectangle (chip, 4.0f);
    g.setColour (juce::Colour (0xffe9e7e0));
    g.setFont (font);
    g.drawText (text, chip.toNearestInt(), juce::Justification::centred, false);
}

// Layers are painted back to front: grid, loop tint, fill, outline, labels, handles, playback dot
// and drag chip. One set of points serves them all, so they line up within a frame.
void EnvelopeAnalyzerControl::paint (juce::Graphics& g)
{
    const auto area = getPlotArea();
    const auto p = getEditorPoints();
    const auto path = makeEnvelopePath (p);

    drawGrid (g, area, p);

    if (const auto loop = getLoopSpan (p); cache.loop.enabled)
    {
        g.setColour (displayPalette::envelope.withAlpha (0.055f));
        g.fillRect (juce::Rectangle<float> (loop.getStart(), area.getY(), loop.getLength(), area.getHeight()));
    }

    // The fill closes a copy of the path along the plot's bottom. The original stays open, so the
    // outline stroked later has no line down the sides or along the base.
    auto fill = path;
    fill.lineTo (area.getRight(), area.getBottom());
    fill.lineTo (area.getX(), area.getBottom());
    fill.closeSubPath();
    g.setGradientFill (juce::ColourGradient (displayPalette::envelope.withAlpha (dragging ? 0.32f : 0.24f), area.getCentreX(), area.getY(),
                                             displayPalette::envelope.withAlpha (0.05f), area.getCentreX(), area.getBottom(), false));
    g.fillPath (fill);

    g.setColour (displayPalette::envelope.darker (0.25f));
    g.strokePath (path, juce::PathStrokeType (dragging ? 1.8f : 1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setFont (interMedium (8.5f));
    for (const auto& label : getSegmentLabels (p))
    {
        if (! label.shown)
            continue;
        g.setColour (label.lit ? displayPalette::envelope : displayPalette::gridLabel.withAlpha (0.9f));
        g.drawText (label.text, label.bounds, juce::Justification::centred, false);
    }

    const auto drawHandle = [&g] (juce::Point<float> point, bool lit, bool curveHandle) {
        if (lit)
        {
            const auto halo = curveHandle ? 6.4f : 7.6f;
            g.setColour (displayPalette::envelope.withAlpha (0.16f));
            g.fillEllipse (juce::Rectangle<float> (2.0f * halo, 2.0f * halo).withCentre (point));
        }
        if (curveHandle)
        {
            const auto r = lit ? 3.1f : 2.2f;
            const auto disc = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (point);
            g.setColour (displayPalette::envelope.brighter (0.25f).withAlpha (lit ? 1.0f : 0.9f));
            g.fillEllipse (disc);
            g.setColour (displayPalette::handleOutline.withAlpha (0.55f));
            g.drawEllipse (disc, 0.8f);
            return;
        }
        const auto r = lit ? 4.4f : 3.5f;
        const auto disc = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (point);
        g.setColour (displayPalette::envelope.darker (0.25f));
        g.fillEllipse (disc);
        g.setColour (displayPalette::handleOutline.withAlpha (0.6f));
        g.drawEllipse (disc, 0.9f);
        const auto inner = lit ? 1.7f : 1.3f;
        g.setColour (juce::Colour (0xffe9e7e0));
        g.fillEllipse (juce::Rectangle<float> (2.0f * inner, 2.0f * inner).withCentre (point));
    };
    // The start point looks like a stage handle but never lights up and cannot be grabbed, as
    // findHandle begins at attack.
    drawHandle (p[0], false, false);
    // Curve handles come last in the enum and so are painted over stage handles where they
    // overlap.
    for (int k = attack; k <= releaseCurve; ++k)
        drawHandle (p[(size_t) k], isLit ((Handle) k), k >= attackCurve);

    if (cache.playback.stage != 0)
        drawEnvelopePositionIndicator (g, envelopePosition (cache.playback, { p[0], p[1], p[2], p[3], p[4], p[5] },
                                                            { readValue (5), readValue (6), readValue (7) }));

    drawDragChip (g, area, p);
}

// Has to be called while the parent paints, since the bracket lies outside this component's
// bounds. The loop comes from the cache and the points from the current parameters; adding getX()
// and getY() turns local positions into the parent's.
void EnvelopeAnalyzerControl::paintLoopBracket (juce::Graphics& g) const
{
    if (! cache.loop.enabled)
        return;
    const auto loop = getLoopSpan (getEditorPoints());
    const auto xs = (float) getX() + loop.getStart();
    const auto xe = (float) getX() + loop.getEnd();
    const auto yb = (float) getY() - 4.0f;
    g.setColour (displayPalette::envelope.withAlpha (0.8f));
    g.drawLine (xs, yb, xe, yb, 1.0f);
    g.drawLine (xs, yb, xs, yb + 5.0f, 1.0f);
    g.drawLine (xe, yb, xe, yb + 5.0f, 1.0f);
}

//==============================================================================
void EnvelopeAnalyzerControl::setHovered (Handle handle)
{
    // Mouse moves arrive constantly, so only a change of handle costs a cursor update and a
    // repaint.
    if (handle == hoveredHandle)
        return;
    hoveredHandle = handle;
    setMouseCursor (handle != none ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void EnvelopeAnalyzerControl::mouseMove (const juce::MouseEvent& event)
{
    setHovered (findHandle (event.position));
}

void EnvelopeAnalyzerControl::mouseExit (const juce::MouseEvent&)
{
    setHovered (none);
}

void EnvelopeAnalyzerControl::mouseDown (const juce::MouseEvent& event)
{
    activeHandle = findHandle (event.position);
    auto* parameter = parameterOf (activeHandle);

    // Linux: the right button opens menus; Ctrl is the fine-drag key.
    if (event.mods.isPopupMenu())
    {
        if (parameter != nullptr)
            host.showMidiLearnMenu (ids[(size_t) activeHandle - 1], this);
        activeHandle = none;
        return;
    }

    dragging = parameter != nullptr;
    if (! dragging)
        return;
    // The drag is measured from this press, not from the previous event. The handle keeps its
    // offset from the mouse instead of jumping to it, and rounding does not add up over many
    // moves.
    dragStart = event.position;
    handleStart = getEditorPoints()[(size_t) activeHandle];
    startValue = parameter->getValue();
    // Closes a gesture still open from an earlier press, so that each begin the host receives is
    // matched by one end.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    gestureParameter = parameter;
    gestureParameter->beginChangeGesture();
    repaint();
}

void EnvelopeAnalyzerControl::mouseDrag (const juce::MouseEvent& event)
{
    if (dragging)
        setEnvelopeFromMouse (event.position, event.mods.isCommandDown() ? 0.2f : 1.0f);
}

void EnvelopeAnalyzerControl::mouseUp (const juce::MouseEvent&)
{
    // The gesture may already have been closed by mouseDoubleClick; the null test keeps it from
    // being ended twice.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    gestureParameter = nullptr;
    dragging = false;
    activeHandle = none;
    hoveredHandle = none;
    repaint();
}

void EnvelopeAnalyzerControl::mouseDoubleClick (const juce::MouseEvent& event)
{
    // Looks the handle up again from the position, because activeHandle may already have been
    // cleared by mouseUp.
    if (auto* parameter = parameterOf (findHandle (event.position)))
    {
        // The press that came with this click may still hold its gesture:
        // the reset is a gesture of its own.
        if (gestureParameter != nullptr)
        {
            gestureParameter->endChangeGesture();
            gestureParameter = nullptr;
            dragging = false;
        }
        parameter->beginChangeGesture();
        // Both calls work in normalised 0..1 values, so no conversion is needed.
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
    activeHandle = none;
    repaint();
}

// Answers where the handle would lie if its parameter had this normalised value, leaving the
// parameter alone. The result is x for the four time handles and y for sustain and the curves.
float EnvelopeAnalyzerControl::handleCoordinate (Handle handle, float normalised) const
{
    auto* parameter = parameterOf (handle);
    // The range's own mapping, not snapped to the parameter's steps: the
    // bisection needs a coordinate that moves with every normalised value.
    const auto plain = parameter != nullptr ? parameter->getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)) : 0.0f;
    const auto point = getEditorPoints (handle, plain)[(size_t) handle];
    return handle == attack || handle == hold || handle == decay || handle == release ? point.x : point.y;
}

// Turns the mouse distance into a target coordinate, then searches for the normalised value that
// puts the handle there. A search is used because a time changes the scale of the whole axis along
// with its own stage's width.
void EnvelopeAnalyzerControl::setEnvelopeFromMouse (juce::Point<float> position, float speed)
{
    auto* parameter = parameterOf (activeHandle);
    if (parameter == nullptr)
        return;

    const auto area = getPlotArea();
    const auto horizontal = activeHandle == attack || activeHandle == hold || activeHandle == decay || activeHandle == release;
    const auto mouseDistance = horizontal ? position.x - dragStart.x : position.y - dragStart.y;
    const auto low = horizontal ? area.getX() : area.getY();
    const auto extent = horizontal ? area.getWidth() : area.getHeight();
    // Starts from where the handle was at the press and stops at the plot's edges.
    auto target = juce::jlimit (low, low + extent, (horizontal ? handleStart.x : handleStart.y) + speed * mouseDistance);

    const auto c0 = handleCoordinate (activeHandle, 0.0f);
    const auto c1 = handleCoordinate (activeHandle, 1.0f);
    float result;
    // Under a quarter pixel of travel gives the bisection nothing to work with. Besides the
    // release, this covers the decay curve at full sustain and the release curve at zero sustain,
    // whose segments are then flat.
    if (std::abs (c1 - c0) < 0.25f)
    {
        // Here the distance is added to the value at the press: 95 px across a 190 px plot adds
        // 0.5.
        result = startValue + mouseDistance / juce::jmax (extent, 1.0f) * speed;
    }
    else
    {
        // Coordinates can run against the value: raising sustain lowers its y, so the comparison
        // in the loop has to flip.
        const auto grows = c1 > c0;
        // Limits the target to what the handle can reach. The exact comparisons with c0 and c1
        // after the search depend on this, as an overshooting mouse then equals one of them.
        target = juce::jlimit (juce::jmin (c0, c1), juce::jmax (c0, c1), target);
        auto lo = 0.0f, hi = 1.0f;
        for (int round = 0; round < 22; ++round)
        {
            const auto mid = 0.5f * (lo + hi);
            const auto c = handleCoordinate (activeHandle, mid);
            // Keeps the wanted value between lo and hi. For a linear 0..1 sustain drawn from 77 up
            // to 12 and a target of 25, 0.5 gives 44.5 and raises lo, 0.75 gives 28.25 and raises
            // it again, 0.875 gives about 20.1 and lowers hi, closing in on 0.8. After 22 halvings
            // the gap is about 0.0000002.
            if (grows ? c < target : c >= target)
                lo = mid;
            else
                hi = mid;
        }
        result = 0.5f * (lo + hi);
        // A mouse at or past a handle's reach gives the end of the range
        // itself: near the ends the coordinate can stop moving in float
        // before the parameter does.
        if (target == c1)
            result = 1.0f;
        else if (target == c0)
            result = 0.0f;
    }

    // The limit is needed for the proportional branch, where the start value plus the distance can
    // leave 0..1.
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, result));
    repaint();
}
} // namespace marlume::ui

/*
 * Edits the settings of six modulation sources on four pages and reports changes through
 * callbacks. An edit calls beginEdit first, which records the undo snapshot, then writes its
 * values, then calls commit, which sanitises, refreshes the controls and publishes. The response
 * maps exist twice: settings holds the 128 values, curves holds the points and bends that shape
 * them. Code that edits a curve must copy its map into settings before commit, because commit
 * rebuilds a curve whose map disagrees with settings. The page decides which map and curve an edit
 * reaches, so changing page ends a running gesture.
 */
#include "ui/sections/PerformanceSourceEditor.h"
#include "common/FixedDecimalText.h"

#include "modulation/PerformanceNoteState.h"
#include "ui/modulation/ControlPolish.h"
#include "ui/modulation/PopupDrawing.h"

#include <cmath>
#include <limits>

namespace marlume::ui
{
namespace
{
using Look = ExpansionLookAndFeel;

// The position in this array is the page number. pageOfSource, firstSourceOfPage, refreshControls
// and resized rely on the same order.
const char* const tabNames[] = { "Key Map", "Velocity Map", "Note Sources", "Audio Follower" };
const char* const tabTooltips[] = {
    "Response for the Key Map matrix source. Enable a Key Map route with a non-zero amount to hear this curve. Key Track is unchanged.",
    "Response for the Velocity Map matrix source. Enable a Velocity Map route with a non-zero amount to hear this curve. Velocity is unchanged.",
    "Note Random, Note Alternate and Note Counter are separate matrix sources. Enable a route with a non-zero amount; values change on note-on.",
    "Audio Follower tracks pre-FX audio: synth output in MARLUME, host input in MARLUME FX. Requires Enabled and an active Audio Follower route."
};
const juce::Identifier curveStateType ("performance_curve_ui");
// Lies outside the template ids 1 to 7, so this command can share the combo box with them.
constexpr int editPointItem = 100;

// Three note sources share page 2 through the default case, so an unknown number would land there
// too; setSourceContext rejects numbers out of range before calling this.
int pageOfSource (int source) noexcept
{
    switch (source)
    {
        case 28: return 0;
        case 29: return 1;
        case 27: return 3;
        default: return 2;
    }
}

// Page 2 holds several sources and is represented by 24, the one whose title is "Note Random".
int firstSourceOfPage (int page) noexcept
{
    static constexpr int sources[] = { 28, 29, 24, 27 };
    return sources[juce::jlimit (0, 3, page)];
}

// Dividing by 127 makes the ramps reach exactly 0 and 1 at the ends. At i = 32, x is about 0.252,
// so id 3 gives about 0.50 and id 4 about 0.063. Unknown ids fall through to 1, so the caller has
// to check the range.
float templateValue (int id, int i) noexcept
{
    const auto x = (float) i / 127.0f;
    switch (id)
    {
        case 1: return x;
        case 2: return 1.0f - x;
        case 3: return std::sqrt (x);
        case 4: return x * x;
        case 5: return 0.0f;
        case 6: return 0.5f;
        default: return 1.0f;
    }
}

// The comparison is exact on purpose: commit reloads a curve when this returns true, and equality
// is what lets its points and bends survive an edit.
bool mapsDiffer (const PerformanceSourceEditor::Settings::Map& a, const PerformanceSourceEditor::Curve::Map& b) noexcept
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! (a[i] == b[i])) // a NaN on either side differs
            return true;
    return false;
}

// Distance from p to the segment a..b.
float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b) noexcept
{
    const juce::Line<float> line (a, b);
    juce::Point<float> nearest;
    return line.getDistanceFromPoint (p, nearest);
}
} // namespace

//==============================================================================
PerformanceSourceEditor::Graph::Graph (PerformanceSourceEditor& o) : owner (o)
{
    setName ("Performance response curve");
    setTitle ("Response curve points");
    setDescription ("Drag points to move them. Drag a curve handle to bend a segment. Double-click a curve to reset its "
                    "bend, an interior point to remove it, or blank space to add a point.");
    // keyPressed needs the focus for the arrow, Delete and Return keys.
    setWantsKeyboardFocus (true);
}

juce::Point<float> PerformanceSourceEditor::Graph::pointPosition (int index, float value) const
{
    return { x ((float) index), y (value) };
}

juce::Point<float> PerformanceSourceEditor::Graph::handlePosition (int segment) const
{
    const auto& curve = owner.currentCurve();
    const auto& a = curve.points[(size_t) segment];
    const auto& b = curve.points[(size_t) segment + 1];
    // The handle sits on the drawn curve halfway between the two points. Points at 10 and 21 give
    // mid 15.5, so the value is interpolated equally between map entries 15 and 16.
    const auto mid = (float) (a.index + b.index) / 2.0f;
    const auto low = (int) std::floor (mid);
    // Keeps the upper neighbour at 127 or below, inside the map, even when low is 127.
    const auto high = juce::jmin (low, 126) + 1;
    const auto fraction = mid - (float) low;
    const auto value = curve.map[(size_t) low] + (curve.map[(size_t) high] - curve.map[(size_t) low]) * fraction;
    return { x (mid), y (value) };
}

int PerformanceSourceEditor::Graph::hitPoint (juce::Point<float> p) const
{
    const auto& points = owner.currentCurve().points;
    auto best = -1;
    // The nearest point within 9 pixels wins; on a tie the strict comparison below keeps the
    // earlier one.
    auto bestDistance = 9.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto distance = p.getDistanceFrom (pointPosition (points[i].index, points[i].value));
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = (int) i;
        }
    }
    return best;
}

int PerformanceSourceEditor::Graph::hitSegment (juce::Point<float> p) const
{
    if (! plot().expanded (6.0f).contains (p))
        return -1;

    const auto& curve = owner.currentCurve();
    const auto segments = (int) curve.points.size() - 1;
    // Handles are tested before the line, so a press within 8 pixels of one takes that segment
    // even if another segment's line runs closer.
    for (int s = 0; s < segments; ++s)
        if (p.getDistanceFrom (handlePosition (s)) < 8.0f)
            return s;

    auto best = -1;
    auto bestDistance = 7.0f;
    for (int s = 0; s < segments; ++s)
    {
        const auto& a = curve.points[(size_t) s];
        const auto& b = curve.points[(size_t) s + 1];
        auto previous = pointPosition (a.index, a.value);
        // The distance is measured to the curve as drawn, note by note through the map, since a
        // bent segment can lie far from the straight line between its points.
        auto distance = std::numeric_limits<float>::max();
        for (int i = a.index + 1; i <= b.index; ++i)
        {
            const auto next = pointPosition (i, curve.map[(size_t) i]);
            distance = juce::jmin (distance, distanceToSegment (p, previous, next));
            previous = next;
        }
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = s;
        }
    }
    return best;
}

int PerformanceSourceEditor::Graph::indexAt (float px) const
{
    // 18 is the plot's left margin, as in paint. In a plot 254 pixels wide, px = 118 gives 100 *
    // 127 / 254 = 50. The lower bound of 1 avoids a division by zero in an empty plot.
    return juce::jlimit (0, 127, juce::roundToInt ((px - 18.0f) * 127.0f / juce::jmax (plotWidth(), 1.0f)));
}

float PerformanceSourceEditor::Graph::valueAt (float py) const
{
    // Pixels count downwards, so the top edge at 17 gives 1 and the bottom edge gives 0.
    return juce::jlimit (0.0f, 1.0f, (17.0f + plotHeight() - py) / juce::jmax (plotHeight(), 1.0f));
}

// dragStart and dragStartModel may keep old contents, because mouseDrag reads them only while
// dragging is set. Calling this in the middle of a drag makes the remaining mouse moves harmless
// until the next press.
void PerformanceSourceEditor::Graph::resetGesture() noexcept
{
    dragging = false;
    editBegun = false;
    dragPoint = -1;
    dragSegment = -1;
}

// Common end of the graph's mouse and key edits. A model equal to the current one returns at once,
// so a gesture that changes nothing adds no undo step and calls nobody back.
void PerformanceSourceEditor::Graph::apply (Curve model)
{
    auto& current = owner.currentCurve();
    if (model == current)
        return;

    // Opens the undo step once per gesture. It has to happen before current is overwritten,
    // because beginEdit takes its snapshot from the live state.
    if (! editBegun)
    {
        owner.beginEdit();
        editBegun = true;
    }
    // A dragged point can change its index, so the selection follows it to the new note.
    if (dragPoint >= 0 && dragPoint < (int) model.points.size())
        owner.selectedNote = model.points[(size_t) dragPoint].index;

    current = std::move (model);
    // Without this copy commit would find settings and curve in disagreement and reload the curve
    // from the old map, which would undo the drag.
    owner.currentMap() = current.map;
    owner.commit();
}

void PerformanceSourceEditor::Graph::mouseMove (const juce::MouseEvent& e)
{
    // Same order as in mouseDown, point before segment, so the cursor announces what a press would
    // take.
    if (hitPoint (e.position) >= 0)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (hitSegment (e.position) >= 0)
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void PerformanceSourceEditor::Graph::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        owner.showGraphMenu();
        return;
    }
    resetGesture();
    // The second press of a double-click is left to mouseDoubleClick; otherwise it would start a
    // drag as well.
    if (! e.mods.isLeftButtonDown() || ! isEnabled() || e.getNumberOfClicks() > 1
        || ! plot().expanded (9.0f).contains (e.position))
        return;

    dragPoint = hitPoint (e.position);
    if (dragPoint < 0)
        dragSegment = hitSegment (e.position);
    if (dragPoint < 0 && dragSegment < 0)
        return;

    dragging = true;
    dragStart = e.position;
    // Each drag step is computed from this copy and the total displacement, so rounding does not
    // add up and moving back restores the earlier shape.
    dragStartModel = owner.currentCurve();
    if (dragPoint >= 0)
    {
        owner.selectedNote = dragStartModel.points[(size_t) dragPoint].index;
        owner.refreshControls();
    }
    repaint();
}

void PerformanceSourceEditor::Graph::mouseDrag (const juce::MouseEvent& e)
{
    // Without a plot there is no scale to turn a displacement into an edit.
    if (! dragging || ! hasPlot())
        return;

    const auto dx = e.position.x - dragStart.x;
    const auto dy = e.position.y - dragStart.y;
    // Until an edit has begun, movement under half a pixel is ignored, so a plain click only
    // selects. Once it has begun, the smallest movement counts.
    if (! editBegun && e.position.getDistanceFrom (dragStart) < 0.5f)
        return;

    // Back at the exact starting place, the stored model is put back as it was, with no arithmetic
    // in between.
    if (e.position == dragStart)
    {
        apply (dragStartModel);
        return;
    }

    auto copy = dragStartModel;
    const auto w = plotWidth(), h = plotHeight();
    if (dragPoint >= 0 && dragPoint < (int) copy.points.size())
    {
        const auto p = copy.points[(size_t) dragPoint];
        // In a plot 254 pixels wide, dx = 4 moves the point by 4 * 127 / 254 = 2 notes. dy grows
        // downwards, so it is subtracted. The target is not limited here before it goes to move.
        copy.move (dragPoint, p.index + juce::roundToInt (dx * 127.0f / w), p.value - dy / h);
    }
    else if (dragSegment >= 0 && dragSegment + 1 < (int) copy.points.size())
    {
        const auto a = copy.points[(size_t) dragSegment];
        const auto b = copy.points[(size_t) dragSegment + 1];
        // On a segment with level ends the handle does nothing, and the model stays as it is.
        if (std::abs (b.value - a.value) < 1.0e-6f)
            return;
        const auto bend = Curve::bendAfterHandleDrag (a.bend, a.value, b.value, dy, h);
        if (bend != a.bend)
            copy.setBend (dragSegment, bend);
    }
    apply (std::move (copy));
}

void PerformanceSourceEditor::Graph::mouseUp (const juce::MouseEvent&)
{
    // Nothing is committed here, since apply has already committed each step of the drag.
    resetGesture();
    repaint();
}

void PerformanceSourceEditor::Graph::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || ! isEnabled() || ! hasPlot() || ! plot().expanded (6.0f).contains (e.position))
        return;

    // Clears editBegun so that apply opens an undo step of its own, and dragPoint so that apply
    // leaves the selection alone.
    resetGesture();
    auto copy = owner.currentCurve();
    if (const auto point = hitPoint (e.position); point >= 0)
    {
        // If remove leaves the model as it was, apply sees two equal models and records nothing.
        copy.remove (point);
    }
    else if (const auto segment = hitSegment (e.position); segment >= 0)
    {
        if (copy.points[(size_t) segment].bend != 0.0f)
            copy.setBend (segment, 0.0f);
    }
    else
    {
        const auto index = indexAt (e.position.x);
        copy.insert (index, valueAt (e.position.y));
        // apply moves the selection only for a dragged point, so the new note is selected here,
        // and the controls are refreshed in case apply returns early.
        owner.selectedNote = index;
        owner.refreshControls();
    }
    apply (std::move (copy));
    resetGesture();
    repaint();
}

bool PerformanceSourceEditor::Graph::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    auto& curve = owner.currentCurve();

    if (code == juce::KeyPress::returnKey)
    {
        owner.togglePointControls();
        return true;
    }
    // Left and right jump between curve points, not between notes. With points at 0, 40 and 127
    // and note 60 selected, left goes to 40 and right to 127. This relies on the points being
    // sorted by index. With no further point the selection stays, yet the key still counts as
    // handled.
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        const auto& points = curve.points;
        if (code == juce::KeyPress::leftKey)
        {
            for (auto it = points.rbegin(); it != points.rend(); ++it)
                if (it->index < owner.selectedNote)
                {
                    owner.selectedNote = it->index;
                    break;
                }
        }
        else
        {
            for (const auto& p : points)
                if (p.index > owner.selectedNote)
                {
                    owner.selectedNote = p.index;
                    break;
                }
        }
        owner.refreshControls();
        owner.repaint();
        repaint();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey || code == juce::KeyPress::upKey
        || code == juce::KeyPress::downKey)
    {
        // Ends a running drag, and makes each key press a separate undo step.
        resetGesture();
        auto copy = curve;
        const auto note = owner.selectedNote;
        if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        {
            // A note without a point first gets one at the curve's present value, so the step
            // starts from what is drawn.
            const auto value = copy.map[(size_t) note];
            auto point = copy.findPoint (note);
            if (point < 0)
                point = copy.insert (note, value);
            // One percent of the range, or a tenth of that with Shift.
            const auto step = key.getModifiers().isShiftDown() ? 0.001f : 0.01f;
            copy.move (point, note, value + (code == juce::KeyPress::upKey ? step : -step));
        }
        else
        {
            // findPoint gives a negative index when the selected note carries no point, and that
            // index is passed on as it is.
            copy.remove (copy.findPoint (note));
        }
        apply (std::move (copy));
        resetGesture();
        return true;
    }
    // JUCE offers an unhandled key to the parent next, which is how Escape and the undo shortcut
    // reach the editor while the graph has the focus.
    return false;
}

void PerformanceSourceEditor::Graph::paint (juce::Graphics& g)
{
    g.setColour (Look::dark);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    if (! hasPlot())
        return;

    const auto w = plotWidth(), h = plotHeight();
    g.setColour (juce::Colour (0xff4b504e));
    for (int k = 0; k <= 4; ++k)
    {
        const auto gx = 18.0f + w * (float) k / 4.0f;
        const auto gy = 17.0f + h - h * (float) k / 4.0f;
        g.drawLine (gx, 17.0f, gx, 17.0f + h, 0.7f);
        g.drawLine (18.0f, gy, 18.0f + w, gy, 0.7f);
    }

    const auto& curve = owner.currentCurve();
    juce::Path path;
    path.startNewSubPath (x (0.0f), y (curve.map[0]));
    for (int i = 1; i < 128; ++i)
        path.lineTo (x ((float) i), y (curve.map[(size_t) i]));
    g.setColour (Look::blue);
    g.strokePath (path, juce::PathStrokeType (1.5f));

    for (size_t s = 0; s + 1 < curve.points.size(); ++s)
    {
        // Handles are left out where a segment is narrower than 22 pixels. At 4 pixels per note, a
        // span of 5 notes shows none and a span of 6 does. hitSegment does not apply this limit,
        // so the segment can still be bent.
        if ((float) (curve.points[s + 1].index - curve.points[s].index) * w / 127.0f < 22.0f)
            continue;
        const auto centre = handlePosition ((int) s);
        const auto circle = juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre);
        g.setColour (Look::dark);
        g.fillEllipse (circle);
        g.setColour (Look::blue);
        g.drawEllipse (circle, 1.0f);
    }

    for (const auto& p : curve.points)
    {
        const auto selected = p.index == owner.selectedNote;
        const auto r = selected ? 4.5f : 3.5f;
        // Uses the map's value, not the point's own, so that the dot sits on the drawn line.
        const auto centre = pointPosition (p.index, curve.map[(size_t) p.index]);
        g.setColour (Look::dark);
        g.fillEllipse (juce::Rectangle<float> (2.0f * r + 3.0f, 2.0f * r + 3.0f).withCentre (centre));
        g.setColour (selected ? Look::blue.brighter (0.5f) : Look::blue);
        g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));
    }

    if (hasKeyboardFocus (true))
    {
        g.setColour (Look::blue);
        g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f), 1.0f);
    }
}

//==============================================================================
PerformanceSourceEditor::Keyboard::Keyboard (PerformanceSourceEditor& o) : owner (o)
{
    setName ("Key map input keyboard");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool PerformanceSourceEditor::Keyboard::isBlack (int note) noexcept
{
    switch (note % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

void PerformanceSourceEditor::Keyboard::select (juce::Point<float> p)
{
    // Notes 0 to 127 contain 75 white keys: ten octaves of seven, and five more from 120 to 127.
    // paint divides by the same number, and the two have to agree.
    const auto kw = (float) getWidth() / 75.0f;
    if (kw <= 0.0f)
        return;

    // The fallback for positions beyond the keys: left of the keyboard selects 0, right of it 127.
    auto note = p.x < 0.0f ? 0 : 127;
    auto whites = 0;
    for (int i = 0; i < 128; ++i)
    {
        if (isBlack (i))
            continue;
        if (p.x >= (float) whites * kw && p.x < (float) (whites + 1) * kw)
        {
            note = i;
            break;
        }
        ++whites;
    }
    // Black keys are tested second and override the white key found above, because they lie on top
    // of it. A black key is centred on the edge after the whites counted so far: with kw = 10,
    // note 1 reaches from 6.8 to 13.2. The factors 0.58 and 0.32 are the ones paint draws with, so
    // change them together.
    if (p.y < 0.58f * (float) getHeight())
    {
        whites = 0;
        for (int i = 0; i < 128; ++i)
        {
            if (! isBlack (i))
            {
                ++whites;
                continue;
            }
            if (std::abs (p.x - (float) whites * kw) <= 0.32f * kw)
            {
                note = i;
                break;
            }
        }
    }

    owner.selectedNote = note;
    // Also repaints the keyboard, which is why no call for it appears here.
    owner.refreshControls();
    owner.graph.repaint();
    owner.repaint();
}

void PerformanceSourceEditor::Keyboard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto kw = w / 75.0f;
    g.setColour (Look::background.brighter (0.12f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 2.0f);

    const auto font = owner.look.getBodyFont().withHeight (9.0f);
    auto whites = 0;
    for (int i = 0; i < 128; ++i)
    {
        if (isBlack (i))
            continue;
        const auto kx = (float) whites * kw;
        if (i == owner.selectedNote)
        {
            g.setColour (Look::blue.withAlpha (0.3f));
            g.fillRect (kx, 0.0f, kw, h);
        }
        g.setColour (Look::line);
        g.drawVerticalLine (juce::roundToInt (kx), 0.0f, h);
        // Labels the C keys from note 12 as C0 to note 108 as C8, which makes note 60 C4. The text
        // box is 8 pixels wider on both sides, since one key is too narrow for the text.
        if (i % 12 == 0 && i >= 12 && i <= 108)
        {
            g.setColour (Look::muted);
            g.setFont (font);
            g.drawText ("C" + juce::String (i / 12 - 1), juce::Rectangle<float> (kx - 8.0f, h - 17.0f, kw + 16.0f, 17.0f),
                        juce::Justification::centred, false);
        }
        ++whites;
    }

    // The black keys need a second pass; drawn in the first, they would be partly covered by the
    // next white key's highlight and line.
    whites = 0;
    for (int i = 0; i < 128; ++i)
    {
        if (! isBlack (i))
        {
            ++whites;
            continue;
        }
        g.setColour (i == owner.selectedNote ? Look::blue : Look::dark);
        g.fillRect ((float) whites * kw - 0.32f * kw, 0.0f, 0.64f * kw, 0.58f * h);
    }

    g.setColour (Look::line);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 2.0f, 1.0f);
}

//==============================================================================
PerformanceSourceEditor::PerformanceSourceEditor (const Settings& initial, juce::Font firstFont, juce::Font secondFont)
    : look (firstFont, secondFont)
{
    setName ("Performance source editor");
    setLookAndFeel (&look);
    setWantsKeyboardFocus (true);

    viewConnections.setName ("Open Matrix");
    viewConnections.onClick = [this] {
        if (onOpenMatrix)
            onOpenMatrix();
    };
    addAndMakeVisible (viewConnections);

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    for (int i = 0; i < 4; ++i)
    {
        auto& tab = tabs[(size_t) i];
        tab.setButtonText (tabNames[i]);
        tab.setName (tabNames[i]);
        tab.getProperties().set (Look::tabProperty, true);
        tab.setTooltip (tabTooltips[i]);
        tab.onClick = [this, i] { selectPage (i); };
        addAndMakeVisible (tab);
    }

    addAndMakeVisible (graph);
    addAndMakeVisible (keyboard);

    responseShape.setTooltip ("Replace the selected response map");
    const char* const templates[] = { "Identity", "Inverse", "Soft", "Hard", "Flat 0", "Flat 0.5", "Flat 1" };
    for (int id = 1; id <= 7; ++id)
        responseShape.addItem (templates[id - 1], id);
    responseShape.addSeparator();
    responseShape.addItem ("Edit point...", editPointItem);
    responseShape.setTextWhenNothingSelected ("Custom");
    // Handles templates and the point-controls command alike; applyTemplate tells them apart by
    // id.
    responseShape.onChange = [this] { applyTemplate (responseShape.getSelectedId()); };
    addAndMakeVisible (responseShape);

    noteSource.addItem ("Note Random", 1);
    noteSource.addItem ("Note Alternate", 2);
    noteSource.addItem ("Note Counter", 3);
    noteSource.onChange = [this] {
        const auto id = noteSource.getSelectedId();
        if (id < 1)
            return;
        // Combo ids 1 to 3 stand for sources 24 to 26, and refreshControls subtracts the same 23.
        // The count of -1 means unknown and leaves the subtitle empty.
        setSourceContext ({ id + 23, -1 });
        if (onSourceContextChanged)
            onSourceContextChanged (sourceContext);
    };
    addAndMakeVisible (noteSource);

    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);

    configureSlider (responseInput, "Response input", 0.0, 127.0, 1.0, {});
    // This slider only selects a note. The drag handlers from configureSlider would record an undo
    // step for a drag that changes no setting.
    responseInput.onDragStart = nullptr;
    responseInput.onDragEnd = nullptr;
    // The velocity page shows the input as a percentage: 64 reads as "50.4 %". The key page shows
    // the note number itself.
    responseInput.textFromValueFunction = [this] (double value) {
        if (page == 1)
            return common::fixedDecimalText (value * 100.0 / 127.0, 1) + " %";
        return juce::String (juce::roundToInt (value));
    };
    // Inverse of the text above: on the velocity page 50.4 becomes 64.008, which the slider's
    // interval of 1 snaps to 64.
    responseInput.valueFromTextFunction = [this] (const juce::String& text) {
        return text.getDoubleValue() * (page == 1 ? 1.27 : 1.0);
    };
    responseInput.onValueChange = [this] {
        selectedNote = juce::jlimit (0, 127, (int) responseInput.getValue());
        refreshControls();
        graph.repaint();
        repaint();
    };

    configureSlider (responseOutput, "Response output", 0.0, 100.0, 0.1, " %");
    responseOutput.onValueChange = [this] { editPoint ((float) responseOutput.getValue()); };

    configureSlider (counterLength, "Counter length", 2.0, 16.0, 1.0, {});
    counterLength.setTooltip ("Note Counter sequence length; applies to the next note-on.");
    counterLength.onValueChange = [this] {
        editSetting ([this] { settings.counterLength = (int) counterLength.getValue(); });
    };

    randomSeed.setFont (look.getBodyFont());
    controlPolish::styleNumericEditor (randomSeed, look.getBodyFont());
    randomSeed.setTooltip ("Note Random seed; restarts the random sequence on the next note-on.");
    // Ten digits are enough for the largest 32-bit seed, 4294967295.
    randomSeed.setInputRestrictions (10, "0123456789");
    randomSeed.setSelectAllWhenFocused (true);
    randomSeed.onReturnKey = [this] { commitSeed(); };
    // Return followed by a loss of focus calls commitSeed twice; the second call finds the seed
    // unchanged and records no further edit.
    randomSeed.onFocusLost = [this] { commitSeed(); };

    enabledToggle.setName ("Enable audio follower");
    enabledToggle.setTooltip (tabTooltips[3]);
    // A click is a complete edit, so it opens its own undo step without asking sliderDragActive.
    enabledToggle.onClick = [this] {
        beginEdit();
        settings.audioFollowerEnabled = enabledToggle.getToggleState();
        commit();
    };

    configureSlider (followerAttack, "Follower attack", 0.0, 5000.0, 0.1, " ms");
    // Puts 100 ms at the middle of the track, which gives short times far more travel than an even
    // scale up to 5000 would.
    followerAttack.setSkewFactorFromMidPoint (100.0);
    followerAttack.onValueChange = [this] {
        editSetting ([this] { settings.followerAttackMs = (float) followerAttack.getValue(); });
    };
    configureSlider (followerRelease, "Follower release", 0.0, 10000.0, 0.1, " ms");
    followerRelease.setSkewFactorFromMidPoint (300.0);
    followerRelease.onValueChange = [this] {
        editSetting ([this] { settings.followerReleaseMs = (float) followerRelease.getValue(); });
    };
    configureSlider (followerGain, "Follower gain", -60.0, 36.0, 0.1, " dB");
    followerGain.onValueChange = [this] {
        editSetting ([this] { settings.followerGainDb = (float) followerGain.getValue(); });
    };

    addAndMakeVisible (responseInput);
    addAndMakeVisible (responseOutput);
    addAndMakeVisible (counterLength);
    addAndMakeVisible (randomSeed);
    addAndMakeVisible (enabledToggle);
    addAndMakeVisible (followerAttack);
    addAndMakeVisible (followerRelease);
    addAndMakeVisible (followerGain);

    configureLabel (inputLabel, "Input");
    configureLabel (outputLabel, "Output");
    configureLabel (counterLabel, "Counter length");
    configureLabel (seedLabel, "Random seed");
    configureLabel (attackLabel, "Attack");
    configureLabel (releaseLabel, "Release");
    configureLabel (gainLabel, "Gain");

    // refreshControls reads settings and hides the controls of other pages, so the data comes
    // first. setSize comes last because it triggers resized, which lays out the children set up
    // above.
    settings = initial.sanitised();
    curves[0].load (settings.keyMap);
    curves[1].load (settings.velocityMap);
    refreshControls();
    setSize (700, 390);
}

PerformanceSourceEditor::~PerformanceSourceEditor()
{
    // look is a member and about to be destroyed, so the component must let go of it first.
    setLookAndFeel (nullptr);
    if (watchedCurveState.isValid())
        watchedCurveState.removeListener (this);
}

void PerformanceSourceEditor::configureSlider (juce::Slider& slider, const juce::String& name, double minimum,
                                               double maximum, double interval, const juce::String& suffix)
{
    slider.setName (name);
    slider.setTooltip (name);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 86, 26);
    slider.setRange (minimum, maximum, interval);
    slider.setTextValueSuffix (suffix);
    slider.setScrollWheelEnabled (false);
    // Together with editSetting and editPoint this makes a whole drag one undo step: beginEdit
    // runs here, and while sliderDragActive is set they do not call it again. A value typed into
    // the text box has no drag and gets its own step.
    slider.onDragStart = [this] {
        beginEdit();
        sliderDragActive = true;
    };
    slider.onDragEnd = [this] { sliderDragActive = false; };
}

void PerformanceSourceEditor::configureLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (look.getBodyFont().withHeight (11.0f));
    label.setColour (juce::Label::textColourId, Look::muted);
    label.setBorderSize ({});
    addAndMakeVisible (label);
}

//==============================================================================
void PerformanceSourceEditor::resetGesture()
{
    graph.resetGesture();
    sliderDragActive = false;
}

void PerformanceSourceEditor::afterSourceChange()
{
    // A drag that carried on after a change of page would apply its old model to another source's
    // curve.
    resetGesture();
    refreshControls();
    // The layout depends on the page, so the bounds have to be set again even though the size is
    // the same.
    resized();
    repaint();
    graph.repaint();
}

void PerformanceSourceEditor::setSourceContext (SourceContext context)
{
    // A source out of range leaves the whole context untouched. The owner is not called back from
    // here; selectPage and the note source box do that themselves, so an owner can call this
    // without hearing its own change.
    if (context.source < firstSource || context.source > lastSource)
        return;
    sourceContext = { context.source, juce::jmax (-1, context.connectionCount) };
    page = pageOfSource (context.source);
    afterSourceChange();
}

void PerformanceSourceEditor::setConnectionCount (int count)
{
    count = juce::jmax (-1, count);
    if (count == sourceContext.connectionCount)
        return;
    sourceContext.connectionCount = count;
    repaint();
}

void PerformanceSourceEditor::selectPage (int newPage)
{
    page = juce::jlimit (0, 3, newPage);
    // Clicking the tab of the page already shown keeps its source, for example Note Counter on
    // page 2. Another page starts with its first source and an unknown connection count.
    if (pageOfSource (sourceContext.source) != page)
        sourceContext = { firstSourceOfPage (page), -1 };
    afterSourceChange();
    if (onSourceContextChanged)
        onSourceContextChanged (sourceContext);
}

void PerformanceSourceEditor::togglePointControls()
{
    pointControlsVisible = ! pointControlsVisible;
    refreshControls();
    // The point controls take their height from the graph, so showing or hiding them changes its
    // bounds.
    resized();
    graph.repaint();
    repaint();
}

void PerformanceSourceEditor::setSettings (const Settings& outside)
{
    // Replaces the state from outside without calling the owner back. The history goes, because
    // its steps would bring back settings from before the replacement.
    settings = outside.sanitised();
    curves[0].load (settings.keyMap);
    curves[1].load (settings.velocityMap);
    if (watchedCurveState.isValid())
        watchedCurveState.removeListener (this);
    watchedCurveState = {};
    // With the remembered state forgotten, the next setCurveEditorState is compared with an empty
    // tree, so a tree with content restores its handles even if it equals the one used before.
    lastCurveState = {};
    history.clear();
    resetGesture();
    refreshControls();
    repaint();
    graph.repaint();
}

//==============================================================================
juce::ValueTree PerformanceSourceEditor::getCurveEditorState() const
{
    // The two child names are the ones setCurveEditorState looks up. The null argument means that
    // no juce::UndoManager takes part; undo goes through history.
    juce::ValueTree tree (curveStateType);
    tree.appendChild (curves[0].toState ("key_curve"), nullptr);
    tree.appendChild (curves[1].toState ("velocity_curve"), nullptr);
    return tree;
}

void PerformanceSourceEditor::bindCurveState (const juce::ValueTree& tree)
{
    if (tree == watchedCurveState)
        return;
    // A juce::ValueTree keeps its listeners when it is assigned and reports the redirection to
    // them, so the listener comes off before the assignment and goes on again after it.
    if (watchedCurveState.isValid())
        watchedCurveState.removeListener (this);
    watchedCurveState = tree;
    if (watchedCurveState.isValid())
        watchedCurveState.addListener (this);
}

void PerformanceSourceEditor::setCurveEditorState (const juce::ValueTree& tree)
{
    // The == operator of juce::ValueTree asks whether both refer to the same tree, not whether the
    // contents match. The same tree is therefore read again only when curveStateDirty is set.
    if (tree == watchedCurveState && ! curveStateDirty.load())
        return;
    bindCurveState (tree);
    curveStateDirty.exchange (false);
    // Compares contents. This recognises the state that commit has just sent out when the owner
    // hands it back; taking it for a new one would clear the undo history.
    if (tree.isEquivalentTo (lastCurveState))
        return;

    // A deep copy, because the tree itself can be changed in place later and would then equal
    // itself.
    lastCurveState = tree.createCopy();
    history.clear();
    // The curves are rebuilt from the maps in settings and then get their handles, so setSettings
    // has to come before this call when both are replaced.
    curves[0].load (settings.keyMap);
    curves[1].load (settings.velocityMap);
    curves[0].restoreHandles (tree.getChildWithName ("key_curve"));
    curves[1].restoreHandles (tree.getChildWithName ("velocity_curve"));
    resetGesture();
    refreshControls();
    graph.repaint();
}

//==============================================================================
void PerformanceSourceEditor::beginEdit()
{
    // The snapshot must be taken before the caller writes anything, otherwise undo would return to
    // the changed state.
    history.recordBeforeEdit (snapshot());
    if (onBeginEdit)
        onBeginEdit();
}

void PerformanceSourceEditor::restore (const HistoryState& state)
{
    settings = state.settings;
    curves = state.curves;
}

void PerformanceSourceEditor::undo()
{
    if (! history.canUndo())
        return;
    // Calls the owner directly instead of beginEdit, which would record the undo itself as a new
    // edit.
    if (onBeginEdit)
        onBeginEdit();
    // A drag still in progress would otherwise bring back its own model with the next mouse move.
    resetGesture();
    // The present state goes in and the earlier one comes out. restore replaces settings and
    // curves together, so maps and points still belong to each other.
    if (const auto state = history.undo (snapshot()))
        restore (*state);
    commit();
}

void PerformanceSourceEditor::redo()
{
    if (! history.canRedo())
        return;
    if (onBeginEdit)
        onBeginEdit();
    resetGesture();
    if (const auto state = history.redo (snapshot()))
        restore (*state);
    commit();
}

void PerformanceSourceEditor::commit()
{
    // Sanitising comes first, so that the curves are compared with the values that will be
    // published.
    settings = settings.sanitised();
    // A map that was written directly, as by applyTemplate, or altered by sanitising no longer
    // equals its curve, so the curve is rebuilt from it. An edit that kept the two equal keeps its
    // points and bends.
    if (mapsDiffer (settings.keyMap, curves[0].map))
        curves[0].load (settings.keyMap);
    if (mapsDiffer (settings.velocityMap, curves[1].map))
        curves[1].load (settings.velocityMap);

    refreshControls();
    graph.repaint();
    repaint();

    // The argument is a copy, so it stays as it is if the callback changes this editor's settings.
    if (onSettingsChanged)
        onSettingsChanged (Settings (settings));
    if (onCurveStateChanged)
    {
        auto tree = getCurveEditorState();
        // The tree is remembered and bound before the owner receives it, so a setCurveEditorState
        // made from inside the callback already recognises it.
        lastCurveState = tree.createCopy();
        bindCurveState (tree);
        curveStateDirty.exchange (false);
        onCurveStateChanged (tree);
    }
}

void PerformanceSourceEditor::editSetting (const std::function<void()>& write)
{
    // The write is passed in as a function so that the undo snapshot can be taken ahead of it.
    if (! sliderDragActive)
        beginEdit();
    write();
    commit();
}

void PerformanceSourceEditor::editPoint (float percent)
{
    if (page > 1)
        return;
    if (! sliderDragActive)
        beginEdit();
    auto& curve = currentCurve();
    auto point = curve.findPoint (selectedNote);
    // As with the arrow keys in the graph, a note without a point gets one at its present value
    // before it is moved.
    if (point < 0)
        point = curve.insert (selectedNote, curve.map[(size_t) selectedNote]);
    curve.move (point, selectedNote, percent / 100.0f);
    // Brings settings into line with the curve; otherwise commit would reload the curve from the
    // old map.
    currentMap() = curve.map;
    commit();
}

void PerformanceSourceEditor::applyTemplate (int id)
{
    if (id == 0 || page > 1)
        return;
    // This item is a command, not a shape. togglePointControls leads to refreshControls, which
    // sets the box back to the template in use.
    if (id == editPointItem)
    {
        togglePointControls();
        return;
    }
    if (id < 1 || id > 7)
        return;
    beginEdit();
    // Writes just the map; commit notices the difference and rebuilds the curve's points from it.
    auto& map = currentMap();
    for (int i = 0; i < 128; ++i)
        map[(size_t) i] = templateValue (id, i);
    responseShape.setSelectedId (0, juce::dontSendNotification);
    commit();
}

int PerformanceSourceEditor::currentTemplate() const
{
    const auto& map = currentMap();
    // Compares the whole map with each template, allowing a difference of 0.00001 per value for
    // rounding. A result of 0 leaves the box with no selection, so it reads "Custom".
    for (int id = 1; id <= 7; ++id)
    {
        auto matches = true;
        for (int i = 0; i < 128 && matches; ++i)
            matches = std::abs (map[(size_t) i] - templateValue (id, i)) <= 0.00001f;
        if (matches)
            return id;
    }
    return 0;
}

void PerformanceSourceEditor::commitSeed()
{
    const auto text = randomSeed.getText().trim();
    // Empty text is no seed and records no edit. refreshControls puts the stored number back if
    // the box has lost the focus.
    if (text.isEmpty())
    {
        refreshControls();
        return;
    }
    // At most ten digits, so the 64-bit reading cannot overflow.
    const auto seed = (std::uint32_t) juce::jlimit<juce::int64> (0, 4294967295LL, text.getLargeIntValue());
    // Also catches another spelling of the same number, such as "007" for 7, so that it makes no
    // undo step.
    if (seed == settings.randomSeed)
    {
        refreshControls();
        return;
    }
    beginEdit();
    settings.randomSeed = seed;
    commit();
}

//==============================================================================
void PerformanceSourceEditor::refreshControls()
{
    // The values below are set without notifications. With them a refresh would run the change
    // handlers, which begin an edit and commit, and commit refreshes again.
    for (int i = 0; i < 4; ++i)
        tabs[(size_t) i].setToggleState (page == i, juce::dontSendNotification);

    const auto mapPage = page <= 1;
    graph.setVisible (mapPage);
    responseShape.setVisible (mapPage);
    for (auto* c : std::initializer_list<juce::Component*> { &responseInput, &responseOutput, &inputLabel, &outputLabel })
        c->setVisible (mapPage && pointControlsVisible);
    keyboard.setVisible (page == 0);
    keyboard.repaint();
    for (auto* c : std::initializer_list<juce::Component*> { &noteSource, &counterLength, &counterLabel, &randomSeed, &seedLabel })
        c->setVisible (page == 2);
    for (auto* c : std::initializer_list<juce::Component*> { &enabledToggle, &followerAttack, &followerRelease, &followerGain,
                                                             &attackLabel, &releaseLabel, &gainLabel })
        c->setVisible (page == 3);

    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());
    // Both buttons stay hidden until there is a step to undo or redo, then appear together, with
    // the unusable one disabled.
    const auto anyHistory = history.canUndo() || history.canRedo();
    undoButton.setVisible (anyHistory);
    redoButton.setVisible (anyHistory);

    inputLabel.setText (page == 1 ? "Velocity" : "Note", juce::dontSendNotification);

    if (page == 2)
    {
        viewConnections.setTooltip ("Route Note Random, Note Alternate or Note Counter to a modulation target.");
        noteSource.setSelectedId (sourceContext.source - 23, juce::dontSendNotification);
    }
    else if (page == 3)
    {
        viewConnections.setTooltip ("Route Audio Follower to a modulation target.");
    }
    else
    {
        const juce::String name (tabNames[page]), hint (tabTooltips[page]);
        graph.setTooltip ("Drag a point to move it. Drag the line or hollow handle to bend a segment. Double-click to "
                          "add/remove a point. Delete removes the selected inner point. " + hint);
        responseOutput.setTooltip (hint);
        responseShape.setTooltip ("Response presets and Edit point controls. " + hint);
        responseShape.changeItemText (editPointItem, pointControlsVisible ? "Hide point controls" : "Edit point...");
        responseShape.setSelectedId (currentTemplate(), juce::dontSendNotification);
        viewConnections.setTooltip ("Route the " + name + " source to a modulation target.");
    }

    responseInput.setValue (selectedNote, juce::dontSendNotification);
    // Moving between the key and velocity pages changes the wording but not the value, so the text
    // has to be rebuilt explicitly: "64" becomes "50.4 %".
    responseInput.updateText();
    const auto& map = page == 1 ? settings.velocityMap : settings.keyMap;
    // Indexes the map directly, so selectedNote has to stay within 0 to 127.
    responseOutput.setValue (map[(size_t) selectedNote] * 100.0, juce::dontSendNotification);

    counterLength.setValue (settings.counterLength, juce::dontSendNotification);
    // Text that is still being typed must not be overwritten by a refresh that comes from
    // somewhere else.
    if (! randomSeed.hasKeyboardFocus (false))
        randomSeed.setText (juce::String (settings.randomSeed), false);
    enabledToggle.setToggleState (settings.audioFollowerEnabled, juce::dontSendNotification);
    followerAttack.setValue (settings.followerAttackMs, juce::dontSendNotification);
    followerRelease.setValue (settings.followerReleaseMs, juce::dontSendNotification);
    followerGain.setValue (settings.followerGainDb, juce::dontSendNotification);
    for (auto* s : { &followerAttack, &followerRelease, &followerGain })
        s->setEnabled (settings.audioFollowerEnabled);
}

//==============================================================================
void PerformanceSourceEditor::resized()
{
    const auto W = getWidth(), H = getHeight();
    closeButton.setBounds (W - 40, 8, 28, 28);
    viewConnections.setBounds (W - 198, H - 46, 175, 29);
    for (int i = 0; i < 4; ++i)
        tabs[(size_t) i].setBounds (18, 59 + 41 * i, 151, 31);
    sectionTitleArea = { 192, 58, 123, 27 };

    // The content column starts at 192 and leaves 23 pixels on the right. At the initial 700 by
    // 390, cw is 485, ch is 260 and hh is 28. The jmax and jmin calls that follow shrink parts of
    // the layout when the space runs out.
    const auto cw = juce::jmax (0, W - 215);
    const auto ch = juce::jmax (0, H - 130);
    const auto hh = juce::jmin (ch, 28);

    // Header row, filled from the right.
    auto header = juce::Rectangle<int> (192, 58, cw, hh);
    const auto box = header.removeFromRight (juce::jmin (cw, 204));
    // The shape box and the note source box share one place, because they belong to different
    // pages and are not visible together.
    responseShape.setBounds (box);
    noteSource.setBounds (box);
    controlPolish::setToggleBounds (enabledToggle, box.withTrimmedLeft (juce::jmin (box.getWidth(), 104)));
    header.removeFromRight (juce::jmin (header.getWidth(), 8));
    redoButton.setBounds (header.removeFromRight (juce::jmin (header.getWidth(), 28)));
    header.removeFromRight (juce::jmin (header.getWidth(), 4));
    undoButton.setBounds (header.removeFromRight (juce::jmin (header.getWidth(), 28)));

    // y is the top of the area under the header and m the height left in it: 100 and 218 at the
    // initial size.
    const auto y = 58 + hh + juce::jmin (ch - hh, 14);
    auto m = juce::jmax (0, ch - (y - 58));
    // Two columns with a gap of 24: for cw = 485 the left one is 230 wide, and the right one
    // starts at 446 and takes the remaining 231.
    const auto u = juce::jmin (cw, (cw - 24) / 2);
    const auto gap = juce::jmin (cw - u, 24);
    const auto rightX = 192 + u + gap;
    const auto v = juce::jmax (0, cw - u - gap);

    // Places two labelled controls at the bottom of the height still free. It reads m by reference
    // at the time of the call, so it has to run before m is reduced by the row. A row of 53 splits
    // into 17 for the label, 6 of gap and 30 for the control.
    const auto placeRow = [&] (int rowHeight, juce::Component& leftLabel, juce::Component& left, juce::Component& rightLabel,
                               juce::Component& right) {
        const auto top = y + m - rowHeight;
        const auto e = juce::jmin (m, 17);
        const auto g = juce::jmin (rowHeight - e, 6);
        const auto s = juce::jmax (0, rowHeight - e - g);
        leftLabel.setBounds (192, top, u, e);
        left.setBounds (192, top + e + g, u, s);
        rightLabel.setBounds (rightX, top, v, e);
        right.setBounds (rightX, top + e + g, v, s);
    };

    axisStrip = {};
    notePreviewArea = {};
    followerPreviewArea = {};
    if (page <= 1)
    {
        // The space is handed out from the bottom up, and the graph keeps the rest. On the key
        // page at the initial size, 218 less 23 for the axis, 40 for the keyboard and 8 of gap
        // leaves 147; the point controls take another 61 of that.
        const auto b = juce::jmin (m, 23);
        m -= b;
        axisStrip = { 192, y + m + 5, cw, juce::jmax (0, b - 5) };
        if (page == 0)
        {
            const auto k = juce::jmin (m, 40);
            m -= k;
            // m has already been reduced, so y + m is the top of the strip just taken away.
            keyboard.setBounds (192, y + m, cw, k);
            m -= juce::jmin (m, 8);
        }
        if (pointControlsVisible)
        {
            const auto p = juce::jmin (m, 53);
            placeRow (p, inputLabel, responseInput, outputLabel, responseOutput);
            m -= p;
            m -= juce::jmin (m, 8);
        }
        graph.setBounds (192, y, cw, m);
    }
    else
    {
        const auto p = juce::jmin (m, 53);
        const auto rest = m - p;
        const auto preview = juce::Rectangle<int> (192, y, cw, rest - juce::jmin (rest, 18));
        if (page == 2)
        {
            notePreviewArea = preview;
            placeRow (p, counterLabel, counterLength, seedLabel, randomSeed);
        }
        else
        {
            followerPreviewArea = preview;
            const auto top = y + m - p;
            const auto e = juce::jmin (m, 17);
            const auto g = juce::jmin (p - e, 6);
            const auto s = juce::jmax (0, p - e - g);
            const auto j = juce::jmax (0, (cw - 32) / 3);
            auto column = 192;
            juce::Label* labels[] = { &attackLabel, &releaseLabel, &gainLabel };
            juce::Slider* sliders[] = { &followerAttack, &followerRelease, &followerGain };
            for (int c = 0; c < 3; ++c)
            {
                // The last column takes whatever the division by three leaves over. For cw = 485
                // the columns are 151 wide and start at 192, 359 and 526.
                const auto width = c < 2 ? j : juce::jmax (0, 192 + cw - column);
                labels[c]->setBounds (column, top, width, e);
                sliders[c]->setBounds (column, top + e + g, width, s);
                column += width + juce::jmin (16, juce::jmax (0, 192 + cw - column - width));
            }
        }
    }
}

juce::String PerformanceSourceEditor::getTitleText() const
{
    if (page == 2)
        return sourceContext.source == 25 ? "Note Alternate" : sourceContext.source == 26 ? "Note Counter" : "Note Random";
    return tabNames[page];
}

juce::String PerformanceSourceEditor::getSubtitleText() const
{
    const auto count = sourceContext.connectionCount;
    // A negative count means that the number is unknown, which is different from "0 connections".
    if (count < 0)
        return {};
    return juce::String (count) + (count == 1 ? " connection" : " connections");
}

void PerformanceSourceEditor::paint (juce::Graphics& g)
{
    const auto& first = look.getBodyFont();
    const auto& second = look.getStrongFont();
    const auto title = getTitleText();
    drawUsabilityPanel (g, getLocalBounds(), first, second, title.toUpperCase(), getSubtitleText());

    g.setColour (Look::ink);
    g.setFont (second.withHeight (11.5f));
    g.drawText (page <= 1 ? "RESPONSE" : page == 2 ? "NOTE SOURCES" : "INPUT LEVEL", sectionTitleArea,
                juce::Justification::centredLeft, true);

    if (page <= 1)
    {
        g.setColour (Look::muted);
        g.setFont (first.withHeight (10.5f));
        g.drawText ("0", axisStrip.withWidth (juce::jmin (42, axisStrip.getWidth())), juce::Justification::centredLeft, false);
        g.drawText ("127", axisStrip.withTrimmedLeft (juce::jmax (0, axisStrip.getWidth() - 50)),
                    juce::Justification::centredRight, false);
        g.setFont (first.withHeight (11.5f));
        g.drawText (page == 1 ? "Velocity" : "Note", axisStrip, juce::Justification::centred, false);
    }
    else if (page == 2)
    {
        paintNotePreview (g);
    }
    else
    {
        paintFollower (g);
    }

    const auto W = getWidth(), H = getHeight();
    g.setColour (Look::line);
    g.drawHorizontalLine (H - 55, 18.0f, (float) (W - 22));

    struct Badge
    {
        const char* label;
        juce::uint32 colour;
    };
    // Ordered by source number, counted from firstSource; a new source needs its badge at the
    // matching position.
    static constexpr Badge badges[] = { { "RND", 0xff8e70a6 }, { "ALT", 0xff548c78 }, { "CNT", 0xffa08648 },
                                        { "FOL", 0xff448e99 }, { "KMP", 0xff677d9c }, { "VMP", 0xffa56e84 } };
    const auto& badge = badges[juce::jlimit (0, 5, sourceContext.source - firstSource)];
    const juce::Rectangle<float> badgeArea (18.0f, (float) (H - 40), 35.0f, 17.0f);
    g.setColour (juce::Colour (badge.colour));
    g.fillRoundedRectangle (badgeArea, 6.0f);
    g.setColour (juce::Colour (0xff101211));
    g.setFont (second.withHeight (9.5f));
    g.drawText (badge.label, badgeArea, juce::Justification::centred, false);

    g.setColour (Look::ink);
    g.setFont (first);
    g.drawText (title, juce::Rectangle<int> (64, H - 45, juce::jmax (0, W - 290), 27), juce::Justification::centredLeft, true);
}

std::array<marlume::modulation::PerformanceNoteValues, 16> PerformanceSourceEditor::simulateNotes() const
{
    // A local state restarted from the seed on each call, so the preview shows the sequence from
    // its first note and leaves the notes being played alone.
    marlume::modulation::PerformanceNoteState state;
    state.restart (settings.randomSeed);
    std::array<marlume::modulation::PerformanceNoteValues, 16> notes {};
    for (auto& note : notes)
        note = state.noteOn (settings, 60, 1.0f);
    return notes;
}

void PerformanceSourceEditor::paintNotePreview (juce::Graphics& g)
{
    const auto notes = simulateNotes();
    const auto R = notePreviewArea;
    g.setColour (Look::dark);
    g.fillRoundedRectangle (R.toFloat(), 4.0f);

    const auto x0 = R.getX() + 20;
    auto top = R.getY() + 16;
    const auto iw = juce::jmax (0, R.getWidth() - 40);
    auto heightLeft = juce::jmax (0, R.getHeight() - 32);
    // The rows share the height equally, and the 16 pixels missing from each bar area keep them
    // apart. A preview 147 high leaves 115, so rows of 38 with bars of up to 22.
    const auto rh = heightLeft / 3;
    const char* const names[] = { "Random", "Alternate", "Counter" };
    for (int row = 0; row < 3; ++row)
    {
        const auto hr = juce::jmin (heightLeft, rh);
        const auto ah = juce::jmax (0, hr - 16);
        const auto lw = juce::jmin (88, iw);
        g.setColour (juce::Colour (0xffa9b0ab));
        g.setFont (look.getBodyFont().withHeight (11.5f));
        g.drawText (names[row], juce::Rectangle<int> (x0, top + 8, lw, ah), juce::Justification::centredLeft, true);

        // The counter row shows one bar per step. notes holds 16 entries, so counterLength must
        // not exceed 16, the maximum of its slider.
        const auto n = row < 2 ? 8 : (int) settings.counterLength;
        if (n > 0)
        {
            const auto s = (float) (iw - lw) / (float) n;
            const auto bw = juce::jmax (1.0f, s - 5.0f);
            const auto baseline = (float) (top + 8 + ah);
            for (int k = 0; k < n; ++k)
            {
                const auto bx = (float) (x0 + lw) + (float) k * s + 2.0f;
                const auto& values = notes[(size_t) k];
                const auto value = row == 0 ? values.random : row == 1 ? values.alternate : values.counter;
                // A value of 0 still gets a bar one pixel high, so the step stays visible.
                const auto bh = juce::jmax (1.0f, value * (float) ah);
                g.setColour (Look::line.withAlpha (0.18f));
                g.fillRect (bx, baseline, bw, 1.0f);
                g.setColour (Look::blue.brighter (0.25f));
                g.fillRect (bx, baseline - bh, bw, bh);
            }
        }
        top += hr;
        heightLeft -= hr;
    }
}

void PerformanceSourceEditor::appendFollowerLevel (float level)
{
    followerLevel = level;
    // A ring of 128 levels: after the write, followerHistoryWrite points at the oldest entry,
    // where paintFollower begins to read. No repaint is requested here.
    followerHistory[(size_t) followerHistoryWrite] = level;
    followerHistoryWrite = (followerHistoryWrite + 1) % 128;
}

juce::String PerformanceSourceEditor::followerLevelText() const
{
    return common::fixedDecimalText (followerLevel * 100.0f, 1) + "%";
}

void PerformanceSourceEditor::paintFollower (juce::Graphics& g)
{
    const auto F = followerPreviewArea;
    g.setColour (Look::dark);
    g.fillRoundedRectangle (F.toFloat(), 4.0f);

    const auto left = (float) F.getX() + 18.0f, top = (float) F.getY() + 17.0f;
    const auto pw = (float) juce::jmax (0, F.getWidth() - 36), ph = (float) juce::jmax (0, F.getHeight() - 34);
    g.setColour (Look::line.withAlpha (0.18f));
    for (int k = 0; k <= 4; ++k)
    {
        g.drawHorizontalLine (juce::roundToInt (top + ph * (float) k / 4.0f), left, left + pw);
        g.drawVerticalLine (juce::roundToInt (left + pw * (float) k / 4.0f), top, top + ph);
    }

    juce::Path path;
    for (int i = 0; i < 128; ++i)
    {
        // Reading starts at the write position, so time runs from the oldest level on the left to
        // the newest on the right. A level of 1 reaches the top of the grid.
        const juce::Point<float> p (left + (float) i * pw / 127.0f,
                                    top + ph - followerHistory[(size_t) ((followerHistoryWrite + i) % 128)] * ph);
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    // The line is dimmed, not hidden, while the follower is switched off.
    g.setColour (Look::blue.brighter (0.25f).withAlpha (settings.audioFollowerEnabled ? 1.0f : 0.4f));
    g.strokePath (path, juce::PathStrokeType (1.8f));

    g.setColour (juce::Colour (0xffa9b0ab));
    g.setFont (look.getBodyFont().withHeight (11.0f));
    g.drawText (followerLevelText(),
                juce::Rectangle<int> (F.getX() + 18, F.getY() + 5, juce::jmax (0, F.getWidth() - 36),
                                      juce::jmin (16, juce::jmax (0, F.getHeight() - 10))),
                juce::Justification::centredRight, false);
}

//==============================================================================
bool PerformanceSourceEditor::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
        return true;
    }
    // isCommandDown means Cmd on macOS and Ctrl elsewhere. Both letter cases are accepted, since
    // the key code may arrive as either.
    if (key.getModifiers().isCommandDown() && (key.getKeyCode() == 'z' || key.getKeyCode() == 'Z'))
    {
        if (key.getModifiers().isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    return false;
}

void PerformanceSourceEditor::showGraphMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    menu.addItem (1, "Edit point...", true, pointControlsVisible);
    menu.addSeparator();
    menu.addItem (2, "Undo", history.canUndo());
    menu.addItem (3, "Redo", history.canRedo());
    // The menu runs asynchronously and the editor may be gone by the time an item is chosen, hence
    // the weak reference. Closing the menu gives 0, which matches no branch. undo and redo check
    // the history again, as it can change while the menu is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&graph),
                        [safe = juce::WeakReference<PerformanceSourceEditor> (this)] (int result) {
                            if (safe == nullptr)
                                return;
                            if (result == 1)
                                safe->togglePointControls();
                            else if (result == 2)
                                safe->undo();
                            else if (result == 3)
                                safe->redo();
                        });
}
} // namespace marlume::ui

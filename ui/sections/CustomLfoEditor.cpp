/*
 * Edits one LFO's curve in a popup with two modes: Draw changes the points of `shape` directly,
 * Compose previews a bake of two source shapes and replaces `shape` when applied. An edit calls
 * beginEdit, which records undo state and opens a transaction, then changes `shape`, then calls
 * commit, which writes it through the callbacks and resyncs the controls. refreshFromState works
 * the other way: it retries a write that was refused and otherwise loads a stored shape that
 * differs. The graph, plots and controls share `shape`, `selectedPoint` and `composing`, which the
 * editor holds.
 */
#include "ui/sections/CustomLfoEditor.h"

#include "plugin/PluginProcessor.h"
#include "ui/modulation/ControlPolish.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
namespace
{
    using marlume::modulation::CustomLfoComposer;
    using marlume::modulation::LfoComposeSettings;
    using Shape = CustomLfoEditor::Shape;

    // neighbourGap keeps x strictly rising while a point is moved. insertGap is twice that, so a
    // new point is refused where it would start too close to a neighbour.
    constexpr float neighbourGap = 0.001f;
    constexpr float insertGap = 0.002f;

    const juce::String editName ("Edit custom LFO");

    // x between its neighbours, 0.001 inside each; neighbours closer than
    // 0.002 (composed points sit 1/1024 apart) leave room for no move.
    float clampBetweenNeighbours (const Shape& s, int index, float x)
    {
        // index must be an interior point, since both neighbours are read. With neighbours at 0.25
        // and 0.5, a request for 0.6 gives 0.499. The lo <= hi test has to come first because
        // std::clamp is undefined for a reversed range.
        const auto lo = s.points[(size_t) index - 1].x + neighbourGap;
        const auto hi = s.points[(size_t) index + 1].x - neighbourGap;
        return lo <= hi ? std::clamp (x, lo, hi) : s.points[(size_t) index].x;
    }

    void setLevel (Shape& s, int index, float y)
    {
        s.points[(size_t) index].y = y;

        // Linked ends share one level. Editing the last point copies it to the first; any other
        // edit copies the first to the last, which changes nothing for an interior point when the
        // ends already agree.
        if (s.linked)
        {
            if (index == s.pointCount - 1)
                s.points[0].y = y;
            else
                s.points[(size_t) s.pointCount - 1].y = s.points[0].y;
        }
    }

    void addTemplateItems (juce::ComboBox& box, int firstId)
    {
        // Template ids start at 1 and become item ids from firstId on. With firstId 2, template 1
        // is item 2, which leaves item 1 free for Current in the source boxes;
        // updateCompositionPreview subtracts the 1 again.
        for (int id = 1; id <= CustomLfoComposer::numTemplates; ++id)
            box.addItem (CustomLfoComposer::templateName (id), id + firstId - 1);
    }
} // namespace

//==============================================================================
CustomLfoEditor::Style::Style (juce::Font body, juce::Font title) : ExpansionLookAndFeel (body, title) {}

// The base class creates the label and the slider takes ownership of it. Only the justification
// changes, so the number lines up with the slider's right edge.
juce::Label* CustomLfoEditor::Style::createSliderTextBox (juce::Slider& slider)
{
    auto* label = ExpansionLookAndFeel::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centredRight);
    return label;
}

// Puts the value box at the top right and the track across the full width below it. The track ends
// at 24 + 14 = 38, inside the 42 px height that resized() gives the sliders. The space left of the
// box is where the editor's paint() draws the caption.
juce::Slider::SliderLayout CustomLfoEditor::Style::getSliderLayout (juce::Slider& slider)
{
    const auto w = slider.getWidth();
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 24, w, 14 };
    layout.textBoxBounds = { w - 76, 0, 76, 20 };
    return layout;
}

//==============================================================================
CustomLfoEditor::ToolButton::ToolButton (const juce::String& text, Icon i) : juce::Button (text), icon (i)
{
    setTooltip (text);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CustomLfoEditor::ToolButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
    {
        g.setColour (ExpansionLookAndFeel::line.withAlpha (0.4f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    }

    // Icons are laid out on a 28 by 28 grid centred on 14 and scaled down after the switch.
    juce::Path p;
    auto line = [&p] (std::initializer_list<juce::Point<float>> pts)
    {
        // Opens a new sub-path per call, so separate strokes can share one path. The list must
        // hold at least one point, as the first is read unchecked.
        auto it = pts.begin();
        p.startNewSubPath (*it);
        for (++it; it != pts.end(); ++it)
            p.lineTo (*it);
    };

    switch (icon)
    {
        case Icon::Undo:
        case Icon::Redo:
            p.startNewSubPath (21, 21);
            p.lineTo (21, 15);
            p.quadraticTo (21, 9, 15, 9);
            p.lineTo (6, 9);
            line ({ { 11, 4 }, { 6, 9 }, { 11, 14 } });
            // Redo is the Undo arrow mirrored about x = 14: scaling by -1 and adding 28 sends 21
            // to 7 and 6 to 22.
            if (icon == Icon::Redo)
                p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (28.0f, 0.0f));
            break;
        case Icon::Delete:
            line ({ { 8, 10 }, { 9, 22 }, { 19, 22 }, { 20, 10 } });
            line ({ { 6, 7 }, { 22, 7 } });
            line ({ { 11, 7 }, { 11, 4 }, { 17, 4 }, { 17, 7 } });
            break;
        case Icon::Close:
            line ({ { 8, 8 }, { 20, 20 } });
            line ({ { 20, 8 }, { 8, 20 } });
            break;
        case Icon::Invert:
            line ({ { 8, 20 }, { 8, 6 } });
            line ({ { 4, 10 }, { 8, 6 }, { 12, 10 } });
            line ({ { 20, 6 }, { 20, 20 } });
            line ({ { 16, 16 }, { 20, 20 }, { 24, 16 } });
            break;
    }

    // 0.75 of 28 is 21, so the offset centres the icon; a 28 px button leaves a margin of 3.5 px
    // around that square.
    p.applyTransform (juce::AffineTransform::scale (0.75f).translated ((float) (getWidth() - 21) / 2.0f,
                                                                       (float) (getHeight() - 21) / 2.0f));
    g.setColour (ExpansionLookAndFeel::ink.withAlpha (isEnabled() ? 0.8f : 0.28f));
    g.strokePath (p, juce::PathStrokeType (1.15f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
CustomLfoEditor::Graph::Graph (CustomLfoEditor& owner) : editor (owner)
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

// Drawing and hit tests both start from this rectangle, so a change here moves them together. A
// graph 200 px high gives top 22 and height 151 in Draw, top 18 and height 159 in Compose. The max
// calls keep a tiny graph from producing a negative size.
juce::Rectangle<float> CustomLfoEditor::Graph::plotArea() const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (editor.composing)
    {
        const auto top = std::min (0.15f * h, 18.0f);
        return { 32.0f, top, std::max (w - 64.0f, 0.0f), std::max (h - top - 23.0f, 0.0f) };
    }

    return { 32.0f, 22.0f, std::max (w - 64.0f, 0.0f), std::max (std::max (h - 44.0f, 0.0f) - 5.0f, 0.0f) };
}

int CustomLfoEditor::Graph::pointAt (juce::Point<float> position) const
{
    const auto area = plotArea();
    const auto& s = editor.shape;

    for (int i = 0; i < s.pointCount; ++i)
    {
        const auto& p = s.points[(size_t) i];
        // Level +1 lands on the top of the plot, 0 on its middle and -1 on its bottom.
        const juce::Point<float> drawn (area.getX() + area.getWidth() * p.x,
                                        area.getY() + area.getHeight() / 2.0f - area.getHeight() / 2.0f * p.y);
        // Where several points lie within 11 px, the one with the lowest index is taken, not the
        // nearest.
        if (drawn.getDistanceFrom (position) <= 11.0f)
            return i;
    }

    return -1;
}

// Finds a segment whose curve passes within 8 px of the position, or returns -1. Points have
// priority: a position that pointAt claims is refused here, so pressing near the end of a segment
// moves the point instead of bending the curve. The first match is returned, not the nearest.
int CustomLfoEditor::Graph::segmentAt (juce::Point<float> position) const
{
    const auto area = plotArea();
    const auto& s = editor.shape;

    if (! isEnabled() || ! area.expanded (9.0f).contains (position) || s.pointCount < 2 || pointAt (position) >= 0)
        return -1;

    const auto toScreen = [&area] (double x, double y)
    {
        return juce::Point<float> (area.getX() + area.getWidth() * (float) x,
                                   area.getY() + area.getHeight() / 2.0f - area.getHeight() / 2.0f * (float) y);
    };

    for (int i = 0; i < s.pointCount - 1; ++i)
    {
        const auto& a = s.points[(size_t) i];
        const auto& b = s.points[(size_t) i + 1];

        // A level segment has no bend to drag, and mouseDrag divides by the difference between the
        // two end levels.
        if (std::abs (b.y - a.y) < 0.00001f)
            continue;

        // Every piece lies between the segment's two x: one farther than
        // 8 px across cannot be near.
        const auto left = area.getX() + area.getWidth() * a.x, right = area.getX() + area.getWidth() * b.x;
        if (position.x < left - 8.0f || position.x > right + 8.0f)
            continue;

        auto previous = toScreen (a.x, s.valueInSegment (i, a.x));

        // The curve is tested as 64 straight pieces at even steps of x, each starting where the
        // one before it ended.
        for (int k = 1; k <= 64; ++k)
        {
            const auto x = (double) a.x + ((double) b.x - (double) a.x) * k / 64.0;
            const auto next = toScreen (x, s.valueInSegment (i, x));
            const juce::Line<float> piece (previous, next);
            juce::Point<float> nearest;

            if (piece.getDistanceFromPoint (position, nearest) <= 8.0f)
                return i;

            previous = next;
        }
    }

    return -1;
}

// Drops drag and hover state without touching the shape. selectLfo, refreshFromState and
// setComposing call it because a remembered segment index may not fit the points or the mode that
// follow.
void CustomLfoEditor::Graph::resetGesture()
{
    dragging = false;
    curveDragging = false;
    hoveredSegment = -1;
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    repaint();
}

void CustomLfoEditor::Graph::mouseMove (const juce::MouseEvent& e)
{
    const auto segment = segmentAt (e.position);

    // Mouse moves come in quick succession, so the graph is repainted only when the hovered
    // segment changes.
    if (segment != hoveredSegment)
    {
        hoveredSegment = segment;
        repaint();
    }

    setMouseCursor (segment >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::CrosshairCursor);
}

void CustomLfoEditor::Graph::mouseExit (const juce::MouseEvent&)
{
    // A bend may carry the pointer out of the graph, and its highlight has to stay.
    if (! curveDragging)
    {
        hoveredSegment = -1;
        repaint();
    }
}

void CustomLfoEditor::Graph::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    if (isShowing())
        grabKeyboardFocus();

    const auto area = plotArea();
    auto& s = editor.shape;
    // The hit is stored before the menu-click test because removePoint works on selectedPoint. A
    // menu click away from the points stores -1 and removes nothing.
    editor.selectedPoint = pointAt (e.position);

    if (e.mods.isCtrlDown() || e.mods.isPopupMenu())
    {
        editor.removePoint();
        return;
    }

    curveDragging = false;

    if (editor.selectedPoint < 0)
    {
        hoveredSegment = segmentAt (e.position);

        if (hoveredSegment >= 0)
        {
            const auto i = hoveredSegment;
            const auto x0 = s.points[(size_t) i].x;
            const auto x1 = s.points[(size_t) i + 1].x;
            // A segment belongs to its left point, so that index becomes the selection and the
            // curve slider edits the same value. grabPosition is the press as a fraction of the
            // segment's width. Its limits of 0.02 and 0.98 matter to mouseDrag, where a fraction
            // of 0 or 1 would break the logarithms.
            editor.selectedPoint = i;
            grabPosition = std::clamp (((e.position.x - area.getX()) / area.getWidth() - x0) / (x1 - x0), 0.02f, 0.98f);
            // The level under the press is kept so that mouseDrag moves relative to it and the
            // curve does not jump to the pointer.
            grabValue = (float) s.valueAt (std::clamp ((double) x0 + grabPosition * ((double) x1 - x0), 0.0, 1.0));
            grabMouseY = e.position.y;
            curveDragging = true;
        }
    }

    dragging = editor.selectedPoint >= 0;

    // Calling beginEdit once per press makes the whole drag one undo step; mouseDrag then just
    // commits.
    if (dragging)
        editor.beginEdit();

    editor.refreshControls();
    repaint();
}

void CustomLfoEditor::Graph::mouseDrag (const juce::MouseEvent& e)
{
    auto& s = editor.shape;
    const auto selected = editor.selectedPoint;

    // The selection is checked against the point count again because an undo or a reload can
    // change both while the button is held.
    if (! isEnabled() || ! dragging || selected < 0 || selected >= s.pointCount)
        return;

    const auto area = plotArea();

    if (! curveDragging)
    {
        auto x = std::clamp ((e.position.x - area.getX()) / std::max (area.getWidth(), 1.0f), 0.0f, 1.0f);
        auto y = std::clamp ((area.getY() + area.getHeight() / 2.0f - e.position.y) * 2.0f / std::max (area.getHeight(), 1.0f),
                             -1.0f, 1.0f);

        // With the 1/8 grid, x 0.30 becomes round (2.4) / 8 = 0.25, and y 0.30 becomes 0.25 as
        // well. Levels snap to eighths at any grid setting except Off.
        if (const auto n = editor.gridDivisions(); n > 0 && ! e.mods.isShiftDown())
        {
            x = std::round (x * (float) n) / (float) n;
            y = std::round (y * 8.0f) / 8.0f;
        }

        // The two end points keep their x and change level only. The clamp follows the snapping,
        // so a grid line occupied by a neighbour leaves the point 0.001 away from it.
        if (selected > 0 && selected < s.pointCount - 1)
            s.points[(size_t) selected].x = clampBetweenNeighbours (s, selected, x);

        setLevel (s, selected, y);
        editor.commit();
        return;
    }

    if (selected >= s.pointCount - 1)
        return;

    const auto y0 = s.points[(size_t) selected].y;
    const auto y1 = s.points[(size_t) selected + 1].y;

    if (std::abs (y1 - y0) < 0.00001f)
        return;

    // Pointer travel since the press is turned into level units, the plot height being 2 units. w
    // is then the wanted level as a fraction of the way from y0 to y1: between -1 and 1, a target
    // of -0.5 gives w = 0.25. Limiting w keeps both logarithms finite.
    const auto v = (double) grabValue - ((double) e.position.y - grabMouseY) * 2.0 / std::max ((double) area.getHeight(), 1.0);
    const auto w = std::clamp ((v - y0) / ((double) y1 - y0), 0.000001, 0.999999);
    const auto g = (double) grabPosition;
    // Solves for the bend that takes the grabbed position g to w: g to the power 2^(4 * curve)
    // equals w, or the same relation between 1 - g and 1 - w, with the sign reversed, when w is
    // above g. For g = 0.5, w = 0.25 gives log2 (2) / 4 = 0.25 and w = 0.75 gives -0.25.
    const auto curve = g >= w ? std::log2 (std::log (w) / std::log (g)) / 4.0
                              : -std::log2 (std::log (1.0 - w) / std::log (1.0 - g)) / 4.0;
    s.points[(size_t) selected].curve = (float) std::clamp (curve, -1.0, 1.0);
    editor.commit();
}

void CustomLfoEditor::Graph::mouseUp (const juce::MouseEvent& e)
{
    dragging = false;
    // No mouseMove arrives during a drag, so the hover test is run here to bring the highlight and
    // cursor up to date at the release position.
    mouseMove (e);
}

void CustomLfoEditor::Graph::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto& s = editor.shape;

    if (! isEnabled() || pointAt (e.position) >= 0 || s.pointCount >= Shape::maxPoints)
        return;

    const auto area = plotArea();

    // The right and bottom edges are excluded. A position that passes also proves that the plot is
    // wider and higher than zero, which the divisions below rely on.
    if (! (e.position.x >= area.getX() && e.position.x < area.getRight() && e.position.y >= area.getY()
           && e.position.y < area.getBottom()))
        return;

    // The presses that make up the double click may have begun a bend. It is dropped before the
    // insertion shifts the point indices.
    resetGesture();

    auto x = (e.position.x - area.getX()) / area.getWidth();

    // x snaps to the grid here, while the level follows the pointer exactly.
    if (const auto n = editor.gridDivisions(); n > 0)
        x = std::round (x * (float) n) / (float) n;

    const auto i = s.segmentContaining (x);

    // A new point needs at least 0.002 on both sides. With the grid on, a double click near an
    // occupied grid line snaps onto that point and is refused here, before any undo step is
    // recorded.
    if (std::abs (x - s.points[(size_t) i].x) < insertGap || std::abs (x - s.points[(size_t) i + 1].x) < insertGap)
        return;

    editor.beginEdit();

    // Copies from the end downwards so that no point is overwritten before it has moved. With 3
    // points and i = 0, point 2 goes to slot 3, point 1 goes to slot 2, and the new point takes
    // slot 1.
    for (int k = s.pointCount; k > i + 1; --k)
        s.points[(size_t) k] = s.points[(size_t) k - 1];

    const auto y = std::clamp ((area.getY() + area.getHeight() / 2.0f - e.position.y) * 2.0f / area.getHeight(), -1.0f, 1.0f);
    // The new point starts its segment with curve 0, while the point on its left keeps its own
    // curve value over the shorter span.
    s.points[(size_t) i + 1] = { x, y, 0.0f };
    ++s.pointCount;
    editor.selectedPoint = i + 1;
    editor.commit();
}

// refreshControls disables the graph when the custom curve is switched off or Compose opens, and a
// drag in progress must end with it.
void CustomLfoEditor::Graph::enablementChanged()
{
    if (! isEnabled())
        resetGesture();
}

// A click gives the graph the keyboard focus, so it passes other keys on for the editor's Escape
// and undo shortcuts to work. Delete counts as handled even when removePoint declines.
bool CustomLfoEditor::Graph::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
    {
        editor.removePoint();
        return true;
    }

    return editor.keyPressed (key);
}

void CustomLfoEditor::Graph::paint (juce::Graphics& g)
{
    g.setColour (ExpansionLookAndFeel::dark);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    const auto area = plotArea();
    const auto left = area.getX(), top = area.getY(), W = area.getWidth(), H = area.getHeight();

    if (W <= 0.0f || H <= 0.0f)
        return;

    const auto& s = editor.shape;
    const auto& curve = editor.composing ? editor.composed : s;
    const auto curveColour = juce::Colour (0xffcacaca).withAlpha (s.enabled ? 1.0f : 0.4f);
    g.setFont (editor.style.getBodyFont().withHeight (10.5f));

    // With the grid off, 8 columns are still drawn as a visual guide, although nothing snaps to
    // them.
    const auto n = std::max (editor.gridDivisions(), 0) > 0 ? editor.gridDivisions() : 8;

    for (int k = 0; k <= n; ++k)
    {
        g.setColour (juce::Colour (0xff56595a).withAlpha (k % 2 == 0 ? 0.65f : 0.36f));
        const auto x = left + W * (float) k / (float) n;
        g.drawLine (x, top, x, top + H, 0.6f);
    }

    for (int k = 0; k <= 4; ++k)
    {
        g.setColour (juce::Colour (k == 2 ? 0xff747777 : 0xff4d5051));
        const auto y = top + H * (float) k / 4.0f;
        g.drawLine (left, y, left + W, y, 0.6f);
    }

    g.setColour (juce::Colour (0xffa6a8a9));
    const char* levels[] = { "+1", "0", "-1" };
    for (int k = 0; k < 3; ++k)
        g.drawText (levels[k], juce::Rectangle<float> (0.0f, top + H * (float) k / 2.0f - 7.0f, 26.0f, 14.0f),
                    juce::Justification::centredRight);
    for (int k = 0; k <= 4; ++k)
        g.drawText (juce::String (25 * k) + "%", juce::Rectangle<float> (left + W * (float) k / 4.0f - 20.0f, top + H + 7.0f, 40.0f, 14.0f),
                    juce::Justification::centred);

    const auto toScreen = [&] (double x, double y)
    { return juce::Point<float> (left + W * (float) x, top + H / 2.0f - H / 2.0f * (float) y); };

    juce::Path path;
    // x rises from sample to sample, so the segment index just walks forward instead of being
    // searched for. It stops at pointCount - 2, the last segment, which also covers x = 1.
    int segment = 0;
    for (int k = 0; k <= 640; ++k)
    {
        const auto x = k / 640.0;
        while (segment < curve.pointCount - 2 && x > (double) curve.points[(size_t) segment + 1].x)
            ++segment;
        const auto p = toScreen (x, curve.valueInSegment (segment, x));
        k == 0 ? path.startNewSubPath (p) : path.lineTo (p);
    }
    g.setColour (curveColour);
    g.strokePath (path, juce::PathStrokeType (1.25f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (! editor.composing && s.enabled)
    {
        // While a bend is dragged the selected segment is highlighted, otherwise the hovered one.
        // The last point starts no segment, hence the limit of pointCount - 1 below.
        const auto i = curveDragging ? editor.selectedPoint : hoveredSegment;

        if (i >= 0 && i < s.pointCount - 1)
        {
            const auto x0 = (double) s.points[(size_t) i].x, x1 = (double) s.points[(size_t) i + 1].x;
            juce::Path highlight;
            // The segment is sampled again over its own width, so a narrow one is drawn as
            // smoothly as a wide one.
            for (int k = 0; k <= 160; ++k)
            {
                const auto x = x0 + (x1 - x0) * k / 160.0;
                const auto p = toScreen (x, s.valueInSegment (i, x));
                k == 0 ? highlight.startNewSubPath (p) : highlight.lineTo (p);
            }
            g.setColour (ExpansionLookAndFeel::blue);
            g.strokePath (highlight, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            // The diamond sits on the curve at the segment's middle in x, not at its middle in
            // level.
            const auto mid = (x0 + x1) / 2.0;
            const auto c = toScreen (mid, s.valueInSegment (i, mid));
            juce::Path diamond;
            diamond.addQuadrilateral (c.x, c.y - 4.0f, c.x + 4.0f, c.y, c.x, c.y + 4.0f, c.x - 4.0f, c.y);
            g.setColour (ExpansionLookAndFeel::dark);
            g.fillPath (diamond);
            g.setColour (ExpansionLookAndFeel::blue);
            g.strokePath (diamond, juce::PathStrokeType (1.25f));
        }
    }

    for (int i = 0; i < s.pointCount; ++i)
    {
        const auto selected = i == editor.selectedPoint;
        const auto d = selected ? 7.0f : 5.0f;
        const auto p = toScreen (s.points[(size_t) i].x, s.points[(size_t) i].y);
        g.setColour (selected && s.enabled ? ExpansionLookAndFeel::blue : curveColour);
        g.fillEllipse (p.x - d / 2.0f, p.y - d / 2.0f, d, d);
    }
}

//==============================================================================
CustomLfoEditor::CompositionPlot::CompositionPlot (CustomLfoEditor& owner, int source) : editor (owner), plotSource (source)
{
    // source selects what is plotted: 0 for shape A, 1 for shape B and 2 for the result. Mouse
    // clicks pass through, as the plot is for display.
    static const char* names[] = { "Compose shape A preview", "Compose shape B preview", "Compose result preview" };
    setName (names[std::clamp (source, 0, 2)]);
    setInterceptsMouseClicks (false, false);
}

void CustomLfoEditor::CompositionPlot::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (ExpansionLookAndFeel::dark);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    // Margins and the percent labels take 40 px of the height, so a plot 110 px high draws its
    // curve over 70 px.
    const auto left = 18.0f, top = 16.0f, W = w - 36.0f, H = std::max (h - 32.0f, 0.0f) - 8.0f;

    if (W <= 0.0f || H <= 0.0f)
        return;

    for (int k = 0; k <= 8; ++k)
    {
        g.setColour (juce::Colour (0xff494e4b));
        g.drawLine (left + W * (float) k / 8.0f, top, left + W * (float) k / 8.0f, top + H, 0.6f);
    }
    for (int k = 0; k <= 4; ++k)
    {
        g.setColour (juce::Colour (k == 2 ? 0xff646b66 : 0xff494e4b));
        g.drawLine (left, top + H * (float) k / 4.0f, left + W, top + H * (float) k / 4.0f, 0.6f);
    }

    juce::Path path;
    // Values come through compositionValue rather than from the shapes directly, so that B appears
    // with its phase and stretch applied.
    for (int k = 0; k <= 256; ++k)
    {
        const auto x = (float) k / 256.0f;
        const juce::Point<float> p (left + W * x, top + H / 2.0f - H / 2.0f * editor.compositionValue (plotSource, x));
        k == 0 ? path.startNewSubPath (p) : path.lineTo (p);
    }
    g.setColour (juce::Colour (0xff6e9eb9));
    g.strokePath (path, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (juce::Colour (0xffa9b0ab));
    g.setFont (editor.style.getBodyFont().withHeight (10.5f));
    g.drawText ("0%", juce::Rectangle<float> (18.0f, h - 20.0f, 44.0f, 16.0f), juce::Justification::centredLeft);
    g.drawText ("100%", juce::Rectangle<float> (w - 62.0f, h - 20.0f, 44.0f, 16.0f), juce::Justification::centredRight);
}

//==============================================================================
CustomLfoEditor::CustomLfoEditor (MARLUMEAudioProcessor& processor, juce::Font body, juce::Font title)
    : CustomLfoEditor (Callbacks { [&processor] (int lfo) { return processor.getCustomLfoShape (lfo); },
                                   // A refused shape that is not even valid would never
                                   // land: it is not retried, and the next frame reloads.
                                   [&processor] (int lfo, const Shape& s)
                                   { return processor.setCustomLfoShape (lfo, s).wasOk() || ! s.isValid(); },
                                   [&processor] (const juce::String& name) { return processor.beginUndoTransaction (name); },
                                   [&processor] { return (std::uint64_t) processor.getStateLoadGeneration(); } },
                       body, title)
{
}

// Creates the controls of both modes once; setComposing later switches which set is visible. The
// graph and plots keep a reference to this editor. Callbacks may be left empty, since the code
// that uses them tests for null first.
CustomLfoEditor::CustomLfoEditor (Callbacks cb, juce::Font body, juce::Font title)
    : callbacks (std::move (cb)),
      style (body, title),
      graph (*this),
      undoButton ("Undo curve edit", ToolButton::Icon::Undo),
      redoButton ("Redo curve edit", ToolButton::Icon::Redo),
      deleteButton ("Delete selected point", ToolButton::Icon::Delete),
      closeButton ("Close", ToolButton::Icon::Close),
      invertButton ("Invert curve", ToolButton::Icon::Invert),
      plotA (*this, 0),
      plotB (*this, 1),
      plotResult (*this, 2),
      tooltipWindow (*this, 600)
{
    setName ("Custom LFO editor");
    setLookAndFeel (&style);
    setWantsKeyboardFocus (true);

    enableToggle.setButtonText ("Custom");
    enableToggle.setName ("Enable custom LFO");
    enableToggle.setTooltip ("Enable the custom curve for this LFO; switch off to use its Wave knob");
    enableToggle.onClick = [this]
    {
        // refreshControls sets this toggle from the shape, and the flag keeps such a sync from
        // being recorded as an edit.
        if (syncingControls)
            return;
        beginEdit();
        shape.enabled = enableToggle.getToggleState();
        commit();
    };

    addTemplateItems (shapeBox, 1);
    shapeBox.setTextWhenNothingSelected ("Shape");
    shapeBox.setName ("Custom LFO template");
    shapeBox.setTooltip ("Replace the current curve with a starting shape");
    shapeBox.onChange = [this]
    {
        // applyTemplate returns the box to no selection, so id 0 is ignored and the same template
        // can be chosen twice in a row.
        if (! syncingControls && shapeBox.getSelectedId() > 0)
            applyTemplate (shapeBox.getSelectedId());
    };

    gridBox.addItemList ({ "Off", "1/4", "1/8", "1/16", "1/32" }, 1);
    // Item 3 is 1/8, which gridDivisions turns into 8 columns.
    gridBox.setSelectedId (3, juce::dontSendNotification);
    gridBox.setName ("Custom LFO grid");
    gridBox.setTooltip ("Grid snap; hold Shift while dragging to bypass");
    gridBox.onChange = [this] { graph.repaint(); };

    linkToggle.setButtonText ("Link ends");
    linkToggle.setName ("Link ends");
    linkToggle.setTooltip ("Keep the start and end at the same level");
    linkToggle.onClick = [this]
    {
        if (syncingControls)
            return;
        beginEdit();
        shape.linked = linkToggle.getToggleState();
        shape.matchLinkedEnds();
        commit();
    };

    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    deleteButton.onClick = [this] { removePoint(); };
    closeButton.onClick = [this] { hideEditor(); };
    invertButton.onClick = [this]
    {
        beginEdit();
        // Levels are mirrored about 0, while positions and curve values stay as they are. Linked
        // ends remain equal, as both change sign.
        for (int i = 0; i < shape.pointCount; ++i)
            shape.points[(size_t) i].y = -shape.points[(size_t) i].y;
        commit();
    };

    for (auto* c : std::initializer_list<juce::Component*> { &enableToggle, &shapeBox, &gridBox, &linkToggle, &graph, &undoButton,
                                                             &redoButton, &deleteButton, &invertButton, &closeButton,
                                                             &curveSlider, &positionSlider, &levelSlider })
        addAndMakeVisible (*c);

    configureSlider (positionSlider, 0.0, 100.0, " %");
    configureSlider (levelSlider, -100.0, 100.0, " %");
    configureSlider (curveSlider, -100.0, 100.0, " %");
    positionSlider.setName ("Point position");
    levelSlider.setName ("Point level");
    curveSlider.setName ("Segment curve");

    drawTab.setButtonText ("Draw");
    drawTab.setName ("Draw LFO curve");
    composeTab.setButtonText ("Compose");
    composeTab.setName ("Compose LFO shapes");
    for (auto* tab : { &drawTab, &composeTab })
        tab->getProperties().set (ExpansionLookAndFeel::tabProperty, true);
    drawTab.onClick = [this] { setComposing (false); };
    composeTab.onClick = [this]
    {
        // Entering Compose again would take a new snapshot and rebuild the preview, so a click on
        // the open tab is ignored.
        if (! composing)
            setComposing (true);
    };

    doneButton.setButtonText ("Done");
    doneButton.setName ("Done");
    doneButton.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    doneButton.onClick = [this] { hideEditor(); };

    // Compose controls.
    for (auto* box : { &sourceABox, &sourceBBox })
    {
        box->addItem ("Current", 1);
        addTemplateItems (*box, 2);
        box->onChange = [this] { updateCompositionPreview(); };
    }
    sourceABox.setName ("Compose source A");
    sourceBBox.setName ("Compose source B");
    // A starts on Current and B on the first template, so the first preview already combines two
    // sources.
    sourceABox.setSelectedId (1, juce::dontSendNotification);
    sourceBBox.setSelectedId (2, juce::dontSendNotification);

    combineBox.addItemList ({ "Blend", "Add", "Multiply" }, 1);
    combineBox.setName ("Compose combine mode");
    combineBox.setSelectedId (1, juce::dontSendNotification);
    combineBox.onChange = [this]
    {
        updateCompositionPreview();
        repaint();
    };

    configureSlider (mixSlider, 0.0, 100.0, " %");
    configureSlider (phaseSlider, -100.0, 100.0, " %");
    configureSlider (stretchSlider, 0.125, 8.0, " x");
    // configureSlider set a step of 0.1, too coarse for a range starting at 0.125, so the range is
    // set again with a step of 0.001.
    stretchSlider.setRange (0.125, 8.0, 0.001);
    stretchSlider.setNumDecimalPlacesToDisplay (3);
    mixSlider.setName ("Compose mix");
    phaseSlider.setName ("Compose B phase");
    stretchSlider.setName ("Compose B stretch");
    mixSlider.setValue (50.0, juce::dontSendNotification);
    phaseSlider.setValue (0.0, juce::dontSendNotification);
    stretchSlider.setValue (1.0, juce::dontSendNotification);
    // configureSlider connected these sliders to the edit path. They are rewired because they
    // change the preview alone: no undo step is recorded and the shape stays as it is until Apply.
    for (auto* s : { &mixSlider, &phaseSlider, &stretchSlider })
    {
        s->onDragStart = nullptr;
        s->onDragEnd = nullptr;
        s->onValueChange = [this] { updateCompositionPreview(); };
    }

    applyButton.setButtonText ("Apply to LFO 1");
    applyButton.setName ("Bake LFO composition");
    applyButton.setTooltip ("Replace this LFO curve with the preview; Undo restores the original");
    applyButton.getProperties().set (ExpansionLookAndFeel::primaryProperty, true);
    applyButton.onClick = [this] { applyComposition(); };

    cancelButton.setButtonText ("Cancel");
    cancelButton.setName ("Cancel");
    cancelButton.onClick = [this] { setComposing (false); };

    addAndMakeVisible (composeTab);
    addAndMakeVisible (drawTab);
    addAndMakeVisible (doneButton);

    // These are added hidden because the editor starts in Draw mode; setComposing shows them.
    for (auto* c : std::initializer_list<juce::Component*> { &sourceABox, &sourceBBox, &combineBox, &mixSlider, &phaseSlider,
                                                             &stretchSlider, &plotA, &plotB, &plotResult, &applyButton, &cancelButton })
        addChildComponent (*c);

    graph.setName ("Custom LFO curve");
    drawTab.setToggleState (true, juce::dontSendNotification);
    refreshControls();
    setVisible (false);
}

CustomLfoEditor::~CustomLfoEditor()
{
    // A component does not own its look and feel, so the style is detached before it is destroyed
    // with the other members.
    setLookAndFeel (nullptr);
}

void CustomLfoEditor::configureSlider (juce::Slider& slider, double minimum, double maximum, const juce::String& suffix)
{
    slider.setLookAndFeel (&style);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 26);
    slider.setRange (minimum, maximum, 0.1);
    slider.setTextValueSuffix (suffix);
    slider.setNumDecimalPlacesToDisplay (1);
    slider.setColour (juce::Slider::thumbColourId, ExpansionLookAndFeel::blue);
    slider.setColour (juce::Slider::trackColourId, ExpansionLookAndFeel::blue.withAlpha (0.6f));
    slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xffaeb4b9));
    slider.setColour (juce::Slider::textBoxTextColourId, ExpansionLookAndFeel::ink);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setScrollWheelEnabled (false);
    // The undo step is opened when the drag starts. sliderGestureActive then keeps sliderChanged
    // from opening another one for the values along the way.
    slider.onDragStart = [this]
    {
        sliderGestureActive = true;
        beginEdit();
    };
    slider.onDragEnd = [this] { sliderGestureActive = false; };
    slider.onValueChange = [this, &slider] { sliderChanged (slider); };
}

void CustomLfoEditor::sliderChanged (juce::Slider& slider)
{
    if (syncingControls)
        return;

    const auto s = selectedPoint;
    const auto v = (float) (slider.getValue() / 100.0);
    const auto last = shape.pointCount - 1;
    // The end points have a fixed position and the last point starts no segment, so position needs
    // an interior point and curve needs any point but the last. These are the same limits by which
    // refreshControls enables the sliders.
    const bool acts = (&slider == &positionSlider && s > 0 && s < last) || (&slider == &levelSlider && s >= 0 && s <= last)
                      || (&slider == &curveSlider && s >= 0 && s < last);

    if (! acts)
        return;

    if (! sliderGestureActive)
        beginEdit();

    // The slider works in percent, so 25 % arrives here as 0.25. If a neighbour limits the move,
    // commit puts the limited value back on the slider.
    if (&slider == &positionSlider)
        shape.points[(size_t) s].x = clampBetweenNeighbours (shape, s, v);
    else if (&slider == &levelSlider)
        setLevel (shape, s, std::clamp (v, -1.0f, 1.0f));
    else
        shape.points[(size_t) s].curve = std::clamp (v, -1.0f, 1.0f);

    commit();
}

//==============================================================================
void CustomLfoEditor::openTransaction (const juce::String& name)
{
    // The name is kept so that writeShape can ask for the same transaction again after a refusal.
    // Without a callback the transaction counts as open.
    pendingTransaction = name;
    transactionOpen = callbacks.beginUndoTransaction == nullptr || callbacks.beginUndoTransaction (name);
}

void CustomLfoEditor::writeShape()
{
    // Only a shape that reads back equal is written, or the next frame's
    // reload would take the difference for an outside change.
    shape.matchLinkedEnds();

    if (! transactionOpen)
        openTransaction (pendingTransaction.isEmpty() ? editName : pendingTransaction);

    // The order of the tests matters: setShape is not called while no transaction is open, so a
    // change cannot land outside its undo step. A refusal leaves writePending set, and
    // refreshFromState tries again.
    writePending = ! transactionOpen || (callbacks.setShape != nullptr && ! callbacks.setShape (lfoIndex, shape));
}

void CustomLfoEditor::afterWrite()
{
    // Compose needs an enabled curve, so switching the curve off there returns to Draw.
    if (composing && ! shape.enabled)
        setComposing (false);

    refreshControls();
    graph.repaint();
    repaint();
}

// Has to run before the shape changes, as it records the state to return to. A state equal to the
// newest entry is not pushed again, and the oldest entry is dropped beyond maxUndoSteps. Redo is
// cleared because its shapes would no longer follow from the new edit.
void CustomLfoEditor::beginEdit()
{
    if (undoHistory.empty() || ! undoHistory.back().hasSameShapeAs (shape))
        undoHistory.push_back (shape);

    if (undoHistory.size() > (size_t) maxUndoSteps)
        undoHistory.erase (undoHistory.begin());

    redoHistory.clear();

    // A pending edit joins this transaction: it was never stored.
    openTransaction (editName);
}

// The write comes first because it may adjust linked ends, and the controls should show the
// result.
void CustomLfoEditor::commit()
{
    writeShape();
    afterWrite();
}

void CustomLfoEditor::removePoint()
{
    const auto count = shape.pointCount;

    // The two end points cannot be removed, and a disabled curve is left alone. A selection of -1
    // stops here too.
    if (! shape.enabled || selectedPoint <= 0 || selectedPoint >= count - 1)
        return;

    beginEdit();

    for (int k = selectedPoint; k < count - 1; ++k)
        shape.points[(size_t) k] = shape.points[(size_t) k + 1];

    // The slot freed by the shift is reset, so no stale copy of the last point remains behind the
    // count.
    shape.points[(size_t) count - 1] = {};
    --shape.pointCount;
    // Removing point 3 of 5 leaves indices 0 to 3, and min (2, 3) selects 2, the last interior
    // point. Removing the middle of 3 points selects 0.
    selectedPoint = std::min (count - 3, selectedPoint);
    commit();
}

void CustomLfoEditor::undo()
{
    if (undoHistory.empty())
        return;

    // The current shape moves to the redo list before it is replaced. beginEdit is bypassed
    // because it would clear that list and push a new entry.
    redoHistory.push_back (shape);
    shape = undoHistory.back();
    undoHistory.pop_back();
    setComposing (false);
    // The restored shape may have fewer points than the one it replaces. A selection of -1 becomes
    // 0.
    selectedPoint = std::clamp (selectedPoint, 0, shape.pointCount - 1);
    openTransaction ("Undo custom LFO");
    commit();
}

void CustomLfoEditor::redo()
{
    if (redoHistory.empty())
        return;

    // Mirrors undo: the current shape goes back to the undo list, and the later shape is written
    // under a transaction of its own.
    undoHistory.push_back (shape);
    shape = redoHistory.back();
    redoHistory.pop_back();
    setComposing (false);
    selectedPoint = std::clamp (selectedPoint, 0, shape.pointCount - 1);
    openTransaction ("Redo custom LFO");
    commit();
}

//==============================================================================
void CustomLfoEditor::selectLfo (int lfo)
{
    lfoIndex = std::clamp (lfo, 0, 3);
    shape = callbacks.getShape != nullptr ? callbacks.getShape (lfoIndex) : Shape();
    // A pending write belonged to the previous LFO. Left set, it would make refreshFromState write
    // the shape just loaded back to the new one.
    writePending = false;
    setComposing (false);
    applyButton.setButtonText ("Apply to LFO " + juce::String (lfoIndex + 1));
    graph.resetGesture();
    // Taking the counter now keeps the next refreshFromState from treating this load as an outside
    // change.
    lastStateCounter = callbacks.getStateCounter != nullptr ? callbacks.getStateCounter() : 0;
    selectedPoint = 0;
    // The entries are shapes of the LFO selected before, and undoing into them would write them to
    // this one.
    undoHistory.clear();
    redoHistory.clear();
    refreshControls();
    graph.repaint();
    repaint();
}

void CustomLfoEditor::refreshFromState()
{
    if (! isVisible())
        return;

    // A pending edit is retried first; while it cannot land, the stored
    // shape is older than ours and must not replace it.
    if (writePending)
    {
        writeShape();

        if (writePending)
            return;
    }

    const auto stored = callbacks.getShape != nullptr ? callbacks.getShape (lfoIndex) : Shape();
    const auto counter = callbacks.getStateCounter != nullptr ? callbacks.getStateCounter() : 0;

    // A moved counter forces a reload even when the curve is identical, so loading a state also
    // drops the local undo history. After a commit that landed, both tests normally match and the
    // edit in progress is left alone.
    if (stored.hasSameShapeAs (shape) && counter == lastStateCounter)
        return;

    shape = stored;
    lastStateCounter = counter;
    setComposing (false);
    undoHistory.clear();
    redoHistory.clear();
    // An index into the old shape has no meaning in the new one, so nothing stays selected.
    selectedPoint = -1;
    graph.resetGesture();
    refreshControls();
    repaint();
}

void CustomLfoEditor::setComposing (bool on)
{
    // A request to compose a disabled curve ends in Draw mode.
    composing = on && shape.enabled;
    graph.resetGesture();

    if (composing)
    {
        // This snapshot is what Current means in the source boxes. It must be taken before the
        // preview is built, which reads it.
        composeCurrent = shape;
        updateCompositionPreview();
    }

    composeTab.setToggleState (composing, juce::dontSendNotification);
    drawTab.setToggleState (! composing, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &sourceABox, &sourceBBox, &combineBox, &applyButton, &mixSlider,
                                                             &phaseSlider, &stretchSlider, &plotA, &plotB, &plotResult, &cancelButton })
        c->setVisible (composing);

    for (auto* c : std::initializer_list<juce::Component*> { &positionSlider, &levelSlider, &curveSlider, &shapeBox, &invertButton,
                                                             &deleteButton, &doneButton })
        c->setVisible (! composing);

    refreshControls();
    // The graph, link toggle and grid box have different bounds in the two modes, so the layout
    // has to follow the switch.
    resized();
    repaint();
}

void CustomLfoEditor::refreshControls()
{
    // The flag is restored on leaving the function, so a nested or early exit cannot leave the
    // controls muted.
    const juce::ScopedValueSetter<bool> syncing (syncingControls, true);
    const auto enabled = shape.enabled;

    enableToggle.setToggleState (enabled, juce::dontSendNotification);
    linkToggle.setToggleState (composing ? composed.linked : shape.linked, juce::dontSendNotification);
    linkToggle.setTooltip (composing ? "The preview determines its linked ends; edit them in Draw after applying"
                                     : "Keep the start and end at the same level");

    const auto drawing = enabled && ! composing;
    graph.setEnabled (drawing);
    shapeBox.setEnabled (drawing);
    linkToggle.setEnabled (drawing);
    invertButton.setEnabled (drawing);
    // The grid stays available in Compose because the preview draws its columns too. Undo and redo
    // below depend on their lists alone, so switching the curve off can itself be undone.
    gridBox.setEnabled (enabled);
    composeTab.setEnabled (enabled);
    undoButton.setEnabled (! undoHistory.empty());
    redoButton.setEnabled (! redoHistory.empty());

    const auto s = selectedPoint;
    // selectedPoint may be -1 or, while a shape is being replaced, beyond its last point. The
    // sliders are then disabled and keep their last values.
    const auto hasPoint = drawing && s >= 0 && s < shape.pointCount;
    const auto interior = hasPoint && s > 0 && s < shape.pointCount - 1;
    levelSlider.setEnabled (hasPoint);
    curveSlider.setEnabled (hasPoint && s < shape.pointCount - 1);
    positionSlider.setEnabled (interior);
    deleteButton.setEnabled (interior);

    if (hasPoint)
    {
        const auto& p = shape.points[(size_t) s];
        positionSlider.setValue (p.x * 100.0, juce::dontSendNotification);
        levelSlider.setValue (p.y * 100.0, juce::dontSendNotification);
        curveSlider.setValue (p.curve * 100.0, juce::dontSendNotification);
    }
}

void CustomLfoEditor::updateCompositionPreview()
{
    const auto source = [this] (const juce::ComboBox& box)
    {
        // Item 1 is Current and item 2 is the first template, hence id - 1.
        const auto id = box.getSelectedId();
        return id >= 2 ? CustomLfoComposer::templateShape (id - 1) : composeCurrent;
    };

    shapeA = source (sourceABox);
    shapeB = source (sourceBBox);

    LfoComposeSettings settings;
    // Item ids 1 to 3 become modes 0 to 2 for Blend, Add and Multiply. The two percentages are
    // passed as fractions, while stretch is passed as the plain factor.
    settings.mode = combineBox.getSelectedId() - 1;
    settings.mix = (float) (mixSlider.getValue() / 100.0);
    settings.phase = (float) (phaseSlider.getValue() / 100.0);
    settings.stretch = (float) stretchSlider.getValue();
    composed = CustomLfoComposer::bake (shapeA, shapeB, settings);

    if (composing)
        linkToggle.setToggleState (composed.linked, juce::dontSendNotification);

    plotA.repaint();
    plotB.repaint();
    plotResult.repaint();
    graph.repaint();
    repaint();
}

void CustomLfoEditor::applyTemplate (int id)
{
    if (id < 1 || id > CustomLfoComposer::numTemplates)
        return;

    beginEdit();
    // Assigning a template replaces the whole shape, including its enabled flag, so the current
    // flag is carried over.
    const auto enabled = shape.enabled;
    shape = CustomLfoComposer::templateShape (id);
    shape.enabled = enabled;
    selectedPoint = 0;
    shapeBox.setSelectedId (0, juce::dontSendNotification);
    commit();
}

void CustomLfoEditor::applyComposition()
{
    if (! composing || ! shape.enabled)
        return;

    beginEdit();
    // The baked curve is put in place before Compose is left, so setComposing and commit refresh
    // from it. The call to beginEdit above has already kept the curve it replaces.
    shape = composed;
    selectedPoint = 0;
    setComposing (false);
    commit();
}

float CustomLfoEditor::compositionValue (int source, float x) const
{
    const auto t = std::clamp ((double) x, 0.0, 1.0);

    if (source == 1)
    {
        // Shape B is read at phase + x / stretch and wrapped into one cycle. Phase 50 %, stretch
        // 0.5 and x 0.4 give 0.5 + 0.8 = 1.3, which wraps to 0.3. Exactly 1 is not wrapped, so it
        // reads the end of the curve and not its start.
        auto q = phaseSlider.getValue() / 100.0 + (double) x / std::max (stretchSlider.getValue(), 0.125);
        if (q < 0.0 || q > 1.0)
            q -= std::floor (q);
        return (float) shapeB.valueAt (std::clamp (q, 0.0, 1.0));
    }

    // Shape A is read as it is. The result needs no phase or stretch here because bake received
    // both.
    return (float) (source == 0 ? shapeA : composed).valueAt (t);
}

int CustomLfoEditor::gridDivisions() const
{
    const auto id = gridBox.getSelectedId();
    // Items 2 to 5 give 4, 8, 16 and 32 columns. Off and an empty selection give 0, which callers
    // take as no snapping.
    return id < 2 ? 0 : 1 << id;
}

juce::String CustomLfoEditor::statusText() const
{
    const auto mode = composing ? " / Compose" : (shape.enabled ? " / Draw" : " / Custom off");
    // For example "LFO 1 / Draw / 5 points". In Compose the count is that of the preview.
    return "LFO " + juce::String (lfoIndex + 1) + mode + " / " + juce::String ((composing ? composed : shape).pointCount) + " points";
}

void CustomLfoEditor::hideEditor()
{
    // The shape, mode and history are kept while hidden, until selectLfo or a reload replaces
    // them.
    setVisible (false);
}

//==============================================================================
void CustomLfoEditor::mouseDown (const juce::MouseEvent& e)
{
    // Clicks on child components go to those components, so what arrives here is the bare panel or
    // its surroundings, and the latter closes the editor.
    if (! panelBounds.contains (e.getPosition()))
        hideEditor();
}

bool CustomLfoEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        hideEditor();
        return true;
    }

    // The command modifier is Cmd on macOS and Ctrl elsewhere. The key counts as handled even when
    // there is nothing to undo.
    if (key.getModifiers().isCommandDown() && (key.getKeyCode() == 'Z' || key.getKeyCode() == 'z'))
    {
        key.getModifiers().isShiftDown() ? redo() : undo();
        return true;
    }

    return false;
}

void CustomLfoEditor::resized()
{
    const auto b = getLocalBounds();
    const auto x = b.getX(), y = b.getY(), W = b.getWidth(), H = b.getHeight();
    // The panel is at most 850 by 610 and is centred between a 63 px band at the top and a 47 px
    // band at the bottom, which paint() leaves undimmed. A component of 1000 by 800 gives cw 850,
    // m 737, ch 610, L 75 and T 103.
    const auto cw = std::clamp (W, 32, 882) - 32;
    const auto m = std::max (H - 63, 47);
    const auto ch = H - 63 > 69 ? std::min (m, 679) - 69 : 0;
    const auto L = x + W / 2 - cw / 2;
    const auto T = y + 63 + (m - 47) / 2 - ch / 2;
    // F lies 32 px beyond the panel's right edge, and right-aligned controls count back from it. F
    // - 56 is therefore 24 px inside the panel, matching the left margin of L + 24.
    const auto F = L + cw + 32;
    // k is 0 at the full height of 610 and reaches 1 at 462 and below. It scales how far the
    // Compose rows move up and how much the plots shrink.
    const auto k = std::clamp ((610.0 - ch) / 148.0, 0.0, 1.0);
    const auto rnd = [] (double v) { return (int) std::lround (v); };

    panelBounds = { L, T, cw, ch };

    closeButton.setBounds (F - 80, T + 14, 28, 28);
    drawTab.setBounds (L + 24, T + 79, 56, 30);
    composeTab.setBounds (L + 104, T + 79, 90, 30);
    controlPolish::setToggleBounds (enableToggle, { F - 242, T + 79, 102, 28 });
    undoButton.setBounds (F - 121, T + 79, 28, 28);
    redoButton.setBounds (F - 84, T + 79, 28, 28);
    shapeBox.setBounds (L + 24, T + 126, 170, 28);
    invertButton.setBounds (F - 266, T + 126, 28, 28);
    deleteButton.setBounds (F - 230, T + 126, 28, 28);

    const auto r = composing ? T + 368 - rnd (75.0 * k) : T + 126;
    controlPolish::setToggleBounds (linkToggle, { composing ? L + 188 : L + 218, r, 126, 28 });
    gridBox.setBounds (F - 144, r, 88, 28);
    combineBox.setBounds (L + 24, r, 140, 28);

    const auto u = composing ? 412 - rnd (83.0 * k) : 174;
    // Compose has no slider row below the graph, so 76 px are given back to it. At the full height
    // the graph is 280 px high in Draw and 118 px in Compose.
    graph.setBounds (L + 24, T + u, cw - 48, std::max (1, ch + (composing ? 76 : 0) - u - 156));

    const auto s = (cw - 96) / 3;
    // Three columns with 24 px between them. The third takes the rest of the integer division: a
    // panel 850 px wide gives 251, 251 and 252.
    const int columns[] = { L + 24, L + 48 + s, L + 72 + 2 * s };
    positionSlider.setBounds (columns[0], T + ch - 140, s, 42);
    levelSlider.setBounds (columns[1], T + ch - 140, s, 42);
    curveSlider.setBounds (columns[2], T + ch - 140, F - columns[2] - 56, 42);

    const auto cy = T + 289 - rnd (54.0 * k);
    phaseSlider.setBounds (columns[0], cy, s, 42);
    stretchSlider.setBounds (columns[1], cy, s, 42);
    mixSlider.setBounds (columns[2], cy, F - columns[2] - 56, 42);

    // The plots are 48 px apart to leave room for the signs that paint() draws between them. At
    // full width they measure 235, 235 and 236.
    const auto p = (cw - 144) / 3;
    const auto ph = 110 - rnd (46.0 * k);
    plotA.setBounds (L + 24, T + 162, p, ph);
    plotB.setBounds (L + 72 + p, T + 162, p, ph);
    plotResult.setBounds (L + 120 + 2 * p, T + 162, cw - 2 * p - 144, ph);
    // The first 78 px above a plot are kept for its heading, and the source box takes the rest.
    sourceABox.setBounds (plotA.getX() + 78, T + 126, plotA.getWidth() - 78, 28);
    sourceBBox.setBounds (plotB.getX() + 78, T + 126, plotB.getWidth() - 78, 28);

    applyButton.setBounds (F - 208, T + ch - 42, 152, 29);
    cancelButton.setBounds (F - 298, T + ch - 42, 76, 29);
    // Done shares its place with Apply; setComposing shows one or the other.
    doneButton.setBounds (F - 144, T + ch - 42, 88, 29);
}

void CustomLfoEditor::paint (juce::Graphics& g)
{
    const auto px = (float) panelBounds.getX(), py = (float) panelBounds.getY();
    const auto pw = (float) panelBounds.getWidth(), ph = (float) panelBounds.getHeight();
    const auto& body = style.getBodyFont();
    const auto& title = style.getStrongFont();

    g.setColour (juce::Colours::black.withAlpha (0.28f));
    // Dims the area between the 63 px band at the top and the 47 px band at the bottom, the same
    // limits resized() uses.
    g.fillRect (0.0f, 63.0f, (float) getWidth(), (float) std::max (getHeight() - 110, 0));

    g.setColour (ExpansionLookAndFeel::background);
    g.fillRoundedRectangle (panelBounds.toFloat(), 7.0f);
    g.setColour (juce::Colour (0xff8b8f8c));
    g.drawRoundedRectangle (px + 0.5f, py + 0.5f, std::max (pw - 1.0f, 0.0f), std::max (ph - 1.0f, 0.0f), 7.0f, 1.0f);

    g.setColour (ExpansionLookAndFeel::ink);
    g.setFont (title.withHeight (17.0f));
    g.drawText ("LFO " + juce::String (lfoIndex + 1), juce::Rectangle<float> (px + 24, py + 15, 76, 27), juce::Justification::centredLeft);

    g.setColour (ExpansionLookAndFeel::line);
    g.drawHorizontalLine ((int) (py + 57), px, px + pw);
    g.drawHorizontalLine ((int) (py + ph - 56), px, px + pw);
    g.drawVerticalLine ((int) (px + 110), py + 21, py + 37);
    g.drawHorizontalLine ((int) (py + 109), px + 24, px + 194);

    g.setColour (ExpansionLookAndFeel::muted);
    g.setFont (body.withHeight (11.0f));
    g.drawText ("CUSTOM EDITOR", juce::Rectangle<float> (px + 125, py + 17, 180, 24), juce::Justification::centredLeft);
    g.drawText ("Grid", gridBox.getBounds().withX (gridBox.getX() - 40).withWidth (34), juce::Justification::centredLeft);

    const auto label = [&g] (const juce::Component& c, const juce::String& text)
    {
        // Captions stop 80 px before the slider's right edge to clear its 76 px value box. The max
        // keeps the width at zero for a very narrow slider.
        g.drawText (text, juce::Rectangle<int> (c.getX(), c.getY(), std::max (c.getWidth(), 80) - 80, 20), juce::Justification::centredLeft);
    };

    if (! composing)
    {
        label (positionSlider, "Position");
        label (levelSlider, "Level");
        label (curveSlider, "Curve");
    }
    else
    {
        label (phaseSlider, "Shape B phase");
        label (stretchSlider, "Shape B stretch");
        // The caption depends on the combine mode, so a change of combineBox has to repaint the
        // editor and not just the plots.
        label (mixSlider, combineBox.getSelectedId() == 1 ? "Blend A / B" : "Shape B amount");

        g.setFont (title.withHeight (11.5f));
        const char* headings[] = { "SHAPE A", "SHAPE B", "RESULT" };
        const CompositionPlot* plots[] = { &plotA, &plotB, &plotResult };
        for (int i = 0; i < 3; ++i)
            g.drawText (headings[i], juce::Rectangle<int> (plots[i]->getX(), sourceABox.getY(), 78, 28), juce::Justification::centredLeft);

        g.setColour (ExpansionLookAndFeel::blue);
        g.setFont (body.withHeight (11.5f));
        g.drawText ("Custom", juce::Rectangle<int> (plotResult.getX() + 90, sourceABox.getY(), plotResult.getWidth() - 90, 28),
                    juce::Justification::centredRight);

        g.setColour (ExpansionLookAndFeel::muted);
        g.setFont (body.withHeight (20.0f));
        const auto sign = [&g] (const juce::Component& a, const juce::Component& b, const juce::String& text)
        {
            // The sign is centred in the gap between two neighbouring plots and so follows
            // whatever bounds resized() gave them.
            g.drawText (text, juce::Rectangle<int> (a.getRight(), a.getBounds().getCentreY() - 13, b.getX() - a.getRight(), 26),
                        juce::Justification::centred);
        };
        sign (plotA, plotB, combineBox.getSelectedId() == 3 ? "x" : "+");
        sign (plotB, plotResult, "=");

        g.setColour (ExpansionLookAndFeel::line);
        g.drawHorizontalLine (combineBox.getY() - 16, px + 24, px + pw - 24);
    }

    g.setColour (ExpansionLookAndFeel::muted);
    g.setFont (body.withHeight (11.5f));
    // A width of pw - 320 ends the text 30 px before Cancel, the leftmost button of the footer.
    g.drawText (statusText(), juce::Rectangle<float> (px + 24, py + ph - 42, pw - 320, 29), juce::Justification::centredLeft);
}
} // namespace marlume::ui

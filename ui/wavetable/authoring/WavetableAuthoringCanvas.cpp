/*
 * Paints the wavetable editor's body, graph and frame strip, and turns pointer and key input into
 * changes of the editor's draft or selection. Painting reads the draft, the selection and the
 * cached harmonics that refresh() keeps current. A press in the graph records an undo step, then
 * that press and the drags after it go through edit(), which changes the draft and calls refresh()
 * so that the cache, the controls and the pictures follow. The strip leaves the samples alone and
 * moves the selection through selectFrame().
 */
#include "ui/wavetable/authoring/WavetableAuthoringEditorParts.h"

#include "ui/look/EditorPalette.h"
#include "ui/modulation/PopupDrawing.h"
#include "wavetable/authoring/HarmonicEdit.h"

#include <cmath>

// The painting and pointer input of the wavetable editor: the body's panel
// and captions, the graph and the frame strip.
namespace marlume::ui
{
namespace
{
const juce::Colour gridColour (0xff4b504e);
const juce::Colour barColour (0xff8ea99e);
const juce::Colour waveColour (0xffd5d7d4);
const juce::Colour axisColour (0xffa9b0ab);
const juce::Colour numberColour (0xffcacaca);

/** Sample of a frame at t cycles (0..1), read linearly with wraparound. */
float readFrame (const float* s, int size, double t)
{
    // Dropping the whole cycles makes t = 1 read sample 0 again. With size 4 and t = 0.875, p is
    // 3.5, so the result lies halfway between s[3] and s[0]. The limit on j covers a p that rounds
    // up to size.
    const auto p = (double) size * (t - std::floor (t));
    const auto j = juce::jmin ((int) std::floor (p), size - 1);
    return s[j] + (s[(j + 1) % size] - s[j]) * (float) (p - j);
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace

//==============================================================================
void WavetableAuthoringEditor::Body::paint (juce::Graphics& g)
{
    auto& e = editor;
    const auto W = getWidth(), H = getHeight();
    drawUsabilityPanel (g, getLocalBounds(), e.regular, e.medium, "WAVETABLE EDITOR", {});

    g.setColour (ExpansionLookAndFeel::line);
    g.drawLine (1.0f, (float) (H - 45), (float) (W - 1), (float) (H - 45));
    if (e.toolsButton.getToggleState())
    {
        const auto x = (float) (e.sectionBox.getX() - 12);
        g.drawLine (x, 102.0f, x, (float) (H - 57));
    }

    const auto count = e.draft.getFrameCount();
    g.setFont (e.regular.withHeight (11.5f));
    g.setColour (ExpansionLookAndFeel::muted);
    drawCaption (g, e.oscillatorLabel.isNotEmpty() ? e.oscillatorLabel : juce::String ("USER TABLE"), { 224, 9, 150, 27 });
    g.drawText (juce::String (count) + (count == 1 ? " frame / " : " frames / ") + juce::String (e.draft.frameSize) + " samples",
                juce::Rectangle<int> (W - 253, 59, 232, 28), juce::Justification::centredRight, true);
    drawCaption (g, "Name", { 19, 60, 43, 27 });

    g.setFont (e.regular.withHeight (12.5f));
    g.setColour (ExpansionLookAndFeel::ink);
    drawCaption (g, "Frame " + juce::String (e.selectedFrame + 1) + " / " + juce::String (count), { 19, H - 170, 190, 27 });

    g.setFont (e.regular.withHeight (11.0f));
    g.setColour (ExpansionLookAndFeel::muted);
    // The sliders do not draw their own captions, so the body paints them, and skips hidden
    // sliders because the tool sections share the same area.
    for (auto* slider : { &e.harmonicSlider, &e.amplitudeSlider, &e.phaseSlider, &e.bendSlider, &e.foldSlider, &e.shapePhaseSlider,
                          &e.frameSlider, &e.targetSlider, &e.firstSlider, &e.lastSlider })
    {
        if (! slider->isVisible())
            continue;
        // The component name doubles as the lookup key and tooltip, so three sliders get a
        // different caption here instead of a new name.
        auto caption = slider->getName();
        if (slider == &e.amplitudeSlider)
            caption = "Amplitude";
        else if (slider == &e.phaseSlider)
            caption = "Phase";
        else if (slider == &e.frameSlider)
            caption = "Selected frame";
        // The caption shares the slider's top row with its 76 pixel text box, which
        // Style::getSliderLayout puts at the right.
        drawCaption (g, caption, { slider->getX(), slider->getY(), slider->getWidth() - 76, 20 });
    }
    if (e.cycleBox.isVisible())
    {
        drawCaption (g, "Cycle size", { e.cycleBox.getX(), e.cycleBox.getY() - 26, 180, 20 });
        drawCaption (g, "Channel", { e.channelBox.getX(), e.channelBox.getY() - 26, 180, 20 });
    }
    if (e.normalizeToggle.isVisible())
    {
        const auto inset = (int) e.normalizeToggle.getProperties().getWithDefault (controlPolish::togglePaintInset, 0);
        drawCaption (g, "Apply / save conditioning", { e.normalizeToggle.getX() + inset, e.normalizeToggle.getY() - 24, 250, 20 });
    }
}

//==============================================================================
WavetableAuthoringEditor::Graph::Graph (WavetableAuthoringEditor& owner)
    : editor (owner)
{
    setName ("Wavetable canvas");
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

// Clamped to zero size when the component is smaller than its insets; paint() and plotPoint() test
// for that before they divide or draw.
juce::Rectangle<float> WavetableAuthoringEditor::Graph::plotArea() const
{
    return { insetX, insetY, juce::jmax (0.0f, (float) getWidth() - 2.0f * insetX), juce::jmax (0.0f, (float) getHeight() - 2.0f * insetY) };
}

void WavetableAuthoringEditor::Graph::wave (juce::Graphics& g, juce::Rectangle<float> area, const float* samples, int frameSize,
                                            juce::Colour colour)
{
    if (samples == nullptr || frameSize < 1)
        return;
    // About one segment per pixel, from 2 up to 1024. The loop includes k = n, where t = 1 wraps
    // to the first sample, so the curve shows the join of the cycle.
    auto n = (int) area.getWidth();
    n = n < 3 ? 2 : juce::jmin (n, 1024);

    juce::Path path;
    path.preallocateSpace (3 * (n + 1) + 3);
    for (int k = 0; k <= n; ++k)
    {
        const auto t = (double) k / (double) n;
        const auto v = readFrame (samples, frameSize, t);
        // Full scale reaches 0.43 of the height from the centre line. In an area 200 high, a
        // sample of 1 is drawn 86 pixels above the centre, 14 below the top edge.
        const juce::Point<float> point (area.getX() + (float) t * area.getWidth(), area.getCentreY() - v * 0.43f * area.getHeight());
        if (k == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void WavetableAuthoringEditor::Graph::paint (juce::Graphics& g)
{
    g.setColour (ExpansionLookAndFeel::dark);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);

    const auto P = plotArea();
    if (P.getWidth() <= 0.0f || P.getHeight() <= 0.0f)
        return;

    g.setColour (gridColour);
    for (int k = 0; k <= 8; ++k)
    {
        const auto x = P.getX() + P.getWidth() * (float) k / 8.0f;
        g.drawLine (x, P.getY(), x, P.getBottom(), 0.7f);
    }
    for (int k = 0; k <= 4; ++k)
    {
        const auto y = P.getY() + P.getHeight() * (float) k / 4.0f;
        g.drawLine (P.getX(), y, P.getRight(), y, 0.7f);
    }

    const auto& draft = editor.draft;
    if (editor.mode == 0)
    {
        // The frame's samples start at its index times frameSize in one contiguous array, so an
        // index past the last frame must not reach this pointer sum.
        if (editor.selectedFrame < draft.getFrameCount())
            wave (g, P, draft.samples.data() + (std::size_t) editor.selectedFrame * (std::size_t) draft.frameSize, draft.frameSize,
                  waveColour);
        return;
    }

    const auto& harmonics = editor.harmonicCache;
    const auto n = (int) harmonics.size();
    if (n == 0)
        return;
    const auto pitch = P.getWidth() / (float) n;
    // Each bar leaves a pixel free on both sides while there is room: 640 pixels for 64 harmonics
    // give a pitch of 10 and bars of 8. Width and height never fall below 1 pixel, so a silent
    // harmonic still shows as a line on the baseline.
    const auto barWidth = juce::jmax (1.0f, pitch - 2.0f);
    for (int i = 0; i < n; ++i)
    {
        const auto a = juce::jlimit (0.0f, 1.0f, harmonics[(std::size_t) i].amplitude);
        // selectedHarmonic counts from 1, the loop from 0.
        g.setColour (i + 1 == editor.selectedHarmonic ? ExpansionLookAndFeel::orange : barColour);
        g.fillRect (juce::Rectangle<float> (P.getX() + (float) i * pitch + 1.0f, P.getBottom() - a * P.getHeight(), barWidth,
                                            juce::jmax (1.0f, a * P.getHeight())));
    }
    g.setColour (axisColour);
    g.setFont (editor.regular.withHeight (10.5f));
    g.drawText ("1", juce::Rectangle<float> (P.getX(), (float) getHeight() - 18.0f, 50.0f, 14.0f), juce::Justification::centredLeft);
    g.drawText (juce::String (n), juce::Rectangle<float> ((float) getWidth() - 82.0f, (float) getHeight() - 18.0f, 64.0f, 14.0f),
                juce::Justification::centredRight);
}

// Maps a pointer position to x 0..1 from left to right and y -1..1 from bottom to top. In a plot
// 200 high, a pointer 50 below the top gives (100 - 50) * 2 / 200 = 0.5. The limits let a drag
// that leaves the plot go on along its edge.
juce::Point<float> WavetableAuthoringEditor::Graph::plotPoint (juce::Point<float> p) const
{
    const auto P = plotArea();
    const auto nx = P.getWidth() > 0.0f ? juce::jlimit (0.0f, 1.0f, (p.x - P.getX()) / P.getWidth()) : 0.0f;
    const auto ny = P.getHeight() > 0.0f ? juce::jlimit (-1.0f, 1.0f, (P.getY() + P.getHeight() * 0.5f - p.y) * 2.0f / P.getHeight()) : 0.0f;
    return { nx, ny };
}

void WavetableAuthoringEditor::Graph::mouseDown (const juce::MouseEvent& event)
{
    // A control-click on macOS counts as a left button and a popup click at once, so both are
    // tested.
    if (! event.mods.isLeftButtonDown() || event.mods.isPopupMenu())
        return;
    const auto P = plotArea();
    const auto p = event.position;
    if (! (p.x >= P.getX() && p.x < P.getRight() && p.y >= P.getY() && p.y < P.getBottom()))
        return;

    // Taken once for the press and before the first change, so Undo takes back the whole stroke.
    editor.checkpoint();
    drawing = true;
    // Starting and ending at the same point, the first edit touches one sample; later ones draw on
    // from there.
    lastPoint = plotPoint (p);
    edit (p);
}

void WavetableAuthoringEditor::Graph::mouseDrag (const juce::MouseEvent& event)
{
    // The editor clears this flag when it swaps the draft, the frame or the mode in mid-drag. The
    // rest of that drag is then ignored instead of changing the new state without an undo step.
    if (drawing)
        edit (event.position);
}

void WavetableAuthoringEditor::Graph::mouseUp (const juce::MouseEvent&)
{
    drawing = false;
}

// Applies one pointer position to the draft: in mode 1 it sets a harmonic's amplitude, otherwise
// it draws a line from the previous point. The caller has already taken the checkpoint.
void WavetableAuthoringEditor::Graph::edit (juce::Point<float> position)
{
    const auto point = plotPoint (position);
    auto& draft = editor.draft;
    juce::String status;

    if (editor.mode == 1)
    {
        const auto n = (int) editor.harmonicCache.size();
        if (n == 0)
            return;
        // Harmonics count from 1. With 64 of them, x = 0.5 gives 33, and the right edge, x = 1,
        // would give 65 but for the limit.
        const auto h = juce::jmin ((int) std::floor ((float) n * point.x) + 1, n);
        editor.selectedHarmonic = h;
        // The bottom of the plot is 0, the centre 0.5 and the top 1.
        const auto amplitude = juce::jlimit (0.0, 1.0, ((double) point.y + 1.0) / 2.0);
        const auto change = wavetable::authoring::HarmonicEdit::fromGraph (editor.harmonicCache[(std::size_t) h - 1], amplitude);
        status = change.statusText (change.applyTo (draft, editor.selectedFrame, h));
    }
    else
    {
        const auto last = (float) (draft.frameSize - 1);
        // The line spans the samples between two mouse events, so a fast drag leaves no gaps. The
        // scale is frameSize - 1, so that x = 1 lands on the last sample.
        const auto start = (int) std::nearbyint (lastPoint.x * last), end = (int) std::nearbyint (point.x * last);
        const auto result = draft.drawLine (editor.selectedFrame, start, lastPoint.y, end, point.y);
        status = result.failed() ? result.getErrorMessage() : juce::String ("Edited draft");
    }

    lastPoint = point;
    // Analyses the changed frame again, which the next harmonic edit and the bars rely on; false
    // keeps the frame range the user has set.
    editor.refresh (false);
    editor.showStatus (status);
}

//==============================================================================
WavetableAuthoringEditor::FrameStrip::FrameStrip (WavetableAuthoringEditor& owner)
    : editor (owner)
{
    setName ("Wavetable frame strip");
    // Without focus the arrow, Home and End keys would not reach keyPressed().
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void WavetableAuthoringEditor::FrameStrip::paint (juce::Graphics& g)
{
    const auto& draft = editor.draft;
    const auto count = draft.getFrameCount();
    const auto clip = g.getClipBounds();
    // Draws just the thumbnails that touch the clip, as a scrolled strip would otherwise trace
    // every frame's curve on each repaint.
    const auto first = juce::jmax (0, clip.getX() / pitch);
    const auto end = juce::jmin (count, clip.getRight() / pitch + 1);

    g.setFont (editor.regular.withHeight (9.5f));
    juce::Path path;
    for (int i = first; i < end; ++i)
    {
        const auto x = (float) (i * pitch);
        g.setColour (ExpansionLookAndFeel::dark);
        g.fillRoundedRectangle (x, 0.0f, (float) thumbWidth, (float) thumbHeight, 3.0f);
        if (i == editor.selectedFrame)
        {
            g.setColour (ExpansionLookAndFeel::orange);
            g.drawRoundedRectangle (x + 1.0f, 1.0f, 80.0f, 63.0f, 3.0f, 2.0f);
        }
        g.setColour (numberColour);
        g.drawText (juce::String (i + 1), juce::Rectangle<float> (x + 6.0f, 2.0f, 70.0f, 15.0f), juce::Justification::centredLeft);

        const auto* samples = draft.samples.data() + (std::size_t) i * (std::size_t) draft.frameSize;
        // One path serves all the thumbnails, so the last curve has to be cleared first.
        path.clear();
        for (int k = 0; k <= 80; ++k)
        {
            const auto v = readFrame (samples, draft.frameSize, (double) k / 80.0);
            // The curve is 46 pixels wide and starts 18 in. Full scale is 41 * 0.43 = 17.63 pixels
            // either side of y = 32.5.
            const juce::Point<float> point (x + 18.0f + 46.0f * (float) k / 80.0f, 32.5f - 41.0f * 0.43f * v);
            if (k == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        g.setColour (waveColour);
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
}

void WavetableAuthoringEditor::FrameStrip::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown() || event.mods.isPopupMenu())
        return;
    const auto x = event.position.x, y = event.position.y;
    if (x < 0.0f || y < 0.0f || y >= (float) thumbHeight)
        return;
    // Integer division finds the slot. The test after it rejects a click in the gap to the right
    // of a thumbnail or past the last frame.
    const auto i = (int) std::floor (x) / pitch;
    if (x - (float) (pitch * i) >= (float) thumbWidth || i >= editor.draft.getFrameCount())
        return;
    editor.selectFrame (i);
}

// Moves the selection and stops at either end. An unused key returns false and travels up to the
// parents, which is how Escape and the undo keys still reach the editor while the strip has focus.
bool WavetableAuthoringEditor::FrameStrip::keyPressed (const juce::KeyPress& key)
{
    const auto count = editor.draft.getFrameCount();
    auto frame = editor.selectedFrame;
    if (key == juce::KeyPress::leftKey)
        frame = juce::jmax (0, frame - 1);
    else if (key == juce::KeyPress::rightKey)
        frame = juce::jmin (count - 1, frame + 1);
    else if (key == juce::KeyPress::homeKey)
        frame = 0;
    else if (key == juce::KeyPress::endKey)
        frame = count - 1;
    else
        return false;
    editor.selectFrame (frame);
    return true;
}
} // namespace marlume::ui

#pragma once

#include "ui/wavetable/authoring/WavetableAuthoringEditor.h"

namespace marlume::ui
{
/** The editor's look: the popup look with its own slider layout (caption
    band on top, right-aligned value box, track below). */
class WavetableAuthoringEditor::Style final : public ExpansionLookAndFeel
{
public:
    Style (juce::Font regularFont, juce::Font mediumFont) : ExpansionLookAndFeel (regularFont, mediumFont) {}

    juce::Label* createSliderTextBox (juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;
};

/** The scrolling content: every control, the panel and its texts. */
class WavetableAuthoringEditor::Body final : public juce::Component
{
public:
    explicit Body (WavetableAuthoringEditor& owner) : editor (owner) {}
    void paint (juce::Graphics& g) override;

private:
    WavetableAuthoringEditor& editor;
};

/** The selected frame's waveform (Draw) or its harmonics (Harmonics),
    edited with the left button inside the plot area. */
class WavetableAuthoringEditor::Graph final : public juce::Component
{
public:
    static constexpr float insetX = 18.0f, insetY = 22.0f;

    explicit Graph (WavetableAuthoringEditor& owner);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The plot area inside the graph. */
    juce::Rectangle<float> plotArea() const;

    /** Applies a pointer position (graph coordinates) to the draft. */
    void edit (juce::Point<float> position);

    /** Strokes one frame across an area: +1 lies 0.43 of its height above
        the centre line. */
    static void wave (juce::Graphics& g, juce::Rectangle<float> area, const float* samples, int frameSize, juce::Colour colour);

    bool drawing = false;
    juce::Point<float> lastPoint; // x 0..1, y -1..1

private:
    juce::Point<float> plotPoint (juce::Point<float> position) const;

    WavetableAuthoringEditor& editor;
};

/** The row of frame thumbnails; click or arrow keys select a frame. */
class WavetableAuthoringEditor::FrameStrip final : public juce::Component
{
public:
    static constexpr int thumbWidth = 82, thumbHeight = 65, pitch = 94, height = 71;

    explicit FrameStrip (WavetableAuthoringEditor& owner);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    WavetableAuthoringEditor& editor;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/ControlHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace marlume::ui
{
/**
    The XY pad: a touch area whose axes are "xy_pad_x" (growing to the right)
    and "xy_pad_y" (growing upwards), the modulation sources 22 and 23. A
    press inside the pad area starts one gesture on each axis that lasts to
    the release (wherever it happens; values clamp to 0..1 outside), a
    double-click centres both axes with a complete gesture each, and a
    right-click opens the axes' MIDI-learn menu without moving the puck. Two
    handles, "X" and "Y", drag sources 22 and 23 onto modulatable controls.
    Host automation and learned controllers move the puck through
    refreshForUiFrame, which repaints only when a value changed. A missing
    axis parameter is never written and is drawn at 0.5.

    Where the pad and the handles sit is one Geometry value, so that another
    editor can place the same pad with its own rectangles. Message thread.
*/
class XYPadControl final : public juce::Component
{
public:
    /** The pad's rectangles in its own coordinates. */
    struct Geometry
    {
        /** The pad area when not empty; else the bounds less `padMargins`
            (each side at least 1 px). */
        juce::Rectangle<int> fixedPad;
        juce::BorderSize<int> padMargins;
        juce::Rectangle<int> xHandle, yHandle;
        /** Handles drawn as a small chip instead of filling their bounds. */
        bool chipHandles = false;
        /** The letter of a handle that fills its bounds. */
        juce::Colour handleInk { 0xfff1f2f0 };
        float handleFontSize = 9.5f;
        bool handleMediumFont = false;
        /** A flat field: no sheen, no glow around the puck, and the axis
            lines on whole pixels. */
        bool plainField = false;

        juce::Rectangle<int> padArea (int width, int height) const;
    };

    /** The synth page's pad: compact (its fixed layout) or sized to fit. */
    static Geometry synthGeometry (bool compact);
    /** The effect edition's pad: a 228-pixel square field under the handles. */
    static Geometry effectGeometry();

    /** A source handle: drags its source, right-click opens its menu. */
    class SourceHandle final : public juce::Component
    {
    public:
        SourceHandle (XYPadControl& pad, int source, const juce::String& label);

        int getSource() const noexcept { return source; }
        bool hasStartedDrag() const noexcept { return dragStarted; }

        /** Distance in pixels a press moves before its drag starts. */
        static constexpr int dragThreshold = 5;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;

    private:
        XYPadControl& pad;
        const int source;
        const juce::String label;
        bool dragStarted = false;
    };

    XYPadControl (juce::AudioProcessorValueTreeState& state, ControlHost& host);
    ~XYPadControl() override;

    void setGeometry (const Geometry& geometry);
    const Geometry& getGeometry() const noexcept { return geometry; }
    /** Picks the synth page's compact or sized geometry. */
    void setCompact (bool compact);
    bool isCompact() const noexcept { return compact; }

    juce::Rectangle<int> getPadArea() const { return geometry.padArea (getWidth(), getHeight()); }
    SourceHandle& getSourceHandle (int index) noexcept { return *handles[index == 0 ? 0 : 1]; }
    bool isDragging() const noexcept { return dragging; }

    /** The axis values a point gives, each clamped to 0..1. */
    juce::Point<float> valuesAt (juce::Point<float> position) const;

    /** The shown values: the raw parameter values clamped to 0..1, 0.5 for
        a missing or non-finite one. */
    juce::Point<float> getDisplayedValues() const noexcept;

    /** Repaints when a value moved since the last frame; the editor calls
        it only while the pad is on the showing canvas. */
    void refreshForUiFrame();

    void showMidiMenu();

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

private:
    ControlHost& host;
    std::array<juce::RangedAudioParameter*, 2> parameters {};
    std::array<std::atomic<float>*, 2> rawValues {};
    juce::Point<float> lastDrawn { -1.0f, -1.0f };
    bool dragging = false;
    bool compact = false;
    Geometry geometry;
    std::array<std::unique_ptr<SourceHandle>, 2> handles;

    void setValuesFrom (juce::Point<float> position);
    void endDrag();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPadControl)
};
} // namespace marlume::ui

#pragma once

#include "modulation/CustomLfoComposer.h"
#include "ui/controls/ShowingTooltipWindow.h"
#include "ui/modulation/ExpansionLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The overlay in which the user draws the custom shape of one LFO (Draw) or
    combines two shapes into a new one (Compose). Every edit goes to the
    processor at once; the editor keeps its own history of whole shapes (64
    undo steps) and opens a named undo transaction for each edit.

    A write the processor refuses while it is busy (a host save or restore)
    stays pending with its history step and is retried on the next frame; the
    frame's reload never replaces a pending edit.

    Message thread only.
*/
class CustomLfoEditor final : public juce::Component
{
public:
    using Shape = marlume::modulation::CustomLfoShape;

    struct Callbacks
    {
        std::function<Shape (int lfo)> getShape;
        /** False when the shape was not stored (the state is busy). */
        std::function<bool (int lfo, const Shape&)> setShape;
        /** False when no transaction was opened (the state is busy). */
        std::function<bool (const juce::String& name)> beginUndoTransaction;
        std::function<std::uint64_t()> getStateCounter;
    };

    class Style final : public ExpansionLookAndFeel
    {
    public:
        Style (juce::Font body, juce::Font title);
        juce::Label* createSliderTextBox (juce::Slider&) override;
        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    };

    class ToolButton final : public juce::Button
    {
    public:
        enum class Icon { Undo = 0, Redo, Delete, Close, Invert };
        ToolButton (const juce::String& text, Icon);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        Icon icon;
    };

    class Graph final : public juce::Component
    {
    public:
        explicit Graph (CustomLfoEditor&);

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void enablementChanged() override;
        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;

        /** The segment whose drawn curve lies within 8 px of position, or -1. */
        int segmentAt (juce::Point<float> position) const;
        juce::Rectangle<float> plotArea() const;
        int pointAt (juce::Point<float> position) const;
        void resetGesture();

        CustomLfoEditor& editor;
        bool dragging = false;
        bool curveDragging = false;
        int hoveredSegment = -1;
        float grabPosition = 0.5f;
        float grabValue = 0.0f;
        float grabMouseY = 0.0f;
    };

    class CompositionPlot final : public juce::Component
    {
    public:
        CompositionPlot (CustomLfoEditor&, int source);
        void paint (juce::Graphics&) override;

        CustomLfoEditor& editor;
        int plotSource;
    };

    CustomLfoEditor (MARLUMEAudioProcessor&, juce::Font body, juce::Font title);
    CustomLfoEditor (Callbacks, juce::Font body, juce::Font title);
    ~CustomLfoEditor() override;

    void selectLfo (int lfo);
    void refreshFromState();
    void setComposing (bool on);
    void refreshControls();
    void updateCompositionPreview();
    void applyTemplate (int id);
    void applyComposition();
    float compositionValue (int source, float x) const;

    void beginEdit();
    void commit();
    void removePoint();
    void undo();
    void redo();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The grid's divisions: 0 when off, else 4, 8, 16 or 32. */
    int gridDivisions() const;
    juce::String statusText() const;

    static constexpr int maxUndoSteps = 64;

    Callbacks callbacks;
    Style style;
    Graph graph;
    juce::ToggleButton enableToggle, linkToggle;
    juce::ComboBox shapeBox, gridBox;
    ToolButton undoButton, redoButton, deleteButton, closeButton, invertButton;
    juce::Slider curveSlider, positionSlider, levelSlider;
    juce::TextButton drawTab, composeTab, applyButton, doneButton, cancelButton;
    juce::ComboBox sourceABox, sourceBBox, combineBox;
    juce::Slider mixSlider, phaseSlider, stretchSlider;
    CompositionPlot plotA, plotB, plotResult;
    ShowingTooltipWindow tooltipWindow;
    juce::Rectangle<int> panelBounds;

    Shape shape, composeCurrent, shapeA, shapeB, composed;
    bool composing = false;
    int lfoIndex = 0;
    int selectedPoint = 0;
    bool syncingControls = false;
    bool sliderGestureActive = false;
    std::uint64_t lastStateCounter = 0;
    std::vector<Shape> undoHistory, redoHistory;

    /** An edit that the processor has not taken yet (it was busy). */
    bool writePending = false;

private:
    void configureSlider (juce::Slider&, double minimum, double maximum, const juce::String& suffix);
    void openTransaction (const juce::String& name);
    void writeShape();
    void afterWrite();
    void sliderChanged (juce::Slider&);
    void hideEditor();

    juce::String pendingTransaction;
    bool transactionOpen = false;
};
} // namespace marlume::ui

#pragma once

#include "modulation/PerformanceEditHistory.h"
#include "modulation/PerformanceNoteState.h"
#include "modulation/PerformanceSourceSettings.h"
#include "modulation/ResponseCurveModel.h"
#include "ui/controls/PopupMenuClickButton.h"
#include "ui/controls/ShowingTooltipWindow.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>

namespace marlume::ui
{
/**
    The popup panel of the six performance sources with settings of their
    own: the Key Map and Velocity Map response curves (graph, templates,
    point sliders, keyboard), the three note sources (preview, counter
    length, random seed) and the Audio Follower (level history, switch,
    attack, release, gain).

    It edits a copy of the settings and the two curve models and hands every
    committed change to its callbacks; each user gesture opens one edit
    (`beginEdit`: an editor history snapshot and `onBeginEdit`) and commits
    live. The curve handles are stored as a "performance_curve_ui" tree that
    the panel listens to, so the processor's undo of that tree reaches it.
    Message thread.
*/
class PerformanceSourceEditor final : public juce::Component, public juce::ValueTree::Listener
{
public:
    using Settings = marlume::modulation::PerformanceSourceSettings;
    using Curve = marlume::modulation::ResponseCurveModel;
    using HistoryState = marlume::modulation::PerformanceEditHistory::HistoryState;

    static constexpr int firstSource = 24;
    static constexpr int lastSource = 29;

    struct SourceContext
    {
        int source = 28;
        int connectionCount = -1; // -1 while not counted
    };

    /** The response curve of the current map page: points, segment handles,
        mouse and key edits, each gesture one edit. */
    class Graph final : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit Graph (PerformanceSourceEditor& owner);

        int hitPoint (juce::Point<float>) const;
        int hitSegment (juce::Point<float>) const;
        int indexAt (float x) const;
        float valueAt (float y) const;
        /** Makes model the current curve and commits it (the gesture's first
            change opens the edit); an unchanged model does nothing. */
        void apply (Curve model);
        /** Back to idle: no drag, no dragged point or segment. */
        void resetGesture() noexcept;

        juce::Point<float> pointPosition (int index, float value) const;
        juce::Point<float> handlePosition (int segment) const;
        bool isDragging() const noexcept { return dragging; }

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;

    private:
        float plotWidth() const noexcept { return (float) juce::jmax (0, getWidth() - 36); }
        float plotHeight() const noexcept { return (float) juce::jmax (0, getHeight() - 34); }
        juce::Rectangle<float> plot() const noexcept { return { 18.0f, 17.0f, plotWidth(), plotHeight() }; }
        bool hasPlot() const noexcept { return plotWidth() > 0.0f && plotHeight() > 0.0f; }
        float x (float index) const noexcept { return 18.0f + index * plotWidth() / 127.0f; }
        float y (float value) const noexcept { return 17.0f + plotHeight() - value * plotHeight(); }

        PerformanceSourceEditor& owner;
        Curve dragStartModel;
        juce::Point<float> dragStart;
        bool dragging = false, editBegun = false;
        int dragPoint = -1, dragSegment = -1;
    };

    /** The 128-key piano of the Key Map page; picks the input note. */
    class Keyboard final : public juce::Component
    {
    public:
        explicit Keyboard (PerformanceSourceEditor& owner);

        /** Picks the note under a position (left of the keys 0, right 127). */
        void select (juce::Point<float>);
        static bool isBlack (int note) noexcept;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent& e) override { select (e.position); }
        void mouseDrag (const juce::MouseEvent& e) override { select (e.position); }

    private:
        PerformanceSourceEditor& owner;
    };

    PerformanceSourceEditor (const Settings& settings, juce::Font firstFont, juce::Font secondFont);
    ~PerformanceSourceEditor() override;

    std::function<void()> onBeginEdit;
    std::function<void()> onOpenMatrix;
    std::function<void()> onClose;
    std::function<void (const SourceContext&)> onSourceContextChanged;
    std::function<void (const Settings&)> onSettingsChanged;
    std::function<void (juce::ValueTree)> onCurveStateChanged;

    /** Selects a source 24..29 and its page; others are ignored. */
    void setSourceContext (SourceContext context);
    SourceContext getSourceContext() const noexcept { return sourceContext; }
    /** The editor window's count of routes from the source; repaints on change. */
    void setConnectionCount (int count);
    int getConnectionCount() const noexcept { return sourceContext.connectionCount; }

    /** Replaces the edited settings from outside: sanitised, curves refitted,
        curve binding dropped, history cleared. No callback. */
    void setSettings (const Settings&);
    const Settings& getSettings() const noexcept { return settings; }
    const Curve& getCurve (int which) const noexcept { return curves[(size_t) juce::jlimit (0, 1, which)]; }

    juce::ValueTree getCurveEditorState() const;
    /** Applies the stored "performance_curve_ui" tree (invalid allowed);
        cheap while the bound tree is untouched. */
    void setCurveEditorState (const juce::ValueTree&);

    void refreshControls();
    /** The response-shape item the current map matches (1..7), 0 for none. */
    int currentTemplate() const;

    void beginEdit();
    void commit();
    void undo();
    void redo();
    const marlume::modulation::PerformanceEditHistory& getHistory() const noexcept { return history; }

    /** Shows or hides the point sliders of the map pages. */
    void togglePointControls();
    void selectPage (int page);
    int getPage() const noexcept { return page; }
    int getSelectedNote() const noexcept { return selectedNote; }
    bool arePointControlsVisible() const noexcept { return pointControlsVisible; }

    /** Appends the Audio Follower level (0..1) to the level history. */
    void appendFollowerLevel (float level);
    float getFollowerLevel() const noexcept { return followerLevel; }
    juce::String followerLevelText() const;
    juce::Rectangle<int> getFollowerPreviewArea() const noexcept { return followerPreviewArea; }
    /** The Note Random, Alternate and Counter values of the first sixteen
        note-ons after a reset with the edited seed and counter length. */
    std::array<marlume::modulation::PerformanceNoteValues, 16> simulateNotes() const;

    void showGraphMenu();

    Graph& getGraph() noexcept { return graph; }
    Keyboard& getKeyboard() noexcept { return keyboard; }
    juce::String getTitleText() const;
    juce::String getSubtitleText() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { markCurveStateDirty(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { markCurveStateDirty(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { markCurveStateDirty(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { markCurveStateDirty(); }
    void valueTreeParentChanged (juce::ValueTree&) override { markCurveStateDirty(); }
    void valueTreeRedirected (juce::ValueTree&) override { markCurveStateDirty(); }

private:
    friend class Graph;
    friend class Keyboard;

    Curve& currentCurve() noexcept { return curves[page == 1 ? 1 : 0]; }
    Settings::Map& currentMap() noexcept { return page == 1 ? settings.velocityMap : settings.keyMap; }
    const Settings::Map& currentMap() const noexcept { return page == 1 ? settings.velocityMap : settings.keyMap; }
    HistoryState snapshot() const { return { settings, curves }; }
    void restore (const HistoryState&);
    void resetGesture();
    void afterSourceChange();
    void markCurveStateDirty() noexcept { curveStateDirty.exchange (true); }
    void bindCurveState (const juce::ValueTree&);

    void configureSlider (juce::Slider&, const juce::String& name, double minimum, double maximum, double interval,
                          const juce::String& suffix);
    void configureLabel (juce::Label&, const juce::String& text);
    void editSetting (const std::function<void()>& write);
    void editPoint (float percent);
    void applyTemplate (int id);
    void commitSeed();
    void paintNotePreview (juce::Graphics&);
    void paintFollower (juce::Graphics&);

    ExpansionLookAndFeel look;
    ShowingTooltipWindow tooltipWindow { *this, 600 };

    Settings settings;
    std::array<Curve, 2> curves;
    juce::ValueTree lastCurveState, watchedCurveState;
    std::atomic<bool> curveStateDirty { false };
    marlume::modulation::PerformanceEditHistory history;

    int page = 0;
    SourceContext sourceContext;
    int selectedNote = 60;
    bool sliderDragActive = false;
    bool pointControlsVisible = false;

    float followerLevel = 0.0f;
    std::array<float, 128> followerHistory {};
    int followerHistoryWrite = 0;

    juce::Rectangle<int> sectionTitleArea, axisStrip, notePreviewArea, followerPreviewArea;

    // A right-click on a button opens no menu here and writes nothing.
    PopupMenuClickButton<juce::TextButton> viewConnections { "View connections" };
    UsabilityIconButton closeButton { "Close performance source editor", UsabilityIcon::close };
    std::array<PopupMenuClickButton<juce::TextButton>, 4> tabs;
    Graph graph { *this };
    Keyboard keyboard { *this };
    juce::ComboBox responseShape { "Response shape" }, noteSource { "Note source" };
    UsabilityIconButton undoButton { "Undo", UsabilityIcon::undo }, redoButton { "Redo", UsabilityIcon::redo };
    juce::Slider responseInput, responseOutput, counterLength;
    juce::TextEditor randomSeed { "Random seed" };
    PopupMenuClickButton<juce::ToggleButton> enabledToggle { "Enabled" };
    juce::Slider followerAttack, followerRelease, followerGain;
    juce::Label inputLabel, outputLabel, counterLabel, seedLabel, attackLabel, releaseLabel, gainLabel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PerformanceSourceEditor)
    JUCE_DECLARE_NON_COPYABLE (PerformanceSourceEditor)
};
} // namespace marlume::ui

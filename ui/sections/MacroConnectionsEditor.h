#pragma once

#include "ui/controls/PopupMenuClickButton.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ModulationDepthFormatter.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "ui/sections/ConnectionSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The routes of one macro, as the preset authoring editor lists them while
    the user captures macro endpoints: one row per "mod_assignment" whose
    source is the selected macro (target name, on/off switch, depth in
    percent, open in the matrix, remove), and below them the macro's own
    value, so the routes can be heard while they are edited.

    The list never writes a route itself: every row edit goes to the commit
    callback its owner gives (route, amount, enabled, remove, new
    transaction), which names and records the undo step. The macro value
    slider writes the macro parameter as host gestures.

    The tree listener only marks the rows dirty; `refresh` (the owner's, once
    per editor frame while the list is shown) rebuilds them, but never while
    a row is being dragged or typed into, so a route changed elsewhere cannot
    pull a row from under the mouse. A row made for one route and left
    holding another (a restore, a reused row) writes nothing until the next
    rebuild.

    It paints with the look and feel it is given, which it keeps (never a
    downcast of getLookAndFeel()). Message thread only.
*/
class MacroConnectionsEditor final : public juce::Component, private juce::ValueTree::Listener
{
public:
    /** Applies one row edit: route, amount (-1..1), enabled, remove, begin a new undo step. */
    using CommitCallback = std::function<void (juce::ValueTree, float, bool, bool, bool)>;

    /** One route of the list. */
    class Row final : public juce::Component
    {
    public:
        Row (MacroConnectionsEditor& owner, juce::ValueTree route, CommitCallback commit, ExpansionLookAndFeel& look);
        ~Row() override;

        /** Rewrites the depth text when it or what it reads changed (always
            when forced), unless the row is being dragged or typed into. */
        void refreshText (bool force);
        /** Hands the row's edit to the commit callback while the route still
            has the source and target the row was made for. */
        void commit (bool remove);
        /** True while the route holds the source and target the row was made for. */
        bool isCurrent() const;
        /** A depth drag or a typed depth is under way. */
        bool isBusy() const;

        void resized() override;

        const juce::ValueTree& getRoute() const noexcept { return route; }
        juce::Label& getTargetLabel() noexcept { return targetLabel; }
        juce::ToggleButton& getEnableToggle() noexcept { return enableToggle; }
        juce::Slider& getDepthSlider() noexcept { return depthSlider; }
        juce::Button& getOpenButton() noexcept { return openButton; }
        juce::Button& getRemoveButton() noexcept { return removeButton; }

        /** The amount in percent that a typed depth names; the slider's
            value when the text names no number or the same amount. */
        double valueFromText (const juce::String& text) const;
        juce::String textFromValue (double percent) const;

    private:
        struct TextCache
        {
            ModulationDepthFormatter::ReadoutState readout;
            double sliderValue = 0.0;
            bool bipolar = false;
            bool hasDepthText = false;
        };

        MacroConnectionsEditor& editor;
        juce::ValueTree route;
        CommitCallback commitCallback;
        int source = -1, target = -1;
        bool dragging = false;
        bool textDirty = true;
        TextCache cache;
        juce::Label targetLabel;
        PopupMenuClickButton<juce::ToggleButton> enableToggle;
        ConnectionSlider depthSlider;
        UsabilityIconButton openButton { "Open route in Matrix", UsabilityIcon::open };
        UsabilityIconButton removeButton { "Remove macro connection", UsabilityIcon::remove };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
    };

    static constexpr int rowHeight = 38;

    MacroConnectionsEditor (juce::AudioProcessorValueTreeState& state, ExpansionLookAndFeel& look, CommitCallback commit);
    ~MacroConnectionsEditor() override;

    /** Opens a route on the matrix page; empty until the owner sets it. */
    std::function<void (juce::ValueTree)> openRoute;
    /** The depth of an amount (-1..1) in the target's units; empty: percent. */
    std::function<juce::String (juce::ValueTree, float)> formatDepth;
    /** The amount (-1..1) a typed depth means; empty: a number in percent. */
    std::function<float (juce::ValueTree, const juce::String&)> parseDepth;

    /** Rebuilds the rows when marked and no row is busy, follows the macro
        value and refreshes the rows' texts. Nothing unless the list is shown. */
    void refresh();
    /** Selects macro 1..8 (clamped): ends an open value gesture and marks
        the rows for the next refresh. */
    void setMacro (int macro);
    int getMacro() const noexcept { return macroIndex; }
    /** Every row rewrites its depth text at the next text refresh. */
    void forceRowTexts() noexcept { forceRowText = true; }
    /** The owner's depth-text refresh: while shown, every row's text,
        forced when `force` or an earlier request says so. */
    void refreshRowTexts (bool force);

    int getNumRows() const noexcept { return (int) rows.size(); }
    Row* getRow (int index) const noexcept;
    juce::Slider& getValueSlider() noexcept { return valueSlider; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    bool areRowsDirty() const noexcept { return rowsDirty; }
    ModulationDepthFormatter& getDepthFormatter() noexcept { return depthFormatter; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { rowsDirty = true; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { rowsDirty = true; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { rowsDirty = true; }
    void valueTreeRedirected (juce::ValueTree&) override { rowsDirty = true; }

    /** Visible up the whole parent chain: the answer of isShowing() without
        asking the window system (the owner asks that once per frame). */
    bool isShown() const;
    void rebuildRows();
    juce::RangedAudioParameter* macroParameter() const;
    void endValueGesture();

    juce::AudioProcessorValueTreeState& parameterState;
    ExpansionLookAndFeel& lookAndFeel;
    ModulationDepthFormatter depthFormatter;
    CommitCallback commitRoute;
    int macroIndex = 1;
    bool rowsDirty = true;
    bool forceRowText = false;
    float lastMacroValue = -1.0f;
    juce::RangedAudioParameter* gestureParameter = nullptr;
    juce::Viewport viewport;
    juce::Component rowsContainer;
    std::vector<std::unique_ptr<Row>> rows;
    ConnectionSlider valueSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroConnectionsEditor)
};
} // namespace marlume::ui

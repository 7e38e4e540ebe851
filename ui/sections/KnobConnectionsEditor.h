#pragma once

#include "ui/controls/PopupMenuClickButton.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ModulationDepthFormatter.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "ui/sections/ConnectionDepthSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The small popup that lists every modulation route into one target (the
    knob or rate control the user clicked): per route its source, an on/off
    switch, the depth in the target's own units, a jump to the matrix page
    and a delete button, and the target's current value in the header.

    It writes nothing itself: each row edit goes to `onCommit` (route,
    amount, enabled, remove, begin a new undo step), which the editor window
    binds to the route operations. A depth drag asks for a new step at its
    start only, so a drag is one undo step.

    The tree listener only marks the rows dirty; `refresh` (called when the
    popup opens and once per editor frame while it shows) rebuilds them, and
    never while a row is being dragged or typed into. A row whose route left
    "mod_assignments" or now points elsewhere writes nothing until the next
    rebuild removes it. Message thread only.
*/
class KnobConnectionsEditor final : public juce::Component, private juce::ValueTree::Listener
{
public:
    /** Applies one row edit: route, amount (-1..1), enabled, remove, begin a new undo step. */
    using CommitCallback = std::function<void (juce::ValueTree, float, bool, bool, bool)>;

    /** One route of the list. */
    class Row final : public juce::Component
    {
    public:
        Row (KnobConnectionsEditor& owner, juce::ValueTree route);
        ~Row() override;

        /** Reads the route into the controls, unless the row is busy. */
        void refresh();
        void commit (bool remove, bool beginTransaction);
        /** The route is still in "mod_assignments", still points at the
            editor's target and still has the source the row shows. */
        bool isCurrent() const;
        /** A depth drag or a typed depth is under way. */
        bool isBusy() const;

        void resized() override;

        const juce::ValueTree& getRoute() const noexcept { return route; }
        juce::ToggleButton& getEnableToggle() noexcept { return enableToggle; }
        juce::Label& getSourceLabel() noexcept { return sourceLabel; }
        juce::Slider& getDepthSlider() noexcept { return depthSlider; }
        juce::Button& getOpenButton() noexcept { return openButton; }
        juce::Button& getDeleteButton() noexcept { return deleteButton; }

    private:
        struct ReadoutCache
        {
            ModulationDepthFormatter::ReadoutState readout;
            float sliderValue = 0.0f;
            bool bipolar = false;
            bool valid = false;
        };

        double valueFromText (const juce::String& text) const;
        bool isBipolar() const;

        KnobConnectionsEditor& editor;
        juce::ValueTree route;
        PopupMenuClickButton<juce::ToggleButton> enableToggle;
        juce::Label sourceLabel;
        ConnectionDepthSlider depthSlider;
        UsabilityIconButton openButton { "Open route in Matrix", UsabilityIcon::open };
        UsabilityIconButton deleteButton { "Delete connection", UsabilityIcon::remove };
        juce::String lastDepthText;
        ReadoutCache cache;
        int shownSource = 0;
        bool dragging = false;
        bool refreshing = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
    };

    static constexpr int rowPitch = 38;
    static constexpr int popupWidth = 476;

    KnobConnectionsEditor (juce::AudioProcessorValueTreeState& state, juce::Font bodyFont, juce::Font strongFont);
    ~KnobConnectionsEditor() override;

    CommitCallback onCommit;
    /** Hides the popup. */
    std::function<void()> onClose;
    /** After the rows were rebuilt: resize the popup for the new count. */
    std::function<void()> onRelayout;
    /** Opens the matrix page at a route; an invalid tree: at the target. */
    std::function<void (juce::ValueTree)> onOpenInMatrix;
    /** The display name of a source index; empty: the index + 1. */
    std::function<juce::String (int)> sourceName;

    /** Shows the routes of a target (an index of the target table) under a
        header title; the rows are rebuilt at the next refresh. */
    void setTarget (int targetIndex, const juce::String& title);
    /** Rebuilds the rows when marked and none is busy, refreshes the rows
        in view and the header's value text. */
    void refresh();

    /** The popup's height for a count of rows: room for 2 to 8 rows. */
    static int popupHeightFor (int rowCount) noexcept;

    int getTarget() const noexcept { return target; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getValueText() const noexcept { return valueText; }
    int getNumRows() const noexcept { return (int) rows.size(); }
    Row* getRow (int index) const noexcept;
    bool areRowsDirty() const noexcept { return rowsDirty; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Button& getCloseButton() noexcept { return closeButton; }
    juce::Button& getOpenInMatrixButton() noexcept { return openInMatrixButton; }
    ExpansionLookAndFeel& getExpansionLookAndFeel() noexcept { return look; }
    const ModulationDepthFormatter& getDepthFormatter() const noexcept { return depthFormatter; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { rowsDirty = true; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { rowsDirty = true; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { rowsDirty = true; }
    void valueTreeRedirected (juce::ValueTree&) override { rowsDirty = true; }

    void rebuildRows();

    juce::AudioProcessorValueTreeState& parameterState;
    ExpansionLookAndFeel look;
    ModulationDepthFormatter depthFormatter;
    UsabilityIconButton closeButton { "Close connections", UsabilityIcon::close };
    PopupMenuClickButton<juce::TextButton> openInMatrixButton { "Open in Matrix" };
    juce::Viewport viewport;
    juce::Component rowContainer;
    std::vector<std::unique_ptr<Row>> rows;
    juce::String title;
    juce::String valueText;
    int target = -1;
    bool rowsDirty = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobConnectionsEditor)
};
} // namespace marlume::ui

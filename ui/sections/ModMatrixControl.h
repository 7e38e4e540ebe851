#pragma once

#include "plugin/ModulationRouteOperations.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/PendingUpdateFlag.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/controls/WheelSafeSlider.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ModulationChoices.h"
#include "ui/modulation/ModulationDepthFormatter.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "ui/sections/RouteExpressionEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The MATRIX page: every stored modulation route as one editable row, a
    search text and three filters over them, a count, and the route
    inspector for the selected route.

    The state tree is the model: rows show child i of "mod_assignments" and
    write back through the processor's route operations (a named undo step,
    the snapshot republished). An edit made while a host save or restore
    holds the state is retried on the next frames, unless its row went stale
    meanwhile (its route moved, vanished, or got another source or target):
    then nothing is written and the rows rebuild. Any change of the routes,
    from here or elsewhere, reaches the page through its tree listener and
    costs one rebuild per burst: the listener (which a host's restore may
    run on its own thread) only raises a flag, and the editor's next frame
    rebuilds the rows, or the page's next showing does. Message thread,
    except for the listener.
*/
class ModMatrixControl final : public juce::Component, public UiFrameClient, private juce::ValueTree::Listener
{
public:
    /** What the page asks of the window it sits in; each may be empty. */
    struct Callbacks
    {
        std::function<void (int source)> editModulationSource;
        std::function<void (int target)> showModulationTarget;
        std::function<void()> updateKnobModulationBadges;
        std::function<void()> showPerformanceSources;
        /** A notice with a single "Done" button (title, message). */
        std::function<void (const juce::String&, const juce::String&)> showNotice;
    };

    /** A button of the toolbar: a plus icon left of its text. */
    class ToolbarButton final : public juce::TextButton
    {
    public:
        explicit ToolbarButton (const juce::String& text);
        void paintButton (juce::Graphics&, bool over, bool down) override;

    private:
        std::unique_ptr<juce::Drawable> icon;
    };

    /** The target box of a row: it holds the row's own target until the user
        opens it, and the whole target list from then on. */
    class TargetBox final : public juce::ComboBox
    {
    public:
        explicit TargetBox (const ModulationChoices& choices) : choices (choices) {}
        /** Shows the row's target (its id = target + 1); a target outside
            the list shows its label greyed with " (legacy)" for a waveform
            target, and nothing otherwise. */
        void showTarget (int target);
        /** Fills the whole list (once), keeping the selection. */
        void ensureAllItems();
        bool hasAllItems() const noexcept { return filled; }
        void showPopup() override;

    private:
        const ModulationChoices& choices;
        int legacyTarget = -1;
        bool filled = false;
    };

    /** One route row: child `index` of "mod_assignments" for its whole life. */
    class RowComponent final : public juce::Component
    {
    public:
        RowComponent (ModMatrixControl& page, int index);
        ~RowComponent() override;

        void refreshFromState();
        void commitToState();
        void refreshDepthText();
        /** Whether child `index` is still the route this row loaded, with its source and target. */
        bool isCurrent() const;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;

        int getIndex() const noexcept { return index; }
        bool isSelected() const noexcept { return selected; }
        void setSelected (bool shouldBeSelected);
        const juce::ValueTree& getRoute() const noexcept { return route; }

        juce::ToggleButton enableToggle;
        juce::ComboBox sourceBox;
        TargetBox targetBox;
        juce::ComboBox viaBox, polarityBox;
        WheelSafeSlider depthSlider;
        UsabilityIconButton editSourceButton { "Edit modulation source", UsabilityIcon::sliders };
        UsabilityIconButton deleteButton { "Delete route", UsabilityIcon::remove };

    private:
        struct DepthKey
        {
            int target = -2;
            double value = 0.0;
            bool bipolar = false;
            ModulationDepthFormatter::ReadoutState readout {};
        };

        bool isBipolarShown() const { return polarityBox.getSelectedId() == 2; }
        juce::String depthTextFor (double value);

        ModMatrixControl& page;
        const int index;
        juce::ValueTree route;
        int lastSource = 0, lastTarget = 0;
        bool refreshing = false, selected = false, draggingDepth = false, depthStepOpen = false;
        DepthKey depthKey;
        juce::String depthText;
    };

    ModMatrixControl (MARLUMEAudioProcessor& processor, ControlHost& host);
    ~ModMatrixControl() override;

    Callbacks callbacks;

    void refreshRows();
    void applyFilters();
    void clearFilters();
    void filterByTarget (int targetIndex);
    /** Shows only the routes of one source (-1: all), rebuilding the rows. */
    void filterBySource (int source);
    void selectRow (int rowIndex, bool reveal);
    void refreshInspector();
    void deleteSelectedRoute();
    void addRoute();
    void applyExpression (modulation::RouteExpression expression);
    bool selectedRouteIsCurrent() const;
    /** The per-frame step: the depth texts of the rows in view. */
    void refreshVisibleDepthTexts();

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    // Read access for the editor, tests and the snapshot tool.
    const std::vector<std::unique_ptr<RowComponent>>& getRows() const noexcept { return rows; }
    const std::vector<int>& getVisibleRows() const noexcept { return visibleRows; }
    const juce::ValueTree& getSelectedRoute() const noexcept { return selectedRoute; }
    int getSelectedSource() const noexcept { return selectedSource; }
    int getSelectedTarget() const noexcept { return selectedTarget; }
    juce::TextEditor& getSearchEditor() noexcept { return searchEditor; }
    juce::ComboBox& getSourceFilter() noexcept { return sourceFilter; }
    juce::ComboBox& getTargetFilter() noexcept { return targetFilter; }
    juce::ComboBox& getStatusFilter() noexcept { return statusFilter; }
    juce::TextButton& getAddRouteButton() noexcept { return addRouteButton; }
    ToolbarButton& getAddRoutePlaceholder() noexcept { return addRoutePlaceholder; }
    UsabilityIconButton& getDeleteRouteButton() noexcept { return deleteRouteButton; }
    UsabilityIconButton& getSourcesButton() noexcept { return sourcesButton; }
    RouteExpressionEditor& getInspector() noexcept { return inspector; }
    juce::Viewport& getRowViewport() noexcept { return rowViewport; }
    const ModulationChoices& getChoices() const noexcept { return *choices; }
    int getRebuildCount() const noexcept { return rebuildCount; }
    /** The list's count text, as painted: "visible of all". */
    juce::String getCountText() const;
    /** What the empty list reads, or empty while a row is listed. */
    juce::String getEmptyListText() const;

    static constexpr int rowPitch = 43;
    static constexpr int rowHeight = 41;

    /** Rebuilds the rows when a change of the routes is waiting. */
    void refreshUiFrame (double dt) override;
    void visibilityChanged() override;

private:
    /** Any thread: the rows rebuild at the next frame. */
    void requestRowRefresh() noexcept { rowsPending.mark(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::ValueTree currentRoot() const;
    void finishRowEdit (int rowIndex);
    void runEdit (std::function<bool()> edit);

    MARLUMEAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    ControlHost& host;
    product::ModulationRouteOperations operations;
    std::shared_ptr<const ModulationChoices> choices;
    ModulationDepthFormatter depthFormatter;
    ExpansionLookAndFeel lookAndFeel;

    ToolbarButton addRoutePlaceholder { "Add route" };
    juce::TextButton addRouteButton { "Add route" };
    UsabilityIconButton sourcesButton { "Sources", UsabilityIcon::sliders };
    UsabilityIconButton deleteRouteButton { "Delete route", UsabilityIcon::remove };
    juce::Viewport rowViewport;
    juce::Component rowContainer;
    std::vector<std::unique_ptr<RowComponent>> rows;
    std::vector<int> visibleRows;
    juce::TextEditor searchEditor;
    juce::ComboBox sourceFilter, targetFilter, statusFilter;
    RouteExpressionEditor inspector;

    juce::ValueTree matrixRoot;
    juce::ValueTree selectedRoute;
    int selectedSource = -1, selectedTarget = -1;
    juce::Rectangle<int> headerBounds;
    bool expressionStepOpen = false;
    int rebuildCount = 0;
    PendingUpdateFlag rowsPending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModMatrixControl)
};
} // namespace marlume::ui

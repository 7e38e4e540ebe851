#pragma once

#include "presets/authoring/MacroEndpointCapture.h"
#include "presets/authoring/PresetVariation.h"
#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ModulationDepthFormatter.h"
#include "ui/modulation/UsabilityIconButton.h"
#include "ui/sections/MacroConnectionsEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <vector>

namespace marlume::ui
{
/**
    The panel in which the user authors presets from the current sound.

    Macro endpoint mode works on one of the eight macros: its Capture view
    captures the sound at 0 % and at 100 %, lists every changed parameter as
    a target and applies the kept targets as routes from the macro. Preset
    variation mode captures an original, lets the user choose the sections
    that may change, a strength and a seed, previews the variation and
    applies it as a new user preset.

    The panel never writes the plug-in state: it captures snapshots (through
    the owner's capture callback, which refuses while a host holds the
    state), builds proposals and hands them to the apply callback. The shell
    builds it once, sets `mode`, `selectedMacro`, `captureView` and `policy` directly
    and then calls update(). Message thread.
*/
class PresetAuthoringEditor final : public juce::Component, public juce::TableListBoxModel
{
public:
    using Proposal = presets::authoring::Proposal;
    using Snapshot = presets::authoring::Snapshot;
    using MacroTarget = presets::authoring::MacroTarget;

    struct Callbacks
    {
        /** Applies a proposal; the name is a variation's new preset name, empty for a capture. */
        std::function<juce::Result (const Proposal&, const juce::String&)> apply;
        /** Hides the panel. */
        std::function<void()> close;
        /** Commits an edit of a macro connection (row, amount, enabled, remove, undoable). */
        std::function<void (juce::ValueTree, float, bool, bool, bool)> editMacroConnection;
        /** Captures the live state, or fails (the state is busy) leaving the
            snapshot as it was. Unset: the parameter state is captured directly. */
        std::function<juce::Result (Snapshot&)> capture;
    };

    enum Mode
    {
        macroEndpoints = 0,
        presetVariation = 1
    };

    static constexpr int sectionCount = presets::authoring::VariationOptions::sectionCount;
    static constexpr int rowHeight = 37;

    /** One cell of the target table: a single control placed inside insets,
        28 px high, at most maxWidth wide. */
    template <typename Control>
    class CaptureCell final : public juce::Component
    {
    public:
        CaptureCell() { addAndMakeVisible (control); }
        void resized() override;

        Control control;
        int leftInset = 0;
        int rightInset = 0;
        int maxWidth = 10000;
        juce::String parameterId; // endpoint cells: what the cell last showed
        int row = -1;
    };

    /** The padlock beside a row of the variation grid; toggled on = locked. */
    class LockButton final : public juce::Button
    {
    public:
        LockButton() : juce::Button ("Section lock") {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    PresetAuthoringEditor (juce::AudioProcessorValueTreeState& parameters, juce::Font regularFont, juce::Font mediumFont,
                           Callbacks callbacks, Mode mode = macroEndpoints);
    ~PresetAuthoringEditor() override;

    void update();
    void updateApply();
    void rebuildTargets (bool keepSelections);
    void refreshSectionAvailability();
    void refreshLocks();
    void refreshDepthText (bool force);
    void invalidateVariation();
    void generateVariation();
    void applyProposal();

    /** The preferred size of the current mode and view. */
    juce::Point<int> preferredSize() const noexcept;
    /** The number of rows of the connections list. */
    int connectionCount() const;
    /** Refreshes the connections list; repaints the title strip, where
        their count is drawn, when the count changed. */
    void refreshConnections();
    /** The count the title strip shows; -1 before the first refresh. */
    int getShownConnectionCount() const noexcept { return shownConnectionCount; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    int getNumRows() override { return (int) targets.size(); }
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected, juce::Component* existing) override;

    std::function<void()> onLayoutChanged;
    std::function<void (juce::ValueTree)> openMatrixRoute;
    std::function<juce::String (juce::ValueTree, float)> depthText;
    std::function<float (juce::ValueTree, const juce::String&)> depthFromText;

    juce::AudioProcessorValueTreeState& parameters;
    ExpansionLookAndFeel lookAndFeel;
    Callbacks callbacks;
    Mode mode;
    int selectedMacro = 1;
    bool captureView = false;
    /** The edition's authoring rules, set by the shell with `mode`. */
    presets::authoring::AuthoringPolicy policy;
    bool statusPinned = false;
    juce::Point<int> reportedSize;

    std::unique_ptr<MacroConnectionsEditor> connections;

    UsabilityIconButton closeButton { "Close", UsabilityIcon::close };
    juce::TextButton connectionsTab { "Connections" }, captureTab { "Capture" };
    Snapshot startSnapshot, endSnapshot, originalSnapshot;
    std::vector<MacroTarget> targets;
    Proposal variationProposal;
    juce::StringArray lockedParameterIds;
    std::array<juce::TextButton, 8> macroButtons;
    juce::TextButton captureStartButton { "Capture 0%" }, captureEndButton { "Capture 100%" };
    juce::TableListBox targetTable { "Macro targets", this };
    juce::Slider amountSlider;
    std::array<juce::ToggleButton, sectionCount> sectionToggles;
    std::array<juce::Label, sectionCount> protectedLabels;
    std::array<LockButton, 2 * sectionCount> lockButtons;
    std::array<juce::Rectangle<int>, 2 * sectionCount> rowBounds;
    juce::Label amountLabel, seedLabel, nameLabel, statusLabel;
    juce::TextEditor seedEditor, nameEditor, previewEditor;
    juce::TextButton captureOriginalButton { "Capture original" }, generateButton { "Generate preview" }, applyButton,
        cancelButton { "Cancel" };

    static const std::array<const char*, sectionCount> sectionLabels;
    static const std::array<const char*, sectionCount> protectedTexts;

private:
    bool isVariation() const noexcept { return mode == presetVariation; }
    /** Captures the live state into `snapshot`; shows the refusal and keeps
        `snapshot` when the state is busy. */
    bool captureLive (Snapshot& snapshot);
    void setStatus (const juce::String& text);
    void updateStatusVisibility();
    void captureStart();
    void captureEnd();
    void captureOriginal();
    void layoutMacroMode (int w, int h);
    void layoutVariationMode (int w, int h);
    /** The formatted text of a normalised endpoint; "Unavailable" without a parameter. */
    juce::String endpointText (const juce::String& parameterId, float normalised) const;
    void commitEndpoint (juce::TextEditor&, int row, int column, const juce::String& parameterId);
    void restoreEndpoint (juce::TextEditor&, int row, int column, const juce::String& parameterId);

    ModulationDepthFormatter formatter { parameters };
    int shownConnectionCount = -1;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/EditableMacroName.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/PendingUpdateFlag.h"
#include "ui/controls/UiFrameClient.h"

namespace marlume::ui
{
/**
    A macro: its knob bound to the macro's host parameter, the user's name
    for it (double-click to rename, one undo step per rename), and the
    source handle from which the macro is dragged onto other knobs as a
    modulation source; a popup-menu click on the control, the knob or the
    handle opens the macro's destinations menu. The name is always read from
    the state: undo, presets and host restores show at once, and a name
    being typed while the whole state is replaced is dropped unwritten. A
    rename that finds the state busy is kept and tried again each frame.
    The state's listener (which a host's restore may run on its own thread)
    only raises a flag; the editor's next frame, or the control's next
    showing, reads the name. Message thread, except for the listener.
*/
class MacroControl final : public juce::Component, public UiFrameClient, private juce::ValueTree::Listener
{
public:
    MacroControl (juce::AudioProcessorValueTreeState& parameterState, const juce::String& parameterId,
                  const juce::String& caption, ControlHost& editor, int source);
    ~MacroControl() override;

    const juce::String& getParameterId() const noexcept { return parameterId; }
    int getSource() const noexcept { return source; }
    ParameterSlider& getSlider() noexcept { return knob; }
    juce::Component& getSourceHandle() noexcept { return sourceHandle; }
    EditableMacroName& getNameLabel() noexcept { return macroNameLabel; }
    juce::Label& getCaptionLabel() noexcept { return captionLabel; }
    bool hasPendingRename() const noexcept { return pendingName.has_value(); }

    /** Switches to the 36-pixel synthesiser knob (290 degrees, 420 pixels), once. */
    void enableSynth36FilmstripStyle();
    bool isSynth36FilmstripStyle() const noexcept { return synth36Style; }

    /** Places the control and its knob, handle, name and caption from
        rectangles in the parent's coordinates. */
    void setSynth36LayoutBounds (juce::Rectangle<int> knobArea, juce::Rectangle<int> handleArea, juce::Rectangle<int> captionArea);

    /** Shows the stored name and its tooltip again. */
    void refreshMacroName();

    /** Writes the knob's value as a percentage into the caption. */
    void updateDragValueLabel();

    /** Tries a rename that found the state busy again; dropped when the
        state was replaced meanwhile. */
    void retryPendingRename();

    /** The handle's look shows whether the macro has destinations. */
    void repaintSourceHandle() { sourceHandle.repaint(); }

    /** Shows the stored name when the state changed since the last frame. */
    void refreshUiFrame (double dt) override;
    void visibilityChanged() override;

    void resized() override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The drag handle; a drag of 5 pixels or more starts the source's drag. */
    class SourceHandle final : public juce::Component
    {
    public:
        explicit SourceHandle (MacroControl& owner);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        bool hasStartedDrag() const noexcept { return dragStarted; }

        static constexpr int dragThreshold = 5;

    private:
        MacroControl& macro;
        bool dragStarted = false;
    };

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void commitName();
    void showCaption();

    ControlHost& host;
    juce::AudioProcessorValueTreeState& parameterState;
    juce::ValueTree shownStateTree;
    const juce::String caption;
    const juce::String parameterId;
    const int source;
    juce::Label captionLabel;
    EditableMacroName macroNameLabel;
    ParameterSlider knob;
    SourceHandle sourceHandle { *this };
    std::optional<juce::String> pendingName;
    PendingUpdateFlag nameChanged;
    bool knobDragging = false, knobHovered = false;
    bool synth36Style = false, synth36Layout = false;
    juce::Rectangle<int> knobBounds, captionBounds, handleBounds, nameBounds;
};
} // namespace marlume::ui

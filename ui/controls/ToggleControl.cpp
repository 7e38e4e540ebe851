/*
 * Wraps a text button that switches one parameter. The constructor picks captions and drawing
 * flags from the label and id, routes menu clicks to the host, and then binds the button through
 * an attachment. Layout code may change the caption style later, and refreshUiFrame applies
 * parameter changes that are waiting in the attachment.
 */
#include "ui/controls/ToggleControl.h"

namespace marlume::ui
{
ToggleControl::ToggleControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& label,
                              ControlHost& editor)
    : parameterId (id), button (label)
{
    setComponentID (id);
    button.setName (id);

    // Label and id are compared exactly, and the label is tested first: a control labelled "Sync"
    // or "Hold" never reaches the id test for "sub_enabled".
    if (label == "Sync")
    {
        button.offText = "Free";
        button.onText = "Sync";
    }
    else if (label == "Hold")
    {
        button.offText = "HOLD";
        button.onText = "HELD";
    }
    else if (id == "sub_enabled")
    {
        button.offText = "OFF";
        button.onText = "ON";
        button.onOffWord = true;
    }
    // Two prefixes and four inputs give eight ids, such as "filter2_input_vco1", that use the
    // compact style.
    for (const auto* prefix : { "filter_input_", "filter2_input_" })
        for (const auto* input : { "sub", "vco1", "vco2", "noise" })
            if (id == juce::String (prefix) + input)
                button.compactTextStyle = true;
    if (id == "noise_pitch_key_tracking")
    {
        button.keyTrackIcon = true;
        button.setTooltip ("Noise Pitch Key Track: follow the played note (reference: MIDI 60). Tone stays independent.");
        button.setTitle ("Noise Pitch Key Track");
    }

    // The host is captured by reference, so it must outlive this control.
    button.onPopupMenuClick = [this, &editor] (const juce::MouseEvent&) { editor.showMidiLearnMenu (parameterId, &button); };
    addAndMakeVisible (button);

    // An unknown id leaves the button visible but disabled, with no attachment, which is why
    // refreshUiFrame checks for null.
    if (auto* parameter = state.getParameter (id))
        attachment = std::make_unique<FrameButtonAttachment> (*parameter, button, state.undoManager);
    else
        button.setEnabled (false);
}

ToggleControl::~ToggleControl()
{
    // The attachment works on the button, so it is released before the button is destroyed.
    attachment.reset();
}

void ToggleControl::refreshUiFrame (double)
{
    if (attachment != nullptr)
        attachment->applyPendingChange();
}

// The style methods set their own flag and clear no other, so calling two different ones leaves
// both flags on.
void ToggleControl::enableCompactTextStyle (juce::String offText, juce::String onText)
{
    button.offText = std::move (offText);
    button.onText = std::move (onText);
    button.repaint();
    button.compactTextStyle = true;
    button.repaint();
}

void ToggleControl::enableHouseChipTextStyle (juce::String offText, juce::String onText)
{
    button.offText = std::move (offText);
    button.onText = std::move (onText);
    button.repaint();
    button.houseChipTextStyle = true;
    button.repaint();
}

void ToggleControl::enableSyncWordTextStyle (juce::String word, int underlineWidth)
{
    // Both states share one word, so the caption alone does not tell on from off.
    button.offText = word;
    button.onText = word;
    button.repaint();
    button.syncWordTextStyle = true;
    button.syncUnderlineWidth = underlineWidth;
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.repaint();
}

void ToggleControl::resized()
{
    button.setBounds (getLocalBounds());
}
} // namespace marlume::ui

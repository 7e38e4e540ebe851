#include "ui/controls/ChoiceControl.h"

#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
ChoiceControl::ChoiceControl (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& label,
                              const juce::StringArray& items, ControlHost& editor)
    : parameterState (state), parameterId (id), host (editor)
{
    setComponentID (id);
    comboBox.setName (id);
    comboBox.addItemList (items, 1);
    addAndMakeVisible (comboBox);

    nameLabel.setText (label, juce::dontSendNotification);
    nameLabel.setFont (MarlumeFonts::interRegular (12.5f));
    nameLabel.setColour (juce::Label::textColourId, mutedTextColour);
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setBorderSize ({});
    addAndMakeVisible (nameLabel);

    if (state.getParameter (id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, id, comboBox);
    else
        comboBox.setEnabled (false);

    comboBox.onChange = [this] { repaint(); };
}

ChoiceControl::~ChoiceControl()
{
    attachment.reset();
}

void ChoiceControl::enableCompactCycleStyle (bool inlineTextFlag)
{
    if (compactCycleStyle && inlineText == inlineTextFlag)
        return;
    compactCycleStyle = true;
    inlineText = inlineTextFlag;
    comboBox.setVisible (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    resized();
    repaint();
}

void ChoiceControl::paint (juce::Graphics& g)
{
    if (! compactCycleStyle)
        return;
    g.setColour (textColour);
    g.setFont (inlineText ? MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.5f)
                          : MarlumeFonts::interRegular (12.5f));
    g.drawText (comboBox.getText(), getLocalBounds().withTrimmedTop (nameLabel.getBottom()), juce::Justification::centred, true);
}

void ChoiceControl::resized()
{
    auto area = getLocalBounds();
    nameLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 18)));
    comboBox.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 26)));
}

void ChoiceControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        host.showMidiLearnMenu (parameterId, this);
        return;
    }

    if (! compactCycleStyle || comboBox.getNumItems() == 0 || ! comboBox.isEnabled())
        return;

    // One click is one gesture: the attachment begins and ends it around the change.
    comboBox.setSelectedItemIndex ((comboBox.getSelectedItemIndex() + 1) % comboBox.getNumItems(), juce::sendNotificationSync);
}
} // namespace marlume::ui

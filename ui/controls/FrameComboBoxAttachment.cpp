/*
 * Translates between a combo box's item index and a parameter's value by way of the normalised
 * range, with ignoreCallbacks separating the parameter's changes from the user's choices.
 */
#include "ui/controls/FrameComboBoxAttachment.h"

namespace marlume::ui
{
FrameComboBoxAttachment::FrameComboBoxAttachment (juce::RangedAudioParameter& p, juce::ComboBox& box, juce::UndoManager* undoManager)
    : comboBox (box), parameter (p), attachment (p, [this] (float value) { setValue (value); }, undoManager)
{
    attachment.sendInitialUpdate();
    comboBox.addListener (this);
}

FrameComboBoxAttachment::~FrameComboBoxAttachment()
{
    comboBox.removeListener (this);
}

void FrameComboBoxAttachment::setValue (float plainValue)
{
    const auto normalised = parameter.convertTo0to1 (plainValue);
    // With 5 items, a normalised 0.3 gives 1.2 and selects index 1.
    const auto index = juce::roundToInt (normalised * (float) (comboBox.getNumItems() - 1));
    if (index == comboBox.getSelectedItemIndex())
        return;
    const juce::ScopedValueSetter<bool> applying (ignoreCallbacks, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void FrameComboBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;
    const auto items = comboBox.getNumItems();
    const auto selected = (float) comboBox.getSelectedItemIndex();
    // The inverse of setValue's mapping: index 3 of 5 items writes 0.75. A single item writes 0,
    // which avoids dividing by zero.
    const auto normalised = items > 1 ? selected / (float) (items - 1) : 0.0f;
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
}
} // namespace marlume::ui

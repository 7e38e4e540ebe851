#pragma once

#include "ui/controls/FrameParameterAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    A combo box bound to a host parameter through a FrameParameterAttachment:
    item i of n stands for the normalised value i / (n - 1); a choice writes
    it as one gesture; the parameter's changes select the nearest item
    without writing back. Changes from another thread reach the box when the
    owner calls applyPendingChange at a frame. Message thread.
*/
class FrameComboBoxAttachment final : private juce::ComboBox::Listener
{
public:
    FrameComboBoxAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox, juce::UndoManager* undoManager = nullptr);
    ~FrameComboBoxAttachment() override;

    bool applyPendingChange() { return attachment.applyPendingChange(); }
    bool hasPendingChange() const noexcept { return attachment.hasPendingChange(); }

private:
    void setValue (float plainValue);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    juce::RangedAudioParameter& parameter;
    FrameParameterAttachment attachment;
    bool ignoreCallbacks = false;
};
} // namespace marlume::ui

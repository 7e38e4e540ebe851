/*
 * Builds the box's options and shows them without blocking. The answer callback moves into the
 * completion lambda, so it stays alive until the box reports its result.
 */
#include "ui/PresetFolderRepairQuestion.h"

#include "presets/PresetFolderRepairOffer.h"

namespace marlume::ui
{
juce::MessageBoxOptions presetFolderRepairQuestionOptions (juce::Component* associated, const juce::String& message)
{
    using Offer = presets::PresetFolderRepairOffer;

    // The order of the buttons matters: the repair button is added first, so it is the one
    // reported as 1.
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::WarningIcon)
        .withTitle (Offer::questionTitle)
        .withMessage (message)
        .withButton (Offer::repairButton)
        .withButton (Offer::cancelButton)
        .withAssociatedComponent (associated);
}

void showPresetFolderRepairQuestion (juce::Component* associated, const juce::String& message,
                                     std::function<void (int)> answer)
{
    juce::NativeMessageBox::showAsync (presetFolderRepairQuestionOptions (associated, message),
                                       [answer = std::move (answer)] (int okCancelResult)
                                       {
                                           // Only an exact 1 becomes index 0; any other result
                                           // counts as Cancel. An empty function is skipped
                                           // because calling it would throw.
                                           if (answer)
                                               answer (okCancelResult == 1 ? 0 : 1);
                                       });
}
} // namespace marlume::ui

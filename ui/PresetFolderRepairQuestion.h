#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** The preset folder repair question: a warning box titled "Restore Preset
    Folder Access" with the buttons "Repair & Save" and "Cancel", tied to
    `associated` (the preset library popup). */
juce::MessageBoxOptions presetFolderRepairQuestionOptions (juce::Component* associated, const juce::String& message);

/**
    Shows the question with juce::NativeMessageBox::showAsync and returns at
    once; `answer` gets the index of the chosen button later: 0 "Repair &
    Save", 1 "Cancel" or a dismissed box.

    JUCE 7 on Linux shows a two-button box as an OK/Cancel alert and reports
    1 for the first button and 0 for the second or a dismissal, not the
    button's index; the answer is translated back here so the handler reads
    button indices. Message thread.
*/
void showPresetFolderRepairQuestion (juce::Component* associated, const juce::String& message,
                                     std::function<void (int)> answer);
} // namespace marlume::ui

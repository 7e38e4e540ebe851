#include "ui/PresetFolderRepairQuestion.h"
#include "presets/RepairTestHost.h"

#include <gtest/gtest.h>

#include <optional>

using marlume::presets::PresetFolderRepairOffer;

namespace
{
/** The alert window the question opened, once it is on screen. */
juce::AlertWindow* openQuestion()
{
    juce::AlertWindow* window = nullptr;
    marlume::test::pumpMessagesUntil ([&]
                                      {
        auto& modal = *juce::ModalComponentManager::getInstance();
        window = modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0)) : nullptr;
        return window != nullptr; },
                                      5000);
    return window;
}

juce::Button* buttonNamed (juce::Component& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace

TEST (PresetFolderRepairQuestion, IsAWarningWithRepairFirstTiedToThePopup)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::Component popup;
    const auto options = marlume::ui::presetFolderRepairQuestionOptions (&popup, "message");

    EXPECT_EQ (options.getIconType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (options.getTitle(), "Restore Preset Folder Access");
    EXPECT_EQ (options.getMessage(), "message");
    ASSERT_EQ (options.getNumButtons(), 2);
    EXPECT_EQ (options.getButtonText (0), "Repair & Save");
    EXPECT_EQ (options.getButtonText (1), "Cancel");
    EXPECT_EQ (options.getAssociatedComponent(), &popup);
}

// JUCE 7 answers a two-button box with OK/Cancel codes; the handler must
// still read 0 for "Repair & Save" and 1 for "Cancel".
TEST (PresetFolderRepairQuestion, AnswersWithTheIndexOfTheClickedButton)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    const juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& [text, index] : {std::pair{"Repair & Save", 0}, std::pair{"Cancel", 1}})
    {
        std::optional<int> answer;
        marlume::ui::showPresetFolderRepairQuestion (nullptr, PresetFolderRepairOffer::questionMessage (false),
                                                     [&] (int button)
                                                     { answer = button; });

        auto* window = openQuestion();
        ASSERT_NE (window, nullptr);
        auto* button = buttonNamed (*window, text);
        ASSERT_NE (button, nullptr) << text;
        button->triggerClick();

        ASSERT_TRUE (marlume::test::pumpMessagesUntil ([&]
                                                       { return answer.has_value(); },
                                                       5000))
            << text;
        EXPECT_EQ (*answer, index) << text;
    }
}

#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"

class PluginEditorWindow : public marlume::test::ProcessorFixture {};

TEST_F (PluginEditorWindow, OpensAtTheDesignSizeAndKeepsItsSizeInTheProcessor)
{
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), MARLUMEAudioProcessorEditor::designWidth);
        EXPECT_EQ (editor->getHeight(), MARLUMEAudioProcessorEditor::designHeight);

        editor->setSize (870, 556);
        EXPECT_EQ (processor->editorWidth.load(), 870);
        EXPECT_EQ (processor->editorHeight.load(), 556);
    }

    processor->editorWidth = 580;
    processor->editorHeight = 371;
    std::unique_ptr<juce::AudioProcessorEditor> reopened (processor->createEditor());
    EXPECT_EQ (reopened->getWidth(), 580);
    EXPECT_EQ (reopened->getHeight(), 371);
}

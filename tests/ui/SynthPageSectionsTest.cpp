#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/look/EditorPalette.h"
#include "ui/sections/SectionTestSupport.h"

// The synth page's sections inside the editor: placed in their compact
// looks, no stand-ins left, and the filter tabs going through the shell.
namespace
{
using Editor = MARLUMEAudioProcessorEditor;
using namespace marlume::test;

class SynthPageSections : public ProcessorFixture
{
protected:
    std::unique_ptr<Editor> editor { dynamic_cast<Editor*> (processor->createEditor()) };

    template <typename Type>
    Type* find (const juce::String& componentId = {})
    {
        std::function<Type* (juce::Component&)> walk = [&] (juce::Component& component) -> Type* {
            if (auto* found = dynamic_cast<Type*> (&component); found != nullptr
                && (componentId.isEmpty() || component.getComponentID() == componentId))
                return found;
            for (auto* child : component.getChildren())
                if (auto* found = walk (*child))
                    return found;
            return nullptr;
        };
        return walk (editor->getContent());
    }
};
} // namespace

TEST_F (SynthPageSections, TheSectionsDrawThemselvesInTheirCompactLooks)
{
    ASSERT_NE (editor, nullptr);
    editor->selectMainPage (Editor::MainPage::synth);
    EXPECT_TRUE (editor->getVoiceModeControl()->isSynthCompactMode());
    EXPECT_TRUE (editor->getXYPad()->isCompact());
    EXPECT_TRUE (editor->getPerformanceStrip()->isCompact());
    EXPECT_EQ (editor->getVoiceModeControl()->getBounds(), juce::Rectangle<int> (11, 411, 132, 62));

    std::vector<juce::Component*> sections { editor->getVoiceModeControl(), editor->getXYPad(), editor->getPerformanceStrip(),
                                             find<marlume::ui::SubWaveformSelectorControl>(),
                                             find<marlume::ui::FilterRoutingButton>() };
    for (auto* section : sections)
    {
        ASSERT_NE (section, nullptr);
        EXPECT_FALSE (section->getProperties().contains (marlume::ui::pendingComponentProperty)) << section->getName();
        EXPECT_TRUE (section->isVisible()) << section->getName();
    }
}

TEST_F (SynthPageSections, FilterTabsSelectThroughTheShellAndARightClickSelectsNothing)
{
    auto* f1 = find<marlume::ui::FilterTabButton> ("filter_tab_1");
    auto* f2 = find<marlume::ui::FilterTabButton> ("filter_tab_2");
    ASSERT_NE (f1, nullptr);
    ASSERT_NE (f2, nullptr);

    clickOn (*f2, { 5.0f, 5.0f });
    EXPECT_EQ (editor->getSelectedFilterTab(), 1);
    EXPECT_TRUE (f2->getToggleState());
    EXPECT_FALSE (f1->getToggleState());

    constexpr int marker = 77;
    processor->editorNavigation.store (marker);
    clickOn (*f2, { 5.0f, 5.0f });
    EXPECT_EQ (processor->editorNavigation.load(), marker) << "F2 while shown writes no navigation";
    rightPressOn (*f1);
    EXPECT_EQ (editor->getSelectedFilterTab(), 1) << "a right-click selects nothing";
    EXPECT_EQ (processor->editorNavigation.load(), marker);

    clickOn (*f1, { 5.0f, 5.0f });
    EXPECT_EQ (editor->getSelectedFilterTab(), 0);
    EXPECT_NE (processor->editorNavigation.load(), marker);
}

#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/look/EditorPalette.h"

// The envelope panel inside the editor: its knobs are the editor's knobs.
namespace
{
class EnvelopePanelInEditor : public marlume::test::ProcessorFixture
{
protected:
    std::unique_ptr<MARLUMEAudioProcessorEditor> editor { dynamic_cast<MARLUMEAudioProcessorEditor*> (processor->createEditor()) };
};
} // namespace

TEST_F (EnvelopePanelInEditor, TheEnvelopeKnobsTakeBadgesAndTheShellPlacesThePanel)
{
    auto* tabs = editor->getEnvelopeTabs();
    ASSERT_NE (tabs, nullptr);
    EXPECT_EQ (tabs->getBounds(), juce::Rectangle<int> (734, 375, 426, 320));
    EXPECT_TRUE (tabs->isVisible());
    EXPECT_FALSE (tabs->getProperties().contains (marlume::ui::pendingComponentProperty));

    // A page is built when first shown or asked for; the editor's lookups
    // find its knobs from then on.
    EXPECT_EQ (editor->findKnobControl ("env3_attack"), nullptr);
    auto& third = tabs->getPage (2);
    auto* attack = editor->findKnobControl ("env3_attack");
    ASSERT_EQ (attack, &third.getKnob (0));

    // A dropped ENV 2 on the attack of ENV 3: one route, one badge, and the
    // panel shows the dragged envelope.
    editor->assignModulationFromDrag (1, attack->getTarget());
    ASSERT_EQ (attack->getModulationBadges().size(), 1u);
    EXPECT_EQ (attack->getModulationBadges()[0].source, 1);
    EXPECT_EQ (tabs->getSelectedTab(), 1);

    // Navigation to an envelope target and to an envelope source.
    editor->showModulationTarget (attack->getTarget().value);
    EXPECT_EQ (tabs->getSelectedTab(), 2);
    editor->editModulationSource (3);
    EXPECT_EQ (tabs->getSelectedTab(), 3);
}

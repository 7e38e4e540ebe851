#include "fx/FxRackState.h"
#include "modulation/AssignmentState.h"
#include "parameters/ParameterIds.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/sections/SectionTestSupport.h"

#include <thread>

// An FX card is built when its slot is first shown. A card that a host's
// restore brings in while the window shows another page must, when the FX
// page then shows it, show the restored values and the restored routes'
// badges, and follow later changes like every other card: all of it driven
// by the editor's own frames.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::fx::ParallelFxBranch;
using marlume::ui::FxSlotModule;
using Editor = MARLUMEAudioProcessorEditor;
namespace rack = marlume::parameters::ids::fxRack;

class FxCardBuiltWhenShown : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;

    void TearDown() override
    {
        editor.reset();
        // What the window left queued (its peer's last events) is handled
        // here, not by the next test's window.
        const auto end = juce::Time::getMillisecondCounter() + 50;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    void frame() { editor->advanceUiFrameForTesting(); }
    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    marlume::ui::FxRackViewport& rackRow() { return editor->getFxRackPage()->getRackViewport(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }
};
} // namespace

TEST_F (FxCardBuiltWhenShown, ACardFirstShownAfterAHostRestoreShowsTheRestoredValuesAndBadges)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    constexpr int slot = 9;
    const juce::String mode = rack::algorithmicReverb[slot - 1][9], mix = rack::algorithmicReverb[slot - 1][0];
    const auto emptyRack = save();

    // The session the host will restore: a reverb in slot 9 on "Plate",
    // its first knob modulated by LFO 1.
    ASSERT_TRUE (processor->assignFxSlot (slot, "algorithmic_reverb", -1, 0, ParallelFxBranch::A).isValid());
    marlume::test::setPlainValue (state(), mode, 2.0f);
    const auto target = FxSlotModule::targetFor (mix);
    ASSERT_GE (target.value, 0);
    {
        auto routes = marlume::modulation::assignment_state::getOrCreateRoot (state().state, nullptr);
        juce::ValueTree route ("mod_assignment");
        route.setProperty ("source", 4, nullptr)
            .setProperty ("target", target.value, nullptr)
            .setProperty ("amount", 0.5f, nullptr)
            .setProperty ("enabled", true, nullptr);
        routes.appendChild (route, nullptr);
    }
    const auto session = save();
    processor->setStateInformation (emptyRack.getData(), (int) emptyRack.getSize());
    processor->editorNavigation.store (marlume::ui::EditorNavigation::encode (Editor::MainPage::synth, 0));

    editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    frame();
    frame();
    ASSERT_EQ (editor->getCurrentPage(), Editor::MainPage::synth);
    ASSERT_EQ (rackRow().findBuiltCard (slot), nullptr) << "an empty slot's card is not built";
    ASSERT_EQ (editor->findKnobControl (mix), nullptr);

    std::thread ([&] { processor->setStateInformation (session.getData(), (int) session.getSize()); }).join();
    processor->editorNavigation.store (marlume::ui::EditorNavigation::encode (Editor::MainPage::fx, 0));
    frame();
    frame(); // the restored navigation at the first frame, the page and its cards at the second at the latest

    ASSERT_EQ (editor->getCurrentPage(), Editor::MainPage::fx);
    auto* card = rackRow().findBuiltCard (slot);
    ASSERT_NE (card, nullptr);
    EXPECT_TRUE (card->isShowing());
    EXPECT_EQ (card->getSpaceMenu().getButton().getButtonText(), "Plate");

    auto* knob = editor->findKnobControl (mix);
    ASSERT_NE (knob, nullptr) << "the new card's knobs join the editor's";
    ASSERT_EQ (knob->getModulationBadges().size(), 1u);
    EXPECT_EQ (knob->getModulationBadges()[0].source, 4);

    // Afterwards it follows the host like any card: a value written on
    // another thread shows at the next frame.
    std::thread ([&] { marlume::test::setPlainValue (state(), mode, 4.0f); }).join();
    frame();
    EXPECT_EQ (card->getSpaceMenu().getButton().getButtonText(), "Infinite");

    // And a drop on its knob makes a route and a badge like any other knob's.
    editor->assignModulationFromDrag (5, knob->getTarget());
    EXPECT_EQ (knob->getModulationBadges().size(), 2u);
}

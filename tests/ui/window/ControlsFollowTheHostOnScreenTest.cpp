#include "parameters/ParameterIds.h"
#include "support/HostThreadWrite.h"
#include "support/ProcessorFixture.h"
#include "ui/PluginEditor.h"
#include "ui/controls/KnobControl.h"
#include "ui/fx/FxRackPageComponent.h"
#include "ui/sections/SectionTestSupport.h"
#include "ui/sections/SubWaveformSelectorControl.h"

#include <functional>
#include <map>
#include <thread>

// The editor's parameter controls on a display, moved by the editor's own
// frame timer (one frame = one call of the window's timer), with host
// automation written on a thread of the host's. The writing thread must pay
// nothing for the open window: no allocation and no lock beyond those JUCE's
// parameter takes with no window open. The change shows at the next frame.
namespace
{
using Editor = MARLUMEAudioProcessorEditor;
namespace rack = marlume::parameters::ids::fxRack;

using marlume::test::WriterCost;

class ControlsFollowTheHost : public marlume::test::ProcessorFixture
{
public:
    std::unique_ptr<Editor> editor;
    std::map<juce::String, WriterCost> costWithoutWindow;

    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
        ASSERT_TRUE (processor->assignFxSlot (1, "bbd_chorus", -1, 0, marlume::fx::ParallelFxBranch::A).isValid());
        ASSERT_TRUE (processor->assignFxSlot (2, "micro_grain", -1, 0, marlume::fx::ParallelFxBranch::A).isValid());
        // What a host's write costs its thread with no window open. A write
        // that changes nothing stops early in JUCE: each id is measured
        // writing a value away from its default, then set back.
        for (const juce::String id : { "filter_cutoff", "sub_enabled", "sub_waveform", "lfo1_retrigger", "lfo1_one_shot",
                                       rack::outputGain[0][0], rack::bbdChorus[0][0], rack::microGrain[1][14] })
        {
            auto& p = parameter (id);
            costWithoutWindow[id] = write (id, p.getDefaultValue() < 0.5f ? 0.9f : 0.1f);
            p.setValueNotifyingHost (p.getDefaultValue());
        }
        openEditor();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<Editor*> (processor->createEditor()));
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        frame();
        frame();
    }

    void TearDown() override
    {
        marlume::test::dispatchPendingMessages();
        editor.reset();
    }

    void frame() { editor->advanceUiFrameForTesting(); }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->getParameterState().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    WriterCost write (const juce::String& id, float normalised) { return marlume::test::writeOnHostThread (parameter (id), normalised); }

    template <typename Type>
    Type* find (const juce::String& name, juce::Component* in = nullptr)
    {
        in = in != nullptr ? in : editor.get();
        for (auto* child : in->getChildren())
        {
            if (auto* found = dynamic_cast<Type*> (child); found != nullptr && (child->getName() == name || child->getComponentID() == name))
                return found;
            if (auto* deeper = find<Type> (name, child))
                return deeper;
        }
        return nullptr;
    }

    /** Writes on a host thread: the writer pays nothing for the window, the
        control shows nothing before the frame (nothing was posted) and the
        new value after it. */
    void expectShownAtTheNextFrame (const juce::String& id, float normalised, const std::function<juce::String()>& shown)
    {
        SCOPED_TRACE (id);
        const auto before = shown();
        const auto cost = write (id, normalised);
        EXPECT_EQ (cost.allocations, 0u);
        EXPECT_EQ (cost.locks, costWithoutWindow[id].locks) << "the window adds no lock to the host's thread";
        marlume::test::dispatchPendingMessages();
        EXPECT_EQ (shown(), before) << "the change waits for the frame";
        frame();
        EXPECT_NE (shown(), before);
    }
};
} // namespace

TEST_F (ControlsFollowTheHost, SynthPageControlsShowAHostThreadsWriteAtTheNextFrame)
{
    editor->selectMainPage (Editor::MainPage::synth);
    frame();

    auto* cutoff = find<juce::Slider> ("filter_cutoff");
    auto* sub = find<juce::Button> ("sub_enabled");
    auto* wave = find<marlume::ui::SubWaveformSelectorControl> ("SubWaveformSelectorControl");
    auto* playback = find<juce::Button> ("lfo1_retrigger_playback_mode");
    ASSERT_NE (cutoff, nullptr);
    ASSERT_NE (sub, nullptr);
    ASSERT_NE (wave, nullptr);
    ASSERT_NE (playback, nullptr);
    ASSERT_TRUE (cutoff->isShowing() && sub->isShowing() && wave->isShowing() && playback->isShowing());

    expectShownAtTheNextFrame ("filter_cutoff", 0.2f, [&] { return juce::String (cutoff->getValue(), 2); });
    expectShownAtTheNextFrame ("sub_enabled", 1.0f - parameter ("sub_enabled").getValue(),
                               [&] { return juce::String ((int) sub->getToggleState()); });
    expectShownAtTheNextFrame ("sub_waveform", 1.0f, [&] { return juce::String (wave->getButton (3).isSelected() ? "Saw" : "-"); });
    expectShownAtTheNextFrame ("lfo1_one_shot", 1.0f, [&] { return playback->getButtonText(); });
    EXPECT_EQ (playback->getButtonText(), "One Shot");
}

TEST_F (ControlsFollowTheHost, FxCardControlsAndTheTimeCaptionFollowAtTheNextFrame)
{
    editor->selectMainPage (Editor::MainPage::fx);
    frame();
    auto& viewport = editor->getFxRackPage()->getRackViewport();
    auto& chorus = viewport.getCard (1);
    auto& grain = viewport.getCard (2);
    ASSERT_TRUE (chorus.isShowing() && grain.isShowing());

    auto* gain = find<juce::Slider> (rack::outputGain[0][0], &chorus);
    auto* mode = find<juce::Button> (rack::bbdChorus[0][0], &chorus);
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (mode, nullptr);
    expectShownAtTheNextFrame (rack::outputGain[0][0], 0.9f, [&] { return juce::String (gain->getValue(), 2); });
    expectShownAtTheNextFrame (rack::bbdChorus[0][0], 1.0f - parameter (rack::bbdChorus[0][0]).getValue(),
                               [&] { return juce::String ((int) mode->getToggleState()); });

    // The "Time" caption shows the value while the mouse rests on the knob;
    // the host switching the time mode changes its words without a mouse move.
    auto* time = grain.findKnob (rack::microGrain[1][3]);
    ASSERT_NE (time, nullptr);
    auto& slider = time->getSlider();
    time->mouseEnter (marlume::test::mouseOn (slider, slider.getLocalBounds().getCentre().toFloat(), {}));
    const auto timeModeId = juce::String (rack::microGrain[1][14]);
    const auto captionIsMs = [&] { return time->getNameLabel().getText().endsWith ("s") ? juce::String ("free") : juce::String ("sync"); };
    const auto syncNow = processor->getParameterState().getRawParameterValue (timeModeId)->load() < 0.5f;
    EXPECT_EQ (captionIsMs(), syncNow ? "sync" : "free");
    expectShownAtTheNextFrame (timeModeId, syncNow ? 1.0f : 0.0f, captionIsMs);
    EXPECT_EQ (time->getNameLabel().getText(), time->getValueText());
}

// A controller the user taught a knob arrives with a block while the
// processor's own timer dozes (no audio ran for a while): the window's frame
// applies it, and the knob shows it at that frame.
TEST_F (ControlsFollowTheHost, AMidiLearnedControllerShowsAtTheNextFrameWhileTheProcessorTimerDozes)
{
    editor->selectMainPage (Editor::MainPage::synth);
    frame();
    auto* cutoff = find<juce::Slider> ("filter_cutoff");
    ASSERT_NE (cutoff, nullptr);

    auto& learn = processor->getMidiLearn();
    ASSERT_TRUE (learn.beginMidiLearn ("filter_cutoff"));
    learn.handleMidiLearnController (1, 74, 64);
    learn.applyPendingMidiLearnBindings();
    ASSERT_EQ (learn.getMidiLearnCC ("filter_cutoff"), 74);

    processor->prepareToPlay (48000.0, 256);
    for (int tick = 0; tick <= MARLUMEAudioProcessor::quietTicksBeforeDozing + 1; ++tick)
        processor->timerCallback();
    ASSERT_TRUE (processor->isTimerDozing());

    const auto before = cutoff->valueToProportionOfLength (cutoff->getValue());
    const auto sent = before > 0.5 ? 5 : 120;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, sent), 0);
    processor->processBlock (buffer, midi);
    EXPECT_NEAR (cutoff->valueToProportionOfLength (cutoff->getValue()), before, 1.0e-6) << "the change waits for the frame";

    frame();
    EXPECT_NEAR (cutoff->valueToProportionOfLength (cutoff->getValue()), sent / 127.0, 0.01);
    EXPECT_FALSE (processor->isTimerDozing()) << "the block woke the timer";
}

TEST_F (ControlsFollowTheHost, ClosingTheWindowWithChangesPendingIsSafeAndANewWindowShowsThem)
{
    editor->selectMainPage (Editor::MainPage::synth);
    frame();

    // Changes left for a frame that never comes, and a host that goes on
    // writing while the window closes.
    write ("filter_cutoff", 0.1f);
    write ("sub_enabled", 1.0f);
    write ("lfo1_retrigger", 1.0f);
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        auto& p = parameter ("filter_resonance");
        for (int i = 0; ! stop.load(); ++i)
            p.setValueNotifyingHost ((float) (i % 7) / 7.0f);
    });
    editor.reset();
    marlume::test::dispatchPendingMessages();
    stop = true;
    host.join();
    write ("filter_cutoff", 0.3f);

    openEditor();
    editor->selectMainPage (Editor::MainPage::synth);
    frame();
    auto* cutoff = find<juce::Slider> ("filter_cutoff");
    auto* sub = find<juce::Button> ("sub_enabled");
    ASSERT_NE (cutoff, nullptr);
    ASSERT_NE (sub, nullptr);
    EXPECT_NEAR (cutoff->valueToProportionOfLength (cutoff->getValue()), 0.3, 1.0e-4);
    EXPECT_TRUE (sub->getToggleState());
    EXPECT_EQ (find<juce::Button> ("lfo1_retrigger_playback_mode")->getButtonText(), "Retrig");
}

// The macro names and the MATRIX page's rows follow the state tree. Their
// listener may run on the message thread (an edit made elsewhere) or on the
// host's thread while it restores a project: either way it posts nothing,
// and the window's next frame shows the stored names and routes.
TEST_F (ControlsFollowTheHost, MacroNamesAndMatrixRowsFollowTheStateAtTheNextFrame)
{
    juce::MemoryBlock original;
    processor->getStateInformation (original);

    editor->selectMainPage (Editor::MainPage::synth);
    frame();
    auto& macro = *editor->getMacroControls().front();
    ASSERT_TRUE (macro.isShowing());
    const auto shownName = [&] { return macro.getNameLabel().getText(); };
    const auto originalName = shownName();

    // An edit on the message thread that does not come from the control.
    ASSERT_TRUE (processor->setMacroName (0, "Swell").wasOk());
    marlume::test::dispatchPendingMessages();
    EXPECT_EQ (shownName(), originalName) << "the change waits for the frame";
    frame();
    EXPECT_EQ (shownName(), "Swell");

    editor->selectMainPage (Editor::MainPage::matrix);
    frame();
    auto& page = *editor->getModMatrix();
    ASSERT_TRUE (page.isShowing());
    const auto rowsBefore = page.getRows().size();
    marlume::product::ModulationRouteOperations routes (*processor);
    ASSERT_EQ (routes.addMatrixRoute (8, 23, 1), marlume::product::ModulationRouteOperations::Outcome::applied);
    marlume::test::dispatchPendingMessages();
    EXPECT_EQ (page.getRows().size(), rowsBefore) << "the change waits for the frame";
    frame();
    EXPECT_EQ (page.getRows().size(), rowsBefore + 1);

    // The host restores the project as it was, on a thread of its own.
    std::thread host ([&] { processor->setStateInformation (original.getData(), (int) original.getSize()); });
    host.join();
    marlume::test::dispatchPendingMessages();
    frame();
    frame();
    EXPECT_EQ (page.getRows().size(), rowsBefore);

    editor->selectMainPage (Editor::MainPage::synth);
    frame();
    EXPECT_EQ (shownName(), originalName);
}

// Under ThreadSanitizer: host automation writes "sub_waveform" from an
// audio thread while the message thread runs the editor's frames over the
// selector and reads its buttons. The listener only stores the index and
// raises a flag that the next frame takes; once the writer stops, the
// buttons show its last value.

#include "support/ParameterHost.h"
#include "ui/controls/RecordingControlHost.h"
#include "ui/sections/SubWaveformSelectorControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (SubWaveformListenerStress, AutomationFromAnotherThreadReachesTheButtons)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("sub_waveform", 1), "SUB Waveform",
                                                              juce::StringArray { "Sine", "Triangle", "Square", "Saw" }, 0));
    marlume::test::ParameterHost parameters (std::move (layout));
    marlume::test::RecordingControlHost host;
    marlume::ui::SubWaveformSelectorControl selector (parameters.state, host);
    auto* parameter = parameters.state.getParameter ("sub_waveform");

    std::atomic<bool> done { false };
    // Half a second at least, so that JUCE's timers (the parameter state's)
    // run meanwhile as they do in a host.
    std::thread automation ([&] {
        const auto end = juce::Time::getMillisecondCounter() + 500;
        for (int i = 0; i < 20000 || juce::Time::getMillisecondCounter() < end; ++i)
            parameter->setValueNotifyingHost ((float) (i % 4) / 3.0f);
        parameter->setValueNotifyingHost (2.0f / 3.0f);
        done.store (true);
    });

    int shown = 0;
    while (! done.load())
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        selector.refreshUiFrame (1.0 / 30.0);
        for (int i = 0; i < 4; ++i)
            shown += selector.getButton (i).isSelected() ? 1 : 0;
        shown += selector.getSelected();
    }
    automation.join();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    selector.refreshUiFrame (1.0 / 30.0);

    EXPECT_GT (shown, 0);
    EXPECT_EQ (selector.getSelected(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (selector.getButton (i).isSelected(), i == 2) << i;
}

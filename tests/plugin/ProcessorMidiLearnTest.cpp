/*
 * Binds a controller to the filter cutoff by MIDI learn, then checks that it drives the parameter
 * and that the binding survives saving and restoring. Messages enter through processBlock, and the
 * parameter is checked after the next timerCallback, so each check needs both calls in that order.
 */
#include "support/ProcessorFixture.h"

class ProcessorMidiLearn : public marlume::test::ProcessorFixture
{
protected:
    void SetUp() override { processor->prepareToPlay (48000.0, 256); }

    void sendController (int channel, int controller, int value)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 17);
        processor->processBlock (buffer, midi);
    }
};

TEST_F (ProcessorMidiLearn, ALearnedControllerDrivesItsParameterAndSurvivesARestore)
{
    auto& learn = processor->getMidiLearn();
    auto* cutoff = processor->getParameterState().getParameter ("filter_cutoff");
    ASSERT_NE (cutoff, nullptr);

    ASSERT_TRUE (learn.beginMidiLearn ("filter_cutoff"));
    sendController (5, 74, 127);           // binds on the audio thread and carries the value
    processor->timerCallback();            // one tick applies it on the message thread
    EXPECT_EQ (learn.getMidiLearnCC ("filter_cutoff"), 74);
    EXPECT_EQ (learn.getMidiLearnChannel ("filter_cutoff"), 5);
    EXPECT_FLOAT_EQ (cutoff->getValue(), 1.0f);

    // Two blocks before one tick. Were channel 6 bound as well, its later 127 would leave the
    // cutoff at 1 instead of 0.
    sendController (5, 74, 0);
    sendController (6, 74, 127);           // another channel is not bound
    processor->timerCallback();
    EXPECT_FLOAT_EQ (cutoff->getValue(), 0.0f);

    const auto saved = saveState (*processor);
    // This processor has learned nothing itself, so a binding found in it can only come from the
    // saved state.
    MARLUMEAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.getMidiLearn().getMidiLearnCC ("filter_cutoff"), 74);
    EXPECT_EQ (restored.getMidiLearn().getMidiLearnChannel ("filter_cutoff"), 5);

    // It has not been prepared yet, which has to happen before it is given a block.
    restored.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (5, 74, 127), 0);
    restored.processBlock (buffer, midi);
    restored.timerCallback();
    // The state was saved with the cutoff at 0, so reaching 1 takes a working binding and not just
    // a restored value.
    EXPECT_FLOAT_EQ (restored.getParameterState().getParameter ("filter_cutoff")->getValue(), 1.0f);
}

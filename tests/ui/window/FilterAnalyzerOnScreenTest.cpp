#include "dsp/synth/DspEngine.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"
#include "ui/synth/FilterAnalyzerControl.h"

#include <cmath>

// The filter analyzer on a real display (run through with_display.sh): the
// curve glides towards the parameters and jumps to a new note's filter;
// hidden, a frame does nothing.
class FilterAnalyzerOnScreen : public marlume::test::ProcessorFixture
{
protected:
    volatile bool querySink = false;
    void setRaw (const char* id, float raw)
    {
        auto& p = *processor->getParameterState().getParameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (raw));
    }

    void play (int blocks, bool startNote)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (startNote && b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
    }
};

TEST_F (FilterAnalyzerOnScreen, GlidesAndJumpsOnANewNote)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    processor->setPlayConfigDetails (0, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    processor->getEngine().setUiTelemetryEnabled (true);
    setRaw ("filter_model", 3.0f); // LP 24
    setRaw ("filter_cutoff", 1000.0f);

    marlume::ui::FilterAnalyzerControl control (*processor, processor->getParameterState());
    control.setBounds (0, 0, 300, 120);
    control.refreshDisplay (1.0 / 24.0); // hidden: nothing moves
    setRaw ("filter_cutoff", 2000.0f);
    control.refreshDisplay (1.0 / 24.0);
    EXPECT_FLOAT_EQ (control.getDisplayedState().cutoffHz, 1000.0f);

    control.setVisible (true);
    control.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (control.isShowing());
    control.refreshDisplay (1.0 / 60.0);
    EXPECT_NEAR (control.getDisplayedState().cutoffHz, 1000.0f * std::pow (2.0f, 0.28f), 0.5f); // a = 1 − 0.72 per 1/60 s
    control.refreshDisplay (0.1);
    EXPECT_LT (control.getDisplayedState().cutoffHz, 2000.0f);

    play (40, true);
    const auto snapshot = processor->getEngine().getFilterDisplaySnapshot();
    ASSERT_TRUE (snapshot.voiceActive);
    control.refreshDisplay (1.0 / 24.0);
    EXPECT_EQ (control.getDisplayedState().noteOrder, snapshot.noteOrder);
    EXPECT_FLOAT_EQ (control.getDisplayedState().cutoffHz, snapshot.cutoffHz); // a new note jumps

    // Asking an X11 window whether it is minimised allocates inside Xlib;
    // beyond that question the frame's step (paint aside) allocates nothing.
    std::size_t showingQuery = 0;
    {
        marlume::test::ScopedAllocationCounter allocations;
        querySink = control.isShowing();
        showingQuery = allocations.getCount();
    }
    {
        marlume::test::ScopedAllocationCounter allocations;
        control.refreshDisplay (1.0 / 24.0);
        EXPECT_EQ (allocations.getCount(), showingQuery);
    }
    control.removeFromDesktop();
}

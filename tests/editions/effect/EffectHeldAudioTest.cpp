// The micro-grain effect's held audio through the processor, as a musician
// meets it: hold a phrase, switch hold off, save the session, open it again.

#include "parameters/ParameterIds.h"
#include "plugin/ProjectStateContainer.h"
#include "EffectFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
namespace ids = marlume::parameters::ids::fxRack;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Indices into a slot's micro-grain parameter ids.
constexpr int mixIndex = 4, spaceIndex = 7, algorithmIndex = 11, triggerSourceIndex = 13, holdIndex = 16;

/** An effect-edition processor with the micro-grain effect in slot 1. */
class Session
{
public:
    Session()
    {
        processor->prepareToPlay (sampleRate, blockSize);
    }

    MARLUMEAudioProcessor& get() { return *processor; }

    void set (int index, float plain)
    {
        auto* parameter = processor->getParameterState().getParameter (ids::microGrain[0][(size_t)index]);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    /** Blocks of a 220 Hz tone at 0.5 (or of silence), a timer tick after
        every fourth; with `notes`, a MIDI note every 100 ms. Returns the
        largest output sample. */
    float play (int blocks, bool tone, bool notes = false)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            for (int i = 0; i < blockSize; ++i, ++position)
            {
                const auto v = tone ? (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double)position / sampleRate)) : 0.0f;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
                if (notes && position % 4800 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), i);
            }
            processor->processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, blockSize));
            if (b % 4 == 3)
                processor->timerCallback();
        }
        return peak;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        return state;
    }

    static std::vector<juce::MemoryBlock> holdChunksOf (const juce::MemoryBlock& state)
    {
        juce::MemoryBlock xml;
        std::vector<juce::MemoryBlock> chunks;
        EXPECT_TRUE (marlume::presets::ProjectStateContainer::read (state.getData(), (int)state.getSize(), xml, chunks));
        return chunks;
    }

private:
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::int64 position = 0;
};

class EffectHeldAudio : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

// Held, released, saved, reopened: the phrase is still there, and it is what
// plays when hold goes on again before the history could give a new one.
TEST_F (EffectHeldAudio, APhraseHeldThenReleasedIsSavedAndPlaysAgainAfterReopening)
{
    juce::MemoryBlock session;
    {
        Session first;
        ASSERT_TRUE (first.get().assignFxSlot (1, "micro_grain", -1, 11, marlume::fx::ParallelFxBranch::A).isValid());
        first.play (188, true);
        first.set (holdIndex, 1.0f);
        first.play (94, true);
        ASSERT_EQ (Session::holdChunksOf (first.save()).size(), 1u) << "held";
        first.set (holdIndex, 0.0f);
        first.play (16, true);
        session = first.save();
    }
    const auto chunks = Session::holdChunksOf (session);
    ASSERT_EQ (chunks.size(), 1u) << "the held phrase is saved with hold off";

    Session reopened;
    reopened.get().setStateInformation (session.getData(), (int)session.getSize());
    EXPECT_LT (reopened.play (8, false), 1.0e-6f);
    auto again = Session::holdChunksOf (reopened.save());
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0], chunks[0]) << "restored and saved again as it was";

    // Hold on within the first half second on silence: no new capture can
    // be had, so MIDI-triggered grains read the reopened phrase.
    reopened.set (triggerSourceIndex, 1.0f);
    reopened.set (algorithmIndex, 3.0f);
    reopened.set (mixIndex, 1.0f);
    reopened.set (spaceIndex, 0.0f);
    reopened.set (holdIndex, 1.0f);
    EXPECT_GT (reopened.play (30, false, true), 0.05f) << "the phrase plays from silence";
    again = Session::holdChunksOf (reopened.save());
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0], chunks[0]);
}

// The distortion in a slot of the effect edition, bypassed by its slot
// switch while its settings change: once the bypass has faded back out, the
// host hears what it would had the slot never been bypassed.

#include "EffectFixture.h"

#include "parameters/ParameterIds.h"

#include <cmath>
#include <vector>

namespace
{
namespace ids = marlume::parameters::ids::fxRack;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One effect edition processor with the distortion in slot 1, fed by its own deterministic signal.
// Two instances given the same calls can be compared sample by sample.
class DistortionSlot
{
public:
    DistortionSlot()
    {
        // The result is checked with EXPECT because a fatal gtest assertion cannot be used in a
        // constructor.
        const auto added = processor->tryEditFxRack ([] (marlume::product::FxRackOperations& rack)
                                                     { rack.addEffect (1, "flexible_distortion", -1, 3, marlume::fx::ParallelFxBranch::A); });
        EXPECT_TRUE (added);
        set (2, 0.3f); // bias
        processor->prepareToPlay (sampleRate, blockSize);
    }

    // Takes the value in the parameter's own units, such as 900 for a frequency in Hz, and
    // converts it, since setValueNotifyingHost expects 0 to 1. The assertion for an unknown
    // parameter leaves only this method; the test itself runs on.
    void set (int index, float plain)
    {
        auto* parameter = processor->getParameterState().getParameter (ids::flexibleDistortion[0][(size_t)index]);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // Called between blocks on the thread that also renders, so a switch takes place on a block
    // boundary.
    void bypass (bool bypassed)
    {
        EXPECT_TRUE (processor->setFxSlotBypassed (1, bypassed));
        processor->synchroniseFxRackEngine();
    }

    /** One block of a chord of three sines into `out` (left then right). */
    void render (std::vector<float>& out)
    {
        juce::MidiBuffer midi;
        // The position is kept across calls and each phase is computed from it, so the sines
        // continue without a click from block to block. The amplitudes sum to 0.6 at most.
        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const auto t = (double)position / sampleRate;
            const auto v = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.0 * t)
                           + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1230.0 * t);
            buffer.setSample (0, i, (float)v);
            // The right channel is a quieter copy, so mixed-up channels would change the output.
            buffer.setSample (1, i, (float)(0.8 * v));
        }
        // Processes in place, which is why the input is written again for each block. A call then
        // appends 2 * 512 = 1024 samples to out.
        processor->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            out.insert (out.end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + blockSize);
    }

private:
    std::unique_ptr<MARLUMEAudioProcessor> processor = std::make_unique<MARLUMEAudioProcessor> (marlume::product::makeEffectEditionDescription());
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::int64 position = 0;
};

class EffectDistortionBypass : public ::testing::Test
{
protected:
    // A fixture member outlives the locals of the test body, so JUCE is still running when the
    // processors are destroyed.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

TEST_F (EffectDistortionBypass, ModeMixAndPreFilterChangedWhileBypassedSoundAsIfNeverBypassed)
{
    DistortionSlot bypassed, reference;
    std::vector<float> a, b;
    const auto both = [&] (auto&& action)
    {
        action (bypassed);
        action (reference);
    };
    // Both slots render even when nothing is compared, which keeps their signal positions and
    // internal state in step. The vectors are emptied first because render() appends. A mismatch
    // ends this lambda only, not the whole test.
    const auto play = [&] (int blocks, bool compare)
    {
        for (int i = 0; i < blocks; ++i)
        {
            a.clear();
            b.clear();
            bypassed.render (a);
            reference.render (b);
            if (compare)
            {
                ASSERT_EQ (a, b) << "block " << i;
            }
        }
    };

    // About 427 ms with no difference between the two, compared bit for bit. This shows that two
    // processors agree exactly before the bypass becomes the one thing that sets them apart.
    play (40, true);
    bypassed.bypass (true);
    play (20, false);
    both ([] (DistortionSlot& s)
          {
              // Sent to both slots while only one is bypassed, so the bypassed one has to take
              // over the new settings without being heard.
              s.set (0, 2.0f);    // mode: Tube
              s.set (5, 0.9f);    // mix
              s.set (6, 1.0f);    // pre-filter: LP
              s.set (7, 900.0f);  // at 900 Hz
          });
    play (10, false);
    bypassed.bypass (false);
    // Three blocks are 1536 samples or 32 ms at 48 kHz, enough to cover the fade's 960 samples.
    // From the next block on, the outputs must be identical again.
    play (3, false); // the 20 ms fade back
    play (60, true);
}

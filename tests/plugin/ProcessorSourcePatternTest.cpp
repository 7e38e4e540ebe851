// The generative arpeggiator's source pattern is made on the message thread:
// the processor's timer and a state restore publish it, and the block that
// follows takes it over instead of generating it on the audio thread. Only
// settings the message thread has not seen (modulation, a change between two
// ticks) are generated in the block itself.

#include "dsp/synth/DspEngine.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ProcessorFixture.h"

namespace
{
class ProcessorSourcePattern : public marlume::test::ProcessorFixture
{
protected:
    static constexpr int blockSize = 256;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    void SetUp() override { processor->prepareToPlay (48000.0, blockSize); }

    void setPlain (const char* id, float value, MARLUMEAudioProcessor* target = nullptr)
    {
        auto* p = (target != nullptr ? target : processor.get())->getParameterState().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** One block on the audio thread's rules; the patterns it generated itself. */
    std::uint64_t block()
    {
        const auto before = processor->getEngine().getAudioThreadPatternGenerations();
        {
            marlume::test::ScopedAllocationCounter allocations;
            marlume::test::ScopedLockCounter locks;
            locks.allow (processor->getEngine().getSynthRenderLock());
            processor->processBlock (buffer, midi);
            EXPECT_EQ (allocations.getCount(), 0u);
            EXPECT_EQ (locks.getCount(), 0u);
        }
        return processor->getEngine().getAudioThreadPatternGenerations() - before;
    }
};
} // namespace

TEST_F (ProcessorSourcePattern, TimerTicksAndRestoresHandTheBlocksTheirPattern)
{
    processor->timerCallback();
    EXPECT_EQ (block(), 0u) << "the first block takes the published pattern";

    setPlain ("nuvra_arp_density", 40.0f);
    setPlain ("nuvra_arp_seed", 777.0f);
    processor->timerCallback();
    EXPECT_EQ (block(), 0u);
    EXPECT_EQ (block(), 0u) << "unchanged settings: nothing new";

    // A change the timer has not seen yet is followed within its block; the
    // tick that then publishes the same settings changes nothing.
    setPlain ("nuvra_arp_gate", 80.0f);
    EXPECT_EQ (block(), 1u);
    processor->timerCallback();
    EXPECT_EQ (block(), 0u);

    // Several ticks between two blocks: the newest publication wins.
    for (const auto density : { 10.0f, 20.0f, 30.0f })
    {
        setPlain ("nuvra_arp_density", density);
        processor->timerCallback();
    }
    EXPECT_EQ (block(), 0u);

    // A restored state publishes its own pattern before any block sees it.
    auto other = std::make_unique<MARLUMEAudioProcessor>();
    setPlain ("nuvra_arp_seed", 4242.0f, other.get());
    setPlain ("nuvra_arp_scatter", 5.0f, other.get());
    const auto state = saveState (*other);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (block(), 0u);
}

// With the ring full, a tick keeps its settings as unpublished and publishes
// them at a later tick, once the audio thread has drained the ring.
TEST_F (ProcessorSourcePattern, AFullRingIsRetriedAtTheNextTick)
{
    processor->timerCallback();
    EXPECT_EQ (block(), 0u);

    for (const auto density : { 11.0f, 22.0f, 33.0f, 44.0f })
    {
        setPlain ("nuvra_arp_density", density);
        processor->timerCallback();
    }
    // The fourth was refused: this block finds only the third and makes the fourth itself.
    EXPECT_EQ (block(), 1u);

    // The retry publishes 44; moving away and back shows the block takes it.
    processor->timerCallback();
    setPlain ("nuvra_arp_density", 55.0f);
    EXPECT_EQ (block(), 1u);
    setPlain ("nuvra_arp_density", 44.0f);
    EXPECT_EQ (block(), 0u) << "the retried publication is the pattern for 44";
}

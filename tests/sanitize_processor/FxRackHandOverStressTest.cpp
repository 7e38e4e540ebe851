// Under ThreadSanitizer (and in the unit build): the message thread submits
// random rack layouts (adds, moves, removals, replacements, bypass, branch
// and parallel changes, rack bypass), collects retired effects and asks for
// preset-style resets, while the audio thread copies the published chain
// once per block and runs it. Between phases, with audio paused, the rack is
// prepared again or reset with a publication possibly still waiting. A race
// on the chain halves, the lanes or an effect, a use after free or a leaked
// effect fails the run.

#include "fx/FxRackEngine.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
// Raised by each Counted constructor and lowered by its destructor, so zero means that no effect
// made by makeEffect() is still alive. It is atomic so that the counting adds no race of its own.
std::atomic<int> liveEffects{0};

// Adds the live count to a test effect. The override on the destructor compiles only if the base
// destructor is virtual, so deleting through the base pointer that makeEffect() returns still
// lowers the count.
template <typename Base>
class Counted final : public Base
{
public:
    template <typename... Args>
    explicit Counted (Args&&... args)
        : Base (std::forward<Args> (args)...)
    {
        liveEffects.fetch_add (1);
    }
    ~Counted() override { liveEffects.fetch_sub (1); }
};

std::unique_ptr<marlume::fx::RackEffectProcessor> makeEffect (const juce::String& type,
                                                              const marlume::fx::RackProcessorCreationContext& context)
{
    using namespace marlume::test;
    if (type == "pass")
        return std::make_unique<Counted<PassThroughEffect>> (context);
    if (type == "gain")
        return std::make_unique<Counted<GainEffect>> (0.5f, context);
    if (type == "latency")
        return std::make_unique<Counted<FixedLatencyEffect>> (32, context);
    return std::make_unique<Counted<TailRingerEffect>> (200, 0.25f, context);
}

// Builds one layout from the shared random sequence. The generations are read and updated in
// place: a slot that is not replaced keeps its generation, and so its uuid and type, from one
// layout to the next, even when it moves or is absent for a while.
marlume::fx::FxRackLayout randomLayout (std::mt19937& random, std::array<std::int64_t, 16>& generations)
{
    static const char* const types[] = {"pass", "gain", "latency", "ringer"};
    marlume::fx::FxRackLayout layout;
    std::array<int, 16> order{};
    for (int i = 0; i < 16; ++i)
        order[(size_t)i] = i;
    // Taking the first entries of a shuffled permutation gives distinct slots in random order, so
    // no slot appears twice in a layout. The count runs from 0 to 8, so an empty rack comes up
    // too.
    std::shuffle (order.begin(), order.end(), random);

    const auto count = (int)(random() % 9);
    for (int i = 0; i < count; ++i)
    {
        const auto slotIndex = order[(size_t)i];
        if (random() % 6 == 0)
            ++generations[(size_t)slotIndex]; // a replacement
        auto& slot = layout.slots[layout.count++];
        slot.slotId = slotIndex + 1;
        slot.generation = generations[(size_t)slotIndex];
        slot.instanceUuid = "uuid-" + juce::String (slot.slotId) + "-" + juce::String (slot.generation);
        // The type follows from generation and slot, so it changes only with a replacement. Slot
        // index 2 at generation 1 gives 3 % 4, a ringer; at generation 2 it gives 4 % 4 = 0, a
        // pass-through, and the uuid goes from uuid-3-1 to uuid-3-2.
        slot.type = types[(slot.generation + slotIndex) % 4];
        slot.seed = slotIndex;
        slot.bypass = random() % 5 == 0;
        slot.branch = random() % 2 == 0 ? marlume::fx::ParallelFxBranch::A : marlume::fx::ParallelFxBranch::B;
    }

    layout.rackBypass = random() % 7 == 0;
    layout.parallel.enabled = random() % 2 == 0;
    layout.parallel.levelA = (float)(random() % 3) * 0.5f;
    // About one layout in eleven carries a NaN blend, so the rack also meets a parameter that is
    // not finite.
    layout.parallel.blend = random() % 11 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.3f;
    return layout;
}
} // namespace

TEST (FxRackHandOverStress, RandomLayoutsAgainstTheAudioThread)
{
    // The counter is global, so it starts from zero here. The inner scope destroys the rack before
    // the last check.
    liveEffects = 0;
    {
        marlume::fx::FxRackEngine rack;
        const marlume::fx::FxRackEngine::ProcessorFactory factory = makeEffect;
        std::mt19937 random (7);
        std::array<std::int64_t, 16> generations;
        generations.fill (1);

        for (int phase = 0; phase < 6; ++phase)
        {
            // Audio paused: prepare again or reset, as the host does.
            if (phase % 2 == 0)
                rack.setProcessSpec ({48000.0, 64 + 64 * (phase % 3), 2});
            else
                rack.reset();

            std::atomic<bool> done{false};
            std::thread audio ([&]
                               {
                marlume::fx::FxRackEngine::ProcessingSnapshot copy;
                marlume::fx::FxRackEngine::ParameterBlocks blocks {};
                marlume::fx::RackMidiEventBlock midi;
                midi.count = 3;
                for (auto& event : midi.events)
                    event.numBytes = 1;
                marlume::fx::RackHostContext host;
                juce::AudioBuffer<float> buffer (2, 200);
                int length = 1;

                while (! done.load (std::memory_order_acquire))
                {
                    // Varies the block length without allocating: 38, 75, 112, 149, 186, then 223
                    // cut to the buffer's 200 samples, then 60, and so on.
                    length = length % 200 + 37;
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, std::min (length, 200));
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < view.getNumSamples(); ++i)
                            view.setSample (channel, i, 0.1f);
                    rack.copyPublishedSnapshot (copy);
                    rack.processInternal (view, &blocks, &host, &midi, &copy);
                } });

            for (int tick = 0; tick < 1500; ++tick)
            {
                rack.synchronise (randomLayout (random, generations), factory);
                rack.collectRetiredProcessors();
                if (random() % 13 == 0)
                    rack.requestReset();
                if (tick % 3 == 0)
                    std::this_thread::yield();
            }

            // The release store pairs with the acquire load in the audio loop. The join must come
            // before the next phase, which prepares or resets the rack with no audio thread
            // running.
            done.store (true, std::memory_order_release);
            audio.join();
        }

        rack.reset();
        rack.synchronise ({}, factory);
        marlume::fx::FxRackEngine::ProcessingSnapshot copy;
        juce::AudioBuffer<float> buffer (2, 64);
        // Plays both roles in turn on one thread: a block runs on the newly copied chain, then the
        // message side synchronises and collects. Repeating this gives removed effects several
        // rounds to be released and freed.
        for (int i = 0; i < 8; ++i)
        {
            rack.copyPublishedSnapshot (copy);
            rack.processInternal (buffer, nullptr, nullptr, nullptr, &copy);
            rack.synchronise ({}, factory);
            rack.collectRetiredProcessors();
        }
        // Checked while the rack still exists, so its destructor cannot hide an effect that was
        // never collected.
        EXPECT_EQ (liveEffects.load(), 0) << "every removed effect is freed once released";
    }
    EXPECT_EQ (liveEffects.load(), 0);
}

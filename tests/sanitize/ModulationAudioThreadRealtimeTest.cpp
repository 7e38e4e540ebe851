// The audio thread's side of the modulation matrix (acquiring a snapshot,
// evaluating every kind of plan, applying modulation to parameter values)
// must not allocate, free or lock, even while the message thread publishes
// and retires snapshots underneath it.

#include "RealtimeTrap.h"

#include "modulation/AssignmentSnapshotCompiler.h"
#include "modulation/AssignmentSnapshotExchange.h"
#include "modulation/SnapshotEvaluator.h"
#include "modulation/TargetModulation.h"

#include "tests/modulation/TestRoutes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace marlume::modulation
{
namespace
{
using test::route;

// Routes into every scope, with and without expressions.
AssignmentSnapshot makeRichSnapshot (int variant, const KnobRangeRegistry& registry)
{
    // The expression edits below address routes by position, so reordering this list would move
    // them to other routes. Neighbouring variants differ in the effect slot target: 1599 gives
    // 1707 and 1600 wraps to 108.
    std::vector<Assignment> routes {
        route (4, 23, 2.0f, 1),                  // LFO 1 -> cutoff (stereo)
        route (5, 24, 0.3f),                     // LFO 2 -> resonance
        route (0, 28, 1.0f),                     // ENV 1 -> ENV 1 attack
        route (6, 48, 1.0f, 1),                  // LFO 3 -> LFO 1 rate
        route (16, 5, 12.0f),                    // velocity -> VCO I coarse
        route (8, 91, 50.0f),                    // macro 1 -> arp density
        route (9, 108 + variant % 1600, 0.5f),   // macro 2 -> an effect slot
        route (18, 100, 0.2f),                   // mod wheel -> master volume
    };

    routes[1].expression.viaSource = 7;
    routes[4].expression.pitchQuantize = true;
    // Bits 0, 2, 4, 5, 7, 9 and 11 are set, seven of the twelve.
    routes[4].expression.pitchScale = 0b101010110101;
    routes[6].expression.remapEnabled = true;
    routes[6].expression.remapCurve = -0.5f;

    return AssignmentSnapshotCompiler (registry).compile (routes.data(), routes.size());
}

// Calls the evaluator overloads one after another on fixed-size local arrays, then passes some of
// the results to the target modulation helpers. It runs inside the trap, so anything added here
// must not allocate or lock either.
float evaluateBlock (const AssignmentSnapshot& snapshot, const KnobRangeRegistry& registry, int block)
{
    TargetValueArray engine {}, engineLeft {}, engineRight {};
    SnapshotEvaluator::VoiceValues voice {}, voiceLeft {}, voiceRight {};
    SnapshotEvaluator::FilterValues filter {}, filterLeft {}, filterRight {};
    SnapshotEvaluator::PitchValues pitch {};

    SourceValueArray sources {};
    // Cycles from 0 to 0.99 every 100 blocks; block 250 gives 0.5.
    sources.fill (static_cast<float> (block % 100) * 0.01f);
    EnvelopeValues envelopes { 0.1f, 0.2f, 0.3f, 0.4f };
    LfoValues lfos { 0.5f, 0.6f, 0.7f, 0.8f };
    // Only the first LFO differs between the sides, 0.4 against 0.6 around the centre value of
    // 0.5, so just the routes that depend on it can give different left and right results.
    LfoValues lfoLeft { 0.4f, 0.6f, 0.7f, 0.8f };
    LfoValues lfoRight { 0.6f, 0.6f, 0.7f, 0.8f };
    MacroValues macros { 0.9f, 0.8f };
    PerformanceValues performance { 0.7f };

    SnapshotEvaluator::calculateTargetValuesInto (engine, snapshot, sources);
    SnapshotEvaluator::calculateTargetValuesInto (engine, snapshot, sources, EvaluationScope::BlockGlobal);
    SnapshotEvaluator::calculateTargetValuesInto (engine, snapshot, envelopes, lfos, macros, performance, EvaluationScope::BlockEffects);

    // The block scopes above write to the full target array; the scopes from 2 upwards go into the
    // voice array, each through both the flat source overload and the grouped one.
    for (int scope = 2; scope < numEvaluationScopes; ++scope)
    {
        const auto s = static_cast<EvaluationScope> (scope);
        SnapshotEvaluator::calculateTargetValuesInto (voice, snapshot, sources, s);
        SnapshotEvaluator::calculateTargetValuesInto (voice, snapshot, envelopes, lfos, macros, performance, s);
    }

    // Must be computed before the two combined calls below, which take it as their last argument.
    const auto active = SnapshotEvaluator::getActiveStereoFilterTargetMask (snapshot, lfos, lfoLeft, lfoRight);
    SnapshotEvaluator::calculateStereoFilterSideValuesInto (voiceLeft, voiceRight, snapshot, envelopes, lfoLeft, lfoRight, macros, performance);
    SnapshotEvaluator::calculateStereoFilterSideValuesInto (engineLeft, engineRight, snapshot, envelopes, lfoLeft, lfoRight, macros, performance);
    SnapshotEvaluator::calculateTargetAndStereoFilterSideValuesInto (voice, voiceLeft, voiceRight, snapshot, envelopes, lfos, lfoLeft,
                                                                     lfoRight, macros, performance, EvaluationScope::Voice, active);
    SnapshotEvaluator::calculateFilterTargetValuesInto (filter, snapshot, envelopes, lfos, macros, performance);
    SnapshotEvaluator::calculateFilterTargetAndStereoSideValuesInto (filter, filterLeft, filterRight, snapshot, envelopes, lfos,
                                                                     lfoLeft, lfoRight, macros, performance, active);
    SnapshotEvaluator::calculatePitchTargetValuesInto (pitch, snapshot, envelopes, lfos, macros, performance);

    // Knob space (registered cutoff), exponential target space, stepped and plain.
    auto sum = target_modulation::applyTargetModulation (TargetID (23), 1000.0f, voice[23], 20.0f, 20000.0f, registry);
    sum += target_modulation::applyTargetModulation (TargetID (48), 2.0f, voice[48], 0.01f, 50.0f, registry);
    // Uses a fixed amount of 1.5, since none of the test routes aims at target 80.
    sum += target_modulation::applyTargetModulation (TargetID (80), 2.0f, 1.5f, 0.0f, 6.0f, registry);
    sum += target_modulation::applyTargetModulation (TargetID (91), 50.0f, engine[91], 0.0f, 100.0f, registry);
    sum += target_modulation::snapCoarsePitchLanding (TargetID (5), pitch[3]);
    // Only what is added to this sum reaches the caller's finiteness check; the remaining arrays
    // are filled just to exercise their code paths.
    return sum + filterLeft[0] + filterRight[0];
}
} // namespace

// The reader thread evaluates snapshots under the trap while this thread compiles, publishes and
// collects. The expected zeros rely on the trap counting only the thread that created it, because
// the writer allocates and frees throughout.
TEST (ModulationAudioThreadRealtime, AcquireAndEvaluateNeverAllocateFreeOrLock)
{
    KnobRangeRegistry registry;
    // Both threads read the registry without a lock, so registration has to finish before the
    // reader starts. With a skew of 0.25, half of the knob's travel maps to 20 + 19980 * 0.5^4,
    // about 1269.
    registry.registerRange (TargetID (23), juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.25f));

    AssignmentSnapshotExchange exchange;
    // Published before the reader exists, so even its first block evaluates the full set of
    // routes.
    exchange.publish (makeRichSnapshot (0, registry));

    std::atomic<bool> readerStarted { false };
    std::atomic<bool> writerDone { false };
    // These three are plain variables: the reader writes them, and this thread looks at them only
    // after join(), which orders the accesses.
    testing::RealtimeViolations violations;
    long blocks = 0;
    float checksum = 0.0f;

    std::thread audioThread ([&]
    {
        {
            // The trap covers every block, including guards released while
            // the writer has already retired their snapshot.
            testing::ScopedRealtimeTrap trap;
            // Set once the trap is active, so the writer's loop cannot begin before the reader is
            // being watched.
            readerStarted = true;

            // Both conditions must be met to stop: if the writer finishes after 300 blocks, the
            // reader still goes on to 2000.
            while (! writerDone.load() || blocks < 2000)
            {
                auto guard = exchange.acquire();
                // The snapshot may be used only while the guard is held; after release the writer
                // is free to collect it.
                checksum += evaluateBlock (*guard.get(), registry, static_cast<int> (blocks));
                guard.release();
                ++blocks;
            }

            violations = trap.getViolations();
        }
    });

    while (! readerStarted.load())
        std::this_thread::yield();

    for (int i = 1; i <= 2000; ++i)
    {
        exchange.publish (makeRichSnapshot (i, registry));
        // Retired snapshots are freed here, on the writer's thread, which keeps that cost away
        // from the reader.
        exchange.collectRetired();
    }

    writerDone = true;
    audioThread.join();

    EXPECT_EQ (violations.allocations, 0);
    EXPECT_EQ (violations.frees, 0);
    EXPECT_EQ (violations.locks, 0);
    EXPECT_GE (blocks, 2000);
    EXPECT_TRUE (std::isfinite (checksum));
}

// Expects exact counts, so a trap that counted one call twice, or counted the unlock as a lock,
// would fail as well.
TEST (ModulationAudioThreadRealtime, TrapCountsWhatItShould)
{
    // The trap must see an allocation and a lock, or the test above proves nothing.
    testing::RealtimeViolations seen;
    {
        testing::ScopedRealtimeTrap trap;
        // Escapes through a volatile so that the pair cannot be elided.
        static int* volatile escaped = nullptr;
        escaped = new int (3);
        delete escaped;
        std::mutex m;
        m.lock();
        m.unlock();
        seen = trap.getViolations();
    }

    EXPECT_EQ (seen.allocations, 1);
    EXPECT_EQ (seen.frees, 1);
    EXPECT_EQ (seen.locks, 1);
}

// An atomic that is not lock-free may take a hidden lock inside the library, which would stall the
// audio thread. These constants are fixed per platform at compile time.
TEST (ModulationAudioThreadRealtime, ExchangeAtomicsAreLockFree)
{
    EXPECT_TRUE (std::atomic<const AssignmentSnapshot*>::is_always_lock_free);
    EXPECT_TRUE (std::atomic<bool>::is_always_lock_free);
}

} // namespace marlume::modulation

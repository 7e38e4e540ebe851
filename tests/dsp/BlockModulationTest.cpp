/*
 * Checks how block-rate modulation turns compiled routes and source values into target values. A
 * test compiles routes into a snapshot, fills the source array and a set of macro values, runs the
 * global call and then the effects call, and reads the targets back. The modulation object keeps
 * its targets between calls, so what one block wrote is still there when the next begins, and
 * several checks depend on that. Stale targets, the choice between block and synth source values,
 * non-finite input, and allocation and locking are each covered.
 */
#include "dsp/BlockModulation.h"
#include "dsp/ParameterReader.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ParameterIds.h"
#include "tests/modulation/TestRoutes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/ProductParameterFixture.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace
{
using marlume::dsp::BlockModulation;
using marlume::dsp::ParameterReader;
using marlume::modulation::AssignmentSnapshot;
using marlume::modulation::EvaluationScope;
using marlume::modulation::ModulationMatrix;
using marlume::modulation::SourceValueArray;
using marlume::modulation::TargetID;
using marlume::modulation::test::route;

namespace source
{
    // These numbers are used both as route sources and as indices into the source value array, so
    // one constant must fit both uses.
    constexpr int lfo1 = 4;
    constexpr int macro1 = 8;
    constexpr int macro3 = 10;
    constexpr int xyPadX = 22;
}

namespace target
{
    constexpr int glideTime = 3;
    constexpr int filterCutoff = 23;   // per voice: never written at block level
    constexpr int density = 91;
    constexpr int masterVolume = 100;
    constexpr int stereoWidth = 107;
    constexpr int shimmerSlot1 = 108;  // first parameter of FX slot 1
}

// Taking the vector by value lets a test pass a braced list of routes; it lives until the return,
// long enough for the pointer and count passed on here.
AssignmentSnapshot compile (std::vector<marlume::modulation::Assignment> routes)
{
    return ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
}

// Scans the plan of one scope only, so a test can confirm that a target is evaluated by the call
// it is about to examine.
bool planHasTarget (const AssignmentSnapshot& snapshot, EvaluationScope scope, int targetId)
{
    for (const auto& entry : ModulationMatrix::getEvaluationPlan (snapshot, scope).targets)
        if (entry.target == targetId)
            return true;
    return false;
}

class BlockModulationTest : public marlume::test::ProductParameterFixture
{
protected:
    // GoogleTest builds a new fixture object for each test, so no target values or touched counts
    // carry over from another test.
    std::unique_ptr<BlockModulation> modulation = std::make_unique<BlockModulation>();
    std::unique_ptr<ParameterReader::Cache> cache = std::make_unique<ParameterReader::Cache>();
    SourceValueArray synthSources {};

    void setParameter (const char* id, float plainValue)
    {
        // Stores the plain value directly in the parameter's atomic, with no normalised 0..1
        // conversion. The id must exist, because the returned pointer is dereferenced unchecked.
        parameterState().getRawParameterValue (id)->store (plainValue);
    }

    // The macros as the engine reads them for the synth control block.
    BlockModulation::MacroValues readMacros() const
    {
        // The reader is rebuilt on each call while the cache stays in the fixture, so later calls
        // can reuse what the first one left there.
        const ParameterReader reader (parameterState(), *cache);
        BlockModulation::MacroValues macros {};
        for (size_t m = 0; m < macros.size(); ++m)
            macros[m] = reader.readFloat (marlume::parameters::ids::macro[m], 0.0f);
        return macros;
    }

    float value (int targetId) const { return modulation->getTargetValue (TargetID (targetId)); }
};

// A target that the new snapshot no longer routes must fall back to 0, even when the snapshot's
// address has not changed. Comparing pointers would therefore not be enough to notice the change.
TEST_F (BlockModulationTest, RoutesThatDisappearReturnToZero)
{
    // One storage slot for both snapshots: the second is built at the very
    // address of the first, as a freed and reallocated snapshot can be.
    std::optional<AssignmentSnapshot> slot;
    slot.emplace (compile ({ route (source::lfo1, target::stereoWidth, 1.0f),
                             route (source::lfo1, target::glideTime, 500.0f),
                             route (source::lfo1, target::filterCutoff, 2.0f) }));
    const auto* firstAddress = &*slot;
    synthSources[(size_t) source::lfo1] = 0.5f;
    const BlockModulation::MacroValues macros {};

    // Only the global scope runs here: glideTime becomes 0.5 x 500 = 250, while stereoWidth waits
    // for the effects call, which gives 0.5 x 1 = 0.5.
    modulation->evaluateBlockGlobal (&*slot, synthSources, macros, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ (value (target::glideTime), 250.0f);
    EXPECT_FLOAT_EQ (value (target::stereoWidth), 0.0f) << "scope 1 has not run yet";
    modulation->evaluateBlockEffects (&*slot, synthSources, macros);
    EXPECT_FLOAT_EQ (value (target::stereoWidth), 0.5f);
    EXPECT_FLOAT_EQ (value (target::filterCutoff), 0.0f) << "per-voice targets belong to the synth";
    // The count includes filterCutoff, although its value stays 0 at block level.
    EXPECT_EQ (modulation->getTouchedTargetCount(), 4u) << "three routes and the built-in amp route";

    slot.emplace (compile ({ route (source::lfo1, target::masterVolume, 1.0f) }));
    // Without equal addresses the rest of the test would pass without exercising the
    // reused-address case, so this stops it early.
    ASSERT_EQ (&*slot, firstAddress);

    modulation->evaluateBlockGlobal (&*slot, synthSources, macros, 0.5f, 0.5f);
    // stereoWidth was written by the effects call, yet the global call alone has to clear it,
    // before the effects scope runs again.
    EXPECT_FLOAT_EQ (value (target::stereoWidth), 0.0f);
    EXPECT_FLOAT_EQ (value (target::glideTime), 0.0f);
    modulation->evaluateBlockEffects (&*slot, synthSources, macros);
    EXPECT_FLOAT_EQ (value (target::masterVolume), 0.5f);
    EXPECT_FLOAT_EQ (value (target::stereoWidth), 0.0f);

    // No snapshot at all: everything the last one used is cleared.
    modulation->evaluateBlockGlobal (nullptr, synthSources, macros, 0.5f, 0.5f);
    modulation->evaluateBlockEffects (nullptr, synthSources, macros);
    EXPECT_FLOAT_EQ (value (target::masterVolume), 0.0f);
    // Zero rather than one: with no snapshot the built-in amp route is not counted either.
    EXPECT_EQ (modulation->getTouchedTargetCount(), 0u);

    // The engine's reset clears the whole array.
    modulation->evaluateBlockGlobal (&*slot, synthSources, macros, 0.5f, 0.5f);
    modulation->evaluateBlockEffects (&*slot, synthSources, macros);
    // The two calls above bring masterVolume back to 0.5, so the reset has something to clear.
    modulation->reset();
    EXPECT_FLOAT_EQ (value (target::masterVolume), 0.0f);
    EXPECT_EQ (modulation->getTouchedTargetCount(), 0u);
}

// Each call gets conflicting source values, so the result shows which one it used: the macro is
// 0.7 in the block and 0.2 in the synth, the XY pad 0.9 in the block and 0.1 in the synth.
TEST_F (BlockModulationTest, MacrosComeFromParametersXyPadOnlyBeforeRendering)
{
    const auto snapshot = compile ({ route (source::macro3, target::masterVolume, 0.5f),
                                     route (source::macro3, target::glideTime, 1000.0f),
                                     route (source::xyPadX, target::glideTime, 1000.0f),
                                     route (source::xyPadX, target::shimmerSlot1, 1.0f) });
    // The checks below mean something only if these targets sit in the expected scopes.
    ASSERT_TRUE (planHasTarget (snapshot, EvaluationScope::BlockEffects, target::shimmerSlot1));
    ASSERT_TRUE (planHasTarget (snapshot, EvaluationScope::BlockGlobal, target::glideTime));

    setParameter ("macro3", 0.7f);
    const auto macros = readMacros();

    // The synth still holds older macro and XY pad values.
    synthSources[(size_t) source::macro3] = 0.2f;
    synthSources[(size_t) source::xyPadX] = 0.1f;
    // The amount is read from the compiled plan instead of being taken as the 1.0 passed in. This
    // relies on the shimmer route being the last one in the effects plan.
    const auto shimmerAmount = ModulationMatrix::getEvaluationPlan (snapshot, EvaluationScope::BlockEffects).routes.back().amount;

    modulation->evaluateBlockGlobal (&snapshot, synthSources, macros, 0.9f, 0.5f);
    EXPECT_NEAR (value (target::glideTime), 700.0f + 900.0f, 0.01f) << "block macro 0.7 and block XY 0.9";

    modulation->evaluateBlockEffects (&snapshot, synthSources, macros);
    // 0.7 x 0.5 = 0.35; the synth's older macro value would have given 0.1.
    EXPECT_NEAR (value (target::masterVolume), 0.35f, 1.0e-6f) << "scope 1 sees the block's macro";
    EXPECT_NEAR (value (target::shimmerSlot1), 0.1f * shimmerAmount, 1.0e-6f) << "scope 1 keeps the synth's XY value";
    EXPECT_NEAR (value (target::glideTime), 1600.0f, 0.01f) << "scope 1 leaves scope-0 targets alone";
}

// A bad source must lose only its own contribution. For glideTime the infinite LFO adds 0, the
// finite one 500 and the clamped XY pad 1 x 500, which makes 1000.
TEST_F (BlockModulationTest, NonFiniteSourcesNeverReachTheTargets)
{
    constexpr int lfo2 = 5;
    const auto snapshot = compile ({ route (source::lfo1, target::glideTime, 1000.0f),
                                     route (lfo2, target::glideTime, 1000.0f),
                                     route (source::xyPadX, target::glideTime, 500.0f),
                                     route (source::macro1, target::density, 50.0f),
                                     route (source::lfo1, target::masterVolume, 1.0f),
                                     route (source::macro1, target::stereoWidth, 1.0f) });

    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // Filling the whole array first leaves NaN in the unrouted sources as well.
    synthSources.fill (nan);
    synthSources[(size_t) source::lfo1] = inf;
    synthSources[(size_t) lfo2] = 0.5f;
    BlockModulation::MacroValues macros {};
    macros.fill (nan);
    macros[0] = -inf;

    modulation->evaluateBlockGlobal (&snapshot, synthSources, macros, inf, nan);
    modulation->evaluateBlockEffects (&snapshot, synthSources, macros);

    // Goes through the whole target array, so it also covers stereoWidth, which has no value check
    // of its own below.
    for (const auto v : modulation->getTargetValues())
        ASSERT_TRUE (std::isfinite (v));

    EXPECT_FLOAT_EQ (value (target::glideTime), 1000.0f) << "the LFOs give 0 + 0.5 x 1000, the XY pad +inf clamps to 1";
    EXPECT_FLOAT_EQ (value (target::density), 0.0f);
    EXPECT_FLOAT_EQ (value (target::masterVolume), 0.0f);
}

TEST_F (BlockModulationTest, WarmBlocksAllocateAndLockNothing)
{
    const auto snapshot = compile ({ route (source::lfo1, target::glideTime, 1000.0f),
                                     route (source::macro3, target::masterVolume, 0.5f),
                                     route (source::xyPadX, target::shimmerSlot1, 1.0f),
                                     route (source::lfo1, target::filterCutoff, 1.0f) });
    auto macros = readMacros();
    // Runs once before the counters exist, so first-use work in the parameter cache and the global
    // call is not counted.
    modulation->evaluateBlockGlobal (&snapshot, synthSources, macros, 0.5f, 0.5f);

    // The fixed seed repeats the same values on each run, and the range reaches past 0..1 on both
    // sides.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (-0.5f, 1.5f);

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int block = 0; block < 200; ++block)
    {
        for (auto& s : synthSources)
            s = unit (rng);
        // Reading the macros inside the loop puts the parameter path under the counters too.
        macros = readMacros();
        // Blocks 3, 10, 17 and so on up to 199 run without a snapshot, so clearing the targets and
        // filling them again are both measured.
        const auto* blockSnapshot = (block % 7 == 3) ? nullptr : &snapshot;
        modulation->evaluateBlockGlobal (blockSnapshot, synthSources, macros, unit (rng), unit (rng));
        modulation->evaluateBlockEffects (blockSnapshot, synthSources, macros);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
} // namespace

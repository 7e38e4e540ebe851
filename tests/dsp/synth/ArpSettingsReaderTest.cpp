/*
 * Runs the arpeggiator settings reader block by block and checks how raw parameters, modulation
 * offsets and the host's time signature become engine settings. The fixture writes parameter
 * values and target offsets, then `runBlock` hands them to `process`. Results come out in three
 * places: the returned routing with the classic settings, the engine, and the reader's own record
 * of the pattern settings it generated from. Reader, cache and engine live through a whole test,
 * so an expectation often depends on the blocks before it.
 */
#include "arp/ClassicArpAccents.h"
#include "arp/SourcePatternGenerator.h"
#include "dsp/synth/ArpSettingsReader.h"
#include "dsp/BlockModulation.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "parameters/ParameterIds.h"
#include "tests/modulation/TestRoutes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/ProductParameterFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
using marlume::arp::NuvraArpEngine;
using marlume::dsp::ArpRouterSettings;
using marlume::dsp::ArpSettingsReader;
using marlume::dsp::BlockModulation;
using marlume::dsp::ParameterReader;
using marlume::modulation::ModulationMatrix;
using marlume::modulation::TargetValueArray;
namespace classicIds = marlume::parameters::ids::classicArp;

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

class ArpSettingsReaderTest : public marlume::test::ProductParameterFixture
{
protected:
    // Outlives the `ParameterReader` built anew for every block, so an id looked up once stays
    // resolved; `cacheHolds` inspects it to tell which ids were read.
    std::unique_ptr<ParameterReader::Cache> cache = std::make_unique<ParameterReader::Cache>();
    std::unique_ptr<TargetValueArray> targets = std::make_unique<TargetValueArray>();
    std::unique_ptr<NuvraArpEngine> nuvra = std::make_unique<NuvraArpEngine>();
    ArpSettingsReader settingsReader;
    marlume::arp::TransportSnapshot transport;

    void SetUp() override
    {
        // As the product does once per process: float targets are modulated
        // in fractions of their knob (the first registration wins, so this
        // is a no-op once a processor has registered).
        marlume::product::registerModulationKnobRanges (parameterState(),
                                                        marlume::modulation::KnobRangeRegistry::getInstance());
        // Zero means no modulation. An offset set by a test stays in force for all later blocks
        // until it is overwritten.
        targets->fill (0.0f);
        nuvra->prepare (48000.0, 512);
    }

    // Stores straight into the raw atomic in plain units, past the parameter's own range handling;
    // that is how NaN, infinities and out-of-range values reach the reader. The id must exist,
    // since the looked-up pointer is dereferenced.
    void setParameter (const char* id, float plainValue)
    {
        parameterState().getRawParameterValue (id)->store (plainValue);
    }

    float getParameter (const char* id) const
    {
        return parameterState().getRawParameterValue (id)->load();
    }

    void setTarget (int target, float value) { (*targets)[(size_t) target] = value; }

    // Runs one block with a marker pattern planted in the engine: a block
    // that generates replaces it.
    template <typename Block>
    auto countingGenerations (Block&& block)
    {
        // The comparison has to follow the block: a surviving marker means nothing was generated.
        // In that case the engine keeps the marker, not its former pattern, so tests look at the
        // snapshot only after a block that generated.
        nuvra->setSourcePatternSnapshot (marker, false);
        auto result = block();
        if (! (nuvra->getSourcePatternSnapshot() == marker))
            ++generationCount;
        return result;
    }

    ArpRouterSettings runBlock (bool mpeEnabled = false)
    {
        const ParameterReader reader (parameterState(), *cache);
        return countingGenerations ([&] { return settingsReader.process (reader, *targets, transport, *nuvra, mpeEnabled); });
    }

    const marlume::arp::SourcePatternSettings& pattern() const { return settingsReader.getGeneratedPatternSettings(); }
    const marlume::arp::ResampledPlaybackSettings& playback() const { return nuvra->getResampledPlaybackSettings(); }
    std::uint64_t generations() const { return generationCount; }

    static marlume::arp::SourcePatternSnapshot makeMarker()
    {
        marlume::arp::SourcePatternSnapshot snapshot;
        // No generated pattern has a negative step count, so the marker can't be mistaken for one.
        snapshot.stepCount = -1;
        return snapshot;
    }

    const marlume::arp::SourcePatternSnapshot marker = makeMarker();
    std::uint64_t generationCount = 0;

    // True when the block path has looked up any id whose text starts with the prefix.
    bool cacheHolds (const char* prefix) const
    {
        for (const auto& entry : cache->entries)
            if (entry.id != nullptr && std::strncmp (entry.id, prefix, std::strlen (prefix)) == 0)
                return true;
        return false;
    }
};

TEST_F (ArpSettingsReaderTest, FreshProcessorGivesTheParameterDefaults)
{
    const auto routing = runBlock (true);

    EXPECT_FALSE (routing.arpPower);
    EXPECT_FALSE (routing.classicSelected);
    EXPECT_TRUE (routing.mpeEnabled);
    EXPECT_EQ (routing.classicSettings, marlume::arp::classic::Settings {});

    EXPECT_EQ (generations(), 1u);
    EXPECT_EQ (pattern().rateIndex, 2);
    EXPECT_FLOAT_EQ (pattern().density, 76.0f);
    EXPECT_FLOAT_EQ (pattern().gate, 200.0f);
    EXPECT_EQ (pattern().octaveRange, 3);
    EXPECT_FLOAT_EQ (pattern().scatter, 70.0f);
    EXPECT_EQ (pattern().patternLengthIndex, 3);
    EXPECT_EQ (pattern().timeSignatureNumerator, 4);
    EXPECT_EQ (pattern().timeSignatureDenominator, 4);
    EXPECT_EQ (pattern().seed, 5489u);
    // Generating again from the recorded settings gives an equal pattern: the result depends on
    // the settings alone, seed included.
    EXPECT_EQ (nuvra->getSourcePatternSnapshot(), marlume::arp::SourcePatternGenerator::generate (pattern()));
    EXPECT_EQ (nuvra->getSourcePatternSnapshot().stepCount, 64);

    EXPECT_EQ (playback().rootKeyMode, 0);
    EXPECT_EQ (playback().patternStart, 2);
    EXPECT_EQ (playback().manualRoot, 60);
    EXPECT_FLOAT_EQ (playback().timingAmount, 1.0f);
    EXPECT_TRUE (playback().resampledTiming);
    EXPECT_TRUE (playback().resampledGate);
    EXPECT_FALSE (playback().rateSync);
    EXPECT_FLOAT_EQ (playback().rateHz, 3.0f);

    const auto& lanes = nuvra->getInputLaneSelectionSettings();
    EXPECT_EQ (lanes.maxLanes, 8);
    EXPECT_FALSE (lanes.voicingMode);
    EXPECT_EQ (lanes.duplicateHandling, 0);
    EXPECT_EQ (lanes.lanePriority, 3);
    EXPECT_EQ (nuvra->getInputLaneSeed(), 5489u);
    EXPECT_EQ ((int) nuvra->getLatchMode(), 0);
    EXPECT_EQ ((int) nuvra->getPatternResetMode(), 2);
    // Velocity is a percentage scaled to a factor: 200 % gives 2.0, and the table in the next test
    // turns 80 into 0.8.
    EXPECT_FLOAT_EQ (nuvra->getGlobalVelocityScale(), 2.0f);
}

TEST_F (ArpSettingsReaderTest, ParameterValuesAreMappedAndClamped)
{
    struct Case
    {
        const char* id;
        float value;
        std::function<void (const NuvraArpEngine&, const marlume::arp::SourcePatternSettings&)> check;
    };

    // Three rules show in the table. Continuous values clamp to the nearer end: 150 gives a timing
    // amount of 1, 130 a root of 127. Several choices past their last entry fall back to a fixed
    // one instead: key mode 4 becomes 0 and lane priority 7 becomes 3. Non-finite values take the
    // minimum, so an infinite density is 0 and a NaN gate 5. The seed tops out at 16777215, which
    // is 2^24 - 1, a range in which a float holds every integer exactly.
    const Case cases[] = {
        { "nuvra_arp_time_warp", 150.0f, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getResampledPlaybackSettings().timingAmount, 1.0f); } },
        { "nuvra_arp_time_warp", -10.0f, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getResampledPlaybackSettings().timingAmount, 0.0f); } },
        { "nuvra_arp_time_warp", nan, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getResampledPlaybackSettings().timingAmount, 0.0f); } },
        { "nuvra_arp_manual_root", 130.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().manualRoot, 127); } },
        { "nuvra_arp_manual_root", -inf, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().manualRoot, 0); } },
        { "nuvra_arp_original_key_mode", 3.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().rootKeyMode, 3); } },
        { "nuvra_arp_original_key_mode", 4.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().rootKeyMode, 0); } },
        { "nuvra_arp_pattern_start", 1.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().patternStart, 1); } },
        { "nuvra_arp_pattern_start", 3.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getResampledPlaybackSettings().patternStart, 0); } },
        { "nuvra_arp_rate_hz", 100.0f, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getResampledPlaybackSettings().rateHz, 32.0f); } },
        { "nuvra_arp_rate_hz", nan, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getResampledPlaybackSettings().rateHz, 0.25f); } },
        { "nuvra_arp_lane_priority", 7.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().lanePriority, 3); } },
        { "nuvra_arp_lane_priority", 5.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().lanePriority, 5); } },
        { "nuvra_arp_max_input_lanes", 9.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().maxLanes, 16); } },
        { "nuvra_arp_max_input_lanes", -3.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().maxLanes, 4); } },
        { "nuvra_arp_voicing_mode", 1.0f, [] (auto& e, auto& p) { EXPECT_TRUE (e.getInputLaneSelectionSettings().voicingMode); } },
        { "nuvra_arp_duplicate_handling", 2.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().duplicateHandling, 2); } },
        { "nuvra_arp_duplicate_handling", 3.0f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSelectionSettings().duplicateHandling, 0); } },
        { "nuvra_arp_latch_mode", 3.0f, [] (auto& e, auto& p) { EXPECT_EQ ((int) e.getLatchMode(), 3); } },
        { "nuvra_arp_latch_mode", 4.0f, [] (auto& e, auto& p) { EXPECT_EQ ((int) e.getLatchMode(), 0); } },
        { "nuvra_arp_pattern_reset_mode", 6.0f, [] (auto& e, auto& p) { EXPECT_EQ ((int) e.getPatternResetMode(), 2); } },
        { "nuvra_arp_seed", 2.0e7f, [] (auto& e, auto& p) { EXPECT_EQ (e.getInputLaneSeed(), 16777215u); EXPECT_EQ (p.seed, 16777215u); } },
        { "nuvra_arp_seed", -5.0f, [] (auto& e, auto& p) { EXPECT_EQ (p.seed, 0u); } },
        { "nuvra_arp_octave_range", 9.0f, [] (auto& e, auto& p) { EXPECT_EQ (p.octaveRange, 4); } },
        { "nuvra_arp_density", inf, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (p.density, 0.0f); } },
        { "nuvra_arp_gate", nan, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (p.gate, 5.0f); } },
        { "nuvra_arp_pattern_length", 12.0f, [] (auto& e, auto& p) { EXPECT_EQ (p.patternLengthIndex, 3); } },
        { "nuvra_arp_velocity", 80.0f, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getGlobalVelocityScale(), 0.8f); } },
        { "nuvra_arp_velocity", nan, [] (auto& e, auto& p) { EXPECT_FLOAT_EQ (e.getGlobalVelocityScale(), 0.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.value));
        // Restored after the check, so each case starts from the defaults with one value changed.
        const auto before = getParameter (c.id);
        setParameter (c.id, c.value);
        runBlock();
        c.check (*nuvra, pattern());
        setParameter (c.id, before);
    }
}

TEST_F (ArpSettingsReaderTest, RateTargetMovesTheSyncedIndexOrScalesTheFreeRate)
{
    setParameter ("nuvra_arp_rate_sync", 1.0f);
    setParameter ("nuvra_arp_rate_hz", 4.0f);

    struct Case { float rate; float offset; int expected; };
    // The offset is added to the index, rounded with halves to even, then held within 0 to 7: 2 +
    // 1.5 = 3.5 gives 4, 2 + 0.5 = 2.5 gives 2, 7 + 3 stops at 7 and 1 - 4 at 0. A non-finite
    // offset counts as none.
    const Case synced[] = { { 2.0f, 1.5f, 4 }, { 7.0f, 3.0f, 7 }, { 2.0f, 0.5f, 2 }, { 1.0f, -4.0f, 0 }, { 2.0f, nan, 2 }, { 2.0f, inf, 2 } };

    for (const auto& c : synced)
    {
        setParameter ("nuvra_arp_rate", c.rate);
        setTarget (90, c.offset);
        runBlock();
        EXPECT_EQ (pattern().rateIndex, c.expected) << c.rate << " + " << c.offset;
        EXPECT_FLOAT_EQ (playback().rateHz, 4.0f) << "the free rate is not modulated while synced";
    }

    setParameter ("nuvra_arp_rate_sync", 0.0f);
    setParameter ("nuvra_arp_rate", 2.0f);
    // While free, the same target works in octaves: 4 Hz times 2 to the power of 1 is 8 Hz.
    setTarget (90, 1.0f);
    runBlock();
    EXPECT_EQ (pattern().rateIndex, 2) << "the index is not modulated while free";
    EXPECT_FLOAT_EQ (playback().rateHz, 8.0f) << "one octave up";

    setTarget (90, -inf);
    runBlock();
    EXPECT_FLOAT_EQ (playback().rateHz, 4.0f);
}

TEST_F (ArpSettingsReaderTest, PatternIsRegeneratedOnlyWhenItsSanitisedSettingsChange)
{
    runBlock();
    runBlock();
    EXPECT_EQ (generations(), 1u);

    setParameter ("nuvra_arp_velocity", 50.0f);
    setParameter ("nuvra_arp_latch_mode", 2.0f);
    setParameter ("nuvra_arp_lane_priority", 1.0f);
    runBlock();
    EXPECT_EQ (generations(), 1u) << "settings outside the pattern never regenerate it";

    // The offset is a share of the knob's travel, 100 units for density, so 76 becomes 86. Held at
    // the same value, it causes no further generation.
    setTarget (91, 0.1f);  // a tenth of the density knob
    runBlock();
    EXPECT_EQ (generations(), 2u) << "modulation regenerates in the block it arrives";
    EXPECT_NEAR (pattern().density, 86.0f, 0.01f);
    runBlock();
    EXPECT_EQ (generations(), 2u);

    // The time signature comes from the transport but counts as part of the pattern settings, so a
    // change to it alone triggers a generation.
    transport.timeSignatureNumerator = 3;
    runBlock();
    EXPECT_EQ (generations(), 3u);
    EXPECT_EQ (nuvra->getSourcePatternSnapshot().stepCount, 48);

    transport.timeSignatureDenominator = 64;  // sanitised back to 3/4: nothing changed
    runBlock();
    EXPECT_EQ (generations(), 3u);

    // NaN is unequal even to itself, so comparing raw values would regenerate in every block; the
    // comparison has to use the sanitised ones.
    setParameter ("nuvra_arp_scatter", nan);  // becomes 0 once, then stays
    runBlock();
    runBlock();
    EXPECT_EQ (generations(), 4u);
    EXPECT_FLOAT_EQ (pattern().scatter, 0.0f);

    // Nothing in the settings has changed here; the reset makes the reader forget what it last
    // generated from.
    settingsReader.reset();
    runBlock();
    EXPECT_EQ (generations(), 5u) << "the first block after a reset always generates";
}

TEST_F (ArpSettingsReaderTest, ClassicSettingsAreReadOnlyWhileSelectedAndPowered)
{
    // A non-default swing is stored up front, so a classic setting read too early would show as a
    // difference from the defaults.
    setParameter ("classic_arp_swing", 40.0f);
    setParameter ("arp_mode", 1.0f);

    auto routing = runBlock();
    EXPECT_TRUE (routing.classicSelected);
    EXPECT_FALSE (routing.arpPower);
    EXPECT_EQ (routing.classicSettings, marlume::arp::classic::Settings {});
    // This works only because the cache starts empty and the two half-enabled cases come first:
    // once a classic id is looked up, it stays in the cache.
    EXPECT_FALSE (cacheHolds ("classic_arp")) << "no classic parameter is even looked up";

    setParameter ("arp_mode", 0.0f);
    setParameter ("nuvra_arp_power", 1.0f);
    routing = runBlock();
    EXPECT_TRUE (routing.arpPower);
    EXPECT_EQ (routing.classicSettings, marlume::arp::classic::Settings {});
    EXPECT_FALSE (cacheHolds ("classic_arp"));

    setParameter ("arp_mode", 1.0f);
    // The step count is stored zero-based: 15 means 16 steps, while order and humanity mode pass
    // through unchanged.
    setParameter ("classic_arp_steps", 15.0f);
    setParameter ("classic_arp_order", 6.0f);
    setParameter ("classic_arp_humanity_mode", 2.0f);
    // One step is changed in each of three per-step arrays, and the other steps checked below must
    // keep their defaults, which catches a wrong index.
    setParameter (classicIds::gates[4], 0.5f);
    setParameter (classicIds::ties[31], 1.0f);
    setParameter (classicIds::grooves[2], -0.25f);
    routing = runBlock();

    const auto& s = routing.classicSettings;
    EXPECT_EQ (s.steps, 16);
    EXPECT_EQ (s.order, 6);
    EXPECT_EQ (s.humanityMode, 2);
    EXPECT_EQ (s.start, 1);
    EXPECT_EQ (s.octave, 2);
    EXPECT_EQ (s.rate, 10);
    EXPECT_TRUE (s.rateSync);
    EXPECT_FLOAT_EQ (s.rateHz, 4.0f);
    EXPECT_FLOAT_EQ (s.length, 82.0f);
    EXPECT_FLOAT_EQ (s.swing, 40.0f);
    EXPECT_FLOAT_EQ (s.keyVelocity, 50.0f);
    EXPECT_FLOAT_EQ (s.groove, 100.0f);

    // Default velocities repeat the first eight accents, so step 9 has the value of step 1.
    for (size_t step = 0; step < 32; ++step)
        EXPECT_FLOAT_EQ (s.stepSettings[step].velocity, (float) marlume::arp::classic::accents[step % 8]) << step;
    EXPECT_FLOAT_EQ (s.stepSettings[4].gate, 0.5f);
    EXPECT_FLOAT_EQ (s.stepSettings[0].gate, 0.82f);
    EXPECT_FLOAT_EQ (s.stepSettings[2].grooveOffset, -0.25f);
    EXPECT_TRUE (s.stepSettings[31].tie);
    EXPECT_FALSE (s.stepSettings[30].tie);
    EXPECT_TRUE (s.stepSettings[7].enabled);
}

TEST_F (ArpSettingsReaderTest, ClassicModulationIsAppliedAndNonFiniteValuesAreClamped)
{
    setParameter ("arp_mode", 1.0f);
    setParameter ("nuvra_arp_power", 1.0f);
    setParameter ("classic_arp_rate", 4.0f);

    // One target moves the index and the free rate together, in contrast to the other arpeggiator,
    // where sync decides which of them moves. Here 4 Hz becomes about 11.3 Hz.
    setTarget (1718, 1.5f);
    auto s = runBlock().classicSettings;
    EXPECT_EQ (s.rate, 6) << "4 + 1.5 halves to even";
    EXPECT_FLOAT_EQ (s.rateHz, 4.0f * std::exp2 (1.5f)) << "the free rate moves in octaves";

    setTarget (1718, 40.0f);
    s = runBlock().classicSettings;
    EXPECT_EQ (s.rate, 15);
    EXPECT_FLOAT_EQ (s.rateHz, 32.0f);

    // NaN goes into every target from 1718 to 1725 at once, and bad base values into several
    // parameters. An offset that isn't finite leaves its base alone, so length stays 82. A bad
    // base is replaced: infinite steps become 32, but an infinite swing drops to its minimum of 0.
    for (int t = 1718; t <= 1725; ++t)
        setTarget (t, nan);
    setParameter ("classic_arp_order", nan);
    setParameter ("classic_arp_steps", inf);
    setParameter ("classic_arp_swing", inf);
    setParameter ("classic_arp_octave", -inf);
    setParameter (classicIds::velocities[3], nan);
    s = runBlock().classicSettings;
    EXPECT_EQ (s.rate, 4) << "a NaN offset counts as none";
    EXPECT_FLOAT_EQ (s.rateHz, 4.0f);
    EXPECT_EQ (s.order, 0);
    EXPECT_EQ (s.steps, 32);
    EXPECT_FLOAT_EQ (s.swing, 0.0f) << "a non-finite base becomes the minimum";
    EXPECT_EQ (s.octave, 1);
    EXPECT_FLOAT_EQ (s.length, 82.0f);
    EXPECT_FLOAT_EQ (s.stepSettings[3].velocity, 0.0f);

    for (const auto v : { s.rateHz, s.length, s.swing, s.humanity, s.life, s.keyVelocity, s.groove })
        EXPECT_TRUE (std::isfinite (v));
}

// The block path end to end: macro parameter -> snapshot compiled by the
// modulation core -> scope-0 evaluation -> modulated pattern settings.
TEST_F (ArpSettingsReaderTest, MacroRouteThroughBlockModulationReshapesThePattern)
{
    // Source 8 carries the first macro, target 91 the density and target 95 the velocity. With the
    // macro at 0.5 the offsets are 0.5 x 0.2 = 0.1 and 0.5 x -0.25 = -0.125 of each knob's travel,
    // which turns 76 into 86 and 200 % into 175 %.
    const std::vector<marlume::modulation::Assignment> routes { marlume::modulation::test::route (8, 91, 0.2f),
                                                                marlume::modulation::test::route (8, 95, -0.25f) };
    const auto snapshot = ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    auto modulation = std::make_unique<BlockModulation>();
    const marlume::modulation::SourceValueArray synthSources {};

    // Takes the place of `runBlock`, with the targets coming from the modulation instead of the
    // fixture's array. The macros must be evaluated before `process`, which reads the target
    // values in the same block.
    const auto runModulatedBlock = [&]
    {
        const ParameterReader reader (parameterState(), *cache);
        BlockModulation::MacroValues macros {};
        for (size_t m = 0; m < macros.size(); ++m)
            macros[m] = reader.readFloat (marlume::parameters::ids::macro[m], 0.0f);
        modulation->evaluateBlockGlobal (&snapshot, synthSources, macros, 0.5f, 0.5f);
        return countingGenerations ([&] { return settingsReader.process (reader, modulation->getTargetValues(), transport, *nuvra, false); });
    };

    setParameter ("macro1", 0.0f);
    runModulatedBlock();
    EXPECT_FLOAT_EQ (pattern().density, 76.0f);
    EXPECT_EQ (generations(), 1u);

    setParameter ("macro1", 0.5f);
    runModulatedBlock();
    EXPECT_EQ (generations(), 2u);
    EXPECT_NEAR (pattern().density, 86.0f, 0.01f) << "a tenth of the knob travel";
    EXPECT_NEAR (nuvra->getGlobalVelocityScale(), 1.75f, 1.0e-4f) << "200 % pulled down an eighth of the knob";
}

TEST_F (ArpSettingsReaderTest, WarmBlocksAllocateAndLockNothing)
{
    setParameter ("arp_mode", 1.0f);
    setParameter ("nuvra_arp_power", 1.0f);
    setParameter ("nuvra_arp_rate_sync", 1.0f);
    // This block fills the parameter cache and generates the first pattern before the counters
    // start; only what follows has to be free of allocations and locks.
    runBlock();

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (int block = 0; block < 64; ++block)
    {
        // Density moves by 1 point from block to block, or by 4 when the cycle of five starts
        // over.
        setTarget (91, 0.01f * (float) (block % 5));  // regenerates in most blocks
        setTarget (90, (float) (block % 3));
        setTarget (1718, block % 4 == 0 ? nan : 0.5f);
        runBlock();
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    // Guards against an empty pass: without real regenerations in the loop, the zero counts would
    // prove little. It also shows that the pattern is rebuilt while the classic arpeggiator is
    // selected.
    EXPECT_GT (generations(), 40u);
}
} // namespace

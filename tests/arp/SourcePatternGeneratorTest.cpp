#include "arp/NuvraArpEngine.h"
#include "arp/SourcePatternGenerator.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
using marlume::arp::NuvraArpEngine;
using marlume::arp::SourcePatternGenerator;
using marlume::arp::SourcePatternSettings;
using marlume::arp::SourcePatternSnapshot;

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

SourcePatternSettings settingsWith (void (*edit) (SourcePatternSettings&))
{
    SourcePatternSettings s;
    edit (s);
    return s;
}

struct SanitiseCase
{
    const char* name;
    SourcePatternSettings input;
    SourcePatternSettings expected;
};

TEST (SourcePatternGenerator, SanitiseClampsEveryField)
{
    const SanitiseCase cases[] = {
        { "in range stays", {}, {} },
        { "rate low", settingsWith ([] (auto& s) { s.rate = -3; }), settingsWith ([] (auto& s) { s.rate = 0; }) },
        { "rate high", settingsWith ([] (auto& s) { s.rate = 8; }), settingsWith ([] (auto& s) { s.rate = 7; }) },
        { "density low", settingsWith ([] (auto& s) { s.density = -0.5f; }), settingsWith ([] (auto& s) { s.density = 0.0f; }) },
        { "density high", settingsWith ([] (auto& s) { s.density = 100.5f; }), settingsWith ([] (auto& s) { s.density = 100.0f; }) },
        { "density NaN", settingsWith ([] (auto& s) { s.density = nan; }), settingsWith ([] (auto& s) { s.density = 0.0f; }) },
        { "gate low", settingsWith ([] (auto& s) { s.gate = 4.0f; }), settingsWith ([] (auto& s) { s.gate = 5.0f; }) },
        { "gate infinite", settingsWith ([] (auto& s) { s.gate = inf; }), settingsWith ([] (auto& s) { s.gate = 200.0f; }) },
        { "octave range low", settingsWith ([] (auto& s) { s.octaveRange = 0; }), settingsWith ([] (auto& s) { s.octaveRange = 1; }) },
        { "octave range high", settingsWith ([] (auto& s) { s.octaveRange = 5; }), settingsWith ([] (auto& s) { s.octaveRange = 4; }) },
        { "scatter -inf", settingsWith ([] (auto& s) { s.scatter = -inf; }), settingsWith ([] (auto& s) { s.scatter = 0.0f; }) },
        { "scatter high", settingsWith ([] (auto& s) { s.scatter = 250.0f; }), settingsWith ([] (auto& s) { s.scatter = 100.0f; }) },
        { "length low", settingsWith ([] (auto& s) { s.patternLength = -1; }), settingsWith ([] (auto& s) { s.patternLength = 0; }) },
        { "length high", settingsWith ([] (auto& s) { s.patternLength = 4; }), settingsWith ([] (auto& s) { s.patternLength = 3; }) },
        { "numerator low", settingsWith ([] (auto& s) { s.timeSignatureNumerator = 0; }), settingsWith ([] (auto& s) { s.timeSignatureNumerator = 1; }) },
        { "numerator high", settingsWith ([] (auto& s) { s.timeSignatureNumerator = 33; }), settingsWith ([] (auto& s) { s.timeSignatureNumerator = 32; }) },
        { "denominator 1", settingsWith ([] (auto& s) { s.timeSignatureDenominator = 1; }), settingsWith ([] (auto& s) { s.timeSignatureDenominator = 1; }) },
        { "denominator 32", settingsWith ([] (auto& s) { s.timeSignatureDenominator = 32; }), settingsWith ([] (auto& s) { s.timeSignatureDenominator = 32; }) },
        { "denominator 3", settingsWith ([] (auto& s) { s.timeSignatureDenominator = 3; }), settingsWith ([] (auto& s) { s.timeSignatureDenominator = 4; }) },
        { "denominator 64", settingsWith ([] (auto& s) { s.timeSignatureDenominator = 64; }), settingsWith ([] (auto& s) { s.timeSignatureDenominator = 4; }) },
        { "denominator 0", settingsWith ([] (auto& s) { s.timeSignatureDenominator = 0; }), settingsWith ([] (auto& s) { s.timeSignatureDenominator = 4; }) },
        { "seed 24 bits", settingsWith ([] (auto& s) { s.seed = 0xAB123456u; }), settingsWith ([] (auto& s) { s.seed = 0x123456u; }) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SourcePatternGenerator::sanitise (c.input), c.expected) << c.name;

    for (const auto denominator : { 2, 4, 8, 16 })
    {
        SourcePatternSettings s;
        s.timeSignatureDenominator = denominator;
        EXPECT_EQ (SourcePatternGenerator::sanitise (s).timeSignatureDenominator, denominator);
    }
}

TEST (SourcePatternGenerator, StepCountFollowsRateLengthAndSignature)
{
    struct Case { int rate; int length; int numerator; int denominator; int steps; };
    const Case cases[] = {
        { 2, 1, 4, 4, 16 },     // one bar of 1/16 in 4/4
        { 0, 0, 4, 4, 2 },      // half a bar of quarters
        { 4, 1, 4, 4, 12 },     // 1/8 triplets: no step lost to rounding
        { 5, 3, 4, 4, 96 },     // four bars of 1/16 triplets
        { 6, 1, 4, 4, 5 },      // dotted eighths: 5 whole steps in 4 beats
        { 1, 2, 7, 8, 14 },     // two bars of 7/8 in eighths
        { 0, 0, 3, 4, 1 },      // 1.5 beats of quarters: one step, never zero
        { 3, 3, 32, 4, 1024 },  // the longest pattern that fits
        { 3, 3, 32, 1, 1024 },  // longer ones are cut
    };

    for (const auto& c : cases)
    {
        SourcePatternSettings s;
        s.rate = c.rate;
        s.patternLength = c.length;
        s.timeSignatureNumerator = c.numerator;
        s.timeSignatureDenominator = c.denominator;
        EXPECT_EQ (SourcePatternGenerator::generate (s).stepCount, c.steps)
            << "rate " << c.rate << " length " << c.length << " " << c.numerator << "/" << c.denominator;
    }
}

TEST (SourcePatternGenerator, SeededDeterministicAndShapedByTheSettings)
{
    SourcePatternSettings s;
    s.patternLength = 3;  // 64 steps of 1/16
    s.density = 50.0f;
    s.scatter = 100.0f;
    s.octaveRange = 4;

    const auto first = std::make_unique<SourcePatternSnapshot> (SourcePatternGenerator::generate (s));
    const auto again = std::make_unique<SourcePatternSnapshot> (SourcePatternGenerator::generate (s));
    EXPECT_EQ (*first, *again);
    EXPECT_EQ (first->settings, s);
    EXPECT_FLOAT_EQ (first->gateFraction, 2.0f);
    EXPECT_DOUBLE_EQ (first->stepLengthBeats, 0.25);

    int active = 0;
    std::array<int, 4> octaves {};
    for (int i = 0; i < first->stepCount; ++i)
    {
        active += first->steps[(size_t) i].active ? 1 : 0;
        ++octaves[(size_t) first->steps[(size_t) i].octave];
    }
    EXPECT_GT (active, 16);
    EXPECT_LT (active, 48);
    for (const auto count : octaves)
        EXPECT_GT (count, 4);

    auto otherSeed = s;
    otherSeed.seed = s.seed + 1;
    EXPECT_NE (SourcePatternGenerator::generate (otherSeed).steps, first->steps);

    // Density only decides which steps play: raising it keeps every step that played.
    auto denser = s;
    denser.density = 80.0f;
    const auto dense = SourcePatternGenerator::generate (denser);
    for (int i = 0; i < first->stepCount; ++i)
    {
        if (first->steps[(size_t) i].active)
            EXPECT_TRUE (dense.steps[(size_t) i].active) << i;
        EXPECT_EQ (dense.steps[(size_t) i].octave, first->steps[(size_t) i].octave) << i;
    }

    auto silent = s;
    silent.density = 0.0f;
    auto full = s;
    full.density = 100.0f;
    full.scatter = 0.0f;
    const auto none = SourcePatternGenerator::generate (silent);
    const auto all = SourcePatternGenerator::generate (full);
    for (int i = 0; i < all.stepCount; ++i)
    {
        EXPECT_FALSE (none.steps[(size_t) i].active);
        EXPECT_TRUE (all.steps[(size_t) i].active);
        EXPECT_EQ (all.steps[(size_t) i].octave, i % 4) << "without scatter the octaves climb in order";
    }
}

TEST (SourcePatternGenerator, GeneratesWithoutAllocatingOrLocking)
{
    SourcePatternSettings s;
    s.patternLength = 3;
    s.rate = 3;
    auto engine = std::make_unique<NuvraArpEngine>();

    const marlume::test::ScopedAllocationCounter allocations;
    const marlume::test::ScopedLockCounter locks;

    for (std::uint32_t seed = 0; seed < 8; ++seed)
    {
        s.seed = seed;
        engine->setSourcePatternSnapshot (SourcePatternGenerator::generate (SourcePatternGenerator::sanitise (s)), false);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_EQ (engine->getSourcePatternUpdateCount(), 8u);
}

TEST (NuvraArpEngine, SettersStoreClampedValues)
{
    auto engine = std::make_unique<NuvraArpEngine>();
    engine->prepare (48000.0, 512);

    marlume::arp::InputLaneSelectionSettings lanes;
    lanes.maximumLanes = 40;
    lanes.lanePriority = 5;
    engine->setInputLaneSelectionSettings (lanes, 0xFF000010u);
    EXPECT_EQ (engine->getInputLaneSelectionSettings().maximumLanes, 16);
    EXPECT_EQ (engine->getInputLaneSelectionSettings().lanePriority, 5);
    EXPECT_EQ (engine->getInputLaneSeed(), 0x10u);
    lanes.maximumLanes = 0;
    engine->setInputLaneSelectionSettings (lanes, 7);
    EXPECT_EQ (engine->getInputLaneSelectionSettings().maximumLanes, 1);

    engine->setLatchMode (9);
    engine->setPatternResetMode (-2);
    EXPECT_EQ (engine->getLatchMode(), 3);
    EXPECT_EQ (engine->getPatternResetMode(), 0);

    engine->setGlobalVelocityScale (1.5f);
    EXPECT_FLOAT_EQ (engine->getGlobalVelocityScale(), 1.5f);
    engine->setGlobalVelocityScale (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (engine->getGlobalVelocityScale(), 1.0f);

    marlume::arp::ResampledPlaybackSettings playback;
    playback.manualRoot = 72;
    playback.rateSync = true;
    engine->setResampledPlaybackSettings (playback);
    EXPECT_EQ (engine->getResampledPlaybackSettings(), playback);
}

TEST (NuvraArpEngine, PatternRestartFlagIsOredIn)
{
    auto engine = std::make_unique<NuvraArpEngine>();
    const auto pattern = std::make_unique<SourcePatternSnapshot> (SourcePatternGenerator::generate ({}));

    engine->prepare (44100.0, 256);
    EXPECT_TRUE (engine->isPatternRestartPending());
    engine->setSourcePatternSnapshot (*pattern, false);
    EXPECT_TRUE (engine->isPatternRestartPending()) << "false must not clear a pending restart";
    EXPECT_EQ (engine->getSourcePattern(), *pattern);
}
} // namespace

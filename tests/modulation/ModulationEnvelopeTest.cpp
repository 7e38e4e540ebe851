/*
 * Pins down, sample by sample, how ModulationEnvelope moves through its stages and how
 * MultiEnvelopeEngine runs four of them. The early tests fix lengths, end points and curves with
 * worked numbers, followed by retiming, loops, clamping and masks. The last three play two copies
 * through the same events, one per sample and one in bulk, and demand equal state. The stage
 * changes within the call that returns a stage's last sample, so getStage() after that call
 * already names the next stage.
 */
#include <gtest/gtest.h>

#include "modulation/MultiEnvelopeEngine.h"

#include <cmath>
#include <random>
#include <vector>

using namespace marlume::modulation;

namespace
{
// Curves and depth keep the defaults of EnvelopeParameters. Velocity is set to 0, so a test of
// velocity scaling has to set it itself, as the frame tests do.
EnvelopeParameters makeParameters (float attack, float hold, float decay, float sustain, float release)
{
    EnvelopeParameters p;
    p.attack = attack;
    p.hold = hold;
    p.decay = decay;
    p.sustain = sustain;
    p.release = release;
    p.velocity = 0.0f;
    return p;
}

ModulationEnvelope makeEnvelope (double rate, const EnvelopeParameters& p)
{
    ModulationEnvelope e;
    e.setSampleRate (rate);
    e.setParameters (p);
    return e;
}

// Start and end count the stages: 0 is attack, 1 hold, 2 decay. Direction 0 starts over from the
// first stage and 1 walks back and forth. Repeats of 0 loop without end, while 2 gives two more
// passes after the first.
EnvelopeLoopSettings makeLoop (int start, int end, int direction, int repeats)
{
    EnvelopeLoopSettings loop;
    loop.enabled = true;
    loop.start = start;
    loop.end = end;
    loop.direction = direction;
    loop.repeats = repeats;
    return loop;
}

// Plays n samples and records every stage entered (with its direction), in order.
struct StageWalk
{
    std::vector<std::pair<EnvelopeStage, bool>> stages;
    std::vector<float> levels;
};

StageWalk walk (ModulationEnvelope& e, int samples)
{
    StageWalk w;
    // The stage before the first sample is recorded too, so the list begins with the one the note
    // on entered.
    w.stages.push_back ({ e.getStage(), e.isLoopReversing() });

    for (int i = 0; i < samples; ++i)
    {
        w.levels.push_back (e.getNextRawValue());
        const std::pair<EnvelopeStage, bool> now { e.getStage(), e.isLoopReversing() };
        // A loop over a single stage played forwards enters the same stage in the same direction
        // again, so the pair does not change; position 0 is what shows the restart.
        const auto restartedLoopStage = e.getPosition() == 0 && e.isLoopActive();

        if (now != w.stages.back() || restartedLoopStage)
            w.stages.push_back (now);
    }

    return w;
}
} // namespace

TEST (ModulationEnvelope, StageLengthsFollowSinglePrecisionTimes)
{
    struct Case { float seconds; double rate; int expected; };
    // Lengths are the time as a float multiplied by the rate, rounded up, and at least 1. The
    // nearest float to 0.2 lies slightly above it, so 0.2 x 48000 gives just over 9600 and becomes
    // 9601, while 1.0 is exact and gives 44100.
    const Case cases[] = {
        { 0.2f, 48000.0, 9601 }, { 0.001f, 48000.0, 49 }, { 0.0f, 48000.0, 1 },
        { 0.0005f, 44100.0, 23 }, { 1.0f, 44100.0, 44100 }, { 20.0f, 96000.0, 1920000 },
    };

    for (const auto& c : cases)
    {
        ModulationEnvelope e;
        e.setSampleRate (c.rate);
        EXPECT_EQ (e.getStageLengthForTime (c.seconds), c.expected) << c.seconds << " s at " << c.rate;
    }

    // These lengths fit a fade of 0.003f seconds under the same rounding: 132.3 becomes 133, and
    // just over 144 becomes 145.
    const std::pair<double, int> stealFades[] = { { 44100.0, 133 }, { 48000.0, 145 }, { 96000.0, 289 } };

    for (const auto& [rate, expected] : stealFades)
    {
        auto e = makeEnvelope (rate, makeParameters (0.0f, 0.0f, 0.1f, 1.0f, 0.5f));
        e.noteOn (1.0f);
        // The first sample brings the level to 1, so the fade has the full range to fall through
        // and does not end at once.
        e.getNextRawValue();
        e.beginStealFade();
        EXPECT_EQ (e.getStage(), EnvelopeStage::StealFade);
        EXPECT_EQ (e.getStageLength(), expected);

        int samples = 0;
        float previous = 1.0f;

        // Ends only when the envelope reaches Idle by itself; the level may stay equal but must
        // not rise on the way.
        while (e.getStage() != EnvelopeStage::Idle)
        {
            const auto v = e.getNextRawValue();
            EXPECT_LE (v, previous);
            previous = v;
            ++samples;
        }

        EXPECT_LE (samples, expected);
        EXPECT_GE (samples, expected - 1); // the last sample would be 0 and ends it at once
    }
}

TEST (ModulationEnvelope, AttackRunsFromZeroToOneOnItsLastSample)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto e = makeEnvelope (rate, makeParameters (0.01f, 0.0f, 0.1f, 0.5f, 0.2f));
        // 480 samples at 48 kHz and 441 at 44.1 kHz.
        const auto length = e.getStageLengthForTime (0.01f);
        e.noteOn (1.0f);
        ASSERT_EQ (e.getStage(), EnvelopeStage::Attack);

        EXPECT_EQ (e.getNextRawValue(), 0.0f);

        // The ramp divides by length - 1, not by length, so that position 0 gives exactly 0 and
        // the last position exactly 1. At 48 kHz the second sample is 1 / 479.
        for (int i = 1; i < length - 1; ++i)
            EXPECT_NEAR (e.getNextRawValue(), (float) i / (float) (length - 1), 1.0e-6f);

        EXPECT_EQ (e.getNextRawValue(), 1.0f);
        EXPECT_EQ (e.getStage(), EnvelopeStage::Decay);
        EXPECT_EQ (e.getNextRawValue(), 1.0f); // first decay sample, p = 0
    }

    // A shaped attack keeps its end points.
    auto curved = makeParameters (0.01f, 0.0f, 0.1f, 0.5f, 0.2f);
    // A curve of -1 raises the position to the fifth power, which keeps 0 and 1 where they are.
    curved.attackCurve = -1.0f;
    auto e = makeEnvelope (48000.0, curved);
    e.noteOn (1.0f);
    EXPECT_EQ (e.getNextRawValue(), 0.0f);
    // The straight attack would give 1 / 479, about 0.0021, at this sample.
    EXPECT_NEAR (e.getNextRawValue(), std::pow (1.0f / 479.0f, 5.0f), 1.0e-9f);
}

TEST (ModulationEnvelope, SkippedAttackAndOneSampleStages)
{
    // Attack 0, loop off: the first output is already 1.
    auto e = makeEnvelope (48000.0, makeParameters (0.0f, 0.0f, 0.1f, 0.5f, 0.2f));
    e.noteOn (1.0f);
    EXPECT_EQ (e.getStage(), EnvelopeStage::Decay);
    EXPECT_EQ (e.getNextRawValue(), 1.0f);

    auto held = makeEnvelope (48000.0, makeParameters (0.0f, 0.01f, 0.1f, 0.5f, 0.2f));
    held.noteOn (1.0f);
    EXPECT_EQ (held.getStage(), EnvelopeStage::Hold);
    EXPECT_EQ (held.getNextRawValue(), 1.0f);

    // Loop on: the attack is entered, one sample long, and yields 1.
    auto looped = makeEnvelope (48000.0, makeParameters (0.0f, 0.0f, 0.1f, 0.5f, 0.2f));
    // A loop that starts at stage 0 needs the attack to exist, so a time of 0 no longer skips it.
    looped.setLoopSettings (makeLoop (0, 2, 0, 0));
    looped.noteOn (1.0f);
    EXPECT_EQ (looped.getStage(), EnvelopeStage::Attack);
    EXPECT_EQ (looped.getStageLength(), 1);
    // A stage of one sample has no way to run from 0 to 1 and gives its end value.
    EXPECT_EQ (looped.getNextRawValue(), 1.0f);
}

TEST (ModulationEnvelope, FullSustainHoldsOneThroughTheDecay)
{
    // With sustain at 1 the decay has nothing to fall through, yet it must still last its full
    // length before the sustain begins.
    auto e = makeEnvelope (48000.0, makeParameters (0.0f, 0.0f, 0.01f, 1.0f, 0.2f));
    e.noteOn (1.0f);
    const auto decayLength = e.getStageLength();

    for (int i = 0; i < decayLength; ++i)
    {
        EXPECT_EQ (e.getStage(), EnvelopeStage::Decay);
        EXPECT_EQ (e.getNextRawValue(), 1.0f);
    }

    EXPECT_EQ (e.getStage(), EnvelopeStage::Sustain);
}

TEST (ModulationEnvelope, ReleaseAndSilence)
{
    // A note off while idle or silent ends at once.
    auto idle = makeEnvelope (48000.0, makeParameters (0.01f, 0.0f, 0.1f, 0.5f, 0.2f));
    idle.noteOff();
    EXPECT_EQ (idle.getStage(), EnvelopeStage::Idle);

    // Unlike the idle case a note has started here, but no sample has been taken, so there is
    // nothing to release.
    auto silent = makeEnvelope (48000.0, makeParameters (0.01f, 0.0f, 0.1f, 0.0f, 0.2f));
    silent.noteOn (1.0f);
    silent.noteOff(); // attack position 0: level 0
    EXPECT_EQ (silent.getStage(), EnvelopeStage::Idle);

    // The release starts from the sustain level and ends as soon as it is silent.
    auto steep = makeParameters (0.0f, 0.0f, 0.0f, 0.5f, 0.01f);
    steep.releaseCurve = 1.0f; // u^8
    auto e = makeEnvelope (48000.0, steep);
    e.noteOn (1.0f);
    // The first sample uses up the decay, which is one sample long at time 0; the second is taken
    // in the sustain.
    e.getNextRawValue();
    e.getNextRawValue();
    ASSERT_EQ (e.getStage(), EnvelopeStage::Sustain);
    e.noteOff();
    EXPECT_EQ (e.getStage(), EnvelopeStage::Release);
    EXPECT_EQ (e.getReleaseStartLevel(), 0.5f);
    EXPECT_EQ (e.getStageLength(), 480);
    // The first release sample repeats the start level, because the release position begins at 0.
    EXPECT_EQ (e.getNextRawValue(), 0.5f);

    // Starts at 1 for the release sample already taken above.
    int samples = 1;

    while (e.getStage() == EnvelopeStage::Release)
    {
        e.getNextRawValue();
        ++samples;
    }

    // 0.5 x (1 - k / 479)^8 <= 1e-6 first at k = 387, the 388th sample.
    EXPECT_EQ (samples, 388);
    EXPECT_EQ (e.getLevel(), 0.0f);
}

TEST (ModulationEnvelope, NoteOffAfterSkippedAttackReleasesFromTheSynchronisedLevel)
{
    auto e = makeEnvelope (48000.0, makeParameters (0.01f, 0.0f, 0.1f, 0.5f, 0.2f));
    e.noteOn (1.0f);
    e.getNextRawValue();
    // One sample read and 200 skipped put the position at 201, while the last value returned is
    // still the 0 of position 0.
    e.advanceWithoutOutput (200);
    EXPECT_EQ (e.getStage(), EnvelopeStage::Attack);
    EXPECT_EQ (e.getPosition(), 201);

    e.noteOff();
    EXPECT_EQ (e.getStage(), EnvelopeStage::Release);
    // The level has to be worked out from the position, 201 / 479 or about 0.42. Taken from the
    // last returned value it would be 0, and the release would end at once.
    EXPECT_NEAR (e.getReleaseStartLevel(), 201.0f / 479.0f, 1.0e-6f);
}

TEST (ModulationEnvelope, ChangedTimeKeepsTheProportionOfTheRunningStage)
{
    auto p = makeParameters (0.0f, 0.0f, 0.1f, 0.2f, 0.2f);
    auto e = makeEnvelope (48000.0, p);
    e.noteOn (1.0f);
    ASSERT_EQ (e.getStage(), EnvelopeStage::Decay);
    ASSERT_EQ (e.getStageLength(), 4801);

    // 2400 of 4801 samples puts the position at 2400 / 4800, the middle of the decay.
    for (int i = 0; i < 2400; ++i)
        e.getNextRawValue();

    p.decay = 0.2f;
    e.setParameters (p);
    EXPECT_EQ (e.getStageLength(), 9601);
    EXPECT_EQ (e.getPosition(), 4800); // 9601 x 2400 / 4801 = 4799.5, ties to even
    // Still the middle after the change: 4800 / 9600 = 0.5. The default decay squares what is
    // left, so the level is 0.2 + 0.8 x 0.5 x 0.5 = 0.4.
    EXPECT_NEAR (e.getNextRawValue(), 0.2f + 0.8f * 0.25f, 1.0e-4f);
}

TEST (ModulationEnvelope, ForwardLoopWithRepeatsPlaysThreeTimesThenSustains)
{
    auto e = makeEnvelope (1000.0, makeParameters (0.01f, 0.005f, 0.01f, 0.3f, 0.1f));
    // Loops attack to decay forwards, with two repeats after the first pass.
    e.setLoopSettings (makeLoop (0, 2, 0, 2));
    e.noteOn (1.0f);

    const auto w = walk (e, 200);
    int attacks = 0;

    for (const auto& s : w.stages)
        attacks += s.first == EnvelopeStage::Attack ? 1 : 0;

    EXPECT_EQ (attacks, 3);
    EXPECT_EQ (w.stages.back().first, EnvelopeStage::Sustain);
    EXPECT_EQ (e.getLevel(), 0.3f);
    // Counts the repeats done, so three passes leave it at 2.
    EXPECT_EQ (e.getLoopPassCount(), 2);

    // Each pass: 10 attack, 5 hold, 10 decay samples; the sustain starts after three.
    const auto sustainStart = 3 * 25;
    // Sample 74 is the last of the third decay and has already arrived at the sustain level.
    EXPECT_EQ (w.levels[(size_t) sustainStart - 1], 0.3f);
    EXPECT_EQ (w.levels[25], 0.0f); // second pass starts from the attack again
}

TEST (ModulationEnvelope, BackAndForthLoopWalksBackToTheStart)
{
    // 1/256 s and 1/512 s are exact: stages of 4 and 2 samples at 1024 Hz.
    auto e = makeEnvelope (1024.0, makeParameters (1.0f / 256.0f, 1.0f / 512.0f, 1.0f / 256.0f, 0.3f, 0.1f));
    e.setLoopSettings (makeLoop (0, 2, 1, 0));
    e.noteOn (1.0f);

    // Forwards 4, 2 and 4 samples, back 4, 2 and 4, forwards again 4, and one sample of the hold:
    // 25 in all. The stages at both ends are played twice in a row, once in each direction.
    const auto w = walk (e, 4 + 2 + 4 + 4 + 2 + 4 + 4 + 1);
    using S = EnvelopeStage;
    // The flag is the direction, true while walking back. Decay and attack therefore appear as two
    // entries each around the turn.
    const std::vector<std::pair<S, bool>> expected {
        { S::Attack, false }, { S::Hold, false }, { S::Decay, false }, { S::Decay, true },
        { S::Hold, true }, { S::Attack, true }, { S::Attack, false }, { S::Hold, false },
    };
    EXPECT_EQ (w.stages, expected);
}

TEST (ModulationEnvelope, BackAndForthOverTheDecaySwingsUntilNoteOff)
{
    auto e = makeEnvelope (1000.0, makeParameters (0.002f, 0.0f, 0.01f, 0.25f, 0.05f));
    // Start and end are both the decay, so the loop swings between 1 and the sustain level without
    // ever entering the sustain.
    e.setLoopSettings (makeLoop (2, 2, 1, 0));
    e.noteOn (1.0f);

    float low = 1.0f, high = 0.0f;

    for (int i = 0; i < 500; ++i)
    {
        const auto v = e.getNextRawValue();

        // Skips the attack and the hold, which come before the loop. The attack takes 3 samples,
        // because the float 0.002 lies slightly above 0.002 and the length rounds up.
        if (i > 5)
        {
            low = std::min (low, v);
            high = std::max (high, v);
            ASSERT_EQ (e.getStage(), EnvelopeStage::Decay);
        }
    }

    // Exact equality holds because each pass includes both end points of the decay.
    EXPECT_EQ (low, 0.25f);
    EXPECT_EQ (high, 1.0f);

    const auto before = e.getLevel();
    e.noteOff();
    EXPECT_EQ (e.getStage(), EnvelopeStage::Release);
    // The release starts from wherever the swing stands, not from the sustain level.
    EXPECT_EQ (e.getReleaseStartLevel(), before);
}

TEST (ModulationEnvelope, LoopSettingsAreSanitisedAndEngageDuringTheNote)
{
    ModulationEnvelope e;
    // The start is limited to 2, the end may not lie before the start and so becomes 2 as well,
    // the unknown direction 7 turns into 0, and repeats stop at 64.
    e.setLoopSettings ({ true, 5, -3, 7, 100 });
    EXPECT_EQ (e.getLoopSettings(), (EnvelopeLoopSettings { true, 2, 2, 0, 64 }));

    // Enabling a loop in sustain jumps to the loop start at once.
    auto s = makeEnvelope (1000.0, makeParameters (0.01f, 0.0f, 0.01f, 0.4f, 0.1f));
    s.noteOn (1.0f);

    // Attack and decay take 10 samples each and the hold is skipped, so 30 samples reach well into
    // the sustain.
    for (int i = 0; i < 30; ++i)
        s.getNextRawValue();

    ASSERT_EQ (s.getStage(), EnvelopeStage::Sustain);
    // A loop from 1 to 2 starts at the hold, which is entered from its beginning even though its
    // time is 0.
    s.setLoopSettings (makeLoop (1, 2, 0, 0));
    EXPECT_EQ (s.getStage(), EnvelopeStage::Hold);
    EXPECT_EQ (s.getPosition(), 0);
    EXPECT_TRUE (s.isLoopActive());

    // Disabling it while reversing continues forwards from the same level.
    auto r = makeEnvelope (1000.0, makeParameters (0.0f, 0.0f, 0.02f, 0.0f, 0.1f));
    // A sustain of 0 lets the decay fall all the way, so the direction can be read from the levels
    // alone.
    r.setLoopSettings (makeLoop (2, 2, 1, 0));
    r.noteOn (1.0f);

    for (int i = 0; i < 1 + 1 + 21 + 7; ++i) // attack, hold, decay, 7 samples back
        r.getNextRawValue();

    ASSERT_TRUE (r.isLoopReversing());
    ASSERT_EQ (r.getStage(), EnvelopeStage::Decay);
    const auto last = r.getLevel();
    // Copies the settings in force and changes only the flag, so the loop's range and direction
    // stay the same.
    auto disabled = r.getLoopSettings();
    disabled.enabled = false;
    r.setLoopSettings (disabled);
    EXPECT_FALSE (r.isLoopActive());

    // Reversing, the level was rising; forwards it falls again from there.
    const auto next = r.getNextRawValue();
    // The bound of 0.1 on either side rules out a jump to the top or the bottom of the decay,
    // while leaving room for one step of the curve.
    EXPECT_GT (next, last - 0.1f);
    EXPECT_LT (next, last + 0.1f);
    EXPECT_LT (r.getNextRawValue(), next);
}

TEST (MultiEnvelopeEngine, AppliesOnlyChangedSetsAndHonoursMasks)
{
    MultiEnvelopeEngine engine;
    engine.setSampleRate (48000.0);

    auto sets = MultiEnvelopeEngine::getDefaultParameterSets();
    engine.setParameters (sets);
    EXPECT_EQ (engine.getEnvelope (0).getParameters().sustain, 1.0f);
    EXPECT_EQ (engine.getEnvelope (1).getParameters().decay, 0.25f);

    auto changed = sets;
    changed[1].sustain = 0.7f;
    changed[2].sustain = 0.6f;
    // An empty mask applies nothing: the envelope keeps its sustain of 0, and the applied sets
    // still equal the first ones.
    engine.setParametersMasked (changed, 0u);
    EXPECT_EQ (engine.getEnvelope (1).getParameters().sustain, 0.0f);
    EXPECT_TRUE (MultiEnvelopeEngine::parameterSetsEqual (engine.getAppliedParameters(), sets));

    // Bit 1 selects envelope 2 alone, so the change waiting for envelope 3 stays out.
    engine.setParametersMasked (changed, 0b0010u);
    EXPECT_EQ (engine.getEnvelope (1).getParameters().sustain, 0.7f);
    EXPECT_EQ (engine.getEnvelope (2).getParameters().sustain, 0.0f);

    auto withNan = sets;
    withNan[3].attack = std::nanf ("");
    // A NaN is not equal to itself, so sets that hold one never compare as equal, not even with
    // themselves.
    EXPECT_FALSE (MultiEnvelopeEngine::parameterSetsEqual (withNan, withNan));
    engine.setParameters (withNan); // a NaN keeps the previous value
    EXPECT_EQ (engine.getEnvelope (3).getParameters().attack, 0.0005f);

    // Clamping of out-of-range values.
    auto wild = sets;
    // The values follow the field order of EnvelopeParameters: attack, hold, decay, sustain,
    // release, velocity, depth, then the three curves. A field added in between would shift them.
    wild[0] = { -1.0f, 50.0f, 30.0f, 2.0f, 0.0f, 3.0f, -1.0f, 5.0f, -5.0f, 0.5f };
    engine.setParameters (wild);
    const auto& p = engine.getEnvelope (0).getParameters();
    EXPECT_EQ (p.attack, 0.0f);
    EXPECT_EQ (p.hold, 10.0f);
    EXPECT_EQ (p.decay, 20.0f);
    EXPECT_EQ (p.sustain, 1.0f);
    EXPECT_EQ (p.release, 0.001f);
    EXPECT_EQ (p.velocity, 1.0f);
    EXPECT_EQ (p.depth, 0.0f);
    EXPECT_EQ (p.attackCurve, 1.0f);
    EXPECT_EQ (p.decayCurve, -1.0f);
}

TEST (MultiEnvelopeEngine, FrameScalesByVelocityAndDepthAndSettlesInSustain)
{
    MultiEnvelopeEngine engine;
    engine.setSampleRate (1000.0);
    auto sets = MultiEnvelopeEngine::getDefaultParameterSets();

    for (auto& s : sets)
    {
        // A decay of 5 samples, so the ten frames further down are enough to reach the sustain.
        s = makeParameters (0.0f, 0.0f, 0.005f, 0.6f, 0.1f);
        s.velocity = 1.0f;
        s.depth = 0.5f;
    }

    engine.setParameters (sets);
    engine.noteOn (0.5f);

    MultiEnvelopeFrame out;
    // Refused here because the envelope is still in its decay; the settled frame is for envelopes
    // whose level no longer moves.
    EXPECT_FALSE (engine.prepareSettledSustainFrame (0b0001, out));

    // False for the second argument leaves the envelopes outside the mask where they stand.
    auto frame = engine.getNextFrame (0b0001, false);
    EXPECT_EQ (frame.levels[0], 1.0f);
    // The velocity amount is 1, so the note's 0.5 scales the level fully: 1 x 0.5 = 0.5, and the
    // depth of 0.5 then gives 0.25.
    EXPECT_EQ (frame.velocityScaled[0], 0.5f);
    EXPECT_EQ (frame.depthScaled[0], 0.25f);
    EXPECT_EQ (frame.levels[1], 0.0f); // not selected, not advanced
    EXPECT_EQ (engine.getEnvelope (1).getPosition(), 0);

    // True steps the unselected envelopes as well, so envelope 2 reaches its sustain without
    // having been read.
    for (int i = 0; i < 10; ++i)
        engine.getNextFrame (0b0001, true);

    EXPECT_EQ (engine.getEnvelope (1).getStage(), EnvelopeStage::Sustain);
    ASSERT_TRUE (engine.prepareSettledSustainFrame (0b0011, out));
    EXPECT_EQ (out.levels[1], 0.6f);
    EXPECT_FLOAT_EQ (out.depthScaled[1], 0.5f * 0.5f * 0.6f);
}

// Skipping stretches with advanceWithoutOutput (bulk and single) must leave
// every envelope exactly where per-sample stepping leaves it.
TEST (ModulationEnvelope, SkippingMatchesPerSampleSteppingUnderRandomEvents)
{
    // The fixed seed repeats the same events on each run of the same build. The order in which the
    // draws inside one argument list happen is up to the compiler, but both envelopes get the same
    // result.
    std::mt19937 rng (20261213);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int run = 0; run < 40; ++run)
    {
        auto p = makeParameters (unit (rng) * 0.02f, unit (rng) < 0.5f ? 0.0f : unit (rng) * 0.01f,
                                 unit (rng) * 0.02f, unit (rng) < 0.2f ? 1.0f : unit (rng), 0.001f + unit (rng) * 0.03f);
        p.attackCurve = unit (rng) * 2.0f - 1.0f;
        p.decayCurve = unit (rng) < 0.3f ? 0.0f : unit (rng) * 2.0f - 1.0f;
        p.releaseCurve = unit (rng) < 0.3f ? 0.0f : unit (rng) * 2.0f - 1.0f;

        auto stepped = makeEnvelope (8000.0, p);
        // Copied before the note on; from here each event must go to both, in the same order.
        auto skipped = stepped;

        if (unit (rng) < 0.5f)
        {
            // The loop starts at any of the three stages and always ends with the decay, with 0 to
            // 2 repeats.
            const auto loop = makeLoop ((int) (unit (rng) * 3.0f), 2, unit (rng) < 0.5f ? 1 : 0, (int) (unit (rng) * 3.0f));
            stepped.setLoopSettings (loop);
            skipped.setLoopSettings (loop);
        }

        stepped.noteOn (0.8f);
        skipped.noteOn (0.8f);

        for (int event = 0; event < 30; ++event)
        {
            // Up to 199 samples at 8 kHz, longer than many of the stages, so one skip may cross
            // several of them. A count of 0 is possible and must change nothing.
            const auto count = (int) (unit (rng) * 200.0f);

            for (int i = 0; i < count; ++i)
                stepped.getNextRawValue();

            if (unit (rng) < 0.5f)
                skipped.advanceWithoutOutput (count);
            else
                for (int i = 0; i < count; ++i)
                    skipped.advanceWithoutOutput();

            ASSERT_EQ (skipped.getStage(), stepped.getStage()) << "run " << run << " event " << event;
            ASSERT_EQ (skipped.getPosition(), stepped.getPosition());
            ASSERT_EQ (skipped.getStageLength(), stepped.getStageLength());
            // Reads one sample from each, which compares the level and keeps the two at the same
            // position for the next stretch.
            ASSERT_EQ (skipped.getNextRawValue(), stepped.getNextRawValue());

            // One draw picks the event: below 0.1 a note off, up to 0.15 a steal fade, up to 0.3 a
            // new note, and otherwise the envelopes run on undisturbed.
            const auto choice = unit (rng);

            if (choice < 0.1f)
            {
                stepped.noteOff();
                skipped.noteOff();
            }
            else if (choice < 0.15f)
            {
                stepped.beginStealFade();
                skipped.beginStealFade();
            }
            else if (choice < 0.3f)
            {
                const auto velocity = unit (rng);
                stepped.noteOn (velocity);
                skipped.noteOn (velocity);
            }

            // A release that starts straight after a skip must find the level of the current
            // position, so this is compared after the event.
            ASSERT_EQ (skipped.getReleaseStartLevel(), stepped.getReleaseStartLevel());
        }
    }
}

// Stepping a run of samples at once (a stage's stretch together) against
// per-sample stepping, bit for bit: random times (stages of 1 to a few
// hundred samples, so both the four-wide and the leftover samples run),
// curves straight and bent, full sustain, forward and back-and-forth loops
// with and without repeats; between runs the note is released, stolen or
// struck again, the times change under a running stage (the position may
// land on the stage's end) and the loop comes and goes.
TEST (ModulationEnvelope, RunsOfSamplesMatchPerSampleStepping)
{
    std::mt19937 rng (20261216);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto randomParameters = [&]
    {
        auto p = makeParameters (unit (rng) < 0.1f ? 0.0f : unit (rng) * 0.04f, unit (rng) < 0.5f ? 0.0f : unit (rng) * 0.01f,
                                 unit (rng) * 0.04f, unit (rng) < 0.2f ? 1.0f : unit (rng), 0.001f + unit (rng) * 0.03f);
        p.attackCurve = unit (rng) < 0.5f ? 0.0f : unit (rng) * 2.0f - 1.0f;
        p.decayCurve = unit (rng) < 0.5f ? 0.0f : unit (rng) * 2.0f - 1.0f;
        p.releaseCurve = unit (rng) < 0.3f ? 0.0f : unit (rng) * 2.0f - 1.0f;
        return p;
    };

    for (int run = 0; run < 60; ++run)
    {
        auto stepped = makeEnvelope (8000.0, randomParameters());
        if (unit (rng) < 0.6f)
            stepped.setLoopSettings (makeLoop ((int) (unit (rng) * 3.0f), 2, unit (rng) < 0.5f ? 1 : 0, (int) (unit (rng) * 3.0f)));
        // Copied after the loop is set, so both sides carry it into the note on.
        auto together = stepped;
        stepped.noteOn (0.8f);
        together.noteOn (0.8f);

        for (int event = 0; event < 40; ++event)
        {
            const auto count = (int) (unit (rng) * 300.0f);
            const auto stopWhenIdle = unit (rng) < 0.5f;
            // One element more than the run may write, filled with -1, a value no level between 0
            // and 1 can take.
            std::vector<float> expected, levels ((std::size_t) count + 1, -1.0f);
            for (int i = 0; i < count; ++i)
            {
                // The sample on which the envelope falls idle still counts. An envelope idle from
                // the start therefore gives one sample before the break, and the run must do the
                // same.
                expected.push_back (stepped.getNextRawValue());
                if (stopWhenIdle && stepped.getStage() == EnvelopeStage::Idle)
                    break;
            }

            const auto taken = together.getNextRawValues (levels.data(), count, stopWhenIdle);
            ASSERT_EQ (taken, (int) expected.size()) << "run " << run << " event " << event;
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ (levels[i], expected[i]) << "run " << run << " event " << event << " sample " << i;
            // The element after the run must still hold the -1, so nothing was written past count.
            ASSERT_EQ (levels[(std::size_t) count], -1.0f);
            ASSERT_EQ (together.getStage(), stepped.getStage());
            ASSERT_EQ (together.getPosition(), stepped.getPosition());
            ASSERT_EQ (together.getStageLength(), stepped.getStageLength());
            ASSERT_EQ (together.getLevel(), stepped.getLevel());
            ASSERT_EQ (together.isLoopActive(), stepped.isLoopActive());
            ASSERT_EQ (together.isLoopReversing(), stepped.isLoopReversing());
            ASSERT_EQ (together.getLoopPassCount(), stepped.getLoopPassCount());

            const auto choice = unit (rng);
            // Applies one event to both envelopes. Random values for it are drawn in the lambda's
            // capture, once; a draw inside the body would give the two envelopes different values.
            const auto both = [&] (auto&& f) { f (stepped); f (together); };
            // The limits share out the events: 8 % note off, 4 % steal fade, 10 % new note, 13 %
            // new times, 7 % loop on or off, and nothing for the rest.
            if (choice < 0.08f)
                both ([] (ModulationEnvelope& e) { e.noteOff(); });
            else if (choice < 0.12f)
                both ([] (ModulationEnvelope& e) { e.beginStealFade(); });
            else if (choice < 0.22f)
                both ([v = unit (rng)] (ModulationEnvelope& e) { e.noteOn (v); });
            else if (choice < 0.35f)
                both ([p = randomParameters()] (ModulationEnvelope& e) { e.setParameters (p); });
            else if (choice < 0.42f)
                both ([loop = makeLoop ((int) (unit (rng) * 3.0f), 2, unit (rng) < 0.5f ? 1 : 0, 0), off = unit (rng) < 0.5f] (ModulationEnvelope& e)
                      { e.setLoopSettings (off ? EnvelopeLoopSettings{} : loop); });

            // The loop's engagement shows in the level a release starts from.
            ASSERT_EQ (together.getReleaseStartLevel(), stepped.getReleaseStartLevel());
        }
    }
}

// A run of frames against per-sample frames: the envelopes of the mask
// written out, envelope 1's velocity-scaled levels, the others stepped or
// left, and the run cut after the sample on which envelope 1 falls idle.
TEST (MultiEnvelopeEngine, RunOfFramesMatchesPerSampleFrames)
{
    auto sets = MultiEnvelopeEngine::getDefaultParameterSets();
    // A short release for envelope 1, about 33 samples at 8 kHz, so that it falls idle soon after
    // the note off and ends the test.
    sets[0] = makeParameters (0.01f, 0.0f, 0.02f, 0.5f, 0.004f);
    sets[0].velocity = 0.7f;
    sets[1] = makeParameters (0.013f, 0.002f, 0.011f, 0.25f, 0.05f);
    sets[1].depth = 0.6f;
    sets[2] = makeParameters (0.002f, 0.0f, 0.03f, 0.8f, 0.01f);
    sets[2].decayCurve = 0.4f;
    EnvelopeLoopSettingsSet loops{};
    // Only envelope 2 loops, without end, so it is still moving while the others rest in their
    // sustain.
    loops[1] = makeLoop (0, 2, 1, 0);

    for (const auto& [mask, advanceUnselected] : {std::pair{0b0001, true}, std::pair{0b0011, false}, std::pair{0b0110, true}, std::pair{0b1111, true}})
    {
        SCOPED_TRACE (mask);
        MultiEnvelopeEngine stepped;
        stepped.setSampleRate (8000.0);
        stepped.setParameters (sets);
        stepped.setLoopSettings (loops);
        stepped.noteOn (0.6f);
        // Copied after the note on, so both engines start from the same sample of the same note.
        auto together = stepped;

        std::array<std::array<float, MultiEnvelopeEngine::maxFrameRun>, 4> depth{};
        std::array<float, MultiEnvelopeEngine::maxFrameRun> velocity{};
        const std::array<float*, 4> out{depth[0].data(), depth[1].data(), depth[2].data(), depth[3].data()};
        int total = 0;
        // Runs until envelope 1 is idle; 80 calls are the limit should it never get there.
        for (int call = 0; call < 80 && together.getEnvelope (0).getStage() != EnvelopeStage::Idle; ++call)
        {
            if (call == 40)
            {
                stepped.noteOff();
                together.noteOff();
            }
            // Varies the length from call to call between 1 and maxFrameRun, so the runs cut the
            // stages at different places.
            const auto n = 1 + (call * 37) % MultiEnvelopeEngine::maxFrameRun;
            const auto taken = together.getNextFrames ((std::uint8_t) mask, advanceUnselected, n, out, velocity.data());
            int expectedTaken = 0;
            for (int s = 0; s < n; ++s)
            {
                // Bit 0 is added because a run always plays envelope 1, whose velocity levels it
                // writes out. For mask 0b0110 the reference therefore has to read it as well.
                const auto frame = stepped.getNextFrame ((std::uint8_t) (mask | 1), advanceUnselected);
                ++expectedTaken;
                // Checked before the arrays are read, since entries past the samples taken do not
                // belong to this run.
                ASSERT_LT (s, taken) << "call " << call;
                ASSERT_EQ (velocity[(std::size_t) s], frame.velocityScaled[0]) << "call " << call << " sample " << s;
                for (std::size_t k = 0; k < 4; ++k)
                    if (((mask | 1) & (1 << k)) != 0)
                    {
                        ASSERT_EQ (depth[k][(std::size_t) s], frame.depthScaled[k]) << "call " << call << " sample " << s;
                    }
                // The idle sample itself has been counted and compared by now, so the run must end
                // after it and not before.
                if (frame.levels[0] == 0.0f && stepped.getEnvelope (0).getStage() == EnvelopeStage::Idle)
                    break;
            }
            ASSERT_EQ (taken, expectedTaken) << "call " << call;
            total += taken;
            // The frame each engine keeps must be that of the last sample taken, also when the run
            // was cut short.
            const auto& a = together.getFrame();
            const auto& b = stepped.getFrame();
            ASSERT_EQ (a.levels, b.levels);
            ASSERT_EQ (a.velocityScaled, b.velocityScaled);
            ASSERT_EQ (a.depthScaled, b.depthScaled);
            for (int k = 0; k < 4; ++k)
            {
                ASSERT_EQ (together.getEnvelope (k).getStage(), stepped.getEnvelope (k).getStage()) << k;
                ASSERT_EQ (together.getEnvelope (k).getPosition(), stepped.getEnvelope (k).getPosition()) << k;
            }
        }
        EXPECT_EQ (together.getEnvelope (0).getStage(), EnvelopeStage::Idle);
        // Makes sure that a good stretch of the note was compared and that the loop did not end
        // early.
        EXPECT_GT (total, 1000);
    }
}

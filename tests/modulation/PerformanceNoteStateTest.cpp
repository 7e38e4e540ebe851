/*
 * Drives a PerformanceNoteState through noteOn calls and compares the values each call returns.
 * The generator state, the last seed and the note count carry over from note to note and decide
 * the random, alternate and counter values, so the order of calls in a test is part of its
 * expected result. For an accepted note, key and velocity come from the note itself, looked up in
 * the maps of the settings passed with it.
 */
#include <gtest/gtest.h>

#include "modulation/PerformanceNoteState.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace marlume::modulation;

namespace
{
std::vector<float> randomSequence (PerformanceNoteState& state, const PerformanceSourceSettings& settings, int notes)
{
    std::vector<float> values;

    for (int i = 0; i < notes; ++i)
        values.push_back (state.noteOn (settings, 60, 0.8f).random);

    return values;
}
} // namespace

TEST (PerformanceNoteState, RandomSequenceIsTheSeededXorshift)
{
    PerformanceNoteState state;
    const PerformanceSourceSettings settings;
    const auto values = randomSequence (state, settings, 3);
    EXPECT_EQ (values, (std::vector<float> { 0.2526669204235077f, 0.5698249936103821f, 0.6096173524856567f }));
    // Divided by 2^32 this state is about 0.6096173, the third expected value: a random value is
    // the generator state scaled to 0..1.
    EXPECT_EQ (state.getRandomState(), 2618286376u);
    EXPECT_EQ (state.getLastSeed(), 1831565813u);

    // Seed 0 plays the same sequence as 1831565813.
    PerformanceNoteState zero;
    PerformanceSourceSettings zeroSeed;
    zeroSeed.randomSeed = 0;
    EXPECT_EQ (randomSequence (zero, zeroSeed, 3), values);

    for (const auto v : randomSequence (zero, zeroSeed, 2000))
        ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
}

TEST (PerformanceNoteState, SeedChangesRestartTheSequence)
{
    PerformanceSourceSettings a;
    a.randomSeed = 1234;
    PerformanceSourceSettings b;
    b.randomSeed = 777;

    PerformanceNoteState reference;
    const auto fromB = randomSequence (reference, b, 2);

    PerformanceNoteState state;
    const auto firstA = state.noteOn (a, 60, 1.0f).random;
    EXPECT_EQ (state.noteOn (b, 60, 1.0f).random, fromB[0]); // restarted at the changed seed
    EXPECT_EQ (state.noteOn (b, 60, 1.0f).random, fromB[1]); // same seed: continues

    state.restart (1234);
    EXPECT_EQ (state.getNoteCount(), 0u);
    // After the restart, seed 1234 has to begin its sequence again, although seed 777 was in use
    // in between.
    EXPECT_EQ (state.noteOn (a, 60, 1.0f).random, firstA);
    EXPECT_EQ (state.getValues().alternate, 0.0f);
}

TEST (PerformanceNoteState, RejectedNotesChangeNothing)
{
    PerformanceNoteState state;
    const PerformanceSourceSettings settings;
    const auto first = state.noteOn (settings, 64, 0.5f);
    const auto countAfterFirst = state.getNoteCount();
    const auto randomState = state.getRandomState();

    // Each pair breaks one rule: the velocity must be finite and above 0, and the note must lie in
    // 0 to 127.
    const std::pair<int, float> rejected[] = {
        { 64, 0.0f }, { 64, -0.5f }, { 64, std::numeric_limits<float>::quiet_NaN() },
        { 64, std::numeric_limits<float>::infinity() }, { 128, 0.5f }, { -1, 0.5f },
    };

    for (const auto& [note, velocity] : rejected)
    {
        // A rejected note returns the values of the last accepted one. If it moved the generator,
        // the next real note would skip a random value.
        const auto v = state.noteOn (settings, note, velocity);
        EXPECT_EQ (v.random, first.random);
        EXPECT_EQ (v.key, first.key);
        EXPECT_EQ (state.getNoteCount(), countAfterFirst);
        EXPECT_EQ (state.getRandomState(), randomState);
    }

    // The smallest subnormal velocity is accepted.
    state.noteOn (settings, 64, std::numeric_limits<float>::denorm_min());
    EXPECT_EQ (state.getNoteCount(), countAfterFirst + 1);
}

TEST (PerformanceNoteState, AlternateAndCounterFollowTheNoteCount)
{
    struct Case { int length; std::vector<float> expected; };
    // The counter is (note count % length) / (length - 1), so length 3 gives 0, 0.5, 1 and wraps
    // to 0. Length 1 would divide by zero there and has to behave as length 2.
    const Case cases[] = {
        { 4, { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 0.0f } },
        { 1, { 0.0f, 1.0f, 0.0f, 1.0f } },
        { 2, { 0.0f, 1.0f, 0.0f } },
        { 3, { 0.0f, 0.5f, 1.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        PerformanceSourceSettings settings;
        settings.counterLength = c.length;
        PerformanceNoteState state;

        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const auto v = state.noteOn (settings, 60, 1.0f);
            EXPECT_FLOAT_EQ (v.counter, c.expected[i]) << "length " << c.length << " note " << i;
            EXPECT_EQ (v.alternate, (float) (i % 2));
        }
    }

    PerformanceSourceSettings twenty;
    // Length 20 is treated as 16: note 15 reads 15 / 15 = 1 and note 16 wraps to 0, hence the 17
    // notes.
    twenty.counterLength = 20;
    PerformanceNoteState state;

    for (int i = 0; i < 17; ++i)
    {
        const auto v = state.noteOn (twenty, 60, 1.0f);
        EXPECT_FLOAT_EQ (v.counter, (float) (i % 16) / 15.0f);
    }
}

TEST (PerformanceNoteState, KeyAndVelocityMaps)
{
    PerformanceSourceSettings settings;
    PerformanceNoteState state;

    // Identity maps: key = note / 127, velocity = the note velocity.
    auto v = state.noteOn (settings, 100, 0.3f);
    EXPECT_FLOAT_EQ (v.key, 100.0f / 127.0f);
    EXPECT_NEAR (v.velocity, 0.3f, 1.0e-6f);

    // An entry above 1 reads as 1, and a NaN entry falls back to its identity value.
    settings.keyMap[10] = 1.5f;
    settings.keyMap[11] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (state.noteOn (settings, 10, 1.0f).key, 1.0f);
    EXPECT_FLOAT_EQ (state.noteOn (settings, 11, 1.0f).key, 11.0f / 127.0f);

    // Interpolation between the two map points around velocity x 127.
    settings.velocityMap[63] = 0.2f;
    settings.velocityMap[64] = 0.6f;
    // 63.25 lies a quarter of the way between the points: 0.2 + 0.25 * (0.6 - 0.2) = 0.3.
    v = state.noteOn (settings, 60, 63.25f / 127.0f);
    EXPECT_NEAR (v.velocity, 0.3f, 1.0e-5f);

    settings.velocityMap[127] = 0.4f;
    EXPECT_FLOAT_EQ (state.noteOn (settings, 60, 3.0f).velocity, 0.4f); // above 1 reads point 127

    // The infinite point is replaced by its identity value 64 / 127 before interpolating, so the
    // halfway result is about 0.352.
    settings.velocityMap[64] = std::numeric_limits<float>::infinity();
    v = state.noteOn (settings, 60, 63.5f / 127.0f);
    EXPECT_NEAR (v.velocity, 0.2f + 0.5f * (64.0f / 127.0f - 0.2f), 1.0e-5f);
}

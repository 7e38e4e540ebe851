/*
 * Tests how the glitch engine turns one scheduled event into a set of delayed voices, and what
 * those voices and the dry gain sound like once rendered. GlitchFixture supplies a filled history,
 * slices that end at its newest frame and a prepared engine. The usual path is to set the
 * settings, trigger an event, read the started voices from the pool before rendering, and then
 * render one sample at a time. The expected values come from the resolved profile, from the same
 * keys the engine uses, or from the pitch measured in the output. Later tests cover the dry gate,
 * the choice between live history and hold bank, bad input, and allocation and locking.
 */
#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/GlitchReconstructionEngine.h"
#include "fx/effects/micro_grain/MicroGrainAlgorithmTables.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace marlume::fx
{
namespace
{
// At this rate 48 samples are 1 ms, so steps of 2400 samples last 50 ms and slices of 4800 frames
// last 100 ms.
constexpr double rate = 48000.0;

/** What a started voice was told to play. */
struct StepRecord
{
    // Source frames, half-open: `end` is the start plus the frame count, so it is one past the
    // last frame read.
    std::uint64_t start, end;
    // Output samples, not source frames. At a ratio other than 1 the duration differs from `end -
    // start`.
    std::uint32_t duration, delay;
    double ratio;
    float pan, gain;
    std::uint8_t priority, filterMode;
    float filterCutoffHz;
    bool reverse, crush;
    std::uint8_t bitDepth;
    SampleVoiceSourceKind kind;
    // Compares each field exactly, floats included. That suits the determinism test, where two
    // engines must do the same arithmetic and reach the same bits.
    bool operator== (const StepRecord&) const = default;
};

/** A history of `frames` frames of a 440 Hz sine cut into `sliceCount`
    slices of `sliceLength` frames that end at the newest frame. */
struct GlitchFixture
{
    test::VoiceHistory history;
    RecentSliceHistory slices;
    std::unique_ptr<GlitchReconstructionEngine> engine = std::make_unique<GlitchReconstructionEngine>();

    // An empty `signal` selects the 440 Hz sine. `sliceLength * sliceCount` must not exceed
    // `frames`, because the start frame is computed in unsigned arithmetic and would wrap.
    explicit GlitchFixture (std::uint64_t sliceCount = 16, std::uint64_t sliceLength = 4800, std::uint64_t frames = 240000, double sampleRate = rate,
                            const std::function<float (std::uint64_t)>& signal = {})
        : history (frames, signal ? signal : test::sine (440.0, sampleRate), sampleRate)
    {
        for (std::uint64_t i = 0; i < sliceCount; ++i)
        {
            RecentSlice s;
            s.valid = true;
            // With the defaults the first slice starts at 240000 - 4800 * 16 = 163200 and the last
            // covers 235200 to 240000. Slices are pushed oldest first, so the last one pushed is
            // the newest.
            s.startFrame = frames - sliceLength * (sliceCount - i);
            s.endFrame = s.startFrame + sliceLength;
            s.id = i + 1;
            slices.push (s, history.history.getWindow());
        }
        // An engine that was not prepared refuses to trigger, as SourceSelection checks, so this
        // has to come before any test body runs.
        engine->prepare (sampleRate);
    }

    // Builds an event over the newest slice. Only the id varies by default, which lets a test draw
    // new random choices while the source and the seed stay fixed.
    MicroGrainScheduledEvent event (std::uint64_t id = 7) const
    {
        auto e = test::voiceEvent (MicroGrainFamily::glitch, slices.newest().startFrame, slices.newest().endFrame, 4800);
        e.eventId = id;
        e.sliceId = slices.newest().id;
        e.gain = 0.72f;
        return e;
    }

    // Starts from default settings on each call, so `repeats` and the hold switch go back to their
    // defaults and nothing carries over from an earlier call.
    void set (MicroGrainAlgorithm a, MicroGrainVariation v, float activity, std::uint64_t seed = 11, std::uint32_t stepSamples = 4800, float shape = 0.5f)
    {
        GlitchReconstructionSettings s;
        s.algorithm = a;
        s.variation = v;
        s.activity = activity;
        s.shape = shape;
        s.seed = seed;
        s.stepSamples = stepSamples;
        engine->setSettings (s);
    }

    bool trigger (const MicroGrainScheduledEvent& e, const HoldSampleEngine* hold = nullptr) { return engine->trigger (e, slices, history.history, hold); }

    /** The sounding voices, earliest start first. */
    std::vector<StepRecord> steps() const
    {
        // Read this straight after a trigger to see the whole plan: voices still waiting out their
        // start delay are listed too, which is how the tests find delays above zero before any
        // sample is rendered.
        std::vector<StepRecord> out;
        for (std::size_t i = 0; i < GlitchBlockVoicePool::capacity; ++i)
        {
            const auto& v = engine->pool.getSlot (i).voice;
            if (!v.sounds())
                continue;
            const auto& t = v.transform;
            // The values must follow the field order of StepRecord. Neighbours of the same type,
            // such as start and end or pan and gain, would swap without a compile error.
            out.push_back ({t.region.startFrame, t.region.startFrame + t.region.frameCount, t.durationSamples, t.startDelaySamples, t.playbackRate, t.pan, t.gain, t.priority,
                            v.filterMode, v.filterCutoffHz, t.direction == PlaybackDirection::Reverse, t.bitCrush, t.bitDepth, t.sourceKind});
        }
        // Slot order in the pool says nothing about time, so sort by delay to make index n the nth
        // step. The sort is not stable, so voices with equal delays would come out in no fixed
        // order.
        std::sort (out.begin(), out.end(), [] (const auto& a, const auto& b)
                   { return a.delay < b.delay; });
        return out;
    }

    // Advances the engine by one sample. A test that plays held voices has to pass the same bank
    // here that it passed to the trigger.
    GlitchRenderFrame render (const HoldSampleEngine* hold = nullptr) { return engine->renderSample (history.history, hold); }
};

TEST (GlitchVariationProfileTable, ResolvesRowsBySettingsAndSanitisesThem)
{
    GlitchReconstructionEngine engine;
    GlitchReconstructionSettings s;
    s.algorithm = MicroGrainAlgorithm::signalBreak;
    s.variation = MicroGrainVariation::d;
    s.activity = 1.0f;
    s.repeats = 1.0f;
    s.shape = 1.0f;
    // Settings resolve without prepare(). Full activity, repeats and shape reach the upper end of
    // the row's ranges; for instance the gate release is the row's 120 ms times 1.32.
    engine.setSettings (s);
    const auto& p = engine.getResolvedProfile();
    EXPECT_STREQ (p.profile->name, "Signal Break D");
    EXPECT_EQ (p.reorderMode, 3);
    EXPECT_FLOAT_EQ (p.overlap, 0.54f);
    EXPECT_FLOAT_EQ (p.dropChance, 0.28f);
    EXPECT_FLOAT_EQ (p.attackFraction, 0.03f);
    EXPECT_FLOAT_EQ (p.gateAttackMs, 2.5f * 1.18f);
    EXPECT_FLOAT_EQ (p.gateReleaseMs, 120.0f * 1.32f);
    EXPECT_FLOAT_EQ (p.filterAmount, 0.92f);
    EXPECT_FLOAT_EQ (p.filterHighHz, 15000.0f);

    // out-of-range algorithm and variation, non-finite amounts
    s.algorithm = MicroGrainAlgorithm::cloudVeil;
    s.variation = static_cast<MicroGrainVariation> (9);
    s.activity = NAN;
    s.repeats = INFINITY;
    s.shape = -3.0f;
    // Bad choices fall back to the first algorithm and variation. NaN and infinity both become 0,
    // so infinity is not clamped to 1, and -3 is clamped to 0. At shape 0 the release factor is
    // 0.72 rather than the 1.32 seen above.
    engine.setSettings (s);
    EXPECT_EQ (engine.getSettings().algorithm, MicroGrainAlgorithm::blockShift);
    EXPECT_EQ (engine.getSettings().variation, MicroGrainVariation::a);
    EXPECT_EQ (engine.getSettings().activity, 0.0f);
    EXPECT_EQ (engine.getSettings().repeats, 0.0f);
    EXPECT_EQ (engine.getSettings().shape, 0.0f);
    EXPECT_STREQ (engine.getResolvedProfile().profile->name, "Block Shift A");
    EXPECT_FLOAT_EQ (engine.getResolvedProfile().gateReleaseMs, 14.0f * 0.72f);

    for (std::size_t row = 0; row < GlitchVariationProfileTable::profiles.size(); ++row)
    {
        const auto& r = GlitchVariationProfileTable::profiles[row];
        // Rows are grouped by algorithm, four variations each, with algorithm values starting at
        // 6. Row 7, for example, must hold algorithm 7 and variation 3, since 3 + 4 * (7 - 6) = 7.
        // Inserting or reordering rows breaks this index.
        EXPECT_EQ (r.variation + 4 * (r.algorithm - 6), static_cast<int> (row));
        EXPECT_EQ (std::string (r.name), microGrainSettingDisplayName (static_cast<MicroGrainAlgorithm> (r.algorithm), static_cast<MicroGrainVariation> (r.variation)).toStdString());
    }
}

TEST (GlitchReconstructionEngine, PatternKeyIsTheKeyOfStepZero)
{
    for (std::uint64_t id : {1ull, 7ull, 0xFFFFFFFFFFFFull})
        for (auto a : {MicroGrainAlgorithm::blockShift, MicroGrainAlgorithm::stepSlice})
        {
            // The block order is drawn from the pattern key, so a test can rebuild the order of an
            // event from its seed, algorithm, variation and id. The Block Shift test below relies
            // on that.
            EXPECT_EQ (GlitchReconstructionEngine::patternKey (42, a, MicroGrainVariation::c, id), GlitchReconstructionEngine::stepKey (42, a, MicroGrainVariation::c, id, 0));
            EXPECT_NE (GlitchReconstructionEngine::stepKey (42, a, MicroGrainVariation::c, id, 1), GlitchReconstructionEngine::stepKey (42, a, MicroGrainVariation::c, id, 0));
        }
}

TEST (GlitchReconstructionEngine, SameEventSeedAndSettingsStartTheSameVoices)
{
    for (auto a : {MicroGrainAlgorithm::blockShift, MicroGrainAlgorithm::signalBreak, MicroGrainAlgorithm::stepSlice})
    {
        // Separate engines, so equal results cannot come from shared state. `other` differs only
        // in its seed, 12 instead of 11.
        GlitchFixture f, g, other;
        f.set (a, MicroGrainVariation::d, 0.9f);
        g.set (a, MicroGrainVariation::d, 0.9f);
        other.set (a, MicroGrainVariation::d, 0.9f, 12);
        ASSERT_TRUE (f.trigger (f.event()));
        ASSERT_TRUE (g.trigger (g.event()));
        ASSERT_TRUE (other.trigger (other.event()));
        // Makes sure the comparisons below are not between empty or nearly empty lists.
        EXPECT_GE (f.steps().size(), 4u);
        EXPECT_EQ (f.steps(), g.steps());
        EXPECT_NE (f.steps(), other.steps());
    }
}

TEST (GlitchReconstructionEngine, StepCountsSpacingAndPans)
{
    struct Case
    {
        MicroGrainAlgorithm algorithm;
        float activity;
        std::size_t steps;
    };
    for (const auto& c : {Case{MicroGrainAlgorithm::signalBreak, 0.0f, 2}, Case{MicroGrainAlgorithm::stepSlice, 0.0f, 1}, Case{MicroGrainAlgorithm::signalBreak, 1.0f, 3},
                          Case{MicroGrainAlgorithm::stepSlice, 1.0f, 4}})
    {
        GlitchFixture f;
        f.set (c.algorithm, MicroGrainVariation::a, c.activity, 11, 2400);
        ASSERT_TRUE (f.trigger (f.event()));
        const auto steps = f.steps();
        ASSERT_EQ (steps.size(), c.steps) << static_cast<int> (c.algorithm) << " at " << c.activity;

        const auto overlap = f.engine->getResolvedProfile().overlap;
        // Signal Break steps start before the previous one ends, while Step Slice keeps a gap that
        // shrinks as the overlap grows and is gone from 0.18 on. With an overlap of 0 its spacing
        // would be 1.18 * 2400 = 2832 samples; with 0.18 or more it is 2400.
        const auto spacing = c.algorithm == MicroGrainAlgorithm::signalBreak ? std::llround ((1.0 - overlap) * 2400.0) : std::llround ((1.0 + std::max (0.18 - overlap, 0.0)) * 2400.0);
        for (std::size_t n = 0; n < steps.size(); ++n)
        {
            EXPECT_EQ (steps[n].delay, n * static_cast<std::uint64_t> (spacing));
            EXPECT_EQ (steps[n].ratio, 1.0); // variation A plays at the source's pitch
            EXPECT_EQ (steps[n].duration, 2400u);
            EXPECT_EQ (steps[n].end - steps[n].start, 2400u);
            EXPECT_EQ (steps[n].pan < 0.0f, n % 2 == 0) << n; // even steps left, odd right
            // Activity sets how far the steps alternate to the sides, from 0.02 at no activity to
            // hard left and right at full.
            EXPECT_NEAR (std::abs (steps[n].pan), c.activity == 0.0f ? 0.02f : 1.0f, 1e-6f);
            // The event gain of 0.72 is divided by the square root of the step count, so more
            // steps do not add up to a much louder result. Two Signal Break steps get 0.72 * 0.88
            // / 1.414 = 0.448 each; four Step Slice steps get 0.72 * 0.94 * 0.88 / 2 = 0.298.
            EXPECT_NEAR (steps[n].gain, 0.72f * (c.algorithm == MicroGrainAlgorithm::signalBreak ? 1.0f : 0.94f) * 0.88f / std::sqrt (static_cast<float> (c.steps)), 1e-6f);
        }
        if (steps.size() > 1)
        {
            if (c.algorithm == MicroGrainAlgorithm::signalBreak)
                EXPECT_LT (steps[1].delay, steps[0].duration); // overlapping steps
            else
                EXPECT_GE (steps[1].delay, steps[0].duration); // gaps between steps
        }
    }
}

TEST (GlitchReconstructionEngine, StepsWalkTheRecentSlices)
{
    // Step Slice C ping-pongs over its slice span: 0, 1, 2 ... span-1 ... back
    GlitchFixture f;
    f.set (MicroGrainAlgorithm::stepSlice, MicroGrainVariation::c, 1.0f, 11, 960);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto steps = f.steps();
    ASSERT_EQ (steps.size(), 8u);
    std::vector<std::uint64_t> positions;
    for (const auto& s : steps)
    {
        const auto newestEnd = f.slices.newest().endFrame;
        // The start frame is inclusive, hence the -1: a step that begins at 235200, the first
        // frame of the newest slice, gives 4799 / 4800 = 0. Without it that step would count as
        // one slice older.
        positions.push_back ((newestEnd - 1 - s.start) / 4800); // 0 the newest slice
        // The end is exclusive and needs no -1. Both divisions agree only if the step does not
        // cross a slice boundary.
        EXPECT_EQ ((newestEnd - 1 - s.start) / 4800, (newestEnd - s.end) / 4800) << "a step stays inside its slice";
    }
    // Eight steps cover the outward leg, one slice further back each time.
    EXPECT_EQ (positions, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // with one slice in the history every step reads that slice
    GlitchFixture single (1);
    single.set (MicroGrainAlgorithm::stepSlice, MicroGrainVariation::d, 1.0f, 11, 960);
    ASSERT_TRUE (single.trigger (single.event()));
    ASSERT_GE (single.steps().size(), 8u);
    for (const auto& s : single.steps())
    {
        EXPECT_GE (s.start, single.slices.newest().startFrame);
        EXPECT_LE (s.end, single.slices.newest().endFrame);
    }
}

TEST (GlitchReconstructionEngine, ReorderPatterns)
{
    struct Case
    {
        MicroGrainVariation variation; // Block Shift A..C: rotation, evens then odds, outside in
        std::uint64_t count;
        std::vector<int> expected;
    };
    // Outside in takes the last, the first, the last but one and so on. Evens then odds would give
    // 0, 2, 4, 1, 3 for five blocks, but the first two change places so that block 0 does not
    // lead; with two blocks the order stays 0, 1. A rotation of two blocks can only be 1, 0, and a
    // single block has nowhere to go.
    for (const auto& c : {Case{MicroGrainVariation::c, 5, {4, 0, 3, 1, 2}}, Case{MicroGrainVariation::c, 4, {3, 0, 2, 1}}, Case{MicroGrainVariation::b, 5, {2, 0, 4, 1, 3}},
                          Case{MicroGrainVariation::b, 2, {0, 1}}, Case{MicroGrainVariation::a, 2, {1, 0}}, Case{MicroGrainVariation::a, 1, {0}}})
    {
        GlitchReconstructionEngine engine;
        GlitchReconstructionSettings s;
        s.variation = c.variation;
        engine.setSettings (s);
        std::array<std::uint8_t, 16> order{};
        // The pattern is built in place from the identity order, and only the first `count`
        // entries take part.
        for (std::size_t i = 0; i < c.count; ++i)
            order[i] = static_cast<std::uint8_t> (i);
        engine.buildReorderPattern (order, c.count, {12345});
        EXPECT_EQ (std::vector<int> (order.begin(), order.begin() + static_cast<std::ptrdiff_t> (c.count)), c.expected) << static_cast<int> (c.variation) << " of " << c.count;
    }

    // rotation and shuffle: permutations that never begin with the first block
    for (auto variation : {MicroGrainVariation::a, MicroGrainVariation::d})
    {
        GlitchReconstructionEngine engine;
        GlitchReconstructionSettings s;
        s.variation = variation;
        engine.setSettings (s);
        std::set<std::vector<int>> seen;
        for (std::uint64_t key = 1; key <= 64; ++key)
        {
            std::array<std::uint8_t, 16> order{};
            for (std::size_t i = 0; i < 7; ++i)
                order[i] = static_cast<std::uint8_t> (i);
            // The multiplier is odd, so the 64 products are all different modulo 2^64 while their
            // bits are spread far more widely than in the plain numbers 1 to 64.
            engine.buildReorderPattern (order, 7, {key * 0x9E3779B97F4A7C15ull});
            std::vector<int> v (order.begin(), order.begin() + 7);
            EXPECT_NE (v[0], 0);
            if (variation == MicroGrainVariation::a)
            {
                for (std::size_t i = 1; i < 7; ++i)
                    EXPECT_EQ (v[i], (v[0] + static_cast<int> (i)) % 7);
            }
            auto sorted = v;
            std::sort (sorted.begin(), sorted.end());
            EXPECT_EQ (sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
            seen.insert (v);
        }
        // Seven blocks have six rotations that do not start with block 0, so more than 5 means
        // each of them must turn up. The shuffle has far more orders, and over 30 different ones
        // among 64 keys are enough.
        EXPECT_GT (seen.size(), variation == MicroGrainVariation::a ? 5u : 30u);
    }
}

TEST (GlitchReconstructionEngine, BlockShiftPlaysTheBlocksInPatternOrderWithRepeatAndDrop)
{
    // Block Shift B (evens then odds, repeats) and D (shuffle, drops, repeats) over many events
    int repeats = 0, drops = 0;
    for (auto variation : {MicroGrainVariation::b, MicroGrainVariation::d})
        for (std::uint64_t id = 1; id <= 40; ++id)
        {
            GlitchFixture f (1, 48000); // one 1 s slice
            f.set (MicroGrainAlgorithm::blockShift, variation, 1.0f, 5, 2400);
            const auto e = f.event (id);
            ASSERT_TRUE (f.trigger (e));
            // The 48000-frame slice would hold 20 blocks of 2400, so the source does not limit
            // these counts.
            const std::uint64_t blocks = variation == MicroGrainVariation::b ? 6 : 12;
            const std::uint64_t blockLength = 2400;
            const auto spacing = static_cast<std::uint32_t> (std::llround (2400.0 * (1.0 - f.engine->getResolvedProfile().overlap)));

            std::array<std::uint8_t, 16> order{};
            for (std::size_t i = 0; i < blocks; ++i)
                order[i] = static_cast<std::uint8_t> (i);
            // Rebuilds the order apart from the trigger, using the same seed, algorithm, variation
            // and event id. A change to what feeds the key must be made on both sides.
            f.engine->buildReorderPattern (order, blocks, {GlitchReconstructionEngine::patternKey (5, MicroGrainAlgorithm::blockShift, variation, id)});
            EXPECT_NE (order[0], 0);

            const auto steps = f.steps();
            // One entry for each block plus a final one for the optional repeat, which takes the
            // slot after the last block.
            std::vector<bool> slotPlayed (blocks + 1, false);
            for (const auto& s : steps)
            {
                ASSERT_EQ (s.delay % spacing, 0u);
                const auto slot = s.delay / spacing;
                ASSERT_LE (slot, blocks);
                slotPlayed[slot] = true;
                // The repeat plays the block from the middle of the pattern again. With six blocks
                // it sits in slot 6 and reads the block of slot 3.
                const auto block = slot == blocks ? order[blocks / 2] : order[slot];
                EXPECT_EQ (s.start, e.sourceStartFrame + block * blockLength) << "slot " << slot;
                const auto read = s.end - s.start;
                // A block is read whole, 2400 frames, or cut to three fifths, 1440 frames. Its
                // start does not move in either case.
                EXPECT_TRUE (read == blockLength || read == 3 * blockLength / 5) << read; // whole or shortened
                EXPECT_EQ (s.duration, static_cast<std::uint32_t> (std::floor (static_cast<double> (read) / s.ratio)));
            }
            const auto played = static_cast<std::uint64_t> (std::count (slotPlayed.begin(), slotPlayed.end(), true));
            const bool repeated = slotPlayed[blocks];
            repeats += repeated ? 1 : 0;
            // One empty slot among those expected counts as a drop. With six blocks and a repeat
            // seven slots are expected, so six played slots mean one block was left out.
            drops += played + 1 == blocks + (repeated ? 1 : 0) ? 1 : 0;
            EXPECT_EQ (steps.size(), played);
            EXPECT_GE (played + 1, blocks + (repeated ? 1 : 0)); // at most one block dropped
        }
    EXPECT_GT (repeats, 10);
    EXPECT_GT (drops, 3);
}

TEST (GlitchReconstructionEngine, BlockShiftReplaysTheSourceBlocksRotated)
{
    // four 50 ms blocks at 300, 500, 700 and 900 Hz; Block Shift A plays them at their pitch, rotated
    constexpr std::uint64_t frames = 96000, block = 2400;
    const std::array<double, 4> pitches{300.0, 500.0, 700.0, 900.0};
    const auto signal = [&] (std::uint64_t frame)
    {
        // The subtraction is unsigned, so earlier frames are sent to block 0 first; otherwise they
        // would wrap and index far outside `pitches`.
        const auto b = frame >= frames - 4 * block ? (frame - (frames - 4 * block)) / block : 0;
        return 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * pitches[b] * static_cast<double> (frame) / rate));
    };
    std::set<std::size_t> rotations;
    for (std::uint64_t id = 1; id <= 6; ++id)
    {
        GlitchFixture f (1, 4 * block, frames, rate, signal);
        f.set (MicroGrainAlgorithm::blockShift, MicroGrainVariation::a, 1.0f, 21, static_cast<std::uint32_t> (block));
        ASSERT_TRUE (f.trigger (f.event (id)));
        const auto steps = f.steps();
        ASSERT_EQ (steps.size(), 4u);

        std::vector<float> left;
        // steps() sorts by delay, so back() is the last step to start, and rendering to its end
        // covers all four blocks.
        for (std::uint32_t i = 0; i < steps.back().delay + steps.back().duration; ++i)
            left.push_back (f.render().left);
        std::vector<double> heard;
        for (const auto& s : steps)
        {
            // Measures the middle half of each block, samples 600 to 1800 of 2400, to stay clear
            // of the fades and of any neighbour that overlaps at the edges.
            const auto from = left.begin() + s.delay + s.duration / 4;
            heard.push_back (test::spectrumPeak (std::vector<float> (from, from + s.duration / 2), 200.0, 1000.0, 5.0, rate));
        }
        EXPECT_GT (heard[0], 350.0) << "never the first block first";
        // The pitches are 200 Hz apart, so the first peak gives the rotation: 700 Hz is (700 -
        // 300) / 200 = 2, after which 900, 300 and 500 Hz must follow.
        const auto first = static_cast<std::size_t> (std::llround ((heard[0] - 300.0) / 200.0));
        rotations.insert (first);
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_NEAR (heard[j], pitches[(first + j) % 4], 15.0) << "slot " << j << " of event " << id;
    }
    EXPECT_GE (rotations.size(), 2u); // the rotation is drawn per event
}

TEST (GlitchReconstructionEngine, BlockShiftFitsBlocksIntoShortSources)
{
    // a 30 ms source at 44.1 kHz (1,323 frames) allows one block of 20 ms (882 frames)
    GlitchFixture f (1, 1323, 100000, 44100.0);
    // A step length of 0 leaves the 20 ms minimum to decide the block size. 1323 / 882 is 1 in
    // whole blocks, so even a repeat can only read block 0.
    f.set (MicroGrainAlgorithm::blockShift, MicroGrainVariation::d, 1.0f, 5, 0);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto steps = f.steps();
    ASSERT_GE (steps.size(), 1u);
    for (const auto& s : steps)
        EXPECT_EQ (s.start, f.slices.newest().startFrame); // the only block is block 0

    // Seven frames are too few for any block. The trigger must then report failure and start no
    // voice at all.
    GlitchFixture tiny (1, 7);
    tiny.set (MicroGrainAlgorithm::blockShift, MicroGrainVariation::a, 1.0f);
    EXPECT_FALSE (tiny.trigger (tiny.event()));
    EXPECT_EQ (tiny.engine->getStartedVoices(), 0u);
}

TEST (GlitchReconstructionEngine, StepSliceTransposesEachStepByItsRatio)
{
    // Step Slice steps never overlap, so each one's pitch can be measured in its own window
    GlitchFixture f (4, 48000);
    // Steps of 9600 samples leave a window of about 4800 or more for the peak search at moderate
    // ratios, and the one-second slices leave room to read faster than real time.
    f.set (MicroGrainAlgorithm::stepSlice, MicroGrainVariation::d, 1.0f, 3, 9600, 0.5f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto steps = f.steps();
    ASSERT_GE (steps.size(), 8u);
    std::set<double> ratios;
    std::uint32_t end = 0;
    for (const auto& s : steps)
    {
        ratios.insert (s.ratio);
        end = std::max (end, s.delay + s.duration);
    }
    EXPECT_GE (ratios.size(), 3u);

    std::vector<float> left;
    for (std::uint32_t i = 0; i < end + 16; ++i)
        left.push_back (f.render().left);
    for (const auto& s : steps)
    {
        const auto from = left.begin() + s.delay + s.duration / 4;
        const std::vector<float> window (from, from + s.duration / 2);
        // Playing a steady sine backwards does not move its peak, so reversed steps need no
        // special case. The tolerance scales with the pitch: a ratio of 2 expects 880 Hz within
        // 17.6 Hz.
        EXPECT_NEAR (test::spectrumPeak (window, 100.0, 2500.0, 2.0, rate), 440.0 * s.ratio, 440.0 * s.ratio * 0.02) << "ratio " << s.ratio;
    }
}

TEST (GlitchReconstructionEngine, SignalBreakDucksTheDryAndReturnsIt)
{
    GlitchFixture f;
    f.set (MicroGrainAlgorithm::signalBreak, MicroGrainVariation::b, 0.6f, 11, 2400, 0.5f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto& p = f.engine->getResolvedProfile();
    const auto attack = std::llround (p.gateAttackMs * rate * 0.001);
    const auto release = std::llround (p.gateReleaseMs * rate * 0.001);
    // The longest duration plus the longest start delay is never less than the end of any step,
    // even when the two come from different steps, so the dry signal does not return while a step
    // is still playing.
    const std::size_t countdown = f.engine->getLongestDurationSamples() + f.engine->getLongestStartDelaySamples();
    EXPECT_EQ (f.engine->getGateCountdown(), static_cast<std::uint32_t> (countdown));
    EXPECT_EQ (f.engine->getGateState(), GlitchReconstructionEngine::gateDucking);

    std::vector<GlitchRenderFrame> frames;
    for (std::size_t i = 0; i < countdown + static_cast<std::size_t> (release) + 100; ++i)
        frames.push_back (f.render());

    // The gate level rises by 1 / attack per sample and the dry gain is cos (level * pi / 2).
    // After one sample of a 72-sample attack that is cos (pi / 144), about 0.99976.
    EXPECT_NEAR (frames[0].dryGain, std::cos (std::numbers::pi / 2.0 / static_cast<double> (attack)), 1e-5);
    for (long long i = 1; i < attack; ++i)
        ASSERT_LT (frames[static_cast<std::size_t> (i)].dryGain, frames[static_cast<std::size_t> (i - 1)].dryGain) << i;
    EXPECT_NEAR (frames[static_cast<std::size_t> (attack) - 1].dryGain, 0.0f, 1e-5f); // the level sums float steps
    for (auto i = static_cast<std::size_t> (attack); i + 1 < countdown; ++i)
        ASSERT_NEAR (frames[i].dryGain, 0.0f, 1e-7f) << i; // held while the steps sound
    for (std::size_t i = countdown; i + 1 < countdown + static_cast<std::size_t> (release); ++i)
        ASSERT_GE (frames[i].dryGain, frames[i - 1].dryGain) << i;
    // The level falls in a straight line, but the gain follows the cosine, so at level 0.5 the dry
    // gain is about 0.707 and not 0.5.
    EXPECT_NEAR (frames[countdown + static_cast<std::size_t> (release) / 2].dryGain, std::cos (std::numbers::pi / 4.0), 0.01); // half way: half the level
    EXPECT_EQ (frames[countdown + static_cast<std::size_t> (release)].dryGain, 1.0f);
    EXPECT_EQ (f.engine->getGateState(), GlitchReconstructionEngine::gateIdle);

    // an interrupt during the release ducks again from where the level stands
    ASSERT_TRUE (f.trigger (f.event (8)));
    // Ten samples past the countdown puts the gate early in its release, with the level still well
    // above 0.
    for (std::size_t i = 0; i < countdown + 10; ++i)
        f.render();
    const auto levelBefore = f.engine->getGateLevel();
    ASSERT_EQ (f.engine->getGateState(), GlitchReconstructionEngine::gateReleasing);
    ASSERT_TRUE (f.trigger (f.event (9)));
    f.render();
    // One sample adds a single attack step to the level already reached, capped at 1. Restarting
    // from 0 instead would make the dry signal jump back to full for a moment.
    EXPECT_NEAR (f.engine->getGateLevel(), std::min (1.0, levelBefore + 1.0 / static_cast<double> (attack)), 1e-6);

    // Block Shift and Step Slice leave the dry signal whole
    for (auto a : {MicroGrainAlgorithm::blockShift, MicroGrainAlgorithm::stepSlice})
    {
        GlitchFixture g;
        g.set (a, MicroGrainVariation::b, 0.6f);
        ASSERT_TRUE (g.trigger (g.event()));
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (g.render().dryGain, 1.0f);
        EXPECT_EQ (g.engine->getGateState(), GlitchReconstructionEngine::gateIdle);
    }
}

TEST (GlitchReconstructionEngine, TheGateAloneKeepsTheFamilyActive)
{
    // with the steps gone before the countdown ends, the gate releases on its own
    GlitchFixture f;
    f.set (MicroGrainAlgorithm::signalBreak, MicroGrainVariation::a, 0.0f, 11, 960);
    ASSERT_TRUE (f.trigger (f.event()));
    // Clears only the voices; the gate keeps its state and countdown. The next render finds
    // nothing sounding and starts the release without waiting for the countdown to run out.
    f.engine->pool.reset(); // every voice gone at once
    EXPECT_TRUE (f.engine->isActive());
    const auto frame = f.render();
    EXPECT_EQ (f.engine->getGateState(), GlitchReconstructionEngine::gateReleasing);
    EXPECT_TRUE (f.engine->isActive());
    EXPECT_EQ (frame.left, 0.0f);
    int samples = 0;
    // One attack sample had raised the level to 1/72, and the release takes off 1/588 per sample,
    // so it is gone after about 9 samples. The limit of 10000 stops the loop if the gate never
    // closes.
    while (f.engine->isActive() && samples < 10000)
    {
        f.render();
        ++samples;
    }
    EXPECT_FALSE (f.engine->isActive());
    EXPECT_LT (samples, 100); // a release of 588 samples from a level of 1/72
}

TEST (GlitchReconstructionEngine, SourceSelection)
{
    GlitchFixture f;
    HoldSampleEngine hold;
    hold.prepare (rate);
    GlitchReconstructionSettings s;
    s.algorithm = MicroGrainAlgorithm::stepSlice;
    s.variation = MicroGrainVariation::d;
    s.activity = 1.0f;
    s.seed = 4;
    s.holdEnabled = 1;
    f.engine->setSettings (s);

    // hold on but not ready: the live history
    ASSERT_TRUE (f.trigger (f.event(), &hold));
    for (const auto& step : f.steps())
        EXPECT_EQ (step.kind, SampleVoiceSourceKind::History);

    // ready: every step reads the bank, inside its frames
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (rate, 24000, test::sine (330.0, rate))));
    // Removes the voices of the first trigger, which read the history and would otherwise still be
    // listed by steps() and fail the check on the source kind.
    f.engine->reset();
    ASSERT_TRUE (f.trigger (f.event(), &hold));
    const auto held = f.steps();
    ASSERT_GE (held.size(), 8u);
    for (const auto& step : held)
    {
        EXPECT_EQ (step.kind, SampleVoiceSourceKind::Hold);
        // Frames in the bank count from 0 to its 24000 frames, not along the history's running
        // frame numbers.
        EXPECT_LE (step.end, 24000u);
    }
    for (int n = 0; n < 4000; ++n)
    {
        const auto frame = f.render (&hold);
        ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
    }

    // an event whose region is gone falls back to the newest slice; with none the trigger fails
    auto stale = f.event();
    // The history holds 240000 frames, so this region was never written. The end must move along
    // with the start to keep a valid range of 1000 frames.
    stale.sourceStartFrame = 300000;
    stale.sourceEndFrame = 301000;
    GlitchFixture live;
    live.set (MicroGrainAlgorithm::blockShift, MicroGrainVariation::a, 1.0f);
    ASSERT_TRUE (live.trigger (stale));
    for (const auto& step : live.steps())
    {
        EXPECT_GE (step.start, live.slices.newest().startFrame);
        EXPECT_LE (step.end, live.slices.newest().endFrame);
    }
    live.slices.clear();
    EXPECT_FALSE (live.trigger (stale));

    GlitchReconstructionEngine unprepared;
    // The event, slices and history are all usable here, so only the lack of prepare() can make
    // the trigger fail.
    EXPECT_FALSE (unprepared.trigger (f.event(), f.slices, f.history.history, nullptr));
}

TEST (GlitchReconstructionEngine, BadInputGivesFiniteBoundedOutput)
{
    GlitchFixture f;
    // poison the newest slice with non-finite and huge samples
    test::writeHistory (f.history.history, 4800, [] (std::uint64_t frame)
                        { return frame % 7 == 0 ? NAN : (frame % 11 == 0 ? INFINITY : (frame % 13 == 0 ? 1e30f : 0.9f)); });
    RecentSlice poisoned;
    poisoned.valid = true;
    poisoned.startFrame = 240000;
    poisoned.endFrame = 244800;
    poisoned.id = 99;
    // Being pushed last, this becomes the newest slice, so each event built below points straight
    // at the poisoned frames.
    f.slices.push (poisoned, f.history.history.getWindow());

    for (auto a : {MicroGrainAlgorithm::blockShift, MicroGrainAlgorithm::signalBreak, MicroGrainAlgorithm::stepSlice})
    {
        GlitchReconstructionSettings s;
        s.algorithm = a;
        s.variation = MicroGrainVariation::d;
        s.activity = NAN;
        s.repeats = INFINITY;
        s.shape = -INFINITY;
        f.engine->setSettings (s);
        auto e = f.event (static_cast<std::uint64_t> (a));
        e.gain = INFINITY;
        e.playbackRate = NAN;
        e.pan = NAN;
        e.toneAmount = NAN;
        e.filterCutoffHz = NAN;
        e.attackFraction = -INFINITY;
        e.releaseFraction = NAN;
        // Must succeed despite the bad values: the engine is expected to replace them and still
        // play, not to refuse the event. Voices from the previous algorithm may still be sounding,
        // so the bound applies to the whole mix.
        ASSERT_TRUE (f.trigger (e));
        for (int n = 0; n < 6000; ++n)
        {
            const auto frame = f.render();
            ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right) && std::isfinite (frame.dryGain));
            ASSERT_LE (std::abs (frame.left), 16.0f);
            ASSERT_LE (std::abs (frame.right), 16.0f);
            ASSERT_GE (frame.dryGain, 0.0f);
            ASSERT_LE (frame.dryGain, 1.0f);
        }
    }
}

TEST (GlitchReconstructionEngine, TriggersAndRendersAllocateAndLockNothing)
{
    GlitchFixture f;
    HoldSampleEngine hold;
    hold.prepare (rate);
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (rate, 24000, test::sine (330.0, rate))));
    // Both counters start after the fixture and the bank are built, so set-up costs are not
    // counted. steps() builds a vector and must not be called from here on.
    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int n = 0; n < 24000; ++n)
    {
        if (n % 600 == 0)
        {
            GlitchReconstructionSettings s;
            // A trigger every 600 samples makes 40 in all. The algorithm changes with each one and
            // the variation after every third, so 12 triggers go through all pairs, while the
            // source alternates between hold and history.
            s.algorithm = static_cast<MicroGrainAlgorithm> (6 + (n / 600) % 3);
            s.variation = static_cast<MicroGrainVariation> ((n / 1800) % 4);
            s.activity = 1.0f;
            s.holdEnabled = (n / 600) % 2 == 0 ? 1 : 0;
            f.engine->setSettings (s);
            f.trigger (f.event (static_cast<std::uint64_t> (n + 1)), &hold);
        }
        const auto frame = f.render (&hold);
        ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
} // namespace
} // namespace marlume::fx

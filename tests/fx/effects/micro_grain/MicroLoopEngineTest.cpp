/*
 * Checks how a micro-loop event becomes a set of looping voices, and what those voices then sound
 * like. The profile test calls the table directly, with curves recomputed from a copy of its rows.
 * The engine tests mostly share one path: a fixture supplies history and slices, settings go to
 * the engine before a trigger, and the started voices are then read through their transforms or
 * rendered from the pool. Voices stay in the pool between triggers, so tests that judge one
 * trigger alone reset the pool first or use a new fixture.
 */
#include "MicroLoopTestFixture.h"

#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace marlume::fx
{
namespace
{
using test::MicroLoopFixture;

// The part of a voice's transform that decides what it plays, copied by value so that two engines'
// voices can be compared. The defaulted equality is exact, floats included, so a NaN in any float
// field would make even identical records unequal.
struct VoiceRecord
{
    std::uint64_t start, frames;
    double rate;
    float pan, gain, tone;
    std::uint32_t duration, delay;
    bool reverse, crush;
    SampleVoiceSourceKind kind;
    bool operator== (const VoiceRecord&) const = default;
};

// Keeps the order in which the fixture lists its voices. Comparing two results therefore checks
// which voice got which values, not just the set of them.
std::vector<VoiceRecord> records (const MicroLoopFixture& f)
{
    std::vector<VoiceRecord> out;
    for (const auto* v : f.voices())
    {
        const auto& t = v->transform;
        out.push_back ({t.region.startFrame, t.region.frameCount, t.playbackRate, t.pan, t.gain, t.toneAmount, t.durationSamples, t.startDelaySamples,
                        t.direction == PlaybackDirection::Reverse, t.bitCrush, t.sourceKind});
    }
    return out;
}

/** The median distance between rising zero crossings, in samples (fractional). */
double medianPeriod (const std::vector<float>& x)
{
    // A crossing lies between two samples and is placed by linear interpolation: from -0.1 to 0.3
    // the fraction is -0.1 / -0.4 = 0.25 past the earlier sample. The divisor can't be zero, as
    // the earlier sample is strictly negative and the later one isn't.
    std::vector<double> crossings, periods;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back (static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    for (std::size_t i = 1; i < crossings.size(); ++i)
        periods.push_back (crossings[i] - crossings[i - 1]);
    // Fewer than two crossings leave no distance to measure. The caller's division by 0.0 then
    // gives infinity, which fails its pitch check.
    if (periods.empty())
        return 0.0;
    // Only the middle element has to be in place, so a full sort isn't needed; with an even count
    // this is the upper of the two middle ones. A median lets the few odd periods around loop
    // points pass without moving the result.
    std::nth_element (periods.begin(), periods.begin() + static_cast<std::ptrdiff_t> (periods.size() / 2), periods.end());
    return periods[periods.size() / 2];
}

// The micro-loop rows as the profile table gives them: voices, span and the
// activity curve; cycles and the repeats curve; the shape curve; the top of
// the reverse chance; the level.
struct ProfileRow
{
    const char* name;
    float voices, span, activityCurve, cycles, repeatsCurve, shapeCurve, reverse, level;
};

// The order matters: the test derives algorithm and variation from the index, four variations to
// an algorithm. Index 6 is algorithm 1, variation 2, and so "Slice Chain C".
constexpr ProfileRow profileRows[12] = {
    {"Layer Weave A", 6, 4, 0.82f, 8, 0.85f, 1.15f, 0.04f, 0.86f},
    {"Layer Weave B", 6, 5, 0.88f, 9, 0.82f, 1.1f, 0.06f, 0.9f},
    {"Layer Weave C", 8, 5, 0.78f, 7, 0.9f, 1.0f, 0.03f, 0.78f},
    {"Layer Weave D", 10, 7, 0.72f, 10, 0.78f, 0.92f, 0.24f, 0.76f},
    {"Slice Chain A", 5, 5, 0.92f, 8, 0.86f, 1.1f, 0.0f, 0.92f},
    {"Slice Chain B", 7, 7, 0.82f, 10, 0.8f, 1.0f, 0.18f, 0.84f},
    {"Slice Chain C", 8, 9, 0.76f, 9, 0.84f, 0.9f, 0.1f, 0.8f},
    {"Slice Chain D", 10, 12, 0.7f, 12, 0.74f, 0.82f, 0.34f, 0.72f},
    {"Rate Glide A", 4, 3, 0.9f, 6, 0.92f, 1.25f, 0.0f, 0.9f},
    {"Rate Glide B", 5, 4, 0.84f, 8, 0.84f, 1.15f, 0.06f, 0.86f},
    {"Rate Glide C", 7, 5, 0.76f, 10, 0.78f, 1.0f, 0.16f, 0.8f},
    {"Rate Glide D", 9, 7, 0.68f, 12, 0.72f, 0.88f, 0.34f, 0.74f},
};

TEST (MicroLoopProfileTable, ResolvesEveryRowThroughItsCurves)
{
    // At 0 and 1 a power curve gives its end points whatever the exponent. Only a setting in
    // between shows whether each row uses its own exponent.
    constexpr float x = 0.3f;
    for (int i = 0; i < 12; ++i)
    {
        const auto& row = profileRows[i];
        const auto a = static_cast<MicroGrainAlgorithm> (i / 4);
        const auto v = static_cast<MicroGrainVariation> (i % 4);
        const auto curve = [] (float low, float high, float setting, float e)
        { return low + (high - low) * std::pow (setting, e); };
        // The last four rows stop at 8 voices and the others at 10. This shows in "Rate Glide D",
        // whose row says 9 but which resolves to 8 at full activity.
        const auto voiceCap = i >= 8 ? 8 : 10;

        // With every setting at 1 each curve reaches its high end, except the release share: it
        // follows 1 - shape and so falls to its low end, 0.04.
        const auto top = MicroLoopProfileTable::resolve (a, v, 1.0f, 1.0f, 1.0f);
        EXPECT_STREQ (top.name, row.name);
        EXPECT_EQ (top.voiceCount, std::min (static_cast<int> (row.voices), voiceCap)) << row.name;
        EXPECT_EQ (top.sliceSpan, static_cast<int> (row.span)) << row.name;
        EXPECT_EQ (top.cycleCount, static_cast<int> (row.cycles)) << row.name;
        EXPECT_FLOAT_EQ (top.attackShare, 0.42f);
        EXPECT_FLOAT_EQ (top.releaseShare, 0.04f);
        EXPECT_FLOAT_EQ (top.level, row.level) << row.name;
        EXPECT_FLOAT_EQ (top.profile->reverseChance.high, row.reverse) << row.name;

        const auto mid = MicroLoopProfileTable::resolve (a, v, x, x, x);
        EXPECT_NEAR (mid.spread, curve (0.02f, 1.0f, x, row.activityCurve), 1e-6f) << row.name;
        EXPECT_NEAR (mid.toneDepth, curve (0.0f, 1.0f, x, row.activityCurve), 1e-6f) << row.name;
        // Counts are rounded to the nearest whole number. For "Layer Weave A", 1 + 5 * 0.3^0.82 is
        // about 2.86, which gives 3 voices. No row reaches its voice cap at this setting, so none
        // is applied here.
        EXPECT_EQ (mid.voiceCount, std::lround (curve (1.0f, row.voices, x, row.activityCurve))) << row.name;
        EXPECT_EQ (mid.sliceSpan, std::lround (curve (1.0f, row.span, x, row.activityCurve))) << row.name;
        EXPECT_EQ (mid.cycleCount, std::lround (curve (1.0f, row.cycles, x, row.repeatsCurve))) << row.name;
        EXPECT_NEAR (mid.attackShare, curve (0.005f, 0.42f, x, row.shapeCurve), 1e-6f) << row.name;
        // The release runs against the shape, so the curve is fed 0.7 here: "Layer Weave A" gives
        // 0.04 + 0.91 * 0.7^1.15, about 0.64.
        EXPECT_NEAR (mid.releaseShare, curve (0.04f, 0.95f, 1.0f - x, row.shapeCurve), 1e-6f) << row.name;
    }

    // Settings at 0, non-finite or beyond 0..1; unknown algorithms and variations read row 0.
    for (const auto s : {0.0f, NAN, -INFINITY, -3.0f})
    {
        // A row with high top values is used so that the ones below can only come from the
        // settings being read as 0. The release share lands on its high end because it follows 1 -
        // shape.
        const auto r = MicroLoopProfileTable::resolve (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, s, s, s);
        EXPECT_EQ (r.voiceCount, 1);
        EXPECT_EQ (r.sliceSpan, 1);
        EXPECT_EQ (r.cycleCount, 1);
        EXPECT_FLOAT_EQ (r.attackShare, 0.005f);
        EXPECT_FLOAT_EQ (r.releaseShare, 0.95f);
        EXPECT_FLOAT_EQ (r.spread, 0.02f);
        EXPECT_FLOAT_EQ (r.toneDepth, 0.0f);
    }
    // A setting above 1 gives no more than the row's full count.
    EXPECT_EQ (MicroLoopProfileTable::resolve (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, 7.0f, 1.0f, 1.0f).voiceCount, 10);
    EXPECT_STREQ (MicroLoopProfileTable::resolve (MicroGrainAlgorithm::cloudVeil, static_cast<MicroGrainVariation> (9), 0.5f, 0.5f, 0.5f).name, "Layer Weave A");
}

// The expected lengths fit a share of the loop that grows from 3% at shape 0 to 25% at shape 1:
// 48000 gives 1440 and 12000, and 6000 at shape 0.5 gives 14%, or 840. For the shortest loop, 960
// samples, 3% would be about 29, yet 96 is expected, so a lower bound applies there.
TEST (MicroLoopEngine, LoopCrossfadeFollowsShapeAndLoopLength)
{
    // step (0: 125 ms), shape, crossfade of every voice
    for (const auto& [step, shape, expected] : {std::tuple{48000u, 1.0f, 12000u}, {48000u, 0.0f, 1440u}, {0u, 0.5f, 840u}, {100u, 0.0f, 96u}})
    {
        MicroLoopFixture f;
        auto s = f.settings (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::c, 1.0f);
        s.stepSamples = step;
        s.shape = shape;
        f.engine->setSettings (s);
        auto e = f.event();
        e.sourceStartFrame = 48000; // four seconds: room for a one-second loop at rate 2
        ASSERT_TRUE (f.trigger (e));
        const auto voices = f.voices();
        ASSERT_EQ (voices.size(), 8u);
        // The loop length the engine should work from: a step of 0 stands for 6000 samples, and a
        // step of 100 is raised to 960.
        const auto loop = static_cast<std::uint32_t> (std::clamp<std::uint32_t> (step == 0 ? 6000u : step, 960u, 48000u));
        for (const auto* v : voices)
        {
            EXPECT_EQ (v->transform.loopCrossfadeSamples, expected) << step << " " << shape;
            EXPECT_EQ (v->crossfadeCountdown, 0);
            // One pass of the loop, as the duration covers all of the voice's passes. Layers may
            // differ from the loop by 18% either way but stay within 960 to 48000: a 6000 loop
            // allows 4920 to 7080, a 48000 loop 39360 to 48000. The crossfade is still the same
            // for each voice.
            const auto layer = v->transform.durationSamples / v->transform.sliceCount;
            EXPECT_GE (layer, std::max (960u, static_cast<std::uint32_t> (0.82 * loop)));
            EXPECT_LE (layer, std::min (48000u, static_cast<std::uint32_t> (std::ceil (1.18 * loop))));
        }

        if (step == 48000u && shape == 1.0f)
        {
            // The first layer reaches its loop point inside 1.2 s and crossfades over the whole length.
            std::uint32_t longest = 0;
            // The 60000 frames are 1.25 s, a little more than the time the first layer needs to
            // reach its loop point.
            for (int n = 0; n < 60000; ++n)
            {
                f.engine->pool.renderSample (f.history.sources());
                // The voice's own crossfade length is read after each sample and its maximum kept,
                // since it is the running crossfade that is checked here, not the length planned
                // in the transform.
                longest = std::max (longest, f.engine->pool.getSlot (0).voice.crossfadeSamples);
            }
            EXPECT_EQ (longest, 12000u);
        }
    }
}

// The order of choice is a ready hold, then the event's region, then the newest slice; with none
// of them the trigger fails. The steps build on one fixture, so each relies on the settings and
// slices the step before left behind.
TEST (MicroLoopEngine, ChoosesTheHoldTheEventRegionOrTheNewestSlice)
{
    MicroLoopFixture f;
    HoldSampleEngine hold;
    hold.prepare (48000.0);
    auto s = f.settings (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::d, 1.0f);
    s.holdEnabled = true;
    f.engine->setSettings (s);

    // the hold is on but empty: the event's region
    ASSERT_TRUE (f.trigger (f.event(), &hold));
    for (const auto& r : records (f))
    {
        EXPECT_EQ (r.kind, SampleVoiceSourceKind::History);
        EXPECT_GE (r.start, MicroLoopFixture::historyFrames - MicroLoopFixture::sliceFrames);
        EXPECT_LE (r.start + r.frames, MicroLoopFixture::historyFrames);
    }

    // a ready hold: the whole bank for every layer
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (48000.0, 24000, test::sine (330.0, 48000.0))));
    const auto selection = f.engine->selectSource (f.event(), f.slices, f.history.history, &hold);
    EXPECT_TRUE (selection.valid && selection.fromHold);
    EXPECT_EQ (selection.startFrame, 0u);
    EXPECT_EQ (selection.frameCount, 24000u);
    for (auto algorithm : {MicroGrainAlgorithm::layerWeave, MicroGrainAlgorithm::sliceChain, MicroGrainAlgorithm::rateGlide})
    {
        s.algorithm = algorithm;
        f.engine->setSettings (s);
        // Voices of the earlier triggers would still be listed, and those reading the history
        // would fail the check that each voice plays from the hold.
        f.engine->pool.reset();
        ASSERT_TRUE (f.trigger (f.event(), &hold));
        const auto held = records (f);
        ASSERT_GE (held.size(), 2u);
        for (const auto& r : held)
        {
            EXPECT_EQ (r.kind, SampleVoiceSourceKind::Hold);
            EXPECT_LE (r.start + r.frames, 24000u);
        }
        // The hold has to be passed to the render as well as to the trigger, because these voices
        // read their samples from it.
        for (const auto& frame : f.render (4800, &hold))
            ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
    }

    // a stale or inverted event region falls back to the newest slice; without one the trigger fails
    s.holdEnabled = false;
    s.algorithm = MicroGrainAlgorithm::layerWeave;
    f.engine->setSettings (s);
    auto stale = f.event();
    stale.sourceStartFrame = 300000;
    stale.sourceEndFrame = 301000;
    auto inverted = f.event();
    std::swap (inverted.sourceStartFrame, inverted.sourceEndFrame);
    // With the fixture's own slices gone, the pushed one is the only fallback, so a voice inside
    // 100000..104000 must have taken it.
    f.slices.clear();
    f.pushSlice (100000, 104000);
    for (const auto& e : {stale, inverted})
    {
        f.engine->pool.reset();
        ASSERT_TRUE (f.trigger (e));
        for (const auto& r : records (f))
        {
            EXPECT_GE (r.start, 100000u);
            EXPECT_LE (r.start + r.frames, 104000u);
        }
    }
    f.slices.clear();
    f.engine->pool.reset();
    EXPECT_FALSE (f.trigger (stale));
    EXPECT_TRUE (f.voices().empty());

    // This engine has been given settings but was never prepared. It must refuse an event whose
    // region was good enough for the fixture's engine above.
    MicroLoopEngine unprepared;
    unprepared.setSettings (s);
    EXPECT_FALSE (unprepared.trigger (f.event(), f.slices, f.history.history, nullptr));
}

TEST (MicroLoopEngine, TheSameEventSeedAndSettingsStartTheSameVoices)
{
    for (auto algorithm : {MicroGrainAlgorithm::layerWeave, MicroGrainAlgorithm::sliceChain, MicroGrainAlgorithm::rateGlide})
    {
        MicroLoopFixture a, b, c;
        for (auto* f : {&a, &b, &c})
        {
            auto s = f->settings (algorithm, MicroGrainVariation::b, 0.7f);
            // Only the third engine's seed differs, and by just 1, so a change in the voices can
            // come from nothing else.
            s.seed = f == &c ? 12 : 11;
            f->engine->setSettings (s);
            ASSERT_TRUE (f->trigger (f->event()));
        }
        // Rules out a comparison of empty or single-voice lists, which would say little about the
        // random choices.
        EXPECT_GE (records (a).size(), 2u);
        EXPECT_EQ (records (a), records (b));
        EXPECT_NE (records (a), records (c));
    }
}

TEST (MicroLoopEngine, PlaysAtTheTopologysRatesWithoutClicks)
{
    // algorithm, variation, triggers before the measured one, pitch of a 233 Hz history (23.3 cycles per slice: a hard loop would click)
    for (const auto& [algorithm, variation, before, hz] : {std::tuple{MicroGrainAlgorithm::layerWeave, MicroGrainVariation::c, 0, 466.0},
                                                           {MicroGrainAlgorithm::sliceChain, MicroGrainVariation::b, 0, 233.0},
                                                           {MicroGrainAlgorithm::sliceChain, MicroGrainVariation::b, 1, 116.5}})
    {
        MicroLoopFixture f (16, test::sine (233.0, 48000.0));
        auto s = f.settings (algorithm, variation, 0.0f); // one voice
        s.shape = 0.0f;                                   // short crossfades: the loop plays its own pitch most of the time
        f.engine->setSettings (s);
        // The last pass is the one measured. The reset silences the voice of the trigger before,
        // while the engine itself lives on: in the third case the second trigger plays at half
        // speed, 116.5 Hz instead of 233 Hz.
        for (int n = 0; n <= before; ++n)
        {
            f.engine->pool.reset();
            ASSERT_TRUE (f.trigger (f.event (static_cast<std::uint64_t> (n + 1))));
        }
        ASSERT_EQ (f.voices().size(), 1u);
        f.render (2000); // past the attack
        const auto out = MicroLoopFixture::left (f.render (8192));
        EXPECT_NEAR (48000.0 / medianPeriod (out), hz, 0.01 * hz) << hz;

        // Loop points crossfade: no step larger than twice a sine's at the peak level.
        float peak = 0.0f, step = 0.0f;
        for (std::size_t i = 1; i < out.size(); ++i)
        {
            peak = std::max (peak, std::abs (out[i]));
            step = std::max (step, std::abs (out[i] - out[i - 1]));
        }
        EXPECT_GT (peak, 0.05f);
        // Neighbouring samples of a sine differ by at most 2 * peak * sin (pi * hz / rate), and
        // the test allows twice that. At 466 Hz this is about 0.12 of the peak, so a jump at a
        // loop point would stand out.
        EXPECT_LT (step, 2.0f * peak * 2.0f * static_cast<float> (std::sin (std::numbers::pi * hz / 48000.0))) << hz;
    }
}

TEST (MicroLoopEngine, NonFiniteEventFieldsAndSettingsNeverReachTheOutput)
{
    for (auto algorithm : {MicroGrainAlgorithm::layerWeave, MicroGrainAlgorithm::sliceChain, MicroGrainAlgorithm::rateGlide})
    {
        MicroLoopFixture f;
        auto s = f.settings (algorithm, MicroGrainVariation::d, NAN);
        s.repeats = INFINITY;
        s.shape = -INFINITY;
        f.engine->setSettings (s);
        // Non-finite settings become 0. That holds for positive infinity too, which isn't taken as
        // a large value and clamped to 1.
        EXPECT_EQ (f.engine->getSettings().activity, 0.0f);
        EXPECT_EQ (f.engine->getSettings().repeats, 0.0f);

        auto e = f.event();
        e.gain = NAN;
        e.pan = INFINITY;
        e.playbackRate = NAN;
        e.toneAmount = -INFINITY;
        e.attackFraction = NAN;
        e.releaseFraction = INFINITY;
        e.repeatGainFactor = NAN;
        e.filterCutoffHz = NAN;
        e.durationSamples = 0;
        // Bad fields must not cost the event: the trigger still succeeds, and the gain and
        // loudness checks below make sure the voices are heard and not merely muted.
        ASSERT_TRUE (f.trigger (e));
        for (const auto* v : f.voices())
        {
            EXPECT_TRUE (std::isfinite (v->transform.gain) && std::isfinite (v->transform.pan) && std::isfinite (v->transform.toneAmount));
            EXPECT_GT (v->transform.gain, 0.0f);
        }
        float loudest = 0.0f;
        for (const auto& frame : f.render (9600))
        {
            ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
            loudest = std::max ({loudest, std::abs (frame.left), std::abs (frame.right)});
        }
        EXPECT_GT (loudest, 0.01f);
        EXPECT_LE (loudest, 16.0f);
    }

    MicroLoopFixture f;
    // Values outside both enums are replaced when the settings are stored, so reading them back
    // gives the first algorithm and variation.
    auto s = f.settings (static_cast<MicroGrainAlgorithm> (9), static_cast<MicroGrainVariation> (6), 0.5f);
    f.engine->setSettings (s);
    EXPECT_EQ (f.engine->getSettings().algorithm, MicroGrainAlgorithm::layerWeave);
    EXPECT_EQ (f.engine->getSettings().variation, MicroGrainVariation::a);
}

TEST (MicroLoopEngine, StartsStealsAndRendersAllocateAndLockNothing)
{
    // The fixture is built before the counters, which keeps its own setup out of the counts.
    MicroLoopFixture f;
    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (auto algorithm : {MicroGrainAlgorithm::layerWeave, MicroGrainAlgorithm::sliceChain, MicroGrainAlgorithm::rateGlide})
    {
        f.set (algorithm, MicroGrainVariation::d, 1.0f); // up to ten voices: the pool of 16 steals
        for (int n = 0; n < 4800; ++n)
        {
            // A trigger every 480 samples makes ten for each algorithm. The pool isn't reset in
            // between, so new voices meet slots that are still sounding: two triggers of ten
            // voices already ask for more than the 16 there are.
            if (n % 480 == 0)
                f.trigger (f.event (static_cast<std::uint64_t> (n + 1)));
            for (auto v : f.engine->pool.renderSample (f.history.sources()))
                ASSERT_TRUE (std::isfinite (v));
        }
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}
} // namespace
} // namespace marlume::fx

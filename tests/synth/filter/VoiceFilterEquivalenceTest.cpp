// Every shortcut of the voice filter gives the bits of the plain computation:
// the mono fast paths, the memos and the idle skip, and the four-voice
// batches against four per-voice calls.

#include "tests/synth/filter/VoiceFilterTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace marlume::test::filter;
using marlume::synth::FilterCoreTestAccess;
using marlume::synth::FilterStereoModulationOffsets;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

constexpr VoiceFilter::Diagnostics withoutMonoFastPaths{.monoFastPaths = false};
constexpr VoiceFilter::Diagnostics direct{.memoBypass = true, .vectorisedDrive = false, .idleSkip = false};

bool sameParameters (const FilterParameters& a, const FilterParameters& b)
{
    return a.type == b.type && sameBits (a.cutoffHz, b.cutoffHz) && sameBits (a.resonance, b.resonance) && sameBits (a.driveDb, b.driveDb)
           && sameBits (a.keyTracking, b.keyTracking) && sameBits (a.output, b.output) && sameBits (a.vowel, b.vowel) && a.analog == b.analog;
}
} // namespace

// Identical left and right with identical controls: the fast path runs one
// channel, and a later stereo sample first copies it into the other.
TEST (VoiceFilterEquivalence, MonoFastPathsEqualTheStereoPath)
{
    for (int type = 0; type < 9; ++type)
    {
        for (const auto resonance : {0.0f, 0.5f, 0.87f, 0.9f, 0.92f, 0.95f, 1.0f})
        {
            VoiceFilter fast, stereo (withoutMonoFastPaths);
            auto p = filterParameters (static_cast<FilterType> (type), 1100.0f, resonance);
            p.driveDb = 9.0f;
            p.vowel = 1.3f;
            startNote (fast, 48000.0, p);
            startNote (stereo, 48000.0, p);

            // Above these the cores dither or prime each channel with its
            // own noise, and a mono input gives two (slightly) different channels.
            static constexpr float limits[]{0.88f, 0.9128709f, 0.88f, 0.88f, 0.88f, 0.9128709f, 0.9128709f, -1.0f, 0.9284767f};
            const auto fastPathApplies = resonance <= limits[type];
            Noise noise ((unsigned)(type * 100 + resonance * 10));
            // Until the first stereo sample the channels hold identical state.
            auto symmetric = true;
            const auto compare = [&] (int samples, bool mono)
            {
                symmetric = symmetric && mono;
                for (int n = 0; n < samples; ++n)
                {
                    const auto l = noise(), r = mono ? l : noise();
                    const auto a = step (fast, l, r);
                    ASSERT_TRUE (sameSample (a, step (stereo, l, r))) << "type " << type << " r " << resonance << " n " << n;
                    if (symmetric && fastPathApplies)
                    {
                        ASSERT_TRUE (sameBits (a.left, a.right));
                    }
                }
            };
            compare (3000, true);
            compare (1, false);
            compare (1500, true);
        }
    }
}

// A crossfade between two state-variable types starts its second stage from
// the first: after a mono period, from channel 0 on both channels, whether
// the sides then stay equal or a right-side drive makes them differ.
TEST (VoiceFilterEquivalence, StateVariableCrossfadeAfterAMonoPeriodEqualsTheStereoPath)
{
    using enum FilterType;
    struct Case
    {
        FilterType from, to;
        float driveRightDb;
    };
    for (const auto& c : {Case{lowPass12, bandPass, 0.0f}, Case{lowPass12, bandPass, 6.0f}, Case{highPass, notch, -9.0f}})
    {
        VoiceFilter fast, stereo (withoutMonoFastPaths);
        auto p = filterParameters (c.from, 900.0f, 0.5f);
        startNote (fast, 48000.0, p);
        startNote (stereo, 48000.0, p);
        Noise noise (77);
        const auto compare = [&] (int samples, const char* phase)
        {
            for (int n = 0; n < samples; ++n)
            {
                const auto x = noise();
                ASSERT_TRUE (sameSample (step (fast, x, x), step (stereo, x, x))) << phase << " " << (int)c.to << " n " << n;
            }
        };
        compare (2000, "mono");
        p.type = static_cast<std::int32_t> (c.to);
        for (auto* f : {&fast, &stereo})
        {
            f->setParameters (p, false);
            f->setStereoModulationOffsets ({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, c.driveRightDb}, false);
        }
        compare (4000, "crossfade");
    }
}

TEST (VoiceFilterEquivalence, LowPass24FastPathStopsBelowSelfOscillation)
{
    for (const auto& [resonance, takesFastPath] : {std::pair{0.9f, true}, std::pair{0.95f, false}})
    {
        VoiceFilter filter;
        startNote (filter, 48000.0, filterParameters (FilterType::lowPass24, 2000.0f, resonance));
        step (filter, 0.1f, 0.1f);
        EXPECT_EQ (Access::channelCopyPending (filter, FilterType::lowPass24), takesFastPath) << resonance;
        EXPECT_EQ (Access::symmetricValid (filter, FilterType::lowPass24), takesFastPath) << resonance;
    }
}

TEST (VoiceFilterEquivalence, AnalogMonoInputGivesEqualChannels)
{
    for (const auto type : {FilterType::lowPass24, FilterType::lowPass18, FilterType::lowPass36, FilterType::highPass, FilterType::notch})
    {
        VoiceFilter filter;
        startNote (filter, 48000.0, filterParameters (type, 900.0f, 1.0f, true));
        Noise noise (21);
        for (int n = 0; n < 4000; ++n)
        {
            const auto x = noise();
            const auto out = step (filter, x, x);
            ASSERT_TRUE (sameBits (out.left, out.right)) << static_cast<int> (type) << " " << n;
        }

        // The first stereo sample starts channel 1 from channel 0's state:
        // the channels then differ only by their own noise floors.
        step (filter, 0.25f, 0.2500001f);
        if (type == FilterType::lowPass24)
        {
            const auto& stages = FilterCoreTestAccess::stages (Access::analogLadder4 (filter));
            EXPECT_GT (std::abs (stages[0][3]), 1.0e-2f);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_NEAR (stages[0][k], stages[1][k], 1.0e-4f);
        }
        if (type == FilterType::highPass)
        {
            const auto& core = Access::analogSvf (filter);
            EXPECT_GT (std::abs (FilterCoreTestAccess::bandState (core, 0)), 1.0e-2f);
            EXPECT_NEAR (FilterCoreTestAccess::bandState (core, 0), FilterCoreTestAccess::bandState (core, 1), 1.0e-4f);
            EXPECT_NEAR (FilterCoreTestAccess::lowState (core, 0), FilterCoreTestAccess::lowState (core, 1), 1.0e-4f);
        }
    }
}

namespace
{
/** One randomised control move, applied alike to several filters. */
struct ControlScript
{
    explicit ControlScript (unsigned seed)
        : random (seed)
    {
    }

    float uniform (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }
    bool chance (double p) { return std::bernoulli_distribution (p) (random); }
    int pick (int count) { return std::uniform_int_distribution<int> (0, count - 1) (random); }

    /** A resonance near one of the batch limits, or anywhere. */
    float resonance()
    {
        static constexpr float limits[]{0.88f, 0.9128709f, 0.9284767f};
        if (chance (0.3))
            return limits[pick (3)] + uniform (-0.01f, 0.01f);
        return uniform (0.0f, 1.0f);
    }

    std::mt19937 random;
};
} // namespace

// Memos, the idle skip and the vectorised drive stage against direct
// computation, under moving controls, key tracking, type and analog changes.
TEST (VoiceFilterEquivalence, MemosAndIdleSkipEqualDirectComputation)
{
    marlume::synth::FilterMathCache cache;
    VoiceFilter memoised, plain (direct);
    memoised.setMathCache (&cache);
    auto p = filterParameters (FilterType::lowPass24, 2000.0f, 0.3f);
    startNote (memoised, 48000.0, p);
    startNote (plain, 48000.0, p);

    ControlScript script (31);
    Noise noise (32);
    for (int block = 0; block < 400; ++block)
    {
        const auto move = script.pick (8);
        if (move == 0)
        {
            p.type = script.pick (9);
            p.analog = script.chance (0.3);
        }
        if (move <= 2)
        {
            p.resonance = script.resonance();
            p.keyTracking = script.uniform (0.0f, 1.0f);
            p.driveDb = script.uniform (0.0f, 24.0f);
            p.vowel = script.uniform (0.0f, 4.0f);
            // Cutoffs beyond the resonance's ceiling, and NaN: a repeated
            // request may clamp anew once its resonance is stored.
            if (script.chance (0.3))
                p.cutoffHz = script.chance (0.5) ? 1.0e6f : notANumber;
            else
                p.cutoffHz = script.uniform (20.0f, 21000.0f);
            const auto immediate = script.chance (0.1);
            for (auto* f : {&memoised, &plain})
                f->setParameters (p, immediate);
        }
        if (move == 3)
        {
            const FilterStereoModulationOffsets offsets{script.uniform (-2.0f, 2.0f), script.uniform (-2.0f, 2.0f), script.uniform (-0.5f, 0.5f),
                                                        script.uniform (-0.5f, 0.5f), script.uniform (-6.0f, 6.0f), script.uniform (-6.0f, 6.0f)};
            const auto mask = static_cast<unsigned char> (script.pick (8));
            for (auto* f : {&memoised, &plain})
                f->setActiveStereoModulationOffsets (offsets, mask, false);
        }
        if (move == 4)
        {
            const auto cutoff = script.uniform (40.0f, 12000.0f);
            for (auto* f : {&memoised, &plain})
                f->setCutoffTargetHz (cutoff);
        }
        if (move == 5)
        {
            const auto note = script.uniform (30.0f, 2000.0f);
            for (auto* f : {&memoised, &plain})
                f->setKeyTrackingFrequencyHz (note);
        }
        if (move == 6 && script.chance (0.2))
        {
            for (auto* f : {&memoised, &plain})
                f->reset();
        }

        // A new rate moves the ceiling under a request held against the old one.
        const auto newRate = move == 7 && script.chance (0.3);
        if (newRate)
        {
            p.cutoffHz = 1.0e6f;
            const auto rate = script.chance (0.5) ? 22050.0 : 384000.0;
            for (auto* f : {&memoised, &plain})
            {
                f->setParameters (p, false);
                f->setParameters (p, false);
                f->prepare (rate);
            }
        }

        // The voice sends its parameter block again on most samples.
        const auto mono = script.chance (0.5);
        const auto repeats = newRate || script.chance (0.5);
        for (int n = 0; n < 64; ++n)
        {
            if (repeats)
                for (auto* f : {&memoised, &plain})
                    f->setParameters (p, false);
            const auto l = noise(), r = mono ? l : noise();
            ASSERT_TRUE (sameSample (step (memoised, l, r), step (plain, l, r))) << "block " << block << " n " << n;
            ASSERT_TRUE (sameParameters (memoised.getParameters(), plain.getParameters())) << "block " << block;
        }
    }

    const auto statistics = memoised.getMemoStatistics();
    EXPECT_GT (statistics.effectiveCutoffHits, 100u);
    EXPECT_GT (statistics.cutoffOffsetHits, 100u);
    EXPECT_GT (plain.getMemoStatistics().effectiveCutoffBypasses, 1000u);
}

// The filters of one engine share control refreshes through its cache: a
// chord whose voices follow one modulated cutoff, with one voice now and
// then given its own offsets, key, note start or stereo input, against
// filters that compute every refresh themselves. Voices render a block each
// in turn, as the engine's voices do.
TEST (VoiceFilterEquivalence, SharedControlRefreshesEqualEachFiltersOwn)
{
    marlume::synth::FilterMathCache cache;
    std::array<VoiceFilter, 4> shared, own;
    for (auto& filter : shared)
        filter.setMathCache (&cache);
    const auto forEachVoice = [&] (auto&& action)
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            action (shared[i]);
            action (own[i]);
        }
    };
    const auto forOneVoice = [&] (std::size_t i, auto&& action)
    {
        action (shared[i]);
        action (own[i]);
    };

    static constexpr FilterType types[]{FilterType::lowPass36, FilterType::notch, FilterType::formant, FilterType::lowPass18,
                                        FilterType::lowPass12, FilterType::highPass, FilterType::bandPass, FilterType::lowPass24,
                                        FilterType::comb};
    auto p = filterParameters (FilterType::lowPass36, 900.0f, 0.35f);
    p.driveDb = 6.0f;
    p.vowel = 1.2f;
    forEachVoice ([&] (VoiceFilter& f) { startNote (f, 48000.0, p); });

    // A chord: each voice has its own note.
    for (std::size_t i = 0; i < 4; ++i)
        forOneVoice (i, [&] (VoiceFilter& f) { f.setKeyTrackingFrequencyHz (220.0 * (1.0 + 0.25 * static_cast<double> (i))); });

    ControlScript script (51);
    Noise noise (52);
    std::array<float, 2 * 64> input;
    for (int block = 0; block < 600; ++block)
    {
        const auto move = script.pick (16);
        if (move == 0)
        {
            // Mostly the shared types, now and then analog or one that never shares.
            p.type = static_cast<std::int32_t> (types[(std::size_t)script.pick (script.chance (0.8) ? 8 : 9)]);
            p.analog = script.chance (0.15);
        }
        if (move <= 2)
        {
            p.resonance = script.resonance();
            p.keyTracking = script.chance (0.7) ? 0.0f : script.uniform (0.0f, 1.0f);
            p.driveDb = script.uniform (0.0f, 24.0f);
            p.vowel = script.uniform (0.0f, 4.0f);
            const auto immediate = script.chance (0.05);
            forEachVoice ([&] (VoiceFilter& f) { f.setParameters (p, immediate); });
        }
        if (move == 3 || move == 4)
        {
            const FilterStereoModulationOffsets offsets{script.uniform (-2.0f, 2.0f), script.uniform (-2.0f, 2.0f), script.uniform (-0.3f, 0.3f),
                                                        script.uniform (-0.3f, 0.3f), script.uniform (-6.0f, 6.0f), script.uniform (-6.0f, 6.0f)};
            const auto mask = static_cast<unsigned char> (script.pick (8));
            if (move == 3)
                forEachVoice ([&] (VoiceFilter& f) { f.setActiveStereoModulationOffsets (offsets, mask, false); });
            else
                forOneVoice (3, [&] (VoiceFilter& f) { f.setActiveStereoModulationOffsets (offsets, mask, false); });
        }
        if (move == 5)
        {
            const auto note = script.uniform (30.0f, 2000.0f);
            forOneVoice ((std::size_t)script.pick (4), [&] (VoiceFilter& f) { f.setKeyTrackingFrequencyHz (note); });
        }
        if (move == 6)
        {
            // A new chord, or one voice struck again.
            if (script.chance (0.7))
                forEachVoice ([] (VoiceFilter& f) { f.reset(); });
            else
                forOneVoice ((std::size_t)script.pick (4), [] (VoiceFilter& f) { f.reset(); });
        }
        if (move == 7 && script.chance (0.2))
        {
            const auto rate = script.chance (0.5) ? 44100.0 : 48000.0;
            forEachVoice ([&] (VoiceFilter& f) { f.prepare (rate); });
        }

    // The shared modulation source moves every voice's cutoff each block.
        const auto cutoff = 900.0f * std::exp2 (1.5f * std::sin (0.07f * static_cast<float> (block)));
        forEachVoice ([&] (VoiceFilter& f) { f.setCutoffTargetHz (cutoff); });

        for (std::size_t i = 0; i < 4; ++i)
        {
            // Silence lets a resonant core fall quiet, where an update seeds it.
            const auto mono = i != 3 || script.chance (0.5);
            const auto level = script.chance (0.3) ? 0.0f : 1.0f;
            for (std::size_t n = 0; n < 64; ++n)
            {
                input[2 * n] = level * noise();
                input[2 * n + 1] = mono ? input[2 * n] : level * noise();
            }
            for (std::size_t n = 0; n < 64; ++n)
            {
                const auto l = input[2 * n], r = input[2 * n + 1];
                ASSERT_TRUE (sameSample (step (shared[i], l, r), step (own[i], l, r))) << "block " << block << " voice " << i << " n " << n;
            }
        }
    }

    // Most refreshes of the following voices were copies, and many were not.
    const auto& memo = cache.getControlMemo();
    EXPECT_GT (memo.getHits(), 2000u);
    EXPECT_GT (memo.getMisses(), 1000u);
}

// After a new rate a state-variable stage whose settings did not move keeps
// its coefficients; a voice struck again meanwhile recomputes them. The
// first must not take the second's refresh (nor give it its own).
TEST (VoiceFilterEquivalence, SharedControlRefreshesKeepEachStagesRate)
{
    marlume::synth::FilterMathCache cache;
    VoiceFilter struck, held, heldAlone;
    struck.setMathCache (&cache);
    held.setMathCache (&cache);
    const auto p = filterParameters (FilterType::notch, 2400.0f, 0.3f);
    for (auto* f : {&struck, &held, &heldAlone})
    {
        startNote (*f, 44100.0, p);
        for (int n = 0; n < 64; ++n)
            step (*f, 0.1f, 0.1f);
        f->prepare (48000.0);
    }
    struck.reset();

    Noise noise (61);
    for (int block = 0; block < 8; ++block)
    {
        const auto cutoff = block < 4 ? 2400.0f : 2000.0f;
        for (auto* f : {&struck, &held, &heldAlone})
            f->setCutoffTargetHz (cutoff);
        for (int n = 0; n < 64; ++n)
            step (struck, noise(), 0.0f);
        for (int n = 0; n < 64; ++n)
        {
            const auto x = noise();
            ASSERT_TRUE (sameSample (step (held, x, x), step (heldAlone, x, x))) << "block " << block << " n " << n;
        }
    }
}

// A filter whose cursor sits at another's refresh takes it only when every
// input holds the same bits: one that differs from the first filter in its
// note under key tracking, a resonance offset or the type alone computes
// its own; one that differs in nothing follows.
TEST (VoiceFilterEquivalence, SharedControlRefreshAtTheCursorNeedsEveryInputEqual)
{
    struct Case
    {
        const char* name;
        FilterType type;
        double noteHz;
        float resonanceOffset;
    };
    static constexpr Case cases[]{{"note", FilterType::lowPass24, 330.0, 0.0f},
                                  {"resonance offset", FilterType::lowPass24, 220.0, 0.2f},
                                  {"type", FilterType::lowPass18, 220.0, 0.0f},
                                  {"nothing", FilterType::lowPass24, 220.0, 0.0f}};
    for (const auto& c : cases)
    {
        marlume::synth::FilterMathCache cache;
        VoiceFilter leader, follower, own;
        leader.setMathCache (&cache);
        follower.setMathCache (&cache);
        auto p = filterParameters (FilterType::lowPass24, 1200.0f, 0.3f);
        p.keyTracking = 0.5f;
        startNote (leader, 48000.0, p);
        leader.setKeyTrackingFrequencyHz (220.0);
        p.type = static_cast<std::int32_t> (c.type);
        for (auto* f : {&follower, &own})
        {
            startNote (*f, 48000.0, p);
            f->setKeyTrackingFrequencyHz (c.noteHz);
            f->setActiveStereoModulationOffsets ({.resonanceLeft = c.resonanceOffset, .resonanceRight = c.resonanceOffset}, 0x2, true);
        }

        // The leader's refreshes go into the log first, where the follower's cursor starts.
        Noise noise (71);
        for (int n = 0; n < 64; ++n)
        {
            leader.setCutoffTargetHz (1200.0f + 10.0f * static_cast<float> (n));
            step (leader, noise(), noise());
        }
        Noise again (71);
        for (int n = 0; n < 64; ++n)
        {
            for (auto* f : {&follower, &own})
                f->setCutoffTargetHz (1200.0f + 10.0f * static_cast<float> (n));
            const auto l = again(), r = again();
            ASSERT_TRUE (sameSample (step (follower, l, r), step (own, l, r))) << c.name << " n " << n;
        }
        const auto follows = c.resonanceOffset == 0.0f && c.noteHz == 220.0 && c.type == FilterType::lowPass24;
        EXPECT_EQ (cache.getControlMemo().getHits() > 0, follows) << c.name;
    }
}

namespace
{
/** Four batched filters and four played one by one, kept in step. */
struct TwinGroups
{
    std::array<VoiceFilter, 4> batched;
    std::array<VoiceFilter, 4> single;
    VoiceFilter::Group group{&batched[0], &batched[1], &batched[2], &batched[3]};

    template <typename Action>
    void forEach (std::size_t lane, Action&& action)
    {
        action (batched[lane]);
        action (single[lane]);
    }
};
} // namespace

// Randomised groups: common and mixed types, resonances around every limit,
// stereo offsets (a right-side drive among them), NaN lanes, stereo after
// mono, analog requests, the stereo batch switched off. The dynamic entry
// gives the bits (and the hasProcessed flag) of the per-voice path.
TEST (VoiceFilterEquivalence, DynamicBatchEqualsFourPerVoiceCalls)
{
    TwinGroups twins;
    ControlScript script (41);
    ControlScript driveScript (43); // its own stream: the other draws stay as they were
    Noise noise (42);

    std::array<FilterParameters, 4> p;
    for (std::size_t i = 0; i < 4; ++i)
    {
        p[i] = filterParameters (FilterType::lowPass24, 500.0f + 400.0f * (float)i, 0.3f);
        twins.forEach (i, [&] (VoiceFilter& f)
                       { startNote (f, 48000.0, p[i]); });
    }

    int batchedSamples = 0;
    int samples = 0;
    for (int block = 0; block < 1500; ++block)
    {
        const auto typeChange = script.chance (0.02);
        const auto immediateTypeChange = script.chance (0.5);
        if (typeChange)
        {
            const auto commonType = script.pick (9);
            const auto oddLane = script.chance (0.2) ? script.pick (4) : -1;
            for (std::size_t i = 0; i < 4; ++i)
                p[i].type = (int)i == oddLane ? (commonType + 1) % 9 : commonType;
        }
        const auto stereoBatch = !script.chance (0.1);
        for (std::size_t i = 0; i < 4; ++i)
        {
            // Two analog episodes, each with its fade in and out.
            p[i].analog = (i == 2 && block >= 300 && block < 330) || (i == 0 && block >= 900 && block < 905);
            if (script.chance (0.3))
                p[i].resonance = script.resonance();
            p[i].vowel = script.uniform (0.0f, 4.0f);
            const auto immediate = (typeChange && immediateTypeChange) || script.chance (0.05);
            const auto offsets = script.chance (0.2) ? FilterStereoModulationOffsets{script.uniform (-1.0f, 1.0f), 0.0f, 0.0f, script.uniform (-0.05f, 0.05f), 0.0f, driveScript.uniform (-6.0f, 6.0f)}
                                                     : FilterStereoModulationOffsets{};
            const auto restart = script.chance (0.03);
            twins.forEach (i, [&] (VoiceFilter& f)
                           {
                               f.setParameters (p[i], immediate);
                               f.setStereoModulationOffsets (offsets, immediate);
                               f.setAsymmetricStereoFilterBatchEnabledForDebug (stereoBatch);
                               if (restart)
                                   f.reset(); });
        }

        const auto stereoInput = script.chance (0.25);
        const auto nanLane = script.chance (0.05) ? script.pick (4) : -1;
        for (int n = 0; n < 48; ++n, ++samples)
        {
            VoiceFilter::LaneSamples left, right, batchLeft, batchRight;
            for (std::size_t i = 0; i < 4; ++i)
            {
                left[i] = noise();
                right[i] = stereoInput ? noise() : left[i];
            }
            if (nanLane >= 0 && n == 7)
                left[(std::size_t)nanLane] = notANumber;

            if (VoiceFilter::processDynamicFilterBatch (twins.group, left, right, batchLeft, batchRight))
                ++batchedSamples;

            for (std::size_t i = 0; i < 4; ++i)
            {
                const auto expected = step (twins.single[i], left[i], right[i]);
                ASSERT_TRUE (sameBits (batchLeft[i], expected.left) && sameBits (batchRight[i], expected.right))
                    << "block " << block << " n " << n << " lane " << i;
                ASSERT_EQ (Access::hasProcessed (twins.batched[i]), Access::hasProcessed (twins.single[i]));
            }
        }
    }

    // The batches must actually have carried a good share of the work.
    EXPECT_GT (batchedSamples, samples / 3);
}

// Four Formant voices of a chord under one vowel sweep, their cutoffs and
// sides moving now and then: the in-step run gives the bits of the dynamic
// batch with every filter taking its own settings, and leaves every filter
// where that path leaves it (the blocks after it run the general path).
// Groups out of step, or whose run could seed a band or track the pitch,
// are refused and go the general way.
TEST (VoiceFilterEquivalence, InStepFormantRunEqualsTheDynamicBatch)
{
    enum class Upset
    {
        none,
        oneRecordDiffers,
        oneSideMaskDiffers,
        oneVoiceStruckAgain,
        oneControlDiffers,
        resonanceNearSeeding,
        resonanceOffsetNearSeeding,
        keyTracking,
        monoInput
    };
    struct Case
    {
        const char* name;
        Upset upset;
        bool inStep; // the upset block runs in step
    };
    const Case cases[] = {{"steady", Upset::none, true},
                          {"one record differs", Upset::oneRecordDiffers, false},
                          {"one side mask differs", Upset::oneSideMaskDiffers, false},
                          {"one voice struck again, its control as it was", Upset::oneVoiceStruckAgain, true},
                          {"one voice's drive moved before the run", Upset::oneControlDiffers, false},
                          {"resonance near seeding", Upset::resonanceNearSeeding, false},
                          {"resonance offset near seeding", Upset::resonanceOffsetNearSeeding, false},
                          {"key tracking", Upset::keyTracking, false},
                          {"mono input", Upset::monoInput, true}};
    constexpr int blockLength = 64;
    constexpr int upsetBlock = 3;

    for (const auto& c : cases)
    {
        marlume::synth::FilterMathCache runCache, ownCache;
        TwinGroups twins;
        const VoiceFilter::Group own{&twins.single[0], &twins.single[1], &twins.single[2], &twins.single[3]};
        auto base = filterParameters (FilterType::formant, 2200.0f, 0.35f);
        base.driveDb = 18.0f;
        base.vowel = 1.2f;
        for (std::size_t i = 0; i < 4; ++i)
        {
            twins.batched[i].setMathCache (&runCache);
            twins.single[i].setMathCache (&ownCache);
            twins.forEach (i, [&] (VoiceFilter& f) { startNote (f, 48000.0, base); });
        }

        Noise noise (71);
        std::array<std::array<FilterParameters, blockLength>, 4> records;
        std::array<std::array<FilterStereoModulationOffsets, blockLength>, 4> offsets;
        std::array<std::array<float, blockLength>, 4> left, right;
        int inStepBlocks = 0;
        for (int block = 0; block < 6; ++block)
        {
            const auto upset = block == upsetBlock ? c.upset : Upset::none;
            std::array<unsigned char, 4> sideMasks{1, 1, 1, 1};
            for (int n = 0; n < blockLength; ++n)
            {
                auto p = base;
                // A slow sweep, and a step the vowel's ramp takes 20 ms to follow.
                p.vowel = 1.2f + 0.3f * std::sin (0.002f * (float)(block * blockLength + n)) + (block >= 1 && n >= 10 ? 0.5f : 0.0f);
                p.cutoffHz = block == 2 && n >= 40 ? 3100.0f : 2200.0f;
                p.resonance = upset == Upset::resonanceNearSeeding && n >= 20 ? 0.95f : 0.35f;
                p.keyTracking = upset == Upset::keyTracking ? 0.5f : 0.0f;
                FilterStereoModulationOffsets o{};
                o.cutoffLeft = block >= 4 ? 0.25f : 0.0f;
                o.resonanceRight = upset == Upset::resonanceOffsetNearSeeding ? 0.6f : 0.0f;
                for (std::size_t i = 0; i < 4; ++i)
                {
                    records[i][(std::size_t)n] = p;
                    offsets[i][(std::size_t)n] = o;
                    left[i][(std::size_t)n] = noise();
                    right[i][(std::size_t)n] = c.upset == Upset::monoInput ? left[i][(std::size_t)n] : noise();
                }
            }
            if (upset == Upset::oneRecordDiffers)
                records[1][17].vowel += 0.05f;
            if (upset == Upset::resonanceOffsetNearSeeding)
                sideMasks = {3, 3, 3, 3};
            if (upset == Upset::oneSideMaskDiffers)
                sideMasks[3] = 0;
            if (upset == Upset::oneVoiceStruckAgain)
                twins.forEach (2, [] (VoiceFilter& f) { f.reset(); });
            if (upset == Upset::oneControlDiffers)
            {
                auto driven = records[2][0];
                driven.driveDb = 6.0f;
                twins.forEach (2, [&] (VoiceFilter& f) { f.setParameters (driven, false); });
            }

            // The synthesiser's way: the in-step run where it accepts the group, else sample by sample.
            auto runLeft = left, runRight = right;
            std::array<VoiceFilter::DynamicRun, 4> runs;
            std::array<float*, 4> leftLanes, rightLanes;
            for (std::size_t i = 0; i < 4; ++i)
            {
                runs[i] = {records[i].data(), offsets[i].data(), sideMasks[i]};
                leftLanes[i] = runLeft[i].data();
                rightLanes[i] = runRight[i].data();
            }
            const auto inStep = VoiceFilter::processDynamicFormantRunInStep (twins.group, runs, leftLanes, rightLanes, blockLength);
            inStepBlocks += inStep ? 1 : 0;
            if (block == upsetBlock)
            {
                EXPECT_EQ (inStep, c.inStep) << c.name;
            }

            for (int n = 0; n < blockLength; ++n)
            {
                const auto at = (std::size_t)n;
                VoiceFilter::LaneSamples inLeft, inRight, outLeft, outRight, ownLeft, ownRight;
                for (std::size_t i = 0; i < 4; ++i)
                {
                    inLeft[i] = left[i][at];
                    inRight[i] = right[i][at];
                    twins.single[i].setParameters (records[i][at], false);
                    twins.single[i].setActiveStereoModulationOffsets (offsets[i][at], sideMasks[i], false);
                    if (!inStep)
                    {
                        twins.batched[i].setParameters (records[i][at], false);
                        twins.batched[i].setActiveStereoModulationOffsets (offsets[i][at], sideMasks[i], false);
                    }
                }
                VoiceFilter::processDynamicFilterBatch (own, inLeft, inRight, ownLeft, ownRight);
                if (!inStep)
                {
                    VoiceFilter::processDynamicFilterBatch (twins.group, inLeft, inRight, outLeft, outRight);
                    for (std::size_t i = 0; i < 4; ++i)
                    {
                        runLeft[i][at] = outLeft[i];
                        runRight[i][at] = outRight[i];
                    }
                }
                for (std::size_t i = 0; i < 4; ++i)
                    ASSERT_TRUE (sameBits (runLeft[i][at], ownLeft[i]) && sameBits (runRight[i][at], ownRight[i]))
                        << c.name << ": block " << block << " n " << n << " lane " << i;
            }
        }
        // Before the upset and, where it leaves the voices in step, after it.
        EXPECT_GE (inStepBlocks, upsetBlock) << c.name;
    }
}

TEST (VoiceFilterEquivalence, GroupsThatCannotBatchGoPerVoice)
{
    struct Case
    {
        const char* name;
        std::array<FilterType, 4> types;
        std::array<float, 4> resonances;
        bool stereoInput;
        bool expectBatch;
    };
    using enum FilterType;
    const Case cases[]{
        {"four LP 24 at 0.9", {lowPass24, lowPass24, lowPass24, lowPass24}, {0.9f, 0.9f, 0.9f, 0.9f}, false, true},
        {"one LP 24 at 0.95", {lowPass24, lowPass24, lowPass24, lowPass24}, {0.9f, 0.95f, 0.9f, 0.9f}, false, false},
        {"one other type", {lowPass24, lowPass24, highPass, lowPass24}, {0.2f, 0.2f, 0.2f, 0.2f}, false, false},
        {"four combs at 0.9", {comb, comb, comb, comb}, {0.9f, 0.9f, 0.9f, 0.9f}, false, true},
        {"four combs in stereo", {comb, comb, comb, comb}, {0.9f, 0.9f, 0.9f, 0.9f}, true, true},
        {"one comb above its limit", {comb, comb, comb, comb}, {0.9f, 0.9f, 0.93f, 0.9f}, false, false},
        {"notch at 0.88", {notch, notch, notch, notch}, {0.88f, 0.88f, 0.88f, 0.88f}, true, true},
        {"notch at 0.89", {notch, notch, notch, notch}, {0.2f, 0.89f, 0.2f, 0.2f}, false, false},
        {"formant", {formant, formant, formant, formant}, {0.5f, 0.6f, 0.7f, 0.8f}, false, true},
    };

    for (const auto& c : cases)
    {
        std::array<VoiceFilter, 4> filters;
        const VoiceFilter::Group group{&filters[0], &filters[1], &filters[2], &filters[3]};
        for (std::size_t i = 0; i < 4; ++i)
            startNote (filters[i], 48000.0, filterParameters (c.types[i], 1000.0f, c.resonances[i]));

        Noise noise (51);
        for (int n = 0; n < 64; ++n)
        {
            VoiceFilter::LaneSamples left, right, outLeft, outRight;
            for (std::size_t i = 0; i < 4; ++i)
            {
                left[i] = noise();
                right[i] = c.stereoInput ? noise() : left[i];
            }
            ASSERT_EQ (VoiceFilter::processDynamicFilterBatch (group, left, right, outLeft, outRight), c.expectBatch) << c.name << " n " << n;
            if (c.types[0] == comb)
            {
                ASSERT_FALSE (filters[0].canProcessCurrentSymmetricFilterBatch (left[0], right[0])) << "combs never batch in mono";
            }
        }
    }
}

// A stereo batch after mono batches starts both channels of every core from
// the state channel 0 reached, exactly as the per-voice path does.
TEST (VoiceFilterEquivalence, StereoBatchAfterMonoBatchesCopiesChannelZero)
{
    for (const auto type : {FilterType::lowPass24, FilterType::lowPass18, FilterType::lowPass36, FilterType::bandPass, FilterType::formant})
    {
        TwinGroups twins;
        for (std::size_t i = 0; i < 4; ++i)
            twins.forEach (i, [&] (VoiceFilter& f)
                           { startNote (f, 48000.0, filterParameters (type, 700.0f + 300.0f * (float)i, 0.5f)); });

        Noise noise (61);
        for (int n = 0; n < 600; ++n)
        {
            const auto stereo = n >= 500 && n % 3 == 0;
            VoiceFilter::LaneSamples left, right, batchLeft, batchRight;
            for (std::size_t i = 0; i < 4; ++i)
            {
                left[i] = noise();
                right[i] = stereo ? noise() : left[i];
            }
            ASSERT_TRUE (VoiceFilter::processDynamicFilterBatch (twins.group, left, right, batchLeft, batchRight));
            for (std::size_t i = 0; i < 4; ++i)
            {
                const auto expected = step (twins.single[i], left[i], right[i]);
                ASSERT_TRUE (sameBits (batchLeft[i], expected.left) && sameBits (batchRight[i], expected.right))
                    << static_cast<int> (type) << " n " << n << " lane " << i;
            }
        }
    }
}

// Sides that differ in cutoff, resonance and drive: the stereo batch gives
// each channel its own gains and state, as the per-voice path does.
TEST (VoiceFilterEquivalence, StereoBatchKeepsEachSidesControls)
{
    for (const auto type : {FilterType::lowPass24, FilterType::lowPass12, FilterType::highPass, FilterType::bandPass, FilterType::notch})
    {
        TwinGroups twins;
        for (std::size_t i = 0; i < 4; ++i)
        {
            auto p = filterParameters (type, 600.0f + 350.0f * (float)i, 0.4f);
            p.driveDb = 3.0f;
            const auto side = static_cast<float> (i) - 1.5f;
            const FilterStereoModulationOffsets offsets{0.3f * side, -0.2f * side, 0.1f, -0.15f, 4.0f * side, -5.0f};
            twins.forEach (i, [&] (VoiceFilter& f)
                           {
                               startNote (f, 48000.0, p);
                               f.setStereoModulationOffsets (offsets, true); });
        }

        Noise noise (73);
        for (int n = 0; n < 300; ++n)
        {
            VoiceFilter::LaneSamples left, right, batchLeft, batchRight;
            for (std::size_t i = 0; i < 4; ++i)
            {
                left[i] = 2.0f * noise();
                right[i] = 2.0f * noise();
            }
            ASSERT_TRUE (VoiceFilter::processDynamicFilterBatch (twins.group, left, right, batchLeft, batchRight));
            for (std::size_t i = 0; i < 4; ++i)
            {
                const auto expected = step (twins.single[i], left[i], right[i]);
                ASSERT_TRUE (sameBits (batchLeft[i], expected.left) && sameBits (batchRight[i], expected.right))
                    << static_cast<int> (type) << " n " << n << " lane " << i;
            }
        }
    }
}

// The mono batch over a whole run of samples (state held across the run,
// control counted down once) against the per-voice path sample by sample:
// every type with a mono core, runs of one sample, around the kernel's chunk
// and of a long host block, inputs with infinities and huge values. After the
// run a cutoff change and stereo input show that the state, the pending
// channel copy and the control countdown are the per-voice path's.
TEST (VoiceFilterEquivalence, MonoBatchRunEqualsThePerVoicePath)
{
    using enum FilterType;
    for (const auto type : {lowPass12, lowPass24, highPass, bandPass, notch, lowPass18, lowPass36, formant})
    {
        for (const int length : {1, 63, 64, 65, 4096})
        {
            SCOPED_TRACE (testing::Message() << "type " << static_cast<int> (type) << " run " << length);
            TwinGroups twins;
            for (std::size_t i = 0; i < 4; ++i)
                twins.forEach (i, [&] (VoiceFilter& f)
                               { auto p = filterParameters (type, 300.0f + 900.0f * (float)i, 0.2f + 0.2f * (float)i);
                                 p.driveDb = 6.0f * (float)i;
                                 p.vowel = 1.1f;
                                 startNote (f, 48000.0, p); });

            // Settle the controls on mono input, the same on both sides, and
            // start the run while the refresh countdown still counts.
            Noise noise (71);
            const auto settled = [&]
            { return std::all_of (twins.batched.begin(), twins.batched.end(), [] (const VoiceFilter& f)
                                  { return f.isControlSettled(); }); };
            for (int n = 0; n < 10000 && (!settled() || n % 4 != length % 4); ++n)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto x = noise();
                    twins.forEach (i, [&] (VoiceFilter& f)
                                   { step (f, x, x); });
                }
            for (std::size_t i = 0; i < 4; ++i)
            {
                ASSERT_TRUE (twins.batched[i].isControlSettled());
                ASSERT_TRUE (twins.batched[i].qualifiesForSymmetricBatch());
            }

            std::array<std::vector<float>, 4> lanes;
            for (std::size_t i = 0; i < 4; ++i)
            {
                lanes[i].resize ((std::size_t)length);
                for (auto& x : lanes[i])
                    x = noise();
                lanes[i][(std::size_t)length / 2] = i == 1 ? std::numeric_limits<float>::infinity() : (i == 2 ? -3.0e7f : 1.0e-39f);
            }
            const auto inputs = lanes; // the run writes in place
            VoiceFilter::processCurrentSymmetricFilterBatchRun (twins.group, {inputs[0].data(), inputs[1].data(), inputs[2].data(), inputs[3].data()},
                                                                {lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data()}, length);

            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t k = 0; k < (std::size_t)length; ++k)
                {
                    const auto expected = step (twins.single[i], inputs[i][k], inputs[i][k]);
                    ASSERT_TRUE (sameBits (lanes[i][k], expected.left) && sameBits (lanes[i][k], expected.right)) << "lane " << i << " k " << k;
                }

            for (std::size_t i = 0; i < 4; ++i)
                twins.forEach (i, [&] (VoiceFilter& f)
                               { auto p = f.getParameters(); p.cutoffHz *= 1.5f; f.setParameters (p, false); });
            for (int n = 0; n < 300; ++n)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto l = noise(), r = n < 100 ? l : noise();
                    ASSERT_TRUE (sameSample (step (twins.batched[i], l, r), step (twins.single[i], l, r))) << "after the run, lane " << i << " n " << n;
                    ASSERT_EQ (Access::hasProcessed (twins.batched[i]), Access::hasProcessed (twins.single[i]));
                }
        }
    }
}

// Two groups of LP 24 ladders run side by side (and in one eight-lane
// register, where the processor has AVX) against the per-voice path:
// cutoffs at both clamp ends and in between, resonance from 0 to just under
// self-oscillation, drive, runs shorter and longer than a chunk, hostile
// input values; afterwards both keep stepping alike.
TEST (VoiceFilterEquivalence, TwoLadderGroupsSideBySideEqualThePerVoicePath)
{
    const float cutoffs[8] = {1.0f, 8.0f, 250.0f, 900.0f, 2500.0f, 7000.0f, 21000.0f, 40000.0f};
    // Mixed; none (the runs step without the feedback's divisions); none but
    // one voice's, barely above 0.
    const float resonanceSets[3][8] = {{0.0f, 0.9f, 0.45f, 0.2f, 0.85f, 0.6f, 0.3f, 0.7f}, {}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f}};
    for (const auto& resonances : resonanceSets)
    for (const bool eightLanes : {false, true})
    for (const int length : {1, 63, 65, 4096})
    {
        if (eightLanes && !juce::SystemStats::hasAVX())
            continue;
        SCOPED_TRACE (testing::Message() << "run " << length << (eightLanes ? ", eight lanes" : ", two groups") << ", resonance set "
                                         << (&resonances - resonanceSets));
        std::array<TwinGroups, 2> groups;
        Noise noise (93);
        for (std::size_t g = 0; g < 2; ++g)
            for (std::size_t i = 0; i < 4; ++i)
                groups[g].forEach (i, [&] (VoiceFilter& f)
                                   { auto p = filterParameters (FilterType::lowPass24, cutoffs[4 * g + i], resonances[4 * g + i]);
                                     p.driveDb = 4.0f * (float)i;
                                     startNote (f, 48000.0, p); });

        const auto settled = [&]
        {
            for (auto& twins : groups)
                for (const auto& f : twins.batched)
                    if (!f.isControlSettled())
                        return false;
            return true;
        };
        for (int n = 0; n < 10000 && !settled(); ++n)
            for (auto& twins : groups)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto x = noise();
                    twins.forEach (i, [&] (VoiceFilter& f)
                                   { step (f, x, x); });
                }
        for (auto& twins : groups)
            for (const auto& f : twins.batched)
                ASSERT_TRUE (f.isControlSettled() && f.qualifiesForSymmetricBatch());

        std::array<std::array<std::vector<float>, 4>, 2> lanes;
        for (std::size_t g = 0; g < 2; ++g)
            for (std::size_t i = 0; i < 4; ++i)
            {
                lanes[g][i].resize ((std::size_t)length);
                for (auto& x : lanes[g][i])
                    x = noise();
                lanes[g][i][(std::size_t)length / 2] = i == 1 ? std::numeric_limits<float>::infinity() : (i == 2 ? -3.0e7f : std::numeric_limits<float>::quiet_NaN());
                // Signed zeros and a subnormal among the samples before it.
                for (std::size_t k = (std::size_t)length / 4; k < (std::size_t)length / 4 + 3 && k < (std::size_t)length / 2; ++k)
                    lanes[g][i][k] = i == 0 ? 1.0e-40f : (i == 3 ? -0.0f : 0.0f);
            }
        const auto inputs = lanes;
        const auto in = [&] (std::size_t g)
        { return std::array<const float*, 4>{inputs[g][0].data(), inputs[g][1].data(), inputs[g][2].data(), inputs[g][3].data()}; };
        const auto out = [&] (std::size_t g)
        { return std::array<float*, 4>{lanes[g][0].data(), lanes[g][1].data(), lanes[g][2].data(), lanes[g][3].data()}; };
        VoiceFilter::processCurrentSymmetricLadderBatchRuns (groups[0].group, in (0), out (0), groups[1].group, in (1), out (1), length,
                                                             eightLanes);

        for (std::size_t g = 0; g < 2; ++g)
            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t k = 0; k < (std::size_t)length; ++k)
                {
                    const auto expected = step (groups[g].single[i], inputs[g][i][k], inputs[g][i][k]);
                    ASSERT_TRUE (sameBits (lanes[g][i][k], expected.left) && sameBits (lanes[g][i][k], expected.right))
                        << "group " << g << " lane " << i << " k " << k;
                }

        for (int n = 0; n < 200; ++n)
            for (auto& twins : groups)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto l = noise(), r = n < 50 ? l : noise();
                    ASSERT_TRUE (sameSample (step (twins.batched[i], l, r), step (twins.single[i], l, r))) << "after the run, lane " << i << " n " << n;
                }
    }
}

// The stereo batch over a run against the per-voice path, for every type
// with a stereo batch: groups settled on mono input (so the run must first
// take over the pending channel copies), runs shorter and longer than a
// chunk, hostile input values, then a cutoff change and more stereo input
// on both; in the baseline encoding and in AVX's.
TEST (VoiceFilterEquivalence, StereoBatchRunEqualsThePerVoicePath)
{
    using enum FilterType;
    for (const auto type : {lowPass12, lowPass24, highPass, bandPass, notch, lowPass18, lowPass36, comb, formant})
    {
        for (const auto& [length, avx] : {std::pair{1, false}, std::pair{64, false}, std::pair{65, false}, std::pair{4096, false}, std::pair{65, true},
                                         std::pair{4096, true}})
        {
            if (avx && !juce::SystemStats::hasAVX())
                continue;
            SCOPED_TRACE (testing::Message() << "type " << static_cast<int> (type) << " run " << length << (avx ? ", AVX" : ""));
            TwinGroups twins;
            for (std::size_t i = 0; i < 4; ++i)
                twins.forEach (i, [&] (VoiceFilter& f)
                               { auto p = filterParameters (type, 300.0f + 900.0f * (float)i, 0.2f + 0.15f * (float)i);
                                 p.driveDb = 6.0f * (float)i;
                                 p.vowel = 2.3f;
                                 startNote (f, 48000.0, p); });

            Noise noise (83);
            const auto settled = [&]
            { return std::all_of (twins.batched.begin(), twins.batched.end(), [] (const VoiceFilter& f)
                                  { return f.isControlSettled(); }); };
            for (int n = 0; n < 10000 && (!settled() || n % 4 != length % 4); ++n)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto x = noise();
                    twins.forEach (i, [&] (VoiceFilter& f)
                                   { step (f, x, x); });
                }
            for (std::size_t i = 0; i < 4; ++i)
            {
                ASSERT_TRUE (twins.batched[i].isControlSettled());
                ASSERT_TRUE (twins.batched[i].canProcessCurrentStereoFilterBatch());
            }

            std::array<std::vector<float>, 4> left, right;
            for (std::size_t i = 0; i < 4; ++i)
                for (int k = 0; k < length; ++k)
                {
                    left[i].push_back (noise());
                    right[i].push_back (noise());
                }
            const auto middle = (std::size_t)length / 2;
            left[1][middle] = std::numeric_limits<float>::infinity();
            right[2][middle] = -3.0e7f;
            right[3][middle] = std::numeric_limits<float>::quiet_NaN();
            const auto inLeft = left, inRight = right; // the run writes in place
            VoiceFilter::processCurrentStereoFilterBatchRun (twins.group, {left[0].data(), left[1].data(), left[2].data(), left[3].data()},
                                                             {right[0].data(), right[1].data(), right[2].data(), right[3].data()}, length, avx);

            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t k = 0; k < (std::size_t)length; ++k)
                {
                    const auto expected = step (twins.single[i], inLeft[i][k], inRight[i][k]);
                    ASSERT_TRUE (sameBits (left[i][k], expected.left) && sameBits (right[i][k], expected.right)) << "lane " << i << " k " << k;
                }

            for (std::size_t i = 0; i < 4; ++i)
                twins.forEach (i, [&] (VoiceFilter& f)
                               { auto p = f.getParameters(); p.cutoffHz *= 1.5f; f.setParameters (p, false); });
            for (int n = 0; n < 300; ++n)
                for (std::size_t i = 0; i < 4; ++i)
                {
                    const auto l = noise(), r = noise();
                    ASSERT_TRUE (sameSample (step (twins.batched[i], l, r), step (twins.single[i], l, r))) << "after the run, lane " << i << " n " << n;
                }
        }
    }
}

// A voice hands its filters a whole record and its stereo offsets on every
// sample. Repeats and records that move only the cutoff and the vowel take
// their shortcuts, as do offsets whose active pairs repeat; against a
// filter that runs every record and every offset through the full call:
// repeats after a resonance change with the cutoff above either ceiling
// (the repeat clamps anew), NaN and out-of-range fields, -0, the cutoff's
// own setter, immediate records, offset pairs leaving and joining the mask,
// note starts and a new rate in between.
TEST (VoiceFilterEquivalence, RepeatedAndCutoffOrVowelRecordsEqualTheFullCall)
{
    constexpr VoiceFilter::Diagnostics fullCalls{.recordShortcuts = false};
    using Offsets = FilterStereoModulationOffsets;
    static constexpr float Offsets::*offsetFields[]{&Offsets::cutoffLeft,     &Offsets::cutoffRight, &Offsets::resonanceLeft,
                                                    &Offsets::resonanceRight, &Offsets::driveLeft,   &Offsets::driveRight};
    for (const auto type : {FilterType::lowPass36, FilterType::notch, FilterType::formant, FilterType::comb, FilterType::lowPass24})
    {
        VoiceFilter shortcut, full (fullCalls);
        auto p = filterParameters (type, 900.0f, 0.3f);
        startNote (shortcut, 48000.0, p);
        startNote (full, 48000.0, p);

        ControlScript script (static_cast<unsigned> (type) + 70);
        ControlScript sides (static_cast<unsigned> (type) + 170);
        Noise noise (71);
        Offsets offsets{};
        unsigned char activePairs = 7;
        for (int n = 0; n < 20000; ++n)
        {
            const auto move = script.pick (44);
            if (move < 16)
            {
                p.cutoffHz = script.chance (0.05) ? (script.chance (0.5) ? notANumber : 1.0e6f) : p.cutoffHz * script.uniform (0.97f, 1.03f);
                if (script.chance (0.3))
                    p.vowel = script.uniform (0.0f, 4.0f);
            }
            else if (move == 16)
            {
                p.resonance = script.chance (0.1) ? notANumber : script.resonance();
                if (script.chance (0.5))
                    p.cutoffHz = 1.0e6f;
            }
            else if (move == 17)
                p.driveDb = script.chance (0.1) ? -0.0f : script.uniform (-3.0f, 30.0f);
            else if (move < 22)
                p.vowel = script.chance (0.1) ? -0.0f : script.chance (0.1) ? notANumber : script.uniform (-1.0f, 5.0f);
            else if (move == 22)
                p.keyTracking = script.chance (0.2) ? -0.0f : script.uniform (0.0f, 1.0f);
            else if (move == 23)
                p.output = script.uniform (0.0f, 1.2f);
            else if (move == 24 && script.chance (0.1))
                p.type = script.chance (0.5) ? static_cast<std::int32_t> (type) : script.pick (11) - 1;
            else if (move == 25 && script.chance (0.1))
                p.analog = !p.analog;

            if (move == 26)
            {
                const auto cutoff = script.chance (0.5) ? p.cutoffHz : script.uniform (20.0f, 30000.0f);
                for (auto* f : {&shortcut, &full})
                    f->setCutoffTargetHz (cutoff);
            }
            if (move == 27 && script.chance (0.02))
            {
                const auto rate = script.chance (0.5) ? 22050.0 : 48000.0;
                for (auto* f : {&shortcut, &full})
                    f->prepare (rate);
            }

            const auto immediate = move == 28 && script.chance (0.2);
            for (auto* f : {&shortcut, &full})
                f->setParameters (p, immediate);

            const auto sideMove = sides.pick (60);
            if (sideMove < 4)
            {
                const auto kind = sides.pick (8);
                offsets.*offsetFields[sides.pick (6)] = kind == 0 ? notANumber : kind == 1 ? -0.0f : kind == 2 ? 0.0f : sides.uniform (-30.0f, 30.0f);
            }
            else if (sideMove == 4)
                activePairs = static_cast<unsigned char> (sides.pick (8));
            else if (sideMove == 5 && sides.chance (0.1))
                for (auto* f : {&shortcut, &full})
                    f->reset();
            const auto immediateOffsets = sideMove == 6 && sides.chance (0.2);
            for (auto* f : {&shortcut, &full})
                f->setActiveStereoModulationOffsets (offsets, activePairs, immediateOffsets);

            const auto l = noise(), r = script.chance (0.8) ? l : noise();
            ASSERT_TRUE (sameSample (step (shortcut, l, r), step (full, l, r))) << static_cast<int> (type) << " n " << n;
            ASSERT_TRUE (sameParameters (shortcut.getParameters(), full.getParameters())) << static_cast<int> (type) << " n " << n;
        }
    }
}

// The clean path decides at each control refresh and type change whether
// equal sides may run one channel; against a filter that decides on every
// sample. Controls that move the answer: resonances across the limits,
// stereo offsets that part the sides' controls and bring them back, type
// crossfades, the analog switch and note starts, with equal sides on most
// samples, and shared refreshes taken from the engine's cache.
TEST (VoiceFilterEquivalence, MonoShortcutFollowsEveryControlChange)
{
    constexpr VoiceFilter::Diagnostics decidedPerSample{.monoDecidedAtRefresh = false};
    for (const auto type : {FilterType::lowPass24, FilterType::lowPass18, FilterType::lowPass36, FilterType::notch, FilterType::formant})
    {
        marlume::synth::FilterMathCache cache;
        VoiceFilter fast, stereo (decidedPerSample);
        fast.setMathCache (&cache);
        auto p = filterParameters (type, 1500.0f, 0.5f);
        startNote (fast, 48000.0, p);
        startNote (stereo, 48000.0, p);

        ControlScript script (static_cast<unsigned> (type) + 90);
        Noise noise (91);
        for (int block = 0; block < 300; ++block)
        {
            const auto move = script.pick (10);
            if (move < 3)
                p.resonance = script.resonance();
            if (move == 3)
                p.type = script.chance (0.7) ? static_cast<std::int32_t> (type) : script.pick (9);
            if (move == 4 && script.chance (0.3))
                p.analog = !p.analog;
            if (move < 5)
                for (auto* f : {&fast, &stereo})
                    f->setParameters (p, false);
            if (move == 5)
            {
                const auto side = script.chance (0.5) ? script.uniform (-0.2f, 0.2f) : 0.0f;
                const FilterStereoModulationOffsets offsets{side, -side, side * 0.5f, 0.0f, 0.0f, 0.0f};
                const auto immediate = script.chance (0.3);
                for (auto* f : {&fast, &stereo})
                    f->setStereoModulationOffsets (offsets, immediate);
            }
            if (move == 6 && script.chance (0.3))
                for (auto* f : {&fast, &stereo})
                    f->reset();

            const auto samples = 1 + script.pick (96);
            for (int n = 0; n < samples; ++n)
            {
                const auto l = noise(), r = script.chance (0.97) ? l : noise();
                ASSERT_TRUE (sameSample (step (fast, l, r), step (stereo, l, r))) << static_cast<int> (type) << " block " << block << " n " << n;
            }
        }
    }
}

// A run of cutoff targets handed over at once against the same targets set
// one per control step: targets that move, repeat, change below the ramp's
// resolution, lie beyond the ceiling or are NaN, steps without a target, and
// runs ended early by a new parameter record (a resonance that moves the
// ceiling), a cutoff set alone, a note start, a rate change or the run's end.
TEST (VoiceFilterEquivalence, CutoffTargetRunEqualsTargetsStepByStep)
{
    for (const auto type : {FilterType::lowPass24, FilterType::notch, FilterType::lowPass36})
    {
        VoiceFilter run, single;
        auto p = filterParameters (type, 900.0f, 0.3f);
        startNote (run, 48000.0, p);
        startNote (single, 48000.0, p);

        ControlScript script (static_cast<unsigned> (type) + 40);
        Noise noise (41);
        float cutoff = 900.0f;
        std::array<float, 64> targets{};
        for (int n = 0; n < 3000; ++n)
        {
            const int length = 1 + script.pick (64);
            std::uint64_t mask = 0;
            for (int k = 0; k < length; ++k)
            {
                const auto kind = script.pick (20);
                cutoff = kind == 0 ? notANumber : kind == 1 ? 1.0e6f : kind == 2 ? cutoff * 1.00000001f : kind < 5 ? cutoff
                                                                                 : std::clamp (cutoff, 30.0f, 15000.0f) * script.uniform (0.98f, 1.02f);
                targets[(std::size_t)k] = cutoff;
                if (script.pick (8) != 0)
                    mask |= std::uint64_t{1} << k;
            }
            run.setCutoffTargetRun (targets.data(), mask, length);

            const int end = script.chance (0.3) ? script.pick (length) : length;
            for (int k = 0; k < length; ++k)
            {
                if (k == end)
                {
                    const auto interruption = script.pick (5);
                    if (interruption == 0)
                    {
                        p.resonance = script.resonance();
                        for (auto* f : {&run, &single})
                            f->setParameters (p, false);
                    }
                    else if (interruption == 1)
                    {
                        const auto alone = script.uniform (20.0f, 30000.0f);
                        for (auto* f : {&run, &single})
                            f->setCutoffTargetHz (alone);
                    }
                    else if (interruption == 2)
                        for (auto* f : {&run, &single})
                            f->reset();
                    else if (interruption == 3)
                    {
                        const auto rate = script.chance (0.5) ? 22050.0 : 48000.0;
                        for (auto* f : {&run, &single})
                            f->prepare (rate);
                    }
                    else
                        run.endCutoffTargetRun();
                }
                if (k < end && ((mask >> k) & 1u) != 0)
                    single.setCutoffTargetHz (targets[(std::size_t)k]);

                const auto l = noise(), r = script.chance (0.9) ? l : noise();
                ASSERT_TRUE (sameSample (step (run, l, r), step (single, l, r))) << static_cast<int> (type) << " n " << n << " k " << k;
                ASSERT_TRUE (sameParameters (run.getParameters(), single.getParameters())) << static_cast<int> (type) << " n " << n;
            }
        }
    }
}

#include "MicroLoopTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace marlume::fx
{
namespace
{
using test::MicroLoopFixture;

/** The voices of one trigger in the order they were started (each in the slot of its hint). */
std::vector<const MicroLoopVoice*> started (const MicroLoopFixture& f, std::size_t firstSlot, std::size_t count)
{
    std::vector<const MicroLoopVoice*> out;
    for (std::size_t k = 0; k < count; ++k)
        out.push_back (f.voiceAt (firstSlot + k));
    return out;
}

TEST (LayeredLoopTopology, PalettesDealEveryRateOncePerRound)
{
    MicroLoopFixture f;

    f.set (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::c, 1.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    ASSERT_EQ (f.voices().size(), 8u);
    for (const auto* v : f.voices())
        EXPECT_EQ (v->transform.playbackRate, 2.0);

    // D: ten layers, each run of four is 0.5, 1, 2 and 4 in some order; the 4s are brightened
    f.engine->pool.reset();
    f.set (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::d, 1.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto d = started (f, 0, 10);
    std::multiset<double> round;
    for (std::size_t i = 0; i < d.size(); ++i)
    {
        ASSERT_NE (d[i], nullptr) << i;
        const auto rate = d[i]->transform.playbackRate;
        round.insert (rate);
        if (i % 4 == 3)
        {
            EXPECT_EQ (round, (std::multiset<double>{0.5, 1.0, 2.0, 4.0})) << i;
            round.clear();
        }
        EXPECT_FLOAT_EQ (d[i]->transform.toneAmount, rate == 4.0 ? 0.82f : 0.0f) << i;
    }
    EXPECT_EQ (round.size(), 2u); // the last two of a third round
    EXPECT_EQ (std::set<double> (round.begin(), round.end()).size(), 2u);

    // B: the half-rate layers are darkened
    f.engine->pool.reset();
    f.set (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::b, 1.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    for (const auto* v : started (f, 0, 6))
        EXPECT_FLOAT_EQ (v->transform.toneAmount, v->transform.playbackRate == 0.5 ? -0.87f : 0.0f);
}

TEST (LayeredLoopTopology, SuccessiveTriggersNeverRepeatTheRateAtTheBoundary)
{
    MicroLoopFixture f;
    f.set (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::a, 0.33f); // three layers: a deal and a half per trigger
    std::vector<double> rates;
    for (std::uint64_t id = 1; id <= 30; ++id)
    {
        f.engine->pool.reset();
        ASSERT_TRUE (f.trigger (f.event (id)));
        const auto layers = started (f, 0, 3);
        ASSERT_EQ (f.voices().size(), 3u);
        if (!rates.empty())
        {
            EXPECT_NE (layers.front()->transform.playbackRate, rates.back()) << id;
        }
        for (const auto* v : layers)
            rates.push_back (v->transform.playbackRate);
        EXPECT_EQ (f.engine->layered.getLastRateIndex (MicroGrainVariation::a), rates.back() == 1.0 ? 0u : 1u);
    }
    EXPECT_EQ (std::count (rates.begin(), rates.end(), 1.0) + std::count (rates.begin(), rates.end(), 2.0), 90);

    f.engine->reset();
    EXPECT_EQ (f.engine->layered.getLastRateIndex (MicroGrainVariation::a), LayeredLoopTopology::noRate);
}

TEST (LayeredLoopTopology, StartOffsetsRiseIrregularlyToTheSpread)
{
    MicroLoopFixture f;
    // activity, loop length, sample rate, the last offset (18 .. 60 % of the loop within 15 .. 145 ms)
    for (const auto& [activity, loop, rate, spread] : {std::tuple{1.0f, 6000u, 48000.0, 3600u},
                                                       {0.0f, 6000u, 48000.0, 1080u},
                                                       {0.0f, 48000u, 48000.0, 6960u},
                                                       {1.0f, 960u, 48000.0, 720u},
                                                       {0.0f, 44100u, 44100.0, 6395u}})
    {
        auto s = f.settings (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::d, activity);
        const auto step = static_cast<std::uint32_t> (std::lround (0.001 * rate));
        const auto o = LayeredLoopTopology::makeIrregularOnsetOffsets (10, loop, s, f.event(), rate);
        EXPECT_EQ (o[0], 0u);
        std::uint32_t smallest = ~0u, largest = 0;
        for (std::size_t j = 1; j < 10; ++j)
        {
            EXPECT_GE (o[j], o[j - 1] + step) << j;
            smallest = std::min (smallest, o[j] - o[j - 1]);
            largest = std::max (largest, o[j] - o[j - 1]);
        }
        EXPECT_EQ (o[9], std::max (o[8] + step, spread)) << loop;
        if (spread > 9 * step * 3)
        {
            EXPECT_GT (largest, 2 * smallest) << loop; // irregular, not a grid
        }

        const auto two = LayeredLoopTopology::makeIrregularOnsetOffsets (2, loop, s, f.event(), rate);
        EXPECT_EQ (two[1], spread);
        EXPECT_EQ (two[2], 0u);
        for (auto x : LayeredLoopTopology::makeIrregularOnsetOffsets (1, loop, s, f.event(), rate))
            EXPECT_EQ (x, 0u);
    }

    // the layers of a trigger enter at these offsets
    f.set (MicroGrainAlgorithm::layerWeave, MicroGrainVariation::d, 1.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto o = LayeredLoopTopology::makeIrregularOnsetOffsets (10, 6000, f.engine->getSettings(), f.event(), 48000.0);
    const auto layers = started (f, 0, 10);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ (layers[i]->transform.startDelaySamples, o[i]) << i;
}

TEST (SliceSequenceTopology, RotationSetsRatesToneRampsAndTheLastStepIsMarked)
{
    MicroLoopFixture f;
    const auto steps = [&f] (std::uint32_t rotation, std::size_t n)
    { return started (f, rotation, n); };

    // B: all steps at 1, then all at 0.5, on alternate triggers
    f.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::b, 0.5f);
    for (std::uint32_t r = 0; r < 4; ++r)
    {
        f.engine->pool.reset();
        ASSERT_TRUE (f.trigger (f.event (r + 1)));
        ASSERT_EQ (f.voices().size(), 4u);
        for (const auto* v : steps (r, 4))
            EXPECT_EQ (v->transform.playbackRate, r % 2 == 0 ? 1.0 : 0.5) << r;
    }

    // C: the tone ramps from -depth to +depth across the steps
    f.engine->reset();
    f.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::c, 0.5f);
    const auto depth = MicroLoopProfileTable::resolve (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::c, 0.5f, 0.5f, 0.5f).toneDepth;
    ASSERT_TRUE (f.trigger (f.event()));
    const auto c = steps (0, 5);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR (c[k]->transform.toneAmount, (static_cast<float> (k) / 2.0f - 1.0f) * depth, 1e-6f) << k;

    // D at activity 0.8: only the last step is crushed, to 10 bits; every fourth trigger plays at 0.5
    f.engine->reset();
    f.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, 0.8f);
    for (std::uint32_t r = 0; r < 8; ++r)
    {
        f.engine->pool.reset();
        ASSERT_TRUE (f.trigger (f.event (r + 1)));
        const auto d = steps (r, 9);
        for (std::size_t k = 0; k < 9; ++k)
        {
            ASSERT_NE (d[k], nullptr) << r << " " << k;
            EXPECT_EQ (d[k]->transform.bitCrush, k == 8);
            EXPECT_EQ (d[k]->transform.bitDepth, k == 8 ? 10 : 24);
            EXPECT_EQ (d[k]->transform.playbackRate, r % 4 == 3 ? 0.5 : 1.0);
        }
    }

    // B at high activity accents the last step: longer, quieter, softer edges
    f.engine->reset();
    f.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::b, 0.9f);
    ASSERT_TRUE (f.trigger (f.event()));
    const auto b = steps (0, 7);
    const auto cycles = MicroLoopProfileTable::resolve (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::b, 0.9f, 0.5f, 0.5f).cycleCount;
    EXPECT_EQ (b[0]->transform.durationSamples, cycles * 6000u);
    EXPECT_EQ (b[6]->transform.durationSamples, (std::min<std::uint32_t> (cycles, 13) + 3) * 6000u);
    EXPECT_NEAR (b[6]->transform.gain / b[0]->transform.gain, 0.58f, 1e-5f);
    EXPECT_NEAR (b[6]->transform.releaseFraction, 0.55 * 6000.0 / b[6]->transform.durationSamples, 1e-6); // the share (0.495 at shape 0.5) raised to 0.55
}

TEST (SliceSequenceTopology, StepsReadRecentSlicesOrTheHold)
{
    // one slice held: every step reads it, whatever the event's own region
    MicroLoopFixture one (1);
    one.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, 1.0f);
    auto elsewhere = one.event();
    elsewhere.sourceStartFrame = 100000;
    elsewhere.sourceEndFrame = 104800;
    ASSERT_TRUE (one.trigger (elsewhere));
    ASSERT_EQ (one.voices().size(), 10u);
    for (const auto* v : one.voices())
    {
        EXPECT_GE (v->transform.region.startFrame, MicroLoopFixture::historyFrames - MicroLoopFixture::sliceFrames);
        EXPECT_LE (v->transform.region.startFrame + v->transform.region.frameCount, MicroLoopFixture::historyFrames);
    }

    // sixteen slices at full activity: the steps spread over the twelve newest
    MicroLoopFixture f;
    f.set (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, 1.0f);
    ASSERT_TRUE (f.trigger (f.event()));
    std::set<std::uint64_t> used;
    for (const auto* v : f.voices())
    {
        const auto start = v->transform.region.startFrame;
        const auto slice = (MicroLoopFixture::historyFrames - 1 - start) / MicroLoopFixture::sliceFrames; // 0 = the newest
        EXPECT_LT (slice, 12u);
        EXPECT_LE (start + v->transform.region.frameCount, MicroLoopFixture::historyFrames - slice * MicroLoopFixture::sliceFrames);
        used.insert (slice);
    }
    EXPECT_GE (used.size(), 4u);

    // the hold in use: every step reads the bank
    HoldSampleEngine hold;
    hold.prepare (48000.0);
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (48000.0, 12000, test::sine (330.0, 48000.0))));
    auto s = f.settings (MicroGrainAlgorithm::sliceChain, MicroGrainVariation::d, 1.0f);
    s.holdEnabled = true;
    f.engine->setSettings (s);
    f.engine->pool.reset();
    ASSERT_TRUE (f.trigger (f.event(), &hold));
    ASSERT_EQ (f.voices().size(), 10u);
    for (const auto* v : f.voices())
    {
        EXPECT_EQ (v->transform.sourceKind, SampleVoiceSourceKind::Hold);
        EXPECT_LE (v->transform.region.startFrame + v->transform.region.frameCount, 12000u);
    }

    // the rotation wraps after 64 triggers
    f.engine->reset();
    for (std::uint64_t id = 1; id <= 65; ++id)
        f.trigger (f.event (id), &hold);
    EXPECT_EQ (f.engine->sliceSequence.getRotation(), 1u);
}

TEST (IndependentRateGlideTopology, DPairsVoicesPannedApartGlidingOppositeWays)
{
    MicroLoopFixture f;
    f.set (MicroGrainAlgorithm::rateGlide, MicroGrainVariation::d, 0.4f);
    const auto profile = MicroLoopProfileTable::resolve (MicroGrainAlgorithm::rateGlide, MicroGrainVariation::d, 0.4f, 0.5f, 0.5f);
    ASSERT_EQ (profile.voiceCount, 5);
    auto e = f.event();
    e.sourceStartFrame = MicroLoopFixture::historyFrames - 48000; // a second: half a glide passes before the first loop point
    ASSERT_TRUE (f.trigger (e));
    ASSERT_EQ (f.voices().size(), 4u);

    const auto w = 0.18f + 0.62f * profile.spread;
    const auto period = static_cast<std::uint32_t> ((1.22f - 0.52f * 0.4f) * 6000.0f);
    const auto voices = started (f, 0, 4);
    for (std::size_t v = 0; v < 4; ++v)
    {
        const auto& voice = *voices[v];
        const bool odd = (v & 1) != 0;
        EXPECT_FLOAT_EQ (voice.transform.pan, odd ? w : -w) << v;
        EXPECT_EQ (voice.glideStartRate, odd ? 2.0 : 0.5);
        EXPECT_EQ (voice.glideEndRate, odd ? 0.5 : 2.0);
        EXPECT_TRUE (voice.glideEnabled);
        EXPECT_EQ (voice.glidePeriodSamples, period);
        EXPECT_EQ (voice.glideShape, 3);
        EXPECT_EQ (voice.transform.playbackRate, odd ? 2.0 : 0.5);
        EXPECT_EQ (voice.playbackRate, 2.0);                   // the filter's reference: the fastest rate
        EXPECT_EQ (voice.transform.region.frameCount, 12000u); // twice the loop
        const auto offset = voice.transform.region.startFrame - e.sourceStartFrame;
        if (odd)
        {
            EXPECT_GE (offset, 22320u); // the later part of the region: 0.62 .. 1 of the room
        }
        else
        {
            EXPECT_LE (offset, 13680u);
        }
    }

    // the region bound: two thirds of a short one
    f.engine->pool.reset();
    ASSERT_TRUE (f.trigger (f.event()));
    for (const auto* v : started (f, 0, 4))
        EXPECT_EQ (v->transform.region.frameCount, 3200u);

    // half a period on, each voice plays at the other end of its glide
    f.engine->pool.reset();
    ASSERT_TRUE (f.trigger (e));
    f.render (period / 2);
    for (std::size_t v = 0; v < 4; ++v)
        EXPECT_NEAR (voices[v]->transform.playbackRate, (v & 1) != 0 ? 0.5 : 2.0, 0.01) << v;
}

TEST (IndependentRateGlideTopology, VariationsAndEventIdsSetTheGlide)
{
    // variation, event id, start rate, end rate
    for (const auto& [variation, id, from, to] : {std::tuple{MicroGrainVariation::a, 8u, 0.5, 1.0},
                                                  {MicroGrainVariation::a, 9u, 1.0, 0.5},
                                                  {MicroGrainVariation::b, 8u, 2.0, 0.5},
                                                  {MicroGrainVariation::c, 9u, 1.0, 2.0}})
    {
        MicroLoopFixture f;
        f.set (MicroGrainAlgorithm::rateGlide, variation, 1.0f);
        ASSERT_TRUE (f.trigger (f.event (id)));
        const auto cycles = MicroLoopProfileTable::resolve (MicroGrainAlgorithm::rateGlide, variation, 1.0f, 0.5f, 0.5f).cycleCount;
        ASSERT_GE (f.voices().size(), 4u);
        for (const auto* v : f.voices())
        {
            EXPECT_EQ (v->glideStartRate, from);
            EXPECT_EQ (v->glideEndRate, to);
            const auto period = static_cast<std::uint32_t> ((1.22f - 0.52f * 1.0f) * 6000.0f); // 0.7 of the loop at full activity
            EXPECT_EQ (v->glidePeriodSamples, period);
            EXPECT_EQ (v->transform.durationSamples, period * cycles);
        }
    }

    for (const auto& [shape, curve] : {std::pair{0.0f, 1}, {0.24f, 1}, {0.25f, 0}, {0.49f, 0}, {0.5f, 3}, {0.79f, 3}, {0.8f, 2}, {1.0f, 2}, {NAN, 1}})
        EXPECT_EQ (IndependentRateGlideTopology::glideShapeFor (shape), curve) << shape;
}
} // namespace
} // namespace marlume::fx

namespace marlume::fx
{
TEST (IndependentRateGlideTopology, VoicesLiveThroughLoopPointsWhileTheRateRises)
{
    // A short slice loops many times within a glide: a loop crossfade sized at
    // one rate while the rate rises lets the old read reach the region's end
    // before the crossfade does. That read falls silent; the voice plays on.
    for (const auto variation : {MicroGrainVariation::a, MicroGrainVariation::b, MicroGrainVariation::c, MicroGrainVariation::d})
    {
        test::MicroLoopFixture f;
        f.set (MicroGrainAlgorithm::rateGlide, variation, 0.6f);
        ASSERT_TRUE (f.trigger (f.event()));

        struct Watch
        {
            std::size_t slot;
            std::uint32_t duration;
            std::uint32_t lastRendered = 0;
            std::uint32_t repeats = 0;
        };
        std::vector<Watch> watched;
        for (std::size_t slot = 0; slot < 16; ++slot)
            if (const auto* v = f.voiceAt (slot))
                watched.push_back ({slot, v->transform.durationSamples});
        ASSERT_FALSE (watched.empty());

        for (int n = 0; n < 96000 && ! f.voices().empty(); ++n)
        {
            f.render (1);
            for (auto& w : watched)
                if (const auto* v = f.voiceAt (w.slot))
                {
                    w.lastRendered = std::max (w.lastRendered, v->transform.renderedSamples);
                    w.repeats = std::max (w.repeats, v->transform.repeatCount);
                }
        }
        for (const auto& w : watched)
        {
            EXPECT_GE (w.repeats, 2u) << static_cast<int> (variation) << " slot " << w.slot;
            EXPECT_GE (w.lastRendered + 2, w.duration) << static_cast<int> (variation) << " slot " << w.slot;
        }
    }
}
} // namespace marlume::fx

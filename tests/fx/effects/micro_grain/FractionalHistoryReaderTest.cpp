#include "MicroGrainTestSources.h"

#include "fx/effects/micro_grain/FractionalHistoryReader.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/PlaybackRateAntiAliasFilter.h"
#include "fx/effects/micro_grain/SampleVoiceReadBatchContext.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace marlume::fx
{
namespace
{
constexpr double noLimit = std::numeric_limits<double>::infinity();

/** |H| of the three sections at a frequency, in dB. */
double responseDb (const PlaybackRateAntiAliasFilter::Sections& sections, double hz, double rate)
{
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate); // z^-1
    std::complex<double> h = 1.0;
    for (const auto& s : sections)
        h *= (static_cast<double> (s.b0) + static_cast<double> (s.b1) * z + static_cast<double> (s.b2) * z * z) / (1.0 + static_cast<double> (s.a1) * z + static_cast<double> (s.a2) * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

/** A history at 48 kHz filled with a signal, and a context on it. */
struct HistoryFixture
{
    StereoHistoryBuffer history;
    SampleVoiceReadBatchContext context;

    HistoryFixture (double rate, std::uint64_t frames, const std::function<float (std::uint64_t)>& f)
    {
        history.prepare (rate);
        test::writeHistory (history, frames, f);
        context.beginSample ({&history, nullptr});
    }

    FractionalHistoryReader::View view() const { return context.prevalidatedView (SampleVoiceSourceKind::History); }
    float at (std::uint64_t frame) const { return history.getLeft()[history.indexOf (frame)]; }
};

/** Something with energy across the band, finite, not periodic in the test's spans. */
float richSignal (std::uint64_t n)
{
    const auto x = static_cast<double> (n);
    return static_cast<float> (0.3 * std::sin (0.05 * x) + 0.2 * std::sin (1.9 * x) + 0.15 * std::sin (2.9 * x + 1.0));
}

/** richSignal with NaN, ±Inf, denormals and ±32 strewn in. */
float hostileSignal (std::uint64_t n)
{
    if (n % 4099 == 7)
        return std::numeric_limits<float>::quiet_NaN();
    if (n % 5003 == 11)
        return std::numeric_limits<float>::infinity();
    if (n % 3001 == 5)
        return -std::numeric_limits<float>::infinity();
    if (n % 997 == 3)
        return std::numeric_limits<float>::denorm_min();
    if (n % 1499 == 2)
        return n % 2 == 0 ? 32.0f : -32.0f;
    return richSignal (n);
}

/** The filtered source as a cold filter designed for `ratio` gives it, frame by frame from `first`. */
std::vector<float> referenceFiltered (const HistoryFixture& h, double sampleRate, double ratio, std::uint64_t first, std::uint64_t count)
{
    PlaybackRateAntiAliasFilter filter;
    filter.prepare (sampleRate);
    filter.selectPlaybackRatio (ratio, noLimit);
    std::vector<float> out;
    for (std::uint64_t i = 0; i < count; ++i)
        out.push_back (filter.processStereoFrame ({h.at (first + i), -h.at (first + i)}).left);
    return out;
}
} // namespace

TEST (PlaybackRateAntiAliasFilter, CornersFollowTheRate)
{
    const struct
    {
        double sampleRate, ratio, cutoff;
        bool active;
    } cases[] = {
        {48000.0, 2.0, 10800.0, true},
        {48000.0, 4.0, 5400.0, true},
        {48000.0, 3.0, 7200.0, true},
        {44100.0, 2.0, 9922.5, true},
        {48000.0, 1.0, 21600.0, false},
        {48000.0, 0.5, 21600.0, false},
    };

    for (const auto& c : cases)
    {
        PlaybackRateAntiAliasFilter filter;
        filter.prepare (c.sampleRate);
        ASSERT_TRUE (filter.selectPlaybackRatio (c.ratio, noLimit));
        EXPECT_DOUBLE_EQ (filter.getCutoffHz(), c.cutoff) << c.ratio;
        EXPECT_EQ (filter.isActive(), c.active) << c.ratio;
        if (c.active)
        {
            // Butterworth: -3.01 dB at the corner, flat below, steep above.
            EXPECT_NEAR (responseDb (filter.getSections(), c.cutoff, c.sampleRate), -3.0103, 0.02) << c.ratio;
            EXPECT_NEAR (responseDb (filter.getSections(), 0.25 * c.cutoff, c.sampleRate), 0.0, 0.01);
            EXPECT_LT (responseDb (filter.getSections(), 2.0 * c.cutoff, c.sampleRate), -34.0);
        }
        else
        {
            EXPECT_EQ (filter.processStereoFrame ({0.3f, -0.7f}).left, 0.3f) << "passes unchanged";
        }
    }
}

TEST (PlaybackRateAntiAliasFilter, ActiveSectionsHoldB0AsB2)
{
    // The runs take b0 · v for b2 · v: every active design, at every rate
    // and under every limit, must repeat b0's bits in b2.
    for (const double sampleRate : {44100.0, 48000.0, 96000.0, 192000.0, 22050.0})
        for (const double ratio : {1.0001, 1.5, 2.0, 2.5, 3.0, 3.7, 4.0})
            for (const double limit : {noLimit, 5.0, 1234.5, 1.0e6})
            {
                PlaybackRateAntiAliasFilter filter;
                filter.prepare (sampleRate);
                ASSERT_TRUE (filter.selectPlaybackRatio (ratio, limit));
                ASSERT_TRUE (filter.isActive());
                for (const auto& s : filter.getSections())
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (s.b2), std::bit_cast<std::uint32_t> (s.b0))
                        << sampleRate << " Hz, ratio " << ratio << ", limit " << limit;
            }
}

TEST (PlaybackRateAntiAliasFilter, BankServesTwoAndFourOnly)
{
    PlaybackRateAntiAliasFilter filter;
    filter.prepare (48000.0);

    const auto same = [] (const PlaybackRateAntiAliasFilter::Sections& a, const PlaybackRateAntiAliasFilter::Sections& b)
    {
        for (std::size_t k = 0; k < 3; ++k)
            if (a[k].b0 != b[k].b0 || a[k].b1 != b[k].b1 || a[k].a1 != b[k].a1 || a[k].a2 != b[k].a2)
                return false;
        return true;
    };

    ASSERT_TRUE (filter.selectPlaybackRatio (2.0 + 5e-10, noLimit));
    EXPECT_TRUE (same (filter.getSections(), filter.getBankEntry (2)));
    ASSERT_TRUE (filter.selectPlaybackRatio (2.001, noLimit));
    EXPECT_FALSE (same (filter.getSections(), filter.getBankEntry (2)));
    EXPECT_NEAR (filter.getCutoffHz(), 10800.0 / 1.0005, 0.01);
    ASSERT_TRUE (filter.selectPlaybackRatio (4.0, noLimit));
    EXPECT_TRUE (same (filter.getSections(), filter.getBankEntry (3)));
    // A limit below the corner designs its own set even at ratio 2.
    ASSERT_TRUE (filter.selectPlaybackRatio (2.0, 5000.0));
    EXPECT_DOUBLE_EQ (filter.getCutoffHz(), 5000.0);
    EXPECT_NEAR (responseDb (filter.getSections(), 5000.0, 48000.0), -3.0103, 0.02);

    for (const double bad : {0.49, 4.01, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE (filter.selectPlaybackRatio (bad, noLimit));
    EXPECT_DOUBLE_EQ (filter.getCutoffHz(), 5000.0) << "a refused ratio changes nothing";

    PlaybackRateAntiAliasFilter unprepared;
    EXPECT_FALSE (unprepared.selectPlaybackRatio (2.0, noLimit));
}

TEST (PlaybackRateAntiAliasFilter, NonFiniteStateClearsOnlyItsChannel)
{
    // The left channel is driven at the corner with the largest floats, so
    // the resonant section overflows; the right channel runs a plain sine and
    // must match a filter that never saw the left.
    PlaybackRateAntiAliasFilter filter, reference;
    for (auto* f : {&filter, &reference})
    {
        f->prepare (48000.0);
        ASSERT_TRUE (f->selectPlaybackRatio (3.0, noLimit));
    }

    bool cleared = false;
    for (int i = 0; i < 400; ++i)
    {
        const auto phase = 2.0 * std::numbers::pi * 7200.0 * i / 48000.0;
        const auto right = 0.5f * static_cast<float> (std::sin (0.01 * i));
        const auto out = filter.processStereoFrame ({std::numeric_limits<float>::max() * static_cast<float> (std::sin (phase)), right});
        ASSERT_TRUE (std::isfinite (out.left));
        cleared = cleared || out.left == 0.0f;
        ASSERT_EQ (out.right, reference.processStereoFrame ({0.0f, right}).right);
    }
    EXPECT_TRUE (cleared);

    const auto nan = filter.processStereoFrame ({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
    EXPECT_TRUE (std::isfinite (nan.left) && std::isfinite (nan.right));
    for (int i = 0; i < 2000; ++i)
        filter.processStereoFrame ({0.5f, 0.5f});
    EXPECT_NEAR (filter.processStereoFrame ({0.5f, 0.5f}).left, 0.5f, 1e-4f) << "the cleared channel recovers";
}

TEST (PlaybackRateAntiAliasFilter, RunsGiveTheFramesOfFrameByFrame)
{
    // Runs of frames through the filter, alone and beside a second filter
    // (another ratio, other frames), against the same frames one by one, bit
    // for bit in output and memories: a plain signal, and runs in which the
    // left channel overflows part way (cleared there, as frame by frame), at
    // the bank's ratios, a designed one and the identity. Where the processor
    // has AVX, also with the sections staggered over the frames, whose
    // shortest runs (two and three frames) are all start and end.
    for (const bool eightLanes : {true, false})
        for (const double ratio : {2.0, 4.0, 3.0, 1.0})
            for (const bool overflow : {false, true})
            {
                if (eightLanes && !__builtin_cpu_supports ("avx"))
                    continue;
                SCOPED_TRACE (::testing::Message() << "ratio " << ratio << (overflow ? ", overflowing" : "") << (eightLanes ? ", eight lanes" : ""));
                PlaybackRateAntiAliasFilter runs, frames, paired, beside, besideFrames;
                for (auto* f : {&runs, &frames, &paired, &beside, &besideFrames})
                {
                    f->prepare (48000.0);
                    f->setEightLanesForTesting (eightLanes);
                    ASSERT_TRUE (f->selectPlaybackRatio (f == &beside || f == &besideFrames ? 2.5 : ratio, noLimit));
                }
                std::vector<float> pairedOutput (2 * 900), besideInput (2 * 900), besideOutput (2 * 900);
                for (std::size_t i = 0; i < 2 * 900; ++i)
                    besideInput[i] = richSignal (i + 5000);

                std::vector<float> input (2 * 900), output (input.size());
                for (std::size_t i = 0; i < 900; ++i)
                {
                    const auto phase = 2.0 * std::numbers::pi * 7200.0 * static_cast<double> (i) / 48000.0;
                    input[2 * i] = overflow && i > 300 && i < 500 ? std::numeric_limits<float>::max() * static_cast<float> (std::sin (phase)) : richSignal (i);
                    input[2 * i + 1] = -richSignal (i + 77);
                }
                for (std::size_t at = 0, n = 1; at < 900; at += n, n = std::min<std::size_t> (n < 3 ? n + 1 : 2 * n + 3, 900 - at))
                {
                    runs.processStereoRun (input.data() + 2 * at, output.data() + 2 * at, n);
                    PlaybackRateAntiAliasFilter::processStereoRunPair (beside, besideInput.data() + 2 * at, besideOutput.data() + 2 * at, paired,
                                                                       input.data() + 2 * at, pairedOutput.data() + 2 * at, n);
                    for (std::size_t i = at; i < at + n; ++i)
                    {
                        const auto expected = frames.processStereoFrame ({input[2 * i], input[2 * i + 1]});
                        ASSERT_EQ (output[2 * i], expected.left) << i;
                        ASSERT_EQ (output[2 * i + 1], expected.right) << i;
                        ASSERT_EQ (pairedOutput[2 * i], expected.left) << i << " beside another";
                        ASSERT_EQ (pairedOutput[2 * i + 1], expected.right) << i << " beside another";
                        const auto other = besideFrames.processStereoFrame ({besideInput[2 * i], besideInput[2 * i + 1]});
                        ASSERT_EQ (besideOutput[2 * i], other.left) << i << " the other";
                        ASSERT_EQ (besideOutput[2 * i + 1], other.right) << i << " the other";
                    }
                }
            }
}

TEST (PlaybackRateAntiAliasFilter, FourRunsSideBySideGiveTheFramesOfFrameByFrame)
{
    // Four filters' runs at once (eight lanes where the processor has them,
    // else two pairs) against each filter frame by frame, bit for bit: four
    // ratios with their own frames, one filter overflowing part way (cleared
    // there alone), and a set with one inactive filter.
    struct Case
    {
        std::array<double, 4> ratios;
        int overflowing; // -1: none
    };
    const Case cases[] = {{{2.0, 4.0, 3.0, 2.5}, -1}, {{2.0, 2.0, 2.0, 2.0}, 2}, {{4.0, 1.0, 2.0, 3.5}, 0}};
    for (const bool eightLanes : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << (eightLanes ? "eight lanes" : "pairs") << ", ratio " << c.ratios[0] << ", overflowing " << c.overflowing);
            std::array<PlaybackRateAntiAliasFilter, 4> runs, frames;
            std::array<std::vector<float>, 4> input, output;
            for (std::size_t f = 0; f < 4; ++f)
            {
                for (auto* filter : {&runs[f], &frames[f]})
                {
                    filter->prepare (48000.0);
                    ASSERT_TRUE (filter->selectPlaybackRatio (c.ratios[f], noLimit));
                }
                runs[f].setEightLanesForTesting (eightLanes);
                input[f].resize (2 * 700);
                output[f].resize (2 * 700);
                for (std::size_t i = 0; i < 700; ++i)
                {
                    const bool over = static_cast<int> (f) == c.overflowing && i > 200 && i < 330;
                    input[f][2 * i] = over ? std::numeric_limits<float>::max() * (i % 2 == 0 ? 1.0f : -0.9f) : richSignal (i + 311 * f);
                    input[f][2 * i + 1] = -richSignal (i + 311 * f + 77);
                }
            }
            for (std::size_t at = 0, n = 1; at < 700; at += n, n = std::min<std::size_t> (2 * n + 3, 700 - at))
            {
                PlaybackRateAntiAliasFilter::processStereoRunQuad ({&runs[0], &runs[1], &runs[2], &runs[3]},
                                                                   {input[0].data() + 2 * at, input[1].data() + 2 * at, input[2].data() + 2 * at,
                                                                    input[3].data() + 2 * at},
                                                                   {output[0].data() + 2 * at, output[1].data() + 2 * at, output[2].data() + 2 * at,
                                                                    output[3].data() + 2 * at},
                                                                   n);
                for (std::size_t f = 0; f < 4; ++f)
                    for (std::size_t i = at; i < at + n; ++i)
                    {
                        const auto expected = frames[f].processStereoFrame ({input[f][2 * i], input[f][2 * i + 1]});
                        ASSERT_EQ (output[f][2 * i], expected.left) << "filter " << f << ", frame " << i;
                        ASSERT_EQ (output[f][2 * i + 1], expected.right) << "filter " << f << ", frame " << i;
                    }
            }
        }
}

TEST (FractionalHistoryReader, DirectReadsAreExactAtIntegralPositions)
{
    HistoryFixture h (48000.0, 5000, [] (std::uint64_t f)
                      { return 0.001f * static_cast<float> (f); });
    FractionalHistoryReader reader;
    reader.prepare (48000.0);

    ASSERT_TRUE (reader.start ({1000, 100}, PlaybackDirection::Forward, 1.0, 0, 0.0, noLimit));
    EXPECT_FALSE (reader.getFilter().isActive());
    for (std::uint64_t i = 0; i < 100; ++i)
    {
        const auto r = reader.readAndAdvance (h.view());
        ASSERT_TRUE (r.read);
        EXPECT_EQ (r.frame.left, h.at (1000 + i));
        EXPECT_EQ (r.frame.right, -h.at (1000 + i));
        EXPECT_EQ (r.inside, i < 99);
    }
    EXPECT_FALSE (reader.readAndAdvance (h.view()).read) << "past the region the reader has ended";

    // Half rate on a ramp: the fixed half-way weights land exactly between frames.
    ASSERT_TRUE (reader.start ({1000, 100}, PlaybackDirection::Forward, 0.5, 0, 10.0, noLimit));
    for (int i = 0; i < 40; ++i)
    {
        const auto r = reader.readAndAdvance (h.view());
        const auto expected = i % 2 == 0 ? h.at (1010 + static_cast<std::uint64_t> (i / 2))
                                         : 0.5f * (h.at (1010 + static_cast<std::uint64_t> (i / 2)) + h.at (1011 + static_cast<std::uint64_t> (i / 2)));
        EXPECT_NEAR (r.frame.left, expected, 2e-6f) << i;
    }

    // Any fraction: Lagrange reproduces a ramp.
    ASSERT_TRUE (reader.start ({1000, 1000}, PlaybackDirection::Forward, 0.73, 0, 5.25, noLimit));
    for (int i = 0; i < 500; ++i)
    {
        const auto position = reader.getPosition();
        const auto r = reader.readAndAdvance (h.view());
        EXPECT_NEAR (r.frame.left, 0.001 * (static_cast<double> (position.frame) + position.fraction), 2e-5) << i;
    }
}

TEST (FractionalHistoryReader, RegionEdges)
{
    HistoryFixture h (48000.0, 5000, [] (std::uint64_t f)
                      { return 0.001f * static_cast<float> (f); });
    FractionalHistoryReader reader;
    reader.prepare (48000.0);

    // Reverse starts at the last frame.
    ASSERT_TRUE (reader.start ({2000, 10}, PlaybackDirection::Reverse, 1.0, 0, 0.0, noLimit));
    for (std::uint64_t i = 0; i < 10; ++i)
    {
        const auto r = reader.readAndAdvance (h.view());
        ASSERT_TRUE (r.read);
        EXPECT_EQ (r.frame.left, h.at (2009 - i));
    }
    EXPECT_FALSE (reader.isActive());

    // Offsets: a reverse reader with a positive offset lies outside; a
    // forward one with a negative offset too; non-finite refused.
    EXPECT_FALSE (reader.start ({2000, 10}, PlaybackDirection::Reverse, 1.0, 0, 1.0, noLimit));
    EXPECT_TRUE (reader.start ({2000, 10}, PlaybackDirection::Reverse, 1.0, 0, -0.5, noLimit));
    EXPECT_EQ (reader.getPosition().frame, 2008u);
    EXPECT_EQ (reader.getPosition().fraction, 0.5);
    EXPECT_FALSE (reader.start ({2000, 10}, PlaybackDirection::Forward, 1.0, 0, -0.25, noLimit));
    EXPECT_FALSE (reader.start ({2000, 10}, PlaybackDirection::Forward, 1.0, 0, 10.0, noLimit));
    EXPECT_FALSE (reader.start ({2000, 10}, PlaybackDirection::Forward, 1.0, 0, std::numeric_limits<double>::quiet_NaN(), noLimit));
    EXPECT_FALSE (reader.start ({2000, 0}, PlaybackDirection::Forward, 1.0, 0, 0.0, noLimit));
    EXPECT_FALSE (reader.start ({2000, 10}, PlaybackDirection::Forward, 4.5, 0, 0.0, noLimit));
    EXPECT_FALSE (reader.start ({std::numeric_limits<std::uint64_t>::max() - 3, 10}, PlaybackDirection::Forward, 1.0, 0, 0.0, noLimit));

    // The last frame with a fraction takes itself for f+1 and f+2.
    ASSERT_TRUE (reader.start ({2000, 10}, PlaybackDirection::Forward, 0.5, 0, 9.5, noLimit));
    const auto last = reader.readAndAdvance (h.view());
    EXPECT_NEAR (last.frame.left, (-h.at (2008) + 17.0f * h.at (2009)) / 16.0f, 1e-6f);
    EXPECT_FALSE (last.inside);

    // Filtered path: the same clamp for g.
    ASSERT_TRUE (reader.start ({2000, 10}, PlaybackDirection::Forward, 2.5, 0, 9.5, noLimit));
    const auto filtered = reader.readAndAdvance (h.view());
    EXPECT_TRUE (filtered.read);
    EXPECT_TRUE (std::isfinite (filtered.frame.left));
}

TEST (FractionalHistoryReader, EdgeGain)
{
    const SourceRegion region{100, 40};
    float highest = 0.0f;
    for (std::uint64_t f = 100; f < 140; ++f)
        highest = std::max (highest, FractionalHistoryReader::calculateEdgeGain ({f, 0.0}, region, 32));
    EXPECT_LT (highest, 1.0f) << "both 32-frame edges overlap on 40 frames";
    EXPECT_GT (highest, 0.5f);

    const SourceRegion longRegion{100, 1000};
    EXPECT_EQ (FractionalHistoryReader::calculateEdgeGain ({100, 0.0}, longRegion, 32), 0.0f);
    EXPECT_FLOAT_EQ (FractionalHistoryReader::calculateEdgeGain ({116, 0.0}, longRegion, 32), 0.5f);
    EXPECT_EQ (FractionalHistoryReader::calculateEdgeGain ({500, 0.0}, longRegion, 32), 1.0f);
    EXPECT_FLOAT_EQ (FractionalHistoryReader::calculateEdgeGain ({1084, 0.0}, longRegion, 32), 0.5f);
    EXPECT_EQ (FractionalHistoryReader::calculateEdgeGain ({99, 0.0}, longRegion, 32), 0.0f);
    EXPECT_EQ (FractionalHistoryReader::calculateEdgeGain ({500, std::numeric_limits<double>::quiet_NaN()}, longRegion, 32), 0.0f);
    EXPECT_EQ (FractionalHistoryReader::calculateEdgeGain ({99, 0.0}, longRegion, 0), 1.0f);
}

TEST (FractionalHistoryReader, IntegralChange)
{
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    const struct
    {
        std::uint64_t frame;
        double change;
        bool ok;
        std::uint64_t result;
    } cases[] = {
        {10, 5.0, true, 15},
        {10, -10.0, true, 0},
        {10, -11.0, false, 10},
        {top - 1, 1.0, true, top},
        {top, 1.0, false, top},
        {0, std::numeric_limits<double>::infinity(), false, 0},
        {0, 18446744073709551616.0 * 2.0, false, 0},
    };
    for (const auto& c : cases)
    {
        auto frame = c.frame;
        EXPECT_EQ (FractionalHistoryReader::applyIntegralChange (frame, c.change), c.ok) << c.change;
        EXPECT_EQ (frame, c.result);
    }
}

TEST (FractionalHistoryReader, FilteredReadsEqualTheFilteredSourceAndFilterEachFrameOnce)
{
    HistoryFixture h (48000.0, 20000, richSignal);
    const std::uint64_t start = 4000, count = 8000;

    for (const double rate : {2.0, 3.0, 4.0, 2.5, 1.7})
    {
        FractionalHistoryReader reader;
        reader.prepare (48000.0);
        ASSERT_TRUE (reader.start ({start, count}, PlaybackDirection::Forward, rate, 0, 0.0, noLimit));
        // From the region's first frame the warm-up is empty: the stream
        // starts cold there.
        const auto first = start;
        const auto reference = referenceFiltered (h, 48000.0, rate, first, start + count - first);

        std::uint64_t reads = 0;
        while (true)
        {
            const auto position = reader.getPosition();
            const auto r = reader.readAndAdvance (h.view());
            if (!r.read)
                break;
            ++reads;
            const auto i = position.frame - first;
            const auto a = reference[i];
            const auto c = reference[std::min<std::uint64_t> (i + 1, start + count - first - 1)];
            const auto t = static_cast<float> (position.fraction);
            const auto expected = position.fraction == 0.0 ? a : a + t * (c - a);
            ASSERT_EQ (r.frame.left, expected) << "rate " << rate << " read " << reads;
            if (!r.inside)
                break;
        }
        EXPECT_NEAR (static_cast<double> (reads), static_cast<double> (count) / rate, 1.0) << rate;
        EXPECT_LE (reader.getFilteredFrameCount(), count) << "every source frame is filtered once, rate " << rate;
    }
}

TEST (FractionalHistoryReader, ReprimesFromInsideTheRegionOnly)
{
    HistoryFixture h (48000.0, 20000, richSignal);
    FractionalHistoryReader reader;
    reader.prepare (48000.0);

    // Deep inside: 48 frames of warm-up before the first frame read.
    ASSERT_TRUE (reader.start ({4000, 4000}, PlaybackDirection::Forward, 2.5, 0, 300.0, noLimit));
    auto reference = referenceFiltered (h, 48000.0, 2.5, 4300 - 48, 50);
    EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, reference[48]);

    // Near the start: the warm-up stops at the region's first frame.
    ASSERT_TRUE (reader.start ({4000, 4000}, PlaybackDirection::Forward, 2.5, 0, 20.0, noLimit));
    reference = referenceFiltered (h, 48000.0, 2.5, 4000, 22);
    EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, reference[20]);

    // A new ratio mid-play un-primes; the next read warms up again.
    for (int i = 0; i < 49; ++i) // to an integral position
        reader.readAndAdvance (h.view());
    ASSERT_EQ (reader.getPosition().fraction, 0.0);
    const auto p = reader.getPosition().frame;
    ASSERT_TRUE (reader.setAntiAliasReferenceRatio (3.0, noLimit));
    EXPECT_FALSE (reader.isPrimed());
    EXPECT_EQ (reader.getRate(), 2.5) << "the reader keeps stepping at its own rate";
    reference = referenceFiltered (h, 48000.0, 3.0, p - 48, 50);
    EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, reference[48]);
    EXPECT_TRUE (reader.isPrimed());
    EXPECT_TRUE (reader.setAntiAliasReferenceRatio (3.0 + 1e-10, noLimit));
    EXPECT_TRUE (reader.isPrimed()) << "the same ratio changes nothing";

    // Reverse: the stream runs downwards from up to 48 frames above.
    ASSERT_TRUE (reader.start ({4000, 4000}, PlaybackDirection::Reverse, 2.5, 0, -100.0, noLimit));
    const auto q = reader.getPosition().frame;
    PlaybackRateAntiAliasFilter filter;
    filter.prepare (48000.0);
    filter.selectPlaybackRatio (2.5, noLimit);
    float expected = 0.0f;
    for (auto f = q + 48; f + 1 > q; --f)
        expected = filter.processStereoFrame ({h.at (f), -h.at (f)}).left;
    EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, expected);
}

TEST (FractionalHistoryReader, ForwardOctaveReadersStartColdAndReprimeAfterAJump)
{
    // Readers at 2 and 4 run their own stream like every other ratio: from
    // the region's first frame it starts cold there, and after a jump it is
    // warmed up by at most 48 frames from inside the region. The history
    // filtered continuously from its first frame (what a copy shared by all
    // readers would hold) gives other frames in both cases.
    HistoryFixture h (48000.0, 20000, richSignal);
    for (const double rate : {2.0, 4.0})
    {
        SCOPED_TRACE (rate);
        const auto continuous = referenceFiltered (h, 48000.0, rate, 0, 20000);
        FractionalHistoryReader reader;
        reader.prepare (48000.0);

        // Cold at p = start: the first frame is the cold filter's first output.
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Forward, rate, 0, 0.0, noLimit));
        auto reference = referenceFiltered (h, 48000.0, rate, 6000, 5000);
        for (int i = 0; i < 400; ++i)
        {
            const auto frame = reader.getPosition().frame;
            const auto r = reader.readAndAdvance (h.view());
            ASSERT_TRUE (r.read);
            ASSERT_EQ (r.frame.left, reference[frame - 6000]) << "read " << i;
        }
        EXPECT_NE (reference[0], continuous[6000]);
        EXPECT_GT (reader.getFilteredFrameCount(), 0u);

        // A jump back (a new start in the same reader, at a fraction)
        // re-primes from 48 frames before it: 6777.25 reads between the
        // stream's 6777 and 6778.
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Forward, rate, 0, 777.25, noLimit));
        ASSERT_EQ (reader.getPosition().frame, 6777u);
        reference = referenceFiltered (h, 48000.0, rate, 6777 - 48, 2000);
        const auto first = reference[48] + 0.25f * (reference[49] - reference[48]);
        const auto fromContinuous = continuous[6777] + 0.25f * (continuous[6778] - continuous[6777]);
        EXPECT_NE (first, fromContinuous);
        for (int i = 0; i < 300; ++i)
        {
            const auto position = reader.getPosition();
            const auto r = reader.readAndAdvance (h.view());
            ASSERT_TRUE (r.read);
            const auto at = position.frame - (6777 - 48);
            const auto a = reference[at], c = reference[at + 1];
            const auto t = static_cast<float> (position.fraction);
            ASSERT_EQ (r.frame.left, a + t * (c - a)) << "read " << i;
        }

        // Near the region's start the warm-up stops at its first frame.
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Forward, rate, 0, 20.0, noLimit));
        reference = referenceFiltered (h, 48000.0, rate, 6000, 30);
        EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, reference[20]);
    }
}

TEST (FractionalHistoryReader, ReverseOctaveReadersFilterBackwardsInTime)
{
    // A reverse reader at 2 or 4 runs its own stream from its start down:
    // cold at the region's last frame, and after a jump warmed up by at most
    // 48 frames from inside the region. A copy filtered forward in time
    // gives other frames (the filter's phase and its settling both run the
    // other way).
    HistoryFixture h (48000.0, 20000, richSignal);
    const auto downwards = [&h] (double rate, std::uint64_t from, std::uint64_t to)
    {
        // The filtered frames of from, from - 1, ... to, by frame.
        PlaybackRateAntiAliasFilter filter;
        filter.prepare (48000.0);
        filter.selectPlaybackRatio (rate, noLimit);
        std::vector<float> out (from + 1, 0.0f);
        for (auto f = from; f + 1 > to; --f)
            out[f] = filter.processStereoFrame ({h.at (f), -h.at (f)}).left;
        return out;
    };
    const auto forwardCopy = referenceFiltered (h, 48000.0, 2.0, 0, 20000);

    for (const double rate : {2.0, 4.0})
    {
        SCOPED_TRACE (rate);
        FractionalHistoryReader reader;
        reader.prepare (48000.0);

        // Cold start at the region's last frame (10999).
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Reverse, rate, 0, 0.0, noLimit));
        auto reference = downwards (rate, 10999, 6000);
        for (int i = 0; i < 400; ++i)
        {
            const auto frame = reader.getPosition().frame;
            const auto r = reader.readAndAdvance (h.view());
            ASSERT_TRUE (r.read);
            ASSERT_EQ (r.frame.left, reference[frame]) << "read " << i;
        }
        EXPECT_GT (reader.getFilteredFrameCount(), 0u);

        // A jump up (a new start in the same reader, at a fraction) re-primes
        // from 48 frames above inside the region: 10221.25 reads between the
        // stream's 10221 and 10222.
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Reverse, rate, 0, -777.75, noLimit));
        ASSERT_EQ (reader.getPosition().frame, 10221u);
        reference = downwards (rate, 10221 + 48, 9000);
        for (int i = 0; i < 200; ++i)
        {
            const auto position = reader.getPosition();
            const auto r = reader.readAndAdvance (h.view());
            ASSERT_TRUE (r.read);
            const auto a = reference[position.frame], c = reference[position.frame + 1];
            const auto t = static_cast<float> (position.fraction);
            ASSERT_EQ (r.frame.left, a + t * (c - a)) << "read " << i;
        }

        // Near the region's top the warm-up stops at its last frame.
        ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Reverse, rate, 0, -20.0, noLimit));
        reference = downwards (rate, 10999, 10900);
        EXPECT_EQ (reader.readAndAdvance (h.view()).frame.left, reference[10979]);
    }

    // The history filtered forward in time is not what a reverse reader hears.
    FractionalHistoryReader reader;
    reader.prepare (48000.0);
    ASSERT_TRUE (reader.start ({6000, 5000}, PlaybackDirection::Reverse, 2.0, 0, -500.0, noLimit));
    EXPECT_NE (reader.readAndAdvance (h.view()).frame.left, forwardCopy[10499]);
}

TEST (FractionalHistoryReader, AntiAliasingAtDoubleRate)
{
    const auto levelAfterReading = [] (double hz, double rate, PlaybackDirection direction = PlaybackDirection::Forward)
    {
        HistoryFixture h (48000.0, 40000, test::sine (hz, 48000.0, 0.5f));
        FractionalHistoryReader reader;
        reader.prepare (48000.0);
        EXPECT_TRUE (reader.start ({2000, 36000}, direction, rate, 0, 0.0, noLimit));
        double sum = 0.0;
        int n = 0;
        for (int i = 0; i < 8000; ++i)
        {
            const auto r = reader.readAndAdvance (h.view());
            EXPECT_TRUE (r.read);
            if (i >= 500)
            {
                sum += static_cast<double> (r.frame.left) * r.frame.left;
                ++n;
            }
        }
        return 20.0 * std::log10 (std::sqrt (sum / n) / (0.5 / std::sqrt (2.0)));
    };

    EXPECT_LT (levelAfterReading (20000.0, 2.0), -60.0) << "would alias to 8 kHz";
    EXPECT_LT (levelAfterReading (15000.0, 4.0), -60.0);
    EXPECT_NEAR (levelAfterReading (2000.0, 2.0), 0.0, 0.2) << "the passband stays whole";
    EXPECT_NEAR (levelAfterReading (1000.0, 3.3), 0.0, 0.2);

    // Reverse readers at 2 and 4 filter backwards in time: the same magnitude response.
    EXPECT_LT (levelAfterReading (20000.0, 2.0, PlaybackDirection::Reverse), -60.0);
    EXPECT_LT (levelAfterReading (15000.0, 4.0, PlaybackDirection::Reverse), -60.0);
    EXPECT_NEAR (levelAfterReading (2000.0, 2.0, PlaybackDirection::Reverse), 0.0, 0.2);
    EXPECT_NEAR (levelAfterReading (1000.0, 4.0, PlaybackDirection::Reverse), 0.0, 0.2);
}

TEST (FractionalHistoryReader, ReadsTheHoldBankAndStopsWhenItIsGone)
{
    HoldSampleEngine hold;
    hold.prepare (48000.0);
    ASSERT_TRUE (hold.restoreSnapshot (test::makeSnapshot (48000.0, 500, [] (std::uint64_t i)
                                                           { return 0.001f * static_cast<float> (i); })));
    SampleVoiceReadBatchContext context;
    context.beginSample ({nullptr, &hold});
    const auto view = context.prevalidatedView (SampleVoiceSourceKind::Hold);

    FractionalHistoryReader reader;
    reader.prepare (48000.0);
    ASSERT_TRUE (reader.start ({100, 300}, PlaybackDirection::Forward, 1.0, 0, 0.0, noLimit));
    EXPECT_EQ (reader.readAndAdvance (view).frame.left, 0.001f * 100.0f);
    ASSERT_TRUE (reader.start ({100, 300}, PlaybackDirection::Forward, 0.5, 0, 1.0, noLimit));
    reader.readAndAdvance (view);
    EXPECT_NEAR (reader.readAndAdvance (view).frame.left, 0.1015f, 1e-6f);

    // Past the bank's capacity the source fails and the reader ends.
    ASSERT_TRUE (reader.start ({hold.getCapacityFrames() - 1, 4}, PlaybackDirection::Forward, 1.0, 0, 1.0, noLimit));
    const auto r = reader.readAndAdvance (view);
    EXPECT_FALSE (r.read);
    EXPECT_FALSE (reader.isActive());

    context.beginSample ({nullptr, nullptr});
    ASSERT_TRUE (reader.start ({0, 300}, PlaybackDirection::Forward, 1.0, 0, 0.0, noLimit));
    EXPECT_FALSE (reader.readAndAdvance (context.prevalidatedView (SampleVoiceSourceKind::Hold)).read);
}

TEST (FractionalHistoryReader, NonFiniteSourceGivesFiniteOutput)
{
    HistoryFixture h (48000.0, 4000, [] (std::uint64_t f)
                      {
        if (f % 97 == 3)
            return std::numeric_limits<float>::quiet_NaN();
        if (f % 89 == 5)
            return std::numeric_limits<float>::infinity();
        return f % 83 == 7 ? 3.0e38f : 0.25f; });
    for (const double rate : {0.5, 0.8, 1.0, 2.0, 3.7})
    {
        FractionalHistoryReader reader;
        reader.prepare (48000.0);
        ASSERT_TRUE (reader.start ({100, 3800}, PlaybackDirection::Forward, rate, 32, 0.3, noLimit));
        while (reader.isActive())
        {
            const auto r = reader.readAndAdvance (h.view());
            ASSERT_TRUE (std::isfinite (r.frame.left) && std::isfinite (r.frame.right)) << rate;
        }
    }
}

TEST (FractionalHistoryReader, PerSampleReadsAllocateAndLockNothing)
{
    HistoryFixture h (48000.0, 60000, richSignal);
    FractionalHistoryReader readers[4];
    const double rates[] = {0.5, 1.0, 2.0, 3.3};
    for (int i = 0; i < 4; ++i)
    {
        readers[i].prepare (48000.0);
        ASSERT_TRUE (readers[i].start ({1000, 50000}, i % 2 == 0 ? PlaybackDirection::Forward : PlaybackDirection::Reverse, rates[i], 32, 0.0, noLimit));
    }

    float sink = 0.0f;
    test::ScopedAllocationCounter allocations;
    test::ScopedLockCounter locks;
    for (int n = 0; n < 10000; ++n)
    {
        h.context.beginSample ({&h.history, nullptr});
        for (auto& reader : readers)
            sink += reader.readAndAdvance (h.view()).frame.left;
        if (n == 5000)
            readers[2].setAntiAliasReferenceRatio (2.7, noLimit);
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace marlume::fx

namespace marlume::fx
{
// The inline reads and the runs of plain reads (exact history frames, the
// filter stream's frames at integral steps, half-rate reads) against the
// read that serves every case: the same frames, bit for bit, at every rate
// class and direction, filtered for the rate or for another ratio, with and
// without edge fades, over a history that has wrapped and holds non-finite
// samples, at the ends of the range.
TEST (FractionalHistoryReader, TheInlineReadsGiveTheGeneralReadsFrames)
{
    for (const double sampleRate : {22050.0, 44100.0, 48000.0, 192000.0, 384000.0})
    {
        const auto capacity = StereoHistoryBuffer::capacityForRate (sampleRate);
        const HistoryFixture h (sampleRate, capacity + capacity / 3, hostileSignal);
        const auto& history = h.history;
        const auto view = h.view();
        std::uint32_t seed = 0x51EDu;
        const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        std::size_t reads = 0;
        for (int c = 0; c < 120; ++c)
        {
            const double rates[]{0.5, 1.0, 2.0, 4.0, 1.37, 2.6, 3.0, 0.77};
            const auto rate = rates[next() % 8];
            const auto length = 10 + next() % 3000;
            // Some regions across the index wrap, the rest anywhere readable.
            const auto oldest = history.getOldestFrame();
            const auto wrapStart = capacity * (history.getWrittenFrames() / capacity) - length / 2;
            const auto start = c % 4 == 0 && wrapStart >= oldest ? wrapStart : oldest + next() % (capacity - length);
            const auto direction = next() % 2 == 0 ? PlaybackDirection::Forward : PlaybackDirection::Reverse;
            const auto edges = next() % 2 == 0 ? 0u : FractionalHistoryReader::defaultEdgeFrames;
            // At the region's end, whole frames into it (runs from the start), or at a fraction.
            const auto whole = (double)(next() % std::min<std::uint64_t> (length, 50));
            const auto offset = c % 3 == 0 ? 0.0 : c % 3 == 1 ? (direction == PlaybackDirection::Forward ? whole : -whole) : (double)(next() % 1000) / 1000.0;

            FractionalHistoryReader fast;
            fast.prepare (sampleRate);
            ASSERT_TRUE (fast.start ({start, length}, direction, rate, edges, offset, noLimit));
            auto general = fast;
            auto runs = fast;
            // Some readers play at another rate than their filter's (a glide).
            if (c % 5 == 1)
            {
                for (auto* r : {&fast, &general, &runs})
                    ASSERT_TRUE (r->setAntiAliasReferenceRatio (rate == 1.0 ? 2.0 : 1.0, noLimit));
            }
            float runLeft[256], runRight[256];
            std::size_t runAt = 0, runCount = 0;
            for (;;)
            {
                const auto a = fast.readAndAdvance (view);
                const auto b = general.readAndAdvanceGeneral (view);
                ASSERT_EQ (a.read, b.read);
                ASSERT_EQ (a.inside, b.inside);
                if (!a.read)
                    break;
                ASSERT_EQ (a.frame.left, b.frame.left) << sampleRate << " rate " << rate << " case " << c;
                ASSERT_EQ (a.frame.right, b.frame.right) << sampleRate << " rate " << rate << " case " << c;

                // The same reads a run at a time where the reader allows one.
                if (runAt == runCount)
                {
                    runAt = 0;
                    // Short runs, and runs as long as a voice takes.
                    const auto longest = next() % 2 == 0 ? 8 : 256;
                    runCount = (std::size_t)std::min<std::uint64_t> (runs.plainReads (view), 1 + next() % longest);
                    if (runCount != 0)
                        runs.readPlainRun (view, runLeft, runRight, runCount);
                }
                if (runCount != 0)
                {
                    ASSERT_EQ (runLeft[runAt], b.frame.left) << sampleRate << " rate " << rate << " case " << c << " in a run";
                    ASSERT_EQ (runRight[runAt], b.frame.right) << sampleRate << " rate " << rate << " case " << c << " in a run";
                    ++runAt;
                }
                else
                {
                    const auto r = runs.readAndAdvance (view);
                    ASSERT_EQ (r.frame.left, b.frame.left);
                    ASSERT_EQ (r.frame.right, b.frame.right);
                }
                ++reads;
                if (!a.inside)
                    break;
            }
            ASSERT_EQ (runs.getFilteredFrameCount(), general.getFilteredFrameCount()) << "case " << c;
        }
        EXPECT_GT (reads, 10000u);
    }
}

TEST (FractionalHistoryReader, RunsTogetherGiveEachReadersOwnFrames)
{
    // Up to nine readers at steps 2 and 4 (filtered), 1 and 0.5, read
    // together run after run (groups of one to four of a step, three in the
    // eight lanes with a spare, the last ones of both steps side by side),
    // against each reader read by itself through the general read, bit for
    // bit: the reads, and after each run the filter stream's ring and the
    // filtered frames kept for the reads that step back (a glide, a
    // crossfade).
    for (const double sampleRate : {22050.0, 48000.0, 384000.0})
        for (const bool eightLanes : {true, false})
        {
            if (eightLanes && !__builtin_cpu_supports ("avx"))
                continue;
            SCOPED_TRACE (::testing::Message() << sampleRate << (eightLanes ? " eight lanes" : " pairs"));
            const auto capacity = StereoHistoryBuffer::capacityForRate (sampleRate);
            const HistoryFixture h (sampleRate, capacity + capacity / 3, hostileSignal);
            const auto& history = h.history;
            const auto view = h.view();
            std::uint32_t seed = 0x7A11u;
            std::size_t keptFrames = 0;
            const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
            for (int trial = 0; trial < 40; ++trial)
            {
                const auto n = 1 + next() % 9;
                std::array<FractionalHistoryReader, 9> together, alone;
                for (std::size_t i = 0; i < n; ++i)
                {
                    const double rates[]{2.0, 4.0, 2.0, 4.0, 1.0, 0.5};
                    const auto rate = rates[trial % 3 == 0 ? next() % 2 : next() % 6];
                    const auto length = 4000 + next() % 4000;
                    // Some regions across the index wrap, the rest anywhere readable.
                    const auto wrapStart = capacity * (history.getWrittenFrames() / capacity) - length / 2;
                    const auto start = i % 4 == 1 && wrapStart >= history.getOldestFrame() ? wrapStart : history.getOldestFrame() + next() % (capacity - length);
                    const auto direction = next() % 2 == 0 ? PlaybackDirection::Forward : PlaybackDirection::Reverse;
                    const auto edges = next() % 2 == 0 ? 0u : FractionalHistoryReader::defaultEdgeFrames;
                    together[i].prepare (sampleRate);
                    const auto offset = (double)(next() % 40);
                    ASSERT_TRUE (together[i].start ({start, length}, direction, rate, edges, direction == PlaybackDirection::Forward ? offset : -offset, noLimit));
                    together[i].setEightLanesForTesting (eightLanes);
                    alone[i] = together[i];
                }

                float frames[9][2][256];
                for (int run = 0; run < 6; ++run)
                {
                    std::uint64_t count = 1 + next() % (run % 2 == 0 ? 8 : 256);
                    for (std::size_t i = 0; i < n; ++i)
                        count = std::min (count, together[i].plainReads (view));
                    if (count == 0)
                        break;
                    FractionalHistoryReader* readers[9];
                    float* lefts[9];
                    float* rights[9];
                    for (std::size_t i = 0; i < n; ++i)
                    {
                        readers[i] = &together[i];
                        lefts[i] = frames[i][0];
                        rights[i] = frames[i][1];
                    }
                    FractionalHistoryReader::readPlainRunsTogether (view, readers, lefts, rights, n, count);
                    for (std::size_t i = 0; i < n; ++i)
                        for (std::size_t k = 0; k < count; ++k)
                        {
                            const auto expected = alone[i].readAndAdvanceGeneral (view);
                            ASSERT_TRUE (expected.read);
                            ASSERT_EQ (std::bit_cast<std::uint32_t> (frames[i][0][k]), std::bit_cast<std::uint32_t> (expected.frame.left))
                                << "trial " << trial << ", reader " << i << " of " << n << " at rate " << together[i].getRate() << ", run " << run << ", read " << k;
                            ASSERT_EQ (std::bit_cast<std::uint32_t> (frames[i][1][k]), std::bit_cast<std::uint32_t> (expected.frame.right))
                                << "trial " << trial << ", reader " << i << ", run " << run << ", read " << k;
                        }
                    for (std::size_t i = 0; i < n; ++i)
                    {
                        ASSERT_TRUE (together[i].hasSameFilterStreamAs (alone[i])) << "trial " << trial << ", reader " << i << ", run " << run;
                        auto kept = together[i], keptAlone = alone[i];
                        const auto at = together[i].getPosition().frame;
                        for (auto f = at - 64; f <= at + 64; ++f)
                        {
                            StereoFrame a, b;
                            const bool found = kept.findFilteredFrame (f, a);
                            ASSERT_EQ (found, keptAlone.findFilteredFrame (f, b)) << "trial " << trial << ", reader " << i << ", run " << run << ", frame " << f;
                            keptFrames += found ? 1 : 0;
                            if (found)
                            {
                                ASSERT_EQ (std::pair (std::bit_cast<std::uint32_t> (a.left), std::bit_cast<std::uint32_t> (a.right)),
                                           std::pair (std::bit_cast<std::uint32_t> (b.left), std::bit_cast<std::uint32_t> (b.right)))
                                    << "trial " << trial << ", reader " << i << ", run " << run << ", frame " << f;
                            }
                        }
                    }
                }
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ (together[i].getFilteredFrameCount(), alone[i].getFilteredFrameCount()) << "trial " << trial << ", reader " << i;
            }
            EXPECT_GT (keptFrames, 10000u);
        }
}
} // namespace marlume::fx

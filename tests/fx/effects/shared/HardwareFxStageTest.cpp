#include "fx/effects/shared/HardwareFxStage.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace marlume;
using fx::HardwareFxStage;
using fx::HardwareFxStageParameters;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.141592653589793;

HardwareFxStage preparedStage (float amount, float driveDb = 1.25f, float trimDb = -1.25f, int row = 3, std::uint64_t seed = 99)
{
    HardwareFxStage stage;
    stage.prepare (rate, {amount, driveDb, trimDb}, seed ^ 0x28616b8a201f2ae8ull, seed ^ 0xba33d76cdfa1d959ull, row);
    return stage;
}

/** left and right through one core in blocks of blockSize, in place. */
void processInBlocks (HardwareFxStage& stage, bool output, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    const auto samples = (int)left.size();
    for (int start = 0; start < samples; start += blockSize)
    {
        const auto n = std::min (blockSize, samples - start);
        if (output)
            stage.processOutputBlock (left.data() + start, right.data() + start, n);
        else
            stage.processInputBlock (left.data() + start, right.data() + start, n);
    }
}

struct Rendered
{
    std::vector<double> left, right;
};

/** A sine of the given amplitude through one core, frame by frame or
    block-wise (in blocks of blockSize); with hostile set, every 97th frame
    is NaN, ±Inf or 1e30 instead. */
Rendered render (HardwareFxStage& stage, bool output, double hz, float amplitude, int samples, bool blockwise = false, int blockSize = 256, bool hostile = false)
{
    std::vector<float> l ((size_t)samples), r ((size_t)samples);
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f};
    for (int i = 0; i < samples; ++i)
    {
        l[(size_t)i] = amplitude * (float)std::sin (2.0 * pi * hz * i / rate);
        r[(size_t)i] = amplitude * (float)std::cos (2.0 * pi * hz * i / rate);
        if (hostile && i % 97 == 0)
            l[(size_t)i] = -(r[(size_t)i] = specials[(size_t)(i / 97) % 4]);
    }
    if (blockwise)
        processInBlocks (stage, output, l, r, blockSize);
    else
    {
        for (int i = 0; i < samples; ++i)
            std::tie (l[(size_t)i], r[(size_t)i]) = output ? stage.processOutput (l[(size_t)i], r[(size_t)i]) : stage.processInput (l[(size_t)i], r[(size_t)i]);
    }
    return {{l.begin(), l.end()}, {r.begin(), r.end()}};
}

/** The input through one core of `framewise` frame by frame (returned)
    and through the same core of `blockwise` in blocks of blockSize (in
    place). */
std::pair<std::vector<float>, std::vector<float>> renderBothWays (HardwareFxStage& framewise, HardwareFxStage& blockwise, bool output, std::vector<float>& left,
                                                                  std::vector<float>& right, int blockSize)
{
    auto expectedLeft = left, expectedRight = right;
    for (size_t i = 0; i < left.size(); ++i)
        std::tie (expectedLeft[i], expectedRight[i]) = output ? framewise.processOutput (left[i], right[i]) : framewise.processInput (left[i], right[i]);
    processInBlocks (blockwise, output, left, right, blockSize);
    return {expectedLeft, expectedRight};
}

double rmsFrom (const std::vector<double>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / (double)(x.size() - from));
}
} // namespace

TEST (HardwareFxStage, AmountZeroReturnsTheInputUnchanged)
{
    for (const bool output : {false, true})
    {
        auto stage = preparedStage (0.0f, 1.25f, -1.25f);
        const auto coloured = render (stage, output, 330.0, 0.8f, 4800);
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ ((float)coloured.left[(size_t)i], 0.8f * (float)std::sin (2.0 * pi * 330.0 * i / rate)) << output << " " << i;
    }
}

TEST (HardwareFxStage, ColoursWithEvenHarmonicsAndNeverGetsLouder)
{
    // Row 3 at full amount, driven hard: the biased clipper adds a second
    // harmonic, and the level matcher keeps the level at or below the input's.
    for (const bool output : {false, true})
    {
        auto stage = preparedStage (1.0f, 18.0f, 0.0f);
        const auto coloured = render (stage, output, 500.0, 1.0f, 48000);
        const std::vector<double> tail (coloured.left.begin() + 24000, coloured.left.end());
        const auto fundamental = test::amplitudeAt (tail, 500.0, rate);
        const auto second = test::amplitudeAt (tail, 1000.0, rate);
        EXPECT_GT (second / fundamental, 1.0e-4) << output;
        EXPECT_LE (rmsFrom (coloured.left, 24000), std::sqrt (0.5) * 1.003) << output;
        EXPECT_LE (rmsFrom (coloured.right, 24000), std::sqrt (0.5) * 1.003) << output;
    }
}

TEST (HardwareFxStage, CleanRowOnlyFiltersAndScales)
{
    // Row 0: no clipping, no compression, 5 Hz / 22 kHz corners; with the
    // drive at 0 a 1 kHz sine at amplitude 3 comes out as it went in.
    auto stage = preparedStage (1.0f, 0.0f, 0.0f, 0);
    const auto out = render (stage, true, 1000.0, 3.0f, 9600);
    EXPECT_NEAR (rmsFrom (out.left, 4800), 3.0 / std::sqrt (2.0), 0.03);
    const auto calibration = stage.getOutputCore().getCalibration();
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (calibration.outputGainTrim[c], 1.0f);
        EXPECT_EQ (calibration.filterScale[c], 1.0f);
        EXPECT_EQ (calibration.biasScale[c], 1.0f);
    }
}

TEST (HardwareFxStage, CalibrationIsSeededAndSmall)
{
    using Core = HardwareFxStage::StageCore;
    const auto zero = Core::makeCalibration (0, 0.012f);
    const auto fixed = Core::makeCalibration (0x7f4a7c159e3779b9ull, 0.012f);
    const auto other = Core::makeCalibration (12345, 0.012f);
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (zero.outputGainTrim[c], fixed.outputGainTrim[c]);
        EXPECT_EQ (zero.filterScale[c], fixed.filterScale[c]);
        EXPECT_EQ (zero.biasScale[c], fixed.biasScale[c]);
        EXPECT_LE (std::abs (other.outputGainTrim[c] - 1.0f), 0.35f * 0.012f);
        EXPECT_LE (std::abs (other.filterScale[c] - 1.0f), 0.012f);
        EXPECT_LE (std::abs (other.biasScale[c] - 1.0f), 0.7f * 0.012f);
    }
    EXPECT_NE (zero.filterScale[0], other.filterScale[0]);
    EXPECT_NE (other.filterScale[0], other.filterScale[1]) << "left and right differ";

    // A prepared instance repeats exactly; the block path equals the frame path.
    auto a = preparedStage (1.0f), b = preparedStage (1.0f);
    const auto first = render (a, true, 220.0, 0.9f, 2048);
    const auto second = render (b, true, 220.0, 0.9f, 2048, true);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

TEST (HardwareFxStage, HostileInputStaysFiniteAndBounded)
{
    HardwareFxStage unprepared;
    EXPECT_EQ (unprepared.processInput (30.0f, -30.0f), std::make_pair (24.0f, -24.0f));
    EXPECT_EQ (unprepared.processOutput (std::numeric_limits<float>::quiet_NaN(), 0.5f), std::make_pair (0.0f, 0.5f));

    // A non-finite sample counts as 0 at the door: a twin fed 0 there matches throughout.
    auto stage = preparedStage (1.0f, 18.0f, 18.0f), twin = preparedStage (1.0f, 18.0f, 18.0f);
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f, 40.0f};
    for (int i = 0; i < 4000; ++i)
    {
        const auto x = i % 97 == 0 ? specials[(size_t)(i / 97) % 4] : 0.5f * (float)std::sin (i * 0.05);
        const auto [l, r] = stage.processOutput (x, -x);
        const auto clean = std::isfinite (x) ? x : 0.0f;
        const auto [twinL, twinR] = twin.processOutput (clean, -clean);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
        ASSERT_LE (std::abs (l), 24.0f);
        ASSERT_EQ (l, twinL) << i;
        ASSERT_EQ (r, twinR) << i;
    }
    // The states did not latch: a clean sine still comes through.
    const auto after = render (stage, true, 440.0, 0.5f, 4800);
    EXPECT_GT (rmsFrom (after.left, 2400), 0.2);
}

TEST (HardwareFxStage, AmountChangesGlideOverAbout25Milliseconds)
{
    auto stage = preparedStage (0.0f);
    stage.setParameters ({1.0f, 1.25f, -1.25f});
    render (stage, false, 100.0, 0.1f, 1200);
    EXPECT_NEAR (stage.getInputCore().getAmount().current, 1.0f - std::exp (-1.0f), 0.01f);
    render (stage, false, 100.0, 0.1f, 12000, true);
    EXPECT_NEAR (stage.getInputCore().getAmount().current, 1.0f, 1.0e-4f);

    // Out-of-range and non-finite parameters are held to their ranges.
    stage.setParameters ({std::numeric_limits<float>::quiet_NaN(), 40.0f, -40.0f});
    EXPECT_EQ (stage.getParameters().amount, 0.0f);
    EXPECT_EQ (stage.getParameters().driveDb, 18.0f);
    EXPECT_EQ (stage.getParameters().trimDb, -18.0f);
}

TEST (HardwareFxStage, BlockPathEqualsTheFramePathSampleForSample)
{
    // The settled block path runs the saturation two frames per vector (four
    // with AVX); it must give exactly what the frame-by-frame path gives, for
    // both cores, at a loud level (saturating, compressing) and for block
    // lengths that leave partial groups. Also the reverb's drive and trim at
    // a quiet level, where the level matcher's gain rests at 1, and hostile
    // frames (NaN, ±Inf, 1e30) at the door. The filters and followers drop
    // their clamps in a chunk whose steps keep them far inside: a level
    // around that edge, and a loud tone near Nyquist whose high-pass runs
    // into the limit, take both forms. A raised trim makes the coloured
    // signal the louder one, so the level matcher's gain moves and its
    // powers count, also in blocks of two frames, where only part of a
    // group of four is the chunk's. A loud tone against a raised trim, and
    // through the row without saturation, takes the mix and the output
    // into their clamps, which a saturated mix under a trim below 0 dB
    // never reaches.
    struct Setting
    {
        float driveDb, trimDb, level;
        int blockSize;
        bool hostile;
        double hz = 220.0;
        int row = 3;
    };
    for (const auto eightLanes : {false, true})
        for (const auto output : {false, true})
            for (const auto amount : {1.0f, 0.4f})
                for (const auto [driveDb, trimDb, level, blockSize, hostile, hz, row] :
                     {Setting{6.0f, -3.0f, 3.0f, 256, false}, Setting{1.5f, -1.5f, 0.05f, 256, false}, Setting{1.5f, -1.5f, 0.4f, 1, false},
                      Setting{6.0f, -3.0f, 0.9f, 7, true}, Setting{1.5f, -1.5f, 0.05f, 4096, true}, Setting{1.5f, -1.5f, 1.6f, 64, false, 330.0},
                      Setting{6.0f, -3.0f, 20.0f, 300, false, 23900.0}, Setting{6.0f, 9.0f, 0.5f, 256, false}, Setting{3.0f, 6.0f, 0.2f, 33, false, 90.0},
                      Setting{6.0f, 9.0f, 0.5f, 2, false}, Setting{1.5f, 18.0f, 30.0f, 256, false}, Setting{6.0f, -1.5f, 20.0f, 256, false, 220.0, 0}})
                {
                    auto framewise = preparedStage (amount, driveDb, trimDb, row);
                    auto blockwise = preparedStage (amount, driveDb, trimDb, row);
                    blockwise.setEightLanes (eightLanes);
                    const auto a = render (framewise, output, hz, level, 4099, false, 1, hostile);
                    const auto b = render (blockwise, output, hz, level, 4099, true, blockSize, hostile);
                    for (std::size_t i = 0; i < a.left.size(); ++i)
                    {
                        ASSERT_EQ (a.left[i], b.left[i]) << i << " eight lanes " << eightLanes << " block " << blockSize;
                        ASSERT_EQ (a.right[i], b.right[i]) << i;
                    }
                }
}

TEST (HardwareFxStage, BlockPathEqualsTheFramePathAtTheRateEndsWithHostileInput)
{
    // At 22.05 and 384 kHz, input swinging to ±32 (beyond the stage's
    // clamp) with denormals, NaN and ±Inf among it, in blocks of 1, 33
    // (a long pass and a short one in a chunk) and 4,096: both cores give
    // the frame-by-frame samples, finite and within the clamp. A second
    // input is noise (loud enough that its steps add up far beyond the
    // clamps, quiet enough that its peaks keep the filters inside them)
    // after stretches whose filter states do reach the clamps.
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min(), -1.0e-41f, 32.0f, -32.0f};
    const auto noiseAfterLoud = [] (int i)
    {
        const auto noise = (float)((i * 7919 + 13) % 2001 - 1000) / 1000.0f; // −1 … 1
        if (i % 5000 < 300)
            return i % 2 == 0 ? 20.0f : -20.0f; // steps of 40: the DC blocker reaches the clamp
        if (i % 5000 >= 1500 && i % 5000 < 3200)
            return i % 5000 < 2500 ? -5.0f : 5.0f; // the DC blocker near 10 after the step: the envelope reaches its clamp
        return noise * (i % 5000 >= 900 && i % 5000 < 1500 ? 3.5f : 1.0f);
    };
    for (const auto noisy : {false, true})
    for (const auto sampleRate : {22050.0, 384000.0})
        for (const auto output : {false, true})
            for (const auto blockSize : {1, 33, 4096})
            {
                const auto prepared = [sampleRate]
                {
                    HardwareFxStage stage;
                    stage.prepare (sampleRate, {1.0f, 6.0f, -3.0f}, 0x5eedull, 0xfeedull);
                    return stage;
                };
                auto framewise = prepared(), blockwise = prepared();
                constexpr int samples = 5000;
                std::vector<float> left (samples), right (samples);
                for (int i = 0; i < samples; ++i)
                {
                    left[(size_t)i] = noisy ? noiseAfterLoud (i) : 32.0f * (float)std::sin (2.0 * pi * 180.0 * i / sampleRate);
                    right[(size_t)i] = noisy ? noiseAfterLoud (i + 700) : i % 53 == 0 ? specials[(size_t)(i / 53) % std::size (specials)] : -left[(size_t)i];
                }
                const auto [expectedLeft, expectedRight] = renderBothWays (framewise, blockwise, output, left, right, blockSize);
                for (size_t i = 0; i < (size_t)samples; ++i)
                {
                    ASSERT_EQ (expectedLeft[i], left[i]) << i << " rate " << sampleRate << " block " << blockSize;
                    ASSERT_EQ (expectedRight[i], right[i]) << i;
                    ASSERT_TRUE (std::isfinite (left[i]) && std::abs (left[i]) <= HardwareFxStage::limit && std::isfinite (right[i]) && std::abs (right[i]) <= HardwareFxStage::limit) << i;
                }
            }
}

TEST (HardwareFxStage, BlockPathCatchesTheFirstLouderFrameWherePairsGoOutAsTheyAre)
{
    // While the level matcher's gain rests at 1 the block path writes the
    // coloured pairs out as they are, then asks whether any frame of the
    // chunk was louder. A tone after silence, coloured louder than it came
    // in (a raised trim), makes its first frame the first louder one: it
    // starts at every place within a group of eight frames and near a
    // chunk's end, and the gain must leave 1 at that frame, as in the
    // frame-by-frame path.
    for (const auto eightLanes : {false, true})
        for (const auto output : {false, true})
            for (const auto blockSize : {8, 128, 300})
                for (const auto onset : {0, 1, 2, 3, 4, 5, 6, 7, 125, 254})
                {
                    auto framewise = preparedStage (1.0f, 6.0f, 9.0f), blockwise = preparedStage (1.0f, 6.0f, 9.0f);
                    blockwise.setEightLanes (eightLanes);
                    constexpr int samples = 600;
                    std::vector<float> left (samples), right (samples);
                    for (int i = onset; i < samples; ++i)
                    {
                        left[(size_t)i] = 0.3f * (float)std::cos (2.0 * pi * 440.0 * (i - onset) / rate);
                        right[(size_t)i] = 0.25f * (float)std::cos (2.0 * pi * 550.0 * (i - onset) / rate);
                    }
                    const auto [expectedLeft, expectedRight] = renderBothWays (framewise, blockwise, output, left, right, blockSize);
                    for (size_t i = 0; i < (size_t)samples; ++i)
                    {
                        ASSERT_EQ (expectedLeft[i], left[i]) << i << " onset " << onset << " block " << blockSize << " eight lanes " << eightLanes;
                        ASSERT_EQ (expectedRight[i], right[i]) << i;
                    }
                }
}

TEST (HardwareFxStage, BlockPathFollowsEveryParameterChangeAndReprepare)
{
    // The settled block path keeps its chunk's constants from block to
    // block while nothing they come from changes. A change of trim alone,
    // drive alone or amount alone, each glided to rest between settled
    // stretches, and a prepare with another row (same parameters) or
    // another seed, must each be taken up: the block path gives the
    // frame-by-frame samples throughout.
    struct Change
    {
        HardwareFxStageParameters parameters;
        int row = 3;
        std::uint64_t seed = 99;
    };
    for (const auto eightLanes : {false, true})
        for (const auto output : {false, true})
            for (const auto& change : {Change{{1.0f, 1.5f, 4.5f}}, Change{{1.0f, 9.0f, -1.5f}}, Change{{0.55f, 1.5f, -1.5f}}, Change{{1.0f, 1.5f, -1.5f}, 1},
                                       Change{{1.0f, 1.5f, -1.5f}, 3, 7}})
            {
                auto framewise = preparedStage (1.0f, 1.5f, -1.5f), blockwise = preparedStage (1.0f, 1.5f, -1.5f);
                blockwise.setEightLanes (eightLanes);
                const auto run = [&] (int from, int samples)
                {
                    std::vector<float> left ((size_t)samples), right ((size_t)samples);
                    for (int i = 0; i < samples; ++i)
                    {
                        left[(size_t)i] = 0.8f * (float)std::sin (2.0 * pi * 220.0 * (from + i) / rate);
                        right[(size_t)i] = 0.6f * (float)std::cos (2.0 * pi * 330.0 * (from + i) / rate);
                    }
                    const auto [expectedLeft, expectedRight] = renderBothWays (framewise, blockwise, output, left, right, 256);
                    for (size_t i = 0; i < (size_t)samples; ++i)
                    {
                        ASSERT_EQ (expectedLeft[i], left[i]) << from + (int)i << " eight lanes " << eightLanes << " output " << output;
                        ASSERT_EQ (expectedRight[i], right[i]) << from + (int)i;
                    }
                };
                run (0, 2048);
                if (change.row != 3 || change.seed != 99)
                {
                    for (auto* stage : {&framewise, &blockwise})
                        stage->prepare (rate, change.parameters, change.seed ^ 0x28616b8a201f2ae8ull, change.seed ^ 0xba33d76cdfa1d959ull, change.row);
                    blockwise.setEightLanes (eightLanes);
                }
                else
                {
                    framewise.setParameters (change.parameters);
                    blockwise.setParameters (change.parameters);
                }
                // The glide (frame by frame), then settled blocks at the new values.
                run (2048, 24000);
            }
}

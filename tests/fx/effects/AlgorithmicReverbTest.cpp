// The five-mode algorithmic reverb: its tables and network figures, its
// rendered decay per mode, the front stages (pre-delay, reflections,
// diffuser), the tone and vintage stages, the mode crossfade, the Infinite
// hold, the fault guard and the rack processor's parameter and tail rules.

#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbEngine.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbPreDelay.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbRackProcessor.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace marlume;
using namespace marlume::fx;
using namespace marlume::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.141592653589793;

/** The processor's block with the reverb's indices at the given values. */
RackEffectParameterBlock reverbBlock (std::initializer_list<std::pair<int, float>> overrides = {})
{
    RackEffectParameterBlock block;
    block.count = RackEffectParameterBlock::capacity;
    const std::pair<int, float> defaults[]{{10, 0.24f}, {11, 0.7f}, {12, 5.5f}, {13, 0.78f}, {14, 0.5f}, {15, 0.22f}, {16, 24.0f}, {17, 100.0f}, {18, 18000.0f}, {19, 1.0f}, {20, 0.0f}, {55, 0.0f}, {57, 1.0f}};
    for (const auto& [index, value] : defaults)
        block.values[(size_t)index] = value;
    for (const auto& [index, value] : overrides)
        block.values[(size_t)index] = value;
    return block;
}

/** Wet only, open tone, no pre-delay: the reverb's own response. */
AlgorithmicReverbParameters wetOnly (AlgorithmicReverbMode mode, float decay, float damping = 0.5f)
{
    AlgorithmicReverbParameters p;
    p.mix = 1.0f;
    p.mode = mode;
    p.decaySeconds = decay;
    p.damping = damping;
    p.preDelayMilliseconds = 0.0f;
    p.lowCutHz = 20.0f;
    p.highCutHz = 22000.0f;
    return p;
}

struct PreparedReverb
{
    explicit PreparedReverb (const AlgorithmicReverbParameters& p, int blockSize = 512, std::uint64_t seed = 99)
    {
        reverb.setParameters (p);
        reverb.prepare ({rate, blockSize, 2, seed});
    }

    /** Runs a stereo signal through in blocks, in place. */
    void run (juce::AudioBuffer<float>& signal, int blockSize = 512, bool feedInput = true)
    {
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            reverb.processChunk (signal, start, std::min (blockSize, signal.getNumSamples() - start), feedInput, true);
    }

    MarlumeAlgorithmicReverb reverb;
};

/** The left output for a unit impulse into both channels. */
std::vector<double> impulseResponse (const AlgorithmicReverbParameters& p, double seconds)
{
    PreparedReverb r (p);
    juce::AudioBuffer<float> signal (2, (int)(seconds * rate));
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    r.run (signal);
    const auto* left = signal.getReadPointer (0);
    return {left, left + signal.getNumSamples()};
}

/** A one-octave band around hz (RBJ band-pass, 0 dB peak). */
std::vector<double> band (const std::vector<double>& x, double hz)
{
    const auto w = 2.0 * pi * hz / rate;
    const auto alpha = std::sin (w) * std::sinh (std::log (2.0) / 2.0 * 1.0 * w / std::sin (w));
    const auto a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        y[i] = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

/** RT60 in seconds from the backward-integrated energy between −5 and −25 dB. */
double rt60 (const std::vector<double>& x)
{
    std::vector<double> energy (x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        energy[i] = energy[i + 1] + x[i] * x[i];
    const auto total = energy[0];
    size_t at5 = 0, at25 = 0;
    while (at5 < x.size() && energy[at5] > total * std::pow (10.0, -0.5))
        ++at5;
    at25 = at5;
    while (at25 < x.size() && energy[at25] > total * std::pow (10.0, -2.5))
        ++at25;
    return 3.0 * (double)(at25 - at5) / rate;
}

double networkRms (const MarlumeAlgorithmicReverb& reverb)
{
    return reverb.getEngine (reverb.getActiveEngineIndex()).network.getRms();
}

juce::AudioBuffer<float> noiseBuffer (int samples, float level, std::uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, samples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-level, level);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, value (random));
    return buffer;
}
} // namespace

//==============================================================================
TEST (AlgorithmicReverbTables, SizeScalesLineGainsAndMatrices)
{
    EXPECT_FLOAT_EQ (AlgorithmicReverbConfig::sizeScale (AlgorithmicReverbMode::Hall, 0.0f), 0.7f);
    EXPECT_FLOAT_EQ (AlgorithmicReverbConfig::sizeScale (AlgorithmicReverbMode::Hall, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ (AlgorithmicReverbConfig::sizeScale (AlgorithmicReverbMode::Hall, 0.7f), 1.61f);
    EXPECT_FLOAT_EQ (AlgorithmicReverbConfig::sizeScale (AlgorithmicReverbMode::Infinite, 0.0f), 1.0f);
    EXPECT_EQ (AlgorithmicReverbConfig::modeInForce ((AlgorithmicReverbMode)7), AlgorithmicReverbMode::Hall);

    // Hall at size 0.7, decay 5.5: line 0 is 61.3 ms × 1.61 = 98.7 ms with a pass gain of 10^(−3 × 0.0987 / 5.5).
    AlgorithmicReverbFDN hall;
    hall.prepare (rate, AlgorithmicReverbMode::Hall, 0.7f, 5.5f, 0.5f, 0.22f, 1, AlgorithmicReverbCharacter::Modern);
    EXPECT_NEAR (hall.getDelaySamples (0) / rate * 1000.0, 98.7, 0.01);
    EXPECT_NEAR (hall.getFeedbackGain (0), 0.8834, 0.0005);
    EXPECT_FALSE (hall.isFrozen());

    // The longest line of the effect (129.7 ms × 2.2) at decay 30.
    AlgorithmicReverbFDN bloom;
    bloom.prepare (rate, AlgorithmicReverbMode::Bloom, 1.0f, 30.0f, 0.5f, 0.0f, 1, AlgorithmicReverbCharacter::Modern);
    EXPECT_NEAR (bloom.getDelaySamples (7) / rate * 1000.0, 285.34, 0.01);
    EXPECT_NEAR (bloom.getFeedbackGain (7), 0.9364, 0.0005);

    std::array<float, 8> unit{1, 0, 0, 0, 0, 0, 0, 0};
    AlgorithmicReverbFDN::applyFeedbackMatrix (AlgorithmicReverbMode::Hall, unit);
    for (const auto v : unit)
        EXPECT_FLOAT_EQ (v, 0.35355338f);

    // Orthogonal: the columns (images of the basis vectors) are orthonormal.
    for (int m = 0; m < 5; ++m)
    {
        std::array<std::array<float, 8>, 8> columns{};
        for (size_t j = 0; j < 8; ++j)
        {
            columns[j][j] = 1.0f;
            AlgorithmicReverbFDN::applyFeedbackMatrix ((AlgorithmicReverbMode)m, columns[j]);
        }
        for (size_t a = 0; a < 8; ++a)
            for (size_t b = 0; b < 8; ++b)
            {
                double dot = 0.0;
                for (size_t k = 0; k < 8; ++k)
                    dot += (double)columns[a][k] * columns[b][k];
                EXPECT_NEAR (dot, a == b ? 1.0 : 0.0, 1.0e-6) << "matrix " << m << " columns " << a << ", " << b;
            }
    }
}

//==============================================================================
TEST (AlgorithmicReverbDecay, MidBandFollowsTheDecayInEveryDecayingMode)
{
    struct Case
    {
        AlgorithmicReverbMode mode;
        float decay;
    };
    const Case cases[]{{AlgorithmicReverbMode::Room, 1.2f}, {AlgorithmicReverbMode::Room, 3.0f}, {AlgorithmicReverbMode::Hall, 2.0f}, {AlgorithmicReverbMode::Hall, 5.5f}, {AlgorithmicReverbMode::Plate, 3.2f}, {AlgorithmicReverbMode::Bloom, 4.0f}, {AlgorithmicReverbMode::Bloom, 9.0f}};
    for (const auto& c : cases)
    {
        const auto response = impulseResponse (wetOnly (c.mode, c.decay), c.decay * 1.6 + 0.5);
        const auto measured = rt60 (band (response, 500.0));
        EXPECT_NEAR (measured, c.decay, 0.15 * c.decay) << "mode " << (int)c.mode << " decay " << c.decay;
    }
}

TEST (AlgorithmicReverbDecay, DampingShortensTheHighsAndHallLowsOutlastItsMids)
{
    const auto highToMid = [] (float damping)
    {
        const auto response = impulseResponse (wetOnly (AlgorithmicReverbMode::Hall, 4.0f, damping), 7.0);
        return rt60 (band (response, 5000.0)) / rt60 (band (response, 500.0));
    };
    const auto open = highToMid (0.0f), damped = highToMid (1.0f);
    EXPECT_LT (damped, 0.75 * open) << open << " → " << damped;
    EXPECT_LT (damped, 0.5);

    // Hall's low shelf (220 Hz) stretches the lows by up to 1.15.
    const auto hall = impulseResponse (wetOnly (AlgorithmicReverbMode::Hall, 4.0f), 7.0);
    const auto mid = rt60 (band (hall, 500.0));
    EXPECT_GT (rt60 (band (hall, 63.0)), 1.07 * mid);
    EXPECT_GT (rt60 (band (hall, 125.0)), 1.02 * mid);
}

//==============================================================================
TEST (AlgorithmicReverbFrontStages, ReflectionTapsSitAtTheTableTimesTimesTheSizeScale)
{
    struct Case
    {
        AlgorithmicReverbMode mode;
        float size;
        const AlgorithmicReverbEarlyReflections::Tap* taps;
        int count;
    };
    const Case cases[]{{AlgorithmicReverbMode::Room, 0.35f, AlgorithmicReverbEarlyReflections::roomTaps.data(), 14},
                       {AlgorithmicReverbMode::Hall, 0.7f, AlgorithmicReverbEarlyReflections::hallTaps.data(), 16}};
    for (const auto& c : cases)
    {
        AlgorithmicReverbEarlyReflections reflections;
        reflections.prepare (rate, c.mode, c.size);
        ASSERT_EQ (reflections.getTapCount(), c.count);

        const auto length = 12000;
        std::vector<float> left ((size_t)length, 0.0f), right ((size_t)length, 0.0f);
        left[0] = right[0] = 1.0f;
        reflections.process (left.data(), right.data(), length);

        const auto scale = AlgorithmicReverbConfig::sizeScale (c.mode, c.size);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ (reflections.getTapDelaySamples (i), (int)std::lrint ((double)(c.taps[i].delayMilliseconds * scale) * 0.001 * rate)) << i;

        // Nothing before the first tap, the first tap's sample at its time.
        const auto first = reflections.getTapDelaySamples (0);
        for (int i = 0; i < first; ++i)
            ASSERT_EQ (left[(size_t)i], 0.0f) << i;
        EXPECT_NE (left[(size_t)first], 0.0f);
        EXPECT_GT (rms (left.data(), first, reflections.getTapDelaySamples (c.count - 1) + 1), 0.0);
    }
}

TEST (AlgorithmicReverbFrontStages, ReflectionsInLongBlocksGiveTheSamplesOfSingleFrames)
{
    // Single frames take the frame-by-frame reads; long blocks sum the taps
    // four frames per vector, or eight with AVX. Same samples bit for bit
    // while the lines fill, once they wrap (a run of eight-frame steps ends
    // where a tap's reads reach the end of its store), and with NaN, ±Inf,
    // 1e30, ±32 and denormal input (the glide below runs over part of it). A size glide is followed block by block (a block that starts
    // moving reads fractional delays to its end), so through the glide the
    // eight-frame sums are held to the four-frame ones at the same blocks.
    // The eight-frame render writes its output apart from its input; at
    // 4 kHz Room's first tap lies 11 frames back, too close for the steps
    // that go three at a time.
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f,
                           32.0f, -32.0f, std::numeric_limits<float>::denorm_min()};
    const auto same = [] (const std::vector<float>& a, const std::vector<float>& b, size_t end) -> testing::AssertionResult
    {
        for (size_t i = 0; i < end; ++i)
            if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
                return testing::AssertionFailure() << "frame " << i << ": " << a[i] << " against " << b[i];
        return testing::AssertionSuccess();
    };
    for (const auto mode : {AlgorithmicReverbMode::Room, AlgorithmicReverbMode::Hall})
        for (const auto rateHz : {4000.0, 22050.0, 48000.0, 384000.0})
            for (const auto blockSize : {1, 7, 512, 4096})
            {
                const auto length = (int)(0.3 * rateHz) + 3000;
                std::vector<float> input ((size_t)(2 * length));
                for (size_t i = 0; i < (size_t)length; ++i)
                {
                    input[2 * i] = 0.5f * std::sin ((float)i * 0.023f);
                    input[2 * i + 1] = (i + 5000 > (size_t)length && i % 307 == 0) ? specials[(i / 307) % std::size (specials)] : 0.4f * std::sin ((float)i * 0.71f);
                }
                const auto render = [&] (bool eightFrames, int block)
                {
                    AlgorithmicReverbEarlyReflections reflections;
                    reflections.prepare (rateHz, mode, 0.7f);
                    reflections.setEightFrames (eightFrames);
                    std::vector<float> l ((size_t)length), r ((size_t)length), outLeft ((size_t)length), outRight ((size_t)length);
                    for (size_t i = 0; i < l.size(); ++i)
                        std::tie (l[i], r[i]) = std::make_pair (input[2 * i], input[2 * i + 1]);
                    for (int start = 0; start < length; start += block)
                    {
                        if (start >= length - 3000 && start < length - 3000 + block)
                            reflections.setSize (0.4f);
                        const auto n = std::min (block, length - start);
                        const auto at = (size_t)start;
                        if (eightFrames)
                            reflections.process (&l[at], &r[at], &outLeft[at], &outRight[at], n);
                        else
                            reflections.process (&l[at], &r[at], n);
                    }
                    return eightFrames ? std::make_pair (outLeft, outRight) : std::make_pair (l, r);
                };
                const auto single = render (false, 1), four = render (false, blockSize), eight = render (true, blockSize);
                const auto beforeGlide = (size_t)(length - 3000);
                ASSERT_TRUE (same (eight.first, four.first, (size_t)length)) << (int)mode << " at " << rateHz << " block " << blockSize;
                ASSERT_TRUE (same (eight.second, four.second, (size_t)length)) << (int)mode << " at " << rateHz << " block " << blockSize;
                ASSERT_TRUE (same (eight.first, single.first, beforeGlide)) << (int)mode << " at " << rateHz << " block " << blockSize;
                ASSERT_TRUE (same (eight.second, single.second, beforeGlide)) << (int)mode << " at " << rateHz << " block " << blockSize;
            }
}

TEST (AlgorithmicReverbFrontStages, ReflectionsInLongBlocksFollowAModeChangeThatKeepsTheLines)
{
    // Hall's lines hold Room's taps, so a change to Room keeps what they
    // hold and reads it at Room's taps and stereo angle: eight frames per
    // vector (reading each frame's stereo crossing kept beside the lines)
    // must still give the samples of four (which cross their reads), block
    // for block (a block that starts in the size glide the change brings
    // reads fractional delays to its end, as in the test above).
    const auto length = 24000;
    std::vector<float> input ((size_t)(2 * length));
    for (size_t i = 0; i < (size_t)length; ++i)
    {
        input[2 * i] = 0.5f * std::sin ((float)i * 0.031f);
        input[2 * i + 1] = 0.4f * std::sin ((float)i * 0.57f);
    }
    const auto render = [&] (bool eightFrames, int block)
    {
        AlgorithmicReverbEarlyReflections reflections;
        reflections.prepare (rate, AlgorithmicReverbMode::Hall, 0.7f);
        reflections.setEightFrames (eightFrames);
        std::vector<float> l ((size_t)length), r ((size_t)length);
        for (size_t i = 0; i < l.size(); ++i)
            std::tie (l[i], r[i]) = std::make_pair (input[2 * i], input[2 * i + 1]);
        for (int start = 0; start < length; start += block)
        {
            if (start == 12000)
                reflections.setMode (AlgorithmicReverbMode::Room);
            reflections.process (&l[(size_t)start], &r[(size_t)start], std::min (block, length - start));
        }
        return std::make_pair (l, r);
    };
    const auto four = render (false, 1000), eight = render (true, 1000);
    for (size_t i = 0; i < (size_t)length; ++i)
    {
        ASSERT_EQ (std::bit_cast<std::uint32_t> (eight.first[i]), std::bit_cast<std::uint32_t> (four.first[i])) << "frame " << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (eight.second[i]), std::bit_cast<std::uint32_t> (four.second[i])) << "frame " << i;
    }
}

TEST (AlgorithmicReverbFrontStages, ReflectionsReadTheNewStereoAngleBehindTheWritePositionAfterAModeChange)
{
    // Eight frames per vector, a tap's reads that pass the end of the lines
    // run on past it in a copy of each frame's stereo crossing. A change to
    // Room just after the writes have come round again gives the frames
    // written before it Room's crossing: Room's longest taps read the first
    // of them from the copy once the size glide has settled, and must read
    // them with Room's stereo angle, as four frames per vector do.
    const auto render = [] (bool eightFrames)
    {
        AlgorithmicReverbEarlyReflections reflections;
        reflections.prepare (rate, AlgorithmicReverbMode::Hall, 0.7f);
        reflections.setEightFrames (eightFrames);
        const auto changeAt = reflections.getLineLength() + 96;
        const auto length = changeAt + 12000;
        std::vector<float> l ((std::size_t)length), r ((std::size_t)length);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = 0.5f * std::sin ((float)i * 0.031f);
            r[i] = 0.4f * std::sin ((float)i * 0.57f);
        }
        for (int start = 0; start < length; start += 512)
        {
            if (start <= changeAt && changeAt < start + 512)
            {
                reflections.process (&l[(size_t)start], &r[(size_t)start], changeAt - start);
                reflections.setMode (AlgorithmicReverbMode::Room);
                reflections.process (&l[(size_t)changeAt], &r[(size_t)changeAt], start + 512 - changeAt);
                continue;
            }
            reflections.process (&l[(size_t)start], &r[(size_t)start], std::min (512, length - start));
        }
        return std::make_pair (l, r);
    };
    const auto four = render (false), eight = render (true);
    for (size_t i = 0; i < four.first.size(); ++i)
    {
        ASSERT_EQ (std::bit_cast<std::uint32_t> (eight.first[i]), std::bit_cast<std::uint32_t> (four.first[i])) << "frame " << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (eight.second[i]), std::bit_cast<std::uint32_t> (four.second[i])) << "frame " << i;
    }
}

TEST (AlgorithmicReverbFrontStages, RoomsFirstReflectionArrivesAfterThePreDelay)
{
    // In Room the first tap (2.7 ms × 0.715) comes before any path through the
    // diffuser, so the reverb's first sound is that tap, after the pre-delay.
    auto p = wetOnly (AlgorithmicReverbMode::Room, 1.2f);
    p.size = 0.35f;
    p.preDelayMilliseconds = 10.0f;
    const auto response = impulseResponse (p, 0.1);
    size_t first = 0;
    while (first < response.size() && std::abs (response[first]) < 1.0e-9)
        ++first;
    EXPECT_EQ (first, 480u + (size_t)std::lrint (2.7 * 0.715 * 48.0));
}

TEST (AlgorithmicReverbFrontStages, ModesWithoutReflectionsOutputNothingAndLeaveTheLinesUnwritten)
{
    for (const auto mode : {AlgorithmicReverbMode::Plate, AlgorithmicReverbMode::Bloom, AlgorithmicReverbMode::Infinite})
    {
        AlgorithmicReverbEarlyReflections reflections;
        reflections.prepare (rate, mode, 0.7f);
        std::vector<float> left (4800, 0.5f), right (4800, -0.5f);
        reflections.process (left.data(), right.data(), 4800);
        EXPECT_EQ (rms (left.data(), 0, 4800) + rms (right.data(), 0, 4800), 0.0);

        // Had the lines been written, Room's taps would now read that input back.
        reflections.setMode (AlgorithmicReverbMode::Room);
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        reflections.process (left.data(), right.data(), 4800);
        EXPECT_EQ (rms (left.data(), 0, 4800) + rms (right.data(), 0, 4800), 0.0) << (int)mode;
    }
}

TEST (AlgorithmicReverbFrontStages, PreDelayGlidesSmallChangesAndFadesLargeOnes)
{
    AlgorithmicReverbPreDelay preDelay;
    preDelay.prepare (rate, 24.0f);
    std::vector<float> left (48000), right (48000);
    const auto run = [&] (int frames)
    {
        for (int i = 0; i < frames; ++i)
            left[(size_t)i] = right[(size_t)i] = std::sin ((float)i * 0.01f);
        preDelay.process (left.data(), right.data(), frames);
    };

    // 24 → 26 ms: a 30 ms glide (1,440 steps).
    preDelay.setDelayMilliseconds (26.0f);
    EXPECT_TRUE (preDelay.isGliding());
    EXPECT_FALSE (preDelay.isFading());
    run (1439);
    EXPECT_TRUE (preDelay.isGliding());
    run (1);
    EXPECT_FALSE (preDelay.isGliding());
    EXPECT_FLOAT_EQ (preDelay.getCurrentDelaySamples(), 26.0f * 48.0f);

    // 26 → 100 ms: a 50 ms fade (2,400 frames); a value set during it follows it.
    preDelay.setDelayMilliseconds (100.0f);
    EXPECT_TRUE (preDelay.isFading());
    run (1000);
    preDelay.setDelayMilliseconds (180.0f);
    run (1399);
    EXPECT_TRUE (preDelay.isFading());
    run (1);
    EXPECT_TRUE (preDelay.isFading()) << "the waiting value starts its own fade";
    EXPECT_FLOAT_EQ (preDelay.getCurrentDelaySamples(), 100.0f * 48.0f);
    run (2400);
    EXPECT_FALSE (preDelay.isFading());
    EXPECT_FLOAT_EQ (preDelay.getCurrentDelaySamples(), 180.0f * 48.0f);

    // The delay itself: an impulse comes out 180 ms later.
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    left[0] = 1.0f;
    preDelay.process (left.data(), right.data(), 20000);
    EXPECT_EQ (peakIndex (left.data(), 0, 20000), 180 * 48);

    // 0 ms passes the input through.
    AlgorithmicReverbPreDelay none;
    none.prepare (rate, 0.0f);
    std::vector<float> a{0.3f, -0.2f, 0.9f, 0.0f, -1.0f}, b = a, copy = a;
    none.process (a.data(), b.data(), 5);
    EXPECT_EQ (a, copy);
    EXPECT_EQ (b, copy);
}

// The pre-delay reads a settled whole delay with plain loads, four frames at
// a time, once the sample at that delay has been written (all the way round
// or since the line was cleared), and a settled delay with a fraction four
// frames at a time with one set of weights. Every block size must give the samples of
// the full interpolating read, frame by frame: while the lines fill (after
// prepare and again over old contents after a reset), through exact zeros,
// non-finite, denormal and loud input, at the rate edges. Reads that lie
// wholly before what the filling lines hold go as silence, settled or in a
// glide from prepare's delay (down to below two samples, where the read
// blends with the input).
TEST (AlgorithmicReverbFrontStages, PreDelayBlocksGiveTheSamplesOfTheFullRead)
{
    const int blockSizes[]{1, 4, 4096, 3, 75, 512, 6};
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
        // Whole delays (down to a few samples: six at 48 kHz), and delays
        // with a fraction (from a few samples on, the value a host's
        // normalised 20 ms comes back as; 8.64 and 9.12 samples at 48 kHz
        // either side of the shortest that reads eight frames per group),
        // settled from the start or gliding there from prepare's delay.
        for (const auto& [preparedMilliseconds, milliseconds] : {std::pair{20.0f, 20.0f}, {0.25f, 0.25f}, {0.125f, 0.125f}, {19.99998f, 19.99998f}, {0.13f, 0.13f},
                                                                 {0.18f, 0.18f}, {0.19f, 0.19f}, {16.5f, 20.0f}, {22.0f, 19.99998f}, {0.0f, 0.25f}})
        {
            SCOPED_TRACE (testing::Message() << preparedMilliseconds << " → " << milliseconds << " ms at " << sampleRate << " Hz");
            AlgorithmicReverbPreDelay preDelay;
            preDelay.prepare (sampleRate, preparedMilliseconds);
            preDelay.setDelayMilliseconds (milliseconds);
            std::array<ModulatedDelayLine, 2> reference;
            for (auto& line : reference)
                line.prepare (sampleRate, AlgorithmicReverbPreDelay::maximumSeconds);
            // The glide the pre-delay makes, and its read of a line at a delay.
            dsp::LinearRamp glide;
            glide.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.03));
            glide.setCurrentAndTargetValue ((float)((double)preparedMilliseconds * 0.001 * sampleRate));
            glide.setTargetValue ((float)((double)milliseconds * 0.001 * sampleRate));
            const auto tap = [] (const ModulatedDelayLine& line, float x, float delay)
            {
                if (delay <= 0.0f)
                    return x;
                const auto y = line.readSample (std::max (delay, 2.0f));
                return delay < 2.0f ? x + (y - x) * std::clamp (delay / 2.0f, 0.0f, 1.0f) : y;
            };

            const auto frames = (int)(0.6 * sampleRate);
            std::mt19937 random (7);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            const float hostile[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  1.0e-40f, 32.0f, -32.0f, -0.0f};
            std::vector<float> input[2];
            for (auto& channel : input)
            {
                channel.resize ((std::size_t)frames);
                for (int i = 0; i < frames; ++i)
                    channel[(std::size_t)i] = ((i + 2500) % 5000) < 300 ? (i % 2 == 0 ? 0.0f : -0.0f) : noise (random);
                for (int i = 17; i < frames; i += 991)
                    channel[(std::size_t)i] = hostile[(std::size_t)(i / 991) % std::size (hostile)];
            }

            // A second glide (1 ms longer) once the lines have been written
            // all the way round; the reset settles a glide still running.
            std::vector<float> left (4096), right (4096);
            auto cleared = false, moved = false;
            for (int start = 0, b = 0; start < frames; ++b)
            {
                const auto n = std::min (blockSizes[b % std::size (blockSizes)], frames - start);
                if (!moved && start >= (int)(0.26 * sampleRate))
                {
                    preDelay.setDelayMilliseconds (milliseconds + 1.0f);
                    glide.setTargetValue ((float)((double)(milliseconds + 1.0f) * 0.001 * sampleRate));
                    moved = true;
                }
                if (!cleared && start >= (int)(0.3 * sampleRate))
                {
                    preDelay.reset();
                    for (auto& line : reference)
                        line.reset();
                    glide.setCurrentAndTargetValue (glide.getTargetValue());
                    cleared = true;
                }
                std::copy_n (input[0].data() + start, n, left.data());
                std::copy_n (input[1].data() + start, n, right.data());
                preDelay.process (left.data(), right.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const auto delay = glide.getNextValue();
                    for (std::size_t c = 0; c < 2; ++c)
                    {
                        const auto in = input[c][(std::size_t)(start + i)];
                        const auto x = std::isfinite (in) ? in : 0.0f;
                        const auto expected = tap (reference[c], x, delay);
                        reference[c].writeSample (x);
                        const auto got = (c == 0 ? left : right)[(std::size_t)i];
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (expected), std::bit_cast<std::uint32_t> (got)) << "frame " << start + i << ", channel " << c;
                    }
                }
                start += n;
            }
        }
}

TEST (AlgorithmicReverbFrontStages, DiffuserMixingAngleFollowsDiffusionAboveTheModeMinimum)
{
    AlgorithmicReverbInputDiffuser diffuser;
    diffuser.prepare (rate, AlgorithmicReverbMode::Room, 0.35f, 0.0f);
    EXPECT_FLOAT_EQ (diffuser.getCoefficient(), 0.35f);
    EXPECT_NEAR (diffuser.getMixAngle(), 0.497, 0.001);

    diffuser.prepare (rate, AlgorithmicReverbMode::Room, 0.35f, 1.0f);
    EXPECT_NEAR (diffuser.getMixAngle(), pi / 4.0, 1.0e-6);

    // Bloom's stages feed back; the others do not.
    diffuser.setMode (AlgorithmicReverbMode::Bloom);
    EXPECT_FLOAT_EQ (diffuser.getFeedback(), 0.62f);

    // Settled delays are whole samples of the stage time × factor × size factor (0.8 + 0.4 × size).
    AlgorithmicReverbInputDiffuser hall;
    hall.prepare (rate, AlgorithmicReverbMode::Hall, 1.0f, 0.78f);
    std::array<float, 8> out{};
    hall.processSample (1.0f, 1.0f, out);
    EXPECT_EQ (hall.getStableDelaySamples (3, 0), (int)std::lrint (48.0f * 1.0f * 1.2f * 48.0f));
    EXPECT_EQ (hall.getStableDelaySamples (0, 0), (int)std::lrint (6.0f * 0.06f * 1.2f * 48.0f));

    // Orthogonal stages keep the energy of a burst (no feedback in Hall).
    double in = 0.0, outEnergy = 0.0;
    std::mt19937 random (4);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    for (int i = 0; i < 48000; ++i)
    {
        const auto l = i < 2000 ? value (random) : 0.0f, r = i < 2000 ? value (random) : 0.0f;
        in += (double)l * l + (double)r * r;
        hall.processSample (l, r, out);
        for (const auto v : out)
            outEnergy += (double)v * v;
    }
    // Each input channel reaches four lines at 0.5: the eight lines carry (L² + R²).
    EXPECT_NEAR (outEnergy / in, 1.0, 0.02);
}

// The diffuser's block path reads four or eight frames of each line in a row
// (on from the start of a line into its copy) and falls back frame by frame
// where a read crosses the start of a line still filling. Against
// processSample: every sample, over many laps of every line, a reset (lines
// filling over old samples), Bloom's feedback and the other modes' none,
// loud, silent (zeros of both signs), denormal and non-finite input, the
// rate edges and odd blocks, and a switch between a mode without feedback
// and one with it (the fed-back output then starts from the last frame
// before the switch).
TEST (AlgorithmicReverbFrontStages, DiffuserBlocksGiveTheSamplesOfSingleFrames)
{
    struct Case
    {
        double rate;
        AlgorithmicReverbMode mode;
        float size;
        AlgorithmicReverbMode laterMode;
    };
    const Case cases[]{{48000.0, AlgorithmicReverbMode::Hall, 0.7f, AlgorithmicReverbMode::Hall},
                       {48000.0, AlgorithmicReverbMode::Bloom, 1.0f, AlgorithmicReverbMode::Bloom},
                       {22050.0, AlgorithmicReverbMode::Room, 0.0f, AlgorithmicReverbMode::Room},
                       {384000.0, AlgorithmicReverbMode::Plate, 0.5f, AlgorithmicReverbMode::Plate},
                       {48000.0, AlgorithmicReverbMode::Bloom, 0.6f, AlgorithmicReverbMode::Plate},
                       {44100.0, AlgorithmicReverbMode::Plate, 0.6f, AlgorithmicReverbMode::Bloom}};
    const int blockSizes[]{1, 4096, 7, 512, 8, 3, 64};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << (int)c.mode << " at " << c.rate << " Hz");
        AlgorithmicReverbInputDiffuser blockwise, framewise;
        blockwise.prepare (c.rate, c.mode, c.size, 0.78f);
        framewise.prepare (c.rate, c.mode, c.size, 0.78f);

        const auto frames = (int)(0.8 * c.rate);
        std::mt19937 random (9);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> left ((std::size_t)frames), right ((std::size_t)frames), out (8 * 4096);
        for (int i = 0; i < frames; ++i)
        {
            // A stretch at ±32, a silent stretch, a few denormals and a few
            // infinities and NaNs (which reach every line of every stage
            // before the outputs clean them) among the noise.
            const auto scale = i >= frames / 5 && i < frames / 4 ? 32.0f : 1.0f;
            left[(std::size_t)i] = i % 331 == 0 ? 1.0e-40f : value (random) * scale;
            right[(std::size_t)i] = value (random) * scale;
            if (i % 4999 == 17)
                left[(std::size_t)i] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::quiet_NaN();
            if (i % 7001 == 5)
                right[(std::size_t)i] = std::numeric_limits<float>::quiet_NaN();
            if (i >= frames / 3 && i < frames / 3 + frames / 6)
            {
                left[(std::size_t)i] = i % 2 == 0 ? 0.0f : -0.0f;
                right[(std::size_t)i] = i % 3 == 0 ? 0.0f : -0.0f;
            }
        }

        auto cleared = false, switched = false;
        for (int start = 0, b = 0; start < frames; ++b)
        {
            if (!cleared && start >= frames / 2)
            {
                blockwise.reset();
                framewise.reset();
                cleared = true;
            }
            if (!switched && start >= frames / 2 + frames / 5)
            {
                blockwise.setMode (c.laterMode);
                framewise.setMode (c.laterMode);
                switched = true;
            }
            const auto n = std::min (blockSizes[b % (int)std::size (blockSizes)], frames - start);
            blockwise.processBlock (left.data() + start, right.data() + start, out.data(), n);
            for (int i = 0; i < n; ++i)
            {
                std::array<float, 8> frame{};
                framewise.processSample (left[(std::size_t)(start + i)], right[(std::size_t)(start + i)], frame);
                for (std::size_t k = 0; k < 8; ++k)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (frame[k]), std::bit_cast<std::uint32_t> (out[(std::size_t)(8 * i) + k])) << "frame " << start + i << ", output " << k;
            }
            start += n;
        }
    }
}

// Eight frames at once, the outputs go out as they are when every one of the
// step's 64 is finite and at least 1e-30 in magnitude, which one look at
// their smallest magnitude and, per output, the sum of its eight decides.
// Outputs near the largest float are finite one by one while such a sum is
// not: they must still come out as they are, frame for frame as a single
// frame gives them.
TEST (AlgorithmicReverbFrontStages, DiffuserOutputsNearTheLargestFloatGiveTheSamplesOfSingleFrames)
{
    AlgorithmicReverbInputDiffuser blockwise, framewise;
    blockwise.prepare (rate, AlgorithmicReverbMode::Hall, 0.7f, 0.78f);
    framewise.prepare (rate, AlgorithmicReverbMode::Hall, 0.7f, 0.78f);
    const auto frames = 16384;
    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> left ((std::size_t)frames), right ((std::size_t)frames), out (8 * (std::size_t)frames);
    for (int i = 0; i < frames; ++i)
    {
        // Noise, and once the lines have filled a steady 1e38 and −7e37
        // long enough to fill them again: every output then holds still at
        // a value of up to 1.5e38 or so in magnitude.
        const auto steady = i >= 6000 && i < 14000;
        left[(std::size_t)i] = steady ? 1.0e38f : value (random);
        right[(std::size_t)i] = steady ? -7.0e37f : value (random);
    }
    blockwise.processBlock (left.data(), right.data(), out.data(), frames);
    for (int i = 0; i < frames; ++i)
    {
        std::array<float, 8> frame{};
        framewise.processSample (left[(std::size_t)i], right[(std::size_t)i], frame);
        for (std::size_t k = 0; k < 8; ++k)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (frame[k]), std::bit_cast<std::uint32_t> (out[(std::size_t)(8 * i) + k])) << "frame " << i << ", output " << k;
        }
    }
    // The fixture reaches what it is for: steps of eight frames whose
    // outputs are all finite while one output's eight sum past the largest
    // float in magnitude.
    auto overflowingSteps = 0;
    for (std::size_t step = 0; step + 64 <= out.size(); step += 64)
    {
        auto finite = true, overflows = false;
        for (std::size_t k = 0; k < 8; ++k)
        {
            auto sum = 0.0f;
            for (std::size_t j = step + k; j < step + 64; j += 8)
            {
                sum += std::abs (out[j]);
                finite = finite && std::isfinite (out[j]);
            }
            overflows = overflows || std::isinf (sum);
        }
        overflowingSteps += finite && overflows ? 1 : 0;
    }
    EXPECT_GT (overflowingSteps, 0);
}

// While size or diffusion glide, the diffuser reads its lines at fractional
// delays. A reset in the middle of a glide leaves the old samples in the
// store: those reads must take them as silence until they are written again,
// so the reset diffuser sounds exactly as a new one set on the same glide.
TEST (AlgorithmicReverbFrontStages, AResetDuringAGlideReadsAsANewDiffuser)
{
    for (const auto& [sampleRate, mode] : {std::pair{48000.0, AlgorithmicReverbMode::Hall}, std::pair{22050.0, AlgorithmicReverbMode::Bloom}})
    {
        SCOPED_TRACE (testing::Message() << "mode " << (int)mode << " at " << sampleRate << " Hz");
        AlgorithmicReverbInputDiffuser played, fresh;
        played.prepare (sampleRate, mode, 0.3f, 0.4f);
        std::mt19937 random (21);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        const auto frames = (int)(0.3 * sampleRate);
        std::vector<float> left ((std::size_t)frames), right ((std::size_t)frames), out (8 * (std::size_t)frames), freshOut (8 * (std::size_t)frames);
        const auto noise = [&]
        {
            for (int i = 0; i < frames; ++i)
            {
                left[(std::size_t)i] = value (random);
                right[(std::size_t)i] = value (random);
            }
        };
        noise();
        played.processBlock (left.data(), right.data(), out.data(), frames);

        played.setParameters (0.9f, 0.9f);
        played.reset();
        fresh.prepare (sampleRate, mode, 0.3f, 0.4f);
        fresh.setParameters (0.9f, 0.9f);
        noise();
        for (int start = 0, n = 1; start < frames; start += n, n = n * 3 % 509)
        {
            n = std::min (n, frames - start);
            played.processBlock (left.data() + start, right.data() + start, out.data() + 8 * start, n);
            fresh.processBlock (left.data() + start, right.data() + start, freshOut.data() + 8 * start, n);
        }
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (freshOut[i]), std::bit_cast<std::uint32_t> (out[i])) << "frame " << i / 8 << ", output " << i % 8;
    }
}

//==============================================================================
TEST (AlgorithmicReverbTone, CutoffsCoefficientsAndInputLevel)
{
    EXPECT_NEAR (AlgorithmicReverbToneSection::coefficientFor (1000.0, 44100.0), 0.0666, 0.0001);

    AlgorithmicReverbToneSection tone;
    tone.prepare (44100.0, 1000.0f, 22000.0f);
    EXPECT_FLOAT_EQ (tone.getAppliedHighCutHz(), 20947.5f);
    EXPECT_FLOAT_EQ (tone.getLowCutCoefficient(), AlgorithmicReverbToneSection::coefficientFor (1000.0, 44100.0));

    const auto before = tone.getLowCutCoefficient();
    tone.setCutoffs (1000.005f, 22000.0f);
    std::vector<float> l (64, 0.0f), r (64, 0.0f);
    tone.processWetInput (l.data(), r.data(), 64);
    EXPECT_EQ (tone.getLowCutCoefficient(), before);

    // A 3 kHz tone far from both cuts comes in 3 dB down.
    AlgorithmicReverbToneSection open;
    open.prepare (rate, 20.0f, 22000.0f);
    std::vector<double> x (24000);
    std::vector<float> left (24000), right (24000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = (float)std::sin (2.0 * pi * 3000.0 * (double)i / rate);
    open.processWetInput (left.data(), right.data(), 24000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = left[i];
    EXPECT_NEAR (20.0 * std::log10 (amplitudeAt ({x.begin() + 4800, x.end()}, 3000.0, rate)), -3.0, 0.05);
}

namespace
{
/** Frames start … start + n − 1 through both tone filters: in `single` one
    frame per call (sl, sr), in `blocks` as one block (l, r). */
void toneFramesAndBlock (AlgorithmicReverbToneSection& single, AlgorithmicReverbToneSection& blocks, std::vector<float>& sl, std::vector<float>& sr, std::vector<float>& l,
                         std::vector<float>& r, int start, int n)
{
    for (int i = start; i < start + n; ++i)
        single.processWetInput (&sl[(size_t)i], &sr[(size_t)i], 1);
    for (int i = start; i < start + n; ++i)
        single.processWetOutput (&sl[(size_t)i], &sr[(size_t)i], 1);
    blocks.processWetInput (&l[(size_t)start], &r[(size_t)start], n);
    blocks.processWetOutput (&l[(size_t)start], &r[(size_t)start], n);
}
} // namespace

TEST (AlgorithmicReverbTone, LongBlocksGiveTheSamplesOfSingleFrames)
{
    // Blocks of one frame take the general path; longer blocks with a held
    // coefficient run each pair of stages a frame apart, in either encoding.
    // Same samples and states bit for bit: settled, while a cutoff glides,
    // and around hostile frames (NaN, ±Inf, 1e35) that send a block back to
    // the general path.
    const auto signal = [] (int i) { return 0.6f * std::sin ((float)i * 0.031f) + 0.2f * std::sin ((float)i * 1.37f); };
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e35f};
    for (const auto vex : {true, false})
        for (const auto rateHz : {22050.0, 48000.0, 384000.0})
            for (const auto blockSize : {2, 5, 512, 4096})
            {
                AlgorithmicReverbToneSection single, blocks;
                blocks.setVexEncoding (vex);
                single.prepare (rateHz, 100.0f, 18000.0f);
                blocks.prepare (rateHz, 100.0f, 18000.0f);
                std::vector<float> l (12288), r (12288);
                for (size_t i = 0; i < l.size(); ++i)
                {
                    l[i] = signal ((int)i);
                    r[i] = -signal ((int)i + 11);
                    if (i > 9000 && i % 401 == 0)
                        l[i] = specials[(i / 401) % 4];
                }
                auto sl = l, sr = r;
                for (int start = 0; start < (int)l.size(); start += blockSize)
                {
                    if (start >= 3000 && start < 3000 + blockSize)
                    {
                        single.setCutoffs (700.0f, 3000.0f);
                        blocks.setCutoffs (700.0f, 3000.0f);
                    }
                    const auto n = std::min (blockSize, (int)l.size() - start);
                    toneFramesAndBlock (single, blocks, sl, sr, l, r, start, n);
                }
                for (size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (l[i]), std::bit_cast<std::uint32_t> (sl[i])) << i << " block " << blockSize << " at " << rateHz << (vex ? " (VEX)" : "");
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (r[i]), std::bit_cast<std::uint32_t> (sr[i])) << i;
                }
                EXPECT_EQ (single.getLowCutCoefficient(), blocks.getLowCutCoefficient());
            }
}

TEST (AlgorithmicReverbTone, WetOutputBlocksMeetHostileFramesAsSingleFramesDo)
{
    // The wet output's own input can carry what the wet input never hands
    // on (the network's output): a block holding NaN, ±Inf or a value near
    // the float limit leaves the held-coefficient loop for the general
    // path, which clears the channel it hits.
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3.0e38f};
    for (const auto vex : {true, false})
    {
        AlgorithmicReverbToneSection single, blocks;
        blocks.setVexEncoding (vex);
        single.prepare (48000.0, 100.0f, 6000.0f);
        blocks.prepare (48000.0, 100.0f, 6000.0f);
        std::vector<float> l (8192), r (8192);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = 0.5f * std::sin ((float)i * 0.05f);
            r[i] = 0.5f * std::cos ((float)i * 0.07f);
            if (i % 1500 == 700)
                (i % 3000 == 700 ? l : r)[i] = specials[(i / 1500) % 4];
        }
        auto sl = l, sr = r;
        for (size_t i = 0; i < l.size(); ++i)
            single.processWetOutput (&sl[i], &sr[i], 1);
        for (size_t start = 0; start < l.size(); start += 512)
            blocks.processWetOutput (&l[start], &r[start], 512);
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (l[i]), std::bit_cast<std::uint32_t> (sl[i])) << i << (vex ? " (VEX)" : "");
            ASSERT_EQ (std::bit_cast<std::uint32_t> (r[i]), std::bit_cast<std::uint32_t> (sr[i])) << i << (vex ? " (VEX)" : "");
        }
    }
}

// Settled blocks run the tone filters without their flushes to the floor
// (1e-30) and again with them only where one would change a value. Against
// one frame at a time: input straddling the floor (denormals, ±0, noise
// near 1e-30), silence that lets the states decay into it, ±32 and
// non-finite frames, blocks of 1 to 4,096, at the rate extremes.
TEST (AlgorithmicReverbTone, BlocksAtTheFlushFloorGiveTheSamplesOfSingleFrames)
{
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    const int blockSizes[]{4096, 1, 64, 65, 3, 512, 2};
    for (const auto vex : {true, false})
        for (const auto rateHz : {22050.0, 384000.0})
            for (const auto& [lowCut, highCut] : {std::pair{20.0f, 22000.0f}, std::pair{1000.0f, 2000.0f}})
            {
                SCOPED_TRACE (testing::Message() << rateHz << " Hz, cuts " << lowCut << " and " << highCut << (vex ? " (VEX)" : ""));
                AlgorithmicReverbToneSection single, blocks;
                blocks.setVexEncoding (vex);
                single.prepare (rateHz, lowCut, highCut);
                blocks.prepare (rateHz, lowCut, highCut);
                std::mt19937 random (17);
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                std::vector<float> l (40000), r (40000);
                for (size_t i = 0; i < l.size(); ++i)
                {
                    const auto at = (int)i;
                    auto x = noise (random) * 1.0e-29f, y = noise (random) * 3.0e-30f;
                    if (at % 7 == 0)
                        x = at % 14 == 0 ? -0.0f : 1.0e-40f;
                    if (at >= 6000 && at < 9000)
                    {
                        // Loud, then a few frames the general path takes.
                        x = noise (random) * 32.0f;
                        y = -x;
                        if (at % 1000 == 500)
                            x = specials[(size_t)(at / 1000) % 3];
                    }
                    if (at >= 9000 && at < 30000)
                        x = y = 0.0f; // the states decay into the floor
                    l[i] = x;
                    r[i] = y;
                }
                auto sl = l, sr = r;
                for (int start = 0, b = 0; start < (int)l.size(); ++b)
                {
                    const auto n = std::min (blockSizes[(size_t)b % std::size (blockSizes)], (int)l.size() - start);
                    toneFramesAndBlock (single, blocks, sl, sr, l, r, start, n);
                    start += n;
                }
                for (size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (l[i]), std::bit_cast<std::uint32_t> (sl[i])) << i;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (r[i]), std::bit_cast<std::uint32_t> (sr[i])) << i;
                }
            }
}

// The wet path's tone filters, where they hold, run chunk by chunk inside
// the colour stage's recursion loop: the low cut after the input colour,
// the high cut before the output colour. Against the two one after the
// other, bit for bit: blocks that fill the colour's chunks (two of them:
// the low cut's first chunk runs only beside the last chunk's level-matcher
// powers), end in a short one or fit in one; silence and noise at the flush floor (from rest, and
// after a signal), where a stepped
// chunk is run again with its flushes (at character amount 0 the colour
// hands the samples on as they are, so a value the flush would have
// changed shows); a raised trim that moves the level matcher's gain (its
// powers in the loop); a gliding character amount (the colour's frame
// path); hostile frames that send the high cut to its general path; both
// encodings.
TEST (AlgorithmicReverbTone, ToneFiltersInsideTheColourStageGiveTheSamplesOfOneAfterTheOther)
{
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e35f};
    for (const auto output : {true, false})
        for (const auto eightLanes : {true, false})
            for (const auto& [amount, trimDb] : {std::pair{1.0f, -1.5f}, std::pair{1.0f, 9.0f}, std::pair{0.0f, -1.5f}})
                for (const auto blockSize : {512, 256, 300, 129, 2, 4096})
                {
                    SCOPED_TRACE (testing::Message() << (output ? "output" : "input") << ", block " << blockSize << ", amount " << amount << ", trim " << trimDb
                                                     << (eightLanes ? " (eight lanes)" : ""));
                    AlgorithmicReverbToneSection separateTone, insideTone;
                    HardwareFxStage separateColour, insideColour;
                    separateTone.setVexEncoding (eightLanes);
                    insideTone.setVexEncoding (eightLanes);
                    for (auto* tone : {&separateTone, &insideTone})
                        tone->prepare (rate, 100.0f, 6000.0f);
                    for (auto* colour : {&separateColour, &insideColour})
                    {
                        colour->prepare (rate, {amount, 1.5f, trimDb}, 0x5eedull, 0xfeedull);
                        colour->setEightLanes (eightLanes);
                    }
                    std::mt19937 random (23);
                    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                    std::vector<float> l (24000), r (24000);
                    for (size_t i = 0; i < l.size(); ++i)
                    {
                        const auto at = (int)i;
                        l[i] = 0.5f * std::sin ((float)i * 0.05f) + 0.1f * noise (random);
                        r[i] = 0.5f * std::cos ((float)i * 0.07f);
                        if (at < 2000)
                        {
                            // Near the floor from rest, where the low cut's slow DC blocker has no tail yet.
                            l[i] = noise (random) * 5.0e-31f;
                            r[i] = noise (random) * 5.0e-30f;
                        }
                        else if (at >= 6000 && at < 9000)
                            l[i] = r[i] = 0.0f; // the states decay into the floor
                        else if (at >= 9000 && at < 12000)
                            l[i] = noise (random) * (at % 7 == 0 ? 1.0e-40f : 2.0e-30f);
                        else if (at >= 15000 && at < 17000)
                            l[i] = 3.0f * std::sin ((float)i * 0.01f); // louder: the matcher's gain moves
                        if (at >= 20000 && at % 1111 == 0)
                            r[i] = specials[(size_t)(at / 1111) % std::size (specials)];
                    }
                    auto sl = l, sr = r;
                    for (int start = 0; start < (int)l.size(); start += blockSize)
                    {
                        if (start >= 13000 && start < 13000 + blockSize)
                            for (auto* colour : {&separateColour, &insideColour})
                                colour->setParameters ({amount == 0.0f ? 0.0f : 0.4f, 1.5f, trimDb});
                        const auto n = std::min (blockSize, (int)l.size() - start);
                        auto *left = &l[(size_t)start], *right = &r[(size_t)start];
                        auto *separateLeft = &sl[(size_t)start], *separateRight = &sr[(size_t)start];
                        if (output)
                        {
                            separateTone.processWetOutput (separateLeft, separateRight, n);
                            separateColour.processOutputBlock (separateLeft, separateRight, n);
                            insideTone.processWetOutputThenColour (insideColour, left, right, n);
                        }
                        else
                        {
                            separateColour.processInputBlock (separateLeft, separateRight, n);
                            separateTone.processWetInput (separateLeft, separateRight, n);
                            insideTone.processColourThenWetInput (insideColour, left, right, n);
                        }
                    }
                    for (size_t i = 0; i < l.size(); ++i)
                    {
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (l[i]), std::bit_cast<std::uint32_t> (sl[i])) << i;
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (r[i]), std::bit_cast<std::uint32_t> (sr[i])) << i;
                    }
                }
}

TEST (AlgorithmicReverbVintage, ModernIsExactVintageBlendsByAmountAndQuantisesByPeak)
{
    const auto signal = [] (int i)
    { return 0.4f * std::sin ((float)i * 0.05f) + 0.1f * std::sin ((float)i * 0.71f); };

    // Modern after Vintage: once the mix has settled, the samples pass bit for bit.
    AlgorithmicReverbVintageRackStage stage;
    stage.prepare (rate, 5, AlgorithmicReverbMode::Hall, AlgorithmicReverbCharacter::Vintage);
    stage.setCharacter (AlgorithmicReverbCharacter::Modern, 0.8f);
    for (int i = 0; i < 96000; ++i)
    {
        auto l = signal (i), r = -signal (i);
        stage.processInputSample (l, r);
        stage.processOutputSample (l, r);
    }
    EXPECT_EQ (stage.getInputMix(), 0.0f);
    for (int i = 0; i < 1000; ++i)
    {
        auto l = signal (i), r = -signal (i);
        stage.processInputSample (l, r);
        stage.processOutputSample (l, r);
        ASSERT_EQ (l, signal (i));
        ASSERT_EQ (r, -signal (i));
    }

    // Vintage at 0.5: the average of the input and the fully coloured sample.
    AlgorithmicReverbVintageRackStage full, half;
    full.setCharacter (AlgorithmicReverbCharacter::Vintage, 1.0f);
    half.setCharacter (AlgorithmicReverbCharacter::Vintage, 0.5f);
    full.prepare (rate, 5, AlgorithmicReverbMode::Plate, AlgorithmicReverbCharacter::Vintage);
    half.prepare (rate, 5, AlgorithmicReverbMode::Plate, AlgorithmicReverbCharacter::Vintage);
    double largestColour = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        auto fl = signal (i), fr = signal (i + 7), hl = fl, hr = fr;
        full.processOutputSample (fl, fr);
        half.processOutputSample (hl, hr);
        ASSERT_NEAR (hl, 0.5f * (signal (i) + fl), 1.0e-6f) << i;
        largestColour = std::max (largestColour, (double)std::abs (fl - signal (i)));
    }
    EXPECT_GT (largestColour, 1.0e-3) << "the colour is audible at all";

    // A peak of 0.3 at 12 bits: 2 × 0.3 lies below 2^0, so the step is 2^−11.
    AlgorithmicReverbVintageRackStage::FloatingQuantiser q;
    const auto y = AlgorithmicReverbVintageRackStage::quantiseFloating (0.3f, q, 12, 0.999f);
    EXPECT_EQ (q.step, 0x1.0p-11f);
    EXPECT_EQ (std::fmod (y, 0x1.0p-11f), 0.0f);
    EXPECT_NEAR (y, 0.3f, 0x1.0p-11f);

    // Silence: the step falls to its floor of 2^−15 / 2^(bits − 1).
    for (int i = 0; i < 48000; ++i)
        AlgorithmicReverbVintageRackStage::quantiseFloating (0.0f, q, 12, 0.99f);
    EXPECT_EQ (q.step, 0x1.0p-26f);
}

//==============================================================================
TEST (AlgorithmicReverbNetwork, InfiniteHoldsASteadyTailAndDecaysBelowTheFreeze)
{
    const auto run = [] (float decay, std::vector<double>& levels, float& inputGain)
    {
        auto p = wetOnly (AlgorithmicReverbMode::Infinite, decay);
        PreparedReverb r (p);
        auto signal = noiseBuffer (48000, 0.5f, 7);
        r.run (signal);
        inputGain = r.reverb.getEngine (r.reverb.getActiveEngineIndex()).network.getInputGain();
        juce::AudioBuffer<float> quiet (2, 48000);
        for (int second = 0; second < 32; ++second)
        {
            quiet.clear();
            r.run (quiet);
            levels.push_back (networkRms (r.reverb));
        }
    };

    std::vector<double> frozen;
    float duckedGain = 1.0f;
    run (30.0f, frozen, duckedGain);
    EXPECT_LT (duckedGain, 0.05f) << "the input ducks towards 1.5 % as the tank fills";
    for (size_t s = 0; s < frozen.size(); ++s)
    {
        EXPECT_LE (frozen[s], 0.18 * 1.05) << s;
        EXPECT_NEAR (20.0 * std::log10 (frozen[s] / frozen[2]), 0.0, 1.0) << "second " << s;
    }

    std::vector<double> decaying;
    run (20.0f, decaying, duckedGain);
    const auto fallDb = 20.0 * std::log10 (decaying[31] / decaying[1]);
    EXPECT_NEAR (fallDb, -60.0 * 30.0 / 20.0, 15.0);
}

TEST (AlgorithmicReverbNetwork, AnInputAboveFourSilencesTheLinesForThreeQuartersOfASecond)
{
    AlgorithmicReverbFDN network;
    network.prepare (rate, AlgorithmicReverbMode::Plate, 0.0f, 5.0f, 0.5f, 0.0f, 3, AlgorithmicReverbCharacter::Modern);
    const auto shortest = (int)network.getDelaySamples (0);

    std::array<float, 8> input{};
    float l = 0.0f, r = 0.0f;
    input[3] = 5.0f;
    network.processSampleVector (input, l, r);
    EXPECT_EQ (network.getFaultHold(), 36000 - 1);

    // Steady input after the fault: nothing reaches the lines for 36,000 frames.
    input.fill (0.1f);
    int firstSound = -1;
    for (int i = 1; i < 36000 + shortest + 100 && firstSound < 0; ++i)
    {
        network.processSampleVector (input, l, r);
        if (l != 0.0f || r != 0.0f)
            firstSound = i;
    }
    EXPECT_GE (firstSound, 36000 + shortest - 2);
    EXPECT_LE (firstSound, 36000 + shortest + 2);
}

//==============================================================================
TEST (AlgorithmicReverbModes, ModeChangeCrossfadesOver350MsWithoutClicks)
{
    auto p = wetOnly (AlgorithmicReverbMode::Hall, 3.0f);
    PreparedReverb r (p, 256);
    EXPECT_EQ (r.reverb.getCrossfadeLengthSamples(), 16800);

    // A low tone, so a click stands out far above it.
    juce::AudioBuffer<float> signal (2, 48000 * 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, 0.3f * std::sin (2.0f * (float)pi * 110.0f * (float)i / (float)rate));

    // The new mode arrives with the block at 48,128; the fade starts with that chunk.
    for (int start = 0; start < signal.getNumSamples(); start += 256)
    {
        if (start == 48128)
        {
            p.mode = AlgorithmicReverbMode::Plate;
            r.reverb.setParameters (p);
        }
        r.reverb.processChunk (signal, start, 256, true, true);
        if (start == 48128)
        {
            EXPECT_TRUE (r.reverb.isCrossfading());
        }
        if (start + 256 == 48128 + 16640)
        {
            EXPECT_TRUE (r.reverb.isCrossfading()) << "16,640 of 16,800 frames";
        }
        if (start + 256 == 48128 + 16896)
        {
            EXPECT_FALSE (r.reverb.isCrossfading());
        }
    }
    EXPECT_EQ (r.reverb.getActiveMode(), AlgorithmicReverbMode::Plate);

    // A click is broadband: the band around 6 kHz (the tone itself is at 110 Hz)
    // must not rise during the fade above where it sat in the steady tail.
    std::vector<double> x ((size_t)signal.getNumSamples());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = signal.getSample (0, (int)i);
    const auto high = band (x, 6000.0);
    const auto loudestWindow = [&high] (int from, int to)
    {
        double largest = 0.0;
        for (int start = from; start + 256 <= to; start += 256)
        {
            double sum = 0.0;
            for (int i = start; i < start + 256; ++i)
                sum += high[(size_t)i] * high[(size_t)i];
            largest = std::max (largest, std::sqrt (sum / 256.0));
        }
        return largest;
    };
    const auto steady = loudestWindow (24000, 48128);
    EXPECT_GT (steady, 0.0);
    EXPECT_LE (loudestWindow (48128, 48128 + 16800), 1.25 * steady);
    EXPECT_GT (rms (signal.getReadPointer (0), 48128 + 16800, 48128 + 20000), 0.01) << "the new mode plays";
}

TEST (AlgorithmicReverbModes, TwoChangesInsideOneFadeRunOneAfterTheOther)
{
    auto p = wetOnly (AlgorithmicReverbMode::Room, 2.0f);
    PreparedReverb r (p, 512);
    auto signal = noiseBuffer (512, 0.2f, 3);

    const auto block = [&]
    {
        r.reverb.processChunk (signal, 0, 512, true, true);
    };
    p.mode = AlgorithmicReverbMode::Bloom;
    r.reverb.setParameters (p);
    block();
    for (int i = 0; i < 10; ++i)
        block();
    p.mode = AlgorithmicReverbMode::Infinite;
    r.reverb.setParameters (p);

    int frames = 11 * 512;
    while (r.reverb.isCrossfading())
    {
        block();
        frames += 512;
    }
    EXPECT_EQ (r.reverb.getActiveMode(), AlgorithmicReverbMode::Bloom);
    EXPECT_EQ (frames, 33 * 512) << "the first fade ends in the chunk that reaches 16,800 frames";

    block();
    EXPECT_TRUE (r.reverb.isCrossfading());
    while (r.reverb.isCrossfading())
        block();
    EXPECT_EQ (r.reverb.getActiveMode(), AlgorithmicReverbMode::Infinite);
}

//==============================================================================
TEST (AlgorithmicReverbProcessor, ReadsItsBlockWithDefaultsRoundingAndClamps)
{
    AlgorithmicReverbRackProcessor processor (makeRackCreationContext (2));
    EXPECT_EQ (processor.getParameterBankKind(), 2);

    processor.setParameterState ({});
    processor.applyParameterState (false);
    const auto& p = processor.getParameters();
    EXPECT_FLOAT_EQ (p.mix, 0.24f);
    EXPECT_FLOAT_EQ (p.size, 0.7f);
    EXPECT_FLOAT_EQ (p.decaySeconds, 5.5f);
    EXPECT_EQ (p.mode, AlgorithmicReverbMode::Hall);
    EXPECT_EQ (p.character, AlgorithmicReverbCharacter::Modern);
    EXPECT_FLOAT_EQ (p.characterAmount, 1.0f);
    EXPECT_FALSE (processor.isBypassed());

    const std::pair<float, AlgorithmicReverbMode> modes[]{{2.5f, AlgorithmicReverbMode::Plate}, {3.5f, AlgorithmicReverbMode::Infinite}, {7.0f, AlgorithmicReverbMode::Infinite}, {-3.0f, AlgorithmicReverbMode::Room}, {0.5f, AlgorithmicReverbMode::Room}, {1.5f, AlgorithmicReverbMode::Plate}};
    for (const auto& [value, mode] : modes)
    {
        processor.setParameterState (reverbBlock ({{19, value}}));
        processor.applyParameterState (false);
        EXPECT_EQ (processor.getParameters().mode, mode) << value;
    }

    processor.setParameterState (reverbBlock ({{17, 1000.0f}, {18, 2000.0f}, {55, 0.6f}, {57, std::numeric_limits<float>::quiet_NaN()}, {12, 99.0f}, {20, 0.5f}}));
    processor.applyParameterState (false);
    EXPECT_FLOAT_EQ (processor.getParameters().highCutHz, 2000.0f) << "only raised when not above the low cut";
    EXPECT_EQ (processor.getParameters().character, AlgorithmicReverbCharacter::Vintage);
    EXPECT_FLOAT_EQ (processor.getParameters().characterAmount, 1.0f);
    EXPECT_FLOAT_EQ (processor.getParameters().decaySeconds, 30.0f);
    EXPECT_TRUE (processor.isBypassed());

    processor.setParameterState (reverbBlock ({{17, 1000.0f}, {18, 500.0f}, {55, 0.5f}}));
    processor.applyParameterState (false);
    EXPECT_FLOAT_EQ (processor.getParameters().highCutHz, 2000.0f);
    EXPECT_EQ (processor.getParameters().character, AlgorithmicReverbCharacter::Modern) << "0.5 rounds to 0";
    EXPECT_EQ (AlgorithmicReverbRackProcessor (makeRackCreationContext (2)).getEstimatedTailSeconds(), 0.0) << "unprepared";

    processor.prepare (stereoSpec());
    processor.setParameterState (reverbBlock ({{12, 0.1f}}));
    processor.applyParameterState (false);
    EXPECT_DOUBLE_EQ (processor.getEstimatedTailSeconds(), (double)0.2f);
    processor.setParameterState (reverbBlock ({{12, 3.0f}, {19, 4.0f}}));
    processor.applyParameterState (false);
    EXPECT_DOUBLE_EQ (processor.getEstimatedTailSeconds(), 30.0);
}

TEST (AlgorithmicReverbProcessor, MixZeroPassesTheInputAndLongBlocksEqualShortOnes)
{
    {
        AlgorithmicReverbRackProcessor processor (makeRackCreationContext (1));
        processor.setParameterState (reverbBlock ({{10, 0.0f}}));
        processor.prepare (stereoSpec());
        auto signal = noiseBuffer (4096, 0.5f, 1);
        const auto copy = signal;
        processInBlocks (processor, signal, 512);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (signal.getReadPointer (c), copy.getReadPointer (c), sizeof (float) * 4096), 0);
    }

    const auto render = [] (int hostBlock)
    {
        AlgorithmicReverbRackProcessor processor (makeRackCreationContext (1));
        processor.setParameterState (reverbBlock ({{19, 0.0f}, {55, 1.0f}, {10, 0.5f}}));
        processor.prepare (stereoSpec (rate, 256));
        auto signal = noiseBuffer (9000, 0.5f, 2);
        processInBlocks (processor, signal, hostBlock);
        return signal;
    };
    const auto longBlocks = render (1000), shortBlocks = render (100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9000; ++i)
            ASSERT_EQ (longBlocks.getSample (c, i), shortBlocks.getSample (c, i)) << c << " " << i;
}

TEST (AlgorithmicReverbProcessor, DryAndWetSumInEightFramesGivesTheSamplesOfFour)
{
    // With AVX the dry and wet sum goes eight frames per vector: the same
    // samples as four, where a sum overflows or the dry input is not
    // finite (both give 0), and in blocks that leave frames over.
    AlgorithmicReverbParameters p;
    p.mix = 0.37f;
    const auto render = [&p] (bool eightFrames)
    {
        PreparedReverb r (p, 256);
        r.reverb.setEightFrames (eightFrames);
        juce::AudioBuffer<float> signal (2, 6000);
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3.0e38f, -0.0f};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (c, i, i % 613 == 7 ? specials[(std::size_t)(i / 613) % std::size (specials)] : noise (random));
        r.run (signal, 203);
        return signal;
    };
    const auto eight = render (true), four = render (false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < eight.getNumSamples(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (eight.getSample (c, i)), std::bit_cast<std::uint32_t> (four.getSample (c, i))) << c << " " << i;
}

TEST (AlgorithmicReverbProcessor, ParametersHandedOverAgainEveryBlockGiveTheSamplesOfHandingThemOn)
{
    // The host hands the same values over block after block; the reverb
    // does not hand them on again. Through every change that keeps moving
    // after its block (a pre-delay glide, a pre-delay fade and a change
    // that waits for it, a size glide, a mode crossfade and a mode change
    // that waits for it, the cutoffs' glides, the vintage character's),
    // each repeated block after it, the samples are those of handing every
    // call on.
    struct Change
    {
        int block;
        void (*apply) (AlgorithmicReverbParameters&);
    };
    const Change changes[]{{6, [] (AlgorithmicReverbParameters& p) { p.preDelayMilliseconds = 26.0f; }},
                           {8, [] (AlgorithmicReverbParameters& p) { p.preDelayMilliseconds = 120.0f; }},
                           {9, [] (AlgorithmicReverbParameters& p) { p.preDelayMilliseconds = 123.0f; }},
                           {12, [] (AlgorithmicReverbParameters& p) { p.size = 0.35f; }},
                           {20, [] (AlgorithmicReverbParameters& p) { p.mode = AlgorithmicReverbMode::Room; }},
                           {25, [] (AlgorithmicReverbParameters& p) { p.mode = AlgorithmicReverbMode::Plate; }},
                           {47, [] (AlgorithmicReverbParameters& p) { p.preDelayMilliseconds = 121.0f; }},
                           {60, [] (AlgorithmicReverbParameters& p) { p.lowCutHz = 400.0f, p.highCutHz = 5000.0f; }},
                           {70, [] (AlgorithmicReverbParameters& p)
                            {
                                p.character = AlgorithmicReverbCharacter::Vintage;
                                p.characterAmount = 0.6f;
                            }},
                           {80, [] (AlgorithmicReverbParameters& p) { p.decaySeconds = 1.5f, p.damping = 0.9f, p.diffusion = 0.3f, p.modulation = 0.8f; }}};
    const auto render = [&changes] (bool skipRepeated)
    {
        AlgorithmicReverbParameters p;
        p.mix = 0.5f;
        PreparedReverb r (p, 256);
        r.reverb.setSkipsRepeatedParameters (skipRepeated);
        auto signal = noiseBuffer (203 * 200, 0.4f, 8);
        for (int block = 0; block < 200; ++block)
        {
            for (const auto& change : changes)
                if (change.block == block)
                    change.apply (p);
            r.reverb.setParameters (p);
            r.reverb.processChunk (signal, 203 * block, 203, true, true);
        }
        EXPECT_EQ (r.reverb.getActiveMode(), AlgorithmicReverbMode::Plate);
        return signal;
    };
    const auto skipped = render (true), handedOn = render (false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < skipped.getNumSamples(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (skipped.getSample (c, i)), std::bit_cast<std::uint32_t> (handedOn.getSample (c, i))) << c << " " << i;
}

TEST (AlgorithmicReverbProcessor, BypassKeepsTheDryAtUnityAndAddsTheTailUntilItIsQuiet)
{
    const auto make = []
    {
        auto processor = std::make_unique<AlgorithmicReverbRackProcessor> (makeRackCreationContext (1));
        processor->setParameterState (reverbBlock ({{19, 0.0f}, {12, 0.3f}, {10, 0.5f}}));
        processor->prepare (stereoSpec());
        auto signal = noiseBuffer (24000, 0.5f, 5);
        processInBlocks (*processor, signal);
        EXPECT_TRUE (processor->isTailActive());
        return processor;
    };
    auto withInput = make();
    auto silent = make();

    // The switch fades over 20 ms; both twins hear the same audio through it.
    for (auto* twin : {withInput.get(), silent.get()})
    {
        auto fade = noiseBuffer (1024, 0.5f, 9);
        twin->processBypassed (fade);
    }

    // Bypassed: input X comes out as X + the same tail the silent twin makes.
    auto x = noiseBuffer (512, 0.5f, 6);
    auto y = x;
    auto tail = silence (512);
    withInput->processBypassed (y);
    silent->processBypassed (tail);
    EXPECT_GT (tail.getRMSLevel (0, 0, 512), 1.0e-4f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (y.getSample (0, i), x.getSample (0, i) + tail.getSample (0, i)) << i;

    // The tail ends 0.5 s after the network falls quiet; then the buffer passes untouched.
    int blocks = 0;
    while (withInput->isTailActive() && blocks < 48000 * 6 / 512)
    {
        auto block = noiseBuffer (512, 0.5f, (std::uint32_t)blocks);
        withInput->processBypassed (block);
        ++blocks;
    }
    EXPECT_FALSE (withInput->isTailActive());
    auto after = noiseBuffer (512, 0.5f, 77);
    const auto copy = after;
    withInput->processBypassed (after);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (after.getSample (1, i), copy.getSample (1, i));
}

TEST (AlgorithmicReverbNetwork, HotInputIsSoftClippedAheadOfTheGuardUnlessTheCharacterIsOff)
{
    // Noise peaking at +12 dBFS, then at 0 dBFS; Room with a long undamped tail.
    const auto faultBlocks = [] (float amount, int& lateFaults, double& lateRms)
    {
        AlgorithmicReverbRackProcessor processor (makeRackCreationContext (1));
        processor.setParameterState (reverbBlock ({{19, 0.0f}, {12, 12.0f}, {14, 0.0f}, {57, amount}}));
        processor.prepare (stereoSpec());
        const auto& reverb = processor.getReverb();
        int hot = 0;
        lateFaults = 0;
        for (int b = 0; b < 48000 * 6 / 512; ++b)
        {
            auto block = noiseBuffer (512, b < 48000 * 3 / 512 ? 4.0f : 1.0f, (std::uint32_t)b);
            processor.process (block);
            const auto& network = reverb.getEngine (reverb.getActiveEngineIndex()).network;
            const auto inFault = network.getFaultHold() > 0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    EXPECT_TRUE (std::isfinite (block.getSample (c, i)));
            if (b < 48000 * 3 / 512)
                hot += inFault ? 1 : 0;
            else if (b >= 48000 * 5 / 512)
            {
                lateFaults += inFault ? 1 : 0;
                lateRms = network.getRms();
            }
        }
        return hot;
    };

    int lateFaults = 0;
    double lateRms = 0.0;
    EXPECT_EQ (faultBlocks (1.0f, lateFaults, lateRms), 0) << "the hardware colour's soft clip keeps the network below the guard";
    EXPECT_GT (faultBlocks (0.0f, lateFaults, lateRms), 50) << "without it the guard silences the tank again and again";
    EXPECT_EQ (lateFaults, 0) << "and the tank recovers at a normal level";
    EXPECT_GT (lateRms, 0.05);
}

TEST (AlgorithmicReverbVintage, TankFeedbackFourLinesAtATimeEqualsLineByLine)
{
    // The network colours its feedback four lines per call; each lane must be
    // what the line-by-line call gives, through the quantisers' step updates,
    // a gliding mix and hostile values.
    AlgorithmicReverbVintageRackStage lineByLine, fourAtATime;
    for (auto* stage : {&lineByLine, &fourAtATime})
    {
        stage->setCharacter (AlgorithmicReverbCharacter::Vintage, 1.0f);
        stage->prepare (rate, 11, AlgorithmicReverbMode::Bloom, AlgorithmicReverbCharacter::Vintage);
    }
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-1.5f, 1.5f);
    for (int frame = 0; frame < 9600; ++frame)
    {
        alignas (16) float values[8];
        for (auto& v : values)
            v = level (random) * (frame < 4800 ? 1.0f : 1.0e-3f);
        if (frame == 100)
            values[2] = std::numeric_limits<float>::quiet_NaN(), values[5] = 40.0f, values[7] = -std::numeric_limits<float>::infinity();
        const auto mix = std::min (1.0f, (float)frame / 2000.0f);

        alignas (16) float four[8];
        _mm_store_ps (four, fourAtATime.processTankFeedbackFour (_mm_load_ps (values), 0, mix));
        _mm_store_ps (four + 4, fourAtATime.processTankFeedbackFour (_mm_load_ps (values + 4), 4, mix));
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ (four[k], lineByLine.processTankFeedback (values[k], k, mix)) << frame << " line " << k;
    }
}

TEST (AlgorithmicReverbVintage, TheEngineVouchesForItsWetOnlyWhileTheOutputColourRests)
{
    // The tone section's high cut skips its look at the wet block when the
    // engine vouches that every sample is finite and within ±4: true in
    // every mode for hostile input with the output colour at rest, never
    // while the vintage output colour runs (its own hold goes past ±4).
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f};
    for (const auto character : {AlgorithmicReverbCharacter::Modern, AlgorithmicReverbCharacter::Vintage})
        for (int m = 0; m < AlgorithmicReverbConfig::numModes; ++m)
        {
            const auto mode = AlgorithmicReverbConfig::modeSpecifications[(std::size_t)m].mode;
            AlgorithmicReverbEngine engine;
            engine.prepare (rate, 21, 256, 10.0f, mode, 0.7f, 0.78f, 5.5f, 0.5f, 0.22f, character);
            engine.vintageStage.setCharacter (character, 1.0f);
            std::mt19937 random (4);
            std::uniform_real_distribution<float> level (-1000.0f, 1000.0f);
            std::vector<float> left (256), right (256);
            for (int block = 0; block < 40; ++block)
            {
                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = level (random);
                    right[i] = i % 61 == 3 ? specials[(i / 61 + (std::size_t)block) % std::size (specials)] : level (random);
                }
                const auto n = block % 2 == 0 ? 256 : 173;
                const auto held = engine.processWet (left.data(), right.data(), n, block < 30);
                ASSERT_EQ (held, character == AlgorithmicReverbCharacter::Modern) << "mode " << m << " block " << block;
                for (int i = 0; held && i < n; ++i)
                    ASSERT_TRUE (std::abs (left[(std::size_t)i]) <= 4.0f && std::abs (right[(std::size_t)i]) <= 4.0f) << "mode " << m << " block " << block << " frame " << i;
            }
        }
}

TEST (AlgorithmicReverbVintage, InputAndOutputFramesEqualSampleBySample)
{
    // The engine colours its input and output a block at a time, left and
    // right in two lanes; every sample must be the sample-by-sample call's,
    // bit for bit, through blocks of every length, a gliding and a resting
    // mix, the quantisers' step updates and hostile values.
    AlgorithmicReverbVintageRackStage bySample, byBlock;
    for (auto* stage : {&bySample, &byBlock})
    {
        stage->setCharacter (AlgorithmicReverbCharacter::Vintage, 0.3f);
        stage->prepare (rate, 17, AlgorithmicReverbMode::Room, AlgorithmicReverbCharacter::Vintage);
        stage->setCharacter (AlgorithmicReverbCharacter::Vintage, 1.0f);
    }
    std::mt19937 random (9);
    std::uniform_real_distribution<float> level (-2.0f, 2.0f);
    const int blockSizes[]{1, 7, 64, 333, 4096};
    const auto bits = [] (float x)
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    int frame = 0;
    for (int round = 0; round < 24; ++round)
    {
        if (round == 8)
            for (auto* stage : {&bySample, &byBlock})
                stage->setCharacter (AlgorithmicReverbCharacter::Modern, 1.0f);
        for (const auto n : blockSizes)
        {
            std::vector<float> left ((std::size_t)n), right ((std::size_t)n);
            for (int i = 0; i < n; ++i, ++frame)
            {
                const auto scale = (frame / 3000) % 3 == 2 ? 1.0e-36f : 1.0f;
                left[(std::size_t)i] = level (random) * scale;
                right[(std::size_t)i] = level (random) * scale;
                if (frame % 997 == 0)
                    left[(std::size_t)i] = std::numeric_limits<float>::quiet_NaN(), right[(std::size_t)i] = 50.0f;
                if (frame % 1499 == 0)
                    right[(std::size_t)i] = -std::numeric_limits<float>::infinity();
            }
            auto blockLeft = left, blockRight = right;
            byBlock.processInputFrames (blockLeft.data(), blockRight.data(), n);
            byBlock.processOutputFrames (blockLeft.data(), blockRight.data(), n);
            for (int i = 0; i < n; ++i)
            {
                auto l = left[(std::size_t)i], r = right[(std::size_t)i];
                bySample.processInputSample (l, r);
                bySample.processOutputSample (l, r);
                ASSERT_EQ (bits (blockLeft[(std::size_t)i]), bits (l)) << "round " << round << ", block " << n << ", frame " << i;
                ASSERT_EQ (bits (blockRight[(std::size_t)i]), bits (r)) << "round " << round << ", block " << n << ", frame " << i;
            }
        }
    }
    EXPECT_EQ (byBlock.getInputMix(), 0.0f) << "the last blocks ran with the mix at rest";
}

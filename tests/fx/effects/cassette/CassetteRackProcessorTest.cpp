/*
 * Pushes whole signals through the cassette processor and measures what comes back: delay, mix,
 * bypass, limits, repeatability, aliasing, and wow and flutter. The usual path is makePrepared,
 * which sets parameters and then prepares, followed by render, which feeds both channels block by
 * block and overwrites them in place. Tests that compare with the input therefore render copies of
 * it. Exact equality is asked where the path is a plain delay or the same arithmetic run twice,
 * and tolerances where filters, noise or modulation are measured. The last test pins the rendered
 * output to recorded hashes.
 */
#include "CassetteTestSupport.h"

#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/cassette/CassetteMagneticStage.h"
#include "fx/effects/cassette/CassetteRackProcessor.h"
#include "fx/effects/cassette/CassetteMotionGenerator.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::cassette;

constexpr double pi = juce::MathConstants<double>::pi;

std::unique_ptr<CassetteRackProcessor> makePrepared (const Settings& settings, double rate = 48000.0, int blockSize = 512,
                                                     const char* uuid = "0123456789abcdef0123456789abcdef", std::uint64_t seed = 7)
{
    auto processor = std::make_unique<CassetteRackProcessor> (makeContext (uuid, seed));
    // Parameters go in before prepare so that they hold from the first sample. The tests for mix 0
    // and for bypass at prepare compare exactly from sample 0 and would fail if the processor
    // started on defaults and glided.
    processor->setParameterState (makeBlock (settings));
    processor->prepare ({rate, blockSize, 2});
    return processor;
}

/** Runs a stereo signal (right = left unless given) through in blocks. */
void render (CassetteRackProcessor& processor, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    // The loop follows the length of left, so right must be at least as long, and blockSize must
    // be positive or start would not advance.
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (size_t start = 0; start < left.size(); start += (size_t)blockSize)
    {
        const auto n = (int)std::min<size_t> ((size_t)blockSize, left.size() - start);
        // The last block may be short: 4,000 samples in blocks of 256 give 15 full blocks and one
        // of 160. The final true keeps the allocated memory when the buffer shrinks.
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        processor.process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left.data() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right.data() + start);
    }
}

std::vector<float> whiteNoise (size_t n, float level, int seed)
{
    // The seed fixes the sequence, so two calls with the same arguments give identical samples.
    // The values are uniform from -level up to level.
    juce::Random random (seed);
    std::vector<float> x (n);
    for (auto& v : x)
        v = level * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

TEST (CassetteRackProcessor, OversamplingAndLatencyFollowTheRate)
{
    struct Case
    {
        double rate;
        int factor;
    };
    // The factors bring the inner rate to 176.4 or 192 kHz: 44,100 × 4 and 88,200 × 2 give the
    // first, 48,000 × 4, 96,000 × 2 and 192,000 × 1 the second.
    for (const auto c : {Case{44100.0, 4}, Case{48000.0, 4}, Case{88200.0, 2}, Case{96000.0, 2}, Case{192000.0, 1}})
    {
        const auto processor = makePrepared ({}, c.rate);
        EXPECT_EQ (processor->getOversamplingFactor(), c.factor) << c.rate;

        // JUCE takes the number of doubling stages, not the factor, so 4× needs 2, 2× needs 1 and
        // 1× needs 0. The last two arguments ask for maximum quality and integer latency; other
        // values would change the delay this reference reports.
        juce::dsp::Oversampling<float> reference (2, c.factor == 4 ? 2 : c.factor == 2 ? 1
                                                                                       : 0,
                                                  juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        reference.initProcessing (512);
        const auto reported = reference.getLatencyInSamples();
        // A reference latency under one sample counts as 0 instead of being rounded, so 0.7 would
        // give 0 while 1.4 gives 1.
        EXPECT_EQ (processor->getLatencySamples(), reported < 1.0f ? 0 : (int)std::lround (reported)) << c.rate;
        EXPECT_EQ (processor->getLatencyContract().latencySamples, processor->getLatencySamples());
        EXPECT_TRUE (processor->getLatencyContract().isAcceptable());
    }
    // The comparison above would also hold if both sides were 0, so these two lines pin down that
    // 48 kHz has a delay and 192 kHz has none.
    EXPECT_GT (makePrepared ({}, 48000.0)->getLatencySamples(), 0);
    EXPECT_EQ (makePrepared ({}, 192000.0)->getLatencySamples(), 0);

    // These queries must already work before prepare, with no delay reported.
    CassetteRackProcessor unprepared (makeContext());
    EXPECT_EQ (unprepared.getLatencySamples(), 0);
    EXPECT_EQ (unprepared.getParameterBankKind(), 11);
    EXPECT_FALSE (unprepared.hasTail());
    EXPECT_EQ (unprepared.getEstimatedTailSeconds(), 0.0);
}

TEST (CassetteRackProcessor, EqualPowerMixOverTheAlignedInput)
{
    const auto input = whiteNoise (4000, 0.25f, 1);

    // 48 kHz runs with oversampling and a delay, 192 kHz without either, so the dry path is
    // checked with and without latency compensation.
    for (const auto rate : {48000.0, 192000.0})
    {
        // Mix 0: exactly the input, delayed by the latency.
        auto processor = makePrepared ({.mix = 0.0f}, rate);
        const auto latency = (size_t)processor->getLatencySamples();
        auto left = input, right = input;
        render (*processor, left, right, 256);
        // Equality needs a dry gain of exactly cos(0) = 1 and nothing at all from the wet path.
        // The first latency samples are zeros because the dry delay starts empty.
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (left[i], i < latency ? 0.0f : input[i - latency]) << rate << " " << i;
    }

    // An impulse shows the two paths apart: the dry one at the latency, the
    // wet one 864 samples later.
    std::vector<float> impulse (2000, 0.0f);
    impulse[0] = 0.5f;
    for (const auto mix : {1.0f, 0.5f})
    {
        auto processor = makePrepared ({.mix = mix});
        const auto latency = (size_t)processor->getLatencySamples();
        auto left = impulse, right = impulse;
        render (*processor, left, right, 512);
        // At mix 0.5 the dry gain is cos(π/4) = 0.7071, so the impulse of 0.5 arrives as 0.3536.
        // At mix 1 the float cosine is not quite 0, which the tolerance below absorbs.
        const auto dryGain = std::cos (0.5f * (float)pi * mix);
        EXPECT_NEAR (left[latency], 0.5f * dryGain, 1.0e-6f) << mix;
        // 864 samples are 18 ms at 48 kHz. Before that point only the dry impulse may sound, and
        // the rest must be exactly zero, which works because the noise setting is 0 and the delays
        // start empty.
        for (size_t i = 0; i < 864; ++i)
        {
            if (i == latency)
                continue;
            ASSERT_EQ (left[i], 0.0f) << mix << " " << i;
        }
        // The wet impulse is smeared by filters, so its energy is summed instead of checking one
        // sample. The impulse carries 0.5² = 0.25, and more than 0.01 of that must come through.
        double wetEnergy = 0.0;
        for (size_t i = 864; i < left.size(); ++i)
            wetEnergy += (double)left[i] * left[i];
        EXPECT_GT (wetEnergy, 0.01) << mix;
    }
    EXPECT_NEAR (std::cos (0.25 * pi), 0.7071, 1.0e-4);
}

TEST (CassetteRackProcessor, TheWetPathLagsByTheLatencyAndTheTape)
{
    for (const auto rate : {48000.0, 44100.0, 96000.0})
    {
        auto processor = makePrepared ({.mix = 1.0f}, rate);
        // The tape delay is 18 ms: 864 samples at 48 kHz, 793.8 rounded to 794 at 44.1 kHz, and
        // 1,728 at 96 kHz. The latency comes on top.
        const auto expectedLag = processor->getLatencySamples() + (int)std::lround (18.0 * rate / 1000.0);
        // White noise resembles itself only at zero shift, so its correlation with the delayed
        // output has one sharp peak that gives the lag to the sample. A sine would give a peak in
        // each period.
        const auto input = whiteNoise ((size_t)rate / 2, 0.05f, 2);
        auto left = input, right = input;
        render (*processor, left, right, 512);

        int bestLag = -1;
        double best = 0.0;
        // The search must reach past the largest expected lag, 1,728 samples plus latency at 96
        // kHz. A longer tape delay or a higher rate would need a wider range.
        for (int lag = 0; lag < 3000; ++lag)
        {
            double sum = 0.0;
            for (size_t i = (size_t)lag; i < input.size(); ++i)
                sum += (double)left[i] * input[i - (size_t)lag];
            // Only positive sums can win, so a wet path with inverted polarity would not be found
            // at its true lag.
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        // Exact at 48 kHz (864 samples); elsewhere the tape delay is not a whole
        // number of samples or the half-band filters' group delay over the
        // band differs from their rounded latency by up to a sample.
        if (rate == 48000.0)
            EXPECT_EQ (bestLag, expectedLag);
        else
            EXPECT_NEAR (bestLag, expectedLag, 1) << rate;
    }
}

TEST (CassetteRackProcessor, BypassAtPrepareIsTheAlignedInputAndSwitchingFadesOver20Milliseconds)
{
    const auto input = whiteNoise (3000, 0.3f, 3);
    {
        // Wow, flutter, age and noise are all turned up, so even a trace of the wet path in the
        // bypassed output would break the exact comparison below.
        auto processor = makePrepared ({.wow = 0.35f, .flutter = 0.4f, .age = 1.0f, .noise = 0.09f, .bypass = true});
        const auto latency = (size_t)processor->getLatencySamples();
        auto left = input, right = input;
        render (*processor, left, right, 512);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (left[i], i < latency ? 0.0f : input[i - latency]) << i;
    }

    // DC through a settled wet path is blocked, so the output after the
    // switch is the bypass weight times the DC.
    auto processor = makePrepared ({.mix = 1.0f});
    std::vector<float> dc (48000, 0.5f), right = dc;
    render (*processor, dc, right, 480);
    // The rest of the test reads the output as bypass weight × 0.5, which holds only once the wet
    // path has settled to almost nothing. One second of DC is run first for that.
    ASSERT_LT (std::abs (dc.back()), 1.0e-4f);

    // This time bypass changes on a running processor, so it has to fade; the block above had it
    // set before prepare and expects no fade.
    processor->setParameterState (makeBlock ({.mix = 1.0f, .bypass = true}));
    std::vector<float> after (24000, 0.5f), afterRight = after;
    render (*processor, after, afterRight, 480);
    EXPECT_LT (after[0], 0.5f * 0.01f);
    // 20 ms are 960 samples, so index 959 closes the first time constant with a weight of 1 - 1/e
    // = 0.632, an output of about 0.316. Index 4799 below closes the fifth, where 1 - e^-5 =
    // 0.993.
    EXPECT_NEAR (after[959] / 0.5f, 1.0 - std::exp (-1.0), 0.01); // one time constant: 20 ms
    EXPECT_GT (after[4799] / 0.5f, 0.99);
    EXPECT_EQ (after.back(), 0.5f); // lands exactly on the dry signal
    // The fade has to rise steadily. The slack of 1e-5 leaves room for the small remainder of the
    // wet path.
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_GE (after[i], after[i - 1] - 1.0e-5f) << i;
}

// Bypassed at rest, the dry signal keeps the latency whatever the block
// sizes, host blocks longer than the prepared one included, and hostile
// input arrives held to ±8 (non-finite as 0) as the wet path takes it.
TEST (CassetteRackProcessor, BypassedBlocksOfAnySizeGiveTheDelayedHeldInput)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto input = whiteNoise (6000, 0.3f, 5);
    // Each 97th sample becomes the next of six hostile values, so they land at changing places
    // within the blocks. 1e-40 is a denormal, which has to come out unchanged.
    for (size_t i = 0; i < input.size(); i += 97)
        input[i] = std::array<float, 6>{nan, inf, -inf, 32.0f, -32.0f, 1.0e-40f}[(i / 97) % 6];

    auto processor = makePrepared ({.bypass = true}, 48000.0, 256);
    const auto latency = (size_t)processor->getLatencySamples();
    // With no latency the loop at the end would check the holding of the samples but not the
    // delay.
    ASSERT_GT (latency, 0u);
    std::vector<float> left = input, right (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        right[i] = -input[i];

    // The sizes sit just below, at and above the prepared 256, then far beyond it. One pass takes
    // 5,868 samples, and the remaining 132 go out as 1, 3 and 128.
    constexpr size_t sizes[] = {1, 3, 255, 256, 257, 1000, 4096};
    size_t at = 0;
    for (size_t k = 0; at < input.size(); ++k)
    {
        const auto n = std::min (sizes[k % std::size (sizes)], input.size() - at);
        float* channels[] = {left.data() + at, right.data() + at};
        // The buffer only refers to the vectors' memory, so processBypassed writes its result
        // straight into left and right.
        juce::AudioBuffer<float> view (channels, 2, (int)n);
        processor->processBypassed (view);
        at += n;
    }

    // The finite check has to come first, since an infinity would otherwise be clamped to 8
    // instead of becoming 0. So 32 is expected as 8 and infinity as 0.
    const auto held = [] (float x) { return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f; };
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ (left[i], i < latency ? 0.0f : held (input[i - latency])) << i;
        // The right channel carries the negated input, so swapped channels or a shared delay line
        // would show here.
        ASSERT_EQ (right[i], i < latency ? 0.0f : held (-input[i - latency])) << i;
    }
}

TEST (CassetteRackProcessor, ParameterBlockFallbacksAndClamping)
{
    // The processor is not prepared here: targets can be read and set without it, and they start
    // at the fallback values.
    CassetteRackProcessor processor (makeContext());
    auto targets = processor.getTargets();
    EXPECT_EQ (targets.drive, 0.2f);
    EXPECT_EQ (targets.highLoss, 0.12f);

    auto block = makeBlock ({.drive = 0.9f, .noise = 1.0f, .highLoss = 0.5f, .mix = 0.0f, .bypass = true});
    // The nine values sit at indices 135 to 143. A count of 140 covers drive, bias, wow, flutter
    // and age only, so noise, high loss, mix and bypass fall back although the block holds other
    // numbers. Drive still arrives as 0.9, so the decision is made per value.
    block.count = 140;
    processor.setParameterState (block);
    targets = processor.getTargets();
    EXPECT_EQ (targets.drive, 0.9f);
    EXPECT_EQ (targets.noise, 0.0f);
    EXPECT_EQ (targets.highLoss, 0.12f);
    EXPECT_EQ (targets.mix, 1.0f);
    EXPECT_FALSE (targets.bypass);

    block = makeBlock ({});
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Non-finite values take the fallback and are not clamped: infinite age becomes 0, not 1, and
    // NaN drive becomes 0.2.
    const float values[]{nan, inf, -inf, nan, inf, nan, nan, nan, nan};
    for (int i = 0; i < 9; ++i)
        block.values[(size_t)(135 + i)] = values[i];
    processor.setParameterState (block);
    targets = processor.getTargets();
    EXPECT_EQ (targets.drive, 0.2f);
    EXPECT_EQ (targets.bias, 0.0f);
    EXPECT_EQ (targets.wow, 0.0f);
    EXPECT_EQ (targets.flutter, 0.0f);
    EXPECT_EQ (targets.age, 0.0f);
    EXPECT_EQ (targets.noise, 0.0f);
    EXPECT_EQ (targets.highLoss, 0.12f);
    EXPECT_EQ (targets.mix, 1.0f);
    EXPECT_FALSE (targets.bypass);

    // Finite values go to the nearer end of their range instead of the fallback, so drive 3
    // becomes 1 and bias -4 becomes -1. The last value shows that exactly 0.5 already switches
    // bypass on.
    const float outOfRange[]{3.0f, -4.0f, -1.0f, 2.0f, -0.5f, -2.0f, 9.0f, -1.0f, 0.5f};
    for (int i = 0; i < 9; ++i)
        block.values[(size_t)(135 + i)] = outOfRange[i];
    processor.setParameterState (block);
    targets = processor.getTargets();
    EXPECT_EQ (targets.drive, 1.0f);
    EXPECT_EQ (targets.bias, -1.0f);
    EXPECT_EQ (targets.wow, 0.0f);
    EXPECT_EQ (targets.flutter, 1.0f);
    EXPECT_EQ (targets.age, 0.0f);
    EXPECT_EQ (targets.noise, 0.0f);
    EXPECT_EQ (targets.highLoss, 1.0f);
    EXPECT_EQ (targets.mix, 0.0f);
    EXPECT_TRUE (targets.bypass);
}

TEST (CassetteRackProcessor, MonoEmptyAndUnpreparedBuffersAreLeftAlone)
{
    // The samples start at 20, well outside the ±8 the processor holds its input to, so even a
    // pass through the bypass path would change them. Equality therefore means that both calls
    // returned without touching the buffer.
    auto check = [] (CassetteRackProcessor& processor, int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.01f * (float)(i + c) + 20.0f);
        juce::AudioBuffer<float> copy (buffer);
        processor.process (buffer);
        processor.processBypassed (buffer);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                ASSERT_EQ (buffer.getSample (c, i), copy.getSample (c, i));
    };

    CassetteRackProcessor unprepared (makeContext());
    check (unprepared, 2, 64);

    auto prepared = makePrepared ({});
    // A prepared processor also has to leave a mono buffer and an empty stereo buffer alone.
    check (*prepared, 1, 64);
    check (*prepared, 2, 0);

    // Preparing for one channel has to be refused, and the processor must then ignore stereo
    // buffers as if it had not been prepared. A block size of 0 is refused below as well.
    CassetteRackProcessor mono (makeContext());
    mono.prepare ({48000.0, 512, 1});
    EXPECT_FALSE (mono.isPrepared());
    check (mono, 2, 64);

    CassetteRackProcessor zeroBlock (makeContext());
    zeroBlock.prepare ({48000.0, 0, 2});
    EXPECT_FALSE (zeroBlock.isPrepared());
}

TEST (CassetteRackProcessor, LongHostBlocksComeOutContinuousAndAligned)
{
    // Modulation and noise are on, so their state moves with the samples. If a long block
    // restarted that state or advanced it differently from two short ones, the outputs would part.
    const Settings settings{.drive = 0.6f, .bias = -0.3f, .wow = 0.35f, .flutter = 0.4f, .age = 1.0f, .noise = 0.5f, .highLoss = 1.0f, .mix = 0.7f};
    const auto input = whiteNoise (8192, 0.4f, 4);

    auto whole = makePrepared (settings, 48000.0, 256);
    auto chunked = makePrepared (settings, 48000.0, 256);
    auto wholeLeft = input, wholeRight = input, chunkLeft = input, chunkRight = input;
    render (*whole, wholeLeft, wholeRight, 512); // twice the prepared size
    render (*chunked, chunkLeft, chunkRight, 256);
    // Equality is exact, so a host block of 512 must give the very samples of two blocks of 256 at
    // the prepared size. Control updates may not depend on how the host cuts the signal.
    EXPECT_EQ (wholeLeft, chunkLeft);
    EXPECT_EQ (wholeRight, chunkRight);

    auto dryOnly = makePrepared ({.mix = 0.0f}, 48000.0, 256);
    const auto latency = (size_t)dryOnly->getLatencySamples();
    auto left = input, right = input;
    render (*dryOnly, left, right, 1024);
    for (size_t i = latency; i < input.size(); ++i)
        ASSERT_EQ (left[i], input[i - latency]) << i;
}

std::vector<float> renderHostDefaults (CassetteRackProcessor& processor, const std::vector<float>& input)
{
    // The input is copied because render overwrites what it is given. Left and right come back
    // joined in one vector, so a single comparison covers both channels.
    auto left = input, right = input;
    render (processor, left, right, 512);
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

TEST (CassetteRackProcessor, InstancesDifferAndEachRepeatsItselfAfterPrepare)
{
    const Settings hostDefaults{.drive = 0.3f, .bias = -0.4393f, .wow = 0.35f, .flutter = 0.4f, .age = 1.0f, .noise = 0.09f, .highLoss = 1.0f, .mix = 1.0f};
    const auto input = whiteNoise (48000, 0.2f, 5);

    auto a = makePrepared (hostDefaults);
    const auto first = renderHostDefaults (*a, input);
    // A second prepare must rewind the random streams and clear the delays and filters; anything
    // left over from the first run would change the repeat.
    a->prepare ({48000.0, 512, 2});
    EXPECT_EQ (renderHostDefaults (*a, input), first);

    auto otherId = makePrepared (hostDefaults, 48000.0, 512, "ffffffffffffffffffffffffffffffff", 7);
    auto otherSeed = makePrepared (hostDefaults, 48000.0, 512, "0123456789abcdef0123456789abcdef", 8);
    // 7 + 2^40 has the same low 32 bits as 7, so this instance must render the same output, while
    // seed 8 above must not.
    auto sameSeedHighBits = makePrepared (hostDefaults, 48000.0, 512, "0123456789abcdef0123456789abcdef", 7 + (1ull << 40));
    EXPECT_NE (renderHostDefaults (*otherId, input), first);
    EXPECT_NE (renderHostDefaults (*otherSeed, input), first);
    EXPECT_EQ (renderHostDefaults (*sameSeedHighBits, input), first); // only the low 32 bits count

    std::uint32_t streamsA[5], streamsB[5];
    CassetteRackProcessor::deriveStreamSeeds ("0123456789abcdef0123456789abcdef", 7, streamsA);
    CassetteRackProcessor::deriveStreamSeeds ("0123456789abcdef0123456789abcdef", 8, streamsB);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_NE (streamsA[k], streamsB[k]);
        // Within one instance the five streams must differ pairwise too, or two random sources
        // would run in step.
        for (int j = 0; j < k; ++j)
            EXPECT_NE (streamsA[k], streamsA[j]);
    }
}

TEST (CassetteRackProcessor, SilenceInWithNoNoiseIsSilenceOut)
{
    // Everything but the noise is turned up, bias included. The result must be exactly 0, so
    // neither the modulation nor the uneven saturation may add an offset or a residue.
    auto processor = makePrepared ({.drive = 1.0f, .bias = 0.5f, .wow = 1.0f, .flutter = 1.0f, .age = 1.0f, .noise = 0.0f, .highLoss = 1.0f});
    std::vector<float> left (48000, 0.0f), right = left;
    render (*processor, left, right, 512);
    EXPECT_EQ (rms (left.data(), (int)left.size()), 0.0);

    auto hiss = makePrepared ({.noise = 1.0f});
    // render has replaced left with its output, so the silence has to be written again.
    std::fill (left.begin(), left.end(), 0.0f);
    right = left;
    render (*hiss, left, right, 512);
    // The first 4,800 samples, 100 ms, are skipped because the hiss has not yet come through the
    // delay and settled. The remaining 43,200 are measured.
    EXPECT_NEAR (toDb (rms (left.data() + 4800, 43200)), -35.0, 1.0);
}

/** Share of the power away from the harmonics of f0 (and above 20 Hz), in dB. */
double nonHarmonicShareDb (const std::vector<float>& x, double f0, double rate)
{
    constexpr int order = 15;
    const auto power = powerSpectrum (x, order);
    const auto binHz = rate / (1 << order);
    double total = 0.0, harmonic = 0.0;
    for (size_t i = 0; i < power.size(); ++i)
    {
        const auto f = (double)i * binHz;
        if (f < 20.0)
            continue;
        total += power[i];
        // Each bin is assigned to its nearest multiple of f0 and counts as harmonic within 8 bins,
        // about 11.7 Hz at 48 kHz, which holds the window's main lobe. Bins below f0/2 round to
        // multiple 0 and count as non-harmonic.
        const auto nearest = std::round (f / f0) * f0;
        if (nearest > 0.0 && std::abs (f - nearest) <= 8.0 * binHz)
            harmonic += power[i];
    }
    return 10.0 * std::log10 ((total - harmonic) / total);
}

TEST (CassetteRackProcessor, OversamplingKeepsTheSaturatorsAliasesDown)
{
    // 4,990 Hz does not divide 48 kHz evenly, so folded harmonics miss the true ones. The fifth,
    // 24,950 Hz, folds to 23,050 Hz, far from 19,960 and 24,950, and is counted as an alias. With
    // 4,800 Hz the aliases would hide under harmonics.
    constexpr double rate = 48000.0, f0 = 4990.0;
    // One second to settle, then the 2^15 = 32,768 samples that the spectrum reads.
    constexpr size_t n = 48000 + 32768;
    std::vector<float> sine (n);
    for (size_t i = 0; i < n; ++i)
        sine[i] = 0.5f * (float)std::sin (2.0 * pi * f0 * (double)i / rate);

    auto processor = makePrepared ({.drive = 1.0f, .highLoss = 0.0f, .mix = 1.0f});
    auto left = sine, right = sine;
    render (*processor, left, right, 512);
    const std::vector<float> oversampled (left.begin() + 48000, left.end());

    // The baseline is the same saturating stage run directly at 48 kHz with the same drive and
    // bias, so oversampling is the main difference between the two measurements.
    CassetteMagneticStage baseRate;
    baseRate.prepare (classicCassetteProfile(), rate);
    baseRate.updateCharacter (1.0f, 0.0f);
    std::vector<float> plain (n);
    for (size_t i = 0; i < n; ++i)
        plain[i] = baseRate.processSample (0, sine[i]);
    const std::vector<float> direct (plain.begin() + 48000, plain.end());

    const auto withOversampling = nonHarmonicShareDb (oversampled, f0, rate);
    const auto without = nonHarmonicShareDb (direct, f0, rate);
    EXPECT_LT (withOversampling, without - 10.0) << withOversampling << " vs " << without;
}

/** The tape delay in samples over time, recovered from the phase of a
    1 kHz carrier (one value per carrier period). */
std::vector<double> demodulatedDelay (const Settings& settings, double seconds)
{
    constexpr double rate = 48000.0, f0 = 1000.0;
    // This must stay rate / f0 = 48. The sums below run over whole carrier periods, where the term
    // at twice the carrier frequency cancels; a partial period would leave a ripple in the phase.
    constexpr int period = 48;
    const auto n = (size_t)(seconds * rate);
    auto processor = makePrepared (settings, rate);
    std::vector<float> left (n), right;
    for (size_t i = 0; i < n; ++i)
        left[i] = 0.25f * (float)std::sin (2.0 * pi * f0 * (double)i / rate);
    right = left;
    render (*processor, left, right, 512);

    std::vector<double> delay;
    double unwrapped = 0.0, previous = 0.0;
    bool first = true;
    // The first 100 ms are skipped so that the delay line has filled with carrier before the phase
    // is read.
    for (size_t start = 4800; start + period <= n; start += period)
    {
        double in = 0.0, quadrature = 0.0;
        for (size_t i = start; i < start + period; ++i)
        {
            const auto w = 2.0 * pi * f0 * (double)i / rate;
            in += left[i] * std::cos (w);
            quadrature += left[i] * std::sin (w);
        }
        const auto phase = std::atan2 (in, quadrature); // −ω × delay
        if (!first)
        {
            auto step = phase - previous;
            // Removes whole turns, so a jump from -3.1 to 3.1 counts as a step of -0.083 and not
            // 6.2. This works while the delay moves by less than half a period, 24 samples, from
            // one value to the next.
            step -= 2.0 * pi * std::round (step / (2.0 * pi));
            unwrapped += step;
        }
        else
        {
            // The first phase is taken as it is, so the absolute delay is known only up to
            // multiples of 48 samples. The caller subtracts the mean and looks at the deviation
            // alone.
            unwrapped = phase;
            first = false;
        }
        previous = phase;
        // One turn of phase is 48 samples, so a phase of -π/2 gives a delay of 12.
        delay.push_back (-unwrapped / (2.0 * pi * f0 / rate));
    }
    return delay;
}

TEST (CassetteRackProcessor, WowAndFlutterMeasuredOnASinesPhase)
{
    struct Case
    {
        Settings settings;
        double boundMs;
        // Frequencies in Hz: the centre and half width of the band where the modulation should
        // peak, and a neighbouring band to compare it with.
        double line, lineHalfWidth, quietLow, quietHigh;
    };
    const Case cases[]{
        {{.wow = 1.0f, .highLoss = 0.0f}, 10.5, 0.55, 0.06, 0.75, 1.05},
        {{.flutter = 1.0f, .highLoss = 0.0f}, 1.08, 6.9, 0.3, 8.5, 11.5},
    };
    for (const auto& c : cases)
    {
        // 45 s give 45,000 carrier periods, less the 100 skipped. The spectrum needs 32,768 of
        // them.
        const auto delay = demodulatedDelay (c.settings, 45.0);
        double mean = 0.0;
        for (const auto d : delay)
            mean += d;
        mean /= (double)delay.size();

        double peak = 0.0;
        std::vector<float> deviation;
        for (const auto d : delay)
        {
            // 48 samples are 1 ms at this rate, so the peak is compared in milliseconds.
            peak = std::max (peak, std::abs (d - mean) / 48.0);
            deviation.push_back ((float)(d - mean));
        }
        EXPECT_LE (peak, 1.05 * c.boundMs);
        // A lower limit is needed too, because an unmodulated delay would pass the upper one. For
        // wow the peak must lie between about 2.6 and 11.0 ms.
        EXPECT_GT (peak, 0.25 * c.boundMs);

        constexpr int order = 15; // 32.8 s at 1000 values per second
        const auto power = powerSpectrum (deviation, order);
        const auto binHz = 1000.0 / (1 << order);
        // Dividing by the band's width gives a mean density, so bands of different widths can be
        // compared.
        const auto line = bandPower (power, binHz, c.line - c.lineHalfWidth, c.line + c.lineHalfWidth) / (2 * c.lineHalfWidth);
        const auto quiet = bandPower (power, binHz, c.quietLow, c.quietHigh) / (c.quietHigh - c.quietLow);
        EXPECT_GT (toDb (line) - toDb (quiet), 6.0) << c.line;
    }
}

TEST (CassetteRackProcessor, ExtremeSettingsAndBadSamplesGiveBoundedFiniteOutput)
{
    const float bad[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 8.5f};
    for (const auto bias : {-1.0f, 1.0f})
    {
        auto processor = makePrepared ({.drive = 1.0f, .bias = bias, .wow = 1.0f, .flutter = 1.0f, .age = 1.0f, .noise = 1.0f, .highLoss = 1.0f, .mix = 0.6f});
        juce::Random random (6);
        std::vector<float> left (48000 * 3), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Bad values come at each 97th sample on the left and each 89th on the right, so the
            // channels usually meet them at different times. 8.5 lies just outside the ±8 hold.
            left[i] = (i % 97 == 0) ? bad[(i / 97) % 6] : random.nextFloat() * 16.0f - 8.0f;
            right[i] = (i % 89 == 0) ? bad[(i / 89) % 6] : random.nextFloat() * 2.0f - 1.0f;
        }
        render (*processor, left, right, 512);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Checking the whole signal matters: a NaN that got into a feedback or filter state
            // would spoil the samples after it, not just the one where it entered.
            ASSERT_TRUE (std::isfinite (left[i]) && std::abs (left[i]) <= 8.0f) << i;
            ASSERT_TRUE (std::isfinite (right[i]) && std::abs (right[i]) <= 8.0f) << i;
        }
    }
}

TEST (CassetteRackProcessor, AudioThreadNeitherAllocatesNorLocks)
{
    auto processor = makePrepared ({.wow = 0.35f, .flutter = 0.4f, .age = 1.0f, .noise = 0.09f, .highLoss = 1.0f}, 44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::Random random (8);
    // The blocks are built before the counters exist, so the growth of this vector stays out of
    // the counts.
    std::vector<RackEffectParameterBlock> blocks;
    for (int b = 0; b < 300; ++b)
    {
        auto block = makeBlock ({random.nextFloat(), random.nextFloat() * 2 - 1, random.nextFloat(), random.nextFloat(), random.nextFloat(),
                                 random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextInt (8) == 0});
        if (b % 17 == 0)
            block.values[(size_t)(135 + b % 9)] = std::numeric_limits<float>::quiet_NaN();
        // A count from 0 to 145 can cut the block off before, within or after the cassette's nine
        // values, so the fallback path runs here as well.
        if (b % 23 == 0)
            block.count = random.nextInt (146);
        blocks.push_back (block);
    }

    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    for (int b = 0; b < 300; ++b)
    {
        processor->setParameterState (blocks[(size_t)b]);
        // 131 and 1,024 share no factor, so the 300 blocks have 300 different lengths from 1 to
        // 1,024, up to twice the prepared size.
        const auto n = 1 + (b * 131) % 1024;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, std::sin (0.01f * (float)(i + b * 7)));
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        // reset and the bypassed path are mixed in because they too must run without allocating or
        // locking.
        if (b % 11 == 0)
            processor->reset();
        if (b % 13 == 0)
            processor->processBypassed (view);
        else
            processor->process (view);
    }
    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
}

TEST (CassetteRackProcessor, TheDescriptorMakesIt)
{
    const auto descriptor = createCassetteDescriptor();
    ASSERT_TRUE (descriptor.isComplete());
    auto processor = descriptor.createProcessor (makeContext());
    ASSERT_NE (processor, nullptr);
    EXPECT_NE (dynamic_cast<CassetteRackProcessor*> (processor.get()), nullptr);
    EXPECT_EQ (processor->getParameterBankKind(), 11);
    // The identity and the bank index 2 are the ones makeContext supplies, so this shows that the
    // descriptor hands the context on.
    EXPECT_EQ (processor->getIdentity().instanceUuid, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (processor->getParameterBankIndex(), 2);
}
} // namespace

namespace
{
std::uint64_t fnv1a (std::uint64_t hash, float value)
{
    std::uint32_t bits;
    // Copying the bits makes the hash stricter than comparing values: 0.0 and -0.0 give different
    // results. The bytes are taken from the lowest up by shifting, so the order does not depend on
    // the machine's byte order.
    std::memcpy (&bits, &value, sizeof (bits));
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (bits >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}
} // namespace

// The wow and flutter motion, bit for bit as it was recorded for these seeds:
// a change to the generators' arithmetic or random streams shows here.
TEST (CassetteRackProcessor, WowAndFlutterRenderTheRecordedOutput)
{
    struct Case
    {
        double rate;
        std::uint64_t seed;
        float age;
        std::uint64_t expected;
    };
    for (const auto c : {Case { 48000.0, 7, 0.0f, 0xa92842a132c90788ull }, Case { 44100.0, 1234, 0.7f, 0x9bb4a675d643cbe8ull }})
    {
        // The values follow the field order of Settings: drive 0.2, bias 0, wow and flutter at 1,
        // the case's age, noise and high loss at 0, mix 1. With noise at 0 no hiss enters the
        // hash.
        const auto processor = makePrepared ({ 0.2f, 0.0f, 1.0f, 1.0f, c.age, 0.0f, 0.0f, 1.0f }, c.rate, 256,
                                             "0123456789abcdef0123456789abcdef", c.seed);
        auto left = whiteNoise (24000, 0.3f, 5);
        auto right = whiteNoise (24000, 0.3f, 6);
        render (*processor, left, right, 256);

        std::uint64_t hash = 0xcbf29ce484222325ull;
        // Left and right are hashed alternately in one chain, so a changed, moved or swapped
        // sample alters the result.
        for (size_t i = 0; i < left.size(); ++i)
            hash = fnv1a (fnv1a (hash, left[i]), right[i]);
        EXPECT_EQ (hash, c.expected) << std::hex << "0x" << hash << " at " << std::dec << c.rate;
    }
}

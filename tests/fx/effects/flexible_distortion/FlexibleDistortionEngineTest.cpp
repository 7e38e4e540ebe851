// The flexible distortion engine as a whole: oversampling and latency,
// dry alignment, bypass, aliasing, the harmonic signature of each mode,
// start-up transients and mode changes while audio runs.

#include "DistortionTestSupport.h"

#include "fx/effects/flexible_distortion/DistortionNonlinearCore.h"
#include "fx/effects/flexible_distortion/MarlumeFlexibleDistortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>

namespace
{
using namespace marlume::fx;
using namespace marlume::test::distortion;
using Mode = DistortionMode;

// Seeds the engine with a fixed 11, so two engines prepared from the same parameters, rate and
// block size can be compared sample for sample. The tests below that run a pair of engines depend
// on this.
std::unique_ptr<MarlumeFlexibleDistortion> preparedEngine (const FlexibleDistortionParameters& p, double rate = 48000.0, int blockSize = 256)
{
    auto engine = std::make_unique<MarlumeFlexibleDistortion>();
    engine->prepare (rate, blockSize, p, 11);
    return engine;
}

// The engine keeps its state between calls, so a second render continues where the first stopped
// unless reset() comes in between. The input is copied into a work buffer and stays intact for
// later comparison; the last block is shorter when blockSize does not divide the length.
std::vector<float> render (MarlumeFlexibleDistortion& engine, const std::vector<float>& input, int blockSize = 256)
{
    return renderMono (input, blockSize, [&] (juce::AudioBuffer<float>& b)
                       { engine.processBlock (b); });
}

// White noise in the range −level to level, repeatable for a given seed: nextFloat() lies in [0,
// 1), so 0.25 at level 0.8 becomes 0.8 * (0.5 − 1) = −0.4.
std::vector<float> noise (size_t n, float level, int seed = 3)
{
    juce::Random random (seed);
    std::vector<float> x (n);
    for (auto& v : x)
        v = level * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

TEST (MarlumeFlexibleDistortion, OversamplesByRateAndMixZeroOrBypassGiveTheInputDelayedByTheReportedLatency)
{
    struct Case
    {
        double rate;
        int factor;
    };
    // The expected factors bring the internal rate to 176.4 or 192 kHz in all six cases: 44.1 * 4
    // and 88.2 * 2 both give 176.4, and 48 * 4 and 96 * 2 both give 192.
    for (const auto c : {Case{44100.0, 4}, Case{48000.0, 4}, Case{88200.0, 2}, Case{96000.0, 2}, Case{176400.0, 1}, Case{192000.0, 1}})
    {
        // Drive and bias are set high although the mix is 0, so that a trace of the wet path in
        // the output would break the exact comparison below.
        auto p = cleanWet (Mode::tube, 0.8f, 0.4f);
        p.mix = 0.0f;
        auto engine = preparedEngine (p, c.rate);
        EXPECT_EQ (engine->getOversamplingFactor(), c.factor) << c.rate;
        const auto latency = engine->getLatencySamples();
        EXPECT_GE (latency, 0);
        if (c.factor > 1)
        {
            EXPECT_GT (latency, 0) << c.rate;
        }

        // 4000 samples must stay longer than the 20 ms fade at the highest rate: at 192 kHz that
        // is 3840 samples, which leaves 160 for the bypass check. A shorter signal would let that
        // loop pass without comparing anything.
        const auto x = noise (4000, 0.8f);
        const auto y = render (*engine, x);
        // The comparison is exact, with no tolerance. The first `latency` samples must be zero,
        // because the delay has not yet received input; the conditional also keeps the unsigned
        // index from wrapping.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (y[i], i < (size_t)latency ? 0.0f : x[i - (size_t)latency]) << c.rate << " at " << i;

        // Bypass: 20 ms later the output is exactly the delayed input, at the same latency.
        auto q = cleanWet (Mode::fold, 1.0f, -0.7f);
        auto bypassed = preparedEngine (q, c.rate);
        // The engine is prepared with bypass off and switched before its first block, so the fade
        // runs from sample 0 and the first 20 ms are left unchecked.
        q.bypass = true;
        bypassed->setParameters (q);
        const auto z = render (*bypassed, x);
        EXPECT_EQ (bypassed->getLatencySamples(), latency);
        const auto settled = (size_t)std::lround (0.02 * c.rate);
        for (size_t i = settled; i < x.size(); ++i)
            ASSERT_EQ (z[i], x[i - (size_t)latency]) << c.rate << " at " << i;
    }
}

TEST (MarlumeFlexibleDistortion, TheWetPathIsDelayedByTheReportedLatency)
{
    for (const auto rate : {44100.0, 96000.0, 192000.0})
    {
        // Hard Clip at drive 0 is linear for small signals: the wet path is the oversampling filters.
        auto engine = preparedEngine (cleanWet (Mode::hardClip, 0.0f), rate);
        // Tying the frequency to the rate gives 100 whole cycles in the 4800-sample window at each
        // rate, as phaseAt and amplitudeAt need, and keeps one sample of delay equal to 1/48 of a
        // cycle.
        const auto hz = rate / 48.0; // exactly 48 samples per cycle
        const auto x = sine (hz, rate, 9600, 0.5f);
        const auto y = render (*engine, x);
        // A delay lowers the phase, hence the minus sign: 12 samples late is −pi/2, which gives
        // −(−0.25) * 48 = 12. std::remainder folds the difference into ±pi, so the result is
        // unambiguous only for latencies below 24 samples.
        const auto shift = -std::remainder (phaseAt (y, 4800, 4800, hz, rate) - phaseAt (x, 4800, 4800, hz, rate), 2.0 * pi) / (2.0 * pi) * 48.0;
        std::printf ("%.0f Hz: latency reported %d, wet path measured %.2f samples\n", rate, engine->getLatencySamples(), shift);
        EXPECT_NEAR (shift, engine->getLatencySamples(), 0.5) << rate;
        EXPECT_NEAR (amplitudeAt (y, 4800, 4800, hz, rate), 0.5, 0.01) << rate;
    }
}

TEST (MarlumeFlexibleDistortion, OversamplingKeepsSoftClipAliasesTwelveDecibelsBelowTheBaseRateShaper)
{
    constexpr double rate = 48000.0;
    // 4990 Hz is chosen so that folded harmonics miss the true ones. The fifth, 24950 Hz, folds at
    // 48 kHz to 23050 and the seventh, 34930 Hz, to 13070, both far from a multiple of 4990. At
    // 4800 Hz, a divisor of the rate, aliases would land on harmonics and go uncounted.
    constexpr double hz = 4990.0;
    const auto x = sine (hz, rate, 65536, 0.5f);

    auto engine = preparedEngine (cleanWet (Mode::softClip, 1.0f));
    const auto oversampled = render (*engine, x);

    // The same shaper on the same (−6 dB) wet input, at the base rate.
    DistortionNonlinearCore core;
    core.prepare (rate, Mode::softClip, 1.0f, 0.0f, 1.0f);
    core.updateTransferCache();
    std::vector<float> plain (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        plain[i] = core.processCurrentSample (x[i] * MarlumeFlexibleDistortion::wetInputGain);

    // 32768 is 2^15 and must follow the order passed to powerSpectrum. Analysis starts at sample
    // 16384, past the start-up, and ends at 49152, within the 65536 rendered.
    const auto binHz = rate / 32768.0;
    const auto withOversampling = nonHarmonicToHarmonicDb (powerSpectrum (oversampled, 16384, 15), binHz, hz, rate / 2.0);
    const auto atBaseRate = nonHarmonicToHarmonicDb (powerSpectrum (plain, 16384, 15), binHz, hz, rate / 2.0);
    std::printf ("non-harmonic to harmonic energy, 4990 Hz through Soft Clip at full drive: %.1f dB oversampled, %.1f dB at the base rate\n", withOversampling, atBaseRate);
    // Both figures are ratios of a signal to itself, so a level difference between the engine and
    // the bare core cancels out. With −30 dB at the base rate, the engine would have to come in
    // below −42 dB.
    EXPECT_LT (withOversampling, atBaseRate - 12.0);
}

TEST (MarlumeFlexibleDistortion, EachModeHasItsHarmonicSignature)
{
    // A 200 Hz sine at 48 kHz; h1, h2, h3 measured over a whole second of settled output.
    enum Signature
    {
        oddOnly,  // even harmonics at least 50 dB below the fundamental
        withEven, // second harmonic within 40 dB of the fundamental
        evenOnly  // full-wave rectification: the second harmonic dominates
    };
    // The bias stays at 0 in this test, so even harmonics come from the asymmetry of the shape
    // itself; a symmetric curve yields odd ones only.
    const std::pair<Mode, Signature> cases[]{
        {Mode::softClip, oddOnly}, {Mode::hardClip, oddOnly}, {Mode::tube, withEven}, {Mode::diode, oddOnly}, {Mode::fold, oddOnly}, {Mode::rectify, evenOnly}, {Mode::asymmetric, withEven}};

    constexpr double rate = 48000.0;
    // Two seconds are rendered and the second one is measured. In 48000 samples 200, 400, 600 and
    // 800 Hz complete whole cycles, so the four amplitudes do not leak into one another.
    const auto x = sine (200.0, rate, 96000, 0.5f);
    for (const auto& [mode, signature] : cases)
    {
        auto engine = preparedEngine (cleanWet (mode, 0.6f));
        const auto y = render (*engine, x);
        const auto h1 = amplitudeAt (y, 48000, 48000, 200.0, rate);
        const auto h2 = amplitudeAt (y, 48000, 48000, 400.0, rate);
        const auto h3 = amplitudeAt (y, 48000, 48000, 600.0, rate);
        const auto h4 = amplitudeAt (y, 48000, 48000, 800.0, rate);
        SCOPED_TRACE (testing::Message() << distortionModeNames[(size_t)mode] << ": h2 " << toDb (h2 / h1) << " dB, h3 " << toDb (h3 / h1) << " dB");
        std::printf ("%-10s h2 %6.1f dB, h3 %6.1f dB, h4 %6.1f dB relative to h1\n", distortionModeNames[(size_t)mode], toDb (h2 / h1), toDb (h3 / h1), toDb (h4 / h1));
        switch (signature)
        {
            case oddOnly:
                // The lower limit on h3 shows that the shape distorts at all; a clean sine would
                // pass the two even-harmonic limits on its own. 0.00316 is 10^(−50/20), the −50 dB
                // of the signature.
                EXPECT_GT (h3, 0.01 * h1);
                EXPECT_LT (h2, 0.00316 * h1);
                EXPECT_LT (h4, 0.00316 * h1);
                break;
            case withEven:
                EXPECT_GT (h2, 0.01 * h1);
                EXPECT_GT (h3, 0.001 * h1);
                break;
            case evenOnly:
                // A fully rectified 200 Hz sine repeats every 2.5 ms, so its components sit at
                // multiples of 400 Hz. What is left at 200 and 600 Hz is residue, and the even
                // harmonics must exceed it by 20 dB.
                EXPECT_GT (h2, 10.0 * h1);
                EXPECT_GT (h4, 10.0 * h3);
                break;
        }
    }
}

// A bias puts a constant into the shaper even without input. The peak is taken from the first
// sample on, so a start-up thump fails the test just as a lasting offset does.
TEST (MarlumeFlexibleDistortion, BiasOnSilenceStaysSilentAfterPrepareResetAndAModeChange)
{
    constexpr float limit = 1.0e-5f; // −100 dBFS
    for (int mode = 0; mode < numDistortionModes; ++mode)
        for (const auto bias : {1.0f, -1.0f})
        {
            auto p = cleanWet ((Mode)mode, 0.7f, bias);
            p.postFilter = {1, 16000.0f, 0.707f};
            p.dynamics = 0.35f;
            auto engine = preparedEngine (p);
            const auto silence = std::vector<float> (48000, 0.0f);
            // max_element orders by magnitude but returns the signed sample, hence the outer abs:
            // for {0.1, −0.3} it finds −0.3 and the peak is 0.3.
            const auto peakOf = [] (const std::vector<float>& y)
            { return std::abs (y[(size_t)(std::max_element (y.begin(), y.end(), [] (float a, float b)
                                                            { return std::abs (a) < std::abs (b); }) -
                                          y.begin())]); };

            EXPECT_LT (peakOf (render (*engine, silence)), limit) << mode << " after prepare, bias " << bias;
            engine->reset();
            EXPECT_LT (peakOf (render (*engine, silence)), limit) << mode << " after reset, bias " << bias;
            // The change is made on the engine that has just run, without a new prepare or reset,
            // so the switch itself has to be silent. Three steps on with wrap-around leads to a
            // different mode, for example 0 to 3.
            p.mode = (Mode)((mode + 3) % numDistortionModes);
            engine->setParameters (p);
            EXPECT_LT (peakOf (render (*engine, silence)), limit) << mode << " after a change to " << (int)p.mode << ", bias " << bias;
        }
}

TEST (MarlumeFlexibleDistortion, StartUpCancellationAfterAResetEndsWithinAbout0_6Seconds)
{
    // The cancellation runs a shadow of the lane; it stops once the shadow
    // has fallen quiet, well before its two-second limit (the Tube's level
    // matcher used to stall on its way back to unity and kept it going).
    // The engine's defaults too (no bias): the settled triode must fall quiet as well.
    // At 22.05 and 44.1 kHz the Diode's biased constant leaves the down-sampler
    // as a toggle of one float step at Nyquist for ever, which counts as quiet.
    for (const auto rate : {22050.0, 44100.0, 48000.0})
        for (int mode = 0; mode < numDistortionModes; ++mode)
            for (const auto bias : {0.8f, -0.5f, 0.0f})
            {
                auto p = cleanWet ((Mode)mode, 0.6f, bias);
                // Zero bias serves as a marker here: the whole parameter set is replaced by the
                // defaults, so drive, filters and mix differ from the clean settings too. The
                // exact comparison holds because the value comes straight from the list above.
                if (bias == 0.0f)
                {
                    p = {};
                    p.mode = (Mode)mode;
                }
                auto engine = preparedEngine (p, rate);
                juce::AudioBuffer<float> block (2, 256);
                engine->reset();
                int blocks = 0;
                // The first block runs whatever the engine reports. The cap of 400 blocks keeps a
                // stalled cancellation finite and still fails it: 400 * 256 = 102400 samples is
                // over two seconds at 48 kHz.
                for (; blocks < 400 && (blocks == 0 || engine->isCancellingTransient()); ++blocks)
                {
                    // processBlock overwrites the buffer, so it is refilled on each pass. The
                    // phase counts from the reset, which keeps the sine continuous across blocks.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 256; ++i)
                            block.setSample (c, i, 0.3f * std::sin (0.05f * (float)(blocks * 256 + i)));
                    engine->processBlock (block);
                }
                // Time is counted in whole blocks: at 48 kHz the limit is 28800 samples, so 112
                // blocks pass and 113 fail.
                EXPECT_LE (blocks * 256, 0.6 * rate) << rate << " Hz, mode " << mode << ", bias " << bias;
            }
}

TEST (MarlumeFlexibleDistortion, ModeChangesEveryBlockWaitForTheRunningCrossfadeAndLeaveNoGap)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    auto p = cleanWet (Mode::softClip, 0.4f);
    auto engine = preparedEngine (p, rate, blockSize);
    const auto x = sine (220.0, rate, 48000, 0.4f);

    std::vector<float> y (x.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<int> switches;
    auto active = engine->getActiveMode();
    // The signal length must be a multiple of the block size, since whole blocks are copied: 48000
    // / 64 gives exactly 750.
    for (size_t start = 0, block = 0; start < x.size(); start += blockSize, ++block)
    {
        p.mode = (Mode)(block % 7); // the seven oversampled shapes, a new one every block
        engine->setParameters (p);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, x.data() + start, blockSize);
        engine->processBlock (buffer);
        std::copy_n (buffer.getReadPointer (0), blockSize, y.data() + start);
        // A switch is noticed only after the block in which it happened and is recorded at that
        // block's start, so the distances are multiples of 64. The 2880 samples demanded below are
        // exactly 45 blocks.
        if (engine->getActiveMode() != active)
        {
            switches.push_back ((int)start);
            active = engine->getActiveMode();
        }
    }

    // One second has room for about 16 crossfades of 2880 samples. Asking for at least ten shows
    // that constant new requests do not keep the engine from switching, and gives the spacing
    // check something to compare.
    ASSERT_GE (switches.size(), 10u);
    for (size_t i = 1; i < switches.size(); ++i)
        EXPECT_GE (switches[i] - switches[i - 1], 2880) << "a crossfade lasts 60 ms";

    // No gap: every 5 ms window carries signal; no step larger than the shapes themselves make.
    const auto overall = std::sqrt (std::inner_product (y.begin() + 4800, y.end(), y.begin() + 4800, 0.0) / (double)(y.size() - 4800));
    // 240 samples hold just over one cycle of 220 Hz, about 218 samples, so a window cannot look
    // quiet merely because it falls on a zero crossing.
    for (size_t from = 4800; from + 240 <= y.size(); from += 240)
    {
        const auto windowRms = std::sqrt (std::inner_product (y.begin() + (long)from, y.begin() + (long)from + 240, y.begin() + (long)from, 0.0) / 240.0);
        ASSERT_GT (windowRms, 0.3 * overall) << "at " << from;
    }
    // The input itself moves by at most about 0.012 per sample (0.4 * 2 pi * 220 / 48000). The
    // limit of 0.35 leaves room for the steep edges of the shapes.
    for (size_t i = 1; i < y.size(); ++i)
        ASSERT_LT (std::abs (y[i] - y[i - 1]), 0.35f) << "at " << i;
}

TEST (MarlumeFlexibleDistortion, TheSameSeedAndInputGiveTheSameOutputAndChannelsBeyondTwoAreLeftAlone)
{
    auto p = cleanWet (Mode::diode, 0.9f, 0.3f);
    p.noiseMode = 2;
    const auto x = noise (6000, 0.3f);
    auto a = preparedEngine (p);
    auto b = preparedEngine (p);
    // Both engines start from the same seed, and comparing the vectors demands equality in all
    // 6000 samples.
    EXPECT_EQ (render (*a, x), render (*b, x));

    auto engine = preparedEngine (p);
    juce::AudioBuffer<float> three (3, 256), one (1, 256);
    for (int i = 0; i < 256; ++i)
    {
        for (int c = 0; c < 3; ++c)
            three.setSample (c, i, x[(size_t)i]);
        one.setSample (0, i, x[(size_t)i]);
    }
    engine->processBlock (three);
    // A buffer with a single channel must come back unchanged as well; the engine works on a pair
    // of channels.
    engine->processBlock (one);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (three.getSample (2, i), x[(size_t)i]);
        ASSERT_EQ (one.getSample (0, i), x[(size_t)i]);
    }
    // Shows that the engine did process the first pair; otherwise a processBlock that did nothing
    // would satisfy the checks above.
    EXPECT_NE (three.getSample (0, 200), x[200]);
}
} // namespace

TEST (MarlumeFlexibleDistortion, CutoffsAndTimeConstantsHoldAtHostRatesOutsideFortyFourToOneNinetyTwoKilohertz)
{
    // Hard Clip at drive 0 is linear for small signals, so the wet path is
    // the pre-filter: a 1 kHz low-pass is 3 dB down at 1 kHz at every rate.
    // The bypass fade is 20 ms long: halfway there 10 ms after the switch.
    for (const auto rate : {22050.0, 48000.0, 384000.0})
    {
        auto p = cleanWet (Mode::hardClip, 0.0f);
        p.preFilter = {static_cast<std::uint8_t> (DistortionFilterType::lowPass), 1000.0f, 0.707f};

        auto engine = preparedEngine (p, rate);
        const auto second = (size_t)rate;
        const auto x = sine (1000.0, rate, second, 0.25f);
        const auto y = render (*engine, x);
        const auto window = (size_t)(rate / 10.0); // 100 cycles
        // sqrt(0.5) is the −3 dB point of a second-order low-pass with Q 0.707 at its cutoff. Only
        // the last tenth of the second is measured, after the filter has settled.
        EXPECT_NEAR (amplitudeAt (y, second - window, window, 1000.0, rate) / 0.25, std::sqrt (0.5), 0.01) << rate;

        // The same engine twice, one switched to bypass at `at`: the fade
        // position is (switched − wet) / (dry − wet) wherever those differ.
        auto wetOnly = preparedEngine (p, rate);
        auto switched = preparedEngine (p, rate);
        const auto latency = (size_t)switched->getLatencySamples();
        const auto blockSize = 64;
        // Rounded down to a block boundary, because the loop compares `start` with it: at 22.05
        // kHz, 5512 becomes 86 * 64 = 5504. With an unaligned value the bypass would never be
        // switched on.
        const auto at = second / 4 / blockSize * blockSize;
        std::vector<float> wet, mixed;
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        // 4 kHz lies well above the 1 kHz low-pass, so the wet signal is much weaker than the dry
        // one and the fade position can be read from their difference.
        const auto tone = sine (4000.0, rate, second / 2, 0.25f);
        for (size_t start = 0; start + (size_t)blockSize <= tone.size(); start += (size_t)blockSize)
        {
            if (start == at)
            {
                auto q = p;
                q.bypass = true;
                switched->setParameters (q);
            }
            for (int c = 0; c < 2; ++c)
            {
                a.copyFrom (c, 0, tone.data() + start, blockSize);
                b.copyFrom (c, 0, tone.data() + start, blockSize);
            }
            wetOnly->processBlock (a);
            switched->processBlock (b);
            wet.insert (wet.end(), a.getReadPointer (0), a.getReadPointer (0) + blockSize);
            mixed.insert (mixed.end(), b.getReadPointer (0), b.getReadPointer (0) + blockSize);
        }

        size_t halfway = 0;
        for (size_t i = at; i < mixed.size() && halfway == 0; ++i)
        {
            const auto dry = tone[i - latency];
            // Samples where dry and wet nearly meet are skipped, as the quotient would be
            // dominated by rounding. With dry 0.2, wet 0 and a mixed value of 0.1 the position is
            // 0.5. If no sample qualifies, `halfway` stays 0 and the assertion below fails.
            if (std::abs (dry - wet[i]) > 0.05f && (mixed[i] - wet[i]) / (dry - wet[i]) >= 0.5f)
                halfway = i;
        }
        ASSERT_GT (halfway, at) << rate;
        EXPECT_NEAR ((double)(halfway - at) / rate, 0.010, 0.0005) << rate;
    }
}

// A bypass only fades the output: an engine bypassed for a while, given new
// settings meanwhile, sounds from the end of its fade back exactly as an
// engine that was never bypassed (its lanes, mode crossfade and glides went
// on through the bypass); while bypassed it gives the delayed input.
TEST (MarlumeFlexibleDistortion, LiftingTheBypassFadesBackToTheWetSignalOfAnEngineNeverBypassed)
{
    using Type = DistortionFilterType;
    auto start = cleanWet (Mode::softClip, 0.6f, 0.2f);
    start.dynamics = 0.35f;
    start.tone = 0.3f;
    start.mix = 0.45f;
    start.postFilter = {static_cast<std::uint8_t> (Type::lowPass), 9000.0f, 0.707f};

    const struct
    {
        const char* name;
        void (*change) (FlexibleDistortionParameters&);
    } cases[]{
        {"mode", [] (FlexibleDistortionParameters& p) { p.mode = Mode::tube; }},
        {"mix", [] (FlexibleDistortionParameters& p) { p.mix = 0.95f; }},
        {"pre-filter", [] (FlexibleDistortionParameters& p) { p.preFilter = {static_cast<std::uint8_t> (Type::lowPass), 1500.0f, 2.0f}; }},
        {"all three, Diode", [] (FlexibleDistortionParameters& p)
         {
             p.mode = Mode::diode;
             p.mix = 0.8f;
             p.preFilter = {static_cast<std::uint8_t> (Type::highPass), 300.0f, 0.9f};
         }},
    };

    for (const auto rate : {44100.0, 96000.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (rate);
            constexpr int blockSize = 256;
            auto bypassed = preparedEngine (start, rate, blockSize);
            auto reference = preparedEngine (start, rate, blockSize);
            const auto latency = (size_t)bypassed->getLatencySamples();
            auto changed = start;
            c.change (changed);

            // Times are rounded down to whole blocks: at 44.1 kHz bypass starts at block 51, the
            // settings change at 77 and bypass ends at 86. Those last nine blocks are about 52 ms,
            // so a 60 ms mode crossfade is still running when the bypass lifts.
            const auto blocksFor = [rate] (double seconds) { return (size_t)(seconds * rate) / blockSize; };
            const auto bypassOn = blocksFor (0.3), changeAt = blocksFor (0.45), bypassOff = blocksFor (0.5), end = blocksFor (1.0);
            // The extra block rounds the 20 ms up: 882 samples at 44.1 kHz are three full blocks
            // and a remainder, so four are excluded after each switch.
            const auto fadeBlocks = blocksFor (0.02) + 1;
            auto x = noise (end * blockSize, 0.3f, 5);
            const auto tone = sine (180.0, rate, x.size(), 0.4f);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += tone[i];

            juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
            size_t differing = 0, notDry = 0;
            for (size_t block = 0; block < end; ++block)
            {
                auto p = block >= changeAt ? changed : start;
                // The reference must receive the settings before the bypass flag is written into
                // `p`. Both engines then get the same values in the same block and differ in that
                // flag alone.
                reference->setParameters (p);
                p.bypass = block >= bypassOn && block < bypassOff;
                bypassed->setParameters (p);

                for (int ch = 0; ch < 2; ++ch)
                {
                    a.copyFrom (ch, 0, x.data() + block * blockSize, blockSize);
                    b.copyFrom (ch, 0, x.data() + block * blockSize, blockSize);
                }
                bypassed->processBlock (a);
                reference->processBlock (b);

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto n = block * blockSize + (size_t)i;
                    // Counts mismatches with the delayed input only once the fade into bypass has
                    // ended; during the two fades neither comparison applies.
                    if (block >= bypassOn + fadeBlocks && block < bypassOff)
                        notDry += a.getSample (0, i) == (n >= latency ? x[n - latency] : 0.0f) ? 0 : 1;
                    // Also covers the time before the bypass, which confirms that the two engines
                    // run identically to begin with. The totals are checked after the loop, so a
                    // failing case reports once and not per sample.
                    if (block < bypassOn || block >= bypassOff + fadeBlocks)
                        for (int ch = 0; ch < 2; ++ch)
                            differing += a.getSample (ch, i) == b.getSample (ch, i) ? 0 : 1;
                }
            }
            EXPECT_EQ (notDry, 0u);
            EXPECT_EQ (differing, 0u);
        }
}

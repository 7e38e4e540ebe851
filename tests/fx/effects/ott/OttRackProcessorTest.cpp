/*
 * Runs the three-band compressor on synthetic signals and compares its output, its meters and its
 * rest state with references worked out separately. Most tests build a rig, edit its parameter
 * block and render vectors in place; the block is handed over again before each buffer, so an edit
 * takes effect at the next render. Where a comparison starts at the first sample, the block is
 * applied and the processor reset beforehand, so that no glide from the defaults shows. Expected
 * signals come from a crossover run on its own, expected gains from the meter snapshot. The last
 * tests compare the shortcut for silence with full processing and check when the rack may skip the
 * effect.
 */
#include "fx/effects/ott/OttRackProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "fx/effects/RackEffectEditors.h"
#include "tests/fx/effects/ott/OttTestSignals.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

using marlume::fx::OttMeterBank;
using marlume::fx::OttParameters;
using marlume::fx::OttRackProcessor;
using marlume::fx::OttThreeBandCrossover;
using namespace marlume::test::ott;

namespace
{
constexpr double rate = 48000.0;
constexpr int slotId = 5;
// Not 0, because a meter entry that was never written reads back with generation 0.
constexpr std::int64_t generation = 42;

/** A processor in slot 5 with its meter bank and telemetry switch (on). */
struct Rig
{
    // Prepares first and then hands over the default block. A test that changes the block
    // afterwards starts from these defaults and glides to its own values, unless it calls apply()
    // and then reset().
    explicit Rig (double sampleRate = rate, int maximumBlock = 512)
    {
        processor.prepare ({ sampleRate, maximumBlock, 2 });
        processor.setParameterState (block);
    }

    void apply() { processor.setParameterState (block); }

    /** Runs the two channels through in blocks, taking `block` before each. */
    void render (std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            // The last block is shorter when the length is no multiple of blockSize: 48000 samples
            // in blocks of 333 give 144 full blocks and one of 48.
            const auto n = (int) std::min<size_t> ((size_t) blockSize, left.size() - start);
            buffer.setSize (2, n, false, false, true);
            std::copy_n (left.data() + start, n, buffer.getWritePointer (0));
            std::copy_n (right.data() + start, n, buffer.getWritePointer (1));
            processor.setParameterState (block);
            processor.process (buffer);
            std::copy_n (buffer.getReadPointer (0), n, left.data() + start);
            std::copy_n (buffer.getReadPointer (1), n, right.data() + start);
        }
    }

    // The bank, the switch and the block stand before the processor because members are built in
    // this order: the processor's context takes the addresses of the first two. Destruction runs
    // in reverse, so the processor goes first.
    OttMeterBank bank;
    std::atomic<bool> telemetry { true };
    marlume::fx::RackEffectParameterBlock block = defaultBlock();
    OttRackProcessor processor { makeContext (slotId, generation, &bank, &telemetry) };
};

// The phase starts at 0 on each call, so two signals made one after the other do not join up
// smoothly.
std::vector<float> sine (double frequency, double amplitude, size_t length, double sampleRate = rate)
{
    std::vector<float> x (length);
    for (size_t n = 0; n < length; ++n)
        x[n] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) n / sampleRate));
    return x;
}

/** The three bands and their sum of a signal through a settled default crossover. */
struct BandSignals
{
    std::array<std::vector<float>, 3> bands;
    std::vector<float> sum;
};

// Feeds the signal to both channels and keeps the left one. It runs at the fixed 48 kHz whatever
// rate x was made for, with no gain or compression, so the bands can serve as the reference for
// what the effect does to them.
BandSignals split (const std::vector<float>& x, float lowHz = 120.0f, float highHz = 2500.0f)
{
    OttThreeBandCrossover crossover;
    crossover.prepare (rate, lowHz, highHz);
    BandSignals s;
    std::array<float, 3> l {}, r {};
    for (const auto v : x)
    {
        crossover.processSample (v, v, l, r);
        for (size_t b = 0; b < 3; ++b)
            s.bands[b].push_back (l[b]);
        s.sum.push_back (l[0] + l[1] + l[2]);
    }
    return s;
}

// The snapshot is flat, with four fields to a band: the mid band's level is entry 4 × 1 + 0 = 4
// and its downward gain is entry 6.
float meter (const Rig& rig, int band, int field)
{
    return rig.processor.getMeterSnapshot()[(size_t) (4 * band + field)];
}
constexpr int level = 0, upward = 1, downward = 2, applied = 3;
} // namespace

TEST (OttRackProcessor, RegistryFactoryMakesTheCompressorWithItsRackContract)
{
    const auto descriptor = marlume::fx::createOttDescriptor();
    EXPECT_TRUE (descriptor.isOffered());

    const auto context = makeContext (3, 7);
    const auto created = descriptor.createProcessor (context);
    // An assertion that stops the test, since the lines below call through this pointer.
    ASSERT_NE (dynamic_cast<OttRackProcessor*> (created.get()), nullptr);
    EXPECT_EQ (created->getParameterBankKind(), 8);
    // The context was made for slot 3, so the bank index counts from 0 where the slot counts from
    // 1.
    EXPECT_EQ (created->getParameterBankIndex(), 2);
    EXPECT_EQ (created->getIdentity(), context.identity);
    EXPECT_FALSE (created->hasTail());
    EXPECT_FALSE (created->isTailActive());
    EXPECT_EQ (created->getEstimatedTailSeconds(), 0.0);
    EXPECT_EQ (created->getLatencySamples(), 0);
    const auto contract = created->getLatencyContract();
    EXPECT_TRUE (contract.latencySamples == 0 && contract.declaresLatency && contract.latencyIsFixed && contract.compensable);

    const auto editor = descriptor.createEditor ({ context.identity });
    ASSERT_NE (dynamic_cast<marlume::fx::OttRackEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getContext().identity, context.identity);

    // The rack holds the slot gain at unity for this effect.
    created->resetRackOutputGain (rate);
    // Applied, 12 dB would take the 0.5 below to about 1.99; the unchanged sample shows that the
    // request has no effect.
    created->setRackOutputGain (12.0f, false);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.5f);
    created->applyRackOutputGain (buffer);
    EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
}

TEST (OttRackProcessor, DefaultsRaiseAQuietMidBandAndPullALoudHighBandToItsThreshold)
{
    struct Case
    {
        const char* name;
        int band;
        double frequency;     // a whole number of cycles in the measured half second
        float bandLevelDb;    // the band's peak level
        float expectedGainDb; // applied gain at that level
        float gainTolerance;
    };
    // The high band ends on its upper threshold: -10 - 25.5 = -35.5 dB. The mid band is raised
    // only part of the way: -60 + 13.8 = -46.2 dB, still under its lower threshold of -41.8 dB.
    // The half second holds 500 cycles of 1000 Hz and 3501 cycles of 7002 Hz.
    const Case cases[] {
        { "mid at -60 dBFS", 1, 1000.0, -60.0f, 13.8f, 0.1f },
        { "high at -10 dBFS", 2, 7002.0, -10.0f, -25.5f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr size_t length = 72000, window = 24000; // 1.5 s, the last 0.5 s measured

        // Scale the input so the band's envelope sits at the level: a first
        // run with the band's peak there, then one correction (the envelope
        // of a steady sine sits a little under its peak).
        const auto probe = split (sine (c.frequency, 1.0, length));
        // The probe has amplitude 1, so the size of the band's phasor is the band's gain at this
        // frequency. Measuring starts at sample 48000, after a second in which the filters settle.
        const auto bandGain = std::abs (phasorOf (probe.bands[(size_t) c.band], c.frequency, rate, length - window));
        // For -60 dB this is 0.001 divided by the band's gain.
        auto amplitude = std::pow (10.0, c.bandLevelDb / 20.0) / bandGain;
        {
            Rig first;
            auto l = sine (c.frequency, amplitude, length), r = l;
            first.render (l, r);
            // Multiplies by the missing decibels: had the meter read -60.03 dB, the amplitude
            // would grow by 0.03 dB, a factor of about 1.0035. One step is enough only because the
            // first run already lies close to the target.
            amplitude *= std::pow (10.0, (c.bandLevelDb - meter (first, c.band, level)) / 20.0);
        }
        const auto input = sine (c.frequency, amplitude, length);
        const auto bands = split (input);

        // A new rig, so that no envelope or filter state of the correction run reaches the
        // measured one.
        Rig rig;
        auto left = input, right = input;
        rig.render (left, right);

        EXPECT_NEAR (meter (rig, c.band, level), c.bandLevelDb, 0.05f);
        EXPECT_NEAR (meter (rig, c.band, applied), c.expectedGainDb, c.gainTolerance);
        EXPECT_NEAR (meter (rig, c.band, level) + meter (rig, c.band, applied),
                     c.band == 1 ? -60.0f + 13.8f : -35.5f, 0.1f);

        // The output is the bands' phasors, each scaled by its applied gain
        // (the leaking neighbours get gains of their own).
        std::complex<double> predicted = 0.0;
        // The bands are summed as complex values because the crossover shifts their phases
        // differently; adding magnitudes would overstate the output.
        for (int b = 0; b < 3; ++b)
            predicted += phasorOf (bands.bands[(size_t) b], c.frequency, rate, length - window) * std::pow (10.0, meter (rig, b, applied) / 20.0);
        const auto measured = phasorOf (left, c.frequency, rate, length - window);
        EXPECT_NEAR (decibels (std::abs (measured)), decibels (std::abs (predicted)), 0.1);
        EXPECT_NEAR (decibels (std::abs (phasorOf (right, c.frequency, rate, length - window))), decibels (std::abs (measured)), 1.0e-4);
    }
}

TEST (OttRackProcessor, SilenceStaysSilentAndIsNeverRaised)
{
    Rig rig;
    std::vector<float> left (9600, 0.0f), right (9600, 0.0f);
    rig.render (left, right, 64);
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_TRUE (left[n] == 0.0f && right[n] == 0.0f) << n;
    for (int b = 0; b < 3; ++b)
    {
        // -160 dB is the level the meters show for silence. A band at that level lies far below
        // its lower threshold, so without a special case it would get a large upward gain; the
        // next lines require exactly 0.
        EXPECT_EQ (meter (rig, b, level), -160.0f);
        EXPECT_EQ (meter (rig, b, upward), 0.0f);
        EXPECT_EQ (meter (rig, b, applied), 0.0f);
    }

    // After a quiet tone, silence: the bands fall silent once the crossover's
    // ringing has decayed and been flushed; 2 ms later no band is raised and
    // the output is exact silence. The last of the ringing, around 1e-23, is
    // slow: there the first integrator of the second 120 Hz high-pass is
    // flushed every sample (it holds about 1.5 % of the second), so the
    // stage decays through its a3 term alone (170 ms time constant) until
    // the second falls under 1e-24 too.
    auto tone = sine (300.0, 1.0e-3, 24000);
    // At 300 Hz and -60 dB the tone lies mostly in the mid band, far enough below the threshold to
    // be raised by more than 10 dB. The silence that follows therefore starts with a large upward
    // gain in place.
    auto toneRight = tone;
    rig.render (tone, toneRight);
    ASSERT_GT (meter (rig, 1, upward), 10.0f);

    int silentFrom = -1;
    // 96 samples are 2 ms at 48 kHz, so the 750 blocks cover 1.5 s and a block number times 2 is a
    // time in ms.
    std::vector<float> quiet (96), quietRight (96);
    for (int blocks = 0; blocks < 750; ++blocks)
    {
        std::fill (quiet.begin(), quiet.end(), 0.0f);
        std::fill (quietRight.begin(), quietRight.end(), 0.0f);
        rig.render (quiet, quietRight, 96);
        const auto raised = meter (rig, 0, upward) + meter (rig, 1, upward) + meter (rig, 2, upward) != 0.0f;
        const auto silentOut = quiet.back() == 0.0f && quietRight.back() == 0.0f;
        // Records the first block that ends in exact silence with no band raised. The check below
        // already applies to this block, so all of its samples must be 0, not just the last, and
        // so must those of each later block.
        if (silentFrom < 0 && ! raised && silentOut)
            silentFrom = blocks;
        if (silentFrom >= 0)
        {
            ASSERT_FALSE (raised) << blocks;
            for (size_t n = 0; n < quiet.size(); ++n)
                ASSERT_TRUE (quiet[n] == 0.0f && quietRight[n] == 0.0f) << blocks;
        }
    }
    // Still -1 if the tail never came to an end, in which case the loop has checked nothing.
    ASSERT_GE (silentFrom, 0);
    EXPECT_LT (silentFrom * 2.0, 1000.0) << "ms until the tail is flushed";
}

TEST (OttRackProcessor, MixZeroDepthZeroAndBypassGiveTheirReferences)
{
    // A fixed seed gives the same noise on each run, so the error bounds below stay repeatable.
    std::mt19937 random (5);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> input (24000);
    for (auto& v : input)
        v = noise (random);
    const auto bands = split (input);

    // Mix 0: the band sum (the crossover's all-pass of the input), not the input.
    {
        Rig rig;
        setParameter (rig.block, OttParameters::mix, 0.0f);
        // Set to show that the unprocessed path does not pass through the input gain: the
        // reference sum has none, and 12 dB would make the output about four times too large.
        setParameter (rig.block, OttParameters::inGainDb, 12.0f);
        rig.apply();
        // The comparison begins at sample 0. Without this reset the mix would still be gliding
        // from its default of 1 and the 1e-6 bound would fail.
        rig.processor.reset();
        auto left = input, right = input;
        rig.render (left, right);
        auto worst = 0.0f, fromInput = 0.0f;
        for (size_t n = 0; n < input.size(); ++n)
        {
            worst = std::max (worst, std::abs (left[n] - bands.sum[n]));
            fromInput = std::max (fromInput, std::abs (left[n] - input[n]));
        }
        EXPECT_LT (worst, 1.0e-6f);
        // Tells the band sum from a plain copy of the input, which would make this difference 0.
        EXPECT_GT (fromInput, 0.05f);
    }

    // Depth 0, or every strength 0: only the all-pass and the gains act.
    for (const auto strengthsOff : { false, true })
    {
        SCOPED_TRACE (strengthsOff ? "strengths 0" : "depth 0");
        Rig rig;
        if (strengthsOff)
            for (int b = 0; b < 3; ++b)
            {
                setParameter (rig.block, OttParameters::firstBand + 4 * b + OttParameters::upStrength, 0.0f);
                setParameter (rig.block, OttParameters::firstBand + 4 * b + OttParameters::downStrength, 0.0f);
            }
        else
            setParameter (rig.block, OttParameters::depth, 0.0f);
        setParameter (rig.block, OttParameters::inGainDb, 6.0f);
        setParameter (rig.block, OttParameters::outGainDb, -6.0f);
        setParameter (rig.block, OttParameters::highGainDb, 12.0f);
        rig.apply();
        rig.processor.reset();
        auto left = input, right = input;
        rig.render (left, right);

        // The input gain is about 1.995 and the output gain about 0.501; their product is 1, so
        // the expected signal is low + mid + 3.98 × high.
        const auto in = std::pow (10.0f, 6.0f / 20.0f), out = std::pow (10.0f, -6.0f / 20.0f), high = std::pow (10.0f, 12.0f / 20.0f);
        auto worst = 0.0f;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const auto expected = out * in * (bands.bands[0][n] + bands.bands[1][n] + high * bands.bands[2][n]);
            worst = std::max (worst, std::abs (left[n] - expected));
        }
        EXPECT_LT (worst, 1.0e-5f);
        // The high band's own 12 dB is not part of this field: the applied gain counts only what
        // compression does, which is exactly 0 here.
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ (meter (rig, b, applied), 0.0f);
    }

    // Bypass: a 20 ms cross-fade to the clamped raw input. Seen on DC with the
    // wet path 24 dB down: the output is 0.063 + 0.937 × the bypass amount.
    {
        Rig rig;
        setParameter (rig.block, OttParameters::depth, 0.0f);
        setParameter (rig.block, OttParameters::outGainDb, -24.0f);
        rig.apply();
        rig.processor.reset();
        std::vector<float> dc (24000, 0.5f), dcRight (24000, 0.5f);
        rig.render (dc, dcRight);
        // 0.5 × 0.063 is about 0.032, the level from which the fade rises to the raw 0.5.
        const auto wet = 0.5f * std::pow (10.0f, -24.0f / 20.0f);
        ASSERT_NEAR (dc.back(), wet, 1.0e-5f);

        // No apply() is needed, since render hands the block over, and no reset either: it would
        // hide the fade that is being measured.
        rig.block.values[124] = 1.0f;
        std::vector<float> on (24000, 0.5f), onRight (24000, 0.5f);
        rig.render (on, onRight, 64);
        // 20 ms are 960 samples at 48 kHz, so index 959 is the output after 960 steps of the fade.
        const auto oneTimeConstant = (size_t) std::lround (0.02 * rate) - 1;
        // Rescaled so that the wet level counts as 0 and the raw input as 1; after one time
        // constant an exponential fade has covered 1 - 1/e, about 0.632.
        EXPECT_NEAR ((on[oneTimeConstant] - wet) / (0.5f - wet), 1.0f - std::exp (-1.0f), 1.0e-3f);
        EXPECT_NEAR (on.back(), 0.5f, 1.0e-6f);

        // Bypassed, the raw input comes out: clamped, not all-passed, not compressed.
        std::vector<float> raw (4800), rawRight (4800);
        for (size_t n = 0; n < raw.size(); ++n)
        {
            // Every seventh sample lies beyond the clamp at 8, the others stay within ±1 and must
            // pass unchanged.
            raw[n] = n % 7 == 0 ? 20.0f : std::sin (0.3f * (float) n);
            rawRight[n] = -raw[n];
        }
        auto expected = raw;
        juce::AudioBuffer<float> buffer (2, (int) raw.size());
        std::copy (raw.begin(), raw.end(), buffer.getWritePointer (0));
        std::copy (rawRight.begin(), rawRight.end(), buffer.getWritePointer (1));
        // The fade has had 24000 samples, or 25 time constants, so no audible part of the wet path
        // is left in this comparison.
        rig.processor.processBypassed (buffer);
        for (size_t n = 0; n < raw.size(); ++n)
            ASSERT_NEAR (buffer.getSample (0, (int) n), std::clamp (expected[n], -8.0f, 8.0f), 1.0e-4f) << n;
        EXPECT_FALSE (rig.bank.read (slotId, generation).active);
    }
}

TEST (OttRackProcessor, TimeScalesTheEnvelopeInTheRunningEffect)
{
    // A low-band DC step at "time" 2: attack 191.2 ms, release 1128 ms, read
    // from the published level every 16 samples. The low band reaches the
    // detector later by its DC group delay: two Butterworth stages at
    // 120 Hz (√2 / ω each) and the all-pass at 2500 Hz (2√2 / ω).
    const auto delayMs = 1000.0 * (2.0 * std::sqrt (2.0) / (2.0 * pi * 120.0) + 2.0 * std::sqrt (2.0) / (2.0 * pi * 2500.0));
    Rig rig;
    setParameter (rig.block, OttParameters::time, 2.0f);
    rig.apply();

    // Feeds a constant `to` and returns the milliseconds until the published level has covered
    // 63.2 % of the step, measured in amplitude and not in dB. From 0 to 0.25 the mark is 0.158,
    // or -16.0 dB; from 0.25 to 0 it is 0.092, or -20.7 dB. The level must already have settled at
    // `from`. The result comes in steps of 16 samples, a third of a millisecond.
    const auto stepTime = [&] (float from, float to)
    {
        const auto mark = 20.0f * std::log10 (from + (to - from) * (1.0f - std::exp (-1.0f)));
        std::vector<float> l (16), r (16);
        for (int blocks = 1; blocks < 20000; ++blocks)
        {
            std::fill (l.begin(), l.end(), to);
            std::fill (r.begin(), r.end(), to);
            rig.render (l, r, 16);
            const auto levelDb = meter (rig, 0, level);
            if (to > from ? levelDb >= mark : levelDb <= mark)
                return blocks * 16 / rate * 1000.0;
        }
        // The level never got there within about 6.7 s; a negative time fails the comparison.
        return -1.0;
    };

    EXPECT_NEAR (stepTime (0.0f, 0.25f), 191.2 + delayMs, 1.0);
    // The attack was left at its 63 % mark. Two more seconds, over ten attack time constants,
    // bring the level to 0.25 before the release is timed.
    std::vector<float> hold (96000, 0.25f), holdRight (96000, 0.25f);
    rig.render (hold, holdRight);
    EXPECT_NEAR (stepTime (0.25f, 0.0f), 1128.0 + delayMs, 3.0);
}

TEST (OttRackProcessor, CrossoversFollowTheBlockWithTheHighOneAtLeastTwiceTheLow)
{
    Rig rig;
    setParameter (rig.block, OttParameters::lowCrossoverHz, 900.0f);
    setParameter (rig.block, OttParameters::highCrossoverHz, 1000.0f);
    // One second of silence is enough for the glide from 120 and 2500 Hz to end; the signal itself
    // does not matter.
    std::vector<float> l (48000, 0.0f), r (48000, 0.0f);
    rig.render (l, r);
    EXPECT_EQ (rig.processor.getCrossover().getTargetLowHz(), 900.0f);
    // 1000 Hz is less than twice 900 Hz, so the high crossover moves up to 1800 Hz while the low
    // one keeps its value.
    EXPECT_EQ (rig.processor.getCrossover().getTargetHighHz(), 1800.0f);
    EXPECT_NEAR (rig.processor.getCrossover().getCurrentHighHz(), 1800.0, 0.01);

    // A fresh prepare starts at the targets without gliding.
    rig.processor.prepare ({ 44100.0, 256, 2 });
    EXPECT_EQ (rig.processor.getCrossover().getCurrentLowHz(), 900.0f);
    EXPECT_EQ (rig.processor.getCrossover().getCurrentHighHz(), 1800.0f);
}

TEST (OttRackProcessor, MonoEmptyAndUnpreparedBuffersAndMetersAreLeftAlone)
{
    // Returns true if process leaves each sample as it was. The ramp starts at 0.25 and has no
    // zeros, so clearing, filtering or scaling it would show. With no samples the loops compare
    // nothing, and the check is only that the call returns.
    const auto untouched = [] (OttRackProcessor& processor, int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < samples; ++n)
                buffer.setSample (c, n, 0.25f + 0.01f * (float) n);
        const juce::AudioBuffer<float> before (buffer);
        processor.process (buffer);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < samples; ++n)
                if (buffer.getSample (c, n) != before.getSample (c, n))
                    return false;
        return true;
    };

    // Shared by the three processors below, so that one check at the end covers them all.
    OttMeterBank bank;
    {
        OttRackProcessor unprepared (makeContext (slotId, generation, &bank));
        EXPECT_TRUE (untouched (unprepared, 2, 64));
        EXPECT_FALSE (unprepared.isPrepared());
    }
    {
        OttRackProcessor mono (makeContext (slotId, generation, &bank));
        mono.prepare ({ rate, 512, 1 });
        EXPECT_FALSE (mono.isPrepared());
        // The buffer has two channels, but the processor was prepared for one, and that alone must
        // keep it from working.
        EXPECT_TRUE (untouched (mono, 2, 64));
    }
    {
        OttRackProcessor processor (makeContext (slotId, generation, &bank));
        processor.prepare ({ rate, 512, 2 });
        EXPECT_TRUE (untouched (processor, 1, 64)) << "a mono buffer";
        EXPECT_TRUE (untouched (processor, 2, 0));
        // Follows a valid prepare: a bad rate must undo the prepared state, not leave the old one
        // in force.
        processor.prepare ({ 0.0, 512, 2 });
        EXPECT_FALSE (processor.isPrepared());
        // Valid again, so that the NaN rate too has a prepared state to undo.
        processor.prepare ({ rate, 512, 2 });
        processor.prepare ({ std::numeric_limits<double>::quiet_NaN(), 512, 2 });
        EXPECT_FALSE (processor.isPrepared());
        processor.prepare ({ rate, 0, 2 });
        EXPECT_FALSE (processor.isPrepared());
        EXPECT_TRUE (untouched (processor, 2, 64));
    }
    EXPECT_EQ (bank.read (slotId, 0).generation, 0) << "nothing was published";
    EXPECT_EQ (bank.read (slotId, 0).values, marlume::fx::OttMeterSnapshot {}.values);
}

TEST (OttRackProcessor, MetersArePublishedWithTheSlotGenerationOnlyWhileTelemetryIsOn)
{
    Rig rig;
    rig.telemetry = false;
    auto left = sine (1000.0, 0.1, 4800), right = left;
    rig.render (left, right);
    EXPECT_EQ (rig.bank.read (slotId, generation).slotId, 0) << "nothing published with the switch off";
    EXPECT_EQ (rig.processor.getMeterSnapshot(), marlume::fx::OttMeterSnapshot {}.values) << "nor copied";

    rig.telemetry = true;
    // The vectors hold the output of the first run, so the tone is made anew.
    left = sine (1000.0, 0.1, 4800), right = left;
    rig.render (left, right);
    const auto read = rig.bank.read (slotId, generation);
    EXPECT_EQ (read.slotId, slotId);
    EXPECT_EQ (read.generation, generation);
    EXPECT_TRUE (read.active);
    EXPECT_EQ (read.values, rig.processor.getMeterSnapshot());
    // The tone peaks at -20 dB, above the mid band's upper threshold of -30.2 dB, so it gets
    // downward gain. Entries 4 and 6 are the mid band's level and downward gain.
    EXPECT_GT (read.values[4], -40.0f) << "the mid band hears the tone";
    EXPECT_LT (read.values[6], 0.0f) << "and pulls it down";
    EXPECT_EQ (rig.bank.read (slotId, generation + 1).slotId, 0) << "another instance's generation reads empty";
    EXPECT_EQ (rig.bank.read (slotId + 1, 0).generation, 0) << "other slots are not written";

    rig.block.values[124] = 1.0f;
    rig.render (left, right);
    // A bypassed effect still publishes under its own generation, but marks the entry as not
    // active.
    EXPECT_FALSE (rig.bank.read (slotId, generation).active);

    // Without a switch the meters always publish.
    OttMeterBank bank;
    OttRackProcessor free (makeContext (2, 9, &bank, nullptr));
    free.prepare ({ rate, 512, 2 });
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    free.process (buffer);
    EXPECT_EQ (bank.read (2, 9).generation, 9);
    EXPECT_EQ (bank.read (2, 9).values[0], -160.0f);
}

TEST (OttRackProcessor, ExtremeSettingsAndHostileSamplesStayFiniteWithinEight)
{
    const float hostile[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 1.0e-40f };

    // Both ends of the time range, each with the mix fully off and fully on.
    for (const auto time : { 0.0f, 2.0f })
        for (const auto mix : { 0.0f, 1.0f })
        {
            Rig rig;
            // Input, band and output gain add up to 72 dB, a factor of about 4000, so ordinary
            // samples also reach the limit of 8 and the bound is really tested.
            setParameter (rig.block, OttParameters::inGainDb, 24.0f);
            setParameter (rig.block, OttParameters::outGainDb, 24.0f);
            setParameter (rig.block, OttParameters::depth, 1.0f);
            setParameter (rig.block, OttParameters::time, time);
            setParameter (rig.block, OttParameters::mix, mix);
            for (const auto index : { OttParameters::lowGainDb, OttParameters::midGainDb, OttParameters::highGainDb })
                setParameter (rig.block, index, 24.0f);
            rig.apply();

            std::mt19937 random (3);
            std::uniform_real_distribution<float> uniform (-2.0f, 2.0f);
            std::vector<float> left (48000), right (48000);
            for (size_t n = 0; n < left.size(); ++n)
            {
                // Every 101st sample steps through the six bad values: index 0 is NaN, 101 is
                // infinity, 606 is NaN again. The right channel does so every 37 samples, so that
                // usually only one channel is hit at a time. After sample 24000 the ordinary left
                // samples drop by 120 dB, which brings in upward gain.
                left[n] = n % 101 == 0 ? hostile[n / 101 % 6] : uniform (random) * (n > 24000 ? 1.0e-6f : 1.0f);
                right[n] = n % 37 == 0 ? hostile[n / 37 % 6] : uniform (random);
            }
            rig.render (left, right, 333);
            for (size_t n = 0; n < left.size(); ++n)
                ASSERT_TRUE (std::isfinite (left[n]) && std::isfinite (right[n]) && std::abs (left[n]) <= 8.0f && std::abs (right[n]) <= 8.0f)
                    << n;
            for (const auto v : rig.processor.getMeterSnapshot())
                EXPECT_TRUE (std::isfinite (v));
            EXPECT_LE (meter (rig, 1, upward), 36.0f);
        }
}

TEST (OttRackProcessor, RandomisedBlocksAndParameterSweepsNeitherAllocateNorLock)
{
    Rig rig (rate, 1024);
    std::mt19937 random (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, 1024);

    const auto& ranges = OttParameters::ranges();
    std::size_t allocations = 0, locks = 0;
    for (int round = 0; round < 400; ++round)
    {
        for (int i = 0; i < OttParameters::numContinuous; ++i)
        {
            const auto& r = ranges[(size_t) i];
            // Draws from one unit below the range to one above it, so both clamps are used: for a
            // minimum of 80 the draw starts at 79. Every 17th round sends NaN to reach the
            // defaults instead.
            setParameter (rig.block, i, round % 17 == 3 ? std::numeric_limits<float>::quiet_NaN() : r.minimum - 1.0f + unit (random) * (r.maximum - r.minimum + 2.0f));
        }
        rig.block.values[124] = unit (random) < 0.2f ? 1.0f : 0.0f;
        // Every fifth round cuts the table short at a count from 100, where no value is read, to
        // 124, where only the toggle is left out.
        rig.block.count = round % 5 == 0 ? 100 + (int) (unit (random) * 25.0f) : 125;
        rig.telemetry = round % 3 != 0;

        // Stays within the 1024 samples the rig was prepared for.
        const auto samples = 1 + (int) (unit (random) * 1023.0f);
        buffer.setSize (2, samples, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < samples; ++n)
                buffer.setSample (c, n, (unit (random) - 0.5f) * (round % 7 == 0 ? 40.0f : 1.0f));

        // Created only after the buffer is sized and filled, so the counts cover the processor's
        // calls and nothing of the test's own work. Both are read before the scope ends.
        const marlume::test::ScopedAllocationCounter allocationCounter;
        const marlume::test::ScopedLockCounter lockCounter;
        rig.processor.setParameterState (rig.block);
        if (round % 2 == 0)
            rig.processor.process (buffer);
        else
            rig.processor.processBypassed (buffer);
        // Falls on odd rounds, straight after a bypassed block, and is counted with it.
        if (round % 50 == 49)
            rig.processor.reset();
        allocations += allocationCounter.getCount();
        locks += lockCounter.getCount();
    }
    // Checked once after the loop, since a test macro may allocate while the counters run.
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
}

namespace
{
/** A loud burst (NaN and ±Inf in its middle), then silence long enough to
    come to rest, with the gains, mix and bypass moved halfway through the
    silence, then a quiet tone and silence again. (A glide towards 0 in
    double takes some 14 s to land on 0 exactly, so the moves all land on
    values other than 0.) */
std::vector<float> burstThenSilence (double sampleRate, float offset)
{
    const auto second = (size_t) sampleRate;
    std::vector<float> x (second * 18 / 5, 0.0f);
    for (size_t n = 0; n < second / 5; ++n)
        x[n] = (float) (0.7 * std::sin (2.0 * pi * (220.0 + offset) * (double) n / sampleRate) + 0.2 * std::sin (2.0 * pi * 5100.0 * (double) n / sampleRate));
    x[second / 10] = std::numeric_limits<float>::quiet_NaN();
    x[second / 10 + 3] = std::numeric_limits<float>::infinity();
    x[second / 10 + 7] = -std::numeric_limits<float>::infinity();
    for (size_t n = 2 * second; n < 2 * second + second / 10; ++n)
        x[n] = (float) (1.0e-3 * std::sin (2.0 * pi * 900.0 * (double) n / sampleRate));
    return x;
}
} // namespace

TEST (OttRackProcessor, SilenceAtRestTakesTheShortPathWithTheSamplesAndMetersOfTheFullOne)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
    };
    // Block sizes from a single sample up to 4096, which is 186 ms at 22050 Hz, so that coming to
    // rest and waking fall at different places within a block.
    for (const auto c : { Case { 48000.0, 512 }, Case { 48000.0, 1 }, Case { 22050.0, 4096 }, Case { 384000.0, 333 } })
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, blocks of " << c.blockSize);
        Rig shortPath (c.sampleRate, c.blockSize), fullPath (c.sampleRate, c.blockSize);
        // This rig does the full work throughout and serves as the reference; it gets the same
        // blocks and samples as the other.
        fullPath.processor.setRestPathEnabled (false);

        const auto left = burstThenSilence (c.sampleRate, 0.0f), right = burstThenSilence (c.sampleRate, 3.0f);
        juce::AudioBuffer<float> a (2, c.blockSize), b (2, c.blockSize);
        auto restedBlocks = 0;
        // A last block that would not be full is left out.
        for (size_t start = 0; start + (size_t) c.blockSize <= left.size(); start += (size_t) c.blockSize)
        {
            const auto second = (size_t) c.sampleRate;
            for (auto* rig : { &shortPath, &fullPath })
            {
                // Time 0 (releases of 70 ms at most): the first silence comes to rest within a second.
                setParameter (rig->block, OttParameters::time, 0.0f);
                // The gains and the mix move at 1.5 s and bypass goes on at 1.75 s, both within
                // the first silence. Bypass then stays on through the tone and to the end.
                const auto moved = start >= second + second / 2;
                setParameter (rig->block, OttParameters::inGainDb, moved ? 6.0f : 0.0f);
                setParameter (rig->block, OttParameters::outGainDb, moved ? -3.0f : 0.0f);
                setParameter (rig->block, OttParameters::mix, moved ? 0.5f : 1.0f);
                rig->block.values[124] = start >= second + 3 * second / 4 ? 1.0f : 0.0f;
                rig->apply();
            }
            for (auto* buffer : { &a, &b })
            {
                std::copy_n (left.data() + start, c.blockSize, buffer->getWritePointer (0));
                std::copy_n (right.data() + start, c.blockSize, buffer->getWritePointer (1));
            }
            // Read before process, so it counts the blocks that begin at rest and can take the
            // short path.
            restedBlocks += shortPath.processor.getIdleHoldSeconds() > 0.0 ? 1 : 0;
            shortPath.processor.process (a);
            fullPath.processor.process (b);

            // Exact equality, not a tolerance: the short path has to give the same bits as the
            // full one, or entering and leaving rest would change the sound.
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < c.blockSize; ++n)
                    ASSERT_EQ (a.getSample (ch, n), b.getSample (ch, n)) << start + (size_t) n;
            ASSERT_EQ (shortPath.processor.getMeterSnapshot(), fullPath.processor.getMeterSnapshot()) << start;
            // The hold time agrees although one rig has the short path off, so the switch affects
            // only the shortcut, not the tracking of rest.
            ASSERT_EQ (shortPath.processor.getIdleHoldSeconds(), fullPath.processor.getIdleHoldSeconds()) << start;
        }
        // Both silences reach rest; the glides in the first hold it off until they land.
        EXPECT_GT (restedBlocks * c.blockSize, (int) c.sampleRate / 4);
        EXPECT_EQ (shortPath.processor.getIdleHoldSeconds(), OttRackProcessor::restHoldSeconds);
    }
}

TEST (OttRackProcessor, TheRackSkipsItOnlyOnceSilenceHasComeToRest)
{
    Rig rig;
    setParameter (rig.block, OttParameters::time, 0.0f);
    rig.apply();
    // The rack gain is set up before the first processInRack, which stands in here for the direct
    // calls to process.
    rig.processor.resetRackOutputGain (rate);

    const auto signal = burstThenSilence (rate, 0.0f);
    // 480 samples are 10 ms, so a block number times 10 is a time in ms; the signal has 360
    // blocks.
    juce::AudioBuffer<float> buffer (2, 480);
    auto idleBlocks = 0, firstIdle = -1;
    for (int i = 0; (size_t) (i + 1) * 480 <= signal.size(); ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (signal.data() + (size_t) i * 480, 480, buffer.getWritePointer (ch));
        // Taken before the call: the rack may skip a block only if the effect was at rest when the
        // block began, not if it came to rest during it.
        const auto wasAtRest = rig.processor.getIdleHoldSeconds() > 0.0;
        rig.processor.setRackParameterState (rig.block);
        rig.processor.processInRack (buffer, false);
        if (rig.processor.isIdleInRack())
        {
            ASSERT_TRUE (wasAtRest) << i;
            firstIdle = firstIdle < 0 ? i : firstIdle;
            ++idleBlocks;
        }
    }
    // Idle within the first silence (0.2 to 2 s), awake
    // for the tone at 2 s, idle again before the end.
    EXPECT_GE (firstIdle, 20);
    EXPECT_LT (firstIdle, 200);
    EXPECT_TRUE (rig.processor.isIdleInRack());
    // Over a second of skipped blocks in all.
    EXPECT_GT (idleBlocks, 100);
    // The skipped blocks must not leave an old level standing in the meters.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ (meter (rig, b, level), -160.0f);
}

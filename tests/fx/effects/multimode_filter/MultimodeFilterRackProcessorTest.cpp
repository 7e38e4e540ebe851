// The multimode filter in a rack slot: what it reads from its block, the
// process specs it accepts, the bypass fade and the comb tail, key tracking
// from the host context, the tail estimate and the telemetry it publishes.

#include "fx/effects/multimode_filter/MultimodeFilterRackProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/multimode_filter/MultimodeFilterTestSupport.h"
#include "tests/support/TestRackEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace marlume;
using namespace marlume::test::mmf;
using fx::FxFilterMode;

namespace
{
constexpr double rate = 48000.0;

struct Rig
{
    // The bank and the switch are declared before the processor, so they are destroyed after it.
    // The processor keeps pointers to both and still writes to the bank while being destroyed, so
    // this order must stay.
    fx::MultimodeFilterTelemetryBank bank;
    std::atomic<bool> telemetry{true};
    std::unique_ptr<fx::MultimodeFilterRackProcessor> processor;

    // The default slot 3 and generation 5 are the pair the telemetry reads below ask for. Passing
    // false for prepare leaves the processor raw, for tests that supply their own process spec.
    explicit Rig (int slot = 3, std::int64_t generation = 5, bool prepare = true)
    {
        auto context = test::makeRackCreationContext (slot, generation);
        context.filterTelemetry = &bank;
        context.telemetryEnabled = &telemetry;
        processor = std::make_unique<fx::MultimodeFilterRackProcessor> (context);
        if (prepare)
            processor->prepare ({rate, 512, 2});
    }

    /** Runs n samples of a signal through blocks of 256 with the given settings. */
    template <typename Signal>
    std::vector<float> run (const Settings& s, int n, Signal signal, bool bypassedCall = false)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, 256);
        for (int start = 0; start < n; start += 256)
        {
            const auto count = std::min (256, n - start);
            // The view refers to the buffer's own memory and only shortens it, so a last block may
            // be smaller: 600 samples run as 256, 256 and 88.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, count);
            for (int i = 0; i < count; ++i)
            {
                // The index starts at 0 in each call of run, although the processor's state
                // carries on. A test that continues a signal has to add its own offset.
                const auto x = signal (start + i);
                view.setSample (0, i, x);
                view.setSample (1, i, x);
            }
            processor->setParameterState (block (s));
            if (bypassedCall)
                processor->processBypassed (view);
            else
                processor->process (view);
            // Both channels get the same input, and only the left output is returned.
            for (int i = 0; i < count; ++i)
                out.push_back (view.getSample (0, i));
        }
        return out;
    }
};

std::vector<float> whiteNoise (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> v ((size_t)n);
    for (auto& x : v)
        x = noise (random);
    return v;
}

// Covers samples from "from" up to but not including "to". With a second vector it measures the
// difference of the two, such as a filtered signal against its dry input. An empty range gives 0
// and not a division by zero.
double rmsOf (const std::vector<float>& a, int from, int to, const std::vector<float>* minus = nullptr)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
    {
        const auto d = (double)a[(size_t)i] - (minus != nullptr ? (double)(*minus)[(size_t)i] : 0.0);
        sum += d * d;
    }
    return std::sqrt (sum / std::max (1, to - from));
}
} // namespace

TEST (MultimodeFilterRack, DescriptorMakesTheProcessor)
{
    const auto d = fx::createMultimodeFilterDescriptor();
    ASSERT_TRUE (d.isComplete());
    const auto p = d.createProcessor (test::makeRackCreationContext (2));
    ASSERT_NE (p, nullptr);
    EXPECT_NE (d.createEditor (fx::RackEditorCreationContext{}), nullptr);
    // These questions are put to a processor that has never been prepared, so its bank, latency,
    // tail and pitch-tracking answers may not depend on prepare.
    EXPECT_EQ (p->getParameterBankKind(), 7);
    EXPECT_EQ (p->getLatencySamples(), 0);
    EXPECT_TRUE (p->hasTail());
    EXPECT_TRUE (p->requiresGlobalPitchTracking());
    EXPECT_EQ (p->getEstimatedTailSeconds(), 0.0) << "unprepared";
}

TEST (MultimodeFilterRack, ReadsItsBlockDefensively)
{
    Rig rig;
    auto& p = *rig.processor;
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();

    fx::RackEffectParameterBlock shortBlock;
    // With a count of 77 the valid indices end at 76, and the filter's own values start at 77. The
    // mode written there must be ignored and every setting read as its default.
    shortBlock.count = 77;
    shortBlock.values[77] = 4.0f;
    p.setParameterState (shortBlock);
    p.process (buffer);
    EXPECT_EQ (p.getParameters().mode, FxFilterMode::lowPass24);
    EXPECT_EQ (p.getParameters().cutoffHz, 8000.0f);
    EXPECT_EQ (p.getParameters().resonance, 0.18f);
    EXPECT_EQ (p.getParameters().drive, 0.05f);
    EXPECT_EQ (p.getParameters().mix, 1.0f);

    // Modes are rounded, then held to the list: 7.4 gives the comb, 12 the last mode and -3 the
    // first. The cutoff limit depends on the mode, so 15000 Hz becomes 10000 for the comb but
    // stays for low-pass 36. NaN selects the default, not a limit.
    const struct
    {
        float mode, cutoff;
        FxFilterMode expectedMode;
        float expectedCutoff;
    } cases[]{
        {7.4f, 15000.0f, FxFilterMode::comb, 10000.0f},
        {12.0f, 15000.0f, FxFilterMode::lowPass36, 15000.0f},
        {-3.0f, 5.0f, FxFilterMode::lowPass12, 20.0f},
        {8.5f, 30000.0f, FxFilterMode::formant, 20000.0f}, // ties to even
        {std::nanf (""), std::nanf (""), FxFilterMode::lowPass24, 8000.0f},
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.mode = c.mode;
        s.cutoff = c.cutoff;
        p.setParameterState (block (s));
        p.process (buffer);
        EXPECT_EQ (p.getParameters().mode, c.expectedMode) << c.mode;
        EXPECT_EQ (p.getParameters().cutoffHz, c.expectedCutoff) << c.mode;
    }

    // Two rules meet here. A non-finite value falls back to its default, so infinite resonance
    // gives 0.18 and not 1. A finite value out of range goes to the nearest limit: drive -4 to 0,
    // mix 7 to 1, offset 900 to 120 semitones.
    Settings wild;
    wild.resonance = std::numeric_limits<float>::infinity();
    wild.drive = -4.0f;
    wild.keyTrack = std::nanf ("");
    wild.mix = 7.0f;
    wild.vowel = 3.6f;
    wild.cutoffOffset = 900.0f;
    p.setParameterState (block (wild));
    p.process (buffer);
    EXPECT_EQ (p.getParameters().resonance, 0.18f);
    EXPECT_EQ (p.getParameters().drive, 0.0f);
    EXPECT_EQ (p.getParameters().keyTrack, 0.0f);
    EXPECT_EQ (p.getParameters().mix, 1.0f);
    EXPECT_EQ (p.getParameters().vowel, 4);
    EXPECT_EQ (p.getCutoffSemitoneOffset(), 120.0f);
    EXPECT_NEAR (p.getFilter().getVowelPosition(), 3.6f, 1.0e-6f) << "the filter glides on the unrounded vowel";
}

TEST (MultimodeFilterRack, UnusableSpecsLeaveAudioUntouched)
{
    // One channel, three channels, no sample rate and no block size: each alone is enough to leave
    // the processor unprepared.
    for (const fx::RackProcessSpec spec : {fx::RackProcessSpec{rate, 512, 1}, fx::RackProcessSpec{rate, 512, 3}, fx::RackProcessSpec{0.0, 512, 2},
                                           fx::RackProcessSpec{rate, 0, 2}})
    {
        Rig rig (3, 5, false);
        rig.processor->prepare (spec);
        EXPECT_FALSE (rig.processor->isPrepared());
        juce::AudioBuffer<float> buffer (2, 64);
        // The ramp reaches 63, above the limit of 32 that a prepared processor keeps to, and the
        // right channel is all NaN. Any clamping or sanitising would therefore show.
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, (float)i), buffer.setSample (1, i, std::nanf (""));
        rig.processor->setParameterState (block ({}));
        rig.processor->process (buffer);
        EXPECT_EQ (buffer.getSample (0, 63), 63.0f);
        EXPECT_TRUE (std::isnan (buffer.getSample (1, 5)));
        EXPECT_FALSE (rig.processor->isTailActive());
        EXPECT_EQ (rig.processor->getEstimatedTailSeconds(), 0.0);
    }
}

TEST (MultimodeFilterRack, EngagingBypassFadesWithoutAStep)
{
    // LP 24 at 200 Hz over noise, then bypass: the difference from the dry
    // signal must shrink over the 20 ms fade, not vanish on the first sample.
    const auto noise = whiteNoise (48000, 11);
    Settings s;
    s.mode = modeValue (FxFilterMode::lowPass24);
    s.cutoff = 200.0f;

    // Bypass can arrive in two ways, as a parameter inside the block or as a processBypassed call
    // from the slot. Only one is used at a time, so each must produce the fade by itself.
    for (const bool viaSlot : {false, true})
    {
        Rig rig;
        // 24064 samples are 94 whole blocks of 256. The second run takes the remaining 23936,
        // starting at sample 24064, so the noise continues without a break across the engage.
        auto filtered = rig.run (s, 24064, [&] (int i)
                                 { return noise[(size_t)i]; });
        auto bypassed = s;
        bypassed.bypass = !viaSlot;
        const auto out = rig.run (
            bypassed, 24000 - 64, [&] (int i)
            { return noise[(size_t)(24064 + i)]; },
            viaSlot);
        std::vector<float> dry (noise.begin() + 24064, noise.end());

        const std::vector<float> dryBefore (noise.begin(), noise.begin() + 24064);
        // Measured from sample 20000 on, when the filter has long settled. It is the yardstick for
        // how much of the filtering is still there after bypass.
        const auto residualBefore = rmsOf (filtered, 20000, 24064, &dryBefore);
        const auto firstMs = rmsOf (out, 0, 48, &dry);
        // 200 to 400 ms after the engage, ten times the length of the 960-sample fade and more.
        const auto afterFade = rmsOf (out, 9600, 19200, &dry);
        EXPECT_GT (firstMs, 0.8 * residualBefore) << viaSlot << ": still mostly filtered 1 ms in";
        EXPECT_LT (afterFade, 1.0e-4) << viaSlot << ": dry after the fade";
        // At 200 Hz the low-pass output moves slowly, while the dry noise jumps by up to 1 between
        // samples. A small step at the join means the output carried on from the filtered signal.
        EXPECT_LT (std::abs (out[0] - filtered.back()), 0.1f) << viaSlot;
    }
}

TEST (MultimodeFilterRack, ARingingCombRingsOnWhenBypassed)
{
    Settings s;
    s.mode = modeValue (FxFilterMode::comb);
    s.cutoff = 220.0f;
    s.resonance = 0.97f;
    s.drive = 0.0f;

    // Two identical slots rung by the same burst; then one is bypassed while
    // the other stays active, both over silence. The bypassed one must ring
    // exactly like the active one: no step at the engage, no loss of level.
    Rig rig, reference;
    const auto burst = whiteNoise (4800, 3);
    const auto excite = [&] (int i)
    { return i < 4800 ? burst[(size_t)i] : 0.0f; };
    // 100 ms of burst and 100 ms of silence, so what is measured and compared afterwards is the
    // ring alone.
    const auto excited = rig.run (s, 9600, excite);
    (void)reference.run (s, 9600, excite);
    const auto ringBefore = rmsOf (excited, 9600 - 960, 9600);
    // The limits below scale with this level, so a comb that never rang has to stop the test here.
    ASSERT_GT (ringBefore, 1.0e-3);

    auto bypassed = s;
    bypassed.bypass = true;
    const auto out = rig.run (bypassed, 48000 * 3, [] (int)
                              { return 0.0f; });
    const auto ringing = reference.run (s, 48000, [] (int)
                                        { return 0.0f; });
    float worst = 0.0f;
    // The reference ran for one second, so the comparison covers the first second of the bypassed
    // output. The permitted difference is a thousandth of the ring's level, or -60 dB.
    for (size_t i = 0; i < ringing.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - ringing[i]));
    EXPECT_LT (worst, 1.0e-3f * (float)ringBefore);
    EXPECT_GT (rmsOf (out, 4800, 5760), 0.05 * ringBefore) << "still ringing 100 ms later";

    // The tail ends 0.5 s after the ring falls below 1e-5.
    int lastAudible = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > 1.0e-5f)
            lastAudible = (int)i;
    // Nothing above 1e-5 may occur in the last 30000 samples, which is 625 ms. That leaves room
    // for the half-second hold to run out before the tail is checked.
    EXPECT_LT (lastAudible, (int)out.size() - 30000);
    EXPECT_FALSE (rig.processor->isTailActive());
}

TEST (MultimodeFilterRack, RemovedCombRingsOutThroughTheTail)
{
    Settings s;
    s.mode = modeValue (FxFilterMode::comb);
    s.cutoff = 300.0f;
    s.resonance = 0.9f;
    Rig rig;
    (void)rig.run (s, 2400, [] (int i)
                   { return i < 200 ? 0.5f : 0.0f; });
    // Without a live tail the loop below would not run at all, so the test stops here if the ring
    // was not picked up.
    ASSERT_TRUE (rig.processor->isTailActive());
    juce::AudioBuffer<float> buffer (2, 256);
    double energy = 0.0;
    int blocks = 0;
    // The cap of 2000 blocks is about 10.7 s and ends the loop if the tail never does; the last
    // check then fails.
    while (rig.processor->isTailActive() && blocks < 2000)
    {
        // Cleared for every block, since the buffer still holds the previous output and would
        // otherwise feed the tail back in as input.
        buffer.clear();
        rig.processor->setParameterState (block (s));
        rig.processor->processTail (buffer);
        energy += buffer.getRMSLevel (0, 0, 256);
        ++blocks;
    }
    EXPECT_GT (energy, 0.01);
    EXPECT_LT (blocks, 2000);
}

TEST (MultimodeFilterRack, TailEstimate)
{
    Settings s;
    s.mode = modeValue (FxFilterMode::comb);
    s.cutoff = 100.0f;
    s.resonance = 1.0f;
    Rig rig;
    (void)rig.run (s, 256, [] (int)
                   { return 0.0f; });
    // The estimate is the time the comb's loop needs to fall to 1e-5, where ln(1e-5) = -11.512925.
    // At 100 Hz a pass lasts 10 ms and at resonance 1 keeps 0.985, so about 762 passes give 7.62
    // s. Only silence was fed in, so the figure comes from the settings, not from a measured ring.
    EXPECT_NEAR (rig.processor->getEstimatedTailSeconds(), -11.512925 / std::log (0.985) * 0.01, 1.0e-3);
    EXPECT_NEAR (rig.processor->getEstimatedTailSeconds(), 7.62, 0.01);

    s.resonance = 0.0f;
    (void)rig.run (s, 48000, [] (int)
                   { return 0.0f; });
    // With resonance 0 nothing is fed back, which leaves a single pass of the delay, 10 ms. The
    // second of silence before it lets the change of resonance settle.
    EXPECT_NEAR (rig.processor->getEstimatedTailSeconds(), 0.01, 1.0e-6);

    s.mode = modeValue (FxFilterMode::lowPass12);
    (void)rig.run (s, 48000, [] (int)
                   { return 0.0f; });
    EXPECT_EQ (rig.processor->getEstimatedTailSeconds(), 0.0) << "no comb, nothing ringing";
}

TEST (MultimodeFilterRack, KeyTrackingFollowsTheHostContextsPitch)
{
    Settings s;
    s.mode = modeValue (FxFilterMode::lowPass12);
    s.cutoff = 1000.0f;
    s.keyTrack = 1.0f;
    s.drive = 0.0f;
    s.resonance = 0.0f;

    // Tracking is 1, so an octave from the centre note 60 doubles or halves 1000 Hz. A pitch that
    // is not valid uses the latest note, 84, two octaves up, and one with no finite note leaves
    // the cutoff alone.
    const struct
    {
        fx::GlobalPitchTrackingState pitch;
        float expected;
    } cases[]{
        {heldNote (72.0f), 2000.0f},
        {heldNote (48.0f), 500.0f},
        {heldNote (72.0f, 1.0f, false, 84.0f), 4000.0f},
        {heldNote (std::nanf (""), -3.0f, true, std::nanf ("")), 1000.0f},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        fx::RackHostContext host;
        host.globalPitchTracking = c.pitch;
        // run sets only the parameters, so the processor has to keep this context across the
        // blocks that follow.
        rig.processor->setHostContext (host);
        (void)rig.run (s, 512, [] (int)
                       { return 0.0f; });
        EXPECT_NEAR (rig.processor->getFilter().getSoundingCutoffHz(), c.expected, c.expected * 1.0e-4f);
        EXPECT_NEAR (rig.bank.read (3, 5).effectiveCutoffHz, c.expected, c.expected * 1.0e-4f);

        // Measured: after the 30 ms glide, LP 12 is 6 dB down at the tracked cutoff.
        std::vector<double> h;
        juce::AudioBuffer<float> buffer (2, 1);
        (void)rig.run (s, 4800, [] (int)
                       { return 0.0f; });
        // An impulse response taken in blocks of a single sample, with the context and parameters
        // set again each time. Repeating equal settings must not disturb a settled filter, or the
        // response would be wrong.
        for (int i = 0; i < 16384; ++i)
        {
            buffer.setSample (0, 0, i == 0 ? 1.0f : 0.0f), buffer.setSample (1, 0, 0.0f);
            rig.processor->setHostContext (host);
            rig.processor->setParameterState (block (s));
            rig.processor->process (buffer);
            h.push_back (buffer.getSample (0, 0));
        }
        // -6.02 dB is a gain of 0.5 at the cutoff, the level of this low-pass at resonance 0.
        // Drive is off, so the filter is measured as a linear one.
        EXPECT_NEAR (dbAt (h, c.expected, rate), -6.02, 0.1) << c.expected;
    }
}

TEST (MultimodeFilterRack, TelemetryOnlyWhileSwitchedOn)
{
    Settings s;
    s.mode = modeValue (FxFilterMode::bandPass);
    s.cutoff = 1234.0f;
    s.resonance = 0.4f;
    s.mix = 0.5f;
    s.vowel = 2.0f;

    Rig rig (3, 5);
    // The switch is turned after construction and works through a pointer, so the processor has to
    // look at it while running, not just when it is created.
    rig.telemetry = false;
    // Empties the slot first, so that live can only be true if a later block publishes. The empty
    // entry is read back with generation 0.
    rig.bank.write (3, {});
    (void)rig.run (s, 512, [] (int)
                   { return 0.1f; });
    EXPECT_FALSE (rig.bank.read (3, 0).live) << "nothing published with the switch off";

    rig.telemetry = true;
    (void)rig.run (s, 512, [] (int)
                   { return 0.1f; });
    const auto t = rig.bank.read (3, 5);
    EXPECT_TRUE (t.live);
    EXPECT_EQ (t.generation, 5);
    EXPECT_EQ (t.mode, (int)FxFilterMode::bandPass);
    EXPECT_EQ (t.cutoffHz, 1234.0f);
    EXPECT_EQ (t.effectiveCutoffHz, 1234.0f);
    EXPECT_FLOAT_EQ (t.resonance, 0.4f);
    EXPECT_FLOAT_EQ (t.mix, 0.5f);
    EXPECT_EQ (t.vowel, 2.0f);
    EXPECT_EQ (t.sampleRate, 48000.0f);
    EXPECT_FALSE (t.bypassed);
    // A read must name the generation that wrote the entry, so a newer effect in the same slot
    // never shows its predecessor's values.
    EXPECT_EQ (rig.bank.read (3, 6).slotId, 0) << "another generation reads empty";

    s.bypass = true;
    (void)rig.run (s, 256, [] (int)
                   { return 0.1f; });
    EXPECT_TRUE (rig.bank.read (3, 5).bypassed);

    // The tail of a removed slot publishes nothing.
    s.cutoff = 500.0f;
    // The cutoff was changed to 500 Hz for this tail block, so a published value would replace the
    // 1234 Hz still expected in the bank.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    rig.processor->setParameterState (block (s));
    rig.processor->processTail (buffer);
    EXPECT_EQ (rig.bank.read (3, 5).cutoffHz, 1234.0f);

    // Destruction leaves the idle values.
    rig.processor.reset();
    // The bank belongs to the rig and outlives the processor, so it can still be read. The idle
    // entry carries generation 0, not 5.
    const auto idle = rig.bank.read (3, 0);
    EXPECT_FALSE (idle.live);
    EXPECT_EQ (idle.mode, (int)FxFilterMode::lowPass24);
    EXPECT_EQ (idle.cutoffHz, 8000.0f);
}

TEST (MultimodeFilterRack, HostileBlocksAndSamplesStayBounded)
{
    Rig rig;
    std::mt19937 random (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const float specials[]{std::nanf (""), std::numeric_limits<float>::infinity(), -1.0e30f, 1.0e30f};
    juce::AudioBuffer<float> buffer (2, 128);
    for (int b = 0; b < 1500; ++b)
    {
        fx::RackEffectParameterBlock block;
        // Indices 77 to 85 are the filter's nine values. About one in ten is NaN, infinite or
        // huge, and the rest range from -4 to 20, which overshoots the limits on both sides.
        for (int i = 77; i <= 85; ++i)
            block.values[(size_t)i] = unit (random) < 0.1f ? specials[random() % 4] : unit (random) * 24.0f - 4.0f;
        // The cutoff is drawn again over 0 to 25000 Hz, since the range above would keep it near
        // the bottom limit.
        block.values[78] = unit (random) * 25000.0f;
        // One block in ten claims a count from 0 to 89, which can end before or in the middle of
        // the filter's values.
        block.count = unit (random) < 0.1f ? (int)(random() % 90) : 145;
        fx::RackHostContext host;
        host.globalPitchTracking = heldNote (unit (random) < 0.2f ? std::nanf ("") : unit (random) * 200.0f - 40.0f,
                                             unit (random) < 0.2f ? -1.0f : unit (random), unit (random) < 0.5f);
        rig.processor->setParameterState (block);
        rig.processor->setHostContext (host);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, i % 31 == 0 ? specials[(size_t)(i + b) % 4] : 3.0f * (unit (random) - 0.5f));
        // Resets fall between setting the state and processing, so a block must also run correctly
        // on freshly cleared state.
        if (b % 13 == 0)
            rig.processor->reset();
        if (b % 7 == 0)
            rig.processor->processBypassed (buffer);
        else
            rig.processor->process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
            {
                const auto y = buffer.getSample (c, i);
                // The limit of 32 holds for bypassed blocks too: a prepared processor keeps NaN
                // and 1e30 out of its output even when it only passes the signal on.
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 32.0f) << b;
            }
    }
}

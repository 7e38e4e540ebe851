/*
 * Checks a stereo and ping-pong delay at several depths: the whole processor, its engine, and the
 * parts that glide the delay times, colour the repeats and duck the wet signal. The early tests
 * send clicks, bursts or square waves through and look for echoes at sample positions and levels
 * worked out from the parameters. The later ones run two engines or processors over the same input
 * and require equal output, by sample against by block, wide reads against narrow, cached
 * parameters against reapplied ones. Such pairs need the same parameters, seed and order of calls,
 * since each carries its history forward.
 */
#include "fx/effects/stereo_delay/DelayCharacterProcessor.h"
#include "fx/effects/stereo_delay/DelayDuckingDetector.h"
#include "fx/effects/stereo_delay/DelayTimeController.h"
#include "fx/effects/stereo_delay/MarlumeStereoDelay.h"
#include "fx/effects/stereo_delay/StereoDelayRackProcessor.h"
#include "fx/effects/stereo_delay/TapeDelayCharacter.h"
#include "tests/fx/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace marlume;
using namespace marlume::test;
using fx::StereoDelayRackProcessor;

namespace
{
constexpr double rate = 48000.0;
// Kept in double so that phases over long signals are computed precisely before being cut to
// float.
constexpr double twoPi = 6.283185307179586;

/** Free 250/375 ms, cross 0, ducking 0, width 1, wet only, cuts wide open. */
fx::RackEffectParameterBlock plainStereo (float feedback)
{
    // Times are not in the list: 250 and 375 ms are what the block holds unless 24 and 25 are
    // overridden, as later tests do. The tests count on them for echoes at 12000 and 18000
    // samples.
    return effectBlock ({{21, 1.0f}, {22, feedback}, {23, 0.0f}, {30, 20.0f}, {31, 22000.0f}, {32, 1.0f}, {33, 0.0f}, {36, 0.0f}});
}

// The same neutral setting under the ping-pong variant's own indices. One time, 89, serves both
// sides here, so successive repeats lie 12000 samples apart.
fx::RackEffectParameterBlock plainPingPong (float feedback)
{
    return effectBlock ({{86, 1.0f}, {87, feedback}, {88, 0.0f}, {89, 250.0f}, {91, 20.0f}, {92, 22000.0f}, {93, 1.0f}, {94, 0.0f}, {96, 0.0f}});
}

/** Free times in ms, feedback, cross-feedback and ducking for an engine; the rest as constructed. */
fx::StereoDelayParameters freeTimes (float leftMs, float rightMs, float feedback, float crossFeedback, float ducking)
{
    fx::StereoDelayParameters p;
    // Mode 0 takes the times in milliseconds, so no host tempo is needed.
    p.timeMode = 0;
    p.freeTimeLeftMs = leftMs, p.freeTimeRightMs = rightMs;
    p.feedback = feedback, p.crossFeedback = crossFeedback, p.ducking = ducking;
    return p;
}

// As the parameters are set before prepare, the delay starts at its target times. A glide from
// other lengths would move the first echoes off the exact positions the tests expect.
std::unique_ptr<StereoDelayRackProcessor> makeDelay (const fx::RackEffectParameterBlock& block, bool pingPong = false, double sampleRate = rate)
{
    auto delay = std::make_unique<StereoDelayRackProcessor> (makeRackCreationContext (3), pingPong);
    delay->setParameterState (block);
    delay->prepare (stereoSpec (sampleRate));
    return delay;
}
} // namespace

TEST (StereoDelay, EchoesSitAtTheFreeTimesAndFallByTheFeedback)
{
    auto delay = makeDelay (plainStereo (0.6f));
    auto signal = silence (40000);
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    processInBlocks (*delay, signal);

    // The search starts at sample 1 to leave out the click itself. 250 ms × 48 is 12000 and 375 ms
    // × 48 is 18000; the last search begins after the first left echo, so that it finds the second
    // one.
    EXPECT_EQ (peakIndex (signal.getReadPointer (0), 1, 20000), 12000);
    EXPECT_EQ (peakIndex (signal.getReadPointer (1), 1, 20000), 18000);
    EXPECT_EQ (peakIndex (signal.getReadPointer (0), 13000, 30000), 24000);

    // A 1 kHz burst: each repeat is 0.995 × feedback of the last.
    for (const auto feedback : {0.3f, 0.6f, 0.9f})
    {
        // A new delay for each feedback keeps old repeats out of the measurement. The burst lasts
        // 2400 samples, well short of the 12000 between repeats, so each window holds one repeat
        // and no overlap. At feedback 0.6 the ratio must be 0.597 within 0.003.
        auto burstDelay = makeDelay (plainStereo (feedback));
        auto burst = silence (12000 * 4);
        for (int i = 0; i < 2400; ++i)
            burst.setSample (0, i, 0.5f * (float)std::sin (twoPi * 1000.0 * i / rate));
        processInBlocks (*burstDelay, burst);

        const auto* left = burst.getReadPointer (0);
        const auto first = rms (left, 12000, 14400);
        const auto second = rms (left, 24000, 26400);
        const auto third = rms (left, 36000, 38400);
        EXPECT_NEAR (second / first, 0.995 * feedback, 0.005 * feedback) << feedback;
        EXPECT_NEAR (third / second, 0.995 * feedback, 0.005 * feedback) << feedback;
    }
}

TEST (StereoDelay, TempoDivisionsResolveToTheirLengths)
{
    struct Case
    {
        bool pingPong;
        float division;
        double bpm;
        double expectedSamples;
    };
    // Worked out from the beat: at 120 bpm a beat is 0.5 s and a dotted eighth 0.75 of it, 0.375 s
    // or 18000 samples. At 30 bpm two bars are eight beats of 2 s, 16 s, which the limit halves.
    // At 60 bpm a quarter is 1 s.
    const Case cases[]{
        {true, 9.0f, 120.0, 18000.0},  // "1/8D"
        {true, 19.0f, 30.0, 384000.0}, // "2/1" is 16 s, limited to 8
        {false, 10.0f, 60.0, 48000.0}, // "1/4"
    };
    for (const auto& c : cases)
    {
        // Ping-pong has a single division at 90; the stereo variant has one for each side, so both
        // are set to the same value and both targets can be checked alike.
        auto block = c.pingPong ? effectBlock ({{90, c.division}}) : effectBlock ({{27, c.division}, {28, c.division}});
        auto delay = makeDelay (block, c.pingPong);
        fx::RackHostContext host;
        host.bpm = c.bpm;
        host.bpmValid = true;
        delay->setHostContext (host);
        auto buffer = silence (64);
        delay->process (buffer);

        // Reads the target, not the current length, so a block of 64 samples is enough even if the
        // time is still gliding.
        const auto& target = delay->getEngine().getTimeController().getTargetSamples();
        EXPECT_NEAR (target[0], c.expectedSamples, 1e-6) << c.division;
        EXPECT_NEAR (target[1], c.expectedSamples, 1e-6) << c.division;
    }

    // A tempo the host did not vouch for, or a wild one, changes nothing it should not.
    auto delay = makeDelay (effectBlock ({{90, 9.0f}}), true);
    // One processor takes the tempos in turn. Only 1.0e6 is marked valid; taken literally, a
    // dotted eighth there lasts 2.16 samples, which still has to respect the minimum of 1.
    for (const auto bpm : {0.0, std::nan (""), 1.0e6, -5.0})
    {
        fx::RackHostContext host;
        host.bpm = bpm;
        host.bpmValid = std::isfinite (bpm) && bpm > 0.0;
        delay->setHostContext (host);
        auto buffer = silence (64);
        delay->process (buffer);
        const auto length = delay->getEngine().getTimeController().getTargetSamples()[0];
        EXPECT_TRUE (std::isfinite (length) && length >= 1.0 && length <= 8.0 * rate) << bpm;
    }
}

TEST (StereoDelay, PingPongAlternatesLeftRightLeft)
{
    auto delay = makeDelay (plainPingPong (0.8f), true);
    auto signal = silence (40000);
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    processInBlocks (*delay, signal);

    const auto* left = signal.getReadPointer (0);
    const auto* right = signal.getReadPointer (1);
    // Loose lower bounds show on which side each repeat lands; the opposite side must be
    // practically silent at the same moment. The exact loss per repeat is measured on the burst
    // further down.
    EXPECT_GT (std::abs (left[12000]), 0.5f);
    EXPECT_LT (std::abs (right[12000]), 1e-4f);
    EXPECT_GT (std::abs (right[24000]), 0.3f);
    EXPECT_LT (std::abs (left[24000]), 1e-4f);
    EXPECT_GT (std::abs (left[36000]), 0.2f);
    EXPECT_LT (std::abs (right[36000]), 1e-4f);

    // Each repeat is 0.995 × feedback of the one before, measured on a 1 kHz burst.
    auto burstDelay = makeDelay (plainPingPong (0.8f), true);
    auto burst = silence (40000);
    for (int i = 0; i < 2400; ++i)
        burst.setSample (0, i, 0.5f * (float)std::sin (twoPi * 1000.0 * i / rate));
    processInBlocks (*burstDelay, burst);
    // The burst enters on the left alone, so its first repeat is read on the left and its second
    // on the right. Expected ratio: 0.995 × 0.8 = 0.796.
    const auto first = rms (burst.getReadPointer (0), 12000, 14400);
    const auto second = rms (burst.getReadPointer (1), 24000, 26400);
    EXPECT_NEAR (second / first, 0.995 * 0.8, 0.005);
}

TEST (DelayTimeController, GlidesWithoutAStepAndRestartsFromWhereItIs)
{
    fx::DelayTimeController controller;
    fx::StereoDelayParameters p;
    p.timeMode = 0;
    p.freeTimeLeftMs = p.freeTimeRightMs = 250.0f;
    controller.applyParameterState (p, true);
    controller.prepare (rate);
    // Parameters applied before prepare take effect at once: the very first length is already
    // 12000, with no glide.
    EXPECT_EQ (controller.nextLengths()[0], 12000.0);

    p.freeTimeLeftMs = p.freeTimeRightMs = 500.0f;
    controller.applyParameterState (p, true);
    // 2400 samples are 50 ms at 48 kHz. The glide takes this long whatever the distance, so larger
    // changes move faster.
    EXPECT_EQ (controller.getGlideLength(), 2400);

    double previous = 12000.0, largestStep = 0.0;
    int samplesToArrive = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const auto length = controller.nextLengths()[0];
        largestStep = std::max (largestStep, std::abs (length - previous));
        // Records the last call that was still short of the target. At 5 samples per call the
        // 2400th call returns 23995 and the next one 24000, which gives 2400.
        if (length < 24000.0)
            samplesToArrive = i + 1;
        previous = length;
    }
    EXPECT_EQ (samplesToArrive, 2400);
    // The whole distance over the glide length is 5 samples per call, the slope of an even glide;
    // any larger step would be a jump in the read position.
    EXPECT_LE (largestStep, 12000.0 / 2400.0 + 1e-3);

    // A second change halfway restarts from the halfway length.
    p.freeTimeLeftMs = p.freeTimeRightMs = 250.0f;
    controller.applyParameterState (p, true);
    // Half of the glide down from 24000 to 12000 leaves the length at 18000.
    for (int i = 0; i < 1200; ++i)
        controller.nextLengths();
    p.freeTimeLeftMs = p.freeTimeRightMs = 1000.0f;
    controller.applyParameterState (p, true);
    // The new glide would move 12.5 samples per call, more than the tolerance of 1, so its first
    // call must return the starting point itself. Starting from either old end point would be 6000
    // samples off.
    EXPECT_NEAR (controller.nextLengths()[0], 18000.0, 1.0);

    // Link: both follow whichever time moved last.
    fx::DelayTimeController linked;
    fx::StereoDelayParameters q;
    q.timeMode = 0;
    q.link = true;
    linked.prepare (rate);
    linked.applyParameterState (q, true);
    // Only the right time changes, and the check reads the left target: 500 ms must have been
    // copied across as 24000 samples.
    q.freeTimeRightMs = 500.0f;
    linked.applyParameterState (q, true);
    EXPECT_EQ (linked.getTargetSamples()[0], 24000.0);
    // The common time is now the one that moved, so it wins over the 500 ms set before: 100 ms is
    // 4800 samples.
    q.freeTimeCommonMs = 100.0f;
    linked.applyParameterState (q, true);
    EXPECT_EQ (linked.getTargetSamples()[1], 4800.0);
}

TEST (StereoDelay, FullFeedbackWithHotInputStaysBounded)
{
    // Feedback 1 with cross-feedback 0.5 and short 20 and 31 ms loops would grow without end if
    // nothing limited the feedback path.
    auto delay = makeDelay (effectBlock ({{21, 1.0f}, {22, 1.0f}, {23, 0.5f}, {36, 0.0f}, {24, 20.0f}, {25, 31.0f}}));
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-4.0f, 4.0f); // +12 dBFS peaks
    float largest = 0.0f;
    // Integer division gives 468 blocks, just under five seconds.
    for (int block = 0; block < 48000 * 5 / 512; ++block)
    {
        auto buffer = silence (512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, noise (random));
        delay->process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
                largest = std::max (largest, std::abs (buffer.getSample (c, i)));
            }
    }
    // The bound is twice the input's peak of 4. The recovery count shows that the limiting alone
    // held the level: clearing the lines after an overflow would also keep the output small, but
    // would be counted.
    EXPECT_LE (largest, 8.0f);
    EXPECT_EQ (delay->getEngine().getRecoveryCount(), 0);
}

TEST (StereoDelay, ANonFiniteValueInTheEngineRecoversOnceAndEchoesAgain)
{
    fx::MarlumeStereoDelay engine;
    fx::StereoDelayParameters p;
    p.timeMode = 0;
    p.mix = 1.0f;
    p.ducking = 0.0f;
    p.feedback = 0.5f;
    engine.setParameters (p);
    engine.prepare (rate, 1);

    // Leaves an impulse in the delay lines, so the recovery has something to erase.
    engine.processWetSampleSanitised (1.0f, 1.0f, true);
    for (int i = 1; i < 100; ++i)
        engine.processWetSampleSanitised (0.0f, 0.0f, true);
    // The bad value comes as the 101st sample, long before the first impulse is due back at 12000.
    engine.processWetSampleSanitised (std::numeric_limits<float>::quiet_NaN(), 0.0f, true);
    EXPECT_EQ (engine.getRecoveryCount(), 1);

    // The first impulse is gone; a new one echoes 12000 samples later.
    float echo = 0.0f, ghost = 0.0f;
    // If the old impulse had survived, it would return at i = 11899, inside the window and away
    // from the new echo, and would count as a ghost.
    engine.processWetSampleSanitised (1.0f, 0.0f, true);
    for (int i = 1; i <= 12100; ++i)
    {
        const auto wet = engine.processWetSampleSanitised (0.0f, 0.0f, true);
        if (i == 12000)
            echo = wet[0];
        else
            ghost = std::max (ghost, std::abs (wet[0]));
    }
    // Still 1: the recovery left no bad value behind that would come round again with the
    // feedback.
    EXPECT_EQ (engine.getRecoveryCount(), 1);
    EXPECT_GT (std::abs (echo), 0.3f);
    EXPECT_LT (ghost, 0.2f);
}

TEST (StereoDelay, BucketBrigadeBandLimitsLongRepeats)
{
    // Gives the level of one echo against the input sine's RMS, 0.25/√2. With feedback 0 and a
    // 1000 ms delay the echo fills samples 48000 to 57600; the first 2400 are left out so the
    // character can settle.
    const auto echoGain = [] (double hz)
    {
        auto delay = makeDelay (effectBlock ({{21, 1.0f}, {22, 0.0f}, {23, 0.0f}, {24, 1000.0f}, {25, 1000.0f}, {30, 20.0f}, {31, 22000.0f}, {32, 1.0f}, {33, 0.0f}, {36, 0.0f}, {54, 1.0f}, {57, 1.0f}}));
        auto signal = silence (48000 + 9600);
        for (int i = 0; i < 9600; ++i)
            for (int c = 0; c < 2; ++c)
                signal.setSample (c, i, 0.25f * (float)std::sin (twoPi * hz * i / rate));
        processInBlocks (*delay, signal);
        return rms (signal.getReadPointer (0), 48000 + 2400, 48000 + 9600) / (0.25 / std::sqrt (2.0));
    };

    // The three tones lie well below, at and well above the 1500 Hz to which the cutoff is held at
    // this delay length.
    const auto low = echoGain (400.0), corner = echoGain (1500.0), high = echoGain (6000.0);
    EXPECT_GT (low, 0.1); // the expander's floor keeps quiet repeats down
    EXPECT_LT (corner, 0.8 * low);
    EXPECT_LT (high, 0.01 * low);

    fx::BbdDelayCharacter bbd;
    bbd.prepare (rate);
    // The cutoff falls as the delay grows: 4800 samples give 7782 Hz, and ten times the length
    // would give 778 Hz, which is raised to the floor of 1500.
    bbd.setLengths ({48000.0, 4800.0});
    EXPECT_FLOAT_EQ (bbd.getCutoffTargetHz (0), 1500.0f); // 778 Hz raised
    EXPECT_NEAR (bbd.getCutoffTargetHz (1), 7782.4f, 0.1f);
}

TEST (StereoDelay, TapeReadOffsetCarriesWowAndFlutter)
{
    fx::TapeDelayCharacter tape;
    tape.prepare (rate, 99);
    std::vector<double> left;
    // Over 100 s each frequency probed below completes whole cycles, 37 for 0.37 Hz and 510 for
    // 5.1 Hz, so the components can be told apart although some differ by a fraction of a hertz.
    const int n = (int)(rate * 100.0);
    left.reserve ((size_t)n);
    for (int i = 0; i < n; ++i)
        left.push_back (tape.advanceReadModulationSamples()[0]);

    // Converts milliseconds to samples, 48 per ms. The slow wander then has 0.14 × 48 = 6.72
    // samples and a partner at 0.31 of that; the faster flutter has 1.06 samples and a partner at
    // 0.23 of it.
    const auto perMs = rate * 0.001;
    EXPECT_NEAR (amplitudeAt (left, 0.37, rate), 0.14 * perMs, 0.03 * 0.14 * perMs);
    EXPECT_NEAR (amplitudeAt (left, 0.73, rate), 0.14 * 0.31 * perMs, 0.05 * 0.14 * 0.31 * perMs);
    EXPECT_NEAR (amplitudeAt (left, 5.1, rate), 0.022 * perMs, 0.03 * 0.022 * perMs);
    EXPECT_NEAR (amplitudeAt (left, 7.3, rate), 0.022 * 0.23 * perMs, 0.1 * 0.022 * 0.23 * perMs);
    // 3 Hz is a control point between the two groups, where nothing should show.
    EXPECT_LT (amplitudeAt (left, 3.0, rate), 0.01 * perMs);
}

TEST (StereoDelay, TapeHysteresisSaturatesAndRemembersItsPath)
{
    // The function keeps nothing itself: its memory lives in the state passed in, so the 64
    // repeated steps let the magnetisation settle at the strong field before it is read.
    fx::TapeDelayCharacter::ChannelState state;
    // Saturation: a 16× input gives nowhere near 16× output.
    for (int i = 0; i < 64; ++i)
        fx::TapeDelayCharacter::processHysteresis (state, 8.0f);
    const auto saturated = fx::TapeDelayCharacter::processHysteresis (state, 8.0f);
    EXPECT_GT (saturated, 1.5f);
    EXPECT_LE (saturated, 2.05f + 1e-3f);

    // Memory: the same field gives different magnetisation rising and falling.
    fx::TapeDelayCharacter::ChannelState loop;
    float rising = 0.0f, falling = 0.0f;
    // Samples 0 and 100 of the 200-sample sine both sit at zero field, one on the way up and one
    // on the way down. A curve without memory would give the same output at both. The third cycle
    // is used so that the unmagnetised start no longer matters.
    for (int cycle = 0; cycle < 3; ++cycle)
        for (int i = 0; i < 200; ++i)
        {
            const auto x = 0.5f * (float)std::sin (twoPi * i / 200.0);
            const auto y = fx::TapeDelayCharacter::processHysteresis (loop, x);
            if (cycle == 2 && i == 0)
                rising = y;
            if (cycle == 2 && i == 100)
                falling = y;
        }
    EXPECT_GT (std::abs (rising - falling), 0.01f);
}

TEST (StereoDelay, CleanCharacterAtFullAmountIsTransparent)
{
    fx::DelayCharacterProcessor character;
    character.setType (0);
    character.setAmountTarget (1.0f);
    character.prepare (rate, 5);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
    for (int i = 0; i < 4800; ++i)
    {
        // The character is advanced once per sample before its read and write stages, with each
        // side's delay length. Type 0 at full amount must hand both stages' input back exactly,
        // not just closely.
        character.advance ({12000.0, 18000.0});
        const std::array<float, 2> x{noise (random), noise (random)};
        EXPECT_EQ (character.processRead (x), x);
        EXPECT_EQ (character.processWrite (x), x);
    }
    // Type 0 must not move the read position either, or the echo times would waver.
    EXPECT_EQ (character.getModulationOffsets()[0], 0.0);
}

TEST (StereoDelay, DuckingTakesTheWet30dBDownUnderAFullScaleSquare)
{
    fx::DelayDuckingDetector detector;
    detector.prepare (rate);
    detector.amount = 1.0f;
    float gain = 1.0f;
    for (int i = 0; i < 4800; ++i)
    {
        // Twenty-four samples high and 24 low make a period of 48. The magnitude stays at 1
        // throughout, so the detector sees a constant level and its gain can settle; −30 dB is a
        // gain of about 0.032.
        const auto level = (i / 24) % 2 == 0 ? 1.0f : -1.0f; // 1 kHz square
        gain = detector.processGain (level, level);
    }
    EXPECT_NEAR (20.0f * std::log10 (gain), -30.0f, 0.1f);

    // Through the processor: the echo of a click after a square-wave burst
    // is 30 dB below the undocked echo while the square plays on.
    const auto echoUnder = [] (float ducking)
    {
        // The 100 ms delay equals 4800 samples, so the square's echo fills the second half of the
        // signal. Only the last quarter is measured, when the ducking has had time to settle, and
        // the ratio of the two runs cancels whatever else the path does to the level.
        auto delay = makeDelay (effectBlock ({{21, 1.0f}, {22, 0.0f}, {23, 0.0f}, {24, 100.0f}, {25, 100.0f}, {30, 20.0f}, {31, 22000.0f}, {32, 1.0f}, {33, ducking}, {36, 0.0f}}));
        auto signal = silence (9600);
        for (int i = 0; i < 9600; ++i)
            for (int c = 0; c < 2; ++c)
                signal.setSample (c, i, (i / 24) % 2 == 0 ? 1.0f : -1.0f);
        processInBlocks (*delay, signal);
        // Wet only: the output is the square's echo, ducked by the square itself.
        return rms (signal.getReadPointer (0), 7200, 9600);
    };
    EXPECT_NEAR (20.0 * std::log10 (echoUnder (1.0f) / echoUnder (0.0f)), -30.0, 0.5);
}

TEST (StereoDelay, BypassBringsTheDryBackWhileEchoesRingOn)
{
    auto block = effectBlock ({{21, 0.5f}, {22, 0.5f}, {23, 0.0f}, {24, 100.0f}, {25, 100.0f}, {33, 0.0f}, {36, 0.0f}});
    auto delay = makeDelay (block);
    // The click goes through before the bypass is switched on, so its echo is already on its way
    // in the left line.
    auto signal = silence (512);
    signal.setSample (0, 0, 1.0f);
    delay->process (signal);

    block.values[35] = 1.0f;
    delay->setParameterState (block);
    auto constant = silence (12000);
    for (int i = 0; i < 12000; ++i)
        constant.setSample (1, i, 1.0f); // dry on the right; the echo is on the left
    processInBlocks (*delay, constant);

    // An equal-power mix at 0.5 gives the dry a gain of cos(π/4) = 0.707.
    const auto dry = std::cos (0.5f * 1.5707963f);
    // After 1200 samples, one time constant of 25 ms, the dry has covered 63% of the way from
    // 0.707 to 1, about 0.892. After 12000 samples, ten constants, it has practically arrived.
    EXPECT_NEAR (constant.getSample (1, 1199), dry + (1.0f - dry) * (1.0f - std::exp (-1.0f)), 0.02f);
    EXPECT_NEAR (constant.getSample (1, 11999), 1.0f, 1e-3f);
    // The echo of the click still arrives at 100 ms (4800 samples after it, 4288 into this run).
    EXPECT_GT (std::abs (constant.getSample (0, 4800 - 512)), 0.2f);
    // The second repeat comes another 4800 samples on. That it is weaker shows the feedback still
    // decaying under bypass.
    EXPECT_LT (std::abs (constant.getSample (0, 4800 - 512 + 4800)), std::abs (constant.getSample (0, 4800 - 512)));

    // The rack's bypass behaves the same.
    auto rackBypassed = makeDelay (effectBlock ({{21, 1.0f}, {36, 0.0f}}));
    auto x = silence (4800);
    for (int i = 0; i < 4800; ++i)
        x.setSample (0, i, 0.5f);
    rackBypassed->processBypassed (x);
    EXPECT_NEAR (x.getSample (0, 4799), 0.5f * (1.0f - std::exp (-4.0f)), 0.005f);
}

TEST (StereoDelay, TailEstimateAndTailEnd)
{
    auto noFeedback = makeDelay (plainStereo (0.0f));
    // Without feedback the tail is the longer of the two times. With full feedback it would never
    // end by calculation, and the estimate stops at 30 s.
    EXPECT_NEAR (noFeedback->getEstimatedTailSeconds(), 0.375, 1e-9);
    auto fullFeedback = makeDelay (plainStereo (1.0f));
    EXPECT_EQ (fullFeedback->getEstimatedTailSeconds(), 30.0);
    // Built by hand because makeDelay would prepare it.
    auto unprepared = std::make_unique<StereoDelayRackProcessor> (makeRackCreationContext (3), false);
    EXPECT_EQ (unprepared->getEstimatedTailSeconds(), 0.0);

    // The tail ends half a second after the last block above 1e-5 RMS; the
    // RMS takes each side's echo (left at 250 ms, right at 375 ms).
    for (const auto channel : {0, 1})
    {
        auto delay = makeDelay (plainStereo (0.0f));
        auto signal = silence (512);
        signal.setSample (channel, 0, 1.0f);
        delay->process (signal);
        EXPECT_TRUE (delay->isTailActive());
        int lastLoud = 0, end = 0;
        // Stops at the first block that reports the tail over. If that never happens end stays 0,
        // and the difference checked below turns negative and fails.
        for (int block = 1; block < 200 && end == 0; ++block)
        {
            auto quiet = silence (512);
            delay->process (quiet);
            if (delay->getLastRms() > 1e-5f)
                lastLoud = block;
            if (!delay->isTailActive())
                end = block;
        }
        EXPECT_GE (lastLoud, (channel == 0 ? 12000 : 18000) / 512) << channel; // the echo's block
        // Half a second is 46.9 blocks of 512, rounded up to 47. The tail counts in whole blocks
        // from the last loud one, block 23 or later for the left echo and 35 or later for the
        // right.
        EXPECT_EQ (end - lastLoud, (24000 + 511) / 512) << channel;
    }
}

TEST (StereoDelay, RatesAbove192kHzKeepTheirTimes)
{
    for (const auto sampleRate : {44100.0, 192000.0, 384000.0})
    {
        auto delay = makeDelay (plainStereo (0.0f), false, sampleRate);
        auto buffer = silence (16);
        delay->process (buffer);
        // 250 ms is 11025 samples at 44.1 kHz and 96000 at 384 kHz. The lines must also hold the
        // full 8 s at each rate, 3072000 samples at the highest.
        EXPECT_NEAR (delay->getEngine().getTimeController().getTargetSamples()[0], 0.25 * sampleRate, 1e-6) << sampleRate;
        EXPECT_GE (delay->getEngine().getLines().getCapacity(), (std::uint64_t) (8.0 * sampleRate)) << sampleRate;
    }
}

TEST (StereoDelay, BlocksGiveTheSamplesOfTheSamplePath)
{
    // One engine sample by sample, one in blocks of odd sizes: clean at rest
    // (where the blocks take their settled path), a glide to a new time, a
    // short delay, ping-pong, a tape stretch and back to clean, hot input
    // that drives the feedback's soft limit.
    struct Stage
    {
        const char* name;
        void (*edit) (fx::StereoDelayParameters&);
    };
    // The edits add up on one parameter set: the tape stage still runs ping-pong at full feedback
    // from the stage before, and the mix of 0.6 lasts to the end. Moving a stage therefore changes
    // what the later ones test.
    const Stage stages[]{
        {"clean at rest", [] (fx::StereoDelayParameters&) {}},
        {"new time and mix", [] (fx::StereoDelayParameters& p) { p.freeTimeLeftMs = 90.0f; p.mix = 0.6f; }},
        {"shortest time", [] (fx::StereoDelayParameters& p) { p.freeTimeLeftMs = p.freeTimeRightMs = 0.1f; }},
        {"ping-pong, full feedback", [] (fx::StereoDelayParameters& p) { p.routing = 1; p.feedback = 1.0f; p.freeTimeLeftMs = 40.0f; p.freeTimeRightMs = 55.0f; }},
        {"tape", [] (fx::StereoDelayParameters& p) { p.character = 2; }},
        {"clean again, no ducking", [] (fx::StereoDelayParameters& p) { p.character = 0; p.ducking = 0.0f; p.routing = 0; }},
    };

    auto p = freeTimes (20.0f, 31.0f, 0.7f, 0.3f, 0.4f);
    fx::MarlumeStereoDelay bySample, byBlock;
    for (auto* engine : {&bySample, &byBlock})
    {
        engine->setParameters (p);
        // The same seed for both, since the tape's modulation starts from it.
        engine->prepare (rate, 7);
    }

    std::minstd_rand random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr int stageLength = 24000;
    std::vector<float> inL (stageLength), inR (stageLength), wetL (stageLength), wetR (stageLength), dry (stageLength), wet (stageLength);
    const int blockSizes[]{1, 7, 64, 300, 4096};
    for (std::size_t s = 0; s < std::size (stages); ++s)
    {
        stages[s].edit (p);
        // Both engines get the change at the same sample, the start of a stage, so their glides
        // run in step.
        bySample.setParameters (p);
        byBlock.setParameters (p);

        // Bursts with silence between them; hot (±8) in the ping-pong stage.
        const auto level = s == 3 ? 8.0f : 0.5f;
        for (int i = 0; i < stageLength; ++i)
        {
            const auto on = (i / 3000) % 2 == 0;
            inL[(size_t)i] = on ? level * noise (random) : 0.0f;
            inR[(size_t)i] = on ? level * noise (random) : 0.0f;
        }

        // Cycles through the sizes and cuts the last block to fit. Neither engine is reset between
        // stages, so delay lines and glides carry over.
        for (int start = 0, b = 0; start < stageLength; ++b)
        {
            const auto n = std::min (blockSizes[(size_t)b % std::size (blockSizes)], stageLength - start);
            byBlock.processBlock (inL.data() + start, inR.data() + start, wetL.data() + start, wetR.data() + start, dry.data() + start, wet.data() + start, n);
            start += n;
        }

        auto worst = 0.0f;
        for (int i = 0; i < stageLength; ++i)
        {
            // The gains are read right after each sample because the getters give the current
            // value, while the block call has written one gain per sample into its arrays.
            const auto expected = bySample.processWetSampleSanitised (inL[(size_t)i], inR[(size_t)i], true);
            ASSERT_EQ (dry[(size_t)i], bySample.getDryGain()) << stages[s].name << " " << i;
            ASSERT_EQ (wet[(size_t)i], bySample.getWetGain()) << stages[s].name << " " << i;
            // The block path's ducking exp is within 1.5e-7 relative of the library's.
            worst = std::max ({worst, std::abs (wetL[(size_t)i] - expected[0]) / std::max (1.0f, std::abs (expected[0])),
                               std::abs (wetR[(size_t)i] - expected[1]) / std::max (1.0f, std::abs (expected[1]))});
        }
        EXPECT_LT (worst, 3.0e-7f) << stages[s].name;
        EXPECT_EQ (byBlock.getRecoveryCount(), bySample.getRecoveryCount()) << stages[s].name;
    }
}

TEST (StereoDelay, TinyToneStatesAreFlushedInBlocksAsSampleBySample)
{
    // The tone's states are flushed to 0 below 1e-20. Without ducking (whose
    // block exp is a close approximation) the blocks' settled runs give the
    // sample path's bits exactly: loud bursts, then input around the floor so
    // the states cross it again and again, then silence into the floor.
    auto p = freeTimes (5.0f, 7.0f, 0.6f, 0.25f, 0.0f);
    p.lowCutHz = 400.0f;
    fx::MarlumeStereoDelay bySample, byBlock;
    for (auto* engine : {&bySample, &byBlock})
    {
        engine->setParameters (p);
        engine->prepare (rate, 7);
    }

    std::minstd_rand random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr int length = 48000;
    std::vector<float> inL (length), inR (length), wetL (length), wetR (length), dry (length), wet (length);
    for (int i = 0; i < length; ++i)
    {
        // Three levels in turn: loud bursts of 0.5, noise of up to 3e-20 around the 1e-20 floor,
        // then pure silence.
        const auto level = i < 6000 ? 0.5f : i < 30000 ? 3.0e-20f : 0.0f;
        inL[(size_t)i] = level * noise (random);
        inR[(size_t)i] = level * noise (random);
    }
    for (int start = 0, b = 0; start < length; ++b)
    {
        const int sizes[]{512, 3, 4096, 64};
        const auto n = std::min (sizes[b % 4], length - start);
        byBlock.processBlock (inL.data() + start, inR.data() + start, wetL.data() + start, wetR.data() + start, dry.data() + start, wet.data() + start, n);
        start += n;
    }

    int tiny = 0;
    for (int i = 0; i < length; ++i)
    {
        const auto expected = bySample.processWetSampleSanitised (inL[(size_t)i], inR[(size_t)i], true);
        // Counts non-zero outputs under 1e-19 as evidence that the run got down there; more than
        // 1000 are required, or the exact match would prove little.
        tiny += std::abs (expected[0]) < 1.0e-19f && expected[0] != 0.0f;
        // Compares bits, not values: +0 and −0 are equal to ==, but differ here.
        ASSERT_EQ (std::memcmp (&wetL[(size_t)i], &expected[0], sizeof (float)), 0) << i << ": " << wetL[(size_t)i] << " against " << expected[0];
        ASSERT_EQ (std::memcmp (&wetR[(size_t)i], &expected[1], sizeof (float)), 0) << i << ": " << wetR[(size_t)i] << " against " << expected[1];
    }
    EXPECT_GT (tiny, 1000) << "the run never reached the floor";
}

TEST (StereoDelay, SettledRunsLeaveTheLevelMatchersWhereTheSamplePathDoes)
{
    // At rest the clean character only steps its level matchers' powers,
    // which a later change of character hears: after every block, of odd and
    // even sizes, they must hold the sample path's bits, and the wet pairs
    // and recoveries be the sample path's. 22.05 to 384 kHz, quiet and hot
    // input (the feedback's soft limit), NaN, infinite, ±32 and denormal
    // input (which the caller should have cleaned: the engine recovers).
    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        const auto p = freeTimes (3.1f, 4.7f, 0.8f, 0.3f, 0.3f);
        fx::MarlumeStereoDelay bySample, byBlock;
        for (auto* engine : {&bySample, &byBlock})
        {
            engine->setParameters (p);
            engine->prepare (sampleRate, 7);
        }

        std::minstd_rand random (13);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        int block = 0;
        for (const auto n : {4096, 1, 2, 3, 7, 64, 255, 256, 4096, 5})
        {
            // Quiet and hot blocks alternate by their place in the list, so the two 4096-sample
            // blocks, first and ninth, are both quiet, while the single sample after the first is
            // hot.
            const auto level = block++ % 2 == 0 ? 0.5f : 8.0f;
            std::vector<float> inL ((size_t)n), inR ((size_t)n), out[4];
            for (int i = 0; i < n; ++i)
                inL[(size_t)i] = level * noise (random), inR[(size_t)i] = level * noise (random);
            // Only this block carries the bad values; the later ones then show that both engines
            // recovered to the same state. 1.0e-39 is below the smallest normal float, about
            // 1.2e-38.
            if (n == 255)
            {
                inL[17] = std::numeric_limits<float>::quiet_NaN(), inR[40] = -std::numeric_limits<float>::infinity();
                inL[90] = 32.0f, inR[91] = -32.0f, inL[120] = 1.0e-39f;
            }
            for (auto& v : out)
                v.resize ((size_t)n);
            byBlock.processBlock (inL.data(), inR.data(), out[0].data(), out[1].data(), out[2].data(), out[3].data(), n);
            auto worst = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const auto wet = bySample.processWetSampleSanitised (inL[(size_t)i], inR[(size_t)i], true);
                // (The block path's ducking exp is within 1.5e-7 relative of the library's.)
                for (int c = 0; c < 2; ++c)
                    worst = std::max (worst, std::abs (out[(size_t)c][(size_t)i] - wet[(size_t)c]) / std::max (1.0f, std::abs (wet[(size_t)c])));
            }
            EXPECT_LT (worst, 3.0e-7f) << sampleRate << " Hz, block of " << n;
            EXPECT_EQ (byBlock.getRecoveryCount(), bySample.getRecoveryCount()) << sampleRate << " Hz, block of " << n;

            // Read after each block, not just at the end, so a mismatch points to the block size
            // that caused it.
            const auto expected = bySample.getCharacter().getRestingPowers(), actual = byBlock.getCharacter().getRestingPowers();
            EXPECT_EQ (std::memcmp (&actual.read, &expected.read, sizeof (float)), 0) << sampleRate << " Hz, block of " << n;
            EXPECT_EQ (std::memcmp (&actual.write, &expected.write, sizeof (float)), 0) << sampleRate << " Hz, block of " << n;
        }
    }
}

TEST (StereoDelay, ARepeatedParameterBlockSoundsAsOneAppliedEveryBlock)
{
    // One delay of each kind is handed its block before every block, as the
    // rack does, and applies it only when it changed; its twin applies it
    // every block. Edits, the effect's bypass and the rack's bypass come and
    // go; both must give the same samples.
    for (const auto pingPong : {false, true})
    {
        const auto first = pingPong ? plainPingPong (0.6f) : plainStereo (0.6f);
        auto edited = first;
        // The two variants keep feedback, mix and bypass at different indices: 22, 21 and 35 for
        // stereo, 87, 86 and 95 for ping-pong.
        edited.values[pingPong ? 87u : 22u] = 0.3f;
        edited.values[pingPong ? 86u : 21u] = 0.5f;
        auto bypassed = edited;
        bypassed.values[pingPong ? 95u : 35u] = 1.0f;

        auto cached = makeDelay (first, pingPong);
        auto everyBlock = makeDelay (first, pingPong);
        std::minstd_rand random (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        auto worst = 0.0f;
        for (int block = 0; block < 400; ++block)
        {
            // Blocks 0 to 99 use the first set, 100 to 199 the edited one, 200 to 259 the effect's
            // bypass, then the edited set again. The rack's bypass covers 300 to 339. Each set
            // stays for many blocks, so the cached delay has unchanged repeats to skip.
            const auto& parameters = block < 100 ? first : block < 200 ? edited : block < 260 ? bypassed : edited;
            const auto rackBypass = block >= 300 && block < 340;
            juce::AudioBuffer<float> a (2, 256);
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 2; ++c)
                    a.setSample (c, i, block % 8 < 2 ? noise (random) : 0.0f);
            auto b = a;

            cached->setParameterState (parameters);
            everyBlock->setParameterState (parameters);
            // Forces the work that the other delay may leave out. It has to follow
            // setParameterState, so that it applies the block just handed over.
            everyBlock->applyParameterState (rackBypass);
            if (rackBypass)
            {
                cached->processBypassed (a);
                everyBlock->processBypassed (b);
            }
            else
            {
                cached->process (a);
                everyBlock->process (b);
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        }
        EXPECT_EQ (worst, 0.0f) << (pingPong ? "ping-pong" : "stereo");
    }
}

TEST (StereoDelay, WideReadsGiveTheSamplesOfNarrowOnes)
{
    // With AVX a settled run reads four samples of a channel as one vector
    // of doubles: bit for bit the SSE pairs' sums. Clean and ping-pong at
    // rest, 22.05 and 384 kHz, blocks of 1 to 4,096, NaN and infinite input.
    fx::MarlumeStereoDelay probe;
    // The probe is prepared before it is asked whether it reads wide; without AVX there would be
    // nothing to compare.
    probe.prepare (rate, 7);
    if (!probe.usesWideReads())
        GTEST_SKIP() << "no AVX here";

    for (const auto sampleRate : {22050.0, 48000.0, 384000.0})
    {
        auto p = freeTimes (3.1f, 4.7f, 0.8f, 0.2f, 0.3f);
        // Ping-pong runs at 48 kHz, the plain routing at the two other rates.
        p.routing = sampleRate == 48000.0 ? 1 : 0;
        fx::MarlumeStereoDelay wide, narrow;
        for (auto* engine : {&wide, &narrow})
        {
            engine->setParameters (p);
            engine->prepare (sampleRate, 7);
        }
        // Switched off after prepare. The check on the other engine makes sure that the two really
        // take different paths.
        narrow.setWideReads (false);
        ASSERT_TRUE (wide.usesWideReads());

        std::minstd_rand random (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        int mismatches = 0;
        for (const auto n : {4096, 1, 7, 300, 4096, 64, 4096})
        {
            std::vector<float> inL ((size_t)n), inR ((size_t)n);
            for (int i = 0; i < n; ++i)
                inL[(size_t)i] = noise (random), inR[(size_t)i] = noise (random);
            // After the bad values both engines must go on alike, through the long blocks that
            // follow.
            if (n == 300)
                inL[17] = std::numeric_limits<float>::quiet_NaN(), inR[40] = std::numeric_limits<float>::infinity();
            std::vector<float> a[4], b[4];
            for (auto& v : a)
                v.resize ((size_t)n);
            for (auto& v : b)
                v.resize ((size_t)n);
            wide.processBlock (inL.data(), inR.data(), a[0].data(), a[1].data(), a[2].data(), a[3].data(), n);
            narrow.processBlock (inL.data(), inR.data(), b[0].data(), b[1].data(), b[2].data(), b[3].data(), n);
            // Compares the bits of the two wet channels, counting at most one mismatch per channel
            // and block.
            for (int k = 0; k < 2; ++k)
                mismatches += std::memcmp (a[k].data(), b[k].data(), sizeof (float) * (size_t)n) != 0;
        }
        EXPECT_EQ (mismatches, 0) << sampleRate;
    }
}

#include "fx/effects/micro_grain/MicroGrainRackProcessor.h"
#include "fx/effects/EffectDescriptors.h"
#include "tests/fx/effects/micro_grain/MicroGrainProcessorRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace marlume;
using test::MicroGrainRig;
using S = fx::MicroGrainParameterStore;

namespace
{
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t)a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Magnitude of one frequency in the left channel of [from, to). */
double toneLevel (const juce::AudioBuffer<float>& b, double hz, double rate, int from, int to)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i)
    {
        const auto w = 2.0 * std::numbers::pi * hz * i / rate;
        re += b.getSample (0, i) * std::cos (w);
        im += b.getSample (0, i) * std::sin (w);
    }
    return std::sqrt (re * re + im * im) / (to - from);
}
} // namespace

TEST (MicroGrainRackProcessor, DescriptorMakesTheProcessorAndItsBareEditor)
{
    const auto descriptor = fx::createMicroGrainDescriptor();
    ASSERT_TRUE (descriptor.isComplete());
    EXPECT_NE (descriptor.createEditor (fx::RackEditorCreationContext{}), nullptr);

    const auto processor = descriptor.createProcessor (test::makeRackCreationContext (5));
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (processor.get()) % 64, 0u);
    EXPECT_EQ (processor->getParameterBankKind(), 6);
    EXPECT_EQ (processor->getParameterBankIndex(), 4);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_TRUE (processor->hasTail());
    EXPECT_NE (dynamic_cast<fx::HoldAudioCarrier*> (processor.get()), nullptr);
}

TEST (MicroGrainRackProcessor, UnpreparedMonoAndEmptyBuffersPassUntouched)
{
    const auto noisy = [] (int channels)
    {
        auto b = test::drumLoop (48000.0, 1024);
        juce::AudioBuffer<float> out (channels, 1024);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, 0, b, c % 2, 0, 1024);
        return out;
    };

    for (const auto spec : {fx::RackProcessSpec{0.0, 512, 2}, fx::RackProcessSpec{48000.0, 0, 2}, fx::RackProcessSpec{48000.0, 512, 1}})
    {
        fx::MicroGrainRackProcessor p (test::makeRackCreationContext (1));
        p.prepare (spec);
        auto buffer = noisy (2);
        const auto copy = buffer;
        p.process (buffer);
        p.processBypassed (buffer);
        p.processTail (buffer);
        EXPECT_TRUE (identical (buffer, copy)) << spec.sampleRate << " " << spec.maximumBlockSize << " " << spec.numChannels;
    }

    MicroGrainRig rig;
    auto mono = noisy (1);
    const auto monoCopy = mono;
    rig.processor->process (mono);
    EXPECT_TRUE (identical (mono, monoCopy));
    juce::AudioBuffer<float> empty (2, 0);
    rig.processor->process (empty);
    EXPECT_EQ (rig.processor->getSampleClock(), 0u);
}

// Outside 44.1..192 kHz the effect sizes and times itself for the nearest
// rate of that range and plays: a user at 22.05 or 384 kHz hears it, with
// finite output, as at any rate inside.
TEST (MicroGrainRackProcessor, PlaysAtEveryHostRate)
{
    struct Case
    {
        double rate;
        double effectiveRate;
        std::uint64_t historyFrames;
    };
    const Case cases[]{{22050.0, 44100.0, 352800}, {32000.0, 44100.0, 352800}, {44100.0, 44100.0, 352800},
                       {96000.0, 96000.0, 768000}, {192000.0, 192000.0, 1536000}, {384000.0, 192000.0, 1536000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        MicroGrainRig rig (c.rate);
        EXPECT_EQ (rig.processor->getEffectiveSampleRate(), c.effectiveRate);
        EXPECT_EQ (rig.processor->getHistory().getCapacityFrames(), c.historyFrames);
        EXPECT_TRUE (rig.processor->acceptsHoldAudio (test::makeSnapshot (48000.0, 1000, test::sine (200.0, 48000.0))));

        // All wet, a micro-loop and a grain cloud on two seconds of drums.
        for (const auto algorithm : {0.0f, 3.0f})
        {
            rig.parameters = test::microGrainBlock ({{S::mixIndex, 1.0f}, {S::algorithmIndex, algorithm}, {S::activityIndex, 1.0f}});
            const auto length = (int)(2.0 * c.rate);
            const auto input = test::drumLoop (c.rate, length);
            auto audio = input;
            rig.run (audio);

            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    finite = finite && std::isfinite (audio.getSample (ch, i));
            EXPECT_TRUE (finite) << "algorithm " << algorithm;

            // The second second: the wet signal at least -20 dB of the
            // input, and not the input passed through.
            const auto from = length / 2;
            const auto in = test::energy (input, from);
            EXPECT_GT (test::energy (audio, from), 0.01 * in) << "algorithm " << algorithm;
            EXPECT_GT (test::relativeDifference (audio, input, from), 0.01) << "algorithm " << algorithm;
        }
        EXPECT_TRUE (rig.processor->isTailActive());
    }
}

TEST (MicroGrainRackProcessor, TimeFollowsTheModeTheTempoAndTheRate)
{
    struct Case
    {
        double rate;
        float mode;
        float time;
        std::uint32_t samples;
    };
    const Case cases[]{
        {48000.0, 0.0f, 0.5f, 8000},   // 1/8T at 120 BPM
        {48000.0, 0.0f, 1.0f, 192000}, // 2/1
        {48000.0, 1.0f, 0.0f, 960},    // 20 ms
        {48000.0, 1.0f, 1.0f, 192000}, // 4 s
        {44100.0, 1.0f, 0.0f, 882},
    };
    for (const auto& c : cases)
    {
        MicroGrainRig rig (c.rate);
        rig.parameters = test::microGrainBlock ({{S::timeModeIndex, c.mode}, {S::timeIndex, c.time}});
        auto audio = test::sineBuffer (200.0, c.rate, 256);
        rig.run (audio);
        EXPECT_EQ (rig.processor->getTimeSamples(), c.samples) << c.rate << " " << c.mode << " " << c.time;
    }
}

TEST (MicroGrainRackProcessor, AFamilyChangeCrossfadesAndAChangeInsideAFamilyDoesNot)
{
    MicroGrainRig rig;
    auto audio = test::sineBuffer (200.0, 48000.0, 512);

    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}});
    rig.run (audio);
    EXPECT_EQ (rig.processor->getSelectedFamily(), fx::MicroGrainFamily::granularCloud) << "the first block selects directly";
    EXPECT_EQ (rig.processor->getTransition().getStepsRemaining(), 0);

    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 5.0f}});
    rig.run (audio);
    EXPECT_EQ (rig.processor->getTransition().getStepsRemaining(), 0) << "Cloud Veil -> Onset Cascade";

    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 9.0f}});
    rig.run (audio);
    EXPECT_EQ (rig.processor->getSelectedFamily(), fx::MicroGrainFamily::multiDelay);
    EXPECT_EQ (rig.processor->getTransition().getStepsRemaining(), 7680 - 512) << "160 ms, one step per sample";

    rig.processor->reset();
    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 6.0f}});
    rig.run (audio);
    EXPECT_EQ (rig.processor->getSelectedFamily(), fx::MicroGrainFamily::glitch);
    EXPECT_EQ (rig.processor->getTransition().getStepsRemaining(), 0);
    EXPECT_EQ (rig.processor->getTransition().getCurrentFamily(), 2);
}

// MIDI only: a note-on opens a slice of what is playing, the next closes it
// and the engine replays it. Nothing without notes.
TEST (MicroGrainRackProcessor, AMidiNoteReplaysTheCurrentAudio)
{
    const auto render = [] (bool notes)
    {
        MicroGrainRig rig;
        rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::mixIndex, 1.0f}, {S::triggerSourceIndex, 1.0f}, {S::spaceIndex, 0.0f}});
        auto audio = test::sineBuffer (440.0, 48000.0, 48000);
        for (int start = 0; start < audio.getNumSamples(); start += 480)
        {
            const bool note = notes && start % 4800 == 0;
            if (note)
                rig.block (audio, start, 480, {{17, 60}});
            else
                rig.block (audio, start, 480);
        }
        return audio;
    };

    const auto silent = render (false);
    EXPECT_LT (silent.getMagnitude (0, 9600, 38400), 1.0e-4f);

    const auto played = render (true);
    const auto at440 = toneLevel (played, 440.0, 48000.0, 9600, 48000);
    EXPECT_GT (at440, 0.02);
    EXPECT_GT (at440, 20.0 * toneLevel (played, 1000.0, 48000.0, 9600, 48000));
}

// Onset Cascade A waits 32 ms (1,536 samples) before the same slice plays
// again; the clock ticks every 20 ms. A new slice plays at once.
TEST (MicroGrainRackProcessor, TheSameSliceCannotRetriggerInsideTheProfileInterval)
{
    MicroGrainRig rig;
    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 5.0f}, {S::triggerSourceIndex, 1.0f}, {S::timeModeIndex, 1.0f}, {S::timeIndex, 0.0f}});
    auto audio = test::sineBuffer (300.0, 48000.0, 96000);

    std::uint64_t lastTime = 0, lastSlice = 0;
    bool seen = false;
    int sameSliceRetriggers = 0, newSliceInsideGap = 0;
    for (int start = 0; start < audio.getNumSamples(); start += 64)
    {
        if (start % 9600 == 64)
            rig.block (audio, start, 64, {{36, 60}}); // 100 samples after a tick
        else
            rig.block (audio, start, 64);

        const auto& p = *rig.processor;
        if (!p.hasTriggered() || (seen && p.getLastTriggerTime() == lastTime))
            continue;
        if (seen)
        {
            const auto gap = p.getLastTriggerTime() - lastTime;
            if (p.getLastTriggeredSliceId() == lastSlice)
            {
                EXPECT_GE (gap, 1536u);
                ++sameSliceRetriggers;
            }
            else if (gap < 1536)
            {
                ++newSliceInsideGap;
            }
        }
        seen = true;
        lastTime = p.getLastTriggerTime();
        lastSlice = p.getLastTriggeredSliceId();
    }
    EXPECT_GT (sameSliceRetriggers, 10);
    EXPECT_GT (newSliceInsideGap, 0);
}

TEST (MicroGrainRackProcessor, BypassCrossfadesToTheDryInputOver15Milliseconds)
{
    // Two identical runs; one turns the bypass on after the voices sound. With
    // MIDI triggers and no more notes both render the same wet signal, so the
    // bypassed output is the other's moved toward the dry input on a 720-step ramp.
    MicroGrainRig plain, bypassed;
    auto a = test::sineBuffer (330.0, 48000.0, 24000);
    auto b = a;
    const auto dry = a;
    for (auto* rig : {&plain, &bypassed})
        rig->parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::triggerSourceIndex, 1.0f}, {S::mixIndex, 0.8f}});

    const int toggleAt = 9600;
    for (int start = 0; start < 24000; start += 480)
    {
        if (start == toggleAt)
            bypassed.parameters.values[S::bypassIndex] = 1.0f;
        for (auto [rig, audio] : {std::pair{&plain, &a}, std::pair{&bypassed, &b}})
        {
            if (start == 0 || start == 2400)
                rig->block (*audio, start, 480, {{0, 60}});
            else
                rig->block (*audio, start, 480);
        }
    }

    ASSERT_GT (test::relativeDifference (a, dry, toggleAt), 0.01) << "the effect sounds";
    for (int i = toggleAt; i < toggleAt + 1000; ++i)
    {
        const auto g = std::min (1.0f, (float)(i - toggleAt + 1) / 720.0f);
        for (int c = 0; c < 2; ++c)
        {
            const auto mixed = a.getSample (c, i);
            EXPECT_NEAR (b.getSample (c, i), mixed + g * (dry.getSample (c, i) - mixed), 1.0e-5f) << i;
        }
    }
    EXPECT_EQ (b.getSample (0, toggleAt + 720), dry.getSample (0, toggleAt + 720));
}

TEST (MicroGrainRackProcessor, ARestingBypassPassesTheInputAndKeepsWritingTheHistory)
{
    // Against a processor that renders every bypassed block in full: playing,
    // then a long bypass (by the slot and by the parameter, toggled every block
    // at first) over hostile input in blocks of 1 to 4,096, the hold switched
    // on while bypassed (its capture reads what the history took in then),
    // and playing again. While bypassed the output is the same samples; after
    // it only what lay below the tail floor when the bypass came to rest
    // (space lines, filter memories) may differ, by less than -80 dB (the
    // pitch sweep, resting at depth 0 here, resumes where it stopped).
    const float specials[]{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           1.0e-40f, 32.0f, -32.0f};
    const std::initializer_list<std::pair<int, float>> settings[]{
        {{S::mixIndex, 0.7f}},
        {{S::algorithmIndex, 3.0f}, {S::activityIndex, 1.0f}, {S::spaceIndex, 0.8f}, {S::filterCutoffIndex, 900.0f}, {S::filterResonanceIndex, 4.0f}},
    };
    for (const double rate : {22050.0, 48000.0, 384000.0})
        for (const auto& setting : settings)
        {
            SCOPED_TRACE (::testing::Message() << "rate " << rate << ", setting " << (&setting - settings));
            MicroGrainRig fast (rate, 4096, 0x5EED), general (rate, 4096, 0x5EED);
            general.processor->setRestingBypassForTesting (false);
            for (auto* rig : {&fast, &general})
                rig->parameters = test::microGrainBlock (setting);

            const auto seconds = [rate] (double s) { return (int)(s * rate); };
            auto input = test::drumLoop (rate, seconds (12.0));
            for (int i = seconds (2.0); i < seconds (8.0); i += 89)
                input.setSample (i % 2, i, specials[(std::size_t)(i / 89) % std::size (specials)]);
            auto a = input, b = input;

            int restingBlocks = 0, nonFinite = 0, differingWhileBypassed = 0;
            double differenceAfter = 0.0;
            const int sizes[]{1, 4096, 37, 512};
            std::size_t allocations = 0;
            int block = 0;
            for (int start = 0; start < input.getNumSamples(); ++block)
            {
                const auto n = std::min (start < seconds (2.0) ? 512 : sizes[block % 4], input.getNumSamples() - start);
                const bool bypassing = start >= seconds (1.0) && start < seconds (9.0) && (start >= seconds (2.0) || block % 2 == 0);
                const bool bySlot = block % 3 != 0;
                for (auto* rig : {&fast, &general})
                {
                    rig->parameters.values[(std::size_t)S::bypassIndex] = bypassing && !bySlot ? 1.0f : 0.0f;
                    rig->parameters.values[(std::size_t)S::holdIndex] = start >= seconds (7.0) ? 1.0f : 0.0f;
                }
                const auto call = bypassing && bySlot ? MicroGrainRig::Call::bypassed : MicroGrainRig::Call::process;
                {
                    test::ScopedAllocationCounter counter;
                    fast.block (a, start, n, {}, call);
                    general.block (b, start, n, {}, call);
                    allocations += counter.getCount();
                }
                restingBlocks += fast.processor->wasLastBlockResting() ? 1 : 0;
                for (int c = 0; c < 2; ++c)
                    for (int i = start; i < start + n; ++i)
                    {
                        nonFinite += std::isfinite (a.getSample (c, i)) ? 0 : 1;
                        if (start < seconds (9.0))
                            differingWhileBypassed += a.getSample (c, i) == b.getSample (c, i) ? 0 : 1;
                        else
                            differenceAfter = std::max (differenceAfter, (double)std::abs (a.getSample (c, i) - b.getSample (c, i)));
                    }
                start += n;
            }
            EXPECT_GT (restingBlocks, 20);
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (nonFinite, 0);
            EXPECT_EQ (differingWhileBypassed, 0);
            EXPECT_LT (differenceAfter, 1.0e-4);
            EXPECT_GT (test::relativeDifference (a, input, seconds (9.5)), 1.0e-3) << "the effect sounds again";
        }
}

TEST (MicroGrainRackProcessor, TheTailRingsOutWithBypassOnAndThenFalls)
{
    MicroGrainRig rig;
    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::mixIndex, 1.0f}, {S::spaceIndex, 0.6f}});
    auto loop = test::drumLoop (48000.0, 48000);
    rig.run (loop);
    ASSERT_TRUE (rig.processor->isTailActive());

    rig.parameters.values[S::bypassIndex] = 1.0f;
    auto tail = test::silentBuffer (4800);
    rig.run (tail, 480, MicroGrainRig::Call::tail);
    EXPECT_GT (test::energy (tail), 1.0e-4) << "the wet ring-out, not the dry silence";
    EXPECT_TRUE (rig.processor->getParameters().bypassed) << "the flag is restored";

    bool fell = false;
    for (int round = 0; round < 400 && !fell; ++round)
    {
        auto more = test::silentBuffer (4800);
        rig.run (more, 480, MicroGrainRig::Call::tail);
        fell = !rig.processor->isTailActive();
    }
    EXPECT_TRUE (fell);
}

TEST (MicroGrainRackProcessor, TailEstimatesNeverFallBelowTheSpaceModesTail)
{
    const double spaceTails[]{0.45, 1.35, 3.8, 7.5};
    for (int mode = 0; mode < 4; ++mode)
        for (int algorithm = 0; algorithm < fx::microGrainAlgorithmCount; ++algorithm)
            for (const auto setting : {0.0f, 0.5f, 1.0f})
            {
                MicroGrainRig rig;
                rig.parameters = test::microGrainBlock ({{S::spaceModeIndex, (float)mode}, {S::algorithmIndex, (float)algorithm}, {S::repeatsIndex, setting}, {S::timeIndex, setting}, {S::activityIndex, setting}});
                auto audio = test::silentBuffer (64);
                rig.run (audio);
                const auto tail = rig.processor->getEstimatedTailSeconds();
                EXPECT_GE (tail, spaceTails[mode]) << mode << " " << algorithm << " " << setting;
                EXPECT_LE (tail, 32.0);
            }
}

// On a drum loop each of the 44 settings replays something of its own:
// wet output unlike the dry loop and unlike every other setting, the same
// over two runs with one seed. A short free time (34 ms) keeps the longest
// tap patterns (about 31 steps) inside the run.
TEST (MicroGrainRackProcessor, EachSettingOnADrumLoopSoundsItsOwnAndRepeats)
{
    const auto dry = test::drumLoop (48000.0, 72000);
    const auto render = [&dry] (int algorithm, int variation)
    {
        MicroGrainRig rig (48000.0, 512, 0xC0FFEE);
        rig.parameters = test::microGrainBlock ({{S::algorithmIndex, (float)algorithm}, {S::variationIndex, (float)variation}, {S::mixIndex, 1.0f}, {S::activityIndex, 0.7f}, {S::timeModeIndex, 1.0f}, {S::timeIndex, 0.1f}});
        auto audio = dry;
        rig.run (audio);
        return audio;
    };

    constexpr int from = 12000;
    std::vector<std::pair<int, juce::AudioBuffer<float>>> outputs;
    for (int algorithm = 0; algorithm < fx::microGrainAlgorithmCount; ++algorithm)
    {
        for (int variation = 0; variation < 4; ++variation)
        {
            auto out = render (algorithm, variation);
            const auto name = algorithm * 4 + variation;
            if (variation == algorithm % 4)
            {
                EXPECT_TRUE (identical (out, render (algorithm, variation))) << name;
            }
            EXPECT_GT (test::energy (out, from), 1.0e-5 * test::energy (dry, from)) << name << ": it sounds";
            EXPECT_GT (test::relativeDifference (out, dry, from), 0.5) << name;
            for (const auto& [other, previous] : outputs)
                EXPECT_GT (test::relativeDifference (out, previous, from), 0.05) << name << " vs " << other;
            outputs.emplace_back (name, std::move (out));
        }
    }
    EXPECT_EQ (outputs.size(), 44u);
}

// Notes that arrive while the effect is bypassed are let go: they do not all
// fire together when the bypass ends.
TEST (MicroGrainRackProcessor, NotesGivenWhileBypassedDoNotFireAfterwards)
{
    MicroGrainRig rig;
    // Free time at 4 s: no clock tick after the first, which finds no slice.
    rig.parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::triggerSourceIndex, 1.0f}, {S::timeModeIndex, 1.0f}, {S::timeIndex, 1.0f}});
    auto audio = test::sineBuffer (250.0, 48000.0, 48000);
    for (int start = 0; start < 14400; start += 480)
        if (start % 4800 == 0)
            rig.block (audio, start, 480, {{0, 60}});
        else
            rig.block (audio, start, 480);
    ASSERT_TRUE (rig.processor->hasTriggered());
    const auto before = rig.processor->getLastTriggerTime();

    for (int start = 14400; start < 33600; start += 480)
        if (start % 2400 == 0)
            rig.block (audio, start, 480, {{0, 60}}, MicroGrainRig::Call::bypassed);
        else
            rig.block (audio, start, 480, {}, MicroGrainRig::Call::bypassed);
    EXPECT_EQ (rig.processor->getLastTriggerTime(), before);

    for (int start = 33600; start < 48000; start += 480)
        rig.block (audio, start, 480);
    EXPECT_EQ (rig.processor->getLastTriggerTime(), before) << "no burst of stale notes";
}

TEST (MicroGrainRackProcessor, AnOpenSliceOutlastsABypassEndingAsItsLastMeasuredFrameLeavesTheHistory)
{
    // The open slice's newest frames may wait to be measured; each block that
    // runs triggers measures them at its end. A bypass (no triggers) then
    // holds the history on until it is about to drop the last frame measured:
    // the slice still reads as whole when triggers run again and closes at its
    // longest length (refused, its audio gone, but taking its id), as with a
    // finaliser that measures each frame at once. Blocks of 100 leave 36
    // frames waiting at each block end.
    constexpr double rate = 48000.0;
    const auto capacity = (int)fx::StereoHistoryBuffer::capacityForRate (rate);
    for (const int beforeTheEdge : {1, 18, 36})
    {
        SCOPED_TRACE (::testing::Message() << beforeTheEdge << " frames before the edge");
        const int bypassStart = 20000, bypassEnd = bypassStart + capacity - beforeTheEdge, length = bypassEnd + 24000;
        MicroGrainRig waiting (rate, 4096), frameByFrame (rate, 4096);
        frameByFrame.processor->setTriggerFramesWaitForTesting (false);
        const auto input = test::sineBuffer (220.0, rate, length);
        auto a = input, b = input;
        for (auto [rig, audio] : {std::pair{&waiting, &a}, std::pair{&frameByFrame, &b}})
        {
            rig->parameters = test::microGrainBlock ({{S::algorithmIndex, 3.0f}, {S::triggerSourceIndex, 1.0f}});
            for (int start = 0; start < length;)
            {
                const bool bypassed = start >= bypassStart && start < bypassEnd;
                rig->parameters.values[(std::size_t)S::bypassIndex] = bypassed ? 1.0f : 0.0f;
                const auto n = bypassed ? std::min (4096, bypassEnd - start) : 100;
                if (start == 1000 || start == bypassEnd + 4800 || start == bypassEnd + 14400)
                    rig->block (*audio, start, n, {{17, 60}});
                else
                    rig->block (*audio, start, n);
                start += n;
            }
        }
        const auto& slices = waiting.processor->getTriggerFinalizer().getSliceHistory();
        const auto& reference = frameByFrame.processor->getTriggerFinalizer().getSliceHistory();
        ASSERT_EQ (reference.size(), 1u);
        EXPECT_EQ (reference.newest().id, 2u);
        ASSERT_EQ (slices.size(), 1u);
        EXPECT_EQ (slices.newest().id, reference.newest().id);
        EXPECT_TRUE (identical (a, b));
    }
}

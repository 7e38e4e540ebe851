#include "modulation/ModulationMatrix.h"
#include "synth/NoiseRuntimeCache.h"
#include "synth/SharedLfoFrameBlock.h"
#include "synth/SharedPanGainCache.h"
#include "synth/filter/FilterMathCache.h"
#include "synth/filter/SharedFilterCutoffMappingCache.h"
#include "tests/synth/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace marlume;
using marlume::test::voice::dominantFrequency;
using marlume::test::voice::factorySamples;
using marlume::test::voice::VoiceRig;

bool isIdle (const VoiceRig& rig)
{
    return rig.state.notes[0] == -1 && !rig.voice->isVoiceActive();
}

modulation::Assignment route (int source, int target, float amount, int polarity = 0)
{
    modulation::Assignment a;
    a.source = modulation::SourceID (source);
    a.target = modulation::TargetID (target);
    a.amount = amount;
    a.polarity = polarity;
    return a;
}
/** Stretches of `stretch` samples from both rigs in calls of span samples,
    each change made to both after its stretch: every sample must agree. */
void expectSameSamplesAcrossChanges (VoiceRig& a, VoiceRig& b, int span, const std::vector<std::function<void (VoiceRig&)>>& changes,
                                     int stretch = 4096)
{
    int rendered = 0;
    for (const auto& change : changes)
    {
        for (const int end = rendered + stretch; rendered < end; rendered += span)
        {
            const auto x = a.render (span), y = b.render (span);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < span; ++i)
                    ASSERT_EQ (x.getSample (c, i), y.getSample (c, i)) << rendered + i << " channel " << c;
        }
        change (a);
        change (b);
    }
}

/** One block of span samples from both rigs, in two calls when 0 < split <
    span: every sample must agree (reported from firstSample on). */
void expectSameSplitCall (VoiceRig& a, VoiceRig& b, int span, int split, int firstSample = 0)
{
    juce::AudioBuffer<float> x (2, span), y (2, span);
    x.clear();
    y.clear();
    const int first = split > 0 ? split : span;
    for (auto [rig, buffer] : {std::pair{&a, &x}, std::pair{&b, &y}})
    {
        rig->voice->renderNextBlock (*buffer, 0, first);
        if (first < span)
            rig->voice->renderNextBlock (*buffer, first, span - first);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < span; ++i)
            ASSERT_EQ (x.getSample (c, i), y.getSample (c, i)) << "sample " << firstSample + i << " channel " << c;
}
} // namespace

TEST (MarlumeVoice, A4PlaysA440HzFundamentalFromSilence)
{
    VoiceRig rig;
    rig.start (69);
    EXPECT_EQ (rig.state.frequenciesHz[0], 440.0);
    EXPECT_EQ (rig.state.notes[0], 69);
    EXPECT_EQ (rig.state.outputGains[0], 0.225f);

    const auto buffer = rig.render (48000);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f) << "the note-on fade starts at 0";
    EXPECT_EQ (buffer.getSample (1, 0), 0.0f);

    const auto peak = buffer.getMagnitude (0, 0, buffer.getNumSamples());
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (peak, 1.0f);
    EXPECT_NEAR (dominantFrequency (buffer.getReadPointer (0, 4800), 9600, 48000.0, 100.0, 1000.0), 440.0, 0.5);
}

TEST (MarlumeVoice, NoteOnFadeAndStealFade)
{
    for (const auto& [rate, length] : {std::pair{48000.0, 36}, std::pair{44100.0, 34}, std::pair{2000.0, 2}})
    {
        VoiceRig rig (rate);
        EXPECT_EQ (rig.voice->getNextNoteOnDeClickGain(), 1.0f) << "an idle voice reports 1";
        rig.start (60);
        EXPECT_EQ (rig.voice->getNextNoteOnDeClickGain(), 0.0f);
        for (int i = 1; i < length - 1; ++i)
            EXPECT_LT (rig.voice->getNextNoteOnDeClickGain(), 1.0f) << rate << " " << i;
        EXPECT_EQ (rig.voice->getNextNoteOnDeClickGain(), 1.0f) << rate;
    }

    // A stolen voice fades over max (1, ceil (0.003 x rate)) = 144 samples at 48 kHz
    // and frees itself on the sample its amplifier envelope goes idle.
    VoiceRig rig;
    rig.start (60);
    rig.render (2000);
    rig.voice->beginVoiceStealFade();
    EXPECT_TRUE (rig.voice->isVoiceStealFadeActive());
    EXPECT_FALSE (rig.voice->isKeyDown());
    rig.render (50);
    rig.voice->beginVoiceStealFade(); // a second call changes nothing
    auto rest = rig.render (200);
    EXPECT_TRUE (isIdle (rig));
    EXPECT_FALSE (rig.voice->isVoiceStealFadeActive());
    for (int i = 144 - 50; i < 200; ++i)
        ASSERT_EQ (rest.getSample (0, i), 0.0f) << "nothing written after the voice ended, sample " << i;
    EXPECT_NE (rest.getSample (0, 144 - 50 - 2), 0.0f);
}

TEST (MarlumeVoice, StopWithoutTailFreesAtOnceAndIdleRendersNothing)
{
    VoiceRig rig;
    rig.start (60);
    rig.render (100);
    rig.voice->stopNote (0.0f, false);
    EXPECT_TRUE (isIdle (rig));
    EXPECT_EQ (rig.state.trackedPitches[0], 60.0f);
    EXPECT_EQ (rig.state.outputGains[0], 0.0f);

    const auto after = rig.render (64);
    EXPECT_EQ (after.getMagnitude (0, 64), 0.0f);

    // With tail-off the release runs and the voice frees itself when it ends.
    rig.start (60);
    rig.render (100);
    rig.voice->stopNote (0.0f, true);
    EXPECT_FALSE (isIdle (rig));
    rig.render (48000);
    EXPECT_TRUE (isIdle (rig));
}

TEST (MarlumeVoice, GlideWalksLinearlyInHzAndLandsExactly)
{
    VoiceRig rig;
    rig.voice->setGlideTimeMilliseconds (100.0f);
    rig.glide.lastNoteFrequencyHz = 220.0;
    rig.start (69);
    EXPECT_EQ (rig.voice->getGlideFrequencyForDebug(), 220.0);
    EXPECT_EQ (rig.glide.lastNoteFrequencyHz, 440.0) << "the next voice glides from where this one is heading";

    rig.render (1);
    EXPECT_NEAR (rig.voice->getGlideFrequencyForDebug(), 220.0 + 220.0 / 4800.0, 1.0e-9);
    rig.render (4798);
    EXPECT_LT (rig.voice->getGlideFrequencyForDebug(), 440.0);
    rig.render (1);
    EXPECT_EQ (rig.voice->getGlideFrequencyForDebug(), 440.0) << "exactly on the 4800th sample";

    // Legato only with no key held: the note starts at its own frequency.
    VoiceRig legato;
    legato.voice->setGlideTimeMilliseconds (100.0f);
    legato.voice->setGlideLegatoOnly (true);
    legato.glide.lastNoteFrequencyHz = 220.0;
    legato.start (69);
    EXPECT_EQ (legato.voice->getGlideFrequencyForDebug(), 440.0);

    // legatoToNote right after clearOscillatorState (glide frequency 0) does not glide.
    legato.voice->setGlideLegatoOnly (false);
    legato.voice->clearOscillatorState();
    legato.voice->legatoToNote (57, 1.0f, 8192);
    EXPECT_EQ (legato.voice->getGlideFrequencyForDebug(), 220.0);
}

TEST (MarlumeVoice, MpeNotesOnChannelOneStartUnbent)
{
    for (const auto& [channel, expectedPitch] : {std::pair{1, 69.0f}, std::pair{2, 117.0f}})
    {
        VoiceRig rig;
        rig.voice->setMpeEnabled (true);
        struct Synth : juce::Synthesiser
        {
            using juce::Synthesiser::handleMidiEvent;
        } synth;
        // The synthesiser owns what it is given: hand it the rig's voice and take it back after.
        synth.addVoice (rig.voice.get());
        synth.addSound (marlume::test::voice::sound());
        synth.setCurrentPlaybackSampleRate (48000.0);
        rig.voice->prepareProcessing (48000.0);

        synth.handleMidiEvent (juce::MidiMessage::pitchWheel (channel, 16383));
        synth.noteOn (channel, 69, 1.0f);
        EXPECT_EQ (rig.state.channels[0], channel);
        EXPECT_FLOAT_EQ (rig.state.trackedPitches[0], expectedPitch) << channel;

        synth.removeVoice (0); // deletes it
        rig.voice.release();
    }
}

TEST (MarlumeVoice, PitchUpdatesFollowTheirCadence)
{
    // Nothing about the pitch changes: with the static switch on, no update at all.
    VoiceRig still;
    still.start (60);
    auto count = still.voice->getPitchUpdateCountForDebug();
    still.render (64);
    EXPECT_EQ (still.voice->getPitchUpdateCountForDebug(), count);

    // Per-sample pitch modulation (LFO 1 on VCO 1 fine): the first sample after
    // note start updates at once, then a ten-sample span updates on its first,
    // fifth and ninth samples with a four-sample ramp.
    VoiceRig rig;
    const std::vector<modulation::Assignment> routes{route (4, 6, 50.0f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    rig.voice->setModulationAssignments (&snapshot);
    auto lfos = std::array<modulation::LfoParameters, 4>{};
    lfos[0].mode = 1;
    lfos[0].rate = 5.0f;
    rig.voice->setLfoParameters (lfos);
    rig.start (60);

    count = rig.voice->getPitchUpdateCountForDebug();
    rig.render (1);
    EXPECT_EQ (rig.voice->getPitchUpdateCountForDebug(), count + 1);
    EXPECT_EQ (rig.voice->getLastPitchUpdateRampForDebug(), 0);

    rig.render (15);
    count = rig.voice->getPitchUpdateCountForDebug();
    rig.render (10);
    EXPECT_EQ (rig.voice->getPitchUpdateCountForDebug(), count + 3);
    EXPECT_EQ (rig.voice->getLastPitchUpdateRampForDebug(), 4);

    // The cadence counts from the call's first sample, not the engine block's:
    // a ten-sample sub-block starting at sample 6 of the block updates on its
    // samples 1, 5 and 9 too.
    synth::SharedLfoFrameBlock block;
    block.prepare (16);
    block.resize (16);
    rig.voice->setSharedLfoFrameBlock (&block);
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    rig.voice->renderNextBlock (buffer, 0, 6);
    count = rig.voice->getPitchUpdateCountForDebug();
    rig.voice->renderNextBlock (buffer, 6, 10);
    EXPECT_EQ (rig.voice->getPitchUpdateCountForDebug(), count + 3);
    EXPECT_EQ (rig.voice->getLastPitchUpdateRampForDebug(), 4);
    rig.voice->setSharedLfoFrameBlock (nullptr);

    // A semitone-stepped coarse route lands at once on every sample: never a ramp.
    auto stepped = route (4, 5, 12.0f, 1);
    stepped.expression.semitoneStep = true;
    const std::vector<modulation::Assignment> landed{stepped};
    const auto landedSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (landed.data(), landed.size());
    rig.voice->setModulationAssignments (&landedSnapshot);
    rig.render (3);
    count = rig.voice->getPitchUpdateCountForDebug();
    rig.render (10);
    EXPECT_EQ (rig.voice->getPitchUpdateCountForDebug(), count + 10);
    EXPECT_EQ (rig.voice->getLastPitchUpdateRampForDebug(), 0);
}

TEST (MarlumeVoice, StaticPitchShortcutGivesTheGeneralSamples)
{
    VoiceRig fast, general;
    general.voice->setStaticPitchFastPathEnabledForDebug (false);
    for (auto* rig : {&fast, &general})
    {
        rig->voice->setPitchBendRangeSemitones (2, 12);
        rig->start (57, 0.8f, 12000);
    }

    for (int block = 0; block < 40; ++block)
    {
        if (block == 10)
            for (auto* rig : {&fast, &general})
                rig->voice->pitchWheelMoved (3000);
        const auto a = fast.render (97), b = general.render (97);
        for (int i = 0; i < 97; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << block << " " << i;
    }
}

TEST (MarlumeVoice, AStillPitchCallGivesTheSteppedSamples)
{
    // Calls that start during a glide, on a resting pitch, while the pitch
    // wheel's smoother counts (MPE: the per-note wheel moves filter 1's key
    // tracking as well), with a refresh owed (the sub switched on) and under
    // a pitch route must give what stepping the glide and the wheels and
    // asking for a pitch update on every sample gives.
    const std::vector<modulation::Assignment> routes{route (4, 6, 50.0f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    auto lfos = std::array<modulation::LfoParameters, 4>{};
    lfos[0] = {.mode = 1, .rate = 5.0f};
    const auto sub = synth::SubParameters{.enabled = true, .level = 0.7f};
    VoiceRig still, stepped;
    stepped.voice->setStillPitchStepEnabledForDebug (false);
    for (auto* rig : {&still, &stepped})
    {
        rig->voice->setMpeEnabled (true);
        rig->voice->setPitchBendRangeSemitones (2, 12);
        rig->voice->setGlideTimeMilliseconds (30.0f);
        rig->glide.lastNoteFrequencyHz = 180.0;
        rig->start (57, 0.8f);
    }

    for (int block = 0; block < 40; ++block)
    {
        for (auto* rig : {&still, &stepped})
        {
            if (block == 20)
                rig->voice->pitchWheelMoved (3000);
            if (block == 26)
                rig->voice->setSubParameters (sub);
            if (block == 30)
            {
                rig->voice->setLfoParameters (lfos);
                rig->voice->setModulationAssignments (&snapshot);
            }
        }
        expectSameSplitCall (still, stepped, 97, 0, block * 97);
    }
}

TEST (MarlumeVoice, ThePerCallPlanGivesTheSampleBySampleSamples)
{
    // Spans of 1 to 4,096 samples with no display attached: envelopes 2 and 4
    // are unread and fast-forwarded a whole span at a time, envelope 3 feeds
    // the cutoff, VCO 2 is silent and the sub sounds; the note is released
    // in the middle and rings out. The noise is off, sounds on grey (rendered
    // ahead a chunk at a time) or sounds on white under a level route
    // (drawn in place).
    const std::vector<modulation::Assignment> routes{route (2, 23, 0.4f)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const std::vector<modulation::Assignment> noiseRoutes{route (2, 23, 0.4f), route (2, 20, -0.3f)};
    const auto noiseSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (noiseRoutes.data(), noiseRoutes.size());

    for (const auto noiseType : {-1, (int) synth::NoiseType::grey, (int) synth::NoiseType::white})
    for (const int span : {1, 5, 64, 4096})
    {
        SCOPED_TRACE (span);
        SCOPED_TRACE (noiseType);
        VoiceRig planned, stepped;
        stepped.voice->setBlockPreparationEnabledForDebug (false);
        for (auto* rig : {&planned, &stepped})
        {
            auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
            for (auto& e : envelopes)
            {
                e.attack = 0.01f;
                e.decay = 0.05f;
                e.sustain = 0.5f;
                e.release = 0.02f;
            }
            rig->voice->setEnvelopeParameters (envelopes);
            auto sub = synth::SubParameters{};
            sub.enabled = true;
            sub.level = 0.7f;
            rig->voice->setSubParameters (sub);
            rig->voice->setRandomSeedForDebug (17);
            if (noiseType >= 0)
                rig->voice->setNoiseParameters ({noiseType, 0.5f, 6000.0f, -0.4f, false});
            const bool noiseRouted = noiseType == (int) synth::NoiseType::white;
            rig->voice->setModulationAssignments (noiseRouted ? &noiseSnapshot : &snapshot);
            rig->start (55, 0.9f);
        }

        for (int rendered = 0; rendered < 12288; rendered += span)
        {
            if (rendered >= 8192 && rendered < 8192 + span)
                for (auto* rig : {&planned, &stepped})
                    rig->voice->stopNote (0.0f, true);
            const auto a = planned.render (span), b = stepped.render (span);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < span; ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << rendered + i << " channel " << c;
        }
        EXPECT_EQ (planned.voice->getAheadNoiseSamplesForDebug() > 0, noiseType == (int) synth::NoiseType::grey);
        EXPECT_EQ (stepped.voice->getAheadNoiseSamplesForDebug(), 0u);
    }
}

TEST (MarlumeVoice, BadInputIsClampedAndEverySampleFinite)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const double rate : {0.0, std::nan (""), 44100.0})
    {
        VoiceRig rig (rate);
        rig.start (60, 1.7f, 99999);
        EXPECT_EQ (rig.state.velocities[0], 1.0f);
        EXPECT_EQ (rig.voice->getLastPitchWheelValueForDebug(), 16383);
        rig.voice->stopNote (0.0f, false);
        rig.start (200, -0.2f, -5);
        EXPECT_EQ (rig.state.velocities[0], 0.0f);

        auto vco = synth::VcoParameters{};
        vco.coarseSemitones = nan;
        vco.fineCents = inf;
        vco.wavePosition = nan;
        vco.unisonVoices = 99;
        rig.voice->setVco1Parameters (vco);
        auto filter = synth::FilterParameters{};
        filter.cutoffHz = nan;
        filter.resonance = inf;
        rig.voice->setFilterParameters (filter);
        rig.voice->setOscillatorPmAmount (nan);
        rig.voice->setGlideTimeMilliseconds (-inf);
        rig.voice->setTempoBpm (nan);
        rig.voice->setGlobalPitchWheelValue (-77);
        rig.voice->controllerMoved (1, 900);
        rig.voice->aftertouchChanged (-9);
        rig.voice->setMacroValues ({nan, inf, -inf, 2.0f, 0, 0, 0, 0});
        rig.voice->setXYPadValues (nan, 7.0f);
        rig.start (-3, 0.5f);

        const auto out = rig.render (4096);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << rate << " " << i;
    }

    VoiceRig rig;
    rig.voice->setTempoBpm (0.0);
    EXPECT_EQ (rig.voice->getTempoBpmForDebug(), 120.0);
    rig.voice->setTempoBpm (500.0);
    EXPECT_EQ (rig.voice->getTempoBpmForDebug(), 300.0);
    rig.voice->setPitchBendRangeSemitones (60, -3);
    EXPECT_EQ (rig.voice->getPitchBendRangesForDebug(), (std::pair{48, 0}));
    rig.voice->setGlideTimeMilliseconds (5000.0f);
    EXPECT_EQ (rig.voice->getGlideTimeForDebug(), 2000.0f);
    rig.voice->setOscillatorPmAmount (std::numeric_limits<float>::infinity());
    EXPECT_EQ (rig.voice->getPmAmountForDebug(), 0.0f);

    // The noise tone as a knob position: 1 kHz sits at the centre.
    synth::NoiseRuntimeCache cache;
    cache.prepare (48000.0);
    rig.voice->setNoiseRuntimeCache (&cache);
    auto noise = synth::NoiseParameters{};
    noise.toneHz = 1000.0f;
    rig.voice->setNoiseParameters (noise);
    EXPECT_NEAR (rig.voice->getNoiseTonePositionForDebug(), 0.5f, 1.0e-6f);
}

TEST (MarlumeVoice, SubPhaseModulationMovesTheShortWayRound)
{
    VoiceRig rig;
    auto sub = synth::SubParameters{};
    sub.enabled = true;
    sub.phaseDegrees = 342.0f; // 0.95 cycles
    sub.level = 0.5f;
    rig.voice->setSubParameters (sub);

    const std::vector<modulation::Assignment> routes{route (8, 237, 36.0f), route (8, 238, 1.0f)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    rig.voice->setModulationAssignments (&snapshot);
    rig.voice->setMacroValues ({1.0f, 0, 0, 0, 0, 0, 0, 0});
    rig.start (48);
    EXPECT_NEAR (rig.voice->getSubForDebug().getPhaseOffset(), 0.95, 1.0e-9);

    // +36 degrees lands on 0.05 cycles: the offset moves up by 0.1, never down by 0.9.
    double lowest = 1.0;
    for (int i = 0; i < 40; ++i)
    {
        rig.render (10);
        lowest = std::min (lowest, rig.voice->getSubForDebug().getPhaseOffset());
    }
    EXPECT_GE (lowest, 0.95 - 1.0e-9);
    EXPECT_NEAR (rig.voice->getSubForDebug().getPhaseOffset(), 1.05, 1.0e-6);
    EXPECT_FLOAT_EQ (rig.voice->getSubForDebug().getLevel(), 1.0f);

    // A level modulation on a disabled sub gives level 0.
    sub.enabled = false;
    rig.voice->setSubParameters (sub);
    rig.render (1000);
    EXPECT_EQ (rig.voice->getSubForDebug().getLevel(), 0.0f);
}

TEST (MarlumeVoice, NoteStartCountsWrapPastZero)
{
    VoiceRig rig;
    rig.state.noteStartCounts[0] = 0xffffffffu;
    rig.start (60);
    EXPECT_EQ (rig.state.noteStartCounts[0], 1u);
    EXPECT_EQ (rig.state.activities[0], 1.0f);
}

TEST (MarlumeVoice, HeldModulationSkipsGiveTheSamplesOfTheFullWork)
{
    // Per-voice LFO parameters modulated by a macro (held still for long
    // stretches) and by envelope 2 (settling on its sustain), LFO 1 on the
    // wave position and LFO 2 on filter 1's resonance; filter 2 on in series,
    // first with LFO 2 on its resonance, then with no route of its own.
    // Between blocks the macro moves (once to NaN), the filter 2 route goes
    // (its knob resonance then lowers the cutoff's ceiling again with a cutoff
    // at the top), filter 2's knobs move, the LFO knobs move, and the note is
    // released.
    std::vector<modulation::Assignment> routes{route (8, 49, 0.8f), route (1, 55, 2.0f, 1), route (4, 11, 0.3f, 1),
                                               route (5, 24, 0.4f)};
    const auto withoutFilter2 = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    routes.push_back (route (5, 913, 0.9f));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig held, full;
        full.voice->setHeldModulationSkipsEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = lfos[1].mode = 1;
        lfos[0].rate = 3.0f;
        lfos[1].rate = 0.7f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[1].attack = 0.02f;
        envelopes[1].decay = 0.03f;
        envelopes[1].sustain = 0.4f;
        auto filter2 = synth::FilterParameters{};
        filter2.cutoffHz = 30000.0f;
        synth::SynthFilterSectionParameters section;
        section.filter2Enabled = true;

        for (auto* rig : {&held, &full})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setMacroValues ({0.3f});
            rig->voice->setFilter2Parameters (filter2);
            rig->voice->setFilterSectionParameters (section);
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&withoutFilter2); },
            [&] (VoiceRig& r)
            {
                auto p = filter2;
                p.cutoffHz = 3000.0f;
                p.resonance = 0.98f;
                r.voice->setFilter2Parameters (p);
            },
            [&] (VoiceRig& r)
            {
                auto l = lfos;
                l[0].depth = 0.5f;
                r.voice->setLfoParameters (l);
            },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f}); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (held, full, span, changes);
    }
}

// Filter 2's routes handing it the same values sample after sample (a macro
// on its cutoff and both mixes, a per-voice LFO on filter 1 beside them) are
// not applied again. Against the full work on every sample: between
// stretches the macro moves (once to NaN), an LFO takes filter 2's cutoff and
// goes again, filter 2's knobs move (a high resonance lowering the ceiling of
// a cutoff at the top), the mixes move, the LFO comes back with the macro
// moving beside it, and the note is released.
TEST (MarlumeVoice, HeldFilter2RoutesGiveTheSamplesOfTheFullWork)
{
    std::vector<modulation::Assignment> routes{route (8, 912, 0.6f), route (8, 916, -0.4f), route (8, 917, 0.3f),
                                               route (4, 23, 0.5f, 1)};
    const auto held = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    routes.push_back (route (5, 912, 0.4f, 1));
    const auto moving = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig skipping, full;
        full.voice->setHeldModulationSkipsEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = lfos[1].mode = 1;
        lfos[0].rate = 3.0f;
        lfos[1].rate = 0.7f;
        auto filter2 = synth::FilterParameters{};
        filter2.cutoffHz = 1200.0f;
        filter2.resonance = 0.3f;
        synth::SynthFilterSectionParameters section;
        section.filter2Enabled = true;
        section.filter1Mix = 0.7f;

        for (auto* rig : {&skipping, &full})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setMacroValues ({0.3f});
            rig->voice->setFilter2Parameters (filter2);
            rig->voice->setFilterSectionParameters (section);
            rig->voice->setModulationAssignments (&held);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.5f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&moving); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&held); },
            [&] (VoiceRig& r)
            {
                auto p = filter2;
                p.cutoffHz = 30000.0f;
                p.resonance = 0.98f;
                r.voice->setFilter2Parameters (p);
            },
            [&] (VoiceRig& r)
            {
                auto s = section;
                s.filter1Mix = 0.2f;
                s.filter2Mix = 0.6f;
                r.voice->setFilterSectionParameters (s);
            },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&moving); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.1f}); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (skipping, full, span, changes);
    }
}

// Targets whose routes read only what holds still for a call (macros,
// velocity, envelopes resting in sustain) and whose smoothers rest on their
// value are neither evaluated nor smoothed again within it. Against the full
// work on every sample: held targets beside moving ones (a per-voice LFO on
// one wave position, the VCO balance from a macro and the LFO together), two held
// routes summing into one target; between stretches the macro moves (once to
// NaN), the routes change to the same targets at other amounts, the note
// starts again at another velocity and is released; calls of 1 and 4,096.
TEST (MarlumeVoice, HeldRouteTargetsGiveTheSamplesOfTheFullWork)
{
    const std::vector<modulation::Assignment> routes{route (8, 23, 0.4f), route (16, 24, 0.3f), route (8, 24, 0.2f, 1),
                                                     route (1, 11, 0.6f), route (4, 12, 0.3f, 1), route (8, 17, 0.3f),
                                                     route (4, 17, 0.2f, 1)};
    auto changed = routes;
    for (auto& r : changed)
        r.amount *= 0.5f;
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto changedSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (changed.data(), changed.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig held, full;
        full.voice->setHeldModulationSkipsEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 2.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].decay = 0.01f;
        envelopes[0].sustain = 0.7f;
        envelopes[1].attack = 0.005f;
        envelopes[1].decay = 0.01f;
        envelopes[1].sustain = 0.4f;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&held, &full})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (4243);
            rig->voice->setMacroValues ({0.3f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.6f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&changedSnapshot); },
            [] (VoiceRig& r) { r.start (60, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (held, full, span, changes);
        EXPECT_GT (held.voice->getHeldTargetSamplesForDebug(), 0u);
        EXPECT_EQ (full.voice->getHeldTargetSamplesForDebug(), 0u);
    }
}

// The call's route program against the snapshot's plan on every sample: a
// looping envelope and a per-voice LFO on the wave position and filter 1's
// cutoff, a macro summing into the cutoff and pushing the resonance past its
// range, velocity on the VCO balance, and a held macro target beside them.
// Between stretches the macro goes out of range, to NaN and back, the mod
// wheel moves, the routes change (a route switched off, one added), the voice
// is taken by another note and released; calls of 1 and 4,096 samples.
TEST (MarlumeVoice, RouteProgramGivesTheSamplesOfThePlan)
{
    const std::vector<modulation::Assignment> routes{route (1, 11, 0.6f), route (1, 23, 0.2f), route (4, 23, 0.3f, 1),
                                                     route (8, 23, 0.4f, 1), route (8, 24, 1.5f), route (16, 17, 0.3f, 1),
                                                     route (9, 12, 0.25f)};
    auto switched = routes;
    switched.erase (switched.begin() + 2);
    switched.push_back (route (17, 19, -0.5f));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto switchedSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (switched.data(), switched.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig program, plan;
        plan.voice->setRouteProgramEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 5.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[1].attack = 0.01f;
        envelopes[1].decay = 0.02f;
        envelopes[1].sustain = 0.3f;
        modulation::EnvelopeLoopSettingsSet loops{};
        loops[1] = {true, 0, 2, 1, 0};
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&program, &plan})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setEnvelopeLoopSettings (loops);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (977);
            rig->voice->setMacroValues ({0.3f, 0.6f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({7.0f, 1.8f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan, -3.0f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f, 0.6f}); },
            [] (VoiceRig& r) { r.voice->setGlobalPerformanceControls (0.7f, 0.0f); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&switchedSnapshot); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (program, plan, span, changes);
        EXPECT_GT (program.voice->getRouteProgramSamplesForDebug(), 0u);
        EXPECT_EQ (plan.voice->getRouteProgramSamplesForDebug(), 0u);
    }
}

// Route runs (the envelopes, the LFOs and the route program's slots
// evaluated and smoothed a run of samples ahead) against the route program
// sample by sample: engine LFO 2 (stereo sides apart for a while) on the
// cutoff with a macro and on the vowel; engine LFO 3 (NaN now and then, a
// stretch far out of range) on VCO 1's wave position and with the mod wheel
// on the balance; a per-voice LFO on VCO 2's wave position; a looping
// envelope on the resonance. Between stretches the macro goes to NaN, the
// routes change (for a while a macro moves the per-voice LFO's depth, and
// then changes; then the looping envelope's route goes and the envelopes
// settle), the note is taken by another and released until it ends
// within a run; calls of 1 and 4,096, and blocks split in two calls.
TEST (MarlumeVoice, RouteRunsGiveTheSamplesOfTheProgram)
{
    const std::vector<modulation::Assignment> routes{route (6, 11, 0.4f, 1), route (5, 23, 0.5f, 1), route (8, 23, 0.3f),
                                                     route (5, 903, 0.6f, 1), route (4, 12, 0.3f, 1), route (18, 17, 0.4f, 1),
                                                     route (1, 24, 0.5f), route (6, 17, 0.2f)};
    auto switched = routes;
    switched.erase (switched.begin() + 1);
    switched.push_back (route (9, 11, -0.2f));
    auto lfoDepth = routes;
    lfoDepth.push_back (route (9, 49, -0.4f));
    auto settled = routes; // no route reads the looping envelope: the amplifier's rests in sustain
    settled.erase (settled.begin() + 6);
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto switchedSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (switched.data(), switched.size());
    const auto lfoDepthSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (lfoDepth.data(), lfoDepth.size());
    const auto settledSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (settled.data(), settled.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    // The engine's LFOs for output sample pos: LFO 2 a sine whose left side
    // strays for a while, LFO 3 another with a NaN now and then and a
    // stretch far out of range.
    const auto engineLfo2 = [] (int pos, int side)
    {
        const auto centre = 0.5f + 0.5f * std::sin (0.003f * static_cast<float> (pos));
        return side == 1 && pos >= 2000 && pos < 3000 ? centre + 0.1f : centre;
    };
    const auto engineLfo3 = [] (int pos)
    {
        if (pos % 997 == 500)
            return nan;
        if (pos >= 9000 && pos < 9400)
            return pos % 2 == 0 ? -2.0f : 5.0f;
        return 0.5f + 0.5f * std::cos (0.002f * static_cast<float> (pos));
    };

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{4096, 0}, std::pair{512, 200}})
    {
        SCOPED_TRACE (span);
        VoiceRig runs, program;
        program.voice->setRouteRunEnabledForDebug (false);
        synth::SharedLfoFrameBlock block;
        block.prepare (4096);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 4.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].release = 0.05f;
        envelopes[1].attack = 0.01f;
        envelopes[1].decay = 0.02f;
        envelopes[1].sustain = 0.3f;
        modulation::EnvelopeLoopSettingsSet loops{};
        loops[1] = {true, 0, 2, 1, 0};
        auto vco2 = synth::VcoParameters{};
        vco2.randomPhase = false;
        vco2.wavetableIndex = 1;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&runs, &program})
        {
            rig->voice->setSharedLfoFrameBlock (&block);
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setEnvelopeLoopSettings (loops);
            rig->voice->setVco2Parameters (vco2);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (313);
            rig->voice->setMacroValues ({0.3f, 0.6f});
            rig->voice->setGlobalPerformanceControls (0.8f, 0.0f);
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan, 0.6f}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.7f, 0.1f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&switchedSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&lfoDepthSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.2f, 0.9f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&settledSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        for (std::size_t stretch = 0; stretch < changes.size(); ++stretch)
        {
            const auto& change = changes[stretch];
            const auto runSamplesBefore = runs.voice->getRouteRunSamplesForDebug();
            for (const int end = pos + 4096; pos < end; pos += span)
            {
                // A fresh engine block for each call pair, as the engine renders one per host block.
                block.resize (span);
                for (int i = 0; i < span; ++i)
                {
                    const auto at = (std::size_t) i;
                    block.centre (1)[at] = block.right (1)[at] = engineLfo2 (pos + i, 0);
                    block.left (1)[at] = engineLfo2 (pos + i, 1);
                    block.centre (2)[at] = block.left (2)[at] = block.right (2)[at] = engineLfo3 (pos + i);
                }
                expectSameSplitCall (runs, program, span, split, pos);
            }
            // The stretches with the macro on the LFO's depth (before and
            // after it changes) and with the envelopes settled run too.
            if (stretch >= 4 && stretch <= 6)
            {
                EXPECT_GT (runs.voice->getRouteRunSamplesForDebug(), runSamplesBefore) << "stretch " << stretch;
            }
            change (runs);
            change (program);
        }
        EXPECT_TRUE (isIdle (runs));
        EXPECT_GT (runs.voice->getRouteRunSamplesForDebug(), 0u);
        EXPECT_EQ (program.voice->getRouteRunSamplesForDebug(), 0u);
    }
}

// Voices whose routes reach only the pitch, one target, or only filter 1
// take route runs too, against their narrower roads sample by sample: a
// delayed, fading per-voice LFO on VCO 1's fine tuning with envelope 2 on
// the coarse tuning (which lands on semitones); the LFO alone on VCO 2's
// wave position; envelope 2 and a macro on the cutoff and the resonance.
// Between stretches the routes change, a macro goes to NaN, the note is
// taken by another and released until it ends; calls of 1 and 4,096, and
// blocks split in two calls.
TEST (MarlumeVoice, RouteRunsGiveTheSamplesOfTheCompactRoads)
{
    const std::vector<modulation::Assignment> pitch{route (4, 6, 0.6f, 1), route (1, 5, 0.2f)};
    const std::vector<modulation::Assignment> single{route (4, 12, 0.4f, 1)};
    const std::vector<modulation::Assignment> filter{route (1, 23, 0.3f, 1), route (1, 24, 0.5f), route (8, 23, 0.2f)};
    const auto pitchSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (pitch.data(), pitch.size());
    const auto singleSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (single.data(), single.size());
    const auto filterSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (filter.data(), filter.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{4096, 0}, std::pair{512, 200}})
    {
        SCOPED_TRACE (span);
        VoiceRig runs, compact;
        compact.voice->setRouteRunEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 4.8f;
        lfos[0].waveform = 1;
        lfos[0].delay = 0.02f;
        lfos[0].fade = 0.05f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].release = 0.05f;
        envelopes[1].attack = 0.01f;
        envelopes[1].decay = 0.03f;
        envelopes[1].sustain = 0.4f;
        auto vco2 = synth::VcoParameters{};
        vco2.randomPhase = false;
        vco2.wavetableIndex = 1;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&runs, &compact})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setVco2Parameters (vco2);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (541);
            rig->voice->setMacroValues ({0.3f, 0.6f});
            rig->voice->setModulationAssignments (&pitchSnapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&singleSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&filterSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan, 0.6f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&pitchSnapshot); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        for (std::size_t stretch = 0; stretch < changes.size(); ++stretch)
        {
            const auto runSamplesBefore = runs.voice->getRouteRunSamplesForDebug();
            for (const int end = pos + 4096; pos < end; pos += span)
            {
                expectSameSplitCall (runs, compact, span, split, pos);
            }
            if (span > 1 && stretch < 5)
            {
                EXPECT_GT (runs.voice->getRouteRunSamplesForDebug(), runSamplesBefore) << "stretch " << stretch;
            }
            changes[stretch] (runs);
            changes[stretch] (compact);
        }
        EXPECT_TRUE (isIdle (runs));
        EXPECT_EQ (compact.voice->getRouteRunSamplesForDebug(), 0u);
    }
}

// A VCO that only its wave position route moves renders a route run's
// samples when the run starts, against the position handed over sample by
// sample: a looping envelope on VCO 1's wave position (three unison lanes)
// and on the cutoff, a per-voice LFO on VCO 2's. Between stretches a macro
// joins the position route, VCO 1's pan and then the balance join the routes
// (the VCOs then render sample by sample), the note is taken by another and
// released until it ends; calls of 1 and 4,096, and blocks split in two calls.
TEST (MarlumeVoice, WavePositionRunsGiveTheSamplesOfSingleSamples)
{
    const std::vector<modulation::Assignment> routes{route (1, 11, 0.6f), route (1, 23, 0.2f), route (4, 12, 0.3f, 1)};
    auto macro = routes;
    macro.push_back (route (8, 11, 0.25f, 1));
    auto pan = macro;
    pan.push_back (route (4, 105, 0.5f, 1));
    auto balance = routes;
    balance.push_back (route (8, 17, 0.3f));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto macroSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (macro.data(), macro.size());
    const auto panSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (pan.data(), pan.size());
    const auto balanceSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (balance.data(), balance.size());

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{4096, 0}, std::pair{512, 200}})
    {
        SCOPED_TRACE (span);
        VoiceRig ahead, single;
        single.voice->setWavePositionRunsEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 3.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].release = 0.05f;
        envelopes[1].attack = 0.03f;
        envelopes[1].decay = 0.05f;
        envelopes[1].sustain = 0.3f;
        modulation::EnvelopeLoopSettingsSet loops{};
        loops[1] = {true, 0, 2, 1, 0};
        auto vco1 = synth::VcoParameters{};
        vco1.randomPhase = false;
        vco1.drift = 0.0f;
        vco1.unisonVoices = 3;
        vco1.unisonDetuneCents = 9.0f;
        vco1.wavePosition = 0.1f;
        auto vco2 = synth::VcoParameters{};
        vco2.randomPhase = false;
        vco2.drift = 0.0f;
        vco2.wavetableIndex = 1;
        vco2.wavePosition = 0.5f;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&ahead, &single})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setEnvelopeLoopSettings (loops);
            rig->voice->setVco1Parameters (vco1);
            rig->voice->setVco2Parameters (vco2);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (2024);
            rig->voice->setMacroValues ({0.4f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&macroSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&panSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&balanceSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        for (const auto& change : changes)
        {
            for (const int end = pos + 4096; pos < end; pos += span)
            {
                expectSameSplitCall (ahead, single, span, split, pos);
            }
            change (ahead);
            change (single);
        }
        EXPECT_FALSE (ahead.voice->isVoiceActive());
        if (span > 1)
        {
            EXPECT_GT (ahead.voice->getWavePositionRunSamplesForDebug(), 8000u);
        }
        EXPECT_EQ (single.voice->getWavePositionRunSamplesForDebug(), 0u);
        // Positions and pans taken ahead count as applied, as when each sample applies them.
        const auto counted = ahead.voice->getStaticFastPathDiagnosticsForDebug(), applied = single.voice->getStaticFastPathDiagnosticsForDebug();
        EXPECT_EQ (counted[0], applied[0]);
        EXPECT_EQ (counted[4], applied[4]);
    }
}

// A VCO whose pitch moves renders the stretch between two pitch updates
// when it starts, against reading it sample by sample with no call plan: an LFO on VCO 1's
// fine tune (five unison lanes, VCO 2 at level 0 stepped a stretch at a
// time, the sub off and left silent), then a glide to another note under
// it, the route off (the glide alone moves the pitch), switched on again in
// the middle of a block (between a split block's calls), the sub switched
// on at level 0 under a glide (its pitch moves now), then VCO 2 and the sub
// heard (their phases show), an LFO on VCO 1's pan joining (sample by
// sample again), and the release; calls of 1 and 4,096, and blocks split in
// two calls.
TEST (MarlumeVoice, PitchRunsGiveTheSamplesOfSingleSamples)
{
    const std::vector<modulation::Assignment> routes{route (4, 6, 0.8f, 1), route (1, 23, 0.2f)};
    auto pan = routes;
    pan.push_back (route (4, 105, 0.5f, 1));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto panSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (pan.data(), pan.size());
    const auto noSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (nullptr, 0);

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{4096, 0}, std::pair{512, 203}})
    {
        SCOPED_TRACE (span);
        VoiceRig ahead, single;
        single.voice->setPitchRunsEnabledForDebug (false);
        single.voice->setBlockPreparationEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 5.0f;
        auto vco1 = synth::VcoParameters{};
        vco1.randomPhase = false;
        vco1.drift = 0.0f;
        vco1.unisonVoices = 5;
        vco1.unisonDetuneCents = 18.0f;
        vco1.wavePosition = 0.4f;

        for (auto* rig : {&ahead, &single})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setVco1Parameters (vco1);
            rig->voice->setGlideTimeMilliseconds (150.0f);
            rig->voice->setRandomSeedForDebug (2024);
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (45, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.start (69, 0.6f); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&noSnapshot); },
            [] (VoiceRig& r) { r.start (52, 0.6f); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [] (VoiceRig& r)
            {
                auto sub = synth::SubParameters{};
                sub.enabled = true;
                sub.level = 0.0f;
                r.voice->setSubParameters (sub);
                r.start (57, 0.6f);
            },
            [] (VoiceRig& r)
            {
                auto mixer = synth::OscillatorMixerParameters{};
                mixer.vco2Level = 0.5f;
                r.voice->setOscillatorMixerParameters (mixer);
                auto sub = synth::SubParameters{};
                sub.enabled = true;
                sub.level = 0.5f;
                r.voice->setSubParameters (sub);
            },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&panSnapshot); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        juce::AudioBuffer<float> a (2, span), b (2, span);
        for (std::size_t stretch = 0; stretch < changes.size(); ++stretch)
        {
            const auto runSamplesBefore = ahead.voice->getPitchRunSamplesForDebug();
            const auto steppedBefore = ahead.voice->getPitchRunSteppedSamplesForDebug();
            for (const int end = pos + 8192; pos < end; pos += span)
            {
                a.clear();
                b.clear();
                const int first = split > 0 ? split : span;
                for (auto [rig, buffer] : {std::pair{&ahead, &a}, std::pair{&single, &b}})
                {
                    rig->voice->renderNextBlock (*buffer, 0, first);
                    // The route back on in the middle of a block.
                    if (stretch == 3 && pos == 3 * 8192 + 4096)
                        rig->voice->setModulationAssignments (&snapshot);
                    if (first < span)
                        rig->voice->renderNextBlock (*buffer, first, span - first);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < span; ++i)
                        ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << pos + i << " channel " << c;
            }
            // The route, the glide under it, then the glide alone until the
            // route comes back (the pitch holds still in between: no runs).
            if (span > 1 && stretch <= 3 && stretch != 2)
            {
                EXPECT_GT (ahead.voice->getPitchRunSamplesForDebug(), runSamplesBefore + 2000) << "stretch " << stretch;
                EXPECT_GT (ahead.voice->getPitchRunSteppedSamplesForDebug(), steppedBefore + 2000) << "stretch " << stretch;
            }
            changes[stretch] (ahead);
            changes[stretch] (single);
        }
        EXPECT_FALSE (ahead.voice->isVoiceActive());
        EXPECT_EQ (single.voice->getPitchRunSamplesForDebug(), 0u);
    }
}

// Pan routes ride the route runs, mostly while samples play in the VCOs'
// places (VCO 1 drifts): an LFO past both ends of VCO 1's pan (held at the clamp) and an
// envelope on the cutoff, VCO 2 first with no route of its own, then with a
// macro on its position and an LFO on its pan, switched on in the middle of
// a block (between a split block's calls), then a route to VCO 1's drift
// (sample by sample again), a table in place of VCO 1's sample, another
// note and the release.
TEST (MarlumeVoice, PanRouteRunsGiveTheSamplesOfSingleSamples)
{
    const std::vector<modulation::Assignment> routes{route (4, 105, 1.5f, 1), route (1, 23, 0.2f)};
    auto both = routes;
    both.push_back (route (8, 12, 0.3f));
    both.push_back (route (4, 106, -0.7f, 1));
    auto drift = both;
    drift.push_back (route (8, 15, 0.2f));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto bothSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (both.data(), both.size());
    const auto driftSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (drift.data(), drift.size());
    const auto noSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (nullptr, 0);

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{4096, 0}, std::pair{512, 200}})
    {
        SCOPED_TRACE (span);
        VoiceRig ahead, single;
        single.voice->setWavePositionRunsEnabledForDebug (false);
        single.voice->setSampleChunksEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 3.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].release = 0.05f;
        envelopes[1].attack = 0.03f;
        envelopes[1].decay = 0.05f;
        envelopes[1].sustain = 0.3f;
        auto vco1 = synth::VcoParameters{};
        vco1.randomPhase = false;
        vco1.drift = 0.05f;
        vco1.sampleSource = 3;
        auto vco2 = synth::VcoParameters{};
        vco2.randomPhase = false;
        vco2.drift = 0.0f;
        vco2.sampleSource = 4;
        vco2.coarseSemitones = 12.0f;
        vco2.unisonVoices = 2;
        vco2.unisonDetuneCents = 7.0f;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&ahead, &single})
        {
            rig->voice->setSampleBank (&factorySamples());
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setVco1Parameters (vco1);
            rig->voice->setVco2Parameters (vco2);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setRandomSeedForDebug (2024);
            rig->voice->setMacroValues ({0.4f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&bothSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&driftSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&noSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&bothSnapshot); },
            [&] (VoiceRig& r)
            {
                auto p = vco1;
                p.sampleSource = 0;
                r.voice->setVco1Parameters (p);
            },
            [] (VoiceRig& r) { r.start (69, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        juce::AudioBuffer<float> a (2, span), b (2, span);
        for (const auto& change : changes)
        {
            // Two calls at least: a change leaves the first call of its stretch to the sample-by-sample road.
            for (const int end = pos + 8192; pos < end; pos += span)
            {
                a.clear();
                b.clear();
                const bool last = pos + span >= end;
                const int first = split > 0 ? split : span;
                for (auto [rig, buffer] : {std::pair{&ahead, &a}, std::pair{&single, &b}})
                {
                    rig->voice->renderNextBlock (*buffer, 0, first);
                    // The stretch's change comes in the middle of its last block when the block is split.
                    if (last && first < span)
                        change (*rig);
                    if (first < span)
                        rig->voice->renderNextBlock (*buffer, first, span - first);
                    else if (last)
                        change (*rig);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < span; ++i)
                        ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << pos + i << " channel " << c;
            }
        }
        EXPECT_FALSE (ahead.voice->isVoiceActive());
        if (span > 1)
        {
            EXPECT_GT (ahead.voice->getWavePositionRunSamplesForDebug(), 8000u);
            EXPECT_GT (ahead.voice->getAheadSamplesForDebug(), single.voice->getAheadSamplesForDebug() + 8000u);
        }
        EXPECT_EQ (single.voice->getWavePositionRunSamplesForDebug(), 0u);
    }
}

// Voices sharing the engine's pan entries render what they render alone: a
// voice after one that filled the entries with its route pans and gains,
// alike in every way, with another base pan, with a route moving at another
// rate, or with another amount, takes only what its own inputs give.
TEST (MarlumeVoice, PanRouteRunsSharingPanEntriesGiveTheirOwnSamples)
{
    struct Case
    {
        const char* name;
        float pan;
        float rate;
        float amount;
    };
    const Case lead{"lead", 0.0f, 3.0f, 1.5f};
    const std::vector<Case> followers{
        {"alike", 0.0f, 3.0f, 1.5f},
        {"another base pan", 0.25f, 3.0f, 1.5f},
        {"-0 base pan", -0.0f, 3.0f, 1.5f},
        {"another rate", 0.0f, 3.5f, 1.5f},
        {"another amount", 0.0f, 3.0f, -0.5f},
    };

    const auto setUp = [] (VoiceRig& rig, const Case& c, const modulation::AssignmentSnapshot& snapshot)
    {
        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = c.rate;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        auto vco1 = synth::VcoParameters{};
        vco1.randomPhase = false;
        vco1.drift = 0.0f;
        vco1.sampleSource = 3;
        vco1.pan = c.pan;
        rig.voice->setSampleBank (&factorySamples());
        rig.voice->setLfoParameters (lfos);
        rig.voice->setEnvelopeParameters (envelopes);
        rig.voice->setVco1Parameters (vco1);
        rig.voice->setRandomSeedForDebug (2024);
        rig.voice->setModulationAssignments (&snapshot);
        rig.start (57, 0.8f);
    };

    for (const auto& follower : followers)
    {
        SCOPED_TRACE (follower.name);
        const std::vector<modulation::Assignment> leadRoutes{route (4, 105, lead.amount, 1)};
        const std::vector<modulation::Assignment> followerRoutes{route (4, 105, follower.amount, 1)};
        const auto leadSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (leadRoutes.data(), leadRoutes.size());
        const auto followerSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (followerRoutes.data(), followerRoutes.size());

        synth::SharedPanGainCache shared;
        shared.prepare (512);
        VoiceRig sharingLead, sharingFollower, aloneFollower;
        sharingLead.voice->setSharedPanGainCache (&shared);
        sharingFollower.voice->setSharedPanGainCache (&shared);
        setUp (sharingLead, lead, leadSnapshot);
        setUp (sharingFollower, follower, followerSnapshot);
        setUp (aloneFollower, follower, followerSnapshot);

        for (int block = 0; block < 24; ++block)
        {
            sharingLead.render (512);
            const auto a = sharingFollower.render (512);
            const auto b = aloneFollower.render (512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (a.getSample (c, i)), std::bit_cast<std::uint32_t> (b.getSample (c, i)))
                        << block * 512 + i << " channel " << c;
        }
        EXPECT_GT (sharingFollower.voice->getWavePositionRunSamplesForDebug(), 8000u);
    }
}

// A settled sample whose routes reach only the VCOs and filter 1 sets those
// alone, against the whole application: LFOs on both wave positions, VCO 2's
// pan and filter 1's vowel, a looping envelope on the cutoff (filter 1 a
// formant), filter 2 on in series. Between stretches filter 1's knobs move
// (the cutoff glides), VCO 1's knob moves, filter 2 and the dry mix come and
// go, a route to filter 2 comes and goes, an LFO route to the resonance comes
// (its sides first the centre's, then apart, then together again) and goes,
// a route pushes the cutoff with NaN, the voice is taken by another note and
// released; calls of 1 and 4,096.
TEST (MarlumeVoice, OscillatorAndFilterApplicationGivesTheSamplesOfTheWhole)
{
    const std::vector<modulation::Assignment> routes{route (4, 11, 0.3f, 1), route (5, 12, 0.4f, 1), route (4, 106, 0.6f, 1),
                                                     route (5, 903, 0.5f, 1), route (1, 23, 0.3f), route (8, 23, 0.2f, 1)};
    auto withFilter2 = routes;
    withFilter2.push_back (route (5, 912, 0.3f));
    auto withStereo = routes;
    withStereo.push_back (route (4, 24, 0.3f, 1));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto filter2Snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (withFilter2.data(), withFilter2.size());
    const auto stereoSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (withStereo.data(), withStereo.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig lean, whole;
        whole.voice->setOscillatorFilterApplyEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = lfos[1].mode = 1;
        lfos[0].rate = 3.0f;
        lfos[1].rate = 0.9f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[1].attack = 0.01f;
        envelopes[1].decay = 0.03f;
        envelopes[1].sustain = 0.2f;
        modulation::EnvelopeLoopSettingsSet loops{};
        loops[1] = {true, 0, 2, 0, 0};
        auto filter1 = synth::FilterParameters{};
        filter1.type = 8;
        filter1.cutoffHz = 1800.0f;
        filter1.vowel = 1.5f;
        auto filter2 = synth::FilterParameters{};
        filter2.cutoffHz = 5000.0f;
        synth::SynthFilterSectionParameters section;
        section.filter2Enabled = true;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;

        for (auto* rig : {&lean, &whole})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setEnvelopeParameters (envelopes);
            rig->voice->setEnvelopeLoopSettings (loops);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setFilterParameters (filter1);
            rig->voice->setFilter2Parameters (filter2);
            rig->voice->setFilterSectionParameters (section);
            rig->voice->setRandomSeedForDebug (31);
            rig->voice->setMacroValues ({0.4f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (52, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r)
            {
                auto p = filter1;
                p.cutoffHz = 700.0f;
                p.resonance = 0.6f;
                r.voice->setFilterParameters (p);
            },
            [] (VoiceRig& r)
            {
                auto p = synth::VcoParameters{};
                p.wavePosition = 0.8f;
                r.voice->setVco1Parameters (p);
            },
            [&] (VoiceRig& r)
            {
                auto p = section;
                p.filter2Enabled = false;
                r.voice->setFilterSectionParameters (p);
            },
            [&] (VoiceRig& r)
            {
                auto p = section;
                p.filter2Enabled = false;
                p.filter1Mix = 0.6f;
                r.voice->setFilterSectionParameters (p);
            },
            [&] (VoiceRig& r) { r.voice->setFilterSectionParameters (section); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&filter2Snapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&stereoSnapshot); },
            [&] (VoiceRig& r)
            {
                auto l = lfos;
                l[0].lrPhase = 90.0f;
                r.voice->setLfoParameters (l);
            },
            [&] (VoiceRig& r) { r.voice->setLfoParameters (lfos); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan}); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (lean, whole, span, changes);
    }
}

// A sample on which only the vowel's routes reach filter 1 (a formant, filter
// 2 on in series, an LFO on VCO 1's position) sets the vowel alone, against
// filter 1's whole application: the cutoff knob moves (it glides) and the
// vowel knob moves, a macro route joins the vowel's (and hands it NaN), a
// route to the cutoff comes and goes, the note restarts and is released;
// calls of 1 and 4,096.
TEST (MarlumeVoice, VowelOnlyApplicationGivesTheSamplesOfTheWhole)
{
    const std::vector<modulation::Assignment> routes{route (4, 903, 0.3f, 1), route (5, 11, 0.15f, 1)};
    auto withMacro = routes;
    withMacro.push_back (route (1, 903, 0.4f));
    auto withCutoff = routes;
    withCutoff.push_back (route (5, 23, 0.2f, 1));
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto macroSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (withMacro.data(), withMacro.size());
    const auto cutoffSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (withCutoff.data(), withCutoff.size());
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    auto lfos = std::array<modulation::LfoParameters, 4>{};
    lfos[0].mode = lfos[1].mode = 1;
    lfos[0].rate = 2.0f;
    lfos[1].rate = 0.7f;
    auto filter1 = synth::FilterParameters{};
    filter1.type = 8;
    filter1.cutoffHz = 2200.0f;
    filter1.vowel = 1.2f;
    filter1.driveDb = 18.0f;
    auto filter2 = synth::FilterParameters{};
    filter2.type = 5;
    filter2.cutoffHz = 5200.0f;
    synth::SynthFilterSectionParameters section;
    section.filter2Enabled = true;

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig lean, whole;
        whole.voice->setVowelOnlyApplyEnabledForDebug (false);
        for (auto* rig : {&lean, &whole})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setFilterParameters (filter1);
            rig->voice->setFilter2Parameters (filter2);
            rig->voice->setFilterSectionParameters (section);
            rig->voice->setMacroValues ({0.4f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (52, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r)
            {
                auto p = filter1;
                p.cutoffHz = 700.0f;
                r.voice->setFilterParameters (p);
            },
            [&] (VoiceRig& r)
            {
                auto p = filter1;
                p.cutoffHz = 700.0f;
                p.vowel = 3.2f;
                r.voice->setFilterParameters (p);
            },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&macroSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({nan}); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.1f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&cutoffSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (lean, whole, span, changes);
    }
}

// An LFO pushed past the wave position's ends holds it clamped at 0 or 1 for
// most of its cycle, so the same position reaches VCO 1 sample after sample.
// Skipping that hand-over gives the samples of making it, while the knob
// moves (to the value the route holds, too), the discrete bank comes and
// goes, and at spans of 1 and 4,096.
TEST (MarlumeVoice, HeldWavePositionsGiveTheSamplesOfHandingThemOver)
{
    const std::vector<modulation::Assignment> routes{route (4, 11, 3.0f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());

    auto lfos = std::array<modulation::LfoParameters, 4>{};
    lfos[0].mode = 1;
    lfos[0].rate = 7.0f;
    auto vco = synth::VcoParameters{};
    vco.randomPhase = false;
    vco.drift = 0.0f;
    const auto knob = [&vco] (float position, int discreteSource)
    {
        auto p = vco;
        p.wavePosition = position;
        p.discreteSource = discreteSource;
        return p;
    };

    for (const int span : {1, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig skipping, full;
        full.voice->setHeldModulationSkipsEnabledForDebug (false);
        for (auto* rig : {&skipping, &full})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (1.0f, 0)); },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (0.5909f, 2)); },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (0.0f, 2)); },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (0.3f, 2)); },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (1.0f, 2)); },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (knob (0.0f, 0)); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
        };

        expectSameSamplesAcrossChanges (skipping, full, span, changes, 8192);
    }
}


// A macro on VCO 1's wave position holds it still while a per-voice LFO moves
// VCO 2's (its position runs rendered ahead, VCO 1 read ahead by the plan):
// the held position is left alone and the sources take the held route.
// Against the full work with neither: between stretches the macro moves,
// filter 2 comes on in series, then in parallel with filter 1 mixed dry,
// VCO 2 falls silent and sounds again, VCO 1 reads a discrete bank and back, the LFO reaches
// VCO 1's pan beside its position, and the note is released.
TEST (MarlumeVoice, HeldSourcesAndPositionsGiveTheSamplesOfTheFullWork)
{
    std::vector<modulation::Assignment> routes{route (8, 11, 0.25f, 1), route (4, 12, 0.3f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    routes.push_back (route (4, 105, 0.5f, 1));
    const auto panSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());

    for (const int span : {1, 512, 4096})
    {
        SCOPED_TRACE (span);
        VoiceRig fast, full;
        full.voice->setHeldSourceRouteEnabledForDebug (false);
        full.voice->setHeldModulationSkipsEnabledForDebug (false);

        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 2.0f;
        auto vco1 = synth::VcoParameters{};
        vco1.randomPhase = false;
        vco1.drift = 0.0f;
        vco1.unisonVoices = 3;
        vco1.unisonDetuneCents = 9.0f;
        vco1.wavePosition = 0.2f;
        auto vco2 = synth::VcoParameters{};
        vco2.randomPhase = false;
        vco2.drift = 0.0f;
        vco2.wavetableIndex = 1;
        vco2.wavePosition = 0.5f;
        auto mixer = synth::OscillatorMixerParameters{};
        mixer.outputLevel = 1.0f;
        mixer.vco2Level = 0.5f;
        auto filter2 = synth::FilterParameters{};
        filter2.cutoffHz = 2000.0f;

        for (auto* rig : {&fast, &full})
        {
            rig->voice->setLfoParameters (lfos);
            rig->voice->setVco1Parameters (vco1);
            rig->voice->setVco2Parameters (vco2);
            rig->voice->setOscillatorMixerParameters (mixer);
            rig->voice->setFilter2Parameters (filter2);
            rig->voice->setMacroValues ({0.4f, 0.7f});
            rig->voice->setModulationAssignments (&snapshot);
            rig->start (57, 0.8f);
        }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.9f, 0.7f}); },
            [] (VoiceRig& r) { r.voice->setFilterSectionParameters ({.filter2Enabled = true, .serial = true}); },
            [] (VoiceRig& r) { r.voice->setFilterSectionParameters ({.filter2Enabled = true, .serial = false, .filter1Mix = 0.6f}); },
            [&] (VoiceRig& r)
            {
                auto m = mixer;
                m.vco2Level = 0.0f;
                r.voice->setOscillatorMixerParameters (m);
            },
            [&] (VoiceRig& r) { r.voice->setOscillatorMixerParameters (mixer); },
            [&] (VoiceRig& r)
            {
                auto p = vco1;
                p.discreteSource = 2;
                r.voice->setVco1Parameters (p);
            },
            [&] (VoiceRig& r) { r.voice->setVco1Parameters (vco1); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&panSnapshot); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        expectSameSamplesAcrossChanges (fast, full, span, changes);
        EXPECT_TRUE (isIdle (fast));
        EXPECT_GT (fast.voice->getHeldSourceRouteSamplesForDebug(), 0u);
        EXPECT_EQ (full.voice->getHeldSourceRouteSamplesForDebug(), 0u);
    }
}

// Voices on the same cutoff modulation share filter 1's conversion through
// the engine's per-sample entries, with filter 2 on and modulated from the
// same macro: filter 2 shares its own through entries apart, and must not
// take filter 1's, or every voice after the first misses it. The shared
// results are the ones each voice computes alone, including at the cutoff's
// clamp ends and for a non-finite macro.
TEST (MarlumeVoice, VoicesShareFilterOnesCutoffWhileFilterTwoIsModulatedToo)
{
    const std::vector<modulation::Assignment> routes{route (8, 23, 0.35f, 1), route (8, 912, -0.5f)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());

    synth::SharedFilterCutoffMappingCache shared;
    shared.prepare (64);
    constexpr int voices = 4;
    std::vector<std::unique_ptr<VoiceRig>> sharing, alone;
    for (int k = 0; k < voices; ++k)
        for (auto* rigs : {&sharing, &alone})
        {
            auto& rig = *rigs->emplace_back (std::make_unique<VoiceRig> (48000.0, (std::size_t)k));
            auto filter = synth::FilterParameters{};
            filter.cutoffHz = 900.0f;
            filter.resonance = 0.3f;
            auto filter2 = filter;
            filter2.cutoffHz = 4000.0f;
            synth::SynthFilterSectionParameters section;
            section.filter2Enabled = true;
            rig.voice->setFilterParameters (filter);
            rig.voice->setFilter2Parameters (filter2);
            rig.voice->setFilterSectionParameters (section);
            rig.voice->setModulationAssignments (&snapshot);
            if (rigs == &sharing)
                rig.voice->setSharedFilterCutoffMappingCache (&shared);
            rig.start (48 + 4 * k, 0.9f);
        }
    ASSERT_TRUE (sharing[0]->voice->getRoutingForDebug().useSharedCutoffMappingCache);
    ASSERT_TRUE (sharing[0]->voice->getRoutingForDebug().useSharedFilter2CutoffMappingCache);

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const float macros[] = {0.1f, 0.5f, 0.9f, 0.0f, 1.0f, nan, 0.7f, 0.7f, 0.25f};
    int blocks = 0;
    for (const auto macro : macros)
        for (const int span : {1, 16})
        {
            shared.beginBlock (span);
            ++blocks;
            for (int k = 0; k < voices; ++k)
            {
                SCOPED_TRACE (testing::Message() << "voice " << k << ", macro " << macro << ", span " << span);
                for (auto* rig : {sharing[(std::size_t)k].get(), alone[(std::size_t)k].get()})
                    rig->voice->setMacroValues ({macro});
                const auto a = sharing[(std::size_t)k]->render (span), b = alone[(std::size_t)k]->render (span);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < span; ++i)
                        ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "sample " << i;
            }
        }

    // Every block's first sample converts the cutoff (a new macro, or the note's
    // first sample); the first voice computes it, the three after it find it
    // (a NaN in the key never matches: those samples are computed again).
    EXPECT_EQ (sharing[0]->voice->getSharedCutoffHitsForDebug(), 0u);
    for (int k = 1; k < voices; ++k)
        EXPECT_GE (sharing[(std::size_t)k]->voice->getSharedCutoffHitsForDebug(), (std::uint64_t)blocks - 4) << k;
    // Filter 2's conversions likewise, from its own entries.
    EXPECT_EQ (sharing[0]->voice->getSharedFilter2CutoffHitsForDebug(), 0u);
    for (int k = 1; k < voices; ++k)
        EXPECT_GE (sharing[(std::size_t)k]->voice->getSharedFilter2CutoffHitsForDebug(), (std::uint64_t)blocks - 4) << k;
}

TEST (MarlumeVoice, ModulatedCutoffsStayUnderTheCeilingOfTheVoicesRate)
{
    // Both filters' cutoffs near the top of the knob and modulated upwards:
    // at these rates the ceiling, 0.455 of the rate, binds. The shared
    // entries hold the mapped values each filter was handed at the note's
    // first sample.
    const std::vector<modulation::Assignment> routes{route (8, 23, 1.0f, 1), route (8, 912, 1.0f, 1)};
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());

    for (const double rate : {22050.0, 32000.0})
    {
        SCOPED_TRACE (rate);
        const auto ceiling = static_cast<float> (0.455 * rate);
        synth::SharedFilterCutoffMappingCache shared;
        shared.prepare (8);
        VoiceRig rig (rate);
        auto filter = synth::FilterParameters{};
        filter.cutoffHz = 19000.0f;
        synth::SynthFilterSectionParameters section;
        section.filter2Enabled = true;
        rig.voice->setFilterParameters (filter);
        rig.voice->setFilter2Parameters (filter);
        rig.voice->setFilterSectionParameters (section);
        rig.voice->setModulationAssignments (&snapshot);
        rig.voice->setSharedFilterCutoffMappingCache (&shared);
        rig.voice->setMacroValues ({1.0f});
        rig.start (60, 0.9f);
        ASSERT_TRUE (rig.voice->getRoutingForDebug().useSharedCutoffMappingCache);
        ASSERT_TRUE (rig.voice->getRoutingForDebug().useSharedFilter2CutoffMappingCache);

        shared.beginBlock (8);
        rig.render (8);
        for (const auto f : {synth::SharedFilterCutoffMappingCache::Filter::first, synth::SharedFilterCutoffMappingCache::Filter::second})
        {
            const auto& entry = shared.getEntry (0, f);
            ASSERT_EQ (entry.generation, shared.getGeneration());
            EXPECT_EQ (entry.valueHz, ceiling);
        }
    }
}

// Filter 1's cutoffs taken with route runs, against each sample mapping its
// cutoff and handing it to the filter: a looping envelope on the cutoff and
// an LFO on VCO 1's pan, two voices whose filters share a math cache (and so
// their cutoff ramp plans). Between stretches the cutoff knob glides to a new
// value, a macro joins the cutoff, the LFO joins it, the macro alone moves
// it (its value holds for whole runs), the resonance joins the routes (no
// run), the type and a resonance of 1 lower the ceiling under the cutoffs,
// the notes are taken by others and released until they end; calls of 1, 37
// and 4,096, and blocks split in two calls.
TEST (MarlumeVoice, CutoffRunsGiveTheSamplesOfSingleSamples)
{
    const std::vector<modulation::Assignment> routes{route (1, 23, 0.4f, 1), route (4, 105, 0.6f, 1)};
    auto macro = routes;
    macro.push_back (route (8, 23, 0.2f, 1));
    auto envelope = macro;
    envelope.push_back (route (4, 23, 0.3f));
    auto resonance = routes;
    resonance.push_back (route (4, 24, 0.3f, 1));
    const std::vector<modulation::Assignment> held{route (8, 23, 0.2f, 1), route (4, 105, 0.6f, 1)};
    const auto heldSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (held.data(), held.size());
    const auto snapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (routes.data(), routes.size());
    const auto macroSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (macro.data(), macro.size());
    const auto envelopeSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (envelope.data(), envelope.size());
    const auto resonanceSnapshot = modulation::ModulationMatrix::makeAssignmentSnapshot (resonance.data(), resonance.size());

    for (const auto& [span, split] : {std::pair{1, 0}, std::pair{37, 0}, std::pair{4096, 0}, std::pair{512, 200}})
    {
        SCOPED_TRACE (span);
        constexpr int voices = 2;
        std::array<synth::FilterMathCache, 2> maths;
        std::array<synth::SharedFilterCutoffMappingCache, 2> shared;
        for (auto& cache : shared)
            cache.prepare (4096);
        std::vector<std::unique_ptr<VoiceRig>> runs, single;
        auto lfos = std::array<modulation::LfoParameters, 4>{};
        lfos[0].mode = 1;
        lfos[0].rate = 2.0f;
        auto envelopes = std::array<modulation::EnvelopeParameters, 4>{};
        envelopes[0] = synth::defaultAmpEnvelope;
        envelopes[0].release = 0.05f;
        envelopes[1].attack = 0.02f;
        envelopes[1].decay = 0.04f;
        envelopes[1].sustain = 0.3f;
        modulation::EnvelopeLoopSettingsSet loops{};
        loops[1] = {true, 0, 2, 1, 0};
        auto filter = synth::FilterParameters{};
        filter.cutoffHz = 1500.0f;
        filter.resonance = 0.2f;

        for (int k = 0; k < voices; ++k)
            for (auto* rigs : {&runs, &single})
            {
                auto& rig = *rigs->emplace_back (std::make_unique<VoiceRig> (48000.0, (std::size_t)k));
                if (rigs == &single)
                    rig.voice->setCutoffRunsEnabledForDebug (false);
                rig.voice->setLfoParameters (lfos);
                rig.voice->setEnvelopeParameters (envelopes);
                rig.voice->setEnvelopeLoopSettings (loops);
                rig.voice->setFilterParameters (filter);
                rig.voice->setRandomSeedForDebug (77);
                rig.voice->setMacroValues ({0.6f});
                rig.voice->setModulationAssignments (&snapshot);
                rig.voice->setSharedFilterCutoffMappingCache (&shared[rigs == &runs ? 0 : 1]);
                rig.voice->setFilterMathCache (&maths[rigs == &runs ? 0 : 1]);
                rig.start (50 + 7 * k, 0.8f);
            }

        const std::vector<std::function<void (VoiceRig&)>> changes{
            [&] (VoiceRig& r)
            {
                auto p = filter;
                p.cutoffHz = 400.0f;
                r.voice->setFilterParameters (p);
            },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&macroSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.1f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&envelopeSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&heldSnapshot); },
            [] (VoiceRig& r) { r.voice->setMacroValues ({0.8f}); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&resonanceSnapshot); },
            [&] (VoiceRig& r) { r.voice->setModulationAssignments (&snapshot); },
            [&] (VoiceRig& r)
            {
                auto p = filter;
                p.type = 0;
                p.cutoffHz = 19000.0f;
                p.resonance = 1.0f;
                r.voice->setFilterParameters (p);
            },
            [] (VoiceRig& r) { r.start (64, 0.35f); },
            [] (VoiceRig& r) { r.voice->stopNote (0.0f, true); },
            [] (VoiceRig&) {},
        };

        int pos = 0;
        for (const auto& change : changes)
        {
            for (const int end = pos + 4096; pos < end; pos += span)
            {
                for (auto& cache : shared)
                    cache.beginBlock (span);
                for (int k = 0; k < voices; ++k)
                {
                    SCOPED_TRACE (testing::Message() << "voice " << k << ", from " << pos);
                    expectSameSplitCall (*runs[(std::size_t)k], *single[(std::size_t)k], span, split);
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            }
            for (int k = 0; k < voices; ++k)
            {
                change (*runs[(std::size_t)k]);
                change (*single[(std::size_t)k]);
            }
        }
        for (int k = 0; k < voices; ++k)
        {
            EXPECT_FALSE (runs[(std::size_t)k]->voice->isVoiceActive());
            EXPECT_EQ (single[(std::size_t)k]->voice->getCutoffRunSamplesForDebug(), 0u);
            if (span > 1)
            {
                EXPECT_GT (runs[(std::size_t)k]->voice->getCutoffRunSamplesForDebug(), 8000u) << k;
            }
            EXPECT_EQ (runs[(std::size_t)k]->voice->getSharedCutoffHitsForDebug(), single[(std::size_t)k]->voice->getSharedCutoffHitsForDebug());
        }
    }
}

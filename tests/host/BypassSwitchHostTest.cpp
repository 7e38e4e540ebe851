// An effect's bypass as a host sees it, in both built bundles: the bypass
// parameter is the one switch that the sound, the reported tail and the saved
// session follow, however it moved (a card's click leaves the parameter and
// the slot's stored flag alike; the host's automation writes the parameter
// alone).

#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "plugin/PluginProcessor.h"

#include "HostedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr int blockSize = 512;
constexpr const char* reverbBypassId = "fx_slot_01_reverb_bypass";
constexpr double reverbTailSeconds = 30.0;

struct Edition
{
    const char* name;
    const char* bundle;
    bool takesInput; // the effect edition runs the host's input
};

const Edition editions[] { { "MARLUME", MARLUME_TEST_VST3_BUNDLE, false }, { "MARLUME FX", MARLUME_TEST_FX_VST3_BUNDLE, true } };

std::unique_ptr<juce::AudioPluginInstance> load (const Edition& edition)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, edition.bundle);
    if (found.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance != nullptr)
        instance->prepareToPlay (48000.0, blockSize);
    return instance;
}

/** The hosted bypass parameter of slot 1's reverb, found by the name the
    plug-in gives it (both editions name the rack's parameters alike). */
juce::AudioProcessorParameter* hostedBypass (juce::AudioPluginInstance& instance)
{
    static const auto name = [] {
        MARLUMEAudioProcessor reference;
        return reference.getParameterState().getParameter (reverbBypassId)->getName (128);
    }();
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (128) == name)
            return parameter;
    return nullptr;
}

/** An algorithmic reverb in slot 1 whose stored flag and bypass parameter
    say what the case gives; a parameter value below 0 leaves the parameter
    out of the state, and NaN stores one that is not a number. */
bool restoreReverb (juce::AudioPluginInstance& instance, bool flag, float parameterValue)
{
    return host_test::restoreEdited (instance, [&] (juce::ValueTree& state) {
        for (auto slot : state.getChildWithName (marlume::fx::fxRackTreeType))
            if (slot.hasType (marlume::fx::fxSlotTreeType) && (int) slot.getProperty (marlume::fx::slotIdProperty) == 1)
            {
                slot.setProperty (marlume::fx::typeProperty, "algorithmic_reverb", nullptr);
                slot.setProperty (marlume::fx::orderProperty, 0, nullptr);
                slot.setProperty (marlume::fx::bypassProperty, flag, nullptr);
                slot.setProperty (marlume::fx::seedProperty, 77, nullptr);
            }
        auto parameter = state.getChildWithProperty ("id", reverbBypassId);
        if (parameterValue < 0.0f)
            state.removeChild (parameter, nullptr);
        else if (std::isnan (parameterValue))
            parameter.setProperty ("value", "nan", nullptr);
        else
            parameter.setProperty ("value", parameterValue, nullptr);
    });
}

/** The stored flag and the bypass parameter's value of slot 1 in a saved session. */
std::pair<bool, float> savedSwitch (juce::AudioPluginInstance& instance)
{
    const auto state = host_test::savedTree (instance);
    const auto slot = marlume::fx::FxRackState::snapshotFromTree (marlume::fx::FxRackState::getSlotState (state, 1));
    return { slot.bypass, (float) state.getChildWithProperty ("id", reverbBypassId).getProperty ("value", -1.0f) };
}

/** Runs blocks with the host's pauses between them until `done` (the
    plug-in's timer works between blocks), for at most about ten seconds. */
bool runUntil (juce::AudioPluginInstance& instance, const std::function<bool()>& done)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (done())
            return true;
        buffer.clear();
        instance.processBlock (buffer, none);
        juce::Thread::sleep (50);
    }
    return done();
}

/** A host's write of the hosted parameter, which reaches the plug-in with the next block. */
void writeFromHost (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (value);
    parameter.endChangeGesture();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;
    for (int block = 0; block < 3; ++block)
    {
        buffer.clear();
        instance.processBlock (buffer, none);
        juce::Thread::sleep (20);
    }
}

/** Energy from 1.2 s to 1.6 s after a short sound (a chord of 0.1 s, or a
    block of sines at the effect edition's input): a reverb still rings
    there, the dry sound has ended. */
double lateEnergy (juce::AudioPluginInstance& instance, const Edition& edition)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 150; ++block)
    {
        buffer.clear();
        midi.clear();
        if (edition.takesInput && block == 0)
            for (int i = 0; i < blockSize; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * (c + 1) * i));
        if (! edition.takesInput && block == 0)
            for (const auto note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
        if (block == 10)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        instance.processBlock (buffer, midi);
        if (block >= 112)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    energy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    }
    return energy;
}
} // namespace

TEST (HostedBypassSwitch, AnEffectTheHostUnbypassedAfterAClickReopensPlayingWithItsTail)
{
    for (const auto& edition : editions)
    {
        SCOPED_TRACE (edition.name);

        // What a bypassed reverb leaves late in the render: the dry sound alone.
        auto reference = load (edition);
        ASSERT_NE (reference, nullptr);
        ASSERT_TRUE (restoreReverb (*reference, true, 1.0f));
        const auto dryLate = lateEnergy (*reference, edition);

        // Bypassed from its card (flag and parameter), then un-bypassed by the host.
        auto session = load (edition);
        ASSERT_NE (session, nullptr);
        ASSERT_TRUE (restoreReverb (*session, true, 1.0f));
        auto* bypass = hostedBypass (*session);
        ASSERT_NE (bypass, nullptr);
        EXPECT_EQ (bypass->getValue(), 1.0f);
        writeFromHost (*session, *bypass, 0.0f);
        EXPECT_TRUE (runUntil (*session, [&] { return session->getTailLengthSeconds() == reverbTailSeconds; }))
            << "the playing reverb's tail is reported: " << session->getTailLengthSeconds();

        const auto saved = host_test::saveSession (*session);
        EXPECT_EQ (savedSwitch (*session), std::make_pair (false, 0.0f)) << "the saved flag follows the parameter";

        auto reopened = load (edition);
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        auto* reopenedBypass = hostedBypass (*reopened);
        ASSERT_NE (reopenedBypass, nullptr);
        EXPECT_EQ (reopenedBypass->getValue(), 0.0f) << "the host's lane reads what played";
        EXPECT_TRUE (runUntil (*reopened, [&] { return lateEnergy (*reopened, edition) > 10.0 * dryLate + 1.0e-6; }))
            << "the reopened reverb rings on (dry " << dryLate << ")";
        EXPECT_EQ (reopened->getTailLengthSeconds(), reverbTailSeconds);
    }
}

TEST (HostedBypassSwitch, TheReportedTailFollowsTheHostsWritesOfTheParameter)
{
    for (const auto& edition : editions)
        for (const auto clickedBypassed : { false, true })
        {
            SCOPED_TRACE (juce::String (edition.name) + (clickedBypassed ? ", clicked bypassed" : ", playing"));
            auto instance = load (edition);
            ASSERT_NE (instance, nullptr);
            ASSERT_TRUE (restoreReverb (*instance, clickedBypassed, clickedBypassed ? 1.0f : 0.0f));
            auto* bypass = hostedBypass (*instance);
            ASSERT_NE (bypass, nullptr);

            for (const auto bypassed : { ! clickedBypassed, clickedBypassed, ! clickedBypassed })
            {
                writeFromHost (*instance, *bypass, bypassed ? 1.0f : 0.0f);
                const auto expected = bypassed ? 0.0 : reverbTailSeconds;
                EXPECT_TRUE (runUntil (*instance, [&] { return instance->getTailLengthSeconds() == expected; }))
                    << "bypassed " << bypassed << ": " << instance->getTailLengthSeconds();
                EXPECT_EQ (savedSwitch (*instance), std::make_pair (bypassed, bypassed ? 1.0f : 0.0f));
            }
        }
}

TEST (HostedBypassSwitch, ASavedSessionReopensAsItsBuildPlayedIt)
{
    // A saved parameter value is what played (a session saved since the
    // parameter became the slot's switch); a state without one (from before
    // the effect had the parameter, or with a value that is not a number)
    // played its flag.
    struct Case
    {
        const char* name;
        bool flag;
        float parameter; // below 0: not in the state
        bool plays;
    };
    const Case cases[] { { "clicked, then un-bypassed by the host", true, 0.0f, true },
                         { "bypassed by the host", false, 1.0f, false },
                         { "both bypassed", true, 1.0f, false },
                         { "both playing", false, 0.0f, true },
                         { "flag only, no parameter", true, -1.0f, false },
                         { "no parameter, playing", false, -1.0f, true },
                         { "flag, a parameter that is not a number", true, std::numeric_limits<float>::quiet_NaN(), false } };

    for (const auto& edition : editions)
    {
        auto instance = load (edition);
        ASSERT_NE (instance, nullptr);
        auto* bypass = hostedBypass (*instance);
        ASSERT_NE (bypass, nullptr);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (edition.name) + ": " + c.name);
            ASSERT_TRUE (restoreReverb (*instance, c.flag, c.parameter));
            EXPECT_EQ (bypass->getValue(), c.plays ? 0.0f : 1.0f) << "the parameter";
            EXPECT_EQ (savedSwitch (*instance), std::make_pair (! c.plays, c.plays ? 0.0f : 1.0f)) << "saved again alike";
            EXPECT_TRUE (runUntil (*instance, [&] { return instance->getTailLengthSeconds() == (c.plays ? reverbTailSeconds : 0.0); }))
                << instance->getTailLengthSeconds();
        }
    }
}

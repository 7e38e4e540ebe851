// Loads the built MARLUME.vst3 through JUCE's own VST3 hosting, the way a DAW
// would, and checks what a host sees: identity, buses, parameters, audio and
// state.

#include "plugin/PluginProcessor.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <random>

namespace
{
const juce::String bundlePath { MARLUME_TEST_VST3_BUNDLE };

std::unique_ptr<juce::PluginDescription> findDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);
    if (found.isEmpty())
        return {};
    return std::make_unique<juce::PluginDescription> (*found.getFirst());
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
{
    const auto description = findDescription();
    if (description == nullptr)
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

bool isHostOnlyParameter (const juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName (128);
    return name.startsWith ("MIDI CC ") || name == "Bypass";
}

std::vector<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
        if (! isHostOnlyParameter (*parameter))
            result.push_back (parameter);
    return result;
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

// Plays notes, pitch bends and random parameter moves for the given time, with
// the buffer full of garbage at every block (as a host may hand it over), and
// returns the largest magnitude seen, or infinity when a sample was not finite.
float renderSeconds (juce::AudioPluginInstance& instance, double seconds, int blockSize, std::mt19937& random)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto parameters = productParameters (instance);
    const auto blocks = (int) std::ceil (seconds * instance.getSampleRate() / blockSize);
    const float garbage[] { std::numeric_limits<float>::quiet_NaN(), 1.0e30f, -std::numeric_limits<float>::infinity() };
    float largest = 0.0f;

    for (int block = 0; block < blocks; ++block)
    {
        midi.clear();
        if (block % 8 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (random() % 36), (juce::uint8) 100), (int) (random() % (unsigned) blockSize));
        if (block % 8 == 5)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        if (block % 3 == 0)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (int) (random() % 16384)), 0);
        if (block % 16 == 7)
            parameters[random() % parameters.size()]->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, garbage[(size_t) (i + block) % std::size (garbage)]);

        instance.processBlock (buffer, midi);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = buffer.getSample (channel, i);
                if (! std::isfinite (sample))
                    return std::numeric_limits<float>::infinity();
                largest = std::max (largest, std::abs (sample));
            }
    }

    return largest;
}
} // namespace

TEST (HostLevel, BundleIdentityAndBuses)
{
    const auto description = findDescription();
    ASSERT_NE (description, nullptr) << "no plug-in found in " << bundlePath;
    EXPECT_EQ (description->name, "MARLUME");
    EXPECT_EQ (description->manufacturerName, "brasswillow");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->category, "Instrument|Synth");

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (HostLevel, ComponentClassIdNeverChanges)
{
    // Hosts key the plug-in, and every session saved with it, on this id. JUCE
    // forms it from two fixed words, the maker code "Bwlw" and the plug-in
    // code "Mrl1"; changing either orphans every saved session.
    const auto library = juce::File (bundlePath).getChildFile ("Contents/x86_64-linux/MARLUME.so");
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetPluginFactory = Steinberg::IPluginFactory* (*)();
    const auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ModuleExit> (dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetPluginFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    juce::StringArray componentIds;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
        if (juce::String (info.category) == "Audio Module Class")
        {
            EXPECT_EQ (juce::String (info.name), "MARLUME");
            componentIds.add (juce::String::toHexString (info.cid, (int) sizeof (info.cid), 0).toUpperCase());
        }
    }

    factory->release();
    moduleExit();
    dlclose (handle);

    EXPECT_EQ (componentIds, juce::StringArray ("ABCDEF019182FAEB42776C774D726C31"));
}

TEST (HostLevel, ParametersInHostOrder)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto parameters = productParameters (*instance);
    ASSERT_EQ (parameters.size(), 2798u);

    const auto automatable = std::count_if (parameters.begin(), parameters.end(),
                                            [] (auto* p) { return p->isAutomatable(); });
    EXPECT_EQ (automatable, 2700);

    // The host sees the layout's own order (whose ids and version hints the
    // unit tests pin down), with the spot positions where they belong.
    MARLUMEAudioProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_EQ ((size_t) expected.size(), parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        ASSERT_EQ (parameters[i]->getName (128), expected[(int) i]->getName (128)) << i;

    struct Spot { size_t index; const char* id; };
    const Spot spots[] { { 0, "voice_mode" }, { 1476, "osc1_pm_amount" }, { 1477, "fx_slot_09_shimmer_mix" },
                         { 2605, "arp_mode" }, { 2782, "fx_slot_01_output_gain" }, { 2797, "fx_slot_16_output_gain" } };
    for (const auto& spot : spots)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (expected[(int) spot.index]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), spot.id) << spot.index;
    }
}

TEST (HostLevel, TwoSecondsOfNotesStayFiniteAndBoundedAtSeveralBlockSizes)
{
    // What the host leaves in the buffer must never come out, whatever the
    // parameters. (The voices' level and pitch are measured by their own
    // tests; here only the bounds hold, with or without sound.)
    std::mt19937 random (11);
    for (const auto blockSize : { 64, 512, 2048 })
    {
        auto instance = createInstance (48000.0, blockSize);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, blockSize);
        EXPECT_LE (renderSeconds (*instance, 2.0, blockSize, random), 8.0f) << blockSize;
        instance->releaseResources();
    }
}

TEST (HostLevel, StateRoundTripAndRefusal)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);

    std::mt19937 random (3);
    auto parameters = productParameters (*first);
    for (int i = 0; i < 200; ++i)
    {
        auto* parameter = parameters[random() % parameters.size()];
        parameter->setValueNotifyingHost ((float) (random() % 1000) / 999.0f);
    }

    const auto saved = stateOf (*first);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (*second), saved);

    // The host's cached values are unsnapped; the plug-in's texts show what it holds.
    const auto restored = productParameters (*second);
    for (size_t i = 0; i < parameters.size(); ++i)
        ASSERT_EQ (restored[i]->getCurrentValueAsText(), parameters[i]->getCurrentValueAsText()) << i;

    // Garbage and truncated states leave the current state as it was.
    const juce::MemoryBlock garbage ("certainly not a MARLUME state", 29);
    const juce::MemoryBlock truncated (saved.getData(), saved.getSize() / 3);
    for (const auto* input : { &garbage, &truncated })
    {
        second->setStateInformation (input->getData(), (int) input->getSize());
        EXPECT_EQ (stateOf (*second), saved);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

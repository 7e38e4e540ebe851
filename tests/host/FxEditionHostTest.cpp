// Loads the built "MARLUME FX.vst3" through JUCE's VST3 hosting, as a DAW
// would: identity, buses, parameters in host order, audio through the rack,
// state round trip, and each edition refusing the other's state.

#include "fx/FxRackIdentifiers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProjectStateContainer.h"
#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "HostedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace
{
const juce::String fxBundlePath{MARLUME_TEST_FX_VST3_BUNDLE};
const juce::String synthBundlePath{MARLUME_TEST_VST3_BUNDLE};

// Scans the bundle and returns a copy of its first plug-in description, since the array deletes
// its entries when the function ends. The result is null when the scan finds nothing.
std::unique_ptr<juce::PluginDescription> describe (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    return found.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*found.getFirst());
}

// Describes the bundle, then creates an instance and prepares it at 48 kHz, so callers can process
// blocks at once. Without a description it returns null; a creation error is recorded as a failure
// but does not stop the test, so callers assert on the pointer.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundle, int blockSize = 512)
{
    const auto description = describe (bundle);
    if (description == nullptr)
        return {};
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, 48000.0, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance != nullptr)
        instance->prepareToPlay (48000.0, blockSize);
    return instance;
}

// Leaves out the MIDI controller and bypass parameters that the VST3 wrapper adds, so the indices
// used in the tests count the product's own parameters in host order. The pointers belong to the
// instance and die with it.
std::vector<juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
    {
        const auto name = parameter->getName (128);
        if (!name.startsWith ("MIDI CC ") && name != "Bypass")
            result.push_back (parameter);
    }
    return result;
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

/** Two sines (330 Hz left, 523 Hz right) at 48 kHz from sample `start`. */
void fillSines (juce::AudioBuffer<float>& buffer, int start, float level = 1.0f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Time counts from the absolute sample, so consecutive blocks join without a phase jump:
        // block 1 starts at sample 512, or 10.67 ms.
        const auto t = (double)(start + i) / 48000.0;
        buffer.setSample (0, i, level * (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
        buffer.setSample (1, i, level * (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 523.0 * t)));
    }
}

using host_test::HostedState;

// Unpacks the container into its XML block and chunks, drops the chunks and parses the XML. If
// either step fails the tree is invalid, and a loop over its children then runs zero times.
juce::ValueTree treeOf (const juce::MemoryBlock& container)
{
    juce::MemoryBlock xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    if (!marlume::presets::ProjectStateContainer::read (container.getData(), (int)container.getSize(), xmlBlock, chunks))
        return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int)xmlBlock.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree{};
}

/** Fills slots 1, 2, ... with the effects, in that order, through the saved
    state, as a host restoring a project would; true when the plug-in kept them. */
bool fillRack (juce::AudioPluginInstance& instance, const juce::StringArray& effects)
{
    HostedState hosted;
    // Only hosted.container is replaced below; whatever else hosted holds stays as read, and
    // write() then builds the block to restore.
    if (!hosted.read (stateOf (instance)))
        return false;

    auto state = treeOf (hosted.container);
    for (auto slot : state.getChildWithName (marlume::fx::fxRackTreeType))
    {
        // Slot ids start at 1 and the list at 0, so slot 3 takes effects[2]. A child without an id
        // reads as 0, gives -1 and is skipped, as are slots past the end of the list.
        const auto index = (int)slot.getProperty (marlume::fx::slotIdProperty) - 1;
        if (slot.hasType (marlume::fx::fxSlotTreeType) && index >= 0 && index < effects.size())
        {
            slot.setProperty (marlume::fx::typeProperty, effects[index], nullptr);
            // The order follows the list, and each filled slot gets its own fixed seed (77, 78, 79
            // for three effects), so repeated runs restore the same rack settings.
            slot.setProperty (marlume::fx::orderProperty, index, nullptr);
            slot.setProperty (marlume::fx::bypassProperty, false, nullptr);
            slot.setProperty (marlume::fx::seedProperty, 77 + index, nullptr);
        }
    }

    juce::MemoryBlock xmlBlock;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), xmlBlock);
    marlume::presets::ProjectStateContainer::write (xmlBlock, {}, hosted.container);
    const auto restored = hosted.write();
    instance.setStateInformation (restored.getData(), (int)restored.getSize());

    // setStateInformation returns nothing, so the state is read back to learn what the plug-in
    // kept. Only the effect types are compared, not order, bypass or seed; a dropped effect leaves
    // the count short of the list.
    HostedState check;
    if (!check.read (stateOf (instance)))
        return false;
    int kept = 0;
    for (auto slot : treeOf (check.container).getChildWithName (marlume::fx::fxRackTreeType))
    {
        const auto index = (int)slot.getProperty (marlume::fx::slotIdProperty) - 1;
        if (index >= 0 && index < effects.size() && slot.getProperty (marlume::fx::typeProperty).toString() == effects[index])
            ++kept;
    }
    return kept == effects.size();
}
} // namespace

TEST (FxEditionHost, IdentityBusesAndClassId)
{
    const auto description = describe (fxBundlePath);
    ASSERT_NE (description, nullptr) << "no plug-in found in " << fxBundlePath;
    EXPECT_EQ (description->name, "MARLUME FX");
    EXPECT_EQ (description->manufacturerName, "brasswillow");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->category, "Fx");

    auto instance = load (fxBundlePath);
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    // This is the smart pointer's reset: it destroys the hosted instance before the library is
    // opened by hand, so ModuleEntry and ModuleExit run with no instance of this test alive.
    instance.reset();

    // Hosts key sessions on the class id: maker "Bwlw", plug-in "MrFx".
    const auto library = juce::File (fxBundlePath).getChildFile ("Contents/x86_64-linux/MARLUME FX.so");
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (handle));
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    juce::StringArray componentIds;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
        // A factory can list other classes too, such as edit controllers; hosts create the
        // processor from this category, so only these ids are collected.
        if (juce::String (info.category) == "Audio Module Class")
        {
            EXPECT_EQ (juce::String (info.name), "MARLUME FX");
            componentIds.add (juce::String::toHexString (info.cid, (int)sizeof (info.cid), 0).toUpperCase());
        }
    }
    // The order matters: the factory's code lives in the library, so it is released first, then
    // the module is shut down, then the library is unloaded.
    factory->release();
    moduleExit();
    dlclose (handle);
    EXPECT_EQ (componentIds, juce::StringArray ("ABCDEF019182FAEB42776C774D724678"));
}

TEST (FxEditionHost, ParametersInHostOrder)
{
    auto instance = load (fxBundlePath);
    ASSERT_NE (instance, nullptr);
    const auto parameters = productParameters (*instance);
    ASSERT_EQ (parameters.size(), 2329u);

    // Slot parameters carry the synthesiser's names.
    MARLUMEAudioProcessor synth;
    const auto nameOf = [&synth] (const char* id)
    { return synth.getParameterState().getParameter (id)->getName (128); };

    // The pairs 1173/1174 and 1184/1185 sit on either side of a group boundary, so a parameter
    // added or removed before them shifts a name and fails here.
    EXPECT_EQ (parameters[0]->getName (128), "XY Pad X");
    EXPECT_EQ (parameters[1173]->getName (128), "LFO 4 One Shot");
    EXPECT_EQ (parameters[1174]->getName (128), "Output Volume");
    EXPECT_EQ (parameters[1184]->getName (128), "Macro 8");
    EXPECT_EQ (parameters[1185]->getName (128), nameOf ("fx_slot_09_shimmer_mix"));
    // The slot outputs close the list: slot 1 is at 2313 and slot 16 at 2328, the last of 2329.
    for (int slot = 1; slot <= 16; ++slot)
        EXPECT_EQ (parameters[(size_t)(2312 + slot)]->getName (128), "FX " + juce::String (slot) + " Output");
}

TEST (FxEditionHost, DefaultStatePassesTheInputBitForBit)
{
    auto instance = load (fxBundlePath);
    ASSERT_NE (instance, nullptr);
    juce::AudioBuffer<float> buffer (2, 512), input (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        fillSines (input, block * 512);
        buffer.makeCopyOf (input);
        instance->processBlock (buffer, midi);
        // Compares bits rather than values, so even a zero that changes sign fails.
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 512), 0)
                << "block " << block << " channel " << c;
    }
}

TEST (FxEditionHost, ARackChangesTheInputAndRingsOn)
{
    auto instance = load (fxBundlePath);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (fillRack (*instance, {"stereo_delay", "flexible_distortion", "cassette"}));
    EXPECT_GT (instance->getTailLengthSeconds(), 1.0);

    // The plug-in's timer hands the rack its new chain once the audio thread
    // has taken the one before: a block, then a few timer ticks, which on a
    // busy machine can take seconds. Until then a block of sines comes out
    // as it went in.
    juce::AudioBuffer<float> silence (2, 512), probe (2, 512);
    juce::MidiBuffer none;
    bool changed = false;
    // Up to 200 tries with 50 ms sleeps allow about ten seconds. Each try runs a silent block so
    // the audio thread can take a chain, waits for the timer, then sends the probe.
    for (int attempt = 0; attempt < 200 && ! changed; ++attempt)
    {
        silence.clear();
        instance->processBlock (silence, none);
        juce::Thread::sleep (50);
        fillSines (probe, 0);
        silence.makeCopyOf (probe);
        instance->processBlock (silence, none);
        for (int c = 0; c < 2; ++c)
            changed = changed || std::memcmp (silence.getReadPointer (c), probe.getReadPointer (c), sizeof (float) * 512) != 0;
    }
    ASSERT_TRUE (changed) << "the rack never took its chain";

    // Half a second of sines, then half a second of silence.
    juce::AudioBuffer<float> buffer (2, 512), input (2, 512);
    juce::MidiBuffer midi;
    double differenceEnergy = 0.0, inputEnergy = 0.0, tailEnergy = 0.0;
    // 94 blocks of 512 are 48128 samples, about one second; the sines stop after block 46, at
    // sample 24064.
    for (int block = 0; block < 94; ++block)
    {
        if (block < 47)
            fillSines (input, block * 512);
        else
            input.clear();
        buffer.makeCopyOf (input);
        instance->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto out = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (out)) << "block " << block;
                const auto in = input.getSample (c, i);
                differenceEnergy += (double)(out - in) * (out - in);
                inputEnergy += (double)in * in;
                // The tail is counted from block 60, 13 blocks (about 139 ms) after the sines
                // stop, so a brief leftover of the last sine block does not count as ringing on.
                if (block >= 60)
                    tailEnergy += (double)out * out;
            }
    }

    // The energies are sums over the run, so the limits are ratios: 0.01 is 20 dB below the input
    // and 1.0e-4 is 40 dB below.
    EXPECT_GT (differenceEnergy, 0.01 * inputEnergy) << "the rack left the input as it was";
    EXPECT_GT (tailEnergy, 1.0e-4 * inputEnergy) << "nothing rang on after the input stopped";
}

TEST (FxEditionHost, StateRoundTripAndEachEditionRefusesTheOthers)
{
    auto first = load (fxBundlePath);
    ASSERT_NE (first, nullptr);
    auto parameters = productParameters (*first);
    parameters[1174]->setValueNotifyingHost (0.3f);  // output volume
    parameters[1178]->setValueNotifyingHost (0.75f); // macro 4
    parameters[5]->setValueNotifyingHost (0.2f);
    const auto saved = stateOf (*first);

    auto second = load (fxBundlePath);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int)saved.getSize());
    // The second instance starts from its defaults, so equal bytes mean it took the saved state
    // and writes it back unchanged.
    EXPECT_EQ (stateOf (*second), saved);
    const auto restored = productParameters (*second);
    for (const auto index : {5, 1174, 1178})
        EXPECT_EQ (restored[(size_t)index]->getCurrentValueAsText(), parameters[(size_t)index]->getCurrentValueAsText()) << index;

    auto synth = load (synthBundlePath);
    ASSERT_NE (synth, nullptr);
    const auto synthSaved = stateOf (*synth);

    // A refusal shows as no change. Because saved holds moved parameters, a fall back to defaults
    // would fail here just as an accepted foreign state would.
    second->setStateInformation (synthSaved.getData(), (int)synthSaved.getSize());
    EXPECT_EQ (stateOf (*second), saved);

    synth->setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_EQ (stateOf (*synth), synthSaved);

    // And the plug-in itself refuses the other's container, handed over as
    // its own (same class, foreign tree).
    HostedState fxHosted, synthHosted;
    ASSERT_TRUE (fxHosted.read (saved));
    ASSERT_TRUE (synthHosted.read (synthSaved));
    // Starting from a copy of the FX state keeps everything but the container as this plug-in
    // wrote it, so the refusal has to come from the container's contents.
    auto smuggled = fxHosted;
    smuggled.container = synthHosted.container;
    const auto smuggledState = smuggled.write();
    second->setStateInformation (smuggledState.getData(), (int)smuggledState.getSize());
    EXPECT_EQ (stateOf (*second), saved);
}

TEST (FxEditionHost, TheBundleCarriesItsOwnPackWhichTheSynthesiserRefuses)
{
    const juce::File bundle (fxBundlePath);
    const auto pack = bundle.getChildFile ("Contents/Resources/Marlume.assets");
    ASSERT_TRUE (pack.existsAsFile());
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/MARLUME-Preset-Repair").existsAsFile());

    namespace identity = marlume::resources::identity;
    // The refusal below means something only if the test is linked with the synthesiser's
    // identity, so that is asserted first. The FX pack is then opened with that identity, and the
    // refusal shows as an error text.
    ASSERT_EQ (juce::String (identity::product), "Synth");
    marlume::resources::ProtectedResources refused (pack, {identity::key, identity::expectedDigest, identity::product});
    EXPECT_NE (refused.error(), "");
}

// The factory preset set as the plug-in ships it: the generator's output is
// reproducible and is what the pack holds, every preset loads from the pack
// by its library id without migration and plays a held note at a sane
// level, and the set as a whole uses every effect, both arpeggiators, every
// filter model and every oscillator source.
//
// This suite runs with the build's pack beside its executable (copied there
// after linking), so the processor finds the factory packs, wavetables and
// samples exactly as the installed plug-in does.

#include "dsp/synth/DspEngine.h"
#include "fx/FxRackIdentifiers.h"
#include "plugin/StateMigration.h"
#include "resources/ResourceImage.h"
#include "resources/ResourceLookups.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>

namespace
{
using marlume::presets::PresetInfo;

// Follows the factory presets from the generator executable to the sound they make. The file
// helpers read folders through the resource lookups, so the same function serves generated files
// on disk and the pack, and gives maps that compare by name and bytes. The fixture picks the
// factory presets out of the processor's library by id prefix, and the later tests read their
// stored trees, play them through `processBlock`, or both. A playing test loads a preset, releases
// and prepares the processor again, and only then sends notes in the first block.
const juce::File generator{MARLUME_FACTORY_PRESET_GENERATOR};

// Root of the factory content in the pack: what the generator's output is compared with, and how
// the pack test tells factory packs from others.
juce::File factoryFolder()
{
    return marlume::resources::bundleRoot().getChildFile ("FactoryPresets");
}

/** Every file below `folder` (on disk or in the pack), relative path to bytes. */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& file : marlume::resources::findChildFiles (folder, juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        // A file that can't be opened still gets an entry, with empty bytes, so its name takes
        // part in the comparison.
        if (auto stream = marlume::resources::open (file))
            stream->readIntoMemoryBlock (bytes);
        // Keys are relative so that trees under different roots compare equal:
        // "first/manifest.json" and the pack's own manifest both become "manifest.json".
        files[file.getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

// True only if the generator started and ended with exit code 0. What it printed reaches the test
// log only when it ran and failed.
bool runGenerator (const juce::File& output)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{generator.getFullPathName(), "--output", output.getFullPathName()}))
        return false;

    // Reading the output to its end waits for the process to finish. That has to come before the
    // exit code is asked for, and it also keeps a talkative generator from blocking on a full
    // pipe.
    const auto text = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
        ADD_FAILURE() << text;

    return process.getExitCode() == 0;
}

/** The parameter values of a preset tree, by id. */
std::map<juce::String, float> parameterValues (const juce::ValueTree& tree)
{
    // If an id occurs twice, the later value wins. Children of other types, such as the effect
    // rack, are skipped.
    std::map<juce::String, float> values;
    for (const auto& child : tree)
        if (child.hasType ("PARAM"))
            values[child.getProperty ("id").toString()] = (float)child.getProperty ("value");
    return values;
}

// Amplitude to decibels: 1.0 gives 0 dB, 0.5 about -6 dB. The floor of 1e-12 keeps silence at a
// finite -240 dB, where the logarithm of zero would be minus infinity.
float decibels (double level)
{
    return (float)(20.0 * std::log10 (std::max (level, 1.0e-12)));
}

class FactoryPresetSet : public marlume::test::ProcessorFixture
{
protected:
    std::vector<PresetInfo> factoryPresets() const
    {
        std::vector<PresetInfo> presets;
        for (const auto& preset : processor->getPresetOperations().getLibraryPresets())
            if (preset.id.startsWith ("bundled:"))
                presets.push_back (preset);
        return presets;
    }

    /** The preset file's own tree (with its metadata attributes), read from the pack. */
    juce::ValueTree fileTree (const PresetInfo& preset) const
    {
        juce::File file;
        const auto resolved = processor->getPresetManager().resolveLibraryPresetFileById (preset.id, file);
        // A fatal assertion needs a function returning void, so this one only records the failure
        // and goes on.
        EXPECT_TRUE (resolved.wasOk()) << preset.name << ": " << resolved.getErrorMessage();
        const auto xml = juce::parseXML (marlume::resources::readText (file));
        // Text that doesn't parse gives an invalid tree, which has no properties or children;
        // callers can test it with `isValid`.
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }
};

TEST_F (FactoryPresetSet, TwoGeneratorRunsWriteTheSameBytesThePackHolds)
{
    const auto scratch = juce::File (marlume::test::scratch::makeFolder ("marlume-factory-presets"));
    const auto first = scratch.getChildFile ("first");
    const auto second = scratch.getChildFile ("second");

    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (runGenerator (first));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    ASSERT_TRUE (runGenerator (second));
    std::cout << "[ figures  ] one generator run: " << juce::String (seconds, 2) << " s\n";

    const auto a = filesBelow (first);
    const auto b = filesBelow (second);
    const auto packed = filesBelow (factoryFolder());
    // Guards the comparisons below: two empty maps would also be equal. Thirty presets and the
    // manifest already make 31 files.
    ASSERT_GT (a.size(), 30u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the bytes of
    // both maps.
    EXPECT_TRUE (a == b) << "two runs differ";
    EXPECT_TRUE (a == packed) << "the pack does not hold what the generator writes";
    EXPECT_EQ (a.count ("manifest.json"), 1u);

    scratch.deleteRecursively();
}

TEST_F (FactoryPresetSet, PacksAreListedInOrderWithArtistAndArtwork)
{
    const auto packs = processor->getPresetOperations().getPresetPacks();
    std::vector<juce::String> names;
    for (const auto& pack : packs)
    {
        // Packs from outside the factory folder are passed over, so other packs in the library
        // can't change the result.
        if (!pack.folder.isAChildOf (factoryFolder()))
            continue;

        names.push_back (pack.name);
        EXPECT_EQ (pack.artist, "brasswillow") << pack.name;
        EXPECT_GE (pack.presetCount, 8) << pack.name;
        ASSERT_TRUE (marlume::resources::existsAsFile (pack.artwork)) << pack.name;
        EXPECT_TRUE (marlume::resources::image (pack.artwork).isValid()) << pack.name;
    }

    // Comparing the whole vector checks the order and also that no further factory pack exists.
    EXPECT_EQ (names, (std::vector<juce::String>{"Foundations", "Motion", "Spaces"}));
}

TEST_F (FactoryPresetSet, EveryPresetLoadsByIdWithoutMigrationAndPlaysAHeldNote)
{
    const auto presets = factoryPresets();
    ASSERT_EQ (presets.size(), 30u);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // Whole blocks only: 2.5 * 48000 / 512 = 234.375 becomes 234 blocks, or 119808 samples, just
    // under 2.5 s.
    constexpr int blocks = (int)(2.5 * sampleRate / blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name.toStdString());

        // The file is current: format 10, storage format 2, state schema 59,
        // and the state migration finds nothing to change.
        const auto stored = fileTree (preset);
        ASSERT_TRUE (stored.isValid());
        EXPECT_EQ ((int)stored.getProperty ("marlume_preset_format"), 10);
        EXPECT_EQ ((int)stored.getProperty ("marlume_preset_storage_format"), 2);
        EXPECT_EQ ((int)stored.getProperty ("state_schema_version"), marlume::product::StateMigration::currentSchemaVersion);
        // A ValueTree is a handle to shared data, so a plain copy would let the migration change
        // `stored` too and the comparison would pass whatever happened.
        auto migrated = stored.createCopy();
        marlume::product::StateMigration::migrateLegacyState (migrated, processor->getFxRegistry());
        EXPECT_TRUE (migrated.isEquivalentTo (stored)) << "the migration changes the preset";

        const auto loaded = processor->getPresetOperations().loadUserPresetById (preset.id);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        // A load that reports success must also have made this preset the current one, under the
        // same id and name.
        EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().id, preset.id);
        EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, preset.name);

        // A fresh voice: let the previous preset's tails die first.
        processor->releaseResources();
        processor->prepareToPlay (sampleRate, blockSize);

        double sumOfSquares = 0.0;
        double peak = 0.0;
        bool finite = true;
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block)
        {
            // Cleared for each block, so the note starts once. No note-off follows, which leaves
            // it held to the end of the render.
            midi.clear();
            // The cast selects the overload that takes velocity as 0 to 127; the other one takes a
            // float from 0 to 1.
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8)100), 0);

            // The buffer is processed in place, so without this the last block's output would be
            // handed back in as input.
            buffer.clear();
            processor->processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* samples = buffer.getReadPointer (channel);
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = samples[i];
                    // Tracked separately because the peak can't reveal a NaN: `std::max (peak,
                    // NaN)` compares false and keeps the old peak.
                    finite = finite && std::isfinite (sample);
                    sumOfSquares += (double)sample * sample;
                    peak = std::max (peak, (double)std::abs (sample));
                }
            }
        }

        // Mean over both channels together, 2 * 234 * 512 = 239616 samples.
        const auto rms = std::sqrt (sumOfSquares / (2.0 * blocks * blockSize));
        std::cout << "[ figures  ] " << preset.name.paddedRight (' ', 22) << " RMS " << juce::String (decibels (rms), 1)
                  << " dBFS, peak " << juce::String (decibels (peak), 1) << " dBFS\n";
        EXPECT_TRUE (finite);
        // Also catches a silent preset, which `decibels` reports as -240.
        EXPECT_GT (decibels (rms), -60.0f);
        EXPECT_LT (decibels (rms), -3.0f);
        // Full scale plus a margin of 0.001, which is less than 0.01 dB.
        EXPECT_LE (peak, 1.0 + 1.0e-3) << "the held note clips";
    }
}

// Stepping through the set plays at one level: each preset renders a
// C3-G3-C4-E4 chord at velocity 100 held for 5 s. Sustained sounds sit within
// 3 dB of the set's median RMS, plucks and percussion (the "Plucks" and
// "Drums" categories) peak between -12 and -3 dBFS, and no preset peaks
// above -1 dBFS.
TEST_F (FactoryPresetSet, EveryPresetPlaysAChordAtTheSetsLevel)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // 5 * 48000 / 512 = 468.75 becomes 468 blocks, about 4.99 s.
    constexpr int blocks = (int)(5.0 * sampleRate / blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // One preset's figures over both takes. `struck` decides which rule it is judged by: the peak
    // window or the distance from the median RMS.
    struct Level
    {
        juce::String name;
        bool struck = false;
        double rmsDb = 0.0, peakDb = 0.0;
    };
    std::vector<Level> levels;

    // Voices and LFOs draw from random seeds (drift, random phases), and a
    // gated or sample-and-hold sound's level follows its draws by dBs. Each
    // preset plays the chord twice, each take from a fixed seed of its own,
    // and the set is judged on the mean power and the higher peak: the same
    // figures on every run.
    constexpr int takes = 2;
    constexpr long long takeSeeds[takes] { 20261218, 4441 };

    for (const auto& preset : factoryPresets())
    {
        // Declared outside the take loop so that both takes add to one sum and share one peak.
        double sumOfSquares = 0.0, peak = 0.0;
        for (int take = 0; take < takes; ++take)
        {
            ASSERT_TRUE (processor->getPresetOperations().loadUserPresetById (preset.id).wasOk()) << preset.name;
            processor->releaseResources();
            processor->prepareToPlay (sampleRate, blockSize);
            // Comes after loading and preparing but before the first block, so the voices that the
            // chord starts draw from this take's seed.
            processor->getEngine().reseedSynthVoiceRandomsForDebug (takeSeeds[take]);

            juce::MidiBuffer midi;
            for (int block = 0; block < blocks; ++block)
            {
                midi.clear();
                if (block == 0)
                    for (const auto note : {48, 55, 60, 64})
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);

                buffer.clear();
                processor->processBlock (buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto sample = (double)buffer.getSample (channel, i);
                        sumOfSquares += sample * sample;
                        peak = std::max (peak, std::abs (sample));
                    }
            }
        }

        const auto struck = preset.category == "Plucks" || preset.category == "Drums";
        // Dividing by the samples of both takes averages power, not decibels. Takes at -12 and -18
        // dB have powers of about 0.0631 and 0.0158, whose mean is -14.0 dB, not -15.
        levels.push_back ({preset.name, struck, decibels (std::sqrt (sumOfSquares / (2.0 * takes * blocks * blockSize))), decibels (peak)});
        std::cout << "[ figures  ] chord " << preset.name.paddedRight (' ', 22) << (struck ? " struck   " : " sustained")
                  << " RMS " << juce::String (levels.back().rmsDb, 1) << " dBFS, peak " << juce::String (levels.back().peakDb, 1) << " dBFS\n";
    }

    // Struck sounds stay out of the median: they die away during the five seconds, so their RMS
    // says little about how loud they seem.
    std::vector<double> sustained;
    for (const auto& level : levels)
        if (!level.struck)
            sustained.push_back (level.rmsDb);
    // The median below needs at least one value; with none, `n / 2 - 1` would wrap around and
    // index outside the vector.
    ASSERT_FALSE (sustained.empty());
    std::sort (sustained.begin(), sustained.end());
    const auto n = sustained.size();
    // Relies on the sort above. An odd count takes the middle value; with -20, -18, -17 and -15
    // the two middle ones give -17.5.
    const auto median = n % 2 == 1 ? sustained[n / 2] : 0.5 * (sustained[n / 2 - 1] + sustained[n / 2]);
    std::cout << "[ figures  ] median RMS of the sustained sounds " << juce::String (median, 1) << " dBFS\n";

    // A second pass, because the median is known only after the whole set has been played.
    for (const auto& level : levels)
    {
        SCOPED_TRACE (level.name.toStdString());
        EXPECT_LE (level.peakDb, -1.0);
        if (level.struck)
        {
            EXPECT_GE (level.peakDb, -12.0);
            EXPECT_LE (level.peakDb, -3.0);
        }
        else
        {
            EXPECT_NEAR (level.rmsDb, median, 3.0);
        }
    }
}

TEST_F (FactoryPresetSet, TheSetUsesEveryEffectArpeggiatorFilterAndOscillatorSource)
{
    // Each set collects what the presets use, and the end of the test compares it with an exact
    // list. A missing name fails, and so does an unexpected one.
    std::set<juce::String> effects, filterModels, voiceModes, oscillatorSources, noiseModels, features;
    std::set<int> arpEngines;

    // The position of each name is the stored choice value, so the order matters. An index outside
    // a StringArray gives an empty string, which the exact comparisons at the end would show as an
    // extra member.
    const juce::StringArray filterChoices{"OFF", "LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant"};
    const juce::StringArray discreteChoices{"Continuous Morph", "DDS CORE", "DDS ALT A", "DDS ALT B", "921 VCO", "3340 POLY"};
    const juce::StringArray noiseChoices{"Legacy", "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic"};

    for (const auto& preset : factoryPresets())
    {
        const auto tree = fileTree (preset);
        auto p = parameterValues (tree);
        // Choices are stored as floats and rounded to their index. Looking up an absent id inserts
        // 0, which is why the map can't be const.
        const auto choice = [&p] (const char* id)
        { return juce::roundToInt (p[id]); };

        // A preset without a rack gives an invalid tree here, and iterating over that does
        // nothing. Slots of type "none" are empty places, not effects.
        for (const auto& slot : tree.getChildWithName (marlume::fx::fxRackTreeType))
            if (slot.hasType (marlume::fx::fxSlotTreeType) && slot.getProperty (marlume::fx::typeProperty).toString() != "none")
                effects.insert (slot.getProperty (marlume::fx::typeProperty).toString());

        // The mode counts only while the arpeggiator is switched on, so a stored but idle mode
        // doesn't pass for use.
        if (p["nuvra_arp_power"] >= 0.5f)
            arpEngines.insert (choice ("arp_mode"));

        // Filter 1 always runs ("Legacy" stands for its type choice); filter 2 when it is on.
        filterModels.insert (filterChoices[std::max (choice ("filter_model"), 1)]);
        if (choice ("filter2_type") > 0)
            filterModels.insert (filterChoices[choice ("filter2_type")]);

        voiceModes.insert (juce::StringArray{"Poly", "Mono", "Legato"}[choice ("voice_mode")]);

        for (const juce::String osc : {"osc1_", "osc2_"})
        {
            // An oscillator with no level can't be heard, so its source isn't counted.
            if (p[osc + "level"] <= 0.0f)
                continue;
            // A sample source above 0 takes the place of the discrete source: 3 is recorded as
            // "NUVRA ARP 3", while 0 falls through to the discrete choice.
            if (const auto sample = choice ((osc + "sample_source").toRawUTF8()); sample > 0)
                oscillatorSources.insert ("NUVRA ARP " + juce::String (sample));
            else
                oscillatorSources.insert (discreteChoices[choice ((osc + "discrete_source").toRawUTF8())]);
        }

        if (p["sub_enabled"] >= 0.5f)
            oscillatorSources.insert ("SUB");
        if (p["noise_level"] > 0.0f)
            noiseModels.insert (noiseChoices[choice ("noise_model")]);

        if (p["glide_time"] > 0.0f)
            features.insert ("glide");
        // Routing says something only when there is a second filter to route; 0 is series and
        // other values are parallel.
        if (p["filter2_type"] > 0.0f)
            features.insert (choice ("filter_routing") == 0 ? "filters in series" : "filters in parallel");

        const auto rack = tree.getChildWithName (marlume::fx::fxRackTreeType);
        // A missing rack or lane node falls back to false. The check that follows keeps a preset
        // without a rack from counting as a serial chain.
        if ((bool)rack.getChildWithName (marlume::fx::parallelFxTreeType).getProperty (marlume::fx::parallelFxEnabledProperty, false))
            features.insert ("parallel lanes");
        else if (rack.isValid())
            features.insert ("serial chain");

        for (const auto& shape : tree.getChildWithName ("custom_lfos"))
            if ((bool)shape.getProperty ("enabled", false))
                features.insert ("custom LFO shape");
        for (const auto& loop : tree.getChildWithName ("envelope_loops"))
            if ((bool)loop.getProperty ("enabled", false))
                features.insert ("envelope loop");
        // The names are stored as properties of this node, so having one property means a macro is
        // named.
        if (tree.getChildWithName ("macro_names").getNumProperties() > 0)
            features.insert ("named macros");

        for (const auto& route : tree.getChildWithName ("mod_assignments"))
        {
            // Source numbers fall into ranges: 1 to 3 envelopes, 4 to 7 LFOs, 8 to 15 macros, 22
            // and 23 the XY pad. Numbers outside them, such as 16, add no feature.
            const auto source = (int)route.getProperty ("source");
            if (source >= 8 && source <= 15)
                features.insert ("macro routes");
            if (source == 22 || source == 23)
                features.insert ("XY pad routes");
            if (source >= 4 && source <= 7)
                features.insert ("LFO routes");
            if (source >= 1 && source <= 3)
                features.insert ("envelope routes");
        }
    }

    // Taken from the registry and not from a list here, so an effect added to the plug-in fails
    // this test until a preset uses it.
    std::set<juce::String> everyEffect;
    for (const auto& descriptor : processor->getFxRegistry().getDescriptors())
        everyEffect.insert (descriptor.id);
    EXPECT_EQ (everyEffect.size(), 11u);
    EXPECT_EQ (effects, everyEffect);
    EXPECT_EQ (arpEngines, (std::set<int>{0, 1}));
    EXPECT_EQ (filterModels, (std::set<juce::String>{"LP 12", "LP 18", "LP 24", "LP 36", "HP", "BP", "Notch", "Comb", "Formant"}));
    EXPECT_EQ (voiceModes, (std::set<juce::String>{"Poly", "Mono", "Legato"}));
    EXPECT_EQ (oscillatorSources,
               (std::set<juce::String>{"Continuous Morph", "DDS CORE", "DDS ALT A", "DDS ALT B", "921 VCO", "3340 POLY",
                                       "NUVRA ARP 1", "NUVRA ARP 2", "NUVRA ARP 3", "NUVRA ARP 4", "NUVRA ARP 5",
                                       "NUVRA ARP 6", "SUB"}));
    // "Legacy" is left out of the expected names, so a preset with audible noise on that model
    // fails the test.
    EXPECT_EQ (noiseModels, (std::set<juce::String>{"White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic"}));
    EXPECT_EQ (features, (std::set<juce::String>{"glide", "filters in series", "filters in parallel", "parallel lanes",
                                                 "serial chain", "custom LFO shape", "envelope loop", "named macros",
                                                 "macro routes", "XY pad routes", "LFO routes", "envelope routes"}));
}
} // namespace

// The effect edition's factory pack as its bundle ships it: this suite runs
// with the FX bundle's own pack beside its executable, so a processor with no
// folder variables finds the packs the pack's manifest names.

#include "EffectFixture.h"

#include "fx/FxRackIdentifiers.h"
#include "fx/registry/FxRegistry.h"
#include "resources/ResourceLookups.h"

#include <iostream>
#include <map>
#include <numbers>
#include <set>

namespace
{
// The path comes from a macro set at build time and has to be absolute, since juce::File expects
// an absolute path.
const juce::File generator{MARLUME_FACTORY_PRESET_GENERATOR};

/** Every file below `folder` (on disk or in the pack), relative path to bytes. */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    // Keyed by relative path and kept sorted, so two folders compare equal whatever order their
    // files were listed in and wherever the folders lie.
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& file : marlume::resources::findChildFiles (folder, juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        if (auto stream = marlume::resources::open (file))
            stream->readIntoMemoryBlock (bytes);
        // A file that cannot be opened still gets an entry, with an empty block, so its name takes
        // part in the comparison.
        files[file.getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

// Runs the generator for the effect edition and blocks until it ends. False means it did not
// start, did not finish in time or returned a non-zero exit code; in the last case its output is
// reported as a test failure too.
bool runGenerator (const juce::File& output)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { generator.getFullPathName(), "--edition", "effect", "--output", output.getFullPathName() }))
        return false;
    // Output is drained before the wait, because a child that fills its pipe would block on
    // writing and never exit.
    const auto text = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
        return false;
    if (process.getExitCode() != 0)
        ADD_FAILURE() << text;
    return process.getExitCode() == 0;
}

constexpr double materialRate = 48000.0;

/** Four seconds of a 120 BPM pattern (kick, snare, closed hats on sixteenths)
    and a second of silence after it, peaks near -6 dBFS. */
juce::AudioBuffer<float> percussivePattern()
{
    constexpr int length = (int) (5.0 * materialRate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    // At 120 BPM a beat lasts 0.5 s, so a sixteenth is 0.125 s, or 6000 samples at 48 kHz.
    const auto sixteenth = materialRate * 0.125;
    // A fixed seed gives the same noise on each run, so the measured levels can be repeated.
    std::uint32_t noise = 0x2468aceu;
    const auto white = [&noise]
    {
        // Unsigned arithmetic wraps modulo 2^32. The upper 24 bits, which a float holds exactly,
        // are then scaled by 2^23 and shifted to the range from -1 up to just below 1.
        noise = noise * 1664525u + 1013904223u;
        return (float) (noise >> 8) / 8388608.0f - 1.0f;
    };
    // The loop stops after 192000 samples; the last 48000 stay silent because the buffer was
    // cleared first.
    for (int i = 0; i < (int) (4.0 * materialRate); ++i)
    {
        const auto step = (int) ((double) i / sixteenth);
        // Time restarts at each step, so each hit's decay begins at 1. Sample 15000 falls in step
        // 2, which began at 12000, giving t = 0.0625 s.
        const auto t = ((double) i - step * sixteenth) / materialRate;
        const auto inBar = step % 16;
        double kick = 0.0, snare = 0.0;
        // Kicks fall on steps 0, 4, 8, 10 and 12 of the bar. The phase is the integral of 50 + 100
        // exp(-35t) Hz, so the pitch drops from 150 Hz towards 50 Hz without a phase jump.
        if (inBar % 4 == 0 || inBar == 10)
            kick = 0.5 * std::sin (2.0 * std::numbers::pi * (50.0 * t + 100.0 * (1.0 - std::exp (-t * 35.0)) / 35.0)) * std::exp (-t * 8.0);
        // Drawn for each sample, even when no snare sounds; moving it into the branch would change
        // the noise sequence that follows. Snares use even steps and hats odd ones, so the two
        // never overlap.
        const auto n = white();
        if (inBar == 4 || inBar == 12)
            snare = 0.25 * n * std::exp (-t * 20.0) + 0.15 * std::sin (2.0 * std::numbers::pi * 185.0 * t) * std::exp (-t * 25.0);
        const auto hat = inBar % 2 == 1 ? 0.1 * white() * std::exp (-t * 80.0) : 0.0;
        out.setSample (0, i, (float) (kick + snare + hat));
        // Less snare and hat on the right makes the channels differ, so the material is true
        // stereo.
        out.setSample (1, i, (float) (kick + 0.9 * snare + 0.7 * hat));
    }
    return out;
}

/** C3, G3, C4 and E4 held for four seconds (five harmonics each, 50 ms
    attack, 200 ms release, the right channel a few cents apart), then
    silence to five seconds; about -20 dBFS RMS while it sounds. */
juce::AudioBuffer<float> sustainedChord()
{
    constexpr int length = (int) (5.0 * materialRate);
    // Needs no clear, since the loop writes each sample of both channels, the silent tail
    // included.
    juce::AudioBuffer<float> out (2, length);
    const double notes[] { 130.81, 196.0, 261.63, 329.63 };
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / materialRate;
        // The smallest of three values wins: full level, the attack ramp and the release ramp. At
        // 0.025 s and again at 4.1 s the result is 0.5, and from 4.2 s it is 0.
        const auto envelope = std::min ({ 1.0, t / 0.05, std::max (0.0, (4.2 - t) / 0.2) });
        double left = 0.0, right = 0.0;
        for (const auto hz : notes)
            for (int k = 1; k <= 5; ++k)
            {
                left += std::sin (2.0 * std::numbers::pi * hz * k * t) / k;
                // A ratio of 1.003 is about 5.2 cents; the 0.7 rad offset also keeps the channels
                // from starting in phase.
                right += std::sin (2.0 * std::numbers::pi * hz * 1.003 * k * t + 0.7) / k;
            }
        out.setSample (0, i, (float) (0.045 * envelope * left));
        out.setSample (1, i, (float) (0.045 * envelope * right));
    }
    return out;
}

// Sum of squares over all channels. For two buffers of the same size the ratio of these sums
// equals the ratio of their mean squares, so no division by length is needed to compare RMS
// levels.
double energyOf (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    return sum;
}

using EffectFactoryPack = marlume::test::EffectFixture;

TEST_F (EffectFactoryPack, TwoGeneratorRunsWriteTheSameBytesTheBundleHolds)
{
    const auto scratch = juce::File (marlume::test::scratch::makeFolder ("marlume-fx-factory-packs"));
    ASSERT_TRUE (runGenerator (scratch.getChildFile ("first")));
    ASSERT_TRUE (runGenerator (scratch.getChildFile ("second")));

    const auto first = filesBelow (scratch.getChildFile ("first"));
    // Checked before the comparisons, because two empty maps would be equal and hide a generator
    // that wrote nothing.
    ASSERT_GE (first.size(), 3u);
    EXPECT_TRUE (first == filesBelow (scratch.getChildFile ("second"))) << "two runs differ";
    EXPECT_TRUE (first == filesBelow (marlume::resources::bundleRoot().getChildFile ("Packs")))
        << "the bundle's pack does not hold what the generator writes";
    EXPECT_EQ (first.count ("Workbench/pack.json"), 1u);
    EXPECT_EQ (first.count ("Workbench/artwork.png"), 1u);
    // The file contents were read into memory or already compared, so the folder is no longer
    // needed.
    scratch.deleteRecursively();

    // An edition other than the effect one has to be turned down with a non-zero exit code, not
    // just with a message.
    juce::ChildProcess refused;
    ASSERT_TRUE (refused.start (juce::StringArray { generator.getFullPathName(), "--edition", "bass", "--print-file-list" }));
    refused.readAllProcessOutput();
    ASSERT_TRUE (refused.waitForProcessToFinish (60000));
    EXPECT_NE (refused.getExitCode(), 0u);
}

TEST_F (EffectFactoryPack, TheBundleListsItsPackAndEveryPresetLoads)
{
    // Declared before the processor, so it exists while the processor is built and outlives it.
    marlume::test::ScopedHome home;
    MARLUMEAudioProcessor fx (marlume::product::makeEffectEditionDescription());

    const auto packs = fx.getPresetOperations().getPresetPacks();
    // Fatal on a mismatch, since the lines below index the first pack.
    ASSERT_EQ (packs.size(), 1u);
    EXPECT_EQ (packs[0].id, "Workbench");
    EXPECT_EQ (packs[0].name, "Workbench");
    EXPECT_EQ (packs[0].artist, "brasswillow");
    EXPECT_TRUE (marlume::resources::existsAsFile (packs[0].artwork));

    juce::StringArray names;
    for (const auto& preset : fx.getPresetOperations().getLibraryPresets())
    {
        ASSERT_TRUE (preset.readable) << preset.name << ": " << preset.error;
        ASSERT_TRUE (preset.isPackPreset) << preset.name;
        names.add (preset.name);

        const auto result = fx.getPresetOperations().loadUserPresetById (preset.id);
        ASSERT_TRUE (result.wasOk()) << preset.name << ": " << result.getErrorMessage();
        EXPECT_EQ (fx.getPresetOperations().getCurrentPresetInfo().name, preset.name);
        EXPECT_EQ (fx.getParameterState().state.getType().toString(), "MARLUME_FX");
        // Every design puts an effect in the first slot.
        const auto rack = fx.getParameterState().state.getChildWithName (marlume::fx::fxRackTreeType);
        // The slot is found by its id property, not by its position among the children. A state
        // without a rack yields an invalid tree, the loop runs zero times and the expectation
        // fails.
        bool firstSlotUsed = false;
        for (const auto& slot : rack)
            firstSlotUsed = firstSlotUsed
                            || ((int) slot.getProperty (marlume::fx::slotIdProperty) == 1
                                && slot.getProperty (marlume::fx::typeProperty).toString().isNotEmpty());
        EXPECT_TRUE (firstSlotUsed) << preset.name << "\n" << rack.toXmlString();
    }
    // Each preset in the library was asserted to be a pack preset, so with one pack its count has
    // to equal the number of names gathered.
    EXPECT_EQ (packs[0].presetCount, names.size());
}

// A starting point for every effect: at least one preset per effect and a
// few chains, each with a category and tags.
TEST_F (EffectFactoryPack, ThePackCoversEveryEffectWithTaggedPresets)
{
    marlume::test::ScopedHome home;
    MARLUMEAudioProcessor fx (marlume::product::makeEffectEditionDescription());

    std::set<juce::String> effects;
    int presets = 0, chains = 0;
    for (const auto& preset : fx.getPresetOperations().getLibraryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        ++presets;
        EXPECT_TRUE (preset.category.isNotEmpty());
        EXPECT_FALSE (preset.tags.isEmpty());
        // Fatal, because after a failed load the slots counted below would not be known to belong
        // to this preset.
        ASSERT_TRUE (fx.getPresetOperations().loadUserPresetById (preset.id).wasOk());
        int used = 0;
        for (const auto& slot : fx.getParameterState().state.getChildWithName (marlume::fx::fxRackTreeType))
            if (const auto type = slot.getProperty (marlume::fx::typeProperty).toString(); type.isNotEmpty() && type != "none")
            {
                effects.insert (type);
                ++used;
            }
        // Adds 1 when two or more slots are filled, so a preset with a single effect is not a
        // chain.
        chains += used > 1;
    }

    EXPECT_GE (presets, 16);
    EXPECT_GE (chains, 4);
    std::set<juce::String> everyEffect;
    for (const auto& descriptor : marlume::fx::FxRegistry::getInstance().getDescriptors())
        everyEffect.insert (descriptor.id);
    // The fixed number makes a change to the registry show up here, even if the pack was changed
    // along with it.
    EXPECT_EQ (everyEffect.size(), 11u);
    // Equality works both ways: it fails for an effect without a preset and for a preset that uses
    // a type the registry does not list.
    EXPECT_EQ (effects, everyEffect);
}

// Each preset played on generated material (a percussive pattern and a
// sustained chord) through the processor: finite, and within 3 dB of the
// input's RMS over the material and a second after it.
TEST_F (EffectFactoryPack, EveryPresetKeepsTheInputsLevelWithinThreeDecibels)
{
    marlume::test::ScopedHome home;
    MARLUMEAudioProcessor fx (marlume::product::makeEffectEditionDescription());
    constexpr int blockSize = 512;
    const std::pair<const char*, juce::AudioBuffer<float>> materials[] { { "percussive", percussivePattern() }, { "chord", sustainedChord() } };

    int presets = 0;
    for (const auto& preset : fx.getPresetOperations().getLibraryPresets())
    {
        ++presets;
        for (const auto& [materialName, material] : materials)
        {
            SCOPED_TRACE (preset.name.toStdString() + ", " + materialName);
            ASSERT_TRUE (fx.getPresetOperations().loadUserPresetById (preset.id).wasOk());
            // Prepared afresh after each load, so each pairing of preset and material goes through
            // the same sequence of calls.
            fx.releaseResources();
            fx.prepareToPlay (materialRate, blockSize);

            // A copy, because processBlock overwrites its buffer and the untouched material is the
            // reference for the level.
            auto audio = material;
            juce::MidiBuffer midi;
            for (int start = 0; start < audio.getNumSamples(); start += blockSize)
            {
                // The block refers to the samples in audio and copies nothing. 240000 samples make
                // 468 full blocks and a last one of 384, so the processor also meets a block
                // shorter than the prepared size.
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (blockSize, audio.getNumSamples() - start));
                fx.processBlock (block, midi);
            }

            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    finite = finite && std::isfinite (audio.getSample (c, i));
            // Has to pass before the level is computed, as one NaN or infinity would make the
            // energy meaningless.
            ASSERT_TRUE (finite);

            // The floor keeps the logarithm finite for silent output, which then gives a large
            // negative figure and fails the limit. Doubled energy reads as about 3.01 dB, just
            // outside it.
            const auto difference = 10.0 * std::log10 (std::max (energyOf (audio), 1.0e-30) / energyOf (material));
            std::cout << "[ figures  ] " << preset.name.paddedRight (' ', 18) << juce::String (materialName).paddedRight (' ', 11)
                      << " output - input " << juce::String (difference, 2) << " dB\n";
            EXPECT_NEAR (difference, 0.0, 3.0);
        }
    }
    // Without this an empty library would pass, since the loop would check nothing.
    EXPECT_GE (presets, 16);
}
} // namespace

// The effect edition's factory pack as its bundle ships it: this suite runs
// with the FX bundle's own pack beside its executable, so a processor with no
// folder variables finds the packs the pack's manifest names.

#include "EffectFixture.h"

#include "fx/FxRackIdentifiers.h"
#include "resources/ResourceLookups.h"

#include <map>

namespace
{
const juce::File generator{MARLUME_FACTORY_PRESET_GENERATOR};

/** Every file below `folder` (on disk or in the pack), relative path to bytes. */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& file : marlume::resources::findChildFiles (folder, juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        if (auto stream = marlume::resources::open (file))
            stream->readIntoMemoryBlock (bytes);
        files[file.getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

bool runGenerator (const juce::File& output)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { generator.getFullPathName(), "--edition", "effect", "--output", output.getFullPathName() }))
        return false;
    const auto text = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000))
        return false;
    if (process.getExitCode() != 0)
        ADD_FAILURE() << text;
    return process.getExitCode() == 0;
}

using EffectFactoryPack = marlume::test::EffectFixture;

TEST_F (EffectFactoryPack, TwoGeneratorRunsWriteTheSameBytesTheBundleHolds)
{
    const auto scratch = juce::File (marlume::test::scratch::makeFolder ("marlume-fx-factory-packs"));
    ASSERT_TRUE (runGenerator (scratch.getChildFile ("first")));
    ASSERT_TRUE (runGenerator (scratch.getChildFile ("second")));

    const auto first = filesBelow (scratch.getChildFile ("first"));
    ASSERT_GE (first.size(), 3u);
    EXPECT_TRUE (first == filesBelow (scratch.getChildFile ("second"))) << "two runs differ";
    EXPECT_TRUE (first == filesBelow (marlume::resources::bundleRoot().getChildFile ("Packs")))
        << "the bundle's pack does not hold what the generator writes";
    EXPECT_EQ (first.count ("Workbench/pack.json"), 1u);
    EXPECT_EQ (first.count ("Workbench/artwork.png"), 1u);
    scratch.deleteRecursively();

    juce::ChildProcess refused;
    ASSERT_TRUE (refused.start (juce::StringArray { generator.getFullPathName(), "--edition", "bass", "--print-file-list" }));
    refused.readAllProcessOutput();
    ASSERT_TRUE (refused.waitForProcessToFinish (60000));
    EXPECT_NE (refused.getExitCode(), 0u);
}

TEST_F (EffectFactoryPack, TheBundleListsItsPackAndEveryPresetLoads)
{
    marlume::test::ScopedHome home;
    MARLUMEAudioProcessor fx (marlume::product::makeEffectEditionDescription());

    const auto packs = fx.getPresetOperations().getPresetPacks();
    ASSERT_EQ (packs.size(), 1u);
    EXPECT_EQ (packs[0].id, "Workbench");
    EXPECT_EQ (packs[0].name, "Workbench");
    EXPECT_EQ (packs[0].artist, "brasswillow");
    EXPECT_EQ (packs[0].presetCount, 4);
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
        bool firstSlotUsed = false;
        for (const auto& slot : rack)
            firstSlotUsed = firstSlotUsed
                            || ((int) slot.getProperty (marlume::fx::slotIdProperty) == 1
                                && slot.getProperty (marlume::fx::typeProperty).toString().isNotEmpty());
        EXPECT_TRUE (firstSlotUsed) << preset.name << "\n" << rack.toXmlString();
    }
    names.sort (true);
    EXPECT_EQ (names, juce::StringArray ({ "Copper Echo", "Quiet Plate", "Rusted Cone", "Tidal Sweep" }));
}
} // namespace

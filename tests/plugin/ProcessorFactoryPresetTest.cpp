/*
 * Places a preset file in a scratch factory folder and follows it through the preset library:
 * listing, loading, a refused delete, marking as favourite and saving again under a new name. The
 * fixture sets the environment variable for that folder and then builds the processor, and the
 * order matters. The file itself is made from the processor's own state tree, so it has the layout
 * the loader expects.
 */
#include "plugin/PluginProcessor.h"
#include "support/ScopedPresetFolders.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** A processor whose factory packs folder is a scratch folder on disk, named
    through the environment before the processor is built. */
class ProcessorFactoryPresets : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    marlume::test::ScopedPresetFolders folders;
    const std::string factoryPath = marlume::test::scratch::makeFolder ("marlume-factory");
    marlume::test::ScopedEnvironment environment;
    // Declared last, so it is also destroyed first should TearDown not have done so, while JUCE
    // and the folders still exist.
    std::unique_ptr<MARLUMEAudioProcessor> processor;

    void SetUp() override
    {
        environment.set ("MARLUME_BUNDLED_PRESET_PACKS_DIR", factoryPath);
        processor = std::make_unique<MARLUMEAudioProcessor>();
    }

    void TearDown() override
    {
        // The processor goes before the folder it was reading from.
        processor.reset();
        marlume::test::scratch::removeFolder (factoryPath);
    }

    juce::RangedAudioParameter& volume() { return *processor->getValueTreeState().getParameter ("master_volume"); }
};

TEST_F (ProcessorFactoryPresets, AFactoryPresetLoadsUnderItsLibraryIdAndCannotBeDeleted)
{
    const auto id = juce::String ("0123456789abcdef0123456789abcdef");
    auto tree = processor->getValueTreeState().copyState();
    // The tree stores plain values, so the normalised 0.2 is converted first. Only the copy is
    // edited: the live volume keeps its value, and the later check for 0.2 shows that the load did
    // its work.
    tree.getChildWithProperty ("id", "master_volume").setProperty ("value", volume().convertFrom0to1 (0.2f), nullptr);
    tree.setProperty ("marlume_preset_uuid", id, nullptr);
    tree.setProperty ("marlume_preset_name", "Glass", nullptr);
    // The subfolder matters, as its name becomes the middle part of the library id: bundled, then
    // Keys, then the uuid from the tree.
    const auto file = juce::File (factoryPath).getChildFile ("Keys/Glass.marlumepreset");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (tree.toXmlString()));
    // Kept to show later that neither the refused delete nor the favourite touched the file.
    const auto bytes = file.loadFileAsString();

    const auto libraryId = "bundled:Keys:" + id;
    ASSERT_EQ (processor->getPresetOperations().getLibraryPresets().size(), 1u);
    EXPECT_EQ (processor->getPresetOperations().getLibraryPresets()[0].id, libraryId);

    const auto loads = processor->getStateLoadGeneration();
    const auto loaded = processor->getPresetOperations().loadUserPresetById (libraryId);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().id, libraryId);
    EXPECT_EQ (processor->getPresetOperations().getCurrentPresetInfo().name, "Glass");
    EXPECT_NEAR (volume().getValue(), 0.2f, 1.0e-4f);
    // One load raises the generation by exactly one.
    EXPECT_EQ (processor->getStateLoadGeneration(), loads + 1);

    EXPECT_EQ (processor->getPresetOperations().deleteUserPresetById (libraryId).getErrorMessage(), "Factory pack presets cannot be deleted.");
    ASSERT_TRUE (processor->getPresetOperations().setUserPresetFavorite (libraryId, true).wasOk());
    EXPECT_TRUE (processor->getPresetOperations().getLibraryPresets()[0].favorite);
    // The favourite mark must be stored somewhere other than in the factory file.
    EXPECT_EQ (file.loadFileAsString(), bytes);

    // Saved again as a user preset it becomes one with an identity of its own.
    ASSERT_TRUE (processor->getPresetOperations().saveUserPreset ("My Glass").wasOk());
    EXPECT_NE (processor->getPresetOperations().getCurrentPresetInfo().id, libraryId);
    EXPECT_TRUE (processor->getPresetOperations().userPresetExists ("My Glass"));
}
} // namespace

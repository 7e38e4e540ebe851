/*
 * Checks where a variation gets its source preset's name, category and tags, and which new names
 * it may take. The baseline state and the `source` result are reused from step to step, so the
 * order of the steps matters.
 */
#include "presets/authoring/VariationMetadata.h"

#include <gtest/gtest.h>

namespace
{
using namespace marlume::presets;
using namespace marlume::presets::authoring;

TEST (VariationMetadata, TagsComeFromTheLibraryThenTheStateOrTheSourceIsRefused)
{
    juce::ValueTree baseline ("MARLUME");
    baseline.setProperty ("marlume_preset_uuid", "abc", nullptr);
    baseline.setProperty ("marlume_preset_name", "Glass", nullptr);
    baseline.setProperty ("marlume_preset_category", "Keys", nullptr);

    PresetInfo entry;
    entry.id = "abc";
    entry.category = "Bells";
    entry.tags = {"bright", "mallet"};
    auto unreadable = entry;
    unreadable.readable = false;
    unreadable.tags = {"wrong"};

    PresetInfo source;
    // The unreadable entry comes first and has the same id, so its "wrong" tags must be passed
    // over for the readable one. The category comes from the library entry and not from the
    // state's "Keys".
    ASSERT_TRUE (resolveVariationMetadata (baseline, {unreadable, entry}, source).wasOk());
    EXPECT_EQ (source.name, "Glass");
    EXPECT_EQ (source.category, "Bells");
    EXPECT_EQ (source.tags, juce::StringArray ({"bright", "mallet"}));

    // With no readable entry and no tags in the state, the call fails instead of returning an
    // empty tag list.
    EXPECT_EQ (resolveVariationMetadata (baseline, {unreadable}, source).getErrorMessage(),
               "Source preset tags are unavailable. Restore the source preset, or save the current sound with its intended tags and capture again.");

    // The stored list is split at the bar, and quotation marks stay part of a tag.
    baseline.setProperty ("marlume_preset_tags", "soft|\"warm\"", nullptr);
    ASSERT_TRUE (resolveVariationMetadata (baseline, {}, source).wasOk());
    EXPECT_EQ (source.category, "Keys");
    EXPECT_EQ (source.tags, juce::StringArray ({"soft", "\"warm\""}));

    // A state without a preset id is accepted. `source` still holds tags from the call before, so
    // this also shows that they are cleared.
    ASSERT_TRUE (resolveVariationMetadata (juce::ValueTree ("MARLUME"), {}, source).wasOk());
    EXPECT_TRUE (source.id.isEmpty() && source.tags.isEmpty());
}

TEST (VariationMetadata, NewNamesMustBeGivenDifferentAndFree)
{
    const NameExists taken = [] (const juce::String& name)
    { return name == "Taken"; };
    juce::String safe;

    EXPECT_EQ (validateNewPresetName ("", "Glass", taken, safe).getErrorMessage(), "Enter a new preset name");
    // Differs from the source name only in case, which does not count as a different name.
    EXPECT_EQ (validateNewPresetName ("GLASS", "Glass", taken, safe).getErrorMessage(), "Variation must have a different name from the source preset");
    EXPECT_EQ (validateNewPresetName ("Taken", "Glass", taken, safe).getErrorMessage(), "A preset already uses that name; choose a new name");
    // Without a lookup function the name is treated as taken; the same name passes below once a
    // lookup is given.
    EXPECT_EQ (validateNewPresetName ("Glass 2", "Glass", nullptr, safe).getErrorMessage(), "A preset already uses that name; choose a new name");
    ASSERT_TRUE (validateNewPresetName ("Glass 2", "Glass", taken, safe).wasOk());
    EXPECT_EQ (safe, "Glass 2");
}
} // namespace

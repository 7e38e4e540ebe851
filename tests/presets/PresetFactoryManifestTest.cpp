#include "presets/PresetManager.h"

#include <gtest/gtest.h>

namespace
{
using marlume::presets::PresetManager;

// The effect edition takes its factory packs from the pack's "Packs" only
// when the pack's manifest names it exactly.
TEST (PresetFactoryManifest, OnlyTheExactProductWithAPacksFolderGivesPacks)
{
    struct Case
    {
        const char* manifest;
        bool packsIsFolder;
        bool packs;
    };
    const Case cases[] = {
        { R"({ "product": "MARLUME FX", "version": "1.0.0" })", true, true },
        { R"({"product":"MARLUME FX"})", true, true },
        { R"({ "product": "MARLUME FX" })", false, false }, // no "Packs" folder
        { R"({ "product": "MARLUME" })", true, false },
        { R"({ "product": "marlume fx" })", true, false },
        { R"({ "product": "MARLUME FX " })", true, false },
        { R"({ "product": " MARLUME FX" })", true, false },
        { R"({ "product": 42 })", true, false },
        { R"({ "product": ["MARLUME FX"] })", true, false },
        { R"({ "name": "MARLUME FX" })", true, false },
        { "42", true, false },
        { R"("MARLUME FX")", true, false },
        { "", true, false }, // no manifest reads as empty text
        { R"({ "product": "MARLUME FX")", true, false }, // damaged
        { "\xff\xfe{ \"product\": \"MARLUME FX\" }", true, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetManager::manifestNamesFactoryPacks (juce::String::fromUTF8 (c.manifest), c.packsIsFolder, "MARLUME FX"), c.packs)
            << c.manifest << " / packs folder " << c.packsIsFolder;

    EXPECT_FALSE (PresetManager::manifestNamesFactoryPacks (R"({ "product": "" })", true, ""));
}
} // namespace

// The effect edition's resource pack: sealed with its own key, digest and
// product tag, so that each edition opens only its own.

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"

#include <gtest/gtest.h>

namespace
{
marlume::resources::PackIdentity compiledIdentity()
{
    using namespace marlume::resources;
    return {identity::key, identity::expectedDigest, identity::product};
}

juce::File packOf (const char* bundle)
{
    return juce::File (bundle).getChildFile ("Contents/Resources/Marlume.assets");
}
} // namespace

TEST (EffectPack, TheBundlesPackOpensWithTheEffectIdentityAndNamesTheEdition)
{
    EXPECT_EQ (juce::String (marlume::resources::identity::product), "FX");

    marlume::resources::ProtectedResources fx (packOf (MARLUME_TEST_FX_VST3_BUNDLE), compiledIdentity());
    ASSERT_EQ (fx.error(), "");
    const auto manifest = fx.read ("manifest.json");
    const auto parsed = juce::JSON::parse (manifest.toString());
    EXPECT_EQ (parsed.getProperty ("product", {}).toString(), "MARLUME FX");

    // The synthesiser's pack does not open with the effect edition's identity.
    marlume::resources::ProtectedResources synth (packOf (MARLUME_TEST_VST3_BUNDLE), compiledIdentity());
    EXPECT_NE (synth.error(), "");
}

#include "tests/resources/PackTestSupport.h"

#include "resources/PackIdentity.h"

namespace marlume::resources::test
{
namespace
{
PackIdentity compiledIdentity()
{
    return { identity::key, identity::expectedDigest, identity::product };
}

juce::File bundlePack()
{
    return juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources/Marlume.assets");
}

TEST (BundlePack, BuiltBundleCarriesAPackThatOpensWithTheCompiledInIdentity)
{
    EXPECT_EQ (juce::String (identity::product), MARLUME_TEST_PACK_PRODUCT);
    ASSERT_TRUE (bundlePack().existsAsFile());

    // Found the way the plug-in finds it, from its module in x86_64-linux.
    const juce::File bundle (MARLUME_TEST_VST3_BUNDLE);
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/MARLUME.so");
    ASSERT_TRUE (module.existsAsFile());
    const auto resources = VirtualFolder::resourcesFolderOf (module);
    EXPECT_EQ (resources.getChildFile ("Marlume.assets"), bundlePack());

    const LogCapture log;
    VirtualFolder vf (resources.getChildFile ("Marlume.assets.content"), [&]
    { return std::make_unique<ProtectedResources> (resources.getChildFile ("Marlume.assets"), compiledIdentity()); });

    EXPECT_EQ (vf.error(), "");
    EXPECT_TRUE (vf.isDirectory (vf.root()));
    EXPECT_TRUE (vf.readText (vf.root().getChildFile ("README.txt")).startsWith ("MARLUME "));
    EXPECT_TRUE (log.taken().isEmpty());
}

TEST_F (PackFixture, PackUnderAnotherKeyIsRefusedByTheCompiledInIdentity)
{
    juce::MemoryBlock original;
    ASSERT_TRUE (bundlePack().loadFileAsData (original));

    auto w = writer(); // this fixture's random key, not the build's
    w.add ("README.txt", bytesOf ("MARLUME impostor"));
    const auto foreign = w.write();

    // Even when its digest is the one compiled in, the index does not open.
    auto id = compiledIdentity();
    id.expectedDigest = Writer::sha256Hex (foreign.data(), foreign.size());

    const LogCapture log;
    ProtectedResources refused (writePack (foreign), id);
    EXPECT_EQ (refused.error(), "Resource authentication failed");

    // And with the real digest it fails earlier, on the digest.
    ProtectedResources mismatched (writePack (foreign), compiledIdentity());
    EXPECT_EQ (mismatched.error(), "Protected resource integrity check failed");

    // The genuine pack, copied byte for byte, opens anywhere.
    const auto copy = folder.getChildFile ("copy.assets");
    ASSERT_TRUE (copy.replaceWithData (original.getData(), original.getSize()));
    ProtectedResources genuine (copy, compiledIdentity());
    EXPECT_EQ (genuine.error(), "");
}
} // namespace
} // namespace marlume::resources::test

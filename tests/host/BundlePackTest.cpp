/*
 * Opens the resource pack inside the built VST3 bundle, using the identity compiled into the
 * program, and checks that its contents can be read. Two tests read through a virtual folder whose
 * callback opens the pack. The last one opens packs directly, to show which check turns down a
 * pack written under a different key.
 */
#include "tests/resources/PackTestSupport.h"

#include "resources/PackIdentity.h"
#include "resources/ResourceImage.h"

namespace marlume::resources::test
{
namespace
{
// Returns a new value on each call, so a test can alter its copy without affecting the others.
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
    // Goes from the module in Contents/x86_64-linux to the sibling Contents/Resources; the next
    // check compares the result with the path built directly from the bundle.
    const auto resources = VirtualFolder::resourcesFolderOf (module);
    EXPECT_EQ (resources.getChildFile ("Marlume.assets"), bundlePack());

    // Has to exist before the virtual folder, so that messages logged while the pack opens are
    // captured too.
    const LogCapture log;
    VirtualFolder vf (resources.getChildFile ("Marlume.assets.content"), [&]
    { return std::make_unique<ProtectedResources> (resources.getChildFile ("Marlume.assets"), compiledIdentity()); });

    EXPECT_EQ (vf.error(), "");
    EXPECT_TRUE (vf.isDirectory (vf.root()));
    EXPECT_TRUE (vf.readText (vf.root().getChildFile ("README.txt")).startsWith ("MARLUME "));
    EXPECT_TRUE (log.taken().isEmpty());
}

TEST (BundlePack, CarriesAPictureOfEachSampleBesideTheSample)
{
    // Declared first so that JUCE is initialised before any image is made and shut down only after
    // the images are gone.
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto resources = bundlePack().getParentDirectory();
    VirtualFolder vf (resources.getChildFile ("Marlume.assets.content"), [&]
    { return std::make_unique<ProtectedResources> (resources.getChildFile ("Marlume.assets"), compiledIdentity()); });

    const auto samples = vf.root().getChildFile ("NuvraSamples");
    std::vector<juce::Image> pictures;

    for (int n = 1; n <= 6; ++n)
    {
        SCOPED_TRACE (n);
        EXPECT_TRUE (vf.existsAsFile (samples.getChildFile ("nuvra_arp_" + juce::String (n) + ".ogg")));
        const auto picture = imageFrom (vf, samples.getChildFile ("nuvra_arp_" + juce::String (n) + ".png"));
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), 152);
        EXPECT_EQ (picture.getHeight(), 152);
        EXPECT_TRUE (picture.hasAlphaChannel());
        pictures.push_back (picture);
    }

    // Each picture shows its own sample.
    const auto differ = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        // Reached only when every pixel matched; the first difference returns early. Both pictures
        // are expected to be 152 by 152, so the bounds of the first serve for both.
        return false;
    };
    // Compares neighbours, so six pictures give five comparisons. Starting at 1 keeps i - 1 from
    // wrapping below zero.
    for (std::size_t i = 1; i < pictures.size(); ++i)
        EXPECT_TRUE (differ (pictures[i - 1], pictures[i])) << i;

    // A name that is not in the pack yields an invalid image.
    EXPECT_FALSE (imageFrom (vf, samples.getChildFile ("nuvra_arp_7.png")).isValid());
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
    // Computed over the foreign pack's own bytes, so the digest check passes and the refusal must
    // come from the key.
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

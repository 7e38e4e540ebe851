/*
 * Checks the layer that makes a pack look like a folder on disk. VirtualFolder is given a root
 * path and a builder; paths below the root are answered from the store, which the builder creates
 * on first need, and other paths go to the file system. The fixture counts the builder's runs, so
 * the tests can tell when the pack is opened, that a failed load is final, and that an exception
 * while building leads to another attempt. Images and the location of the bundle root are tested
 * on top of that.
 */
#include "tests/resources/PackTestSupport.h"

#include "resources/ResourceImage.h"
#include "resources/ResourceLookups.h"

#include <thread>

namespace marlume::resources::test
{
namespace
{
// Produces a real PNG of 8 by 4 pixels in a single colour; the image tests recognise it by that
// width and height. The returned vector copies the bytes, which is necessary because the stream
// holding them ends with the function.
Bytes pngOf (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 8, 4, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// Prepares one good pack per test and a root that exists only as a name: no folder is created
// there, so whatever is found below it must have come from the pack.
class VirtualFolderTest : public PackFixture
{
public:
    void SetUp() override
    {
        PackFixture::SetUp();
        root = folder.getChildFile ("MARLUME.vst3/Contents/Resources/Marlume.assets.content");
        // An opaque colour drawn anew for each test. Images are cached by content, and a fixed
        // colour could match one cached earlier in the process, which would upset the read counts.
        imageBytes = pngOf (juce::Colour (0xff000000u | static_cast<std::uint32_t> (juce::Random::getSystemRandom().nextInt (0xffffff))));

        auto w = writer();
        w.add ("README.txt", bytesOf ("hello"));
        w.add ("Zeta.txt", bytesOf ("z"));
        w.add ("presets/Bass/Deep.xml", bytesOf ("<preset name=\"Deep\"/>"));
        w.add ("presets/Bass/sub.XML", bytesOf ("<preset name=\"Sub\"/>"));
        w.add ("presets/Lead/Bright.xml", bytesOf ("<preset name=\"Bright\"/>"));
        w.add ("images/knob.png", imageBytes);
        // The same bytes under a second path, for the test that identical content shares one
        // image.
        w.add ("images/same-knob.png", imageBytes);
        w.add ("images/broken.png", bytesOf ("not an image"));
        goodPack = w.write();
    }

    // The pack file and its identity are ready on return, but the store is not: the lambda runs
    // when the folder first needs it. File and identity are captured by value, while the counter
    // is reached through this, so the folder must not outlive the fixture.
    std::unique_ptr<VirtualFolder> folderOver (const Bytes& pack)
    {
        const auto file = writePack (pack);
        const auto id = identityFor (pack);
        return std::make_unique<VirtualFolder> (root, [this, file, id]
        {
            ++builds;
            return std::make_unique<ProtectedResources> (file, id);
        });
    }

    // Makes listings independent of the temporary folder and keeps their order, so comparing them
    // checks the order as well.
    juce::StringArray relativePaths (const juce::Array<juce::File>& files) const
    {
        juce::StringArray out;

        for (const auto& f : files)
            out.add (f.getRelativePathFrom (root));

        return out;
    }

    juce::File root;
    Bytes imageBytes;
    Bytes goodPack;
    // Runs of the builder, including those that throw or yield a store that failed to load.
    int builds = 0;
};

// A module in "MacOS" or "x86_64-linux" finds Resources beside that folder, so Contents/MacOS/X
// gives Contents/Resources. In a folder of any other name it lies next to the module: bin/tool
// gives bin/Resources.
TEST_F (VirtualFolderTest, ResourcesFolderFollowsTheModuleFolder)
{
    const auto bundle = folder.getChildFile ("X.vst3/Contents");
    EXPECT_EQ (VirtualFolder::resourcesFolderOf (bundle.getChildFile ("MacOS/X")), bundle.getChildFile ("Resources"));
    EXPECT_EQ (VirtualFolder::resourcesFolderOf (bundle.getChildFile ("x86_64-linux/X.so")),
               bundle.getChildFile ("Resources"));
    EXPECT_EQ (VirtualFolder::resourcesFolderOf (folder.getChildFile ("bin/tool")),
               folder.getChildFile ("bin/Resources"));
    EXPECT_EQ (VirtualFolder::resourcesFolderOf (folder.getChildFile ("macos/tool")),
               folder.getChildFile ("macos/Resources"))
        << "the folder name is compared exactly";
}

TEST_F (VirtualFolderTest, PathClassificationDoesNotOpenThePack)
{
    const auto vf = folderOver (goodPack);
    EXPECT_TRUE (vf->isProtected (root));
    EXPECT_TRUE (vf->isProtected (root.getChildFile ("presets/Bass/Deep.xml")));
    EXPECT_FALSE (vf->isProtected (root.getParentDirectory().getChildFile ("Marlume.assets")));
    // Shares the root's name as a text prefix only. A plain comparison of leading characters would
    // wrongly take it for protected.
    EXPECT_FALSE (vf->isProtected (root.getParentDirectory().getChildFile ("Marlume.assets.content2/x")));
    // The ".." is resolved when the File is made, so this path already lies outside the root.
    EXPECT_FALSE (vf->isProtected (root.getChildFile ("../escape.txt")));
    EXPECT_EQ (vf->relative (root.getChildFile ("presets/Bass/Deep.xml")), "presets/Bass/Deep.xml");
    // With neither files nor directories asked for, the result is empty by definition and the pack
    // can stay closed.
    EXPECT_EQ (vf->findChildFiles (root, 0, true, "*").size(), 0);
    EXPECT_EQ (vf->reads(), 0);
    EXPECT_EQ (builds, 0);

    EXPECT_TRUE (vf->existsAsFile (root.getChildFile ("README.txt")));
    EXPECT_TRUE (vf->existsAsFile (root.getChildFile ("presets/Bass/Deep.xml")));
    EXPECT_EQ (builds, 1) << "built once, on first need";
}

TEST_F (VirtualFolderTest, FilesAndAncestorFolders)
{
    const auto vf = folderOver (goodPack);

    // The root counts as a folder although no entry names it.
    EXPECT_TRUE (vf->isDirectory (root));
    EXPECT_FALSE (vf->existsAsFile (root));

    for (const auto* folderPath : { "presets", "presets/Bass", "presets/Lead", "images" })
    {
        EXPECT_TRUE (vf->isDirectory (root.getChildFile (folderPath))) << folderPath;
        EXPECT_FALSE (vf->existsAsFile (root.getChildFile (folderPath))) << folderPath;
    }

    EXPECT_FALSE (vf->isDirectory (root.getChildFile ("presets/Bass/Deep.xml")));
    EXPECT_FALSE (vf->existsAsFile (root.getChildFile ("presets/bass/Deep.xml"))) << "case-sensitive";
    EXPECT_FALSE (vf->isDirectory (root.getChildFile ("Presets")));
    EXPECT_FALSE (vf->existsAsFile (root.getChildFile ("absent.txt")));
}

TEST_F (VirtualFolderTest, ListingsFollowTheFlagsRecursionAndWildcard)
{
    const auto vf = folderOver (goodPack);
    // An empty dir stands for the root itself. Results are compared as ordered arrays, and
    // upper-case names come before lower-case ones, which puts Zeta.txt ahead of images/.
    const auto list = [&] (const char* dir, int flags, bool recursive, const char* wildcard)
    { return relativePaths (vf->findChildFiles (root.getChildFile (dir), flags, recursive, wildcard)); };

    using F = juce::File;

    EXPECT_EQ (list ("", F::findFiles, false, "*"), juce::StringArray ("README.txt", "Zeta.txt"));
    EXPECT_EQ (list ("", F::findFiles, true, "*"),
               juce::StringArray ("README.txt", "Zeta.txt", "images/broken.png", "images/knob.png",
                                  "images/same-knob.png", "presets/Bass/Deep.xml", "presets/Bass/sub.XML",
                                  "presets/Lead/Bright.xml"));
    EXPECT_EQ (list ("presets", F::findFiles, true, "*.xml"),
               juce::StringArray ("presets/Bass/Deep.xml", "presets/Lead/Bright.xml"))
        << "wildcards match case-sensitively";
    EXPECT_EQ (list ("", F::findFiles, true, "presets*"), juce::StringArray())
        << "the wildcard sees only the last segment";
    EXPECT_EQ (list ("presets", F::findFiles | F::findDirectories, true, "*"),
               juce::StringArray ("presets/Bass/Deep.xml", "presets/Bass/sub.XML", "presets/Lead/Bright.xml",
                                  "presets/Bass", "presets/Lead"))
        << "files first, then folders";
    EXPECT_EQ (list ("", F::findDirectories, false, "*"), juce::StringArray ("images", "presets"));
    EXPECT_EQ (list ("presets/Bass", F::findFiles, false, "D*"), juce::StringArray ("presets/Bass/Deep.xml"));
    EXPECT_EQ (list ("nowhere", F::findFiles | F::findDirectories, true, "*"), juce::StringArray());
    EXPECT_EQ (list ("pre", F::findFiles, true, "*"), juce::StringArray()) << "a prefix of a folder name is no folder";
}

TEST_F (VirtualFolderTest, ReadsTextXmlAndStreams)
{
    const auto vf = folderOver (goodPack);
    const LogCapture log;

    EXPECT_EQ (vf->readText (root.getChildFile ("README.txt")), "hello");

    const auto xml = vf->readXml (root.getChildFile ("presets/Lead/Bright.xml"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "Bright");

    auto stream = vf->open (root.getChildFile ("Zeta.txt"));
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 1);
    // Text, XML and stream each cost one read of the store.
    EXPECT_EQ (vf->reads(), 3);

    EXPECT_EQ (vf->open (root.getChildFile ("absent.txt")), nullptr);
    EXPECT_EQ (vf->readXml (root.getChildFile ("absent.xml")), nullptr);
    EXPECT_EQ (vf->readText (root.getChildFile ("absent.txt")), "");
    // Each of the three calls reports its own miss, while the caller sees only a null pointer or
    // an empty string.
    EXPECT_EQ (log.taken(), juce::StringArray ("Resource not found", "Resource not found", "Resource not found"));
}

TEST_F (VirtualFolderTest, OrdinaryPathsUseTheFileSystemWhateverThePackState)
{
    // Ten zero bytes can never load as a pack. If one of the calls below opened it, both the log
    // and the build counter would show it.
    const auto vf = folderOver (Bytes (10, 0));
    const LogCapture log;

    const auto sibling = root.getParentDirectory().getChildFile ("notes/Plain.xml");
    ASSERT_TRUE (sibling.getParentDirectory().createDirectory());
    ASSERT_TRUE (sibling.replaceWithText ("<plain value=\"1\"/>"));

    EXPECT_TRUE (vf->existsAsFile (sibling));
    EXPECT_TRUE (vf->isDirectory (sibling.getParentDirectory()));
    EXPECT_EQ (vf->readText (sibling), "<plain value=\"1\"/>");
    ASSERT_NE (vf->readXml (sibling), nullptr);
    EXPECT_NE (vf->open (sibling), nullptr);
    EXPECT_EQ (vf->findChildFiles (sibling.getParentDirectory(), juce::File::findFiles, false, "*.xml").size(), 1);
    EXPECT_EQ (vf->open (sibling.getSiblingFile ("absent")), nullptr);
    EXPECT_EQ (builds, 0) << "ordinary paths never open the pack";
    EXPECT_TRUE (log.taken().isEmpty());
}

TEST_F (VirtualFolderTest, AfterAFailedLoadEveryProtectedPathIsAbsentForGood)
{
    auto broken = goodPack;
    // One changed bit, checked against the digest of the good pack, makes the load fail on
    // integrity.
    broken[100] ^= 0x20;
    const auto pack = writePack (broken);
    auto id = identityFor (goodPack);
    VirtualFolder vf (root, [this, pack, id]
    {
        ++builds;
        return std::make_unique<ProtectedResources> (pack, id);
    });

    const LogCapture log;
    EXPECT_FALSE (vf.isDirectory (root));
    // taken() also empties the capture, so the later comparison sees only what was logged after
    // this point.
    EXPECT_EQ (log.taken(), juce::StringArray ("Protected resource integrity check failed"));

    // Repairing the file while loaded changes nothing: the store is not rebuilt.
    writePack (goodPack);

    EXPECT_FALSE (vf.existsAsFile (root.getChildFile ("README.txt")));
    EXPECT_FALSE (vf.isDirectory (root.getChildFile ("presets")));
    EXPECT_TRUE (vf.findChildFiles (root, juce::File::findFiles | juce::File::findDirectories, true, "*").isEmpty());
    EXPECT_EQ (vf.open (root.getChildFile ("README.txt")), nullptr);
    EXPECT_EQ (vf.readText (root.getChildFile ("README.txt")), "");
    EXPECT_EQ (vf.error(), "Protected resource integrity check failed");
    EXPECT_TRUE (imageFrom (vf, root.getChildFile ("images/knob.png")).isNull());
    // Of the calls above, only open and readText log a miss; the existence checks, the listing and
    // the image lookup stay silent.
    EXPECT_EQ (log.taken(), juce::StringArray ("Resource not found", "Resource not found"));
    EXPECT_EQ (builds, 1);
}

TEST_F (VirtualFolderTest, ExhaustionWhileBuildingIsReportedAndRetried)
{
    const auto pack = writePack (goodPack);
    const auto id = identityFor (goodPack);
    VirtualFolder vf (root, [this, pack, id]
    {
        // Throws on the first run only, after counting it. Unlike a store that loads with an
        // error, an exception leaves no store behind, so the folder has nothing to keep and may
        // try again.
        if (++builds == 1)
            throw std::bad_alloc();

        return std::make_unique<ProtectedResources> (pack, id);
    });

    const LogCapture log;
    EXPECT_EQ (vf.open (root.getChildFile ("README.txt")), nullptr);
    EXPECT_EQ (log.taken(), juce::StringArray (std::bad_alloc().what()));
    EXPECT_TRUE (vf.isDirectory (root.getChildFile ("presets"))) << "the next lookup builds again";
    EXPECT_EQ (log.taken().size(), 0);
    EXPECT_EQ (vf.readText (root.getChildFile ("README.txt")), "hello");
    EXPECT_EQ (builds, 2);
}

TEST_F (VirtualFolderTest, ConcurrentFirstCallersShareOneBuild)
{
    const auto vf = folderOver (goodPack);
    std::atomic<int> found { 0 };
    std::vector<std::thread> threads;

    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&]
        {
            if (vf->readText (root.getChildFile ("README.txt")) == "hello")
                ++found;
        });

    // The joins come before the expectations: builds is a plain int and may only be read once no
    // thread can still be changing it.
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (found.load(), 8);
    EXPECT_EQ (builds, 1);
    // Eight callers, eight reads: the build is shared, but the text is fetched anew for each call.
    EXPECT_EQ (vf->reads(), 8);
}

TEST_F (VirtualFolderTest, ImagesAreDecodedOnceAndSharedByContent)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto vf = folderOver (goodPack);
    const LogCapture log;

    const auto first = imageFrom (*vf, root.getChildFile ("images/knob.png"));
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 8);
    EXPECT_EQ (vf->reads(), 1);

    const auto again = imageFrom (*vf, root.getChildFile ("images/knob.png"));
    const auto twin = imageFrom (*vf, root.getChildFile ("images/same-knob.png"));
    EXPECT_EQ (vf->reads(), 1) << "served from the image cache";
    // juce::Image compares the underlying pixel data by identity, so equality means one shared
    // image and not just equal pixels.
    EXPECT_EQ (again, first);
    EXPECT_EQ (twin, first) << "identical content shares one cached image";

    EXPECT_TRUE (imageFrom (*vf, root.getChildFile ("images/absent.png")).isNull());
    EXPECT_TRUE (log.taken().isEmpty()) << "an absent image is not logged";

    EXPECT_TRUE (imageFrom (*vf, root.getChildFile ("images/broken.png")).isNull());
    // The broken image had to be read before decoding could fail, which makes 2. The absent one
    // added nothing.
    EXPECT_EQ (vf->reads(), 2);

    const auto onDisk = folder.getChildFile ("plain.png");
    const auto png = pngOf (juce::Colours::red);
    onDisk.replaceWithData (png.data(), png.size());
    // Lies outside the root, so it is decoded from the file on disk; a height of 4 confirms that
    // the picture from pngOf arrived.
    EXPECT_EQ (imageFrom (*vf, onDisk).getHeight(), 4);
}

TEST (ResourceLookups, BundleRootIsTheVirtualFolderBesideThisModule)
{
    // The tests are an executable: its Resources folder decides the root.
    const auto rootFolder = bundleRoot();
    EXPECT_EQ (rootFolder.getFileName(), "Marlume.assets.content");
    EXPECT_EQ (rootFolder.getParentDirectory().getFileName(), "Resources");
    // Classification needs only the path, so "a/b" counts as protected without such an entry
    // having to exist. The pack file beside the root does not.
    EXPECT_TRUE (isProtected (rootFolder.getChildFile ("a/b")));
    EXPECT_FALSE (isProtected (rootFolder.getSiblingFile ("Marlume.assets")));
}
} // namespace
} // namespace marlume::resources::test

// The repair tool in the built bundle and the digest the plug-in carries.

#include "presets/PresetRepairLauncher.h"
#include "resources/VirtualFolder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Checks the repair tool shipped inside the built bundle against what the plug-in expects of it.
// Paths are resolved relative to the bundle, the tool's bytes are hashed, and the result is
// compared with the digest constant, which must also occur in the plug-in's binary. A separate
// test covers the tool's file type and permissions.
juce::File bundleFile (const char* path)
{
    return juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile (path);
}

juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 yields 32 bytes, so the ungrouped hex text has 64 characters. If hashing fails,
    // length stays 0 and the empty text cannot match a digest.
    EVP_Digest (bytes.getData(), bytes.getSize(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int)length, 0).toLowerCase();
}
} // namespace

TEST (PresetRepairBundle, TheBundlesToolHashesToTheDigestThePluginCarries)
{
    const auto module = bundleFile ("Contents/x86_64-linux/MARLUME.so");
    const auto tool = bundleFile ("Contents/Resources/MARLUME-Preset-Repair");
    ASSERT_TRUE (module.existsAsFile());
    ASSERT_TRUE (tool.existsAsFile());

    // Where the plug-in looks for it.
    EXPECT_EQ (marlume::resources::VirtualFolder::resourcesFolderOf (module).getChildFile ("MARLUME-Preset-Repair"), tool);

    const juce::String digest (marlume::presets::presetRepairDigest);
    EXPECT_TRUE (digest.length() == 64 && digest.containsOnly ("0123456789abcdef")) << digest;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (tool.loadFileAsData (bytes));
    EXPECT_LE ((juce::int64)bytes.getSize(), marlume::presets::maximumPresetRepairToolBytes);
    EXPECT_EQ (sha256Of (bytes), digest);
    EXPECT_TRUE (marlume::presets::presetRepairHelperIsValid (tool));

    // The module itself holds the digest, not only this test.
    juce::MemoryBlock plugin;
    ASSERT_TRUE (module.loadFileAsData (plugin));
    const auto* begin = static_cast<const char*> (plugin.getData());
    const auto* end = begin + plugin.getSize();
    const auto* text = digest.toRawUTF8();
    // Searches raw bytes, because a binary holds zero bytes at which a C string search would stop.
    EXPECT_NE (std::search (begin, end, text, text + 64), end);
}

TEST (PresetRepairBundle, TheBundlesToolIsExecutable)
{
    const auto tool = bundleFile ("Contents/Resources/MARLUME-Preset-Repair");
    struct stat status
    {
    };
    ASSERT_EQ (::stat (tool.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISREG (status.st_mode));
    // The mask keeps the setuid, setgid and sticky bits too, so 0755 must match exactly with none
    // of them set.
    EXPECT_EQ (status.st_mode & 07777, 0755u);
    EXPECT_EQ (::access (tool.getFullPathName().toRawUTF8(), X_OK), 0);
}

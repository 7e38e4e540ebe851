/*
 * Locates the bundle's resources folder from the path of the loaded module and sends the free
 * lookup functions through one VirtualFolder, made on first use. That folder receives a factory
 * for the pack, not an opened pack.
 */
#include "resources/ResourceLookups.h"

#include "resources/PackIdentity.h"

#include <dlfcn.h>

namespace marlume::resources
{
namespace
{
// Its address identifies this module (the plug-in's .so) to the dynamic loader.
const char moduleAnchor = 0;

juce::File resourceDirectory()
{
    if (const auto module = moduleFile(); module != juce::File())
        return VirtualFolder::resourcesFolderOf (module);

    // Used when the loader names no file for this module: the "Resources" folder beside the
    // running executable.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("Resources");
}

PackIdentity compiledIdentity()
{
    PackIdentity id;
    id.key = identity::key;
    id.expectedDigest = identity::expectedDigest;
    id.product = identity::product;
    return id;
}
} // namespace

juce::File moduleFile()
{
    try
    {
        Dl_info info {};

        // dladdr returns 0 when no loaded module contains the address.
        if (dladdr (&moduleAnchor, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != 0)
            return juce::File (juce::String::fromUTF8 (info.dli_fname));
    }
    catch (...)
    {
    }

    return {};
}

const VirtualFolder& virtualFolder()
{
    // C++ initializes a local static once even when several threads arrive together. The lambda
    // runs only when a lookup needs the store, so building the folder leaves the pack closed.
    static const VirtualFolder folder { resourceDirectory().getChildFile ("Marlume.assets.content"), []
    {
        return std::make_unique<ProtectedResources> (resourceDirectory().getChildFile ("Marlume.assets"),
                                                     compiledIdentity());
    } };

    return folder;
}

// bundleRoot, isProtected and reads work without opening the pack; error opens it if that has not
// happened yet.
juce::File bundleRoot() { return virtualFolder().root(); }
bool isProtected (const juce::File& file) { return virtualFolder().isProtected (file); }
bool existsAsFile (const juce::File& file) { return virtualFolder().existsAsFile (file); }
bool isDirectory (const juce::File& file) { return virtualFolder().isDirectory (file); }

juce::Array<juce::File> findChildFiles (const juce::File& directory, int whatToLookFor,
                                        bool searchRecursively, const juce::String& wildcard)
{
    return virtualFolder().findChildFiles (directory, whatToLookFor, searchRecursively, wildcard);
}

std::unique_ptr<juce::InputStream> open (const juce::File& file) { return virtualFolder().open (file); }
juce::String readText (const juce::File& file) { return virtualFolder().readText (file); }
std::unique_ptr<juce::XmlElement> readXml (const juce::File& file) { return virtualFolder().readXml (file); }
juce::String error() { return virtualFolder().error(); }
std::int64_t reads() { return virtualFolder().reads(); }
} // namespace marlume::resources

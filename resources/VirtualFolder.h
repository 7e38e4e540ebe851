#pragma once

#include "resources/ProtectedResources.h"

#include <functional>
#include <mutex>

namespace marlume::resources
{
/**
    Presents a pack as a read-only folder that exists nowhere on disk.

    Paths at or below the root folder are protected: they are answered from
    the pack's index and entries. Every other path is an ordinary file and is
    answered by the file system, so callers keep one code path for factory and
    user content. The pack is opened on the first lookup that needs it, not
    before, and once only; if opening it throws (resource exhaustion only),
    it stays unopened and the next lookup tries again.

    No lookup throws: a failure is logged unchanged with juce::Logger and the
    caller gets an empty result (false, an empty list, no stream, empty text).
    After a failed load every protected path is absent, the root included.

    Threads: any thread but the audio thread; concurrent first callers wait for
    one build of the store. The process-wide instance for the plug-in's own
    bundle is reached through the free functions of resources/ResourceLookups.h.
*/
class VirtualFolder
{
public:
    using StoreFactory = std::function<std::unique_ptr<ProtectedResources>()>;

    VirtualFolder (juce::File rootFolder, StoreFactory makeStore);

    /** The resources folder of a module: "Contents/Resources" for a module in
        a bundle's "MacOS" or "<arch>-linux" folder, else the module folder's
        child "Resources". */
    static juce::File resourcesFolderOf (const juce::File& moduleFile);

    const juce::File& root() const noexcept { return rootFolder; }
    bool isProtected (const juce::File& file) const;

    /** Path below the root with "/" separators; only meaningful for protected paths. */
    juce::String relative (const juce::File& file) const;

    bool existsAsFile (const juce::File& file) const;
    bool isDirectory (const juce::File& file) const;

    /** whatToLookFor: juce::File::findDirectories (1), findFiles (2) or both.
        Protected listings give files before folders, each ascending by path;
        the wildcard is matched case-sensitively against the last segment. */
    juce::Array<juce::File> findChildFiles (const juce::File& directory, int whatToLookFor,
                                            bool searchRecursively, const juce::String& wildcard) const;

    std::unique_ptr<juce::InputStream> open (const juce::File& file) const;
    juce::String readText (const juce::File& file) const;
    std::unique_ptr<juce::XmlElement> readXml (const juce::File& file) const;

    /** The "sha256" of a protected entry, or empty when there is none. */
    juce::String contentDigest (const juce::File& file) const;

    /** Empty when the pack loaded; builds the store. */
    juce::String error() const;

    /** Entries read successfully so far; 0 before the store is built. */
    std::int64_t reads() const noexcept;

private:
    const ProtectedResources& store() const;

    juce::File rootFolder;
    StoreFactory factory;
    mutable std::mutex buildLock;
    mutable std::unique_ptr<ProtectedResources> built;
    mutable std::atomic<const ProtectedResources*> ready { nullptr };

    JUCE_DECLARE_NON_COPYABLE (VirtualFolder)
};
} // namespace marlume::resources

/*
 * Answers file lookups from the pack for paths at or below a root folder and from the file system
 * for the rest. A protected path becomes an index key through relative and is looked up in the
 * pack that store builds on first need. Lookups that can fail run inside guarded, which logs an
 * exception and returns the fallback; error does its own catching, because there the message is
 * the answer.
 */
#include "resources/VirtualFolder.h"

namespace marlume::resources
{
namespace
{
// The interface promise: nothing escapes a lookup. Format failures arrive
// here as std::runtime_error; resource exhaustion as std::bad_alloc.
template <typename Result, typename Function>
Result guarded (Result fallback, Function&& function)
{
    try
    {
        return function();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Unexpected resource failure");
    }

    return fallback;
}
} // namespace

VirtualFolder::VirtualFolder (juce::File folder, StoreFactory makeStore)
    : rootFolder (std::move (folder)), factory (std::move (makeStore))
{
}

juce::File VirtualFolder::resourcesFolderOf (const juce::File& moduleFile)
{
    const auto moduleFolder = moduleFile.getParentDirectory();
    const auto name = moduleFolder.getFileName();

    // A module at "X/Contents/x86_64-linux/a.so" gives "X/Contents/Resources". The length test
    // excludes a folder named just "-linux", which has no architecture in front.
    if (name == "MacOS" || (name.endsWith ("-linux") && name.length() > 6))
        return moduleFolder.getParentDirectory().getChildFile ("Resources");

    return moduleFolder.getChildFile ("Resources");
}

bool VirtualFolder::isProtected (const juce::File& file) const
{
    // Compares paths only, so a path below the root counts as protected even when the pack has no
    // such entry.
    return file == rootFolder || file.isAChildOf (rootFolder);
}

juce::String VirtualFolder::relative (const juce::File& file) const
{
    // With the root "/b/R", the file "/b/R/a/x.png" becomes "a/x.png", the form in which the index
    // stores its paths.
    return file.getRelativePathFrom (rootFolder).replaceCharacter ('\\', '/');
}

const ProtectedResources& VirtualFolder::store() const
{
    // The acquire pairs with the release below: a thread that sees the pointer also sees the
    // finished store and can skip the lock.
    if (const auto* existing = ready.load (std::memory_order_acquire))
        return *existing;

    const std::lock_guard<std::mutex> lock (buildLock);

    // Tested again under the lock, since another thread may have finished the build while this one
    // waited. If the factory throws, built and ready both stay null, which lets the next call try
    // again.
    if (built == nullptr)
    {
        built = factory();
        ready.store (built.get(), std::memory_order_release);
    }

    return *built;
}

bool VirtualFolder::existsAsFile (const juce::File& file) const
{
    return guarded (false, [&]
    {
        if (! isProtected (file))
            return file.existsAsFile();

        // The root is a folder, so it is answered without opening the pack.
        return file != rootFolder && store().find (relative (file)) != nullptr;
    });
}

bool VirtualFolder::isDirectory (const juce::File& file) const
{
    return guarded (false, [&]
    {
        if (! isProtected (file))
            return file.isDirectory();

        const auto& s = store();

        // A failed store has no folders, but the root would still pass the comparison below, so
        // the failure is tested first.
        if (s.error().isNotEmpty())
            return false;

        // The folder set holds ancestors of entries below the root but not the root itself.
        return file == rootFolder || s.folders().count (relative (file)) != 0;
    });
}

juce::Array<juce::File> VirtualFolder::findChildFiles (const juce::File& directory, int whatToLookFor,
                                                       bool searchRecursively, const juce::String& wildcard) const
{
    return guarded (juce::Array<juce::File>(), [&]
    {
        if (! isProtected (directory))
            return directory.findChildFiles (whatToLookFor, searchRecursively, wildcard,
                                             juce::File::FollowSymlinks::noCycles);

        juce::Array<juce::File> found;
        // The closing slash keeps a listing of "bass" from picking up "bass2/a.xml". The root
        // needs no prefix because index paths are relative to it.
        const auto prefix = directory == rootFolder ? juce::String() : relative (directory) + "/";

        const auto consider = [&] (const juce::String& path)
        {
            if (! path.startsWith (prefix))
                return;

            const auto rest = path.substring (prefix.length());

            // Listing "presets" without recursion keeps "presets/a.xml", whose rest is "a.xml",
            // and drops "presets/bass/b.xml", whose rest still has a slash.
            if (rest.isEmpty() || (! searchRecursively && rest.containsChar ('/')))
                return;

            if (rest.fromLastOccurrenceOf ("/", false, false).matchesWildcard (wildcard, false))
                found.add (rootFolder.getChildFile (path));
        };

        if ((whatToLookFor & juce::File::findFiles) != 0)
            for (const auto& [path, entry] : store().entries())
                consider (path);

        if ((whatToLookFor & juce::File::findDirectories) != 0)
            for (const auto& path : store().folders())
                consider (path);

        return found;
    });
}

std::unique_ptr<juce::InputStream> VirtualFolder::open (const juce::File& file) const
{
    return guarded (std::unique_ptr<juce::InputStream>(), [&]() -> std::unique_ptr<juce::InputStream>
    {
        if (! isProtected (file))
            return file.createInputStream();

        // The stream takes over the decrypted block, so it does not depend on the store
        // afterwards. read throws for a path without an entry, which guarded turns into no stream.
        return std::make_unique<juce::MemoryInputStream> (store().read (relative (file)));
    });
}

juce::String VirtualFolder::readText (const juce::File& file) const
{
    return guarded (juce::String(), [&]
    {
        // open has its own guard; the outer one covers reading the stream into a string.
        const auto stream = open (file);
        return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    });
}

std::unique_ptr<juce::XmlElement> VirtualFolder::readXml (const juce::File& file) const
{
    return guarded (std::unique_ptr<juce::XmlElement>(), [&]
    {
        if (! isProtected (file))
            return juce::XmlDocument::parse (file);

        // A failed read arrives as empty text, which parses to a null element.
        return juce::XmlDocument::parse (readText (file));
    });
}

juce::String VirtualFolder::contentDigest (const juce::File& file) const
{
    return guarded (juce::String(), [&]
    {
        // Ordinary files have no recorded digest, and none is computed for them.
        if (! isProtected (file))
            return juce::String();

        const auto* entry = store().find (relative (file));
        return entry != nullptr ? entry->sha256 : juce::String();
    });
}

juce::String VirtualFolder::error() const
{
    try
    {
        return store().error();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

std::int64_t VirtualFolder::reads() const noexcept
{
    // Looks at ready directly instead of calling store, so asking for the count does not open the
    // pack.
    const auto* s = ready.load (std::memory_order_acquire);
    return s != nullptr ? s->reads() : 0;
}
} // namespace marlume::resources

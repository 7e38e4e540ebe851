#pragma once

#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "tools/resource-pack-writer/ResourcePackWriter.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace marlume::resources::test
{
using Writer = tools::ResourcePackWriter;
using Bytes = Writer::Bytes;

inline Bytes bytesOf (const std::string& text) { return { text.begin(), text.end() }; }

inline Bytes compressibleText (std::size_t length, char seed)
{
    Bytes out (length);

    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t> ('a' + (seed + (i / 7) % 5));

    return out;
}

inline Bytes noise (std::size_t length, std::uint32_t seed)
{
    Bytes out (length);

    for (auto& b : out)
    {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t> (seed >> 24);
    }

    return out;
}

/** Collects every message written to juce::Logger while alive. */
class LogCapture final : public juce::Logger
{
public:
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock lock (mutex);
        messages.add (message);
    }

    juce::StringArray taken() const
    {
        const juce::ScopedLock lock (mutex);
        auto out = messages;
        messages.clear();
        return out;
    }

private:
    juce::CriticalSection mutex;
    mutable juce::StringArray messages;
};

/** A scratch folder, a key and the product text for packs built by a test. */
class PackFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A name of its own: test processes run side by side, and two that
        // picked the same free name would share (and delete) one folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("marlume-pack-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    Writer writer() const { return Writer (key, product); }

    /** The pack file holding the given bytes, rewritten in place. */
    juce::File writePack (const Bytes& bytes, const juce::String& name = "Marlume.assets") const
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    /** The identity that accepts exactly these pack bytes. */
    PackIdentity identityFor (const Bytes& bytes) const
    {
        PackIdentity id;
        id.key = key;
        id.expectedDigest = Writer::sha256Hex (bytes.data(), bytes.size());
        id.product = product;
        return id;
    }

    std::unique_ptr<ProtectedResources> load (const Bytes& bytes) const
    {
        return std::make_unique<ProtectedResources> (writePack (bytes), identityFor (bytes));
    }

    /** A pack whose index text is given verbatim, sealed with this fixture's key. */
    Bytes packWithIndex (const std::string& indexText, const Bytes& dataArea) const
    {
        auto w = writer();
        return w.assemble (indexText, dataArea);
    }

    Bytes packFrom (const std::vector<Writer::SealedEntry>& sealed, std::int64_t version = 1,
                    const std::string& indexProduct = "Synth") const
    {
        return packWithIndex (Writer::indexText (version, indexProduct, Writer::recordsOf (sealed)),
                              Writer::dataAreaOf (sealed));
    }

    juce::File folder;
    Writer::Key key = Writer::randomKey();
    std::string product = "Synth";
};
} // namespace marlume::resources::test

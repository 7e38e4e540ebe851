/*
 * Supplies wavetable tests with two kinds of input: the real bank opened from the pack in the
 * built plug-in bundle, and table or bank assets crafted in memory byte by byte. On the bundle
 * side, the pack file and its identity lead to a virtual folder and from there to a bank; folder
 * and bank are function-local statics shared by the whole process. On the crafted side, one
 * function lays out magic, level descriptors and samples, and its callers then fill in the header
 * fields that differ. A scoped home folder redirects the environment while a bank loads and puts
 * it back afterwards.
 */
#pragma once

#include "resources/PackIdentity.h"
#include "resources/ProtectedResources.h"
#include "resources/VirtualFolder.h"
#include "wavetable/WavetableBank.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlume::wavetable::test
{
using Bytes = std::vector<std::uint8_t>;

/** Points HOME at a fresh temporary folder (and clears XDG_CONFIG_HOME)
    while alive, so that diagnostics reports land there, not in ~/.config. */
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome()
        : home (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-home-" + juce::Uuid().toString(), {}))
    {
        home.createDirectory();
        // Both old values must be read before either variable is changed, since the destructor can
        // only put back what was saved here.
        save ("HOME", oldHome);
        save ("XDG_CONFIG_HOME", oldConfig);
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~ScopedTemporaryHome()
    {
        // The variables go back first, so HOME does not name the folder at the moment it is
        // deleted.
        restore ("HOME", oldHome);
        restore ("XDG_CONFIG_HOME", oldConfig);
        home.deleteRecursively();
    }

    // A copy's destructor would delete the folder and reset the variables while the original still
    // relied on them.
    ScopedTemporaryHome (const ScopedTemporaryHome&) = delete;
    ScopedTemporaryHome& operator= (const ScopedTemporaryHome&) = delete;

    juce::File reportFile() const { return home.getChildFile (".config/brasswillow/MARLUME/Diagnostics/WavetableLoad.txt"); }

private:
    static void save (const char* name, std::optional<std::string>& into)
    {
        // getenv gives null for an unset variable, which leaves the optional empty and so keeps
        // "unset" apart from "set to nothing". The text is copied because a later setenv may
        // overwrite the storage it points to.
        if (const char* value = std::getenv (name))
            into = value;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File home;
    std::optional<std::string> oldHome, oldConfig;
};

/** The pack the build put into the plug-in bundle, and the identity it opens with. */
inline juce::File bundlePackFile()
{
    return juce::File (MARLUME_TEST_VST3_BUNDLE).getChildFile ("Contents/Resources/Marlume.assets");
}

inline resources::PackIdentity bundleIdentity()
{
    resources::PackIdentity id;
    id.key = resources::identity::key;
    id.expectedDigest = resources::identity::expectedDigest;
    id.product = resources::identity::product;
    return id;
}

/** The bundle's pack as its virtual folder. */
inline const resources::VirtualFolder& bundleFolder()
{
    const auto openPack = []
    { return std::make_unique<resources::ProtectedResources> (bundlePackFile(), bundleIdentity()); };
    // Built on the first call and then shared, so each caller gets a reference to the same folder
    // for the rest of the process.
    static const resources::VirtualFolder folder{ bundlePackFile().getSiblingFile ("Marlume.assets.content"), openPack };
    return folder;
}

/** The bank of the built pack: loaded at most once per test process. */
inline const WavetableBank& fullBank()
{
    static const auto bank = []
    {
        // Lives only while the bank is built: a report written during loading lands in the
        // temporary folder, and the old environment is back before a test uses the bank.
        const ScopedTemporaryHome home;
        return std::make_unique<const WavetableBank> (bundleFolder());
    }();

    return *bank;
}

/** Chooses level L of any table without a blend: a frequency strictly
    inside the level's band at 48 kHz. */
inline double frequencyForLevel (int level)
{
    // A level fits while its highest harmonic stays below 21600 Hz. With limits of 1024 for the
    // level before and 512 for this one, the band runs from 21.09 Hz to 41.55 Hz, and the result
    // is about 29.6 Hz.
    const double limitHz = 0.45 * 48000.0;
    const double upper = 0.985 * limitHz / mipHarmonicLimits[(std::size_t) level];
    // Level 0 has no richer level before it to set a lower edge, so two octaves below its upper
    // edge is used, which makes the result half of upper.
    const double lower = level == 0 ? upper / 4.0 : limitHz / mipHarmonicLimits[(std::size_t) level - 1];
    return std::sqrt (lower * upper);
}

// --- Crafted assets ----------------------------------------------------------

inline void putU32 (Bytes& bytes, std::size_t at, std::uint32_t v)
{
    // Least significant byte first, whatever the host's byte order: 0x01020304 is stored as 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[at + (std::size_t) i] = (std::uint8_t) (v >> (8 * i));
}

inline std::uint32_t u32At (const Bytes& bytes, std::size_t at)
{
    std::uint32_t v = 0;

    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes[at + (std::size_t) i];

    return v;
}

/** Sample k of cycle c at level L, as a 16-bit value. */
using SampleFunction = std::function<std::int16_t (int level, int cycle, int k)>;

// Lays out the header, one 16-byte descriptor per level from descriptorStart, then the samples of
// each level in level order. Header fields other than the magic stay zero for the caller to fill
// in.
inline Bytes assetBytes (std::string_view magic, std::uint32_t headerBytes, std::size_t descriptorStart, std::uint32_t cycles,
                         const SampleFunction& sample)
{
    std::uint64_t total = headerBytes;

    for (auto size : mipTableSizes)
        total += 2ull * (std::uint64_t) size * cycles;

    Bytes out ((std::size_t) total, 0);
    std::copy (magic.begin(), magic.end(), out.begin());
    std::size_t offset = headerBytes;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto size = (std::uint32_t) mipTableSizes[(std::size_t) level];
        const auto d = descriptorStart + 16 * (std::size_t) level;
        putU32 (out, d, size);
        putU32 (out, d + 4, (std::uint32_t) mipHarmonicLimits[(std::size_t) level]);
        // This field is a byte offset from the start of the asset, while the next one counts
        // samples, not bytes.
        putU32 (out, d + 8, (std::uint32_t) offset);
        putU32 (out, d + 12, size * cycles);

        // Calling an empty std::function would throw, and the zeroed buffer already holds silence.
        if (sample)
            for (std::uint32_t c = 0; c < cycles; ++c)
                for (std::uint32_t k = 0; k < size; ++k)
                {
                    // The unsigned cast keeps the two's complement bits for the byte split: -2
                    // becomes 0xfffe and is stored as fe ff.
                    const auto v = (std::uint16_t) sample (level, (int) c, (int) k);
                    out[offset + 2 * (c * size + k)] = (std::uint8_t) (v & 0xff);
                    out[offset + 2 * (c * size + k) + 1] = (std::uint8_t) (v >> 8);
                }

        offset += 2 * (std::size_t) size * cycles;
    }

    return out;
}

/** A well-formed table asset (silent unless a sample function is given). */
inline Bytes tableAsset (int id, const SampleFunction& sample = {})
{
    // The descriptors begin at byte 20, directly after the last header field, which takes bytes 16
    // to 19.
    auto out = assetBytes (asset::tableMagic, asset::tableHeaderBytes, 20, framesPerTable, sample);
    putU32 (out, 4, asset::version);
    putU32 (out, 8, (std::uint32_t) id);
    putU32 (out, 12, framesPerTable);
    putU32 (out, 16, numMipLevels);
    return out;
}

/** A well-formed discrete bank asset. */
inline Bytes discreteAsset (int bankId, const SampleFunction& sample = {})
{
    // bankId indexes the metadata table unchecked, so it must name an existing bank. Its selection
    // count takes the place of the frame count.
    const auto selections = (std::uint32_t) discreteAsset::metadata[(std::size_t) bankId].selectionCount;
    auto out = assetBytes (discreteAsset::magic, discreteAsset::headerBytes, 32, selections, sample);
    putU32 (out, 4, asset::version);
    putU32 (out, 8, (std::uint32_t) bankId);
    putU32 (out, 12, selections);
    putU32 (out, 16, numMipLevels);
    putU32 (out, 20, discreteAsset::baseFrameSize);
    putU32 (out, 24, 1);
    putU32 (out, 28, discreteAsset::sampleScale);
    return out;
}

inline std::string fileNameOf (std::string_view assetName)
{
    return std::string (assetName) + ".bin";
}
} // namespace marlume::wavetable::test

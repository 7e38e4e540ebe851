#include "tests/resources/PackTestSupport.h"
#include "tests/wavetable/WavetableTestSupport.h"

#include "resources/PackCipher.h"
#include "wavetable/WavetableAssetDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace marlume::wavetable::test
{
namespace
{
using resources::test::LogCapture;
using resources::test::PackFixture;
using Entries = std::vector<std::pair<std::string, Bytes>>;

constexpr std::uint64_t decodedTableBytes = 19658752;

/** Threads of this process: the bank's decode workers must be gone when
    its constructor returns. */
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

std::string tableFile (int id)
{
    return fileNameOf (metadata[(std::size_t) id].assetName);
}
std::string bankFile (int id)
{
    return fileNameOf (discreteAsset::metadata[(std::size_t) id].assetName);
}

/** Loads banks from small packs written by the test, with HOME redirected
    so each load's report can be read back. */
class WavetableBankLoadTest : public PackFixture
{
public:
    void SetUp() override
    {
        PackFixture::SetUp();
        home = std::make_unique<ScopedTemporaryHome>();
    }

    void TearDown() override
    {
        home.reset();
        PackFixture::TearDown();
    }

    /** What a test pack holds: well-formed silent tables 0 .. silentTables - 1
        and the given entries. */
    struct Contents
    {
        int silentTables = 0;
        Entries entries;
    };

    /** Raw deflate of the bytes, ended by the given flush. */
    static Bytes deflated (const Bytes& plain, int flush)
    {
        z_stream stream{};
        deflateInit2 (&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out (deflateBound (&stream, (uLong) plain.size()) + 16);
        stream.next_in = const_cast<Bytes::value_type*> (plain.data());
        stream.avail_in = (uInt) plain.size();
        stream.next_out = out.data();
        stream.avail_out = (uInt) out.size();
        deflate (&stream, flush);
        out.resize (out.size() - stream.avail_out);
        deflateEnd (&stream);
        return out;
    }

    /** Writes the pack entry by entry without holding it whole: the silent
        tables go in deflated, the rest stored as they are. */
    std::unique_ptr<resources::VirtualFolder> folderWith (const Contents& contents)
    {
        using Writer = tools::ResourcePackWriter;
        auto w = writer();
        std::vector<Writer::SealedEntry> sealed;

        const auto seal = [&] (const std::string& path, const Bytes& content)
        {
            sealed.push_back (w.sealPayload (path, content, (std::int64_t) content.size(), "none",
                                             Writer::sha256Hex (content.data(), content.size())));
        };

        if (contents.silentTables > 0)
        {
            // A silent table is its header and zeros. Its deflated form is the
            // header's own stream, flushed to a byte boundary with no history
            // kept, followed by the zeros' stream, deflated once for all.
            auto silent = tableAsset (0);
            const Bytes zeros (silent.begin() + asset::tableHeaderBytes, silent.end());
            const auto zeroStream = deflated (zeros, Z_FINISH);

            for (int id = 0; id < contents.silentTables; ++id)
            {
                putU32 (silent, 8, (std::uint32_t) id);
                auto payload = deflated (Bytes (silent.begin(), silent.begin() + asset::tableHeaderBytes), Z_FULL_FLUSH);
                payload.insert (payload.end(), zeroStream.begin(), zeroStream.end());
                sealed.push_back (w.sealPayload (tableFile (id), payload, (std::int64_t) silent.size(), "deflate",
                                                 Writer::sha256Hex (silent.data(), silent.size())));
            }
        }

        for (const auto& [path, bytes] : contents.entries)
            seal (path, bytes);

        std::sort (sealed.begin(), sealed.end(), [] (const auto& x, const auto& y)
                   { return x.record.path < y.record.path; });
        Writer::assignOffsets (sealed);
        const auto head = w.assemble (Writer::indexText (resources::pack::indexVersion, product, Writer::recordsOf (sealed)), {});

        const auto file = folder.getChildFile ("Marlume.assets");
        file.deleteFile();

        {
            juce::FileOutputStream out (file);
            out.write (head.data(), head.size());

            for (const auto& entry : sealed)
                out.write (entry.ciphertext.data(), entry.ciphertext.size());
        }

        const juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
        const resources::PackIdentity id{ key, resources::PackCipher::digest (mapped.getData(), mapped.getSize()), product };
        return std::make_unique<resources::VirtualFolder> (root(), [file, id]
                                                           { return std::make_unique<resources::ProtectedResources> (file, id); });
    }

    juce::File root() const { return folder.getChildFile ("Marlume.assets.content"); }

    /** The bank's reports among the logged messages. */
    static juce::StringArray reports (const juce::StringArray& messages)
    {
        juce::StringArray out;

        for (const auto& m : messages)
            if (m.startsWith ("MARLUME wavetable loading failed"))
                out.add (m);

        return out;
    }

    void expectOneReport (const juce::StringArray& messages, const juce::String& reason) const
    {
        const auto text = "MARLUME wavetable loading failed\nAsset directory: " + root().getFullPathName() + "\nReason: " + reason + "\n";
        const auto found = reports (messages);
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0], text);

        juce::MemoryBlock written;
        ASSERT_TRUE (home->reportFile().loadFileAsData (written));
        EXPECT_EQ (written.toString(), text.replace ("\n", "\r\n"));
    }

    /** An asset that any attempt to load would refuse with its own message. */
    static Bytes neverRead() { return resources::test::bytesOf ("never read"); }

    std::unique_ptr<ScopedTemporaryHome> home;
};

struct CraftedTable
{
    const char* name;
    std::function<void (Bytes&)> damage;
    const char* message;
};

TEST_F (WavetableBankLoadTest, EachDamagedTableAssetFailsWithItsOwnMessageAndOneReport)
{
    // Damage found before any sample is read needs only the header, so most
    // cases cut the asset there; the last ones keep all of it.
    const auto descriptor = [] (int level)
    { return 20 + 16 * (std::size_t) level; };
    const auto headerOnly = [] (Bytes& b)
    { b.resize (asset::tableHeaderBytes); };

    const std::vector<CraftedTable> cases{
        { "wrong magic", [&] (Bytes& b)
          { headerOnly (b); b[3] = 'X'; },
          "Invalid wavetable asset header: " },
        { "three bytes", [] (Bytes& b)
          { b.resize (3); },
          "Invalid wavetable asset header: " },
        { "version 3", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, 4, 3); },
          "Unsupported wavetable asset: " },
        { "another table's id", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, 8, 7); },
          "Unsupported wavetable asset: " },
        { "255 frames", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, 12, 255); },
          "Unsupported wavetable asset: " },
        { "header cut short", [] (Bytes& b)
          { b.resize (10); },
          "Unsupported wavetable asset: " },
        { "sampleCount of 255 frames", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, descriptor (0) + 12, 2048 * 255); },
          "Invalid mip descriptor: " },
        { "wrong harmonic limit", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, descriptor (0) + 4, 920); },
          "Invalid mip descriptor: " },
        { "frame size of another level", [&] (Bytes& b)
          { headerOnly (b); putU32 (b, descriptor (0), 1024); },
          "Invalid mip descriptor: " },
        { "descriptors cut short", [] (Bytes& b)
          { b.resize (30); },
          "Invalid mip descriptor: " },
        { "offset near 2^32", [&] (Bytes& b)
          { putU32 (b, descriptor (0) + 8, 0xFFFFFFF0u); },
          "Truncated wavetable samples: " },
        { "offset past the end", [&] (Bytes& b)
          { putU32 (b, descriptor (37) + 8, (std::uint32_t) b.size() - 64); },
          "Truncated wavetable samples: " },
        { "a later level's descriptor", [&] (Bytes& b)
          { putU32 (b, descriptor (30) + 12, 64 * 255); },
          "Invalid mip descriptor: " },
        { "short data", [] (Bytes& b)
          { b.pop_back(); },
          "Truncated wavetable samples: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto asset = tableAsset (0);
        c.damage (asset);
        const auto vf = folderWith ({ 0, { { tableFile (0), asset }, { tableFile (1), neverRead() }, { bankFile (0), neverRead() } } });

        const LogCapture log;
        home->reportFile().deleteFile();
        const WavetableBank bank (*vf);

        const juce::String reason = c.message + juce::String ("analog_basic_1.bin");
        EXPECT_FALSE (bank.isReady());
        EXPECT_FALSE (bank.isDiscreteReady());
        EXPECT_EQ (bank.getLoadError(), reason);
        EXPECT_EQ (bank.getDiscreteLoadError(), "");
        EXPECT_EQ (bank.getMipReadView (0, 440.0, 48000.0).samples, nullptr);
        // Table 1 may have been read beside table 0; the bank never is.
        EXPECT_LE (vf->reads(), 2);
        expectOneReport (log.taken(), reason);
    }
}

TEST_F (WavetableBankLoadTest, MissingAssetIsReportedWithItsFullPath)
{
    const auto vf = folderWith ({ 1, { { bankFile (0), neverRead() } } });
    const LogCapture log;
    const WavetableBank bank (*vf);

    const auto reason = "Cannot open " + root().getChildFile ("analog_basic_2.bin").getFullPathName();
    EXPECT_EQ (bank.getLoadError(), reason);
    EXPECT_EQ (bank.getDecodedByteSize(), decodedTableBytes);
    expectOneReport (log.taken(), reason);
}

TEST_F (WavetableBankLoadTest, PackThatFailedToLoadReadsNoAsset)
{
    const auto file = writePack (resources::test::bytesOf ("not a pack at all"));
    const auto id = identityFor (resources::test::bytesOf ("something else"));
    resources::VirtualFolder vf (root(), [file, id]
                                 { return std::make_unique<resources::ProtectedResources> (file, id); });

    const LogCapture log;
    const WavetableBank bank (vf);

    EXPECT_FALSE (bank.isReady());
    EXPECT_FALSE (bank.isDiscreteReady());
    EXPECT_EQ (bank.getAssetDirectory(), root());
    EXPECT_EQ (vf.reads(), 0);
    EXPECT_EQ (bank.getDecodedByteSize(), 0u);
    expectOneReport (log.taken(), "MARLUME wavetable assets were not found");
}

TEST_F (WavetableBankLoadTest, TableTwelveFailingKeepsTheTablesBeforeItAndStopsThere)
{
    Contents contents{ 12, {} };
    auto broken = tableAsset (12);
    broken[0] = 'X';
    contents.entries.emplace_back (tableFile (12), broken);

    // Anything after it would fail with a message of its own if it were read.
    for (int id = 13; id < numBuiltInWavetables; ++id)
        contents.entries.emplace_back (tableFile (id), neverRead());

    for (int b = 0; b < discreteAsset::numBanks; ++b)
        contents.entries.emplace_back (bankFile (b), neverRead());

    const auto vf = folderWith (contents);
    const LogCapture log;
    const auto threadsBefore = threadCount();
    const WavetableBank bank (*vf);

    EXPECT_FALSE (bank.isReady());
    EXPECT_EQ (threadCount(), threadsBefore);

    // Tables are decoded side by side, so later ones may have been read
    // while table 12 failed; none of them is kept, and no bank was read
    // (a bank's "never read" asset would have replaced the reason).
    EXPECT_GE (vf->reads(), 13);
    EXPECT_LE (vf->reads(), numBuiltInWavetables);
    EXPECT_EQ (bank.getDecodedByteSize(), 12 * decodedTableBytes);
    EXPECT_EQ (bank.getDiscreteSelectionCount (0), 0);
    EXPECT_EQ (bank.getDiscreteLoadError(), "");
    expectOneReport (log.taken(), "Invalid wavetable asset header: open_vowels.bin");
}

TEST_F (WavetableBankLoadTest, LastBankFailingLeavesTheTablesReady)
{
    Contents contents{ numBuiltInWavetables, {} };

    for (int b = 0; b < discreteAsset::numBanks; ++b)
        contents.entries.emplace_back (bankFile (b), discreteAsset (b));

    putU32 (contents.entries.back().second, 16, 37);
    const auto vf = folderWith (contents);
    const LogCapture log;
    const WavetableBank bank (*vf);

    EXPECT_TRUE (bank.isReady());
    EXPECT_EQ (bank.getLoadError(), "");
    EXPECT_FALSE (bank.isDiscreteReady());
    EXPECT_EQ (bank.getDiscreteSelectionCount (3), 4);
    EXPECT_EQ (bank.getDiscreteSelectionCount (9), 0); // bank 4's header was refused
    EXPECT_NE (bank.getMipReadView (24, 100.0, 48000.0).samples, nullptr);
    EXPECT_EQ (bank.getDiscreteMipReadView (0, 0, 100.0, 48000.0).samples, nullptr);
    expectOneReport (log.taken(), "Unsupported discrete waveform asset: poly_3340.bin");
}


// --- Parallel decoding ------------------------------------------------------------

/** Every byte a bank holds for table id (all 38 levels) or bank b (all 38
    levels and the fundamental coefficients), read back through its views. */
std::vector<float> tableContents (const WavetableBank& bank, int id)
{
    std::vector<float> out;

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto view = bank.getMipReadView (id, frequencyForLevel (level), 48000.0);

        if (view.samples == nullptr)
            return {};

        const float* start = view.samples - guardSamplesBefore;
        out.insert (out.end(), start, start + (std::size_t) framesPerTable * (std::size_t) view.stride);
    }

    return out;
}

std::vector<float> bankContents (const WavetableBank& bank, int b)
{
    std::vector<float> out;
    const int selections = bank.getDiscreteSelectionCount (b);

    for (int level = 0; level < numMipLevels; ++level)
    {
        const auto view = bank.getDiscreteMipReadView (b, 0, frequencyForLevel (level), 48000.0);

        if (view.samples == nullptr)
            return {};

        out.insert (out.end(), view.samples, view.samples + (std::size_t) selections * (std::size_t) view.size);
    }

    for (int s = 0; s < selections; ++s)
    {
        const auto view = bank.getDiscreteMipReadView (b, s, 100.0, 48000.0);
        out.push_back (view.sineCos);
        out.push_back (view.sineSin);
    }

    return out;
}

bool sameBytes (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// The factory bank decoded on all cores holds the same bytes as decoded one
// asset after another on one thread, table by table and as a whole, and the
// decoding threads are gone when the constructor returns.
TEST (WavetableBankParallelLoad, EqualsTheOneByOneLoadByteForByte)
{
    const auto threadsBefore = threadCount();
    const WavetableBank serial (bundleFolder(), 1);
    const WavetableBank parallel (bundleFolder(), 8);
    EXPECT_EQ (threadCount(), threadsBefore);

    ASSERT_TRUE (serial.isReady() && serial.isDiscreteReady()) << serial.getLoadError() << serial.getDiscreteLoadError();
    ASSERT_TRUE (parallel.isReady() && parallel.isDiscreteReady());
    EXPECT_EQ (serial.getDecodedByteSize(), 495042680u);
    EXPECT_EQ (parallel.getDecodedByteSize(), serial.getDecodedByteSize());

    for (int id = 0; id < numBuiltInWavetables; ++id)
    {
        const auto one = tableContents (serial, id);
        ASSERT_EQ (one.size() * sizeof (float), decodedTableBytes) << "table " << id;
        EXPECT_TRUE (sameBytes (one, tableContents (parallel, id))) << "table " << id;
    }

    for (int b = 0; b < discreteAsset::numBanks; ++b)
    {
        const auto one = bankContents (serial, b);
        ASSERT_FALSE (one.empty()) << "bank " << b;
        EXPECT_TRUE (sameBytes (one, bankContents (parallel, b))) << "bank " << b;
    }
}

// A pack that changes under the bank: removed before its store was built it
// is missing; removed afterwards it still reads (the store keeps it open);
// cut short afterwards, the first asset it cut fails to open, with one
// report; cut while the tables decode, the load either completes or fails
// the same way, never crashes, and leaves no thread behind.
TEST_F (WavetableBankLoadTest, PackThatShrinksOrVanishesGivesTheUsualOutcomes)
{
    Contents contents { numBuiltInWavetables, {} };

    for (int b = 0; b < discreteAsset::numBanks; ++b)
        contents.entries.emplace_back (bankFile (b), discreteAsset (b));

    const auto pack = folder.getChildFile ("Marlume.assets");

    {
        const auto vf = folderWith (contents);
        ASSERT_TRUE (pack.deleteFile());
        const LogCapture log;
        const WavetableBank bank (*vf);
        EXPECT_EQ (bank.getLoadError(), "MARLUME wavetable assets were not found");
        expectOneReport (log.taken(), "MARLUME wavetable assets were not found");
    }

    {
        const auto vf = folderWith (contents);
        ASSERT_EQ (vf->error(), "");
        ASSERT_TRUE (pack.deleteFile());
        const WavetableBank bank (*vf);
        EXPECT_TRUE (bank.isReady() && bank.isDiscreteReady()) << bank.getLoadError();
    }

    {
        const auto vf = folderWith (contents);
        ASSERT_EQ (vf->error(), "");
        ASSERT_EQ (::truncate (pack.getFullPathName().toRawUTF8(), 4096), 0); // inside the index: every entry is cut
        const LogCapture log;
        home->reportFile().deleteFile();
        const WavetableBank bank (*vf);
        EXPECT_FALSE (bank.isReady());
        expectOneReport (log.taken(), "Cannot open " + root().getChildFile ("analog_basic_1.bin").getFullPathName());
    }

    for (const int delayMs : { 0, 2, 10, 40 })
    {
        const auto vf = folderWith (contents);
        ASSERT_EQ (vf->error(), "");
        const LogCapture log;
        const auto threadsBefore = threadCount();
        std::thread cutter ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
            ::truncate (pack.getFullPathName().toRawUTF8(), 4096);
        });
        const WavetableBank bank (*vf);
        cutter.join();
        EXPECT_EQ (threadCount(), threadsBefore);

        if (! bank.isReady())
        {
            EXPECT_TRUE (bank.getLoadError().startsWith ("Cannot open ")) << bank.getLoadError();
            EXPECT_EQ (reports (log.taken()).size(), 1);
        }
    }
}

// A resources "folder" that cannot hold the pack (here a plain file, which
// no permission can make readable, root included): the pack is missing and
// the bank reports its assets missing, once.
TEST_F (WavetableBankLoadTest, UnreadableResourcesFolderReportsTheAssetsMissing)
{
    const auto resourcesFolder = folder.getChildFile ("Resources");
    ASSERT_TRUE (resourcesFolder.replaceWithText ("not a folder"));
    const auto id = identityFor (resources::test::bytesOf ("whatever"));
    resources::VirtualFolder vf (resourcesFolder.getChildFile ("Marlume.assets.content"), [&]
                                 { return std::make_unique<resources::ProtectedResources> (resourcesFolder.getChildFile ("Marlume.assets"), id); });

    const LogCapture log;
    const WavetableBank bank (vf);
    EXPECT_FALSE (bank.isReady());
    EXPECT_EQ (bank.getLoadError(), "MARLUME wavetable assets were not found");
    EXPECT_EQ (reports (log.taken()).size(), 1);
}

// The diagnostics file cannot be written (the disk is full: every write
// past the first byte fails): the bank keeps its failure state and its
// reason, the log still gets the report, and nothing else happens.
TEST_F (WavetableBankLoadTest, FullDiskForTheReportKeepsTheFailureState)
{
    const auto file = writePack (resources::test::bytesOf ("not a pack at all"));
    const auto id = identityFor (resources::test::bytesOf ("something else"));
    resources::VirtualFolder vf (root(), [file, id] { return std::make_unique<resources::ProtectedResources> (file, id); });
    home->reportFile().deleteFile();

    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 1;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &tiny), 0);

    const LogCapture log;
    const WavetableBank bank (vf);

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (bank.isReady());
    EXPECT_EQ (bank.getLoadError(), "MARLUME wavetable assets were not found");
    EXPECT_EQ (reports (log.taken()).size(), 1);
    EXPECT_LE (home->reportFile().getSize(), 1) << "the file could not have been written whole";
}

// --- Discrete assets, decoded directly (a bank would first need 25 tables) ---

struct CraftedBank
{
    const char* name;
    std::function<void (Bytes&)> damage;
    const char* message;
};

TEST (WavetableAssetDecoder, EachDamagedDiscreteAssetFailsWithItsOwnMessage)
{
    const auto descriptor = [] (int level)
    { return 32 + 16 * (std::size_t) level; };

    const std::vector<CraftedBank> cases{
        { "wrong magic", [] (Bytes& b)
          { b[0] = 'X'; },
          "Invalid discrete waveform asset header: " },
        { "version 3", [] (Bytes& b)
          { putU32 (b, 4, 3); },
          "Unsupported discrete waveform asset: " },
        { "another bank's id", [] (Bytes& b)
          { putU32 (b, 8, 2); },
          "Unsupported discrete waveform asset: " },
        { "selection count", [] (Bytes& b)
          { putU32 (b, 12, 17); },
          "Unsupported discrete waveform asset: " },
        { "37 levels", [] (Bytes& b)
          { putU32 (b, 16, 37); },
          "Unsupported discrete waveform asset: " },
        { "base frame size", [] (Bytes& b)
          { putU32 (b, 20, 1024); },
          "Unsupported discrete waveform asset: " },
        { "unnamed field", [] (Bytes& b)
          { putU32 (b, 24, 0); },
          "Unsupported discrete waveform asset: " },
        { "sample scale", [] (Bytes& b)
          { putU32 (b, 28, 32768); },
          "Unsupported discrete waveform asset: " },
        { "sampleCount of 15 selections", [&] (Bytes& b)
          { putU32 (b, descriptor (9) + 12, 512 * 15); },
          "Invalid discrete mip descriptor: " },
        { "data at byte 639", [&] (Bytes& b)
          { putU32 (b, descriptor (0) + 8, 639); },
          "Truncated discrete waveform samples: " },
        { "offset near 2^32", [&] (Bytes& b)
          { putU32 (b, descriptor (4) + 8, 0xFFFFFF00u); },
          "Truncated discrete waveform samples: " },
        { "short data", [] (Bytes& b)
          { b.resize (b.size() - 2); },
          "Truncated discrete waveform samples: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto asset = discreteAsset (1);
        c.damage (asset);
        juce::MemoryInputStream stream (asset.data(), asset.size(), false);
        WavetableBank::DiscreteTable bank;
        juce::String error;

        EXPECT_FALSE (WavetableAssetDecoder::decodeDiscreteTable (stream, "dds_alt_a.bin", 1, bank, error));
        EXPECT_EQ (error, c.message + juce::String ("dds_alt_a.bin"));
        EXPECT_FALSE (bank.loaded);
    }
}

TEST (WavetableAssetDecoder, SineSelectionHasAUnitFundamentalSine)
{
    // Selection 1 of the 921 VCO bank holds sin (2 pi i / N) at full scale;
    // the others a cosine at half scale.
    const auto sineOrCosine = [] (int level, int cycle, int k)
    {
        const double n = mipTableSizes[(std::size_t) level];
        const double phase = 2.0 * juce::MathConstants<double>::pi * k / n;
        return (std::int16_t) std::lround (cycle == 1 ? 32767.0 * std::sin (phase) : 16383.0 * std::cos (phase));
    };

    const auto asset = discreteAsset (3, sineOrCosine);
    juce::MemoryInputStream stream (asset.data(), asset.size(), false);
    WavetableBank::DiscreteTable bank;
    juce::String error;

    ASSERT_TRUE (WavetableAssetDecoder::decodeDiscreteTable (stream, "vco_921.bin", 3, bank, error)) << error;
    EXPECT_EQ (bank.selectionCount, 4);
    // To the precision of 16-bit samples.
    EXPECT_NEAR (bank.fundamentalSine[1], 1.0f, 1e-5f);
    EXPECT_NEAR (bank.fundamentalCosine[1], 0.0f, 1e-5f);
    EXPECT_NEAR (bank.fundamentalCosine[2], 16383.0f / 32767.0f, 1e-5f);
    EXPECT_NEAR (bank.fundamentalSine[2], 0.0f, 1e-5f);

    // Discrete levels are stored without guards, selection after selection.
    const auto& level5 = bank.levels[5];
    EXPECT_EQ (level5.frameSize, 1024);
    EXPECT_EQ (level5.frameStride, 0);
    EXPECT_FALSE (level5.hasWrapGuards);
    EXPECT_EQ (level5.samples.size(), 4u * 1024u);
    EXPECT_FLOAT_EQ (level5.samples[1024 + 256], 1.0f); // selection 1, a quarter cycle in
}

TEST (WavetableAssetDecoder, ContinuousRowsCarryTheirWrapGuards)
{
    // Every sample names its own level, frame and index.
    const auto value = [] (int level, int frame, int k)
    { return (std::int16_t) ((level * 7 + frame * 3 + k) % 30000); };
    const auto asset = tableAsset (4, value);
    juce::MemoryInputStream stream (asset.data(), asset.size(), false);
    WavetableBank::Table table;
    juce::String error;

    ASSERT_TRUE (WavetableAssetDecoder::decodeTable (stream, "wide_to_thin.bin", 4, table, error)) << error;

    for (const int level : { 0, 9, 37 })
    {
        const auto& mip = table.levels[(std::size_t) level];
        const int n = mip.frameSize;
        ASSERT_EQ (mip.frameStride, n + 5);
        ASSERT_TRUE (mip.hasWrapGuards);

        for (const int frame : { 0, 100, 255 })
        {
            const float* row = mip.samples.data() + (std::size_t) frame * (std::size_t) (n + 5);
            const auto decoded = [&] (int k)
            { return (float) value (level, frame, k) / 32767.0f; };
            EXPECT_EQ (row[0], decoded (n - 2));
            EXPECT_EQ (row[1], decoded (n - 1));

            for (int k = 0; k < n; ++k)
                ASSERT_EQ (row[2 + k], decoded (k));

            EXPECT_EQ (row[n + 2], decoded (0));
            EXPECT_EQ (row[n + 3], decoded (1));
            EXPECT_EQ (row[n + 4], decoded (2));
        }
    }
}

TEST (WavetableAssetDecoder, MostNegativeSampleDecodesJustBelowMinusOne)
{
    const auto asset = tableAsset (0, [] (int, int, int)
                                   { return (std::int16_t) -32768; });
    juce::MemoryInputStream stream (asset.data(), asset.size(), false);
    WavetableBank::Table table;
    juce::String error;

    ASSERT_TRUE (WavetableAssetDecoder::decodeTable (stream, "analog_basic_1.bin", 0, table, error));
    EXPECT_EQ (table.levels[0].samples[2], -32768.0f / 32767.0f);
}
} // namespace
} // namespace marlume::wavetable::test

/*
 * Exercises the sealed resource pack from writing to reading: a Writer seals entries, the
 * fixture's packFrom joins them with an index, and ProtectedResources loads the result against an
 * expected digest. The tests follow the order in which loading rejects a pack: size first, then
 * whole-file digest, header, index and entry rules. Entry contents are only judged when read. To
 * reach a late rule, a test has to satisfy the earlier ones, so most bad packs are given their own
 * digest. A failed load leaves an error text and an empty store, while a failed read throws and
 * leaves the other entries readable.
 */
#include "tests/resources/PackTestSupport.h"

#include "common/ParallelJobs.h"
#include "resources/PackEntryReader.h"

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace marlume::resources::test
{
namespace
{
using Sealed = std::vector<Writer::SealedEntry>;

// Adds two helpers to PackFixture, which supplies the key, the writer, the temporary folder and
// the pack and identity builders. Tests modify the Sealed list between sealing and packFrom, which
// writes the records as it finds them and seals a fresh index around them.
class ProtectedResourcesTest : public PackFixture
{
public:
    /** Three entries: a compressible text (deflated), noise (stored) and a
        short text, sealed in path order a.txt, b.bin, dir/sub/c.txt. */
    Sealed sealThree()
    {
        // The order matters to callers, which address entries by position: s[0] is the deflated
        // one, s[1] the stored one with plainBytes equal to bytes, and s[2] the last one in the
        // data area.
        auto w = writer();
        w.add ("a.txt", compressibleText (4000, 1));
        w.add ("b.bin", noise (300, 7));
        w.add ("dir/sub/c.txt", bytesOf ("third entry"));
        return w.seal();
    }

    // Turns the outcome of a read into a string, so that one EXPECT_EQ covers both results: ""
    // means the read succeeded, anything else is the text of the exception. Only
    // std::runtime_error is caught; another exception type leaves the helper and fails the test.
    std::string readMessage (const ProtectedResources& store, const juce::String& path)
    {
        try
        {
            store.read (path);
            return {};
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
    }
};

// Round trip over the kinds of content that take different paths: too short to deflate, well
// compressible, incompressible, a single byte, a path with a space and a path outside ASCII.
TEST_F (ProtectedResourcesTest, WrittenPackReadsBackEveryEntryByteIdentical)
{
    auto w = writer();
    const std::vector<std::pair<std::string, Bytes>> contents {
        { "README.txt", bytesOf ("factory content") },
        { "wavetables/Basic.mwtb", compressibleText (70000, 3) },
        { "samples/Noise.ogg", noise (5000, 11) },
        { "presets/Bass/Deep Sub.marlumepreset", compressibleText (900, 5) },
        { "one", Bytes { 0x42 } },
        { "\xc3\xa9tude/\xe2\x99\xaa.txt", bytesOf ("unicode path") },
    };

    for (const auto& [path, content] : contents)
        w.add (path, content);

    const auto sealed = w.seal();
    // README.txt is first both by order of adding and by byte order, so index 0 is certain here.
    // Its 15 bytes stay stored; the other entries are looked up by path instead.
    EXPECT_EQ (sealed[0].record.compression, "none") << "README.txt is too short to deflate";

    // The result is dereferenced without a check against end(), so it must only be asked for paths
    // that were added above.
    const auto find = [&] (const std::string& path)
    { return std::find_if (sealed.begin(), sealed.end(), [&] (const auto& s) { return s.record.path == path; }); };
    EXPECT_EQ (find ("wavetables/Basic.mwtb")->record.compression, "deflate");
    EXPECT_EQ (find ("samples/Noise.ogg")->record.compression, "none");

    // Has to exist before the store is built, since loading is the step that would log.
    const LogCapture log;
    const auto store = load (packFrom (sealed));
    ASSERT_EQ (store->error(), "");
    EXPECT_TRUE (log.taken().isEmpty()) << "a good pack logs nothing";
    EXPECT_EQ (store->entries().size(), contents.size());

    for (const auto& [path, content] : contents)
    {
        // The path is decoded explicitly as UTF-8, because juce::String's plain char constructor
        // expects ASCII and the last entry's name is not.
        const auto block = store->read (juce::String::fromUTF8 (path.c_str()));
        ASSERT_EQ (block.getSize(), content.size()) << path;
        EXPECT_EQ (std::memcmp (block.getData(), content.data(), content.size()), 0) << path;
    }

    // Six entries read once each give a count of 6; loading the pack has added nothing to it.
    EXPECT_EQ (store->reads(), static_cast<std::int64_t> (contents.size()));
    // Folders are derived from the entry paths, with every ancestor included: "presets/Bass/Deep
    // Sub.marlumepreset" yields both "presets" and "presets/Bass". Top-level files such as "one"
    // yield none, and the root itself is not in the set.
    EXPECT_EQ (store->folders(), (std::set<juce::String> { "presets", "presets/Bass", "samples", "wavetables",
                                                          juce::String::fromUTF8 ("\xc3\xa9tude") }));
}

// Nonces have to differ between entries sealed under one key, yet come out the same when the same
// input is sealed again. Both hold only if the nonce follows from the input and the key and not
// from chance.
TEST_F (ProtectedResourcesTest, WriterNeverRepeatsANonceAndWritesTheSamePackTwice)
{
    auto w = writer();

    for (int i = 0; i < 300; ++i)
    {
        std::string name = "e";
        name += std::to_string (i);
        w.add (name, bytesOf ("same content"));
    }

    std::set<std::string> nonces;
    const auto first = w.seal();

    // insert().second is false when the value was already in the set, so a single repeat among the
    // 300 entries fails here. Their contents are identical, which leaves the path as the only
    // difference between them.
    for (const auto& s : first)
        EXPECT_TRUE (nonces.insert (s.record.nonce).second) << "the same content under another path";

    // Sealing a second time from the same writer must not depend on the first call. Equal nonces
    // are harmless here because the ciphertext under them is equal as well.
    const auto second = w.seal();
    ASSERT_EQ (second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (second[i].record.nonce, first[i].record.nonce);
        EXPECT_EQ (second[i].ciphertext, first[i].ciphertext);
    }

    // Compares the complete files, so header and index have to be reproducible too, not just the
    // entries.
    EXPECT_EQ (w.write(), w.write());

    // Another key seals the same content under other nonces.
    Writer other (Writer::randomKey(), "Synth");
    // Same path and content as the first writer's "e0", so the key is the only thing that differs.
    // The new nonce must be absent from all 300 collected before.
    other.add ("e0", bytesOf ("same content"));
    EXPECT_EQ (nonces.count (other.seal().front().record.nonce), 0u);
}

// The accepted side of the entry limit: 4096 load, and the "4097 entries" case further down is
// refused. A change to the limit has to move both tests.
TEST_F (ProtectedResourcesTest, FullIndexOf4096EntriesLoads)
{
    auto w = writer();

    // The cast keeps the low eight bits, so contents repeat every 256 entries; entry 4095 holds
    // 255. One byte is the smallest content that still passes the rule against entries of 0 bytes.
    for (int i = 0; i < 4096; ++i)
        w.add ("e/" + std::to_string (i), Bytes { static_cast<std::uint8_t> (i) });

    const auto store = load (w.write());
    EXPECT_EQ (store->error(), "");
    EXPECT_EQ (store->entries().size(), 4096u);
    EXPECT_EQ (store->read ("e/4095").getSize(), 1u);
}

// Each case turns a good pack into a bad one; unless the case says otherwise
// the expected digest is that of the bad bytes, so the named rule is reached.
struct BrokenPack
{
    // Shown through SCOPED_TRACE when a case fails, which is the only way to tell the cases apart
    // in the output.
    const char* name;
    // Receives a freshly sealed list that it may change in place, and returns the complete bytes
    // of the bad pack. The fixture is passed in for its key and its pack builders.
    std::function<Bytes (ProtectedResourcesTest&, Sealed&)> make;
    // Compared with the store's error and with the log, so it must match the production text to
    // the letter.
    const char* message;
    // When true, the store expects the digest of the untouched pack, so the change is caught by
    // the digest check before the header or index is interpreted.
    bool digestOfOriginal = false;
};

// Works on a copy and inverts the lowest bit of one byte, so the result is certain to differ from
// the input. The position is not checked and must lie inside the pack.
Bytes flipped (Bytes bytes, std::size_t position)
{
    bytes[position] ^= 0x01;
    return bytes;
}

// Overwrites the index length, which sits at bytes 8 to 11 with the lowest byte first. For 1048577
// (0x00100001) the loop writes 01 00 10 00. The pack must have at least 12 bytes.
Bytes withIndexBytes (Bytes bytes, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<std::uint8_t> (value >> (8 * i));

    return bytes;
}

// Returns the entry objects as JSON text without the brackets around them, for tests that assemble
// their own index. It renders a full index, then skips the 11 characters of "entries":[ and drops
// the closing ]} by subtracting 2 from the remaining length. This relies on the entry list being
// the last member of the index.
std::string recordsJson (const Sealed& sealed)
{
    const auto full = Writer::indexText (1, "Synth", Writer::recordsOf (sealed));
    const auto start = full.find ("\"entries\":[") + 11;
    return full.substr (start, full.size() - start - 2);
}

// Table of single defects, each expected to stop the load with one exact message. Most cases keep
// everything else valid, so that the message can be traced to the named defect. Those with
// digestOfOriginal stop at the digest; the others carry a matching digest and go on to the size,
// header, index or entry rules.
TEST_F (ProtectedResourcesTest, BrokenPacksGiveTheirMessageAndLoadNothing)
{
    // Builds a case that renames the last entry. The entry is still sealed under its old path, but
    // the expected message comes from the path rules during loading, before any entry is opened.
    // The captured pointer refers to a string literal and therefore outlives the table.
    const auto renamed = [] (const char* path)
    {
        return [path] (ProtectedResourcesTest& t, Sealed& s)
        {
            s[2].record.path = path;
            return t.packFrom (s);
        };
    };

    // Gives hand-written indexes the original data area, so that the index text is the only thing
    // wrong with the pack. The lambdas below capture it by copy.
    const auto dataOf = [] (const Sealed& s) { return Writer::dataAreaOf (s); };

    // The limits are probed from just outside. 39 bytes are too few for the 40-byte header, while
    // 40 get as far as the digest. With that header, size - 40 bytes follow it, so an index length
    // of size - 39 is one too many. 67108865 is 64 * 1024 * 1024 + 1. Offsets must start at 0 and
    // run on without gaps, hence the shifts by one in either direction.
    const std::vector<BrokenPack> cases {
        { "flipped magic", [] (auto& t, auto& s) { return flipped (t.packFrom (s), 0); },
          "Protected resource integrity check failed", true },
        { "flipped indexBytes", [] (auto& t, auto& s) { return flipped (t.packFrom (s), 9); },
          "Protected resource integrity check failed", true },
        { "flipped index tag", [] (auto& t, auto& s) { return flipped (t.packFrom (s), 30); },
          "Protected resource integrity check failed", true },
        { "flipped index byte", [] (auto& t, auto& s) { return flipped (t.packFrom (s), 60); },
          "Protected resource integrity check failed", true },
        { "flipped last byte", [] (auto& t, auto& s) { auto b = t.packFrom (s); return flipped (b, b.size() - 1); },
          "Protected resource integrity check failed", true },
        { "39 bytes", [] (auto& t, auto& s) { auto b = t.packFrom (s); b.resize (39); return b; },
          "Protected resources are missing or damaged" },
        { "40 bytes with magic", [] (auto& t, auto& s) { auto b = t.packFrom (s); b.resize (40); return b; },
          "Protected resource integrity check failed", true },
        { "indexBytes 0", [] (auto& t, auto& s) { return withIndexBytes (t.packFrom (s), 0); },
          "Invalid resource index" },
        { "indexBytes 1048577", [] (auto& t, auto& s) { return withIndexBytes (t.packFrom (s), 1048577); },
          "Invalid resource index" },
        { "indexBytes past the end",
          [] (auto& t, auto& s) { auto b = t.packFrom (s); return withIndexBytes (b, static_cast<std::uint32_t> (b.size() - 39)); },
          "Invalid resource index" },
        { "index for another product",
          [] (auto& t, auto& s) { return Writer (t.key, "FX").assemble (Writer::indexText (1, "FX", Writer::recordsOf (s)), Writer::dataAreaOf (s)); },
          "Resource authentication failed" },
        { "index under another key",
          [] (auto& t, auto& s) { return Writer (Writer::randomKey(), "Synth").assemble (Writer::indexText (1, "Synth", Writer::recordsOf (s)), Writer::dataAreaOf (s)); },
          "Resource authentication failed" },
        { "wrong product text", [] (auto& t, auto& s) { return t.packFrom (s, 1, "FX"); }, "Invalid resource index" },
        { "version 2", [] (auto& t, auto& s) { return t.packFrom (s, 2); }, "Invalid resource index" },
        { "not JSON", [dataOf] (auto& t, auto& s) { return t.packWithIndex ("{\"version\":1,", dataOf (s)); },
          "Invalid resource index" },
        { "deeply nested JSON",
          [dataOf] (auto& t, auto& s) { return t.packWithIndex (std::string (100000, '[') + std::string (100000, ']'), dataOf (s)); },
          "Invalid resource index" },
        { "entries missing",
          [dataOf] (auto& t, auto& s) { return t.packWithIndex ("{\"version\":1,\"product\":\"Synth\"}", dataOf (s)); },
          "Invalid resource index" },
        { "entries empty",
          [dataOf] (auto& t, auto& s) { return t.packWithIndex ("{\"version\":1,\"product\":\"Synth\",\"entries\":[]}", dataOf (s)); },
          "Invalid resource index" },
        { "4097 entries",
          [dataOf] (auto& t, auto& s)
          {
              // The objects are empty and would each break the entry rules. The expected message
              // is the index one, so the count has to be checked before the first entry is looked
              // at.
              std::string list;
              for (int i = 0; i < 4097; ++i)
              {
                  if (i != 0)
                      list += ',';
                  list += "{}";
              }
              return t.packWithIndex ("{\"version\":1,\"product\":\"Synth\",\"entries\":[" + list + "]}", dataOf (s));
          },
          "Invalid resource index" },
        { "path a//b", renamed ("dir//c.txt"), "Invalid resource entry" },
        { "trailing slash", renamed ("dir/sub/"), "Invalid resource entry" },
        { "leading slash", renamed ("/dir/c.txt"), "Invalid resource entry" },
        { "segment ..", renamed ("dir/../c.txt"), "Invalid resource entry" },
        { "path ..", renamed (".."), "Invalid resource entry" },
        { "segment .", renamed ("./c.txt"), "Invalid resource entry" },
        { "backslash", renamed ("dir\\c.txt"), "Invalid resource entry" },
        { "colon", renamed ("C:c.txt"), "Invalid resource entry" },
        { "empty path", renamed (""), "Invalid resource entry" },
        { "duplicate path", renamed ("a.txt"), "Invalid resource entry" },
        { "gap", [] (auto& t, auto& s) { s[1].record.offset += 1; return t.packFrom (s); }, "Invalid resource entry" },
        { "overlap", [] (auto& t, auto& s) { s[2].record.offset -= 1; return t.packFrom (s); }, "Invalid resource entry" },
        { "first offset not 0", [] (auto& t, auto& s) { s[0].record.offset = 1; return t.packFrom (s); }, "Invalid resource entry" },
        { "negative offset", [] (auto& t, auto& s) { s[0].record.offset = -1; return t.packFrom (s); }, "Invalid resource entry" },
        { "bytes past the end", [] (auto& t, auto& s) { s[2].record.bytes += 1; return t.packFrom (s); }, "Invalid resource entry" },
        { "bytes 0", [] (auto& t, auto& s) { s[2].record.bytes = 0; return t.packFrom (s); }, "Invalid resource entry" },
        { "bytes 64 MiB + 1", [] (auto& t, auto& s) { s[2].record.bytes = 67108865; return t.packFrom (s); }, "Invalid resource entry" },
        { "plainBytes 64 MiB + 1", [] (auto& t, auto& s) { s[0].record.plainBytes = 67108865; return t.packFrom (s); }, "Invalid resource entry" },
        { "huge offset", [] (auto& t, auto& s) { s[0].record.offset = std::numeric_limits<std::int64_t>::max(); return t.packFrom (s); }, "Invalid resource entry" },
        { "data after the last entry",
          [] (auto& t, auto& s) { auto d = Writer::dataAreaOf (s); d.push_back (0); return t.packWithIndex (Writer::indexText (1, "Synth", Writer::recordsOf (s)), d); },
          "Unexpected resource payload" },
        { "stored with plainBytes != bytes", [] (auto& t, auto& s) { s[1].record.plainBytes += 1; return t.packFrom (s); }, "Invalid resource entry" },
        { "unknown compression", [] (auto& t, auto& s) { s[0].record.compression = "gzip"; return t.packFrom (s); }, "Invalid resource entry" },
        { "upper-case nonce", [] (auto& t, auto& s) { s[0].record.nonce = juce::String (s[0].record.nonce).toUpperCase().toStdString(); return t.packFrom (s); },
          "Invalid resource metadata" },
        { "upper-case tag", [] (auto& t, auto& s) { s[1].record.tag = juce::String (s[1].record.tag).toUpperCase().toStdString(); return t.packFrom (s); },
          "Invalid resource metadata" },
        { "upper-case sha256", [] (auto& t, auto& s) { s[2].record.sha256 = juce::String (s[2].record.sha256).toUpperCase().toStdString(); return t.packFrom (s); },
          "Invalid resource metadata" },
        { "nonce of 22 digits", [] (auto& t, auto& s) { s[0].record.nonce.resize (22); return t.packFrom (s); }, "Invalid resource metadata" },
        { "sha256 not hex", [] (auto& t, auto& s) { s[0].record.sha256[5] = 'g'; return t.packFrom (s); }, "Invalid resource metadata" },
        { "non-numeric offset",
          [] (auto& t, auto& s)
          {
              // The index is edited as text because the record's offset is an integer and could
              // not hold such a value.
              auto json = "{\"version\":1,\"product\":\"Synth\",\"entries\":[" + recordsJson (s) + "]}";
              // The 10 characters replaced are "offset":0 with its quotes, found first in entry 0,
              // whose offset is 0. The number 1e300 is valid JSON, so parsing succeeds, but it
              // lies far outside the range of a 64-bit integer and has to be refused by the entry
              // rules.
              json.replace (json.find ("\"offset\":0"), 10, "\"offset\":1e300");
              return t.packWithIndex (json, Writer::dataAreaOf (s));
          },
          "Invalid resource entry" },
    };

    // Every case seals its own three entries, because make may alter the list and one case's
    // damage must not reach the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto sealed = sealThree();
        // Taken before make runs; afterwards the list may already be changed and would no longer
        // describe the good pack.
        const auto original = packFrom (sealed);
        const auto bad = c.make (*this, sealed);

        const LogCapture log;
        // Constructed directly instead of through load, as the identity has to be chosen per case:
        // the digest of the good pack or that of the bad one.
        ProtectedResources store (writePack (bad), identityFor (c.digestOfOriginal ? original : bad));

        EXPECT_EQ (store.error(), c.message);
        EXPECT_TRUE (store.entries().empty());
        EXPECT_TRUE (store.folders().empty());
        // A store that failed to load answers reads like one without entries. The reason for the
        // failure is kept in error() and is not repeated by read.
        EXPECT_EQ (readMessage (store, "a.txt"), "Resource not found");
        // Exactly one line is expected although a read has failed in the meantime, so read throws
        // its message without logging it.
        EXPECT_EQ (log.taken(), juce::StringArray (c.message)) << "the build logs its message once, unchanged";
    }
}

// The file name is never written to, so the size of the pack cannot be determined. The digest in
// the identity plays no part, since the load ends before anything could be hashed.
TEST_F (ProtectedResourcesTest, MissingPackFailsAsMissing)
{
    const LogCapture log;
    ProtectedResources store (folder.getChildFile ("absent.assets"), identityFor (Bytes {}));
    EXPECT_EQ (store.error(), "Protected resources are missing or damaged");
}

// The pack has two defects at once: an index length of 0 and a digest that is not the expected
// one. Getting the integrity message shows that no header field is acted upon before the digest
// has matched. The same length with a matching digest gives "Invalid resource index" in the table
// above.
TEST_F (ProtectedResourcesTest, DigestIsCheckedBeforeTheHeader)
{
    auto sealed = sealThree();
    const auto bad = withIndexBytes (packFrom (sealed), 0);
    const LogCapture log;
    ProtectedResources store (writePack (bad), identityFor (packFrom (sealed)));
    EXPECT_EQ (store.error(), "Protected resource integrity check failed");
}

// The damage here obeys all index rules, and the index is sealed anew around it, so the pack
// loads. It only shows when the entry is opened, since path, plainBytes, nonce and tag must be
// those it was sealed with.
TEST_F (ProtectedResourcesTest, ForeignOrRebadgedEntryFailsAloneOnRead)
{
    // Each case spoils entry 0 (a.txt, deflated) or renames it; the rest open.
    const std::vector<std::pair<const char*, std::function<void (Sealed&)>>> cases {
        { "foreign nonce", [] (Sealed& s) { s[0].record.nonce = s[1].record.nonce; } },
        { "foreign tag", [] (Sealed& s) { s[0].record.tag = s[1].record.tag; } },
        { "plainBytes differs from the sealed one", [] (Sealed& s) { s[0].record.plainBytes += 1; } },
        { "path differs from the sealed one", [] (Sealed& s) { s[0].record.path = "a2.txt"; } },
        { "foreign ciphertext of the same length",
          [] (Sealed& s) { std::fill (s[0].ciphertext.begin(), s[0].ciphertext.end(), std::uint8_t { 0x5a }); } },
    };

    for (const auto& [name, spoil] : cases)
    {
        SCOPED_TRACE (name);
        auto sealed = sealThree();
        spoil (sealed);
        const auto store = load (packFrom (sealed));
        ASSERT_EQ (store->error(), "");

        // Taken after the spoiling, because one case renames the entry to "a2.txt" and the store
        // knows it only by that name.
        const auto spoiled = juce::String (sealed[0].record.path);
        EXPECT_EQ (readMessage (*store, spoiled), "Resource authentication failed");
        EXPECT_EQ (readMessage (*store, "b.bin"), "");
        EXPECT_EQ (readMessage (*store, "dir/sub/c.txt"), "");
        // Three reads were made and two succeeded; the failed one is not counted.
        EXPECT_EQ (store->reads(), 2);
    }
}

// Covers the checks behind authentication. The false lengths and digests are sealed into the
// entries, so decryption succeeds and the later steps have to find the contradiction.
TEST_F (ProtectedResourcesTest, EntryContentMustMatchItsLengthAndDigest)
{
    const auto content = compressibleText (2000, 2);
    const auto deflated = Writer::deflateRaw (content);
    const auto sha = Writer::sha256Hex (content.data(), content.size());
    const auto plain = static_cast<std::int64_t> (content.size());

    auto w = writer();
    // "longer" promises one byte more than the stream yields and "shorter" one less. "not-deflate"
    // hands plain text to the inflater. "wrong-digest" is stored with its true length, so it
    // passes both the index rules and the length check, and only the checksum is left to fail.
    Sealed sealed {
        w.sealPayload ("exact", deflated, plain, "deflate", sha),
        w.sealPayload ("longer", deflated, plain + 1, "deflate", sha),
        w.sealPayload ("shorter", deflated, plain - 1, "deflate", sha),
        w.sealPayload ("not-deflate", content, plain, "deflate", sha),
        w.sealPayload ("wrong-digest", content, plain, "none", Writer::sha256Hex ("x", 1)),
    };
    // Entries sealed one at a time have no place in the data area yet; without this step the pack
    // would break the rule that offsets follow one another from 0.
    Writer::assignOffsets (sealed);

    const LogCapture log;
    const auto store = load (packFrom (sealed));
    ASSERT_EQ (store->error(), "");
    EXPECT_EQ (readMessage (*store, "exact"), "");
    EXPECT_EQ (readMessage (*store, "longer"), "Invalid compressed resource");
    EXPECT_EQ (readMessage (*store, "shorter"), "Invalid compressed resource");
    EXPECT_EQ (readMessage (*store, "not-deflate"), "Invalid compressed resource");
    EXPECT_EQ (readMessage (*store, "wrong-digest"), "Resource checksum mismatch");
    EXPECT_EQ (readMessage (*store, "Exact"), "Resource not found") << "lookups are case-sensitive";
    // Only "exact" succeeded. The four failures and the unknown name leave the counter alone.
    EXPECT_EQ (store->reads(), 1);
}

// Randomised mutations of a good pack, each accepted by its own digest so
// that the parser behind the digest sees them: the store either loads or
// fails with one of its messages, every entry read ends in content or one
// of the read messages, and nothing crashes or reads out of bounds.
TEST_F (ProtectedResourcesTest, RandomMutationsNeverEscapeTheFailureMessages)
{
    // The messages a load may end with. The two lists overlap but are kept apart, so that a read
    // message turning up as a load error would be noticed, and the other way round.
    const juce::StringArray buildMessages { "Protected resources are missing or damaged",
                                            "Protected resource integrity check failed",
                                            "Invalid resource index", "Invalid resource entry",
                                            "Invalid resource metadata", "Unexpected resource payload",
                                            "Resource authentication failed", "Invalid resource length",
                                            "Resource checksum unavailable" };
    const juce::StringArray readMessages { "Resource not found", "Resource authentication failed",
                                           "Invalid resource length", "Invalid compressed resource",
                                           "Resource checksum unavailable", "Resource checksum mismatch" };

    auto sealed = sealThree();
    const auto json = "{\"version\":1,\"product\":\"Synth\",\"entries\":[" + recordsJson (sealed) + "]}";
    const auto data = Writer::dataAreaOf (sealed);
    // The fixed seed makes each run produce the same 400 packs, so a failing round can be
    // repeated.
    juce::Random random (20261213);
    const LogCapture log;

    for (int round = 0; round < 400; ++round)
    {
        // Half of the rounds mutate the index text before sealing it (reaching
        // the JSON rules), half mutate the sealed file (reaching the header).
        auto text = json;
        Bytes bad;

        if (round % 2 == 0)
        {
            // One to four characters are replaced. Hitting the same position twice, or drawing the
            // character already there, is allowed, so some rounds leave the index valid and go on
            // to the reads below.
            for (int i = 0, n = 1 + random.nextInt (4); i < n; ++i)
            {
                const auto at = static_cast<std::size_t> (random.nextInt (static_cast<int> (text.size())));
                // Mostly digits, hex letters and JSON punctuation, which keeps many mutants close
                // to a valid index. Path characters such as '/', '.' and '\\' aim at the path
                // rules.
                const char alphabet[] = "0123456789abcdefABCDEF{}[]\",:/.\\- ";
                // sizeof counts the terminating zero of the array; subtracting 1 keeps it from
                // being drawn.
                text[at] = alphabet[random.nextInt (static_cast<int> (sizeof (alphabet) - 1))];
            }

            bad = packWithIndex (text, data);
        }
        else
        {
            bad = packFrom (sealed);

            // Up to three bytes within the first 64 are overwritten: the 40 header bytes and the
            // first 24 of what follows. The min keeps the position inside a pack shorter than
            // that.
            for (int i = 0, n = 1 + random.nextInt (3); i < n; ++i)
                bad[static_cast<std::size_t> (random.nextInt (static_cast<int> (std::min<std::size_t> (bad.size(), 64))))] =
                    static_cast<std::uint8_t> (random.nextInt (256));
        }

        ProtectedResources store (writePack (bad), identityFor (bad));

        if (store.error().isNotEmpty())
        {
            // The message itself cannot be predicted for a random change, so membership in the
            // list is what is tested, together with an empty store.
            EXPECT_TRUE (buildMessages.contains (store.error())) << store.error();
            EXPECT_TRUE (store.entries().empty());
            continue;
        }

        for (const auto& [path, entry] : store.entries())
        {
            try
            {
                const auto block = store.read (path);
                // A read that returns at all must deliver the length the index promised, even
                // where the mutation changed that number.
                EXPECT_EQ (static_cast<std::int64_t> (block.getSize()), entry.plainBytes);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_TRUE (readMessages.contains (e.what())) << e.what();
            }
        }
    }
}

// Entries larger than the reader's chunks, deflated and stored, with their
// lengths off by one byte at the far end: the outcome of the whole-entry
// steps holds across chunk boundaries.
TEST_F (ProtectedResourcesTest, EntriesSpanningManyChunksReadWholeOrFailAsTheyWould)
{
    const auto chunk = PackEntryReader::chunkBytes;
    // Five full chunks and a remainder of 123 bytes, so the plain text ends in a partly filled
    // chunk.
    const auto text = compressibleText (5 * chunk + 123, 4);
    // One byte past two chunks, leaving a last chunk of a single byte.
    const auto stored = noise (2 * chunk + 1, 9);
    const auto deflated = Writer::deflateRaw (text);
    const auto sha = Writer::sha256Hex (text.data(), text.size());
    const auto plain = static_cast<std::int64_t> (text.size());

    // A deflate stream several chunks long: incompressible noise.
    const auto noisy = noise (3 * chunk + 5, 3);
    const auto noisyDeflated = Writer::deflateRaw (noisy);
    // Guards the premise of the test: if the deflated noise fitted in two chunks, the compressed
    // input would no longer span several of them as intended.
    ASSERT_GT (noisyDeflated.size(), 2 * chunk);

    auto w = writer();
    Sealed sealed {
        w.sealPayload ("text", deflated, plain, "deflate", sha),
        w.sealPayload ("text-longer", deflated, plain + 1, "deflate", sha),
        w.sealPayload ("text-shorter", deflated, plain - 1, "deflate", sha),
        w.sealPayload ("noisy", noisyDeflated, (std::int64_t) noisy.size(), "deflate",
                       Writer::sha256Hex (noisy.data(), noisy.size())),
        w.sealPayload ("stored", stored, (std::int64_t) stored.size(), "none", Writer::sha256Hex (stored.data(), stored.size())),
    };
    Writer::assignOffsets (sealed);

    const LogCapture log;
    const auto store = load (packFrom (sealed));
    ASSERT_EQ (store->error(), "");

    // The pairs hold pointers, so the large buffers are compared in place and not copied into the
    // list.
    for (const auto& [path, expected] : { std::pair { "text", &text }, std::pair { "noisy", &noisy }, std::pair { "stored", &stored } })
    {
        const auto block = store->read (path);
        ASSERT_EQ (block.getSize(), expected->size()) << path;
        EXPECT_EQ (std::memcmp (block.getData(), expected->data(), expected->size()), 0) << path;
    }

    EXPECT_EQ (readMessage (*store, "text-longer"), "Invalid compressed resource");
    EXPECT_EQ (readMessage (*store, "text-shorter"), "Invalid compressed resource");
}

// Entries are read on many threads at once (the wavetable bank decodes its
// assets in parallel): every thread gets every good entry whole and every
// damaged one's own message, and the read counter counts each success once.
TEST_F (ProtectedResourcesTest, ReadsOnManyThreadsAtOnceAgreeWithReadsOneByOne)
{
    auto w = writer();
    w.add ("big.txt", compressibleText (3 * PackEntryReader::chunkBytes, 6));
    w.add ("noise.bin", noise (PackEntryReader::chunkBytes + 17, 5));
    w.add ("small.txt", bytesOf ("small"));
    auto sealed = w.seal();
    // Besides the altered tag it carries a wrong checksum. The expected message is the
    // authentication one, so the tag must be verified before the checksum gets a say.
    auto forged = w.sealPayload ("forged", noise (1000, 1), 1000, "none", Writer::sha256Hex ("x", 1));
    // Swaps the first digit for one that is sure to differ: '0' becomes '1', and any other, such
    // as 'a', becomes '0'. The result is still lower-case hex, so the pack passes the metadata
    // rules and loads.
    forged.record.tag[0] = forged.record.tag[0] == '0' ? '1' : '0';
    sealed.push_back (forged);
    // Needed again after the push_back, as the added entry has to be placed behind the three from
    // seal().
    Writer::assignOffsets (sealed);

    const LogCapture log;
    const auto store = load (packFrom (sealed));
    ASSERT_EQ (store->error(), "");

    std::map<juce::String, juce::MemoryBlock> expected;

    // The reference contents are read on this thread before the parallel part starts; afterwards
    // the map is only read, so the jobs can share it without a lock.
    for (const auto& path : { "big.txt", "noise.bin", "small.txt" })
        expected[path] = store->read (path);

    // These three reads are already counted, so the total is measured from here.
    const auto before = store->reads();
    // The jobs only count what goes wrong, and the counters are atomic because several threads may
    // raise them. The expectations are evaluated once, after run has returned.
    std::atomic<int> mismatches { 0 }, wrongMessages { 0 };
    constexpr int rounds = 24;

    ParallelJobs::run (rounds, [&] (int)
    {
        for (const auto& [path, content] : expected)
            if (store->read (path) != content)
                ++mismatches;

        if (readMessage (*store, "forged") != "Resource authentication failed")
            ++wrongMessages;
    }, 8);

    EXPECT_EQ (mismatches.load(), 0);
    EXPECT_EQ (wrongMessages.load(), 0);
    // 24 rounds with three good entries make 72. The failed reads of "forged" add nothing, and a
    // lost update of the counter would show as a smaller number.
    EXPECT_EQ (store->reads() - before, rounds * 3);
}

// The store keeps its file open and reads by position: a pack that shrinks
// after the store was built fails the entries it cut short with the
// authentication message (a mapped file would fault instead), and a pack
// removed meanwhile still reads, since its contents stay reachable.
TEST_F (ProtectedResourcesTest, PackThatShrinksOrVanishesAfterLoadingFailsReadsOrKeepsReading)
{
    auto w = writer();
    // Noise stays stored, so its length in the file is known: one chunk and 100 bytes. The cut
    // below depends on that.
    w.add ("first.bin", noise (PackEntryReader::chunkBytes + 100, 1));
    w.add ("second.txt", compressibleText (50000, 2));
    const auto sealed = w.seal();
    const auto bytes = packFrom (sealed);

    {
        const LogCapture log;
        const auto file = writePack (bytes);
        const ProtectedResources store (file, identityFor (bytes));
        ASSERT_EQ (store.error(), "");

        // Cut inside the first entry's second chunk: both entries are short now.
        const auto cut = (std::int64_t) bytes.size() - sealed[1].record.bytes - 50;
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), cut), 0);
        EXPECT_EQ (readMessage (store, "first.bin"), "Resource authentication failed");
        EXPECT_EQ (readMessage (store, "second.txt"), "Resource authentication failed");

        // Shrunk to nothing.
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 0), 0);
        EXPECT_EQ (readMessage (store, "second.txt"), "Resource authentication failed");
        EXPECT_EQ (store.reads(), 0);
    }

    {
        const LogCapture log;
        const auto file = writePack (bytes, "vanishing.assets");
        const ProtectedResources store (file, identityFor (bytes));
        ASSERT_EQ (store.error(), "");
        // On POSIX systems an unlinked file keeps its contents until the last open descriptor is
        // closed, which is what lets the reads below succeed.
        ASSERT_TRUE (file.deleteFile());
        EXPECT_EQ (readMessage (store, "first.bin"), "");
        EXPECT_EQ (readMessage (store, "second.txt"), "");
    }

    {
        // Shrunk between the size check and the digest: the digest read
        // comes back short.
        const LogCapture log;
        const auto file = writePack (bytes, "short.assets");
        // At 100 bytes the file is still larger than the 40-byte header, so the answer is the
        // integrity message and not the one for a missing pack.
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 100), 0);
        const ProtectedResources store (file, identityFor (bytes));
        EXPECT_EQ (store.error(), "Protected resource integrity check failed");
    }
}

// A pack that cannot be opened where it lies: a folder in place of the
// file, a resources "folder" that is a file, and (when permissions apply,
// which they do not for root) a folder the user may not enter.
TEST_F (ProtectedResourcesTest, UnreadablePackOrFolderFailsAsMissingOrDamaged)
{
    const LogCapture log;
    // A digest of unrelated bytes is enough for the first two cases, because neither has a pack
    // whose digest could match.
    const PackIdentity id = identityFor (bytesOf ("anything"));

    const auto directory = folder.getChildFile ("Folder.assets");
    ASSERT_TRUE (directory.createDirectory());
    // Something does exist at this path, and the expected message is the integrity one. That sets
    // it apart from the two cases below, where the path cannot be reached at all.
    EXPECT_EQ (ProtectedResources (directory, id).error(), "Protected resource integrity check failed");

    const auto notAFolder = folder.getChildFile ("Resources");
    ASSERT_TRUE (notAFolder.replaceWithText ("a file where the folder should be"));
    EXPECT_EQ (ProtectedResources (notAFolder.getChildFile ("Marlume.assets"), id).error(),
               "Protected resources are missing or damaged");

    // Root passes permission checks regardless of the mode, so the pack would simply load and the
    // expectation would be wrong.
    if (::geteuid() != 0)
    {
        auto w = writer();
        w.add ("a.txt", bytesOf ("content"));
        const auto bytes = w.write();
        const auto locked = folder.getChildFile ("Locked");
        ASSERT_TRUE (locked.createDirectory());
        const auto file = locked.getChildFile ("Marlume.assets");
        // The pack has to be written before the folder is locked, since mode 0 would keep the test
        // itself out.
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
        // Content and digest agree here, which leaves the folder's permissions as the only cause
        // of the failure. The mode is restored afterwards so that the folder can be entered and
        // removed again.
        EXPECT_EQ (ProtectedResources (file, identityFor (bytes)).error(), "Protected resources are missing or damaged");
        ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
    }
}
} // namespace
} // namespace marlume::resources::test

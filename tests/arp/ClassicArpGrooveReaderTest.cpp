// The classic arpeggiator's MIDI groove reader: offsets per step from note-on
// times, its refusals, its size limit on real files, and a mutation run over
// damaged files (also built under AddressSanitizer and UBSan).

#include "arp/ClassicArpGrooveReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <sys/stat.h>

namespace
{
using marlume::arp::ClassicArpGrooveReader;
using Outcome = ClassicArpGrooveReader::Outcome;
using Bytes = std::vector<std::uint8_t>;

// Writes the high byte first, the order MIDI files use for chunk lengths: 6 becomes 00 00 00 06.
void put32 (Bytes& out, std::uint32_t v)
{
    // The counter is signed, so the step after the last byte takes it to -8 and ends the loop; an
    // unsigned one would wrap and stay above zero.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (v >> shift));
}

// Cuts the value into groups of 7 bits, lowest first, then writes them back to front with the top
// bit set on each byte but the last. 200 is 1 * 128 + 72, so the groups are 72 and 1 and the bytes
// 0x81 0x48.
void putVariableLength (Bytes& out, std::uint32_t v)
{
    // Five groups of 7 bits hold 35 bits, enough for any 32-bit value.
    std::uint8_t groups[5];
    int count = 0;
    // The test comes after the body so that 0 still gives one byte, 0x00.
    do
    {
        groups[count++] = (std::uint8_t) (v & 0x7f);
        v >>= 7;
    } while (v != 0);
    // Inside the loop count is already the index of the group being written; it reaches 0 on the
    // last byte, which therefore goes out without the continuation bit.
    while (count-- > 0)
        out.push_back ((std::uint8_t) (groups[count] | (count > 0 ? 0x80 : 0)));
}

/** A track of note-ons at absolute ticks (velocity 100 unless given), each
    followed by its note-off one tick later, written with running status. */
Bytes trackOf (const std::vector<std::uint32_t>& ticks, std::uint8_t velocity = 100)
{
    // Ticks must rise, each at least one past the tick before: the release moves the time on by
    // one, and a smaller tick would wrap the unsigned delta. Ticks 0 and 30 give the deltas 0, 1,
    // 29, 1. With velocity 0 the whole track holds releases only.
    Bytes body;
    std::uint32_t now = 0;
    body.insert (body.end(), { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }); // tempo, to be skipped
    for (auto tick : ticks)
    {
        putVariableLength (body, tick - now);
        body.insert (body.end(), { 0x90, 60, velocity });
        putVariableLength (body, 1);
        body.insert (body.end(), { 60, 0 }); // running status: a note-on of velocity 0
        now = tick + 1;
    }
    body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
    return body;
}

// The division goes in as given, so a test can pass 0 or a value with the top bit set. The track
// count has only its low byte written, which limits a file to 255 tracks.
Bytes midiFile (std::uint16_t division, const std::vector<Bytes>& tracks, std::uint16_t format = 1)
{
    Bytes out { 'M', 'T', 'h', 'd' };
    put32 (out, 6);
    out.insert (out.end(), { (std::uint8_t) (format >> 8), (std::uint8_t) format, 0, (std::uint8_t) tracks.size(),
                             (std::uint8_t) (division >> 8), (std::uint8_t) division });
    for (const auto& track : tracks)
    {
        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        // The length counts the track's events only, not the 8 bytes of tag and length.
        put32 (out, (std::uint32_t) track.size());
        out.insert (out.end(), track.begin(), track.end());
    }
    return out;
}

// The default of 0.25 beats is a 1/16 step: 24 ticks at a division of 96.
ClassicArpGrooveReader::Result read (const Bytes& bytes, double beatsPerStep = 0.25)
{
    return ClassicArpGrooveReader::readMemory (bytes.data(), bytes.size(), beatsPerStep);
}

// Compares exactly, because a refusal must leave the offsets at zero, not merely near it. A NaN
// also counts as not zero.
bool allZero (const ClassicArpGrooveReader::Result& r)
{
    for (auto offset : r.offsets)
        if (offset != 0.0f)
            return false;
    return true;
}

// The caller deletes the file when done with it.
juce::File writeTemporary (const Bytes& bytes)
{
    auto file = juce::File::createTempFile (".mid");
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}
} // namespace

TEST (ClassicArpGrooveReader, OffsetsFollowTheNoteOnsOfEveryTrack)
{
    // 96 ticks a quarter, 1/16 steps: 24 ticks a step. Time zero is the
    // earliest note-on (48), wherever it sits.
    struct Case
    {
        const char* what;
        std::vector<std::vector<std::uint32_t>> tracks;
        std::vector<std::pair<int, float>> expected; // step, offset; every other step 0
    };
    // Ticks after the first note, divided by 24, give step and offset: 30 is 1.25, step 1 late by
    // 0.25; 45 is 1.875, step 2 early by 0.125. Halves round to the even step, so 36 (1.5) and 60
    // (2.5) both land on step 2, where the earlier one wins and its -0.5 is clamped to -0.45.
    // Alone, 60 gives +0.45. Steps count from 0 here, so 31 is the last and a note at 32 * 24 is
    // left out.
    const Case cases[] {
        { "late first note is time zero", { { 48, 48 + 24 + 6, 48 + 48 - 3 } }, { { 0, 0.0f }, { 1, 0.25f }, { 2, -0.125f } } },
        { "a half step goes to the even step", { { 48, 48 + 36, 48 + 60 } }, { { 2, -0.45f } } },
        { "a half step after step 2 stays on step 2", { { 48, 48 + 60 } }, { { 2, 0.45f } } },
        { "the earlier of two on a step wins", { { 48, 48 + 24 + 2, 48 + 24 + 5 } }, { { 1, 2.0f / 24.0f } } },
        { "tracks merge, duplicates count once", { { 48, 48 + 24 + 3 }, { 48 + 24 + 3, 48 + 72 - 4 } },
          { { 1, 0.125f }, { 3, -4.0f / 24.0f } } },
        { "step 32 is the last", { { 48, 48 + 31 * 24 + 1, 48 + 32 * 24 } }, { { 31, 1.0f / 24.0f } } },
        { "offsets clamp to 0.45", { { 48, 48 + 24 + 11 } }, { { 1, 0.45f } } },
    };
    for (const auto& c : cases)
    {
        std::vector<Bytes> tracks;
        for (const auto& t : c.tracks)
            tracks.push_back (trackOf (t));
        const auto r = read (midiFile (96, tracks));
        ASSERT_EQ (r.outcome, Outcome::imported) << c.what;
        // Starts at zero, so a step the case doesn't name is checked to have no offset.
        std::array<float, 32> expected {};
        for (auto [step, offset] : c.expected)
            expected[(size_t) step] = offset;
        // The message counts steps from 1, unlike the table.
        for (int k = 0; k < 32; ++k)
            EXPECT_NEAR (r.offsets[(size_t) k], expected[(size_t) k], 1.0e-6f) << c.what << ", step " << k + 1;
    }

    // The step length comes from the rate: a 1/8 step at 96 PPQ is 48 ticks.
    const auto eighths = read (midiFile (96, { trackOf ({ 0, 48 + 12 }) }), 0.5);
    // The second note is at 60 / 48 = 1.25 steps: step 1, late by a quarter.
    EXPECT_FLOAT_EQ (eighths.offsets[1], 0.25f);
}

TEST (ClassicArpGrooveReader, DamagedOrForeignFilesAreRefusedOrReadSafely)
{
    auto valid = midiFile (96, { trackOf ({ 0, 30 }) });
    auto truncated = valid;
    // The nine bytes are the end of track (4), the second note's release (3) and the note and
    // velocity of its note-on (2), so only the first note is left whole.
    truncated.resize (truncated.size() - 9); // cuts the last events and the end of track
    auto lyingLength = valid;
    // The file header takes bytes 0 to 13 and the track's tag 14 to 17, so byte 21 is the low byte
    // of the track length: 25 becomes 255.
    lyingLength[21] = 0xff; // the track's length byte says far more than there is

    Bytes hugeDeltas;
    for (int i = 0; i < 3; ++i)
    {
        // This is the largest delta four bytes can hold; three of them still sum to less than 32
        // bits.
        putVariableLength (hugeDeltas, 0x0fffffff);
        hugeDeltas.insert (hugeDeltas.end(), { 0x90, 60, 100 });
    }
    // MIDI files allow four bytes for a delta. The fifth byte here comes after the first note,
    // which must still count.
    Bytes fiveByteDelta { 0x00, 0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 62, 100 };
    // 0xf8 is the timing clock, a live message that has no place in a file's track.
    Bytes strayStatus { 0x00, 0x90, 60, 100, 0x00, 0xf8, 0x00, 0x90, 62, 100 };
    Bytes dataWithoutStatus { 0x00, 60, 100 };
    // The text event claims 127 bytes and one follows.
    Bytes metaRunningOver { 0x00, 0x90, 60, 100, 0x00, 0xff, 0x01, 0x7f, 'a' };
    // The program change carries one data byte, the others two, so the reader has to step over
    // each by its own length.
    Bytes onlyControllers { 0x00, 0xb0, 7, 100, 0x00, 0xc0, 5, 0x00, 0xe0, 0, 64 };

    struct Case
    {
        const char* what;
        Bytes bytes;
        Outcome outcome;
    };
    // The empty case also passes size 0 with a data pointer that may be null. Cases marked as
    // imported hold at least one whole note-on before the damage.
    const Case cases[] {
        { "empty", {}, Outcome::notMusicalTime },
        { "not MIDI", { 'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0 }, Outcome::notMusicalTime },
        { "short header", { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0 }, Outcome::notMusicalTime },
        { "header longer than the file", { 'M', 'T', 'h', 'd', 0x7f, 0xff, 0xff, 0xff, 0, 1, 0, 1, 0, 96 }, Outcome::notMusicalTime },
        { "header length below 6", { 'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 1, 0, 1, 0, 96 }, Outcome::notMusicalTime },
        { "zero time base", midiFile (0, { trackOf ({ 0 }) }), Outcome::notMusicalTime },
        { "SMPTE time base", midiFile (0xe728, { trackOf ({ 0 }) }), Outcome::notMusicalTime },
        { "no tracks", midiFile (96, {}), Outcome::noNotes },
        { "only velocity-0 note-ons", midiFile (96, { trackOf ({ 0, 24 }, 0) }), Outcome::noNotes },
        { "only controllers and programs", midiFile (96, { onlyControllers }), Outcome::noNotes },
        { "data byte without a status", midiFile (96, { dataWithoutStatus }), Outcome::noNotes },
        { "truncated track", truncated, Outcome::imported },
        { "track length past the end", lyingLength, Outcome::imported },
        { "huge delta times", midiFile (1, { hugeDeltas }), Outcome::imported },
        { "five-byte delta ends the track", midiFile (96, { fiveByteDelta }), Outcome::imported },
        { "stray real-time status ends the track", midiFile (96, { strayStatus }), Outcome::imported },
        { "meta event running past the track", midiFile (96, { metaRunningOver }), Outcome::imported },
    };
    for (const auto& c : cases)
    {
        const auto r = read (c.bytes);
        EXPECT_EQ (r.outcome, c.outcome) << c.what;
        if (c.outcome != Outcome::imported)
        {
            EXPECT_TRUE (allZero (r)) << c.what;
        }
        // The bound holds for every outcome, not just for refusals.
        for (auto offset : r.offsets)
            EXPECT_TRUE (std::isfinite (offset) && std::abs (offset) <= 0.45f) << c.what;
    }

    // Cut events count up to the cut; later notes never join.
    EXPECT_EQ (read (midiFile (96, { fiveByteDelta })).offsets[0], 0.0f);
    // At one tick a quarter a step is a quarter of a tick, so the second note falls about a
    // thousand million steps after the first.
    const auto huge = read (midiFile (1, { hugeDeltas }));
    EXPECT_TRUE (allZero (huge)) << "only the first note lands within 32 steps";
}

TEST (ClassicArpGrooveReader, FilesAreReadUpToTheSizeLimitAndOnlyWhenRegular)
{
    // A valid file padded with an unknown chunk to exactly the limit, then
    // one byte more.
    auto bytes = midiFile (96, { trackOf ({ 0, 27 }) });
    // The 8 bytes are the padding chunk's own tag and length; without them the file would end up
    // past the limit.
    const auto padding = ClassicArpGrooveReader::maximumFileBytes - bytes.size() - 8;
    bytes.insert (bytes.end(), { 'X', 'y', 'z', 'w' });
    put32 (bytes, (std::uint32_t) padding);
    bytes.resize (ClassicArpGrooveReader::maximumFileBytes, 0);

    const auto atLimit = writeTemporary (bytes);
    const auto r = ClassicArpGrooveReader::readFile (atLimit, 0.25);
    EXPECT_EQ (r.outcome, Outcome::imported);
    // 27 ticks are 1.125 steps, which shows that the notes were read and the unknown chunk passed
    // over.
    EXPECT_FLOAT_EQ (r.offsets[1], 0.125f);

    // One byte over the limit, both the file and the memory entry point must refuse.
    bytes.push_back (0);
    const auto overLimit = writeTemporary (bytes);
    EXPECT_EQ (ClassicArpGrooveReader::readFile (overLimit, 0.25).outcome, Outcome::tooLarge);
    EXPECT_EQ (ClassicArpGrooveReader::readMemory (bytes.data(), bytes.size(), 0.25).outcome, Outcome::tooLarge);
    atLimit.deleteFile();
    overLimit.deleteFile();

    // A FIFO is never opened for reading (it would wait for a writer), nor a
    // folder or a missing file.
    const auto fifo = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("groove-" + juce::Uuid().toString(), ".mid");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (ClassicArpGrooveReader::readFile (fifo, 0.25).outcome, Outcome::notMusicalTime);
    fifo.deleteFile();
    EXPECT_EQ (ClassicArpGrooveReader::readFile (juce::File::getSpecialLocation (juce::File::tempDirectory), 0.25).outcome,
               Outcome::notMusicalTime);
    // The FIFO has been deleted by now, so its path stands for the missing file.
    EXPECT_EQ (ClassicArpGrooveReader::readFile (fifo, 0.25).outcome, Outcome::notMusicalTime);
}

TEST (ClassicArpGrooveReader, MutatedFilesGiveARefusalOrBoundedOffsets)
{
    // The seed is fixed and the generator's sequence is set by the standard, so the run number in
    // a failure message is enough to repeat it.
    std::mt19937 random (52);
    const auto base = midiFile (96, { trackOf ({ 0, 25, 47, 75, 96, 121 }), trackOf ({ 10, 33, 200 }) });
    for (int run = 0; run < 20000; ++run)
    {
        auto bytes = base;
        switch (random() % 4)
        {
            case 0:
                // The bound is drawn again on each pass; between one and six bytes are
                // overwritten.
                for (int i = 0; i < 1 + (int) (random() % 6); ++i)
                    bytes[random() % bytes.size()] = (std::uint8_t) random();
                break;
            case 1:
                // The new size is below the old one and can be 0.
                bytes.resize (random() % bytes.size());
                break;
            case 2:
                for (int i = 0; i < 1 + (int) (random() % 64); ++i)
                    bytes.push_back ((std::uint8_t) random());
                break;
            default:
            {
                const std::uint32_t extremes[] { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu };
                // Stops at size - 4 so that all four bytes fit.
                const auto at = random() % (bytes.size() - 3);
                const auto value = extremes[random() % 5];
                // High byte first like put32(), so that a hit on a length field gives exactly the
                // extreme value.
                for (int i = 0; i < 4; ++i)
                    bytes[at + (size_t) i] = (std::uint8_t) (value >> (24 - 8 * i));
                break;
            }
        }
        // A step is 4 ticks at the undamaged division, so the 32 steps span 128 ticks and the base
        // notes spread over many of them: tick 25 falls at 6.25.
        const auto r = read (bytes, 1.0 / 24.0);
        for (auto offset : r.offsets)
            ASSERT_TRUE (std::isfinite (offset) && std::abs (offset) <= 0.45f) << "run " << run;
        // The earliest note defines time zero, so it sits exactly on step 0 and wins that step; an
        // imported groove can't shift it.
        if (r.outcome != Outcome::imported)
            ASSERT_TRUE (allZero (r)) << "run " << run;
        else
            ASSERT_EQ (r.offsets[0], 0.0f) << "run " << run;
    }
}

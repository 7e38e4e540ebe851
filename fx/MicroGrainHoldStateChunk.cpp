/*
 * Packs one slot identity and its held audio into a flat byte block and parses such a block back.
 * serialise checks its input first, sizes the block once and lets ChunkWriter fill it front to
 * back. deserialise pulls the same fields in the same order through ChunkReader, whose lasting
 * failure flag lets the header be read in one run and judged afterwards. Nothing in the bytes
 * names a field, so the write order, the read order and fixedHeaderBytes must change together.
 * Both directions apply the same limits on rate, frame count and finite numbers.
 */
#include "fx/MicroGrainHoldStateChunk.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace marlume::fx
{
namespace
{
// Fixed part: magic, version, slot id, generation, rate, source kind, slice id,
// seed, capture serial, frame count, fade frames, peak, rms (the id's bytes apart).
constexpr std::size_t fixedHeaderBytes = 4 + 4 + 4 + 8 + 8 + 4 + 8 + 8 + 8 + 4 + 4 + 4 + 4;

bool isAcceptedRate (double rate) noexcept
{
    // Both ends are inclusive: 44,100 and 192,000 Hz pass, 44,099.9 Hz does not.
    return std::isfinite (rate)
        && rate >= MicroGrainHoldStateChunk::minimumSampleRate
        && rate <= MicroGrainHoldStateChunk::maximumSampleRate;
}

bool allFinite (const std::vector<float>& samples) noexcept
{
    for (const auto sample : samples)
        if (! std::isfinite (sample))
            return false;

    return true;
}

/** Writes little-endian numbers into a buffer already sized for them. */
class ChunkWriter
{
public:
    explicit ChunkWriter (std::uint8_t* destination) noexcept : out (destination) {}

    template <typename Unsigned>
    void little (Unsigned value) noexcept
    {
        // Shifting puts the low byte first whatever the host's byte order: the 32-bit value
        // 0x01020304 goes out as 04 03 02 01.
        for (size_t i = 0; i < sizeof (Unsigned); ++i)
            *out++ = static_cast<std::uint8_t> (value >> (8 * i));
    }

    void u32 (std::uint32_t value) noexcept { little (value); }
    void u64 (std::uint64_t value) noexcept { little (value); }
    void i32 (std::int32_t value) noexcept  { u32 (static_cast<std::uint32_t> (value)); }
    void i64 (std::int64_t value) noexcept  { u64 (static_cast<std::uint64_t> (value)); }
    void f32 (float value) noexcept         { u32 (std::bit_cast<std::uint32_t> (value)); }
    void f64 (double value) noexcept        { u64 (std::bit_cast<std::uint64_t> (value)); }

    void bytes (const void* data, std::size_t size) noexcept
    {
        std::memcpy (out, data, size);
        out += size;
    }

    void samples (const std::vector<float>& values) noexcept
    {
        for (const auto value : values)
            f32 (value);
    }

private:
    // Next byte to write. Nothing compares it with the end of the buffer, so the size computed in
    // serialise must cover every write.
    std::uint8_t* out;
};

/** Reads little-endian numbers; every read checks the bytes that remain and a
    failed read leaves the reader failed for good. */
class ChunkReader
{
public:
    // Keeps only the pointer, so the data must outlive the reader.
    ChunkReader (const std::uint8_t* data, std::size_t size) noexcept : in (data), remaining (size) {}

    bool ok() const noexcept                 { return ! failed; }
    std::size_t bytesLeft() const noexcept   { return remaining; }

    // A failed read yields 0, so a caller may read on and ask ok() once at the end; a 0 alone does
    // not tell failure from a stored zero.
    template <typename Unsigned>
    Unsigned little() noexcept
    {
        Unsigned value = 0;
        if (take (sizeof (Unsigned)))
        {
            // take has already moved past the value, so its first byte lies sizeof (Unsigned)
            // back.
            const auto* start = in - sizeof (Unsigned);
            // Each byte is widened before the shift because the last byte of a 64-bit value moves
            // up by 56 bits, more than an int can take.
            for (size_t i = 0; i < sizeof (Unsigned); ++i)
                value |= static_cast<Unsigned> (static_cast<Unsigned> (start[i]) << (8 * i));
        }
        return value;
    }

    std::uint32_t u32() noexcept { return little<std::uint32_t>(); }
    std::uint64_t u64() noexcept { return little<std::uint64_t>(); }
    std::int32_t i32() noexcept  { return static_cast<std::int32_t> (u32()); }
    std::int64_t i64() noexcept  { return static_cast<std::int64_t> (u64()); }
    float f32() noexcept         { return std::bit_cast<float> (u32()); }
    double f64() noexcept        { return std::bit_cast<double> (u64()); }

    /** A zero-terminated UTF-8 text of 1 to maxBytes bytes. */
    juce::String text (std::size_t maxBytes)
    {
        if (failed)
            return {};

        // The extra byte is room for the terminator: with maxBytes 255, a 255-byte id passes with
        // its zero at index 255, while a 256-byte id finds none and fails.
        const auto limit = std::min (remaining, maxBytes + 1);
        const auto* terminator = static_cast<const std::uint8_t*> (std::memchr (in, 0, limit));
        if (terminator == nullptr)
        {
            failed = true;
            return {};
        }

        const auto length = static_cast<std::size_t> (terminator - in);
        const auto* start = reinterpret_cast<const char*> (in);
        // This cannot fail, as the terminator was found within the remaining bytes; start stays
        // valid because only the reader's own position moves.
        take (length + 1);

        if (length == 0 || ! juce::CharPointer_UTF8::isValidString (start, static_cast<int> (length)))
        {
            failed = true;
            return {};
        }

        return juce::String::fromUTF8 (start, static_cast<int> (length));
    }

    /** n finite floats into the vector; sized only after the bytes are known to be there. */
    bool samples (std::vector<float>& destination, std::size_t count)
    {
        // Neither this exit nor the one for a non-finite sample sets failed, so the caller must
        // act on the returned value and not on ok().
        if (failed || remaining < count * 4)
            return false;

        destination.resize (count);
        for (auto& sample : destination)
        {
            sample = f32();
            if (! std::isfinite (sample))
                return false;
        }

        return true;
    }

private:
    // The only place where the position moves: in and remaining change together or not at all,
    // which keeps in from passing the end of the data.
    bool take (std::size_t size) noexcept
    {
        if (failed || remaining < size)
        {
            failed = true;
            return false;
        }

        in += size;
        remaining -= size;
        return true;
    }

    const std::uint8_t* in;
    std::size_t remaining;
    bool failed = false;
};
} // namespace

bool MicroGrainHoldStateChunk::serialise (const FxSlotIdentity& identity,
                                          const HoldAudioSnapshot& snapshot,
                                          juce::MemoryBlock& destination)
{
    const auto id = identity.instanceUuid.toRawUTF8();
    const auto idBytes = std::strlen (id);

    if (! identity.isValid() || idBytes > maximumInstanceIdBytes)
        return false;

    // Every refusal comes before setSize, which is what leaves the destination untouched on false.
    if (! snapshot.isValid() || ! isAcceptedRate (snapshot.sampleRate) || snapshot.frameCount > maximumFrameCount
        || ! std::isfinite (snapshot.peak) || ! std::isfinite (snapshot.rms)
        || ! allFinite (snapshot.left) || ! allFinite (snapshot.right))
        return false;

    const auto frames = static_cast<std::size_t> (snapshot.frameCount);
    // The 1 is the id's terminator and the 8 is one float for each of two channels: a 32-byte id
    // with 1,000 frames takes 72 + 32 + 1 + 8,000 = 8,105 bytes. The block is not zeroed, since
    // the writes below cover all of it.
    destination.setSize (fixedHeaderBytes + idBytes + 1 + frames * 8, false);

    ChunkWriter writer (static_cast<std::uint8_t*> (destination.getData()));
    writer.i32 (magic);
    writer.i32 (version);
    writer.i32 (identity.slotId);
    writer.i64 (identity.generation);
    writer.bytes (id, idBytes + 1);
    writer.f64 (snapshot.sampleRate);
    writer.i32 (static_cast<std::int32_t> (std::min<std::uint8_t> (snapshot.sourceKind, 3)));
    writer.u64 (snapshot.sliceId);
    writer.u64 (snapshot.seed);
    writer.u64 (snapshot.captureSerial);
    writer.u32 (snapshot.frameCount);
    // deserialise reads this field as signed and turns negatives into 0, so a larger value is
    // capped at 2,147,483,647 instead of coming back as 0.
    writer.u32 (std::min<std::uint32_t> (snapshot.edgeFadeFrames, static_cast<std::uint32_t> (std::numeric_limits<std::int32_t>::max())));
    writer.f32 (snapshot.peak);
    writer.f32 (snapshot.rms);
    writer.samples (snapshot.left);
    writer.samples (snapshot.right);
    return true;
}

bool MicroGrainHoldStateChunk::deserialise (const juce::MemoryBlock& source,
                                            FxSlotIdentity& identity,
                                            HoldAudioSnapshot& snapshot)
{
    identity = {};
    snapshot = {};

    if (source.getSize() > maximumChunkBytes)
        return false;

    // Emptying again matters once samples have been read: a body refused halfway would otherwise
    // leave partial audio in snapshot.
    const auto fail = [&]
    {
        identity = {};
        snapshot = {};
        return false;
    };

    ChunkReader reader (static_cast<const std::uint8_t*> (source.getData()), source.getSize());

    // An empty or very short block also ends here, because a failed read gives 0, which matches
    // neither constant.
    if (reader.i32() != magic || reader.i32() != version)
        return fail();

    FxSlotIdentity read;
    read.slotId = reader.i32();
    read.generation = reader.i64();
    read.instanceUuid = reader.text (maximumInstanceIdBytes);

    const auto rate = reader.f64();
    const auto sourceKind = reader.i32();
    const auto sliceId = reader.u64();
    const auto seed = reader.u64();
    const auto captureSerial = reader.u64();
    const auto frameCount = reader.i32();
    const auto edgeFadeFrames = reader.i32();
    const auto peak = reader.f32();
    const auto rms = reader.f32();

    // ok() answers for all header reads at once. A stored frame count of 2^31 or more reads as
    // negative and fails the test against 1, so the cast after it only sees positive values.
    if (! reader.ok() || ! read.isValid() || ! isAcceptedRate (rate)
        || frameCount < 1 || static_cast<std::uint32_t> (frameCount) > maximumFrameCount
        || ! std::isfinite (peak) || ! std::isfinite (rms))
        return fail();

    // The body must be exactly the two channels the header announces.
    const auto frames = static_cast<std::size_t> (frameCount);
    // Checked before any channel is resized. For 2 frames exactly 16 bytes must remain; 15 or 17
    // refuse the chunk.
    if (reader.bytesLeft() != frames * 8)
        return fail();

    if (! reader.samples (snapshot.left, frames) || ! reader.samples (snapshot.right, frames))
        return fail();

    snapshot.sampleRate = rate;
    // An unknown kind does not refuse the chunk: 7 and -1 both become 3.
    snapshot.sourceKind = static_cast<std::uint8_t> (sourceKind >= 0 && sourceKind < 4 ? sourceKind : 3);
    snapshot.sliceId = sliceId;
    snapshot.seed = seed;
    snapshot.captureSerial = captureSerial;
    snapshot.startFrame = 0;
    snapshot.endFrame = frames;
    snapshot.frameCount = static_cast<std::uint32_t> (frames);
    snapshot.edgeFadeFrames = static_cast<std::uint32_t> (std::max (edgeFadeFrames, 0));
    snapshot.peak = peak;
    snapshot.rms = rms;
    snapshot.ready = true;

    if (! snapshot.isValid())
        return fail();

    // Handed over only after the last check, so identity is never set for a refused chunk.
    identity = std::move (read);
    return true;
}
} // namespace marlume::fx

#include "arp/ClassicArpGrooveReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlume::arp
{
namespace
{
using Byte = std::uint8_t;

std::uint32_t readBigEndian32 (const Byte* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

std::uint32_t readBigEndian16 (const Byte* p) noexcept
{
    return ((std::uint32_t) p[0] << 8) | (std::uint32_t) p[1];
}

/** A variable-length quantity of at most four bytes; false when the bytes
    end first or a fifth byte would be needed. */
bool readVariableLength (const Byte*& p, const Byte* end, std::uint32_t& value) noexcept
{
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (p >= end)
            return false;
        const auto byte = *p++;
        value = (value << 7) | (byte & 0x7fu);
        if ((byte & 0x80u) == 0)
            return true;
    }
    return false;
}

/** Calls visit (tick) for every note-on with a velocity above 0 in one
    track's bytes; a malformed or cut-off event ends the track. */
template <typename Visit>
void visitTrackNoteOns (const Byte* p, const Byte* end, Visit&& visit)
{
    std::uint64_t tick = 0; // at most 2^28 per event and 2^22 events: no overflow
    Byte runningStatus = 0;

    while (p < end)
    {
        std::uint32_t delta = 0;
        if (! readVariableLength (p, end, delta) || p >= end)
            return;
        tick += delta;

        Byte status = *p;
        if ((status & 0x80u) != 0)
            ++p;
        else if (runningStatus != 0)
            status = runningStatus;
        else
            return;

        if (status == 0xff || status == 0xf0 || status == 0xf7)
        {
            if (status == 0xff)
            {
                if (p >= end)
                    return;
                ++p; // meta type
            }
            std::uint32_t length = 0;
            if (! readVariableLength (p, end, length) || length > (std::size_t) (end - p))
                return;
            p += length;
            runningStatus = 0;
            continue;
        }
        if (status >= 0xf0)
            return; // real-time and common messages have no place in a file

        runningStatus = status;
        const auto type = status & 0xf0u;
        const auto dataBytes = (type == 0xc0 || type == 0xd0) ? 1 : 2;
        if (end - p < dataBytes)
            return;
        if (type == 0x90 && (p[1] & 0x7fu) != 0)
            visit (tick);
        p += dataBytes;
    }
}

/** Calls visit (tick) for every counted note-on of every track. */
template <typename Visit>
void visitNoteOns (const Byte* data, std::size_t size, std::size_t firstChunk, std::uint32_t numTracks, Visit&& visit)
{
    std::size_t position = firstChunk;
    std::uint32_t tracksRead = 0;
    while (tracksRead < numTracks && size - position >= 8)
    {
        const auto* chunk = data + position;
        const auto declared = (std::size_t) readBigEndian32 (chunk + 4);
        const auto available = size - position - 8;
        const auto length = std::min (declared, available);
        if (std::equal (chunk, chunk + 4, "MTrk"))
        {
            visitTrackNoteOns (chunk + 8, chunk + 8 + length, visit);
            ++tracksRead;
        }
        position += 8 + length;
    }
}

/** Step k of h, rounded to the nearest integer with halves to the even one;
    -1 outside -0.5 <= h < 31.5 (tested in double before any conversion). */
int stepOf (double h) noexcept
{
    if (! (h >= -0.5 && h < ClassicArpGrooveReader::numSteps - 0.5))
        return -1;
    const auto below = std::floor (h);
    const auto fraction = h - below;
    auto k = (int) below;
    if (fraction > 0.5 || (fraction == 0.5 && (k % 2) != 0))
        ++k;
    return std::clamp (k, 0, ClassicArpGrooveReader::numSteps - 1);
}
} // namespace

ClassicArpGrooveReader::Result ClassicArpGrooveReader::readMemory (const void* bytes, std::size_t size, double beatsPerStep)
{
    Result result;
    if (size > maximumFileBytes)
    {
        result.outcome = Outcome::tooLarge;
        return result;
    }

    const auto* data = static_cast<const Byte*> (bytes);
    if (data == nullptr || size < 14 || ! std::equal (data, data + 4, "MThd"))
        return result;

    const auto headerLength = (std::size_t) readBigEndian32 (data + 4);
    if (headerLength < 6 || headerLength > size - 8)
        return result;

    const auto numTracks = readBigEndian16 (data + 10);
    const auto division = readBigEndian16 (data + 12);
    if (division == 0 || (division & 0x8000u) != 0 || ! (beatsPerStep > 0.0) || ! std::isfinite (beatsPerStep))
        return result;

    const auto firstChunk = 8 + headerLength;

    auto earliest = std::numeric_limits<std::uint64_t>::max();
    visitNoteOns (data, size, firstChunk, numTracks, [&earliest] (std::uint64_t tick) { earliest = std::min (earliest, tick); });
    if (earliest == std::numeric_limits<std::uint64_t>::max())
    {
        result.outcome = Outcome::noNotes;
        return result;
    }

    // The earliest note-on of each step sets its offset, which is what
    // walking the sorted, de-duplicated times would keep.
    const auto ticksPerStep = (double) division * beatsPerStep;
    std::array<std::uint64_t, numSteps> first;
    first.fill (std::numeric_limits<std::uint64_t>::max());
    visitNoteOns (data, size, firstChunk, numTracks, [&] (std::uint64_t tick) {
        const auto h = (double) (tick - earliest) / ticksPerStep;
        if (const auto k = stepOf (h); k >= 0)
            first[(std::size_t) k] = std::min (first[(std::size_t) k], tick);
    });

    for (int k = 0; k < numSteps; ++k)
    {
        if (first[(std::size_t) k] == std::numeric_limits<std::uint64_t>::max())
            continue;
        const auto h = (double) (first[(std::size_t) k] - earliest) / ticksPerStep;
        result.offsets[(std::size_t) k] = (float) std::clamp (h - k, -(double) maximumOffset, (double) maximumOffset);
    }
    result.outcome = Outcome::imported;
    return result;
}

ClassicArpGrooveReader::Result ClassicArpGrooveReader::readFile (const juce::File& file, double beatsPerStep)
{
    Result result;

    // Non-blocking, so that opening a FIFO cannot wait for a writer; the type
    // is then checked on the open descriptor, not on a path that may change.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return result;

    struct stat status {};
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        return result;
    }

    // One byte past the limit tells a file that is too large, whatever its
    // size said when it was opened.
    constexpr std::size_t limit = maximumFileBytes + 1;
    std::vector<Byte> bytes (std::min<std::size_t> ((std::size_t) std::max<off_t> (status.st_size, 0) + 1, limit));
    std::size_t filled = 0;
    for (;;)
    {
        if (filled == bytes.size())
        {
            if (bytes.size() == limit)
                break;
            bytes.resize (std::min (limit, bytes.size() * 2));
        }
        const auto got = ::read (descriptor, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ::close (descriptor);
            return result;
        }
        if (got == 0)
            break;
        filled += (std::size_t) got;
    }
    ::close (descriptor);

    if (filled >= limit)
    {
        result.outcome = Outcome::tooLarge;
        return result;
    }
    return readMemory (bytes.data(), filled, beatsPerStep);
}
} // namespace marlume::arp

#include "arp/ClassicArpNoteSelection.h"

#include "arp/ClassicArpModes.h"

#include <algorithm>

namespace marlume::arp
{
namespace
{
using Note = ClassicArpNoteSelection::Note;

bool lowerNote (const Note& a, const Note& b) noexcept
{
    return a.note != b.note ? a.note < b.note : a.channel < b.channel;
}

// Index of "Up / Down": up through the pool and back without repeating the
// ends, period 2n - 2.
std::uint64_t upDownIndex (std::uint64_t s, std::uint64_t n) noexcept
{
    const auto p = 2 * n - 2;
    const auto l = s % p;
    return l < n ? l : p - l;
}

// Folds a walk over 0..n-1 into alternation between the low and the high
// end: 0, n-1, 1, n-2, ...
std::uint64_t alternate (std::uint64_t v, std::uint64_t n) noexcept
{
    return v % 2 == 0 ? v / 2 : n - 1 - v / 2;
}
} // namespace

void ClassicArpNoteSelection::reset() noexcept
{
    pool.fill (Note{});
    poolCount = 0;
    for (auto& voicing : chordVoicings)
        voicing.fill (Note{});
    voicingCount = 0;
    voicedPoolCount = 0;
    voicedOctave = 0;
}

bool ClassicArpNoteSelection::poolContains (int note, int channel) const noexcept
{
    for (int i = 0; i < poolCount; ++i)
        if (pool[(std::size_t)i].note == note && pool[(std::size_t)i].channel == channel)
            return true;
    return false;
}

void ClassicArpNoteSelection::rebuildPool (const VoiceLaneCollection& source, int order, int octave) noexcept
{
    order = std::clamp (order, 0, (int)classic::modes.size() - 1);
    octave = std::clamp (octave, 1, 4);

    poolCount = 0;
    const auto passes = order == classic::chord ? 1 : octave;

    for (int pass = 0; pass < passes; ++pass)
    {
        for (const auto& lane : source)
        {
            const auto note = lane.note + 12 * pass;

            if (note > 127 || poolCount >= maximumPoolNotes || poolContains (note, lane.channel))
                continue;

            pool[(std::size_t)poolCount++] = {note, lane.channel, lane.velocity};
        }
    }

    std::fill (pool.begin() + poolCount, pool.end(), Note{});

    if (order != classic::asPlayed)
    {
        // Stable insertion sort: at most 64 entries, mostly in order already.
        for (int i = 1; i < poolCount; ++i)
        {
            const auto entry = pool[(std::size_t)i];
            auto j = i;
            for (; j > 0 && lowerNote (entry, pool[(std::size_t)j - 1]); --j)
                pool[(std::size_t)j] = pool[(std::size_t)j - 1];
            pool[(std::size_t)j] = entry;
        }
    }

    if (order == classic::chord)
        rebuildChordVoicings (octave);
}

bool ClassicArpNoteSelection::voicingsMatchPool (int octave) const noexcept
{
    if (voicedPoolCount != poolCount || voicedOctave != octave)
        return false;

    const auto& first = chordVoicings[0];
    for (int i = 0; i < std::min (poolCount, maximumVoicingNotes); ++i)
        if (first[(std::size_t)i] != pool[(std::size_t)i])
            return false;
    return true;
}

void ClassicArpNoteSelection::rebuildChordVoicings (int octave) noexcept
{
    octave = std::clamp (octave, 1, 4);

    if (voicingsMatchPool (octave))
        return;

    voicingCount = 0;
    voicedPoolCount = poolCount;
    voicedOctave = octave;

    // The chord pool holds one note per lane, so at most 16.
    const auto size = std::min (poolCount, maximumVoicingNotes);
    if (size == 0)
        return;

    Voicing chord{};
    std::copy (pool.begin(), pool.begin() + size, chord.begin());
    const auto limit = chord[(std::size_t)size - 1].note + 12 * octave - 11;

    // Each inversion lifts the lowest note to the first octave of its pitch
    // class above the top; the chord stays sorted.
    while (voicingCount < maximumVoicings && chord[0].note < limit)
    {
        chordVoicings[(std::size_t)voicingCount++] = chord;

        const auto lowest = chord[0];
        const auto highest = chord[(std::size_t)size - 1].note;
        const auto lifted = highest + 12 - (highest - lowest.note) % 12;
        if (lifted > 127)
            break;

        std::copy (chord.begin() + 1, chord.begin() + size, chord.begin());
        chord[(std::size_t)size - 1] = {lifted, lowest.channel, lowest.velocity};
    }
}

int ClassicArpNoteSelection::orderIndex (int order, std::uint64_t s, int count, std::uint32_t random) noexcept
{
    if (count < 2)
        return 0;

    const auto n = (std::uint64_t)count;

    switch (order)
    {
        case classic::down:
            return (int)(n - 1 - s % n);

        case classic::upDown:
            return (int)upDownIndex (s, n);

        case classic::downUp:
            return (int)(n - 1 - upDownIndex (s, n));

        case classic::upDownRepeatEnds:
        case classic::downUpRepeatEnds:
        {
            const auto l = s % (2 * n);
            const auto index = l < n ? l : 2 * n - 1 - l;
            return (int)(order == classic::upDownRepeatEnds ? index : n - 1 - index);
        }

        case classic::random:
            return (int)(random % n);

        case classic::repeatEachTwice:
            return (int)((s / 2) % n);

        case classic::repeatEachFourTimes:
            return (int)((s / 4) % n);

        case classic::outsideIn:
            return (int)alternate (s % n, n);

        case classic::insideOut:
            return (int)alternate (n - 1 - s % n, n);

        case classic::inThenOut:
            return (int)alternate (upDownIndex (s, n), n);

        case classic::outThenIn:
            return (int)alternate (n - 1 - upDownIndex (s, n), n);

        case classic::stepwiseUp:
        case classic::stepwiseDown:
        case classic::stepwiseUpDown:
        case classic::stepwiseDownUp:
        {
            // Two forward, one back: 0, 2, 1, 3, 2, 4, ... over a cycle of
            // 2n - 3 steps; the up/down orders run the cycle forward, then
            // mirrored. Over two notes a one-step cycle would never leave the
            // first note, so the one-way orders take two steps there.
            const auto bothWays = order == classic::stepwiseUpDown || order == classic::stepwiseDownUp;
            const auto q = n == 2 && !bothWays ? std::uint64_t{2} : 2 * n - 3;
            const auto l = s % (bothWays ? 2 * q : q);
            const auto secondHalf = l >= q;
            const auto d = secondHalf ? l - q : l;
            const auto f = std::min ((d + 1) / 2 + d % 2, n - 1);
            const auto mirrored = order == classic::stepwiseDown || order == classic::stepwiseDownUp;
            return (int)(secondHalf != mirrored ? n - 1 - f : f);
        }

        default: // up, as played, chord
            return (int)(s % n);
    }
}
} // namespace marlume::arp

#pragma once

#include "arp/VoiceLane.h"

#include <array>
#include <cstdint>

namespace marlume::arp
{
/**
    Which note or chord each step of the classic arpeggiator plays.

    The pool is built from the source lanes (held or latched) across the
    octave range: one pass per octave, each lane giving its note that many
    octaves up, notes above 127 and repeats of a note on the same channel
    left out, at most 64 notes. It is sorted by note and channel except for
    "As Played", which keeps press order pass after pass. The "Chord" order
    takes one pass only and cycles the inversions of that chord upward
    through the octave range; the inversion table is rebuilt only when the
    pool or the octave count changed. orderIndex maps a running step count to
    a pool index for each of the 19 orders of classic::modes.

    Audio thread only: fixed storage, linear scans, no allocation.
*/
class ClassicArpNoteSelection
{
public:
    struct Note
    {
        std::int32_t note = 60;
        std::int32_t channel = 1;
        std::int32_t velocity = 100;

        friend bool operator== (const Note&, const Note&) = default;
    };

    static constexpr int maximumPoolNotes = 64;
    static constexpr int maximumVoicings = 64;
    static constexpr int maximumVoicingNotes = VoiceLaneCollection::capacity;

    using Voicing = std::array<Note, maximumVoicingNotes>;

    /** Empty pool and empty inversion table. */
    void reset() noexcept;

    /** Rebuilds the pool from the lanes in their order; order is clamped to
        0..18 and octave to 1..4. For "Chord" the inversions follow. */
    void rebuildPool (const VoiceLaneCollection& source, int order, int octave) noexcept;

    /** Rebuilds the inversion table from the pool, unless it was built for
        this pool and octave count already. */
    void rebuildChordVoicings (int octave) noexcept;

    /** The pool index of step count step for an order, count pool notes and
        a fresh random value (only "Random" uses it). Fewer than two notes
        give 0; an order outside 0..18 plays "Up". */
    static int orderIndex (int order, std::uint64_t step, int count, std::uint32_t random) noexcept;

    int getPoolCount() const noexcept { return poolCount; }
    const Note& getPoolNote (int index) const noexcept { return pool[(std::size_t)index]; }
    int getVoicingCount() const noexcept { return voicingCount; }

    /** The first getPoolCount entries of voicing index are its notes. */
    const Voicing& getVoicing (int index) const noexcept { return chordVoicings[(std::size_t)index]; }

private:
    bool poolContains (int note, int channel) const noexcept;
    bool voicingsMatchPool (int octave) const noexcept;

    std::array<Note, maximumPoolNotes> pool{};
    int poolCount = 0;
    std::array<Voicing, maximumVoicings> chordVoicings{};
    int voicingCount = 0;
    int voicedPoolCount = 0;
    int voicedOctave = 0;
};
} // namespace marlume::arp

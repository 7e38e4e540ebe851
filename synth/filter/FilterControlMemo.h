#pragma once

#include "common/LinearRamp.h"
#include "common/UnclearedStorage.h"
#include "synth/filter/FourPoleLadder.h"
#include "synth/filter/StateVariableStage.h"
#include "synth/filter/SynthFormantFilter.h"
#include "synth/filter/SynthLowPass18.h"
#include "synth/filter/SynthLowPass36.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace marlume::synth
{
/**
    The control refreshes of one synth engine's voice filters, remembered by
    their inputs: the voices of a chord under a shared modulation source ask
    for the same refresh, sample for sample, so one voice computes it and the
    others copy it.

    A refresh's inputs are every smoothed control, the two effective-cutoff
    ramps (their whole state), the ramping mask, the key-tracking frequency
    and amount, the type, the snap flag and the sample rate; its result is
    everything the refresh writes: the per-channel control, the two ramps,
    their last values and the mask, and the running core's settings and
    coefficients. A lookup hits only on identical key bytes, so a copied
    refresh is the very one the filter would compute. The voice filter
    stores only refreshes that leave no trace beyond that result (a clean
    core below the resonance at which it seeds itself).

    The results sit in a log in the order they were made, 1024 entries
    round (a 512-sample block makes up to 128 per filter while its controls
    move; the oldest is overwritten). Each filter keeps a cursor into the
    log: the voices that follow the first one through a block ask for its
    refreshes in the order it made them, so a lookup first tries the entry
    at the cursor, a read that runs along the log as the voice runs along
    its block. Both filters of a voice store into the one log, so one
    filter's refreshes stand every other entry: the cursor keeps the step
    between its filter's last two hits (1 to 4 entries) and moves on by it.
    Where the entry at the cursor is another, a table of 4096 log positions
    by the key's hash finds the refresh when the log still holds it. (The
    entry at the head, where a filter that just stored a result points, is
    the oldest: it is not read.)

    Threads: audio thread only, like the FilterMathCache that holds it; the
    engine clears it with that cache in its prepare.
*/
class FilterControlMemo
{
public:
    static constexpr std::uint32_t logSize = 1024;
    static constexpr std::uint32_t indexSize = 4096;

    /** A filter's place in the log: where its next refresh probably is,
        the entry of its last hit and the step between its last two hits. */
    struct Cursor
    {
        std::uint32_t next = 0;
        std::uint32_t lastHit = 0;
        std::uint32_t stride = 1;
    };

    FilterControlMemo() { invalidate(); }

    /** Compared and hashed as bytes: make it with makeKey, which clears the padding. */
    struct Key
    {
        double keyTrackingFrequencyHz;
        double sampleRate;
        std::array<dsp::LinearRamp, 2> effectiveCutoffRamps;
        std::array<float, 13> smoothedValues;
        float keyTracking;
        std::uint16_t rampingMask;
        std::uint8_t type;
        std::uint8_t snapEffectiveCutoff;
    };

    /** A key with every byte zero, padding included. */
    static Key makeKey() noexcept;

    /** Whether the n bytes (at least 16) at a and b are equal, compared
        sixteen at a time, the last sixteen overlapping where n is not a
        multiple of sixteen. Inline: a filter compares a kept key with its
        own state this way on every refresh it follows. */
    template <std::size_t n>
    static bool sameBytes (const void* a, const void* b) noexcept
    {
        static_assert (n >= 16);
        const auto* x = static_cast<const unsigned char*> (a);
        const auto* y = static_cast<const unsigned char*> (b);
        const auto chunk = [&] (std::size_t offset) noexcept
        {
            return _mm_cmpeq_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + offset)),
                                   _mm_loadu_si128 (reinterpret_cast<const __m128i*> (y + offset)));
        };
        auto same = chunk (n - 16);
        for (std::size_t offset = 0; offset + 16 < n; offset += 16)
            same = _mm_and_si128 (same, chunk (offset));
        return _mm_movemask_epi8 (same) == 0xffff;
    }

    /** The running core's part of a result: the member of the key's type. */
    union CoreControl
    {
        CoreControl() noexcept
            : stateVariable{}
        {
        }

        StateVariableStage::ControlState stateVariable;
        FourPoleLadder::ControlState lowPass24;
        SynthLowPass18::ControlState lowPass18;
        SynthLowPass36::ControlState lowPass36;
        SynthFormantFilter::ControlState formant;
    };

    struct Result
    {
        std::array<float, 2> effectiveCutoffHz{}, effectiveResonance{}, driveGain{}, inputGain{}, outputGain{};
        float vowel = 0.0f;
        std::array<dsp::LinearRamp, 2> effectiveCutoffRamps{};
        std::array<float, 2> effectiveCutoffValues{};
        std::uint16_t rampingMask = 0;
        // The per-channel control above allows the clean path's mono shortcut.
        bool controlAllowsMono = false;
        CoreControl core;
    };

    /** The result remembered for exactly this key, or null; a hit moves the
        cursor on from it by the step between this cursor's last two hits.
        A miss leaves the key's hash in missHash (when given), for store. */
    const Result* find (const Key& key, Cursor& cursor, std::uint64_t* missHash = nullptr) noexcept;

    /** find's first try without a key: the result at the cursor when
        holds (entry's key) says its key is the one the caller would make,
        else null (no count). A filter that follows another's refreshes
        compares its state with the kept key in place; when this misses it
        makes the key and asks findIndexed. */
    template <typename Holds>
    const Result* findAtCursor (Cursor& cursor, const Holds& holds) noexcept
    {
        if (cursor.next == head)
            return nullptr;
        const auto entry = cursor.next % logSize;
        return valid[entry] && holds (log[entry].key) ? hitAt (entry, cursor) : nullptr;
    }

    /** find after its try at the cursor: by the key's hash alone. */
    const Result* findIndexed (const Key& key, Cursor& cursor, std::uint64_t* missHash = nullptr) noexcept;

    /** Appends a result to the log; the cursor moves past it (its step back to 1). */
    void store (const Key& key, const Result& result, Cursor& cursor) noexcept { store (key, hashOf (key), result, cursor); }
    /** As above with the key's hash already taken (find's missHash). */
    void store (const Key& key, std::uint64_t hash, const Result& result, Cursor& cursor) noexcept;

    void invalidate() noexcept;

    std::uint64_t getHits() const noexcept { return hits; }
    std::uint64_t getMisses() const noexcept { return misses; }

    /** The key's hash: its top bits pick a slot of the position table, its
        low word is the tag that slot keeps. */
    static std::uint64_t hashOf (const Key& key) noexcept;

private:
    struct Entry
    {
        Key key;
        Result result;
    };

    /** Where the log put the last result whose hash chose this slot, and
        that hash's tag (0 for none): a lookup whose tag differs misses
        without reading the log. */
    struct Position
    {
        std::uint32_t tag = 0;
        std::uint32_t entry = 0;
    };

    // The log's entries are written by store before anything reads them
    // (valid says which hold a result), so they are left uncleared: an
    // engine's memo takes resident memory only for the refreshes it makes.
    common::UnclearedStorage<Entry> log{logSize};
    std::array<bool, logSize> valid{};
    std::array<Position, indexSize> positions{};
    std::uint32_t head = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;

    const Result* hitAt (std::uint32_t entry, Cursor& cursor) noexcept;
};
} // namespace marlume::synth

#pragma once

#include "fx/HoldAudioSnapshot.h"
#include "fx/effects/micro_grain/HistoryAvailabilityWindow.h"
#include "fx/effects/micro_grain/HoldBank.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace marlume::fx
{
/** What the hold switch asks to capture: the processor sends two beats at
    the host tempo, half a second and the slot seed. */
struct HoldCaptureRequest
{
    std::uint64_t preferredFrames = 0;
    std::uint64_t fallbackFrames = 0; ///< 0: the engine's own 500 ms
    std::uint64_t seed = 0;
};

/** The source a capture would copy. */
struct HoldSourceSelection
{
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint8_t sourceKind = 3;
    std::uint64_t sliceId = 0;
    bool valid = false;
};

/** One recent slice as the hold capture considers it. */
struct HoldSliceCandidate
{
    bool valid = false;
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint64_t id = 0;
};

/**
    The micro-grain effect's frozen audio: two banks of up to four seconds.

    Data flow. The audio thread captures into one bank while the other keeps
    playing: a capture always fills the bank that is not active and, when
    complete, makes it the active bank (the one voices read) and the
    published bank (the one the message thread may copy for the saved
    state). A restored state comes back through `restoreSnapshot`, which the
    effect runs on the audio thread at a block start.

    Threads and banks. Each bank has a lock word: 0 free, -1 held by the
    audio thread while it writes the bank, n > 0 held by n readers copying
    it. The audio thread takes a bank for writing with a single
    compare-and-swap and never waits: if a reader is copying that bank, the
    capture (or restore) simply fails. The message thread's `createSnapshot`
    takes the published bank for reading, checks it is still the published
    one, and copies it. `publishedBank` is atomic (release on publish,
    acquire on read). `release` keeps the held bank published, so audio
    held before the switch went off is still saved; `reset` unpublishes
    first, so cleared audio never rides along in a later save, and clears
    only the banks it can lock; a bank a reader still holds is left untouched and
    is neither active nor published afterwards.

    Everything else (`activeBank`, the capture state, the counters) is the
    audio thread's. `prepare` runs on the message thread while nothing else
    touches the engine.
*/
class HoldSampleEngine
{
public:
    static constexpr std::uint64_t contentHashStart = 0x14650FB0739D0383ull;
    static constexpr std::uint64_t contentHashPrime = 0x100000001B3ull;
    static constexpr double minimumSampleRate = 44100.0;
    static constexpr double maximumSampleRate = 192000.0;
    static constexpr std::uint64_t maximumCapacityFrames = 768000; ///< 4 s at 192 kHz

    enum class State : std::uint8_t
    {
        empty = 0,
        capturing = 1,
        holding = 2,
        releasing = 3,
    };

    HoldSampleEngine() = default;
    HoldSampleEngine (const HoldSampleEngine&) = delete;
    HoldSampleEngine& operator= (const HoldSampleEngine&) = delete;

    /** Message thread, nothing else touching the engine. Sizes both banks
        for 4 s at the clamped rate (44.1..192 kHz; non-finite as 44.1 kHz),
        zero-fills them and empties everything. */
    void prepare (double sampleRate);

    /**
        Audio thread. Chooses what to capture and, when a source qualifies and
        the bank that is not active can be taken for writing, starts copying
        it (`processCapture` does the copying). A request that finds no
        source or a busy bank is counted in `getFailedCaptures`; one on an
        unprepared engine or an unusable window fails uncounted.
        `SliceHistory` is the finaliser's slice history (`RecentSliceHistory`),
        oldest slice first.
    */
    template <typename SliceHistory>
    bool requestCapture (const SliceHistory& slices, const HistoryAvailabilityWindow& window, HoldCaptureRequest request) noexcept
    {
        std::array<HoldSliceCandidate, 16> candidates;
        const auto n = newestFirst (slices, candidates);
        return requestCaptureFrom (candidates.data(), n, window, request);
    }

    /** Any thread that owns the engine. A recent slice first (newest first,
        its last 4 s when longer, at least 100 ms, wholly in the window), then
        the preferred window, then the fallback window. */
    template <typename SliceHistory>
    HoldSourceSelection selectSource (const SliceHistory& slices, const HistoryAvailabilityWindow& window, const HoldCaptureRequest& request) const noexcept
    {
        std::array<HoldSliceCandidate, 16> candidates;
        const auto n = newestFirst (slices, candidates);
        return selectSourceFrom (candidates.data(), n, window, request);
    }

    bool requestCaptureFrom (const HoldSliceCandidate* newestFirst, std::size_t count, const HistoryAvailabilityWindow& window, HoldCaptureRequest request) noexcept;
    HoldSourceSelection selectSourceFrom (const HoldSliceCandidate* newestFirst, std::size_t count, const HistoryAvailabilityWindow& window, const HoldCaptureRequest& request) const noexcept;

    /** Audio thread, once per block while a capture runs: copies up to
        `maxFrames` frames from the history (non-finite samples stored as 0).
        True when the capture completed in this call; the new bank is then
        active and published. A source frame that has left the history
        abandons the capture (counted); a held bank stays active. */
    bool processCapture (const MicroGrainHistoryReader& reader, std::uint64_t maxFrames) noexcept;

    /** Audio or message thread. Back to empty and idle without changing
        sizes: unpublishes, cancels a capture, clears the banks no reader
        holds, zeroes the counters. */
    void reset() noexcept;

    /** Audio thread. The hold switch went off: a capture with nothing held
        yet is cancelled (empty); with a bank held, a running capture is
        cancelled and the state becomes releasing. The held bank stays
        active for the voices still playing it and published: it is saved
        with the state like any held audio. */
    void release() noexcept;

    /** Audio thread, between blocks. Empties the engine and refills one bank
        from the snapshot, resampled linearly to the engine's rate and cut to
        the capacity; that bank becomes active and published. False, changing
        nothing, for an unprepared engine, a snapshot that is not valid or a
        snapshot rate outside 44.1..192 kHz, or when readers hold both banks.
        Otherwise the result is the refilled bank's integrity check.
        Allocates nothing. */
    bool restoreSnapshot (const HoldAudioSnapshot& snapshot) noexcept;

    /** Audio thread, between blocks: the cheap form of `restoreSnapshot` for
        audio already resampled to this engine's rate (`resampleSnapshotInto`,
        done off the audio thread). Empties the engine like a restore, then
        swaps the staged samples into the bank it fills: no copy, no hash.
        The stage keeps the bank's old storage, of the same size. False,
        changing nothing, when the engine is not prepared, the staged bank is
        not ready or not sized to this engine's capacity, or readers hold both
        banks. Allocates nothing. */
    bool adoptStagedBank (HoldBank& staged) noexcept;

    /** Any thread. What `restoreSnapshot` writes into a bank: the snapshot
        resampled linearly to `rate` and cut to `capacityFrames`, hashed and
        measured, ready. False, with the bank's fields empty, for a snapshot
        that is not valid or outside 44.1..192 kHz, or a bank whose vectors
        are shorter than the capacity. */
    static bool resampleSnapshotInto (const HoldAudioSnapshot& snapshot, double rate, std::uint64_t capacityFrames, HoldBank& bank) noexcept;

    /** Message thread (allocates the copy). A copy of the published bank;
        false, with an empty snapshot, when none is published or the audio
        thread kept it busy through four attempts. */
    bool createSnapshot (HoldAudioSnapshot& snapshot) const;

    /** Any thread that owns the bank's content (the audio thread, or a reader
        holding it): ready, a sane frame count and region, every sample
        finite, and the stored hash equal to the samples' hash. */
    bool verifyBankIntegrity (std::uint64_t bank) const noexcept;

    /** Audio thread. One stored frame; false, with zeros, for a bank of 2 or
        more or a frame at or beyond the capacity. */
    bool readStoredFrame (std::uint64_t bank, std::uint64_t frame, float& left, float& right) const noexcept
    {
        if (bank >= 2 || frame >= capacity || !isPrepared())
        {
            left = right = 0.0f;
            return false;
        }

        const auto& b = banks[static_cast<std::size_t> (bank)];
        left = b.left[static_cast<std::size_t> (frame)];
        right = b.right[static_cast<std::size_t> (frame)];
        return true;
    }

    /**
        Audio thread. The voices' read of a few held frames whose region the
        caller has checked against the bank's frame count. Consecutive frames
        are read as one run that must end below the capacity; others are each
        checked against the capacity. On failure every output is 0.
    */
    template <std::size_t Count>
    bool readStoredStereoFramesPrevalidated (std::uint64_t bank,
                                             const std::array<std::uint64_t, Count>& frames,
                                             std::array<float, Count>& left,
                                             std::array<float, Count>& right) const noexcept
    {
        const auto fail = [&]
        {
            left.fill (0.0f);
            right.fill (0.0f);
            return false;
        };

        if (bank >= 2 || !isPrepared())
            return fail();

        bool consecutive = true;
        for (std::size_t k = 1; k < Count; ++k)
            consecutive = consecutive && frames[k] == frames[k - 1] + 1;

        if (consecutive)
        {
            if (frames[0] >= capacity || capacity - frames[0] < Count)
                return fail();
        }
        else
        {
            for (std::size_t k = 0; k < Count; ++k)
                if (frames[k] >= capacity)
                    return fail();
        }

        const auto& b = banks[static_cast<std::size_t> (bank)];
        for (std::size_t k = 0; k < Count; ++k)
        {
            left[k] = b.left[static_cast<std::size_t> (frames[k])];
            right[k] = b.right[static_cast<std::size_t> (frames[k])];
        }
        return true;
    }

    /** Audio thread: the bank voices play, -1 none. */
    std::int64_t getActiveBank() const noexcept { return activeBank; }

    /** Any thread: the bank a save may copy, -1 none. */
    std::int64_t getPublishedBank() const noexcept { return publishedBank.load (std::memory_order_acquire); }

    /** Audio thread (or a holder of the bank's lock). */
    const HoldBank& getBank (std::size_t index) const noexcept { return banks[index < 2 ? index : 0]; }

    State getState() const noexcept { return state; }
    bool isCapturing() const noexcept { return capturing; }
    std::int64_t getCaptureBank() const noexcept { return captureBank; }
    std::uint64_t getFailedCaptures() const noexcept { return failedCaptures; }
    std::uint64_t getMinCaptureFrames() const noexcept { return minCaptureFrames; }
    std::uint64_t getFallbackFrames() const noexcept { return fallbackFrames; }
    std::uint64_t getCapacityFrames() const noexcept { return capacity; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getCaptureCounter() const noexcept { return captureCounter; }

    /** Both banks sized to a non-zero capacity. */
    bool isPrepared() const noexcept;

    /** The fade length kept with n frames held at this rate: 0 below 4
        frames; otherwise 8 % of n, at least 2 ms and at most 25 ms, neither
        bound above a quarter of n. */
    static std::uint32_t edgeFadeFramesFor (std::uint64_t frameCount, double sampleRate) noexcept;

    /** FNV-1a, from `contentHashStart`, over each frame's left then right
        float, least significant byte first. */
    static std::uint64_t hashFrame (std::uint64_t hash, float left, float right) noexcept;

private:
    /** The slices newest first, from a history that offers `size()` and
        `operator[]` (oldest at 0), or `count` and `slices`. */
    template <typename SliceHistory>
    static std::size_t newestFirst (const SliceHistory& history, std::array<HoldSliceCandidate, 16>& out) noexcept
    {
        const auto take = [&out] (std::size_t held, const auto& sliceAt)
        {
            const auto n = held < out.size() ? held : out.size();
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto& s = sliceAt (held - 1 - i);
                out[i] = {s.valid, s.startFrame, s.endFrame, s.id};
            }
            return n;
        };

        if constexpr (requires { history.size(); history[std::size_t{}]; })
            return take (static_cast<std::size_t> (history.size()), [&history] (std::size_t i) -> decltype (auto)
                         { return history[i]; });
        else
            return take (static_cast<std::size_t> (history.count), [&history] (std::size_t i) -> decltype (auto)
                         { return history.slices[i]; });
    }

    /** A restore's first step: locks the bank to fill (the one not active,
        else the other) and empties everything as prepare does; -1 when
        readers hold both banks. */
    std::int64_t takeBankForRestore() noexcept;
    /** A restore's last step: the filled bank becomes active and published. */
    void holdRestoredBank (std::size_t target) noexcept;
    /** The capture bank becomes the active and published bank. */
    void completeCapture() noexcept;

    friend struct HoldSampleEngineTestAccess; // holds a bank for reading in tests

    /** Takes the bank for reading (n -> n + 1); false while it is written. */
    bool tryLockForReading (std::size_t bank) const noexcept;
    void unlockReading (std::size_t bank) const noexcept { bankLocks[bank].fetch_sub (1, std::memory_order_release); }

    /** Takes the bank for writing (0 -> -1); false while readers hold it. */
    bool tryLockForWriting (std::size_t bank) noexcept;
    void unlockWriting (std::size_t bank) noexcept { bankLocks[bank].store (0, std::memory_order_release); }

    /** The running capture, if any, stops: its bank is unlocked and the
        capture fields return to idle. */
    void cancelCapture() noexcept;

    /** Unpublishes, cancels a capture, clears every bank it can lock. */
    void emptyEverything() noexcept;

    std::array<HoldBank, 2> banks;
    mutable std::array<std::atomic<std::int32_t>, 2> bankLocks{};
    std::uint64_t capacity = 0;
    double sampleRate = 0.0;
    std::int64_t activeBank = -1;
    std::atomic<std::int64_t> publishedBank{-1};

    bool capturing = false;
    std::int64_t captureBank = -1;
    std::uint8_t captureSourceKind = 3;
    std::uint64_t captureStart = 0;
    std::uint64_t captureLength = 0;
    std::uint64_t captureSliceId = 0;
    std::uint64_t captureSeed = 0;
    std::uint64_t framesCopied = 0;
    std::uint64_t captureHash = contentHashStart;
    double captureEnergy = 0.0;
    float capturePeak = 0.0f;

    State state = State::empty;
    std::uint64_t captureCounter = 0;
    std::uint64_t failedCaptures = 0;
    std::uint64_t minCaptureFrames = 0; ///< 100 ms
    std::uint64_t fallbackFrames = 0;   ///< 500 ms
};
} // namespace marlume::fx

#pragma once

#include "common/SingleSlotMailbox.h"
#include "fx/HoldAudioSnapshot.h"

#include <atomic>
#include <memory>

namespace marlume::fx
{
/**
    The side of a rack effect that holds frozen audio which the plug-in state
    saves and restores (the micro-grain effect's hold). The DSP engine finds
    carriers in the published chain (a processor that is also a carrier; its
    slot identity is the processor's) and talks to them from the message thread;
    the effect itself only ever changes its held audio on the audio thread.

    Restore and clear. The message thread never writes into an effect the
    audio thread is running. `requestHoldRestore` and `requestHoldClear` post
    a `Request` into a single-slot mailbox; the effect calls
    `takeHoldRequest` at the start of its next block and applies it there:
    first return the hold to the state its prepare leaves it in, then, for a
    restore, refill it from the request's audio. A newer request replaces one
    still waiting, so a clear followed by a restore arrives as one restore
    (which clears first anyway). The request stays owned by the message
    thread, which frees it after the audio thread has reported it done; the
    audio thread only reads it.

    Reading the held audio. The message thread copies the held audio through
    `createHoldSnapshot`, which holds shared read access (`access` > 0) while
    it calls the effect's `copyHeldAudio`. The audio thread applies a request
    only under exclusive write access (`access` == -1), taken with one
    compare-and-swap: when a reader is copying, the request simply stays in
    the mailbox for a later block, so the audio thread never waits and never
    writes audio a reader is copying. Captures the effect makes on its own
    keep to the hold engine's per-bank reader and writer flags, which
    `copyHeldAudio` honours in the same way. While a request waits, the
    snapshot answers from the request itself: a state saved before the audio
    thread ran again still carries the audio just restored (or none after a
    clear).

    Acceptance. The engine counts a restore when it posts it, so
    `acceptsHoldAudio` (message thread) must answer exactly what the audio
    side's restore will accept: an effect refuses there what it would refuse
    later, and accepts later whatever it accepted here.

    Threads: every public function is message thread only, and callers
    serialise them (the processor's state-work lock); `hasHoldRequestWaiting`
    is any thread; `takeHoldRequest` is audio thread only, lock-free and
    allocation-free.
*/
class HoldAudioCarrier
{
public:
    /** What the audio thread does with the hold at its next block. */
    struct Request
    {
        bool restores = false;     ///< false: clear only
        HoldAudioSnapshot audio;   ///< the audio to hold when restores
    };

    HoldAudioCarrier() = default;
    virtual ~HoldAudioCarrier() = default;
    HoldAudioCarrier (const HoldAudioCarrier&) = delete;
    HoldAudioCarrier& operator= (const HoldAudioCarrier&) = delete;

    /** Whether a restore of this audio would be applied (the effect is
        prepared and takes the audio's rate and length). */
    virtual bool acceptsHoldAudio (const HoldAudioSnapshot& audio) const = 0;

    /** Posts a restore of the audio; replaces a request still waiting. */
    void requestHoldRestore (HoldAudioSnapshot audio);

    /** Posts a clear; replaces a request still waiting. */
    void requestHoldClear();

    /** The audio the effect holds, or will hold once a waiting request is
        applied. False, with an empty snapshot, when nothing is held or the
        audio thread kept the hold busy for longer than a short wait. */
    bool createHoldSnapshot (HoldAudioSnapshot& destination) const;

    /** Frees requests the audio thread has finished with. */
    void collectFinishedHoldRequests() { requests.collectGarbage(); }

    /** Any thread. True while a posted request waits for the audio thread. */
    bool hasHoldRequestWaiting() const noexcept { return requests.hasPending(); }

protected:
    /** Message thread, while a restore is being posted, under shared read
        access (so the audio thread is not applying a request meanwhile, and
        the next restore it applies is this one): the effect may do here,
        off the audio thread, the work that would make applying the audio
        expensive at a block start. Nothing by default. */
    virtual void stageHoldRestore (const HoldAudioSnapshot& audio) { (void)audio; }

    /** Message thread, under shared read access: copies the held audio.
        Must not read anything the audio thread may be writing at the time
        (the hold engine's bank flags guard captures). */
    virtual bool copyHeldAudio (HoldAudioSnapshot& destination) const = 0;

    /** Audio thread, at the start of a block. Calls apply (const Request&)
        with the waiting request under exclusive write access; true when it
        did. Nothing waiting, or a reader copying: returns false at once and
        the request stays for a later block. */
    template <typename Apply>
    bool takeHoldRequest (Apply&& apply) noexcept
    {
        if (! requests.hasPending())
            return false;

        auto expected = 0;
        if (! access.compare_exchange_strong (expected, writing, std::memory_order_acquire, std::memory_order_relaxed))
            return false;

        const auto took = requests.consume ([&apply] (const Request& request) { apply (request); });
        access.store (0, std::memory_order_release);
        return took;
    }

private:
    static constexpr int writing = -1;

    bool tryBeginReading() const noexcept;
    void beginReading() const noexcept;
    void endReading() const noexcept { access.fetch_sub (1, std::memory_order_release); }
    void post (std::unique_ptr<Request> request);

    dsp::SingleSlotMailbox<Request> requests;
    const Request* lastPosted = nullptr;   ///< message thread; alive while it waits
    mutable std::atomic<int> access { 0 }; ///< readers (> 0), the audio thread applying (-1) or free (0)
};
} // namespace marlume::fx

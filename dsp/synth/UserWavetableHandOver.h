#pragma once

#include "wavetable/UserWavetableExchange.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace marlume::dsp
{

/** The DSP engine's side of the user-wavetable exchange: the exchange itself,
    the pair most recently offered by the message thread, and the audio thread's
    crossfade bookkeeping that decides when old tables may be freed.

    Data flow. The message thread calls publish() with a new pair; the pair is
    remembered in pendingTables and offered to the exchange, which may refuse it
    for lack of room (then collectRetired(), called on every publication tick,
    offers it again). At the start of a block the audio thread calls
    takeCurrent(): when the current snapshot's revision is new it gives the
    synth the raw table pointers (the voices start crossfading) and starts
    counting crossfadeLength samples. After the synth has rendered, finishBlock()
    counts the block down; when the count reaches 0 the synth is told to end its
    transitions and the revision is acknowledged, which lets the message thread
    free every older snapshot. A newer pair arriving during a crossfade restarts
    the count for the newer revision; only that one is acknowledged.

    prepare() runs with the audio thread stopped: it hands the synth the pending
    pair without a crossfade and collapses the exchange to one live snapshot.

    Synth is any type with
        void setUserWavetables (const std::array<const Table*, 2>&)
        void finishUserWavetableTransitions()
    (the synth engine in the product, a recorder in tests).

    Threads: publish(), collectRetired() and prepare() on the message thread,
    serialised by userWavetableLock (taken before the exchange's own mutex,
    never by the audio thread). takeCurrent() and finishBlock() on the audio
    thread; they take no lock, allocate nothing and never throw.
*/
template <typename Table = wavetable::UserWavetable>
class UserWavetableHandOver
{
public:
    using Exchange = wavetable::BasicUserWavetableExchange<Table>;
    using TablePair = typename Exchange::TablePair;

    static constexpr std::uint64_t defaultCrossfadeLength = 960;

    /** initialRevision: see BasicUserWavetableExchange (0 in the product). */
    explicit UserWavetableHandOver (std::uint64_t initialRevision = 0) noexcept
        : userWavetables (initialRevision)
    {
    }

    /** Crossfade length for a sample rate: max (1, ceil (0.02 * rate)), or 960
        when the rate is not finite and positive. */
    static std::uint64_t crossfadeLengthFor (double sampleRate) noexcept
    {
        if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
            return defaultCrossfadeLength;

        const auto samples = std::ceil (0.02 * sampleRate);
        if (samples >= 1.8e19)
            return std::numeric_limits<std::uint64_t>::max();
        return samples < 1.0 ? 1 : static_cast<std::uint64_t> (samples);
    }

    /** Message thread: offers a new pair. A refused pair stays pending and is
        offered again by collectRetired(). */
    void publish (TablePair tables)
    {
        const std::lock_guard<std::mutex> lock (userWavetableLock);
        pendingTables = std::move (tables);
        userWavetables.publish (pendingTables);
    }

    /** Message thread: frees what the audio thread has finished with, then
        offers the pending pair again. */
    void collectRetired()
    {
        const std::lock_guard<std::mutex> lock (userWavetableLock);
        userWavetables.collectRetired();
        userWavetables.publish (pendingTables);
    }

    /** Message thread, audio thread stopped. Throws std::overflow_error when no
        revision is left. */
    template <typename Synth>
    void prepare (double sampleRate, Synth& synth)
    {
        const std::lock_guard<std::mutex> lock (userWavetableLock);

        crossfadeLength = crossfadeLengthFor (sampleRate);
        crossfadeRemaining = 0;
        pendingRevision = 0;
        transitionStarted = false;
        acknowledgementPending = false;

        if (userWavetables.getCurrentRevision() == 0 && pendingTables[0] == nullptr && pendingTables[1] == nullptr)
            return;

        synth.setUserWavetables (typename Exchange::RawTablePair { nullptr, nullptr });
        synth.finishUserWavetableTransitions();

        const auto result = userWavetables.replaceWhileQuiescent (pendingTables);
        if (result.status > wavetable::UserWavetablePublicationStatus::unchanged)
            throw std::overflow_error ("User wavetable publication revision exhausted.");

        const auto& snapshot = userWavetables.acquireCurrent();
        synth.setUserWavetables (Exchange::rawTables (snapshot));
        synth.finishUserWavetableTransitions();

        appliedUserWavetableRevision = snapshot.revision;

        if (snapshot.revision >= userWavetables.getAcknowledgedRevision())
            userWavetables.acknowledge (snapshot.revision);

        userWavetables.collectRetired();
    }

    /** Audio thread, start of a block: hands a newly published pair to the synth. */
    template <typename Synth>
    void takeCurrent (Synth& synth) noexcept
    {
        const auto& snapshot = userWavetables.acquireCurrent();

        if (snapshot.revision == appliedUserWavetableRevision)
            return;

        synth.setUserWavetables (Exchange::rawTables (snapshot));
        appliedUserWavetableRevision = snapshot.revision;

        if (transitionStarted && snapshot.revision <= pendingRevision)
            return;

        transitionStarted = true;
        acknowledgementPending = true;
        pendingRevision = snapshot.revision;
        crossfadeRemaining = crossfadeLength;
    }

    /** Audio thread, after the synth has rendered numSamples: counts the
        crossfade down and acknowledges its revision when it has ended. */
    template <typename Synth>
    void finishBlock (Synth& synth, int numSamples) noexcept
    {
        if (! acknowledgementPending)
            return;

        if (numSamples >= 1)
        {
            const auto n = static_cast<std::uint64_t> (numSamples);
            crossfadeRemaining = crossfadeRemaining > n ? crossfadeRemaining - n : 0;
        }

        if (crossfadeRemaining != 0)
            return;

        synth.finishUserWavetableTransitions();

        if (pendingRevision >= userWavetables.getAcknowledgedRevision()
            && userWavetables.acquireCurrent().revision >= pendingRevision)
        {
            userWavetables.acknowledge (pendingRevision);
            acknowledgementPending = false;
        }
    }

    std::uint64_t getAppliedRevision() const noexcept     { return appliedUserWavetableRevision; }
    std::uint64_t getCrossfadeLength() const noexcept     { return crossfadeLength; }
    bool isAcknowledgementPending() const noexcept        { return acknowledgementPending; }
    const Exchange& getExchange() const noexcept          { return userWavetables; }

private:
    Exchange userWavetables;

    // Audio thread, except in prepare() while the audio thread is stopped.
    std::uint64_t crossfadeLength = defaultCrossfadeLength;
    std::uint64_t crossfadeRemaining = 0;
    std::uint64_t pendingRevision = 0;
    bool transitionStarted = false;
    bool acknowledgementPending = false;

    TablePair pendingTables;           // under userWavetableLock
    std::mutex userWavetableLock;
    std::uint64_t appliedUserWavetableRevision = 0;
};

} // namespace marlume::dsp

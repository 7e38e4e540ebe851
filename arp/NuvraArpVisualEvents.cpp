/*
 * Carries generated notes from the audio thread to the view as timestamped events. publish turns
 * the block's messages into events and hands them to post, which fills a slot and only then
 * advances writeCount; pop copies a slot and only then advances readCount. A slot must be complete
 * before its counter moves, since the counters are all that tells the other side it may touch it.
 * The parity of the epoch, changed by setConsumerActive, decides whether the producer posts.
 */
#include "arp/NuvraArpVisualEvents.h"

namespace marlume::arp
{
bool NuvraArpVisualEvents::post (const Event& event) noexcept
{
    const auto write = writeCount.load (std::memory_order_relaxed);

    // Unsigned subtraction stays right when the counters wrap: write 5 and read 4294967290 give 11
    // pending entries.
    if (write - readCount.load (std::memory_order_acquire) >= capacity)
    {
        droppedCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    events[write % capacity] = event;
    writeCount.store (write + 1, std::memory_order_release);
    return true;
}

void NuvraArpVisualEvents::postClear() noexcept
{
    const auto currentEpoch = epoch.load (std::memory_order_acquire);
    if (currentEpoch % 2 == 1)
        post ({0, 0.0, currentEpoch, 0, 0, clearKind});
}

void NuvraArpVisualEvents::publish (const ScheduledMidiBlock& block, const TransportSnapshot& transport) noexcept
{
    const auto currentEpoch = epoch.load (std::memory_order_acquire);
    if (currentEpoch % 2 == 0)
        return;

    if (transport.isNonRealtime)
    {
        if (!offlineClearPosted)
            post ({0, 0.0, currentEpoch, 0, 0, clearKind});
        offlineClearPosted = true;
        return;
    }

    offlineClearPosted = false;
    const auto rate = transport.sampleRate > 0.0 ? transport.sampleRate : 44100.0;

    for (const auto& message : block)
    {
        // An offset of 240 samples at 48 kHz puts the event 0.005 seconds after the block's start.
        post ({message.noteId,
               transport.freeRunSeconds + message.sampleOffset / rate,
               currentEpoch,
               message.note,
               message.velocity,
               message.noteOn ? noteOnKind : noteOffKind});
    }

    newestTimeSeconds.store (transport.freeRunSeconds + transport.numSamples / rate, std::memory_order_relaxed);
}

void NuvraArpVisualEvents::setConsumerActive (bool active) noexcept
{
    const auto current = epoch.load (std::memory_order_relaxed);
    if ((current % 2 == 1) != active)
        epoch.store (current + 1, std::memory_order_release);
}

bool NuvraArpVisualEvents::pop (Event& destination) noexcept
{
    const auto read = readCount.load (std::memory_order_relaxed);
    if (read == writeCount.load (std::memory_order_acquire))
        return false;

    destination = events[read % capacity];
    readCount.store (read + 1, std::memory_order_release);
    return true;
}

void NuvraArpVisualEvents::discardPending() noexcept
{
    const auto read = readCount.load (std::memory_order_relaxed);
    const auto write = writeCount.load (std::memory_order_acquire);
    const auto pending = write - read;
    // Moves readCount up to the write position seen above, so events posted meanwhile stay in the
    // ring.
    readCount.store (read + (pending < capacity ? pending : capacity), std::memory_order_release);
}
} // namespace marlume::arp

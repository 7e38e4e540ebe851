#pragma once

#include "common/SingleProducerRing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace marlume::product
{
/**
    Carries the on-screen keyboard's notes to the audio thread without a lock.

    The keyboard component calls the processor's juce::MidiKeyboardState on the
    message thread; this listener turns each note into a three-byte event in a
    single-producer, single-consumer ring. The audio thread drains the ring into
    the block's MIDI at sample 0. A full ring drops the newest event and counts
    it; an ended note that is dropped is caught by the keyboard's own
    all-notes-off on focus loss.

    handleNoteOn/handleNoteOff: the thread that plays the keyboard state (one
    producer). drainInto: audio thread (one consumer); no allocation beyond the
    MIDI buffer's own reservation.
*/
class KeyboardEventQueue final : public juce::MidiKeyboardState::Listener
{
public:
    static constexpr int capacity = 1024;

    /** Events added to one block at most; the rest wait for the next block,
        so the host's MIDI buffer never has to grow on the audio thread. */
    static constexpr int maximumEventsPerBlock = 64;

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    /** Audio thread. Adds up to maximumEventsPerBlock queued events to the
        buffer at sample 0, oldest first. */
    void drainInto (juce::MidiBuffer& midi) noexcept;

    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    struct Event
    {
        std::array<std::uint8_t, 3> bytes {};
    };

    void push (std::uint8_t status, int channel, int note, float velocity) noexcept;

    // One slot of the ring always stays empty: capacity events fit.
    SingleProducerRing<Event, capacity + 1> ring;
    std::atomic<std::uint64_t> dropped { 0 };
};
} // namespace marlume::product

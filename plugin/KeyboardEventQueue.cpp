/*
 * Turns on-screen key presses and releases into three-byte MIDI messages, queues them in the ring
 * and later hands them to the audio block's buffer.
 */
#include "plugin/KeyboardEventQueue.h"

#include <cmath>

namespace marlume::product
{
void KeyboardEventQueue::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (0x90, channel, note, velocity);
}

void KeyboardEventQueue::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (0x80, channel, note, velocity);
}

void KeyboardEventQueue::push (std::uint8_t status, int channel, int note, float velocity) noexcept
{
    const auto clampedChannel = juce::jlimit (1, 16, channel);
    const auto clampedNote = juce::jlimit (0, 127, note);
    // The finite test comes first because jlimit lets NaN through, and rounding NaN gives no
    // defined number.
    const auto safeVelocity = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : 0.0f;
    auto velocityByte = (int) std::lround (safeVelocity * 127.0f);
    if (status == 0x90)
        velocityByte = juce::jmax (1, velocityByte); // a note-on of velocity 0 would read as a note-off

    // Channel 10, note 60, velocity 0.5 gives 0x99, 60, 64 for a note-on: 63.5 rounds up.
    const Event event { { (std::uint8_t) (status | (clampedChannel - 1)), (std::uint8_t) clampedNote, (std::uint8_t) velocityByte } };
    if (! ring.push (event))
        dropped.fetch_add (1, std::memory_order_relaxed);
}

void KeyboardEventQueue::drainInto (juce::MidiBuffer& midi) noexcept
{
    Event event;
    // The count is tested before pop, so an event beyond the limit stays queued.
    for (int added = 0; added < maximumEventsPerBlock && ring.pop (event); ++added)
        midi.addEvent (event.bytes.data(), 3, 0);
}
} // namespace marlume::product

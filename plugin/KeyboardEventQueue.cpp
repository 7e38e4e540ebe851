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
    const auto write = writePosition.load (std::memory_order_relaxed);
    const auto read = readPosition.load (std::memory_order_acquire);

    if (write - read >= (std::uint32_t) capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    const auto clampedChannel = juce::jlimit (1, 16, channel);
    const auto clampedNote = juce::jlimit (0, 127, note);
    const auto safeVelocity = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : 0.0f;
    auto velocityByte = (int) std::lround (safeVelocity * 127.0f);
    if (status == 0x90)
        velocityByte = juce::jmax (1, velocityByte); // a note-on of velocity 0 would read as a note-off

    auto& event = ring[write % (std::uint32_t) capacity];
    event.bytes = { (std::uint8_t) (status | (clampedChannel - 1)), (std::uint8_t) clampedNote, (std::uint8_t) velocityByte };
    writePosition.store (write + 1, std::memory_order_release);
}

void KeyboardEventQueue::drainInto (juce::MidiBuffer& midi) noexcept
{
    auto read = readPosition.load (std::memory_order_relaxed);
    const auto write = writePosition.load (std::memory_order_acquire);

    for (int added = 0; read != write && added < maximumEventsPerBlock; ++read, ++added)
    {
        const auto& event = ring[read % (std::uint32_t) capacity];
        midi.addEvent (event.bytes.data(), 3, 0);
    }

    readPosition.store (read, std::memory_order_release);
}
} // namespace marlume::product

#include "arp/ArpModeRouter.h"

#include "arp/ChannelMessage.h"
#include "arp/MidiWriter.h"
#include "common/OrderedMidiWriter.h"

#include <cstdint>

namespace marlume::arp
{
namespace
{
constexpr int sustainOn = 127;

bool isMpeFanOutController (const ChannelMessage& message) noexcept
{
    return message.isController (ChannelMessage::sustainPedal) || (message.channel == 1 && message.isAllNotesOrSoundOff());
}

// Every event at its own position; unlike MidiBuffer::addEvents this keeps
// events whatever their position. In time order, so a block full of events
// costs one pass, not one search per event.
void appendAll (juce::MidiBuffer& out, const juce::MidiBuffer& in) noexcept
{
    common::OrderedMidiWriter writer (out);
    for (const auto event : in)
        writer.add (event.data, event.numBytes, event.samplePosition);
}

void writeController (common::OrderedMidiWriter& writer, int channel, int controller, int value, int position) noexcept
{
    const std::uint8_t bytes[3] { (std::uint8_t) (0xb0 | ((channel - 1) & 0x0f)),
                                  (std::uint8_t) (controller & 0x7f),
                                  (std::uint8_t) (value & 0x7f) };
    writer.add (bytes, 3, position);
}
} // namespace

void ArpModeRouter::prepare (int maximumBlockSize)
{
    reservedBytes = workBufferBytesFor (maximumBlockSize);
    switchBuffer.ensureSize (reservedBytes);
    mpeBuffer.ensureSize (reservedBytes);
    reset();
}

void ArpModeRouter::reset() noexcept
{
    heldNotes.reset();
    switchBuffer.clear();
    mpeBuffer.clear();
    previousArpEnabled = false;
    previousClassic = false;
    previousMpe = false;
}

void ArpModeRouter::swapIn (juce::MidiBuffer& work, juce::MidiBuffer& midi) noexcept
{
    // The swap hands the caller's storage to this buffer: keep it reserved.
    work.swapWith (midi);
    work.ensureSize (reservedBytes);
}

void ArpModeRouter::rewriteForMpe (juce::MidiBuffer& midi, bool mpeEnabled) noexcept
{
    const auto changed = mpeEnabled != previousMpe;
    previousMpe = mpeEnabled;

    auto found = false;
    if (mpeEnabled && !changed)
        for (const auto event : midi)
            if ((found = isMpeFanOutController (ChannelMessage::read (event))))
                break;

    if (!changed && !found)
        return;

    mpeBuffer.clear();

    if (changed)
        for (int channel = 1; channel <= 16; ++channel)
            midi::appendController (mpeBuffer, channel, ChannelMessage::sustainPedal, 0, 0);

    common::OrderedMidiWriter writer (mpeBuffer);
    for (const auto event : midi)
    {
        const auto message = ChannelMessage::read (event);

        if (mpeEnabled && isMpeFanOutController (message))
        {
            // The master channel's pedal and panic reach every member
            // channel; a member channel's own pedal is dropped.
            if (message.channel == 1)
                for (int channel = 1; channel <= 16; ++channel)
                    writeController (writer, channel, message.data1, message.data2, event.samplePosition);
            continue;
        }

        writer.add (event.data, event.numBytes, event.samplePosition);
    }

    swapIn (mpeBuffer, midi);
}

void ArpModeRouter::pressHeldNotesAgain (juce::MidiBuffer& midi, const TransportSnapshot& transport) noexcept
{
    switchBuffer.clear();

    for (int channel = 1; channel <= 16; ++channel)
        if (heldNotes.isSustainPedalDown (channel))
            midi::appendController (switchBuffer, channel, ChannelMessage::sustainPedal, sustainOn, 0);

    for (const auto& lane : heldNotes.getPlayedOrder())
    {
        midi::appendNoteOn (switchBuffer, lane.channel, lane.note, lane.velocity, 0);

        // Held by the pedal only: released at once, so the re-sent pedal
        // keeps it as it was.
        if (!lane.keyDown)
            midi::appendNoteOff (switchBuffer, lane.channel, lane.note, 0);
    }

    appendAll (switchBuffer, midi);
    heldNotes.process (midi, transport.samplePosition);
    swapIn (switchBuffer, midi);
}

void ArpModeRouter::silenceBeforeBlock (juce::MidiBuffer& midi) noexcept
{
    // MidiBuffer files a new event after those already at its position, so
    // the prefix goes in first and the block after it.
    switchBuffer.clear();

    for (int channel = 1; channel <= 16; ++channel)
    {
        midi::appendController (switchBuffer, channel, ChannelMessage::sustainPedal, 0, 0);
        midi::appendController (switchBuffer, channel, ChannelMessage::allNotesOff, 0, 0);
    }

    appendAll (switchBuffer, midi);
    swapIn (switchBuffer, midi);
}

void ArpModeRouter::process (juce::MidiBuffer& midi,
                             const TransportSnapshot& transport,
                             bool arpEnabled,
                             bool useClassic,
                             NuvraArpEngine& nuvra,
                             ClassicArpEngine& classic,
                             const classic::Settings& classicSettings,
                             bool mpeEnabled) noexcept
{
    rewriteForMpe (midi, mpeEnabled);

    const auto switchOver = arpEnabled != previousArpEnabled || (arpEnabled && useClassic != previousClassic);

    if (switchOver)
    {
        pressHeldNotesAgain (midi, transport);
        nuvra.reset();
        classic.reset();
    }
    else
    {
        heldNotes.process (midi, transport.samplePosition);
    }

    previousArpEnabled = arpEnabled;
    previousClassic = useClassic;

    if (arpEnabled)
    {
        if (useClassic)
        {
            classic.process (midi, transport, classicSettings);
        }
        else
        {
            nuvra.setEnabled (true);
            nuvra.process (midi, transport);
        }
    }

    if (switchOver)
        silenceBeforeBlock (midi);
}
} // namespace marlume::arp

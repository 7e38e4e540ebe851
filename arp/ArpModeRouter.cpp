#include "arp/ArpModeRouter.h"

namespace marlume::arp
{
void ArpModeRouter::prepare()
{
    inputCopy.ensureSize (workBufferBytes);
    output.ensureSize (workBufferBytes);
    reset();
}

void ArpModeRouter::reset() noexcept
{
    lanes.reset();
    inputCopy.clear();
    output.clear();
    lastArpPower = false;
    lastClassicSelected = false;
    lastMpeEnabled = false;
}

void ArpModeRouter::process (juce::MidiBuffer& midi,
                             const TransportSnapshot&,
                             bool arpPower,
                             bool classicSelected,
                             NuvraArpEngine&,
                             ClassicArpEngine&,
                             const classic::Settings&,
                             bool mpeEnabled) noexcept
{
    // Track the held notes in every mode so that switching an arpeggiator on
    // starts from the keys already down.
    // Raw bytes only: building a juce::MidiMessage may allocate for long events.
    for (const auto metadata : midi)
    {
        if (metadata.numBytes != 3)
            continue;

        const auto status = metadata.data[0] & 0xf0;
        const auto channel = (metadata.data[0] & 0x0f) + 1;
        const auto data1 = metadata.data[1];
        const auto data2 = metadata.data[2];

        if (status == 0x90 && data2 > 0)
            lanes.noteOn (channel, data1);
        else if (status == 0x80 || (status == 0x90 && data2 == 0))
            lanes.noteOff (channel, data1);
        else if (status == 0xb0 && (data1 == 120 || data1 == 123))
            lanes.reset();
    }

    lastArpPower = arpPower;
    lastClassicSelected = classicSelected;
    lastMpeEnabled = mpeEnabled;
}
} // namespace marlume::arp

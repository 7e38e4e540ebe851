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
                             const TransportSnapshot& transport,
                             bool arpPower,
                             bool classicSelected,
                             NuvraArpEngine&,
                             ClassicArpEngine&,
                             const classic::Settings&,
                             bool mpeEnabled) noexcept
{
    // Track the held notes in every mode so that switching an arpeggiator on
    // starts from the keys already down.
    lanes.process (midi, transport.samplePosition);

    lastArpPower = arpPower;
    lastClassicSelected = classicSelected;
    lastMpeEnabled = mpeEnabled;
}
} // namespace marlume::arp

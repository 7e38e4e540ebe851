/*
 * Forwards the engine's calls to two arpeggiators, their router and the settings reader. A block
 * runs in two steps: the reader feeds the generative engine and returns the routing, then the
 * router rewrites the MIDI with it.
 */
#include "dsp/synth/ArpeggiatorSection.h"

namespace marlume::dsp
{
void ArpeggiatorSection::prepare (double sampleRate, int maximumBlockSize)
{
    nuvraArp.prepare (sampleRate, maximumBlockSize);
    classicArp.prepare (sampleRate, maximumBlockSize);
    arpRouter.prepare (maximumBlockSize);
}

void ArpeggiatorSection::reset() noexcept
{
    // On top of what a served request clears, this path drops the reader's pattern cache. A served
    // request keeps it, so it forces no regeneration.
    serveResetRequest();
    arpSettings.reset();
}

void ArpeggiatorSection::serveResetRequest() noexcept
{
    nuvraArp.reset();
    classicArp.reset();
    arpRouter.reset();
}

void ArpeggiatorSection::warmParameterReader (const ParameterReader& reader)
{
    ArpSettingsReader::warmParameterReader (reader);
}

void ArpeggiatorSection::process (juce::MidiBuffer& midi,
                                  const ParameterReader& reader,
                                  const modulation::TargetValueArray& targetValues,
                                  const arp::TransportSnapshot& transport,
                                  bool mpeEnabled) noexcept
{
    const auto routing = arpSettings.process (reader, targetValues, transport, nuvraArp, mpeEnabled);
    arpRouter.process (midi, transport, routing.arpPower, routing.classicSelected,
                       nuvraArp, classicArp, routing.classicSettings, routing.mpeEnabled);
}
} // namespace marlume::dsp

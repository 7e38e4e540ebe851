#pragma once

#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpSettings.h"
#include "arp/HeldNoteLaneManager.h"
#include "arp/NuvraArpEngine.h"
#include "arp/transport/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::arp
{
/**
    Chooses, per block, what the synth plays: the incoming notes, or the
    output of the arpeggiator in use. Rewrites the block's MIDI buffer in place.

    prepare, reset: message thread with audio stopped (reset also on the audio
    thread when it serves a reset request; it only clears). process: audio
    thread; works in the two buffers reserved by prepare.
*/
class ArpModeRouter
{
public:
    static constexpr size_t workBufferBytes = 2 * 1024 * 1024;

    void prepare();
    void reset() noexcept;

    void process (juce::MidiBuffer& midi,
                  const TransportSnapshot& transport,
                  bool arpPower,
                  bool classicSelected,
                  NuvraArpEngine& nuvra,
                  ClassicArpEngine& classic,
                  const classic::Settings& classicSettings,
                  bool mpeEnabled) noexcept;

    const HeldNoteLaneManager& getHeldNotes() const noexcept { return lanes; }

private:
    HeldNoteLaneManager lanes;
    juce::MidiBuffer inputCopy;
    juce::MidiBuffer output;
    bool lastArpPower = false;
    bool lastClassicSelected = false;
    bool lastMpeEnabled = false;
};
} // namespace marlume::arp

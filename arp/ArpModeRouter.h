#pragma once

#include <algorithm>

#include "arp/ClassicArpEngine.h"
#include "arp/ClassicArpSettings.h"
#include "arp/HeldNoteLaneManager.h"
#include "arp/NuvraArpEngine.h"
#include "arp/transport/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::arp
{
/**
    Decides, block by block, where the incoming MIDI goes: straight to the
    synth voices, into the generative arpeggiator or into the classic one.

    With MPE on, the sustain pedal and the all-notes-off and all-sound-off
    controllers of the master channel (1) reach all 16 channels, a member
    channel's own pedal is dropped, and turning MPE on or off releases the
    pedal on every channel.

    Every change of engine (power on or off, or the other engine chosen while
    the power is on) is made clean. The router's own lanes follow every key
    and pedal of the input, whichever engine runs; at a switch the block is
    rebuilt to press again the keys and pedals still held (a key held only by
    the pedal as a note-on followed by its note-off, under the re-sent pedal),
    both engines start from scratch, and the block that leaves begins, channel
    by channel, with sustain off and all-notes-off, so that whatever the old
    engine or the synth held stops before the new engine's first note. The
    lanes take in the block's input only, never the re-pressed copies, or
    each switch would double every held lane.

    A switch is only a change of what plays: the engine choice changing while
    the power is off is picked up when the power comes on.

    The block's MIDI travels by swapping storage: this router, both
    arpeggiators' outputs and the processor's block buffer trade buffers with
    one another every block. They all reserve workBufferBytesFor (the same
    maximum block), so a buffer handed over by a swap is always as large as
    its new owner needs and nothing grows on the audio thread.

    prepare: message thread with audio stopped (reserves both work buffers).
    reset: the same, or the audio thread serving a reset request; it only
    clears. process: audio thread; no lock, and no allocation once the
    buffers swapped with the caller's have been reserved.
*/
class ArpModeRouter
{
public:
    static constexpr size_t workBufferBytes = 2 * 1024 * 1024;
    static constexpr size_t workBufferBytesPerSample = 128;

    /** The reservation every buffer in the swap chain makes for blocks of up
        to maximumBlockSize samples. */
    static size_t workBufferBytesFor (int maximumBlockSize) noexcept
    {
        return std::max (workBufferBytes, workBufferBytesPerSample * (size_t) std::max (maximumBlockSize, 0));
    }

    void prepare (int maximumBlockSize);

    /** Forgets the held notes and the last block's choices; empties the work
        buffers, keeping their reservations. */
    void reset() noexcept;

    /** arpEnabled: the shared arpeggiator power; useClassic: the classic
        engine chosen; on return midi holds what the synth voices receive. */
    void process (juce::MidiBuffer& midi,
                  const TransportSnapshot& transport,
                  bool arpEnabled,
                  bool useClassic,
                  NuvraArpEngine& nuvra,
                  ClassicArpEngine& classic,
                  const classic::Settings& classicSettings,
                  bool mpeEnabled) noexcept;

    const HeldNoteLaneManager& getHeldNotes() const noexcept { return heldNotes; }

private:
    void rewriteForMpe (juce::MidiBuffer& midi, bool mpeEnabled) noexcept;
    void pressHeldNotesAgain (juce::MidiBuffer& midi, const TransportSnapshot& transport) noexcept;
    void silenceBeforeBlock (juce::MidiBuffer& midi) noexcept;
    void swapIn (juce::MidiBuffer& work, juce::MidiBuffer& midi) noexcept;

    HeldNoteLaneManager heldNotes;
    size_t reservedBytes = workBufferBytes;
    juce::MidiBuffer switchBuffer;
    juce::MidiBuffer mpeBuffer;
    bool previousArpEnabled = false;
    bool previousClassic = false;
    bool previousMpe = false;
};
} // namespace marlume::arp

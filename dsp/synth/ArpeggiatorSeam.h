#pragma once

#include "arp/NuvraArpVisualEvents.h"
#include "arp/SourcePatternSnapshot.h"
#include "arp/transport/TransportSnapshot.h"
#include "dsp/ParameterReader.h"
#include "modulation/ModulationTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::dsp
{
/**
    What the DSP engine asks of its arpeggiators: the generative and the
    classic arpeggiator, the router that chooses between them and the reader
    of their settings, seen as one part of the block.

    In a block the engine calls process once, after the synth has its control
    block and before the rack's MIDI events are copied: the part reads and
    modulates the arpeggiator settings and lets the router rewrite the block's
    MIDI in place; the synth and the rack then read the rewritten buffer. The
    product's implementation is ArpeggiatorSection; tests hand the engine a
    recording double.

    Threads: prepare, reset and warmParameterReader on the message thread with
    the audio thread stopped; serveResetRequest and process on the audio
    thread, without allocation or lock.
*/
class ArpeggiatorSeam
{
public:
    virtual ~ArpeggiatorSeam() = default;

    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;

    /** The engine's reset: the playback state returns to what prepare leaves,
        and the next block regenerates the generative source pattern. */
    virtual void reset() noexcept = 0;

    /** A reset request served at the start of a block: arpeggiators and
        router lose their held notes and playback state. */
    virtual void serveResetRequest() noexcept = 0;

    /** Audio thread, at the start of a block: the newest generative source
        pattern the message thread published. */
    virtual void takePublishedSourcePattern (const arp::SourcePatternSnapshot&) noexcept {}

    /** Source patterns generated on the audio thread so far (diagnosis). */
    virtual std::uint64_t getAudioThreadPatternGenerations() const noexcept { return 0; }

    /** Resolves, into the reader's cache, every id process may read,
        whatever the switches say. */
    virtual void warmParameterReader (const ParameterReader& reader) = 0;

    /** Stages 11 to 13 of a block: settings, then the router over the MIDI.
        targetValues are the block's values after the arpeggiator-scope
        evaluation; mpeEnabled is the synth control block's switch. */
    virtual void process (juce::MidiBuffer& midi,
                          const ParameterReader& reader,
                          const modulation::TargetValueArray& targetValues,
                          const arp::TransportSnapshot& transport,
                          bool mpeEnabled) noexcept = 0;

    /** The generative arpeggiator's visual-event ring for the editor (its
        consumer side: any thread), or null where there is none. */
    virtual arp::NuvraArpVisualEvents* getNuvraArpVisualEvents() noexcept { return nullptr; }

    /** Any thread, a relaxed read: the classic arpeggiator's step (0 to 31)
        being played, or -1 when its pattern is not running (or there is no
        classic arpeggiator). */
    virtual int getClassicArpDisplayStep() const noexcept { return -1; }
};
} // namespace marlume::dsp

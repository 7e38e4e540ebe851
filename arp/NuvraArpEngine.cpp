/*
 * Runs the arpeggiator for one block: the input updates the held and latched lanes, the selector
 * narrows them, and the scheduler turns them into notes. Lane tracking runs whether or not the
 * engine is enabled, so switching can happen at a block boundary with the keys known. wasEnabled
 * tells a steady state from a switch, and two lane snapshots record which notes the synth heard
 * directly and which were withheld from it. Output is built in a separate buffer, because the
 * input is still being read, and is then swapped with the caller's.
 */
#include "arp/NuvraArpEngine.h"

#include "arp/ArpModeRouter.h"

#include <algorithm>

namespace marlume::arp
{
namespace
{
void appendChannelMessage (juce::MidiBuffer& out, int status, int channel, int data1, int data2, int sampleOffset) noexcept
{
    const std::uint8_t bytes[3]{(std::uint8_t) (status | ((channel - 1) & 0x0f)),
                                (std::uint8_t) (data1 & 0x7f),
                                (std::uint8_t) (data2 & 0x7f)};
    out.addEvent (bytes, 3, sampleOffset);
}

void appendNoteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0x90, channel, note, velocity, sampleOffset);
}

void appendNoteOff (juce::MidiBuffer& out, int channel, int note, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0x80, channel, note, 0, sampleOffset);
}

void appendController (juce::MidiBuffer& out, int channel, int controller, int value, int sampleOffset) noexcept
{
    appendChannelMessage (out, 0xb0, channel, controller, value, sampleOffset);
}

// Controller 64 is the sustain pedal; value 0 releases it.
void appendAllChannelSustainOff (juce::MidiBuffer& out) noexcept
{
    for (int channel = 1; channel <= 16; ++channel)
        appendController (out, channel, 64, 0, 0);
}

// Sustain goes off first because a receiver may hold notes through controller 123, all notes off,
// while the pedal is down. Controller 120, all sound off, then cuts what still rings.
void appendPanicMidi (juce::MidiBuffer& out) noexcept
{
    appendAllChannelSustainOff (out);

    for (int channel = 1; channel <= 16; ++channel)
    {
        appendController (out, channel, 123, 0, 0);
        appendController (out, channel, 120, 0, 0);
    }
}

// Messages are appended in the block's own order, which the buffer keeps for equal offsets.
void appendScheduledMidi (juce::MidiBuffer& out, const ScheduledMidiBlock& block) noexcept
{
    for (const auto& message : block)
    {
        if (message.noteOn)
            appendNoteOn (out, message.channel, message.note, message.velocity, message.sampleOffset);
        else
            appendNoteOff (out, message.channel, message.note, message.sampleOffset);
    }
}

// Every event of the input at its own offset, but notes and sustain pedal
// only when asked. System exclusive always passes.
void appendTransparentInput (juce::MidiBuffer& out, const juce::MidiBuffer& in, bool keepNotes, bool keepSustainPedal) noexcept
{
    for (const auto event : in)
    {
        // Longer events are system exclusive or meta data and skip the test. Other controllers,
        // pitch bend and pressure pass whatever the flags say.
        if (event.numBytes <= 3 && event.numBytes >= 1)
        {
            const auto status = event.data[0] & 0xf0;
            const auto isNote = status == 0x80 || status == 0x90;
            const auto isSustainPedal = status == 0xb0 && event.numBytes == 3 && event.data[1] == 64;

            if ((isNote && !keepNotes) || (isSustainPedal && !keepSustainPedal))
                continue;
        }

        out.addEvent (event.data, event.numBytes, event.samplePosition);
    }
}
} // namespace

void NuvraArpEngine::prepare (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maximumBlockSize = std::max (newMaximumBlockSize, 0);
    // The output trades storage with the router's and the processor's
    // buffers, so it reserves exactly what they do.
    outputMidiCapacity = ArpModeRouter::workBufferBytesFor (maximumBlockSize);
    outputMidi.ensureSize (outputMidiCapacity);
    cloneScheduler.prepare (sampleRate);
    reset();
}

// Shared by reset and panic. Settings and the source pattern are not touched, so both keep the
// current configuration.
void NuvraArpEngine::resetMembers() noexcept
{
    visualEvents.postClear();
    heldLanes.reset();
    latchLanes.reset();
    inputLaneSelector.reset();
    patternResetController.reset();
    cloneScheduler.reset();
}

void NuvraArpEngine::reset() noexcept
{
    resetMembers();
    outputMidi.clear();
    lastTransportSnapshot = {};
    lastPatternResetEvent = {};
    directOutputLanes.clear();
    swallowedInputLanes.clear();
    swallowedSustainPedalDown.fill (false);
    // A reset drops a panic that has not been sent yet, whereas panic below raises the flag.
    panicRequested.store (false, std::memory_order_relaxed);
    wasEnabled = false;
    restartPending = true;
}

void NuvraArpEngine::panic() noexcept
{
    resetMembers();
    directOutputLanes.clear();
    swallowedInputLanes.clear();
    swallowedSustainPedalDown.fill (false);
    lastPatternResetEvent = {};
    // Makes the next block either a takeover or a plain disabled block, not a hand-back, so the
    // withheld notes are not struck again after a panic.
    wasEnabled = false;
    restartPending = true;
    // Stored last with release order, paired with the exchange in process that consumes the
    // request once.
    panicRequested.store (true, std::memory_order_release);
}

void NuvraArpEngine::setInputLaneSelectionSettings (const InputLaneSelectionSettings& settings, std::uint32_t seed) noexcept
{
    inputLaneSelectionSettings = settings;
    inputLaneSelectionSettings.maxLanes = std::clamp (settings.maxLanes, 1, 16);
    // Keeps the low 24 bits, so seeds 5 and 0x1000005 select the same lanes.
    inputLaneSeed = seed & 0xFFFFFFu;
}

void NuvraArpEngine::setLatchMode (LatchMode mode) noexcept
{
    // A value outside the enum, such as one cast from a raw parameter, falls back to off.
    latchMode = (std::uint8_t)mode <= (std::uint8_t)LatchMode::replace ? mode : LatchMode::off;
}

void NuvraArpEngine::setPatternResetMode (PatternResetMode mode) noexcept
{
    patternResetMode = (std::uint8_t)mode <= (std::uint8_t)PatternResetMode::barSync ? mode : PatternResetMode::legatoReset;
}

void NuvraArpEngine::setSourcePatternSnapshot (const SourcePatternSnapshot& pattern, bool restartPlayback) noexcept
{
    sourcePattern = pattern;
    // A pending restart stays pending when a later call passes false; the next enabled block
    // consumes it.
    restartPending = restartPending || restartPlayback;
}

//==============================================================================
void NuvraArpEngine::process (juce::MidiBuffer& midi, const TransportSnapshot& transport) noexcept
{
    lastTransportSnapshot = transport;
    const auto panicNow = panicRequested.exchange (false, std::memory_order_acq_rel);

    lastPatternResetEvent = patternResetController.process (midi, transport, patternResetMode);

    // Must come before heldLanes.process: a latch switched on now copies the lanes held at the end
    // of the previous block. This block's note-ons then reach it through its own process call and
    // are not latched twice.
    latchLanes.beginBlock (latchMode, heldLanes.getPlayedOrder());
    heldLanes.process (midi, transport.samplePosition);
    latchLanes.process (midi, transport.samplePosition);
    // Runs after both managers have seen the events, so an empty latch copies the current held
    // lanes.
    latchLanes.finishBlock (heldLanes.getPlayedOrder());

    const auto latching = latchMode != LatchMode::off;
    inputLaneSelector.update (latching ? latchLanes.getSortedOrder() : heldLanes.getSortedOrder(),
                              latching ? latchLanes.getPlayedOrder() : heldLanes.getPlayedOrder(),
                              inputLaneSelectionSettings,
                              inputLaneSeed);

    // The first block after a switch to disabled takes the hand-back branch, which clears
    // wasEnabled, so later ones take the plain branch.
    if (enabled)
        processEnabled (midi, transport, panicNow);
    else if (wasEnabled)
        processHandBack (midi, transport, panicNow);
    else
        processDisabled (midi, panicNow);
}

void NuvraArpEngine::processEnabled (juce::MidiBuffer& midi, const TransportSnapshot& transport, bool panicNow) noexcept
{
    // The first enabled block restarts even without a request, since the pattern has not been
    // running.
    const auto restart = wasEnabled ? restartPending : true;
    const auto& scheduled = cloneScheduler.process (inputLaneSelector.getSortedOrder(), sourcePattern, transport,
                                                    lastPatternResetEvent, restart);
    visualEvents.publish (scheduled, transport);

    outputMidi.clear();
    if (panicNow)
        appendPanicMidi (outputMidi);

    // Taking over: the notes the synth received directly end now.
    if (!wasEnabled)
    {
        // The pedal goes up before the note-offs, otherwise the synth would sustain the notes
        // being ended.
        appendAllChannelSustainOff (outputMidi);
        for (const auto& lane : directOutputLanes)
            appendNoteOff (outputMidi, lane.channel, lane.note, 0);
    }

    // Keys and pedal are withheld because the scheduled notes replace them.
    appendTransparentInput (outputMidi, midi, false, false);
    appendScheduledMidi (outputMidi, scheduled);
    swapOutput (midi);

    // Remembers what the synth has not been told. Should the next block be disabled, the hand-back
    // starts from this state and passes that block's own events through.
    swallowedInputLanes = heldLanes.getPlayedOrder();
    for (int channel = 1; channel <= 16; ++channel)
        swallowedSustainPedalDown[(std::size_t)channel - 1] = heldLanes.isSustainPedalDown (channel);

    directOutputLanes.clear();
    wasEnabled = true;
    restartPending = false;
}

// Order matters at offset 0: pedals go up so the arpeggiator's notes can end, the flushed messages
// follow, and only then are the player's pedals and keys restored. The block's own input comes
// last, so a note-off in it finds its note already struck again.
void NuvraArpEngine::processHandBack (juce::MidiBuffer& midi, const TransportSnapshot& transport, bool panicNow) noexcept
{
    const auto& flushed = cloneScheduler.flush (transport, 0);
    visualEvents.publish (flushed, transport);

    outputMidi.clear();
    if (panicNow)
        appendPanicMidi (outputMidi);
    appendAllChannelSustainOff (outputMidi);
    appendScheduledMidi (outputMidi, flushed);

    for (int channel = 1; channel <= 16; ++channel)
        if (swallowedSustainPedalDown[(std::size_t)channel - 1])
            appendController (outputMidi, channel, 64, 127, 0);

    // The keys still held go back to the synth; a note the pedal holds is
    // struck and released at once, and the re-sent pedal keeps it sounding.
    const auto lastOffset = std::max (1, transport.numSamples) - 1;
    // Uses the snapshot from the last enabled block, not heldLanes, which already includes this
    // block's events. Its new note-ons would otherwise sound twice.
    for (const auto& lane : swallowedInputLanes)
    {
        // A note struck at sample 1000 in a block starting at 1512 gives -512 and is clamped to 0.
        // The upper bound matters when the transport has jumped back.
        const auto offset = (int)std::clamp<std::int64_t> (lane.noteOnSamplePosition - transport.samplePosition, 0, lastOffset);
        appendNoteOn (outputMidi, lane.channel, lane.note, lane.velocity, offset);

        if (lane.sustained && !lane.keyDown)
            appendNoteOff (outputMidi, lane.channel, lane.note, std::min (offset + 1, lastOffset));
    }

    appendTransparentInput (outputMidi, midi, true, true);
    swapOutput (midi);
    finishDisabledBlock();
}

// Without a panic the caller's buffer is left untouched and the input reaches the synth as it
// came.
void NuvraArpEngine::processDisabled (juce::MidiBuffer& midi, bool panicNow) noexcept
{
    if (panicNow)
    {
        outputMidi.clear();
        appendPanicMidi (outputMidi);
        appendTransparentInput (outputMidi, midi, true, true);
        swapOutput (midi);
    }

    finishDisabledBlock();
}

// Records the lanes the synth now holds directly, so a later takeover can end them. Nothing is
// withheld any more, so that record is emptied.
void NuvraArpEngine::finishDisabledBlock() noexcept
{
    directOutputLanes = heldLanes.getPlayedOrder();
    swallowedInputLanes.clear();
    swallowedSustainPedalDown.fill (false);
    wasEnabled = false;
}

void NuvraArpEngine::swapOutput (juce::MidiBuffer& midi) noexcept
{
    // outputMidi now holds the caller's old events; each path that writes to it clears it first.
    midi.swapWith (outputMidi);

    // The swap handed the caller's storage to the engine: grow it once to
    // the reserve, so later blocks never allocate.
    outputMidi.ensureSize (outputMidiCapacity);
}
} // namespace marlume::arp

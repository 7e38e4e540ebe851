#pragma once

#include "fx/RackMidiEventBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace marlume::dsp
{

/** Fills the block's RackMidiEventBlock from MIDI events, in buffer order.

    Each short event (at most 3 bytes) takes the next number of the engine's
    running sequence, which carries across blocks and wraps at 2^32. Long
    messages (system exclusive) are skipped without a number and without being
    counted. Events of size 0 or without data, and every short event after the
    512th, are counted in droppedCount (saturating) and still take a number.
    A negative sample position is written as 0 in both offsets; the timeline
    and beat positions stay 0 for the rack to fill. Only the events below
    `count` are written (each one whole); the rest keep whatever an earlier
    block left there, so a block kept by the engine costs nothing to restart.

    Threads: audio thread only; no allocation.
*/
class RackMidiEventWriter
{
public:
    /** Empties the block (count and droppedCount 0); sequence is the engine's running counter. */
    RackMidiEventWriter (fx::RackMidiEventBlock& block, std::uint32_t& sequence) noexcept;

    void add (const std::uint8_t* data, int size, int samplePosition) noexcept;

private:
    fx::RackMidiEventBlock& block;
    std::uint32_t& sequence;
};

/** Empties the block and copies the short events of the MIDI buffer into it. */
void copyRackMidiEvents (const juce::MidiBuffer& midi, fx::RackMidiEventBlock& block, std::uint32_t& sequence) noexcept;

} // namespace marlume::dsp

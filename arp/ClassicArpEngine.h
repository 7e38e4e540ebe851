#pragma once

#include "arp/ClassicArpActiveNotes.h"
#include "arp/ClassicArpNoteSelection.h"
#include "arp/ClassicArpSettings.h"
#include "arp/HeldNoteLaneManager.h"
#include "arp/VoiceLane.h"
#include "arp/transport/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace marlume::arp
{
/**
    The 32-step classic arpeggiator.

    A block is walked instant by instant, visiting only the samples where
    something happens: an input message, a step, the end of a note. At each
    instant the input messages due are taken first (notes and sustain pedal
    feed the engine's own held-note lanes and are swallowed, everything else
    passes at its position, system exclusive included), then a step plays
    when one is due, then the notes whose gate ran out end. Output is written
    into a buffer of the engine's own and swapped with the caller's at the
    end, so the block's MIDI is replaced sample-accurately.

    A step plays one note of the pool (or, for "Chord", one inversion of the
    held chord) chosen by ClassicArpNoteSelection, with the step's velocity
    blended with the key's, for the step's gate times the length. Ties carry
    notes into the next step; swing, groove, humanity and life bend timing
    and velocity from one xorshift stream, drawn in a fixed order so that the
    same input and settings always give the same notes.

    The pattern starts on a note-on (every one with start "Note", the first
    after all keys were up with "Legato" and "Song Position"), restarts on a
    host jump or loop wrap (and a host start with "Song Position", which lands
    it on the song's step grid), and returns to idle with its notes ended on
    an empty pool, an all-notes-off or all-sound-off, or a host stop, which
    also forgets held and latched notes.

    prepare: message thread with audio stopped (reserves the two MIDI
    buffers). reset: the same, or the audio thread serving a reset or an
    arpeggiator switch; it only clears. process: audio thread; no allocation
    once the buffers swapped with the caller's have been reserved, no lock.
    getDisplayStep: any thread.
*/
class ClassicArpEngine
{
public:
    using Note = ClassicArpNoteSelection::Note;

    static constexpr std::size_t scratchBytes = 64 * 1024;
    static constexpr std::uint32_t initialRandomState = 1655427u;
    static constexpr int maximumLatchedLanes = VoiceLaneCollection::capacity;

    ClassicArpEngine();

    void prepare (double sampleRate, int maximumBlockSize);

    /** The state prepare leaves, keeping the sample rate and the buffers'
        reservations: held and latched notes forgotten (no note-offs sent),
        counters and sample clock 0, idle, random state reset. */
    void reset() noexcept;

    /** One block; on return midi holds the engine's output. */
    void process (juce::MidiBuffer& midi, const TransportSnapshot& transport, const classic::Settings& settings) noexcept;

    static int orderIndex (int order, std::uint64_t step, int count, std::uint32_t random) noexcept
    {
        return ClassicArpNoteSelection::orderIndex (order, step, count, random);
    }

    /** The step shown as playing (0..31), -1 while idle. */
    int getDisplayStep() const noexcept { return displayStep.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate; }
    bool isRunning() const noexcept { return running; }
    int getActiveNoteCount() const noexcept { return activeNotes.size(); }
    const HeldNoteLaneManager& getHeldNotes() const noexcept { return heldNotes; }
    const VoiceLaneCollection& getLatchedLanes() const noexcept { return latchedLanes; }
    const ClassicArpNoteSelection& getNoteSelection() const noexcept { return noteSelection; }

private:
    void takeInput (const juce::MidiMessageMetadata& event, int offset, bool& sawNoteOn) noexcept;
    void applyInput (std::int64_t t, int offset, int keysBefore, bool sawNoteOn, const TransportSnapshot& transport) noexcept;
    void latchHeldNotes (int keysBefore) noexcept;
    void rebuildPool() noexcept;
    void stopAt (int offset) noexcept;
    void startAt (std::int64_t t, int offset, const TransportSnapshot& transport) noexcept;
    void emitStep (std::int64_t t, int offset) noexcept;
    double stepLengthInSamples() const noexcept;
    bool canStep() const noexcept;
    std::uint32_t nextRandom() noexcept;
    double nextUnit() noexcept;

    ClassicArpNoteSelection noteSelection;
    ClassicArpActiveNotes activeNotes;
    int lastStep = -1;
    std::atomic<std::int32_t> displayStep{-1};
    HeldNoteLaneManager heldNotes;
    VoiceLaneCollection latchedLanes;
    juce::MidiBuffer output;
    std::size_t outputBytes = 0;
    juce::MidiBuffer scratch;
    classic::Settings settings{};
    int stepPosition = 0;
    std::uint64_t stepCounter = 0;
    std::uint32_t randomState = initialRandomState;
    std::int64_t samplePosition = 0;
    double sampleRate = 44100.0;
    double tempo = 120.0;
    double nextStepSample = 0.0;
    bool running = false;
    bool finished = false;
    bool previousLatch = false;
    bool tieHold = false;
};
} // namespace marlume::arp

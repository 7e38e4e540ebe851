#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marlume::arp
{
/**
    Reads the timing of a Standard MIDI File as the classic arpeggiator's 32
    per-step groove offsets (fractions of a step, -0.45 to 0.45).

    Only the ticks of note-ons with a non-zero velocity count, on every track
    alike; nothing else of the file is kept. The earliest note-on is time
    zero, so step 1's offset is always 0. A note-on at h steps from it belongs
    to step k = h rounded to the nearest integer (halves to the even one) when
    -0.5 <= h < 31.5; the earliest note-on of a step sets its offset h - k,
    later ones and those past step 32 are dropped. Steps without a note keep
    offset 0.

    The parser works on the bytes in memory, in one linear pass per question
    (no pairing of note-ons with note-offs, no per-event allocation), so a
    crafted file costs time in proportion to its size. A track whose bytes
    end inside an event, or that holds a status byte no file may carry, ends
    there; what it held up to that point counts. The file reader opens
    regular files only (never a FIFO or a device, which could block or never
    end) and reads at most one byte past the size limit, so a file that grows
    while it is read is still refused.

    GUI-free and without shared state: any thread.
*/
class ClassicArpGrooveReader
{
public:
    static constexpr int numSteps = 32;
    static constexpr std::size_t maximumFileBytes = 4194304; // 4 MiB
    static constexpr float maximumOffset = 0.45f;

    enum class Outcome
    {
        imported,      // offsets hold the file's groove
        tooLarge,      // the file holds more than maximumFileBytes
        notMusicalTime, // unreadable, not a MIDI file, or a zero or SMPTE time base
        noNotes        // no note-on with a velocity above 0
    };

    struct Result
    {
        Outcome outcome = Outcome::notMusicalTime;
        std::array<float, numSteps> offsets {}; // all 0 unless imported
    };

    /** The groove of a file; beatsPerStep is the arpeggiator's step length
        in quarter notes (above 0). */
    static Result readFile (const juce::File& file, double beatsPerStep);

    /** The groove of a file's bytes (at most maximumFileBytes are looked at
        as a file; a larger buffer is refused as too large). */
    static Result readMemory (const void* data, std::size_t size, double beatsPerStep);
};
} // namespace marlume::arp

#pragma once

#include <memory>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::ui
{
/**
    Where the oscillator wave displays read their cycles: level 0 of a
    built-in table at a wave position, one waveform of a discrete bank, or a
    user wavetable. The product reads the process-wide wavetable bank
    (shared()); tests hand the displays a source of their own.

    Reads never fail: a table that is not loaded reads 0, so its picture is a
    flat line. Message thread (the bank itself may be read from any thread).
*/
class WaveDisplaySource
{
public:
    virtual ~WaveDisplaySource() = default;

    /** Built-in table 0..24 at a wave position 0..1 and a phase in cycles. */
    virtual float tableSample (int table, float position, double phase) const = 0;

    /** Waveform `selection` of discrete bank 0..4. */
    virtual float discreteSample (int bank, int selection, double phase) const = 0;

    /** Waveforms in discrete bank 0..4, as the catalogue lists them. */
    virtual int discreteSelectionCount (int bank) const;

    /** The process-wide bank, loaded by its first read (not by this call). */
    static const WaveDisplaySource& shared();

    /** A user wavetable as the displays read it: its first level (2048
        samples a frame, harmonic limit 921, guard samples around each frame)
        with the six-point cubic at a wave position 0..1 across its 256
        frames; 0 for a table without that level. */
    static float userTableSample (const wavetable::UserWavetable& table, float position, double phase);
};
} // namespace marlume::ui

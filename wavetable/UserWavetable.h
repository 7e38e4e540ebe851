#pragma once

#include "wavetable/WavetableAssetFormat.h"
#include "wavetable/WavetableReadViews.h"
#include "wavetable/authoring/Document.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace marlume::wavetable
{
/**
    A compiled user wavetable: the playable form of a Document, shaped like a
    built-in table so that the oscillator reads both alike.

    Whatever the Document holds (1 to 256 frames of 64 to 2048 samples), the
    table has 256 frames at each of the 38 mip levels of the built-in tables
    (mipTableSizes, mipHarmonicLimits). Each source frame is taken to its
    spectrum; table frame i is the spectral mix of the source frames around
    position i x (F - 1) / 255, so two frames holding a sine of opposite signs
    pass through silence rather than a crossfade of magnitudes. Every frame is
    rendered at every level with that level's harmonic limit by the same
    SpectrumRenderer that generates the built-in tables, scaled by one gain
    (0.94 over the peak of the richest level), limited to +-0.98 and
    quantised to 16-bit steps, so user and built-in tables sound alike.

    Levels are stored like the built-in rows: frame f of a level of size N
    occupies floats f (N + 5) .. f (N + 5) + N + 4: cycle samples N - 2 and
    N - 1, the N samples of the cycle, then cycle samples 0, 1 and 2, so
    six-point reads never wrap. 4,914,688 floats (about 18.7 MiB) per table.

    Lifetime and threads. compile() runs on the message thread (under the
    processor's state lock) and hands the table out as a shared pointer to
    const; it never changes afterwards. The processor's slots, the DSP
    engine's exchange and the editor hold shared pointers; the audio thread
    holds plain pointers that the exchange keeps alive, and reads levels
    through getMipReadViewWithBand without locks or allocation. Each compile
    draws a process-wide generation number (never 0: the coefficient cache
    keys built-in tables with 0 and user tables with their generation).
*/
class UserWavetable
{
public:
    /** Validates and compiles a Document. On failure out is left as it was;
        an invalid Document draws no generation. Message thread. */
    static juce::Result compile (const authoring::Document& document, std::shared_ptr<const UserWavetable>& out);

    /** The next generation number from 1 upwards, atomically; 0 once the
        counter has reached 2^64 - 1, where it then stays. Any thread. */
    static std::uint64_t nextGeneration() noexcept;

    /** Sets the counter the next draw returns; for diagnosis of exhaustion. */
    static void setNextGenerationForDebug (std::uint64_t value) noexcept;

    /** Fills levels and gain from document. Only on a table under construction. */
    juce::Result build();

    /** The level for a fundamental by the built-in bank's rule, with the next
        level and blend near the level's top, and the band lowerHz < f <=
        upperHz in which the view stays the same (empty, 1e308 .. -1e308,
        while blending or for a table without levels). Audio thread: no
        allocation, no lock. */
    WavetableMipReadView getMipReadViewWithBand (double frequency, double sampleRate, double& bandLow,
                                                 double& bandHigh) const noexcept;

    authoring::Document document; // the Document it was compiled from
    std::uint64_t generation = 0;
    std::array<std::vector<float>, numMipLevels> levels; // 256 frames of size + 5 floats each, level 0 first
    double gain = 1.0;                                   // 0.94 / peak, applied to every level
};
} // namespace marlume::wavetable

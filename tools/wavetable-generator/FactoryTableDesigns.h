#pragma once

#include "tools/wavetable-generator/SpectralShapes.h"

#include <vector>

namespace marlume::tools::wavetables
{
/**
    The designs of the 25 built-in continuous wavetables.

    Every table is 256 frame spectra. A design either moves the parameters of
    one shape continuously (a pulse width, a fold drive, formant frequencies)
    or interpolates the magnitudes of designed keyframes under one fixed phase
    per harmonic. Either way neighbouring frames differ by small steps and no
    harmonic turns its phase between them, so a crossfade between neighbours
    (which is what the oscillator plays between frames) never cancels. Every
    frame is then scaled to the same loudness and has no DC.
*/
class FactoryTableDesigns
{
public:
    /** The 256 loudness-matched frame spectra of table id (0 .. 24). */
    static std::vector<Spectrum> design (int tableId);
};
} // namespace marlume::tools::wavetables

#pragma once

#include "tools/wavetable-generator/SpectralShapes.h"

#include <vector>

namespace marlume::tools::wavetables
{
/**
    The designs of the five discrete waveform banks: 47 single-cycle
    waveforms chosen by index, never morphed. Each is the exact spectrum of
    its shape: clean digital shapes for the DDS banks, shapes with the
    rounded edges and small imperfections of analog circuits for the VCO
    banks.
*/
class DiscreteWaveformDesigns
{
public:
    /** The spectra of bank bankId's waveforms (0 .. 4), in selection order. */
    static std::vector<Spectrum> design (int bankId);
};
} // namespace marlume::tools::wavetables

#pragma once

#include "wavetable/SpectrumRenderer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::tools::wavetables
{
/**
    Turns designed spectra into the bytes of a built-in wavetable asset.

    Every frame is rendered at each of the 38 levels by the renderer that user
    wavetables are compiled with (harmonics up to the level's limit, frames of
    2048 down to 64 samples), scaled by one gain for the whole asset so that
    levels blend without a change of loudness, limited to +-0.98 and rounded
    to 16 bits, ties to even. The gain puts a table's level 0 at 0.94 of full
    scale (a discrete waveform's at 0.55, as the oscillator reads those
    1.69678 times louder) and leaves every other level below 0.975, so the
    limit never clips and nothing can fold above a level's harmonic limit.

    An encoder keeps scratch memory between calls: one per thread.
*/
class AssetEncoder
{
public:
    using Bytes = std::vector<std::uint8_t>;

    /** A continuous table asset ("MWTB") of 256 frames. */
    Bytes encodeTable (int tableId, const std::vector<wavetable::Spectrum>& frames);

    /** A discrete bank asset ("MDSA"), one gain per waveform. */
    Bytes encodeDiscreteBank (int bankId, const std::vector<wavetable::Spectrum>& waveforms);

    static constexpr double tablePeak = 0.94;
    static constexpr double discretePeak = 0.55;
    static constexpr double levelCeiling = 0.975;
    static constexpr double clipLimit = 0.98;

private:
    void render (const std::vector<wavetable::Spectrum>& cycles);
    double peak (int level, std::size_t cycle) const;
    double gainFor (std::size_t firstCycle, std::size_t cycleCount, double target) const;

    template <typename GainOf>
    void writeLevels (Bytes& out, std::size_t descriptorStart, std::size_t headerBytes, std::size_t cycleCount,
                      GainOf&& gainOf) const;

    // Rendered, unscaled cycles at every level, kept between assets so that
    // encoding does not fault in fresh pages for every table.
    std::array<std::vector<double>, 38> levels;
    wavetable::SpectrumRenderer renderer;
};
} // namespace marlume::tools::wavetables

/*
 * Maps one flat asset index onto two catalogues and turns it into encoded bytes. Indices below
 * tableCount go to the table designs, the rest go to the discrete banks after subtracting
 * tableCount, and an index past the end throws. fileName and generate split the range in the same
 * way, so a name and its bytes belong to the same asset.
 */
#include "tools/wavetable-generator/FactoryAssets.h"

#include "tools/wavetable-generator/DiscreteWaveformDesigns.h"
#include "tools/wavetable-generator/FactoryTableDesigns.h"
#include "wavetable/WavetableMetadata.h"

#include <stdexcept>

namespace marlume::tools::wavetables
{
namespace
{
constexpr auto tableCount = (std::size_t) wavetable::numBuiltInWavetables;
static_assert (FactoryAssets::count == tableCount + wavetable::discreteAsset::numBanks);
} // namespace

std::string FactoryAssets::fileName (std::size_t index)
{
    if (index < tableCount)
        return std::string (wavetable::metadata[index].assetName) + ".bin";

    if (index < count)
        return std::string (wavetable::discreteAsset::metadata[index - tableCount].assetName) + ".bin";

    throw std::out_of_range ("no such asset");
}

AssetEncoder::Bytes FactoryAssets::generate (std::size_t index, AssetEncoder& encoder)
{
    if (index < tableCount)
        return encoder.encodeTable ((int) index, FactoryTableDesigns::design ((int) index));

    if (index < count)
    {
        // With 25 tables, index 27 reads bank row 2. The design is looked up by that row's id, not
        // by its position.
        const auto& bank = wavetable::discreteAsset::metadata[index - tableCount];
        const auto waveforms = DiscreteWaveformDesigns::design (bank.id);

        if ((int) waveforms.size() != bank.selectionCount)
            throw std::logic_error ("discrete bank design does not match its catalogue row");

        return encoder.encodeDiscreteBank (bank.id, waveforms);
    }

    throw std::out_of_range ("no such asset");
}
} // namespace marlume::tools::wavetables

#pragma once

#include "tools/wavetable-generator/AssetEncoder.h"

#include <string>

namespace marlume::tools::wavetables
{
/** The 30 built-in wavetable assets in catalogue order: the 25 tables, then
    the 5 discrete banks. Each is designed and encoded on demand; the same
    index always gives the same bytes. Any thread. */
class FactoryAssets
{
public:
    static constexpr std::size_t count = 30;

    /** "<asset name>.bin", the entry's name at the top of the pack. */
    static std::string fileName (std::size_t index);

    /** The asset's bytes; encoder is the calling thread's scratch. */
    static AssetEncoder::Bytes generate (std::size_t index, AssetEncoder& encoder);
};
} // namespace marlume::tools::wavetables

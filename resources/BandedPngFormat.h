#pragma once

#include <cstdint>
#include <cstdlib>

namespace marlume::resources
{
/**
    A PNG stored in horizontal bands that decode independently.

    The file is an ordinary 8-bit RGB or RGBA PNG, readable by any PNG
    reader. Two things make its bands independent: the deflate stream is
    fully flushed (its dictionary reset) at the end of every band, and each
    band is its own IDAT chunk; the first row of a band after the first uses
    only the filters that do not look at the row above (None, Sub). A
    private ancillary chunk before the first IDAT names the layout, so a
    reader that knows it can start one decoder per band.

    The chunk "mlBd" holds 5 bytes: the rows per band (big-endian 32 bits)
    and flags. Flag bit 0 says the colour bytes are stored premultiplied by
    alpha: the pixels are then exactly the juce::Image pixels that were
    written, which a round trip through straight alpha cannot always keep;
    a plain PNG reader shows such a file slightly too dark.
*/
struct BandedPngFormat
{
    static constexpr char chunkType[4] { 'm', 'l', 'B', 'd' };
    static constexpr std::uint32_t chunkSize = 5;
    static constexpr std::uint8_t premultipliedFlag = 1;
    /** Rows per band the decoder accepts at least: fewer would only add workers. */
    static constexpr std::uint32_t minimumBandRows = 8;
    /** Bands decoded at most (one worker each beside the caller). */
    static constexpr std::uint32_t maximumBands = 16;

    /** PNG's Paeth predictor from the left, above and upper-left bytes. */
    static std::uint8_t paeth (int left, int above, int upperLeft) noexcept
    {
        const auto p = left + above - upperLeft;
        const auto pa = std::abs (p - left), pb = std::abs (p - above), pc = std::abs (p - upperLeft);
        return (std::uint8_t) (pa <= pb && pa <= pc ? left : pb <= pc ? above : upperLeft);
    }
};
} // namespace marlume::resources

/*
 * Turns an image into palette PNG bytes in memory. encode() counts the distinct colours, reduces
 * them to at most 255 by median cut, puts a clear entry in front, maps each colour to its nearest
 * entry and hands the rows of indices to libpng. The steps share a packed RGBA key, which serves
 * as histogram key, pixel value and lookup key alike. Ordered maps and a full sort order keep the
 * result independent of hashing or the library's sort.
 */
#include "tools/artwork-generator/IndexedPngWriter.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace marlume::tools
{
namespace
{
using Rgba = std::array<int, 4>;

struct Entry
{
    Rgba colour;
    std::uint32_t count;
};

Rgba unpack (std::uint32_t key) noexcept
{
    return { (int) (key >> 24), (int) ((key >> 16) & 0xff), (int) ((key >> 8) & 0xff), (int) (key & 0xff) };
}

/** Distance as the eye sees a composited pixel: premultiplied colour and alpha. */
int distance (const Rgba& a, const Rgba& b) noexcept
{
    // Opaque white against white at alpha 128 gives 127 in each colour channel and 127 in alpha: 3
    // * 16129 + 2 * 16129 = 80645. Two colours that are both nearly clear come out close whatever
    // their hue.
    int d = 0;
    for (int c = 0; c < 3; ++c)
    {
        const auto delta = (a[(std::size_t) c] * a[3] - b[(std::size_t) c] * b[3]) / 255;
        d += delta * delta;
    }
    const auto alpha = a[3] - b[3];
    return d + 2 * alpha * alpha;
}

struct Box
{
    std::vector<Entry> entries;

    /** The channel of the widest spread and that spread, weighted by the
        pixels the box covers, so that large areas get fine steps. */
    std::pair<int, double> widest() const
    {
        // Starts inverted, so the first entry sets both ends.
        Rgba lo { 255, 255, 255, 255 }, hi { 0, 0, 0, 0 };
        double pixels = 0;
        for (const auto& e : entries)
        {
            for (std::size_t c = 0; c < 4; ++c)
            {
                lo[c] = std::min (lo[c], e.colour[c]);
                hi[c] = std::max (hi[c], e.colour[c]);
            }
            pixels += e.count;
        }
        int channel = 0;
        // The strict comparison leaves ties with the earlier channel, in the order red, green,
        // blue, alpha.
        for (int c = 1; c < 4; ++c)
            if (hi[(std::size_t) c] - lo[(std::size_t) c] > hi[(std::size_t) channel] - lo[(std::size_t) channel])
                channel = c;
        // The square root tempers the area: a spread of 10 over 10000 pixels scores 1000 and beats
        // a spread of 100 over 64 pixels, which scores 800.
        return { channel, (double) (hi[(std::size_t) channel] - lo[(std::size_t) channel]) * std::sqrt (pixels) };
    }

    Rgba mean() const
    {
        std::array<double, 4> sum {};
        double weight = 0;
        for (const auto& e : entries)
        {
            for (std::size_t c = 0; c < 4; ++c)
                sum[c] += (double) e.colour[c] * e.count;
            weight += e.count;
        }
        Rgba result {};
        // The floor of 1 avoids a division by zero for a box without pixels.
        for (std::size_t c = 0; c < 4; ++c)
            result[c] = juce::jlimit (0, 255, (int) std::lround (sum[c] / std::max (weight, 1.0)));
        return result;
    }
};

std::vector<Rgba> medianCut (std::vector<Entry> colours, std::size_t size)
{
    // Few enough colours are kept as they are, with no averaging.
    if (colours.size() <= size)
    {
        std::vector<Rgba> palette;
        for (const auto& e : colours)
            palette.push_back (e.colour);
        return palette;
    }

    std::vector<Box> boxes { Box { std::move (colours) } };

    // Each pass splits the box with the highest score in two, until there are as many boxes as
    // palette entries.
    while (boxes.size() < size)
    {
        std::size_t best = 0;
        double bestSpread = -1;
        int bestChannel = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i)
        {
            if (boxes[i].entries.size() < 2)
                continue;
            const auto [channel, spread] = boxes[i].widest();
            if (spread > bestSpread)
            {
                best = i;
                bestSpread = spread;
                bestChannel = channel;
            }
        }
        // Still -1 when no box holds two colours, so there is nothing left to split.
        if (bestSpread <= 0)
            break;

        auto& entries = boxes[best].entries;
        // Ties fall back to the whole colour: std::sort is not stable, and equal channel values
        // could otherwise land in either half.
        std::sort (entries.begin(), entries.end(), [c = (std::size_t) bestChannel] (const Entry& a, const Entry& b)
                   { return a.colour[c] != b.colour[c] ? a.colour[c] < b.colour[c] : a.colour < b.colour; });

        double total = 0;
        for (const auto& e : entries)
            total += e.count;
        double running = 0;
        std::size_t cut = 1;
        // Cuts where the lower part reaches half the pixels, not half the colours. Counts 5, 1, 1,
        // 1 cut after the first entry, as 5 >= 4. The cut stays between 1 and size - 1, so neither
        // half is ever empty.
        for (; cut < entries.size() - 1; ++cut)
        {
            running += entries[cut - 1].count;
            if (running >= 0.5 * total)
                break;
        }

        // Copied out before the resize drops these entries. The push_back must come last, as it
        // may move the boxes and leave the entries reference dangling.
        Box upper { std::vector<Entry> (entries.begin() + (std::ptrdiff_t) cut, entries.end()) };
        entries.resize (cut);
        boxes.push_back (std::move (upper));
    }

    std::vector<Rgba> palette;
    for (const auto& box : boxes)
        palette.push_back (box.mean());
    return palette;
}

void writeToBlock (png_structp png, png_bytep data, png_size_t length)
{
    static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (data, length);
}

// Passed in place of null, which would make libpng use its default flush on a stdio file.
void flushNothing (png_structp) {}
} // namespace

juce::MemoryBlock IndexedPngWriter::encode (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const auto width = image.getWidth(), height = image.getHeight();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    // Every pixel as straight RGBA; fully clear pixels are all one colour.
    std::vector<std::uint32_t> keys ((std::size_t) width * (std::size_t) height);
    std::map<std::uint32_t, std::uint32_t> histogram;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // A visible pixel has a nonzero low byte, so key 0 can only mean clear.
            const auto key = c.getAlpha() == 0 ? 0u
                                               : ((std::uint32_t) c.getRed() << 24) | ((std::uint32_t) c.getGreen() << 16)
                                                     | ((std::uint32_t) c.getBlue() << 8) | (std::uint32_t) c.getAlpha();
            keys[(std::size_t) y * (std::size_t) width + (std::size_t) x] = key;
            ++histogram[key];
        }

    // The clear colour keeps an entry of its own, index 0.
    std::vector<Entry> colours;
    for (const auto& [key, count] : histogram)
        if (key != 0)
            colours.push_back ({ unpack (key), count });

    // 255 plus the clear entry makes 256, the most an 8-bit index can address.
    auto palette = medianCut (std::move (colours), 255);
    palette.insert (palette.begin(), Rgba { 0, 0, 0, 0 });

    // Searched once per distinct colour, not once per pixel.
    std::map<std::uint32_t, std::uint8_t> nearest;
    for (const auto& [key, count] : histogram)
    {
        juce::ignoreUnused (count);
        if (key == 0)
        {
            nearest[key] = 0;
            continue;
        }
        const auto colour = unpack (key);
        // The search skips index 0, so a faint pixel never turns fully clear. A nonzero key
        // guarantees that entry 1 exists; on a tie the lowest index wins.
        std::size_t best = 1;
        for (std::size_t i = 1; i < palette.size(); ++i)
            if (distance (colour, palette[i]) < distance (colour, palette[best]))
                best = i;
        nearest[key] = (std::uint8_t) best;
    }

    std::vector<png_byte> indices (keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        indices[i] = nearest[keys[i]];

    juce::MemoryOutputStream out;
    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;
    if (png == nullptr || info == nullptr)
    {
        png_destroy_write_struct (&png, &info);
        return {};
    }

    if (setjmp (png_jmpbuf (png)))
    {
        png_destroy_write_struct (&png, &info);
        return {};
    }

    png_set_write_fn (png, &out, writeToBlock, flushNothing);
    png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    std::vector<png_color> plte;
    std::vector<png_byte> alpha;
    for (const auto& c : palette)
    {
        plte.push_back ({ (png_byte) c[0], (png_byte) c[1], (png_byte) c[2] });
        alpha.push_back ((png_byte) c[3]);
    }
    png_set_PLTE (png, info, plte.data(), (int) plte.size());
    // The palette chunk holds only RGB; this adds one alpha per entry, in the same order.
    png_set_tRNS (png, info, alpha.data(), (int) alpha.size(), nullptr);
    png_set_compression_level (png, 9);
    // Indices are labels, not amounts, so differences between neighbours would seldom compress
    // better than the plain bytes.
    png_set_filter (png, 0, PNG_FILTER_NONE);

    png_write_info (png, info);
    for (int y = 0; y < height; ++y)
        png_write_row (png, indices.data() + (std::size_t) y * (std::size_t) width);
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);

    return out.getMemoryBlock();
}

juce::Image IndexedPngWriter::roundTrip (const juce::Image& image)
{
    const auto encoded = encode (image);
    return juce::ImageFileFormat::loadFrom (encoded.getData(), encoded.getSize());
}
} // namespace marlume::tools

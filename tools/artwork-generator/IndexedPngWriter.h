#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::tools
{
/**
    Encodes an image as an 8-bit palette PNG with transparency: at most 256
    colours, chosen by median cut over the image's own colours (weighted by
    how often each occurs), every pixel mapped to its nearest entry.

    Film strips need it. Their frames differ only where the pointer is, but a
    deflate stream can reach back only 32 KiB: frames of 100 or 113 pixels
    square stored as RGBA lie further apart than that, so each frame would be
    compressed on its own. At one byte a pixel the previous frame is in reach
    and a strip costs little more than one frame.

    Deterministic: the same image always gives the same bytes.
*/
class IndexedPngWriter
{
public:
    /** The encoded file; an empty block when the image is null or libpng fails. */
    static juce::MemoryBlock encode (const juce::Image& image);

    /** The image decoded back from encode(), for checking what the palette does. */
    static juce::Image roundTrip (const juce::Image& image);
};
} // namespace marlume::tools

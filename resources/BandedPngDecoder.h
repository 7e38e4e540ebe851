#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::resources
{
/**
    Decodes a banded PNG (see BandedPngFormat) with one worker thread per
    band beside the calling thread.

    The result equals what JUCE's PNG reader makes of the same file: an ARGB
    image with premultiplied pixels for RGBA, an RGB image for RGB (and, for
    a file whose colours are stored premultiplied, the pixels as written).
    A null image when the data is not a banded PNG or anything in it does
    not check out (chunk bounds, sizes, a filter the layout forbids, a
    deflate stream that ends early); the caller then reads it another way.
    Any thread; never throws.
*/
class BandedPngDecoder
{
public:
    static juce::Image decode (const void* data, size_t size);

    /** True when the data carries the banded layout's chunk (nothing decoded). */
    static bool isBanded (const void* data, size_t size);

    /**
        Embedded artwork through juce::ImageCache, under the key that
        juce::ImageCache::getFromMemory gives the same data, so that both
        ways share one decoded picture: banded data decodes in parallel,
        anything else goes through getFromMemory itself. Any thread.
    */
    static juce::Image embedded (const void* data, int size);
};
} // namespace marlume::resources

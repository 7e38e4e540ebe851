/*
 * Turns a source into pixels on the first call that needs them, then answers from the stored
 * result. Size, validity and row queries go through decode(), which moves the state out of pending
 * once and returns at once on later calls. It takes over a background worker's result if one was
 * started, sends 8-bit palette PNGs to libpng through decodeIndexed(), and otherwise uses JUCE's
 * reader or the maker function. The query methods are const, so the decoded fields they fill are
 * mutable, and nothing here locks them.
 */
#include "resources/CompactImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <future>
#include <system_error>

namespace marlume::resources
{
namespace
{
struct MemoryReader
{
    const std::uint8_t* data;
    size_t size;
    size_t position;
};

// Read callback for libpng, which expects exactly length bytes or an error. Position stays at or
// below size, so the subtraction cannot wrap, whereas position + length could. With size 100 and
// position 96, a request for 8 bytes finds 4 left and raises the error, which does not return.
void readFromMemory (png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*> (png_get_io_ptr (png));

    if (reader->size - reader->position < length)
        png_error (png, "truncated");

    std::memcpy (out, reader->data + reader->position, length);
    reader->position += length;
}

// libpng requires that its error handler does not return, so this jumps back to the setjmp in
// decodeIndexed(), where the second argument makes setjmp yield 1. The jump buffer lives in that
// function's frame and must still be active.
[[noreturn]] void onError (png_structp png, png_const_charp)
{
    std::longjmp (*static_cast<std::jmp_buf*> (png_get_error_ptr (png)), 1);
}

void onWarning (png_structp, png_const_charp) {}

// The length test comes first so that the bytes up to offset 25 can be read. Palette PNGs of 1, 2
// or 4 bits fail the depth test and take the ordinary image path.
bool isPalettePng (const void* data, int bytes)
{
    // Signature, IHDR, then width, height, bit depth and colour type.
    static constexpr std::uint8_t signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    const auto* header = static_cast<const std::uint8_t*> (data);
    return bytes > 26 && std::memcmp (header, signature, sizeof (signature)) == 0 && header[24] == 8
        && header[25] == PNG_COLOR_TYPE_PALETTE;
}
} // namespace

CompactImage::CompactImage (const void* encodedPng, int bytes)
    : encoded (encodedPng), encodedBytes (bytes), state (encodedPng != nullptr && bytes > 0 ? State::pending : State::failed)
{
}

// The state is chosen from maker, not from make, which has been moved from by then. This relies on
// maker being declared before state in the class.
CompactImage::CompactImage (std::function<juce::Image()> make)
    : maker (std::move (make)), state (maker != nullptr ? State::pending : State::failed)
{
}

CompactImage::CompactImage (juce::Image ready) : plain (std::move (ready))
{
    state = plain.isValid() ? State::plain : State::failed;
    width = plain.getWidth();
    height = plain.getHeight();
}

// Shared by copies of a picture made while its decoding is pending. The future comes from
// std::async, so releasing the last reference to it blocks until the worker has finished.
struct CompactImage::Background
{
    std::shared_future<std::shared_ptr<CompactImage>> decoded;
};

void CompactImage::decodeInBackground()
{
    if (state != State::pending || background != nullptr)
        return;

    // The worker decodes a copy of its own: nothing it writes is shared.
    auto source = std::make_shared<CompactImage> (*this);

    try
    {
        auto started = std::make_shared<Background>();
        // The worker's copy was taken while background was still null, so its decode() does the
        // work itself instead of waiting on its own future.
        started->decoded = std::async (std::launch::async, [source]() -> std::shared_ptr<CompactImage> {
                               source->decode();
                               return source;
                           }).share();
        background = std::move (started);
    }
    catch (const std::system_error&)
    {
        background = nullptr; // decoded here on first use
    }
}

void CompactImage::decode() const
{
    if (state != State::pending)
        return;

    if (background != nullptr)
    {
        std::shared_ptr<CompactImage> decoded;
        try
        {
            decoded = background->decoded.get();
        }
        catch (...) // the worker ran out of memory: decoded here instead
        {
        }
        // The worker's result is taken over, not copied, unless a copy of
        // this picture made while it decoded waits for the same result.
        const auto sole = background.use_count() == 1;
        // Cleared after the use count is read and before the retry below, so the nested decode()
        // takes the direct path and cannot recurse again.
        background = nullptr;
        if (decoded == nullptr)
        {
            decode();
            return;
        }
        state = decoded->state;
        plain = decoded->plain;
        if (sole)
            indices.swap (decoded->indices);
        else
            indices = decoded->indices;
        palette = decoded->palette;
        hasAlpha = decoded->hasAlpha;
        width = decoded->width;
        height = decoded->height;
        // Releases whatever the function captured, as the picture is now decoded or has failed.
        maker = nullptr;
        return;
    }

    // A damaged palette PNG stays invalid: it never reaches JUCE's reader,
    // which cannot survive libpng's errors.
    if (encoded != nullptr && isPalettePng (encoded, encodedBytes))
    {
        state = decodeIndexed() ? State::indexed : State::failed;
        return;
    }

    indices = {};
    plain = encoded != nullptr ? juce::ImageFileFormat::loadFrom (encoded, (size_t) encodedBytes) : maker();
    maker = nullptr;
    state = plain.isValid() ? State::plain : State::failed;
    width = plain.getWidth();
    height = plain.getHeight();
}

// The palette's colours become what JUCE's PNG reader makes of them: the
// transparency chunk's alphas (opaque past its end), premultiplied; without
// that chunk the picture is an RGB image. Everything a failure would have to
// release exists before the jump point, so that libpng's long jump out of
// an error skips no destructor.
bool CompactImage::decodeIndexed() const
{
    const auto* header = static_cast<const std::uint8_t*> (encoded);
    const auto side = [header] (int offset) {
        return ((std::uint32_t) header[offset] << 24) | ((std::uint32_t) header[offset + 1] << 16)
             | ((std::uint32_t) header[offset + 2] << 8) | (std::uint32_t) header[offset + 3];
    };
    // Big-endian sizes from the header: bytes 0, 0, 4, 136 give 4 * 256 + 136 = 1160.
    const auto w = side (16), h = side (20);

    // Bounds the index buffer to 16384 * 65536 bytes, 1 GiB, before anything is allocated.
    if (w == 0 || h == 0 || w > 16384 || h > 65536)
        return false;

    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return false;
    }

    indices.assign ((size_t) w * h, 0);
    std::vector<png_bytep> rowPointers (h);

    for (png_uint_32 y = 0; y < h; ++y)
        rowPointers[y] = indices.data() + (size_t) y * w;

    MemoryReader reader { header, (size_t) encodedBytes, 0 };
    std::jmp_buf failure;

    // Zero on the first pass, 1 when onError() jumps back. The row pointers are then destroyed by
    // the normal return.
    if (setjmp (failure) != 0)
    {
        png_destroy_read_struct (&png, &info, nullptr);
        indices = {};
        return false;
    }

    png_set_error_fn (png, &failure, onError, onWarning);
    png_set_read_fn (png, &reader, readFromMemory);
    png_read_info (png, info);

    png_uint_32 readWidth = 0, readHeight = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR (png, info, &readWidth, &readHeight, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    png_colorp colours = nullptr;
    int colourCount = 0;

    // The buffer was sized from the hand-read header at one byte per pixel, so libpng must report
    // the same layout before it writes rows there.
    if (readWidth != w || readHeight != h || colourType != PNG_COLOR_TYPE_PALETTE || bitDepth != 8
        || interlace != PNG_INTERLACE_NONE || png_get_PLTE (png, info, &colours, &colourCount) == 0)
        onError (png, "unsupported");

    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transparent = nullptr;
    png_get_tRNS (png, info, &alphas, &alphaCount, &transparent);
    hasAlpha = alphaCount > 0 && alphas != nullptr;

    // All 256 entries are filled, so any index byte is a valid lookup; those past the stored
    // palette become black. With transparency, red 200 at alpha 128 is stored as 100.
    for (int i = 0; i < 256; ++i)
    {
        const auto c = i < colourCount ? colours[i] : png_color { 0, 0, 0 };
        const auto a = (std::uint8_t) (hasAlpha && i < alphaCount ? alphas[i] : 255);
        palette[(size_t) i].setARGB (hasAlpha ? a : 0, c.red, c.green, c.blue);

        if (hasAlpha)
            palette[(size_t) i].premultiply();
    }

    png_read_image (png, rowPointers.data());
    // Reads on to the end of the file, so an error after the last row also rejects the picture.
    png_read_end (png, nullptr);
    png_destroy_read_struct (&png, &info, nullptr);
    width = (int) w;
    height = (int) h;
    return true;
}

bool CompactImage::isValid() const
{
    decode();
    return state == State::indexed || state == State::plain;
}

int CompactImage::getWidth() const
{
    return isValid() ? width : 0;
}

int CompactImage::getHeight() const
{
    return isValid() ? height : 0;
}

bool CompactImage::isIndexed() const
{
    decode();
    return state == State::indexed;
}

// The request is clipped first: with a height of 100, rows (90, 20) gives 10 rows. A plain picture
// returns a view sharing its pixels, so drawing into that changes the picture; an indexed one
// gives a new image.
juce::Image CompactImage::rows (int first, int count) const
{
    if (! isValid())
        return {};

    const auto band = juce::Rectangle<int> (0, first, width, count).getIntersection ({ 0, 0, width, height });

    if (band.isEmpty())
        return {};

    if (state == State::plain)
        return plain.getClippedImage (band);

    // Left uncleared because the loop below writes every pixel.
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, band.getHeight(), false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < band.getHeight(); ++y)
    {
        const auto* source = indices.data() + (size_t) (band.getY() + y) * (size_t) width;
        auto* line = pixels.getLinePointer (y);

        if (hasAlpha)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelARGB*> (line)[x] = palette[source[x]];
        else
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelRGB*> (line + x * pixels.pixelStride)->set (palette[source[x]]);
    }

    return image;
}

juce::Image CompactImage::toImage() const
{
    if (! isValid())
        return {};

    return state == State::plain ? plain : rows (0, height);
}

// Unlike the other queries this does not trigger decoding: a pending picture reports 0, even while
// a worker runs. An indexed picture of 1160 x 742 reports 860720, without the palette.
size_t CompactImage::decodedBytes() const
{
    if (state == State::indexed)
        return indices.size();

    if (state == State::plain)
    {
        const juce::Image::BitmapData pixels (plain, juce::Image::BitmapData::readOnly);
        return (size_t) pixels.lineStride * (size_t) pixels.height;
    }

    return 0;
}
} // namespace marlume::resources

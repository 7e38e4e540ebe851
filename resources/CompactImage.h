#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::resources
{
/**
    A picture that is decoded on first use and kept small.

    Its source is an encoded PNG in memory that outlives it (embedded
    artwork), a function that makes the picture, or a ready image. Nothing is
    decoded until the picture is first asked about. A palette PNG is then
    kept as it is stored, one palette index per pixel and the palette as
    premultiplied colours, a quarter of a decoded image; other sources are
    kept as a juce::Image. A band of rows comes out as a juce::Image whose
    pixels equal those JUCE's own PNG reader decodes, so drawing from it
    draws exactly what drawing from the decoded picture would.

    A source that does not decode leaves an invalid picture (and its memory
    released). Message thread only: the first use writes the decoded form.
    decodeInBackground() lets a worker thread decode a picture that will
    surely be drawn soon while the caller goes on; the first use then waits
    for it instead of decoding.
*/
class CompactImage
{
public:
    /** An empty, invalid picture. */
    CompactImage() = default;

    /** An encoded PNG that stays valid for the picture's lifetime. */
    CompactImage (const void* encodedPng, int bytes);

    /** Makes the picture on first use (a null image makes it invalid). */
    explicit CompactImage (std::function<juce::Image()> make);

    /** A ready picture. */
    explicit CompactImage (juce::Image ready);

    /** Starts decoding on a worker thread of its own and returns at once;
        the first use waits for the result (exactly what decoding here would
        have made). Nothing when already decoded or decoding, and a plain
        decode on first use when no thread can be had. The source must be
        safe to decode off the message thread: embedded data, or a function
        that only makes a new picture (ImageCache is thread-safe). */
    void decodeInBackground();

    /** True once decoded successfully; decodes on first call. */
    bool isValid() const;
    int getWidth() const;
    int getHeight() const;

    /** True when the picture is kept as palette indices (decodes first). */
    bool isIndexed() const;

    /** The rows first .. first + count - 1, limited to the picture: a picture
        of its full width (null when invalid or no rows are left). */
    juce::Image rows (int first, int count) const;

    /** The whole picture as a decoded image (made afresh when indexed). */
    juce::Image toImage() const;

    /** Bytes the decoded form holds. */
    size_t decodedBytes() const;

private:
    enum class State
    {
        pending,
        indexed,
        plain,
        failed
    };

    void decode() const;
    bool decodeIndexed() const;

    struct Background;
    /** The worker's decoding of a copy of the source, while it runs. */
    mutable std::shared_ptr<Background> background;

    const void* encoded = nullptr;
    int encodedBytes = 0;
    mutable std::function<juce::Image()> maker;

    mutable State state = State::failed;
    mutable juce::Image plain;
    mutable std::vector<std::uint8_t> indices;
    mutable std::array<juce::PixelARGB, 256> palette {};
    mutable bool hasAlpha = true;
    mutable int width = 0, height = 0;
};
} // namespace marlume::resources

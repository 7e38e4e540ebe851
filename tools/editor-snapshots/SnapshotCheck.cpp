/*
 * Names the picture files, and reads them back to judge one alone or to compare two. The results
 * are texts: empty means a pass, anything else is the reason. Both checks go from presence to
 * decoding to size before they touch pixels, so the pixel loops can rely on valid images of the
 * expected size.
 */
#include "tools/editor-snapshots/SnapshotCheck.h"

namespace marlume::snapshots
{
juce::File pictureFile (const juce::File& folder, const juce::String& view, const WindowSize& size)
{
    return folder.getChildFile (view + "@" + size.scale + ".png");
}

namespace
{
// Gives a null image both for a file that does not open and for one that does not decode.
juce::Image readPng (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};
    juce::PNGImageFormat png;
    return png.decodeImage (stream);
}
} // namespace

juce::String checkPicture (const juce::File& file, int width, int height)
{
    if (! file.existsAsFile())
        return "missing";

    const auto image = readPng (file);
    if (! image.isValid())
        return "not a PNG";
    if (image.getWidth() != width || image.getHeight() != height)
        return "is " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ", not "
             + juce::String (width) + " x " + juce::String (height);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Every pixel is held against the top left one, and the first that differs ends the scan with
    // a pass.
    const auto first = pixels.getPixelColour (0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels.getPixelColour (x, y) != first)
                return {};
    return "one colour";
}

juce::String comparePictures (const juce::File& picture, const juce::File& reference)
{
    if (! picture.existsAsFile() || ! reference.existsAsFile())
        return "missing from " + (picture.existsAsFile() ? reference : picture).getParentDirectory().getFullPathName();

    juce::MemoryBlock a, b;
    if (! picture.loadFileAsData (a) || ! reference.loadFileAsData (b))
        return "unreadable";
    // Equal bytes settle it without decoding.
    if (a == b)
        return {};

    const auto first = readPng (picture), second = readPng (reference);
    if (! first.isValid() || ! second.isValid())
        return "not a PNG";
    if (first.getBounds() != second.getBounds())
        return "differs in size";

    const juce::Image::BitmapData p (first, juce::Image::BitmapData::readOnly), q (second, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> area;
    int count = 0;
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            if (p.getPixelColour (x, y) != q.getPixelColour (x, y))
            {
                // The first differing pixel starts the area and later ones widen it: (3, 5) and
                // (7, 2) give x 3..7, y 2..5. Starting from the empty rectangle's origin is
                // avoided by testing count before it is raised.
                area = count++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
            }
    if (count == 0)
        return "differs in its encoding only";
    // getRight and getBottom lie one past the last pixel, hence the - 1.
    return "differs in " + juce::String (count) + " pixels within x " + juce::String (area.getX()) + ".." + juce::String (area.getRight() - 1)
         + ", y " + juce::String (area.getY()) + ".." + juce::String (area.getBottom() - 1);
}
} // namespace marlume::snapshots

#include "tools/editor-snapshots/SnapshotCheck.h"

namespace marlume::snapshots
{
juce::File pictureFile (const juce::File& folder, const juce::String& view, const WindowSize& size)
{
    return folder.getChildFile (view + "@" + size.scale + ".png");
}

juce::String checkPicture (const juce::File& file, int width, int height)
{
    if (! file.existsAsFile())
        return "missing";

    juce::PNGImageFormat png;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return "unreadable";
    const auto image = png.decodeImage (stream);
    if (! image.isValid())
        return "not a PNG";
    if (image.getWidth() != width || image.getHeight() != height)
        return "is " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ", not "
             + juce::String (width) + " x " + juce::String (height);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto first = pixels.getPixelColour (0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels.getPixelColour (x, y) != first)
                return {};
    return "one colour";
}
} // namespace marlume::snapshots

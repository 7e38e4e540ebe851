#pragma once

#include "resources/VirtualFolder.h"

#include <juce_graphics/juce_graphics.h>

// The one resource lookup that needs juce_graphics, kept apart so that the
// rest of the resource layer stays free of GUI modules.
namespace marlume::resources
{
/** A protected image is decrypted and decoded once and then served from
    juce::ImageCache under a key derived from its content digest, so entries
    with identical content share one image. Ordinary paths go through
    juce::ImageCache::getFromFile. A null image on any failure; never throws.
    Any thread but the audio thread. */
juce::Image imageFrom (const VirtualFolder& folder, const juce::File& file);

/** imageFrom the plug-in's own virtual folder. */
juce::Image image (const juce::File& file);

/** Limits of a bounded image: the encoded size and each side. */
struct ImageBounds
{
    juce::int64 maximumBytes = 8 * 1024 * 1024;
    int maximumSide = 2048;
};

/**
    A PNG from a folder of outside content (a preset pack's "artwork.png"),
    read within limits: the file's size is checked first, then its header
    (signature and IHDR size), and only then is it decoded. A null image when
    it is missing, larger than the limits, not a PNG or cannot be decoded.
    Pack entries are read from the pack; never throws. Message thread.
*/
juce::Image boundedImageFrom (const VirtualFolder& folder, const juce::File& file, ImageBounds bounds = {});

/** boundedImageFrom the plug-in's own virtual folder. */
juce::Image boundedImage (const juce::File& file, ImageBounds bounds = {});
} // namespace marlume::resources

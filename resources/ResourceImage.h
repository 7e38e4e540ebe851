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
} // namespace marlume::resources

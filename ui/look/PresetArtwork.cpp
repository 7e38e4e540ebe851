#include "ui/look/PresetArtwork.h"

namespace marlume::ui
{
void drawPresetArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (! image.isValid())
        return;
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, juce::jmin (0.12f * area.getWidth(), 4.0f));
    g.reduceClipRegion (clip);
    // drawImage multiplies by the current colour's opacity: a caller's
    // translucent hover fill would otherwise leave the square nearly empty.
    g.setOpacity (1.0f);
    g.drawImage (image, area, juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::centred);
}
} // namespace marlume::ui

#include "editions/effect/EffectBackgroundPainter.h"

#include "editions/effect/EffectLowerAreaLayout.h"
#include "editions/effect/EffectLowerBackground.h"
#include "ui/look/MarlumeFonts.h"

#include <BinaryData.h>
#include <MarlumeFxBrandArtwork.h>

namespace marlume::product
{
EffectBackgroundPainter::EffectBackgroundPainter (juce::Image synthBackground, juce::Image fxAreaImage, juce::Image effectLogoImage,
                                                  juce::Image makerLogoImage)
    : fxArea (std::move (fxAreaImage)),
      effectLogo (std::move (effectLogoImage)),
      makerLogo (std::move (makerLogoImage)),
      lowerBackground (EffectLowerBackground::build (synthBackground)),
      fill (EffectLowerBackground::fillColour (synthBackground))
{
}

EffectBackgroundPainter EffectBackgroundPainter::withEmbeddedArtwork()
{
    return { juce::ImageCache::getFromMemory (BinaryData::synthPartBackgroundPng, BinaryData::synthPartBackgroundPngSize),
             juce::ImageCache::getFromMemory (BinaryData::fxBackgroundPng, BinaryData::fxBackgroundPngSize),
             juce::ImageCache::getFromMemory (MarlumeFxBrandArtwork::MARLUME_FX_logo_png, MarlumeFxBrandArtwork::MARLUME_FX_logo_pngSize),
             juce::ImageCache::getFromMemory (MarlumeFxBrandArtwork::brasswillow_logo_png,
                                              MarlumeFxBrandArtwork::brasswillow_logo_pngSize) };
}

void EffectBackgroundPainter::paint (juce::Graphics& g, int page) const
{
    g.fillAll (fill);

    const auto band = EffectLowerAreaLayout::lowerBand;
    if (page != matrixPage && lowerBackground.isValid())
        g.drawImage (lowerBackground, { band.x, band.y, band.w, band.h }, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colour (0xff272727));
    g.fillRect (0, 0, 1160, 63);
    g.fillRect (0, 695, 1160, 47);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (effectLogo.isValid())
        g.drawImage (effectLogo, { 26.5f, 23.0f, 151.6875f, 18.0f }, juce::RectanglePlacement::stretchToFit);
    if (makerLogo.isValid())
        g.drawImage (makerLogo, { 495.0f, 703.0f, 170.0f, 31.0f }, juce::RectanglePlacement::centred);

    if (page == matrixPage)
        return;

    if (fxArea.isValid())
        g.drawImage (fxArea, { 0.0f, 63.0f, 1160.0f, 311.0f }, juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colour (0xff757777));
    g.fillRect (0, 374, 1160, 1);
    for (const auto x : { 262, 420, 934 })
        g.fillRect (x, 407, 1, 276);

    g.setColour (juce::Colour (0xff222324));
    g.setFont (ui::MarlumeFonts::interRegular (12.5f));
    const struct
    {
        const char* title;
        int x, y;
    } titles[] { { "XY PAD", 18, 389 }, { "MACRO", 278, 389 }, { "LFO", 436, 389 }, { "OUTPUT", 953, 389 } };
    for (const auto& title : titles)
        g.drawText (title.title, title.x, title.y, 100, 18, juce::Justification::centredLeft, true);
}
} // namespace marlume::product

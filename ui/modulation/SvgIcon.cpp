/*
 * Turns SVG path data into a drawable through JUCE's SVG parser, and draws such a 24 unit drawable
 * at the size of a box. The path data and colour go into the markup unescaped, so neither may hold
 * a single quote.
 */
#include "ui/modulation/SvgIcon.h"

namespace marlume::ui
{
std::unique_ptr<juce::Drawable> parseLineIcon (const juce::String& pathData, const juce::String& strokeColour, float strokeWidth)
{
    if (pathData.isEmpty())
        return {};
    const auto svg = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' fill='none' stroke='"
                     + strokeColour + "' stroke-width='" + juce::String (strokeWidth)
                     + "' stroke-linecap='round' stroke-linejoin='round'><path d='" + pathData + "'/></svg>";
    if (const auto xml = juce::parseXML (svg))
        return juce::Drawable::createFromSVG (*xml);
    return {};
}

void drawLineIcon (juce::Graphics& g, const juce::Drawable& icon, juce::Rectangle<float> box, float opacity)
{
    const auto side = juce::jmin (box.getWidth(), box.getHeight());
    const auto square = box.withSizeKeepingCentre (side, side);
    // A 15 px box gives a scale of 0.625.
    icon.draw (g, opacity, juce::AffineTransform::scale (side / 24.0f).translated (square.getX(), square.getY()));
}
} // namespace marlume::ui

#include "editions/effect/EffectWindowSize.h"

namespace marlume::product
{
juce::Point<int> EffectWindowSize::openingSize (int savedWidth, int savedHeight) noexcept
{
    if (savedWidth < 1 || savedHeight < 1)
        return { designWidth, designHeight };

    const auto width = juce::jlimit (minimumWidth, maximumWidth, savedWidth);
    // Integer arithmetic: 2 x width x 742 stays far below INT_MAX for widths
    // up to 2320, and rounds halves up.
    const auto height = (width * designHeight * 2 + designWidth) / (designWidth * 2);
    return { width, height };
}
} // namespace marlume::product

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/** The area a card knob covers: its filmstrip area grown by a margin on
    every side, joined with its label area, and reaching at least 14 px
    below the filmstrip. Pure. */
struct FxFilmstripLayout
{
    static juce::Rectangle<int> cover (juce::Rectangle<int> filmstrip, juce::Rectangle<int> label, int margin) noexcept
    {
        const juce::Rectangle<int> expanded (filmstrip.getX() - margin, filmstrip.getY() - margin,
                                             juce::jmax (0, filmstrip.getWidth() + 2 * margin),
                                             juce::jmax (0, filmstrip.getHeight() + 2 * margin));
        auto covered = expanded;
        if (expanded.isEmpty())
            covered = label;
        else if (! label.isEmpty())
            covered = expanded.getUnion (label);
        const auto bottom = juce::jmax (covered.getBottom(), filmstrip.getBottom() + 14);
        const auto top = juce::jmin (covered.getY(), bottom);
        return { covered.getX(), top, covered.getWidth(), bottom - top };
    }
};
} // namespace marlume::ui

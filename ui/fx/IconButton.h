#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    A small stroked glyph as a button: a chevron pointing left, right or
    down, or a cross. Its ink fades with the button's state (disabled,
    normal, hovered, pressed). The rack's cards use the cross as their
    remove control, drawn transparent over the artwork's own cross so that
    only its hit area and tooltip count. Message thread.
*/
class IconButton final : public juce::Button
{
public:
    enum Kind
    {
        chevronLeft = 0,
        chevronRight = 1,
        cross = 2,
        chevronDown = 3
    };

    IconButton (const juce::String& name, int kind);
    ~IconButton() override;

    int getKind() const noexcept { return kind; }

    /** The glyph around (cx, cy), the integer centre of the given bounds. */
    static juce::Path glyphFor (int kind, juce::Rectangle<int> bounds);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    const int kind;
};
} // namespace marlume::ui

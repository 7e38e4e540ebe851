#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** The text button of a toggle: its caption (offText or onText by the toggle
    state) on a light chip, lit while on; the style flags pick the compact,
    house-chip or sync-word drawing. Message thread. */
class MarlumeTextButton final : public juce::TextButton
{
public:
    explicit MarlumeTextButton (const juce::String& text);

    juce::String offText, onText;
    bool compactTextStyle = false;
    bool houseChipTextStyle = false;
    bool syncWordTextStyle = false;
    int syncUnderlineWidth = 25;

    std::function<void (const juce::MouseEvent&)> onPopupMenuClick;

    void mouseDown (const juce::MouseEvent& event) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace marlume::ui

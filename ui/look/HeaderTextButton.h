#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** A header button that draws only its text (Inter SemiBold 15, centred):
    orange tones for the accent button, grey tones for the page buttons,
    whose toggled (selected) page is light. Message thread. */
class HeaderTextButton final : public juce::Button
{
public:
    explicit HeaderTextButton (const juce::String& text);

    /** The text colour for a state; the accent button ignores its toggle. */
    static juce::Colour colourFor (bool accent, bool toggled, bool highlighted, bool down) noexcept;

    bool accent = false;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace marlume::ui

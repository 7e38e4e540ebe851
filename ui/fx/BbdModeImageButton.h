#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** One of the chorus card's mode buttons (I or II): a toggle drawn as its
    off or lit image, stretched to the button. A click toggles it; the card's
    button attachment writes the parameter. Message thread. */
class BbdModeImageButton final : public juce::Button
{
public:
    BbdModeImageButton (juce::Image off, juce::Image on);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::Image offImage, onImage;
};
} // namespace marlume::ui

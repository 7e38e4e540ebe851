#pragma once

#include "ui/controls/PopupMenuClickButton.h"

namespace marlume::ui
{
/** One of the chorus card's mode buttons (I or II): a toggle drawn as its
    off or lit image, stretched to the button. A click toggles it; the card's
    button attachment writes the parameter. A right press goes to
    onPopupMenuClick (the MIDI-learn menu) and never toggles. Message thread. */
class BbdModeImageButton final : public PopupMenuClickButton<juce::Button>
{
public:
    BbdModeImageButton (juce::Image off, juce::Image on);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::Image offImage, onImage;
};
} // namespace marlume::ui

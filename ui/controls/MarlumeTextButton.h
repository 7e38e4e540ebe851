#pragma once

#include "ui/controls/PopupMenuClickButton.h"

namespace marlume::ui
{
/** The text button of a toggle: its caption (offText or onText by the toggle
    state) on a light chip, lit while on; the style flags pick the compact,
    house-chip or sync-word drawing. A right-click goes to onPopupMenuClick
    and never toggles. Message thread. */
class MarlumeTextButton final : public PopupMenuClickButton<juce::TextButton>
{
public:
    explicit MarlumeTextButton (const juce::String& text);

    juce::String offText, onText;
    bool compactTextStyle = false;
    bool houseChipTextStyle = false;
    bool syncWordTextStyle = false;
    int syncUnderlineWidth = 25;
    bool constantInk = false;     // compact style: full ink also while off
    bool keyTrackIcon = false;    // a small keyboard instead of text
    bool onOffWord = false;       // ON in orange, OFF in dark grey
    bool paintSuppressed = false; // the owner paints the button

    /** The text for the current state: onText while on (when set), else
        offText (when set), else the button text. */
    juce::String getShownText() const;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace marlume::ui

#pragma once

#include "ui/controls/PopupMenuClickButton.h"

namespace marlume::ui
{
/** One segment of a segmented switch: a text button that fills its bounds
    (dark while on). In the compact look its owner paints the switch and the
    segment is only a hit area. A right-click goes to onPopupMenuClick and
    never clicks. Message thread. */
class MarlumeSegmentButton final : public PopupMenuClickButton<juce::TextButton>
{
public:
    explicit MarlumeSegmentButton (const juce::String& text);

    void setCompact (bool shouldBeCompact);
    bool isCompact() const noexcept { return compact; }

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    bool compact = false;
};
} // namespace marlume::ui

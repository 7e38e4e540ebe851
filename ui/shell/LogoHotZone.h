#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** The invisible click area over the product logo. Message thread. */
class LogoHotZone final : public juce::Component
{
public:
    LogoHotZone()
    {
        setComponentID ("credits_logo_hotzone");
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    void mouseDown (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }

    std::function<void()> onClick;
};
} // namespace marlume::ui

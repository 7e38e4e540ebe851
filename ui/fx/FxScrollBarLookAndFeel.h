#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/** The thin scroll bars of the FX page: a rounded thumb on no track. */
class FxScrollBarLookAndFeel final : public MarlumeLookAndFeel
{
public:
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
};
} // namespace marlume::ui

#pragma once

#include "ui/modulation/UsabilityIconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlume::ui
{
/** A text button with a popup editor's line icon at its left and a soft
    hover fill (the FX page's "Routing"). Message thread. */
class UsabilityCommandButton final : public juce::TextButton
{
public:
    UsabilityCommandButton (const juce::String& text, UsabilityIcon icon);

    bool hasIcon() const noexcept { return icon != nullptr; }
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
};
} // namespace marlume::ui

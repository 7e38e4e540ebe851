#pragma once

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ExpansionToolButton.h"
#include "ui/modulation/UsabilityIconButton.h"

#include <memory>
#include <vector>

namespace marlume::snapshots
{
/**
    The popup editors' pieces side by side, for the pictures: the text button
    styles, switches, thin sliders with their numeric boxes, a combo box, the
    tool buttons and the thirteen icon buttons, in the popups' own look. The
    full gallery fills a popup panel (or, framed, a sheet of its own); the
    compact one is a small panel of the size of an anchored popup.
*/
class PopupGallery final : public juce::Component
{
public:
    PopupGallery (bool framed, bool compact);
    ~PopupGallery() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    template <typename ComponentType, typename... Args>
    ComponentType& add (Args&&... args);
    void buildFull();
    void buildCompact();

    bool framed, compact;
    ui::ExpansionLookAndFeel look;
    std::vector<std::unique_ptr<juce::Component>> parts;
    std::vector<juce::Rectangle<int>> bounds;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> captions;
};
} // namespace marlume::snapshots

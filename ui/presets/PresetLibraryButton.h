#pragma once

#include "ui/modulation/UsabilityIconButton.h"

#include <memory>

namespace marlume::ui
{
/**
    The text button of the preset library's header and footer: an optional
    line icon or a star before a label drawn as "First rest" (SAVE NEW paints
    as "Save new"), a filled rounded body when `filled`, the primary colours
    when `accent`. A button at most 42 wide with an icon shows the icon only.
    Message thread.
*/
class PresetLibraryButton : public juce::TextButton
{
public:
    PresetLibraryButton() = default;

    /** Takes an icon of the popup editors' table; an index outside it or text
        that does not parse keeps the current icon. Repaints either way. */
    void setIcon (UsabilityIcon icon);
    /** The floppy-disk save icon (light stroke, for an accent button). */
    void setSaveIcon();

    /** The label as painted: first character, then the rest lower-cased;
        empty when an icon fills a narrow button. */
    juce::String paintedLabel() const;

    std::unique_ptr<juce::Drawable> icon;
    bool filled = false, accent = false, showsStar = false;

    // A popup-menu click (the right button) neither presses nor clicks it.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void takeIcon (std::unique_ptr<juce::Drawable> parsed);
};
} // namespace marlume::ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The look of the whole editor: dark popup menus with a soft shadow, flat
    underlined combo boxes, a thin horizontal slider and a light call-out
    box; IBM Plex Sans Regular is the default face of all JUCE text. The
    knob, fader and combo looks derive from it. Message thread.
*/
class MarlumeLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MarlumeLookAndFeel();
    ~MarlumeLookAndFeel() override;

    /** IBM Plex Sans Regular for the default sans-serif face. Answered here,
        not through setDefaultSansSerifTypeface, which empties JUCE's
        process-wide typeface and glyph caches: every look made (an editor
        makes dozens, one per knob style and popup) would throw away the
        glyphs the last window rendered. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    /** A menu inside a component (the editor's canvas, and the sub-menus of
        a menu there) is not opaque: its rounded corners show what lies
        below. JUCE marks every menu opaque where the window system has no
        translucent windows, which only a menu window of its own needs. */
    void preparePopupMenuWindow (juce::Component& window) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& name) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow (juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override;
};
} // namespace marlume::ui

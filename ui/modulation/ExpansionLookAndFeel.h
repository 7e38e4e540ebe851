#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The light look of every popup editor (performance sources, envelope loop,
    knob and macro connections, preset and wavetable authoring, the FX page's
    routing editors), distinct from the dark main pages.

    One instance serves all its buttons: a button's style comes from boolean
    properties on the button ("expansionTab", "expansionFlat",
    "expansionPrimary", "expansionNode", "expansionAccent", "expansionClose"),
    the first match in the order node, tab, close, others. Labels and text
    editors marked as numeric fields, toggle buttons and thin linear sliders
    are drawn by controlPolish. Message thread.
*/
class ExpansionLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static inline const juce::Colour background { 0xffcacaca };
    static inline const juce::Colour ink { 0xff252726 };
    static inline const juce::Colour muted { 0xff696c6b };
    static inline const juce::Colour line { 0xffacafad };
    static inline const juce::Colour blue { 0xff477b9e };
    static inline const juce::Colour orange { 0xffb66632 };
    static inline const juce::Colour dark { 0xff343736 };

    static inline const juce::Identifier tabProperty { "expansionTab" };
    static inline const juce::Identifier flatProperty { "expansionFlat" };
    static inline const juce::Identifier primaryProperty { "expansionPrimary" };
    static inline const juce::Identifier nodeProperty { "expansionNode" };
    static inline const juce::Identifier accentProperty { "expansionAccent" };
    static inline const juce::Identifier closeProperty { "expansionClose" };

    /** The body font serves menus, combo boxes, slider text boxes, toggle
        labels and node buttons; the strong font text buttons and titles. */
    ExpansionLookAndFeel (juce::Font bodyFont, juce::Font strongFont);
    ~ExpansionLookAndFeel() override;

    const juce::Font& getBodyFont() const noexcept { return bodyFont; }
    const juce::Font& getStrongFont() const noexcept { return strongFont; }

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

private:
    juce::Font bodyFont, strongFont;
};
} // namespace marlume::ui

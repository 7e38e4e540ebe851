#pragma once

#include "ui/controls/PopupMenuClickButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/** The text drawn for a choice name in a font: the name itself when it lays
    out within 48 px, else its short form from the card menus' table
    ("Downsample" -> "Decim."), else the name unchanged (drawn clipped). */
juce::String compactFxChoiceName (const juce::String& name, const juce::Font& font);

/**
    The text button of every card menu: the current choice in the accent
    colour and, once steps are enabled, a previous and a next arrow on either
    side of a 48 px text box, the left and right arrow keys stepping too.
    Long names are shortened with compactFxChoiceName and the drawn glyphs
    are centred on their ink, not on the font's box. The button text stays
    the full name. A popup-menu press (right button) never clicks nor steps:
    it reaches the owner, which listens for it. Message thread.
*/
class FxChoiceButton : public PopupMenuClickButton<juce::Button>
{
public:
    /** One arrow; a plain click steps, a popup-menu press does nothing here. */
    class StepButton final : public PopupMenuClickButton<juce::Button>
    {
    public:
        StepButton (bool isNext, juce::Colour colour);
        bool isNextArrow() const noexcept { return next; }
        float getArrowCentre() const noexcept { return centre; }
        void setArrowCentre (float x);

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        const bool next;
        const juce::Colour colour;
        float centre = 0.0f;
    };

    static constexpr int textBoxWidth = 48;

    FxChoiceButton (const juce::String& name, juce::Colour accent, juce::Font font);

    /** Shows both arrows (named `name` + "_previous" / "_next") and steps
        through `onStep` (-1 or +1); once on, steps stay on. */
    void enableSteps (const juce::String& name, std::function<void (int)> onStep);
    bool hasSteps() const noexcept { return static_cast<bool> (stepCallback); }

    /** Sets the full text, then the compact text and its ink offset. */
    void setButtonText (const juce::String& text);
    const juce::String& getCompactText() const noexcept { return compactText; }
    float getTextOffset() const noexcept { return textOffset; }
    const juce::Font& getTextFont() const noexcept { return font; }

    StepButton& getPreviousButton() noexcept { return previousButton; }
    StepButton& getNextButton() noexcept { return nextButton; }

    /** The offset that puts the mean row of `text`'s ink at 7.5 px of a
        14 px box (0 for text without ink). */
    static float inkCentringOffset (const juce::String& text, const juce::Font& font);

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    const juce::Colour accent;
    const juce::Font font;
    StepButton previousButton, nextButton;
    juce::String compactText;
    float textOffset = 0.0f;
    std::function<void (int)> stepCallback;
};
} // namespace marlume::ui

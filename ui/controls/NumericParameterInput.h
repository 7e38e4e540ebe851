#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace marlume::ui
{
/**
    The small call-out box that Shift-click on a slider opens: the parameter's
    name over an editable value text. Return reads the text in the
    parameter's unit (or a related one: ms for s, kHz for Hz, a percent of
    travel for the master volume, a choice by name) and writes it to the
    slider as one gesture; text it cannot read is refused in place (red
    outline, focus kept). Escape closes without a change. The box holds the
    slider only through a safe pointer. Message thread.
*/
class NumericParameterInput final : public juce::Component
{
public:
    static constexpr juce::uint32 refusedOutlineColour = 0xffa33e35;

    explicit NumericParameterInput (juce::Slider& slider);

    /** Opens the box in a call-out next to the slider (asynchronously). */
    static void launch (juce::Slider& slider);

    /** The text the box starts with for the slider's current value. */
    static juce::String makeDisplayText (juce::Slider& slider);

    /** The value that `text` asks for, read with the unit rules that the
        ending of `displayText` selects; nothing when it is refused. */
    static std::optional<double> parse (juce::Slider& slider, const juce::String& text, const juce::String& displayText);

    /** Return: applies the typed value or refuses it. True when applied. */
    bool commit();

    juce::TextEditor& getEditor() noexcept { return editor; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    const juce::String& getDisplayText() const noexcept { return displayText; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void dismiss();

    juce::Component::SafePointer<juce::Slider> slider;
    juce::Label nameLabel;
    juce::TextEditor editor { "Parameter value" };
    juce::String displayText;
    juce::var choices;
};
} // namespace marlume::ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** The credits card over the whole canvas: a click anywhere or Escape
    closes it. Message thread. */
class CreditsOverlay final : public juce::Component
{
public:
    struct CreditsSection
    {
        const char* heading;
        const char* names; // one line per person
    };

    static const CreditsSection sections[4];

    CreditsOverlay();

    juce::Rectangle<int> getPanel() const noexcept { return panel; }

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::String footer;
    juce::Rectangle<int> panel;
};
} // namespace marlume::ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/** The credits card over the whole canvas: a click anywhere or Escape
    closes it. Each edition gives its own roster (the synthesiser's is the
    default); one column per section. Message thread. */
class CreditsOverlay final : public juce::Component
{
public:
    struct CreditsSection
    {
        const char* heading;
        const char* names; // one line per person
    };

    static const CreditsSection sections[4];

    /** What an edition's card says: its title, sections, the note under a
        "Preset Artists" column (empty for none) and the footer notice. */
    struct Roster
    {
        const char* productTitle;
        const CreditsSection* sections;
        int numSections;
        const char* artistUpdateNote;
        const char* footer;
    };

    /** The synthesiser edition's roster. */
    static const Roster synthRoster;

    CreditsOverlay();
    explicit CreditsOverlay (const Roster& roster);

    juce::Rectangle<int> getPanel() const noexcept { return panel; }
    /** Section n's heading box (its names follow 23 pixels apart below). */
    juce::Rectangle<int> getHeadingBox (int section) const noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    const Roster& roster;
    juce::String footer;
    juce::Rectangle<int> panel;
};
} // namespace marlume::ui

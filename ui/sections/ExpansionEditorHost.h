#pragma once

#include "ui/modulation/ExpansionToolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlume::ui
{
/**
    The overlay that shows one popup editor at a time over the editor's
    content: centred with a title header, or chromeless at a caller's
    rectangle. It never owns the editor it shows (the owner keeps it alive
    and may reuse it); it hides on Escape, on its close button and on any
    press outside the panel, which then goes no further. Hiding is plain
    setVisible (false). Message thread.
*/
class ExpansionEditorHost final : public juce::Component
{
public:
    static constexpr int headerHeight = 57;
    static constexpr int defaultContentWidth = 760;
    static constexpr int defaultContentHeight = 560;

    explicit ExpansionEditorHost (juce::Font titleFont);

    /** Shows editor as the only panel, centred; replaces the one shown. */
    void show (juce::Component& editor, const juce::String& title, int width, int height, bool chromeless);
    /** Right after show: places the panel at area (host coordinates), kept
        8 px inside the host, and stops dimming the background. */
    void anchorTo (juce::Rectangle<int> area);

    /** The editor now shown, null when none (or when it was destroyed). */
    juce::Component* getContent() const noexcept { return content.getComponent(); }
    bool shows (const juce::Component& editor) const noexcept { return content.getComponent() == &editor; }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    const juce::String& getTitle() const noexcept { return title; }
    bool isAnchored() const noexcept { return anchored; }
    bool dimsBackground() const noexcept { return dimBackground; }
    ExpansionToolButton& getCloseButton() noexcept { return closeButton; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    juce::Font titleFont;
    ExpansionToolButton closeButton { "Hide editor", ExpansionToolButton::close, false };
    juce::Component::SafePointer<juce::Component> content;
    juce::String title;
    int contentWidth = defaultContentWidth, contentHeight = defaultContentHeight;
    int header = headerHeight;
    juce::Rectangle<int> panelBounds, anchoredBounds;
    bool anchored = false;
    bool dimBackground = true;
};
} // namespace marlume::ui

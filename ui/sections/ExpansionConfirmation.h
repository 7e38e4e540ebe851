#pragma once

#include "ui/modulation/ExpansionLookAndFeel.h"
#include "ui/modulation/ExpansionToolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlume::ui
{
/**
    The modal notice-or-confirm panel of the popup editors: 500 x 244 in the
    middle of the content, over a dimmed background. With an empty confirm
    text it is a notice with one "Done" button. The answer (true confirm,
    false cancel) is posted to the message queue, never given from inside
    the button or key handler, so the caller may open another request from
    it. A request shown while one is pending replaces it: the replaced
    caller is not called back. Message thread.
*/
class ExpansionConfirmation final : public juce::Component
{
public:
    static constexpr int panelWidth = 500;
    static constexpr int panelHeight = 244;

    ExpansionConfirmation (juce::Font bodyFont, juce::Font strongFont);
    ~ExpansionConfirmation() override;

    void show (juce::String title, juce::String message, juce::String confirmText, std::function<void (bool)> onResult);
    /** Hides the panel and posts the pending answer, if any; once. */
    void finish (bool confirmed);

    bool hasPendingRequest() const noexcept { return static_cast<bool> (resultCallback); }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    juce::TextButton& getConfirmButton() noexcept { return confirmButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    ExpansionToolButton& getCloseButton() noexcept { return closeButton; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    ExpansionLookAndFeel look;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton confirmButton;
    ExpansionToolButton closeButton { "Cancel confirmation", ExpansionToolButton::close, false };
    juce::Rectangle<int> panelBounds;
    juce::String title, message;
    std::function<void (bool)> resultCallback;
};
} // namespace marlume::ui
